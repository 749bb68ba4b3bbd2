#include "jbig2symbols.h"

#include "jbig2coder.h"

#include "tools/common/bitrows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace vellumfinish {

namespace {

using jbig2::ArithmeticEncoder;
using jbig2::IntegerCoder;

// A shape wider or taller than this is a picture, a rule or a frame, not a letter: it goes
// into the page's generic region.
constexpr int kMaxSymbolSide = 256;
// A page of fewer shapes has no text worth a dictionary; one of more is a halftone picture.
constexpr std::size_t kMinShapes = 8;
constexpr std::size_t kMaxShapes = 200000;
// Nor is a page of more runs of black than this (a text page at 600 dpi has about 500,000).
constexpr std::size_t kMaxRuns = 2'000'000;
// Symbols are placed in strips of this many rows, each symbol's top row within its strip
// coded on its own.
constexpr int kStripRows = 8;
constexpr int kLogStripRows = 3;

// A run of black pixels in a row: columns [x0, x1).
struct Run {
    int x0;
    int x1;
};

// Appends the black runs of a row of `width` pixels to `runs`.
void appendRuns(const std::uint8_t* row, int width, std::vector<Run>& runs) {
    int start = 0;
    bool black = false;
    bitrows::forEachChange(row, width, [&](int x) {
        if (black)
            runs.push_back({start, x});
        else
            start = x;
        black = !black;
    });
    if (black) runs.push_back({start, width});
}

std::size_t shapeHash(int width, int height, const std::vector<std::uint8_t>& rows) {
    const std::string_view bytes(reinterpret_cast<const char*>(rows.data()), rows.size());
    return std::hash<std::string_view>{}(bytes) ^ (static_cast<std::size_t>(width) << 20) ^
           static_cast<std::size_t>(height);
}

// Finds or adds a shape in a table of distinct shapes; returns its index.
class ShapeTable final {
public:
    explicit ShapeTable(std::vector<SymbolPage::Shape>& shapes) : m_shapes(shapes) {}

    std::uint32_t add(SymbolPage::Shape&& shape) {
        auto& candidates = m_index[shapeHash(shape.width, shape.height, shape.rows)];
        for (const std::uint32_t i : candidates)
            if (m_shapes[i] == shape) return i;
        candidates.push_back(static_cast<std::uint32_t>(m_shapes.size()));
        m_shapes.push_back(std::move(shape));
        return candidates.back();
    }

private:
    std::vector<SymbolPage::Shape>& m_shapes;
    std::unordered_map<std::size_t, std::vector<std::uint32_t>> m_index;
};

std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void setPixels(std::uint8_t* row, int x0, int x1) {
    if (x0 >= x1) return;
    const int first = x0 >> 3;
    const int last = (x1 - 1) >> 3;
    const unsigned head = 0xFFU >> (x0 & 7);
    const unsigned tail = (0xFF00U >> (((x1 - 1) & 7) + 1)) & 0xFFU;
    if (first == last) {
        row[first] |= static_cast<std::uint8_t>(head & tail);
        return;
    }
    row[first] |= static_cast<std::uint8_t>(head);
    std::memset(row + first + 1, 0xFF, static_cast<std::size_t>(last - first - 1));
    row[last] |= static_cast<std::uint8_t>(tail);
}

}  // namespace

std::optional<SymbolPage> findSymbols(const BilevelImage& page) {
    if (page.width <= 0 || page.height <= 0 || page.rows == nullptr) return std::nullopt;
    const int width = page.width;
    const int height = page.height;

    // The black runs of every row, and which runs touch (eight neighbours).
    std::vector<Run> runs;
    std::vector<std::size_t> rowStart(static_cast<std::size_t>(height) + 1);
    std::vector<std::uint32_t> parent;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = page.rows + static_cast<std::size_t>(y) * page.stride;
        rowStart[static_cast<std::size_t>(y)] = runs.size();
        appendRuns(row, width, runs);
        parent.resize(runs.size());
        std::iota(
            parent.begin() + static_cast<std::ptrdiff_t>(rowStart[static_cast<std::size_t>(y)]),
            parent.end(), static_cast<std::uint32_t>(rowStart[static_cast<std::size_t>(y)]));
        if (runs.size() > kMaxRuns) return std::nullopt;
        if (y == 0) continue;
        std::size_t above = rowStart[static_cast<std::size_t>(y) - 1];
        const std::size_t aboveEnd = rowStart[static_cast<std::size_t>(y)];
        for (std::size_t i = aboveEnd; i < runs.size(); ++i) {
            while (above < aboveEnd && runs[above].x1 < runs[i].x0) ++above;
            for (std::size_t k = above; k < aboveEnd && runs[k].x0 <= runs[i].x1; ++k) {
                const std::uint32_t a = findRoot(parent, static_cast<std::uint32_t>(i));
                const std::uint32_t b = findRoot(parent, static_cast<std::uint32_t>(k));
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }
        }
    }
    rowStart[static_cast<std::size_t>(height)] = runs.size();

    // Each shape's box.
    struct Box {
        int x0, y0, x1, y1;  // x1, y1 past the last
    };
    std::vector<std::uint32_t> shapeOf(runs.size());
    std::vector<Box> boxes;
    std::vector<std::uint32_t> boxOfRoot(runs.size(), UINT32_MAX);
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = rowStart[static_cast<std::size_t>(y)];
             i < rowStart[static_cast<std::size_t>(y) + 1]; ++i) {
            const std::uint32_t root = findRoot(parent, static_cast<std::uint32_t>(i));
            if (boxOfRoot[root] == UINT32_MAX) {
                boxOfRoot[root] = static_cast<std::uint32_t>(boxes.size());
                boxes.push_back({runs[i].x0, y, runs[i].x1, y + 1});
            }
            Box& box = boxes[boxOfRoot[root]];
            box.x0 = std::min(box.x0, runs[i].x0);
            box.x1 = std::max(box.x1, runs[i].x1);
            box.y1 = y + 1;
            shapeOf[i] = boxOfRoot[root];
        }
    }
    parent.clear();
    parent.shrink_to_fit();
    boxOfRoot.clear();
    boxOfRoot.shrink_to_fit();
    const auto small = [](const Box& b) {
        return b.x1 - b.x0 <= kMaxSymbolSide && b.y1 - b.y0 <= kMaxSymbolSide;
    };
    const std::size_t symbols =
        static_cast<std::size_t>(std::count_if(boxes.begin(), boxes.end(), small));
    if (symbols < kMinShapes || symbols > kMaxShapes) return std::nullopt;

    // Each small shape drawn on its own; the large ones together on a page of the rest.
    std::vector<SymbolPage::Shape> drawn(boxes.size());
    for (std::size_t s = 0; s < boxes.size(); ++s) {
        if (!small(boxes[s])) continue;
        drawn[s].width = boxes[s].x1 - boxes[s].x0;
        drawn[s].height = boxes[s].y1 - boxes[s].y0;
        drawn[s].rows.assign(static_cast<std::size_t>((drawn[s].width + 7) / 8) *
                                 static_cast<std::size_t>(drawn[s].height),
                             0);
    }
    std::vector<std::uint8_t> rest;
    Box restBox{width, height, 0, 0};
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = rowStart[static_cast<std::size_t>(y)];
             i < rowStart[static_cast<std::size_t>(y) + 1]; ++i) {
            const Box& box = boxes[shapeOf[i]];
            if (small(box)) {
                SymbolPage::Shape& shape = drawn[shapeOf[i]];
                setPixels(shape.rows.data() + static_cast<std::size_t>(y - box.y0) *
                                                  static_cast<std::size_t>((shape.width + 7) / 8),
                          runs[i].x0 - box.x0, runs[i].x1 - box.x0);
            } else {
                if (rest.empty()) rest.assign(page.stride * static_cast<std::size_t>(height), 0);
                setPixels(rest.data() + static_cast<std::size_t>(y) * page.stride, runs[i].x0,
                          runs[i].x1);
                restBox = {std::min(restBox.x0, box.x0), std::min(restBox.y0, box.y0),
                           std::max(restBox.x1, box.x1), std::max(restBox.y1, box.y1)};
            }
        }
    }

    SymbolPage out;
    out.width = width;
    out.height = height;
    ShapeTable table(out.shapes);
    for (std::size_t s = 0; s < boxes.size(); ++s) {
        if (!small(boxes[s])) continue;
        out.placements.push_back({boxes[s].x0, boxes[s].y0, table.add(std::move(drawn[s]))});
    }
    if (!rest.empty()) {
        // The region starts on a whole byte, so that its rows are the page's own.
        const int x0 = restBox.x0 & ~7;
        const jbig2::Bitmap region{rest.data() +
                                       static_cast<std::size_t>(restBox.y0) * page.stride +
                                       static_cast<std::size_t>(x0 / 8),
                                   restBox.x1 - x0, restBox.y1 - restBox.y0, page.stride};
        out.rest = jbig2::genericRegionSegment(3, region, x0, restBox.y0);
    }
    return out;
}

SymbolSection encodeSymbolSection(std::vector<SymbolPage>& pages) {
    // One table of the section's distinct shapes, in the order the dictionary codes them:
    // by height, then width.
    std::vector<SymbolPage::Shape> shapes;
    std::vector<std::vector<std::uint32_t>> sectionIndex(pages.size());
    {
        ShapeTable table(shapes);
        for (std::size_t p = 0; p < pages.size(); ++p) {
            for (auto& shape : pages[p].shapes)
                sectionIndex[p].push_back(table.add(std::move(shape)));
            pages[p].shapes.clear();
            pages[p].shapes.shrink_to_fit();
        }
    }
    // A dictionary of one symbol would make its numbers zero bits long, which some readers
    // take amiss: the one shape is then given twice.
    if (shapes.size() == 1) shapes.push_back(shapes.front());
    std::vector<std::uint32_t> order(shapes.size());
    std::iota(order.begin(), order.end(), 0U);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::pair(shapes[a].height, shapes[a].width) <
               std::pair(shapes[b].height, shapes[b].width);
    });
    std::vector<std::uint32_t> idOf(shapes.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) idOf[order[i]] = i;

    SymbolSection section;
    {
        std::string code;
        ArithmeticEncoder coder(code);
        IntegerCoder heights, widths, exports;
        int lastHeight = 0;
        for (std::size_t i = 0; i < order.size();) {
            const int height = shapes[order[i]].height;
            heights.encode(coder, height - lastHeight);
            lastHeight = height;
            int lastWidth = 0;
            for (; i < order.size() && shapes[order[i]].height == height; ++i) {
                const SymbolPage::Shape& shape = shapes[order[i]];
                widths.encode(coder, shape.width - lastWidth);
                lastWidth = shape.width;
                jbig2::encodeGenericPixels(coder,
                                           {shape.rows.data(), shape.width, shape.height,
                                            static_cast<std::size_t>((shape.width + 7) / 8)},
                                           false);
            }
            widths.encodeOutOfBand(coder);
        }
        // Every symbol is exported: a run of none that are not, then all that are.
        exports.encode(coder, 0);
        exports.encode(coder, static_cast<int>(order.size()));
        coder.finish();

        std::string& out = section.globals;
        jbig2::putSegmentHeader(out, 0, 0, 0,
                                static_cast<std::uint32_t>(2 + 8 + 4 + 4 + code.size()));
        out.push_back(0);  // arithmetic coding, no refinement, template 0
        out.push_back(0);
        for (const signed char at : jbig2::kTemplate0Pixels) out.push_back(static_cast<char>(at));
        jbig2::putU32(out, static_cast<std::uint32_t>(order.size()));  // exported
        jbig2::putU32(out, static_cast<std::uint32_t>(order.size()));  // new
        out += code;
    }
    std::vector<int> widthById(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) widthById[i] = shapes[order[i]].width;
    shapes.clear();

    const int codeLength = std::bit_width(order.size() - 1);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        SymbolPage& page = pages[p];
        std::vector<SymbolPage::Placement> placed = std::move(page.placements);
        for (auto& placement : placed) placement.shape = idOf[sectionIndex[p][placement.shape]];
        std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
            return std::pair(a.y / kStripRows, a.x) < std::pair(b.y / kStripRows, b.x);
        });
        std::string code;
        ArithmeticEncoder coder(code);
        IntegerCoder stripDeltas, firstDeltas, gaps, rowsInStrip;
        jbig2::SymbolIdCoder ids(codeLength);
        stripDeltas.encode(coder, 0);
        int strip = 0, firstS = 0;
        for (std::size_t i = 0; i < placed.size();) {
            const int here = placed[i].y / kStripRows;
            stripDeltas.encode(coder, here - strip);
            strip = here;
            int currentS = 0;
            for (bool first = true; i < placed.size() && placed[i].y / kStripRows == here; ++i) {
                const auto& placement = placed[i];
                if (first) {
                    firstDeltas.encode(coder, placement.x - firstS);
                    firstS = placement.x;
                    first = false;
                } else {
                    gaps.encode(coder, placement.x - currentS);
                }
                rowsInStrip.encode(coder, placement.y - here * kStripRows);
                ids.encode(coder, placement.shape);
                currentS = placement.x + widthById[placement.shape] - 1;
            }
            gaps.encodeOutOfBand(coder);
        }
        coder.finish();

        std::string out;
        jbig2::putPageInformation(out, 1, page.width, page.height);
        jbig2::putSegmentHeader(out, 2, 6, 1, static_cast<std::uint32_t>(17 + 2 + 4 + code.size()),
                                {0});
        jbig2::putRegionInfo(out, page.width, page.height, 0, 0);
        // Arithmetic coding, no refinement, strips of kStripRows, symbols placed by their top
        // left corner, drawn with OR.
        out.push_back(0);
        out.push_back(static_cast<char>(0x10 | kLogStripRows << 2));
        jbig2::putU32(out, static_cast<std::uint32_t>(placed.size()));
        out += code;
        out += page.rest;
        section.pages.push_back(std::move(out));
        page.rest.clear();
    }
    return section;
}

Jbig2Coded encodeJbig2(const BilevelImage& image) {
    auto page = findSymbols(image);
    // Letters whose shapes come back eight times each on average: on every such layer of the
    // corpus the symbols were the smaller, by 6% to four times, and coding the page both ways
    // took a seventh of a book's finishing. Not specks or dots of a few pixels, which place
    // dearer than they draw.
    constexpr std::size_t kPlacementsEachSurelySmaller = 8;
    constexpr std::size_t kLetterArea = 64;
    const auto surelySymbols = [&](const SymbolPage& symbols) {
        if (symbols.placements.size() < kPlacementsEachSurelySmaller * symbols.shapes.size())
            return false;
        std::size_t area = 0;
        for (const auto& placed : symbols.placements) {
            const auto& shape = symbols.shapes[placed.shape];
            area += static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height);
        }
        return area >= kLetterArea * symbols.placements.size();
    };
    if (page && surelySymbols(*page)) {
        std::vector<SymbolPage> pages{std::move(*page)};
        SymbolSection section = encodeSymbolSection(pages);
        return {std::move(section.pages.front()), std::move(section.globals)};
    }
    Jbig2Coded generic{encodeJbig2Generic(image), {}};
    if (!page) return generic;
    std::vector<SymbolPage> pages{std::move(*page)};
    SymbolSection section = encodeSymbolSection(pages);
    // A dictionary stream costs an object of its own besides its data.
    if (section.globals.size() + section.pages.front().size() + 60 >= generic.size())
        return generic;
    return {std::move(section.pages.front()), std::move(section.globals)};
}

}  // namespace vellumfinish
