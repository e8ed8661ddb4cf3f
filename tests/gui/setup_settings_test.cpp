// The install wizard's settings page: filled from the engine, and the
// checks of its Next as tables (each row with its reason), with the boxes
// they show scripted and the engine's settings afterwards.
//
// Ports: the engine probes by binding 0.0.0.0. The test's own sockets listen
// on loopback only, on ports it found free itself, away from the host's
// ephemeral range. Port 1024 is the highest well-known port and the lowest
// that a user without root may bind.
#include <QComboBox>
#include <QLineEdit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/transport.h"
#include "gui/flowfixture.h"
#include "gui/guitest.h"
#include "platform/testing.h"
#include "gui/setupfixture.h"
#include "support/portholder.h"

namespace {

using gui::DialogKind;

const char kInterface[] = "10.20.30.40";

// A box a check is expected to show: kind, caption, the answer given, and
// its text when the row names one.
struct ExpectedBox {
    DialogKind kind;
    std::string caption;
    int answer;
    std::string text;
};

// A row of a text field's check: what was typed, the boxes it shows, its
// answer, and the field's text and the engine's value afterwards.
struct FieldCase {
    const char* why;
    std::string typed;
    std::vector<ExpectedBox> boxes;
    int answer;
    std::string field;
    std::string engine;
};

class SetupSettingsTest : public SetupFixture {
protected:
    void SetUp() override {
        SetupFixture::SetUp();
        // No look-up leaves the machine: a name is taken only when it is the
        // machine's own.
        root_->SetSetting("network", "interfaces", std::string(kInterface) + "/255.255.255.0");
        common::testing::SetTransportIniPath("C:\\kxpts.ini");
        WriteWin("C:\\kxpts.ini", "[Settings]\r\nDNSLookup=Disable\r\n");
        ASSERT_EQ(0, TransportStart());
    }
    void TearDown() override {
        setup_.reset();
        while (TransportStop() == 0) {}
        common::testing::SetTransportIniPath(nullptr);
        SetupFixture::TearDown();
    }

    static std::string HostName() {
        char name[256] = "";
        SocketGetHostName(name, sizeof name);
        return name;
    }

    // The folder of the existing program groups on this machine.
    static std::string CommonPrograms() {
        char folder[2048] = "";
        Installation::ReadRegistryString(win::HKEY_LOCAL_MACHINE,
                                         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                         "Common Programs", folder, sizeof folder);
        return folder;
    }

    // Every file and directory on drive C, by its path there.
    std::set<std::string> DriveEntries() const {
        std::set<std::string> entries;
        const std::filesystem::path drive = root_->HostPath("C:\\");
        for (const auto& e : std::filesystem::recursive_directory_iterator(drive))
            entries.insert(std::filesystem::relative(e.path(), drive).generic_string());
        return entries;
    }
    // The entries before with a created directory and its parents added.
    std::set<std::string> Made(std::set<std::string> before, const char* created) const {
        if (created == nullptr) return before;
        std::filesystem::path made = std::filesystem::relative(root_->HostPath(created), root_->HostPath("C:\\"));
        for (; !made.empty(); made = made.parent_path()) before.insert(made.generic_string());
        return before;
    }

    // Runs a check with these boxes scripted; its answer.
    int Run(TestSetup& setup, int (Setup_Impl::*check)(), const std::vector<ExpectedBox>& boxes) {
        guitest::DialogScript script;
        for (const ExpectedBox& box : boxes) script.Box(box.kind, box.caption, box.answer);
        int answer = (setup.*check)();
        for (size_t i = 0; i < boxes.size() && i < script.Seen().size(); ++i) {
            if (!boxes[i].text.empty()) {
                EXPECT_EQ(boxes[i].text, script.Seen()[i].text.toStdString());
            }
            EXPECT_EQ(0, script.Seen()[i].defaultButton);
            EXPECT_EQ(-1, script.Seen()[i].escapeButton);
            EXPECT_EQ(&setup, script.Seen()[i].parent);
        }
        return answer;
    }
};

std::string ReadIniValue(const char* path, const char* section, const char* key) {
    String value;
    ProfileGetStringObj(section, key, "", value, path);
    return static_cast<const char*>(value);
}

const char kBadPort[] = "SID_GUI_INSTALL_BAD_PORT_NUM";
const char kInUse[] = "SID_PORT_IN_USE_TITLE";
const char kWellKnown[] = "SID_PORT_WELL_KNOWN_TITLE";
const char kNoPort[] = "SID_NO_PORT_TITLE";

TEST_F(SetupSettingsTest, MachineName) {
    const std::string host = HostName();
    ASSERT_FALSE(host.empty());
    // clang-format off
    const FieldCase cases[] = {
        {"empty: refilled with the engine's name", "", {}, 0, "engine-name", "engine-name"},
        {"the host name", host, {}, 1, host, host},
        {"the machine's address", kInterface, {}, 1, kInterface, kInterface},
        {"a name that is not the machine's: the host name instead", "no-such-machine",
         {{DialogKind::Information, "SID_INVALID_COMP_NAME", 0, "SID_USING_DEFAULT_COMP_NAME"}}, 0, host, host},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TestSetup& setup = MakeSetup();
        setup.ccsMachineName = "engine-name";
        setup.leMachineName->setText(QString::fromStdString(c.typed));
        EXPECT_EQ(c.answer, Run(setup, &Setup_Impl::ValidateMachineName, c.boxes));
        EXPECT_EQ(c.field, setup.leMachineName->text().toStdString());
        EXPECT_EQ(c.engine, setup.GetMachineName());
    }
}

// One row of a port check: the field's text, the engine's ports before, the
// boxes of each press of Next, and the outcome.
struct PortCase {
    const char* why;
    std::string typed;
    int previousFound;
    int previousPort;  // the earlier installation's port of this kind
    int webPort;       // the engine's ports before the check
    int sslPort;
    std::vector<std::vector<ExpectedBox>> presses;
    int answer;
    int port;  // the engine's port of this kind afterwards
    int result;
};

class PortChecks : public SetupSettingsTest {
protected:
    // Runs the rows, and after them the rows that need the fixed ports 1024
    // and 65535 when they can be held (the test is skipped, after the other
    // rows, when one cannot). web: the engine's web port in the SSL rows.
    void RunCases(std::vector<PortCase> cases, bool ssl, int web) {
        PortHolder ports;
        std::string skipped;
        const int fallback = ssl ? 8443 : 8000;
        const int before = ssl ? 9443 : 9000;  // neither the typed port nor the fallback
        auto fixedRow = [&](const char* why, const char* typed, std::vector<std::vector<ExpectedBox>> presses,
                            int answer, int port, int result) {
            cases.push_back(
                {why, typed, 0, -1, ssl ? web : before, ssl ? before : 8443, std::move(presses), answer, port, result});
        };
        if (ports.HoldShared(1024)) {
            ports.Release(1024);
            const ExpectedBox yes{DialogKind::Information, kWellKnown, 0, "SID_PORT_WELL_KNOWN"};
            const ExpectedBox no{DialogKind::Information, kWellKnown, 1, "SID_PORT_WELL_KNOWN"};
            fixedRow("well-known, Yes: kept", "1024", {{yes}}, 1, 1024, 100);
            fixedRow("well-known, No: the default port, and asked again", "1024", {{no}, {no}}, 0, fallback, 100);
        } else {
            skipped += "port 1024 is taken by another program: the well-known cases did not run. ";
        }
        if (ports.HoldShared(65535)) {
            fixedRow("no free port from 65535 up: 115", "65535",
                     {{{DialogKind::Information, kNoPort, 0, "SID_ALL_PORTS_IN_USE"}}}, 1, fallback, 115);
        } else {
            skipped += "port 65535 is taken by another program: the no-free-port case did not run.";
        }

        for (const PortCase& c : cases) {
            SCOPED_TRACE(c.why);
            TestSetup& setup = MakeSetup();
            setup.bPreviousFound = c.previousFound;
            (ssl ? setup.iPreviousSslPort : setup.iPreviousWebPort) = c.previousPort;
            setup.SetWebPort(c.webPort);
            setup.SetSslPort(c.sslPort);
            QLineEdit* field = ssl ? setup.leSSLPort : setup.lePortNumber;
            field->setText(QString::fromStdString(c.typed));
            for (const auto& boxes : c.presses)
                EXPECT_EQ(c.answer,
                          Run(setup, ssl ? &Setup_Impl::ValidateSslPort : &Setup_Impl::ValidateWebPort, boxes));
            EXPECT_EQ(c.port, ssl ? setup.GetSslPort() : setup.GetWebPort());
            EXPECT_EQ(c.result, setup.iResult);
            EXPECT_EQ(c.typed, field->text().toStdString()) << "the field keeps what was typed";
        }
        if (!skipped.empty()) GTEST_SKIP() << skipped;
    }
};

TEST_F(PortChecks, WebPort) {
    PortHolder ports;
    const int free = ports.HoldRun(1);
    ASSERT_NE(-1, free);
    ports.Release(free);
    const int held = ports.HoldRun(2);  // held, held + 1 free
    ASSERT_NE(-1, held);
    ports.Release(held + 1);
    const std::string heldText = std::to_string(held);
    const std::string range = "SID_PORT_OUT_OF_RANGE  SID_PORT_RANGE";
    const std::vector<ExpectedBox> bad = {{DialogKind::Warning, kBadPort, 0, range}};
    const std::vector<ExpectedBox> inUse = {{DialogKind::Warning, kInUse, 0, "SID_PORT_IN_USE"}};
    RunCases(
        {
            {"empty", "", 0, -1, 8000, 8443, {bad}, 0, 8000, 100},
            {"zero", "0", 0, -1, 8000, 8443, {bad}, 0, 8000, 100},
            {"above 65535", "65536", 0, -1, 8000, 8443, {bad}, 0, 8000, 100},
            {"not a number reads as 0", "abc", 0, -1, 8000, 8443, {bad}, 0, 8000, 100},
            {"a free port", std::to_string(free), 0, -1, 8000, 8443, {{}}, 1, free, 100},
            {"a port in use: the engine moves on, each press asks again",
             heldText,
             0,
             -1,
             8000,
             8443,
             {inUse, inUse},
             0,
             held + 1,
             100},
            {"the earlier installation's own port, held by its server: no test",
             heldText,
             1,
             held,
             8000,
             8443,
             {{}},
             1,
             held,
             100},
            {"the engine's own port without an earlier installation: no test",
             heldText,
             0,
             -1,
             held,
             8443,
             {{}},
             1,
             held,
             100},
            {"with an earlier installation the engine's port is tested",
             heldText,
             1,
             8000,
             held,
             8443,
             {inUse},
             0,
             held + 1,
             100},
        },
        false, 0);
}

TEST_F(PortChecks, SslPort) {
    PortHolder ports;
    const int free = ports.HoldRun(2);  // free: the SSL port; free + 1: the web port
    ASSERT_NE(-1, free);
    ports.Release(free);
    ports.Release(free + 1);
    const int web = free + 1;
    const int held = ports.HoldRun(2);
    ASSERT_NE(-1, held);
    ports.Release(held + 1);
    const std::string heldText = std::to_string(held);
    const std::vector<ExpectedBox> inUse = {{DialogKind::Warning, kInUse, 0, "SID_PORT_IN_USE"}};
    auto bad = [](const char* range) {
        return std::vector<ExpectedBox>{
            {DialogKind::Warning, kBadPort, 0, std::string("SID_PORT_OUT_OF_RANGE  ") + range}};
    };
    RunCases(
        {
            {"empty: the web port's range text", "", 0, -1, web, 8443, {bad("SID_PORT_RANGE")}, 0, 8443, 100},
            {"out of range: the SSL range text", "70000", 0, -1, web, 8443, {bad("SID_SSL_RANGE")}, 0, 8443, 100},
            {"zero", "0", 0, -1, web, 8443, {bad("SID_SSL_RANGE")}, 0, 8443, 100},
            {"the web port is in use", std::to_string(web), 0, -1, web, 8443, {inUse}, 0, 8443, 100},
            {"equal to the web port is tested before the range", "70000", 0, -1, 70000, 8443, {inUse}, 0, 8443, 100},
            {"a free port", std::to_string(free), 0, -1, web, 8443, {{}}, 1, free, 100},
            {"a port in use: the engine moves on", heldText, 0, -1, web, 8443, {inUse}, 0, held + 1, 100},
            {"the earlier installation's own port: no test", heldText, 1, held, web, 8443, {{}}, 1, held, 100},
            {"the engine's own port without an earlier installation: no test",
             heldText,
             0,
             -1,
             web,
             held,
             {{}},
             1,
             held,
             100},
        },
        true, web);
}

TEST_F(SetupSettingsTest, TargetDirectory) {
    for (const char* dir :
         {"C:\\Full", "C:\\Old", "C:\\Empty", "C:\\Theirs", "C:\\Theirs\\upgrade", "C:\\Setups", "C:\\Setups\\safety"})
        ASSERT_EQ(0, win::_mkdir(dir)) << dir;
    // Only the setup's own: a killed save's copy and a marked working folder.
    WriteWin("C:\\Setups\\httpd.ini.1f-2.tmp", "x");
    WriteWin((std::string("C:\\Setups\\safety\\") + kWorkFolderMark).c_str(), kWorkFolderMarkText);
    WriteWin("C:\\Full\\data.txt", "x");
    WriteWin("C:\\Old\\httpd.ini", "x");
    WriteWin("C:\\afile.txt", "a");
    WriteWin("C:\\Theirs\\upgrade\\mine.txt", "the user's");
    // clang-format off
    const std::vector<ExpectedBox> notEmptyYes = {{DialogKind::Warning, "SID_DIR_NOT_EMPTY_TITLE", 0,
                                                   "SID_DIR_NOT_EMPTY"}};
    // clang-format on
    // clang-format off
    const std::vector<ExpectedBox> notEmptyNo = {{DialogKind::Warning, "SID_DIR_NOT_EMPTY_TITLE", 1,
                                                  "SID_DIR_NOT_EMPTY"}};
    // clang-format on
    // The refusal's box names the rule the path breaks.
    auto refused = [](const char* rule) {
        return std::vector<ExpectedBox>{
            {DialogKind::Warning, "SID_GUI_WARNING_TITLE", 0, std::string("SID_INSTALL_FAIL_TARGETDIR ") + rule}};
    };
    const std::vector<ExpectedBox> fileRefused = refused("SID_TARGETDIR_CANNOT_MAKE");
    const std::vector<ExpectedBox> characterRefused = refused("SID_TARGETDIR_INVALID_CHARACTER");
    const std::vector<ExpectedBox> deviceRefused = refused("SID_TARGETDIR_DEVICE_NAME");
    // A failed look's box names what could not be read on a line of its own.
    auto unread = [](const std::string& what) {
        return std::vector<ExpectedBox>{
            {DialogKind::Warning, "SID_GUI_WARNING_TITLE", 0, "SID_GUI_TARGETDIR_READ_FAILED\n" + what}};
    };
    const struct {
        const char* why;
        std::string typed;
        std::vector<ExpectedBox> boxes;
        int answer;
        int result;
        std::string field;   // afterwards
        std::string engine;  // the engine's install directory afterwards
        int flagged;
        const char* created;  // a directory that exists afterwards, or null
        // The call of _mkdir that fails, counted from 1; 0 for none.
        int failingMkdir = 0;
        // The same for _stat.
        int failingStat = 0;
        // clang-format off
    } cases[] = {
        {"empty: refilled with the engine's directory", "", {}, 0, 100, "C:\\Engine", "C:\\Engine", 0, nullptr},
        {"a drive that does not exist: 125", "Q:\\Tessaly",
         {{DialogKind::Warning, "SID_INVALID_TARGET_DRIVE_TITLE", 0, "SID_INVALID_TARGET_DRIVE"}}, 0, 125,
         "Q:\\Tessaly", "C:\\Engine", 0, nullptr},
        {"a path without a drive: not a full path, the page stays", "Tessaly",
         refused("SID_TARGETDIR_NOT_FULL_PATH"), 0, 100, "Tessaly", "C:\\Engine", 0, nullptr},
        {"not empty, Yes: taken and flagged", "C:\\Full", notEmptyYes, 1, 100, "C:\\Full", "C:\\Full", 1, nullptr},
        {"not empty, No", "C:\\Full", notEmptyNo, 0, 100, "C:\\Full", "C:\\Full", 0, nullptr},
        {"the earlier installation's own directory, any letter case", "c:\\OLD", {}, 1, 100, "c:\\OLD", "c:\\OLD", 0,
         nullptr},
        {"an empty directory", "C:\\Empty", {}, 1, 100, "C:\\Empty", "C:\\Empty", 0, nullptr},
        {"a directory holding only the setup's own: taken as an empty one, not flagged", "C:\\Setups", {}, 1, 100,
         "C:\\Setups", "C:\\Setups", 0, nullptr},
        {"a folder of the user's where the setup keeps its own: refused, naming it, the page stays", "C:\\Theirs",
         {{DialogKind::Warning, "SID_GUI_WARNING_TITLE", 0,
           "SID_INSTALL_FAIL_TARGETDIR SID_TARGETDIR_FOREIGN_FOLDER\nC:\\Theirs\\upgrade"}},
         0, 100, "C:\\Theirs", "C:\\Engine", 0, nullptr},
        {"a missing directory is created at once", "C:\\New\\Deep", {}, 1, 100, "C:\\New\\Deep", "C:\\New\\Deep", 0,
         "C:\\New\\Deep"},
        {"an existing file is refused, the page stays", "C:\\Full\\data.txt", fileRefused, 0, 100,
         "C:\\Full\\data.txt", "C:\\Engine", 0, nullptr},
        {"an existing file is refused, also written as a directory", "c:\\full\\DATA.txt\\", fileRefused, 0, 100,
         "c:\\full\\DATA.txt\\", "C:\\Engine", 0, nullptr},
        {"a path under an existing file is refused as the file itself", "C:\\afile.txt\\sub", fileRefused, 0, 100,
         "C:\\afile.txt\\sub", "C:\\Engine", 0, nullptr},
        {"a deeper path under an existing file, in other letters", "c:\\AFILE.TXT\\sub\\deeper\\", fileRefused, 0,
         100, "c:\\AFILE.TXT\\sub\\deeper\\", "C:\\Engine", 0, nullptr},
        {"a path under a file deeper down", "C:\\Full\\data.txt\\sub\\deeper", fileRefused, 0, 100,
         "C:\\Full\\data.txt\\sub\\deeper", "C:\\Engine", 0, nullptr},
        {"a bar: refused before anything is made", "C:\\New\\Bad|Name", characterRefused, 0, 100,
         "C:\\New\\Bad|Name", "C:\\Engine", 0, nullptr},
        {"wildcards", "C:\\a?b*c", characterRefused, 0, 100, "C:\\a?b*c", "C:\\Engine", 0, nullptr},
        {"a device as a directory above", "C:\\CON\\x", deviceRefused, 0, 100, "C:\\CON\\x", "C:\\Engine", 0,
         nullptr},
        {"a device with an extension, in lower case", "C:\\New\\com1.txt", deviceRefused, 0, 100,
         "C:\\New\\com1.txt", "C:\\Engine", 0, nullptr},
        {"a missing directory that cannot be made: the level made goes again, the page stays",
         "C:\\New\\Made\\Deep", fileRefused, 0, 100, "C:\\New\\Made\\Deep", "C:\\Engine", 0, nullptr, 2},
        {"a look that fails: the box names what could not be read, the page stays", "C:\\New\\Deep",
         unread("C:\\"), 0, 100, "C:\\New\\Deep", "C:\\Engine", 0, nullptr, 0, 1},
        // The check's looks: the drive's root, the directory, those above it.
        {"the look at the drive's root above it: named by the root", "C:\\New\\Deep", unread("C:\\"), 0, 100,
         "C:\\New\\Deep", "C:\\Engine", 0, nullptr, 0, 4},
        {"the look whether a directory that holds items is there: never taken as missing", "C:\\Full",
         unread("C:\\Full"), 0, 100, "C:\\Full", "C:\\Engine", 0, nullptr, 0, 6},
        {"the look at a level as the page makes it: nothing made", "C:\\Look\\Deep", unread("C:\\Look"), 0, 100,
         "C:\\Look\\Deep", "C:\\Engine", 0, nullptr, 0, 8},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TestSetup& setup = MakeSetup();
        setup.ccpTargetDirectory = "C:\\Engine";
        setup.SetPreviousTargetDirectory("C:\\Old");
        setup.leTargetDir->setText(QString::fromStdString(c.typed));
        const std::set<std::string> before = DriveEntries();
        win::testing::ResetCounts();
        if (c.failingMkdir) win::testing::FailNth(win::testing::Op::Mkdir, c.failingMkdir, ENOSPC);
        if (c.failingStat) win::testing::FailNth(win::testing::Op::Stat, c.failingStat, EIO);
        EXPECT_EQ(c.answer, Run(setup, &Setup_Impl::ValidateTargetDirectory, c.boxes));
        win::testing::ClearFaults();
        EXPECT_EQ(Made(before, c.created), DriveEntries()) << "nothing else is made or removed";
        EXPECT_EQ(c.result, setup.iResult);
        EXPECT_EQ(c.field, setup.leTargetDir->text().toStdString());
        EXPECT_EQ(c.engine, setup.GetTargetDirectory());
        EXPECT_EQ(c.flagged, setup.IsTargetDirFlagged());
        EXPECT_EQ(c.flagged ? "flagged" : "", ReadIniValue(setup.GetInstallIniPath(), "tsy", "targetdir"));
        if (c.created) {
            EXPECT_EQ(1, Setup_Impl::DirectoryExists(c.created));
        }
    }
    EXPECT_EQ("x", ReadWin("C:\\Full\\data.txt")) << "the refused file stays as it was";
    EXPECT_EQ("a", ReadWin("C:\\afile.txt")) << "the file above a refused path stays as it was";
    EXPECT_EQ("the user's", ReadWin("C:\\Theirs\\upgrade\\mine.txt"));
}

// The page's own looks at the chosen directory, each failing once while
// the user types the directory and clicks Next: the look whether it is
// there, and the looks at its levels as the page makes it. Each is refused
// with a box that names what could not be read on a line of its own; the
// page stays with nothing changed, and the next click goes on, taking a
// directory that holds the user's files only after the question.
class SettingsPageLooks : public FlowFixture {
protected:
    // The stat calls that a click of Next on a fresh page makes before its
    // look whether the typed directory is there: those of the checks before
    // the directory's, and of the directory's own check.
    int LooksBefore(const std::string& typed) {
        FlowSetup& w = StartWizard();
        PassLicence();
        win::testing::ResetCounts();
        w.ValidateMachineName();
        w.ValidateWebPort();
        w.ValidateSslPort();
        std::string form;
        w.CheckTargetDirectory(typed.c_str(), form);
        return win::testing::CallCount(win::testing::Op::Stat);
    }
};

TEST_F(SettingsPageLooks, AFailedLookAtTheChosenDirectoryKeepsThePage) {
    const std::string programFiles = "C:\\Program Files";
    const struct {
        const char* why;
        std::string typed;
        // The failing look, 1 for the look whether the directory is there.
        int look;
        std::string unread;
        // The directory holds the user's files: the next click asks first.
        bool holdsItems;
    } cases[] = {
        {"the look whether the user's directory is there", "C:\\Exist", 1, "C:\\Exist", true},
        {"the look at the level above as the page makes the default directory", kInstallDir, 2, programFiles, false},
        {"the look at the default directory itself as the page makes it", kInstallDir, 3, kInstallDir, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        if (c.holdsItems) {
            ASSERT_EQ(0, win::_mkdir(c.typed.c_str()));
            WriteWin((c.typed + "\\mine.txt").c_str(), "the user's own");
        }
        const int before = LooksBefore(c.typed);
        guitest::DialogScript script;
        script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
        if (c.holdsItems) script.Box(DialogKind::Warning, T("SID_DIR_NOT_EMPTY_TITLE"), 0);
        FlowSetup& w = StartWizard();
        PassLicence();
        ASSERT_EQ(w.InstallSettings, Page());
        const MachineState machine = TakeState(root_->HostDir());
        win::testing::ResetCounts();
        win::testing::FailNth(win::testing::Op::Stat, before + c.look, EIO);
        TypeDirectory(c.typed);
        win::testing::ClearFaults();
        EXPECT_EQ(w.InstallSettings, Page());
        ASSERT_EQ(1u, script.Seen().size());
        EXPECT_EQ(T("SID_GUI_TARGETDIR_READ_FAILED") + "\n" + c.unread, script.Seen()[0].text.toStdString());
        EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
        EXPECT_EQ("", machine.Diff(TakeState(root_->HostDir()))) << "nothing changed";

        MouseClick(w.nextButton());
        ASSERT_EQ(w.InstallSummary, Page());
        EXPECT_EQ(c.holdsItems ? 2u : 1u, script.Seen().size());
        EXPECT_EQ(c.holdsItems, w.IsTargetDirFlagged() != 0);
        EXPECT_STREQ(c.typed.c_str(), w.GetTargetDirectory());
        EXPECT_EQ(1, Setup_Impl::DirectoryExists(c.typed.c_str()));
    }
}

// A directory whose upgrade or safety folder is the user's is refused on the
// page, naming that folder; the page stays, nothing is made or changed, and
// another directory goes on.
TEST_F(SettingsPageLooks, AFolderOfTheUsersWhereTheSetupWorksKeepsThePage) {
    for (const char* folder : {"safety", "upgrade"}) {
        SCOPED_TRACE(folder);
        FreshMachine();
        const std::string theirs = std::string("C:\\Theirs\\") + folder;
        ASSERT_EQ(0, win::_mkdir("C:\\Theirs"));
        ASSERT_EQ(0, win::_mkdir(theirs.c_str()));
        WriteWin((theirs + "\\mine.txt").c_str(), "the user's own");
        guitest::DialogScript script;
        script.Box(DialogKind::Warning, T("SID_GUI_WARNING_TITLE"), 0);
        FlowSetup& w = StartWizard();
        PassLicence();
        ASSERT_EQ(w.InstallSettings, Page());
        const MachineState machine = TakeState(root_->HostDir());
        TypeDirectory("C:\\Theirs");
        EXPECT_EQ(w.InstallSettings, Page());
        ASSERT_EQ(1u, script.Seen().size());
        EXPECT_EQ(T("SID_INSTALL_FAIL_TARGETDIR") + " " + T("SID_TARGETDIR_FOREIGN_FOLDER") + "\n" + theirs,
                  script.Seen()[0].text.toStdString());
        EXPECT_EQ("", machine.Diff(TakeState(root_->HostDir()))) << "nothing changed";

        TypeDirectory("C:\\Apps");
        ASSERT_EQ(w.InstallSummary, Page());
        EXPECT_STREQ("C:\\Apps", w.GetTargetDirectory());
        EXPECT_EQ("the user's own", ReadWin((theirs + "\\mine.txt").c_str()));
    }
}

TEST_F(SetupSettingsTest, DirectoryExists) {
    ASSERT_EQ(0, win::_mkdir("C:\\Full"));
    WriteWin("C:\\Full\\data.txt", "x");
    const struct {
        const char* why;
        const char* path;
        int exists;
    } cases[] = {
        {"a drive root", "C:\\", 1},
        {"three characters count as a root", "Q:\\", 1},
        {"a directory", "C:\\Full", 1},
        {"a directory with its separator", "C:\\Full\\", 1},
        {"a file counts too", "C:\\Full\\data.txt", 1},
        {"missing", "C:\\Missing", 0},
        {"on a missing drive", "Q:\\Missing", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.exists, Setup_Impl::DirectoryExists(c.path)) << c.why;
}

// One run: an empty group, a new group, an existing group refused and then
// accepted, and after that another existing group taken without asking.
TEST_F(SetupSettingsTest, ProgramGroupAskedOncePerRun) {
    const std::string folder = CommonPrograms();
    ASSERT_FALSE(folder.empty());
    for (const char* group : {"\\Existing A", "\\Existing B"})
        ASSERT_EQ(0, win::_mkdir((folder + group).c_str())) << folder + group;
    TestSetup& setup = MakeSetup();
    setup.ccsProgramGroup = "KX Tessaly";
    setup.FillProgramGroups();
    const ExpectedBox exists{DialogKind::Information, "SID_GUI_INSTALL_GROUP_EXISTS", 0,
                             "SID_GUI_INSTALL_USE_GROUP_ANYWAY"};
    ExpectedBox refuse = exists;
    refuse.answer = 1;
    const FieldCase steps[] = {
        {"empty: the default group selected", "", {}, 0, "KX Tessaly", "KX Tessaly"},
        {"a new group", "New Group", {}, 1, "New Group", "New Group"},
        {"an existing group, No", "Existing A", {refuse}, 0, "Existing A", "New Group"},
        {"an existing group, Yes", "Existing A", {exists}, 1, "Existing A", "Existing A"},
        {"another existing group: not asked again", "Existing B", {}, 1, "Existing B", "Existing B"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.why);
        setup.cbProgramGroups->setEditText(QString::fromStdString(s.typed));
        EXPECT_EQ(s.answer, Run(setup, &Setup_Impl::ValidateProgramGroup, s.boxes));
        EXPECT_EQ(s.field, setup.cbProgramGroups->currentText().toStdString());
        EXPECT_EQ(s.engine, setup.GetProgramGroup());
    }
}

TEST_F(SetupSettingsTest, PageFilledFromTheEngine) {
    PortHolder ports;
    const int free = ports.HoldRun(2);
    ASSERT_NE(-1, free);
    ports.Release(free);
    ports.Release(free + 1);
    const std::string folder = CommonPrograms();
    for (const char* group : {"\\Beta", "\\Alpha", "\\KX Tessaly"}) ASSERT_EQ(0, win::_mkdir((folder + group).c_str()));
    WriteWin((folder + "\\not a group.lnk").c_str(), "x");
    TestSetup& setup = MakeSetup(
        {"-m", kInterface, "-p", std::to_string(free), "-o", std::to_string(free + 1), "-d", "C:\\Target Dir"});
    setup.ccsProgramGroup = "KX Tessaly";
    EXPECT_EQ(100, setup.FillSettingsPage(cmd_->get()));
    EXPECT_EQ(kInterface, setup.leMachineName->text().toStdString());
    EXPECT_EQ(std::to_string(free), setup.lePortNumber->text().toStdString());
    EXPECT_EQ(std::to_string(free + 1), setup.leSSLPort->text().toStdString());
    EXPECT_EQ("C:\\Target Dir", setup.leTargetDir->text().toStdString());
    EXPECT_TRUE(setup.cbProgramGroups->isEditable());
    // The default first (and again among the existing ones), then the groups
    // in the machine's order.
    std::vector<std::string> items;
    for (int i = 0; i < setup.cbProgramGroups->count(); ++i)
        items.push_back(setup.cbProgramGroups->itemText(i).toStdString());
    EXPECT_EQ((std::vector<std::string>{"KX Tessaly", "Alpha", "Beta", "KX Tessaly"}), items);
    EXPECT_EQ(1, setup.bMachineNameValid);
    EXPECT_EQ(1, setup.bWebPortValid);
    EXPECT_EQ(0, setup.bSslPortValid);
    EXPECT_EQ(1, setup.bTargetDirValid);
    EXPECT_EQ(1, setup.bProgramGroupValid);
}

}  // namespace
