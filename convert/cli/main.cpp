// vellumcraft-convert: the conversion run of the window, without the window.
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "convert/cli/headless.h"
#include "convert/conversionrun.h"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void onStopSignal(int) {
    g_stop = true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellumcraft-convert"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLUMCRAFT_VERSION));

    const vc::HeadlessOptions options =
        vc::ParseHeadlessArguments(QCoreApplication::arguments().mid(1));
    switch (options.action) {
        case vc::HeadlessOptions::Action::Help:
            std::fputs(vc::HeadlessUsage().toLocal8Bit().constData(), stdout);
            return 0;
        case vc::HeadlessOptions::Action::Version:
            std::printf("vellumcraft-convert %s\n", VELLUMCRAFT_VERSION);
            return 0;
        case vc::HeadlessOptions::Action::BadUsage:
            std::fprintf(stderr, "vellumcraft-convert: %s\nTry 'vellumcraft-convert --help'.\n",
                         options.error.toLocal8Bit().constData());
            return 2;
        case vc::HeadlessOptions::Action::Summarize:
        case vc::HeadlessOptions::Action::RetryFailed:
            return vc::RunReportAction(options, stdout, stderr);
        case vc::HeadlessOptions::Action::Convert:
            break;
    }

    // A closed terminal (SIGHUP) ends the run as Ctrl+C and kill do: the tools are stopped and
    // nothing of the run stays behind.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // A reader of our output that went away must not end the run half-way.
    std::signal(SIGPIPE, SIG_IGN);
    // Two files per core by default: each job spends part of its time starting tools and
    // waiting for them, which the other job on the same core fills; never more than the
    // machine's memory holds.
    const int jobs =
        vc::JobsAtOnce(options.jobs, QThread::idealThreadCount(), vc::PhysicalMemory());
    if (options.isBatch()) return vc::RunHeadlessBatch(options, jobs, stderr, stdout, g_stop);
    const std::unique_ptr<vc::RunReport> report = vc::RunHeadless(options, jobs, stderr, g_stop);
    if (!report) return 1;  // refused: the reason has been printed
    if (report->stopped) {
        std::fprintf(stderr, "vellumcraft-convert: stopped\n");
        return 1;
    }
    return report->allConverted() ? 0 : 1;
}
