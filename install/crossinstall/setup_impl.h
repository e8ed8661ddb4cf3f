// The graphical install front end: the install wizard's form and an
// installation engine in one object. It replaces none of the engine's
// virtual operations; it calls the engine's steps from its pages.
//
// Its sources are split by concern: construction (setup_impl.cpp), the
// catalogue texts and step captions (setup_impl_texts.cpp), the text panes
// and the directory dialog (setup_impl_panes.cpp), and the settings page
// with its checks (setup_impl_settings.cpp).
//
// Texts: catalogue texts are UTF-8 and decoded with the UTF-8 codec;
// machine names, ports, directories and program groups pass between the
// widgets and the engine through the codec of the system locale.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/strings.h"
#include "common/threads.h"
#include "federation/zrk/zrklib/zrkresult.h"
#include "install/crossinstall/dialoghost.h"
#include "install/crossinstall/installation.h"
#include "install/crossinstall/setup.h"

class GuiProgressProxy;
class MultiPurposeDisplay_Impl;
class QByteArray;
class QTextCodec;
class QTimer;
class TSYMBox;
class TargetDirDialog;

class Setup_Impl : public Setup, public Installation {
    Q_OBJECT

public:
    // The form with the last four arguments (flags are Qt 2 widget flags),
    // the engine with the command line; then the codecs, the three poll
    // timers (not started) and the read-me, dependency and directory
    // dialogs, the directory dialog localized at once. The wizard's result
    // starts at 100.
    Setup_Impl(CommandLine* cmd, QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
               uint32_t flags = 0);
    ~Setup_Impl() override;

    // ---- Texts (setup_impl_texts.cpp) ----
    // Caption and the Cancel, Back, Next and Finish buttons.
    void SetWizardTexts();
    // Every page's texts and step caption in page order; those of the
    // RemoveSettings page only when an earlier installation was found.
    void SetPageTexts();
    void SetWelcomeTexts();
    void SetLicenseTexts();
    void SetPreviousTexts();
    void SetInstallSettingsTexts();
    void SetInstallSummaryTexts();
    void SetBackupTexts();
    void SetBackupProgressTexts();
    void SetRemoveSettingsTexts();
    void SetInstallProgressTexts();
    void SetInstallCompleteTexts();
    // Renumbers the step captions for the path chosen on the Previous page:
    // mode 1 a new installation (the earlier one removed first), mode 0 an
    // upgrade in place, which renumbers only over a package-manager based
    // earlier installation. Any other mode changes nothing.
    void SetStepCaptions(int mode);

    // ---- Text panes and the directory dialog (setup_impl_panes.cpp) ----
    // Fills the licence pane from the language's licence file, else from
    // license_en.txt in the setup directory, and makes it read-only: 100;
    // 112 (and a log line) when neither opens.
    int LoadLicense();
    // The engine's summary step (log lines), then the settings into the
    // summary pane, which becomes read-only.
    void FillSummary();
    // Prepares the read-me dialog: the language's read-me under the install
    // directory's doc folder, else readme_en.txt beside it, else one line
    // saying it cannot be opened (and a log line).
    void ShowReadMe();
    // The completion text of the wizard's result and the last package-manager
    // code; the engine logs both texts.
    void SetResultText();
    // Directories only, and the dialog's labels, tool tips and buttons in the
    // setup language; its OK button hands the chosen directory to the
    // settings page.
    void PrepareDirectoryDialog();

    // ---- Settings page (setup_impl_settings.cpp) ----
    // The engine settles machine name, ports and install directory from the
    // command line; the page shows them and the program groups. 100.
    int FillSettingsPage(CommandLine* cmd);
    // The default program group first, then the existing groups; the box
    // becomes editable.
    void FillProgramGroups();
    // The checks of the page's Next: 1 when the field's value was taken, 0
    // when the user must look at the page again (a box told why, or the
    // field was refilled). The port checks set the result to 115 when no
    // port can be bound; the directory check sets it to the engine's answer
    // (100, or 125 for a missing drive).
    int ValidateMachineName();
    int ValidateWebPort();
    int ValidateSslPort();
    int ValidateTargetDirectory();
    int ValidateProgramGroup();
    // The no-free-port box; 115.
    int ReportNoFreePort();
    // 1 when the path is a drive root ("C:\", at most three characters) or
    // names an existing directory or file, else 0.
    static int DirectoryExists(const char* path);

public slots:
    void slotGetTargetDirectory();
    void slotShowReadMe();
    void slotMakeDirNameChanges();

protected:
    // As the public constructor, with the setup directory given instead of
    // taken from the running program.
    Setup_Impl(CommandLine* cmd, const char* setupDirectory, QWidget* parent, const char* name, bool modal,
               uint32_t flags);

    // The catalogue text of an id, as held (UTF-8) and decoded.
    String Lookup(const char* sid) const;
    QString Text(const char* sid) const;
    // UTF-8 text decoded; null reads as empty.
    QString Decode(const char* utf8) const;
    // A value through the system locale's codec, both ways.
    QString Local(const char* value) const;
    QByteArray LocalBytes(const QString& value) const;
    // A message box with the wizard as parent, its caption and buttons from
    // the catalogue, the first button the default, no Escape button: the
    // number of the button pressed.
    int Box(gui::DialogKind kind, const char* captionSid, const QString& text, const char* button0Sid,
            const char* button1Sid = nullptr);

    MultiPurposeDisplay_Impl* pReadMeDialog;
    MultiPurposeDisplay_Impl* pDependencyDialog;
    TargetDirDialog* pDirectoryDialog;
    QTextCodec* pUtf8Codec;
    QTextCodec* pLocaleCodec;
    QTimer* pInstallTimer;
    QTimer* pRemoveTimer;
    QTimer* pBackupTimer;
    // Made by the Welcome page's Next; null before.
    TSYMBox* pPreparingBox;
    CommandLine* pCommandLine;
    // The proxy on the running worker's bar; null when none.
    std::unique_ptr<GuiProgressProxy> pProgressProxy;
    ZRKResultList ccrlApplicationList;
    int iLastZrkCode;
    // The wizard's installation result (what the completion page reports).
    int iResult;
    ThreadHandle hWorkerThread;
    int bDirDialogOpened;
    int bStartupFailed;
    // An earlier installation was found; it is managed by the package manager.
    int bPreviousFound;
    int bZrkBased;
    int iDependencyAnswer;
    // Upgrade in place, keeping the earlier settings (0 once a new
    // installation was confirmed).
    int bKeep;
    // The last answers of the settings page's checks.
    int bMachineNameValid;
    int bWebPortValid;
    int bSslPortValid;
    int bTargetDirValid;
    int bProgramGroupValid;
    // Once the user agreed to an existing program group, later ones are
    // taken without asking.
    int bExistingGroupAccepted;
    int bFirstProgressPending;
    std::atomic<int32_t> bRemovalFinished;
    std::atomic<int32_t> bBackupFinished;

private:
    void Start(CommandLine* cmd);
    // The start-up caption of a page whose step number depends on the kind
    // of earlier installation: newId without one or over one the package
    // manager manages, olderId over an older one.
    QString StartCaption(const char* newId, const char* olderId) const;
    // Shared by the two port checks.
    int ValidatePort(bool ssl);
    // Both panes' file text.
    QString ReadTextFile(FILE* file) const;
};
