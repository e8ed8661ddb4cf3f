// Threads, critical sections, semaphores, sleeping, the module directory, the
// tick count, the Windows version text and the library version record.
// Thin functions answer 0 for success and -1 for failure (1 for a time-out).
#pragma once

#include <cstdint>

class String;

// Opaque handle of a thread or semaphore; closed with CloseObjectHandle.
class SyncHandle {
public:
    virtual ~SyncHandle() {}
};
typedef SyncHandle* ThreadHandle;
typedef SyncHandle* SemaphoreHandle;

// Module handle; null stands for the program itself.
typedef void* ModuleHandle;

// Thread routine in the platform's thread-start form.
typedef uint32_t (*ThreadRoutine)(void* argument);

// Exit code read from a thread that is still running.
const uint32_t THREAD_STILL_ACTIVE = 259;

// Threads.
int StartThread(ThreadHandle* handle, ThreadRoutine routine, void* argument);
int BeginThread(ThreadHandle* handle, ThreadRoutine routine, void* argument);
int JoinThread(uint32_t* exitCode, ThreadHandle handle);
int JoinThreadTimeout(uint32_t* exitCode, ThreadHandle handle, int32_t ms);
[[noreturn]] void EndThread(uint32_t exitCode);
void YieldThread();
int SleepMs(int32_t ms);
// Level 0 below normal, 1 normal, 2 above normal: 0 when set, -1 for any
// other level (nothing changes), a handle that is no running thread's, or
// when the platform refuses (raising a thread may need a right the process
// lacks).
int SetThreadPriorityLevel(ThreadHandle handle, int level);
uint32_t TickCount();

// Critical sections (recursive per thread).
class CriticalSection;
int CriticalSectionCreate(CriticalSection** section);
void CriticalSectionEnter(CriticalSection* section);
void CriticalSectionLeave(CriticalSection* section);
void CriticalSectionDelete(CriticalSection* section);

// Semaphores.
int SemaphoreCreate(SemaphoreHandle* handle, int32_t initialCount);
int SemaphoreWait(SemaphoreHandle handle);
int SemaphoreWaitTimeout(SemaphoreHandle handle, int32_t ms);
int SemaphoreRelease(SemaphoreHandle handle);
int CloseObjectHandle(SyncHandle* handle);

// Recursive in-process lock.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    void Unlock();
    int GetStatus() const { return status_; }

private:
    CriticalSection* section_;
    int32_t status_;
};

// Base part of objects that lock themselves; assignment leaves each object
// with its own mutex.
class Lockable {
public:
    Lockable() {}
    Lockable(const Lockable&) {}
    Lockable& operator=(const Lockable&) { return *this; }
    ~Lockable() {}

    void Lock() { mutex_.Lock(); }
    void Unlock() { mutex_.Unlock(); }

private:
    Mutex mutex_;
};

// Holds an object's lock for the rest of a scope.
class LockHeld {
public:
    explicit LockHeld(Lockable& object) : object_(object) { object_.Lock(); }
    ~LockHeld() { object_.Unlock(); }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;

private:
    Lockable& object_;
};

// One thread at a time under one object.
class Thread {
public:
    explicit Thread(ThreadRoutine routine);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    int Start(void* argument);
    // ms = -1 waits without time-out; exitCode may be null.
    int Join(int32_t ms, uint32_t* exitCode);
    static int Sleep(int32_t ms) { return SleepMs(ms); }

private:
    Mutex lock_;
    ThreadHandle handle_;
    ThreadRoutine routine_;
    int32_t startResult_;
};

class Semaphore {
public:
    explicit Semaphore(int32_t initialCount);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    int Signal();
    // ms = -1 waits without time-out.
    int Wait(int32_t ms);
    int GetStatus() const { return status_; }

private:
    SemaphoreHandle handle_;
    int32_t status_;
};

struct VersionRecord {
    uint32_t size;
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    uint32_t fifth;
};

// Process and system.
int ModuleDirectory(ModuleHandle module, char* buffer, uint32_t size);
int ModuleDirectoryString(ModuleHandle module, String& out);
int OsVersionText(char* buffer, uint32_t size);
void SetArgumentVector(int32_t count, uint32_t* vector);
int GetFirstArgument(uint32_t* out);
VersionRecord& LibraryVersion(VersionRecord& record);
