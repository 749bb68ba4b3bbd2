#include "tools/common/allocationbudget.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <thread>
#include <vector>

using toolsafety::AllocationBudget;

namespace {

// Allocates `bytes` with operator new and gives them back; false when that was refused.
// (Called directly: a new-expression whose result goes unused may be left out.)
bool allocates(std::size_t bytes) {
    try {
        ::operator delete(::operator new(bytes));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

TEST(AllocationBudget, RefusesWhatWouldPassItAndOnlyWhileItStands) {
    if (!AllocationBudget::enforced()) GTEST_SKIP() << "budgets do not run out under sanitizers";
    {
        AllocationBudget budget(1 << 20);
        // Freed memory returns to the budget: many allocations of a quarter each fit.
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(allocates(256 << 10)) << i;
        EXPECT_FALSE(budget.exceeded());
        // What is kept counts until it is freed.
        std::vector<std::unique_ptr<char[]>> kept;
        for (int i = 0; i < 3; ++i) kept.push_back(std::make_unique<char[]>(256 << 10));
        EXPECT_FALSE(allocates(512 << 10));
        EXPECT_TRUE(budget.exceeded());
        EXPECT_TRUE(allocates(128 << 10));
        kept.clear();
        EXPECT_TRUE(allocates(768 << 10));
    }
    // Gone with the budget, and other threads never had one.
    EXPECT_TRUE(allocates(8 << 20));
    AllocationBudget budget(1 << 20);
    bool otherThread = false;
    std::thread([&] { otherThread = allocates(8 << 20); }).join();
    EXPECT_TRUE(otherThread);
    EXPECT_FALSE(budget.exceeded());
}
