#pragma once

#include "djvuargs.h"
#include "djvudocument.h"

#include <set>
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
    int exitCode = 0;         // toolcontract::Exit
    std::string message;      // the reason for standard error, empty on full success
    std::set<int> lostPages;  // 1-based: pages written blank because they could not be decoded
};

// Converts `arguments.source` into the multi-page TIFF `arguments.target`. Returns
// ExitComplete, or ExitCompleteWithLosses with the blank pages and the reason. Throws
// ConversionError when nothing was written; the target is then left as it was.
ConversionOutcome convertDocument(const Arguments& arguments, const ConversionOptions& options);

}  // namespace djvuconvert
