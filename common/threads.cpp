/*
 * Implements the thread, lock and semaphore API over std::thread, std::mutex and
 * std::condition_variable, with Win32 calls for ids, priorities, sleeping and system facts. A
 * thread handle is a heap ThreadObject that owns a std::thread and shares a ThreadState with the
 * running entry. The entry publishes the thread's id, runs the routine, then stores the exit code
 * and the finished flag under the state's lock. A join waits on that flag, then joins and deletes
 * the object. The Mutex, Thread and Semaphore classes wrap the C-style calls and keep their
 * creation result, so calls on an object whose creation failed do nothing or return that result.
 */
#include "common/threads.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/formatter.h"
#include "common/strings.h"
#include "platform/win.h"

namespace {

// State shared by a running thread and its handle; outlives whichever of the
// two ends last.
struct ThreadState {
    // Guards every field below; the entry and the handle's callers all take it before reading or
    // writing.
    std::mutex lock;
    std::condition_variable ended;  // also told when the id is known
    // Set only by ThreadEntry after the routine returns or EndThread unwinds; joins wait on this
    // flag.
    bool finished = false;
    // Holds THREAD_STILL_ACTIVE until the routine ends, then the routine's answer or EndThread's
    // code.
    uint32_t exitCode = THREAD_STILL_ACTIVE;
    // Zero means not yet known; SetThreadPriorityLevel waits until this becomes non-zero.
    win::DWORD id = 0;  // the platform's id of the thread, once it runs
};

// Thrown by EndThread and caught by the thread's entry to end it early.
struct ThreadExit {
    uint32_t code;
};

// True only on threads started through ThreadEntry, so EndThread knows a ThreadExit will be
// caught.
thread_local bool t_libraryThread = false;

class ThreadObject : public SyncHandle {
public:
    ~ThreadObject() override {
        // Closing the handle of a running thread lets it run on.
        if (thread.joinable()) {
            // Destroying a joinable std::thread terminates the process, so it is detached; the
            // shared ThreadState keeps the entry's fields alive.
            thread.detach();
        }
    }
    std::thread thread;
    // Held both here and by the running entry, so neither side frees it while the other still uses
    // it.
    std::shared_ptr<ThreadState> state;
};

class SemaphoreObject : public SyncHandle {
public:
    std::mutex lock;
    std::condition_variable signalled;
    // Never negative: a waiter decrements only after seeing a positive count under the lock.
    int32_t count = 0;
};

// Cap checked by SemaphoreRelease so the increment can never overflow int32_t.
const int32_t kSemaphoreMax = 2147483647;

// Takes its own copy of the shared_ptr, so the state outlives a handle that is closed while the
// thread runs.
void ThreadEntry(std::shared_ptr<ThreadState> state, ThreadRoutine routine, void* argument) {
    t_libraryThread = true;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->id = win::GetCurrentThreadId();
        // Wakes SetThreadPriorityLevel, which may be waiting for the id on the same condition
        // variable.
        state->ended.notify_all();
    }
    uint32_t code;
    // A routine that catches every exception itself also catches ThreadExit, and EndThread then
    // does not end it there.
    try {
        code = routine(argument);
    } catch (const ThreadExit& exit) {
        code = exit.code;
    }
    // The code and the flag are written together under the lock, so a joiner that sees finished
    // also sees the code.
    std::lock_guard<std::mutex> guard(state->lock);
    state->exitCode = code;
    state->finished = true;
    state->ended.notify_all();
}

// Joins an ended thread and frees its handle; stores the exit code.
int FinishJoin(uint32_t* exitCode, ThreadObject* object) {
    uint32_t code;
    {
        std::lock_guard<std::mutex> guard(object->state->lock);
        code = object->state->exitCode;
    }
    if (object->thread.joinable()) {
        // Returns promptly: the entry has already set finished and only has to release the lock
        // and return.
        object->thread.join();
    }
    // After this the caller's handle points to freed memory and must not be used again.
    delete object;
    if (exitCode) {
        *exitCode = code;
    }
    return 0;
}

// ms < 0 waits without time-out. 0 ended, 1 time-out, -1 failure.
int JoinWait(uint32_t* exitCode, ThreadHandle handle, int32_t ms) {
    // A semaphore handle passed here fails the cast and gives -1.
    ThreadObject* object = dynamic_cast<ThreadObject*>(handle);
    if (!object || !object->state) {
        return -1;
    }
    if (object->thread.get_id() == std::this_thread::get_id()) {
        return -1;  // a thread cannot wait for itself
    }
    {
        // The end of the thread is told by its own flag, not by its exit code,
        // so a routine that answers 259 still joins.
        std::unique_lock<std::mutex> guard(object->state->lock);
        if (ms < 0) {
            object->state->ended.wait(guard, [&] { return object->state->finished; });
        } else if (!object->state->ended.wait_for(guard, std::chrono::milliseconds(ms),
                                                  [&] { return object->state->finished; })) {
            // On a time-out the handle stays valid for a later join.
            return 1;
        }
    }
    return FinishJoin(exitCode, object);
}

// Set by SetArgumentVector; the pointer is stored as given and never freed here.
int32_t g_argumentCount = 0;
uint32_t* g_argumentVector = nullptr;

}  // namespace

class CriticalSection {
public:
    // Recursive, so one thread may enter several times and must leave as many times.
    std::recursive_mutex mutex;
};

int StartThread(ThreadHandle* handle, ThreadRoutine routine, void* argument) {
    return BeginThread(handle, routine, argument);
}

int BeginThread(ThreadHandle* handle, ThreadRoutine routine, void* argument) {
    if (!handle) {
        return -1;
    }
    *handle = nullptr;
    if (!routine) {
        return -1;
    }
    // Nothrow new answers null instead of throwing, which becomes -1.
    ThreadObject* object = new (std::nothrow) ThreadObject;
    if (!object) {
        return -1;
    }
    // make_shared can throw bad_alloc and std::thread throws system_error when no thread can
    // start; either way the object is freed and *handle stays null.
    try {
        object->state = std::make_shared<ThreadState>();
        object->thread = std::thread(ThreadEntry, object->state, routine, argument);
    } catch (...) {
        delete object;
        return -1;
    }
    *handle = object;
    return 0;
}

// A time-out of -1 makes JoinWait wait without limit.
int JoinThread(uint32_t* exitCode, ThreadHandle handle) { return JoinWait(exitCode, handle, -1); }

int JoinThreadTimeout(uint32_t* exitCode, ThreadHandle handle, int32_t ms) {
    // Negatives are refused here because JoinWait would read them as no time-out.
    if (ms < 0) {
        return -1;
    }
    return JoinWait(exitCode, handle, ms);
}

void EndThread(uint32_t exitCode) {
    if (t_libraryThread) {
        // Unwinds the routine's stack up to the catch in ThreadEntry, which records this code.
        throw ThreadExit{exitCode};
    }
    // Not a thread of this library: there is nothing to unwind to.
    std::exit(static_cast<int>(exitCode));
}

void YieldThread() { std::this_thread::yield(); }

int SleepMs(int32_t ms) {
    if (ms < 0) {
        return -1;
    }
    // Zero is passed through and only gives up the rest of the time slice.
    win::Sleep(static_cast<win::DWORD>(ms));
    return 0;
}

int SetThreadPriorityLevel(ThreadHandle handle, int level) {
    static const int kPriorities[] = {win::THREAD_PRIORITY_BELOW_NORMAL, win::THREAD_PRIORITY_NORMAL,
                                      win::THREAD_PRIORITY_ABOVE_NORMAL};
    if (level < 0 || level > 2) {
        return -1;
    }
    ThreadObject* object = dynamic_cast<ThreadObject*>(handle);
    if (!object || !object->state) {
        return -1;
    }
    ThreadState& state = *object->state;
    // Held while the priority is set: the thread cannot end meanwhile, and
    // an ended thread's id may already name another thread.
    std::unique_lock<std::mutex> guard(state.lock);
    // A thread that has just begun may not have published its id yet; once it has run, the id
    // stays set even after it finishes.
    state.ended.wait(guard, [&] { return state.id != 0; });
    if (state.finished) {
        return -1;
    }
    // Opened with only the right to set information and closed again whether or not the priority
    // is set.
    win::HANDLE thread = win::OpenThread(win::THREAD_SET_INFORMATION, win::FALSE, state.id);
    if (!thread) {
        return -1;
    }
    win::BOOL set = win::SetThreadPriority(thread, kPriorities[level]);
    win::CloseHandle(thread);
    return set ? 0 : -1;
}

uint32_t TickCount() { return win::GetTickCount(); }

int CriticalSectionCreate(CriticalSection** section) {
    if (!section) {
        return -1;
    }
    *section = new (std::nothrow) CriticalSection;
    return *section ? 0 : -1;
}

void CriticalSectionEnter(CriticalSection* section) {
    // Enter and Leave on a null section do nothing.
    if (section) {
        section->mutex.lock();
    }
}

void CriticalSectionLeave(CriticalSection* section) {
    if (section) {
        section->mutex.unlock();
    }
}

void CriticalSectionDelete(CriticalSection* section) { delete section; }

int SemaphoreCreate(SemaphoreHandle* handle, int32_t initialCount) {
    if (!handle) {
        return -1;
    }
    *handle = nullptr;
    // Any non-negative count up to the int32_t maximum is accepted.
    if (initialCount < 0) {
        return -1;
    }
    SemaphoreObject* object = new (std::nothrow) SemaphoreObject;
    if (!object) {
        return -1;
    }
    object->count = initialCount;
    *handle = object;
    return 0;
}

static int SemaphoreWaitFor(SemaphoreHandle handle, int32_t ms) {
    SemaphoreObject* object = dynamic_cast<SemaphoreObject*>(handle);
    if (!object) {
        return -1;
    }
    std::unique_lock<std::mutex> guard(object->lock);
    // The predicate is rechecked after every wake, so spurious wakes and releases taken by other
    // waiters are waited out.
    auto available = [&] { return object->count > 0; };
    if (ms < 0) {
        object->signalled.wait(guard, available);
    } else if (!object->signalled.wait_for(guard, std::chrono::milliseconds(ms), available)) {
        // On a time-out the count is unchanged. Example: count 0, a 50 ms wait and no release
        // answers 1 after about 50 ms.
        return 1;
    }
    --object->count;
    return 0;
}

int SemaphoreWait(SemaphoreHandle handle) { return SemaphoreWaitFor(handle, -1); }

int SemaphoreWaitTimeout(SemaphoreHandle handle, int32_t ms) {
    if (ms < 0) {
        return -1;
    }
    return SemaphoreWaitFor(handle, ms);
}

int SemaphoreRelease(SemaphoreHandle handle) {
    SemaphoreObject* object = dynamic_cast<SemaphoreObject*>(handle);
    if (!object) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(object->lock);
    if (object->count == kSemaphoreMax) {
        return -1;
    }
    ++object->count;
    // One unit is added, so one waiter is woken.
    object->signalled.notify_one();
    return 0;
}

int CloseObjectHandle(SyncHandle* handle) {
    if (!handle) {
        return -1;
    }
    // The virtual destructor runs the object's own destructor; for a running thread this detaches
    // it rather than waiting.
    delete handle;
    return 0;
}

// On failure status_ is -1 and Lock and Unlock do nothing.
Mutex::Mutex() : section_(nullptr), status_(0) { status_ = CriticalSectionCreate(&section_); }

Mutex::~Mutex() {
    if (status_ == 0) {
        CriticalSectionDelete(section_);
    }
}

void Mutex::Lock() {
    if (status_ == 0) {
        CriticalSectionEnter(section_);
    }
}

void Mutex::Unlock() {
    if (status_ == 0) {
        CriticalSectionLeave(section_);
    }
}

Thread::Thread(ThreadRoutine routine) : handle_(nullptr), routine_(routine), startResult_(0) {}

Thread::~Thread() {
    // A thread still running under this object is let go, not waited for.
    if (handle_) {
        CloseObjectHandle(handle_);
        handle_ = nullptr;
    }
}

int Thread::Start(void* argument) {
    lock_.Lock();
    // Only one thread per object: a second Start before a successful Join answers -1.
    if (handle_) {
        lock_.Unlock();
        return -1;
    }
    // On failure BeginThread leaves handle_ null and startResult_ -1, so Join refuses until a
    // Start succeeds.
    startResult_ = BeginThread(&handle_, routine_, argument);
    int result = startResult_;
    lock_.Unlock();
    return result;
}

int Thread::Join(int32_t ms, uint32_t* exitCode) {
    uint32_t local = 0;
    if (!exitCode) {
        exitCode = &local;
    }
    // lock_ stays held through the whole wait, so a Start from another thread blocks until the
    // join ends.
    lock_.Lock();
    if (startResult_ != 0 || !handle_) {
        lock_.Unlock();
        return -1;
    }
    // Other negative values reach JoinThreadTimeout and give -1.
    int result = ms == -1 ? JoinThread(exitCode, handle_) : JoinThreadTimeout(exitCode, handle_, ms);
    if (result == 0) {
        // The object was freed by the join; clearing handle_ allows a new Start.
        handle_ = nullptr;
    }
    lock_.Unlock();
    return result;
}

Semaphore::Semaphore(int32_t initialCount) : handle_(nullptr), status_(0) {
    status_ = SemaphoreCreate(&handle_, initialCount);
}

Semaphore::~Semaphore() {
    if (status_ == 0) {
        CloseObjectHandle(handle_);
    }
}

// A semaphore whose creation failed answers its stored -1 here and in Wait.
int Semaphore::Signal() {
    if (status_ != 0) {
        return status_;
    }
    return SemaphoreRelease(handle_);
}

int Semaphore::Wait(int32_t ms) {
    if (status_ != 0) {
        return status_;
    }
    return ms == -1 ? SemaphoreWait(handle_) : SemaphoreWaitTimeout(handle_, ms);
}

int ModuleDirectory(ModuleHandle module, char* buffer, uint32_t size) {
    if (!buffer) {
        return 0;
    }
    // n is the length of the full file path; it is still returned after the name is cut off below.
    // Example: "C:\app\run.exe" leaves "C:\app\" in the buffer and returns 14.
    win::DWORD n = win::GetModuleFileName(module, buffer, size);
    if (n == 0) {
        if (size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    char* slash = strrchr(buffer, '\\');
    if (slash) {
        // Keeps the trailing backslash, so a file name can be appended directly.
        slash[1] = '\0';
    }
    return static_cast<int>(n);
}

int ModuleDirectoryString(ModuleHandle module, String& out) {
    char buffer[260];
    // Preset so out becomes "" even when ModuleDirectory returns early.
    buffer[0] = '\0';
    int n = ModuleDirectory(module, buffer, sizeof buffer);
    out = buffer;
    return n;
}

int OsVersionText(char* buffer, uint32_t size) {
    if (!buffer) {
        return 6;
    }
    // Emptied first, so an early failure leaves an empty text.
    if (size > 0) {
        buffer[0] = '\0';
    }
    win::OSVERSIONINFOA info;
    memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    if (!win::GetVersionEx(&info)) {
        return 5;
    }
    const char* name;
    bool servicePack = true;
    switch (info.dwPlatformId) {
    case 0:
        name = "Windows3.1 (Win32s)";
        servicePack = false;
        break;
    // A non-zero minor version picks "Win98", zero picks "Win95".
    case 1: name = info.dwMinorVersion > 0 ? "Win98" : "Win95"; break;
    case 2: name = "WinNT"; break;
    default: return 5;
    }
    // Forces a terminator before the service-pack text is used.
    info.szCSDVersion[sizeof info.szCSDVersion - 1] = '\0';
    const char* pack = servicePack ? info.szCSDVersion : "";
    // The head is written only when it fits whole; the tail is cut to the room.
    int32_t major = static_cast<int32_t>(info.dwMajorVersion);
    int32_t minor = static_cast<int32_t>(info.dwMinorVersion);
    if (pack[0]) {
        SafeSnprintf(buffer, size, "%s %ld.%02ld %s", name, major, minor, pack);
    } else {
        SafeSnprintf(buffer, size, "%s %ld.%02ld", name, major, minor);
    }
    // Example: platform 2, version 5.1, pack "Service Pack 3", build 2600 gives "WinNT 5.01
    // Service Pack 3 (2600), Intel".
    if (info.dwBuildNumber != 0) {
        String build;
        build.Printf(" (%ld)", static_cast<int32_t>(info.dwBuildNumber));
        SafeStrcat(buffer, build, size);
    }
    SafeStrcat(buffer, ", Intel", size);
    return 0;
}

void SetArgumentVector(int32_t count, uint32_t* vector) {
    g_argumentCount = count;
    // The vector is not copied; the caller keeps it alive for later GetFirstArgument calls.
    g_argumentVector = vector;
}

int GetFirstArgument(uint32_t* out) {
    // Answers 0 until a vector has been set.
    if (!g_argumentVector) {
        return 0;
    }
    if (out) {
        *out = g_argumentVector[0];
    }
    return 1;
}

VersionRecord& LibraryVersion(VersionRecord& record) {
    // Fills four fields; size is left as the caller set it.
    record.major = 4;
    record.minor = 0;
    record.build = 2157;
    record.fifth = 2;
    return record;
}
