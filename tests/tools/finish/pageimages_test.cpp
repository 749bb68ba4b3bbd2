// Page images: our JBIG2 coder read back by real PDF readers, the G4 images and the
// indexed images of few colours of a PDF re-coded without changing a pixel.
#include "tools/finish/pageimages.h"
#include "tools/finish/colourlayers.h"
#include "tools/finish/jbig2generic.h"

#include "encoders.h"
#include "finishsupport.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

using namespace vellumfinish;
using finishtest::runTool;

namespace {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rows;  // 1 for black, (width + 7) / 8 bytes a row
    std::size_t stride() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    void set(int x, int y) {
        rows[static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x / 8)] |=
            static_cast<std::uint8_t>(0x80U >> (x % 8));
    }
};

// Patterns that reach the coder's corners: blank and repeated rows (typical prediction),
// runs across byte borders and the right edge, dense noise (the less likely symbol, carries
// into bytes of 0xFF), and widths that are not whole bytes.
Bitmap pattern(const std::string& kind, int width, int height) {
    Bitmap b{width, height,
             std::vector<std::uint8_t>(((width + 7) / 8) * static_cast<std::size_t>(height))};
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool black = false;
            if (kind == "black") black = true;
            if (kind == "noise") black = random() % 2 == 0;
            if (kind == "text") {
                // Letter-like blobs in lines, some rows repeated, a frame at the edges.
                const int line = y % 40;
                black =
                    (line > 8 && line < 30 && (x / 7) % 3 != 0 && ((x * 31 + y * 17) % 11) < 6) ||
                    x == width - 1 || y == 0;
            }
            if (kind == "stripes") black = (y / 3) % 2 == 0 && x % 9 < 5;
            if (black) b.set(x, y);
        }
    }
    return b;
}

// A one-page PDF showing `image` (a stream with its dictionary entries) one point a pixel.
void writeImagePdf(const QString& path, int width, int height, const std::string& data,
                   const std::string& imageDict) {
    QPDF pdf;
    pdf.emptyPDF();
    auto image = pdf.newStream(data);
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    auto extra = QPDFObjectHandle::parse(imageDict);
    for (const auto& key : extra.getKeys()) image.getDict().replaceKey(key, extra.getKey(key));
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    auto page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + size + "] /Resources << >> >>"));
    page.getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
    page.replaceKey("/Contents", pdf.newStream("q " + std::to_string(width) + " 0 0 " +
                                               std::to_string(height) + " 0 0 cm /Im0 Do Q"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    const QByteArray file = path.toLocal8Bit();  // the writer keeps the name until it is done
    QPDFWriter writer(pdf, file.constData());
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.write();
}

// The samples of the PDF's one image as poppler decodes them, as the rows of a PBM (1 for
// black).
std::vector<std::uint8_t> decodedBits(const QString& pdf, const QString& stem) {
    const auto run = runTool("pdfimages", {pdf, stem});
    if (run.exitCode != 0) return {};
    QFile file(stem + "-000.pbm");
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // Header "P4\n<w> <h>\n", then the rows.
    int newlines = 0;
    qsizetype at = 0;
    while (at < bytes.size() && newlines < 2) newlines += bytes[at++] == '\n';
    return std::vector<std::uint8_t>(bytes.begin() + at, bytes.end());
}

// The page as poppler draws it at twice its size, in grey: the bytes of a PGM.
QByteArray renderedPage(const QString& pdf) {
    if (runTool("pdftoppm", {"-r", "144", "-gray", "-singlefile", pdf, pdf}).exitCode != 0)
        return {};
    QFile file(pdf + ".pgm");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<std::uint8_t> g4Of(const Bitmap& b) {
    djvuconvert::G4Encoder encoder(b.width, b.height);
    encoder.addRows(b.rows.data(), b.height);
    return encoder.finish();
}

// The page's /Im0 after re-coding: "/Form", or "/Image" and its filter.
std::string imageKind(const QString& pdf) {
    QPDF doc;
    doc.processFile(pdf.toLocal8Bit().constData());
    auto page = QPDFPageDocumentHelper(doc).getAllPages().at(0).getObjectHandle();
    auto dict = page.getKey("/Resources").getKey("/XObject").getKey("/Im0").getDict();
    const std::string subtype = dict.getKey("/Subtype").unparse();
    return subtype == "/Image" ? subtype + " " + dict.getKey("/Filter").unparse() : subtype;
}

// The page as mupdf draws it in colour, one pixel a point: the bytes of a PPM.
QByteArray mupdfPage(const QString& pdf) {
    const QString out = pdf + ".ppm";
    if (runTool("mutool", {"draw", "-q", "-r", "72", "-c", "rgb", "-o", out, pdf, "1"}).exitCode !=
        0)
        return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The page as Ghostscript draws it, one pixel a point: the bytes of a PPM.
QByteArray gsPage(const QString& pdf) {
    const QString out = pdf + ".gs.ppm";
    if (runTool("gs", {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=ppmraw", "-r72",
                       "-sOutputFile=" + out, pdf})
            .exitCode != 0)
        return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A page image as it comes in, and what the page's /Im0 is after re-coding.
struct ImageCase {
    const char* name;
    std::string data;
    std::string dict;
    const char* kindAfter;
};

// Runs the re-coding on `before` and writes `after`.
void recodeFile(const QString& before, const QString& after) {
    QPDF pdf;
    pdf.processFile(before.toLocal8Bit().constData());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    recodePageImages(pdf, before.toStdString(), {}, pages, std::make_shared<StreamSpill>());
    const QByteArray file = after.toLocal8Bit();  // the writer keeps the name until it is done
    QPDFWriter writer(pdf, file.constData());
    writer.write();
}

}  // namespace

TEST(Jbig2Generic, DecodesPixelForPixelInARealReader) {
    QTemporaryDir dir;
    const struct {
        const char* kind;
        int width, height;
    } cases[] = {
        {"text", 613, 220}, {"white", 64, 40}, {"black", 17, 9}, {"stripes", 1, 50},
        {"noise", 203, 61}, {"text", 8, 8},    {"noise", 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const Bitmap b = pattern(c.kind, c.width, c.height);
        const std::string coded =
            encodeJbig2Generic({b.rows.data(), b.width, b.height, b.stride()});
        const QString pdf = dir.filePath(QString("%1-%2.pdf").arg(c.kind).arg(c.width));
        writeImagePdf(pdf, b.width, b.height, coded,
                      "<< /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode >>");
        EXPECT_EQ(decodedBits(pdf, pdf + "-page"), b.rows);
    }
}

TEST(BilevelImages, DecodeG4GivesBackTheRowsAndRefusesTruncatedData) {
    const Bitmap b = pattern("text", 333, 120);
    const auto g4 = g4Of(b);
    const std::string data(g4.begin(), g4.end());
    const auto rows = decodeG4(data, b.width, b.height);
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, b.rows);
    EXPECT_FALSE(decodeG4(data.substr(0, data.size() / 3), b.width, b.height));
    EXPECT_FALSE(decodeG4(data, b.width, b.height + 50));
}

TEST(BilevelImages, G4ImagesBecomeJbig2AndLookTheSame) {
    // Both polarities of the G4 filter (with a decode array that must keep its meaning); a
    // damaged G4 stream is kept as it is.
    QTemporaryDir dir;
    const Bitmap b = pattern("text", 401, 160);
    const auto g4 = g4Of(b);
    const std::string data(g4.begin(), g4.end());
    const std::string image =
        "<< /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms "
        "<< /K -1 /Columns 401 /Rows 160";
    const ImageCase cases[] = {
        {"plain", data, image + " >> >>", "/Image /JBIG2Decode"},
        {"blackis1", data, image + " /BlackIs1 true >> /Decode [1 0] >>", "/Image /JBIG2Decode"},
        {"damaged", data.substr(0, data.size() / 2), image + " >> >>", "/Image /CCITTFaxDecode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = dir.filePath(QString(c.name) + ".pdf");
        const QString after = dir.filePath(QString(c.name) + "-jbig2.pdf");
        writeImagePdf(before, b.width, b.height, c.data, c.dict);
        recodeFile(before, after);
        EXPECT_EQ(imageKind(after), c.kindAfter);
        const QByteArray expected = renderedPage(before);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_TRUE(renderedPage(after) == expected);
    }
}

TEST(ColourLayers, FewColourPagesBecomeLayersAndLookTheSame) {
    // Text in black (under two palette entries, as tiff2pdf's palettes have it) and blue on
    // white; a grey palette of one bit; text of one colour on a tinted ground under G4, in
    // both polarities; pages of too many colours and damaged data stay.
    QTemporaryDir dir;
    const int width = 601, height = 300;
    const auto indexed = [&](int bits, int colours) {
        const std::size_t rowBytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
        std::vector<std::uint8_t> rows(rowBytes * height, 0);
        // Bands of sparse specks: room that Flate codes worse than JBIG2 does.
        std::mt19937 random(11);
        for (int y = 0; y < height; ++y) {
            if (y % 30 < 8) continue;
            for (int x = 0; x < width; ++x) {
                if (random() % 10 != 0) continue;
                const int index = 1 + (x / 97) % (colours - 1);
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                rows[y * rowBytes + bit / 8] |=
                    static_cast<std::uint8_t>(index << (8 - bits - bit % 8));
            }
        }
        std::string packed(compressBound(rows.size()), '\0');
        uLongf length = packed.size();
        compress(reinterpret_cast<Bytef*>(packed.data()), &length, rows.data(), rows.size());
        packed.resize(length);
        return packed;
    };
    const std::string twoBit = indexed(2, 4), oneBit = indexed(1, 2), eightBit = indexed(8, 6);
    const auto g4 = g4Of(pattern("text", width, height));
    const std::string inkG4(g4.begin(), g4.end());
    const std::string twoColoursG4 =
        "<< /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceRGB 1 <F4ECD81A2A6C>] /Filter "
        "/CCITTFaxDecode /DecodeParms << /K -1 /Columns 601 /Rows 300";
    const ImageCase cases[] = {
        {"two colours G4", inkG4, twoColoursG4 + " /BlackIs1 true >> >>", "/Form"},
        {"two colours G4, ground is black", inkG4, twoColoursG4 + " >> >>", "/Form"},
        {"black-blue", twoBit,
         "<< /BitsPerComponent 2 /ColorSpace [/Indexed /DeviceRGB 3 <FFFFFF00000000 00FF000000>] "
         "/Filter /FlateDecode /DecodeParms << /Predictor 1 >> >>",
         "/Form"},
        {"grey", oneBit,
         "<< /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceGray 1 <F040>] /Filter /FlateDecode "
         ">>",
         "/Form"},
        {"six colours", eightBit,
         "<< /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 5 "
         "<FFFFFF000000FF000000FF000000FFFFFF00FF00>] "
         "/Filter /FlateDecode >>",
         "/Image /FlateDecode"},
        {"damaged", twoBit.substr(0, twoBit.size() / 2),
         "<< /BitsPerComponent 2 /ColorSpace [/Indexed /DeviceRGB 3 <FFFFFF00000000 00FF000000>] "
         "/Filter /FlateDecode >>",
         "/Image /FlateDecode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = dir.filePath(QString(c.name) + ".pdf");
        const QString after = dir.filePath(QString(c.name) + "-layers.pdf");
        writeImagePdf(before, width, height, c.data, c.dict);
        recodeFile(before, after);
        EXPECT_EQ(imageKind(after), c.kindAfter);
        if (std::string(c.name) == "damaged") continue;
        // MuPDF and poppler smooth an indexed G4 image without BlackIs1 (tiff2pdf writes
        // none) as they draw it; Ghostscript draws it as it is.
        const auto render =
            std::string(c.name).find("ground is black") == std::string::npos ? mupdfPage : gsPage;
        const QByteArray expected = render(before);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_TRUE(render(after) == expected);
    }
}
