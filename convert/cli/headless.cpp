#include "convert/cli/headless.h"

#include <unistd.h>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "joblist/joblistmodel.h"

namespace vc {

void HeadlessHost::setText(const QString& text) {
    // Only the start of each job is worth a line; the "Please wait.." ticks are not.
    if (text != m_text && text.startsWith(QStringLiteral("Processing: ")) &&
        !text.contains(QStringLiteral("Please wait.. ")))
        std::fprintf(m_out, "%s\n", text.toLocal8Bit().constData());
    m_text = text;
}

void HeadlessHost::setDetail(const QString& detail) {
    const auto now = std::chrono::steady_clock::now();
    if (detail.isEmpty() || now - m_detailShown < std::chrono::seconds(1)) return;
    m_detailShown = now;
    std::fprintf(m_out, "%s\n", detail.toLocal8Bit().constData());
}

Dialogs::Answer HeadlessHost::message(const QString& text, const QString&, Buttons buttons, Icon) {
    m_lastMessage = text;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::fprintf(m_out, "%s\n", shown.toLocal8Bit().constData());
    std::fflush(m_out);
    return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
}

HeadlessOptions ParseHeadlessArguments(const QStringList& arguments) {
    HeadlessOptions options;
    auto bad = [&options](const QString& why) {
        options.action = HeadlessOptions::Action::BadUsage;
        options.error = why;
        return options;
    };
    bool onlyFiles = false;
    bool placed = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (onlyFiles || !a.startsWith(QLatin1Char('-')) || a == QStringLiteral("-")) {
            options.files << a;
        } else if (a == QStringLiteral("--")) {
            onlyFiles = true;
        } else if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            options.action = HeadlessOptions::Action::Help;
            return options;
        } else if (a == QStringLiteral("--version")) {
            options.action = HeadlessOptions::Action::Version;
            return options;
        } else if (a == QStringLiteral("--jobs") || a.startsWith(QStringLiteral("--jobs="))) {
            QString value;
            if (a == QStringLiteral("--jobs")) {
                if (i + 1 >= arguments.size()) return bad(QStringLiteral("--jobs needs a number"));
                value = arguments.at(++i);
            } else {
                value = a.mid(7);
            }
            bool ok = false;
            options.jobs = value.toInt(&ok);
            if (!ok || options.jobs < 1 || options.jobs > 256)
                return bad(QStringLiteral("--jobs needs a number from 1 to 256"));
        } else if (a == QStringLiteral("--beside")) {
            if (placed) return bad(QStringLiteral("--to and --beside exclude each other"));
            placed = true;
            options.choice = {false, true, {}};
        } else if (a == QStringLiteral("--to") || a.startsWith(QStringLiteral("--to="))) {
            if (placed) return bad(QStringLiteral("--to and --beside exclude each other"));
            QString folder;
            if (a == QStringLiteral("--to")) {
                if (i + 1 >= arguments.size()) return bad(QStringLiteral("--to needs a folder"));
                folder = arguments.at(++i);
            } else {
                folder = a.mid(5);
            }
            if (folder.isEmpty()) return bad(QStringLiteral("--to needs a folder"));
            placed = true;
            options.choice = {true, false, folder};
        } else {
            return bad(QStringLiteral("unknown option %1").arg(a));
        }
    }
    if (options.files.isEmpty()) return bad(QStringLiteral("no DjVu file given"));
    return options;
}

QString HeadlessUsage() {
    return QStringLiteral(
        "Usage: vellumcraft-convert [--to DIR | --beside] [--jobs N] FILE...\n"
        "Converts each DjVu FILE into a PDF, in order.\n"
        "\n"
        "  --to DIR     write every PDF into the folder DIR\n"
        "  --beside     write each PDF beside its DjVu file (the default)\n"
        "  --jobs N     convert N files at once (default: two per processor core), but\n"
        "               never more than one per 300 MB of the machine's memory\n"
        "  --help       show this help and exit\n"
        "  --version    show the version and exit\n"
        "\n"
        "Exit status: 0 when every file converted completely, 1 when any file failed or\n"
        "lost pages, 2 on bad usage.\n");
}

int JobsAtOnce(int requested, int cores, qint64 memoryBytes) {
    int jobs = requested > 0 ? requested : 2 * std::max(1, cores);
    if (memoryBytes > 0)
        jobs = static_cast<int>(std::min<qint64>(jobs, memoryBytes / kMemoryPerJob));
    return std::max(1, jobs);
}

qint64 PhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? qint64{pages} * pageSize : 0;
}

std::unique_ptr<RunReport> RunHeadless(const HeadlessOptions& options, int jobs, std::FILE* out,
                                       std::atomic<bool>& stop) {
    if (!OutputLocationAccepted(options.choice)) {
        // Refused once here rather than by every run.
        std::fprintf(out, "%s\n", kMissingFolderMessage);
        return nullptr;
    }
    // Paths as typed are relative to where the command was started; the run needs them whole so
    // that each PDF lands beside its DjVu (or in the folder given), wherever the tools run.
    JobListModel list;
    for (const QString& file : options.files) list.append(QFileInfo(file).absoluteFilePath());
    jobs = std::clamp(jobs, 1, static_cast<int>(options.files.size()));
    if (jobs > 1) {
        // Each decoder renders its pages on all cores; several at once share them.
        const int cores = std::max(1, QThread::idealThreadCount());
        qputenv("VELLUMCRAFT_THREADS", QByteArray::number(std::max(1, cores / jobs)));
    }

    ProcessLauncher launcher;
    std::vector<std::unique_ptr<HeadlessHost>> hosts;
    std::vector<std::unique_ptr<RealTicker>> tickers;
    std::vector<std::unique_ptr<ConversionRun>> runs;
    for (int k = 0; k < jobs; ++k) {
        hosts.push_back(std::make_unique<HeadlessHost>(options.choice, out));
        tickers.push_back(std::make_unique<RealTicker>());
        runs.push_back(std::make_unique<ConversionRun>(*hosts.back(), launcher, *tickers.back(),
                                                       RunSharing{k, jobs, jobs == 1}));
    }

    std::vector<std::unique_ptr<RunReport>> reports(static_cast<size_t>(jobs));
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Passes a stop request (a signal) on to every run.
    std::thread watcher([&] {
        std::unique_lock lock(mutex);
        while (!done.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished; })) {
            if (stop)
                for (auto& run : runs) run->requestStop();
        }
    });
    std::vector<std::thread> workers;
    for (int k = 1; k < jobs; ++k)
        workers.emplace_back([&, k] { reports[k] = runs[k]->PushButton2_Click(list); });
    reports[0] = runs[0]->PushButton2_Click(list);
    for (std::thread& w : workers) w.join();
    {
        const std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_one();
    watcher.join();

    if (!reports[0]) return nullptr;
    for (int k = 1; k < jobs; ++k)
        if (reports[k]) reports[0]->merge(*reports[k]);
    if (jobs > 1 && !reports[0]->stopped) {
        QString text = FinalReportText(*reports[0]);
        std::fprintf(out, "%s\n", text.toLocal8Bit().constData());
        std::fflush(out);
    }
    return std::move(reports[0]);
}

}  // namespace vc
