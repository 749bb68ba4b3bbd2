// VellumFinish [--ocr LANGS] <source.djvu> <input.pdf> -o <output.pdf>
//
// The third tool of every job: adds the DjVu's hidden text, outline, links and metadata to
// the PDF that tiff2pdf made from the decoder's pages. Exit codes and standard error follow
// the tool contract (tools/common/toolcontract.h): 0 when everything was carried over; 3
// when the PDF was written but something was lost ("VellumFinish: lost pages: <ranges>"
// naming the pages whose text or links were lost, when there are such pages, then the
// reason); 1 when no PDF could be written; 2 on bad usage.
#include "tools/common/ocrlanguages.h"
#include "tools/common/safety.h"
#include "tools/common/toolcontract.h"
#include "tools/finish/finishargs.h"
#include "tools/finish/finishjob.h"
#include "tools/finish/ocrreader.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

using namespace vellumfinish;
using namespace toolsafety;

namespace {

// CPU time on top of the first minute for each page of the document, and for each page when
// pages may be read by Tesseract.
constexpr int kCpuSecondsPerPage = 2;
constexpr int kCpuSecondsPerPageRead = 60;

}  // namespace

int main(int argc, char** argv) {
    setProgramName("VellumFinish");
    removeOutputOnTermination();
    handleCrashesOnThisThread();
    const FinishArgs args = parseFinishArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (args.action == FinishArgs::Action::Help) {
        std::puts(finishUsage());
        return toolcontract::ExitComplete;
    }
    if (args.action == FinishArgs::Action::BadUsage)
        return endWith(toolcontract::ExitBadUsage, args.problem + "; " + finishUsage());
    std::string languages;
    if (!args.ocr.empty()) {
        const ocrlanguages::Choice chosen =
            ocrlanguages::choose(args.ocr, ocrlanguages::installed(ocrlanguages::dataFolder()));
        if (!chosen.problem.empty())
            return endWith(toolcontract::ExitBadUsage, chosen.problem + "; " + finishUsage());
        // Languages without data are left out, and said once; the PDF is made all the same.
        if (!chosen.missing.empty())
            std::fprintf(
                stderr, "VellumFinish: %s\n",
                toolcontract::safeLine(ocrlanguages::missingMessage(chosen.missing)).c_str());
        if (args.action == FinishArgs::Action::CheckLanguages) {
            std::printf("%s\n", chosen.languages.c_str());
            return toolcontract::ExitComplete;
        }
        languages = chosen.languages;
        // Tesseract is loaded now, before any thread starts.
        std::string problem;
        if (!languages.empty() && ocrReader(&problem) == nullptr)
            std::fprintf(stderr, "VellumFinish: text recognition is not available: %s\n",
                         toolcontract::safeLine(problem).c_str());
    }

    capMemory();
    const int cpuPerPage = languages.empty() ? kCpuSecondsPerPage : kCpuSecondsPerPageRead;
    setCpuBudget(0, cpuPerPage);
    Watchdog watchdog(stallSecondsFromEnvironment(), "no progress");
    try {
        // The page being read, a few times a second at most.
        auto said = std::chrono::steady_clock::time_point{};
        const auto recognising = [&said](int page, int pages) {
            const auto now = std::chrono::steady_clock::now();
            if (now - said < std::chrono::milliseconds(250)) return;
            said = now;
            const std::string line =
                toolcontract::progressLine("VellumFinish", page, pages, "recognising text");
            std::fprintf(stderr, "%s\n", line.c_str());
        };
        const FinishRequest request{args.source, args.input, args.output, languages, recognising};
        const Losses losses = finish(request, [&](int pages) {
            watchdog.progress();
            if (pages >= 0) setCpuBudget(pages, cpuPerPage);
        });
        if (losses.empty()) return toolcontract::ExitComplete;
        return endWith(toolcontract::ExitCompleteWithLosses, losses.message(), losses.lostPages());
    } catch (const std::bad_alloc&) {
        return endWith(toolcontract::ExitFailed, "out of memory");
    } catch (const std::exception& e) {
        return endWith(toolcontract::ExitFailed, e.what());
    }
}
