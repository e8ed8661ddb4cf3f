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

private:
    // The package's name, version and description, as its records carry them.
    struct Label;
    // The state the extraction threads through its steps.
    struct FileRun;
    // Creates the install root when it is missing (a drive alone never is):
    // 0, or the ZRK code (recorded), also for a status already failed.
    int32_t MakeInstallRoot(Transfs& transfs, const Label& label, ZRKResultList& results);
    // Extracts the entries in archive order: 0, or the ZRK code.
    int32_t ExtractEntries(Transfs& transfs, FileRun& run, ZRKResultList& results);
    // Writes the current file entry, hashed as it is written, and records the
    // mode its descriptor reports: 0, or the ZRK code.
    int32_t ExtractFile(Transfs& transfs, FileRun& run, ZRKResultList& results);
    // Records the mode of every file whose mode was not recorded as it was
    // written, looked up by path: 0, or the ZRK code.
    int32_t RecordOtherModes(FileRun& run, ZRKResultList& results);
};

// Transfs code to ZRK code as the installer reports them.
int32_t MapTransfsCode(int code);
