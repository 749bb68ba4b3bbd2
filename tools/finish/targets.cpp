/*
 * Turns a DjVu href into a Target. After trimming, the first character picks the case: empty text
 * or "?" leads nowhere, "#+n"/"#-n" count from the current page, other "#" names are looked up in
 * `pages`, and anything else is a URI. Every page index passes through pageTarget, which turns
 * indexes outside the document into an empty Target.
 */
#include "targets.h"

#include <cctype>
#include <optional>

namespace vellumfinish {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Accepts 1 to 9 ASCII digits only, with no sign, so the value stays below 10^9: "12" gives 12,
// while "", "1a" and "1234567890" give nullopt.
std::optional<long long> number(std::string_view digits) {
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    long long value = 0;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Each "%" followed by two hex digits becomes one byte, so "Chapter%201" gives "Chapter 1". A "%"
// without two hex digits after it is kept as it stands.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

int findByName(std::string_view name, const std::vector<PageName>& pages) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].id == name || pages[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// Empty titles never match, so pages without a title are never found here.
int findByTitle(std::string_view name, const std::vector<PageName>& pages) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!pages[i].title.empty() && pages[i].title == name) return static_cast<int>(i);
    }
    return -1;
}

// An out-of-range index gives the default Target (Kind::None, page -1).
Target pageTarget(long long page, std::size_t count) {
    if (page < 0 || page >= static_cast<long long>(count)) return {};
    return {Target::Kind::Page, static_cast<int>(page), {}};
}

}  // namespace

Target resolveTarget(std::string_view href, const std::vector<PageName>& pages, int fromPage) {
    href = trimmed(href);
    if (href.empty() || href.front() == '?') return {};
    if (href.front() != '#') return {Target::Kind::Uri, -1, std::string(href)};

    const std::string_view name = href.substr(1);
    if (name.empty()) return {};
    // From page 3 (0-based), "#+2" gives page 5, and "#-4" gives -1, which leads nowhere. With
    // fromPage -1, as in the outline, relative links always lead nowhere.
    if (name.front() == '+' || name.front() == '-') {
        const auto step = number(name.substr(1));
        if (!step || fromPage < 0) return {};
        return pageTarget(fromPage + (name.front() == '+' ? *step : -*step), pages.size());
    }
    const std::string decoded = percentDecoded(name);
    // The raw name is tried before the decoded one, so a page whose name literally contains "%20"
    // wins over a page whose name has a space there.
    for (const std::string_view candidate : {name, std::string_view(decoded)}) {
        if (const int page = findByName(candidate, pages); page >= 0)
            return pageTarget(page, pages.size());
    }
    // Names are tried before numbers, so a page whose id is "12" wins over the twelfth page. "#12"
    // gives index 11, and "#0" gives -1, which leads nowhere.
    if (const auto page = number(name)) return pageTarget(*page - 1, pages.size());
    for (const std::string_view candidate : {name, std::string_view(decoded)}) {
        if (const int page = findByTitle(candidate, pages); page >= 0)
            return pageTarget(page, pages.size());
    }
    return {};
}

}  // namespace vellumfinish
