// VellumFinish reading the text of pages that have none, with Tesseract: typeset pages drawn
// by the fixture script, whose words and their ink boxes are known from a copy of each page
// that keeps its hidden text.
#include "finishsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace finishtest;

namespace {

QString fixture(const QString& name) {
    return QStringLiteral(VC_FIXTURES "/ocr/%1.djvu").arg(name);
}

// `source` finished into `dir`/out.pdf with `options` before the files.
ToolRun finishWith(const QString& source, const QTemporaryDir& dir, const QStringList& options) {
    const QString input = intermediatePdf(source, dir.path());
    EXPECT_FALSE(input.isEmpty());
    return runTool(QStringLiteral(VC_BIN "/VellumFinish"),
                   options + QStringList{source, input, "-o", dir.filePath("out.pdf")}, 120000);
}

bool centreWithin(const BoxedWord& word, const BoxedWord& ink) {
    // Half a point of rounding either way.
    const double x = (word.xMin + word.xMax) / 2, y = (word.yMin + word.yMax) / 2;
    return x >= ink.xMin - 0.5 && x <= ink.xMax + 0.5 && y >= ink.yMin - 0.5 && y <= ink.yMax + 0.5;
}

}  // namespace

TEST(TextRecognition, FindsTheWordsOfATypesetPageOnTheirInk) {
    struct Case {
        const char* page;
        const char* languages;
    };
    for (const Case c : {Case{"english", "eng"}, Case{"czech", "ces"}}) {
        SCOPED_TRACE(c.page);
        QTemporaryDir dir;
        const ToolRun run = finishWith(fixture(c.page), dir, {"--ocr", c.languages});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The run shows this line as the progress of the job.
        EXPECT_TRUE(run.err.contains("VellumFinish: progress: page 1 of 1, recognising text\n"))
            << run.err.toStdString();
        const QString pdf = dir.filePath("out.pdf");
        const QString known = fixture(QString(c.page) + "-text");
        EXPECT_GE(shareInOrder(djvuWords(known), pdfWords(pdf)), 0.95)
            << pdfWords(pdf).join(' ').toStdString();
        // Each word found lies on the ink of the printed word of that name.
        const auto inks = djvuBoxedWords(known);
        const auto found = pdfBoxedWords(pdf);
        int placed = 0;
        for (const BoxedWord& word : found) {
            for (const BoxedWord& ink : inks) {
                if (ink.text == word.text && centreWithin(word, ink)) {
                    ++placed;
                    break;
                }
            }
        }
        EXPECT_GE(placed, 0.95 * static_cast<double>(inks.size()));
        EXPECT_LE(found.size(), inks.size() + 2);  // nothing read into the white paper
    }
}

TEST(TextRecognition, LeavesAPageThatHasTextExactlyAsItWas) {
    QTemporaryDir with, without;
    const QString source = fixture("english-text");
    ASSERT_EQ(finishWith(source, with, {"--ocr", "eng"}).exitCode, 0);
    ASSERT_EQ(finishWith(source, without, {}).exitCode, 0);
    // Every word with its box (the rest of pdftotext's page names the file and its date).
    const auto words = [](const QTemporaryDir& dir) {
        const QString all = runTool("pdftotext", {"-bbox", dir.filePath("out.pdf"), "-"}).out;
        return all.split('\n').filter("<word ");
    };
    EXPECT_FALSE(words(with).isEmpty());
    EXPECT_EQ(words(with), words(without));
    EXPECT_EQ(pdfWords(with.filePath("out.pdf")), djvuWords(source));
}

TEST(TextRecognition, NamesTheMissingLanguagesPackageAndMakesThePdfWithTheRest) {
    QTemporaryDir dir;
    const ToolRun run = finishWith(fixture("english"), dir, {"--ocr", "eng+xyz_old"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(
        run.err.contains("no text recognition data for xyz_old (install: "
                         "tesseract-ocr-xyz-old)"))
        << run.err.toStdString();
    EXPECT_GE(shareInOrder(djvuWords(fixture("english-text")), pdfWords(dir.filePath("out.pdf"))),
              0.95);

    // Nothing of the request installed: the PDF is made, without text.
    QTemporaryDir none;
    const ToolRun nothing = finishWith(fixture("english"), none, {"--ocr", "xyz_old"});
    EXPECT_EQ(nothing.exitCode, 0) << nothing.err.toStdString();
    EXPECT_TRUE(pdfWords(none.filePath("out.pdf")).isEmpty());

    // What a request comes to, for the run to say once before its first file.
    const ToolRun check =
        runTool(QStringLiteral(VC_BIN "/VellumFinish"), {"--ocr-languages", "xyz_old+eng"});
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.out.trimmed(), "eng");
    EXPECT_EQ(runTool(QStringLiteral(VC_BIN "/VellumFinish"),
                      {"--ocr", "eng;rm -rf", "a", "b", "-o", dir.filePath("c.pdf")})
                  .exitCode,
              2);
}

TEST(TextRecognition, WithoutItsModuleSaysSoAndStillMakesThePdf) {
    // The tool alone, without the module that holds Tesseract beside it.
    QTemporaryDir dir;
    const QString alone = dir.filePath("VellumFinish");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VC_BIN "/VellumFinish"), alone));
    const QString source = fixture("english");
    const QString input = intermediatePdf(source, dir.path());
    const ToolRun run =
        runTool(alone, {"--ocr", "eng", source, input, "-o", dir.filePath("out.pdf")});
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("VellumFinish: text recognition is not available: "))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("text recognition failed on page 1")) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("out.pdf")));
}
