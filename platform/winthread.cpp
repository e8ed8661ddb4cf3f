// Thread ids and priorities. A thread's priority is its own nice value on
// the host (Linux keeps one per thread; setpriority with PRIO_PROCESS and a
// thread's id sets that thread's alone), set relative to the process's
// first thread so that a program started with a nice value keeps its
// threads in the same order around it.
#include "platform/winthread.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "platform/winhost.h"

namespace win {

using namespace host;

namespace {

struct ThreadHandle {
    DWORD access;
    pid_t id;
};

std::mutex& HandleMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::set<ThreadHandle*>& Handles() {
    static std::set<ThreadHandle*>* s = new std::set<ThreadHandle*>;
    return *s;
}

// Whether the id names a running thread of this process.
bool OwnThread(pid_t id) { return id > 0 && ::syscall(SYS_tgkill, ::getpid(), id, 0) == 0; }

}  // namespace

namespace host {

bool CloseThreadHandle(HANDLE h) {
    std::lock_guard<std::mutex> lock(HandleMutex());
    auto* th = static_cast<ThreadHandle*>(h);
    if (!Handles().erase(th)) return false;
    delete th;
    return true;
}

}  // namespace host

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

HANDLE OpenThread(DWORD dwDesiredAccess, BOOL, DWORD dwThreadId) {
    const pid_t id = static_cast<pid_t>(dwThreadId);
    if (!OwnThread(id)) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return nullptr;
    }
    auto* th = new ThreadHandle{dwDesiredAccess, id};
    std::lock_guard<std::mutex> lock(HandleMutex());
    Handles().insert(th);
    return th;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    pid_t id = 0;
    {
        std::lock_guard<std::mutex> lock(HandleMutex());
        auto* th = static_cast<ThreadHandle*>(hThread);
        if (!Handles().count(th)) {
            SetErr(ERROR_INVALID_HANDLE, EBADF);
            return FALSE;
        }
        if (!(th->access & THREAD_SET_INFORMATION)) {
            SetErr(ERROR_ACCESS_DENIED, EACCES);
            return FALSE;
        }
        id = th->id;
    }
    if (nPriority < THREAD_PRIORITY_BELOW_NORMAL || nPriority > THREAD_PRIORITY_ABOVE_NORMAL) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return FALSE;
    }
    if (!OwnThread(id)) {
        SetErr(ERROR_INVALID_HANDLE, EBADF);
        return FALSE;
    }
    // The process's own value is that of its first thread, whose id is the
    // process's (asking for it cannot fail).
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    // The host keeps a value past either end of its range at that end. The
    // thread may end between the check above and the call: the host then
    // knows no such thread (ESRCH), and the handle is as invalid as above.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(id), base - nPriority) != 0) {
        if (errno == ESRCH) {
            SetErr(ERROR_INVALID_HANDLE, EBADF);
        } else {
            SetErr(ERROR_ACCESS_DENIED, EACCES);
        }
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace win
