/*
 * Checks OpenFilesTextToPaths, which turns the text an open-files dialog returns into a list of
 * paths, for both path styles. A text without a NUL is one path, taken verbatim with any doubled
 * separators kept. A text with NULs is a folder followed by file names. Each name is joined to the
 * folder with the style's separator, and no second separator is added when the folder already ends
 * in one, as a drive root or the POSIX root does.
 */
#include "joblist/openfilestext.h"

#include <gtest/gtest.h>

using namespace vc;

namespace {

// Returns a one-character string holding U+0000, which the cases place between the folder and each
// file name.
QString nul() {
    return QString(QChar(u'\0'));
}

}  // namespace

TEST(OpenFilesTextToPaths, SplitsTheDialogTextIntoPaths) {
    struct Case {
        const char* what;
        PathStyle style;
        QString text;
        QStringList expected;
    };
    // Expected paths follow the order of the text, not the alphabet, so b.djvu stays before
    // a.djvu. A trailing NUL yields no empty name: "/d", NUL, "a.djvu", NUL gives only
    // "/d/a.djvu".
    const Case cases[] = {
        {"cancelled", PathStyle::Windows, QString(), {}},
        {"one file kept as given",
         PathStyle::Windows,
         QStringLiteral("C:\\a\\\\b.djvu"),
         {QStringLiteral("C:\\a\\\\b.djvu")}},
        {"one file, POSIX",
         PathStyle::Posix,
         QStringLiteral("//x//y.djvu"),
         {QStringLiteral("//x//y.djvu")}},
        {"several in a folder",
         PathStyle::Windows,
         QStringLiteral("C:\\docs") + nul() + QStringLiteral("b.djvu") + nul() +
             QStringLiteral("a.djvu"),
         {QStringLiteral("C:\\docs\\b.djvu"), QStringLiteral("C:\\docs\\a.djvu")}},
        {"several in a drive root",
         PathStyle::Windows,
         QStringLiteral("C:\\") + nul() + QStringLiteral("a.djvu") + nul() +
             QStringLiteral("b c.djvu"),
         {QStringLiteral("C:\\a.djvu"), QStringLiteral("C:\\b c.djvu")}},
        {"several on a network share",
         PathStyle::Windows,
         QStringLiteral("\\\\server\\share") + nul() + QStringLiteral("a.djvu") + nul() +
             QStringLiteral("b.djvu"),
         {QStringLiteral("\\\\server\\share\\a.djvu"),
          QStringLiteral("\\\\server\\share\\b.djvu")}},
        {"several in the POSIX root",
         PathStyle::Posix,
         QStringLiteral("/") + nul() + QStringLiteral("a.djvu") + nul() + QStringLiteral("b.djvu"),
         {QStringLiteral("/a.djvu"), QStringLiteral("/b.djvu")}},
        {"several in a POSIX folder",
         PathStyle::Posix,
         QStringLiteral("/home/u/Книги") + nul() + QStringLiteral("ж.djvu") + nul() +
             QStringLiteral("a.djvu"),
         {QStringLiteral("/home/u/Книги/ж.djvu"), QStringLiteral("/home/u/Книги/a.djvu")}},
        {"a stray terminator names no file",
         PathStyle::Posix,
         QStringLiteral("/d") + nul() + QStringLiteral("a.djvu") + nul(),
         {QStringLiteral("/d/a.djvu")}},
    };
    for (const Case& c : cases) {
        // All cases share one test, so SCOPED_TRACE puts the case's description into any failure
        // message.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OpenFilesTextToPaths(c.text, c.style), c.expected);
    }
}
