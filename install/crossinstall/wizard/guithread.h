// The wizards' worker threads and the GUI thread: worker updates of widgets
// queued to the GUI thread in order, worker start and join, the poll and
// event-processing times, and the test seams that drive the workers.
//
// Widgets live on the GUI thread only. A worker never touches one: it posts
// an update (a closure) that the GUI thread applies. All updates go through
// one FIFO, so a bar value and a label text posted in that order are shown
// in that order; posting never blocks the worker. The GUI thread applies
// the queue whenever its event loop runs, at once when it posts itself, and
// after every join (JoinWorker), so a joined worker's last values are on
// screen before the wizard reads or deletes anything of it.
#pragma once

#include <cstdint>
#include <functional>

#include "common/threads.h"

class QObject;

namespace gui {

// True on the thread of the application object (and when there is none).
bool IsGuiThread();

// Applies update on the GUI thread, after every update posted before it.
// From a worker thread it is queued and the call returns at once; on the
// GUI thread the pending updates are applied first, then this one. The
// update is dropped when target is null or has been deleted by the time it
// is applied.
void Post(QObject* target, std::function<void()> update);

// GUI thread: applies every pending update now. Elsewhere: nothing.
void Flush();

// StartThread for a wizard worker: 0, or -1 with *handle null when no
// thread could be made (or a test made this start fail).
int StartWorker(ThreadHandle* handle, ThreadRoutine routine, void* argument);

// JoinThread, then (on the GUI thread) Flush: 0 with *exitCode set, or -1
// when the platform call failed (the handle is then left open).
int JoinWorker(uint32_t* exitCode, ThreadHandle handle);

// A worker's progress report (a proxy's Advance, NextStage or Finish, at
// its start): counts it and holds the calling thread here while a test asks
// for it. Reports made on the GUI thread are neither counted nor held.
void WorkerReport();

// Interval of the wizards' worker poll timers: 2000 ms unless a test set
// another.
int PollIntervalMs();

// QApplication::processEvents for at most ms milliseconds (a test may set a
// lower limit); returns earlier when nothing is pending.
void ProcessEvents(int ms);

namespace testing {

// Poll interval in ms; 0 restores 2000.
void SetPollIntervalMs(int ms);
// Upper limit of ProcessEvents in ms; 0 removes it.
void SetEventLimitMs(int ms);

// Makes the n-th StartWorker from now (counted from 1) fail; 0 clears.
void FailWorkerStart(int n);

// Holds the worker at its n-th progress report from now (counted from 1)
// until ReleaseWorker; 0 disarms (and releases a held worker).
void HoldWorkerAt(int n);
// GUI thread: processes events until the worker is held or ms have passed;
// true when it is held.
bool WaitForHeldWorker(int ms);
// Lets a held worker go on (and disarms the hold).
void ReleaseWorker();
// Progress reports made since the last HoldWorkerAt.
int WorkerReports();

}  // namespace testing
}  // namespace gui
