// The end of a removal: the clean-up, a complete removal's final clean-up,
// Cancel, the last page's text and the reboot offer of Finish.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>

#include "common/files.h"
#include "common/path.h"
#include "common/sysutil.h"
#include "install/crossinstall/wizard/dialoghost.h"
#include "install/crossinstall/wizard/textpane.h"
#include "install/crossinstall/wizard/tsymbox.h"
#include "install/crossinstall/wizard/uninstaller_impl.h"
#include "install/crossinstall/wizard/waitcursor.h"
#include "platform/win.h"

void Uninstaller_Impl::ShowLastPage() {
    // A removal that removed nothing never moves the bar, so the poll has
    // not taken the preparing box down.
    HidePreparingBox();
    backButton()->hide();
    cancelButton()->hide();
    SetResultText();
    setNextEnabled(UninstallProgress, true);
    showPage(UninstallComplete);
    gui::RestoreCursor();
    bRemoving = 0;
}

void Uninstaller_Impl::CleanUp() {
    // A complete removal whose final clean-up is incomplete keeps, as the
    // engine's does, the group, the keys and the setup's files unmarked for
    // the same removal run again, after a restart too.
    if (iResult == UNINSTALL_INCOMPLETE) return;
    // The engine's clean-up: one that could not finish makes a removal that
    // succeeded so far incomplete; a failure of its own stays.
    const int cleaned = CleanUpRemoval();
    if (iResult == UNINSTALL_SUCCESS) iResult = cleaned;
}

void Uninstaller_Impl::FinalCleanUp() {
    const int left = PackagesLeft();
    if (left != UNINSTALL_SUCCESS) {
        iResult = left;
        bDatabaseKept = left == COMPLETE_UNINSTALL_FAILED ? 1 : 0;
        return;
    }
    lblUninstalling->setText(Text("SID_GUI_UNINSTALL_MARK_FINAL_CLEANUP"));
    iResult = DeleteUninstallFiles();
    if (IsTargetDirFlagged()) {
        LogText("The installation directory contained items before\n");
        LogText("KX Tessaly was installed.  Removing the directory\n");
        LogText("will result in the removal of everything within it.\n");
        gui::RestoreCursor();
        const QString text = Text("SID_FLAGGED_TARGET_DIR1") + QStringLiteral("\n") + Text("SID_FLAGGED_TARGET_DIR2") +
                             QStringLiteral("\n");
        if (gui::Warning(this, Text("SID_GUI_WARNING_TITLE"), text, Text("SID_GUI_CONTINUE"), Text("SID_GUI_CANCEL"),
                         QString(), 0, -1) != 0)
            iResult = UNINSTALL_USER_CANCEL;
        gui::SetWaitCursor();
    }
    String text(ccsInstallRoot);
    Path::StripSlashes(text);
    Path directory(text);
    // Only an empty directory goes, and never a drive.
    if (iResult == UNINSTALL_SUCCESS && IsDirectoryEmpty(directory) && IsNotDriveRoot(directory)) {
        if (!PathIsWritable(directory)) MakeWritable(directory);
        win::_rmdir(directory);
    }
}

void Uninstaller_Impl::slotUserCancel() {
    iResult = UNINSTALL_USER_CANCEL;
    backButton()->hide();
    cancelButton()->hide();
    SetResultText();
    if (bServerStopped) {
        Path root(ccsInstallRoot);
        ControlServer("-install", root);
        ControlServer("-start", root);
        bServerStopped = 0;
    }
    showPage(UninstallComplete);
}

void Uninstaller_Impl::SetResultText() {
    ZrkErrorText(iLastZrkCode);
    ResultText(iResult);
    QFont font = QApplication::font();
    font.setPointSize(9);
    mleUninstallComplete->setFont(font);

    QString text = Decode(GetResultText());
    if (iResult == UNINSTALL_SUCCESS) {
        text += QStringLiteral("\n\n") + Text("SID_GUI_UNINSTALL_MARK_FINAL_UNINSTALL_VERBOSE");
    } else {
        text += QStringLiteral("\n\n");
        if (iResult == INSTALL_FAIL_CMDLINE || iResult == INSTALL_FAIL_PERMISSIONS)
            text += Text("SID_GUI_SEE_LOG_FILE");
        if (iLastZrkCode != 0) text += Decode(GetZrkErrorText());
        // A complete removal that left packages: where to look, and that the
        // package database stays.
        if (bDatabaseKept)
            text += QStringLiteral("\t") + Text("SID_GUI_UNINSTALL_WIN32_ZRK_LOG_LOCATION") + QStringLiteral("\n\n") +
                    Text("SID_GUI_UNINSTALL_ZRKDB_NOT_REMOVED");
    }
    mleUninstallComplete->setPlainText(text);
    mleUninstallComplete->setCursorPosition(0, 0);
}

void Uninstaller_Impl::slotOfferReboot() {
    if (iResult != UNINSTALL_SUCCESS) return;
    const QString text = bStandard ? Text("SID_GUI_UNINSTALL_COMPLETE_HEADER") : Text("SID_REBOOT_NOW1");
    const int answer =
        gui::Information(this, Text("SID_GUI_UNINSTALL_REBOOT_REQUIRED"), text, Text("SID_GUI_UNINSTALL_REBOOT_NOW"),
                         Text("SID_GUI_UNINSTALL_REBOOT_LATER"), QString(), 0, -1);
    if (answer != 0) return;
    if (!RebootSystem())
        gui::Information(this, Text("SID_GUI_UNINSTALL_UNABLE_TO_REBOOT"),
                         Text("SID_UNINSTALL_UNABLE_TO_REBOOT_DETAIL"), Text("SID_GUI_OK"), QString(), QString(), 0,
                         -1);
}
