/*
 * Tests how Tesseract languages are chosen, against a temporary folder of empty .traineddata files
 * that TESSDATA_PREFIX points at. It covers which languages count as installed and what a request
 * resolves to, with a note on what is missing or malformed. It also covers how toggling one
 * language edits a request.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "convert/textrecognition.h"

using namespace vc;

// A folder of language data standing in for Tesseract's: English, Czech, Simplified Chinese,
// and the orientation data, which reads no language.
class TextRecognitionRequest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ces", "eng", "chi_sim", "osd"}) {
            QFile file(m_data.filePath(QString(name) + ".traineddata"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // Set only after the files exist; TearDown unsets it so later tests do not see this
        // folder.
        qputenv("TESSDATA_PREFIX", m_data.path().toUtf8());
    }
    void TearDown() override { qunsetenv("TESSDATA_PREFIX"); }

private:
    QTemporaryDir m_data;
};

TEST_F(TextRecognitionRequest, ComesToTheInstalledLanguagesAndSaysWhatIsMissing) {
    // osd is not listed as a language, and the order is eng, chi_sim, ces rather than sorted by
    // name.
    EXPECT_EQ(InstalledOcrLanguages(), (QStringList{"eng", "chi_sim", "ces"}));
    // Each request with the languages it comes to and its note: "auto" takes every installed
    // language in that order, a repeated missing language is named once, and the package named for
    // a missing one has underscores turned into hyphens.
    struct Case {
        QString asked, languages, note;
    } cases[] = {
        {"", "", ""},
        {"auto", "eng+chi_sim+ces", ""},
        {"ces+eng", "ces+eng", ""},
        {"deu+eng+deu", "eng",
         "Text recognised in eng only: no text recognition data for deu (install: "
         "tesseract-ocr-deu)"},
        {"chi_tra", "",
         "Text recognition is off: no text recognition data for chi_tra (install: "
         "tesseract-ocr-chi-tra)"},
        {"eng;rm", "", "Text recognition is off: not a list of languages such as eng+deu: eng;rm"},
    };
    for (const Case& c : cases) {
        // Names the failing request in the test output.
        SCOPED_TRACE(c.asked.toStdString());
        const TextRecognition reading = TextRecognitionFor(c.asked);
        EXPECT_EQ(reading.languages, c.languages);
        EXPECT_EQ(reading.note, c.note);
    }
}

TEST(TextRecognitionLanguages, AreToggledOneByOneWithAutoForNoChoice) {
    EXPECT_EQ(ToggledLanguage("auto", "deu"), "deu");
    EXPECT_EQ(ToggledLanguage("", "deu"), "deu");
    EXPECT_EQ(ToggledLanguage("eng", "deu"), "eng+deu");
    EXPECT_EQ(ToggledLanguage("eng+deu", "eng"), "deu");
    // Removing the last language gives "auto", not an empty request.
    EXPECT_EQ(ToggledLanguage("deu", "deu"), "auto");
    EXPECT_TRUE(IsLanguageRequest("auto"));
    EXPECT_TRUE(IsLanguageRequest("eng+chi_sim"));
    // A trailing +, an empty text and a path-like text are each refused as a request.
    EXPECT_FALSE(IsLanguageRequest("eng+"));
    EXPECT_FALSE(IsLanguageRequest(""));
    EXPECT_FALSE(IsLanguageRequest("../eng"));
}
