// The uninstall wizard's form as built (name, size, caption, the three
// pages, every widget with its place, default text and focus, the choices,
// the wait cursor, the layout of the two choices); the catalogue texts the
// wizard sets; the start-up checks that end with 121 or 119 (the progress
// page removed, Finish asking nothing, Cancel rejecting); and setup.exe's
// graphical uninstall run with its event loop.
#include <QApplication>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "gui/formcheck.h"
#include "gui/uninstallerfixture.h"
#include "install/crossinstall/wizard/setupimages.h"
#include "install/crossinstall/wizard/uninstaller.h"

namespace uninstallertest {
namespace {

using guitest::DialogScript;

// The default-constructed wizard is compared with what its form sets: the object name, the 497 by
// 373 size, the caption, strong focus and the arrow cursor.
TEST(UninstallerFormTest, NameSizeCaptionIconAndPages) {
    Uninstaller unnamed;
    EXPECT_EQ("Uninstaller", unnamed.objectName().toStdString());
    EXPECT_EQ(QSize(497, 373), unnamed.size());
    EXPECT_EQ("KX TessAly Uninstall", unnamed.windowTitle().toStdString());
    EXPECT_EQ(Qt::StrongFocus, unnamed.focusPolicy());
    EXPECT_EQ(Qt::ArrowCursor, unnamed.cursor().shape());
    // QIcon has no equality operator, so the icon is rendered at 16 by 16 and compared pixel by
    // pixel with the setup window image.
    EXPECT_EQ(QPixmap(kSetupWindowIcon).toImage(), unnamed.windowIcon().pixmap(16, 16).toImage())
        << "the install wizard's icon";
    // The second argument, when given, replaces the default object name; the other arguments are
    // not examined here.
    Uninstaller named(nullptr, "uninstall", false, 0x3b0);
    EXPECT_EQ("uninstall", named.objectName().toStdString());

    // The pages are listed in wizard order, each with its title; the last page carries an empty
    // title where the other two show their step.
    formcheck::ExpectPages(
        unnamed,
        {{"UninstallWelcome", "Step 1 of 2"}, {"UninstallProgress", "Step 2 of 2"}, {"UninstallComplete", ""}});
}

// Every named widget: class, the widget it lies in, default text and focus
// policy (-1: the toolkit's default, not checked).
TEST(UninstallerFormTest, EveryWidgetWithItsPlaceTextAndFocus) {
    // S only shortens the table rows below; kAnyFocus is used for the frames.
    const int kDefault = formcheck::kAnyFocus;
    const int S = Qt::StrongFocus;
    // Frames, the bar and the results box pass nullptr for their text, while the logo labels
    // expect an empty string beside their pixmap. rbComplete has ClickFocus and rbStandard has
    // StrongFocus, so tabbing reaches only the standard choice.
    const std::vector<formcheck::Widget> widgets = {
        {"frameUninstall", "QFrame", "UninstallWelcome", nullptr, kDefault},
        {"pmlUninstallLogo", "QLabel", "frameUninstall", "", Qt::NoFocus},
        {"lblUninstall", "QLabel", "frameUninstall", "KX TessAly Uninstall", S},
        {"lblUninstallChoice", "QLabel", "UninstallWelcome", "KX TessAly will be uninstalled from your computer.", S},
        {"bgUpgradeType", "QFrame", "UninstallWelcome", nullptr, kDefault},
        {"rbComplete", "QRadioButton", "bgUpgradeType", "&Complete", Qt::ClickFocus},
        {"rbStandard", "QRadioButton", "bgUpgradeType", "&Standard", S},
        {"lblStandardDesc", "QLabel", "bgUpgradeType", "(Only remove KX TessAly)", Qt::NoFocus},
        {"lblCompleteDesc", "QLabel", "bgUpgradeType", "(Remove all files associated with KX TessAly)", Qt::NoFocus},
        {"frameUninstallProgress", "QFrame", "UninstallProgress", nullptr, kDefault},
        {"pmlUnistallProLogo", "QLabel", "frameUninstallProgress", "", Qt::NoFocus},
        {"lblUninstallProgress", "QLabel", "frameUninstallProgress", "KX TessAly Previous Version Backup", S},
        {"lblUninstalling", "QLabel", "UninstallProgress", "Uninstalling  ...", S},
        {"pbarUninstall", "QProgressBar", "UninstallProgress", nullptr, S},
        {"frameUninstallComplete", "QFrame", "UninstallComplete", nullptr, kDefault},
        {"pmlUninstallCompleteLogo", "QLabel", "frameUninstallComplete", "", Qt::NoFocus},
        {"lblUninstallComplete", "QLabel", "frameUninstallComplete", "KX TessAly Uninstall Complete", S},
        {"lblUninstallStatus", "QLabel", "UninstallComplete", "Uninstall Results:", S},
        {"mleUninstallComplete", "QPlainTextEdit", "UninstallComplete", nullptr, S},
    };
    Uninstaller wizard;
    formcheck::ExpectWidgets(wizard, widgets);
    // Only the first page's logo is checked for its pixmap: it must be 75 by 75 and scaled to fill
    // the label.
    EXPECT_FALSE(wizard.pmlUninstallLogo->pixmap().isNull());
    EXPECT_EQ(QSize(75, 75), wizard.pmlUninstallLogo->pixmap().size());
    EXPECT_TRUE(wizard.pmlUninstallLogo->hasScaledContents());
}

// Standard is the default choice. Qt radio buttons that share a parent are auto-exclusive, so
// clicking Complete must clear Standard.
TEST(UninstallerFormTest, ChoicesPaneAndCursors) {
    Uninstaller wizard;
    EXPECT_TRUE(wizard.rbStandard->isChecked());
    EXPECT_FALSE(wizard.rbComplete->isChecked());
    wizard.rbComplete->click();
    EXPECT_FALSE(wizard.rbStandard->isChecked()) << "the two choices exclude each other";
    // The results box starts empty and read-only, so the user cannot edit what the last page
    // reports.
    EXPECT_TRUE(wizard.mleUninstallComplete->text().isEmpty());
    EXPECT_TRUE(wizard.mleUninstallComplete->isReadOnly());

    // The standard choice stands above the complete one, each with its text.
    auto* grid = wizard.bgUpgradeType->findChild<QGridLayout*>();
    ASSERT_NE(nullptr, grid);
    // These are the out-parameters of QGridLayout::getItemPosition, and each call overwrites them.
    int row = 0, column = 0, rows = 0, columns = 0;
    // Each expected cell gives its row, column and column span. No listed widget sits in column 0,
    // and only lblCompleteDesc spans two columns.
    const struct {
        QWidget* widget;
        int row, column, columns;
    } cells[] = {{wizard.rbStandard, 0, 1, 1},
                 {wizard.lblStandardDesc, 0, 2, 1},
                 {wizard.rbComplete, 1, 1, 1},
                 {wizard.lblCompleteDesc, 1, 2, 2}};
    for (const auto& cell : cells) {
        // SCOPED_TRACE adds the widget's name to any failure reported in this iteration.
        SCOPED_TRACE(cell.widget->objectName().toStdString());
        grid->getItemPosition(grid->indexOf(cell.widget), &row, &column, &rows, &columns);
        EXPECT_EQ(cell.row, row);
        EXPECT_EQ(cell.column, column);
        EXPECT_EQ(cell.columns, columns);
    }

    // The hourglass over the progress page's title band and bar.
    for (QWidget* w :
         {static_cast<QWidget*>(wizard.frameUninstallProgress), static_cast<QWidget*>(wizard.pmlUnistallProLogo),
          static_cast<QWidget*>(wizard.lblUninstallProgress), static_cast<QWidget*>(wizard.pbarUninstall)}) {
        // QWidget::cursor falls back to the parent's cursor when none is set on the widget.
        EXPECT_EQ(Qt::WaitCursor, w->cursor().shape()) << w->objectName().toStdString();
    }
    // lblUninstalling lies on the same progress page but shows the arrow. The wait cursor is
    // therefore set on these four widgets and not on the page.
    EXPECT_EQ(Qt::ArrowCursor, wizard.lblUninstalling->cursor().shape());
    EXPECT_EQ(Qt::ArrowCursor, wizard.lblUninstall->cursor().shape());
}

// ---------------------------------------------------------------------------
// The wizard with the catalogue's texts, and its start-up checks.

class UninstallerStartTest : public UninstallerFixture {};

// The expected strings are catalogue identifiers, because here the fixture's catalogue returns
// each identifier as its text. A prepared machine with an installation starts without failure and
// with the success result.
TEST_F(UninstallerStartTest, TheCatalogueTexts) {
    Prepare(kExtras);
    MakeWizard();
    EXPECT_EQ(0, W().bStartupFailed);
    EXPECT_EQ(UNINSTALL_SUCCESS, W().GetResult());
    const struct {
        QString actual;
        const char* expected;
    } texts[] = {
        {W().windowTitle(), "SID_GUI_UNINSTALL_TITLE"},
        {W().cancelButton()->text(), "SID_GUI_CANCEL"},
        {W().backButton()->text(), "SID_GUI_BACK"},
        {W().nextButton()->text(), "SID_GUI_NEXT"},
        {W().finishButton()->text(), "SID_GUI_FINISH"},
        {W().title(W().UninstallWelcome), "SID_GUI_UNINSTALL_STEP_1_3"},
        {W().lblUninstall->text(), "SID_UNINSTALL_WELCOME"},
        {W().lblUninstallChoice->text(), "SID_UNINSTALL_CHOICES"},
        {W().lblStandardDesc->text(), "SID_OPARENSID_STANDARD_UNINSTALL_DESCSID_CPAREN"},
        {W().lblCompleteDesc->text(), "SID_OPARENSID_COMPLETE_UNINSTALL_DESCSID_CPAREN"},
        {W().rbStandard->text(), "SID_GUI_UNINSTALL_STANDARD"},
        {W().rbComplete->text(), "SID_GUI_UNINSTALL_COMPLETE"},
        {W().title(W().UninstallProgress), "SID_GUI_UNINSTALL_STEP_2_3"},
        {W().lblUninstallProgress->text(), "SID_GUI_UNINSTALL_PROGRESS"},
        {W().lblUninstalling->text(), "SID_UNINSTALLING"},
        {W().title(W().UninstallComplete), "SID_GUI_UNINSTALL_STEP_3_3"},
        {W().lblUninstallComplete->text(), "SID_GUI_UNINSTALL_COMPLETE_HEADER"},
        {W().lblUninstallStatus->text(), "SID_GUI_UNINSTALL_STATUS"},
    };
    // Each QString is converted to std::string so that it can be compared with the char pointer.
    for (const auto& t : texts) EXPECT_EQ(t.expected, t.actual.toStdString());
    // After a good start the wizard hides Help and keeps all three pages.
    EXPECT_FALSE(W().helpButton()->isVisible());
    EXPECT_EQ(3, W().pageCount());
    // The start-up checks must not run the server program; only Next begins the work.
    EXPECT_EQ(ServerRuns({}), Server().TakeRuns()) << "nothing runs before Next";
}

// Each row damages a prepared machine in one way before the wizard is built. A failed start
// removes the progress page, so Next jumps from the welcome page to the last page. There the
// result and its text are shown, Back and Cancel are hidden, and Finish accepts without a dialog.
TEST_F(UninstallerStartTest, AFailedStartShowsItsResultAndFinishAsksNothing) {
    struct Case {
        const char* why;
        std::function<void()> spoil;
        int result;
        const char* text;
    } cases[] = {
        {"TSYROOT unset", [this] { Put("C:\\WINDOWS\\kxtzrkreg.ini", "[hkey_local_machine]\r\n"); },
         UNINSTALL_NOT_FOUND, "SID_UNINSTALL_NOT_FOUND"},
        {"TSYROOT empty: no directory, not the current one",
         [this] { Put("C:\\WINDOWS\\kxtzrkreg.ini", "[hkey_local_machine]\r\nTSYROOT=\r\n"); }, UNINSTALL_NOT_FOUND,
         "SID_UNINSTALL_NOT_FOUND"},
        // (VERSION alone is an installation whose removal did not finish.)
        {"neither a server program nor VERSION in TSYROOT",
         [this] {
             // Both files must go, because the existing note counts a directory that still holds
             // VERSION as an installation.
             fs::remove(Host(kDir + "\\kxtessald.exe"));
             fs::remove(Host(kDir + "\\VERSION"));
         },
         UNINSTALL_NOT_FOUND, "SID_UNINSTALL_NOT_FOUND"},
        {"no administrator rights", [this] { root_->SetSetting("user", "administrator", "0"); },
         UNINSTALL_FAIL_PERMISSIONS, "SID_UNINSTALL_FAIL_PERMISSIONS"},
        {"the package manager's lock file cannot be opened",
         [this] { fs::create_directories(Host("C:\\WINDOWS\\kxtzrk.lck")); }, INSTALL_READ_FAILED,
         "SID_INSTALL_READ_FAILED C:\\WINDOWS\\kxtzrk.lck"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The first row uses the fixture's own machine; every later row rebuilds one, so that
        // earlier damage does not carry over.
        if (&c != &cases[0]) FreshMachine();
        Prepare(kExtras);
        c.spoil();
        MakeWizard();
        EXPECT_EQ(1, W().bStartupFailed);
        EXPECT_EQ(2, W().pageCount()) << "the progress page is removed";
        EXPECT_EQ(-1, W().indexOf(W().UninstallProgress));
        // An empty script: the wizard is expected to open no dialog while it is in scope.
        DialogScript none;
        Next();
        EXPECT_EQ(W().UninstallComplete, W().currentPage());
        EXPECT_EQ(c.result, W().GetResult());
        // No removal ran, so the text is the result's identifier followed by two newlines and
        // nothing more.
        EXPECT_EQ(std::string(c.text) + "\n\n", ResultText());
        EXPECT_FALSE(W().backButton()->isVisible());
        EXPECT_FALSE(W().cancelButton()->isVisible());
        Finish();
        EXPECT_FALSE(W().isVisible());
        // Finish accepts the dialog even after a failed start. Cancel rejects it, as the test
        // below shows.
        EXPECT_EQ(QDialog::Accepted, W().result());
        EXPECT_EQ("", Server().TakeRuns()) << "nothing of the installation is touched";
        EXPECT_TRUE(RestartLog(*root_).empty());
    }
}

// The installation's VERSION (which tells how to call its server) held by
// another program: the start fails with what could not be read, and nothing
// of the installation is touched.
TEST_F(UninstallerStartTest, AVersionThatCannotBeReadFailsTheStart) {
    Prepare(kExtras);
    // The current WIN_TIMEOUT_SCALE is saved so it can be restored afterwards. An empty value is
    // treated as unset and is removed rather than set back.
    const char* old = getenv("WIN_TIMEOUT_SCALE");
    const std::string oldScale = old != nullptr ? old : "";
    setenv("WIN_TIMEOUT_SCALE", "0.01", 1);
    const std::string version = kDir + "\\VERSION";
    // The _SH_DENYRW share mode keeps every other opener from reading or writing VERSION while
    // holder stays open.
    FILE* holder = win::_fsopen(version.c_str(), "rb", win::_SH_DENYRW);
    ASSERT_NE(nullptr, holder);
    MakeWizard();
    // The file is released only after MakeWizard, because the start-up checks run while the wizard
    // is built.
    win::fclose(holder);
    if (oldScale.empty())
        unsetenv("WIN_TIMEOUT_SCALE");
    else
        setenv("WIN_TIMEOUT_SCALE", oldScale.c_str(), 1);
    EXPECT_EQ(1, W().bStartupFailed);
    DialogScript none;
    Next();
    EXPECT_EQ(W().UninstallComplete, W().currentPage());
    EXPECT_EQ(INSTALL_READ_FAILED, W().GetResult());
    // The failure text names the full VERSION path after the identifier.
    EXPECT_EQ("SID_INSTALL_READ_FAILED " + version + "\n\n", ResultText());
    Finish();
    EXPECT_EQ("", Server().TakeRuns()) << "nothing of the installation is touched";
}

TEST_F(UninstallerStartTest, AfterAFailedStartCancelRejectsTheWizard) {
    // Nothing is prepared, so the machine has no installation and the start fails.
    MakeWizard();
    ASSERT_EQ(1, W().bStartupFailed);
    DialogScript none;
    Cancel();
    EXPECT_FALSE(W().isVisible());
    EXPECT_EQ(QDialog::Rejected, W().result());
}

// setup.exe's graphical uninstall: the wizard named "uninstall" runs in the
// event loop until it ends. Here the machine has no installation, so Next
// shows 121 and Finish ends the loop.
TEST_F(UninstallerStartTest, RunUninstallWizardRunsTheWizardUntilItEnds) {
    // The single-shot timer fires from the event loop that RunUninstallWizard enters, so the
    // callback runs while the wizard is up.
    CmdArgs cmd({"-r"});
    std::string seen;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* wizard = qobject_cast<Uninstaller_Impl*>(w);
            // Only the visible top-level uninstall wizard is driven; every other top-level widget
            // is skipped.
            if (!wizard || !wizard->isVisible()) continue;
            seen = wizard->objectName().toStdString();
            // The wizard's window offers minimize but not maximize.
            EXPECT_FALSE(wizard->windowFlags() & Qt::WindowMaximizeButtonHint);
            EXPECT_TRUE(wizard->windowFlags() & Qt::WindowMinimizeButtonHint);
            wizard->nextButton()->click();
            EXPECT_EQ(UNINSTALL_NOT_FOUND, wizard->GetResult());
            // Finish ends the event loop, so RunUninstallWizard returns with 0.
            wizard->finishButton()->click();
        }
    });
    DialogScript none;
    // argc and argv mimic a program started as setup.exe with no further arguments. The name lives
    // in a writable array because argv holds char pointers.
    int argc = 1;
    char name[] = "setup.exe";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(0, RunUninstallWizard(argc, argv, cmd.get()));
    EXPECT_EQ("uninstall", seen);
}

}  // namespace
}  // namespace uninstallertest
