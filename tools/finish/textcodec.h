#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumfinish {

// Decodes text bytes from a DjVu: UTF-8 when they are valid UTF-8 (no overlong forms,
// no surrogates), otherwise Latin-1, which some older files carry.
std::u32string decodeDjVuText(std::string_view bytes);

std::string toUtf8(std::u32string_view text);

// decodeDjVuText followed by toUtf8.
std::string normalizeDjVuText(std::string_view bytes);

// Turns an RFC 3339 date ("2014-02-06", "2014-02-06T10:00:00+01:00", "...Z") into a PDF
// date string ("D:20140206100000+01'00'"). nullopt when the text is no such date.
std::optional<std::string> pdfDateFromRfc3339(std::string_view text);

}  // namespace vellumfinish
