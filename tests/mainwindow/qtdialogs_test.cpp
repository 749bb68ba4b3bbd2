// The real dialogs' text handling and the pointer files, without showing anything.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>

#include "common/fault.h"
#include "form1fixture.h"
#include "mainwindow/cursorfile.h"
#include "mainwindow/qtdialogs.h"

namespace vc::test {
namespace {

// Empty input gives an empty string and one file gives its path; several files give the folder
// followed by each bare name after a NUL character, and a root folder keeps its single /.
TEST(QtDialogsTest, FileNameTextIsOnePathOrTheFolderAndNames) {
    const QChar nul(0);
    EXPECT_EQ(FileNameTextFor({}), "");
    EXPECT_EQ(FileNameTextFor({"/data/in/a.djvu"}), "/data/in/a.djvu");
    EXPECT_EQ(FileNameTextFor({"/data/in/a.djvu", "/data/in/b c.djvu"}),
              QStringLiteral("/data/in") + nul + "a.djvu" + nul + "b c.djvu");
    EXPECT_EQ(FileNameTextFor({"/a.djvu", "/b.djvu"}),
              QStringLiteral("/") + nul + "a.djvu" + nul + "b.djvu");
}

// Ten names fit, but a thousand 33-character names do not, and the fault carries
// FileNameBufferTooSmall.
TEST(QtDialogsTest, SelectionBeyondTheBufferFailsWithBufferTooSmall) {
    QStringList many;
    for (int i = 0; i < 1000; ++i)
        many << QStringLiteral("/data/in/a-rather-long-file-name-%1.djvu").arg(i, 4);
    EXPECT_NO_THROW(FileNameTextFor(many.mid(0, 10)));
    try {
        FileNameTextFor(many);
        FAIL() << "no fault";
    } catch (const Fault& fault) {
        EXPECT_EQ(fault.number(), FaultNumber::FileNameBufferTooSmall);
    }
}

TEST(QtDialogsTest, FilterOffersBothLetterCasesAndMessagesBreakAtCarriageReturns) {
    // Each pattern is offered as written and also in lower and upper case, so *.Jpg becomes *.Jpg
    // *.jpg *.JPG and *.png gains *.PNG. *.* has no letters and stays as it is, and the empty
    // piece after the last | adds no filter.
    EXPECT_EQ(NameFiltersFor("DjVu (*.djvu)|*.djvu|"), QStringList({"DjVu (*.djvu *.DJVU)"}));
    EXPECT_EQ(NameFiltersFor("Pictures|*.png;*.Jpg|All|*.*"),
              QStringList({"Pictures (*.png *.PNG *.Jpg *.jpg *.JPG)", "All (*.*)"}));
    // \r\n and a lone \r both become \n.
    EXPECT_EQ(DisplayText("a\r\nin b at line 100\r\rPlease"), "a\nin b at line 100\n\nPlease");
}

// Shows a real box with `text` and notes, once it is on the screen, where it and its first
// button lie; then presses that button.
struct ShownBox {
    QRect frame;
    QRect button;
    QString text;
    bool scrolls = false;
};
// message blocks until the box is closed. A timer firing every 20 ms inside the box's own event
// loop waits until the box is visible, records it, then clicks its first button so that the call
// returns.
ShownBox showBox(const QString& text) {
    EnsureApplication();
    ShownBox shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        poll.stop();
        QAbstractButton* button = box->buttons().value(0);
        shown.frame = box->frameGeometry();
        shown.button = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
        // qt_msgbox_label is the object name QMessageBox gives its text label.
        shown.text = box->findChild<QLabel*>("qt_msgbox_label")->text();
        shown.scrolls = box->findChild<QScrollArea*>() != nullptr;
        button->click();
    });
    poll.start(20);
    QtDialogs dialogs;
    dialogs.message(text, "Vellumcraft", Dialogs::Buttons::Ok, Dialogs::Icon::Information);
    return shown;
}

// 836 page lines make the box too tall for the screen, so its text must scroll while the frame and
// the button stay within the available area.
TEST(QtDialogsTest, ALongReportScrollsInsideABoxThatStaysOnTheScreen) {
    EnsureApplication();
    QString report = "Done.\r\rThese files lost pages:\r/data/in/indirect/index.djvu: pages";
    for (int page = 1; page <= 836; ++page) report += QStringLiteral("\r%1").arg(page);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

    const ShownBox shown = showBox(report);
    EXPECT_TRUE(shown.scrolls);
    EXPECT_TRUE(screen.contains(shown.frame)) << shown.frame.height();
    EXPECT_TRUE(screen.contains(shown.button));
    EXPECT_EQ(shown.text, DisplayText(report));  // all of it, to scroll through

    // A wide line without spaces scrolls sideways rather than widening the box off the screen.
    const ShownBox wide = showBox("Failed: /" + QString(3000, 'x') + ".djvu");
    EXPECT_TRUE(screen.contains(wide.frame)) << wide.frame.width();
    EXPECT_TRUE(screen.contains(wide.button));

    const ShownBox brief = showBox("Done.");
    EXPECT_FALSE(brief.scrolls);
    EXPECT_TRUE(screen.contains(brief.frame));
    EXPECT_EQ(brief.text, "Done.");
}

// VC_BIN is the folder holding the program's pointer files; each file's hot spot must come through
// as stored in it.
TEST(CursorFileTest, ReadsOurPointersWithTheirHotSpots) {
    EnsureApplication();
    const QCursor hand = LoadCursorFile(QStringLiteral(VC_BIN "/HAND-M.CUR"));
    EXPECT_EQ(hand.pixmap().size(), QSize(32, 32));
    EXPECT_EQ(hand.hotSpot(), QPoint(11, 1));
    const QCursor drag = LoadCursorFile(QStringLiteral(VC_BIN "/drag.ico"));
    EXPECT_EQ(drag.pixmap().size(), QSize(32, 32));
    EXPECT_EQ(drag.hotSpot(), QPoint(16, 16));
    EXPECT_FALSE(QPixmap(QStringLiteral(VC_BIN "/drag.ico")).isNull());

    QTemporaryDir temp;
    const QString junk = temp.filePath("junk.cur");
    // A file that is not a readable pointer, and one that does not exist, both throw Fault.
    WriteFile(junk, QByteArray("\0\0\2\0\1\0not a picture at all", 26));
    EXPECT_THROW(LoadCursorFile(junk), Fault);
    EXPECT_THROW(LoadCursorFile(temp.filePath("absent.cur")), Fault);
}

// Without HAND-M.CUR in the program folder, pointer 99 falls back to the standard pointing hand.
// Once the file is copied there, the next window uses the file's bitmap, and neither start reports
// an error.
TEST_F(Form1Fixture, HandPointerIsLoadedWhenBesideTheProgram) {
    Form1& plain = loadedForm();
    EXPECT_FALSE(plain.hasHandCursor());
    plain.setMousePointer(99);
    EXPECT_EQ(plain.cursor().shape(), Qt::PointingHandCursor);

    ASSERT_TRUE(QFile::copy(QStringLiteral(VC_BIN "/HAND-M.CUR"), programFolder + "/HAND-M.CUR"));
    Form1& f = loadedForm();
    EXPECT_TRUE(f.hasHandCursor());
    f.setMousePointer(99);
    EXPECT_EQ(f.cursor().shape(), Qt::BitmapCursor);
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
}  // namespace vc::test
