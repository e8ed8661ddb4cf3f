// The install wizard's catalogue texts and step captions, with a catalogue
// whose text of each id is the id itself: every widget carries its id's
// text, the composed texts join their pieces, the start-up captions follow
// the kind of earlier installation, and SetStepCaptions renumbers them by
// path and mode. A Japanese catalogue arrives intact.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <map>
#include <string>
#include <vector>

#include "gui/guitest.h"
#include "gui/setupfixture.h"
#include "support/catalogue.h"

namespace {

// Checks QLabel first and then QAbstractButton, which covers the push and radio buttons checked
// here. Any other widget gives the marker "<no text>", so a widget of the wrong type fails the
// comparison instead of crashing. The result is a std::string so gtest prints both sides of a
// mismatch.
std::string TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
    return "<no text>";
}

// Adds only Titles to the shared fixture. Each test builds its wizard through MakeSetup, which
// drops any earlier one first.
class SetupTextsTest : public SetupFixture {
protected:
    // The titles of the pages after the Welcome page, by page name.
    std::map<std::string, std::string> Titles(TestSetup& setup) {
        // Keyed by object name, so comparing two maps ignores page order. A page that is missing,
        // added or renamed shows up in the failure's diff.
        std::map<std::string, std::string> titles;
        // Starts at 1 to skip page 0, the Welcome page, which carries no step caption. The title
        // is read through setup.title rather than from the page widget.
        for (int i = 1; i < setup.pageCount(); ++i)
            titles[setup.page(i)->objectName().toStdString()] = setup.title(setup.page(i)).toStdString();
        return titles;
    }
};

// The fixture's catalogue gives each id itself as its text, so each equality proves which id a
// wizard-wide widget reads.
TEST_F(SetupTextsTest, WizardWideTexts) {
    TestSetup& setup = MakeSetup();
    // Only the wizard-wide texts are set here; the pages keep their form texts.
    setup.SetWizardTexts();
    EXPECT_EQ("SID_PROGRAM_SETUP", setup.windowTitle().toStdString());
    EXPECT_EQ("SID_GUI_CANCEL", TextOf(setup.cancelButton()));
    EXPECT_EQ("SID_GUI_BACK", TextOf(setup.backButton()));
    EXPECT_EQ("SID_GUI_NEXT", TextOf(setup.nextButton()));
    EXPECT_EQ("SID_GUI_FINISH", TextOf(setup.finishButton()));
}

TEST_F(SetupTextsTest, EveryPageCarriesItsTexts) {
    TestSetup& setup = MakeSetup();
    // A 6.5 installation managed by the package manager is found. With this state the removal
    // label takes the plain SID_REMOVING_PREVIOUS_INSTALL, the same as the matching row of the
    // next test.
    setup.bPreviousFound = 1;
    setup.bZrkBased = 1;
    setup.ccsPreviousVersion = "6.5";
    setup.SetPageTexts();
    // The composed texts join their pieces in a fixed shape. rbKeep and rbNew are the caption, two
    // spaces, then OPAREN, the description and CPAREN with nothing between them. Some ids serve
    // two widgets: SID_GUI_YES and SID_GUI_NO, and SID_GUI_INSTALL_PROGRESS.
    const struct {
        const char* widget;
        std::string text;
    } texts[] = {
        {"lblWelcome", "SID_WELCOME"},
        {"lblAction", "SID_GUI_INSTALL_DESCRIPTION"},
        {"lblLicense", "SID_GUI_INSTALL_LICENSE"},
        {"lblAccept", "SID_ACCEPT_LICENSE"},
        {"rbLicenseNo", "SID_GUI_NO"},
        {"rbLicenseYes", "SID_GUI_YES"},
        {"lblPrevious", "SID_GUI_UPGRADE"},
        {"lblUpgradeChoice", "SID_UPGRADE_CHOICE"},
        {"rbKeep", "SID_GUI_UPGRADE_RBKEEP  SID_OPARENSID_GUI_UPGRADE_RBKEEP_DESCSID_CPAREN"},
        {"rbNew", "SID_GUI_UPGRADE_RBNEW  SID_OPARENSID_GUI_UPGRADE_RBNEW_DESCSID_CPAREN"},
        {"lblSettings", "SID_GUI_INSTALL_SETTINGS"},
        {"lblMachineName", "SID_COMPUTER_NAME"},
        {"lblPortNumber", "SID_PORT_NUMBER"},
        {"lblSSLPort", "SID_SSL_PORT_NUMBER"},
        {"lblTargetDir", "SID_INSTALL_DIR"},
        {"lblProgramGroup", "SID_PROGRAM_GROUP"},
        {"pbBrowse", "SID_GUI_INSTALL_BROWSE"},
        {"lblSummary", "SID_INSTALL_SUMMARY"},
        {"lblSatisfied", "SID_GUI_INSTALL_SATISFIED"},
        {"lblBackup", "SID_GUI_BACKUP"},
        {"lblBackupChoice", "SID_BACKUP_CHOICE"},
        {"rbBackupYes", "SID_GUI_YES"},
        {"rbBackupNo", "SID_GUI_NO"},
        {"lblBackupProgress", "SID_GUI_BACKUP_PROGRESS"},
        {"lblBackingUp", "SID_BACKUP_UP"},
        {"lblRemoveProgress", "SID_GUI_INSTALL_PROGRESS"},
        {"lblRemoving", "SID_REMOVING_PREVIOUS_INSTALL"},
        {"lblInstallationProgress", "SID_GUI_INSTALL_PROGRESS"},
        {"lblInstalling", "SID_INSTALLING"},
        {"lblInstallComplete", "SID_GUI_INSTALL_COMPLETE"},
        {"lblInstallationStatus", "SID_GUI_INSTALL_STATUS"},
        {"pbReadMe", "SID_GUI_INSTALL_VIEW_README"},
    };
    for (const auto& t : texts) {
        QWidget* widget = setup.findChild<QWidget*>(QString::fromLatin1(t.widget));
        // ASSERT stops at the first widget name not found. The streamed name tells which row
        // failed.
        ASSERT_NE(nullptr, widget) << t.widget;
        EXPECT_EQ(t.text, TextOf(widget)) << t.widget;
    }
    for (QProgressBar* bar : {setup.pbarBackup, setup.pbarRemove, setup.pbarInstall}) {
        EXPECT_TRUE(bar->isTextVisible()) << bar->objectName().toStdString();
        // Each of the three progress bars shows its text centred. Masking with
        // AlignHorizontal_Mask ignores any vertical alignment flags the bar also carries.
        EXPECT_EQ(Qt::AlignHCenter, bar->alignment() & Qt::AlignHorizontal_Mask) << bar->objectName().toStdString();
    }
}

// The start-up captions and the RemoveSettings texts by the earlier
// installation found.
TEST_F(SetupTextsTest, StartUpCaptionsFollowTheEarlierInstallation) {
    // clang-format off
    const std::map<std::string, std::string> fivesteps = {
        {"License", "SID_NEW_STEP_1_5"},        {"Previous", "SID_NEW_STEP_2_5"},
        {"InstallSettings", "SID_NEW_STEP_2_5"}, {"InstallSummary", "SID_NEW_STEP_3_5"},
        {"Backup", "SID_6XUP_STEP_4_6"},        {"BackupProgress", "SID_6XUP_STEP_4_6"},
        {"RemoveSettings", "SID_6XUP_STEP_5_6"}, {"InstallProgress", "SID_NEW_STEP_4_5"},
        {"InstallComplete", "SID_NEW_STEP_5_5"},
    };
    // clang-format on
    // clang-format off
    const std::map<std::string, std::string> sixsteps = {
        {"License", "SID_6XUP_STEP_1_6"},        {"Previous", "SID_6XUP_STEP_2_6"},
        {"InstallSettings", "SID_NEW_STEP_2_5"}, {"InstallSummary", "SID_6XUP_STEP_3_6"},
        {"Backup", "SID_6XUP_STEP_4_6"},         {"BackupProgress", "SID_6XUP_STEP_4_6"},
        {"RemoveSettings", "SID_6XUP_STEP_5_6"}, {"InstallProgress", "SID_6XUP_STEP_5_6"},
        {"InstallComplete", "SID_6XUP_STEP_6_6"},
    };
    // clang-format on
    std::map<std::string, std::string> none = fivesteps;
    // With no earlier installation, RemoveSettings keeps the form's own caption while every other
    // page takes the five-step ids.
    none["RemoveSettings"] = "Step 3 of x";
    // found and zrk go to bPreviousFound and bZrkBased. A null version leaves ccsPreviousVersion
    // as the wizard built it.
    const struct {
        const char* why;
        int found;
        int zrk;
        const char* version;
        std::map<std::string, std::string> titles;
        std::string removing;
    } cases[] = {
        {"no earlier installation: RemoveSettings keeps its form texts", 0, 0, nullptr, none,
         "Removing previous version..."},
        {"6.5 managed by the package manager", 1, 1, "6.5", fivesteps, "SID_REMOVING_PREVIOUS_INSTALL"},
        {"6.0 managed by the package manager", 1, 1, "6.0", fivesteps, "SID_REMOVING_PREVIOUS_INSTALL"},
        {"5.6, from before the package manager: named with its version", 1, 0, "5.6", sixsteps,
         "SID_REMOVING_PREVIOUS_INSTALLSID_PRODUCT_NAME 5.6"},
        {"6.1 without the package manager, not an early version", 1, 0, "6.1", sixsteps,
         "SID_REMOVING_PREVIOUS_INSTALL"},
        {"5.6.1 is not 5.6: versions compare exactly", 1, 0, "5.6.1", sixsteps, "SID_REMOVING_PREVIOUS_INSTALL"},
    };
    // Each case gets a new wizard, so no texts carry over from the case before. SCOPED_TRACE
    // labels any failure with the case's reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TestSetup& setup = MakeSetup();
        setup.bPreviousFound = c.found;
        setup.bZrkBased = c.zrk;
        if (c.version) setup.ccsPreviousVersion = c.version;
        setup.SetPageTexts();
        EXPECT_EQ(c.titles, Titles(setup));
        // Only 5.6 without the package manager adds the product name and version. With the
        // identity catalogue that gives "SID_REMOVING_PREVIOUS_INSTALL" + "SID_PRODUCT_NAME 5.6".
        // The check is exact, so 6.1 and 5.6.1 keep the plain text.
        EXPECT_EQ(c.removing, TextOf(setup.lblRemoving));
        // The progress heading takes its catalogue text only when an earlier installation was
        // found; otherwise the form's text stays.
        EXPECT_EQ(c.found ? "SID_GUI_INSTALL_PROGRESS" : "KX TessAly Upgrade", TextOf(setup.lblRemoveProgress));
    }
}

// Mode 1 gives the seven-step 56UP ids whatever the kind of installation. Mode 0 over a
// package-manager installation gives the five-step set, which mixes NEW and 6XUP ids. Mode 0 over
// an older installation leaves the start-up captions, and mode 2 leaves them too.
TEST_F(SetupTextsTest, StepCaptionsByPathAndMode) {
    // clang-format off
    const std::map<std::string, std::string> sevensteps = {
        {"License", "SID_56UP_STEP_1_7"},        {"Previous", "SID_56UP_STEP_2_7"},
        {"InstallSettings", "SID_56UP_STEP_3_7"}, {"InstallSummary", "SID_56UP_STEP_4_7"},
        {"Backup", "SID_56UP_STEP_5_7"},         {"BackupProgress", "SID_56UP_STEP_5_7"},
        {"RemoveSettings", "SID_56UP_STEP_6_7"},  {"InstallProgress", "SID_56UP_STEP_6_7"},
        {"InstallComplete", "SID_56UP_STEP_7_7"},
    };
    // clang-format on
    // clang-format off
    const std::map<std::string, std::string> keptZrk = {
        {"License", "SID_NEW_STEP_1_5"},        {"Previous", "SID_NEW_STEP_2_5"},
        {"InstallSettings", "SID_NEW_STEP_2_5"}, {"InstallSummary", "SID_NEW_STEP_3_5"},
        {"Backup", "SID_6XUP_STEP_4_6"},        {"BackupProgress", "SID_6XUP_STEP_4_6"},
        {"RemoveSettings", "SID_6XUP_STEP_5_6"}, {"InstallProgress", "SID_NEW_STEP_4_5"},
        {"InstallComplete", "SID_NEW_STEP_5_5"},
    };
    // clang-format on
    // clang-format off
    const std::map<std::string, std::string> older = {
        {"License", "SID_6XUP_STEP_1_6"},        {"Previous", "SID_6XUP_STEP_2_6"},
        {"InstallSettings", "SID_NEW_STEP_2_5"}, {"InstallSummary", "SID_6XUP_STEP_3_6"},
        {"Backup", "SID_6XUP_STEP_4_6"},         {"BackupProgress", "SID_6XUP_STEP_4_6"},
        {"RemoveSettings", "SID_6XUP_STEP_5_6"}, {"InstallProgress", "SID_6XUP_STEP_5_6"},
        {"InstallComplete", "SID_6XUP_STEP_6_6"},
    };
    // clang-format on
    // A new installation chosen, then the upgrade in place: the pages mode 0
    // does not touch keep their seven-step titles.
    std::map<std::string, std::string> newThenKeptZrk = sevensteps;
    // After mode 1, mode 0 rewrites only these five pages. InstallSettings, Backup, BackupProgress
    // and RemoveSettings keep their seven-step ids, so Backup stays SID_56UP_STEP_5_7.
    for (const char* page : {"License", "Previous", "InstallSummary", "InstallProgress", "InstallComplete"})
        newThenKeptZrk[page] = keptZrk.at(page);
    // modes are applied in order to the same wizard. titles is the full map expected after the
    // last one.
    const struct {
        const char* why;
        int zrk;
        std::vector<int> modes;
        std::map<std::string, std::string> titles;
    } cases[] = {
        {"new installation over a package-manager installation", 1, {1}, sevensteps},
        {"new installation over an older installation", 0, {1}, sevensteps},
        {"kept package-manager installation: its five steps", 1, {0}, keptZrk},
        {"kept older installation: nothing changes", 0, {0}, older},
        {"another mode changes nothing", 1, {2}, keptZrk},
        {"new, then kept, over a package-manager installation", 1, {1, 0}, newThenKeptZrk},
        {"new, then kept, over an older installation", 0, {1, 0}, sevensteps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TestSetup& setup = MakeSetup();
        setup.bPreviousFound = 1;
        setup.bZrkBased = c.zrk;
        // Neither version is 5.6. The start-up captions are therefore the five-step set with the
        // package manager and the six-step set without it, as in the previous test.
        setup.ccsPreviousVersion = c.zrk ? "6.5" : "6.1";
        setup.SetPageTexts();
        // Calls build on each other: each mode changes the captions the previous call left.
        for (int mode : c.modes) setup.SetStepCaptions(mode);
        EXPECT_EQ(c.titles, Titles(setup));
    }
}

// With the sample catalogues, each label shows its text exactly as the
// catalogue holds it, and a composed text keeps its pieces apart: a text
// shown before another ends in a no-break space, which the reader keeps.
// The completion heading and the two cancel boxes read as they must.
TEST_F(SetupTextsTest, SampleCataloguesShowTheirTextsAsWritten) {
    // The two-byte UTF-8 form of U+00A0.
    const std::string nbsp = "\xC2\xA0";
    // One row per sample catalogue. The shipped texts are written out in full, so a change to a
    // catalogue also shows here.
    const struct {
        const char* code;
        std::string removing;  // the 5.6 removal's label
        // The completion heading, true for every result.
        std::string complete;
        // The cancel confirmation: a question, not a result.
        std::string confirmCancel;
        // The box of a Cancel while the earlier installation is removed.
        std::string cannotCancel;
    } cases[] = {
        {"en", "Removing the earlier installation..." + nbsp + "KX Tessaly 5.6", "Setup has finished.",
         "You are about to cancel the installation.\nAre you sure you want to cancel?",
         "The earlier installation is being removed. This step cannot be cancelled."},
        {"de", "Die fr\xC3\xBChere Installation wird entfernt..." + nbsp + "KX Tessaly 5.6", "Das Setup ist beendet.",
         "Sie sind dabei, die Installation abzubrechen.\nM\xC3\xB6"
         "chten Sie wirklich abbrechen?",
         "Die fr\xC3\xBChere Installation wird gerade entfernt. Dieser Schritt kann nicht abgebrochen werden."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The same file is written into the setup directory and read again for the expected label
        // texts. For "en" this overwrites the fixture's identity catalogue.
        const std::string file = std::string(TEST_SOURCE_DIR) + "/../media/setup_" + c.code + ".loc";
        PutMedia(std::string("setup_") + c.code + ".loc", ReadHostFile(file));
        TestSetup& setup = MakeSetup({"-l", c.code});
        setup.bPreviousFound = 1;
        setup.bZrkBased = 0;
        // 5.6 without the package manager is the case that appends the product name and version.
        // The removal label is then the removal text, a no-break space, and "KX Tessaly 5.6".
        setup.ccsPreviousVersion = "5.6";
        setup.SetPageTexts();
        EXPECT_EQ(c.removing, TextOf(setup.lblRemoving));
        EXPECT_EQ(c.complete, TextOf(setup.lblInstallComplete));
        {
            // The block limits the script to the two boxes of the two calls below. Both are
            // expected as Critical boxes titled with the catalogue's warning title; the first is
            // answered 1 and the second 0.
            guitest::DialogScript script;
            const std::string warning = CatalogueFileEntry(file, "SID_GUI_WARNING_TITLE");
            script.Box(gui::DialogKind::Critical, warning, 1).Box(gui::DialogKind::Critical, warning, 0);
            setup.ConfirmCancel();
            setup.ShowCannotCancel();
            // Requiring exactly two boxes before indexing Seen() turns a missing box into a
            // failure rather than an out-of-range read.
            ASSERT_EQ(2u, script.Seen().size());
            EXPECT_EQ(c.confirmCancel, script.Seen()[0].text.toStdString());
            EXPECT_EQ(c.cannotCancel, script.Seen()[1].text.toStdString());
        }
        // These labels each stand before a value, so their catalogue texts must end in the
        // no-break space.
        const struct {
            const char* widget;
            const char* id;
            // clang-format off
        } labels[] = {
            {"lblMachineName", "SID_COMPUTER_NAME"}, {"lblPortNumber", "SID_PORT_NUMBER"},
            {"lblSSLPort", "SID_SSL_PORT_NUMBER"},   {"lblTargetDir", "SID_INSTALL_DIR"},
            {"lblProgramGroup", "SID_PROGRAM_GROUP"}, {"lblInstalling", "SID_INSTALLING"},
        };
        // clang-format on
        for (const auto& l : labels) {
            const char* widget = l.widget;
            const std::string text = CatalogueFileEntry(file, l.id);
            // The no-break space is two bytes in UTF-8, so the last two bytes of the entry must be
            // exactly nbsp.
            EXPECT_EQ(nbsp, text.substr(text.size() - 2)) << widget << ": followed by a value";
            // The label shows the entry byte for byte, so the trailing no-break space was not
            // trimmed on reading.
            EXPECT_EQ(text, TextOf(setup.findChild<QWidget*>(QString::fromLatin1(widget)))) << widget;
        }
    }
}

// Catalogue texts are UTF-8; composed texts are joined before decoding.
TEST_F(SetupTextsTest, JapaneseCatalogueArrivesIntact) {
    // Same layout as the fixture's catalogues: an [install] section and CRLF line ends. Only a few
    // ids are present, and the parentheses are full-width characters.
    PutMedia("setup_ja.loc",
             "[install]\r\nSID_WELCOME=ようこそ\r\nSID_GUI_UPGRADE_RBKEEP=アップグレード\r\nSID_OPAREN=（\r\n"
             "SID_GUI_UPGRADE_RBKEEP_DESC=設定を保持します\r\nSID_CPAREN=）\r\nSID_NEW_STEP_1_5=ステップ 1/5\r\n");
    TestSetup& setup = MakeSetup({"-l", "ja"});
    // Only these three page setters run, not SetPageTexts, so only these pages' texts are checked.
    setup.SetWelcomeTexts();
    setup.SetLicenseTexts();
    setup.SetPreviousTexts();
    EXPECT_EQ("ようこそ", TextOf(setup.lblWelcome));
    // The same joining as rbKeep in the identity case: caption, two ASCII spaces, then the
    // full-width parentheses around the description. Every multibyte character survives the join.
    EXPECT_EQ("アップグレード  （設定を保持します）", TextOf(setup.rbKeep));
    // With no earlier installation set, the License page takes the first of the five
    // new-installation steps.
    EXPECT_EQ("ステップ 1/5", setup.title(setup.License).toStdString());
}

}  // namespace
