// The window as a desktop program: shortcuts, files handed in from outside, its remembered
// place, and the channel a second start hands its files over.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include "form1fixture.h"
#include "mainwindow/instancechannel.h"
#include "mainwindow/windowplacement.h"
#include "startup/layout.h"

using namespace vc;
using namespace vc::test;

namespace {

// Adds to Form1Fixture a form that is shown and active, for tests that drive the window through
// keys.
class Form1DesktopTest : public Form1Fixture {
protected:
    // The form, shown and active, so that its shortcuts answer keys.
    Form1& shownForm() {
        Form1& f = loadedForm();
        f.show();
        f.activateWindow();
        // Shortcuts only answer keys once the window is really active. EXPECT is used because
        // gtest's ASSERT macros cannot appear in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        return f;
    }
};

// Collects the text of every push button on the form in findChildren order. The test can then
// check that no shortcut rewrote a caption.
QStringList captions(const Form1& f) {
    QStringList out;
    for (const QPushButton* button : f.findChildren<QPushButton*>()) out << button->text();
    return out;
}

}  // namespace

TEST_F(Form1DesktopTest, ShortcutsDoWhatTheButtonsDoAndChangeNoCaption) {
    WriteFile(programFolder + "/help.html", "<html></html>");
    WriteFile(path("in/a.djvu"));
    WriteFile(path("in/b.djvu"));
    // The fake open-files dialog answers Ctrl+O with this single path.
    dialogs.openFilesText = path("in/a.djvu");
    Form1& f = shownForm();
    const QStringList before = captions(f);

    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dialogs.openFilesRequests.size(), 1u);
    EXPECT_EQ(f.jobs().paths(), QStringList{path("in/a.djvu")});

    dialogs.browseFolderAnswer = path("in");
    // Ctrl+Shift+O browses for a folder, and both of its files are appended after the entry
    // already listed.
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialogs.browseRequests.size(), 1u);
    EXPECT_EQ(f.jobs().count(), 3);  // a.djvu once more, and b.djvu

    f.controls().ListView1->setFocus();
    f.controls().ListView1->setCurrentIndex(f.jobs().index(0, 0));
    // Delete with the list focused removes the current row, here the first of the two a.djvu
    // entries.
    QTest::keyClick(&f, Qt::Key_Delete);
    EXPECT_EQ(f.jobs().paths(), QStringList({path("in/a.djvu"), path("in/b.djvu")}));

    QTest::keyClick(&f, Qt::Key_F1);
    // F1 opens help.html in the program folder through the fixture's opener, which records each
    // URL it is given in opened.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.back(), QUrl::fromLocalFile(programFolder + "/help.html"));

    // Nothing to convert into: the run refuses the folder as the button's click does.
    f.controls().Text1->setText(path("nowhere"));
    QTest::keyClick(&f, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.back().text, "Folder does not exist. Please select another folder.");

    // Compared with the captions taken before any key was pressed.
    EXPECT_EQ(captions(f), before);
}

TEST_F(Form1DesktopTest, FilesAndFoldersFromOutsideJoinTheListAndMissingOnesAreTold) {
    WriteFile(path("in/one.djvu"));
    WriteFile(path("in/tree/two.djvu"));
    WriteFile(path("in/tree/deeper/three.DJVU"));
    WriteFile(path("in/tree/notes.txt"));
    Form1& f = loadedForm();
    f.jobs().append(path("in/one.djvu"));

    // Three kinds of input are handed in. The file already listed is appended again. The folder
    // gives its .djvu files at any depth, the extension matched in either case, while notes.txt is
    // left out. The missing path is reported in one warning box.
    f.addFromOutside({path("in/one.djvu"), path("in/tree"), path("in/gone.djvu")});

    const QStringList list = f.jobs().paths();
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list.mid(0, 2), QStringList({path("in/one.djvu"), path("in/one.djvu")}));
    // The folder's entries are checked with contains and in native separators, so their order
    // among themselves is not fixed here.
    EXPECT_TRUE(list.contains(QDir::toNativeSeparators(path("in/tree/two.djvu"))));
    EXPECT_TRUE(list.contains(QDir::toNativeSeparators(path("in/tree/deeper/three.DJVU"))));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.contains(path("in/gone.djvu")));
    EXPECT_EQ(dialogs.boxes[0].icon, Dialogs::Icon::Warning);
    EXPECT_EQ(f.mousePointer(), 0);
}

TEST_F(Form1DesktopTest, TheWindowReopensWhereItWasLeftUnlessThatFitsNoScreen) {
    {
        Form1& f = shownForm();
        // The window is moved and grown by 120 by 80 before closing, so the placement it stores
        // differs from the default.
        f.move(40, 30);
        f.resize(f.width() + 120, f.height() + 80);
        f.close();
    }
    // Closing wrote the placement into settings, and that text is kept to compare with the next
    // form.
    const QString stored = settings->read("WindowPlacement");
    Form1& again = makeForm();
    again.Form_Load();
    again.restoreWindowPlacement();
    // A new form restores the same place and size from the stored text.
    EXPECT_EQ(PlacementText(QRect(again.pos(), again.size())), stored);
    EXPECT_EQ(again.size(), Form1ClientSize() + QSize(120, 80));

    // A placement far off the screens is ignored, and the form keeps its default client size.
    settings->write("WindowPlacement", "5000 5000 800 600");
    Form1& lost = makeForm();
    lost.restoreWindowPlacement();
    EXPECT_EQ(lost.size(), Form1ClientSize());
}

TEST(WindowPlacement, IsRestoredOnlyWhenItReadsAsOneAndFitsAScreen) {
    // The two screens sit side by side: x 0 to 1279 and x 1280 to 3199. "1400 10 800 600" spans x
    // 1400 to 2199, inside the second screen. "1000 10 800 600" reaches x 1800 and so crosses
    // both.
    const QList<QRect> screens{{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}};
    const QSize minimum(400, 300);
    const struct {
        const char* stored;
        std::optional<QRect> restored;
    } cases[] = {
        {"100 50 640 480", QRect(100, 50, 640, 480)},
        {"1400 10 800 600", QRect(1400, 10, 800, 600)},  // on the second screen
        {"1000 10 800 600", std::nullopt},               // across both
        {"-3000 10 800 600", std::nullopt},              // a screen that is gone
        {"100 50 200 100", std::nullopt},                // smaller than the window may be
        {"100 50 640", std::nullopt},
        {"100 fifty 640 480", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(PlacementToRestore(c.stored, screens, minimum), c.restored);
    }
    // Writes x, y, width and height separated by single spaces, negative origins included.
    EXPECT_EQ(PlacementText(QRect(-8, 20, 640, 480)), "-8 20 640 480");
}

TEST(InstanceChannel, ASecondStartHandsItsPathsToTheFirst) {
    EnsureApplication();
    QTemporaryDir runtime;
    // The socket lives in a temporary folder owned by this test.
    const QString socket = runtime.filePath("vellumcraft.socket");
    // What a copy that crashed left behind does not stop the next from listening.
    WriteFile(socket, "stale");

    InstanceChannel first(socket);
    // No one is listening, so handOverOrListen returns false and this channel starts listening.
    // The stale file at the socket path must not make that fail.
    ASSERT_FALSE(first.handOverOrListen({}));
    QSignalSpy arrived(&first, &InstanceChannel::pathsArrived);

    InstanceChannel second(socket);
    const QStringList paths{"/books/a.djvu", "/books/line\nbreak é.djvu"};
    // The second channel finds the first listening, hands the paths over and returns true. The
    // newline and the accented letter check that the paths arrive unchanged.
    EXPECT_TRUE(second.handOverOrListen(paths));
    // wait runs the event loop for up to 5000 ms until pathsArrived is emitted.
    ASSERT_TRUE(arrived.wait(5000));
    // The first argument of the first emission is the handed-over path list.
    EXPECT_EQ(arrived.first().first().toStringList(), paths);
}
