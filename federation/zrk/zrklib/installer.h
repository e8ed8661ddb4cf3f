// The installer: extracts one package's files under its install root
// through the transaction's journal.
#pragma once

#include <cstdint>

#include "federation/zrk/zrklib/installmap.h"
#include "federation/zrk/zrklib/transfs.h"
#include "federation/zrk/zrklib/zrkresult.h"

class ZRKInstallPackage : public ZRKInstallMap {
public:
    explicit ZRKInstallPackage(const char* path);
    ~ZRKInstallPackage() override;

    // Extracts every entry (each file's SHA-1 checked against the header as
    // it is written) and records the files' modes in the header: ZRK code.
    int32_t InstallFiles(Transfs& transfs, ZRKResultList& results);
};

// Transfs code to ZRK code as the installer reports them.
int32_t MapTransfsCode(int code);
