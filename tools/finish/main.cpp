// VellumFinish <source.djvu> <input.pdf> -o <output.pdf>
//
// The third tool of every job: adds the DjVu's hidden text, outline, links and metadata to
// the PDF that tiff2pdf made from the decoder's pages. Exit codes and standard error follow
// the tool contract (tools/common/toolcontract.h): 0 when everything was carried over; 3
// when the PDF was written but something was lost ("VellumFinish: lost pages: <ranges>"
// naming the pages whose text or links were lost, when there are such pages, then the
// reason); 1 when no PDF could be written; 2 on bad usage.
#include "tools/common/safety.h"
#include "tools/common/toolcontract.h"
#include "tools/finish/finishargs.h"
#include "tools/finish/finishjob.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

using namespace vellumfinish;
using namespace toolsafety;

namespace {

// CPU time on top of the first minute for each page of the document.
constexpr int kCpuSecondsPerPage = 2;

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

    capMemory();
    setCpuBudget(0, kCpuSecondsPerPage);
    Watchdog watchdog(stallSecondsFromEnvironment(), "no progress");
    try {
        const Losses losses = finish({args.source, args.input, args.output}, [&](int pages) {
            watchdog.progress();
            if (pages >= 0) setCpuBudget(pages, kCpuSecondsPerPage);
        });
        if (losses.empty()) return toolcontract::ExitComplete;
        return endWith(toolcontract::ExitCompleteWithLosses, losses.message(), losses.lostPages());
    } catch (const std::bad_alloc&) {
        return endWith(toolcontract::ExitFailed, "out of memory");
    } catch (const std::exception& e) {
        return endWith(toolcontract::ExitFailed, e.what());
    }
}
