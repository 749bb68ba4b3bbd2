// DjVuConvert <source> /silent /convert=<target.tif>
// Renders every page of a DjVu document into one multi-page TIFF (G4 for bitonal
// pages, JPEG for the others) that tiff2pdf turns into a PDF without re-encoding.
// Exit codes and standard error follow the tool contract (tools/common/toolcontract.h):
// 0 all pages written; 3 written with the pages that could not be decoded left blank
// ("DjVuConvert: lost pages: <ranges>", then the reason); 1 nothing written; 2 bad usage.

#include "conversion.h"
#include "conversionerror.h"
#include "djvuargs.h"
#include "tifferrors.h"

#include "tools/common/safety.h"
#include "tools/common/toolcontract.h"

#include <exception>
#include <new>
#include <string>
#include <vector>

using namespace djvuconvert;
using toolsafety::endWith;

int main(int argc, char** argv) {
    toolsafety::setProgramName("DjVuConvert");
    toolsafety::removeOutputOnTermination();
    toolsafety::handleCrashesOnThisThread();
    const ParsedArguments parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.arguments)
        return endWith(toolcontract::ExitBadUsage, parsed.error + "; " + usageText());

    installTiffMessageHandlers();
    try {
        const ConversionOutcome outcome =
            convertDocument(*parsed.arguments, optionsFromEnvironment());
        return endWith(outcome.exitCode, outcome.message, outcome.lostPages);
    } catch (const ConversionError& e) {
        return endWith(e.exitCode(), e.what());
    } catch (const std::bad_alloc&) {
        return endWith(toolcontract::ExitFailed, "out of memory");
    } catch (const std::exception& e) {
        return endWith(toolcontract::ExitFailed, e.what());
    }
}
