// The install wizard's text panes and directory dialog, with a catalogue
// whose text of each id is the id itself: the licence with its English
// fallback and 112, read whole (a Japanese line longer than 2047 bytes
// intact, line ends normalised); the exact summary; the read-me with its
// fallback and its missing-file line; the completion text by result and
// last package-manager code; the directory dialog's texts and the chosen
// directory arriving in the settings page as a Windows path.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "gui/guitest.h"
#include "gui/setupfixture.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/targetdirdialog.h"
#include "install/crossinstall/wizard/textpane.h"

namespace {

// Adds nothing to SetupFixture; every test here gets MakeSetup, PutMedia, WriteWin and ReadLog
// from it and works on the TestSetup that MakeSetup returns.
class SetupPanesTest : public SetupFixture {};

// A line of Japanese text longer than 2047 bytes (three bytes a character);
// the licence gets it twice, the second time after two ASCII characters, so
// pieces of 2046 or 2047 bytes would split a character in one of the lines.
std::string LongJapaneseLine() {
    // Appends the whole phrase until the string reaches at least 5000 bytes, so the line always
    // ends on a character boundary and is more than twice 2047 bytes long.
    std::string line;
    while (line.size() < 5000) line += "本契約の条項に同意します。";
    return line;
}

// Compared by content with each row's file text; a row holding this value has that file deleted
// and not rewritten, so it stands for a file that does not exist.
const char kMissing[] = "<missing>";

TEST_F(SetupPanesTest, LicenceFromTheLanguageOrEnglishElse112) {
    const std::string japanese = LongJapaneseLine();
    const struct {
        const char* why;
        std::string german;   // license_de.txt
        std::string english;  // license_en.txt
        int result;
        std::string text;
    } cases[] = {
        {"the setup language's licence", "Lizenz\r\nZeile zwei\r\n", "Licence\r\n", 100, "Lizenz\nZeile zwei\n"},
        {"English when the language's is missing", kMissing, "Licence\r\nLine two\r\n", 100, "Licence\nLine two\n"},
        {"a line of more than 2047 bytes arrives whole", japanese + "\r\n- " + japanese, kMissing, 100,
         japanese + "\n- " + japanese},
        {"a lone CR ends a line too", "one\rtwo\r\nthree", kMissing, 100, "one\ntwo\nthree"},
        {"neither opens", kMissing, kMissing, 112, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Both licence files are removed before every row, so a file written for one row cannot be
        // found by the next; the return value is ignored because the file may already be absent.
        win::_unlink("C:\\media\\license_de.txt");
        win::_unlink("C:\\media\\license_en.txt");
        if (c.german != kMissing) PutMedia("license_de.txt", c.german);
        if (c.english != kMissing) PutMedia("license_en.txt", c.english);
        // The language option makes German the setup language, so license_de.txt is tried first
        // and license_en.txt only when it cannot be opened.
        TestSetup& setup = MakeSetup({"-l", "de"});
        // LoadLicense gives 100 when either file opens and 112 when neither does, as the rows
        // expect.
        EXPECT_EQ(c.result, setup.LoadLicense());
        EXPECT_EQ(c.text, setup.mleLicense->text().toStdString());
        // The expected failure line names only the language's file, even though the English file
        // was also tried and missing.
        const std::string failure = "Unable to open license agreement: C:\\media\\license_de.txt;Install failure\r\n";
        // Compares two booleans: the failure line must be logged exactly when the result is 112;
        // on a mismatch the whole log is printed.
        EXPECT_EQ(c.result == 112, ReadLog().find(failure) != std::string::npos) << ReadLog();
        // Read-only state and cursor are checked only after a successful load, since a failed one
        // leaves the pane's text empty.
        if (c.result == 100) {
            EXPECT_TRUE(setup.mleLicense->isReadOnly());
            // Starting at -1 makes a call that writes nothing fail the checks against 0.
            int line = -1, column = -1;
            setup.mleLicense->getCursorPosition(&line, &column);
            EXPECT_EQ(0, line);
            EXPECT_EQ(0, column);
        }
    }
}

TEST_F(SetupPanesTest, SummaryIsExact) {
    TestSetup& setup = MakeSetup();
    setup.ccsMachineName = "printhost";
    setup.SetWebPort(8123);
    setup.SetSslPort(8124);
    // A path and group with spaces show that values go into the summary verbatim.
    setup.ccpTargetDirectory = "C:\\Program Files\\KX Tessaly";
    setup.ccsProgramGroup = "KX Tessaly Gruppe";
    // Each entry is a tab, the catalogue id (here its own text), a space and the value, then a
    // blank line; ports appear in decimal.
    const std::string expected =
        "\tSID_COMPUTER_NAME printhost\n\n"
        "\tSID_PORT_NUMBER 8123\n\n"
        "\tSID_SSL_PORT_NUMBER 8124\n\n"
        "\tSID_INSTALL_DIR C:\\Program Files\\KX Tessaly\n\n"
        "\tSID_PROGRAM_GROUP KX Tessaly Gruppe\n\n";
    setup.FillSummary();
    EXPECT_EQ(expected, setup.mleSummary->text().toStdString());
    EXPECT_TRUE(setup.mleSummary->isReadOnly());
    int line = -1, column = -1;
    setup.mleSummary->getCursorPosition(&line, &column);
    EXPECT_EQ(0, line);
    EXPECT_EQ(0, column);
    // The engine's summary step ran first.
    EXPECT_NE(std::string::npos, ReadLog().find("Installation Summary:\r\nMachine name: printhost  Port number: 8123"));
    // A second summary replaces the first.
    setup.SetWebPort(8200);
    // Refilling after the port change and then finding no 8123 proves the pane's text is replaced,
    // not appended to.
    setup.FillSummary();
    EXPECT_NE(std::string::npos, setup.mleSummary->text().toStdString().find("\tSID_PORT_NUMBER 8200\n"));
    EXPECT_EQ(std::string::npos, setup.mleSummary->text().toStdString().find("8123"));
}

TEST_F(SetupPanesTest, ReadMeFromTheLanguageOrEnglishElseItsLine) {
    const struct {
        const char* why;
        bool pathSet;
        const char* german;
        const char* english;
        std::string text;
        std::string logLine;  // empty: none
    } cases[] = {
        {"the setup language's read-me", true, "Liesmich\r\n", "Read me\r\n", "Liesmich\n", ""},
        {"English beside it when the language's is missing", true, nullptr, "Read me\r\n", "Read me\n", ""},
        {"neither opens", true, nullptr, nullptr, "SID_GUI_INSTALL_ERROR_OPEN_README",
         "Unable to open README file: C:\\Tess\\doc\\readme_de.txt\r\n"},
        {"no read-me path", false, "Liesmich\r\n", "Read me\r\n", "SID_GUI_INSTALL_ERROR_OPEN_README",
         "Unable to open README file: \r\n"},
    };
    // Created once for all rows; only the two read-me files change from row to row.
    win::_mkdir("C:\\Tess");
    win::_mkdir("C:\\Tess\\doc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        win::_unlink("C:\\Tess\\doc\\readme_de.txt");
        win::_unlink("C:\\Tess\\doc\\readme_en.txt");
        if (c.german) WriteWin("C:\\Tess\\doc\\readme_de.txt", c.german);
        if (c.english) WriteWin("C:\\Tess\\doc\\readme_en.txt", c.english);
        TestSetup& setup = MakeSetup({"-l", "de"});
        // The expected log lines show the read-me path built from this directory plus doc and the
        // language; in the last row SetReadmePath never runs, so the path is empty and the
        // catalogue text appears although both files exist.
        setup.ccpTargetDirectory = "C:\\Tess";
        if (c.pathSet) setup.SetReadmePath();
        setup.ShowReadMe();
        // The same dialog object must carry the text, title and button states checked below.
        MultiPurposeDisplay_Impl* dialog = setup.pReadMeDialog;
        EXPECT_EQ(c.text, dialog->mleMultiPurpose->text().toStdString());
        EXPECT_EQ("SID_GUI_INSTALL_README", dialog->windowTitle().toStdString());
        EXPECT_EQ("SID_GUI_OK", dialog->pbOk->text().toStdString());
        EXPECT_TRUE(dialog->pbCancel->isHidden());
        EXPECT_TRUE(dialog->lblPreBox->isHidden());
        EXPECT_TRUE(dialog->lblPostBox->isHidden());
        const std::string log = ReadLog();
        // An empty logLine means no open-failure line may appear at all.
        if (c.logLine.empty()) {
            EXPECT_EQ(std::string::npos, log.find("Unable to open README file")) << log;
        } else {
            EXPECT_NE(std::string::npos, log.find(c.logLine)) << log;
        }
    }
}

// ShowReadMe prepares the dialog; slotShowReadMe must then run that same dialog modally, and the
// scripted handler returns 1 to end it as OK would.
TEST_F(SetupPanesTest, ReadMeButtonShowsTheDialogUntilOk) {
    TestSetup& setup = MakeSetup();
    setup.ShowReadMe();
    guitest::DialogScript script;
    script.Modal("MultiPurposeDisplay_Impl", [&](QDialog* dialog) {
        EXPECT_EQ(setup.pReadMeDialog, dialog);
        EXPECT_TRUE(dialog->isModal());
        return 1;
    });
    setup.slotShowReadMe();
}

TEST_F(SetupPanesTest, CompletionTextByResultAndLastPackageManagerCode) {
    TestSetup& setup = MakeSetup();
    setup.ccsMachineName = "printhost";
    setup.SetWebPort(8123);
    // Failure results are expected to end with the see-log text and the setup's log file path on a
    // tab-indented line.
    const std::string log = std::string("\n\nSID_GUI_SEE_LOG_FILE\n\n\t") + setup.GetLogFilePath();
    const struct {
        const char* why;
        int result;
        int zrk;
        std::string text;
        // clang-format off
    } cases[] = {
        {"success: where to start", 100, 0,
         "SID_INSTALL_SUCCESS\n\nSID_GUI_INSTALL_WHERETOSTART\n\n\thttp://printhost:8123/"},
        {"success takes no package-manager text", 100, 8,
         "SID_INSTALL_SUCCESS\n\nSID_GUI_INSTALL_WHERETOSTART\n\n\thttp://printhost:8123/"},
        {"bad command line: the log", 101, 0, "SID_INSTALL_FAIL_CMDLINE" + log},
        {"files missing: the log", 102, 0, "SID_INSTALL_NO_FILES_ERR" + log},
        {"no rights: the log", 107, 0, "SID_INSTALL_FAIL_PERMISSIONS" + log},
        {"cancelled with code 0: the result text alone", 113, 0, "SID_INSTALL_USER_CANCEL\n\n"},
        {"package-manager failure: its text", 104, 8, "SID_INSTALL_ERR_ZRK\n\nSID_ZRK_ERR_FILECOLLISION"},
        {"the log, then the package manager's text", 102, 12, "SID_INSTALL_NO_FILES_ERR" + log +
                                                                   "SID_ZRK_ERR_DEPENDENCY"},
        {"declined conflict", 127, 12, "SID_INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL\n\nSID_ZRK_ERR_DEPENDENCY"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // One setup is reused for all rows, so each SetResultText must replace the text left by
        // the row before.
        setup.iResult = c.result;
        setup.iLastZrkCode = c.zrk;
        // Only log text written after this mark is compared, so lines from earlier rows cannot
        // match.
        const size_t mark = ReadLog().size();
        setup.SetResultText();
        EXPECT_EQ(c.text, setup.mleInstallComplete->text().toStdString());
        EXPECT_EQ(9, setup.mleInstallComplete->font().pointSize());
        int line = -1, column = -1;
        setup.mleInstallComplete->getCursorPosition(&line, &column);
        EXPECT_EQ(0, line);
        EXPECT_EQ(0, column);
        // Both texts go to the log, the package manager's first.
        const std::string lines = std::string(ZrkErrorStringId(c.zrk)) + "\r\n" + ResultStringId(c.result) + "\r\n";
        EXPECT_EQ(lines, ReadLog().substr(mark));
    }
}

TEST_F(SetupPanesTest, DirectoryDialogIsLocalized) {
    TestSetup& setup = MakeSetup();
    TargetDirDialog* dialog = setup.pDirectoryDialog;
    ASSERT_NE(nullptr, dialog);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(&setup, dialog->parentWidget());
    // DirectoryOnly mode lets the dialog pick folders rather than files.
    EXPECT_EQ(TargetDirDialog::DirectoryOnly, dialog->mode());

    // The three labels are expected in the order look-in, directory name, file type.
    QList<QLabel*> labels = dialog->Qt2Labels();
    ASSERT_EQ(3, labels.size());
    EXPECT_EQ("SID_LOOK_IN", labels[0]->text().toStdString());
    EXPECT_EQ("SID_DIRECTORY_NAME", labels[1]->text().toStdString());
    EXPECT_EQ("SID_FILE_TYPE", labels[2]->text().toStdString());
    const struct {
        const char* child;
        const char* tip;
        bool disabled;
        // clang-format off
    } tools[] = {
        {"cd to parent", "SID_TT_DIR_UP", false},    {"go back", "SID_TT_BACK", false},
        {"new folder", "SID_TT_NEWFOLDER", false},   {"mclistbox view", "SID_TT_LISTVIEW", true},
        {"list view", "SID_TT_DETAILVIEW", true},
    };
    // clang-format on
    for (const auto& t : tools) {
        // Each tool button is found by its object name; its tooltip must be the catalogue id, and
        // only the two view buttons must be disabled.
        QWidget* widget = dialog->Qt2Child(t.child);
        ASSERT_NE(nullptr, widget) << t.child;
        EXPECT_EQ(t.tip, widget->toolTip().toStdString()) << t.child;
        if (t.disabled) {
            EXPECT_FALSE(widget->isEnabled()) << t.child;
        }
    }
    auto* ok = qobject_cast<QAbstractButton*>(dialog->Qt2Child("OK"));
    auto* cancel = qobject_cast<QAbstractButton*>(dialog->Qt2Child("Cancel"));
    ASSERT_NE(nullptr, ok);
    ASSERT_NE(nullptr, cancel);
    EXPECT_EQ("SID_GUI_OPEN", ok->text().toStdString());
    EXPECT_EQ("SID_GUI_CANCEL", cancel->text().toStdString());
    // FileListBox must return the very child named QFileListBox, and that child must exist.
    EXPECT_EQ(dialog->Qt2Child("QFileListBox"), dialog->FileListBox());
    EXPECT_NE(nullptr, dialog->FileListBox());

    // What the user sees is the catalogue's, or nothing: no text of the
    // toolkit's own stays in view.
    EXPECT_EQ("", dialog->windowTitle().toStdString());
    // Walks every descendant visible within the dialog; any label or button text and any tooltip
    // must begin with SID_, so it came from the catalogue, whose texts equal their ids.
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(dialog)) continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        // A widget that is a button overrides any label text taken above.
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        const std::string name = widget->objectName().toStdString();
        if (!text.isEmpty()) {
            EXPECT_EQ(0, text.indexOf(QLatin1String("SID_"))) << name << ": " << text.toStdString();
        }
        if (!widget->toolTip().isEmpty()) {
            EXPECT_EQ(0, widget->toolTip().indexOf(QLatin1String("SID_"))) << name;
        }
    }
}

// Browse opens the dialog where the field points (its nearest existing
// folder); OK puts the chosen folder into the field as a Windows path.
TEST_F(SetupPanesTest, ChosenDirectoryArrivesInTheSettingsPage) {
    // Asserted as fresh directories, so the later path checks rely on exactly these two existing.
    ASSERT_EQ(0, win::_mkdir("C:\\Data"));
    ASSERT_EQ(0, win::_mkdir("C:\\Data\\Alpha"));
    TestSetup& setup = MakeSetup();
    auto* ok = qobject_cast<QAbstractButton*>(setup.pDirectoryDialog->Qt2Child("OK"));
    ASSERT_NE(nullptr, ok);

    // Without Browse the OK button changes nothing.
    setup.leTargetDir->setText(QStringLiteral("C:\\Keep"));
    // Emitting the signal directly, without Browse having opened the dialog, must leave the field
    // as it was.
    emit ok->clicked();
    EXPECT_EQ("C:\\Keep", setup.leTargetDir->text().toStdString());

    // This folder does not exist, so the dialog is expected to open at its nearest existing
    // parent, C:\Data\Alpha.
    setup.leTargetDir->setText(QStringLiteral("C:\\Data\\Alpha\\Not there"));
    // Browse is wired to the slot here so that a real button click drives the slot.
    QObject::connect(setup.pbBrowse, SIGNAL(clicked()), &setup, SLOT(slotGetTargetDirectory()));
    guitest::DialogScript script;
    // The handler checks the dialog's starting folder and that OK is usable, clicks OK, and
    // returns 1 to accept.
    script.Modal("QDialog", [&](QDialog* dialog) {
        auto* chooser = static_cast<TargetDirDialog*>(dialog);
        EXPECT_EQ("C:\\Data\\Alpha", chooser->ChosenDirectory().toStdString());
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
        return 1;
    });
    setup.pbBrowse->click();
    // The chosen folder reaches the field with backslashes and a drive letter, as a Windows path.
    EXPECT_EQ("C:\\Data\\Alpha", setup.leTargetDir->text().toStdString());
}

}  // namespace
