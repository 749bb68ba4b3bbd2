// VellumFinish <source.djvu> <input.pdf> -o <output.pdf>
//
// The third tool of every job: adds the DjVu's hidden text, outline, links and metadata to
// the PDF that tiff2pdf made from the decoder's pages. Exit 0 when everything was carried
// over; 4 when the PDF was written but something was lost (one line on standard error says
// what); 1 when no PDF could be written (one line says why).
#include "tools/finish/finishargs.h"
#include "tools/finish/finishjob.h"
#include "tools/common/safety.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

using namespace vellumfinish;
using namespace toolsafety;

namespace {

// CPU time on top of the first minute for each page of the document.
constexpr int kCpuSecondsPerPage = 2;

void sayError(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    writeErrorLine(text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    setProgramName("VellumFinish");
    const FinishArgs args = parseFinishArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (args.action == FinishArgs::Action::Help) {
        std::puts(finishUsage());
        return 0;
    }
    if (args.action == FinishArgs::Action::BadUsage) {
        sayError(args.problem + "; " + finishUsage());
        return 1;
    }

    capMemory();
    setCpuBudget(0, kCpuSecondsPerPage);
    removeOutputOnTermination();
    Watchdog watchdog(stallSecondsFromEnvironment(), "no progress");
    try {
        const Losses losses = finish({args.source, args.input, args.output}, [&](int pages) {
            watchdog.progress();
            if (pages >= 0) setCpuBudget(pages, kCpuSecondsPerPage);
        });
        if (!losses.empty()) {
            sayError(losses.message());
            return 4;
        }
        return 0;
    } catch (const FinishFailure& e) {
        sayError(e.what());
    } catch (const std::bad_alloc&) {
        sayError("out of memory");
    } catch (const std::exception& e) {
        sayError(e.what());
    }
    return 1;
}
