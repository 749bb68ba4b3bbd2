// VellumFinish as a program, on our own fixtures (tests/fixtures/finish, made by
// make-finish-fixtures.sh): arguments in, PDF and exit code out, the PDF read back with
// poppler's pdftotext and with qpdf.

#include "finishsupport.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>

using namespace finishtest;

namespace {

// Fixtures made for this tool alone; fixture() below reaches the parent folder, which holds those
// of the tests of both tools.
const QString kFixtures = QStringLiteral(VC_FIXTURES "/finish");

// A fixture of the tests of both tools (tests/fixtures).
QString fixture(const char* name) {
    return QStringLiteral(VC_FIXTURES "/") + name;
}

// Runs the tool chain on a DjVu in `dir`; returns the finished PDF's path.
QString finishedSource(const QString& source, const QTemporaryDir& dir, ToolRun* run = nullptr) {
    // Failures here are EXPECTs, not ASSERTs, so the path is still returned and the caller's own
    // checks then fail on a file that is missing or wrong.
    const QString input = intermediatePdf(source, dir.path());
    EXPECT_FALSE(input.isEmpty()) << source.toStdString();
    // Named after the source, as "text.djvu" gives "text.pdf"; two sources with the same base name
    // in one folder would write over each other.
    const QString output = dir.filePath(QFileInfo(source).completeBaseName() + ".pdf");
    const ToolRun result = runFinish(source, input, output);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The run is handed back only on request, for the stderr or exit code a caller wants to look
    // at.
    if (run) *run = result;
    return output;
}

QString finished(const QString& fixture, const QTemporaryDir& dir, ToolRun* run = nullptr) {
    return finishedSource(kFixtures + "/" + fixture, dir, run);
}

// text.djvu with its second page's text replaced by 20 words of 15 different Chinese
// characters each: more characters than a font of one-byte codes holds.
QString withManyCharacters(const QTemporaryDir& dir) {
    const QString copy = dir.filePath("many.djvu");
    EXPECT_TRUE(QFile::copy(kFixtures + "/text.djvu", copy));
    // The copy keeps the fixture's permissions, which may forbid writing; djvused saves in place
    // below, so the copy is made writable first.
    QFile(copy).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // A hidden-text s-expression for an 850 by 1100 page: 5 lines of 4 words of 15 characters, 300
    // characters in all, each one new since `next` only counts up from U+4E00 (the last is
    // U+4F2B).
    QString text = "(page 0 0 850 1100";
    char32_t next = 0x4E00;
    for (int line = 0; line < 5; ++line) {
        const int y0 = 950 - 80 * line;
        text += QString(" (line 0 %1 850 %2").arg(y0).arg(y0 + 40);
        for (int word = 0; word < 4; ++word) {
            QString characters;
            for (int k = 0; k < 15; ++k, ++next) characters += QString::fromUcs4(&next, 1);
            // Words start at x 50, 250, 450 and 650 and are 180 wide, so the last ends at 830,
            // inside the 850-wide page.
            const int x0 = 50 + 200 * word;
            text += QString(" (word %1 %2 %3 %4 \"%5\")")
                        .arg(x0)
                        .arg(y0)
                        .arg(x0 + 180)
                        .arg(y0 + 40)
                        .arg(characters);
        }
        text += ")";
    }
    text += ")";
    QFile sexp(dir.filePath("many.txt"));
    EXPECT_TRUE(sexp.open(QIODevice::WriteOnly));
    sexp.write(text.toUtf8());
    sexp.close();
    // Page 2 is selected (djvused counts from 1), its text replaced by the file just written, and
    // the copy saved over itself; page 1 keeps its own text.
    EXPECT_EQ(runTool("djvused", {copy, "-e", "select 2; set-txt " + sexp.fileName() + "; save"})
                  .exitCode,
              0);
    return copy;
}

// The /Subtype of the font the first page's text is written in.
std::string textFontType(const QString& pdf) {
    // Only the first page is looked at, so a font used only on a later page is never seen here.
    QPDF doc;
    doc.processFile(pdf.toLocal8Bit().constData());
    auto fonts = QPDFPageDocumentHelper(doc)
                     .getAllPages()
                     .at(0)
                     .getAttribute("/Resources", false)
                     .getKey("/Font");
    // An empty string when the page names no font, which then fails the comparison with the
    // expected subtype.
    if (!fonts.isDictionary() || fonts.getKeys().empty()) return {};
    // getKeys gives a sorted set, so with several fonts the one whose resource name sorts first
    // decides.
    return fonts.getKey(*fonts.getKeys().begin()).getKey("/Subtype").getName();
}

// The page number (1-based) a destination array leads to, 0 when none.
int destinationPage(QPDFObjectHandle dest, const std::vector<QPDFPageObjectHelper>& pages) {
    // A destination array starts with the target page's object; anything else, or a page not in
    // the document, gives 0, which the outline test expects for its missing page.
    if (!dest.isArray() || dest.getArrayNItems() < 1) return 0;
    const QPDFObjGen target = dest.getArrayItem(0).getObjGen();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Pages are told apart by object number and generation, not by content.
        if (pages[i].getObjectHandle().getObjGen() == target) return static_cast<int>(i) + 1;
    }
    return 0;
}

// A PBM (P4) image as rows of booleans, true for black.
struct Bitmap {
    // Rows are indexed as rows[y][x]; a failed read leaves width and height at 0 and no rows.
    int width = 0, height = 0;
    std::vector<std::vector<bool>> rows;
};

Bitmap readPbm(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    Bitmap image;
    int at = 0;
    // Skips whitespace and comments running from '#' to the end of the line, then takes everything
    // up to the next whitespace as one header token.
    auto token = [&]() {
        while (at < data.size() &&
               (std::isspace(static_cast<unsigned char>(data[at])) || data[at] == '#')) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        const int start = at;
        while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
        return data.mid(start, at - start);
    };
    // A file that is not binary PBM gives an empty bitmap, which the caller's size assertions then
    // reject.
    if (token() != "P4") return {};
    image.width = token().toInt();
    image.height = token().toInt();
    // Exactly one whitespace byte separates the height from the raster; P4 has no maximum-value
    // field.
    ++at;
    // Each row is padded to whole bytes: a width of 400 gives 50 bytes, a width of 401 would give
    // 51.
    const int rowBytes = (image.width + 7) / 8;
    for (int y = 0; y < image.height; ++y) {
        std::vector<bool> row(static_cast<std::size_t>(image.width));
        for (int x = 0; x < image.width; ++x) {
            const int index = at + y * rowBytes + x / 8;
            // Bits run from the most significant down, 1 meaning black; a byte past the end of a
            // short file reads as white.
            row[static_cast<std::size_t>(x)] =
                index < data.size() && (data[index] >> (7 - x % 8)) & 1;
        }
        image.rows.push_back(std::move(row));
    }
    return image;
}

}  // namespace

TEST(FinishText, ComesBackInOrderOnItsBoxesInEveryScript) {
    // Czech, Russian, Greek, Chinese and letters beyond the BMP, word for word: in the font
    // of one-byte codes, and in the two-byte font of documents with more characters.
    QTemporaryDir dir;
    // Type3 is what the one-byte font is expected to be, Type0 the two-byte one; the 300 distinct
    // characters of the second case do not fit in 256 codes. text.djvu has 19 words, 6 of them on
    // page 2, so swapping those for 20 leaves 13 + 20.
    const struct Case {
        const char* name;
        QString source;
        int words;
        const char* fontType;
    } cases[] = {
        {"text.djvu", kFixtures + "/text.djvu", 19, "/Type3"},
        {"many characters", withManyCharacters(dir), 13 + 20, "/Type0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pdf = finishedSource(c.source, dir);
        EXPECT_EQ(textFontType(pdf), c.fontType);
        const QStringList expected = djvuWords(c.source);
        ASSERT_EQ(expected.size(), c.words);
        EXPECT_EQ(pdfWords(pdf), expected);

        const auto pdfBoxes = pdfBoxedWords(pdf);
        const auto djvuBoxes = djvuBoxedWords(c.source);
        ASSERT_EQ(djvuBoxes.size(), static_cast<std::size_t>(c.words));
        for (const BoxedWord& word : djvuBoxes) {
            SCOPED_TRACE(word.text.toStdString());
            // Matched by text alone: for a word that occurs twice, the box of its first occurrence
            // in the PDF is the one compared.
            const auto found =
                std::find_if(pdfBoxes.begin(), pdfBoxes.end(),
                             [&](const BoxedWord& w) { return w.text == word.text; });
            ASSERT_NE(found, pdfBoxes.end());
            EXPECT_EQ(found->page, word.page);
            EXPECT_NEAR(found->xMin, word.xMin, 1.0);
            EXPECT_NEAR(found->yMin, word.yMin, 1.0);
            EXPECT_NEAR(found->xMax, word.xMax, 1.0);
            EXPECT_NEAR(found->yMax, word.yMax, 1.0);
        }

        // The fonts load in poppler's renderer without a complaint.
        const ToolRun render = runTool("pdftoppm", {"-r", "10", pdf, dir.filePath("render")});
        EXPECT_EQ(render.exitCode, 0);
        EXPECT_TRUE(render.err.trimmed().isEmpty()) << render.err.toStdString();
    }
}

TEST(FinishText, LiesOnItsInkOnATurnedPage) {
    // Every word of the fixture is a black bar; the page is stored sideways and shown turned.
    // Where the decoder's rendering (as shown) has each bar, the word must be.
    QTemporaryDir dir;
    const QString source = kFixtures + "/rotated.djvu";
    const QString pdf = finished("rotated.djvu", dir);
    const QString pbm = dir.filePath("shown.pbm");
    ASSERT_EQ(runTool("ddjvu", {"-format=pbm", source, pbm}).exitCode, 0);
    const Bitmap image = readPbm(pbm);
    ASSERT_EQ(image.width, 400);
    ASSERT_EQ(image.height, 600);
    // The rendering is taken to be 150 pixels per inch, so a point is 150/72 ≈ 2.083 pixels and
    // the 400 by 600 image covers 192 by 288 points.
    const double pixelsPerPoint = 150.0 / 72.0;

    const auto words = pdfBoxedWords(pdf);
    ASSERT_EQ(words.size(), 3u);
    for (const BoxedWord& word : words) {
        SCOPED_TRACE(word.text.toStdString());
        // The ink around the word: black pixels within a margin of its box.
        const int margin = 6;
        // The bounds start inverted so the first black pixel sets all four; right stays at -1 when
        // no pixel is black, which the assertion below catches.
        int left = image.width, right = -1, top = image.height, bottom = -1;
        // Word boxes are taken as measured from the top left, as the bitmap's rows are, so yMin is
        // compared with the topmost row of ink.
        for (int y = std::max(0, int(word.yMin * pixelsPerPoint) - margin);
             y < std::min(image.height, int(word.yMax * pixelsPerPoint) + margin); ++y) {
            for (int x = std::max(0, int(word.xMin * pixelsPerPoint) - margin);
                 x < std::min(image.width, int(word.xMax * pixelsPerPoint) + margin); ++x) {
                if (!image.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]) continue;
                left = std::min(left, x);
                // Right and bottom are exclusive edges (x + 1, y + 1), so a bar covering pixels
                // 100 to 149 spans 50 pixels, that is 24 points.
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
        }
        ASSERT_GE(right, 0) << "no ink under the word";
        EXPECT_NEAR(word.xMin, left / pixelsPerPoint, 1.0);
        EXPECT_NEAR(word.xMax, right / pixelsPerPoint, 1.0);
        EXPECT_NEAR(word.yMin, top / pixelsPerPoint, 1.0);
        EXPECT_NEAR(word.yMax, bottom / pixelsPerPoint, 1.0);
    }
}

TEST(FinishNavigation, OutlineKeepsTitlesNestingAndTargets) {
    QTemporaryDir dir;
    const QString pdf = finished("navigation.djvu", dir);
    QPDF doc;
    doc.processFile(pdf.toLocal8Bit().constData());
    const auto pages = QPDFPageDocumentHelper(doc).getAllPages();
    ASSERT_EQ(pages.size(), 4u);

    // "title -> page" (0: no page), or "title -> uri"; children indented by two spaces.
    std::vector<std::string> outline;
    // A std::function, because a lambda cannot call itself by name; the indent grows by two spaces
    // per level.
    std::function<void(std::vector<QPDFOutlineObjectHelper>, std::string)> walk =
        [&](std::vector<QPDFOutlineObjectHelper> items, std::string indent) {
            for (auto& item : items) {
                std::string line = indent + item.getTitle() + " -> ";
                auto action = item.getObjectHandle().getKey("/A");
                // Outline items that lead to a web address carry a URI action in place of a
                // destination, and their line shows the address.
                if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI")) {
                    line += action.getKey("/URI").getStringValue();
                } else {
                    line += std::to_string(destinationPage(item.getDest(), pages));
                }
                outline.push_back(line);
                walk(item.getKids(), indent + "  ");
            }
        };
    QPDFOutlineDocumentHelper helper(doc);
    walk(helper.getTopLevelOutlines(), "");
    const std::vector<std::string> expected = {
        "Chapter one -> 1",
        "  Section by name -> 2",
        "    Deeper by number -> 3",
        "  Section by title -> 4",
        "Kapitola dvě – Глава два -> 2",
        "  Missing page -> 0",
        "  Web page -> https://example.org/vellum?a=1&b=2",
        "Café crème -> 4",  // stored as Latin-1 in the DjVu
    };
    EXPECT_EQ(outline, expected);
}

TEST(FinishNavigation, LinksCoverTheirAreasAndLeadWhereTheDjVuPoints) {
    QTemporaryDir dir;
    const QString pdf = finished("navigation.djvu", dir);
    QPDF doc;
    doc.processFile(pdf.toLocal8Bit().constData());
    auto pages = QPDFPageDocumentHelper(doc).getAllPages();
    ASSERT_EQ(pages.size(), 4u);
    // Only page 2 (index 1) has links; the others must have none, not even one for a dropped area.
    for (int page : {0, 2, 3}) EXPECT_TRUE(pages[page].getAnnotations("/Link").empty()) << page;

    // Page 2 (100 dpi, 1100 pixels high): areas in pixels from the bottom left; the link to
    // a page that does not exist and the highlight without an address are not links.
    struct Expected {
        double x0, y0, x1, y1;
        std::string target;
    } expected[] = {
        {100, 700, 400, 780, "https://example.org/"},
        {450, 700, 650, 800, "page 4"},
        {100, 300, 300, 500, "page 1"},  // "#-1" from page 2; a polygon's bounds
        {500, 300, 650, 360, "page 3"},  // "#nb0003.djvu"
    };
    // The annotations are expected in the same order as the table; pixels become points by 72/100,
    // so 780 pixels is 561.6 points.
    auto links = pages[1].getAnnotations("/Link");
    ASSERT_EQ(links.size(), std::size(expected));
    for (std::size_t i = 0; i < links.size(); ++i) {
        SCOPED_TRACE(i);
        const auto rect = links[i].getRect();
        EXPECT_NEAR(rect.llx, expected[i].x0 * 0.72, 0.01);
        EXPECT_NEAR(rect.lly, expected[i].y0 * 0.72, 0.01);
        EXPECT_NEAR(rect.urx, expected[i].x1 * 0.72, 0.01);
        EXPECT_NEAR(rect.ury, expected[i].y1 * 0.72, 0.01);
        auto annot = links[i].getObjectHandle();
        std::string target;
        // An action dictionary is read as a web address; without one the link must carry a page
        // destination under /Dest.
        if (annot.getKey("/A").isDictionary()) {
            target = annot.getKey("/A").getKey("/URI").getStringValue();
        } else {
            target = "page " + std::to_string(destinationPage(annot.getKey("/Dest"), pages));
        }
        EXPECT_EQ(target, expected[i].target);
    }
    // The DjVu comment of the first area becomes the link's /Contents.
    EXPECT_EQ(links[0].getObjectHandle().getKey("/Contents").getUTF8Value(), "Example site");
}

TEST(FinishNavigation, MetadataFillsTheDocumentInformation) {
    // The navigation fixture keeps its metadata in the shared annotations, the one-page
    // fixture with its page.
    struct Case {
        const char* fixture;
        std::vector<std::pair<const char*, const char*>> fields;
    } cases[] = {
        {"navigation.djvu",
         {{"/Title", "Vellum – zkouška"},
          {"/Author", "Ada Lovelace"},
          {"/Subject", "Fixture for the finishing tool"},
          {"/Keywords", "djvu, pdf, outline"},
          {"/CreationDate", "D:20140206102030+01'00'"},
          {"/year", "1843"}}},
        {"rotated.djvu",
         {{"/Title", "Turned page"}, {"/ModDate", "D:20200102"}, {"/Producer", "Vellumcraft"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        QTemporaryDir dir;
        const QString pdf = finished(c.fixture, dir);
        QPDF doc;
        doc.processFile(pdf.toLocal8Bit().constData());
        // The fields are read from the trailer's document information dictionary; /year is a key
        // of the DjVu's own, which must be carried over as well.
        auto info = doc.getTrailer().getKey("/Info");
        ASSERT_TRUE(info.isDictionary());
        for (const auto& [key, value] : c.fields) {
            SCOPED_TRACE(key);
            // Each field must be a PDF string, decoded to UTF-8 before comparing so that text
            // outside ASCII such as the en dash matches.
            ASSERT_TRUE(info.getKey(key).isString());
            EXPECT_EQ(info.getKey(key).getUTF8Value(), value);
        }
    }
}

TEST(FinishProgram, ExitCodesAndTheOutputFile) {
    QTemporaryDir dir;
    const QString source = kFixtures + "/text.djvu";
    const QString input = intermediatePdf(source, dir.path());
    ASSERT_FALSE(input.isEmpty());
    const QString onePage = intermediatePdf(kFixtures + "/rotated.djvu", dir.path());
    ASSERT_FALSE(onePage.isEmpty());
    QFile notDjVu(dir.filePath("not.djvu"));
    ASSERT_TRUE(notDjVu.open(QIODevice::WriteOnly));
    notDjVu.write("this is no DjVu file\n");
    notDjVu.close();
    // A FIFO: opening it to read would wait for a writer without end, so these cases check that
    // the tool refuses it before it gets that far.
    const QString pipe = dir.filePath("pipe");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // The "input PDF missing" case names this file as its output; the end of the test checks that
    // the failed run left it as it was.
    QFile previous(dir.filePath("previous.pdf"));
    ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
    previous.write("an older result\n");
    previous.close();

    const QString blank = fixture("blank-page.djvu");
    const QString blankInput = intermediatePdf(blank, dir.path());
    ASSERT_FALSE(blankInput.isEmpty());

    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        QString output;   // must exist afterwards (empty: nothing to check)
        QString message;  // part of the last line on standard error
        QString lost;     // the pages of the lost-pages line before it; empty: no such line
    } cases[] = {
        {"everything carried over",
         {source, input, "-o", dir.filePath("ok.pdf")},
         0,
         dir.filePath("ok.pdf"),
         "",
         ""},
        {"a blank page has nothing to lose",
         {blank, blankInput, "-o", dir.filePath("blank.pdf")},
         0,
         dir.filePath("blank.pdf"),
         "",
         ""},
        {"names starting with a dash",
         {"-o", "-dash.pdf", "--", source, input},
         0,
         dir.filePath("-dash.pdf"),
         "",
         ""},
        {"unreadable source: the images still make a PDF",
         {dir.filePath("not.djvu"), input, "-o", dir.filePath("plain.pdf")},
         3,
         dir.filePath("plain.pdf"),
         "outline, links and metadata lost",
         "1-2"},
        {"a PDF with fewer pages: the text of the others is lost",
         {source, onePage, "-o", dir.filePath("short.pdf")},
         3,
         dir.filePath("short.pdf"),
         "text layer of page 2 lost",
         "2"},
        {"source is a pipe: refused, not waited on",
         {pipe, input, "-o", dir.filePath("piped.pdf")},
         3,
         dir.filePath("piped.pdf"),
         "not a regular file",
         "1-2"},
        {"input is a pipe",
         {source, pipe, "-o", dir.filePath("none.pdf")},
         1,
         "",
         "not a regular file",
         ""},
        {"input PDF missing",
         {source, dir.filePath("none.pdf"), "-o", dir.filePath("previous.pdf")},
         1,
         "",
         "cannot read",
         ""},
        {"output folder missing",
         {source, input, "-o", dir.filePath("no/such/out.pdf")},
         1,
         "",
         "no/such",
         ""},
        {"output is a device", {source, input, "-o", "/dev/null"}, 1, "", "not a regular file", ""},
        {"no output named", {source, input}, 2, "", "usage", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        // The working directory lets the relative "-dash.pdf" land in the temporary folder; "--"
        // ends the options, so the two names after it are taken as files.
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(VC_BIN "/VellumFinish"), c.args);
        // Sixty seconds; a tool blocked on the pipe would hit this limit and fail the assertion.
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // Exit codes as the cases give them: 0 all kept with an empty stderr, 3 a PDF written with
        // something lost, 1 nothing written, 2 a usage error.
        if (c.exitCode == 0) {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        } else {
            // Standard error ends in a newline, so the split leaves a final empty string; before
            // it come one line, or two when the lost-pages line leads, as in "VellumFinish: lost
            // pages: 1-2".
            QStringList lines = err.split('\n');
            EXPECT_EQ(lines.takeLast(), "") << err.toStdString();
            ASSERT_EQ(lines.size(), c.lost.isEmpty() ? 1 : 2) << err.toStdString();
            for (const QString& line : lines)
                EXPECT_TRUE(line.startsWith("VellumFinish: ")) << err.toStdString();
            EXPECT_TRUE(lines.last().contains(c.message)) << err.toStdString();
            if (!c.lost.isEmpty()) {
                EXPECT_EQ(lines[0], "VellumFinish: lost pages: " + c.lost);
            }
        }
        if (!c.output.isEmpty()) {
            // Exit code 0 from pdfinfo means poppler could open the file as a PDF.
            EXPECT_EQ(runTool("pdfinfo", {c.output}).exitCode, 0) << c.output.toStdString();
        }
    }
    // A failed run leaves an older file at the output path alone, and no run leaves a
    // temporary file behind.
    ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
    EXPECT_EQ(previous.readAll(), "an older result\n");
    // The pipe is not listed because the filter has no QDir::System; the rest must be just the
    // fixtures' intermediate PDFs, the outputs of the runs, and the two files made above.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(left, (QStringList{"-dash.pdf", "blank-page.in.pdf", "blank.pdf", "not.djvu",
                                 "ok.pdf", "piped.pdf", "plain.pdf", "previous.pdf",
                                 "rotated.in.pdf", "short.pdf", "text.in.pdf"}));
}

TEST(FinishProgram, GivesUpWhenNothingMovesForTooLong) {
    // The limit is 60 s; the decoder's variable shortens it to less than any step takes.
    QTemporaryDir dir;
    const QString source = kFixtures + "/navigation.djvu";
    const QString input = intermediatePdf(source, dir.path());
    ASSERT_FALSE(input.isEmpty());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // 0.0005 s; the message must show the value exactly as it was given, and no output or
    // temporary file may be left behind.
    environment.insert("VELLUMCRAFT_STALL_SECONDS", "0.0005");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VC_BIN "/VellumFinish"),
                  {source, input, "-o", dir.filePath("out.pdf")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(process.readAllStandardError(),
              "VellumFinish: no progress for 0.0005 s; giving up\n");
    // Only the intermediate PDF remains: giving up writes no out.pdf and leaves nothing
    // half-written.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"navigation.in.pdf"});
}

TEST(FinishProgram, TheSamePdfMakesTheSameFile) {
    // Pages are coded on all cores and finish in any order; the file may not follow them.
    // (Only the second half of the trailer's /ID is new each time.)
    QTemporaryDir dir;
    const QString source = fixture("long-book.djvu");
    const QString input = intermediatePdf(source, dir.path());
    ASSERT_FALSE(input.isEmpty());
    const auto finishedBytes = [&](const QString& name) {
        const ToolRun run = runFinish(source, input, dir.filePath(name));
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        // Everything up to the last "/ID [" is compared, which leaves out the trailer's /ID, whose
        // second half is new each time.
        const qsizetype id = bytes.lastIndexOf("/ID [");
        EXPECT_GE(id, 0);
        return bytes.left(id);
    };
    const QByteArray first = finishedBytes("first.pdf");
    // Two further runs on the same input must each give byte for byte what the first did, however
    // the cores finish their pages.
    for (const char* again : {"second.pdf", "third.pdf"}) EXPECT_EQ(finishedBytes(again), first);
}
