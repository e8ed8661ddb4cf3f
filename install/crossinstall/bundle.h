// The bundle front end: installs every package of install.ini through the
// package manager without asking anything, removes conflicting packages
// with consent always given, and leaves out everything else (no pending
// reboot check, no earlier installation, no settings, no "TSYROOT", no
// backup, no VERSION, registry entries or shortcuts). It does not uninstall.
#pragma once

#include <cstdint>

#include "federation/zrk/zrklib/zrkresult.h"
#include "install/crossinstall/commandline.h"
#include "install/crossinstall/installation.h"

class BundleInstallation : public Installation {
public:
    explicit BundleInstallation(CommandLine* cmd);
    ~BundleInstallation() override;

    // Nothing: a bundle run neither removes nor restarts.
    void OfferReboot(CommandLine* cmd) override;
    // Nothing: the run is unattended.
    void ShowMessage(const char* sid, int layout) override;
    // 1: there are no earlier settings to drop.
    int KeepPreviousSettings(CommandLine* cmd) override;
    // 1.
    int ConfirmBackup() override;
    // 1: conflicting packages are always removed.
    int ConfirmPackageRemoval(DynStringList& names, CommandLine* cmd) override;
    // INSTALL_SUCCESS; no settings are taken.
    int GetSettings(CommandLine* cmd) override;
    // The checks (system, rights, package lists), then one package-manager
    // install of every package's required files (each ";"-list split into
    // its files) from the setup directory, which becomes the current
    // directory. A failed install is analysed
    // (dependents standing in the way are removed) and tried again.
    // INSTALL_SUCCESS when the packages are in; a check's code
    // (INSTALL_FAIL_SYSREQS, INSTALL_FAIL_PERMISSIONS,
    // INSTALL_NO_PACKAGES_ERR, INSTALL_NO_FILES_ERR); INSTALL_ERR_ZRK when
    // an attempt failed and no dependent named by its records could be
    // removed; INSTALL_ERR_ZRK_CONFLICT when removing them failed. The log
    // ends with the package manager's text of the last install code
    // (ZRK_ERR_INTERNAL when none ran; with INSTALL_ERR_ZRK the analysis
    // wrote it, once) and the result's text.
    int Install(CommandLine* cmd) override;
    // INSTALL_SUCCESS; nothing is logged.
    int ShowSummary() override;
    // INSTALL_SUCCESS.
    int AskContinueOrCancel(int code) override;
    // 0; nothing is removed.
    int32_t SmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface* progress,
                               const char* displayName) override;
    int32_t ForcedSmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface* progress,
                                     const char* displayName) override;
    // UNINSTALL_FAILURE, which becomes the run's result; nothing is removed.
    int Uninstall(CommandLine* cmd) override;
    // UNINSTALL_FAILURE.
    virtual int RefuseUninstall();

    // The code of the last package-manager install (ZRK_ERR_INTERNAL before
    // the first) and the run's result (INSTALL_SUCCESS before the run).
    int32_t GetLastZrkCode() const { return iLastZrkCode; }
    int GetResult() const { return iResult; }
    // The records of every install attempt of the run, in order.
    const ZRKResultList& GetResults() const { return ccrlResults; }

protected:
    // As the public constructor, with the setup directory given instead of
    // taken from the running program.
    BundleInstallation(CommandLine* cmd, const char* setupDirectory);

    int32_t iLastZrkCode;
    int iResult;
    ZRKResultList ccrlResults;
};
