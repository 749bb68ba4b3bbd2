// "Start Converting" as the user presses it in the window: the run itself is tested with the
// engine; here it is the window around it.
#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "form1fixture.h"
#include "scopedenvironment.h"
#include "startup/layout.h"

using namespace vc;
using namespace vc::test;

namespace {

class Form1RunTest : public Form1Fixture {
protected:
    void SetUp() override {
        Form1Fixture::SetUp();
        QDir().mkpath(path("temp"));
        QDir().mkpath(path("out"));
        m_tempVariable.emplace("TEMP", path("temp").toUtf8());
    }

    QString copyOfCorpus(const char* name, const QString& as) {
        QDir().mkpath(path("in"));
        const QString target = path("in/" + as);
        EXPECT_TRUE(QFile::copy(QString(VC_CORPUS) + "/" + name, target));
        return target;
    }

    bool tempIsEmpty() {
        return QDir(path("temp")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
    std::optional<ScopedEnvironment> m_tempVariable;  // TEMP is the test's own
};

}  // namespace

TEST_F(Form1RunTest, ConvertsTheListIntoTheChosenFolderAndReportsDone) {
    Form1& f = loadedForm();
    f.controls().Text1->setText(path("out"));
    f.jobs().append(copyOfCorpus("boy_jb2.djvu", "a.djvu"));
    f.jobs().append(copyOfCorpus("chicken.djvu", "b.djvu"));
    f.controls().PushButton2->click();

    EXPECT_TRUE(QFile::exists(path("out/a.pdf")));
    EXPECT_TRUE(QFile::exists(path("out/b.pdf")));
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.back().text, "Done.");
    EXPECT_EQ(f.controls().ProgressBar1->value(), 0);
    EXPECT_EQ(f.mousePointer(), 0);
    EXPECT_EQ(f.jobs().count(), 2);  // the list stays as it was
    EXPECT_TRUE(tempIsEmpty());
}

TEST_F(Form1RunTest, ClosingTheWindowDuringARunStopsItAndLeavesNothingBehind) {
    Form1& f = loadedForm();
    f.show();
    f.controls().Text1->setText(path("out"));
    f.jobs().append(copyOfCorpus("boy_jb2.djvu", "a.djvu"));
    f.jobs().append(copyOfCorpus("history_2.djvu", "b.djvu"));
    f.jobs().append(copyOfCorpus("carte.djvu", "c.djvu"));
    bool closed = false;
    pump.onYield = [&] {
        if (!closed && f.controls().ProgressBar1->text().contains("b.djvu")) {
            closed = true;
            f.close();  // as the user would, while the second file converts
        }
    };
    f.controls().PushButton2->click();

    EXPECT_TRUE(closed);
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(dialogs.boxes.empty());  // no "Done." after a stop
    EXPECT_TRUE(tempIsEmpty());
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"a.pdf"});
}
