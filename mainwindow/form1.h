#pragma once

#include <QCursor>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "convert/conversionrun.h"
#include "joblist/joblistmodel.h"
#include "mainwindow/progressbar.h"
#include "mainwindow/skinframework.h"
#include "startup/layout.h"

class QButtonGroup;
class QMenu;
class QMimeData;
class QRadioButton;
class QTimer;

namespace vc {

class SettingsStore;

// What the main window works with, handed in so that tests can stand in for each part.
struct Form1Services {
    Dialogs& dialogs;
    SettingsStore& settings;
    EventPump& pump;
    ProcessLauncher& launcher;
    Ticker& ticker;
    // The folder of the program's own files (Samples/, x/, cursors, icon, help page).
    QString programFolder;
    // A whole number from 1 to 100 for the start-up's home-page draw; random when empty.
    std::function<int()> drawPercent;
    // Opens a folder or page in the desktop's browser and returns false when nothing could
    // open it; QDesktopServices when empty.
    std::function<bool(const QUrl&)> openUrl;
};

// The mouse pointer states of the window.
namespace MousePointer {
constexpr int Default = 0;
constexpr int Busy = 11;    // a run or a folder scan is working
constexpr int Custom = 99;  // the hand over the buttons
}  // namespace MousePointer

// The main window: the job list, the buttons that fill, clear and convert it, and the output
// location. Each control event has one handler, named <control>_<event>.
class Form1 final : public QWidget, public RunHost {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Form1)

public:
    explicit Form1(Form1Services services, QWidget* parent = nullptr);
    ~Form1() override;

    // The start-up: look, pointer, samples roster, caption, column, restored choices. Each step
    // reports its own fault and start-up goes on.
    void Form_Load();

    // Output location.
    void Option1_Click();
    void Option2_Click();
    void Text1_Change();
    void PushButton9_Click();

    // The buttons.
    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton4_Click();
    void PushButton6_Click();
    void PushButton7_Click();

    // The job list. Positions are in the list's viewport.
    void ListView1_KeyDown(int key);
    void ListView1_DblClick();
    void ListView1_MouseDown();
    void ListView1_ItemClick();
    void ListView1_MouseMove(const QPoint& position);
    void ListView1_MouseUp();
    // True when the dragged data can be dropped: local files and folders only.
    bool ListView1_OLEDragOver(const QMimeData* data) const;
    void ListView1_OLEDragDrop(const QMimeData* data);
    // The list's context menu (right click): reading the text of pages that have none, and
    // its languages. Built for each showing; it deletes itself when closed.
    QMenu* ListView1_ContextMenu();

    // Files and folders handed to the program from outside (its command line, or a second
    // start): files join the list, folders are scanned as "Add All" scans them. While a run
    // holds the list they wait and join it once the run has ended. Paths that name nothing
    // are told in one box.
    void addFromOutside(const QStringList& paths);

    // The window's size and place as the user left it last time, when they still fit a
    // screen. Once shown, a window the user moves or resizes stores its placement (a moment
    // after the last change, and when it closes); a window left alone writes nothing.
    void restoreWindowPlacement();

    // The help page in the desktop's browser (F1).
    void openHelpPage();

    // During a run: asks whether to stop it, and stops it with the final box on Yes. Returns
    // true when the run was asked to stop.
    bool askToStopRun(ConversionRun::StopReport report);

    // 0 default arrow, 11 busy, 99 the hand pointer.
    int mousePointer() const { return m_mousePointer; }
    void setMousePointer(int pointer) override;

    const Form1Controls& controls() const { return m_controls; }
    JobListModel& jobs() { return m_jobs; }
    ConversionRun& conversionRun() { return *m_run; }
    const SkinFramework& skin() const { return m_skin; }
    bool hasHandCursor() const { return m_handCursor.has_value(); }

    // RunHost
    ProgressView& progress() override { return m_progressView; }
    OutputChoice outputChoice() override;
    QString ocrLanguages() override;
    Dialogs& dialogs() override { return m_services.dialogs; }
    EventPump& pump() override { return m_services.pump; }
    void openFolder(const QString& folder) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    static QString stampOf(const char* procedure);
    void removeSelectedEntry();
    void connectControls();
    void addShortcuts();
    void addWaitingPaths();
    void saveWindowPlacement();
    void watchPointerHover();
    void OptionClicked();
    // Writes a changed value to the settings; a refused write is reported once.
    void storeSetting(const char* procedure, const QString& key, const QString& value);
    // An option button's value as the window definition sets it: true chooses it (and runs its
    // click handler), false leaves it unchosen, so that neither may be chosen.
    void setOptionValue(QRadioButton* option, bool value);
    void MaybeOpenHomePage();
    bool openUrl(const QUrl& url);
    int selectedRow() const;
    void selectRow(int row);
    bool busy() const { return m_mousePointer == MousePointer::Busy; }
    // While a run works through its copy of the list, nothing edits the list: what the user
    // sees stays what is being converted.
    bool listLocked() const { return m_run->Converting(); }
    bool listViewportEvent(QEvent* event);

    Form1Services m_services;
    JobListModel m_jobs;
    CaptionProgressBar* m_progressBar;
    ProgressBarView m_progressView;
    Form1Controls m_controls;
    QButtonGroup* m_options;
    SkinFramework m_skin;
    std::unique_ptr<ConversionRun> m_run;

    int m_mousePointer = MousePointer::Default;
    std::optional<QCursor> m_handCursor;
    std::optional<QCursor> m_dragCursor;
    QString m_lastFolderDot;
    QString m_lastFolder;

    // Move by drag.
    bool m_mouseDown = false;
    int m_draggedRow = -1;

    // The window was closed during a run; it closes once the run has unwound.
    bool m_closeWhenIdle = false;
    bool m_settingsWriteReported = false;
    // The stop question is on the screen.
    bool m_askingToStop = false;

    // The placement last stored (or shown first), and the pause after a move or resize.
    QString m_placement;
    QTimer* m_placementPause;

    // Paths from outside waiting for the list, and whether they are being added right now.
    QStringList m_waitingPaths;
    bool m_addingPaths = false;
};

}  // namespace vc
