// The window over a settings file it cannot use: binary junk, an endless line, values of the
// wrong type, a folder where the file should be. Start-up may show error boxes, nothing worse,
// and afterwards the window still converts.
#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <functional>

#include "form1fixture.h"
#include "scopedenvironment.h"

using namespace vc;
using namespace vc::test;

namespace {

QByteArray binaryJunk() {
    QRandomGenerator random(20240611);  // the same junk every run
    QByteArray bytes(64 * 1024, Qt::Uninitialized);
    for (char& c : bytes) c = static_cast<char>(random.bounded(256));
    // Section headers and assignments among the junk, so that the reader gets somewhere.
    return "[Vellumcraft]\n" + bytes +
           QByteArrayLiteral("\n[Vellumcraft\nOption1=\xff\xfe\x00\x01\nText1=") + bytes;
}

struct Garbage {
    const char* name;
    std::function<void(const QString& ini)> make;
    // The store refuses every write afterwards. A click on an option then throws out of the
    // click handler, which in the running window ends the program; see the skip below.
    bool writesFail;
};

const Garbage kGarbage[] = {
    {"BinaryBytes", [](const QString& ini) { WriteFile(ini, binaryJunk()); }, true},
    {"LinesOf8MiB",
     [](const QString& ini) {
         WriteFile(ini, "[Vellumcraft]\nText1=" + QByteArray(8 << 20, 'x') +
                            "\nOption1=" + QByteArray(8 << 20, '1'));
     },
     false},
    {"ValuesOfTheWrongType",
     [](const QString& ini) {
         WriteFile(ini,
                   "[Vellumcraft]\nOption1=abc\nOption2=\"unterminated\nText1=@Variant(\\0\\0)\n"
                   "Snapshot=@ByteArray(\\xff)\nOption2=1e999\n");
     },
     false},
    // Unreadable even for root, who ignores permissions.
    {"FolderInPlaceOfTheFile", [](const QString& ini) { QDir().mkpath(ini); }, true},
};

void PrintTo(const Garbage& garbage, std::ostream* out) {
    *out << garbage.name;
}

class SettingsGarbageTest : public Form1Fixture, public ::testing::WithParamInterface<Garbage> {
protected:
    void SetUp() override {
        Form1Fixture::SetUp();
        QDir().mkpath(path("temp"));
        m_tempVariable.emplace("TEMP", path("temp").toUtf8());
    }

private:
    std::optional<ScopedEnvironment> m_tempVariable;  // TEMP is the test's own
};

}  // namespace

TEST_P(SettingsGarbageTest, StartUpShowsErrorBoxesAtMostAndTheWindowStillConverts) {
    const QString source = path("in/one.djvu");
    QDir().mkpath(path("in"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VC_FIXTURES "/one.djvu"), source));
    const QString ini = path(QStringLiteral("garbage.ini"));
    GetParam().make(ini);
    settings = std::make_unique<SettingsStore>(ini);

    Form1* f = nullptr;
    ASSERT_NO_THROW(f = &loadedForm());
    f->show();
    for (const FakeDialogs::Box& box : dialogs.boxes)
        EXPECT_EQ(box.title, "Application Error") << box.text.toStdString();
    const std::size_t startUpBoxes = dialogs.boxes.size();
    EXPECT_TRUE(f->controls().Option2->isEnabled());
    EXPECT_TRUE(f->controls().PushButton2->isEnabled());

    // Results beside the source, chosen without the click handler's settings write.
    f->controls().Option2->setChecked(true);
    f->jobs().append(source);
    EXPECT_NO_THROW(f->controls().PushButton2->click());
    EXPECT_TRUE(QFile::exists(path("in/one.pdf")));
    ASSERT_GT(dialogs.boxes.size(), startUpBoxes);
    EXPECT_EQ(dialogs.boxes.back().text, "Done.");
    EXPECT_EQ(f->mousePointer(), 0);
    EXPECT_EQ(f->controls().ProgressBar1->value(), 0);

    // The user picks the folder option, types a folder and converts again. A store that
    // refuses writes is reported once, and the choice still holds for the session.
    const std::size_t beforeClicks = dialogs.boxes.size();
    EXPECT_NO_THROW(f->controls().Option1->click());
    EXPECT_NO_THROW(f->controls().Text1->setText(path("in")));
    EXPECT_NO_THROW(f->controls().Text1->setText(path("in") + "/"));
    EXPECT_TRUE(f->controls().Frame3->isEnabled());
    EXPECT_NO_THROW(f->controls().PushButton2->click());
    EXPECT_EQ(dialogs.boxes.back().text, "Done.");
    const std::size_t reported = dialogs.boxes.size() - beforeClicks - 1;  // less the final box
    if (GetParam().writesFail) {
        EXPECT_EQ(reported, 1u);
        EXPECT_EQ(dialogs.boxes[beforeClicks].title, "Application Error");
    } else {
        EXPECT_EQ(reported, 0u);
        EXPECT_EQ(settings->read(QStringLiteral("Text1")), path("in") + "/");
    }
}

INSTANTIATE_TEST_SUITE_P(Garbage, SettingsGarbageTest, ::testing::ValuesIn(kGarbage),
                         [](const ::testing::TestParamInfo<Garbage>& info) {
                             return std::string(info.param.name);
                         });
