/*
 * Fuzz checks for VellumFinish's DjVu readers and its JBIG2 symbol coder. The DjVu checks wrap the
 * input either in a one-page document or in a two-page bundled one. The bundled document's
 * directory and outline are compressed by spawning DjVuLibre's bzz. Each document is written under
 * a per-process scratch folder, read with readDjVu, and every page, link, outline entry and
 * metadata field is checked for what must hold. The symbol check decodes a bitmap from the input,
 * checks that the shapes found redraw exactly its black pixels, and codes two copies of the page.
 */
#include "finishchecks.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

#include "tools/finish/djvusource.h"
#include "tools/finish/jbig2symbols.h"

// Passed to posix_spawnp as bzz's environment, so the child gets this process's own.
extern char** environ;

namespace vc::fuzz {
namespace {

using Bytes = std::string;

// ---- writing a small DjVu document --------------------------------------------------------

void putBigEndian(Bytes& out, std::uint32_t value, int bytes) {
    // Writes the low `bytes` bytes of value, most significant first: 850 in two bytes becomes 0x03
    // 0x52.
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

// An IFF chunk, padded to an even length as the next chunk must start there.
Bytes chunk(std::string_view id, std::string_view data) {
    Bytes out(id);
    // The four-byte big-endian length counts the data alone, not the id, the length field or the
    // pad byte.
    putBigEndian(out, static_cast<std::uint32_t>(data.size()), 4);
    out += data;
    if (out.size() % 2) out += '\0';
    return out;
}

// A FORM chunk is a chunk whose data is the four-letter kind followed by the inner chunks, so its
// length includes the kind.
Bytes form(std::string_view kind, const std::vector<Bytes>& chunks) {
    Bytes content(kind);
    for (const Bytes& c : chunks) content += c;
    return chunk("FORM", content);
}

constexpr int kWidth = 850;
constexpr int kHeight = 1100;
constexpr int kDpi = 100;

// A page of kWidth x kHeight pixels at kDpi with no image: VellumFinish reads its size and
// `extra` alone.
Bytes page(const std::vector<Bytes>& extra) {
    Bytes info;
    putBigEndian(info, kWidth, 2);
    putBigEndian(info, kHeight, 2);
    info += static_cast<char>(24);  // minor version
    info += static_cast<char>(0);   // major version
    // The resolution goes low byte first, unlike width and height: 100 dpi is written 0x64 0x00.
    info += static_cast<char>(kDpi & 0xff);
    info += static_cast<char>(kDpi >> 8);
    info += static_cast<char>(22);  // gamma 2.2
    info += static_cast<char>(1);   // upright
    std::vector<Bytes> chunks{chunk("INFO", info)};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    return form("DJVU", chunks);
}

Bytes singlePage(std::string_view id, std::string_view data) {
    // The AT&T marker comes before the single DJVU form, which holds INFO and one chunk of `id`.
    return "AT&T" + page({chunk(id, data)});
}

// A scratch folder of this process for the documents and for bzz's files, removed at exit.
const std::string& scratch() {
    // Made once, on first use. The path is copied into a second static because the exit handler, a
    // captureless lambda passed as a function pointer, cannot capture a local.
    static const std::string folder = [] {
        char name[] = "/tmp/vc-finishfuzz.XXXXXX";
        if (!mkdtemp(name)) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::string path = name;
        static const std::string removed = path;
        std::atexit([] {
            // Only bzz's two files are removed here, because readAndCheck removes each document as
            // it returns. rmdir removes the folder only if nothing else is left in it.
            for (const char* file : {"/plain", "/packed"}) std::remove((removed + file).c_str());
            rmdir(removed.c_str());
        });
        return path;
    }();
    return folder;
}

bool writeFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // True only if opening and writing both succeeded.
    return static_cast<bool>(out);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `plain` compressed by DjVuLibre's own `bzz -e`, as in NAVM and DIRM chunks. The library
// installs no header for its compressor, so its program does the work. Recent results are
// kept: most inputs share their directory.
Bytes bzz(const Bytes& plain) {
    static std::map<Bytes, Bytes> recent;
    if (const auto found = recent.find(plain); found != recent.end()) return found->second;
    const std::string in = scratch() + "/plain";
    const std::string out = scratch() + "/packed";
    if (!writeFile(in, plain)) std::abort();
    const char* argv[] = {"bzz", "-e", in.c_str(), out.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp looks bzz up on PATH. If it cannot start, the fuzzer aborts, since no bundled
    // document could be built.
    if (posix_spawnp(&pid, "bzz", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fputs("cannot start DjVuLibre's bzz\n", stderr);
        std::abort();
    }
    int status = 0;
    // Retries until waitpid reports the child's end.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A crash or a nonzero exit of bzz aborts likewise.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fputs("bzz -e failed\n", stderr);
        std::abort();
    }
    Bytes packed = readFile(out);
    // Once more than 16 results are kept, the cache is emptied whole before the new one goes in,
    // so it never holds more than 17.
    if (recent.size() > 16) recent.clear();
    recent.emplace(plain, packed);
    return packed;
}

// A bundled document of two pages that both include a shared annotation file holding
// `sharedAnno` (ANTa), with `navm` (uncompressed) as its outline when not empty.
Bytes bundled(const Bytes& navm, const Bytes& sharedAnno) {
    // Both pages include the shared file by the id the directory lists for it.
    const Bytes include = chunk("INCL", "anno.djvi");
    const std::vector<Bytes> components{page({include}), form("DJVI", {chunk("ANTa", sharedAnno)}),
                                        page({include})};
    // With an empty `navm` no NAVM chunk is written, so the document has no outline.
    const Bytes outline = navm.empty() ? Bytes() : chunk("NAVM", bzz(navm));

    // The directory: a bundled table's offsets, then compressed sizes, kinds and ids.
    Bytes listing;
    // Each component's size in three bytes, big-endian.
    for (const Bytes& c : components)
        putBigEndian(listing, static_cast<std::uint32_t>(c.size()), 3);
    listing += '\x01';  // a page
    listing += '\x03';  // shared annotations
    listing += '\x01';
    // The three ids, each ended by NUL. The explicit length 26 (8 + 10 + 8) keeps the embedded
    // NULs that a plain literal would stop at.
    listing += std::string_view("p1.djvu\0anno.djvi\0p2.djvu\0", 26);
    const Bytes packed = bzz(listing);
    // The DIRM chunk's full size is its 8-byte header, the flags byte, the two-byte count, four
    // bytes of offset per component and the compressed listing. With three components and a
    // 40-byte listing that is 8+1+2+12+40 = 63.
    const std::size_t directorySize = 8 + 1 + 2 + 4 * components.size() + packed.size();
    // The first component starts after AT&T (4), the DJVM form's header and kind (12), the
    // directory plus a pad byte when its size is odd, and the outline chunk, which chunk() already
    // padded. In the example with no outline that is 4+12+63+1 = 80.
    std::size_t offset = 4 + 12 + directorySize + directorySize % 2 + outline.size();
    Bytes directory;
    directory += '\x81';  // bundled, version 1
    putBigEndian(directory, static_cast<std::uint32_t>(components.size()), 2);
    // Each offset follows the previous component; every component is a padded FORM chunk of even
    // size, so no gaps arise.
    for (const Bytes& c : components) {
        putBigEndian(directory, static_cast<std::uint32_t>(offset), 4);
        offset += c.size();
    }
    directory += packed;

    // Chunks go in this order: the directory, the outline when present, then the components in the
    // order the offsets assume.
    std::vector<Bytes> chunks{chunk("DIRM", directory)};
    if (!outline.empty()) chunks.push_back(outline);
    chunks.insert(chunks.end(), components.begin(), components.end());
    return "AT&T" + form("DJVM", chunks);
}

// ---- what must hold -----------------------------------------------------------------------

bool validUtf8(std::string_view text) {
    // Walks the text one sequence at a time, taking its length from the lead byte. Lead bytes C0,
    // C1 (always overlong), stray continuation bytes and F5 to FF are refused outright.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int more = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The sequence must fit: a lead at i with `more` continuation bytes needs i + more to be a
        // valid index.
        if (i + static_cast<std::size_t>(more) >= text.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong three- and four-byte forms, UTF-16 surrogates and values past U+10FFFF are
        // refused; e.g. E0 80 80 decodes to 0 and fails.
        if ((more == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
            (more == 3 && (code < 0x10000 || code > 0x10ffff)))
            return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

std::string shown(std::string_view text) {
    std::string out = "\"";
    // At most the first 200 bytes are shown. Quotes, backslashes and non-printable bytes are
    // escaped as \xNN.
    for (const unsigned char c : text.substr(0, 200)) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out + "\"";
}

std::string notUtf8(std::string_view what, std::string_view text) {
    // Empty when valid, so callers test each problem for emptiness.
    return validUtf8(text) ? std::string() : std::string(what) + " is not UTF-8: " + shown(text);
}

std::string checkOutline(const std::vector<vellumfinish::OutlineEntry>& entries) {
    for (const auto& entry : entries) {
        // Each entry's title, target and children are checked, recursively. All three are computed
        // before the first non-empty one is returned.
        for (std::string problem :
             {notUtf8("an outline title", entry.title), notUtf8("an outline target", entry.href),
              checkOutline(entry.children)}) {
            if (!problem.empty()) return problem;
        }
    }
    return {};
}

// Whether DjVuLibre may refuse the whole document for what the input holds. It reads the
// outline while it opens a bundled document, and a damaged one stops it there: both tools
// then fail the job with DjVuLibre's reason. Text and annotations are read page by page,
// later, and must cost no more than themselves.
enum class Refusal { Allowed, NotAllowed };

// Reads `document` as VellumFinish does and checks what must hold for any content.
std::string readAndCheck(const Bytes& document, std::size_t pages, Refusal refusal) {
    // A new name for every document: DjVuLibre keeps the files it read open in a cache of its
    // own, by name, and could serve the last document's bytes for this one.
    static unsigned long serial = 0;
    const std::string path = scratch() + "/doc" + std::to_string(++serial) + ".djvu";
    if (!writeFile(path, document)) return "cannot write " + path;
    // Removes the file on every return below, including those from the catch blocks.
    struct Removed {
        const std::string& path;
        ~Removed() { std::remove(path.c_str()); }
    } removed{path};
    vellumfinish::SourceDocument doc;
    try {
        doc = vellumfinish::readDjVu(path, [] {});
    } catch (const vellumfinish::SourceError& e) {
        // A SourceError is acceptable only for the outline check. Any other exception is a failure
        // for every check.
        if (refusal == Refusal::Allowed) return {};
        return std::string("the document no longer opens: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("readDjVu threw: ") + e.what();
    }
    // Every page must come back, each with its name.
    if (doc.pages.size() != pages || doc.names.size() != pages)
        return std::to_string(doc.pages.size()) + " pages read of " + std::to_string(pages);
    for (const vellumfinish::SourcePage& page : doc.pages) {
        // Each page keeps the INFO values page() wrote: 850x1100 at 100 dpi, upright.
        if (!page.facts || page.facts->width != kWidth || page.facts->height != kHeight ||
            page.facts->dpi != kDpi || page.facts->rotation != 0)
            return "a page lost its size, resolution or rotation";
        // A missing text layer or link list counts as empty.
        for (const auto& piece : page.text.value_or(std::vector<vellumfinish::TextPiece>{}))
            if (std::string problem = notUtf8("hidden text", piece.text); !problem.empty())
                return problem;
        for (const auto& link : page.links.value_or(std::vector<vellumfinish::LinkArea>{})) {
            // A link kept with an empty target is a failure.
            if (link.href.empty()) return "a link that leads nowhere was kept";
            for (std::string problem :
                 {notUtf8("a link target", link.href), notUtf8("a link comment", link.comment)})
                if (!problem.empty()) return problem;
        }
    }
    if (doc.outline)
        if (std::string problem = checkOutline(*doc.outline); !problem.empty()) return problem;
    if (doc.metadata) {
        // Metadata names must be non-empty, and both names and values must be valid UTF-8.
        for (const auto& [key, value] : *doc.metadata) {
            if (key.empty()) return "a metadata field without a name";
            for (std::string problem :
                 {notUtf8("a metadata name", key), notUtf8("a metadata value", value)})
                if (!problem.empty()) return problem;
        }
    }
    return {};
}

Bytes bytesOf(const std::uint8_t* data, std::size_t size) {
    return Bytes(reinterpret_cast<const char*>(data), size);
}

// A small sound outline: one entry, "One" leading to the first page.
Bytes smallOutline() {
    // The NAVM layout written here is a two-byte count of entries, then for each entry a one-byte
    // count of children, a three-byte title length and the title, then a three-byte target length
    // and the target.
    Bytes navm;
    putBigEndian(navm, 1, 2);
    navm += '\0';  // no children
    putBigEndian(navm, 3, 3);
    navm += "One";
    putBigEndian(navm, 2, 3);
    navm += "#1";
    return navm;
}

}  // namespace

std::string CheckFinishText(const std::uint8_t* data, std::size_t size) {
    // Text is read page by page, so damaged input may cost the text but never the document.
    return readAndCheck(singlePage("TXTa", bytesOf(data, size)), 1, Refusal::NotAllowed);
}

std::string CheckFinishAnnotations(const std::uint8_t* data, std::size_t size) {
    return readAndCheck(singlePage("ANTa", bytesOf(data, size)), 1, Refusal::NotAllowed);
}

std::string CheckFinishOutline(const std::uint8_t* data, std::size_t size) {
    // Only here may DjVuLibre refuse the document. The shared annotations hold a fixed,
    // well-formed title, so only the outline varies.
    return readAndCheck(bundled(bytesOf(data, size), "(metadata (Title \"Outline\"))"), 2,
                        Refusal::Allowed);
}

std::string CheckFinishMetadata(const std::uint8_t* data, std::size_t size) {
    // A sound outline is kept, so that the input alone is what the reader meets in the shared
    // annotations.
    return readAndCheck(bundled(smallOutline(), bytesOf(data, size)), 2, Refusal::NotAllowed);
}

std::string CheckSymbolCoding(const std::uint8_t* data, std::size_t size) {
    // Fewer than two bytes give no width, and too few bytes for one row give no height; either way
    // there is nothing to check.
    if (size < 2) return {};
    // The width is the first byte and the high half of the second as 12 bits, masked to 10 and
    // plus one, so 1 to 1024. For example, 0x01 0x20 gives 18 + 1 = 19 pixels and a 3-byte stride.
    // Trailing bytes short of a whole row are dropped.
    const int width = 1 + ((data[0] << 4 | data[1] >> 4) & 0x3FF);
    const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
    const int height = static_cast<int>((size - 2) / stride);
    if (height < 1) return {};
    const vellumfinish::BilevelImage image{data + 2, width, height, stride};
    // Pixel (x, y) is bit 7 - x%8 of byte x/8 of row y, so the leftmost pixel sits in the highest
    // bit; a set bit is black.
    const auto black = [&](int x, int y) {
        return (image
                    .rows[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8)] >>
                (7 - x % 8)) &
               1;
    };
    auto page = vellumfinish::findSymbols(image);
    // When findSymbols gives no page there is nothing to compare.
    if (!page) return {};
    // The union of all placed shapes, in the page's own row layout.
    std::vector<std::uint8_t> drawn(stride * static_cast<std::size_t>(height), 0);
    for (const auto& placement : page->placements) {
        // A placement must name an existing shape. Each set pixel of that shape, moved by the
        // placement, must land on the page and on a black pixel.
        if (placement.shape >= page->shapes.size()) return "a placement names no shape";
        const auto& shape = page->shapes[placement.shape];
        const std::size_t shapeStride = (static_cast<std::size_t>(shape.width) + 7) / 8;
        for (int y = 0; y < shape.height; ++y) {
            for (int x = 0; x < shape.width; ++x) {
                if (!((shape.rows[static_cast<std::size_t>(y) * shapeStride +
                                  static_cast<std::size_t>(x / 8)] >>
                       (7 - x % 8)) &
                      1))
                    continue;
                const int px = placement.x + x, py = placement.y + y;
                if (px < 0 || py < 0 || px >= width || py >= height) return "a shape off the page";
                if (!black(px, py)) return "a shape draws a white pixel black";
                drawn[static_cast<std::size_t>(py) * stride + static_cast<std::size_t>(px / 8)] |=
                    static_cast<std::uint8_t>(0x80 >> (px % 8));
            }
        }
    }
    // Only when nothing went to the generic region must the shapes cover every black pixel.
    if (page->rest.empty()) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (black(x, y) && !((drawn[static_cast<std::size_t>(y) * stride +
                                            static_cast<std::size_t>(x / 8)] >>
                                      (7 - x % 8)) &
                                     1))
                    return "a black pixel in no shape";
    }
    // The first element is copied before the second is moved from, since a braced list is
    // evaluated left to right.
    std::vector<vellumfinish::SymbolPage> pages{*page, std::move(*page)};
    // Coding two identical pages must give non-empty globals and two byte-identical page parts.
    const auto section = vellumfinish::encodeSymbolSection(pages);
    if (section.globals.empty() || section.pages.size() != 2 ||
        section.pages[0] != section.pages[1])
        return "the two copies were coded differently";
    return {};
}

}  // namespace vc::fuzz
