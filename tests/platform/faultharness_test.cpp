// The fault-injection harness itself: it passes an operation that replaces a
// file in one step, meets every kind of call that operation makes, and
// reports what an in-place rewrite leaves behind; a [fail] switch no one
// has is refused.
#include "support/faultharness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace {

using win::testing::Op;

// The failures body reports, kept from the test.
std::vector<std::string> FailuresOf(const std::function<void()>& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // Failures that body reports are intercepted on this thread only and collected in results
        // rather than failing this test. The reporter is removed at the end of the scope, before
        // the messages are copied.
        body();
    }
    std::vector<std::string> out;
    for (int i = 0; i < results.size(); ++i) out.push_back(results.GetTestPartResult(i).message());
    return out;
}

// Writes text to path through a stream: 0, or 1 when anything failed.
int WriteFile(const char* path, const std::string& text) {
    win::FILE* f = win::fopen(path, "wb");
    if (!f) return 1;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // A failing fclose counts as failure too, so an injected Close fault makes the write report 1.
    if (std::fclose(f) != 0) ok = false;
    return ok ? 0 : 1;
}

class FaultHarnessTest : public ::testing::Test {
protected:
    void TearDown() override { win::testing::ClearFaults(); }

    // Before each run, restore clears faults, removes f.tmp and puts back "old text". state joins
    // both files with "|", so a change to either one counts. succeeded checks the new text after a
    // run that returns 0.
    faults::Plan<std::string> FilePlan(std::function<int()> run) {
        faults::Plan<std::string> plan;
        plan.restore = [] {
            win::testing::ClearFaults();
            win::_unlink("C:\\f.tmp");
            ASSERT_EQ(WriteFile("C:\\f.txt", "old text"), 0);
        };
        plan.state = [] { return ReadWin("C:\\f.txt") + "|" + ReadWin("C:\\f.tmp"); };
        plan.run = std::move(run);
        plan.succeeded = [] { EXPECT_EQ(ReadWin("C:\\f.txt"), "new text"); };
        return plan;
    }

    TestRoot root_;
};

TEST_F(FaultHarnessTest, ReplacingAFileInOneStepPassesAndMeetsEachKindItMakes) {
    faults::Tally tally;
    std::vector<std::string> failures = FailuresOf([&] {
        tally = faults::FailEveryCall(FilePlan([] {
            // Every failure path removes f.tmp and returns 1, so a failed run leaves exactly the
            // state restore produced.
            if (WriteFile("C:\\f.tmp", "new text") != 0) {
                win::_unlink("C:\\f.tmp");
                return 1;
            }
            // The replace is a single rename, so at any fault f.txt holds either the old or the
            // new text.
            if (!win::MoveFileEx("C:\\f.tmp", "C:\\f.txt", win::MOVEFILE_REPLACE_EXISTING)) {
                win::_unlink("C:\\f.tmp");
                return 1;
            }
            return 0;
        }));
    });
    EXPECT_EQ(failures, std::vector<std::string>{});
    // Each of these kinds was called, and every one of its calls was made to fail in some run.
    for (Op op : {Op::Open, Op::Write, Op::Close, Op::Rename}) {
        EXPECT_GT(tally.calls[op], 0) << static_cast<int>(op);
        EXPECT_EQ(tally.failedByKind[op], tally.calls[op]) << static_cast<int>(op);
    }
    // Nothing makes a directory, so no Mkdir call appears.
    EXPECT_EQ(tally.calls[Op::Mkdir], 0);
    // Every faulted run reported failure.
    EXPECT_EQ(tally.runs, tally.failed);
}

TEST_F(FaultHarnessTest, RewritingInPlaceIsReported) {
    std::vector<std::string> failures =
        FailuresOf([&] { faults::FailEveryCall(FilePlan([] { return WriteFile("C:\\f.txt", "new text"); })); });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("changed the state"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("write #1 of 1"), std::string::npos) << failures[0];
}

TEST_F(FaultHarnessTest, ASuccessThatIsNoneIsReported) {
    faults::Plan<std::string> plan = FilePlan([] { return 0; });  // claims success, writes nothing
    // Only Open calls are given faults.
    plan.kinds = faults::KindsOf({Op::Open});
    std::vector<std::string> failures = FailuresOf([&] {
        // The clean run makes no call to fail: nothing to judge.
        faults::FailEveryCall(plan);
        // With a call to fail, the success is judged.
        plan.run = [] {
            // The test counts on ReadWin making an open call, giving a fault to inject. Then run's
            // 0 is judged: succeeded finds no "new text" and reports it.
            ReadWin("C:\\f.txt");
            return 0;
        };
        faults::FailEveryCall(plan);
    });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("new text"), std::string::npos) << failures[0];
}

TEST_F(FaultHarnessTest, ACleanRunWithAnotherAnswerStopsTheLoop) {
    faults::Tally tally;
    // The fault-free run must succeed. Returning 7 is reported once, and no faulted run follows,
    // so runs stays 0.
    std::vector<std::string> failures = FailuresOf([&] { tally = faults::FailEveryCall(FilePlan([] { return 7; })); });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("the run without a fault"), std::string::npos) << failures[0];
    EXPECT_EQ(tally.runs, 0);
}

TEST(FaultKindsTest, EveryKindOfTheSeamOnceWithItsName) {
    std::vector<std::string> names;
    for (const faults::Kind& kind : faults::AllKinds()) names.push_back(kind.name);
    // The names come in the seam's order, and the size check against kOpCount ties each Op to one
    // kind.
    EXPECT_EQ(names, (std::vector<std::string>{"open", "write", "rename", "unlink", "mkdir", "rmdir", "chmod", "read",
                                               "close", "stat", "flush"}));
    EXPECT_EQ(static_cast<int>(faults::AllKinds().size()), win::testing::kOpCount);
    std::vector<std::string> some;
    // KindsOf returns the seam's order, not the argument order: Stat and Open give open, then
    // stat.
    for (const faults::Kind& kind : faults::KindsOf({Op::Stat, Op::Open})) some.push_back(kind.name);
    EXPECT_EQ(some, (std::vector<std::string>{"open", "stat"}));
}

TEST(FailSwitchesTest, ATestNamingNoSwitchFailsAndEverySwitchIsTaken) {
    TestRoot root;
    struct Case {
        const char* section;
        const char* key;
        bool taken;
        const char* why;
    } cases[] = {
        {"fail", "GetVersionEx", true, "a switch"},
        {"fail", "getversionex", true, "keys compare without case"},
        {"FAIL", "RegistryWrite", true, "sections too"},
        {"fail", "GetVersionExA", false, "misspelt: would inject nothing"},
        {"fail", "RegistryWrites", false, "one letter more"},
        {"fail", "", false, "no name"},
        {"Fail", "Registry", false, "a prefix of a switch"},
        {"network", "available", true, "other sections are not switches"},
    };
    // A [fail] key that names no switch, compared without case, makes SetSetting throw
    // invalid_argument. Keys in other sections are taken as they are.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.section + "] " + c.key + ": " + c.why);
        if (c.taken) {
            EXPECT_NO_THROW(root.SetSetting(c.section, c.key, "0"));
        } else {
            EXPECT_THROW(root.SetSetting(c.section, c.key, "1"), std::invalid_argument);
            // Nothing is written.
            EXPECT_EQ(ReadHostFile(root.HostDir() + "/machine.ini").find("\n" + std::string(c.key) + "="),
                      std::string::npos);
        }
    }
    // Each switch by its own name, and no two alike.
    std::set<std::string> seen;
    // Every entry must be found by its own name, map back to its own value, appear only once, and
    // be accepted by SetSetting.
    for (const win::testing::FailSwitchName& entry : win::testing::kFailSwitchNames) {
        SCOPED_TRACE(entry.name);
        win::testing::FailSwitch found{};
        ASSERT_TRUE(win::testing::FindFailSwitch(entry.name, &found));
        EXPECT_EQ(found, entry.which);
        EXPECT_TRUE(seen.insert(entry.name).second);
        EXPECT_NO_THROW(root.SetSetting("fail", entry.name, "0"));
    }
}

}  // namespace
