// Package files from arbitrary bytes: header reading, the full TAR walk with
// every entry's data, verification and a file list built from the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "federation/zrk/zrklib/tarreader.h"
#include "federation/zrk/zrklib/zrkheader.h"
#include "federation/zrk/zrklib/zrkpackagefile.h"
#include "platform/testing.h"
#include "platform/win.h"

namespace {

// One emulated machine in a fresh directory for the whole run.
void FreshMachine() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string dir = "/tmp/packagefile_fuzz.XXXXXX";
    if (!::mkdtemp(&dir[0])) std::abort();
    ::setenv("WINROOT", dir.c_str(), 1);
    win::testing::ResetMachine();
}

const char* kPath = "C:\\fuzz.zrk";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FreshMachine();
    int fd = win::_open(kPath, win::_O_WRONLY | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY,
                        win::_S_IREAD | win::_S_IWRITE);
    if (fd < 0) std::abort();
    if (size && win::_write(fd, data, static_cast<unsigned>(size)) != static_cast<int>(size)) std::abort();
    win::_close(fd);

    ZRKPackageFile file(kPath);
    file.GetName();
    file.IsValidHeader();
    TarEntry entry;
    char buffer[700];
    int64_t total = 0;
    while (file.NextEntry(entry) == 0) {
        int32_t n;
        while ((n = entry.ReadData(buffer, sizeof buffer)) > 0) total += n;
        if (!IsSafeEntryName(entry.GetName())) std::abort();  // the reader must refuse these
    }
    if (file.IsOk()) {
        file.Verify();
    }
    ZRKPackageFile again(kPath);
    if (again.IsOk() && again.OpenPayload() == 0) {
        ZRKHeaderObject built;
        built.BuildFileList(again);
    }
    return total < 0;
}
