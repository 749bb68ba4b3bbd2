// The window program: one main window; closing it ends the program.
#include <QApplication>
#include <QFont>

#include "common/eventpump.h"
#include "common/paths.h"
#include "convert/processlauncher.h"
#include "convert/runner.h"
#include "mainwindow/form1.h"
#include "mainwindow/qtdialogs.h"
#include "mainwindow/settingsstore.h"
#include "startup/layout.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumcraft"));
    QApplication::setDesktopFileName(QStringLiteral("vellumcraft"));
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
    form.Form_Load();
    form.show();
    return QApplication::exec();
}
