#pragma once

#include "djvuargs.h"
#include "djvudocument.h"

#include <string>

namespace djvuconvert {

struct ConversionOptions {
    int workers = 1;           // page rendering threads
    double stallSeconds = 60;  // give up when no page finished for this long
    RenderLimits limits;
};

// Worker count from VELLUMCRAFT_THREADS (default: online CPUs) and the stall limit from
// VELLUMCRAFT_STALL_SECONDS (default 60; fractions allowed, which the tests use).
ConversionOptions optionsFromEnvironment();

struct ConversionOutcome {
    int exitCode = 0;
    std::string message;  // one line for standard error, empty on full success
};

// Converts `arguments.source` into the multi-page TIFF `arguments.target`. Returns
// ExitSuccess, or ExitSomePagesBlank with the line naming the blank pages. Throws
// ConversionError when nothing was written; the target is then left as it was.
ConversionOutcome convertDocument(const Arguments& arguments, const ConversionOptions& options);

// Replaces control characters so that a message stays on one line.
std::string oneLine(std::string text);

}  // namespace djvuconvert
