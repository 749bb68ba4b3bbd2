#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// What VellumFinish reads from the DjVu, as plain values: the DjVuLibre side fills these in,
// everything after it works on them alone.
namespace vellumfinish {

// A rectangle in DjVu pixels, origin at the bottom left, x1 > x0 and y1 > y0 once normalised.
struct PixelBox {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool operator==(const PixelBox&) const = default;
};

// One piece of hidden text with its box, in the page's stored (unrotated) coordinates.
// `text` is UTF-8 exactly as the DjVu has it (Latin-1 bytes already converted).
struct TextPiece {
    PixelBox box;
    std::string text;
};

// A hyperlink area of a page, in displayed (rotated) coordinates, as DjVu stores map areas.
struct LinkArea {
    std::string href;     // URL, "#page" or empty
    std::string comment;  // tooltip text, UTF-8
    PixelBox box;         // bounding box of the shape
};

struct OutlineEntry {
    std::string title;  // UTF-8
    std::string href;
    std::vector<OutlineEntry> children;
};

// The names a page can be addressed by in "#name" links: its component id, file name
// and title (any of them may be empty).
struct PageName {
    std::string id;
    std::string name;
    std::string title;
};

struct PageFacts {
    int width = 0;  // displayed size in pixels (rotation applied)
    int height = 0;
    int dpi = 300;
    int rotation = 0;  // counter-clockwise quarter turns from stored to displayed
};

// A page's part of the source. A nullopt field means DjVuLibre failed to give it; an empty
// one means the page has none.
struct SourcePage {
    std::optional<PageFacts> facts;
    std::optional<std::vector<TextPiece>> text;
    std::optional<std::vector<LinkArea>> links;
};

struct SourceDocument {
    std::vector<SourcePage> pages;
    // What the reader could not read or cut short, and why, one short sentence each
    // ("include loop on page 2", "links beyond the first 20000 dropped on page 4").
    std::vector<std::string> problems;
    std::vector<PageName> names;  // one per page
    std::optional<std::vector<OutlineEntry>> outline;
    std::optional<std::vector<std::pair<std::string, std::string>>> metadata;  // key, UTF-8 value
};

}  // namespace vellumfinish
