#include "tools/common/safety.h"

#include <gtest/gtest.h>

#include <csignal>

using toolsafety::survivesCrash;

// A fault inside the attempt comes back as false, the program going on; the attempt's
// handlers are gone afterwards, and an attempt that ends well is true.
TEST(SurvivesCrash, AFaultInTheAttemptEndsOnlyTheAttempt) {
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &before), 0);
    int done = 0;
    EXPECT_FALSE(survivesCrash([&] {
        ++done;
        std::raise(SIGSEGV);  // as a decoder writing through no buffer
        ++done;
    }));
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(survivesCrash([] { std::raise(SIGBUS); }));
    EXPECT_TRUE(survivesCrash([&] { ++done; }));
    EXPECT_EQ(done, 2);
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}
