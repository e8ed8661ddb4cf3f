// The bundle front end.
//
// The install is repeated after each conflict analysis that removed the
// dependents standing in its way. Every attempt gets a list of its own, so
// the analysis never asks again for packages an earlier attempt named; the
// run's list only keeps all records together. The repetition ends: each
// analysis that lets it go on has removed at least one installed package
// (a failed attempt installs nothing), and one that finds nothing to remove
// ends the run with INSTALL_ERR_ZRK, after logging the package manager's
// text of the failure (which the run's end then does not repeat).
//
// Each package's required files are split at ";" as the upgrade loop does,
// so a section that lists two files installs both.
#include "install/crossinstall/bundle.h"

#include "platform/win.h"

BundleInstallation::BundleInstallation(CommandLine* cmd)
    : Installation(cmd), iLastZrkCode(ZRK_ERR_INTERNAL), iResult(INSTALL_SUCCESS) {}

BundleInstallation::BundleInstallation(CommandLine* cmd, const char* setupDirectory)
    : Installation(cmd, setupDirectory), iLastZrkCode(ZRK_ERR_INTERNAL), iResult(INSTALL_SUCCESS) {}

BundleInstallation::~BundleInstallation() = default;

void BundleInstallation::OfferReboot(CommandLine*) {}

void BundleInstallation::ShowMessage(const char*, int) {}

int BundleInstallation::KeepPreviousSettings(CommandLine*) { return 1; }

int BundleInstallation::ConfirmBackup() { return 1; }

int BundleInstallation::ConfirmPackageRemoval(DynStringList&, CommandLine*) { return 1; }

int BundleInstallation::GetSettings(CommandLine*) { return INSTALL_SUCCESS; }

int BundleInstallation::Install(CommandLine* cmd) {
    iResult = CheckSystemRequirements();
    if (iResult == INSTALL_SUCCESS) iResult = CheckPermissions();
    if (iResult == INSTALL_SUCCESS) iResult = ReadPackageLists();
    if (iResult == INSTALL_SUCCESS) iResult = CheckUpgradeRecord();

    if (iResult == INSTALL_SUCCESS) {
        // The required files are named relative to the setup directory.
        win::_chdir(GetSetupDirectory());
        // Every package's ";"-list, split into its files: one install call
        // takes them all.
        DynStringList files;
        for (int i = 0; i < GetFilesList().Length(); ++i) {
            DynStringList pieces;
            pieces.Split(GetFilesList().Item(i), ";");
            for (int j = 0; j < pieces.Length(); ++j) files.Add(pieces.Item(j));
        }
        while (iLastZrkCode != ZRK_ERR_OK && iResult == INSTALL_SUCCESS) {
            if (GetFilesList().Length() == 0) {
                SetupAssert("Installation::GetFilesList()->Length() != 0", "bundle", 79);
                iResult = INSTALL_NO_FILES_ERR;
                break;
            }
            ZRKResultList attempt;
            iLastZrkCode = InstallFiles(files, 0, attempt, nullptr, nullptr);
            for (int i = 0; i < attempt.Length(); ++i) ccrlResults.Add(attempt.Item(i));
            if (iLastZrkCode != ZRK_ERR_OK) {
                LogText("Errors encoutered during install;Analyzing...\n");
                iResult = ResolveConflicts(attempt, cmd, iLastZrkCode);
            } else {
                LogText("Install Successful\n");
                iResult = INSTALL_SUCCESS;
            }
        }
    }

    // An analysis that found nothing to remove has logged the text of the
    // failed install already.
    if (iResult != INSTALL_ERR_ZRK) ZrkErrorText(iLastZrkCode);
    ResultText(iResult);
    return iResult;
}

int BundleInstallation::ShowSummary() { return INSTALL_SUCCESS; }

int BundleInstallation::AskContinueOrCancel(int) { return INSTALL_SUCCESS; }

int32_t BundleInstallation::SmartRemovePackage(const char*, ZRKResultList&, ProgressInterface*, const char*) {
    return ZRK_ERR_OK;
}

int32_t BundleInstallation::ForcedSmartRemovePackage(const char*, ZRKResultList&, ProgressInterface*, const char*) {
    return ZRK_ERR_OK;
}

int BundleInstallation::Uninstall(CommandLine*) {
    iResult = UNINSTALL_FAILURE;
    return iResult;
}

int BundleInstallation::RefuseUninstall() { return UNINSTALL_FAILURE; }
