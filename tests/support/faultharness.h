// Every way a test makes something fail, and how far it reaches:
//
//   mechanism                              where                        scope
//   counted calls failing (FailNth)        platform/testing.h, here     in process
//   the same from WIN_FAULT="open:3:28"    platform/testing.h           child process
//   (":0" after it: every call from the
//   3rd on, a full disk); the child's
//   counts from WIN_FAULT_COUNTS=<file>
//   machine.ini [fail] switches            platform/testing.h,          whole machine
//                                          TestRoot::SetSetting
//   allocation failure (FailAllocation)    support/failalloc.h          in process
//   library start step (FailStartStep)     common/library.h             in process
//   GUI worker start (FailWorkerStart)     install/crossinstall/        in process
//                                          wizard/guithread.h
//   package script exit (SCRIPT_FAIL)      tests/zrklib/script_helper   child process
//   network gone ([network] available=0,   machine.ini, platform/       whole machine
//   [libraries] <name>=0)                  winsock.cpp, winnetmib.cpp
//   host sockets refused                   support/hostnet.h            in process (one
//   (RawSocketsRefused, private network)                                thread)
//
// The names of the counted kinds and of the [fail] switches are spelled once,
// in platform/testing.h; TestRoot::SetSetting refuses a [fail] key that names
// no switch.
//
// The fault-injection harness, the one loop every fault test runs through.
//
// An operation runs once without a fault to count the calls it makes of each
// kind (open, write, rename ... stat: platform/testing.h), then once per call
// of each kind, that call failing through the platform's fault seam. Each run
// must end in success, judged by the caller, or leave everything exactly as
// it was before the run. Between runs the caller's restore() puts the
// machine back where it started, so every run meets the same machine.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/testing.h"

class TestRoot;

namespace faults {

using Op = win::testing::Op;

// A kind of call and the Windows runtime errno a real failure of it gives
// most often (a full disk for writes and directory creation, a device error
// for reads, renames and closes, a refusal for deletions and mode changes).
struct Kind {
    Op op;
    const char* name;
    int errnum;
};

// Every kind the seam can fail, in the seam's order.
const std::vector<Kind>& AllKinds();
// The named kinds of AllKinds, in its order.
std::vector<Kind> KindsOf(const std::vector<Op>& ops);

// One failing call: the n-th of `calls` calls of the kind, with errnum.
struct Injection {
    Kind kind;
    int n;
    int calls;
    int errnum;
};
// "write #3 of 7, errno 28".
std::string Describe(const Injection& injection);

// What the runs met: the calls each kind made in the clean run, the runs
// made with a fault, and of these the runs that failed (overall and by kind).
struct Tally {
    std::map<Op, int> calls;
    int runs = 0;
    int failed = 0;
    std::map<Op, int> failedByKind;
};

template <class State>
struct Plan {
    // The kinds to fail, and the errnos each failing call is tried with
    // (empty: the kind's own).
    std::vector<Kind> kinds = AllKinds();
    std::vector<int> errnums;
    // Puts the machine back where it started; called before every run and
    // after the last (optional: a run that restores by itself needs none).
    std::function<void()> restore;
    // Everything a failed run must leave exactly as it was.
    std::function<State()> state;
    // The operation: 0 for success.
    std::function<int()> run;
    // What the run answers without a fault.
    int cleanResult = 0;
    // Optional: looks at every run with a fault before the verdict.
    std::function<void(int result, const Injection&)> settle;
    // Judges a run that succeeded.
    std::function<void()> succeeded;
    // Optional: more about a run that failed (its state is already checked).
    std::function<void(int result, const Injection&)> failed;
};

// Drive C of a test machine copied aside and put back: the restore() of
// plans whose runs change the drive.
class DriveCopy {
public:
    explicit DriveCopy(const TestRoot& root);
    // Copies the drive aside (replacing an earlier copy).
    void Save() const;
    // Makes the drive the copy again (read-only entries too) and drops the
    // platform's cached machine state.
    void Restore() const;

private:
    const TestRoot& root_;
    std::string saved_;
};

// Runs the plan. Stops at the first fatal failure, and at the first failed
// run that changed the state (later runs would start elsewhere); the tally
// tells how far it got.
template <class State>
Tally FailEveryCall(const Plan<State>& plan) {
    Tally tally;
    auto restore = [&plan] {
        if (plan.restore) plan.restore();
    };
    restore();
    const State before = plan.state();
    for (const Kind& kind : plan.kinds) {
        win::testing::ClearFaults();
        win::testing::ResetCounts();
        const int clean = plan.run();
        const int calls = win::testing::CallCount(kind.op);
        restore();
        EXPECT_EQ(clean, plan.cleanResult) << "the run without a fault (counting " << kind.name << " calls)";
        if (clean != plan.cleanResult || ::testing::Test::HasFatalFailure()) return tally;
        tally.calls[kind.op] = calls;
        const std::vector<int> errnums = plan.errnums.empty() ? std::vector<int>{kind.errnum} : plan.errnums;
        for (int n = 1; n <= calls; ++n) {
            for (int errnum : errnums) {
                const Injection injection{kind, n, calls, errnum};
                SCOPED_TRACE(Describe(injection));
                win::testing::ResetCounts();
                win::testing::FailNth(kind.op, n, errnum);
                const int result = plan.run();
                win::testing::ClearFaults();
                ++tally.runs;
                if (plan.settle) plan.settle(result, injection);
                if (result == 0) {
                    plan.succeeded();
                } else {
                    ++tally.failed;
                    ++tally.failedByKind[kind.op];
                    const State after = plan.state();
                    EXPECT_TRUE(after == before) << "result " << result << " changed the state:\n"
                                                 << ::testing::PrintToString(after) << "\nwas\n"
                                                 << ::testing::PrintToString(before);
                    if (!(after == before)) {
                        restore();
                        return tally;
                    }
                    if (plan.failed) plan.failed(result, injection);
                }
                restore();
                if (::testing::Test::HasFatalFailure()) return tally;
            }
        }
    }
    return tally;
}

}  // namespace faults
