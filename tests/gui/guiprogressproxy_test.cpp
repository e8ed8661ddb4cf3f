// The progress proxy: its stage arithmetic as a table of calls and the
// values the bar shows after each, checked against the rules the wizards
// rely on (never backwards, each even value at most once, 100 only from
// Finish); cancelling, also across a reset; and updates made on a worker
// thread reaching the GUI thread in order, with the worker held at a chosen
// report.
#include <QApplication>
#include <QLabel>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/guitest.h"
#include "install/crossinstall/wizard/guiprogressproxy.h"
#include "install/crossinstall/wizard/guithread.h"

namespace {

// Every value the bar is given, with a check of the rules between resets.
class BarRecorder {
public:
    // Values given to any other bar pass through unrecorded. The destructor sets the observer back
    // to null, so the recorder must stay alive for as long as the bar's values are to be checked.
    explicit BarRecorder(QProgressBar* bar) : bar_(bar) {
        gui::testing::SetBarObserver([this](QProgressBar* b, int value) {
            if (b == bar_) Record(value);
        });
    }
    ~BarRecorder() { gui::testing::SetBarObserver(nullptr); }

    // Calls of Finish are bracketed, so a 100 outside one is caught.
    void FinishBegins() { inFinish_ = true; }
    void FinishEnds() { inFinish_ = false; }

    const std::vector<int>& Values() const { return values_; }
    const std::vector<std::string>& Faults() const { return faults_; }

private:
    // Checks each value as it arrives. After a reset the bar may take 0 from the reset, then 0
    // again when stepping begins, then 2, 4, ..., 98: that makes 51 non-100 values, which is why a
    // 52nd is a fault. A 100 after a 100 passes, because both values come from Finish calls (the
    // "Finish on a full bar" case).
    void Record(int value) {
        values_.push_back(value);
        if (value < 0) {  // the bar's reset: a new segment
            // With last_ at -1, the first value of the new segment can never count as going
            // backwards.
            last_ = -1;
            steps_ = 0;
            return;
        }
        if (value == 100) {
            if (!inFinish_) faults_.push_back("100 outside Finish");
        } else {
            ++steps_;
            if (steps_ > 51) faults_.push_back("more than 50 steps after a reset");
            if (value % 2 != 0) faults_.push_back("odd value " + std::to_string(value));
            // The reset gives 0 and stepping starts by giving 0 again.
            if (value < last_ || (value == last_ && value != 0)) {
                faults_.push_back("value " + std::to_string(value) + " after " + std::to_string(last_));
            }
            // last_ is 100 only after a Finish. Any later non-100 value before the next reset
            // means the bar left the full state.
            if (last_ == 100) faults_.push_back("stepping after 100");
        }
        last_ = value;
    }

    QProgressBar* bar_;
    std::vector<int> values_;
    std::vector<std::string> faults_;
    // -1 means no value yet in this segment; steps_ counts only the non-100 values since the last
    // reset.
    int last_ = -1;
    int steps_ = 0;
    bool inFinish_ = false;
};

// StagesNull passes a null list with a count of 2, and StagesNone passes the args' data with a
// count of 0. The table expects both to be refused, with the bar left where it was.
enum class Op { Stages, StagesNull, StagesNone, Lengths, Length, Advance, Next, Finish, Reset };

// args is read by op: Stages and Lengths take the whole vector, Length and Advance take its first
// element (0 when empty), and the other ops ignore it.
struct Step {
    Op op;
    std::vector<int> args;
    // The bar's value afterwards, and what the call answers.
    int shown;
    bool answer = true;
};

struct ArithmeticCase {
    const char* reason;
    std::vector<Step> steps;
};

// Gives back what the proxy answers for the step. Finish returns nothing, so its answer counts as
// true. The false after the switch is reached only for an Op value outside the enum.
bool Apply(GuiProgressProxy& proxy, BarRecorder& recorder, const Step& step) {
    const std::vector<int>& a = step.args;
    int first = a.empty() ? 0 : a[0];
    switch (step.op) {
    case Op::Stages: return proxy.SetStages(a.data(), static_cast<int>(a.size()));
    case Op::StagesNull: return proxy.SetStages(nullptr, 2);
    case Op::StagesNone: return proxy.SetStages(a.data(), 0);
    case Op::Lengths: return proxy.SetStageLengths(a.data(), static_cast<int>(a.size()));
    case Op::Length: return proxy.SetStageLength(first);
    case Op::Advance: return proxy.Advance(first);
    case Op::Next: return proxy.NextStage();
    case Op::Finish:
        recorder.FinishBegins();
        proxy.Finish();
        recorder.FinishEnds();
        return true;
    case Op::Reset: return proxy.Reset();
    }
    return false;
}

// clang-format off
const ArithmeticCase kArithmetic[] = {
    {"weights {1,1,1} become {33,34,33}: a unit of a stage aims at 33, 67 and 100, the bar stops 2-3 below",
     {{Op::Stages, {1, 1, 1}, 0},
      {Op::Advance, {1}, 30},
      {Op::Next, {}, 30},
      {Op::Advance, {1}, 64},
      {Op::Next, {}, 64},
      {Op::Advance, {1}, 98},
      {Op::Finish, {}, 100}}},
    {"weights {2,50,5,10,10,50,5,5} become {1,37,4,7,7,37,4,4} (101): the bar ends at 98",
     {{Op::Stages, {2, 50, 5, 10, 10, 50, 5, 5}, 0},
      {Op::Advance, {1}, 0},
      {Op::Next, {}, 0},
      {Op::Advance, {1}, 36},
      {Op::Next, {}, 36},
      {Op::Advance, {1}, 40},
      {Op::Next, {}, 40},
      {Op::Advance, {1}, 46},
      {Op::Next, {}, 46},
      {Op::Advance, {1}, 54},
      {Op::Next, {}, 54},
      {Op::Advance, {1}, 90},
      {Op::Next, {}, 90},
      {Op::Advance, {1}, 94},
      {Op::Next, {}, 94},
      {Op::Advance, {1}, 98}}},
    {"weights {20,10,5,50,5} become {22,11,6,56,6}",
     {{Op::Stages, {20, 10, 5, 50, 5}, 0},
      {Op::Advance, {1}, 20},
      {Op::Next, {}, 20},
      {Op::Advance, {1}, 30},
      {Op::Next, {}, 30},
      {Op::Advance, {1}, 36},
      {Op::Next, {}, 36},
      {Op::Advance, {1}, 92},
      {Op::Next, {}, 92},
      {Op::Advance, {1}, 98}}},
    {"a stage of 4 units moves a quarter per unit",
     {{Op::Stages, {100}, 0},
      {Op::Length, {4}, 0},
      {Op::Advance, {1}, 22},
      {Op::Advance, {1}, 48},
      {Op::Advance, {1}, 72},
      {Op::Advance, {1}, 98}}},
    {"lengths without weights make the weights ({1,3} -> {25,75})",
     {{Op::Lengths, {1, 3}, 0}, {Op::Advance, {1}, 22}, {Op::Next, {}, 22}, {Op::Advance, {1}, 48},
      {Op::Advance, {2}, 98}}},
    {"lengths after weights keep the weights",
     {{Op::Stages, {50, 50}, 0}, {Op::Lengths, {2, 2}, 0}, {Op::Advance, {1}, 22}}},
    {"a stage of length 0 counts as done", {{Op::Stages, {50, 50}, 0}, {Op::Length, {0}, 48}}},
    {"units beyond the stage's length never pass 98",
     {{Op::Stages, {100}, 0}, {Op::Advance, {1000}, 98}, {Op::Advance, {5}, 98}, {Op::Finish, {}, 100}}},
    {"NextStage on the last stage fills the bar to 98 and stays on that stage",
     {{Op::Stages, {50, 50}, 0},
      {Op::Next, {}, 48},
      {Op::Next, {}, 98},
      {Op::Next, {}, 98},
      {Op::Advance, {1}, 98},
      {Op::Finish, {}, 100}}},
    {"before any stages Advance and SetStageLength draw nothing, NextStage fills to 98",
     {{Op::Advance, {5}, 0}, {Op::Length, {3}, 0}, {Op::Next, {}, 98}}},
    {"a null or empty stage list is refused and changes nothing",
     {{Op::Stages, {50, 50}, 0},
      {Op::StagesNull, {}, 0, false},
      {Op::StagesNone, {7}, 0, false},
      {Op::Advance, {1}, 48}}},
    {"new weights keep the current stage and its units",
     {{Op::Stages, {50, 50}, 0}, {Op::Next, {}, 48}, {Op::Stages, {10, 90}, 48}, {Op::Advance, {1}, 98}}},
    {"Finish from a new proxy steps through every even value, then 100",
     {{Op::Finish, {}, 100}}},
    {"Finish on a full bar gives 100 once more and nothing else",
     {{Op::Stages, {100}, 0}, {Op::Advance, {1}, 98}, {Op::Finish, {}, 100}, {Op::Finish, {}, 100}}},
    {"Reset shows 0 and the next package starts from 0",
     {{Op::Stages, {100}, 0},
      {Op::Advance, {1}, 98},
      {Op::Finish, {}, 100},
      {Op::Reset, {}, 0},
      {Op::Stages, {100}, 0},
      {Op::Length, {2}, 0},
      {Op::Advance, {1}, 48},
      {Op::Finish, {}, 100}}},
};
// clang-format on

TEST(GuiProgressProxyTest, StageArithmeticMovesTheBarByTheRules) {
    // Each case gets a fresh bar, recorder and proxy. The recorder is built first so that it sees
    // the constructor's reset and 0, which start the first segment it checks.
    for (const ArithmeticCase& c : kArithmetic) {
        SCOPED_TRACE(c.reason);
        QProgressBar bar;
        BarRecorder recorder(&bar);
        GuiProgressProxy proxy(&bar, qApp);
        EXPECT_EQ(bar.value(), 0);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // The bar and the proxy's Shown() are compared straight after the call, with no event
            // processing in between. On the GUI thread a value must therefore reach the bar at
            // once.
            EXPECT_EQ(Apply(proxy, recorder, step), step.answer);
            EXPECT_EQ(bar.value(), step.shown);
            EXPECT_EQ(proxy.Shown(), step.shown);
        }
        EXPECT_EQ(recorder.Faults(), std::vector<std::string>());
    }
}

TEST(GuiProgressProxyTest, FinishGivesAtMost51ValuesAfterAReset) {
    QProgressBar bar;
    BarRecorder recorder(&bar);
    GuiProgressProxy proxy(&bar, qApp);
    int weights[] = {10, 20, 70};
    proxy.SetStages(weights, 3);
    // 2991 Advance calls, yet the bar may only step through even values. A unit that does not
    // reach the next even value gives nothing new, so the whole run adds just 0 to 98, and Finish
    // adds the 100.
    for (int stage = 0; stage < 3; ++stage) {
        proxy.SetStageLength(997);
        for (int unit = 0; unit < 997; ++unit) proxy.Advance(1);
        proxy.NextStage();
    }
    recorder.FinishBegins();
    proxy.Finish();
    recorder.FinishEnds();
    // The constructor's reset and 0, then 0, 2, ..., 98 and 100.
    std::vector<int> expected = {-1, 0};
    for (int v = 0; v <= 100; v += 2) expected.push_back(v);
    EXPECT_EQ(recorder.Values(), expected);
    EXPECT_EQ(recorder.Faults(), std::vector<std::string>());
}

// The flag is a plain stored boolean, and Notify answers true without moving the bar (still 0
// after Notify(42)).
TEST(GuiProgressProxyTest, FlagIsStoredAndNotifyDoesNothing) {
    QProgressBar bar;
    GuiProgressProxy proxy(&bar, qApp);
    EXPECT_FALSE(proxy.GetFlag());
    EXPECT_TRUE(proxy.SetFlag(true));
    EXPECT_TRUE(proxy.GetFlag());
    EXPECT_TRUE(proxy.Notify(42));
    EXPECT_EQ(bar.value(), 0);
}

// A confirmed cancel must survive the Reset that the workers make before
// each package: a cancel between two packages ends the run as cancelled.
TEST(GuiProgressProxyTest, ConfirmedCancelStopsEveryLaterReportAcrossResets) {
    QProgressBar bar;
    GuiProgressProxy proxy(&bar, qApp);
    int weights[] = {50, 50};
    proxy.SetStages(weights, 2);
    EXPECT_FALSE(proxy.IsCancelled());
    // Before any cancel, reports answer true even when they add no units.
    EXPECT_TRUE(proxy.Advance(0));
    EXPECT_TRUE(proxy.NextStage());

    EXPECT_TRUE(proxy.Cancel(1));
    EXPECT_TRUE(proxy.IsCancelled());
    EXPECT_FALSE(proxy.Advance(1));
    EXPECT_FALSE(proxy.NextStage());

    // Reset answers true but leaves the cancel in place, so the next package's reports keep
    // answering false.
    EXPECT_TRUE(proxy.Reset());
    EXPECT_TRUE(proxy.IsCancelled());
    proxy.SetStages(weights, 2);
    EXPECT_FALSE(proxy.Advance(1));
    EXPECT_FALSE(proxy.NextStage());
    // The 48 comes from the refused NextStage: it still completes the first of the two equal
    // stages, which aims at 50, and the bar shows the even value 2 below.
    EXPECT_EQ(bar.value(), 48) << "a cancelled proxy still moves its bar";

    proxy.Cancel(0x100);  // only the low byte counts
    EXPECT_FALSE(proxy.IsCancelled());
    // 0x100 has a low byte of 0, so this call withdraws the cancel, and Advance answers true
    // again.
    EXPECT_TRUE(proxy.Advance(1));
}

TEST(GuiProgressProxyTest, BarRemovedBeforeItsUpdatesIsLeftAlone) {
    // The bar is made on the heap so that it can be deleted while the proxy and its queued values
    // still live.
    auto* bar = new QProgressBar;
    GuiProgressProxy proxy(bar, qApp);
    int weights[] = {100};
    std::thread worker([&] {
        proxy.SetStages(weights, 1);
        proxy.Advance(1);
    });
    worker.join();
    delete bar;
    gui::Flush();  // the queued values find no bar and are dropped
    proxy.Finish();
    // Shown() reports the proxy's own value, which Finish sets to 100 even though no bar is left
    // to take it.
    EXPECT_EQ(proxy.Shown(), 100);
}

// A worker's bar values and label texts arrive on the GUI thread in the
// order made, without the worker ever waiting for the GUI thread.
TEST(GuiThreadTest, WorkerUpdatesArriveInOrderOnTheGuiThread) {
    QProgressBar bar;
    QLabel label;
    std::vector<std::string> seen;
    // The observer also sees the constructor's reset and 0, and seen.clear() below drops them, so
    // seen and made start level.
    gui::testing::SetBarObserver([&](QProgressBar*, int value) { seen.push_back("bar " + std::to_string(value)); });
    GuiProgressProxy proxy(&bar, qApp);
    seen.clear();

    std::vector<std::string> made;
    std::thread worker([&] {
        for (int package = 0; package < 3; ++package) {
            std::string text = "package " + std::to_string(package);
            // The label update and the bar values go through the same queue. Posting the text
            // before the reset lets the comparison prove they stay interleaved in the order made.
            gui::Post(&label, [&label, &seen, text] {
                label.setText(QString::fromStdString(text));
                seen.push_back(text);
            });
            made.push_back(text);
            // The reset and its 0, then four quarters: every even value up
            // to 98 (the first step gives 0 again), then Finish's 100.
            proxy.Reset();
            made.push_back("bar -1");
            made.push_back("bar 0");
            int weights[] = {100};
            proxy.SetStages(weights, 1);
            proxy.SetStageLength(4);
            for (int unit = 1; unit <= 4; ++unit) proxy.Advance(1);
            for (int v = 0; v <= 98; v += 2) made.push_back("bar " + std::to_string(v));
            proxy.Finish();
            made.push_back("bar 100");
        }
    });
    worker.join();  // the GUI thread has applied nothing yet
    EXPECT_EQ(bar.value(), 0);
    EXPECT_TRUE(seen.empty());
    gui::Flush();
    gui::testing::SetBarObserver(nullptr);
    // Equality with made shows the queue kept every label text and bar value of all three
    // packages, in order.
    EXPECT_EQ(seen, made);
    EXPECT_EQ(bar.value(), 100);
    EXPECT_EQ(label.text(), QStringLiteral("package 2"));
}

TEST(GuiThreadTest, UpdatesMadeOnTheGuiThreadComeAfterThePendingOnes) {
    QLabel label;
    std::vector<int> order;
    std::thread worker([&] {
        // The worker only queues these two updates; nothing runs them until the GUI thread acts.
        gui::Post(&label, [&] { order.push_back(1); });
        gui::Post(&label, [&] { order.push_back(2); });
    });
    worker.join();
    // Posted on the GUI thread, the update runs at once, after the two pending ones. That is why
    // order is checked with no flush or event processing.
    gui::Post(&label, [&] { order.push_back(3); });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(GuiThreadTest, QueuedUpdatesAreAppliedByTheEventLoop) {
    QLabel label;
    std::thread worker([&] { gui::Post(&label, [&] { label.setText(QStringLiteral("done")); }); });
    worker.join();
    // No Flush is called: ProcessUntil's event processing alone must apply the queued update.
    EXPECT_TRUE(guitest::ProcessUntil([&] { return label.text() == QStringLiteral("done"); }));
}

// Held at its third report, the worker has shown what the first two gave;
// a cancel made while it is held is the answer of that third report.
TEST(GuiThreadTest, WorkerHeldAtItsNthReportSeesACancelMadeMeanwhile) {
    QProgressBar bar;
    GuiProgressProxy proxy(&bar, qApp);
    int weights[] = {100};
    proxy.SetStages(weights, 1);
    proxy.SetStageLength(5);
    std::vector<bool> answers;
    // The worker's third Advance will block until ReleaseWorker; the first two are reported and
    // applied first.
    gui::testing::HoldWorkerAt(3);
    ThreadHandle handle = nullptr;
    // work lives on this stack frame until JoinWorker returns, so the pointer passed to the
    // routine stays valid for the worker's whole run.
    struct Work {
        GuiProgressProxy* proxy;
        std::vector<bool>* answers;
    } work{&proxy, &answers};
    ASSERT_EQ(gui::StartWorker(
                  &handle,
                  [](void* argument) -> uint32_t {
                      auto* w = static_cast<Work*>(argument);
                      for (int i = 0; i < 5; ++i) w->answers->push_back(w->proxy->Advance(1));
                      return 7;
                  },
                  &work),
              0);
    ASSERT_TRUE(gui::testing::WaitForHeldWorker(10000));
    EXPECT_EQ(gui::testing::WorkerReports(), 3);
    // Two of five units make 40 percent, and the bar shows 38, 2 below.
    EXPECT_EQ(bar.value(), 38) << "two units of five: 40 aimed at";
    // Made while the worker is held, this cancel is what the third Advance returns, so the last
    // three answers are false.
    proxy.Cancel(1);
    gui::testing::ReleaseWorker();
    uint32_t code = 0;
    ASSERT_EQ(gui::JoinWorker(&code, handle), 0);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false, false}));
    // As in the cancel test, the cancelled reports still move the bar, here to 98 after all five
    // units.
    EXPECT_EQ(bar.value(), 98) << "the join applies the worker's last values";
}

TEST(GuiThreadTest, AWorkerStartCanBeMadeToFail) {
    auto routine = [](void*) -> uint32_t { return 5; };
    // The seam makes only the second start fail: the first and third starts here succeed.
    gui::testing::FailWorkerStart(2);
    ThreadHandle first = nullptr;
    ThreadHandle second = nullptr;
    ThreadHandle third = nullptr;
    EXPECT_EQ(gui::StartWorker(&first, routine, nullptr), 0);
    EXPECT_EQ(gui::StartWorker(&second, routine, nullptr), -1);
    // A failed start leaves the handle null, so there is nothing to join for it.
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(gui::StartWorker(&third, routine, nullptr), 0);
    uint32_t code = 0;
    EXPECT_EQ(gui::JoinWorker(&code, first), 0);
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(gui::JoinWorker(&code, third), 0);
}

TEST(GuiThreadTest, TimingSeamShortensThePollAndTheEventProcessing) {
    // With no seam value set, the poll interval is 2000 ms, and setting 0 brings back that
    // default.
    EXPECT_EQ(gui::PollIntervalMs(), 2000);
    gui::testing::SetPollIntervalMs(10);
    EXPECT_EQ(gui::PollIntervalMs(), 10);
    gui::testing::SetPollIntervalMs(0);
    EXPECT_EQ(gui::PollIntervalMs(), 2000);

    // A timer that always has work keeps the event processing busy for its
    // whole limit.
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [] {});
    busy.start(0);
    gui::testing::SetEventLimitMs(20);
    QElapsedTimer clock;
    clock.start();
    gui::ProcessEvents(60000);
    // The 10 s bound is far above the 20 ms limit yet well below the 60 s asked, so only a limit
    // that took effect passes.
    EXPECT_LT(clock.elapsed(), 10000);
    // Setting 0 restores the default event processing for the tests that follow.
    gui::testing::SetEventLimitMs(0);
}

}  // namespace
