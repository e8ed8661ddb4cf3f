// The console (text) front end: the install and uninstall runs of the
// engine, with every decision that the silent run takes from the command
// line turned into a question on the console.
#pragma once

#include <functional>
#include <memory>

#include "common/strings.h"
#include "install/crossinstall/installation.h"

class TextProgressBar;

class TextInstallation : public Installation {
public:
    explicit TextInstallation(CommandLine* cmd);
    // Deletes the last progress bar it made.
    ~TextInstallation() override;

    // The engine's virtual operations, each asking on the console.
    // Restart question after a removal; yes requests the restart, and a
    // refused request is shown and waits for one character.
    void OfferReboot(CommandLine* cmd) override;
    // Writes the catalogue text of sid with the line ends of the layout
    // (MessageLayout; any other value: the text alone).
    void ShowMessage(const char* sid, int layout) override;
    // 1 keep the earlier installation's settings, 0 do not.
    int KeepPreviousSettings(CommandLine* cmd) override;
    // 1 back up (a new progress bar becomes the engine's progress object),
    // 0 do not.
    int ConfirmBackup() override;
    // Shows the packages; 1 remove them, 0 do not. With option r the texts
    // name the dependency met by the removal.
    int ConfirmPackageRemoval(DynStringList& names, CommandLine* cmd) override;
    // Shows the package's name and installs through the engine with a new
    // progress bar (the progress object passed in is not used); the package
    // manager's code.
    int32_t InstallFiles(DynStringList& files, int unused, ZRKResultList& results, ProgressInterface* progress,
                         const char* displayName) override;
    // The settings dialogue: INSTALL_SUCCESS, or the code that stopped it
    // (INSTALL_FAIL_ALL_PORTS_IN_USE_ERR, INSTALL_FAIL_TARGETDIR).
    int GetSettings(CommandLine* cmd) override;
    // Welcome, copyright and licence, then the engine's install run.
    // INSTALL_FAIL_AGREEMENT when the licence is declined or cannot be read,
    // else the result of the install run.
    int Install(CommandLine* cmd) override;
    // The settings on screen; INSTALL_SUCCESS to go on, INSTALL_USER_CANCEL.
    int ShowSummary() override;
    // UNINSTALL_SUCCESS to remove a directory that held items before the
    // installation, UNINSTALL_USER_CANCEL not to.
    int ConfirmRemoveTargetDir() override;
    // INSTALL_SUCCESS or INSTALL_USER_CANCEL for INSTALL_SUCCESS;
    // UNINSTALL_SUCCESS or UNINSTALL_USER_CANCEL for UNINSTALL_SUCCESS; any
    // other code is given back without a question.
    int AskContinueOrCancel(int code) override;
    // 1 standard removal, 0 complete (offered first).
    int ChooseUninstallType(CommandLine* cmd) override;
    // Show the package's name and remove it through the engine with a new
    // progress bar; the package manager's code.
    int32_t SmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface* progress,
                               const char* displayName) override;
    int32_t ForcedSmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface* progress,
                                     const char* displayName) override;
    // Welcome, copyright and the confirmation, then the engine's uninstall
    // run. UNINSTALL_USER_CANCEL when declined, else the run's result.
    int Uninstall(CommandLine* cmd) override;
    // UNINSTALL_SUCCESS at once for an empty list; else the names and
    // AskContinueOrCancel(UNINSTALL_SUCCESS).
    int ConfirmRemoveApplications(DynStringList& names) override;

    // The settings dialogue's steps.
    // Asks for the machine name (an empty line takes the host name).
    void AskMachineName();
    // Asks for the install directory until SetTargetDirectory takes it (each
    // refusal shown); an empty line stands for the install directory as it
    // is. INSTALL_SUCCESS, or the last refusal when the input has ended.
    int AskTargetDirectory();
    // Shows why the install directory was refused (TargetDirRefusalText) on
    // a line of its own.
    void ShowRefusal();
    // 1 create the missing directory, 0 do not.
    int AskCreateDirectory();
    // INSTALL_SUCCESS (kept or taken), PORT_OUT_OF_RANGE or PORT_IN_USE
    // (ask again), INSTALL_FAIL_ALL_PORTS_IN_USE_ERR (no port binds).
    int AskWebPort();
    int AskSslPort();
    // The engine's port steps from the command line (DetermineWebPort,
    // DetermineSslPort) and their results.
    int ResolveWebPort(CommandLine* cmd);
    int ResolveSslPort(CommandLine* cmd);

    // 1 accepted; 0 declined, or the licence file cannot be opened (logged).
    int ShowLicense();
    // Prompts and waits for one character or the end of input.
    void WaitForEnter();
    // Reads one line of standard input (pending input discarded before and
    // after; the line end is not kept). A line keeps at most
    // kMaxLineLength bytes, never a part of a character; the rest of it is
    // discarded. At the end of input the text is what was read, maybe empty,
    // and a line end is written (none was typed).
    void ReadLine(String& text);
    // True when the last ReadLine met the end of input before any character.
    bool InputEnded() const { return inputEnded_; }
    // INSTALL_SUCCESS, or INSTALL_FAIL_TARGETDIR when a missing directory is
    // not to be created or cannot be, or when the input ends at the question
    // about a directory that is not empty or while the directory is refused.
    // A look at the directory that fails (LookAtChosenDirectory, a level
    // to be made) is shown as a refusal and the directory asked for again;
    // once the input has ended, INSTALL_READ_FAILED (noted).
    int ChooseTargetDirectory();
    // 1 use the directory that is not empty (marked as holding items before
    // the installation), 0 choose another.
    int ConfirmNonEmptyDirectory();

    static constexpr int kMaxLineLength = 2047;

protected:
    // As the public constructor, with the setup directory given.
    TextInstallation(CommandLine* cmd, const char* setupDirectory);

private:
    // Shows the question (showText writes its text) and the choices until an
    // answer matches one of them; true for the first. At the end of input
    // the answer is the second.
    bool Ask(const std::function<void()>& showText, const char* firstSid, const char* secondSid);
    bool Ask(const char* sid, int layout, const char* firstSid, const char* secondSid);
    // The yes / no question.
    bool AskYesNo(const char* sid, int layout);
    // The catalogue text of sid.
    String Text(const char* sid) const;
    // Writes text to standard output and flushes it.
    static void Write(const char* text);
    // Deletes the last progress bar (which ends its line); true when it was
    // the engine's progress object, which is then dropped.
    bool DropProgressBar();
    // A new progress bar on standard output.
    TextProgressBar* NewProgressBar();
    // Replaces the last bar: shows the heading with the display name (none
    // for "__no__name__") and answers a new bar, which also becomes the
    // engine's progress object when the last one was.
    ProgressInterface* StartPackageOperation(const char* headingSid, const char* displayName);
    int AskPort(bool ssl);

    std::unique_ptr<TextProgressBar> progressBar_;
    bool inputEnded_ = false;
};
