#pragma once

#include <string>

namespace djvuconvert {

// DjVuLibre reads its whole message catalog (some 60 KB of XML, 15-20 ms of a one-page
// conversion) whenever a context is created, only to word its error messages. This hands
// it an empty table first, so creating a context costs nothing; errors then arrive as
// the message's name and parameters, which readableMessage() words from the same catalog
// when one actually occurs. Call it before the first context is created. Without the
// hook (another DjVuLibre build) nothing changes.
void skipMessageCatalog();

// The folder of DjVuLibre's English message catalog.
std::string defaultMessageCatalog();

// Words a DjVuLibre error that arrived by name ("** Unrecognized DjVu Message:" with the
// message name and its parameters) from the catalog files in `catalogFolder`; any other
// text comes back unchanged. A name the catalog lacks comes back as the name.
std::string readableMessage(const std::string& text,
                            const std::string& catalogFolder = defaultMessageCatalog());

}  // namespace djvuconvert
