/*
 * Tests how PlanOutputPaths gives each source in a list its own PDF path without clashes, and how
 * FitFileName shortens a name to a byte length without splitting a character.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "convert/conversionrun.h"
#include "convert/outputplan.h"

using namespace vc;

// A source's own name takes precedence: "x (2).djvu" keeps "x (2).pdf", so the second plain x is
// pushed on to "(3)".
TEST(PlanOutputPaths, GivesEveryDistinctSourceItsOwnPdf) {
    const OutputChoice toOut{true, false, "/out"};
    const OutputChoice beside{false, true, {}};
    struct Case {
        const char* name;
        OutputChoice choice;
        QStringList sources;
        QStringList expected;
    } cases[] = {
        {"one folder", toOut, {"/a/x.djvu", "/b/y.djvu"}, {"/out/x.pdf", "/out/y.pdf"}},
        {"same name from two folders is numbered",
         toOut,
         {"/a/x.djvu", "/b/x.djvu", "/c/x.djvu"},
         {"/out/x.pdf", "/out/x (2).pdf", "/out/x (3).pdf"}},
        {"the same source twice keeps its one name",
         toOut,
         {"/a/x.djvu", "/b/x.djvu", "/a/x.djvu"},
         {"/out/x.pdf", "/out/x (2).pdf", "/out/x.pdf"}},
        {"a number never takes the name of a later source's PDF",
         toOut,
         {"/a/x.djvu", "/b/x.djvu", "/a/x (2).djvu"},
         {"/out/x.pdf", "/out/x (3).pdf", "/out/x (2).pdf"}},
        {"nor of an earlier one",
         toOut,
         {"/a/x (2).djvu", "/a/x.djvu", "/b/x.djvu"},
         {"/out/x (2).pdf", "/out/x.pdf", "/out/x (3).pdf"}},
        {"beside each source, different folders never clash",
         beside,
         {"/a/x.djvu", "/b/x.djvu"},
         {"/a/x.pdf", "/b/x.pdf"}},
        {"a source named like another's PDF is never written over",
         beside,
         {"/a/x.djvu", "/a/x.pdf"},
         {"/a/x (2).pdf", "/a/x.pdf"}},
        {"a source that is its own output keeps the path, the job refuses it",
         beside,
         {"/a/scan.pdf"},
         {"/a/scan.pdf"}},
    };
    // Each case plans the whole list in one call, because one source's name depends on all the
    // others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlanOutputPaths(c.sources, c.choice), c.expected);
    }
}

TEST(FitFileName, CutsAtACharacterBoundary) {
    // U+0416 takes two bytes in UTF-8, so ten of them make 20 bytes.
    const QString name = QString(10, QChar(0x0416));  // two bytes each
    EXPECT_EQ(FitFileName(name, 20), name);
    // A limit of 7 bytes keeps three characters, that is 6 bytes, rather than cutting the fourth
    // in half.
    EXPECT_EQ(FitFileName(name, 7), QString(3, QChar(0x0416)));
    // For one-byte characters the cut lands on the limit exactly: 300 becomes 235 bytes.
    EXPECT_EQ(QFile::encodeName(FitFileName(QString(300, 'a'), 235)).size(), 235);
}
