// "Start Converting" as the user presses it in the window: the run itself is tested with the
// engine; here it is the window around it.
#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>

#include "form1fixture.h"
#include "scopedenvironment.h"
#include "startup/layout.h"

using namespace vc;
using namespace vc::test;

namespace {

// Fixture for runs: each test gets empty temp and out folders, with TEMP pointing at its temp
// folder, so tempIsEmpty can tell whether a run left files behind.
class Form1RunTest : public Form1Fixture {
protected:
    void SetUp() override {
        Form1Fixture::SetUp();
        QDir().mkpath(path("temp"));
        QDir().mkpath(path("out"));
        // emplace sets TEMP for the rest of the test, and the optional keeps the ScopedEnvironment
        // alive as long as the fixture.
        m_tempVariable.emplace("TEMP", path("temp").toUtf8());
    }

    // Copies a corpus file from VC_CORPUS into in/ under a new name and returns the copy's path. A
    // failed copy fails the test, but the path is still returned.
    QString copyOfCorpus(const char* name, const QString& as) {
        QDir().mkpath(path("in"));
        const QString target = path("in/" + as);
        EXPECT_TRUE(QFile::copy(QString(VC_CORPUS) + "/" + name, target));
        return target;
    }

    bool tempIsEmpty() {
        // Hidden entries count too, so a hidden leftover also makes temp non-empty.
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
    // The click returns only after the run. By then both PDFs exist, the box says "Done.", and the
    // progress bar and pointer are back at 0.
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

TEST_F(Form1RunTest, ClosingTheWindowDuringARunAsksAndOnYesStopsItAndLeavesNothingBehind) {
    Form1& f = loadedForm();
    f.show();
    dialogs.answers = {Dialogs::Answer::Yes};
    f.controls().Text1->setText(path("out"));
    f.jobs().append(copyOfCorpus("boy_jb2.djvu", "a.djvu"));
    f.jobs().append(copyOfCorpus("history_2.djvu", "b.djvu"));
    f.jobs().append(copyOfCorpus("carte.djvu", "c.djvu"));
    bool closed = false;
    // The hook closes the window once, on the first yield whose progress text names b.djvu. The
    // queued Yes answers the close question and stops the run.
    pump.onYield = [&] {
        if (!closed && f.controls().ProgressBar1->text().contains("b.djvu")) {
            closed = true;
            f.close();  // as the user would, while the second file converts
        }
    };
    f.controls().PushButton2->click();

    EXPECT_TRUE(closed);
    EXPECT_FALSE(f.isVisible());
    ASSERT_EQ(dialogs.boxes.size(), 1u);  // the question, and no "Done." after it
    EXPECT_EQ(dialogs.boxes[0].text,
              "Stop converting? The file in progress is abandoned; finished PDFs are kept.");
    EXPECT_EQ(dialogs.boxes[0].buttons, Dialogs::Buttons::YesNo);
    EXPECT_TRUE(tempIsEmpty());
    // Only a.pdf, finished before the close, is in out, and temp holds nothing from the abandoned
    // b.djvu.
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"a.pdf"});
}

TEST_F(Form1RunTest, EditsDuringARunAreRefusedAndTheRunConvertsTheListAsItStoodAtTheStart) {
    Form1& f = loadedForm();
    f.show();
    f.controls().Text1->setText(path("out"));
    const QStringList started{copyOfCorpus("boy_jb2.djvu", "a.djvu"),
                              copyOfCorpus("chicken.djvu", "b.djvu")};
    for (const QString& source : started) f.jobs().append(source);
    QDir().mkpath(path("more"));
    EXPECT_TRUE(QFile::copy(QString(VC_CORPUS) + "/boy_jb2.djvu", path("more/c.djvu")));
    dialogs.browseFolderAnswer = path("more");
    dialogs.openFilesText = path("more/c.djvu");
    settings->write("Snapshot", "");

    bool edited = false;
    // The hook acts once, while a.djvu converts, and tries every way of editing the list. The list
    // must still be exactly as the run started.
    pump.onYield = [&] {
        if (edited || !f.controls().ProgressBar1->text().contains("a.djvu")) return;
        edited = true;
        // Everything the user can do to the list while the first file converts, also after
        // something else has put the pointer back to the arrow.
        f.controls().PushButton4->click();
        f.controls().PushButton1->click();
        f.controls().PushButton7->click();
        f.setMousePointer(0);
        f.controls().ListView1->setCurrentIndex(f.jobs().index(0, 0));
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(f.controls().ListView1, &del);
        f.ListView1_DblClick();
        f.controls().PushButton6->click();
        QMimeData drop;
        drop.setUrls({QUrl::fromLocalFile(path("more/c.djvu"))});
        // A drag over the list during a run is refused.
        EXPECT_FALSE(f.ListView1_OLEDragOver(&drop));
        f.ListView1_OLEDragDrop(&drop);
        f.ListView1_MouseDown();
        f.ListView1_MouseMove(f.controls().ListView1->visualRect(f.jobs().index(1, 0)).center());
        f.ListView1_MouseUp();
        EXPECT_EQ(f.jobs().paths(), started);
    };
    f.controls().PushButton2->click();

    EXPECT_TRUE(edited);
    EXPECT_EQ(f.jobs().paths(), started);
    EXPECT_TRUE(QFile::exists(path("out/a.pdf")));
    EXPECT_TRUE(QFile::exists(path("out/b.pdf")));
    EXPECT_FALSE(QFile::exists(path("out/c.pdf")));
    // On failure the message shows the first box's text.
    ASSERT_EQ(dialogs.boxes.size(), 1u) << dialogs.boxes.front().text.toStdString();
    EXPECT_EQ(dialogs.boxes.back().text, "Done.");
    // The refused adders did not even open their dialogs.
    EXPECT_TRUE(dialogs.browseRequests.empty());
    EXPECT_TRUE(dialogs.openFilesRequests.empty());

    // Once the run is over the list is the user's again.
    f.controls().PushButton6->click();
    EXPECT_TRUE(f.jobs().paths().isEmpty());
}

TEST_F(Form1RunTest, EscapeDuringARunAsksAndStopsWithTheFilesNotConvertedInTheFinalBox) {
    Form1& f = loadedForm();
    f.show();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.controls().Text1->setText(path("out"));
    const QStringList sources{copyOfCorpus("boy_jb2.djvu", "a.djvu"),
                              copyOfCorpus("history_2.djvu", "b.djvu"),
                              copyOfCorpus("boy_jb2.djvu", "c.djvu")};
    for (const QString& source : sources) f.jobs().append(source);
    // No to the first question: the run goes on. Yes to the second, during the next file.
    dialogs.answers = {Dialogs::Answer::No, Dialogs::Answer::Yes};
    int asked = 0;
    pump.onYield = [&] {
        const QString text = f.controls().ProgressBar1->text();
        // asked lets each Escape fire once: the first while a.djvu converts, the second while
        // b.djvu does.
        if ((asked == 0 && text.contains("a.djvu")) || (asked == 1 && text.contains("b.djvu"))) {
            ++asked;
            QTest::keyClick(&f, Qt::Key_Escape);
        }
    };
    f.controls().PushButton2->click();

    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(f.isVisible());
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    // Both Escape presses ask the same question.
    EXPECT_EQ(dialogs.boxes[1].text, dialogs.boxes[0].text);
    // The final box names the files that were not converted, one per line. b.djvu was stopped
    // while converting and c.djvu never started, which gives "2 of 3".
    EXPECT_EQ(dialogs.boxes[2].text,
              "Done.\n\n2 of 3 files not converted because the run was stopped:\n" + sources[1] +
                  "\n" + sources[2]);
    EXPECT_TRUE(tempIsEmpty());
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"a.pdf"});
    EXPECT_EQ(f.mousePointer(), 0);

    // Escape without a run asks nothing.
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_EQ(dialogs.boxes.size(), 3u);
}

TEST_F(Form1RunTest, FilesHandedInDuringARunJoinTheListWhenItEnds) {
    Form1& f = loadedForm();
    f.controls().Text1->setText(path("out"));
    const QString a = copyOfCorpus("boy_jb2.djvu", "a.djvu");
    const QString later = copyOfCorpus("boy_jb2.djvu", "later.djvu");
    f.jobs().append(a);
    bool handed = false;
    // Hands a file in on the first yield. The list does not change during the run; the file joins
    // the list when the run ends, but it is not converted.
    pump.onYield = [&] {
        if (handed) return;
        handed = true;
        f.addFromOutside({later});
        EXPECT_EQ(f.jobs().paths(), QStringList{a});
    };
    f.controls().PushButton2->click();

    EXPECT_TRUE(handed);
    EXPECT_EQ(f.jobs().paths(), QStringList({a, later}));
    EXPECT_FALSE(QFile::exists(path("out/later.pdf")));  // not part of the run that was going
}
