// The uninstall wizard's form, built as the Qt 2 form designer laid it out:
// every page starts with a title band (logo, title) on a white frame, then
// its lines; spacers keep the lines where the designer put them.
#include "install/crossinstall/wizard/uninstaller.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QRadioButton>
#include <QVBoxLayout>

#include "install/crossinstall/wizard/formparts.h"
#include "install/crossinstall/wizard/setupimages.h"
#include "install/crossinstall/wizard/textpane.h"
#include "install/crossinstall/wizard/uninstallerimages.h"

using gui::Bar;
using gui::Fill;
using gui::Gap;
using gui::HStretch;
using gui::Indent20;
using gui::Named;
using gui::Row;
using gui::SoftStretch;
using gui::VStretch;

namespace {

// Every title band of this wizard: spacing 0, the uninstall logo.
QFrame* TitleBand(QWidget* parent, const char* frameName, const char* logoName, const char* titleName,
                  const QString& title, QLabel** logo, QLabel** titleLabel, QHBoxLayout** layout) {
    // Every page's title band goes through this wrapper, so all three use spacing 0 and the same
    // uninstall logo. The frame is returned, and the logo label, title label and band layout come
    // back through the three out-pointers.
    return gui::TitleBand(parent, frameName, logoName, titleName, title, 0, kUninstallLogo, logo, titleLabel, layout);
}

}  // namespace

Uninstaller::Uninstaller(QWidget* parent, const char* name, bool modal, uint32_t flags)
    : Wizard(parent, name ? name : "Uninstaller", modal, flags) {
    resize(497, 373);
    setCursor(Qt::ArrowCursor);
    setWindowTitle(tr("KX TessAly Uninstall"));
    setWindowIcon(QIcon(QPixmap(kSetupWindowIcon)));
    setFocusPolicy(Qt::StrongFocus);

    // Each page must be built before addPage takes its widget, and the order of the addPage calls
    // sets the page order: welcome, progress, then complete.
    BuildWelcome();
    addPage(UninstallWelcome, tr("Step 1 of 2"));
    BuildProgress();
    addPage(UninstallProgress, tr("Step 2 of 2"));
    BuildComplete();
    addPage(UninstallComplete, tr(""));
}

Uninstaller::~Uninstaller() {}

void Uninstaller::BuildWelcome() {
    UninstallWelcome = Named(new QWidget(this), "UninstallWelcome");
    // PageRows stores the page's own layout through its second argument and returns the column
    // into which the page's rows are filled at the end of this method.
    UninstallWelcomeRows = gui::PageRows(UninstallWelcome, &UninstallWelcomeLayout);
    frameUninstall = TitleBand(UninstallWelcome, "frameUninstall", "pmlUninstallLogo", "lblUninstall",
                               tr("KX TessAly Uninstall"), &pmlUninstallLogo, &lblUninstall, &frameUninstallLayout);
    lblUninstallChoice = gui::WordBreakFocusLabel(UninstallWelcome, "lblUninstallChoice",
                                                  tr("KX TessAly will be uninstalled from your computer."));
    lblUninstallChoice->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // The group is a plain frame, and its column layout comes back through the out-pointer so that
    // FillGroup can put the grid into it once the grid is filled.
    bgUpgradeType = gui::ButtonGroup(UninstallWelcome, "bgUpgradeType", &bgUpgradeTypeColumn);
    bgUpgradeType->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Made before the standard choice, so it comes first in the focus chain,
    // though it stands below it.
    rbComplete = gui::Radio(bgUpgradeType, "rbComplete", tr("&Complete"), false);
    // With click focus only, Tab skips the complete choice, so keyboard users land on the standard
    // choice.
    rbComplete->setFocusPolicy(Qt::ClickFocus);
    rbComplete->setToolTip(QString());
    rbComplete->setWhatsThis(QString());
    rbStandard = gui::Radio(bgUpgradeType, "rbStandard", tr("&Standard"), true);
    rbStandard->setToolTip(QString());
    rbStandard->setWhatsThis(QString());
    lblStandardDesc = gui::WordBreakLabel(bgUpgradeType, "lblStandardDesc", tr("(Only remove KX TessAly)"));
    lblStandardDesc->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    lblCompleteDesc =
        gui::WordBreakLabel(bgUpgradeType, "lblCompleteDesc", tr("(Remove all files associated with KX TessAly)"));
    lblCompleteDesc->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);

    bgUpgradeTypeLayout = gui::Boxed(new QGridLayout(), 6, 11);
    // Row 0 holds the standard choice, so it stands above the complete one whatever the creation
    // order. The soft stretch spans columns 3 and 4.
    bgUpgradeTypeLayout->addItem(Indent20(), 0, 0);
    bgUpgradeTypeLayout->addWidget(rbStandard, 0, 1);
    bgUpgradeTypeLayout->addWidget(lblStandardDesc, 0, 2);
    bgUpgradeTypeLayout->addItem(SoftStretch(), 0, 3, 1, 2);
    bgUpgradeTypeLayout->addItem(Indent20(), 1, 0);
    bgUpgradeTypeLayout->addWidget(rbComplete, 1, 1);
    // The complete description spans columns 2 and 3, so its longer text can reach under the
    // stretch of the row above; the gap in column 4 ends the row.
    bgUpgradeTypeLayout->addWidget(lblCompleteDesc, 1, 2, 1, 2);
    bgUpgradeTypeLayout->addItem(Gap(), 1, 4);
    gui::FillGroup(bgUpgradeTypeColumn, bgUpgradeTypeLayout);

    UninstallChoiceRow = Fill(Row(6), {Indent20(), lblUninstallChoice, Gap()});
    // The two vertical stretches share the spare height above and below the choice row and the
    // group, so those stay together near the middle of the page.
    Fill(UninstallWelcomeRows, {frameUninstall, VStretch(), UninstallChoiceRow, bgUpgradeType, VStretch()});
}

void Uninstaller::BuildProgress() {
    UninstallProgress = Named(new QWidget(this), "UninstallProgress");
    UninstallProgressRows = gui::PageRows(UninstallProgress, &UninstallProgressLayout);
    frameUninstallProgress = TitleBand(UninstallProgress, "frameUninstallProgress", "pmlUnistallProLogo",
                                       "lblUninstallProgress", tr("KX TessAly Previous Version Backup"),
                                       &pmlUnistallProLogo, &lblUninstallProgress, &frameUninstallProgressLayout);
    lblUninstalling = gui::FocusLabel(UninstallProgress, "lblUninstalling", tr("Uninstalling  ..."));
    lblUninstalling->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    pbarUninstall = Bar(UninstallProgress, "pbarUninstall");
    // The hourglass over the title band and the bar, not over the label.
    for (QWidget* w : {static_cast<QWidget*>(frameUninstallProgress), static_cast<QWidget*>(pmlUnistallProLogo),
                       static_cast<QWidget*>(lblUninstallProgress), static_cast<QWidget*>(pbarUninstall)})
        w->setCursor(Qt::WaitCursor);

    UninstallingRow = Fill(Row(6), {Gap(), lblUninstalling, SoftStretch()});
    // The gaps on both sides keep the bar off the page edges; the bar takes the width between
    // them.
    UninstallBarRow = Fill(Row(6), {Gap(), pbarUninstall, Gap()});
    Fill(UninstallProgressRows, {frameUninstallProgress, VStretch(), UninstallingRow, UninstallBarRow, VStretch()});
}

void Uninstaller::BuildComplete() {
    UninstallComplete = Named(new QWidget(this), "UninstallComplete");
    UninstallCompleteRows = gui::PageRows(UninstallComplete, &UninstallCompleteLayout, 0);
    frameUninstallComplete = TitleBand(UninstallComplete, "frameUninstallComplete", "pmlUninstallCompleteLogo",
                                       "lblUninstallComplete", tr("KX TessAly Uninstall Complete"),
                                       &pmlUninstallCompleteLogo, &lblUninstallComplete, &frameUninstallCompleteLayout);
    lblUninstallStatus = gui::FocusLabel(UninstallComplete, "lblUninstallStatus", tr("Uninstall Results:"));
    // The results pane is read-only but takes strong focus, so it can be tabbed into and scrolled
    // with the keys. Its text is filled in later, not here.
    mleUninstallComplete = new TextPane(UninstallComplete, "mleUninstallComplete");
    mleUninstallComplete->setReadOnly(true);
    mleUninstallComplete->setWordWrap(1);
    mleUninstallComplete->setFocusPolicy(Qt::StrongFocus);

    UninstallStatusRow = Fill(Row(0), {Indent20(), lblUninstallStatus, HStretch()});
    UninstallResultRow = Fill(Row(0), {Indent20(), mleUninstallComplete, Indent20()});
    // This page has no vertical stretch, unlike the other two, so the spare height is left to the
    // rows and the closing gap.
    Fill(UninstallCompleteRows, {frameUninstallComplete, UninstallStatusRow, UninstallResultRow, Gap()});
}
