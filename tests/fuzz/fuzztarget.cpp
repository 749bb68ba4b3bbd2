// One libFuzzer target: the build names the check with VC_FUZZ_CHECK. A check that finds
// something wrong aborts, so libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#include "finishchecks.h"
#include "fuzzchecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string problem = vc::fuzz::VC_FUZZ_CHECK(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz check failed: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
