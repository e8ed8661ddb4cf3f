// The install wizard's form, built as the Qt 2 form designer laid it out:
// every page starts with a title band (logo, title) on a white frame, then
// its rows; spacers keep the rows where the designer put them.
#include "install/crossinstall/wizard/setup.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <initializer_list>

#include "install/crossinstall/wizard/formparts.h"
#include "install/crossinstall/wizard/setupimages.h"
#include "install/crossinstall/wizard/textpane.h"

namespace {

using gui::Bar;
using gui::Boxed;
using gui::ButtonGroup;
using gui::Fill;
using gui::FillGroup;
using gui::FocusLabel;
using gui::Gap;
using gui::HStretch;
using gui::Indent20;
using gui::Named;
using gui::PageRows;
using gui::Radio;
using gui::Row;
using gui::SoftStretch;
using gui::VStretch;
using gui::WordBreakFocusLabel;

// A spacer fixed at 30 pixels wide. Column 0 of the upgrade-type grid uses it to indent both radio
// buttons by the same amount.
QSpacerItem* Indent30() { return new QSpacerItem(30, 20, QSizePolicy::Fixed, QSizePolicy::Minimum); }
// A spacer 70 pixels high with a Maximum vertical policy, so it may shrink below 70 but never
// grows past it. Only the Welcome page uses it, to keep a gap between the title band and the
// action row.
QSpacerItem* TopGap70() { return new QSpacerItem(20, 70, QSizePolicy::Minimum, QSizePolicy::Maximum); }

// Forwards to gui::TitleBand with kSetupLogo added, so every page of this form shows the same
// logo. The three out-parameters receive the logo label, the title label and the band's layout,
// which each Build method stores in its own members.
QFrame* TitleBand(QWidget* parent, const char* frameName, const char* logoName, const char* titleName,
                  const QString& title, int spacing, QLabel** logo, QLabel** titleLabel, QHBoxLayout** layout) {
    return gui::TitleBand(parent, frameName, logoName, titleName, title, spacing, kSetupLogo, logo, titleLabel, layout);
}

}  // namespace

// Only the Install Settings page uses this palette, for its logo label.
QPalette Setup::TitleBandPalette() { return gui::TitleBandPalette(); }

// The name defaults to "Setup". Each Build call must come before its addPage, because it is the
// Build method that sets the page pointer addPage receives. The pages are added in exactly the
// order of these calls, and each gets the caption beside it. The tab chain is set last, after
// every page exists, since it reads widgets from all of them.
Setup::Setup(QWidget* parent, const char* name, bool modal, uint32_t flags)
    : Wizard(parent, name ? name : "Setup", modal, flags) {
    resize(504, 374);
    setCursor(Qt::ArrowCursor);
    setWindowTitle(tr("KX TessAly Setup"));
    setWindowIcon(QIcon(QPixmap(kSetupWindowIcon)));
    setFocusPolicy(Qt::StrongFocus);

    BuildWelcome();
    addPage(Welcome, tr(""));
    BuildLicense();
    addPage(License, tr("Step 1 of x"));
    BuildPrevious();
    addPage(Previous, tr("Step 2 of x"));
    BuildInstallSettings();
    addPage(InstallSettings, tr("Step 4 of x"));
    BuildInstallSummary();
    addPage(InstallSummary, tr("Step 4 of x"));
    BuildBackup();
    addPage(Backup, tr("Step 3 of x"));
    BuildBackupProgress();
    addPage(BackupProgress, tr("Step 3 of x"));
    BuildRemoveSettings();
    addPage(RemoveSettings, tr("Step 3 of x"));
    BuildInstallProgress();
    addPage(InstallProgress, tr("Step 5 of x"));
    BuildInstallComplete();
    addPage(InstallComplete, tr(""));

    // clang-format off
    QWidget* const tabOrder[] = {mleLicense, rbLicenseYes, rbLicenseNo, rbKeep,       rbNew,   rbBackupYes,
                                 leTargetDir, leMachineName, pbBrowse,  lePortNumber, pbReadMe};
    // clang-format on
    for (size_t i = 1; i < sizeof tabOrder / sizeof tabOrder[0]; ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

Setup::~Setup() {}

// Page 1. Its title band is the only one built with a spacing of 6; every other page passes 0.
void Setup::BuildWelcome() {
    Welcome = Named(new QWidget(this), "Welcome");
    WelcomeRows = PageRows(Welcome, &WelcomeLayout);
    frameWelcome =
        TitleBand(Welcome, "frameWelcome", "pmlWelcomeLogo", "lblWelcome", tr("Welcome to the KX TessAly Setup"), 6,
                  &pmlWelcomeLogo, &lblWelcome, &frameWelcomeLayout);
    lblAction = FocusLabel(Welcome, "lblAction", tr("KX TessAly 6.5 will be installed on your computer."));
    // The stretch after the label takes the spare width, so the text stays 20 pixels from the left
    // edge instead of being centred.
    ActionRow = Fill(Row(6), {Indent20(), lblAction, HStretch()});
    // Fill adds the rows top to bottom. The trailing VStretch takes the spare height, so the band,
    // the gap and the action row stay at the top of the page.
    Fill(WelcomeRows, {frameWelcome, TopGap70(), ActionRow, VStretch()});
}

// The agreement text fills the middle of the page, above a group holding the question and the Yes
// and No choices.
void Setup::BuildLicense() {
    License = Named(new QWidget(this), "License");
    LicenseRows = PageRows(License, &LicenseLayout);
    frameLicense = TitleBand(License, "frameLicense", "pmlLicenseLogo", "lblLicense",
                             tr("KX TessAly License Agreement"), 0, &pmlLicenseLogo, &lblLicense, &frameLicenseLayout);

    mleLicense = new TextPane(License, "mleLicense");
    // Expanding in both directions, so the text pane takes whatever height the band and the button
    // group leave free.
    mleLicense->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    mleLicense->setFocusPolicy(Qt::StrongFocus);
    mleLicense->setWordWrap(0);

    bgLicenseYesNo = ButtonGroup(License, "bgLicenseYesNo", &bgLicenseYesNoLayout);
    lblAccept = WordBreakFocusLabel(bgLicenseYesNo, "lblAccept",
                                    tr("Do you accept the terms of the SOFTWARE LICENSE AGREEMENT?"));
    lblAccept->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    lblAccept->setScaledContents(true);
    // Radio gets false here and true for No below. With ClickFocus, Tab never lands on Yes even
    // though the tab chain lists it. The empty key sequence clears any shortcut the button would
    // otherwise have.
    rbLicenseYes = Radio(bgLicenseYesNo, "rbLicenseYes", tr("Yes"), false);
    rbLicenseYes->setFocusPolicy(Qt::ClickFocus);
    rbLicenseYes->setShortcut(QKeySequence());
    rbLicenseNo = Radio(bgLicenseYesNo, "rbLicenseNo", tr("No"), true);
    // The Gap items separate the question, Yes and No, and keep No away from the group's right
    // edge.
    AcceptRow = Fill(Boxed(new QHBoxLayout(), 6, 11), {lblAccept, Gap(), rbLicenseYes, Gap(), rbLicenseNo, Gap()});
    FillGroup(bgLicenseYesNoLayout, AcceptRow);
    Fill(LicenseRows, {frameLicense, mleLicense, bgLicenseYesNo});
}

// This page offers the choice between upgrading and a new installation.
void Setup::BuildPrevious() {
    Previous = Named(new QWidget(this), "Previous");
    PreviousRows = PageRows(Previous, &PreviousLayout);
    framePrevious =
        TitleBand(Previous, "framePrevious", "pmlPreviousLogo", "lblPrevious", tr("KX TessAly Upgrade Installation"), 0,
                  &pmlPreviousLogo, &lblPrevious, &framePreviousLayout);
    lblUpgradeChoice = WordBreakFocusLabel(Previous, "lblUpgradeChoice",
                                           tr("KX TessAly Setup has detected a previous version on this system."));
    lblUpgradeChoice->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    UpgradeChoiceRow = Fill(Row(6), {Indent20(), lblUpgradeChoice, Gap()});

    bgUpgradeType = ButtonGroup(Previous, "bgUpgradeType", &bgUpgradeTypeLayout);
    rbKeep = Radio(bgUpgradeType, "rbKeep", tr("&Upgrade (Keep previous program settings)"), true);
    rbNew = Radio(bgUpgradeType, "rbNew", tr("&New installation (Remove previos version and its data)"), false);
    // A grid of 2 rows by 3 columns: an Indent30 spacer, the radio button, then a stretch. Because
    // both rows share the columns, rbKeep and rbNew line up on the same left edge.
    UpgradeTypeGrid = Boxed(new QGridLayout(), 0, 0);
    UpgradeTypeGrid->addItem(Indent30(), 0, 0);
    UpgradeTypeGrid->addWidget(rbKeep, 0, 1);
    UpgradeTypeGrid->addItem(HStretch(), 0, 2);
    UpgradeTypeGrid->addItem(Indent30(), 1, 0);
    UpgradeTypeGrid->addWidget(rbNew, 1, 1);
    UpgradeTypeGrid->addItem(HStretch(), 1, 2);
    FillGroup(bgUpgradeTypeLayout, UpgradeTypeGrid);
    // With a VStretch both above and below, the label and the group sit midway in the height left
    // under the band.
    Fill(PreviousRows, {framePrevious, VStretch(), UpgradeChoiceRow, bgUpgradeType, VStretch()});
}

// Unlike the other pages, this one is not built with PageRows. A grid layout on the page holds the
// vertical rows layout in its cell (0, 0).
void Setup::BuildInstallSettings() {
    InstallSettings = Named(new QWidget(this), "InstallSettings");
    InstallSettingsLayout = Boxed(new QGridLayout(InstallSettings), 0, 0);
    InstallSettingsRows = Boxed(new QVBoxLayout(), 0, 0);
    InstallSettingsLayout->addLayout(InstallSettingsRows, 0, 0);

    frameInstallSettings = TitleBand(InstallSettings, "frameInstallSettings", "pmlInstallSettings", "lblSettings",
                                     tr("KX TessAly Installation Settings"), 0, &pmlInstallSettings, &lblSettings,
                                     &frameInstallSettingsLayout);
    pmlInstallSettings->setPalette(TitleBandPalette());
    lblSettings->setCursor(Qt::ArrowCursor);

    lblProgramGroup = FocusLabel(InstallSettings, "lblProgramGroup", tr("Program Group:"));
    lblMachineName = FocusLabel(InstallSettings, "lblMachineName", tr("Hostname:"));
    lblMachineName->setScaledContents(false);
    lePortNumber = Named(new QLineEdit(InstallSettings), "lePortNumber");
    lePortNumber->setFocusPolicy(Qt::StrongFocus);
    lblPortNumber = FocusLabel(InstallSettings, "lblPortNumber", tr("Web Port number:"));
    leTargetDir = Named(new QLineEdit(InstallSettings), "leTargetDir");
    leTargetDir->setFocusPolicy(Qt::StrongFocus);
    pbBrowse = Named(new QPushButton(tr("&Browse"), InstallSettings), "pbBrowse");
    pbBrowse->setFocusPolicy(Qt::StrongFocus);
    cbProgramGroups = Named(new QComboBox(InstallSettings), "cbProgramGroups");
    cbProgramGroups->setEditable(false);
    cbProgramGroups->setInsertPolicy(QComboBox::InsertAtTop);
    cbProgramGroups->setDuplicatesEnabled(false);
    cbProgramGroups->setFocusPolicy(Qt::StrongFocus);
    // The SSL port field keeps its default focus policy and is not listed in the constructor's tab
    // chain.
    leSSLPort = Named(new QLineEdit(InstallSettings), "leSSLPort");
    lblTargetDir = FocusLabel(InstallSettings, "lblTargetDir", tr("Installation directory:"));
    lblSSLPort = Named(new QLabel(tr("SSL Port:"), InstallSettings), "lblSSLPort");
    leMachineName = Named(new QLineEdit(InstallSettings), "leMachineName");
    leMachineName->setFocusPolicy(Qt::StrongFocus);

    // Labels in column 0, fields in column 1, the Browse button in column 2.
    // Spacing 6: a label never touches its field, nor a field the button.
    SettingsGrid = Boxed(new QGridLayout(), 6, 0);
    // clang-format off
    QWidget* const grid[5][3] = {
        {lblMachineName, leMachineName, nullptr}, {lblPortNumber, lePortNumber, nullptr},
        {lblSSLPort, leSSLPort, nullptr},          {lblTargetDir, leTargetDir, pbBrowse},
        {lblProgramGroup, cbProgramGroups, nullptr},
    };
    // clang-format on
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 3; ++column)
            if (grid[row][column]) SettingsGrid->addWidget(grid[row][column], row, column);
    // Indents of 20 on both sides keep the grid off the page edges. The VStretch above and below
    // the grid in the next line centres it vertically.
    SettingsRow = Fill(Row(0), {Indent20(), SettingsGrid, Indent20()});
    Fill(InstallSettingsRows, {frameInstallSettings, VStretch(), SettingsRow, VStretch()});
}

// The settings summary page: a text pane between the title band and a closing instruction.
void Setup::BuildInstallSummary() {
    InstallSummary = Named(new QWidget(this), "InstallSummary");
    InstallSummaryRows = PageRows(InstallSummary, &InstallSummaryLayout);
    frameSummary =
        TitleBand(InstallSummary, "frameSummary", "pmlSummaryLogo", "lblSummary",
                  tr("KX TessAly Installation Settings Summary"), 0, &pmlSummaryLogo, &lblSummary, &frameSummaryLayout);
    mleSummary = new TextPane(InstallSummary, "mleSummary");
    mleSummary->setFocusPolicy(Qt::StrongFocus);
    mleSummary->setWordWrap(0);
    lblSatisfied = WordBreakFocusLabel(InstallSummary, "lblSatisfied",
                                       tr("If you are satisfied with the installation settings click next, "
                                          "otherwise click back to modify the settings."));
    lblSatisfied->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A Gap on each side of the label, which expands horizontally and so takes the width between
    // them.
    SatisfiedRow = Fill(Row(6), {Gap(), lblSatisfied, Gap()});
    Fill(InstallSummaryRows, {frameSummary, mleSummary, SatisfiedRow});
}

// A yes or no choice on whether to back up the earlier installation. Yes is the one given true.
void Setup::BuildBackup() {
    Backup = Named(new QWidget(this), "Backup");
    // No margin, as on the other pages: the title band stays in place.
    BackupRows = PageRows(Backup, &BackupLayout);
    frameBackup =
        TitleBand(Backup, "frameBackup", "pmlBackupLogo", "lblBackup", tr("KX TessAly Previous Version Backup"), 0,
                  &pmlBackupLogo, &lblBackup, &frameBackupLayout);

    bgBackupYesNo = ButtonGroup(Backup, "bgBackupYesNo", &bgBackupYesNoLayout);
    lblBackupChoice =
        FocusLabel(bgBackupYesNo, "lblBackupChoice", tr("Do you want to back up your previous installation?"));
    rbBackupYes = Radio(bgBackupYesNo, "rbBackupYes", tr("&Yes"), true);
    rbBackupNo = Radio(bgBackupYesNo, "rbBackupNo", tr("&No"), false);
    // The stretches before Yes and after No push the two buttons away from the question. The
    // 20-pixel indent separates Yes from No.
    BackupChoiceRow = Fill(Boxed(new QHBoxLayout(), 6, 11),
                           {lblBackupChoice, HStretch(), rbBackupYes, Indent20(), rbBackupNo, HStretch()});
    FillGroup(bgBackupYesNoLayout, BackupChoiceRow);
    Fill(BackupRows, {frameBackup, VStretch(), bgBackupYesNo, VStretch()});
}

// The Backup Progress page gets its own bar, pbarBackup, which is separate from the bars on the
// remove and install pages.
void Setup::BuildBackupProgress() {
    BackupProgress = Named(new QWidget(this), "BackupProgress");
    BackupProgressRows = PageRows(BackupProgress, &BackupProgressLayout);
    frameBackupProgress = TitleBand(BackupProgress, "frameBackupProgress", "pmlBackupProLogo", "lblBackupProgress",
                                    tr("KX TessAly Backup Progress"), 0, &pmlBackupProLogo, &lblBackupProgress,
                                    &frameBackupProgressLayout);
    lblBackingUp = FocusLabel(BackupProgress, "lblBackingUp", tr("Your previous installation is being backed up."));
    lblBackingUp->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    pbarBackup = Bar(BackupProgress, "pbarBackup");
    // The label row ends in SoftStretch, where the Welcome page uses HStretch. The same pattern
    // appears on the other progress pages.
    BackingUpRow = Fill(Row(6), {Indent20(), lblBackingUp, SoftStretch()});
    BackupBarRow = Fill(Row(6), {Gap(), pbarBackup, Gap()});
    Fill(BackupProgressRows, {frameBackupProgress, VStretch(), BackingUpRow, BackupBarRow, VStretch()});
}

void Setup::BuildRemoveSettings() {
    // The contents sit in one widget that fills the page, so the band and
    // the bar span the page as on the others.
    RemoveSettings = Named(new QWidget(this), "RemoveSettings");
    // A plain child widget named Layout34_2. The band, the label and the bar are all parented to
    // it instead of to the page.
    Layout34_2 = Named(new QWidget(RemoveSettings), "Layout34_2");
    Boxed(new QVBoxLayout(RemoveSettings), 0, 0)->addWidget(Layout34_2);
    // The inner rows use a spacing of 6, while the outer layout that holds Layout34_2 uses 0.
    RemoveSettingsRows = Boxed(new QVBoxLayout(Layout34_2), 6, 0);
    frameRemoveSettings =
        TitleBand(Layout34_2, "frameRemoveSettings", "pmlRemoveProLogo", "lblRemoveProgress", tr("KX TessAly Upgrade"),
                  0, &pmlRemoveProLogo, &lblRemoveProgress, &frameRemoveSettingsLayout);
    lblRemoving = FocusLabel(Layout34_2, "lblRemoving", tr("Removing previous version..."));
    lblRemoving->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    pbarRemove = Bar(Layout34_2, "pbarRemove");
    RemovingRow = Fill(Row(6), {Indent20(), lblRemoving, SoftStretch()});
    RemoveBarRow = Fill(Row(6), {Gap(), pbarRemove, Gap()});
    Fill(RemoveSettingsRows, {frameRemoveSettings, VStretch(), RemovingRow, RemoveBarRow, VStretch()});
}

// The Installation Progress page carries pbarInstall, the bar shown during the install itself.
void Setup::BuildInstallProgress() {
    InstallProgress = Named(new QWidget(this), "InstallProgress");
    InstallProgressRows = PageRows(InstallProgress, &InstallProgressLayout);
    frameInstallationProgress =
        TitleBand(InstallProgress, "frameInstallationProgress", "pmlInstallationProLogo", "lblInstallationProgress",
                  tr("KX TessAly Installation Progress"), 0, &pmlInstallationProLogo, &lblInstallationProgress,
                  &frameInstallationProgressLayout);
    lblInstalling = WordBreakFocusLabel(InstallProgress, "lblInstalling", tr("Installing..."));
    lblInstalling->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    pbarInstall = Bar(InstallProgress, "pbarInstall");
    // Sets the arrow cursor on the page's five widgets: the band, its logo and title, the label
    // and the bar.
    for (QWidget* w : std::initializer_list<QWidget*>{frameInstallationProgress, pmlInstallationProLogo,
                                                      lblInstallationProgress, lblInstalling, pbarInstall})
        w->setCursor(Qt::ArrowCursor);
    InstallingRow = Fill(Row(6), {Gap(), lblInstalling, SoftStretch()});
    // Unlike the backup and remove bar rows, which use Row(6), this bar row is built with Row(0).
    InstallBarRow = Fill(Row(0), {Gap(), pbarInstall, Gap()});
    Fill(InstallProgressRows, {frameInstallationProgress, VStretch(), InstallingRow, InstallBarRow, VStretch()});
}

// The results page: a status label, a read-only word-wrapped results pane, and the View ReadMe
// button.
void Setup::BuildInstallComplete() {
    InstallComplete = Named(new QWidget(this), "InstallComplete");
    InstallCompleteRows = PageRows(InstallComplete, &InstallCompleteLayout);
    frameInstallComplete = TitleBand(InstallComplete, "frameInstallComplete", "pmlInstallCompleteLogo",
                                     "lblInstallComplete", tr("KX TessAly Previous Installation Complete"), 0,
                                     &pmlInstallCompleteLogo, &lblInstallComplete, &frameInstallCompleteLayout);
    lblInstallationStatus = FocusLabel(InstallComplete, "lblInstallationStatus", tr("Install Results:"));
    mleInstallComplete = new TextPane(InstallComplete, "mleInstallComplete");
    mleInstallComplete->setReadOnly(true);
    mleInstallComplete->setWordWrap(1);
    mleInstallComplete->setFocusPolicy(Qt::StrongFocus);
    pbReadMe = Named(new QPushButton(tr("View ReadMe"), InstallComplete), "pbReadMe");
    pbReadMe->setFocusPolicy(Qt::StrongFocus);
    StatusRow = Fill(Row(0), {Indent20(), lblInstallationStatus, HStretch()});
    // The results pane is indented by 20 on both sides, matching the status label above it.
    CompleteTextRow = Fill(Row(0), {Indent20(), mleInstallComplete, Indent20()});
    // The HStretch after the button keeps View ReadMe at the left of its row, just after the Gap.
    ReadMeRow = Fill(Row(0), {Gap(), pbReadMe, HStretch()});
    Fill(InstallCompleteRows, {frameInstallComplete, StatusRow, CompleteTextRow, ReadMeRow});
}
