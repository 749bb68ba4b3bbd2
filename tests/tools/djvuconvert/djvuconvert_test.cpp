// DjVuConvert as a whole: arguments in, files, output and exit code out; the TIFFs it
// writes are put through tiff2pdf and the PDFs checked with poppler.

#include "toolrun.h"

#include "tools/common/toolcontract.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

namespace {

// Roots of the two sets of input documents, taken from compile definitions; every path the tests
// convert is one of these plus a relative name.
const QString kFixtures = QStringLiteral(VC_FIXTURES);
const QString kCorpus = QStringLiteral(VC_CORPUS);

// One page as djvused reports it, in the orientation it is shown. dpi stays 300 when no dump line
// for the page gives one, and it turns pixels into PDF points for the size checks.
struct PageShape {
    int width = 0;   // pixels as displayed
    int height = 0;  // pixels as displayed
    int dpi = 300;
};

// Page sizes as DjVuLibre's own djvused reports them, rotation applied.
std::vector<PageShape> djvuPages(const QString& path) {
    // The first djvused call only counts pages ("n"). The second runs one script that selects each
    // page in turn and prints its size line and then its dump, so one process covers the whole
    // document.
    const ToolRun count = runTool("djvused", {path, "-e", "n"});
    const int pages = count.out.trimmed().toInt();
    QString script;
    for (int page = 1; page <= pages; ++page)
        script += QString("select %1; size; dump; ").arg(page);
    const ToolRun info = runTool("djvused", {path, "-e", script});
    std::vector<PageShape> shapes;
    // A size line may end in a rotation digit; when it is absent, captured(3) is empty and its
    // toInt is 0.
    static const QRegularExpression sizeLine(R"(width=(\d+) height=(\d+)(?: rotation=(\d))?)");
    static const QRegularExpression dpiText(R"(DjVu \d+x\d+, v\d+, (\d+) dpi)");
    for (const QString& line : info.out.split('\n')) {
        if (const auto size = sizeLine.match(line); size.hasMatch()) {
            PageShape shape{size.captured(1).toInt(), size.captured(2).toInt()};
            // An odd rotation is a quarter turn, so the axes swap: width=2550 height=3300
            // rotation=1 becomes a page 3300 wide and 2550 high.
            if (size.captured(3).toInt() % 2 == 1) std::swap(shape.width, shape.height);
            shapes.push_back(shape);
        } else if (const auto dpi = dpiText.match(line); dpi.hasMatch() && !shapes.empty()) {
            // The dpi from a dump line goes to the page whose size line came last, which relies on
            // the script printing each page's size before its dump; a dump line before any size
            // line is dropped.
            shapes.back().dpi = dpi.captured(1).toInt();
        }
    }
    // A count mismatch is only an EXPECT, so the vector can be shorter than the page count;
    // callers check its size before indexing.
    EXPECT_EQ(static_cast<int>(shapes.size()), pages) << path.toStdString();
    return shapes;
}

// One row of pdfimages -list: page number, pixel size, colour space, bits per component, encoding,
// the PDF object number of the image, and the stored size as a percentage of the raw pixels.
struct PdfImage {
    int page;
    int width;
    int height;
    QString colour;
    int bits;
    QString encoding;
    int object;
    double percent;  // stored size against the raw pixels
};

std::vector<PdfImage> pdfImages(const QString& pdf) {
    const ToolRun run = runTool("pdfimages", {"-list", pdf});
    std::vector<PdfImage> images;
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // pdfimages -list prints two header lines, the column titles and a dashed rule, before the
    // rows, hence the start at 2. Once runs of spaces are collapsed, a row has 16 columns; shorter
    // lines are skipped. Column 15 ends in a percent sign, which chopped(1) removes, so "12%"
    // becomes 12.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList f = lines[i].simplified().split(' ');
        if (f.size() < 16) continue;
        images.push_back({f[0].toInt(), f[3].toInt(), f[4].toInt(), f[5], f[7].toInt(), f[8],
                          f[10].toInt(), f[15].chopped(1).toDouble()});
    }
    return images;
}

// Page sizes in points, from pdfinfo.
std::vector<std::pair<double, double>> pdfPageSizes(const QString& pdf, int pages) {
    // The range -f 1 -l pages makes pdfinfo print a "Page N size" line for each page, and each
    // line adds one pair in page order.
    const ToolRun run = runTool("pdfinfo", {"-f", "1", "-l", QString::number(pages), pdf});
    std::vector<std::pair<double, double>> sizes;
    static const QRegularExpression sizeLine(R"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts)");
    for (const QString& line : run.out.split('\n'))
        if (const auto m = sizeLine.match(line); m.hasMatch())
            sizes.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble());
    return sizes;
}

// Hidden and system entries are included, so a leftover temporary file or dotfile next to the
// target makes the equality checks fail.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// The TIFF goes through tiff2pdf so that poppler and qpdf can inspect each page's image as a PDF
// stream.
ToolRun tiff2pdf(const QString& tiff, const QString& pdf) {
    return runThroughRunner(QStringLiteral(VC_TIFF2PDF), {tiff, "-o", pdf});
}

// ---- conversions that succeed -----------------------------------------------------

struct Document {
    // This becomes the test name suffix through the name generator, so it must stay letters,
    // digits and underscores.
    const char* name;
    QString path;
    // Expected "encoding/colour" of each page's image, or empty to accept any pass-through.
    QStringList images;
};

// Makes gtest print a Document as its name in failure messages, not as raw bytes.
void PrintTo(const Document& d, std::ostream* os) {
    *os << d.name;
}

class Conversion : public testing::TestWithParam<Document> {};

TEST_P(Conversion, PdfHasEveryPageAtItsSizeWithTheImagesPassedThrough) {
    const Document& doc = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Only the TIFF is written by the converter; the PDF is made from it afterwards, once the
    // folder has been checked.
    const QString tiff = dir.filePath("out.tif");
    const QString pdf = dir.filePath("out.pdf");

    const ToolRun run = runDjVuConvert(doc.path, tiff);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    // A clean run is exit 0, nothing on either stream, and exactly the target in the folder, with
    // no temporary file left beside it.
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"out.tif"});

    const ToolRun converted = tiff2pdf(tiff, pdf);
    ASSERT_EQ(converted.exitCode, 0) << converted.err.toStdString();

    // The expected pages come from djvused, not from the converter, so the page count, sizes and
    // resolutions are checked against DjVuLibre itself.
    const std::vector<PageShape> pages = djvuPages(doc.path);
    const auto sizes = pdfPageSizes(pdf, static_cast<int>(pages.size()));
    const auto images = pdfImages(pdf);
    ASSERT_EQ(sizes.size(), pages.size());
    ASSERT_EQ(images.size(), pages.size()) << "one image a page";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i + 1);
        const PageShape& page = pages[i];
        // The PDF size is the pixel size at the page's own dpi, in points: 2550 pixels at 300 dpi
        // gives 2550 * 72 / 300 = 612 pt. One point of slack allows for rounding.
        EXPECT_NEAR(sizes[i].first, page.width * 72.0 / page.dpi, 1.0);
        EXPECT_NEAR(sizes[i].second, page.height * 72.0 / page.dpi, 1.0);
        EXPECT_EQ(images[i].page, static_cast<int>(i + 1));
        EXPECT_EQ(images[i].width, page.width);
        EXPECT_EQ(images[i].height, page.height);
        // tiff2pdf compresses nothing itself: a Flate image ("image", smaller than its
        // pixels) can only be our strip, copied.
        const bool flate = images[i].encoding == "image" && images[i].percent < 100;
        EXPECT_TRUE(images[i].encoding == "ccitt" || images[i].encoding == "jpeg" || flate)
            << images[i].encoding.toStdString() << " image: re-encoded instead of passed through";
        // value(i) yields an empty string past the end of the list, so an expected list shorter
        // than the document fails on the extra pages instead of reading out of range.
        if (!doc.images.isEmpty()) {
            EXPECT_EQ(images[i].encoding + "/" + images[i].colour,
                      doc.images.value(static_cast<int>(i)));
        }
    }
}

// The Fixtures and Corpus suites share one test body and differ only in their documents; each test
// is named after Document::name.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Conversion,
    testing::Values(
        Document{"text2", kFixtures + "/text2.djvu", {"ccitt/gray", "ccitt/gray", "ccitt/gray"}},
        Document{"indirect",
                 kFixtures + "/indirect/index.djvu",
                 {"ccitt/gray", "ccitt/gray", "ccitt/gray"}},
        Document{"one", kFixtures + "/one.djvu", {"ccitt/gray"}},
        Document{"rotated", kFixtures + "/rotated.djvu", {"ccitt/gray"}},
        Document{"colour", kFixtures + "/colour.djvu", {"jpeg/rgb"}},
        Document{"photo", kFixtures + "/photo.djvu", {"jpeg/gray"}},
        Document{"sample_book",
                 QStringLiteral(VC_FIXTURES "/../../resources/Samples/Sample Book.djvu"),
                 {"ccitt/gray", "ccitt/gray", "ccitt/gray"}},
        Document{"sample_colour",
                 QStringLiteral(VC_FIXTURES "/../../resources/Samples/Sample Colour.djvu"),
                 {"jpeg/rgb"}}),
    [](const auto& info) { return std::string(info.param.name); });

// czech_1_3 has an empty list, so it is checked only for pass-through and not for a particular
// encoding on each page.
INSTANTIATE_TEST_SUITE_P(
    Corpus, Conversion,
    testing::Values(Document{"DjVu3Spec_5_10",
                             kCorpus + "/DjVu3Spec_5-10.djvu",
                             {"image/index", "ccitt/gray", "ccitt/gray", "ccitt/gray", "ccitt/gray",
                              "ccitt/gray"}},
                    Document{"carte", kCorpus + "/carte.djvu", {"jpeg/rgb"}},
                    Document{"deutsch", kCorpus + "/deutsch.djvu", {"jpeg/rgb", "image/index"}},
                    Document{"boy", kCorpus + "/boy.djvu", {"jpeg/gray"}},
                    Document{
                        "boy_jb2_rotate90", kCorpus + "/boy_jb2_rotate90.djvu", {"ccitt/gray"}},
                    Document{"czech_1_3", kCorpus + "/czech_1-3.djvu", {}},
                    Document{"vega", kCorpus + "/vega.djvu", {"ccitt/gray", "ccitt/gray"}},
                    Document{"navm_fgbz",
                             kCorpus + "/navm_fgbz.djvu",
                             {"image/index", "image/index", "image/index", "image/rgb", "image/rgb",
                              "image/index"}},
                    Document{"history_2", kCorpus + "/history_2.djvu", {"jpeg/gray"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- lossless pages ------------------------------------------------------------------

// The raw bytes of the single strip of TIFF page `page` (0-based).
QByteArray tiffStrip(const QString& tiff, int page) {
    // Any failure yields an empty array: the file cannot be opened, the directory does not exist,
    // the page has more than one strip, or the read comes up short.
    TIFF* t = TIFFOpen(QFile::encodeName(tiff).constData(), "r");
    if (!t) return {};
    QByteArray strip;
    if (TIFFSetDirectory(t, static_cast<tdir_t>(page)) && TIFFNumberOfStrips(t) == 1) {
        // TIFFRawStripSize gives the stored, still-compressed size of strip 0, so the array holds
        // the strip exactly as written in the file.
        strip.resize(static_cast<qsizetype>(TIFFRawStripSize(t, 0)));
        if (TIFFReadRawStrip(t, 0, strip.data(), strip.size()) != strip.size()) strip.clear();
    }
    TIFFClose(t);
    return strip;
}

// The pixels of a binary PPM (P6), without its header, which tools write differently.
QByteArray ppmPixels(const QString& path) {
    // An unreadable file gives an empty array, which callers treat as failure.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // "P6" width height maxval, each followed by one whitespace character.
    qsizetype at = 0;
    // Each pass skips leading whitespace and then one token, so after four passes at rests on the
    // whitespace after maxval, and the +1 steps over it. Only one byte is skipped there, because a
    // P6 sample may itself be a whitespace byte.
    for (int field = 0; field < 4; ++field) {
        while (at < bytes.size() && QChar(bytes[at]).isSpace()) ++at;
        while (at < bytes.size() && !QChar(bytes[at]).isSpace()) ++at;
    }
    return bytes.mid(at + 1);
}

// One page that must be stored losslessly, with the colour space and bits per component that
// pdfimages has to report for it.
struct LosslessPage {
    const char* name;
    QString path;
    int page;  // 1-based
    const char* colour;
    int bits;
};

void PrintTo(const LosslessPage& p, std::ostream* os) {
    *os << p.name;
}

class Lossless : public testing::TestWithParam<LosslessPage> {};

TEST_P(Lossless, PageIsCopiedAsFlateAndHoldsExactlyDjVuLibresPixels) {
    const LosslessPage& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tiff = dir.filePath("out.tif"), pdf = dir.filePath("out.pdf");
    ASSERT_EQ(runDjVuConvert(c.path, tiff).exitCode, 0);
    ASSERT_EQ(tiff2pdf(tiff, pdf).exitCode, 0);

    // images is in page order, one image to a page, so the 1-based page selects element page - 1.
    const auto images = pdfImages(pdf);
    ASSERT_GE(static_cast<int>(images.size()), c.page);
    const PdfImage& image = images[static_cast<std::size_t>(c.page - 1)];
    EXPECT_EQ(image.encoding, "image");
    EXPECT_EQ(image.colour, c.colour);
    EXPECT_EQ(image.bits, c.bits);

    // The PDF's stream is our strip, byte for byte, under FlateDecode.
    const QString object = QString::number(image.object);
    // First the object's dictionary must name FlateDecode. Then its raw, still-compressed stream
    // must equal the TIFF strip, which shows tiff2pdf copied the strip instead of recompressing
    // it.
    const ToolRun dict = runTool("qpdf", {"--show-object=" + object, pdf});
    EXPECT_TRUE(dict.out.contains("/FlateDecode")) << dict.out.toStdString();
    // ToolRun holds output as text, but the raw stream is binary, so it is read as bytes from a
    // separate QProcess that is given up to 30 s.
    QProcess raw;
    raw.start("qpdf", {"--show-object=" + object, "--raw-stream-data", pdf});
    ASSERT_TRUE(raw.waitForFinished(30000));
    const QByteArray strip = tiffStrip(tiff, c.page - 1);
    ASSERT_FALSE(strip.isEmpty());
    EXPECT_TRUE(raw.readAllStandardOutput() == strip) << "stream re-encoded by tiff2pdf";

    // Decoded, the image is DjVuLibre's own rendering of the page, pixel for pixel.
    const QString ours = dir.filePath("ours"), theirs = dir.filePath("theirs.ppm");
    const QString page = QString::number(c.page);
    // pdfimages writes page c.page's image as ours-000.ppm and ddjvu renders the same page to
    // theirs.ppm. Only the pixel bytes are compared, so the headers the two tools write do not
    // matter.
    ASSERT_EQ(runTool("pdfimages", {"-f", page, "-l", page, pdf, ours}).exitCode, 0);
    ASSERT_EQ(runTool("ddjvu", {"-format=ppm", "-page=" + page, c.path, theirs}).exitCode, 0);
    const QByteArray expected = ppmPixels(theirs);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_TRUE(ppmPixels(ours + "-000.ppm") == expected) << "pixels differ";
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, Lossless,
    testing::Values(
        // Two ink colours on white: 2-bit indices.
        LosslessPage{"spec_page1", kCorpus + "/DjVu3Spec_5-10.djvu", 1, "index", 2},
        // Seven ink colours on white: 4-bit indices.
        LosslessPage{"navm_page2", kCorpus + "/navm_fgbz.djvu", 2, "index", 4},
        // 166 ink colours on white: 8-bit indices.
        LosslessPage{"deutsch_page2", kCorpus + "/deutsch.djvu", 2, "index", 8},
        // Text over a lightly coloured background: too many colours for an index.
        LosslessPage{"navm_page4", kCorpus + "/navm_fgbz.djvu", 4, "rgb", 8}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- runs that write nothing --------------------------------------------------------

struct Refusal {
    const char* name;
    // It is called with the path of an empty temporary folder and returns the path to convert,
    // creating any file it needs there. mentions is text that the one-line error must contain.
    std::function<QString(const QString& inputs)> source;  // made inside the inputs folder
    const char* mentions;
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, ExitsWithOneAndAReasonAndLeavesNoFile) {
    // Inputs and outputs sit in separate folders, so an empty outputs folder shows that nothing
    // was written, not even a temporary file.
    QTemporaryDir inputs, outputs;
    ASSERT_TRUE(inputs.isValid() && outputs.isValid());
    const QString source = GetParam().source(inputs.path());
    // The harness allows 20 s, but the refusal must come within 10 s. An input that blocks, such
    // as the FIFO, therefore fails the test instead of stalling it.
    const ToolRun run = runDjVuConvert(source, outputs.filePath("out.tif"), {}, 20000);
    ASSERT_TRUE(run.finished) << "did not end";
    EXPECT_LT(run.milliseconds, 10000);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.startsWith("DjVuConvert: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(GetParam().mentions)) << run.err.toStdString();
    // Exactly one newline: a single line of reason that ends in a newline.
    EXPECT_EQ(run.err.count('\n'), 1) << "one line: " << run.err.toStdString();
    EXPECT_TRUE(entriesOf(outputs.path()).isEmpty())
        << entriesOf(outputs.path()).join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Refused,
    testing::Values(
        Refusal{"not_djvu", [](const QString&) { return kFixtures + "/notdjvu.djvu"; },
                "not a DjVu file"},
        Refusal{"missing", [](const QString& in) { return in + "/missing.djvu"; }, "cannot read"},
        Refusal{"folder", [](const QString& in) { return in; }, "Is a directory"},
        Refusal{"fifo",
                [](const QString& in) {
                    const QString fifo = in + "/pipe.djvu";
                    // No process ever writes to the FIFO, and opening a FIFO for reading waits for
                    // a writer, so the "not a regular file" reason must come without opening it.
                    mkfifo(QFile::encodeName(fifo).constData(), 0600);
                    return fifo;
                },
                "not a regular file"},
        Refusal{"empty_file",
                [](const QString& in) {
                    // Opened for writing and closed when the lambda returns, leaving a file of
                    // zero bytes.
                    QFile file(in + "/empty.djvu");
                    (void)file.open(QIODevice::WriteOnly);
                    return file.fileName();
                },
                "not a DjVu file"},
        Refusal{"mangled_chunks",
                [](const QString& in) {
                    // A form whose one chunk claims more bytes than the file holds.
                    QFile file(in + "/mangled.djvu");
                    (void)file.open(QIODevice::WriteOnly);
                    // The explicit length of 24 keeps the zero bytes inside the length fields; a
                    // constructor taking only a C string would stop at the first of them. Ten zero
                    // bytes and fourteen bytes of text follow.
                    file.write(QByteArray("AT&TFORM\0\0\0\x20"
                                          "DJVUINFO\0\0\0\x0a",
                                          24) +
                               QByteArray(10, '\0') + "garbagegarbage");
                    return file.fileName();
                },
                "Corrupted IFF file (Mangled chunk boundaries)."},
        Refusal{"includes_itself", [](const QString&) { return kFixtures + "/self-include.djvu"; },
                "includes itself"},
        Refusal{"components_missing",
                [](const QString&) { return kCorpus + "/czech_indirect/index.djvu"; },
                "no page could be decoded"}),
    [](const auto& info) { return std::string(info.param.name); });

// Usage errors exit with 2, apart from the 1 of a refused input and the 3 of lost pages.
TEST(DjVuConvert, BadUsageExitsWithTwoAndOneLine) {
    const ToolRun noArgs = runTool(QStringLiteral(VC_BIN "/DjVuConvert"), {});
    EXPECT_EQ(noArgs.exitCode, 2);
    EXPECT_EQ(noArgs.err.count('\n'), 1);
    EXPECT_TRUE(noArgs.err.contains("usage:"));
    // An unknown option is reported by name with exit 2, even though the source is a valid
    // document.
    const ToolRun unknown =
        runTool(QStringLiteral(VC_BIN "/DjVuConvert"),
                {kFixtures + "/one.djvu", "/fast", "/convert=/nonexistent/x.tif"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains("unknown option /fast"));
}

// ---- documents that are damaged or blank: the exit and the reason ---------------------

struct Outcome {
    const char* name;
    const char* fixture;
    int exitCode;
    std::set<int> lostPages;   // from the lost-pages line
    const char* reason;        // the end of the last line; "" when nothing is said
    int pages;                 // in the PDF, when one is written
    std::set<int> blankPages;  // pages that hold nothing: white in the PDF, at their size
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.name;
}

class Outcomes : public testing::TestWithParam<Outcome> {};

TEST_P(Outcomes, ExitCodeLostPagesAndReasonFollowTheToolContract) {
    const Outcome& c = GetParam();
    QTemporaryDir dir;
    // Every case here is a fixture file. Cases with exit 1 check only the streams and the empty
    // folder; the rest also check the PDF.
    const QString source = kFixtures + "/" + c.fixture;
    const QString tiff = dir.filePath("out.tif"), pdf = dir.filePath("out.pdf");
    const ToolRun run = runDjVuConvert(source, tiff, {}, 20000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    QStringList lines = run.err.split('\n');
    // split leaves an empty last element when the text ends in a newline. Taking it off both
    // requires that newline and leaves only the real lines, or none for empty output.
    ASSERT_EQ(lines.takeLast(), "") << "ends with a newline";
    if (std::string_view(c.reason).empty()) {
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    } else {
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().startsWith("DjVuConvert: ")) << run.err.toStdString();
        EXPECT_TRUE(lines.last().endsWith(c.reason)) << run.err.toStdString();
    }
    // Without lost pages, the output is at most the reason line. With lost pages, it is exactly
    // the lost-pages line, parsed by toolcontract, followed by the reason.
    if (c.lostPages.empty()) {
        EXPECT_LE(lines.size(), 1) << run.err.toStdString();
    } else {
        ASSERT_EQ(lines.size(), 2) << run.err.toStdString();
        EXPECT_EQ(toolcontract::lostPagesOf(lines[0].toStdString()), c.lostPages);
    }
    // Exit 1 means nothing was written, so the folder must be empty and there is no PDF to look
    // at.
    if (c.exitCode == 1) {
        EXPECT_TRUE(entriesOf(dir.path()).isEmpty());
        return;
    }
    ASSERT_EQ(tiff2pdf(tiff, pdf).exitCode, 0);
    EXPECT_EQ(static_cast<int>(pdfImages(pdf).size()), c.pages);
    if (c.blankPages.empty()) return;
    const std::vector<PageShape> shapes = djvuPages(source);
    const auto sizes = pdfPageSizes(pdf, c.pages);
    ASSERT_EQ(static_cast<int>(sizes.size()), c.pages);
    ASSERT_EQ(static_cast<int>(shapes.size()), c.pages);
    for (const int page : c.blankPages) {
        SCOPED_TRACE(testing::Message() << "page " << page);
        // Pages in blankPages are 1-based; the shapes and sizes vectors are 0-based.
        const PageShape& shape = shapes[static_cast<std::size_t>(page - 1)];
        EXPECT_NEAR(sizes[page - 1].first, shape.width * 72.0 / shape.dpi, 1.0);
        EXPECT_NEAR(sizes[page - 1].second, shape.height * 72.0 / shape.dpi, 1.0);
        const QString number = QString::number(page);
        const QString shown = dir.filePath("shown" + number);
        // Rendering at 30 dpi keeps the bitmap small but still covers the whole page, and every
        // byte of every pixel must be near white.
        ASSERT_EQ(
            runTool("pdftoppm", {"-r", "30", "-f", number, "-l", number, "-singlefile", pdf, shown})
                .exitCode,
            0);
        const QByteArray pixels = ppmPixels(shown + ".ppm");
        ASSERT_FALSE(pixels.isEmpty());
        // poppler draws the white of a bitonal image as 254.
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](char p) {
            return static_cast<unsigned char>(p) >= 250;
        })) << "not white";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Outcomes,
    testing::Values(
        // A page of only INFO is white and counts as converted.
        Outcome{"blank_verso", "blank-page.djvu", 0, {}, "", 3, {2}},
        Outcome{"only_a_blank_page", "blank-only.djvu", 0, {}, "", 1, {1}},
        Outcome{"include_missing_from_the_bundle",
                "missing-include.djvu",
                3,
                {1},
                "page 1 could not be decoded: the page includes nowhere.djvi, which is missing",
                2,
                {}},
        Outcome{"bundled_include_loop",
                "include-loop.djvu",
                3,
                {1},
                "page 1 could not be decoded: the page includes itself",
                2,
                {}},
        Outcome{"page_includes_itself",
                "self-include.djvu",
                1,
                {},
                "no page could be decoded: the page includes itself",
                0,
                {}},
        Outcome{"form_longer_than_the_file",
                "overlong-form.djvu",
                1,
                {},
                "the file is damaged: its length says more than the file holds",
                0,
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- partial results, names, atomic replacement -------------------------------------

TEST(DjVuConvert, UndecodablePageBecomesBlankAndExitIsThree) {
    // The indirect fixture with the file of page 2 gone.
    QTemporaryDir dir;
    for (const char* name : {"index.djvu", "p0001.djvu", "p0003.djvu"})
        ASSERT_TRUE(QFile::copy(kFixtures + "/indirect/" + name, dir.filePath(name)));
    QTemporaryDir out;
    const ToolRun run = runDjVuConvert(dir.filePath("index.djvu"), out.filePath("book.tif"));
    EXPECT_EQ(run.exitCode, 3);
    const QStringList lines = run.err.split('\n');
    // Three elements: the lost-pages line, the reason line, and the empty string after the final
    // newline.
    ASSERT_EQ(lines.size(), 3) << run.err.toStdString();
    EXPECT_EQ(lines[0], "DjVuConvert: lost pages: 2");
    EXPECT_TRUE(lines[1].startsWith("DjVuConvert: page 2 could not be decoded: "))
        << run.err.toStdString();
    // Losing a page still writes the target, with no temporary file left.
    ASSERT_EQ(entriesOf(out.path()), QStringList{"book.tif"});

    ASSERT_EQ(tiff2pdf(out.filePath("book.tif"), out.filePath("book.pdf")).exitCode, 0);
    const auto sizes = pdfPageSizes(out.filePath("book.pdf"), 3);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[1], sizes[0]) << "blank page takes the size of the page before";
    const auto images = pdfImages(out.filePath("book.pdf"));
    ASSERT_EQ(images.size(), 3u);
    // The blank page is still stored as a CCITT image.
    EXPECT_EQ(images[1].encoding, "ccitt");
}

TEST(DjVuConvert, PageWhoseFileIsNotRegularIsRefusedWithoutWaiting) {
    // The indirect fixture with the file of page 2 a named pipe nobody writes to, or a
    // folder: it is never opened, and the page is lost with a reason.
    for (const char* kind : {"fifo", "folder"}) {
        SCOPED_TRACE(kind);
        QTemporaryDir dir;
        for (const char* name : {"index.djvu", "p0001.djvu", "p0003.djvu"})
            ASSERT_TRUE(QFile::copy(kFixtures + "/indirect/" + name, dir.filePath(name)));
        if (std::string_view(kind) == "fifo")
            ASSERT_EQ(::mkfifo(dir.filePath("p0002.djvu").toLocal8Bit().constData(), 0600), 0);
        else
            ASSERT_TRUE(QDir(dir.path()).mkdir("p0002.djvu"));
        QTemporaryDir out;
        const ToolRun run =
            runDjVuConvert(dir.filePath("index.djvu"), out.filePath("book.tif"), {}, 20000);
        ASSERT_TRUE(run.finished);
        // This is well under the 20 s allowed, because reading the FIFO would wait for a writer
        // that never comes.
        EXPECT_LT(run.milliseconds, 5000);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.err,
                  "DjVuConvert: lost pages: 2\n"
                  "DjVuConvert: page 2 could not be decoded: the page's file p0002.djvu is not a "
                  "regular file\n");
        // Only the target remains; the unreadable page did not stop the other two from being
        // written.
        ASSERT_EQ(entriesOf(out.path()), QStringList{"book.tif"});
    }
}

TEST(DjVuConvert, PageInAnIncludeLoopBecomesBlankInsteadOfCrashing) {
    // DjVuLibre recurses without end on these; the page must be refused up front.
    for (const char* name : {"include-loop.djvu", "include-loop/index.djvu"}) {
        SCOPED_TRACE(name);
        QTemporaryDir out;
        const ToolRun run =
            runDjVuConvert(kFixtures + "/" + name, out.filePath("loop.tif"), {}, 20000);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.err,
                  "DjVuConvert: lost pages: 1\n"
                  "DjVuConvert: page 1 could not be decoded: the page includes itself\n");
        ASSERT_EQ(entriesOf(out.path()), QStringList{"loop.tif"});
        ASSERT_EQ(tiff2pdf(out.filePath("loop.tif"), out.filePath("loop.pdf")).exitCode, 0);
        // The lost page keeps its place as a blank, so the PDF still has both pages.
        EXPECT_EQ(pdfImages(out.filePath("loop.pdf")).size(), 2u);
    }
}

TEST(DjVuConvert, KeepsTheOldTargetWhenNothingCanBeWritten) {
    QTemporaryDir dir;
    const QString target = dir.filePath("book.tif");
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous result");
    old.close();

    // Two refusals of different kinds, a file that is not DjVu and a document with no decodable
    // page, must both leave the old bytes untouched.
    EXPECT_EQ(runDjVuConvert(kFixtures + "/notdjvu.djvu", target).exitCode, 1);
    EXPECT_EQ(runDjVuConvert(kCorpus + "/czech_indirect/index.djvu", target).exitCode, 1);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "previous result");
    old.close();

    EXPECT_EQ(runDjVuConvert(kFixtures + "/one.djvu", target).exitCode, 0);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray magic = old.read(2);
    // II and MM are the two TIFF byte-order marks, so either shows the old text was replaced by a
    // TIFF. The folder check shows no temporary file was left.
    EXPECT_TRUE(magic == "II" || magic == "MM") << "replaced by a TIFF";
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"book.tif"});
}

TEST(DjVuConvert, TakesFileNamesAsGivenWhateverTheLocale) {
    QTemporaryDir dir;
    // The name starts with a dash and holds quotes, a newline, a hash and non-ASCII letters, so it
    // has to reach the tool as one argument and be used as given under the C locale.
    const QString source = dir.filePath("-odd \"quoted\"\nname Příliš #1 Книга.djvu");
    ASSERT_TRUE(QFile::copy(kFixtures + "/one.djvu", source));
    const QString target = dir.filePath("výstup 'x' #2.tif");
    const ToolRun run = runDjVuConvert(source, target, {"LC_ALL=C", "LANG", "LC_CTYPE"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(target));
}

TEST(DjVuConvert, OutputDoesNotDependOnTheNumberOfThreads) {
    // Page 1 of the DjVu format chapters has a colour layer and is rendered whole; such pages
    // take turns. Runs of them, alone and between text pages, come out the same on any number
    // of threads.
    QTemporaryDir dir;
    const QString chapters = kCorpus + "/DjVu3Spec_5-10.djvu";
    const QString coloured = dir.filePath("coloured.djvu");
    // djvused saves page 1 alone as its own document, and djvm bundles it around the whole
    // chapters file: two coloured pages, the six chapter pages, then two more coloured pages.
    ASSERT_EQ(runTool("djvused", {chapters, "-e", "select 1; save-page-with " + coloured}).exitCode,
              0);
    const QString source = dir.filePath("mixed.djvu");
    ASSERT_EQ(
        runTool("djvm", {"-c", source, coloured, coloured, chapters, coloured, coloured}).exitCode,
        0);
    QByteArray first;
    for (const char* threads : {"VELLUMCRAFT_THREADS=1", "VELLUMCRAFT_THREADS=3"}) {
        SCOPED_TRACE(threads);
        // right(1) of the variable gives the thread count, so the targets are 1.tif and 3.tif.
        const QString target = dir.filePath(QString(threads).right(1) + ".tif");
        ASSERT_EQ(runDjVuConvert(source, target, {threads}).exitCode, 0);
        QFile tif(target);
        ASSERT_TRUE(tif.open(QIODevice::ReadOnly));
        const QByteArray bytes = tif.readAll();
        // The first run's bytes become the reference, and the second run must match them exactly.
        if (first.isEmpty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << "pages must come out in order, identically";
    }
}

TEST(DjVuConvert, GivesUpWhenNoPageFinishesInTime) {
    QTemporaryDir dir;
    // With a stall limit of 0.05 s, no page of carte.djvu finishes in time. The tool must exit
    // with 1, print one line naming the limit, and remove its temporary file.
    const ToolRun run = runDjVuConvert(kCorpus + "/carte.djvu", dir.filePath("map.tif"),
                                       {"VELLUMCRAFT_STALL_SECONDS=0.05"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "DjVuConvert: no page finished for 0.05 s; giving up\n");
    EXPECT_TRUE(entriesOf(dir.path()).isEmpty()) << "temporary file removed";
}

}  // namespace

TEST(DjVuConvert, ReportsThePagesWrittenAFewTimesASecondAndNeverAsTheReason) {
    QTemporaryDir dir;
    const QString tif = dir.filePath("book.tif");
    const ToolRun run = runDjVuConvert(QString(VC_FIXTURES) + "/long-book.djvu", tif);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    ASSERT_FALSE(run.progress.isEmpty()) << "a book of 300 pages took under a quarter of a second";
    // At most four lines a second, not one for each page.
    EXPECT_LE(run.progress.size(), run.milliseconds / 250 + 1);
    int last = 0;
    // Every line must parse as progress, with page numbers strictly rising and the count always
    // 300.
    for (const QString& line : run.progress) {
        const auto progress = toolcontract::progressOf(line.toStdString());
        ASSERT_TRUE(progress) << line.toStdString();
        EXPECT_GT(progress->page, last);
        EXPECT_EQ(progress->count, 300);
        last = progress->page;
    }
}
