/*
 * Runs the main window. The constructor wires the controls, the hover and key filters, shortcuts
 * and a delayed placement save; Form_Load then restores skin, hand cursor, title, column width,
 * output folder and option pair, each step numbered under a GuardedProcedure stamp. The buttons
 * add files through the open dialog, a folder walk or the sample roster, clear the list, and start
 * a conversion that works on a snapshot of the list. Option and folder changes go to settings as
 * they happen, and a close asked for during a run waits until the run is idle.
 */
#include "mainwindow/form1.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QResizeEvent>
#include <QTimer>
#include <QTreeView>
#include <exception>

#include "common/errorreport.h"
#include "common/fault.h"
#include "common/paths.h"
#include "joblist/folderscan.h"
#include "joblist/openfilestext.h"
#include "mainwindow/cursorfile.h"
#include "mainwindow/settingsstore.h"
#include "startup/samples.h"

namespace vc {

namespace {

constexpr const char* kProductName = "Vellumcraft";
constexpr const char* kBrowsePrompt = "Please select folder:";
constexpr const char* kColumnHeader = "DjVu File(s)";
// Width of the list's one column in twips; Form_Load turns it into pixels with TwipsToPixels.
constexpr int kColumnWidthTwips = 7000;
// MaybeOpenHomePage draws a number from 1 to 100 and opens the help page only on this one, so
// about one start in a hundred.
constexpr int kHomePageNumber = 7;

}  // namespace

// Joins a fixed prefix and the procedure name into the stamp a GuardedProcedure reports under;
// storeSetting passes its caller's name so a failed write carries that handler's stamp.
QString Form1::stampOf(const char* procedure) {
    return QStringLiteral("Quirelle2021/08/31.Form1.") + QLatin1String(procedure);
}

// Members are built in declaration order, so m_progressView and m_controls can take m_progressBar
// only because it is built before them; m_run is handed this window.
Form1::Form1(Form1Services services, QWidget* parent)
    : QWidget(parent),
      m_services(std::move(services)),
      m_progressBar(new CaptionProgressBar(this)),
      m_progressView(*m_progressBar),
      m_controls(BuildForm1Controls(this, m_progressBar)),
      m_options(new QButtonGroup(this)),
      m_run(std::make_unique<ConversionRun>(*this, m_services.launcher, m_services.ticker)),
      m_placementPause(new QTimer(this)) {
    setObjectName(QStringLiteral("Form1"));
    // The layout size is both the first size and the minimum, so the window can grow but not
    // shrink below it.
    const QSize client = Form1ClientSize();
    resize(client);
    setMinimumSize(client);

    m_controls.ListView1->setModel(&m_jobs);
    m_options->addButton(m_controls.Option1);
    m_options->addButton(m_controls.Option2);
    m_options->setExclusive(true);
    // Option1 is the choice until Form_Load restores the stored pair.
    m_controls.Option1->setChecked(true);

    connectControls();
    watchPointerHover();
    addShortcuts();
    // Every move and resize restarts this single-shot timer, so placement is saved once, 500 ms
    // after the last change, not at each step of a drag.
    m_placementPause->setSingleShot(true);
    m_placementPause->setInterval(500);
    connect(m_placementPause, &QTimer::timeout, this, [this] { saveWindowPlacement(); });
}

Form1::~Form1() = default;

void Form1::connectControls() {
    const Form1Controls& c = m_controls;
    connect(c.Option1, &QRadioButton::clicked, this, [this] { Option1_Click(); });
    connect(c.Option2, &QRadioButton::clicked, this, [this] { Option2_Click(); });
    connect(c.Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
    connect(c.PushButton9, &QPushButton::clicked, this, [this] { PushButton9_Click(); });
    connect(c.PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
    connect(c.PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
    connect(c.PushButton4, &QPushButton::clicked, this, [this] { PushButton4_Click(); });
    connect(c.PushButton6, &QPushButton::clicked, this, [this] { PushButton6_Click(); });
    connect(c.PushButton7, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
    connect(c.ListView1, &QTreeView::pressed, this, [this] { ListView1_ItemClick(); });

    c.ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(c.ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The request point is in viewport coordinates, so it is mapped from the viewport, not
        // from the view, before the menu pops up.
        ListView1_ContextMenu()->popup(m_controls.ListView1->viewport()->mapToGlobal(at));
    });
    // Keys reach the view itself while mouse moves and drops reach its viewport, so both carry the
    // filter and both accept drops; tracking on the viewport delivers moves with no button held.
    c.ListView1->installEventFilter(this);
    c.ListView1->viewport()->installEventFilter(this);
    c.ListView1->setAcceptDrops(true);
    c.ListView1->viewport()->setAcceptDrops(true);
    c.ListView1->viewport()->setMouseTracking(true);
}

void Form1::watchPointerHover() {
    const Form1Controls& c = m_controls;
    for (QWidget* widget :
         {static_cast<QWidget*>(this), static_cast<QWidget*>(c.Frame3),
          static_cast<QWidget*>(c.Frame5), static_cast<QWidget*>(c.PushButton1),
          static_cast<QWidget*>(c.PushButton2), static_cast<QWidget*>(c.PushButton4),
          static_cast<QWidget*>(c.PushButton6), static_cast<QWidget*>(c.PushButton7),
          static_cast<QWidget*>(c.PushButton9)}) {
        widget->setMouseTracking(true);
        // Tracking makes moves arrive with no button held; the window itself is not filtered, its
        // own moves go through mouseMoveEvent.
        if (widget != this) widget->installEventFilter(this);
    }
}

// The chosen pointer is kept in m_mousePointer so the hover code can skip setting a cursor already
// shown; Custom falls back to Qt's pointing hand when Form_Load loaded no hand cursor.
void Form1::setMousePointer(int pointer) {
    m_mousePointer = pointer;
    switch (pointer) {
        case MousePointer::Busy:
            setCursor(Qt::WaitCursor);
            break;
        case MousePointer::Custom:
            setCursor(m_handCursor ? *m_handCursor : QCursor(Qt::PointingHandCursor));
            break;
        default:
            unsetCursor();
            break;
    }
}

OutputChoice Form1::outputChoice() {
    OutputChoice choice;
    choice.toFolder = m_controls.Option1->isChecked();
    choice.besideSource = m_controls.Option2->isChecked();
    choice.folder = m_controls.Text1->text();
    return choice;
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    const Form1Controls& c = m_controls;
    // Viewport events are handled wholly by listViewportEvent, whose answer decides whether the
    // view still sees them.
    if (watched == c.ListView1->viewport()) return listViewportEvent(event);
    if (watched == c.ListView1) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Every key goes to ListView1_KeyDown, but only Delete is consumed; arrows and other
            // keys still reach the view.
            ListView1_KeyDown(key);
            return key == Qt::Key_Delete;
        }
        return false;
    }

    // The hover rule: the hand over the buttons, the arrow over the background and the frames,
    // neither while the window is busy. A move that a button passes on to its frame is not a
    // move over the frame.
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::Enter) return false;
    if (busy()) return false;
    const bool overButton = watched == c.PushButton1 || watched == c.PushButton2 ||
                            watched == c.PushButton4 || watched == c.PushButton6 ||
                            watched == c.PushButton7 || watched == c.PushButton9;
    if (overButton) {
        if (m_mousePointer != MousePointer::Custom) setMousePointer(MousePointer::Custom);
    } else if (watched == c.Frame3 || watched == c.Frame5) {
        auto* frame = static_cast<QWidget*>(watched);
        // Enter always counts; a move counts only when childAt finds no control under its point in
        // the frame's coordinates.
        const bool onFrameItself =
            event->type() == QEvent::Enter ||
            frame->childAt(static_cast<QMouseEvent*>(event)->position().toPoint()) == nullptr;
        if (onFrameItself && m_mousePointer != MousePointer::Default)
            setMousePointer(MousePointer::Default);
    }
    // Hover handling never consumes the event, so the watched widget still gets it.
    return false;
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
    // Moves over a control that the control passes on reach the window too; only the bare
    // background counts.
    if (!busy() && m_mousePointer != MousePointer::Default &&
        childAt(event->position().toPoint()) == nullptr)
        setMousePointer(MousePointer::Default);
    QWidget::mouseMoveEvent(event);
}

void Form1::resizeEvent(QResizeEvent* event) {
    // Controls are laid out again for every new size; while m_placement is empty no save is
    // started.
    ArrangeForm1(m_controls, event->size());
    if (!m_placement.isEmpty()) m_placementPause->start();
    QWidget::resizeEvent(event);
}

void Form1::moveEvent(QMoveEvent* event) {
    if (!m_placement.isEmpty()) m_placementPause->start();
    QWidget::moveEvent(event);
}

void Form1::closeEvent(QCloseEvent* event) {
    if (m_run->Converting()) {
        // On Yes the run ends its tool and removes what it staged; the window closes
        // afterwards. On No the run goes on.
        event->ignore();
        // m_closeWhenIdle keeps a second close from asking again; PushButton2_Click closes the
        // window once the run has returned and is no longer converting.
        if (!m_closeWhenIdle && askToStopRun(ConversionRun::StopReport::Quiet))
            m_closeWhenIdle = true;
        return;
    }
    // Placement is saved directly here, without waiting for the 500 ms pause.
    saveWindowPlacement();
    QWidget::closeEvent(event);
}

void Form1::Form_Load() {
    GuardedProcedure g(m_services.dialogs, stampOf("Form_Load"));
    const QString folder = m_services.programFolder;

    g(100, [&] { ApplySkin(this, m_skin, folder); });
    g(102, [&] {
        const QString hand = JoinPath(folder, QStringLiteral("HAND-M.CUR"));
        // Without the file m_handCursor stays empty and the hand pointer falls back to Qt's own.
        if (PathExists(hand)) m_handCursor = LoadCursorFile(hand);
    });
    g(104, [&] { MaybeOpenHomePage(); });
    g(106, [&] {
        if (m_services.settings.read(QStringLiteral("Snapshot")).isEmpty())
            RecordSampleRoster(folder, m_services.settings);
    });
    g(108, [&] {
        if (m_services.settings.read(QStringLiteral("Snapshot")).isEmpty())
            RecordSampleRoster(folder, m_services.settings);
    });
    g(110, [&] { setWindowTitle(QString::fromLatin1(kProductName)); });
    g(112, [&] {
        const QString iconPath = JoinPath(folder, QStringLiteral("vellumcraft.png"));
        if (PathExists(iconPath)) setWindowIcon(QIcon(iconPath));
    });
    g(114, [&] { SetAppTitle(QString::fromLatin1(kProductName)); });
    g(116, [&] {
        m_jobs.setHeader(QString::fromLatin1(kColumnHeader));
        m_controls.ListView1->header()->resizeSection(0, TwipsToPixels(kColumnWidthTwips));
    });
    g(118, [&] {
        // Setting the text fires textChanged, so Text1_Change writes the restored folder, or the
        // desktop default, straight back to settings.
        m_controls.Text1->setText(
            m_services.settings.read(QStringLiteral("Text1"), DesktopFolder()));
    });
    // Choosing Option1 writes both option keys at once, so Option2's stored value is taken
    // before that: the pair restored is the pair that was stored.
    std::optional<QString> storedOption2;
    g(120, [&] {
        storedOption2 = m_services.settings.read(QStringLiteral("Option2"), QStringLiteral("0"));
        const QString option1 =
            m_services.settings.read(QStringLiteral("Option1"), QStringLiteral("1"));
        // A true value checks Option1 and runs OptionClicked, which writes both option keys; e.g.
        // stored values reading false for Option1 and true for Option2: step 120 unchecks Option1,
        // leaving neither checked, and step 122 checks Option2 and writes that pair.
        setOptionValue(m_controls.Option1, toBool(option1));
    });
    g(122, [&] {
        // storedOption2 is empty only when step 120 failed before reading Option2, and then the
        // key is read here.
        const QString option2 = storedOption2 ? *storedOption2
                                              : m_services.settings.read(QStringLiteral("Option2"),
                                                                         QStringLiteral("0"));
        setOptionValue(m_controls.Option2, toBool(option2));
    });
    // The folder frame is usable only while output goes to that folder.
    g(124, [&] { m_controls.Frame3->setEnabled(m_controls.Option1->isChecked()); });
}

void Form1::MaybeOpenHomePage() {
    // A supplied drawPercent replaces the random draw, which gives 1 to 100.
    const int draw = m_services.drawPercent
                         ? m_services.drawPercent()
                         : static_cast<int>(QRandomGenerator::global()->bounded(100)) + 1;
    if (draw == kHomePageNumber)
        openUrl(
            QUrl::fromLocalFile(JoinPath(m_services.programFolder, QStringLiteral("help.html"))));
}

bool Form1::openUrl(const QUrl& url) {
    // A supplied openUrl service replaces the desktop one; false means the URL was not opened.
    return m_services.openUrl ? m_services.openUrl(url) : QDesktopServices::openUrl(url);
}

void Form1::setOptionValue(QRadioButton* option, bool value) {
    if (value) {
        option->setChecked(true);
        OptionClicked();
        return;
    }
    // Clearing an option writes nothing to settings; clearing one that is not checked does
    // nothing.
    if (!option->isChecked()) return;
    // An exclusive group keeps its chosen button; let go of it for a moment.
    m_options->setExclusive(false);
    option->setChecked(false);
    m_options->setExclusive(true);
}

void Form1::Option1_Click() {
    OptionClicked();
}

void Form1::Option2_Click() {
    OptionClicked();
}

void Form1::OptionClicked() {
    // Both keys are written on every click, so the stored pair matches the buttons; Frame3 then
    // follows Option1.
    storeSetting("OptionClicked", QStringLiteral("Option1"),
                 boolText(m_controls.Option1->isChecked()));
    storeSetting("OptionClicked", QStringLiteral("Option2"),
                 boolText(m_controls.Option2->isChecked()));
    m_controls.Frame3->setEnabled(m_controls.Option1->isChecked());
}

void Form1::Text1_Change() {
    storeSetting("Text1_Change", QStringLiteral("Text1"), m_controls.Text1->text());
}

void Form1::storeSetting(const char* procedure, const QString& key, const QString& value) {
    try {
        m_services.settings.write(key, value);
    } catch (const Fault&) {
        // A settings file that refuses writes must not end the window: the choice still holds
        // for this session. Said once, not at every keystroke.
        if (m_settingsWriteReported) return;
        m_settingsWriteReported = true;
        // The fault is captured and rethrown inside a guarded step so it is reported under the
        // caller's stamp like any other fault; the flag is window-wide, so one report covers every
        // key.
        const std::exception_ptr fault = std::current_exception();
        GuardedProcedure g(m_services.dialogs, stampOf(procedure));
        g(100, [&] { std::rethrow_exception(fault); });
    }
}

void Form1::PushButton9_Click() {
    GuardedProcedure g(m_services.dialogs, stampOf("PushButton9_Click"));
    QString chosen;
    // The last browsed folder is read again at each click and offered as the dialog's start.
    g(100, [&] { m_lastFolderDot = m_services.settings.read(QStringLiteral("LastFolderDot")); });
    g(102, [&] {
        chosen =
            m_services.dialogs.browseFolder(QString::fromLatin1(kBrowsePrompt), m_lastFolderDot);
    });
    // With no folder chosen, nothing is stored or changed.
    if (chosen.isEmpty()) return;
    g(104, [&] {
        m_lastFolderDot = chosen;
        m_services.settings.write(QStringLiteral("LastFolderDot"), chosen);
    });
    // The folder is stored as chosen but shown with a trailing separator; the new text also
    // reaches settings through Text1_Change.
    g(106, [&] { m_controls.Text1->setText(WithTrailingSeparator(chosen)); });
}

void Form1::PushButton1_Click() {
    // A locked list ignores the click before any dialog appears.
    if (listLocked()) return;
    GuardedProcedure g(m_services.dialogs, stampOf("PushButton1_Click"));
    Dialogs::OpenFilesRequest request;
    request.title = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
    request.filter = QStringLiteral("DjVu (*.djvu)|*.djvu|");
    request.multiSelect = true;

    QString text;
    bool tooMany = false;
    g(100, [&] {
        try {
            text = m_services.dialogs.openFiles(request);
        } catch (const Fault& fault) {
            // Only a too-small name buffer is turned into the advice below; any other fault is
            // rethrown to the guarded step.
            if (fault.number() != FaultNumber::FileNameBufferTooSmall) throw;
            tooMany = true;
        }
    });
    if (tooMany) {
        m_services.dialogs.message(QStringLiteral("You've selected too many files to add.") +
                                   QStringLiteral("\r\r") +
                                   QStringLiteral("Please try adding via the \"Add All\" button."));
        return;
    }
    if (text.isEmpty()) return;

    QStringList paths;
    // The dialog text is a folder followed by NUL-separated names, or one full path; each
    // resulting path is appended in its own guarded step.
    g(102, [&] { paths = OpenFilesTextToPaths(text, nativeStyle()); });
    for (const QString& path : paths) g(104, [&] { m_jobs.append(path); });
}

void Form1::PushButton2_Click() {
    try {
        // The run works on the list as it stands now, whatever happens to the window's list
        // while it runs.
        const JobListModel snapshot(m_jobs.paths());
        m_run->PushButton2_Click(snapshot);
    } catch (const Interruption&) {
        // The run was stopped because the window is closing; it has cleaned up after itself.
    }
    // A close asked for during the run is carried out here, once the run has returned and stopped
    // converting; closeEvent then lets it through.
    if (m_closeWhenIdle && !m_run->Converting()) {
        close();
        return;
    }
    addWaitingPaths();
}

void Form1::PushButton4_Click() {
    if (listLocked()) return;
    GuardedProcedure g(m_services.dialogs, stampOf("PushButton4_Click"));
    const QString pattern = QStringLiteral("*.djvu");
    QString chosen;
    g(100, [&] { m_lastFolder = m_services.settings.read(QStringLiteral("LastFolder")); });
    g(102, [&] {
        chosen = m_services.dialogs.browseFolder(QString::fromLatin1(kBrowsePrompt), m_lastFolder);
    });
    if (chosen.isEmpty()) return;
    g(104, [&] {
        m_lastFolder = chosen;
        m_services.settings.write(QStringLiteral("LastFolder"), chosen);
    });
    // The busy pointer covers the folder walk in step 108.
    g(106, [&] { setMousePointer(MousePointer::Busy); });
    g(108, [&] { AddFolderFiles(chosen, pattern, m_jobs, m_services.pump, m_services.dialogs); });
    g(110, [&] { setMousePointer(MousePointer::Default); });
    addWaitingPaths();
}

void Form1::PushButton6_Click() {
    GuardedProcedure g(m_services.dialogs, stampOf("PushButton6_Click"));
    g(100, [&] {
        // Unlike the adders, the lock is checked inside the guarded step, and a busy window also
        // keeps its list.
        if (!busy() && !listLocked()) m_jobs.clear();
    });
}

void Form1::PushButton7_Click() {
    if (listLocked()) return;
    GuardedProcedure g(m_services.dialogs, stampOf("PushButton7_Click"));
    Dialogs::Answer answer = Dialogs::Answer::No;
    g(100, [&] {
        // A roster recorded before the program folder moved names files that are gone; the
        // samples that came along with the program take their place.
        RenewSampleRoster(m_services.programFolder, m_services.settings);
        AddSampleFiles(m_services.settings, m_jobs);
    });
    g(102, [&] {
        // The sample files are already in the list before this question, whatever the answer.
        answer = m_services.dialogs.message(QString::fromLatin1(kSampleFolderQuestion), QString(),
                                            Dialogs::Buttons::YesNo, Dialogs::Icon::None);
    });
    g(104, [&] {
        if (answer != Dialogs::Answer::Yes) return;
        const QString folder = WithTrailingSeparator(SampleFolder(m_services.programFolder));
        // When the folder cannot be opened, its path is shown instead so it can be found by hand.
        if (!openUrl(QUrl::fromLocalFile(folder)))
            m_services.dialogs.message(
                QString::fromLatin1(kSampleFolderNotOpened) + QStringLiteral("\r\r") + folder,
                QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Warning);
    });
}

}  // namespace vc
