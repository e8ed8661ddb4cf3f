// The uninstall front end's construction with its start-up checks, its
// texts, the window's close and the run of setup.exe's graphical uninstall.
#include "install/crossinstall/wizard/uninstaller_impl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCodec>
#include <QTimer>
#include <string>

#include "federation/zrk/zrklib/zrkapi.h"
#include "install/crossinstall/wizard/guiprogressproxy.h"
#include "install/crossinstall/wizard/guithread.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/tsymbox.h"
#include "install/crossinstall/wizard/uninstallthread.h"
#include "install/crossinstall/wizard/windowflags.h"

namespace {

// The warning and dependency dialogs: a title bar and a dialog border, no
// system menu.
const uint32_t kDialogFlags = gui::WStyle_Customize | gui::WStyle_DialogBorder | gui::WStyle_Title;
// setup.exe's wizard: a normal frame with title bar, system menu and
// minimize button.
const uint32_t kWizardFlags =
    gui::WStyle_Customize | gui::WStyle_NormalBorder | gui::WStyle_Title | gui::WStyle_SysMenu | gui::WStyle_Minimize;

}  // namespace

Uninstaller_Impl::Uninstaller_Impl(CommandLine* cmd, QWidget* parent, const char* name, bool modal, uint32_t flags)
    : Uninstaller(parent, name, modal, flags), Installation(cmd), pCommandLine(cmd), ccrlApplicationList(0) {
    Start();
}

Uninstaller_Impl::Uninstaller_Impl(CommandLine* cmd, const char* setupDirectory, QWidget* parent, const char* name,
                                   bool modal, uint32_t flags)
    : Uninstaller(parent, name, modal, flags),
      Installation(cmd, setupDirectory),
      pCommandLine(cmd),
      ccrlApplicationList(0) {
    Start();
}

Uninstaller_Impl::~Uninstaller_Impl() {
    // The worker uses the proxy and the record: it must end before they go.
    if (hWorkerThread) {
        pPollTimer->stop();
        uint32_t code = 0;
        gui::JoinWorker(&code, hWorkerThread);
        hWorkerThread = nullptr;
    }
}

void Uninstaller_Impl::Start() {
    bStartupFailed = 0;
    bCompleteCancelled = 0;
    bAskAboutApplications = 1;
    bStandard = 1;
    bDone = 0;
    bDatabaseKept = 0;
    bPreparingBoxShown = 0;
    bFirstWarning = 1;
    bDependencyContinue = 1;
    bServerStopped = 0;
    bRemoving = 0;
    pPollTimer = nullptr;
    pPreparingBox = nullptr;
    hWorkerThread = nullptr;
    iLastZrkCode = 0;
    iResult = UNINSTALL_SUCCESS;
    pWarningDialog = nullptr;
    pDependencyDialog = nullptr;

    pProgressProxy = std::make_unique<GuiProgressProxy>(pbarUninstall, qApp);
    pUtf8Codec = QTextCodec::codecForName("utf8");
    if (pUtf8Codec == nullptr) pUtf8Codec = QTextCodec::codecForMib(106);

    setWindowTitle(Text("SID_GUI_UNINSTALL_TITLE"));
    cancelButton()->setText(Text("SID_GUI_CANCEL"));
    backButton()->setText(Text("SID_GUI_BACK"));
    nextButton()->setText(Text("SID_GUI_NEXT"));
    finishButton()->setText(Text("SID_GUI_FINISH"));
    setTitle(UninstallWelcome, Text("SID_GUI_UNINSTALL_STEP_1_3"));
    lblUninstall->setText(Text("SID_UNINSTALL_WELCOME"));
    lblUninstallChoice->setText(Text("SID_UNINSTALL_CHOICES"));
    const QString open = Text("SID_OPAREN");
    const QString close = Text("SID_CPAREN");
    lblStandardDesc->setText(open + Text("SID_STANDARD_UNINSTALL_DESC") + close);
    lblCompleteDesc->setText(open + Text("SID_COMPLETE_UNINSTALL_DESC") + close);
    rbStandard->setText(Text("SID_GUI_UNINSTALL_STANDARD"));
    rbComplete->setText(Text("SID_GUI_UNINSTALL_COMPLETE"));
    setTitle(UninstallProgress, Text("SID_GUI_UNINSTALL_STEP_2_3"));
    lblUninstallProgress->setText(Text("SID_GUI_UNINSTALL_PROGRESS"));
    lblUninstalling->setText(Text("SID_UNINSTALLING"));
    setTitle(UninstallComplete, Text("SID_GUI_UNINSTALL_STEP_3_3"));
    lblUninstallComplete->setText(Text("SID_GUI_UNINSTALL_COMPLETE_HEADER"));
    lblUninstallStatus->setText(Text("SID_GUI_UNINSTALL_STATUS"));
    pbarUninstall->setAlignment(Qt::AlignCenter);
    pbarUninstall->setTextVisible(true);

    helpButton()->hide();
    setFinishEnabled(UninstallComplete, true);
    setBackEnabled(UninstallComplete, false);

    if (const int stopped = StopsForUnfinishedUpgrade()) {
        bStartupFailed = 1;
        iResult = stopped;
        removePage(UninstallProgress);
        return;
    }
    LogText("Acquiring target directory from zrk registry;");
    // An empty value names no directory: the server program would be
    // looked for in the current one. A removal that did not finish has
    // removed the server program already, not VERSION.
    const int32_t got = ZRK::GetRegistryValue("TSYROOT", &ccsInstallRoot);
    int server = 0;
    if (got == ZRK_ERR_OK && ccsInstallRoot.Length() > 0) {
        server = LookAtServer(ccsInstallRoot);
        if (server == 0) server = LookAtVersionFile(ccsInstallRoot);
    }
    if (got != ZRK_ERR_OK || ccsInstallRoot.Length() == 0 || server <= 0) {
        bStartupFailed = 1;
        iResult = UNINSTALL_NOT_FOUND;
        // A look that failed is no absence.
        if (got != ZRK_ERR_OK && got != ZRK_ERR_NOTFOUND) iResult = NoteUnreadableZrk(got, ZRK_REGISTRY_FILE);
        if (server < 0) iResult = INSTALL_READ_FAILED;
        removePage(UninstallProgress);
        return;
    }
    // The directory is the stored root, as for the silent removal, whatever
    // the rules of a new install's directory or its working folders say of
    // it: the removal judges a working folder when it reaches it.
    std::string form;
    const int verdict = CheckTargetDirectory(ccsInstallRoot, form, false);
    if (verdict == INSTALL_READ_FAILED) {
        bStartupFailed = 1;
        iResult = NoteUnreadable(GetTargetDirUnread());
        removePage(UninstallProgress);
        return;
    }
    ccpTargetDirectory = verdict == INSTALL_SUCCESS ? Path(form.c_str()) : Path(ccsInstallRoot);
    const int rights = CheckPermissions();
    if (rights != INSTALL_SUCCESS) {
        bStartupFailed = 1;
        iResult = rights == INSTALL_FAIL_PERMISSIONS ? UNINSTALL_FAIL_PERMISSIONS : rights;
        removePage(UninstallProgress);
        return;
    }
    LogText("Success\n");

    ReadVersionFile(ccsInstallRoot);
    if (GetUnreadable() != nullptr) {
        bStartupFailed = 1;
        iResult = INSTALL_READ_FAILED;
        removePage(UninstallProgress);
        return;
    }
    pWarningDialog = new MultiPurposeDisplay_Impl(this, nullptr, true, kDialogFlags);
    pDependencyDialog = new MultiPurposeDisplay_Impl(this, nullptr, true, kDialogFlags);
    pPollTimer = new QTimer(this);
    connect(rbComplete, SIGNAL(clicked()), this, SLOT(slotCheckNext()));
    connect(rbStandard, SIGNAL(clicked()), this, SLOT(slotCheckNext()));
    connect(pPollTimer, SIGNAL(timeout()), this, SLOT(slotUninstallThreadComplete()));
    disconnect(cancelButton(), SIGNAL(clicked()), this, SLOT(reject()));
    connect(cancelButton(), SIGNAL(clicked()), this, SLOT(slotUserCancel()));
    connect(finishButton(), SIGNAL(clicked()), this, SLOT(slotOfferReboot()));
}

QString Uninstaller_Impl::Text(const char* sid) const {
    String text;
    LookupMessage(text, sid, GetCataloguePath());
    return Decode(text.GetPointer());
}

QString Uninstaller_Impl::Decode(const char* utf8) const { return pUtf8Codec->toUnicode(utf8 ? utf8 : ""); }

void Uninstaller_Impl::back() { Wizard::back(); }

void Uninstaller_Impl::slotCheckNext() {
    if (currentPage() != UninstallWelcome) return;
    if (rbComplete->isChecked())
        bStandard = 0;
    else if (rbStandard->isChecked())
        bStandard = 1;
}

void Uninstaller_Impl::closeEvent(QCloseEvent* event) {
    if (bRemoving || hWorkerThread) {
        event->ignore();
        return;
    }
    // Leaving the choice is a Cancel: its result text goes to the log, and
    // a server stopped by a removal start (a warning answered with Cancel)
    // is started again.
    if (!bStartupFailed && currentPage() == UninstallWelcome) slotUserCancel();
    Uninstaller::closeEvent(event);
}

int RunUninstallWizard(int& argc, char** argv, CommandLine* cmd) {
    std::unique_ptr<QApplication> application;
    if (QApplication::instance() == nullptr) application = std::make_unique<QApplication>(argc, argv);
    int result = 0;
    {
        std::unique_ptr<Uninstaller_Impl> wizard(new (std::nothrow)
                                                     Uninstaller_Impl(cmd, nullptr, "uninstall", false, kWizardFlags));
        if (!wizard) {
            SetupAssert("U ISNT NULL", "main", 179);
            return 0;
        }
        // The loop ends with the wizard, whatever other windows are open.
        QObject::connect(wizard.get(), &QDialog::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        wizard->show();
        result = QApplication::exec();
    }
    return result;
}
