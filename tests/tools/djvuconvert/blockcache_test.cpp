#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "blockcache.h"
#include "tools/common/sanitizer.h"

using namespace djvuconvert;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

}  // namespace

TEST(BlockCache, NextPageGetsTheBlockOfItsSize) {
    blockcache::dropAll();  // whatever an earlier case left waiting
    void* page = std::malloc(8 * kMiB);
    ASSERT_TRUE(blockcache::keep(page));
    EXPECT_EQ(blockcache::take(2 * kMiB), nullptr);  // far smaller: not worth the memory
    EXPECT_EQ(blockcache::take(9 * kMiB), nullptr);  // larger: does not fit
    EXPECT_EQ(blockcache::take(8 * kMiB - 100), page);
    EXPECT_EQ(blockcache::take(8 * kMiB), nullptr);  // handed out once only
    std::free(page);

    void* small = std::malloc(4096);
    EXPECT_FALSE(blockcache::keep(small));
    std::free(small);
    EXPECT_EQ(blockcache::keptBytes(), 0u);
}

TEST(BlockCache, KeepsNoMoreThanItsLimitAndDropsTheOldest) {
    blockcache::dropAll();  // whatever an earlier case left waiting
    std::vector<void*> blocks;
    for (int i = 0; i < 20; ++i) {
        blocks.push_back(std::malloc(20 * kMiB));
        ASSERT_TRUE(blockcache::keep(blocks.back()));
        EXPECT_LE(blockcache::keptBytes(), blockcache::kMaxBytes);
    }
    // The newest block is still there (the older ones were freed).
    void* newest = blockcache::take(20 * kMiB);
    EXPECT_EQ(newest, blocks.back());
    std::free(newest);
    blockcache::dropAll();
    EXPECT_EQ(blockcache::keptBytes(), 0u);
    EXPECT_EQ(blockcache::take(20 * kMiB), nullptr);
}

#ifndef VC_ADDRESS_SANITIZER
TEST(BlockCache, ReplacesOperatorNewForPageSizedBuffers) {
    blockcache::dropAll();  // whatever an earlier case left waiting
    auto first = std::make_unique<std::vector<unsigned char>>(24 * kMiB, 1);
    const unsigned char* const data = first->data();
    first.reset();
    EXPECT_GT(blockcache::keptBytes(), 0u);
    const std::vector<unsigned char> second(24 * kMiB, 2);
    EXPECT_EQ(second.data(), data);
    EXPECT_EQ(second[24 * kMiB - 1], 2);
}
#endif
