/*
 * Supplies what the main-window tests share: one offscreen application whose home, configuration
 * and data folders point into a temporary folder, printers that show Qt strings, lists and rects
 * readably in failures, a file writer, and a fixture that builds Form1 over scripted dialogs, a
 * settings file and a program folder. A test first prepares files, settings or the draw number,
 * then calls loadedForm, which builds a new window and runs its start-up. Each call replaces the
 * previous window, and later calls see whatever the earlier windows wrote to the same settings
 * file.
 */
#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <ostream>
#include <vector>

#include "convert/processlauncher.h"
#include "convert/runner.h"
#include "countingeventpump.h"
#include "fakedialogs.h"
#include "mainwindow/form1.h"
#include "mainwindow/settingsstore.h"

// Readable values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '{';
    for (const QString& text : list) *out << ' ' << '"' << text.toStdString() << '"';
    *out << " }";
}
inline void PrintTo(const QRect& r, std::ostream* out) {
    *out << '(' << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ')';
}

namespace vc::test {

// One application for the whole test program, with the home, configuration and desktop
// folders moved into a temporary folder so that nothing of the real user is touched.
inline void EnsureApplication() {
    // Only the first call builds the application; later calls return at once.
    if (QApplication::instance() != nullptr) return;
    // Static, so the folders outlive every test until the program ends.
    static QTemporaryDir home;
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(path);
        // Owner-only permissions, which Qt expects of XDG_RUNTIME_DIR.
        QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // HOME is the temporary folder itself; the others are its subfolders, named after the
        // variables in lower case.
        qputenv(name, (QString::fromLatin1(name) == QLatin1String("HOME") ? home.path() : path)
                          .toLocal8Bit());
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so they are static; the application itself
    // is never deleted and lives until exit.
    static int argc = 1;
    static char program[] = "vellumcraft_widget_test";
    static char* argv[] = {program, nullptr};
    new QApplication(argc, argv);
}

inline void WriteFile(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT_TRUE here ends only WriteFile, not the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A main window over scripted dialogs, a settings file and a program folder, all in a
// temporary folder.
class Form1Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(m_temp.isValid());
        programFolder = m_temp.filePath(QStringLiteral("program"));
        QDir().mkpath(programFolder);
        iniFile = m_temp.filePath(QStringLiteral("Marrowind.ini"));
        settings = std::make_unique<SettingsStore>(iniFile);
    }

    Form1& makeForm() {
        // The draw and opener callbacks read the members when they are called, so a test may
        // change draw or openerInstalled after set-up; every URL the window asks to open is
        // recorded.
        form = std::make_unique<Form1>(Form1Services{dialogs, *settings, pump, launcher, ticker,
                                                     programFolder, [this] { return draw; },
                                                     [this](const QUrl& url) {
                                                         opened.push_back(url);
                                                         return openerInstalled;
                                                     }});
        return *form;
    }

    Form1& loadedForm() {
        makeForm();
        form->Form_Load();
        return *form;
    }

    // The keys the window has written, as the settings file holds them.
    QStringList storedKeys() const {
        // Reads the file directly rather than through the store, to see what is actually written
        // on disk.
        QSettings file(iniFile, QSettings::IniFormat);
        file.beginGroup(QStringLiteral("Vellumcraft"));
        QStringList keys = file.childKeys();
        keys.sort();
        return keys;
    }

    QString stored(const QString& key) const {
        // <absent> marks a key that was never written, as distinct from an empty value.
        return settings->read(key, QStringLiteral("<absent>"));
    }

    QString path(const QString& relative) const { return m_temp.filePath(relative); }

    QTemporaryDir m_temp;
    QString programFolder;
    QString iniFile;
    std::unique_ptr<SettingsStore> settings;
    FakeDialogs dialogs;
    CountingEventPump pump;
    ProcessLauncher launcher;
    RealTicker ticker;
    // Any number but 7, so start-up opens no help page unless a test asks for it.
    int draw = 50;
    std::vector<QUrl> opened;
    bool openerInstalled = true;  // false: the desktop has nothing that opens a folder
    std::unique_ptr<Form1> form;
};

}  // namespace vc::test
