// Reference-counted start and stop of the common library.
#include "common/library.h"

#include "common/events.h"
#include "common/ini.h"
#include "common/locale.h"
#include "common/message.h"
#include "common/threads.h"
#include "common/trace.h"

namespace {

// A function-local static, so the mutex is built on first use and exists before any start,
// whatever order other statics are initialised in.
Mutex& LibraryLock() {
    static Mutex m;
    return m;
}

// Starts not yet matched by a stop, read and changed only under LibraryLock.
int32_t g_startCount = 0;
int g_failingStep = 0;

// TraceInit is not checked, so step 2 is never asked about.
bool StepFails(int step) { return g_failingStep == step; }

}  // namespace

int LibraryStart() {
    LibraryLock().Lock();
    // Counted before the steps run, so a failed first start still needs its LibraryStop to bring
    // the count back to 0.
    ++g_startCount;
    if (g_startCount > 1) {
        LibraryLock().Unlock();
        return 1;
    }
    int ok = 0;
    do {
        if (StepFails(1) || !IniCacheCreate()) break;
        TraceInit();
        if (StepFails(3) || !LocaleStart()) break;
        if (StepFails(4) || !MessageCacheCreate()) break;
        if (StepFails(5) || !EventRegistryCreate()) break;
        ok = 1;
    } while (false);
    LibraryLock().Unlock();
    return ok;
}

int LibraryStop() {
    LibraryLock().Lock();
    if (g_startCount <= 0) {
        LibraryLock().Unlock();
        return 1;
    }
    --g_startCount;
    if (g_startCount > 0) {
        LibraryLock().Unlock();
        return 1;
    }
    TraceClear();
    IniCacheDelete();
    MessageCacheDelete();
    LocaleStop();
    EventRegistryDelete();
    LibraryLock().Unlock();
    return 1;
}

int LibraryStartCount() {
    LibraryLock().Lock();
    int32_t count = g_startCount;
    LibraryLock().Unlock();
    return count;
}

namespace common {
namespace testing {

void FailStartStep(int step) {
    LibraryLock().Lock();
    g_failingStep = step;
    LibraryLock().Unlock();
}

}  // namespace testing
}  // namespace common
