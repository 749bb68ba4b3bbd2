/*
 * Builds and reads the lines of standard error that the tools and the run that starts them share.
 * safeLine turns free text into one bounded line, with utf8Length deciding which bytes are kept as
 * characters and which become '?'. pageRanges and parsePageRanges turn a set of pages into "3-5,
 * 9" text and back. The lost-pages and progress functions wrap those texts in their tags, and
 * afterTag lets a reader accept the line with or without a program prefix. isReportLine uses both
 * readers to tell such lines from the reason.
 */
#include "toolcontract.h"

#include <charconv>

namespace toolcontract {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8Length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned code = 0;
    if (lead < 0x80) return 1;
    // The lead byte fixes the sequence length, its payload bits and the smallest code point that
    // truly needs that many bytes; 0x80 to 0xC1 and 0xF5 upward are never valid leads, so they
    // fall to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates: E0 80 80 decodes to 0,
    // below the minimum 0x800, so it gives 0.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// What follows `tag` in a line that is "<Program>: <tag>..." or "<tag>...": only a program
// name (no spaces, no colons) may come before the tag.
std::optional<std::string_view> afterTag(std::string_view line, std::string_view tag) {
    const std::size_t at = line.find(tag);
    if (at == std::string_view::npos) return std::nullopt;
    if (at != 0) {
        const std::string_view program = line.substr(0, at);
        // The prefix must be one or more characters ending in ": " with no space or colon before
        // that: "DjVuConvert: lost pages: 3" passes, "my tool: lost pages: 3" does not. Only the
        // first occurrence of the tag is tried.
        if (program.size() < 3 || program.substr(program.size() - 2) != ": " ||
            program.substr(0, program.size() - 2).find_first_of(" :") != std::string_view::npos)
            return std::nullopt;
    }
    return line.substr(at + tag.size());
}

}  // namespace

std::string safeLine(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMaxReasonBytes + 3));
    bool space = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Spaces and controls only mark a pending space, written before the next kept piece and
        // only when something is already out; so leading runs vanish, inner runs become one space
        // and a trailing run is never written.
        if (c < 0x20 || c == 0x7F || c == ' ') {
            space = !out.empty();
            ++i;
            continue;
        }
        std::size_t length = utf8Length(text.substr(i));
        // C1 control characters (U+0080 to U+009F) count as control characters too.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c1) {
            space = !out.empty();
            i += 2;
            continue;
        }
        const std::string_view piece = length ? text.substr(i, length) : std::string_view("?");
        // A piece that would pass the limit ends the text with "...", so the result is at most
        // kMaxReasonBytes + 3 bytes, as reserved above. An invalid byte is one '?' and advances
        // one byte.
        if (out.size() + (space ? 1 : 0) + piece.size() > kMaxReasonBytes) {
            out += "...";
            return out;
        }
        if (space) out += ' ';
        space = false;
        out += piece;
        i += length ? length : 1;
    }
    return out;
}

std::string pageRanges(const std::set<int>& pages) {
    std::string out;
    for (auto it = pages.begin(); it != pages.end();) {
        const int first = *it;
        int last = first;
        // Extends the range while pages follow on: {3, 4, 5, 9} gives "3-5, 9".
        for (++it; it != pages.end() && *it == last + 1; ++it) last = *it;
        if (!out.empty()) out += ", ";
        out += std::to_string(first);
        if (last != first) out += "-" + std::to_string(last);
    }
    return out;
}

std::optional<std::set<int>> parsePageRanges(std::string_view text) {
    std::set<int> pages;
    const auto skipSpaces = [&](std::size_t& i) {
        while (i < text.size() && text[i] == ' ') ++i;
    };
    const auto number = [&](std::size_t& i) -> std::optional<int> {
        int value = 0;
        const auto [end, error] =
            std::from_chars(text.data() + i, text.data() + text.size(), value);
        // from_chars takes no spaces or '+', fails on empty text and on overflow, so all of these
        // give nullopt, as does a number below 1.
        if (error != std::errc() || value < 1) return std::nullopt;
        i = static_cast<std::size_t>(end - text.data());
        return value;
    };
    std::size_t i = 0;
    skipSpaces(i);
    // Empty or all-space text is the empty set, matching pageRanges() of no pages.
    if (i == text.size()) return pages;
    for (;;) {
        const auto first = number(i);
        if (!first) return std::nullopt;
        int last = *first;
        // The '-' must follow the number at once: "1 - 3" fails at the space-dash.
        if (i < text.size() && text[i] == '-') {
            ++i;
            const auto end = number(i);
            if (!end || *end < *first) return std::nullopt;
            last = *end;
        }
        // A range is at most a document's pages; a larger one is not ours.
        if (last - *first > 1'000'000) return std::nullopt;
        for (int page = *first; page <= last; ++page) pages.insert(page);
        skipSpaces(i);
        if (i == text.size()) return pages;
        if (text[i] != ',') return std::nullopt;
        ++i;
        skipSpaces(i);
    }
}

std::string lostPagesLine(const std::set<int>& pages) {
    return std::string(kLostPagesTag) + pageRanges(pages);
}

std::optional<std::set<int>> lostPagesOf(std::string_view line) {
    const auto rest = afterTag(line, kLostPagesTag);
    if (!rest) return std::nullopt;
    return parsePageRanges(*rest);
}

std::string progressLine(std::string_view program, int page, int count, std::string_view activity) {
    std::string line = std::string(program) + ": " + std::string(kProgressTag) + "page " +
                       std::to_string(page) + " of " + std::to_string(count);
    const std::string shown = safeLine(activity);
    // An activity that cleans down to nothing adds no ", ".
    if (!shown.empty()) line += ", " + shown;
    return line;
}

std::optional<Progress> progressOf(std::string_view line) {
    const auto rest = afterTag(line, kProgressTag);
    if (!rest || rest->substr(0, 5) != "page ") return std::nullopt;
    std::string_view text = rest->substr(5);
    const auto number = [&text]() -> std::optional<int> {
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end == text.data()) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        return value;
    };
    Progress progress;
    const auto page = number();
    if (!page || text.substr(0, 4) != " of ") return std::nullopt;
    text.remove_prefix(4);
    const auto count = number();
    // "page 0 of 5" and "page 6 of 5" are refused; a negative count fails through page > count.
    if (!count || *page < 1 || *page > *count) return std::nullopt;
    progress.page = *page;
    progress.count = *count;
    if (text.empty()) return progress;
    if (text.substr(0, 2) != ", ") return std::nullopt;
    // The activity is cleaned again, so what a reader shows is one safe line whatever the tool
    // wrote.
    progress.activity = safeLine(text.substr(2));
    return progress;
}

bool isReportLine(std::string_view line) {
    return progressOf(line).has_value() || lostPagesOf(line).has_value();
}

}  // namespace toolcontract
