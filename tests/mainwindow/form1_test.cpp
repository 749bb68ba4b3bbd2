// The main window's look, layout, start-up and output location.
#include <QFontInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include "common/paths.h"
#include "form1fixture.h"
#include "startup/layout.h"

namespace vc::test {
namespace {

using Form1Test = Form1Fixture;

// Where one named control must sit relative to its parent, before and after the window is
// enlarged; the two rects differ only by the share of the extra room that control takes.
struct Spot {
    const char* name;
    const char* parent;
    QRect designed;  // pixels at the designed size
    QRect enlarged;  // pixels with the client area grown by 264 x 155
};

// Example from the table: ListView1 grows from 520 x 169 to 784 x 324, taking all 264 extra pixels
// of width and all 155 of height. Everything below it moves down by 155, as Frame5 does from y 247
// to 402. The paired buttons split the width, each going from (520 - 8) / 2 = 256 to (784 - 8) / 2
// = 388.
TEST_F(Form1Test, Layout_PlacesControlsAsDesignedAndGivesExtraRoomToTheList) {
    Form1& f = loadedForm();
    // The designed rects hold only at this exact client size, so the test stops here if the form
    // starts at any other size.
    ASSERT_EQ(f.size(), QSize(536, 445));
    const Spot spots[] = {
        {"Frame5", "Form1", {8, 247, 520, 121}, {8, 402, 784, 121}},
        {"Frame3", "Frame5", {32, 34, 456, 54}, {32, 34, 720, 54}},
        {"Text1", "Frame3", {16, 20, 378, 23}, {16, 20, 642, 23}},
        {"PushButton9", "Frame3", {400, 20, 40, 23}, {664, 20, 40, 23}},
        {"Option2", "Frame5", {16, 94, 241, 17}, {16, 94, 241, 17}},
        {"Option1", "Frame5", {16, 20, 241, 17}, {16, 20, 241, 17}},
        {"ListView1", "Form1", {8, 8, 520, 169}, {8, 8, 784, 324}},
        {"ProgressBar1", "Form1", {8, 411, 520, 27}, {8, 566, 784, 27}},
        {"PushButton1", "Form1", {8, 183, 256, 27}, {8, 338, 388, 27}},
        {"PushButton4", "Form1", {272, 183, 256, 27}, {404, 338, 388, 27}},
        {"PushButton2", "Form1", {8, 376, 520, 27}, {8, 531, 784, 27}},
        {"PushButton6", "Form1", {8, 217, 256, 27}, {8, 372, 388, 27}},
        {"PushButton7", "Form1", {272, 217, 256, 27}, {404, 372, 388, 27}},
    };
    for (const Spot& spot : spots) {
        SCOPED_TRACE(spot.name);
        auto* widget = f.findChild<QWidget*>(QString::fromLatin1(spot.name));
        ASSERT_NE(widget, nullptr);
        // The parent is checked by object name, so that Option1 and Option2 sit in Frame5 and
        // Text1 in Frame3, which is what the relative rects assume.
        EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(spot.parent));
        EXPECT_EQ(widget->geometry(), spot.designed);
    }
    f.show();
    // 800 x 600 minus the designed 536 x 445 gives the 264 x 155 that the enlarged rects were
    // worked out for.
    f.resize(800, 600);
    for (const Spot& spot : spots) {
        SCOPED_TRACE(spot.name);
        EXPECT_EQ(f.findChild<QWidget*>(QString::fromLatin1(spot.name))->geometry(), spot.enlarged);
    }
    f.resize(200, 200);  // below the minimum: the designed arrangement holds
    EXPECT_EQ(f.controls().ListView1->geometry(), QRect(8, 8, 520, 169));
}

TEST_F(Form1Test, Layout_CaptionsToolTipAndFont) {
    Form1& f = loadedForm();
    const Form1Controls& c = f.controls();
    EXPECT_EQ(f.windowTitle(), "Vellumcraft");
    EXPECT_EQ(c.Frame5->title(), "Save Option");
    EXPECT_EQ(c.Frame3->title(), "");
    EXPECT_EQ(c.PushButton9->text(), "...");
    EXPECT_EQ(c.Option2->text(), "Save results in folder of original file");
    EXPECT_EQ(c.Option1->text(), "Save results to this folder:");
    EXPECT_EQ(c.PushButton1->text(), "Add DjVu File(s)");
    EXPECT_EQ(c.PushButton4->text(), "Add All DjVu File(s) In Folder");
    EXPECT_EQ(c.PushButton2->text(), "Start Converting");
    EXPECT_EQ(c.PushButton6->text(), "Clear List");
    EXPECT_EQ(c.PushButton7->text(), "Load Sample/Example Files");
    EXPECT_EQ(c.ProgressBar1->text(), "Progress Bar");
    EXPECT_EQ(
        c.ListView1->toolTip(),
        "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
        "window to reveal full names.");
    EXPECT_EQ(c.ListView1->model()->headerData(0, Qt::Horizontal).toString(), "DjVu File(s)");
    EXPECT_EQ(c.ListView1->model()->columnCount(), 1);
    // One column, starting 467 pixels wide.
    EXPECT_EQ(c.ListView1->header()->sectionSize(0), 467);
    const QString family = QFontInfo(c.PushButton1->font()).family();
    // Either family is accepted, because the requested font resolves to whichever of the two the
    // machine has; when neither matches, the failure message prints the family that was actually
    // found.
    EXPECT_TRUE(family == "Arial" || family == "Liberation Sans") << family.toStdString();
}

// Walks the focus chain once around, from the list back to itself, and keeps only the widgets that
// take Tab focus and have an object name.
TEST_F(Form1Test, TabOrder_FollowsTheWindowDefinition) {
    Form1& f = loadedForm();
    QStringList order;
    QWidget* w = f.controls().ListView1;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty())
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != f.controls().ListView1);
    EXPECT_EQ(order,
              QStringList({"ListView1", "PushButton1", "PushButton4", "PushButton2", "PushButton6",
                           "PushButton7", "Option1", "Option2", "Text1", "PushButton9"}));
}

// A folder is stored first, so a stray keystroke into Text1 would show up as a change to a known
// value, in both the box and the settings file.
TEST_F(Form1Test, Focus_StartsOnTheJobListSoTypingLeavesTheFolderAlone) {
    settings->write("Text1", "/stored/folder/");
    Form1& f = loadedForm();
    f.show();
    f.activateWindow();
    // Activation and focus arrive as events, so they are processed before focus is checked; the
    // ASSERT stops the test if the offscreen platform did not make the window active.
    QApplication::processEvents();
    ASSERT_TRUE(f.isActiveWindow());
    EXPECT_EQ(QApplication::focusWidget(), f.controls().ListView1);

    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    // The key goes to whichever widget has focus, as a real keystroke would.
    QCoreApplication::sendEvent(QApplication::focusWidget(), &key);
    EXPECT_EQ(f.controls().Text1->text(), "/stored/folder/");
    EXPECT_EQ(stored("Text1"), "/stored/folder/");
}

// The view keeps the value it was given, 133.3, while the widget shows it clamped to 100; 49.5 is
// shown rounded to 50.
TEST_F(Form1Test, ProgressBar_ShowsItsOwnTextAndValuesAboveHundredAsFull) {
    Form1& f = loadedForm();
    ProgressView& bar = f.progress();
    bar.setText("Processing: 50% a.djvu");
    bar.setValue(133.3);
    EXPECT_EQ(f.controls().ProgressBar1->text(), "Processing: 50% a.djvu");
    EXPECT_EQ(f.controls().ProgressBar1->value(), 100);
    EXPECT_DOUBLE_EQ(bar.value(), 133.3);
    bar.setValue(49.5);
    EXPECT_EQ(f.controls().ProgressBar1->value(), 50);
}

// Starts from an empty settings file. Nothing is asked of the user, the four keys are written at
// once with Text1 set to the desktop folder and Option1 chosen, and no page is opened because the
// fixture's draw of 50 is not 7.
TEST_F(Form1Test, FormLoad_FirstStartStoresTheShownChoices) {
    Form1& f = loadedForm();
    const Form1Controls& c = f.controls();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(storedKeys(), QStringList({"Option1", "Option2", "Snapshot", "Text1"}));
    EXPECT_EQ(c.Text1->text(), DesktopFolder());
    EXPECT_EQ(stored("Text1"), DesktopFolder());
    EXPECT_EQ(stored("Option1"), "True");
    EXPECT_EQ(stored("Option2"), "False");
    EXPECT_TRUE(c.Option1->isChecked());
    EXPECT_FALSE(c.Option2->isChecked());
    EXPECT_TRUE(c.Frame3->isEnabled());
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Vellumcraft");
    EXPECT_TRUE(opened.empty());
}

TEST_F(Form1Test, FormLoad_RestoresStoredChoices) {
    // One start-up per row, each over its own settings file: the stored Option1 and Option2, what
    // the radio buttons and Frame3 show afterwards, and the error box if one is expected.
    struct Case {
        const char* option1;  // nullptr: absent
        const char* option2;
        bool option1Chosen, option2Chosen, frame3Enabled;
        const char* errorLine;  // the one error box expected, or nullptr
    };
    // When both are True, Option2 ends up chosen. The unreadable abc raises one Type mismatch box
    // and leaves the defaults: Option1 chosen and Frame3 enabled.
    const Case cases[] = {
        {"False", "True", false, true, false, nullptr},
        {"False", "False", false, false, false, nullptr},
        {"True", "True", false, true, false, nullptr},
        {"abc", nullptr, true, false, true,
         "in Quirelle2021/08/31.Form1.Form_Load at line 120\r\r"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.option1) + "/" + (k.option2 ? k.option2 : "absent"));
        // The previous window is dropped before the settings store it was built over is replaced,
        // and the boxes from the previous row are cleared, so each row counts only its own.
        form.reset();
        dialogs.boxes.clear();
        settings =
            std::make_unique<SettingsStore>(path(QStringLiteral("case-%1.ini").arg(&k - cases)));
        settings->write("Text1", "/somewhere/");
        settings->write("Option1", k.option1);
        if (k.option2) settings->write("Option2", k.option2);
        Form1& f = loadedForm();
        EXPECT_EQ(f.controls().Option1->isChecked(), k.option1Chosen);
        EXPECT_EQ(f.controls().Option2->isChecked(), k.option2Chosen);
        EXPECT_EQ(f.controls().Frame3->isEnabled(), k.frame3Enabled);
        EXPECT_EQ(f.controls().Text1->text(), "/somewhere/");
        if (k.errorLine) {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_TRUE(dialogs.boxes[0].text.startsWith("Type mismatch"));
            EXPECT_TRUE(dialogs.boxes[0].text.contains(QLatin1String(k.errorLine)));
            EXPECT_EQ(dialogs.boxes[0].title, "Application Error");
        } else {
            EXPECT_TRUE(dialogs.boxes.empty());
        }
    }
}

// The fixture's draw callback returns the member draw, read at each start-up. Windows loaded with
// 1, 6, 8 and 100 open nothing, and only the start with 7 opens a page.
TEST_F(Form1Test, FormLoad_OpensTheHelpPageOnlyOnDrawSeven) {
    for (int number : {1, 6, 8, 100}) {
        draw = number;
        loadedForm();
    }
    EXPECT_TRUE(opened.empty());
    draw = 7;
    loadedForm();
    ASSERT_EQ(opened.size(), 1u);
    // The page is expected as a local file URL under the program folder.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(programFolder + "/help.html"));
}

// Each click writes both keys. Disabling Frame3 also disables the folder box and its browse
// button, as Qt does for the children of a disabled widget.
TEST_F(Form1Test, Options_WriteBothKeysAndEnableTheFolderBoxOnlyForOption1) {
    Form1& f = loadedForm();
    const Form1Controls& c = f.controls();
    c.Option2->click();
    EXPECT_EQ(stored("Option1"), "False");
    EXPECT_EQ(stored("Option2"), "True");
    EXPECT_FALSE(c.Frame3->isEnabled());
    EXPECT_FALSE(c.Text1->isEnabled());
    EXPECT_FALSE(c.PushButton9->isEnabled());
    c.Option1->click();
    EXPECT_EQ(stored("Option1"), "True");
    EXPECT_EQ(stored("Option2"), "False");
    EXPECT_TRUE(c.Frame3->isEnabled());

    // The next start restores Option2's state.
    c.Option2->click();
    // A fresh window over the same settings file shows the stored choice.
    Form1& next = loadedForm();
    EXPECT_TRUE(next.controls().Option2->isChecked());
    EXPECT_FALSE(next.controls().Frame3->isEnabled());
}

// The cursor is moved to the end without selecting, so the typed u is appended and /o becomes /ou;
// three backspaces then give /o, / and the empty string, each stored at once.
TEST_F(Form1Test, Text1_StoresEveryChangeAndAnEmptyBoxStaysEmpty) {
    settings->write("Text1", "/o");
    Form1& f = loadedForm();
    QLineEdit* box = f.controls().Text1;
    box->setFocus();
    box->end(false);
    const struct {
        int key;
        const char* text;
        const char* stored;
    } strokes[] = {{Qt::Key_U, "u", "/ou"},
                   {Qt::Key_Backspace, "", "/o"},
                   {Qt::Key_Backspace, "", "/"},
                   {Qt::Key_Backspace, "", ""}};
    for (const auto& stroke : strokes) {
        SCOPED_TRACE(stroke.stored);
        QKeyEvent press(QEvent::KeyPress, stroke.key, Qt::NoModifier,
                        QString::fromLatin1(stroke.text));
        QCoreApplication::sendEvent(box, &press);
        EXPECT_EQ(stored("Text1"), stroke.stored);
    }
    // An empty stored folder stays empty on the next start, rather than being replaced by the
    // desktop folder used on a first start.
    Form1& next = loadedForm();
    EXPECT_EQ(next.controls().Text1->text(), "");
}

TEST_F(Form1Test, PushButton9_PutsTheChosenFolderIntoTheBox) {
    // Each row gives the scripted folder answer, then what Text1 and LastFolderDot should hold
    // afterwards; the browse always starts at the stored LastFolderDot.
    struct Case {
        const char* answer;
        const char* text1;
        const char* lastFolderDot;
    };
    const Case cases[] = {
        {"", "/start/", "/previous"},  // cancelled: nothing changes
        {"/", "/", "/"},               // the root keeps its one separator
        {"/data/out", "/data/out/", "/data/out"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.answer);
        settings->write("Text1", "/start/");
        settings->write("LastFolderDot", "/previous");
        Form1& f = loadedForm();
        // Any requests from start-up are cleared, so only the click's single request is counted.
        dialogs.browseRequests.clear();
        dialogs.browseFolderAnswer = k.answer;
        f.controls().PushButton9->click();
        ASSERT_EQ(dialogs.browseRequests.size(), 1u);
        EXPECT_EQ(dialogs.browseRequests[0].prompt, "Please select folder:");
        EXPECT_EQ(dialogs.browseRequests[0].startFolder, "/previous");
        // Text1 gains a trailing separator unless the answer already ends in one, while
        // LastFolderDot keeps the answer as chosen; an empty answer changes neither.
        EXPECT_EQ(f.controls().Text1->text(), k.text1);
        EXPECT_EQ(stored("Text1"), k.text1);
        EXPECT_EQ(stored("LastFolderDot"), k.lastFolderDot);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// Pointer numbers: 99 is the hand and 11 the wait pointer. Moving over a button sets 99, and
// moving over a frame, the form or the list's viewport sets 0; while 11 is set, no movement
// changes it.
TEST_F(Form1Test, HoverPointer_HandOverButtonsArrowOverFramesNeverWhileBusy) {
    Form1& f = loadedForm();
    const Form1Controls& c = f.controls();
    // The event is sent straight to the widget at its local point 3,3, with the matching screen
    // position, so no real pointer has to move.
    auto moveOver = [](QWidget* widget) {
        QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), widget->mapToGlobal(QPointF(3, 3)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &move);
    };
    for (QWidget* button : {c.PushButton1, c.PushButton2, c.PushButton4, c.PushButton6,
                            c.PushButton7, c.PushButton9}) {
        // Reset to 0 before each button, so that reaching 99 proves this move set it.
        f.setMousePointer(0);
        moveOver(button);
        EXPECT_EQ(f.mousePointer(), 99) << button->objectName().toStdString();
    }
    for (QWidget* plain : {static_cast<QWidget*>(c.Frame5), static_cast<QWidget*>(c.Frame3),
                           static_cast<QWidget*>(&f), c.ListView1->viewport()}) {
        f.setMousePointer(99);
        moveOver(plain);
        EXPECT_EQ(f.mousePointer(), 0) << plain->objectName().toStdString();
    }

    f.setMousePointer(11);
    EXPECT_EQ(f.cursor().shape(), Qt::WaitCursor);
    for (QWidget* any : {static_cast<QWidget*>(c.PushButton1), static_cast<QWidget*>(c.Frame5),
                         static_cast<QWidget*>(&f), c.ListView1->viewport()}) {
        moveOver(any);
        EXPECT_EQ(f.mousePointer(), 11) << any->objectName().toStdString();
    }
    // Once the wait pointer is cleared, hovering works again.
    f.setMousePointer(0);
    moveOver(c.PushButton1);
    EXPECT_EQ(f.mousePointer(), 99);
}

// With no skin file in the program folder, start-up shows nothing and sets no style sheet and no
// background filling.
TEST_F(Form1Test, Skin_AbsentLeavesThePlainLook) {
    Form1& f = loadedForm();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_FALSE(f.skin().loaded());
    EXPECT_TRUE(f.styleSheet().isEmpty());
    EXPECT_FALSE(f.autoFillBackground());
    EXPECT_FALSE(f.controls().Frame5->autoFillBackground());
    EXPECT_FALSE(f.controls().Option1->autoFillBackground());
}

// The skin file goes at x/o.cjs under the program folder. With it, the form, frames and option
// buttons are filled with the palette's button colour, while the buttons, the box, the list and
// the bar keep their own look.
TEST_F(Form1Test, Skin_PresentPaintsFacelessControlsAndAppliesTheSheet) {
    WriteFile(programFolder + "/x/o.cjs",
              "#Form1 { background-color: #eeeeee; }\n"
              "QPushButton { border: 1px solid blue; }\n"
              "QToolTip { color: black; }\n");
    Form1& f = loadedForm();
    EXPECT_TRUE(dialogs.boxes.empty());
    const QColor face = QApplication::palette().color(QPalette::Button);
    const Form1Controls& c = f.controls();
    for (QWidget* w : {static_cast<QWidget*>(&f), static_cast<QWidget*>(c.Frame5),
                       static_cast<QWidget*>(c.Frame3), static_cast<QWidget*>(c.Option1),
                       static_cast<QWidget*>(c.Option2)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(w->autoFillBackground());
        EXPECT_EQ(w->palette().color(QPalette::Window), face);
    }
    for (QWidget* w : {static_cast<QWidget*>(c.PushButton1), static_cast<QWidget*>(c.Text1),
                       static_cast<QWidget*>(c.ListView1), static_cast<QWidget*>(c.ProgressBar1)})
        EXPECT_FALSE(w->autoFillBackground()) << w->objectName().toStdString();

    EXPECT_TRUE(f.skin().loaded());
    // Start-up turns on applying the skin to controls, which is what lets the QPushButton rule
    // into the form's sheet.
    EXPECT_TRUE(f.skin().applyOptions() & SkinFramework::kApplyToControls);
    EXPECT_TRUE(f.styleSheet().contains("QPushButton"));
    EXPECT_TRUE(f.styleSheet().contains("QToolTip"));
}

TEST_F(Form1Test, Skin_UnreadableFileIsReportedAndStartUpGoesOn) {
    // A folder at the skin path exists but cannot be read as a file, so loading fails with one
    // error box and start-up still goes on to set the title.
    QDir().mkpath(programFolder + "/x/o.cjs");  // a folder where the file should be
    Form1& f = loadedForm();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(
        dialogs.boxes[0].text.contains("in Quirelle2021/08/31.Form1.Form_Load at line 100\r\r"));
    EXPECT_EQ(f.windowTitle(), "Vellumcraft");
    EXPECT_FALSE(f.skin().loaded());
}

// For this file: the #Form1 rule is included without any option, control rules only with
// kApplyToControls, dialog and tool-tip rules only once their own flags are also set, and the
// comment text not at all.
TEST(SkinFrameworkTest, OptionsAndFlagsChooseTheRulesApplied) {
    QTemporaryDir temp;
    const QString file = temp.filePath("o.cjs");
    WriteFile(file,
              "/* a comment { with braces } */\n"
              "#Form1 { background: white; }\n"
              "QPushButton { color: blue; }\n"
              "QMessageBox { background: grey; }\n"
              "QToolTip { color: black; }\n"
              "/* variant: dark */ #Form1 { background: black; } /* end */\n");
    SkinFramework skin;
    skin.LoadSkin(file, QString());
    auto has = [&](const char* selector) {
        return skin.effectiveStyleSheet("Form1").contains(selector);
    };
    EXPECT_TRUE(has("#Form1"));
    EXPECT_FALSE(has("QPushButton"));
    skin.setApplyOptions(SkinFramework::kApplyToControls);
    EXPECT_TRUE(has("QPushButton"));
    EXPECT_FALSE(has("QMessageBox"));
    EXPECT_FALSE(has("QToolTip"));
    skin.setSkinDialogs(true);
    skin.setSkinToolTips(true);
    EXPECT_TRUE(has("QMessageBox"));
    EXPECT_TRUE(has("QToolTip"));
    EXPECT_FALSE(has("comment"));

    // Naming a variant keeps only the rule marked for it; a variant the file lacks, or a file that
    // does not exist, throws Fault.
    skin.LoadSkin(file, "dark");
    EXPECT_EQ(skin.effectiveStyleSheet("Form1").simplified(), "#Form1 { background: black; }");
    EXPECT_THROW(skin.LoadSkin(file, "missing"), Fault);
    EXPECT_THROW(skin.LoadSkin(temp.filePath("absent.cjs"), QString()), Fault);
}

// Example: the third name is 50 characters long; dropping Batches leaves 42 and dropping Many
// leaves 37, so the title ends at For. A one-word name comes back unchanged.
TEST(AppTitleTest, TakesWordsOffTheEndUntilFortyCharactersAtMost) {
    const struct {
        const char* name;
        const char* title;
    } cases[] = {
        {"Vellumcraft", "Vellumcraft"},
        {"Vellumcraft DjVu to PDF Batch", "Vellumcraft DjVu to PDF"},
        {"Vellumcraft DjVu to PDF Converter For Many Batches",
         "Vellumcraft DjVu to PDF Converter For"},
        {"Vellumcraft DjVu to PDF Converter For Many Big Batches",
         "Vellumcraft DjVu to PDF Converter For"},
    };
    for (const auto& k : cases) EXPECT_EQ(AppTitleFor(k.name), k.title) << k.name;
}

// The list's context menu turns text recognition on and off and picks its languages, each
// choice stored at once; the run is asked in what was stored.
TEST_F(Form1Test, ContextMenu_StoresTextRecognitionAndItsLanguagesAtOnce) {
    // Two files named like language data are enough for the menu to offer eng and ces, provided
    // TESSDATA_PREFIX points at their folder before the window loads.
    QTemporaryDir data;
    for (const char* name : {"eng", "ces"})
        WriteFile(data.filePath(QString(name) + ".traineddata"));
    qputenv("TESSDATA_PREFIX", data.path().toUtf8());
    Form1& f = loadedForm();
    EXPECT_EQ(f.ocrLanguages(), "");
    // Finds an item by its text, either at the top of the menu or inside the submenu whose title
    // starts with Languages.
    const auto actionOf = [](QMenu* menu, const QString& text) -> QAction* {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
            if (action->menu() && action->text().startsWith("Languages"))
                for (QAction* inner : action->menu()->actions())
                    if (inner->text() == text) return inner;
        }
        return nullptr;
    };
    QMenu* menu = f.ListView1_ContextMenu();
    QAction* recognise = actionOf(menu, "Recognise text in pages without it");
    ASSERT_NE(recognise, nullptr);
    EXPECT_FALSE(recognise->isChecked());
    // Turning recognition on before any language is picked stores auto.
    recognise->trigger();
    EXPECT_EQ(stored("OcrLanguages"), "auto");
    menu->close();

    menu = f.ListView1_ContextMenu();
    EXPECT_TRUE(actionOf(menu, "Recognise text in pages without it")->isChecked());
    ASSERT_NE(actionOf(menu, "ces"), nullptr);
    // Picking ces and then eng stores ces+eng, which is also what the window reports as its
    // languages.
    actionOf(menu, "ces")->trigger();
    EXPECT_EQ(stored("OcrLanguages"), "ces");
    actionOf(menu, "eng")->trigger();
    EXPECT_EQ(stored("OcrLanguages"), "ces+eng");
    EXPECT_EQ(f.ocrLanguages(), "ces+eng");
    menu->close();

    menu = f.ListView1_ContextMenu();
    // The languages are named beside the item.
    EXPECT_NE(actionOf(menu, "Languages: ces+eng"), nullptr);
    actionOf(menu, "Recognise text in pages without it")->trigger();
    EXPECT_EQ(stored("OcrLanguages"), "");
    menu->close();

    // Anything else in an edited settings file asks for nothing.
    settings->write("OcrLanguages", "eng; rm -rf ~");
    EXPECT_EQ(f.ocrLanguages(), "");
    // The environment is shared by the whole test program, so the variable is removed again.
    qunsetenv("TESSDATA_PREFIX");
}

}  // namespace
}  // namespace vc::test
