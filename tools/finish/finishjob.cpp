#include "finishjob.h"

#include "layeredpage.h"
#include "ocr.h"

#include "djvusource.h"
#include "hiddenfont.h"
#include "pageimages.h"
#include "pdfnavigation.h"
#include "streamspill.h"
#include "textlayer.h"

#include "tools/common/safety.h"
#include "tools/common/temporaryoutput.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace vellumfinish {

namespace {

constexpr const char* kFontName = "H";

PointRect mediaBoxOf(QPDFPageObjectHelper& page) {
    auto box = page.getMediaBox();
    if (!box.isRectangle()) return {0, 0, 612, 792};
    const auto r = box.getArrayAsRectangle();
    return {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
            std::max(r.lly, r.ury)};
}

// The Type 3 font of one-byte codes: all glyphs share one empty procedure, and no font
// program is embedded.
QPDFObjectHandle makeOneByteHiddenFont(QPDF& pdf, const GlyphCodes& codes) {
    const unsigned first = codes.table().front().first, last = codes.table().back().first;
    // Glyph space is the Type 0 font's em of 1000 units, with its ascent and descent.
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 " + std::to_string(kHiddenDescent) + " " +
        std::to_string(kHiddenUnitsPerEm) + " " + std::to_string(kHiddenAscent) +
        "] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar " + std::to_string(first) + " /LastChar " +
        std::to_string(last) + " >>"));
    static_assert(kHiddenUnitsPerEm == 1000);
    auto widths = QPDFObjectHandle::newArray();
    auto differences = QPDFObjectHandle::newArray();
    differences.appendItem(QPDFObjectHandle::newInteger(first));
    for (unsigned code = first; code <= last; ++code) {
        widths.appendItem(QPDFObjectHandle::newInteger(kHiddenAdvance));
        differences.appendItem(QPDFObjectHandle::newName("/g"));
    }
    font.replaceKey("/Widths", widths);
    // Without the ascent and descent that a descriptor gives, poppler takes the text's boxes
    // for a third taller than they are.
    font.replaceKey("/FontDescriptor",
                    pdf.makeIndirectObject(QPDFObjectHandle::parse(
                        "<< /Type /FontDescriptor /FontName /VcH /Flags 5 /ItalicAngle 0"
                        " /Ascent " +
                        std::to_string(kHiddenAscent) + " /Descent " +
                        std::to_string(kHiddenDescent) + " >>")));
    auto encoding = QPDFObjectHandle::newDictionary();
    encoding.replaceKey("/Differences", differences);
    font.replaceKey("/Encoding", encoding);
    auto glyphs = QPDFObjectHandle::newDictionary();
    glyphs.replaceKey("/g", pdf.newStream(std::to_string(kHiddenAdvance) + " 0 d0"));
    font.replaceKey("/CharProcs", glyphs);
    font.replaceKey("/ToUnicode", pdf.newStream(makeToUnicodeCMap(codes.table(), 1)));
    return font;
}

// The hidden text's font, shared by all pages: the Type 3 font when the codes are one byte,
// else a Type 0 font, its CID font and their descriptor.
QPDFObjectHandle makeHiddenFont(QPDF& pdf, const GlyphCodes& codes) {
    if (codes.codeBytes() == 1) return makeOneByteHiddenFont(pdf, codes);
    const std::string fontBytes = makeHiddenTrueType(codes.glyphCount());
    auto fontFile = pdf.newStream(fontBytes);
    fontFile.getDict().replaceKey(
        "/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(fontBytes.size())));
    auto descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /VcH /Flags 5 /FontBBox [0 " +
        std::to_string(kHiddenDescent) + " " + std::to_string(kHiddenUnitsPerEm) + " " +
        std::to_string(kHiddenAscent) + "] /ItalicAngle 0 /Ascent " +
        std::to_string(kHiddenAscent) + " /Descent " + std::to_string(kHiddenDescent) +
        " /CapHeight " + std::to_string(kHiddenAscent) + " /StemV 80 >>"));
    descriptor.replaceKey("/FontFile2", fontFile);
    auto cidFont = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /VcH"
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW " +
        std::to_string(kHiddenAdvance) + " >>"));
    // Codes are glyph numbers, which is what a CID font without /CIDToGIDMap has.
    static_assert(kHiddenUnitsPerEm == 1000);
    cidFont.replaceKey("/FontDescriptor", descriptor);
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type0 /BaseFont /VcH /Encoding /Identity-H >>"));
    font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cidFont}));
    font.replaceKey("/ToUnicode", pdf.newStream(makeToUnicodeCMap(codes.table(), 2)));
    return font;
}

// Adds the font to the page's resources under a name the page does not use yet; returns
// that name.
std::string addFontResource(QPDFPageObjectHelper& page, const QPDFObjectHandle& font) {
    auto resources = page.getAttribute("/Resources", true);
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
    }
    auto fonts = resources.getKey("/Font");
    if (!fonts.isDictionary()) {
        fonts = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
    }
    std::string name = kFontName;
    for (int n = 2; fonts.hasKey("/" + name); ++n) name = kFontName + std::to_string(n);
    fonts.replaceKey("/" + name, font);
    return name;
}

// The page's content, all its streams in one; nothing when a stream cannot be decoded.
std::optional<std::string> contentOf(QPDFPageObjectHelper& page) {
    try {
        Pl_Buffer buffer("page content");
        page.pipeContents(&buffer);
        const auto data = buffer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// True when the content leaves the graphics state as it found it: q and Q balance and
// nothing is done outside them (tiff2pdf's pages are like that). Such a page needs no q/Q
// around it before text is added.
bool leavesStateAlone(const std::string& content) {
    try {
        const auto input = std::make_shared<BufferInputSource>("page content", content);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        int depth = 0;
        for (;;) {
            const auto token = tokenizer.readToken(input, "page content", true);
            switch (token.getType()) {
                case QPDFTokenizer::tt_eof:
                    return depth == 0;
                case QPDFTokenizer::tt_bad:
                    return false;
                case QPDFTokenizer::tt_word:
                    if (token.getValue() == "q") {
                        ++depth;
                    } else if (token.getValue() == "Q") {
                        if (--depth < 0) return false;
                    } else if (depth == 0) {
                        return false;
                    }
                    break;
                default:
                    break;
            }
        }
    } catch (const std::exception&) {
        return false;
    }
}

class ProgressTick final : public QPDFWriter::ProgressReporter {
public:
    explicit ProgressTick(std::function<void(int)> progress) : m_progress(std::move(progress)) {}
    void reportProgress(int) override { m_progress(-1); }

private:
    std::function<void(int)> m_progress;
};

// Refuses what is not a regular file (a pipe would block, a folder cannot be read).
void checkRegularFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) throw std::runtime_error(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw std::runtime_error("not a regular file");
}

// Places every page's hidden text. All pages are placed first, so that the font's codes
// are known before any page's text is written. Returns the frames of the pages that have
// one (for the links).
std::vector<std::optional<PageFrame>> addTextLayer(QPDF& pdf,
                                                   std::vector<QPDFPageObjectHelper>& pages,
                                                   SourceDocument& source, Losses& losses,
                                                   const std::shared_ptr<StreamSpill>& spill,
                                                   const std::function<void(int)>& progress) {
    std::vector<bool> placed(pages.size(), false);  // the page has text to write
    std::vector<std::optional<PageFrame>> frames(pages.size());
    GlyphCodes codes;
    for (std::size_t i = 0; i < source.pages.size(); ++i) {
        SourcePage& page = source.pages[i];
        const bool hasText = !page.text || !page.text->empty();
        if (i >= pages.size() || !page.facts) {
            if (hasText) losses.textOfPage(static_cast<int>(i));
            if (!page.links || !page.links->empty()) losses.linksOfPage(static_cast<int>(i));
            continue;
        }
        frames[i].emplace(*page.facts, mediaBoxOf(pages[i]));
        if (!page.text) {
            losses.textOfPage(static_cast<int>(i));
        } else {
            // Placed once here for the codes and once more when written, so that a long
            // book's text is never held twice.
            const auto pieces = placeText(*page.text, *frames[i]);
            for (const auto& piece : pieces) codes.add(piece.text);
            placed[i] = !pieces.empty();
        }
        if (!page.links) losses.linksOfPage(static_cast<int>(i));
    }
    if (codes.empty()) return frames;

    codes.add(U" ");
    codes.freeze();
    const auto font = makeHiddenFont(pdf, codes);
    QPDFObjectHandle save;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!placed[i]) continue;
        const auto pieces = placeText(*source.pages[i].text, *frames[i]);
        source.pages[i].text.emplace();  // done with; the memory goes back
        const auto content = contentOf(pages[i]);
        // Content that leaves state behind gets wrapped in q/Q so that it is undone before
        // the text is placed.
        const bool wrap = !content || !leavesStateAlone(*content);
        const std::string name = addFontResource(pages[i], font);
        // Rounding may move a piece's end by half a point.
        const double tolerance = 0.5 / std::min(frames[i]->scaleX(), frames[i]->scaleY());
        const std::string text = textContent(pieces, *frames[i], codes, name, wrap, tolerance);
        if (content) {
            // The text joins the page's own content in one new stream: a stream of its own
            // would cost more than the text of a short page.
            auto stream = pdf.newStream();
            StreamSpill::attach(spill, stream, (wrap ? "q\n" : "") + *content + "\n" + text,
                                QPDFObjectHandle::newNull());
            pages[i].getObjectHandle().replaceKey("/Contents", stream);
        } else {
            if (!save.isInitialized()) save = pdf.newStream("q\n");
            pages[i].addPageContents(save, true);
            auto stream = pdf.newStream();
            StreamSpill::attach(spill, stream, text, QPDFObjectHandle::newNull());
            pages[i].addPageContents(stream, false);
        }
        progress(-1);
    }
    return frames;
}

// A finished file is ours: tiff2pdf's name as its producer gives way to the program's,
// while a producer the DjVu names stays.
void nameTheProducer(QPDF& pdf) {
    auto info = pdf.getTrailer().getKey("/Info");
    if (!info.isDictionary()) return;
    auto producer = info.getKey("/Producer");
    if (producer.isString() && producer.getStringValue().rfind("libtiff", 0) == 0)
        info.replaceKey("/Producer", QPDFObjectHandle::newString("Vellumcraft"));
}

// The finished PDF's bytes on their way to the temporary file. Every write is checked and
// carried on after a short one, so that a full disk (or any other failure to write) ends the
// job with its cause instead of leaving a cut-off file. Nothing here throws (qpdf ends its
// pipelines in destructors, too): the first failure is kept, later bytes are dropped, and
// close() reports it.
class CheckedFileWriter final : public Pipeline {
public:
    explicit CheckedFileWriter(int fd) : Pipeline("finished PDF", nullptr), m_fd(fd) {}
    ~CheckedFileWriter() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    CheckedFileWriter(const CheckedFileWriter&) = delete;
    CheckedFileWriter& operator=(const CheckedFileWriter&) = delete;

    void write(unsigned char const* data, size_t size) override {
        if (m_error) return;
        if (m_buffer.size() + size > kBufferBytes) flush();
        if (size >= kBufferBytes) {
            writeOut(reinterpret_cast<const char*>(data), size);
        } else {
            m_buffer.append(reinterpret_cast<const char*>(data), size);
        }
    }
    // Writes what is buffered. qpdf calls it whenever a pipeline on top of this one ends,
    // long before the file does.
    void finish() override { flush(); }
    // Writes what is left and closes the file, the close checked too. Throws with the
    // cause ("no space left on the device") when anything could not be written.
    void close() {
        flush();
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && !m_error) m_error = errno;
        if (m_error) throw std::runtime_error(toolsafety::writeFailureText(m_error));
    }

private:
    static constexpr std::size_t kBufferBytes = 1 << 16;

    void flush() {
        writeOut(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    void writeOut(const char* data, std::size_t size) {
        while (size > 0 && !m_error) {
            const ssize_t written = ::write(m_fd, data, size);
            if (written < 0 && errno == EINTR) continue;
            // A write that makes no progress and says nothing: the device has no room left.
            if (written <= 0) m_error = written < 0 ? errno : ENOSPC;
            if (written <= 0) return;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    int m_fd;
    int m_error = 0;
    std::string m_buffer;
};

// Makes the temporary file the PDF is written to, beside `path`.
std::unique_ptr<toolsafety::TemporaryOutput> temporaryOutputFor(const std::string& path) {
    try {
        return std::make_unique<toolsafety::TemporaryOutput>(path);
    } catch (const std::system_error& e) {
        throw FinishFailure("cannot create a temporary file beside " + path + ": " +
                            e.code().message());
    } catch (const std::exception& e) {
        throw FinishFailure(e.what());
    }
}

// Writes the PDF into `output` and renames it over `path` once complete.
void writeAtomically(QPDF& pdf, toolsafety::TemporaryOutput& output, const std::string& path,
                     const StreamSpill& spill, const std::function<void(int)>& progress) {
    try {
        Pl_Flate::setCompressionLevel(9);
        CheckedFileWriter file(output.takeDescriptor());
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&file);
        writer.setStreamDataMode(qpdf_s_compress);
        // Outline items, links and font dictionaries are many small objects; packed into
        // compressed object streams they take a fraction of the room.
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.registerProgressReporter(std::make_shared<ProgressTick>(progress));
        writer.write();
        file.close();
        // Data put aside that could not be read back would leave streams cut short.
        if (!spill.intact()) throw std::runtime_error(spill.failure());
        output.commit();
    } catch (const std::exception& e) {
        throw FinishFailure("cannot write " + path + ": " + e.what());
    }
}

// Pages without any hidden text (a page with some is never touched), read by Tesseract when
// that is asked for: their words join the text layer as a DjVu's own words do. Done before
// the layers are read: DjVuLibre allows one opening of a document at a time.
void recogniseText(const FinishRequest& request, SourceDocument& source, Losses& losses,
                   const std::function<void(int)>& progress) {
    if (request.ocrLanguages.empty()) return;
    std::vector<int> wanted;
    for (std::size_t i = 0; i < source.pages.size(); ++i) {
        const SourcePage& page = source.pages[i];
        if (page.facts && page.text && page.text->empty()) wanted.push_back(static_cast<int>(i));
    }
    if (wanted.empty()) return;
    std::unique_ptr<LayerSource> drawer;
    try {
        drawer = std::make_unique<LayerSource>(request.source);
    } catch (const std::exception&) {
        return;  // the document cannot be drawn: its text was lost and is said already
    }
    const int pages = static_cast<int>(source.pages.size());
    // A page a core, but no more readers than the tool's memory allows: each holds its own
    // copy of the language data and a page (about 60 MB).
    constexpr unsigned kMostReaders = 4;
    const int workers =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, kMostReaders));
    const auto found = recognisePages(
        request.ocrLanguages, wanted, workers,
        [&](int index) {
            const PageFacts& facts = *source.pages[static_cast<std::size_t>(index)].facts;
            auto drawn = drawer->pageToRead(index, facts.width, facts.height);
            if (drawn) drawn->dpi = facts.dpi;
            return drawn;
        },
        [&] { progress(-1); },
        [&](int started) {
            if (request.recognising)
                request.recognising(wanted[static_cast<std::size_t>(started - 1)] + 1, pages);
        });
    std::set<int> failed;
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        SourcePage& page = source.pages[static_cast<std::size_t>(wanted[k])];
        if (!found[k]) {
            failed.insert(wanted[k]);
            continue;
        }
        // Tesseract counts rows from the top of the page as shown; a DjVu's text is stored
        // from the bottom, before the page is turned.
        const PageFrame frame(*page.facts, {});
        for (const OcrWord& word : *found[k]) {
            const PixelBox shown{word.left, page.facts->height - word.bottom, word.right,
                                 page.facts->height - word.top};
            page.text->push_back({frame.stored(shown), word.text});
        }
    }
    if (!failed.empty())
        losses.problem(std::string("text recognition failed on ") +
                       (failed.size() == 1 ? "page " : "pages ") + pageList(failed));
}

}  // namespace

Losses finish(const FinishRequest& request, const std::function<void(int pages)>& progress) {
    try {
        checkRegularFile(request.input);
    } catch (const std::exception& e) {
        throw FinishFailure("cannot read " + request.input + ": " + e.what());
    }
    // Made first, so that an output that cannot be written stops the job before the work.
    const auto output = temporaryOutputFor(request.output);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    std::vector<QPDFPageObjectHelper> pages;
    try {
        pdf.processFile(request.input.c_str());
        pages = QPDFPageDocumentHelper(pdf).getAllPages();
    } catch (const std::exception& e) {
        throw FinishFailure("cannot read " + request.input + ": " + e.what());
    }
    if (pages.empty()) throw FinishFailure("cannot read " + request.input + ": it has no pages");
    progress(static_cast<int>(pages.size()));

    // The page images are re-coded in the background while the DjVu is read and its text,
    // links and outline are written.
    const auto spill = std::make_shared<StreamSpill>();
    PageImageRecoder recoder(request.input, pages, spill);

    Losses losses;
    SourceDocument source;
    try {
        checkRegularFile(request.source);
        source = readDjVu(request.source, [&] { progress(-1); });
        for (const std::string& problem : source.problems) losses.problem(problem);
    } catch (const std::exception& e) {
        // The images are there already; the PDF is still worth writing.
        losses.everything("cannot read " + request.source + ": " + e.what(),
                          static_cast<int>(pages.size()));
    }
    recogniseText(request, source, losses, progress);
    // The compound pages in their layers, now that the reading above is over.
    recoder.readLayersOf(request.source);

    const auto frames = addTextLayer(pdf, pages, source, losses, spill, progress);

    std::vector<QPDFObjectHandle> pageObjects;
    for (auto& page : pages) pageObjects.push_back(page.getObjectHandle());
    const PageDirectory directory{source.names, pageObjects};
    for (std::size_t i = 0; i < source.pages.size() && i < pages.size(); ++i) {
        if (frames[i] && source.pages[i].links && !source.pages[i].links->empty()) {
            writeLinks(pdf, pageObjects[i], static_cast<int>(i), *source.pages[i].links, *frames[i],
                       directory);
        }
    }
    if (!source.pages.empty()) {  // else the DjVu could not be read and that is said already
        if (source.outline) {
            writeOutline(pdf, *source.outline, directory);
        } else {
            losses.outline();
        }
        if (source.metadata) {
            writeDocumentInfo(pdf, *source.metadata, losses);
        } else {
            losses.metadataField("all fields");
        }
    }

    nameTheProducer(pdf);
    recoder.finish(pdf, [&] { progress(-1); });
    writeAtomically(pdf, *output, request.output, *spill, progress);
    return losses;
}

}  // namespace vellumfinish
