// The install wizard's texts from the message catalogue, and the step
// captions (page titles) that count the steps of the path the user is on.
//
// Captions: without an earlier installation, or over one the package
// manager manages, the path has five steps (SID_NEW_STEP_*); over an older
// installation six (SID_6XUP_STEP_*); a new installation that removes the
// earlier one first seven (SID_56UP_STEP_*). Pages the user never sees both
// of share a step number.
#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "install/crossinstall/wizard/setup_impl.h"

namespace {

// A string's text for the formatter ("" when it holds none).
const char* Chars(const String& s) { return s; }

// A bar that shows its percentage in its centre.
void CentreIndicator(QProgressBar* bar) {
    // The text is made visible before it is centred; alignment alone shows nothing on a bar whose
    // text is hidden.
    bar->setTextVisible(true);
    bar->setAlignment(Qt::AlignCenter);
}

}  // namespace

void Setup_Impl::SetWizardTexts() {
    // Only the window title and the four standard wizard buttons are set here; page titles are set
    // by SetPageTexts.
    setWindowTitle(Text("SID_PROGRAM_SETUP"));
    cancelButton()->setText(Text("SID_GUI_CANCEL"));
    backButton()->setText(Text("SID_GUI_BACK"));
    nextButton()->setText(Text("SID_GUI_NEXT"));
    finishButton()->setText(Text("SID_GUI_FINISH"));
}

void Setup_Impl::SetPageTexts() {
    SetWelcomeTexts();
    SetLicenseTexts();
    SetPreviousTexts();
    SetInstallSettingsTexts();
    SetInstallSummaryTexts();
    SetBackupTexts();
    SetBackupProgressTexts();
    // RemoveSettings gets its texts only when an earlier installation was found. Otherwise its
    // title and labels stay as they were.
    if (bPreviousFound) SetRemoveSettingsTexts();
    SetInstallProgressTexts();
    SetInstallCompleteTexts();
}

QString Setup_Impl::StartCaption(const char* newId, const char* olderId) const {
    // Picks the five-step id when there is no earlier installation or when the earlier one is
    // package-manager based. With bPreviousFound 1 and bZrkBased 0 it picks olderId, the six-step
    // caption.
    return Text(!bPreviousFound || bZrkBased ? newId : olderId);
}

void Setup_Impl::SetWelcomeTexts() {
    lblWelcome->setText(Text("SID_WELCOME"));
    lblAction->setText(Text("SID_GUI_INSTALL_DESCRIPTION"));
}

void Setup_Impl::SetLicenseTexts() {
    setTitle(License, StartCaption("SID_NEW_STEP_1_5", "SID_6XUP_STEP_1_6"));
    lblLicense->setText(Text("SID_GUI_INSTALL_LICENSE"));
    lblAccept->setText(Text("SID_ACCEPT_LICENSE"));
    rbLicenseNo->setText(Text("SID_GUI_NO"));
    rbLicenseYes->setText(Text("SID_GUI_YES"));
}

void Setup_Impl::SetPreviousTexts() {
    setTitle(Previous, StartCaption("SID_NEW_STEP_2_5", "SID_6XUP_STEP_2_6"));
    lblPrevious->setText(Text("SID_GUI_UPGRADE"));
    lblUpgradeChoice->setText(Text("SID_UPGRADE_CHOICE"));
    // Each radio button pairs a choice with its description, both looked up in the catalogue.
    const struct {
        QRadioButton* button;
        const char* choice;
        const char* description;
    } choices[] = {
        {rbKeep, "SID_GUI_UPGRADE_RBKEEP", "SID_GUI_UPGRADE_RBKEEP_DESC"},
        {rbNew, "SID_GUI_UPGRADE_RBNEW", "SID_GUI_UPGRADE_RBNEW_DESC"},
    };
    for (const auto& c : choices) {
        String text;
        // The choice, two spaces, then the description between the catalogue's parentheses. Choice
        // "A", parentheses "(" and ")" and description "B" give "A  (B)".
        text.Printf("%s  %s%s%s", Chars(Lookup(c.choice)), Chars(Lookup("SID_OPAREN")), Chars(Lookup(c.description)),
                    Chars(Lookup("SID_CPAREN")));
        c.button->setText(Decode(text));
    }
}

void Setup_Impl::SetInstallSettingsTexts() {
    // Always the five-step caption, whatever the path. SetStepCaptions(1) later replaces it with
    // step 3 of 7.
    setTitle(InstallSettings, Text("SID_NEW_STEP_2_5"));
    lblSettings->setText(Text("SID_GUI_INSTALL_SETTINGS"));
    lblMachineName->setText(Text("SID_COMPUTER_NAME"));
    lblPortNumber->setText(Text("SID_PORT_NUMBER"));
    lblSSLPort->setText(Text("SID_SSL_PORT_NUMBER"));
    lblTargetDir->setText(Text("SID_INSTALL_DIR"));
    lblProgramGroup->setText(Text("SID_PROGRAM_GROUP"));
    pbBrowse->setText(Text("SID_GUI_INSTALL_BROWSE"));
}

void Setup_Impl::SetInstallSummaryTexts() {
    setTitle(InstallSummary, StartCaption("SID_NEW_STEP_3_5", "SID_6XUP_STEP_3_6"));
    lblSummary->setText(Text("SID_INSTALL_SUMMARY"));
    lblSatisfied->setText(Text("SID_GUI_INSTALL_SATISFIED"));
}

void Setup_Impl::SetBackupTexts() {
    // The backup pages exist only on the six- or seven-step paths, so no five-step choice is made
    // here.
    setTitle(Backup, Text("SID_6XUP_STEP_4_6"));
    lblBackup->setText(Text("SID_GUI_BACKUP"));
    lblBackupChoice->setText(Text("SID_BACKUP_CHOICE"));
    rbBackupYes->setText(Text("SID_GUI_YES"));
    rbBackupNo->setText(Text("SID_GUI_NO"));
}

void Setup_Impl::SetBackupProgressTexts() {
    // Shares step 4 with the Backup page: the progress follows the choice as one step.
    setTitle(BackupProgress, Text("SID_6XUP_STEP_4_6"));
    lblBackupProgress->setText(Text("SID_GUI_BACKUP_PROGRESS"));
    lblBackingUp->setText(Text("SID_BACKUP_UP"));
    CentreIndicator(pbarBackup);
}

void Setup_Impl::SetRemoveSettingsTexts() {
    setTitle(RemoveSettings, Text("SID_6XUP_STEP_5_6"));
    lblRemoveProgress->setText(Text("SID_GUI_INSTALL_PROGRESS"));
    // An earlier version from before the package manager is named with its
    // version.
    const char* previous = GetPreviousVersion();
    // The version is named only when it is non-null and appears in GetPreZrkVersions.
    if (previous != nullptr && GetPreZrkVersions().Find(previous) >= 0) {
        String text;
        // The removal text is followed directly by the product name, then a space and the earlier
        // version.
        text.Printf("%s%s %s", Chars(Lookup("SID_REMOVING_PREVIOUS_INSTALL")), Chars(Lookup("SID_PRODUCT_NAME")),
                    previous);
        lblRemoving->setText(Decode(text));
    } else {
        lblRemoving->setText(Text("SID_REMOVING_PREVIOUS_INSTALL"));
    }
    CentreIndicator(pbarRemove);
}

void Setup_Impl::SetInstallProgressTexts() {
    // Step 4 of 5 on the new path. On the six-step path it shares step 5 with RemoveSettings.
    setTitle(InstallProgress, StartCaption("SID_NEW_STEP_4_5", "SID_6XUP_STEP_5_6"));
    lblInstallationProgress->setText(Text("SID_GUI_INSTALL_PROGRESS"));
    lblInstalling->setText(Text("SID_INSTALLING"));
    CentreIndicator(pbarInstall);
}

void Setup_Impl::SetInstallCompleteTexts() {
    // The last step on either path: 5 of 5 or 6 of 6.
    setTitle(InstallComplete, StartCaption("SID_NEW_STEP_5_5", "SID_6XUP_STEP_6_6"));
    lblInstallComplete->setText(Text("SID_GUI_INSTALL_COMPLETE"));
    lblInstallationStatus->setText(Text("SID_GUI_INSTALL_STATUS"));
    pbReadMe->setText(Text("SID_GUI_INSTALL_VIEW_README"));
}

// Mode 1 retitles all nine pages with the seven-step captions. Mode 0 retitles only when the
// earlier installation is package-manager based, and then five pages. Any other case keeps the
// titles SetPageTexts gave.
void Setup_Impl::SetStepCaptions(int mode) {
    struct Caption {
        QWidget* page;
        const char* sid;
    };
    // In the seven-step set, Backup and BackupProgress share step 5, and RemoveSettings and
    // InstallProgress share step 6.
    if (mode == 1) {
        // clang-format off
        const Caption captions[] = {
            {License, "SID_56UP_STEP_1_7"},        {Previous, "SID_56UP_STEP_2_7"},
            {InstallSettings, "SID_56UP_STEP_3_7"}, {InstallSummary, "SID_56UP_STEP_4_7"},
            {Backup, "SID_56UP_STEP_5_7"},         {BackupProgress, "SID_56UP_STEP_5_7"},
            {RemoveSettings, "SID_56UP_STEP_6_7"},  {InstallProgress, "SID_56UP_STEP_6_7"},
            {InstallComplete, "SID_56UP_STEP_7_7"},
        };
        // clang-format on
        for (const Caption& c : captions) setTitle(c.page, Text(c.sid));
    } else if (mode == 0 && bZrkBased) {
        // The kept package-manager installation skips the other pages.
        // clang-format off
        const Caption captions[] = {
            {License, "SID_NEW_STEP_1_5"},        {Previous, "SID_NEW_STEP_2_5"},
            {InstallSummary, "SID_NEW_STEP_3_5"}, {InstallProgress, "SID_NEW_STEP_4_5"},
            {InstallComplete, "SID_NEW_STEP_5_5"},
        };
        // clang-format on
        for (const Caption& c : captions) setTitle(c.page, Text(c.sid));
    }
}
