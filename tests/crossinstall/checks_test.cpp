/*
 * Table-driven tests for the installer's pre-install checks, run against a simulated Windows
 * registry, file system and version. The pending-removal tests build PendingFileRenameOperations
 * data as source and destination text pairs, then check whether all four installer files are found
 * as sources and whether a caller's deletions can be taken back. Version, rights and package-list
 * tests set switches on root_ before each case and compare the result code, the log and the
 * messages shown. Each case resets the registry value, the install.ini file or the media files it
 * uses, so cases do not affect one another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/installfixture.h"
#include "support/pending.h"
#include "support/wintools.h"

namespace {

// Key under HKEY_LOCAL_MACHINE whose PendingFileRenameOperations value holds the pending
// operations; the tests delete and rewrite that value before each case.
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Records what the checks show, as "SID(layout) " each.
class CheckInstallation : public TestInstallation {
public:
    using TestInstallation::TestInstallation;
    // Appends one entry per call, so a test that compares the whole string checks both the order
    // and the number of messages.
    void ShowMessage(const char* sid, int layout) override {
        shown += std::string(sid) + "(" + std::to_string(layout) + ") ";
    }
    std::string shown;
};

// Pairs of texts (source, destination) as the registry holds them: each
// text NUL-ended, the whole ended by an empty text.
std::string PendingData(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // Example: {{"a", "b"}} gives "a\0b\0\0", 5 bytes; an empty list gives one NUL; a deletion,
    // whose destination is empty, puts two NULs after its source.
    std::string data;
    for (const auto& p : pairs) {
        data += p.first;
        data += '\0';
        data += p.second;
        data += '\0';
    }
    // The final empty text; joining two results of this function therefore puts an empty source
    // between them.
    data += '\0';
    return data;
}

const char kDir[] = "\\??\\C:\\Program Files\\KX Tessaly\\";

std::vector<std::pair<std::string, std::string>> Deletions(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each name becomes a deletion: its full path as source and an empty destination.
    for (const auto& n : names) pairs.emplace_back(kDir + n, "");
    return pairs;
}

class ChecksTest : public InstallFixture {
protected:
    // Sets a value of the Session Manager key.
    void SetValue(const char* valueName, win::DWORD type, const std::string& data) {
        win::HKEY key = nullptr;
        ASSERT_EQ(0, win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                          nullptr, &key, nullptr));
        ASSERT_EQ(0, win::RegSetValueExA(key, valueName, 0, type, reinterpret_cast<const win::BYTE*>(data.data()),
                                         static_cast<win::DWORD>(data.size())));
        win::RegCloseKey(key);
    }
};

// ---------------------------------------------------------------------------
// Pending removal

TEST(PendingNamesAllTest, EveryNameMustOccurInASourceWithinTheData) {
    // The four names, in the same order as all below.
    DynStringList names;
    names.Split("setup.exe;tsyinstall.log;install.ini;VERSION", ";");
    const std::vector<std::string> all = {"setup.exe", "tsyinstall.log", "install.ini", "VERSION"};
    // Ends in "VERSION\0\0\0": the source's NUL, the empty destination's NUL and the terminator.
    std::string whole = PendingData(Deletions(all));
    struct Case {
        const char* why;
        std::string data;
        int expected;
    };
    // Cut by 3, whole still ends in "VERSION" with no NUL, so all four names are found; cut by 5,
    // it ends in "VERSI", so VERSION is missing and the result is 0.
    const Case cases[] = {
        {"all four as sources of deletions", whole, 1},
        {"three of the four", PendingData(Deletions({"setup.exe", "tsyinstall.log", "install.ini"})), 0},
        {"all four as sources of renames",
         PendingData({{std::string(kDir) + "setup.exe", "!C:\\x\\a"},
                      {std::string(kDir) + "tsyinstall.log", "!C:\\x\\b"},
                      {std::string(kDir) + "install.ini", "!C:\\x\\c"},
                      {std::string(kDir) + "VERSION", "!C:\\x\\d"}}),
         1},
        {"a name only in a rename's destination is not counted",
         PendingData({{std::string(kDir) + "setup.exe", ""},
                      {std::string(kDir) + "tsyinstall.log", ""},
                      {std::string(kDir) + "install.ini", ""},
                      {"\\??\\C:\\old.txt", "!C:\\x\\VERSION"}}),
         0},
        {"names compare with letter case",
         PendingData(Deletions({"SETUP.EXE", "tsyinstall.log", "install.ini", "VERSION"})), 0},
        {"an empty source ends the walk",
         PendingData(Deletions({"setup.exe", "tsyinstall.log"})) + PendingData(Deletions({"install.ini", "VERSION"})),
         0},
        {"data cut inside the last source still counts what lies within it", whole.substr(0, whole.size() - 3), 1},
        {"a name cut by the end of the data is not found", whole.substr(0, whole.size() - 5), 0},
        {"empty data", std::string(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Exactly sized, so that a read past the end is caught.
        std::vector<char> data(c.data.begin(), c.data.end());
        // PendingNamesAll is static: it needs only the names and the raw bytes with their length,
        // and gives 1 or 0.
        EXPECT_EQ(c.expected, Installation::PendingNamesAll(names, data.data(), static_cast<uint32_t>(data.size())));
    }
}

// Registry value names compare without regard to case, so the lower-case name is still read.
TEST_F(ChecksTest, UninstallPendingReadsTheSessionManagerValue) {
    const std::vector<std::string> all = {"setup.exe", "tsyinstall.log", "install.ini", "VERSION"};
    struct Case {
        const char* why;
        const char* valueName;  // null: no value
        std::string data;
        int expected;
    };
    // clang-format off
    const Case cases[] = {
        {"no pending operations", nullptr, std::string(), 0},
        {"all four names", "PendingFileRenameOperations", PendingData(Deletions(all)), 1},
        {"three names", "PendingFileRenameOperations",
         PendingData(Deletions({"setup.exe", "install.ini", "VERSION"})), 0},
        {"the value's name in another letter case", "pendingfilerenameoperations", PendingData(Deletions(all)), 1},
        {"rename pairs around the names", "PendingFileRenameOperations",
         PendingData({{"\\??\\C:\\a.tmp", "!C:\\a.dll"},
                      {std::string(kDir) + "setup.exe", ""},
                      {std::string(kDir) + "tsyinstall.log", ""},
                      {"\\??\\C:\\b.tmp", "!C:\\b.dll"},
                      {std::string(kDir) + "install.ini", ""},
                      {std::string(kDir) + "VERSION", ""}}),
         1},
    };
    // clang-format on
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);
    // Values listed before and after it are passed over.
    SetValue("AllowProtectedRenames", win::REG_SZ, std::string("1", 2));
    // The "no pending operations" case expects 0 although ZZZ holds all four names, so only
    // PendingFileRenameOperations is read.
    SetValue("ZZZ", win::REG_MULTI_SZ, PendingData(Deletions(all)));  // the names under another value
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        win::HKEY key = nullptr;
        ASSERT_EQ(0, win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kSessionManager, 0, win::KEY_ALL_ACCESS, &key));
        // Deleting first keeps one case's value out of the next; the failed delete when no value
        // exists does not matter.
        win::RegDeleteValueA(key, "PendingFileRenameOperations");
        win::RegCloseKey(key);
        // A null valueName leaves the value absent.
        if (c.valueName) SetValue(c.valueName, win::REG_MULTI_SZ, c.data);
        EXPECT_EQ(c.expected, inst.IsUninstallPending());
    }
}

// MoveFileExA with a null destination and MOVEFILE_DELAY_UNTIL_REBOOT records the file as a
// deletion in PendingFileRenameOperations, the way a real removal does.
TEST_F(ChecksTest, UninstallPendingFindsTheMarksOfARemoval) {
    // What a removal leaves: its files marked for deletion at the restart.
    win::_mkdir("C:\\app");
    for (const char* name : {"setup.exe", "tsyinstall.log", "install.ini", "VERSION"}) {
        std::string path = std::string("C:\\app\\") + name;
        WriteWin(path.c_str(), "x");
        ASSERT_TRUE(win::MoveFileExA(path.c_str(), nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT));
    }
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);
    EXPECT_EQ(1, inst.IsUninstallPending());
}

// Taking back a caller's marks: for each path its last deletion (a
// deletion of it made earlier and a rename of it stay), compared as paths
// are; the pairs left keep their order, and the value goes with the last
// pair. A path that is not pending is passed over, and without the value
// there is nothing to take back. A value that cannot be written stays as
// it was.
TEST_F(ChecksTest, WithdrawPendingDeletionsTakesBackTheLastDeletionOfEachPath) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::string a = "C:\\app\\a.txt";
    const std::string b = "C:\\app\\b.txt";
    auto deletion = [](const std::string& path) { return std::make_pair("\\??\\" + path, std::string()); };
    // A rename of a; its destination carries the "!" prefix and so is not a deletion.
    const auto rename = std::make_pair("\\??\\" + a, std::string("!\\??\\C:\\app\\c.txt"));
    // How the after lists write a rename pair; a deletion is written as its bare path.
    const std::string renamed = a + "->!\\??\\C:\\app\\c.txt";
    struct Case {
        const char* why;
        bool value;  // whether the value exists before
        Pairs before;
        std::vector<std::string> paths;
        const char* refused;  // the registry's error for every change, "0" for none
        bool withdrawn;
        std::vector<std::string> after;  // the pending operations
        bool valueAfter;
        // clang-format off
    } cases[] = {
        {"the last deletion of the path", true, {deletion(a), rename, deletion(b), deletion(a)}, {a}, "0", true,
         {a, renamed, b}, true},
        {"a path given twice: its last two", true, {deletion(a), deletion(b), deletion(a)}, {a, a}, "0", true,
         {b}, true},
        {"paths compare without regard to case", true, {deletion("C:\\APP\\A.TXT"), deletion(b)}, {a}, "0", true,
         {b}, true},
        {"every pair taken back: the value goes", true, {deletion(a), deletion(b)}, {b, a}, "0", true, {}, false},
        {"a path not pending is passed over", true, {deletion(b)}, {a}, "0", true, {b}, true},
        {"a rename alone is no deletion", true, {rename}, {a}, "0", true, {renamed}, true},
        {"no value", false, {}, {a}, "0", true, {}, false},
        {"the rewrite refused", true, {deletion(a), deletion(b)}, {a}, "5", false, {a, b}, true},
        {"the value's deletion refused", true, {deletion(a)}, {a}, "5", false, {a}, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        win::HKEY key = nullptr;
        ASSERT_EQ(0, win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                          nullptr, &key, nullptr));
        win::RegDeleteValueA(key, "PendingFileRenameOperations");
        win::RegCloseKey(key);
        if (c.value) SetValue("PendingFileRenameOperations", win::REG_MULTI_SZ, PendingData(c.before));
        DynStringList paths;
        for (const std::string& path : c.paths) paths.Add(path.c_str());
        // The failure switch applies to every registry change, so only WithdrawPendingDeletions
        // runs under it; it is reset to "0" at once so the checks below and the next case's
        // SetValue can write.
        root_->SetSetting("fail", "RegistryWrite", c.refused);
        EXPECT_EQ(c.withdrawn, Installation::WithdrawPendingDeletions(paths));
        root_->SetSetting("fail", "RegistryWrite", "0");
        EXPECT_EQ(c.after, PendingOperations());
        // KEY_QUERY_VALUE is enough here, because only the existence of the value is checked.
        ASSERT_EQ(0, win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kSessionManager, 0, win::KEY_QUERY_VALUE, &key));
        EXPECT_EQ(c.valueAfter, win::RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr, nullptr,
                                                      nullptr) == win::ERROR_SUCCESS);
        win::RegCloseKey(key);
    }
}

// ---------------------------------------------------------------------------
// Windows version and rights

TEST_F(ChecksTest, WindowsVersionTable) {
    // The version fields are simulated through root_ settings; CSDVersion carries the service pack
    // text.
    struct Case {
        const char* why;
        const char* major;
        const char* minor;
        const char* servicePack;
        bool queryFails;
        int expected;
        const char* log;
    };
    // clang-format off
    const Case cases[] = {
        {"Windows NT 3.51", "3", "51", "Service Pack 5", false, 106,
         "Checking system requirements;The OS must be at least Windows NT 4.0 with SP3;Failure\n"},
        {"NT 4.0 SP1", "4", "0", "Service Pack 1", false, 106,
         "Checking system requirements;The system must be upgraded to at least SP3;Failure\n"},
        {"NT 4.0 SP2 in lower case", "4", "0", "service pack 2", false, 106,
         "Checking system requirements;The system must be upgraded to at least SP3;Failure\n"},
        {"NT 4.0 SP1 in upper case", "4", "0", "SERVICE PACK 1", false, 106,
         "Checking system requirements;The system must be upgraded to at least SP3;Failure\n"},
        {"NT 4.0 SP6", "4", "0", "Service Pack 6", false, 100,
         "Checking system requirements;The system has at least Windows NT with SP3;Success\n"},
        {"Windows 98 (major 4, no service pack)", "4", "10", "", false, 100,
         "Checking system requirements;The system has at least Windows NT with SP3;Success\n"},
        {"Windows 2000", "5", "0", "Service Pack 4", false, 100,
         "Checking system requirements;The system has at least Windows 2000;Success\n"},
        {"Windows XP", "5", "1", "Service Pack 3", false, 100,
         "Checking system requirements;The system has at least Windows 2000;Success\n"},
        {"a later major version", "6", "1", "", false, 100,
         "Checking system requirements;The system has at least Windows 2000;Success\n"},
        {"the version query fails", "5", "1", "Service Pack 3", true, 106,
         "Checking system requirements;Failure\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        root_->SetSetting("version", "MajorVersion", c.major);
        root_->SetSetting("version", "MinorVersion", c.minor);
        root_->SetSetting("version", "CSDVersion", c.servicePack);
        // When the query fails, the log holds only the header and Failure, and the result is still
        // 106.
        root_->SetSetting("fail", "GetVersionEx", c.queryFails ? "1" : "0");
        CmdArgs cmd({"-s"});
        CheckInstallation inst(cmd.get(), kSetupDir);
        Mark(inst);
        EXPECT_EQ(c.expected, inst.CheckSystemRequirements());
        EXPECT_EQ(c.log, Log(inst));
        // A pass shows the bracketed PASS sequence; a failure shows SID_SYS_FAIL and
        // SID_NOT_CONTINUE instead.
        EXPECT_EQ(c.expected == 100 ? "SID_SYSTEM_REQS(1) SID_OBRACKET(0) SID_PASS(0) SID_CBRACKET(7) "
                                    : "SID_SYSTEM_REQS(1) SID_SYS_FAIL(7) SID_NOT_CONTINUE(8) ",
                  inst.shown);
    }
}

TEST_F(ChecksTest, PermissionsNeedAMachineKeyThatCanBeWritten) {
    // Key the permission check writes to test its rights; the check at the end of each case
    // requires it to be gone again.
    const char kTestKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\KXTestKey";
    const char kDenied[] =
        "User has insufficient rights to continue install.\n"
        "You must have administrator or root privileges to install.\n";
    const char kFailShown[] = "SID_PERMISSION(1) SID_OBRACKET(0) SID_FAIL(0) SID_CBRACKET(7) SID_NOT_CONTINUE(8) ";
    struct Case {
        const char* why;
        const char* administrator;
        const char* registryWrite;  // failure switch: Windows error of every registry change
        int expected;
        const char* log;
        const char* shown;
    };
    // Error 5 is reported the same way as a non-administrator (107), while error 31 gives 139 and
    // logs the key it could not write.
    const Case cases[] = {
        {"administrator", "1", "0", 100, "User has sufficient permissions for the install;",
         "SID_PERMISSION(1) SID_OBRACKET(0) SID_PASS(0) SID_CBRACKET(8) "},
        {"not an administrator", "0", "0", 107, kDenied, kFailShown},
        {"registry writes fail", "1", "5", 107, kDenied, kFailShown},
        // A registry that cannot be written for another reason tells
        // nothing of the rights: the check says what it could not write.
        {"the registry cannot be written", "1", "31", 139,
         "Unable to check the user's rights (error 31);Failure\n"
         "Unable to write HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\KXTestKey;"
         "Failure\n",
         kFailShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        root_->SetSetting("user", "administrator", c.administrator);
        root_->SetSetting("fail", "RegistryWrite", c.registryWrite);
        CmdArgs cmd({"-s"});
        CheckInstallation inst(cmd.get(), kSetupDir);
        Mark(inst);
        EXPECT_EQ(c.expected, inst.CheckPermissions());
        EXPECT_EQ(c.log, Log(inst));
        EXPECT_EQ(c.shown, inst.shown);
        win::HKEY key = nullptr;
        // Opening must fail in every case, the failing ones too, so the check removes its test key
        // or never leaves it.
        EXPECT_NE(0, win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kTestKey, 0, win::KEY_READ, &key))
            << "the test key is left behind";
    }
}

// ---------------------------------------------------------------------------
// Package lists

TEST_F(ChecksTest, PackageListsTable) {
    // Each case rewrites install.ini, puts its media files, reads the package lists, then checks
    // the result code, the joined keys and the log texts.
    struct Case {
        const char* why;
        std::string ini;
        std::vector<std::string> media;  // files put beside setup.exe
        int expected;
        std::string keys;                // package keys joined with ";"
        std::vector<std::string> inLog;  // texts the log holds, in this order
        std::vector<std::string> notInLog;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"packages in ascending order of their lower-cased keys",
         "[packages]\r\nZeta=1\r\nalpha=1\r\nBeta=1\r\n"
         "[Zeta]\r\nname=Z\r\nrequired_install_files=z.zrk\r\n"
         "[alpha]\r\nname=A\r\nrequired_install_files=a.zrk\r\n"
         "[Beta]\r\nname=B\r\nrequired_install_files=b1.zrk;b2.zrx\r\n",
         {"z.zrk", "a.zrk", "b1.zrk", "b2.zrx"},
         100,
         "alpha;Beta;Zeta",
         {"Reading install.ini to retrieve package list...\n",
          "Reading install.ini to retrieve install file lists...\n", "Verifying file list: a.zrk.\n",
          "Verifying file list: b1.zrk;b2.zrx.\n", "Verifying file list: z.zrk.\n",
          "The installer will attempt to install the following:\n", "alpha with required file(s):\n\ta.zrk\n",
          "Beta with required file(s):\n\tb1.zrk;b2.zrx\n", "Zeta with required file(s):\n\tz.zrk\n"},
         {"was not found"}},
        {"no packages section", "[tsy]\r\nversion=6.0\r\n", {}, 128, "__no_packages__",
         {"Reading install.ini to retrieve package list...\n"},
         {"Reading install.ini to retrieve install file lists"}},
        {"a packages section without keys", "[packages]\r\n[tsy]\r\nversion=6.0\r\n", {}, 128,
         "__no_packages__", {}, {"install file lists"}},
        {"no package list at all", "", {}, 128, "__no_packages__", {}, {}},
        {"the first package names no required files: no file is tested",
         "[packages]\r\na=1\r\n[a]\r\nname=A\r\n", {}, 102, "a",
         {"Reading install.ini to retrieve install file lists...\n"},
         {"Verifying file list", "The installer will attempt"}},
        {"a file missing in the second of three packages",
         "[packages]\r\na=1\r\nb=1\r\nc=1\r\n"
         "[a]\r\nrequired_install_files=a.zrk\r\n[b]\r\nrequired_install_files=b.zrk;gone.zrk\r\n"
         "[c]\r\nrequired_install_files=c.zrk\r\n",
         {"a.zrk", "b.zrk", "c.zrk"},
         102,
         "a;b;c",
         {"Verifying file list: a.zrk.\n", "Verifying file list: b.zrk;gone.zrk.\n",
          "C:\\media\\gone.zrk was not found.\n"},
         {"Verifying file list: c.zrk.", "The installer will attempt"}},
        {"a later package without required files names a missing file",
         "[packages]\r\na=1\r\nb=1\r\n[a]\r\nrequired_install_files=a.zrk\r\n[b]\r\nname=B\r\n", {"a.zrk"},
         102, "a;b", {"C:\\media\\__no_files__ was not found.\n"}, {}},
        {"a file in a subdirectory of the media and one given with its full path",
         "[packages]\r\na=1\r\n[a]\r\nrequired_install_files=pkgs\\a.zrk;C:\\extra\\x.zrk\r\n", {"pkgs\\a.zrk"},
         100, "a", {"a with required file(s):\n\tpkgs\\a.zrk;C:\\extra\\x.zrk\n"}, {"was not found"}},
        {"an empty piece is a missing file", "[packages]\r\na=1\r\n[a]\r\nrequired_install_files=a.zrk;\r\n",
         {"a.zrk"}, 102, "a", {"Verifying file list: a.zrk;.\n", " was not found.\n"}, {}},
    };
    // clang-format on
    win::_mkdir("C:\\extra");
    WriteWin("C:\\extra\\x.zrk", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Removing install.ini lets the empty-ini case run with no file at all.
        win::_unlink("C:\\media\\install.ini");
        if (!c.ini.empty()) PutMedia("install.ini", c.ini);
        win::_mkdir("C:\\media\\pkgs");
        for (const auto& f : c.media) PutMedia(f, "package");
        CmdArgs cmd({"-s"});
        TestInstallation inst(cmd.get(), kSetupDir);
        Mark(inst);
        EXPECT_EQ(c.expected, inst.ReadPackageLists());
        EXPECT_EQ(c.keys, inst.GetPackageKeys().Join(";"));
        std::string log = Log(inst);
        // Each text is searched for only after the end of the one before it, so inLog checks both
        // presence and order.
        size_t at = 0;
        for (const auto& text : c.inLog) {
            size_t found = log.find(text, at);
            EXPECT_NE(std::string::npos, found) << "missing or out of order: " << text << "\nlog:\n" << log;
            if (found != std::string::npos) at = found + text.size();
        }
        for (const auto& text : c.notInLog) EXPECT_EQ(std::string::npos, log.find(text)) << text << "\nlog:\n" << log;
        // The media files are removed so later cases only see their own; C:\media\pkgs is kept.
        for (const auto& f : c.media) win::_unlink((std::string(kSetupDir) + f).c_str());
    }
}

// Keys are sorted, and names and file lists follow the same order; a package without a name gets
// "__no__name__".
TEST_F(ChecksTest, PackageListsHoldNamesAndFileListsInPackageOrder) {
    PutMedia("install.ini",
             "[packages]\r\nweb=1\r\ncore=1\r\n"
             "[core]\r\nname=Core files\r\nrequired_install_files=core.zrk\r\n"
             "[web]\r\nrequired_install_files=web.zrk;web2.zrk\r\n");
    PutMedia("core.zrk", "c");
    PutMedia("web.zrk", "w");
    PutMedia("web2.zrk", "w");
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);
    ASSERT_EQ(100, inst.ReadPackageLists());
    EXPECT_STREQ("core;web", inst.GetPackageKeys().Join(";"));
    EXPECT_STREQ("Core files|__no__name__", inst.GetPackageNames().Join("|"));
    EXPECT_STREQ("core.zrk|web.zrk;web2.zrk", inst.GetFilesList().Join("|"));
    // A second reading starts afresh.
    ASSERT_EQ(100, inst.ReadPackageLists());
    EXPECT_STREQ("core.zrk|web.zrk;web2.zrk", inst.GetFilesList().Join("|"));
}

TEST_F(ChecksTest, SetupRunFromAForeignDirectoryFindsItsFiles) {
    PutMedia("install.ini", "[packages]\r\ntsy=1\r\n[tsy]\r\nrequired_install_files=tsy.zrk\r\n");
    PutMedia("tsy.zrk", "package");
    win::_mkdir("C:\\elsewhere");
    // Changing the current directory shows that files are looked for beside setup.exe, not
    // relative to where the program runs.
    ASSERT_EQ(0, win::_chdir("C:\\elsewhere"));
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);
    EXPECT_EQ(100, inst.ReadPackageLists()) << Log(inst);
    // A file of the same name in the current directory does not stand in
    // for a missing one beside setup.exe.
    win::_unlink("C:\\media\\tsy.zrk");
    WriteWin("C:\\elsewhere\\tsy.zrk", "other");
    // The copy in C:\elsewhere is ignored, so the missing media file gives 102.
    EXPECT_EQ(102, inst.ReadPackageLists());
    EXPECT_NE(std::string::npos, Log(inst).find("C:\\media\\tsy.zrk was not found.\n"));
}

// A missing optional file is logged but never changes the result; a package without optional files
// logs one line saying so.
TEST_F(ChecksTest, OptionalFilesAreLookedForOncePerPackageAndNeverDecide) {
    PutMedia("install.ini",
             "[packages]\r\na=1\r\nb=1\r\nc=1\r\n"
             "[a]\r\nrequired_install_files=a.zrk\r\noptional_install_files=docs.zrk;extra.zrk\r\n"
             "[b]\r\nrequired_install_files=b.zrk\r\n"
             "[c]\r\nrequired_install_files=c.zrk\r\noptional_install_files=lang.zrk\r\n");
    for (const char* f : {"a.zrk", "b.zrk", "c.zrk", "docs.zrk", "lang.zrk"}) PutMedia(f, "p");
    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);
    EXPECT_EQ(100, inst.ReadPackageLists());
    std::string log = Log(inst);
    // Every optional list is checked after the required ones, just before the summary, which lists
    // optional files only for packages that have them.
    const std::string expectedTail =
        "Verifying file list: docs.zrk;extra.zrk.\n"
        "C:\\media\\extra.zrk was not found.\n"
        "b had no optional install files.\n"
        "Verifying file list: lang.zrk.\n"
        "The installer will attempt to install the following:\n"
        "a with required file(s):\n\ta.zrk\n"
        "and optional file(s):\n\tdocs.zrk;extra.zrk\n"
        "b with required file(s):\n\tb.zrk\n"
        "c with required file(s):\n\tc.zrk\n"
        "and optional file(s):\n\tlang.zrk\n";
    ASSERT_GE(log.size(), expectedTail.size()) << log;
    EXPECT_EQ(expectedTail, log.substr(log.size() - expectedTail.size())) << log;

    // Optional files are looked for also when a required file is missing;
    // the summary is then left out.
    win::_unlink("C:\\media\\b.zrk");
    // With b.zrk missing the result is 102; the optional files are still checked, but the log then
    // ends without the summary.
    EXPECT_EQ(102, inst.ReadPackageLists());
    log = Log(inst);
    const std::string failedTail =
        "Verifying file list: docs.zrk;extra.zrk.\n"
        "C:\\media\\extra.zrk was not found.\n"
        "b had no optional install files.\n"
        "Verifying file list: lang.zrk.\n";
    EXPECT_EQ(failedTail, log.substr(log.size() - failedTail.size())) << log;
}

}  // namespace
