// The main window's job list: the adders, removal, clearing and moving entries by drag.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>

#include "form1fixture.h"
#include "startup/samples.h"

namespace vc::test {
namespace {

using Form1JobListTest = Form1Fixture;

// The job list's paths in display order.
QStringList entries(Form1& f) {
    return f.jobs().paths();
}

// Makes row the current index of the list view, which is the row that Delete removes.
void select(Form1& f, int row) {
    f.controls().ListView1->setCurrentIndex(f.jobs().index(row, 0));
}

// Builds a mouse event at a point local to target and sends it directly. The global position is
// mapped from that point. A move carries no button of its own, only the held buttons; every other
// type uses the left button.
void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// Drags data over the list and drops it there; returns whether the list accepted the drag.
bool dropOnList(Form1& f, QMimeData& data) {
    // Drag and drop events are sent to the viewport, the widget of a scroll area that receives
    // them.
    QWidget* viewport = f.controls().ListView1->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    // An enter that is not accepted means the list would never receive the drop, so none is sent.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    return true;
}

TEST_F(Form1JobListTest, PushButton1_AddsWhatTheDialogReturns) {
    struct Case {
        const char* what;
        QString text;
        QStringList expected;
    };
    // A single file keeps its doubled slash verbatim. Several files keep the dialog's order. A
    // folder that is the root gets no second slash.
    const Case cases[] = {
        {"cancelled", QString(), {}},
        {"one file, taken as returned", "/data//in/a.djvu", {"/data//in/a.djvu"}},
        {"several files in a folder",
         QStringLiteral("/data/in") + QChar(0) + "b.djvu" + QChar(0) + "a.djvu",
         {"/data/in/b.djvu", "/data/in/a.djvu"}},
        {"several files in the root",
         QStringLiteral("/") + QChar(0) + "a.djvu" + QChar(0) + "~b.djvu",
         {"/a.djvu", "/~b.djvu"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Form1& f = loadedForm();
        // Requests are cleared for each case, so index 0 holds this click's request.
        dialogs.openFilesRequests.clear();
        dialogs.openFilesText = k.text;
        f.controls().PushButton1->click();
        ASSERT_EQ(dialogs.openFilesRequests.size(), 1u);
        EXPECT_EQ(dialogs.openFilesRequests[0].title,
                  "Add File(s) - Hold Ctrl to select multiple files");
        EXPECT_EQ(dialogs.openFilesRequests[0].filter, "DjVu (*.djvu)|*.djvu|");
        EXPECT_TRUE(dialogs.openFilesRequests[0].multiSelect);
        EXPECT_EQ(entries(f), k.expected);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(Form1JobListTest, PushButton1_TooManyFilesIsToldAndNothingAdded) {
    Form1& f = loadedForm();
    // This fault number gives a fixed Ok box with an empty title instead of an error report, and
    // adds nothing to the list.
    dialogs.openFilesFault = Fault("buffer too small", FaultNumber::FileNameBufferTooSmall);
    f.controls().PushButton1->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(
        dialogs.boxes[0].text,
        "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");
    EXPECT_EQ(dialogs.boxes[0].buttons, Dialogs::Buttons::Ok);
    EXPECT_EQ(dialogs.boxes[0].title, "");
    EXPECT_TRUE(entries(f).isEmpty());

    // Any other dialog fault is an error report.
    dialogs.boxes.clear();
    // Any other fault number leads to the error report, whose text begins with the fault's message
    // and then where it was raised.
    dialogs.openFilesFault = Fault("dialog broke", 5);
    f.controls().PushButton1->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(
        "dialog broke\r\nin Quirelle2021/08/31.Form1.PushButton1_Click at line 100"));
}

TEST_F(Form1JobListTest, PushButton4_AddsTheFolderTreesDjVuFilesWhileBusy) {
    const QString root = path("books");
    // Of these four files, only a.djvu and deep/B.DJVU are expected. The folder adder skips names
    // starting with a tilde and other extensions, and matches .djvu in any case.
    WriteFile(root + "/a.djvu");
    WriteFile(root + "/notes.txt");
    WriteFile(root + "/~skip.djvu");
    WriteFile(root + "/deep/B.DJVU");
    Form1& f = loadedForm();

    // An empty answer counts as a cancelled browse: nothing is added and LastFolder is not
    // written, which stored reports as "<absent>".
    dialogs.browseFolderAnswer = "";
    f.controls().PushButton4->click();
    EXPECT_TRUE(entries(f).isEmpty());
    EXPECT_EQ(stored("LastFolder"), "<absent>");

    settings->write("LastFolder", "/previous");
    std::vector<int> pointers;
    // The hook samples the pointer on every yield of the scan. Each sample must be 11, and the
    // pointer must be 0 once the click returns.
    pump.onYield = [&] { pointers.push_back(f.mousePointer()); };
    dialogs.browseFolderAnswer = root;
    f.controls().PushButton4->click();
    EXPECT_EQ(dialogs.browseRequests.back().prompt, "Please select folder:");
    // The browser starts in the folder saved by the previous browse.
    EXPECT_EQ(dialogs.browseRequests.back().startFolder, "/previous");
    EXPECT_EQ(entries(f), QStringList({root + "/a.djvu", root + "/deep/B.DJVU"}));
    EXPECT_EQ(stored("LastFolder"), root);
    ASSERT_FALSE(pointers.empty());
    EXPECT_TRUE(std::all_of(pointers.begin(), pointers.end(), [](int p) { return p == 11; }));
    EXPECT_EQ(f.mousePointer(), 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A drag is accepted only when every URL is a local file. Plain text, a web URL, and a mix with
// one local file are all refused at drag enter.
TEST_F(Form1JobListTest, Drop_RefusesAnythingButLocalFiles) {
    Form1& f = loadedForm();
    QMimeData text;
    text.setText("/data/a.djvu");
    EXPECT_FALSE(dropOnList(f, text));
    QMimeData web;
    web.setUrls({QUrl("https://example.org/a.djvu")});
    EXPECT_FALSE(dropOnList(f, web));
    QMimeData mixed;
    mixed.setUrls({QUrl::fromLocalFile(path("a.djvu")), QUrl("https://example.org/b.djvu")});
    EXPECT_FALSE(dropOnList(f, mixed));
    EXPECT_TRUE(entries(f).isEmpty());
}

TEST_F(Form1JobListTest, Drop_ListsFilesVerbatimAndEveryFileOfDroppedFolders) {
    const QString one = path("one");
    const QString two = path("two");
    WriteFile(one + "/a.djvu");
    WriteFile(one + "/readme.txt");
    WriteFile(one + "/~lock.djvu");
    WriteFile(one + "/sub/c.pdf");
    WriteFile(two + "/b.djvu");
    const QString tilde = path("~draft.txt");
    WriteFile(tilde);
    Form1& f = loadedForm();

    QMimeData data;
    // A dropped file is listed as dropped, tilde and extension alike. A dropped folder gives every
    // file at any depth whatever its extension, except names starting with a tilde, which is why
    // ~lock.djvu is missing. Folders are taken in drop order.
    data.setUrls({QUrl::fromLocalFile(tilde), QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)});
    ASSERT_TRUE(dropOnList(f, data));
    EXPECT_EQ(entries(f), QStringList({tilde, one + "/a.djvu", one + "/readme.txt",
                                       one + "/sub/c.pdf", two + "/b.djvu"}));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(f.mousePointer(), 0);
}

TEST_F(Form1JobListTest, RemoveAndClear_DoNothingWhileBusyOrWithNothingSelected) {
    Form1& f = loadedForm();
    f.show();
    QTreeView* list = f.controls().ListView1;
    auto pressDelete = [&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(list, &key);
    };
    // Sends the press, release, double-click and release sequence that a real double click
    // produces, at the centre of the row's cell.
    auto doubleClickRow = [&](int row) {
        const QPoint at = list->visualRect(f.jobs().index(row, 0)).center();
        sendMouse(list->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
        sendMouse(list->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
        sendMouse(list->viewport(), QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        sendMouse(list->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    };

    pressDelete();  // empty list
    EXPECT_TRUE(entries(f).isEmpty());

    for (const char* p : {"/a.djvu", "/b.djvu", "/c.djvu", "/d.djvu"}) f.jobs().append(p);
    // The list has rows but nothing is selected, so Delete removes nothing.
    list->selectionModel()->clearSelection();
    pressDelete();
    EXPECT_EQ(entries(f).size(), 4);

    // With the pointer at 11, Delete, a double-click and PushButton6 all leave the four entries
    // untouched.
    f.setMousePointer(11);
    select(f, 1);
    pressDelete();
    doubleClickRow(2);
    f.controls().PushButton6->click();
    EXPECT_EQ(entries(f), QStringList({"/a.djvu", "/b.djvu", "/c.djvu", "/d.djvu"}));

    // Back at 0 the same actions work. Delete removes row 1 (/b.djvu), leaving a, c and d. A
    // double-click on row 2 then removes /d.djvu, and PushButton6 clears the rest without a box.
    f.setMousePointer(0);
    select(f, 1);
    pressDelete();
    EXPECT_EQ(entries(f), QStringList({"/a.djvu", "/c.djvu", "/d.djvu"}));
    doubleClickRow(2);
    EXPECT_EQ(entries(f), QStringList({"/a.djvu", "/c.djvu"}));
    f.controls().PushButton6->click();
    EXPECT_TRUE(entries(f).isEmpty());
    EXPECT_TRUE(dialogs.boxes.empty());
}

// Fixture for moving entries by dragging inside the list. listOf appends the paths and shows the
// form so rows have visual rectangles. rowCentre gives the viewport point where a row is drawn.
class MoveByDragTest : public Form1Fixture {
protected:
    Form1& listOf(const QStringList& paths) {
        Form1& f = loadedForm();
        for (const QString& p : paths) f.jobs().append(p);
        f.show();
        return f;
    }
    QPoint rowCentre(Form1& f, int row) {
        return f.controls().ListView1->visualRect(f.jobs().index(row, 0)).center();
    }
    QWidget* viewport(Form1& f) { return f.controls().ListView1->viewport(); }
};

TEST_F(MoveByDragTest, AnEntryDraggedOverTwoRowsMovesStepByStep) {
    Form1& f = listOf({"/a", "/b", "/c", "/d"});
    // Pressing on a row starts the move and sets a cursor on the viewport, which the WA_SetCursor
    // attribute records.
    sendMouse(viewport(f), QEvent::MouseButtonPress, rowCentre(f, 0), Qt::LeftButton);
    EXPECT_TRUE(viewport(f)->testAttribute(Qt::WA_SetCursor));  // the drag pointer
    // Each move onto the next row swaps the dragged entry one place: /a goes from row 0 to 1, then
    // to 2, and the selection follows it.
    sendMouse(viewport(f), QEvent::MouseMove, rowCentre(f, 1), Qt::LeftButton);
    EXPECT_EQ(entries(f), QStringList({"/b", "/a", "/c", "/d"}));
    sendMouse(viewport(f), QEvent::MouseMove, rowCentre(f, 2), Qt::LeftButton);
    EXPECT_EQ(entries(f), QStringList({"/b", "/c", "/a", "/d"}));
    EXPECT_EQ(f.controls().ListView1->selectionModel()->selectedRows().value(0).row(), 2);
    sendMouse(viewport(f), QEvent::MouseButtonRelease, rowCentre(f, 2), Qt::NoButton);
    // Release ends the move and unsets the viewport's cursor.
    EXPECT_FALSE(viewport(f)->testAttribute(Qt::WA_SetCursor));

    // Without a button held, moving changes nothing.
    sendMouse(viewport(f), QEvent::MouseMove, rowCentre(f, 0), Qt::NoButton);
    EXPECT_EQ(entries(f), QStringList({"/b", "/c", "/a", "/d"}));
}

TEST_F(MoveByDragTest, DraggingOntoAnEntryWithTheSameTextChangesNothing) {
    // Row 1 has the same text as the dragged row 0, so no swap happens and the selection stays on
    // row 0.
    Form1& f = listOf({"/same", "/same", "/other"});
    sendMouse(viewport(f), QEvent::MouseButtonPress, rowCentre(f, 0), Qt::LeftButton);
    sendMouse(viewport(f), QEvent::MouseMove, rowCentre(f, 1), Qt::LeftButton);
    EXPECT_EQ(entries(f), QStringList({"/same", "/same", "/other"}));
    EXPECT_EQ(f.controls().ListView1->selectionModel()->selectedRows().value(0).row(), 0);
}

TEST_F(MoveByDragTest, MovingNearTheListsEdgesScrollsOneEntry) {
    QStringList paths;
    // Sixty zero-padded names, enough rows that the list has to scroll.
    for (int i = 0; i < 60; ++i) paths << QStringLiteral("/file%1.djvu").arg(i, 2, 10, QChar('0'));
    Form1& f = listOf(paths);
    QTreeView* list = f.controls().ListView1;
    const int rowHeight = list->visualRect(f.jobs().index(0, 0)).height();
    // The row found two pixels above the viewport's bottom is the last one drawn, possibly only in
    // part.
    const int lastVisible = list->indexAt(QPoint(5, list->viewport()->height() - 2)).row();
    ASSERT_GT(lastVisible, 2);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);

    // Down: the entry moved onto the bottom row brings the one below it into view.
    sendMouse(viewport(f), QEvent::MouseButtonPress, rowCentre(f, lastVisible - 1), Qt::LeftButton);
    sendMouse(viewport(f), QEvent::MouseMove, QPoint(5, list->viewport()->height() - rowHeight / 2),
              Qt::LeftButton);
    EXPECT_EQ(entries(f)[lastVisible], paths[lastVisible - 1]);
    EXPECT_TRUE(
        list->viewport()->rect().contains(list->visualRect(f.jobs().index(lastVisible + 1, 0))));
    sendMouse(viewport(f), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::NoButton);

    // Up: from the middle of the list, moving onto the top row shows the one above it.
    list->scrollTo(f.jobs().index(30, 0), QAbstractItemView::PositionAtTop);
    const int top = list->indexAt(QPoint(5, 2)).row();
    ASSERT_GE(top, 1);
    sendMouse(viewport(f), QEvent::MouseButtonPress, rowCentre(f, top + 1), Qt::LeftButton);
    sendMouse(viewport(f), QEvent::MouseMove, QPoint(5, rowHeight / 2), Qt::LeftButton);
    EXPECT_EQ(list->indexAt(QPoint(5, 2)).row(), top - 1);
    sendMouse(viewport(f), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::NoButton);

    // Away from the edges, nothing scrolls.
    const int before = bar->value();
    // The press and move happen three and four rows below top, away from both edges, so the scroll
    // bar value must not change.
    sendMouse(viewport(f), QEvent::MouseButtonPress, rowCentre(f, top + 3), Qt::LeftButton);
    sendMouse(viewport(f), QEvent::MouseMove, rowCentre(f, top + 4), Qt::LeftButton);
    EXPECT_EQ(bar->value(), before);
}

TEST_F(Form1JobListTest, PushButton7_AddsEachSampleOnceAndAsksEveryTime) {
    WriteFile(programFolder + "/Samples/one.djvu");
    WriteFile(programFolder + "/Samples/two.djvu");
    Form1& f = loadedForm();
    // The fake's answers are used in order: No to the first click's question, Yes to the second.
    dialogs.answers = {Dialogs::Answer::No, Dialogs::Answer::Yes};
    f.controls().PushButton7->click();
    f.controls().PushButton7->click();
    // Two clicks add each sample only once. Each click asks the same question, and only the Yes
    // opens the Samples folder.
    EXPECT_EQ(entries(f), QStringList({programFolder + "/Samples/one.djvu",
                                       programFolder + "/Samples/two.djvu"}));
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    for (const FakeDialogs::Box& box : dialogs.boxes) {
        EXPECT_EQ(box.text, QString::fromLatin1(kSampleFolderQuestion));
        EXPECT_EQ(box.buttons, Dialogs::Buttons::YesNo);
        EXPECT_EQ(box.icon, Dialogs::Icon::None);
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(programFolder + "/Samples/"));
}

TEST_F(Form1JobListTest, PushButton7_LoadsTheSamplesAfterTheProgramFolderWasRenamed) {
    WriteFile(programFolder + "/Samples/one.djvu");
    makeForm().Form_Load();  // records the roster in the old place
    // The first form is destroyed before the rename, so loadedForm afterwards builds a new one.
    form.reset();
    const QString renamed = programFolder + "-renamed";
    ASSERT_TRUE(QDir().rename(programFolder, renamed));
    programFolder = renamed;

    Form1& f = loadedForm();
    f.controls().PushButton7->click();
    EXPECT_EQ(entries(f), QStringList({renamed + "/Samples/one.djvu"}));
}

TEST_F(Form1JobListTest, PushButton7_SaysWhereTheSamplesAreWhenNothingOpensTheFolder) {
    WriteFile(programFolder + "/Samples/one.djvu");
    Form1& f = loadedForm();
    // With no opener installed, the open attempt is still recorded but fails. A second box then
    // warns and gives the folder path after two CR characters, and the samples are added anyway.
    openerInstalled = false;
    dialogs.answers = {Dialogs::Answer::Yes};
    f.controls().PushButton7->click();
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    const FakeDialogs::Box& box = dialogs.boxes[1];
    EXPECT_EQ(box.text,
              QString::fromLatin1(kSampleFolderNotOpened) + "\r\r" + programFolder + "/Samples/");
    EXPECT_EQ(box.icon, Dialogs::Icon::Warning);
    EXPECT_EQ(entries(f), QStringList({programFolder + "/Samples/one.djvu"}));
}

TEST_F(Form1JobListTest, PushButton2_WithAnEmptyListSaysSo) {
    Form1& f = loadedForm();
    // Starting a run on an empty list only shows a box and leaves the pointer at 0.
    f.controls().PushButton2->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "No files added.");
    EXPECT_EQ(f.mousePointer(), 0);
}

}  // namespace
}  // namespace vc::test
