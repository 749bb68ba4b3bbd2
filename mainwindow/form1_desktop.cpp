// What the window does as a desktop program: keyboard shortcuts, files handed in from outside,
// its remembered place on the screen, the help page, and stopping a run.
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include "common/errorreport.h"
#include "common/fault.h"
#include "common/paths.h"
#include "joblist/folderscan.h"
#include "mainwindow/form1.h"
#include "mainwindow/settingsstore.h"
#include "mainwindow/windowplacement.h"

namespace vc {

namespace {

constexpr const char* kStopQuestion =
    "Stop converting? The file in progress is abandoned; finished PDFs are kept.";
constexpr const char* kPlacementKey = "WindowPlacement";

}  // namespace

void Form1::addShortcuts() {
    // Shortcuts only: no caption changes for them. A text box keeps the keys it edits with.
    const auto add = [this](const QKeySequence& keys, auto handler) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, handler);
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { PushButton1_Click(); });
    add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [this] { PushButton4_Click(); });
    add(QKeySequence(Qt::Key_Delete), [this] { ListView1_KeyDown(Qt::Key_Delete); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { m_controls.PushButton2->click(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Enter), [this] { m_controls.PushButton2->click(); });
    add(QKeySequence(Qt::Key_F1), [this] { openHelpPage(); });
    add(QKeySequence(Qt::Key_Escape), [this] { askToStopRun(ConversionRun::StopReport::Shown); });
}

bool Form1::askToStopRun(ConversionRun::StopReport report) {
    if (!m_run->Converting() || m_askingToStop) return false;
    m_askingToStop = true;
    const auto asked = qScopeGuard([this] { m_askingToStop = false; });
    const Dialogs::Answer answer =
        m_services.dialogs.message(QString::fromLatin1(kStopQuestion), QString(),
                                   Dialogs::Buttons::YesNo, Dialogs::Icon::Question);
    // The run may have ended by itself while the question was open.
    if (answer != Dialogs::Answer::Yes || !m_run->Converting()) return false;
    m_run->requestStop(report);
    return true;
}

void Form1::addFromOutside(const QStringList& paths) {
    m_waitingPaths += paths;
    addWaitingPaths();
}

void Form1::addWaitingPaths() {
    // A run or a folder scan is working through the list: the paths wait for its end.
    if (m_addingPaths || listLocked() || busy()) return;
    m_addingPaths = true;
    const auto done = qScopeGuard([this] { m_addingPaths = false; });
    GuardedProcedure g(m_services.dialogs, stampOf("addFromOutside"));
    QStringList missing;
    // The scan lets the window's events in, and with them more paths from outside.
    while (!m_waitingPaths.isEmpty()) {
        const QString path = m_waitingPaths.takeFirst();
        if (IsFolder(path)) {
            g(100, [&] { setMousePointer(MousePointer::Busy); });
            g(102, [&] {
                AddFolderFiles(path, QStringLiteral("*.djvu"), m_jobs, m_services.pump,
                               m_services.dialogs);
            });
            g(104, [&] { setMousePointer(MousePointer::Default); });
        } else if (QFileInfo(path).isFile()) {
            g(106, [&] { m_jobs.append(path); });
        } else {
            missing << path;
        }
    }
    if (!missing.isEmpty())
        m_services.dialogs.message(QStringLiteral("Not found, so not added:") +
                                       QStringLiteral("\r\r") + missing.join(QLatin1Char('\r')),
                                   QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Warning);
}

void Form1::restoreWindowPlacement() {
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens << screen->geometry();
    QString stored;
    try {
        stored = m_services.settings.read(QString::fromLatin1(kPlacementKey));
    } catch (const Fault&) {
        return;  // the window opens at its own size, as on a first start
    }
    if (const auto placement = PlacementToRestore(stored, screens, minimumSize())) {
        move(placement->topLeft());
        resize(placement->size());
    }
}

void Form1::showEvent(QShowEvent* event) {
    if (m_placement.isEmpty()) m_placement = PlacementText(QRect(pos(), size()));
    QWidget::showEvent(event);
}

void Form1::saveWindowPlacement() {
    m_placementPause->stop();
    const QString placement = PlacementText(QRect(pos(), size()));
    if (m_placement.isEmpty() || placement == m_placement) return;
    m_placement = placement;
    storeSetting("saveWindowPlacement", QString::fromLatin1(kPlacementKey), placement);
}

void Form1::openHelpPage() {
    const QString page = JoinPath(m_services.programFolder, QStringLiteral("help.html"));
    if (PathExists(page) && openUrl(QUrl::fromLocalFile(page))) return;
    m_services.dialogs.message(QStringLiteral("The help page could not be opened.\r\r") + page,
                               QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Warning);
}

void Form1::openFolder(const QString& folder) {
    if (openUrl(QUrl::fromLocalFile(folder))) return;
    m_services.dialogs.message(QStringLiteral("The folder could not be opened.\r\r") + folder,
                               QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Warning);
}

}  // namespace vc
