/*
 * Checks the error report: the exact text ErrorReportText builds, and how GuardedProcedure runs
 * numbered steps. When a step throws, the guard shows one warning box naming the line passed with
 * that step, returns false and lets later steps run. Anything derived from Interruption passes
 * straight through with no box shown.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "common/errorreport.h"
#include "common/fault.h"
#include "fakes/fakedialogs.h"

using namespace vc;

namespace {

// Throws from a nested call, so the test shows that the box reports the line handed to the guard,
// not where the throw happened.
void helperThatFaults() {
    throw Fault("Permission denied", FaultNumber::PermissionDenied);
}

}  // namespace

TEST(ErrorReport, TextIsBuiltExactly) {
    // The report joins the message, the procedure stamp and the line number with CRLF, then a bare
    // double CR before the support request.
    EXPECT_EQ(
        ErrorReportText("Path not found", "Quirelle2021/08/31.Form1.PushButton7_Click", 100),
        QString("Path not found\r\nin Quirelle2021/08/31.Form1.PushButton7_Click at line 100\r\r"
                "Please email screenshot of this message to ") +
            kSupportAddress);
}

TEST(GuardedProcedure, FaultShowsBoxWithCallersLineAndProcedureGoesOn) {
    FakeDialogs dialogs;
    GuardedProcedure g(dialogs, "Quirelle2021/08/31.Form1.PushButton6_Click");
    std::vector<int> ran;

    // Each call returns false when its step threw and true when it finished; the failed steps 100
    // and 104 leave no entry in ran.
    EXPECT_FALSE(g(100, [] { throw std::runtime_error("Invalid procedure call or argument"); }));
    EXPECT_TRUE(g(102, [&] { ran.push_back(102); }));
    EXPECT_FALSE(g(104, [] { helperThatFaults(); }));
    EXPECT_TRUE(g(106, [&] { ran.push_back(106); }));

    EXPECT_EQ(ran, (std::vector<int>{102, 106}));
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(
        "Invalid procedure call or argument\r\nin Quirelle2021/08/31.Form1.PushButton6_Click at "
        "line 100\r\r"));
    EXPECT_TRUE(dialogs.boxes[1].text.startsWith(
        "Permission denied\r\nin Quirelle2021/08/31.Form1.PushButton6_Click at line 104\r\r"));
    for (const auto& box : dialogs.boxes) {
        EXPECT_EQ(box.title, "Application Error");
        EXPECT_EQ(box.icon, Dialogs::Icon::Warning);
    }
}

TEST(GuardedProcedure, InterruptionPassesThroughWithoutABox) {
    struct Stop : Interruption {};
    FakeDialogs dialogs;
    GuardedProcedure g(dialogs, "stamp");
    // A type derived from Interruption is rethrown unchanged by the guard, and no box is shown for
    // it.
    EXPECT_THROW(g(100, [] { throw Stop(); }), Stop);
    EXPECT_TRUE(dialogs.boxes.empty());
}
