// The install wizard and the record of an unfinished upgrade of the 5.6
// installation, driven with real mouse clicks: a record that cannot be used
// ends the wizard at its start with nothing changed; a backup declined in
// an upgrade an earlier run began is recorded at once; a Cancel during a
// backup that fails part-way puts no part of a file back.
#include <QTest>

#include <chrono>
#include <thread>

#include "gui/flowfixture.h"
#include "install/crossinstall/wizard/textpane.h"
#include "platform/testing.h"
#include "support/treedigest.h"

namespace {

const char kRecord[] = "C:\\WINDOWS\\tsyupgrade.ini";

class SetupFlowRecordTest : public FlowFixture {
protected:
    std::string Record() {
        const std::string host = root_->HostPath(kRecord);
        return HostFileExists(host) ? ReadHostFile(host) : "<missing>";
    }
    // Processes events until the held worker holds; false after the limit.
    static bool Held() { return gui::testing::WaitForHeldWorker(120000); }
};

TEST_F(SetupFlowRecordTest, ARecordThatCannotBeUsedEndsTheWizardAtItsStart) {
    Older56();
    WriteWin(kRecord, "[upgrade]\r\ndirectory=C:\\Old\r\nversion=5.6\r\n");
    const MachineState before = TakeState(root_->HostDir());
    FlowSetup& w = StartWizard();
    ASSERT_EQ(w.Welcome, Page());
    MouseClick(w.nextButton());
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(UPGRADE_RECORD_UNUSABLE, w.iResult);
    EXPECT_EQ(0u, w.mleInstallComplete->toPlainText().toStdString().find(T("SID_UPGRADE_RECORD_UNUSABLE") + " " +
                                                                          kRecord))
        << w.mleInstallComplete->toPlainText().toStdString();
    EXPECT_NE(std::string::npos, Log().find("it lists no packages;Failure\n")) << Log();
    EXPECT_EQ("", ServerCalls("C:\\Old"));
    Finish();
    EXPECT_EQ("", before.Diff(EndAndTakeState()));
}

// An upgrade that an earlier run recorded before its backup's outcome: the
// Backup page asks again, and a No is in the record before anything else
// happens, so that no later run makes a backup of what this one changes.
TEST_F(SetupFlowRecordTest, ABackupDeclinedInAnUnfinishedUpgradeIsRecorded) {
    Older56();
    WriteWin(kRecord, "[upgrade]\r\ndirectory=C:\\Old\r\npackages=__no_packages__\r\nversion=5.6\r\n");
    FlowSetup& w = StartWizard();
    PassLicence();
    Choose(true);
    ToBackupChoice(false);
    gui::testing::HoldWorkerAt(1);
    MouseClick(w.nextButton());
    ASSERT_TRUE(Held());
    EXPECT_NE(std::string::npos, Record().find("backup=0\r\n")) << Record();
    gui::testing::ReleaseWorker();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    Finish();
    EXPECT_EQ("<missing>", Record());
}

// Escape while the backup runs, one of its copies failing in the middle of a
// large file: the rollback puts back only whole copies, so every file of the
// 5.6 installation is as it was; the record and the backup stay, and the
// silent setup finishes the upgrade from there with a backup made anew.
TEST_F(SetupFlowRecordTest, ACancelDuringAFailingBackupPutsNoPartOfAFileBack) {
    Older56();
    WriteWin("C:\\Old\\data.txt", std::string(1 << 20, 'd').c_str());
    const TreeDigests old = DigestTree(*root_, "C:\\Old");
    FlowSetup& w = StartWizard();
    PassLicence();
    Choose(true);
    ToBackupChoice(true);
    // Held after its first entry (bin\); its next write is the second block
    // of data.txt, the first file it copies.
    gui::testing::HoldWorkerAt(1);
    MouseClick(w.nextButton());
    ASSERT_TRUE(Held());
    ASSERT_EQ(w.BackupProgress, Page());
    // The page has no Cancel button: Escape cancels once the copy ends.
    QTest::keyClick(&w, Qt::Key_Escape);
    win::testing::FailNth(win::testing::Op::Write, 2, 28);
    gui::testing::ReleaseWorker();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    win::testing::ClearFaults();
    EXPECT_EQ(INSTALL_USER_CANCEL, w.iResult);
    Finish();
    TreeDigests now = DigestTree(*root_, "C:\\Old");
    EXPECT_EQ(0u, now.count("safety/data.txt"));
    // (The server's own log records the calls: stopped, then registered and
    // started again by the rollback.)
    EXPECT_EQ("stop\ninstall\nstart\n", ServerCalls("C:\\Old"));
    now.erase("kxtessald.log");
    for (auto it = now.begin(); it != now.end();) it = it->first.rfind("safety/", 0) == 0 ? now.erase(it) : std::next(it);
    EXPECT_EQ(old, now) << TreeDiff(old, now);
    EXPECT_NE(std::string::npos, Record().find("backup=111\r\n")) << Record();
    EXPECT_NE(std::string::npos, Log().find("Unable to copy C:\\Old\\data.txt to C:\\Old\\safety\\data.txt.")) << Log();
    EndAndTakeState();

    const pid_t run = StartSetup({"-s"});
    ASSERT_GT(run, 0);
    int status = 0;
    ASSERT_EQ(run, waitpid(run, &status, 0));
    win::testing::ResetMachine();
    const std::string log = ReadWin("C:\\Old\\tsyinstall.log");
    // Nothing after the failed backup changed the installation: the next
    // run makes the backup anew, and no file is without its copy.
    EXPECT_NE(std::string::npos, log.find("The upgrade of 5.6 in C:\\Old did not finish;Resuming")) << log;
    EXPECT_EQ(std::string::npos, log.find("is kept.")) << log;
    EXPECT_NE(std::string::npos, log.find(T("SID_INSTALL_SUCCESS"))) << log;
    EXPECT_EQ(std::vector<std::string>{}, LostFiles(old, DigestTree(*root_, "C:\\Old"), {"", "safety/", "upgrade/"}));
}

// httpd.ini that cannot be saved (a folder in the way) ends the wizard with
// the result that names what could not be written, 139, whether the 5.6
// installation is kept, replaced or there is none; the rollback leaves the
// machine as it was.
TEST_F(SetupFlowRecordTest, AnHttpdIniThatCannotBeSavedEndsTheRun) {
    enum class Earlier { None, Kept, Replaced };
    struct Case {
        const char* why;
        Earlier earlier;
        std::string directory;
    } cases[] = {
        {"a new installation", Earlier::None, kInstallDir},
        {"5.6 kept", Earlier::Kept, "C:\\Old"},
        {"5.6 replaced", Earlier::Replaced, "C:\\Old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        if (c.earlier != Earlier::None) Older56();
        std::filesystem::create_directories(root_->HostPath(c.directory + "\\httpd.ini\\in the way"));
        MachineState before = TakeState(root_->HostDir());
        guitest::DialogScript script;
        if (c.earlier == Earlier::None) script.Box(gui::DialogKind::Warning, T("SID_DIR_NOT_EMPTY_TITLE"), 0);
        if (c.earlier == Earlier::Replaced) script.Box(gui::DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
        FlowSetup& w = StartWizard();
        PassLicence();
        if (c.earlier == Earlier::None) {
            Next();
            MouseClick(w.nextButton());
        } else {
            Choose(c.earlier == Earlier::Kept);
            ToBackupChoice(true);
            MouseClick(w.nextButton());
        }
        ASSERT_TRUE(WaitFor(w.InstallComplete));
        EXPECT_EQ(INSTALL_WRITE_FAILED, w.iResult);
        EXPECT_NE(std::string::npos, Log().find("Unable to write " + c.directory + "\\httpd.ini;Failure\n")) << Log();
        EXPECT_NE(std::string::npos, Log().find(T("SID_INSTALL_WRITE_FAILED") + " " + c.directory + "\\httpd.ini\n"))
            << Log();
        EXPECT_EQ("", Installed());
        Finish();
        // (The package manager's record that the new installation's
        // directory held items before it stays for the next attempt.)
        MachineState after = EndAndTakeState();
        for (MachineState* state : {&before, &after}) state->files.erase("WINDOWS/kxtzrkreg.ini");
        EXPECT_EQ("", before.Diff(after));
    }
}

}  // namespace
