// The install wizard's settings page: filled from the engine's settings at
// start-up, and the checks its Next runs before the wizard moves on. Each
// check hands the field's value to the engine, which keeps what it accepts
// (also when the check then answers no, e.g. a port moved on because the
// typed one is taken).
#include <QComboBox>
#include <QLineEdit>
#include <cstring>

#include "common/lists.h"
#include "common/path.h"
#include "install/crossinstall/wizard/setup_impl.h"
#include "platform/win.h"

namespace {

const int kDefaultWebPort = 8000;
const int kDefaultSslPort = 8443;
const uint32_t kRegistryBufferSize = 2048;

// The all-users Start-menu programs folder; empty when the registry does not
// name it.
String CommonProgramsFolder() {
    char folder[kRegistryBufferSize];
    std::memset(folder, 0, sizeof folder);
    Installation::ReadRegistryString(win::HKEY_LOCAL_MACHINE,
                                     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                     "Common Programs", folder, sizeof folder);
    return String(folder);
}

}  // namespace

int Setup_Impl::FillSettingsPage(CommandLine* cmd) {
    DetermineMachineName(cmd);
    DetermineWebPort(cmd);
    DetermineSslPort(cmd);
    DetermineTargetDirectory(cmd);
    leMachineName->setText(Local(GetMachineName()));
    lePortNumber->setText(QString::number(GetWebPort()));
    leSSLPort->setText(QString::number(GetSslPort()));
    leTargetDir->setText(Local(GetTargetDirectory()));
    FillProgramGroups();
    bMachineNameValid = bWebPortValid = bTargetDirValid = bProgramGroupValid = 1;
    return INSTALL_SUCCESS;
}

void Setup_Impl::FillProgramGroups() {
    DynStringList groups;
    ListProgramGroups(&groups);
    cbProgramGroups->setEditable(true);
    cbProgramGroups->addItem(Local(GetProgramGroup()));
    for (int i = 0; i < groups.Count(); ++i) cbProgramGroups->addItem(Local(groups.Item(i)));
}

int Setup_Impl::ValidateMachineName() {
    if (leMachineName->text().isEmpty()) {
        leMachineName->setText(Local(GetMachineName()));
        return 0;
    }
    if (SetMachineName(LocalBytes(leMachineName->text()).constData()) == 0) {
        Box(gui::DialogKind::Information, "SID_INVALID_COMP_NAME", Text("SID_USING_DEFAULT_COMP_NAME"), "SID_GUI_OK");
        // The refusal made the host name the machine name.
        leMachineName->setText(Local(GetMachineName()));
        return 0;
    }
    return 1;
}

int Setup_Impl::ValidateWebPort() { return ValidatePort(false); }

int Setup_Impl::ValidateSslPort() { return ValidatePort(true); }

// The two port checks differ in the engine's port they set, the range text
// of a number outside 1-65535, the fallback of a refused well-known port, and
// the SSL check's first test: a port equal to the web port is in use.
int Setup_Impl::ValidatePort(bool ssl) {
    const QString text = (ssl ? leSSLPort : lePortNumber)->text();
    auto badPort = [this](const char* rangeSid) {
        String joined = Lookup("SID_PORT_OUT_OF_RANGE");
        joined.Append("  ");
        joined.Append(Lookup(rangeSid));
        Box(gui::DialogKind::Warning, "SID_GUI_INSTALL_BAD_PORT_NUM", Decode(joined), "SID_GUI_OK");
    };
    if (text.isEmpty()) {
        badPort("SID_PORT_RANGE");
        return 0;
    }
    const int port = text.toInt();
    if (ssl && port == GetWebPort()) {
        Box(gui::DialogKind::Warning, "SID_PORT_IN_USE_TITLE", Text("SID_PORT_IN_USE"), "SID_GUI_OK");
        return 0;
    }
    if (port < 1 || port > 65535) {
        badPort(ssl ? "SID_SSL_RANGE" : "SID_PORT_RANGE");
        return 0;
    }

    // The earlier installation's own port, or the one the engine holds, is
    // taken without a test: its server may still hold it.
    int inUse = 0;
    int wellKnown = 0;
    const int untested =
        bPreviousFound ? (ssl ? GetPreviousSslPort() : GetPreviousWebPort()) : (ssl ? GetSslPort() : GetWebPort());
    if (port == untested) {
        ssl ? SetSslPort(port) : SetWebPort(port);
    } else if ((ssl ? FindSslPort(port, &inUse, &wellKnown) : FindWebPort(port, &inUse, &wellKnown)) == 0) {
        iResult = ReportNoFreePort();
    }

    if (inUse) {
        Box(gui::DialogKind::Warning, "SID_PORT_IN_USE_TITLE", Text("SID_PORT_IN_USE"), "SID_GUI_OK");
        return 0;
    }
    if (wellKnown && Box(gui::DialogKind::Information, "SID_PORT_WELL_KNOWN_TITLE", Text("SID_PORT_WELL_KNOWN"),
                         "SID_GUI_YES", "SID_GUI_NO") != 0) {
        ssl ? SetSslPort(kDefaultSslPort) : SetWebPort(kDefaultWebPort);
        return 0;
    }
    return 1;
}

int Setup_Impl::ReportNoFreePort() {
    Box(gui::DialogKind::Information, "SID_NO_PORT_TITLE", Text("SID_ALL_PORTS_IN_USE"), "SID_GUI_OK");
    return INSTALL_FAIL_ALL_PORTS_IN_USE_ERR;
}

int Setup_Impl::ValidateTargetDirectory() {
    if (leTargetDir->text().isEmpty()) {
        leTargetDir->setText(Local(GetTargetDirectory()));
        return 0;
    }
    const QByteArray text = LocalBytes(leTargetDir->text());
    const Path before(ccpTargetDirectory);
    iResult = SetTargetDirectory(text.constData());
    if (iResult == INVALID_TARGET_DRIVE) {
        Box(gui::DialogKind::Warning, "SID_INVALID_TARGET_DRIVE_TITLE", Text("SID_INVALID_TARGET_DRIVE"), "SID_GUI_OK");
        return 0;
    }
    // A directory this machine cannot make, or one without room for the
    // product's files: the box names the rule, and the page stays for
    // another directory with nothing made for this one.
    auto refuse = [this, &before] {
        ccpTargetDirectory = before;
        iResult = INSTALL_SUCCESS;
        Box(gui::DialogKind::Warning, "SID_GUI_WARNING_TITLE",
            Decode(TargetDirRefusalText("SID_GUI_TARGETDIR_READ_FAILED")), "SID_GUI_OK");
        return 0;
    };
    // A look that failed names what could not be read, and a working folder
    // of the user's what stands in the way; the page stays as for a refusal.
    if (iResult == INSTALL_FAIL_TARGETDIR || iResult == INSTALL_READ_FAILED || iResult == UPGRADE_BACKUP_BLOCKED)
        return refuse();
    // The field, the summary and every later step show the directory as
    // the check took it.
    leTargetDir->setText(Local(GetTargetDirectory()));
    KeepOnlyTargetLevels();
    const int found = LookAtChosenDirectory();
    if (found < 0) return refuse();
    if (found == 0) return CreateTargetDirectory() ? 1 : refuse();
    if (found == 1) return 1;
    if (Box(gui::DialogKind::Warning, "SID_DIR_NOT_EMPTY_TITLE", Text("SID_DIR_NOT_EMPTY"), "SID_GUI_YES",
            "SID_GUI_NO") != 0)
        return 0;
    Path(GetTargetDirectory()).CreateDirectories();
    SetTargetDirFlagged(1);
    return 1;
}

void Setup_Impl::KeepOnlyTargetLevels() {
    const char* made = MadeDirectory();
    if (made != nullptr && !SamePath(made, GetTargetDirectory())) RemoveMadeLevels();
}

int Setup_Impl::ValidateProgramGroup() {
    if (cbProgramGroups->currentText().isEmpty()) {
        cbProgramGroups->setCurrentIndex(0);
        return 0;
    }
    const QByteArray name = LocalBytes(cbProgramGroups->currentText());
    Path folder(CommonProgramsFolder());
    folder.Append(name.constData());
    if (DirectoryExists(folder.FullPath()) && !bExistingGroupAccepted) {
        if (Box(gui::DialogKind::Information, "SID_GUI_INSTALL_GROUP_EXISTS", Text("SID_GUI_INSTALL_USE_GROUP_ANYWAY"),
                "SID_GUI_YES", "SID_GUI_NO") != 0)
            return 0;
        bExistingGroupAccepted = 1;
    }
    SetProgramGroup(name.constData());
    return 1;
}

int Setup_Impl::DirectoryExists(const char* path) {
    Path place(path);
    if (place.Length() <= 3) return 1;
    place.Append("");
    return place.Exists() ? 1 : 0;
}
