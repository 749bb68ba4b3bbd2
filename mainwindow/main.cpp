// The window program: one main window; closing it ends the program.
//   vellumcraft [FILE | FOLDER]...
// adds the files (a folder is scanned for DjVu files) to the list once the window has started;
// when a window is already open, the files go to that one instead.
#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <cstdio>

#include "common/eventpump.h"
#include "common/paths.h"
#include "convert/processlauncher.h"
#include "convert/runner.h"
#include "mainwindow/form1.h"
#include "mainwindow/instancechannel.h"
#include "mainwindow/qtdialogs.h"
#include "mainwindow/settingsstore.h"
#include "startup/layout.h"

namespace {

constexpr const char* kUsage =
    "Usage: vellumcraft [FILE | FOLDER]...\n"
    "Opens the window that converts DjVu documents to PDF, with the FILEs and the DjVu files\n"
    "of each FOLDER in its list. When the window is open already, they join its list.\n";

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumcraft"));
    QApplication::setApplicationVersion(QStringLiteral(VELLUMCRAFT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vellumcraft"));

    // Paths as typed are relative to where the command was started; the window (this one or
    // the one already open) needs them whole.
    QStringList paths;
    bool onlyPaths = false;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (!onlyPaths && argument == QStringLiteral("--")) {
            onlyPaths = true;
        } else if (!onlyPaths &&
                   (argument == QStringLiteral("--help") || argument == QStringLiteral("-h"))) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!onlyPaths && argument == QStringLiteral("--version")) {
            std::printf("vellumcraft %s\n", VELLUMCRAFT_VERSION);
            return 0;
        } else {
            paths << QFileInfo(argument).absoluteFilePath();
        }
    }
    vc::InstanceChannel channel(vc::InstanceChannel::DefaultSocketPath());
    if (channel.handOverOrListen(paths)) return 0;

    // The window's caption font for the dialogs too.
    QFont font(vc::CaptionFontFamily());
    font.setPointSize(9);
    QApplication::setFont(font);

    vc::QtDialogs dialogs;
    vc::SettingsStore settings;
    vc::QtEventPump pump;
    vc::ProcessLauncher launcher;
    vc::RealTicker ticker;

    vc::Form1 form({dialogs, settings, pump, launcher, ticker, vc::ProgramFolder(), {}, {}});
    dialogs.setOwner(&form);
    // Paths that arrive during start-up wait behind the window's own.
    QStringList early;
    bool started = false;
    QObject::connect(&channel, &vc::InstanceChannel::pathsArrived, &form,
                     [&](const QStringList& arrived) {
                         if (!started) {
                             early += arrived;
                             return;
                         }
                         form.addFromOutside(arrived);
                         form.raise();
                         form.activateWindow();
                     });
    form.Form_Load();
    form.restoreWindowPlacement();
    form.show();
    started = true;
    form.addFromOutside(paths + early);
    return QApplication::exec();
}
