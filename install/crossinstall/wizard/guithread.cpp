// Worker-to-GUI update queue, worker start and join, timing and test hooks.
//
// The queue is one mutex-guarded FIFO of (target, closure) pairs. The first
// post into an empty queue also posts one wake-up call to the application
// object; the GUI thread then pops and applies the entries one at a time, so
// an update that re-enters Flush (a slot run by setValue) never overtakes an
// older one.
#include "install/crossinstall/wizard/guithread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace gui {

namespace {

struct Update {
    QPointer<QObject> target;
    std::function<void()> apply;
};

struct UpdateQueue {
    std::mutex mu;
    std::deque<Update> items;
    bool wakePosted = false;
};

UpdateQueue& Queue() {
    static UpdateQueue queue;
    return queue;
}

// Test hooks of the workers: start failures and the hold at a report.
struct WorkerHooks {
    std::mutex mu;
    std::condition_variable cv;
    int failStartAt = 0;
    int starts = 0;
    int holdAt = 0;
    int reports = 0;
    bool held = false;
};

WorkerHooks& Hooks() {
    static WorkerHooks hooks;
    return hooks;
}

const int kDefaultPollMs = 2000;
std::atomic<int> pollMs{0};
std::atomic<int> eventLimitMs{0};

}  // namespace

bool IsGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void Post(QObject* target, std::function<void()> update) {
    if (!target) return;
    if (IsGuiThread()) {
        Flush();
        update();
        return;
    }
    UpdateQueue& q = Queue();
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(q.mu);
        q.items.push_back(Update{QPointer<QObject>(target), std::move(update)});
        if (!q.wakePosted) q.wakePosted = wake = true;
    }
    if (wake) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [] { Flush(); }, Qt::QueuedConnection);
        }
    }
}

void Flush() {
    if (!IsGuiThread()) return;
    UpdateQueue& q = Queue();
    for (;;) {
        Update next;
        {
            std::lock_guard<std::mutex> lock(q.mu);
            if (q.items.empty()) {
                q.wakePosted = false;
                return;
            }
            next = std::move(q.items.front());
            q.items.pop_front();
        }
        if (next.target) next.apply();
    }
}

int StartWorker(ThreadHandle* handle, ThreadRoutine routine, void* argument) {
    WorkerHooks& h = Hooks();
    {
        std::lock_guard<std::mutex> lock(h.mu);
        if (h.failStartAt > 0 && ++h.starts == h.failStartAt) {
            h.failStartAt = 0;
            if (handle) *handle = nullptr;
            return -1;
        }
    }
    return StartThread(handle, routine, argument);
}

int JoinWorker(uint32_t* exitCode, ThreadHandle handle) {
    int rc = JoinThread(exitCode, handle);
    Flush();
    return rc;
}

void WorkerReport() {
    if (IsGuiThread()) return;
    WorkerHooks& h = Hooks();
    std::unique_lock<std::mutex> lock(h.mu);
    ++h.reports;
    if (h.holdAt > 0 && h.reports == h.holdAt) {
        h.held = true;
        h.cv.notify_all();
        h.cv.wait(lock, [&h] { return !h.held; });
    }
}

int PollIntervalMs() {
    int ms = pollMs.load();
    return ms > 0 ? ms : kDefaultPollMs;
}

void ProcessEvents(int ms) {
    int limit = eventLimitMs.load();
    if (limit > 0) ms = std::min(ms, limit);
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

namespace testing {

void SetPollIntervalMs(int ms) { pollMs.store(ms > 0 ? ms : 0); }

void SetEventLimitMs(int ms) { eventLimitMs.store(ms > 0 ? ms : 0); }

void FailWorkerStart(int n) {
    WorkerHooks& h = Hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    h.failStartAt = n > 0 ? n : 0;
    h.starts = 0;
}

void HoldWorkerAt(int n) {
    WorkerHooks& h = Hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    h.holdAt = n > 0 ? n : 0;
    h.reports = 0;
    if (h.holdAt == 0) {
        h.held = false;
        h.cv.notify_all();
    }
}

bool WaitForHeldWorker(int ms) {
    WorkerHooks& h = Hooks();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        bool held;
        {
            std::unique_lock<std::mutex> lock(h.mu);
            held = h.cv.wait_for(lock, std::chrono::milliseconds(5), [&h] { return h.held; });
        }
        if (held) {
            Flush();  // what the worker made before it was held
            return true;
        }
        if (clock.elapsed() >= ms) return false;
    }
}

void ReleaseWorker() {
    WorkerHooks& h = Hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    h.held = false;
    h.holdAt = 0;
    h.cv.notify_all();
}

int WorkerReports() {
    WorkerHooks& h = Hooks();
    std::lock_guard<std::mutex> lock(h.mu);
    return h.reports;
}

}  // namespace testing
}  // namespace gui
