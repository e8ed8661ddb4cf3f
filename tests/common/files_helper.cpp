// Child process for the file, lock-file and process tests.
//   files_helper exit <code>
//   files_helper env <name>                     exit 1 when the variable is set, else 0
//   files_helper lock <root> <path> <holdMs>    holds a lock file
//   files_helper hold <root> <path> <holdMs>    holds a file open with no sharing
// The holding modes write "<path>.ready" once they hold, then sleep, then let go.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/files.h"
#include "platform/testing.h"
#include "platform/win.h"

namespace {

void UseRoot(const char* root) {
    setenv("WINROOT", root, 1);
    win::testing::ResetMachine();
}

void MarkReady(const char* path) {
    std::string ready = std::string(path) + ".ready";
    FILE* f = win::fopen(ready.c_str(), "w");
    if (f != nullptr) win::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    std::string mode = argv[1];
    if (mode == "exit" && argc == 3) return atoi(argv[2]);
    if (mode == "env" && argc == 3) {
        const char* host = getenv(argv[2]);
        const char* windows = win::getenv(argv[2]);
        return (host != nullptr || windows != nullptr) ? 1 : 0;
    }
    if ((mode == "lock" || mode == "hold") && argc == 5) {
        UseRoot(argv[2]);
        const char* path = argv[3];
        int holdMs = atoi(argv[4]);
        FILE* held = nullptr;
        if (mode == "lock") {
            if (!LockFileAcquire(path, 0)) return 2;
        } else {
            held = win::_fsopen(path, "rb", win::_SH_DENYRW);
            if (held == nullptr) return 2;
        }
        MarkReady(path);
        win::Sleep(static_cast<win::DWORD>(holdMs));
        if (mode == "lock") return LockFileRelease(path) ? 0 : 3;
        win::fclose(held);
        return 0;
    }
    return 100;
}
