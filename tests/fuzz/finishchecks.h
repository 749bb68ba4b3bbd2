#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzchecks.h"

// Checks of VellumFinish's readers of the DjVu's outside data: each builds a small, otherwise
// sound DjVu document around the input, writes it to a temporary file and reads it with
// vellumfinish::readDjVu, as VellumFinish does. Each returns an empty string when everything
// held, else what went wrong. Beside what the sanitizers catch, every check asks that the
// document still opens with all its pages (a damaged text layer or annotation costs that part,
// never the document; DjVuLibre alone may refuse a document for a damaged outline) and that
// every text that comes back is valid UTF-8.

namespace vc::fuzz {

// The input is a page's hidden text as DjVuLibre stores it uncompressed (a TXTa chunk: the
// text, then the zones with their boxes), in a one-page document.
std::string CheckFinishText(const std::uint8_t* data, std::size_t size);

// The input is a page's annotations as s-expression text (an ANTa chunk: maparea links,
// metadata and the rest) in a one-page document, where they are also the document's.
std::string CheckFinishAnnotations(const std::uint8_t* data, std::size_t size);

// The input is the outline as DjVuLibre stores it before compression (a NAVM chunk), in a
// two-page bundled document; DjVuLibre's `bzz` program compresses it.
std::string CheckFinishOutline(const std::uint8_t* data, std::size_t size);

// The input is the s-expression text of the shared annotations of a two-page bundled
// document (its document metadata), which both pages include.
std::string CheckFinishMetadata(const std::uint8_t* data, std::size_t size);

// The input is a bilevel page (its first byte and a half give the width, the rest are rows of
// pixels) cut into shapes for JBIG2's symbol coding: the shapes, drawn where they stand, must
// be black pixels of the page, and all of them unless some went to the page's generic region.
// Two copies of the page are then coded as one section.
std::string CheckSymbolCoding(const std::uint8_t* data, std::size_t size);

// Kept apart from kChecks: these need VellumFinish's library, the others Qt's.
inline constexpr NamedCheck kFinishChecks[] = {
    {"finishtext", CheckFinishText},       {"finishanno", CheckFinishAnnotations},
    {"finishoutline", CheckFinishOutline}, {"finishmeta", CheckFinishMetadata},
    {"finishsymbols", CheckSymbolCoding},
};

}  // namespace vc::fuzz
