// The install front end's construction and the helpers its parts share:
// catalogue texts, the two codecs and the message boxes.
#include "install/crossinstall/wizard/setup_impl.h"

#include <QByteArray>
#include <QTextCodec>
#include <QTimer>

#include "install/crossinstall/wizard/guiprogressproxy.h"
#include "install/crossinstall/wizard/guithread.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/targetdirdialog.h"
#include "install/crossinstall/wizard/tsymbox.h"
#include "install/crossinstall/wizard/uninstallthread.h"
#include "install/crossinstall/wizard/windowflags.h"

namespace {

// The read-me and dependency dialogs: a title bar and a dialog border, no
// system menu.
const uint32_t kDialogFlags = gui::WStyle_Customize | gui::WStyle_DialogBorder | gui::WStyle_Title;

}  // namespace

Setup_Impl::Setup_Impl(CommandLine* cmd, QWidget* parent, const char* name, bool modal, uint32_t flags)
    : Setup(parent, name, modal, flags), Installation(cmd), ccrlApplicationList(0) {
    // Both constructors finish with Start, which runs only once both bases exist, because its
    // dialogs are prepared with texts that come through the engine's catalogue path.
    Start(cmd);
}

Setup_Impl::Setup_Impl(CommandLine* cmd, const char* setupDirectory, QWidget* parent, const char* name, bool modal,
                       uint32_t flags)
    : Setup(parent, name, modal, flags), Installation(cmd, setupDirectory), ccrlApplicationList(0) {
    Start(cmd);
}

Setup_Impl::~Setup_Impl() {
    // The worker reads the package list, which the engine's part deletes
    // when it goes after this.
    StopWorker();
}

void Setup_Impl::Start(CommandLine* cmd) {
    pCommandLine = cmd;
    pPreparingBox = nullptr;
    iLastZrkCode = 0;
    iResult = INSTALL_SUCCESS;
    hWorkerThread = nullptr;
    bDirDialogOpened = 0;
    bStartupFailed = 0;
    bPreviousFound = 0;
    bZrkBased = 0;
    // Defaults before Init: upgrade in place (bKeep), a dependency answer of 1, and the first
    // progress report still pending; every settings check counts as not yet passed.
    iDependencyAnswer = 1;
    bKeep = 1;
    bMachineNameValid = bWebPortValid = bSslPortValid = bTargetDirValid = bProgramGroupValid = 0;
    bExistingGroupAccepted = 0;
    bKeptTargetDirFlagged = 0;
    bFirstProgressPending = 1;
    bRemovalFinished = 0;
    bBackupFinished = 0;
    bCancelConfirmed = 0;
    bBackupCancelled = 0;

    // If no codec is registered under the name "utf8", MIB 106, the IANA number for UTF-8, finds
    // the same codec another way.
    pUtf8Codec = QTextCodec::codecForName("utf8");
    if (pUtf8Codec == nullptr) pUtf8Codec = QTextCodec::codecForMib(106);
    pLocaleCodec = QTextCodec::codecForLocale();

    // The three poll timers have the wizard as parent, so Qt deletes them with it; they only get
    // their interval here and are started when a worker starts.
    QTimer** timers[] = {&pInstallTimer, &pRemoveTimer, &pBackupTimer};
    for (QTimer** timer : timers) {
        *timer = new QTimer(this);
        (*timer)->setInterval(gui::PollIntervalMs());
    }

    // Both display dialogs are modal and share kDialogFlags, one showing the read-me and one
    // showing dependency conflicts.
    pReadMeDialog = new MultiPurposeDisplay_Impl(this, nullptr, true, kDialogFlags);
    pDependencyDialog = new MultiPurposeDisplay_Impl(this, nullptr, true, kDialogFlags);
    pDirectoryDialog = new TargetDirDialog(this, nullptr, true);
    PrepareDirectoryDialog();
}

String Setup_Impl::Lookup(const char* sid) const {
    String text;
    LookupMessage(text, sid, GetCataloguePath());
    return text;
}

// Lookup returns a temporary String, and its pointer stays valid until the end of this full
// expression, which is long enough to decode it.
QString Setup_Impl::Text(const char* sid) const { return Decode(Lookup(sid).GetPointer()); }

QString Setup_Impl::Decode(const char* utf8) const { return pUtf8Codec->toUnicode(utf8 ? utf8 : ""); }

QString Setup_Impl::Local(const char* value) const { return pLocaleCodec->toUnicode(value ? value : ""); }

QByteArray Setup_Impl::LocalBytes(const QString& value) const { return pLocaleCodec->fromUnicode(value); }

int Setup_Impl::Box(gui::DialogKind kind, const char* captionSid, const QString& text, const char* button0Sid,
                    const char* button1Sid) {
    const QString caption = Text(captionSid);
    const QString button0 = Text(button0Sid);
    // A null second id gives an empty second label, so no catalogue lookup is made with a null id.
    const QString button1 = button1Sid ? Text(button1Sid) : QString();
    switch (kind) {
    case gui::DialogKind::Warning: return gui::Warning(this, caption, text, button0, button1, QString(), 0, -1);
    case gui::DialogKind::Critical: return gui::Critical(this, caption, text, button0, button1, QString(), 0, -1);
    // Information also covers any other kind besides Warning and Critical.
    default: return gui::Information(this, caption, text, button0, button1, QString(), 0, -1);
    }
}
