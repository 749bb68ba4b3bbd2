// DjVuConvert <source> /silent /convert=<target.tif>
// Renders every page of a DjVu document into one multi-page TIFF (G4 for bitonal
// pages, JPEG for the others) that tiff2pdf turns into a PDF without re-encoding.
// Exit codes: 0 all pages written, 1 nothing written, 2 bad command line,
// 3 written with some pages left blank because they could not be decoded.

#include "conversion.h"
#include "conversionerror.h"
#include "djvuargs.h"
#include "tifferrors.h"

#include "tools/common/safety.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

using namespace djvuconvert;

namespace {

int report(int exitCode, const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "DjVuConvert: %s\n", oneLine(message).c_str());
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    toolsafety::setProgramName("DjVuConvert");
    toolsafety::removeOutputOnTermination();
    const ParsedArguments parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.arguments) return report(ExitUsage, parsed.error + "; " + usageText());

    installTiffMessageHandlers();
    try {
        const ConversionOutcome outcome =
            convertDocument(*parsed.arguments, optionsFromEnvironment());
        return report(outcome.exitCode, outcome.message);
    } catch (const ConversionError& e) {
        return report(e.exitCode(), e.what());
    } catch (const std::bad_alloc&) {
        return report(ExitFailure, "out of memory");
    } catch (const std::exception& e) {
        return report(ExitFailure, e.what());
    }
}
