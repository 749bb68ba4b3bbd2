#include "textlayer.h"

#include "hiddenfont.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vellumfinish {

namespace {

// The highest code the font offers (its glyph count is at most 0xFFFF).
constexpr unsigned kLastCode = 0xFFFE;

bool isSeparator(char32_t c) {
    return c <= 0x20 || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

std::u32string cleaned(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (const char32_t c : text) {
        if (isSeparator(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(U' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return out;
}

std::u32string decodeUtf8Lenient(std::string_view text) {
    // The source model holds valid UTF-8; this only has to undo toUtf8().
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < text.size(); ++k) {
            cp = (cp << 6) |
                 (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

void appendNumber(std::string& out, double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    if (rounded == 0) rounded = 0;  // no "-0"
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, decimals);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    if (text.find('.') != std::string_view::npos) {
        while (text.back() == '0') text.remove_suffix(1);
        if (text.back() == '.') text.remove_suffix(1);
    }
    out += text;
}

void appendInt(std::string& out, long long value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Appends the codes as a literal string; bytes that would end or escape the
// string, or that a reader would normalise (CR), are escaped.
void appendCodes(std::string& out, const std::u32string& text, const GlyphCodes& codes,
                 bool space) {
    out += '(';
    auto put = [&out](unsigned byte) {
        switch (byte) {
            case '(':
            case ')':
            case '\\':
                out += '\\';
                out += static_cast<char>(byte);
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += static_cast<char>(byte);
        }
    };
    auto putCode = [&](char32_t c) {
        const unsigned code = codes.code(c);
        if (codes.codeBytes() == 2) put(code >> 8);
        put(code & 0xFF);
    };
    for (const char32_t c : text) putCode(c);
    if (space) putCode(U' ');
    out += ')';
}

int baselineOf(const PixelBox& box) {
    const double descentShare =
        -static_cast<double>(kHiddenDescent) / (kHiddenAscent - kHiddenDescent);
    return box.y0 + static_cast<int>(std::lround(box.height() * descentShare));
}

// Text extraction tells words apart by the gap between them: on one baseline, a gap under
// about a seventh of the font size reads as no gap at all. OCR sometimes gives neighbouring
// words boxes that touch, and those words would come back joined. The gap is made by
// narrowing the first word at its end, and when that is too short (by at most half its
// width) the second one at its start too.
void keepApart(std::vector<PlacedText>& placed) {
    for (std::size_t i = 0; i + 1 < placed.size(); ++i) {
        PixelBox& box = placed[i].box;
        PixelBox& next = placed[i + 1].box;
        const double size = box.height();
        const bool sameLine = std::abs(baselineOf(next) - baselineOf(box)) < 0.5 * size;
        const bool following = next.x0 > box.x1 - 0.2 * size;  // not far back: a new line
        const int wanted = static_cast<int>(std::ceil(0.17 * size));
        if (!sameLine || !following || next.x0 - box.x1 >= wanted) continue;
        box.x1 = std::max(next.x0 - wanted, box.x0 + (box.width() + 1) / 2);
        if (next.x0 - box.x1 < wanted)
            next.x0 = std::min(box.x1 + wanted, next.x1 - (next.width() + 1) / 2);
    }
}

}  // namespace

std::vector<PlacedText> placeText(const std::vector<TextPiece>& pieces, const PageFrame& frame) {
    std::vector<PlacedText> placed;
    placed.reserve(pieces.size());
    for (const TextPiece& piece : pieces) {
        std::u32string text = cleaned(decodeUtf8Lenient(piece.text));
        if (text.empty()) continue;
        PixelBox box = frame.displayed(normalized(piece.box));
        if (box.x1 == box.x0) ++box.x1;
        if (box.y1 == box.y0) ++box.y1;
        placed.push_back({box, std::move(text)});
    }

    // Share out boxes given to several pieces in a row: each piece gets room for its
    // characters, with one character's room between pieces.
    for (std::size_t first = 0; first < placed.size();) {
        std::size_t last = first + 1;
        while (last < placed.size() && placed[last].box == placed[first].box) ++last;
        if (last - first > 1) {
            const PixelBox shared = placed[first].box;
            std::size_t units = last - first - 1;
            for (std::size_t i = first; i < last; ++i) units += placed[i].text.size();
            const double unit = static_cast<double>(shared.width()) / static_cast<double>(units);
            std::size_t used = 0;
            for (std::size_t i = first; i < last; ++i) {
                PixelBox& box = placed[i].box;
                box.x0 =
                    shared.x0 + static_cast<int>(std::lround(unit * static_cast<double>(used)));
                used += placed[i].text.size();
                box.x1 =
                    shared.x0 + static_cast<int>(std::lround(unit * static_cast<double>(used)));
                if (box.x1 <= box.x0) box.x1 = box.x0 + 1;
                ++used;
            }
        }
        first = last;
    }
    keepApart(placed);
    return placed;
}

void GlyphCodes::add(std::u32string_view text) {
    for (const char32_t c : text) m_used.emplace(c, 0);
}

void GlyphCodes::freeze() {
    std::vector<char32_t> characters;
    characters.reserve(m_used.size());
    for (const auto& entry : m_used) characters.push_back(entry.first);
    std::sort(characters.begin(), characters.end());
    if (characters.size() <= 255) {
        freezeOneByte(characters);
        return;
    }
    auto ownCode = [](char32_t c) { return c < kLastCode && (c < 0xD800 || c > 0xDFFF); };
    unsigned highest = 1;
    for (const char32_t c : characters) {
        if (ownCode(c)) highest = std::max(highest, static_cast<unsigned>(c));
    }
    unsigned next = highest + 1;
    for (const char32_t c : characters) {
        unsigned code;
        if (ownCode(c)) {
            code = static_cast<unsigned>(c);
        } else if (next <= kLastCode) {
            code = next++;
        } else {
            code = 0;  // no room left: the character shows as nothing
        }
        m_used[c] = code;
        if (code != 0) m_table.emplace_back(code, c);
    }
    std::sort(m_table.begin(), m_table.end());
    m_glyphCount = static_cast<int>(std::max(next, 2u));
}

void GlyphCodes::freezeOneByte(const std::vector<char32_t>& characters) {
    // Code 0 stays unused, so that 255 characters always fit.
    bool taken[256] = {true};
    for (const char32_t c : characters) {
        if (c != 0 && c < 0x100) {
            m_used[c] = static_cast<unsigned>(c);
            taken[c] = true;
        }
    }
    unsigned next = 1;
    for (const char32_t c : characters) {
        if (c != 0 && c < 0x100) continue;
        while (taken[next]) ++next;
        m_used[c] = next;
        taken[next] = true;
    }
    for (const auto& [c, code] : m_used) m_table.emplace_back(code, c);
    std::sort(m_table.begin(), m_table.end());
    m_codeBytes = 1;
    m_glyphCount = m_table.empty() ? 2 : static_cast<int>(m_table.back().first) + 1;
}

unsigned GlyphCodes::code(char32_t c) const {
    const auto it = m_used.find(c);
    return it == m_used.end() ? 0 : it->second;
}

std::string textContent(const std::vector<PlacedText>& placed, const PageFrame& frame,
                        const GlyphCodes& codes, std::string_view fontName, bool closeWrap,
                        double tolerance) {
    std::string out = closeWrap ? "Q q " : "q ";
    appendNumber(out, frame.scaleX(), 6);
    out += " 0 0 ";
    appendNumber(out, frame.scaleY(), 6);
    out += ' ';
    appendNumber(out, frame.originX(), 4);
    out += ' ';
    appendNumber(out, frame.originY(), 4);
    out += " cm BT 3 Tr\n";
    // The font's em runs from a fifth below the baseline to four fifths above it: a piece
    // whose em is its box height has its baseline a fifth of the way up the box. Every glyph
    // advances as far, so the horizontal scaling (Tz) stretches the piece over its box.
    // Positions are relative (Td) and the size and scaling are only set when they change,
    // which keeps the stream small.
    long long lineX = 0, lineY = 0;
    int size = -1;
    std::string scaling;
    std::string number;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const PlacedText& piece = placed[i];
        const int height = piece.box.height();
        const long long x = piece.box.x0;
        const long long y = baselineOf(piece.box);
        appendInt(out, x - lineX);
        out += ' ';
        appendInt(out, y - lineY);
        out += " Td";
        lineX = x;
        lineY = y;
        if (height != size) {
            out += " /";
            out += fontName;
            out += ' ';
            appendInt(out, height);
            out += " Tf";
            size = height;
        }
        // Enough decimals that rounding the scaling moves the piece's end by at most
        // `tolerance`.
        const double length =
            static_cast<double>(piece.text.size()) * height * kHiddenAdvance / kHiddenUnitsPerEm;
        const double percent = 100.0 * piece.box.width() / length;
        int decimals = 0;
        while (decimals < 4 && length * 0.5 * std::pow(10.0, -decimals) / 100.0 > tolerance)
            ++decimals;
        number.clear();
        appendNumber(number, percent, decimals);
        if (number != scaling) {
            out += ' ';
            out += number;
            out += " Tz";
            scaling = number;
        }
        appendCodes(out, piece.text, codes, i + 1 < placed.size());
        out += "Tj\n";
    }
    out += "ET Q\n";
    return out;
}

}  // namespace vellumfinish
