// The graphical uninstall front end: the uninstall wizard's form and an
// installation engine in one object. It replaces none of the engine's
// virtual operations and does not run the engine's uninstall: it drives the
// removal page by page, removes the packages on a worker (UninstallThread)
// and calls the engine's steps (server control, clean-up, registry,
// restart) itself.
//
// Its sources are split by concern: construction, texts and the window's
// close (uninstaller_impl.cpp), the removal start, the worker and its poll,
// the complete-removal warning and the dependency dialog
// (uninstaller_impl_removal.cpp), and the clean-up, Cancel, the completion
// text and the reboot offer (uninstaller_impl_finish.cpp).
//
// One removal runs at a time. From the removal start until the last page is
// shown the window's close is refused, so the wizard is never destroyed
// under its worker or in the middle of a step.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/lists.h"
#include "common/strings.h"
#include "common/threads.h"
#include "federation/zrk/zrklib/zrkresult.h"
#include "install/crossinstall/installation.h"
#include "install/crossinstall/wizard/uninstaller.h"

class GuiProgressProxy;
class MultiPurposeDisplay_Impl;
class QCloseEvent;
class QTextCodec;
class QTimer;
class TSYMBox;
class UninstallArgs;

class Uninstaller_Impl : public Uninstaller, public Installation {
    Q_OBJECT

public:
    // The form with the last four arguments (flags are Qt 2 widget flags),
    // the engine with the command line; then the texts, and the start-up
    // checks: "TSYROOT" must name a directory holding the server program
    // (else the result is 121) and the user must have administrator rights
    // (else 119). After a failed check the progress page is removed and the
    // wizard only shows the result; otherwise the result is 117 and the
    // dialogs, the poll timer and the connections are made.
    Uninstaller_Impl(CommandLine* cmd, QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                     uint32_t flags = 0);
    ~Uninstaller_Impl() override;

    // Fills a fresh worker record (the setup's own packages, and for a
    // complete removal every other application found), starts the worker
    // and the poll timer and shows the progress page. 117; when the worker
    // cannot be started, 104 (the log says why) and the last page.
    int StartUninstallThread();
    // Fills the complete-removal warning with the other applications, once
    // per wizard; clears the ask-about-applications flag when there are none.
    void AskCompleteUninstall();
    // The dependency conflicts of a removal that ended with ZRK code 12:
    // asks, removes the dependent packages and asks again while the removal
    // meets further ones. 117 when they were removed; 127 when the user
    // declined; 126 when their removal failed (the last ZRK code is then
    // that removal's code).
    int ResolveDependencies(ZRKResultList* results);
    // The dependency dialog with the description of every installed package
    // of the list (added below what it already shows): 1 continue, 0 cancel
    // (Cancel, Escape or the dialog's close).
    int AskDependencyRemoval(DynStringList* names);
    // The last page's text for the result and the last ZRK code; the engine
    // logs both texts.
    void SetResultText();

    int GetResult() const { return iResult; }
    int GetLastZrkCode() const { return iLastZrkCode; }

public slots:
    void next() override;
    void back() override;
    void slotCheckNext();
    void slotUserCancel();
    void slotUninstallThreadComplete();
    void slotSetCompleteCancelTrue();
    void slotSetCompleteCancelFalse();
    void slotOfferReboot();
    void slotSetDependencyCancelTrue();
    void slotSetDependencyCancelFalse();

protected:
    // As the public constructor, with the setup directory given instead of
    // taken from the running program.
    Uninstaller_Impl(CommandLine* cmd, const char* setupDirectory, QWidget* parent, const char* name, bool modal,
                     uint32_t flags);

    // Refused while a removal is under way; on the first page it counts as
    // Cancel (the result text logged, a stopped server started again) and
    // then, as everywhere else, the wizard is rejected.
    void closeEvent(QCloseEvent* event) override;

    // The catalogue text of an id, decoded from UTF-8.
    QString Text(const char* sid) const;
    // UTF-8 text decoded; null reads as empty.
    QString Decode(const char* utf8) const;

    // The removal start of the first page's Next.
    void StartRemoval();
    // Back and Cancel hidden, the result text, and the last page.
    void ShowLastPage();
    // The clean-up of every successful or complete removal but an
    // incomplete one, which it leaves alone; a removal that succeeded so far
    // becomes incomplete when the clean-up is.
    void CleanUp();
    // A complete removal's final clean-up: the extra files and, when empty,
    // the install directory; 122 when the package database still lists a
    // package, 120 when the user keeps a directory that held items before
    // the installation, 137 when an extra file stays or the database cannot
    // be listed.
    void FinalCleanUp();
    void ShowPreparingBox();
    void HidePreparingBox();

    CommandLine* pCommandLine;
    int bStartupFailed;
    int bCompleteCancelled;
    int bAskAboutApplications;
    int bStandard;
    std::atomic<int32_t> bDone;
    int bDatabaseKept;
    int bPreparingBoxShown;
    int bFirstWarning;
    int bDependencyContinue;
    int bServerStopped;
    // From the removal start until the last page (or the return to the first
    // page after a cancelled warning).
    int bRemoving;
    QTextCodec* pUtf8Codec;
    QTimer* pPollTimer;
    TSYMBox* pPreparingBox;
    ThreadHandle hWorkerThread;
    String ccsInstallRoot;
    String ccsUninstallPackages;
    int iLastZrkCode;
    ZRKResultList ccrlApplicationList;
    int iResult;
    std::unique_ptr<GuiProgressProxy> pProgressProxy;
    std::unique_ptr<UninstallArgs> pWorkerArgs;
    MultiPurposeDisplay_Impl* pWarningDialog;
    MultiPurposeDisplay_Impl* pDependencyDialog;

private:
    void Start();
};

// The graphical uninstall of setup.exe: the application object from the
// arguments (unless one exists), the wizard named "uninstall" (not modal,
// flags 0x3b0) as its main widget, shown; the event loop runs until the
// wizard ends, then the wizard goes. The event loop's value.
int RunUninstallWizard(int& argc, char** argv, CommandLine* cmd);
