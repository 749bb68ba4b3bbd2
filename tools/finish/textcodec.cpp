/*
 * Decodes DjVu text bytes into code points, as strict UTF-8 or else Latin-1, and re-encodes code
 * points as UTF-8. normalizeDjVuText chains the two, so every output of it is UTF-8.
 * pdfDateFromRfc3339 rewrites RFC 3339 dates, checking each fixed position in turn, into PDF date
 * strings.
 */
#include "textcodec.h"

#include <cctype>
#include <cstdio>

namespace vellumfinish {

namespace {

// Decodes strict UTF-8; nullopt at the first malformed sequence.
std::optional<std::u32string> decodeUtf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // `extra` is the number of continuation bytes that follow the lead byte.
        int extra = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // The continuation bytes must all lie inside the input: a two-byte lead as the last byte
        // fails here.
        if (i + static_cast<std::size_t>(extra) >= bytes.size()) return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        // E0 80 80 builds 0 with extra 2, so it is rejected as overlong. F4 90 80 80 builds a
        // value above 0x10FFFF and is rejected too. Surrogates D800-DFFF are rejected as well.
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::u32string decodeDjVuText(std::string_view bytes) {
    // The choice is made for the whole input: one malformed sequence makes every byte its own code
    // point, so 0xE9 gives U+00E9.
    if (auto utf8 = decodeUtf8(bytes)) return std::move(*utf8);
    std::u32string latin1;
    latin1.reserve(bytes.size());
    for (const char c : bytes) latin1.push_back(static_cast<unsigned char>(c));
    return latin1;
}

// Chooses a form by size: U+00E9 is below 0x800 and gives C3 A9, and U+20AC gives E2 82 AC.
std::string toUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : text) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string normalizeDjVuText(std::string_view bytes) {
    return toUtf8(decodeDjVuText(bytes));
}

std::optional<std::string> pdfDateFromRfc3339(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    // Files converted from PDF sometimes carry a PDF date already.
    if (text.size() >= 6 && text.substr(0, 2) == "D:" && allDigits(text.substr(2, 4))) {
        return std::string(text);
    }
    // Returns nullopt for fields reaching past the end. Since the day field needs ten characters,
    // text[4] and text[7] are in range once all three fields succeed.
    auto field = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        if (at + length > text.size() || !allDigits(text.substr(at, length))) return std::nullopt;
        return std::stoi(std::string(text.substr(at, length)));
    };
    const auto year = field(0, 4);
    const auto month = field(5, 2);
    const auto day = field(8, 2);
    // Only ranges are checked: the day may be 1 to 31 in any month.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-' || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31) {
        return std::nullopt;
    }
    char out[64];
    // A date alone gives "D:20140206".
    if (text.size() == 10) {
        std::snprintf(out, sizeof out, "D:%04d%02d%02d", *year, *month, *day);
        return std::string(out);
    }
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
    const auto hour = field(11, 2);
    const auto minute = field(14, 2);
    if (!hour || !minute || text.size() < 16 || text[13] != ':' || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    // Seconds are optional, and 60 is allowed. "2014-02-06T10:00Z" gives seconds 00.
    std::size_t at = 16;
    int second = 0;
    if (at < text.size() && text[at] == ':') {
        const auto s = field(at + 1, 2);
        if (!s || *s > 60) return std::nullopt;
        second = *s;
        at += 3;
        // Fraction digits after "." or "," are skipped, because PDF dates have no fractions.
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
            ++at;
            while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        }
    }
    std::string zone;
    // Without a zone the result has no zone suffix. "Z" is accepted only as the last character.
    if (at < text.size()) {
        const char sign = text[at];
        if ((sign == 'Z' || sign == 'z') && at + 1 == text.size()) {
            zone = "Z";
        } else if (sign == '+' || sign == '-') {
            const auto zh = field(at + 1, 2);
            const auto zm = field(at + 4, 2);
            // The zone must be exactly ±HH:MM and end the text. For "2014-02-06T10:00:00+01:00"
            // the sign is at 19 and the end at 25, which gives "+01'00'".
            if (!zh || !zm || text[at + 3] != ':' || at + 6 != text.size()) return std::nullopt;
            char z[16];
            std::snprintf(z, sizeof z, "%c%02d'%02d'", sign, *zh, *zm);
            zone = z;
        } else {
            return std::nullopt;
        }
    }
    std::snprintf(out, sizeof out, "D:%04d%02d%02d%02d%02d%02d", *year, *month, *day, *hour,
                  *minute, second);
    return std::string(out) + zone;
}

}  // namespace vellumfinish
