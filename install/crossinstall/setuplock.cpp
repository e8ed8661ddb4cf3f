#include "install/crossinstall/setuplock.h"

#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/strings.h"
#include "common/sysutil.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

// The busy text of the package manager, for a refused run.
const char kBusyId[] = "SID_ZRK_ERR_BUSY";

// The lock file's full path; false when the Windows directory is unknown or
// the name does not fit.
bool SetupLockPath(char* buffer, uint32_t size) {
    std::memset(buffer, 0, size);
    win::UINT n = win::GetWindowsDirectoryA(buffer, size);
    if (n == 0 || n >= size) return false;
    return JoinPathBuf(buffer, SETUP_LOCK_NAME, size) != nullptr;
}

}  // namespace

bool RunTakesSetupLock(SetupOperation operation, FrontEndMode mode) {
    if (operation == SETUP_HELP) return false;
    return !(operation == SETUP_UNINSTALL && mode == MODE_BUNDLE);
}

int SetupLockAcquire() {
    char path[win::MAX_PATH + 1];
    if (!SetupLockPath(path, sizeof path)) return 0;
    return LockFileAcquire(path, 0) == 1 ? 1 : 0;
}

void SetupLockRelease() {
    char path[win::MAX_PATH + 1];
    if (SetupLockPath(path, sizeof path)) LockFileRelease(path);
}

void ReportSetupBusy(Installation& texts, FrontEndMode mode) {
    String busy;
    Installation::LookupMessage(busy, kBusyId, texts.GetCataloguePath());
    const char* text = busy.Length() > 0 ? static_cast<const char*>(busy) : "";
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
