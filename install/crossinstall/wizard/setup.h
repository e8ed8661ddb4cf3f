// The install wizard's form: ten pages with their widgets, layouts and
// English default texts, and nothing else (no slots, no connections).
// Setup_Impl derives from it, replaces the texts from the message catalogue
// and moves between the pages; other code reaches the widgets through the
// members, named as the widgets' object names.
//
// Qt 2 widgets and their stand-ins here: the multi-line edit is a TextPane,
// the button group a QFrame holding its radio buttons (radio buttons with one
// parent exclude each other), the wizard the layer's Wizard.
#pragma once

#include <cstdint>

#include "install/crossinstall/wizard/wizard.h"

class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class TextPane;

class Setup : public Wizard {
    Q_OBJECT

public:
    // flags are Qt 2 widget flags (windowflags.h); without a name the wizard
    // is named "Setup".
    Setup(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, uint32_t flags = 0);
    ~Setup() override;

    // The title bands' palette: white background, the standard Windows
    // colours otherwise.
    static QPalette TitleBandPalette();

    QWidget* Welcome;
    QFrame* frameWelcome;
    QLabel* pmlWelcomeLogo;
    QLabel* lblWelcome;
    QLabel* lblAction;

    QWidget* License;
    QFrame* frameLicense;
    QLabel* pmlLicenseLogo;
    QLabel* lblLicense;
    TextPane* mleLicense;
    QFrame* bgLicenseYesNo;
    QLabel* lblAccept;
    QRadioButton* rbLicenseYes;
    QRadioButton* rbLicenseNo;

    QWidget* Previous;
    QFrame* framePrevious;
    QLabel* pmlPreviousLogo;
    QLabel* lblPrevious;
    QLabel* lblUpgradeChoice;
    QFrame* bgUpgradeType;
    QRadioButton* rbKeep;
    QRadioButton* rbNew;

    QWidget* InstallSettings;
    QFrame* frameInstallSettings;
    QLabel* pmlInstallSettings;
    QLabel* lblSettings;
    QLabel* lblProgramGroup;
    QLabel* lblMachineName;
    QLineEdit* lePortNumber;
    QLabel* lblPortNumber;
    QLineEdit* leTargetDir;
    QPushButton* pbBrowse;
    QComboBox* cbProgramGroups;
    QLineEdit* leSSLPort;
    QLabel* lblTargetDir;
    QLabel* lblSSLPort;
    QLineEdit* leMachineName;

    QWidget* InstallSummary;
    QFrame* frameSummary;
    QLabel* pmlSummaryLogo;
    QLabel* lblSummary;
    TextPane* mleSummary;
    QLabel* lblSatisfied;

    QWidget* Backup;
    QFrame* frameBackup;
    QLabel* pmlBackupLogo;
    QLabel* lblBackup;
    QFrame* bgBackupYesNo;
    QLabel* lblBackupChoice;
    QRadioButton* rbBackupYes;
    QRadioButton* rbBackupNo;

    QWidget* BackupProgress;
    QFrame* frameBackupProgress;
    QLabel* pmlBackupProLogo;
    QLabel* lblBackupProgress;
    QLabel* lblBackingUp;
    QProgressBar* pbarBackup;

    QWidget* RemoveSettings;
    QFrame* frameRemoveSettings;
    QLabel* pmlRemoveProLogo;
    QLabel* lblRemoveProgress;
    QLabel* lblRemoving;
    QProgressBar* pbarRemove;

    QWidget* InstallProgress;
    QFrame* frameInstallationProgress;
    QLabel* pmlInstallationProLogo;
    QLabel* lblInstallationProgress;
    QLabel* lblInstalling;
    QProgressBar* pbarInstall;

    QWidget* InstallComplete;
    QFrame* frameInstallComplete;
    QLabel* pmlInstallCompleteLogo;
    QLabel* lblInstallComplete;
    QLabel* lblInstallationStatus;
    TextPane* mleInstallComplete;
    QPushButton* pbReadMe;

protected:
    // Layouts, in the order made.
    QVBoxLayout* WelcomeLayout;
    QVBoxLayout* WelcomeRows;
    QHBoxLayout* frameWelcomeLayout;
    QHBoxLayout* ActionRow;

    QVBoxLayout* LicenseLayout;
    QVBoxLayout* LicenseRows;
    QHBoxLayout* frameLicenseLayout;
    QVBoxLayout* bgLicenseYesNoLayout;
    QHBoxLayout* AcceptRow;

    QVBoxLayout* PreviousLayout;
    QVBoxLayout* PreviousRows;
    QHBoxLayout* framePreviousLayout;
    QHBoxLayout* UpgradeChoiceRow;
    QVBoxLayout* bgUpgradeTypeLayout;
    QGridLayout* UpgradeTypeGrid;

    QGridLayout* InstallSettingsLayout;
    QVBoxLayout* InstallSettingsRows;
    QHBoxLayout* frameInstallSettingsLayout;
    QHBoxLayout* SettingsRow;
    QGridLayout* SettingsGrid;

    QVBoxLayout* InstallSummaryLayout;
    QVBoxLayout* InstallSummaryRows;
    QHBoxLayout* frameSummaryLayout;
    QHBoxLayout* SatisfiedRow;

    QVBoxLayout* BackupLayout;
    QVBoxLayout* BackupRows;
    QHBoxLayout* frameBackupLayout;
    QVBoxLayout* bgBackupYesNoLayout;
    QHBoxLayout* BackupChoiceRow;

    QVBoxLayout* BackupProgressLayout;
    QVBoxLayout* BackupProgressRows;
    QHBoxLayout* frameBackupProgressLayout;
    QHBoxLayout* BackingUpRow;
    QHBoxLayout* BackupBarRow;

    QWidget* Layout34_2;
    QVBoxLayout* RemoveSettingsRows;
    QHBoxLayout* frameRemoveSettingsLayout;
    QHBoxLayout* RemovingRow;
    QHBoxLayout* RemoveBarRow;

    QVBoxLayout* InstallProgressLayout;
    QVBoxLayout* InstallProgressRows;
    QHBoxLayout* frameInstallationProgressLayout;
    QHBoxLayout* InstallingRow;
    QHBoxLayout* InstallBarRow;

    QVBoxLayout* InstallCompleteLayout;
    QVBoxLayout* InstallCompleteRows;
    QHBoxLayout* frameInstallCompleteLayout;
    QHBoxLayout* StatusRow;
    QHBoxLayout* CompleteTextRow;
    QHBoxLayout* ReadMeRow;

private:
    void BuildWelcome();
    void BuildLicense();
    void BuildPrevious();
    void BuildInstallSettings();
    void BuildInstallSummary();
    void BuildBackup();
    void BuildBackupProgress();
    void BuildRemoveSettings();
    void BuildInstallProgress();
    void BuildInstallComplete();
};
