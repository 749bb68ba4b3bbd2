#pragma once

#include <cstddef>

namespace toolsafety {

// Caps what the calling thread may allocate while the budget lives: an allocation that
// would take the thread past `bytes` (net of what it frees meanwhile) fails as if memory
// had run out. Inside DjVuLibre that failure is its own out-of-memory error, which ends
// the request it was working on and nothing else; elsewhere it is std::bad_alloc.
//
// DjVuLibre unpacks a chunk whole before anything of ours sees it: a page's hidden text,
// a few kilobytes in the file, can unpack to hundreds of megabytes. A request made under a
// budget fails instead, and exceeded() says why it failed.
//
// Works by replacing the program's operator new and delete, so it counts what is
// allocated with them (all of DjVuLibre's and our own memory, not plain malloc). Not under
// the sanitizers, which replace them themselves: there a budget never runs out.
// One budget at a time on a thread.
class AllocationBudget final {
public:
    explicit AllocationBudget(std::size_t bytes) noexcept;
    ~AllocationBudget();
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;

    // Whether an allocation was refused while the budget lived.
    bool exceeded() const noexcept;

    // Whether budgets can run out in this build.
    static bool enforced() noexcept;
};

}  // namespace toolsafety
