// The uninstall wizard's form: three pages (the choice of the removal type,
// the progress, the result) with their widgets, layouts and English default
// texts, and nothing else (no slots, no connections). Uninstaller_Impl
// derives from it, replaces the texts from the message catalogue and runs
// the removal; other code reaches the widgets through the members, named as
// the widgets' object names.
//
// Qt 2 widgets and their stand-ins, as in the install wizard's form: the
// multi-line edit is a TextPane, the button group a QFrame holding its radio
// buttons, the wizard the layer's Wizard.
#pragma once

#include <cstdint>

#include "install/crossinstall/wizard/wizard.h"

class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QRadioButton;
class QVBoxLayout;
class TextPane;

class Uninstaller : public Wizard {
    Q_OBJECT

public:
    // flags are Qt 2 widget flags (windowflags.h); without a name the wizard
    // is named "Uninstaller".
    Uninstaller(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, uint32_t flags = 0);
    ~Uninstaller() override;

    QWidget* UninstallWelcome;
    QFrame* frameUninstall;
    QLabel* pmlUninstallLogo;
    QLabel* lblUninstall;
    QLabel* lblUninstallChoice;
    QFrame* bgUpgradeType;
    QRadioButton* rbComplete;
    QRadioButton* rbStandard;
    QLabel* lblStandardDesc;
    QLabel* lblCompleteDesc;

    QWidget* UninstallProgress;
    QFrame* frameUninstallProgress;
    QLabel* pmlUnistallProLogo;
    QLabel* lblUninstallProgress;
    QLabel* lblUninstalling;
    QProgressBar* pbarUninstall;

    QWidget* UninstallComplete;
    QFrame* frameUninstallComplete;
    QLabel* pmlUninstallCompleteLogo;
    QLabel* lblUninstallComplete;
    QLabel* lblUninstallStatus;
    TextPane* mleUninstallComplete;

protected:
    // Layouts, in the order made.
    QVBoxLayout* UninstallWelcomeLayout;
    QVBoxLayout* UninstallWelcomeRows;
    QHBoxLayout* frameUninstallLayout;
    QHBoxLayout* UninstallChoiceRow;
    QVBoxLayout* bgUpgradeTypeColumn;
    QGridLayout* bgUpgradeTypeLayout;

    QVBoxLayout* UninstallProgressLayout;
    QVBoxLayout* UninstallProgressRows;
    QHBoxLayout* frameUninstallProgressLayout;
    QHBoxLayout* UninstallingRow;
    QHBoxLayout* UninstallBarRow;

    QVBoxLayout* UninstallCompleteLayout;
    QVBoxLayout* UninstallCompleteRows;
    QHBoxLayout* frameUninstallCompleteLayout;
    QHBoxLayout* UninstallStatusRow;
    QHBoxLayout* UninstallResultRow;

private:
    void BuildWelcome();
    void BuildProgress();
    void BuildComplete();
};
