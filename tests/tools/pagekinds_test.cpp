// Every kind of page image the decoder writes, at widths that end a row on a byte and off
// it, from one pixel to a 600 dpi scan, through all three tools: the decoder's TIFF, the
// plain PDF tiff2pdf makes of it (what stands when the finishing step fails) and the
// finished PDF. Poppler, MuPDF, Ghostscript and pdf.js must each draw both PDFs as DjVuLibre
// draws the page at its own resolution, lossless kinds pixel for pixel, and say nothing while
// they do; so must they the pages written in layers. The fixtures come from
// scripts/make-fixtures.sh (page-kinds, layers).

#include "tools/djvuconvert/toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace {

const QString kFixtures = QStringLiteral(VC_FIXTURES "/pagekinds");

// What the decoder must make of a page, as its TIFF tags say.
struct Kind {
    const char* name;
    std::uint16_t compression;
    std::uint16_t photometric;
    std::uint16_t bits;
    bool lossless;
};

const Kind kKinds[] = {
    {"bitonal", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, true},
    {"two", COMPRESSION_CCITTFAX4, PHOTOMETRIC_PALETTE, 1, true},
    {"few", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_PALETTE, 2, true},
    {"many", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 8, true},
    {"grey", COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 8, false},
    {"colour", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, false},
};

const int kWidths[] = {1, 7, 8, 9, 4961, 4968};

// JPEG pages: the picture as coded at least this close to DjVuLibre's rendering (quality 85
// with the colours at half resolution keeps slices of red text a few pixels wide at 27 dB),
// and every reader's drawing at least this close to the picture (readers decode JPEG with
// their own rounding, and no more).
constexpr double kCodedPsnr = 25.0;
constexpr double kDrawnPsnr = 45.0;
// pdf.js decodes JPEG with colours at half resolution widened by repeating them rather than
// smoothing them, as the others do: its drawing of a colour picture stays further from it,
// most on strips a few pixels wide cut through red text (30 dB; 38 dB on a whole page).
constexpr double kPdfJsDrawnPsnr = 30.0;

struct Case {
    Kind kind;
    int width;
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.kind.name) + "_" + std::to_string(info.param.width);
}

// The first page's compression, photometric interpretation and bits a sample.
std::optional<Kind> tiffKindOf(const QString& path) {
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tiff) return std::nullopt;
    Kind kind{"", 0, 0, 0, false};
    const bool read = TIFFGetField(tiff, TIFFTAG_COMPRESSION, &kind.compression) &&
                      TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &kind.photometric) &&
                      TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &kind.bits);
    TIFFClose(tiff);
    if (!read) return std::nullopt;
    return kind;
}

// The resolution at which the first page of `pdf` shows each of its `widthPixels` pixels
// as one: the page's own resolution.
double ownResolution(const QString& pdf, int widthPixels) {
    const ToolRun info = runTool("pdfinfo", {pdf});
    const auto match = QRegularExpression(R"(Page size:\s+([0-9.]+) x)").match(info.out);
    if (!match.hasMatch()) return 0;
    return widthPixels * 72.0 / match.captured(1).toDouble();
}

// A reader's complaints: its standard error without the one line Debian's MuPDF prints on
// every run because it was built without colour management.
QString complaints(const ToolRun& run) {
    QString text = run.err;
    text.remove(QStringLiteral("warning: ICC support is not available\n"));
    return text.trimmed();
}

struct Drawn {
    QString reader;
    QImage image;
    QString complaints;
};

// The page (1-based) drawn by each reader at `dpi`, as RGB. Poppler's drawing is its
// pixels seen at four times the size (see below), or with `asShown` its own drawing at dpi.
std::vector<Drawn> drawnByEveryReader(const QString& pdf, double dpi, const QDir& dir, int page = 1,
                                      bool asShown = false) {
    std::vector<Drawn> drawn;
    const QString resolution = QString::number(std::lround(dpi));
    const QString number = QString::number(page);
    const auto load = [](const QString& path) {
        return QImage(path).convertToFormat(QImage::Format_RGB888);
    };

    // Poppler smooths an image it draws at about its own size; at four times that size it
    // draws each pixel as a square of 4x4, whose centre is the pixel (the mean of the middle
    // 2x2 of the square, for a picture drawn larger and smoothed).
    const QString poppler = dir.filePath("poppler");
    if (asShown) {
        const ToolRun run = runTool("pdftoppm", {"-r", resolution, "-png", "-f", number, "-l",
                                                 number, "-singlefile", pdf, poppler});
        drawn.push_back({"poppler", load(poppler + ".png"), complaints(run)});
    } else {
        const ToolRun run =
            runTool("pdftoppm", {"-r", QString::number(4 * std::lround(dpi)), "-png", "-f", number,
                                 "-l", number, "-singlefile", pdf, poppler});
        const QImage large = load(poppler + ".png");
        QImage sampled(large.width() / 4, large.height() / 4, QImage::Format_RGB888);
        for (int y = 0; y < sampled.height(); ++y) {
            for (int x = 0; x < sampled.width(); ++x) {
                int sum[3] = {0, 0, 0};
                for (int dy = 1; dy <= 2; ++dy) {
                    for (int dx = 1; dx <= 2; ++dx) {
                        const QRgb p = large.pixel(4 * x + dx, 4 * y + dy);
                        sum[0] += qRed(p);
                        sum[1] += qGreen(p);
                        sum[2] += qBlue(p);
                    }
                }
                sampled.setPixel(x, y, qRgb((sum[0] + 2) / 4, (sum[1] + 2) / 4, (sum[2] + 2) / 4));
            }
        }
        drawn.push_back({"poppler", sampled, complaints(run)});
    }

    const QString mupdf = dir.filePath("mupdf.png");
    ToolRun run =
        runTool("mutool", {"draw", "-q", "-r", resolution, "-c", "rgb", "-o", mupdf, pdf, number});
    drawn.push_back({"MuPDF", load(mupdf), complaints(run)});

    const QString gs = dir.filePath("gs.png");
    run = runTool(
        "gs", {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=png16m", "-dFirstPage=" + number,
               "-dLastPage=" + number, "-r" + resolution, "-sOutputFile=" + gs, pdf});
    drawn.push_back({"Ghostscript", load(gs), complaints(run)});

    const QString pdfjs = dir.filePath("pdfjs.png");
    run = runTool("node", {QStringLiteral(VC_PDFJS "/draw.mjs"), pdf, number, resolution, pdfjs});
    drawn.push_back(
        {"pdf.js", load(pdfjs), run.exitCode == 0 ? run.err.trimmed() : "failed: " + run.err});
    return drawn;
}

// Peak signal-to-noise ratio in dB over the RGB samples; infinite when equal.
double psnr(const QImage& a, const QImage& b) {
    double squares = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 3; ++i) squares += (p[i] - q[i]) * (p[i] - q[i]);
    }
    if (squares == 0) return INFINITY;
    const double mean = squares / (3.0 * a.width() * a.height());
    return 10 * std::log10(255.0 * 255.0 / mean);
}

// Whether `actual` shows `expected`: the same size and at least `minimumPsnr` dB close, or
// the same pixels when that is infinite.
void expectShows(const QImage& actual, const QImage& expected, double minimumPsnr,
                 const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(actual.isNull());
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_GE(psnr(actual, expected), minimumPsnr);
}

// pdfimages writes a picture of one bit as black and white whatever its colours: such a
// picture shows `expected` when its pixels fall into the same two groups.
void expectSameGroups(const QImage& actual, const QImage& expected, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(actual.size(), expected.size());
    std::map<QRgb, QRgb> forth, back;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y), e = expected.pixel(x, y);
            if (forth.emplace(a, e).first->second != e || back.emplace(e, a).first->second != a) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is in the wrong group";
                return;
            }
        }
    }
}

class PageKinds : public testing::TestWithParam<Case> {};

TEST_P(PageKinds, EveryReaderShowsDjVuLibresRendering) {
    const Case& c = GetParam();
    const QString source = kFixtures + QStringLiteral("/%1-%2.djvu").arg(c.kind.name).arg(c.width);
    ASSERT_TRUE(QFile::exists(source)) << source.toStdString();
    QTemporaryDir dir;
    const QDir work(dir.path());

    // DjVuLibre's own rendering of the page, at its size.
    const QString reference = work.filePath("djvulibre.ppm");
    ASSERT_EQ(runTool("ddjvu", {"-format=ppm", source, reference}).exitCode, 0);
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(expected.width(), c.width);

    const QString tiff = work.filePath("page.tif");
    const ToolRun decoded = runDjVuConvert(source, tiff);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
    const auto kind = tiffKindOf(tiff);
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->compression, c.kind.compression);
    EXPECT_EQ(kind->photometric, c.kind.photometric);
    EXPECT_EQ(kind->bits, c.kind.bits);

    const QString plain = work.filePath("plain.pdf");
    const ToolRun made = runTool(VC_TIFF2PDF, {"-o", plain, "--", tiff});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString finished = work.filePath("finished.pdf");
    const ToolRun finish =
        runTool(QStringLiteral(VC_BIN "/VellumFinish"), {source, plain, "-o", finished});
    ASSERT_EQ(finish.exitCode, 0) << finish.err.toStdString();

    // The plain PDF's one picture, as poppler decodes it.
    const ToolRun extracted = runTool("pdfimages", {"-png", plain, work.filePath("image")});
    EXPECT_EQ(complaints(extracted), "");
    const QImage picture =
        QImage(work.filePath("image-000.png")).convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(picture.isNull());
    if (c.kind.bits == 1 && c.kind.photometric == PHOTOMETRIC_PALETTE)
        expectSameGroups(picture, expected, "pdfimages");
    else
        expectShows(picture, expected, c.kind.lossless ? INFINITY : kCodedPsnr, "pdfimages");

    for (const QString& pdf : {plain, finished}) {
        const double dpi = ownResolution(pdf, c.width);
        ASSERT_GT(dpi, 0);
        // Drawn at whole dots an inch, a page must fit its pixels exactly.
        ASSERT_NEAR(dpi, std::round(dpi), 1e-3) << pdf.toStdString();
        for (const Drawn& d : drawnByEveryReader(pdf, dpi, work)) {
            const std::string what =
                QFileInfo(pdf).fileName().toStdString() + " in " + d.reader.toStdString();
            EXPECT_EQ(d.complaints, "") << what;
            if (c.kind.lossless)
                expectShows(d.image, expected, INFINITY, what);
            else
                expectShows(d.image, picture, d.reader == "pdf.js" ? kPdfJsDrawnPsnr : kDrawnPsnr,
                            what);
        }
    }
}

// The plain PDF of `source` in `work`, as a job's first two tools make it.
void makePlainPdf(const QString& source, const QDir& work, QString& plain) {
    const QString tiff = work.filePath("pages.tif");
    ASSERT_EQ(runDjVuConvert(source, tiff).exitCode, 0);
    plain = work.filePath("plain.pdf");
    ASSERT_EQ(runTool(VC_TIFF2PDF, {"-o", plain, "--", tiff}).exitCode, 0);
}

// `plain` finished by VellumFinish with what `source` holds, into `finished`.
void makeFinishedPdf(const QString& source, const QString& plain, const QString& finished) {
    const ToolRun finish =
        runTool(QStringLiteral(VC_BIN "/VellumFinish"), {source, plain, "-o", finished});
    ASSERT_EQ(finish.exitCode, 0) << finish.err.toStdString();
}

// Pages of text share one dictionary of their letters: a book of bilevel pages whose letters
// recur on every page, each page drawn by every reader exactly as DjVuLibre draws it.
TEST(SymbolCodedPages, EveryReaderShowsDjVuLibresRenderingOfEachPage) {
    // Poppler's drawing at four times a 300 dpi page is 400 MB of RGB.
    QImageReader::setAllocationLimit(1024);
    const QString source = QStringLiteral(VC_CORPUS "/DjVu3Spec_5-10.djvu");
    QTemporaryDir dir;
    const QDir work(dir.path());
    QString plain;
    ASSERT_NO_FATAL_FAILURE(makePlainPdf(source, work, plain));
    const QString finished = work.filePath("finished.pdf");
    ASSERT_NO_FATAL_FAILURE(makeFinishedPdf(source, plain, finished));
    EXPECT_EQ(runTool("qpdf", {"--check", finished}).exitCode, 0);

    // Pages 2-6 are bilevel text: one dictionary serves them all (page 1's colour layers
    // have dictionaries of their own).
    const ToolRun objects = runTool("qpdf", {"--json=2", "--json-key=qpdf", finished});
    const QRegularExpression globals(R"("/JBIG2Globals": "(\d+) 0 R")");
    std::map<QString, int> users;
    for (auto match = globals.globalMatch(objects.out); match.hasNext();)
        ++users[match.next().captured(1)];
    int shared = 0;
    for (const auto& [dictionary, count] : users) shared = std::max(shared, count);
    EXPECT_EQ(shared, 5);

    // The first and the last page the dictionary serves.
    for (int page : {2, 6}) {
        SCOPED_TRACE(page);
        const QString reference = work.filePath("djvulibre.ppm");
        ASSERT_EQ(
            runTool("ddjvu", {"-format=ppm", "-page=" + QString::number(page), source, reference})
                .exitCode,
            0);
        const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB888);
        const double dpi = ownResolution(finished, expected.width());
        for (const Drawn& d : drawnByEveryReader(finished, dpi, work, page)) {
            EXPECT_EQ(d.complaints, "") << d.reader.toStdString();
            expectShows(d.image, expected, INFINITY, d.reader.toStdString());
        }
    }
}

// A compound page, written in its layers: the background at its own resolution and the text
// through stencils, as close to DjVuLibre's drawing in every reader as the background's
// coding allows, and the readers no further apart than their scaling of the background.
constexpr double kLayeredPsnr = 30.0;
constexpr double kReadersApart = 1.0;

class LayeredPages : public testing::TestWithParam<const char*> {};

TEST_P(LayeredPages, EveryReaderShowsDjVuLibresRendering) {
    const QString source = QStringLiteral(VC_FIXTURES "/layers/%1.djvu").arg(GetParam());
    ASSERT_TRUE(QFile::exists(source)) << source.toStdString();
    QTemporaryDir dir;
    const QDir work(dir.path());
    const QString reference = work.filePath("djvulibre.ppm");
    ASSERT_EQ(runTool("ddjvu", {"-format=ppm", source, reference}).exitCode, 0);
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB888);

    QString plain;
    ASSERT_NO_FATAL_FAILURE(makePlainPdf(source, work, plain));
    const QString finished = work.filePath("finished.pdf");
    ASSERT_NO_FATAL_FAILURE(makeFinishedPdf(source, plain, finished));
    EXPECT_EQ(runTool("qpdf", {"--check", finished}).exitCode, 0);
    // In layers: stencils of the text at the page's size, and a background picture at a
    // third of it unless it is white paper.
    const QString list = runTool("pdfimages", {"-list", finished}).out;
    EXPECT_TRUE(list.contains(QRegularExpression(
        QStringLiteral(R"(stencil\s+%1\s+%2\s)").arg(expected.width()).arg(expected.height()))))
        << list.toStdString();
    EXPECT_EQ(
        list.contains(QRegularExpression(R"(image\s+\d+\s+\d+\s+rgb\s+3\s+8\s+(jpeg|jpx)\s+yes)")),
        QString(GetParam()) != "white")
        << list.toStdString();
    EXPECT_LT(QFileInfo(finished).size(), QFileInfo(plain).size());

    const double dpi = ownResolution(finished, expected.width());
    double best = 0, worst = INFINITY;
    for (const Drawn& d : drawnByEveryReader(finished, dpi, work, 1, true)) {
        EXPECT_EQ(d.complaints, "") << d.reader.toStdString();
        ASSERT_EQ(d.image.size(), expected.size()) << d.reader.toStdString();
        const double value = psnr(d.image, expected);
        EXPECT_GE(value, kLayeredPsnr) << d.reader.toStdString();
        best = std::max(best, value);
        worst = std::min(worst, value);
    }
    if (std::isfinite(best)) {
        EXPECT_LE(best - worst, kReadersApart);
    }
}

// A bundled book of compound pages sharing a dictionary of shapes: every page in layers,
// every time (a second opening of the document while the first still read it once cost
// pages their layers at random).
TEST(LayeredBook, EveryCompoundPageIsInLayersEveryTime) {
    const QString source = QStringLiteral(VC_CORPUS "/navm_fgbz.djvu");
    QTemporaryDir dir;
    const QDir work(dir.path());
    QString plain;
    ASSERT_NO_FATAL_FAILURE(makePlainPdf(source, work, plain));
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        const QString finished = work.filePath("finished.pdf");
        ASSERT_NO_FATAL_FAILURE(makeFinishedPdf(source, plain, finished));
        // Nothing left of the decoder's pictures of the pages of five colours and more.
        const QString list = runTool("pdfimages", {"-list", finished}).out;
        EXPECT_FALSE(list.contains(QRegularExpression(R"(\sindex\s)"))) << list.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(OfEachKind, LayeredPages,
                         testing::Values("one-colour", "colours", "varying", "white", "rotated"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

std::vector<Case> everyCase() {
    std::vector<Case> cases;
    for (const Kind& kind : kKinds)
        for (int width : kWidths) cases.push_back({kind, width});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AtEveryWidth, PageKinds, testing::ValuesIn(everyCase()), caseName);

}  // namespace
