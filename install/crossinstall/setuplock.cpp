#include "install/crossinstall/setuplock.h"

#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/path.h"
#include "common/sysutil.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

// The busy text of the package manager, for a run refused while another
// runs; the lock file's own text otherwise.
const char kBusyId[] = "SID_ZRK_ERR_BUSY";
const char kUnusableId[] = "SID_SETUP_LOCK_UNUSABLE";

// The lock file's full path; false when the Windows directory is unknown or
// the name does not fit.
bool SetupLockPath(char* buffer, uint32_t size) {
    std::memset(buffer, 0, size);
    win::UINT n = win::GetWindowsDirectoryA(buffer, size);
    if (n == 0 || n >= size) return false;
    return JoinPathBuf(buffer, SETUP_LOCK_NAME, size) != nullptr;
}

// True when another open holds the file with sharing denied: a running
// setup. An open for reading that is refused for any other reason, or
// succeeds, tells that none does.
bool HeldByAnotherRun(const char* path) {
    int code = 0;
    FILE* probe = SharedOpenOnce(path, "r", win::_SH_DENYNO, &code);
    if (probe != nullptr) win::fclose(probe);
    return code == 4;
}

}  // namespace

bool RunTakesSetupLock(SetupOperation operation, FrontEndMode mode) {
    if (operation == SETUP_HELP) return false;
    return !(operation == SETUP_UNINSTALL && mode == MODE_BUNDLE);
}

int SetupLockAcquire() {
    char path[win::MAX_PATH + 1];
    if (!SetupLockPath(path, sizeof path)) return SETUP_LOCK_UNUSABLE;
    if (LockFileAcquire(path, 0) == 1) return SETUP_LOCK_HELD;
    if (HeldByAnotherRun(path)) return SETUP_LOCK_BUSY;
    // No run holds it: a file left behind that cannot be opened for writing
    // is taken over.
    const Path lock(path);
    if (lock.Exists() && !lock.IsDirectory()) MakeWritable(path);
    if (LockFileAcquire(path, 0) == 1) return SETUP_LOCK_HELD;
    return HeldByAnotherRun(path) ? SETUP_LOCK_BUSY : SETUP_LOCK_UNUSABLE;
}

void SetupLockRelease() {
    char path[win::MAX_PATH + 1];
    if (SetupLockPath(path, sizeof path)) LockFileRelease(path);
}

String SetupRefusalText(Installation& texts, int state) {
    String text;
    Installation::LookupMessage(text, state == SETUP_LOCK_BUSY ? kBusyId : kUnusableId, texts.GetCataloguePath());
    if (state != SETUP_LOCK_BUSY) {
        char path[win::MAX_PATH + 1];
        if (SetupLockPath(path, sizeof path)) text.Append(path);
    }
    return text;
}

void ReportSetupRefusal(Installation& texts, FrontEndMode mode, int state) {
    const String refusal = SetupRefusalText(texts, state);
    const char* text = refusal.Length() > 0 ? static_cast<const char*>(refusal) : "";
    if (mode == MODE_TEXT) {
        std::printf("%s\n", text);
        texts.WaitForEnter();
        std::printf("\n\n");
        std::fflush(stdout);
        return;
    }
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}
