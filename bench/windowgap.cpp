// How alive the window stays during a run: converts one document through the real window and
// its real event loop, and reports the longest gap between two events the loop processed.
//
//   vellumcraft-windowgap BOOK.djvu [OUTPUT_FOLDER]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/eventpump.h"
#include "common/paths.h"
#include "convert/processlauncher.h"
#include "convert/runner.h"
#include "mainwindow/form1.h"
#include "mainwindow/settingsstore.h"
#include "startup/layout.h"

namespace {

// Answers every box at once, and remembers the last text.
class AnsweringDialogs final : public vc::Dialogs {
public:
    QString last;
    Answer message(const QString& text, const QString&, Buttons buttons, Icon) override {
        last = text;
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }
    QString openFiles(const OpenFilesRequest&) override { return {}; }
    QString browseFolder(const QString&, const QString&) override { return {}; }
};

// Notes the time between consecutive events delivered by the loop while armed.
class GapMeter final : public QObject {
public:
    bool armed = false;
    std::vector<qint64> gaps;  // microseconds

    bool eventFilter(QObject*, QEvent*) override {
        if (armed) {
            const qint64 now = m_clock.nsecsElapsed() / 1000;
            if (m_last >= 0) gaps.push_back(now - m_last);
            m_last = now;
        }
        return false;
    }
    void start() {
        m_clock.start();
        m_last = -1;
        armed = true;
    }

private:
    QElapsedTimer m_clock;
    qint64 m_last = -1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vellumcraft-windowgap BOOK.djvu [OUTPUT_FOLDER]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QTemporaryDir temp;
    const QString outFolder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.filePath("out");
    QDir().mkpath(outFolder);

    AnsweringDialogs dialogs;
    vc::SettingsStore settings(temp.filePath("Marrowind.ini"));
    vc::QtEventPump pump;
    vc::ProcessLauncher launcher;
    vc::RealTicker ticker;
    vc::Form1 form({dialogs, settings, pump, launcher, ticker, vc::ProgramFolder(),
                    [] { return 50; }, [](const QUrl&) { return true; }});
    form.Form_Load();
    form.show();
    form.controls().Text1->setText(outFolder);
    form.jobs().append(QString::fromLocal8Bit(argv[1]));

    GapMeter meter;
    app.installEventFilter(&meter);
    // Something is always waiting to be processed, as mouse moves and repaints would be.
    QTimer heartbeat;
    heartbeat.start(5);

    QElapsedTimer wall;
    QTimer::singleShot(200, [&] {
        meter.start();
        wall.start();
        form.controls().PushButton2->click();
        meter.armed = false;
        QApplication::quit();
    });
    QApplication::exec();

    std::vector<qint64> gaps = meter.gaps;
    std::sort(gaps.begin(), gaps.end());
    const auto at = [&](double q) {
        return gaps.empty() ? 0.0 : gaps[static_cast<size_t>(q * (gaps.size() - 1))] / 1000.0;
    };
    std::printf(
        "run %.2f s, %zu events, longest gap %.1f ms, 99th percentile %.1f ms, median %.2f ms\n",
        wall.elapsed() / 1000.0, gaps.size(), at(1.0), at(0.99), at(0.5));
    std::printf("final box: %s\n", dialogs.last.left(60).toLocal8Bit().constData());
    return 0;
}
