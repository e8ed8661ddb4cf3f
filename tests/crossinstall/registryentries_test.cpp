/*
 * Exercises the installation's registry and program-group code over an emulated Windows registry
 * and file tree: reading strings, finding an earlier version's subkey, writing values and the
 * uninstall entry, creating and removing program groups and shortcuts, and removing the product's
 * keys and uninstall entries. The local helpers read and write HKEY_LOCAL_MACHINE directly through
 * the win:: API, so expected values never depend on the code under test. RegistryInstallation
 * exposes protected members that the tests set or inspect. RegistryEntriesTest adds a German
 * catalogue to every test. Each test marks the log before the call and compares only what follows,
 * and it injects file-system faults or [fail] settings to drive failure paths.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/win.h"
#include "support/installfixture.h"
#include "support/lnkread.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace fs = std::filesystem;

namespace {

// The product's key. FindPreviousVersionKey enumerates its subkeys, CreateProgramGroup writes
// "version" and "ProgramGroup" into it, and RemoveRegistryEntries deletes it.
const char kProductKey[] = "SOFTWARE\\Kestmoor\\KX Tessaly";
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char kShellFoldersKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// The default Common Programs folder. Program groups and their shortcuts are created and removed
// beneath it.
const char kPrograms[] = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs";
// Logged whenever a program group is left in place because something in it could not, or must not,
// be removed.
const char kManual[] = "The old program group may need to be removed manually.\n";

// ---------------------------------------------------------------------------
// Registry helpers (HKEY_LOCAL_MACHINE)

void CreateKey(const std::string& key) {
    // Creates the key, or opens it if it already exists, without writing any value. A key created
    // this way can stand for a version subkey or an uninstall entry with no DisplayName.
    win::HKEY hKey = nullptr;
    ASSERT_EQ(0, win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                      &hKey, nullptr));
    win::RegCloseKey(hKey);
}

// The stored size counts the terminating NUL. For example, "old" is written as 4 bytes, which is
// what Value requires of a well-formed REG_SZ.
void SetString(const std::string& key, const char* name, const char* value) {
    win::HKEY hKey = nullptr;
    ASSERT_EQ(0, win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                      &hKey, nullptr));
    ASSERT_EQ(0, win::RegSetValueExA(hKey, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value),
                                     static_cast<win::DWORD>(std::strlen(value) + 1)));
    win::RegCloseKey(hKey);
}

// "<missing>" when the value cannot be read; "<type N>" for a value that is
// not REG_SZ with its NUL counted in the size.
std::string Value(const std::string& key, const char* name) {
    // The buffer starts zeroed, so strlen stops within the data. A REG_SZ stored without its NUL,
    // such as "abc" with size 3, reads as "<type 1>" instead of "abc".
    win::HKEY hKey = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_QUERY_VALUE, &hKey) != 0)
        return "<missing>";
    char buffer[4096] = {0};
    win::DWORD type = 0;
    win::DWORD size = sizeof buffer;
    const win::LONG rc =
        win::RegQueryValueExA(hKey, name, nullptr, &type, reinterpret_cast<win::LPBYTE>(buffer), &size);
    win::RegCloseKey(hKey);
    if (rc != 0) return "<missing>";
    if (type != win::REG_SZ || size != std::strlen(buffer) + 1) return "<type " + std::to_string(type) + ">";
    return buffer;
}

// RegEnumKeyExA overwrites size with the length of the name it returned, so size is reset before
// every call. Enumeration stops at the first failing index. A key that cannot be opened gives an
// empty list.
std::vector<std::string> Subkeys(const std::string& key) {
    std::vector<std::string> names;
    win::HKEY hKey = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_READ, &hKey) != 0) return names;
    for (win::DWORD i = 0;; ++i) {
        char name[2048];
        win::DWORD size = sizeof name;
        if (win::RegEnumKeyExA(hKey, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
        names.push_back(name);
    }
    win::RegCloseKey(hKey);
    return names;
}

// Every key below a key, relative and ";"-joined in enumeration order;
// "<missing>" when the key does not exist.
std::string KeyTree(const std::string& key) {
    win::HKEY hKey = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_READ, &hKey) != 0) return "<missing>";
    win::RegCloseKey(hKey);
    std::string out;
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        std::string rel = pending.front();
        pending.erase(pending.begin());
        for (const auto& name : Subkeys(rel.empty() ? key : key + "\\" + rel)) {
            std::string child = rel.empty() ? name : rel + "\\" + name;
            out += (out.empty() ? "" : ";") + child;
            pending.push_back(child);
        }
    }
    return out;
}

// Depth-first, because RegDeleteKeyA deletes only a key that has no subkeys. A missing key
// enumerates nothing, and its deletion fails without effect.
void DeleteKeyTree(const std::string& key) {
    for (const auto& name : Subkeys(key)) DeleteKeyTree(key + "\\" + name);
    win::RegDeleteKeyA(win::HKEY_LOCAL_MACHINE, key.c_str());
}

// ---------------------------------------------------------------------------
// Fixture

// Gives the tests the members the registry functions read.
class RegistryInstallation : public TestInstallation {
public:
    using Installation::bUpgrade;
    using Installation::ccpOldTargetDir;
    using Installation::ccsOwnVersion;
    using Installation::ccsProgramGroup;
    using Installation::ccsStartUrl;
    using Installation::iPreviousMajor;
    using Installation::iPreviousMinor;
    using TestInstallation::TestInstallation;

    // ParsePreviousVersion derives iPreviousMajor and iPreviousMinor from the string just set, so
    // tests can pose as an upgrade from any version.
    void SetPrevious(const char* version) {
        ccsPreviousVersion = version;
        ParsePreviousVersion();
    }
};

class RegistryEntriesTest : public InstallFixture {
protected:
    // Runs with "-l de" pick up this catalogue. Its shortcut names include non-ASCII bytes, so
    // name matching is exercised beyond ASCII.
    void SetUp() override {
        InstallFixture::SetUp();
        // The German catalogue: shortcut names with characters beyond ASCII.
        PutMedia("setup_de.loc",
                 "[install]\r\nSID_GUI_INSTALL_README=Lies mich zuerst\r\nSID_PRODUCT_NAME=KX Tessaly\r\n"
                 "SID_UNINSTALL_LINK=KX Tessaly l\xc3\xb6schen\r\n");
    }

    // Owner permissions are added first, so the read-only shortcuts left by an earlier case can
    // still be removed.
    void EmptyPrograms() {
        for (const auto& e : fs::directory_iterator(root_->HostPath(kPrograms))) {
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(e.path());
        }
    }
    std::string CurrentDirectory() {
        char buffer[260];
        return win::_getcwd(buffer, sizeof buffer) ? buffer : "<none>";
    }
};

// ---------------------------------------------------------------------------
// Reading values

TEST(ReadRegistryStringTest, ReadsAValueAndLeavesTheBufferEmptyWhenItCannot) {
    // A bare TestRoot provides the registry without the install fixture. The static
    // ReadRegistryString needs no installation object.
    TestRoot root;
    SetString(kProductKey, "ProgramFiles", "C:\\Program Files\\KX Tessaly");
    struct Case {
        const char* what;
        const char* key;
        const char* name;
        uint32_t size;
        int result;
        const char* text;
    };
    // Key and value names match in any letter case. A missing value or key gives 0 and an empty
    // buffer. An 8-byte buffer too small for the value gives 0 with its content left unchecked.
    const Case cases[] = {
        {"present", "SOFTWARE\\Kestmoor\\KX Tessaly", "ProgramFiles", 2048, 1, "C:\\Program Files\\KX Tessaly"},
        {"names in another letter case", "software\\kestmoor\\kx tessaly", "PROGRAMFILES", 2048, 1,
         "C:\\Program Files\\KX Tessaly"},
        {"missing value", "SOFTWARE\\Kestmoor\\KX Tessaly", "version", 2048, 0, ""},
        {"missing key", "SOFTWARE\\Kestmoor\\Other", "ProgramFiles", 2048, 0, ""},
        {"buffer too small", "SOFTWARE\\Kestmoor\\KX Tessaly", "ProgramFiles", 8, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[2048];
        // Filling the buffer with 'x' first means an expected "" can only come from
        // ReadRegistryString writing the terminator.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(c.result, Installation::ReadRegistryString(win::HKEY_LOCAL_MACHINE, c.key, c.name, buffer, c.size));
        if (c.text != nullptr) {
            EXPECT_STREQ(c.text, buffer);
        }
    }
}

// ---------------------------------------------------------------------------
// Earlier versions and program groups

TEST_F(RegistryEntriesTest, FindPreviousVersionKeyTakesTheFirstListedSubkeyInEnumerationOrder) {
    const char* const kOlder = "2.0;3.0;4.0;4.1;5.0;5.1;5.5;5.6";
    const char* const kZrk = "6.0;6.1;6.2";
    struct Case {
        const char* why;
        std::vector<std::string> subkeys;
        const char* programFiles;  // null: no value
        const char* list;
        int result;
        const char* version;  // "" when none is found
        int major;
        int minor;
        const char* oldTargetDir;
        const char* log;
    };
    // A 205-character subkey name is enumerated before "5.6". This shows a later, shorter name is
    // still read whole after a much longer one.
    const std::string longName = "10.0." + std::string(200, 'a');
    // clang-format off
    const Case cases[] = {
        {"the only subkey", {"6.1"}, "C:\\KXT 6.1", kZrk, 1, "6.1", 6, 1, "C:\\KXT 6.1",
         "Retrieving previous target directory from Windows Registry;C:\\KXT 6.1;Success\n"},
        {"after a much longer name", {longName, "5.6"}, "C:\\Old", kOlder, 1, "5.6", 5, 6, "C:\\Old",
         "Retrieving previous target directory from Windows Registry;C:\\Old;Success\n"},
        {"after an equally long name that is not listed", {"5.4", "5.5"}, "C:\\Old", kOlder, 1, "5.5", 5, 5,
         "C:\\Old", "Retrieving previous target directory from Windows Registry;C:\\Old;Success\n"},
        {"the registry's order decides, not the list's", {"6.2", "6.0", "Transport"}, "C:\\Old", "6.2;6.0", 1,
         "6.0", 6, 0, "C:\\Old", "Retrieving previous target directory from Windows Registry;C:\\Old;Success\n"},
        {"names must match exactly", {"6.1.1", "6", "Transport"}, "C:\\Old", kZrk, 0, "", -1, -1, "C:\\before", ""},
        {"no product key", {}, nullptr, kZrk, 0, "", -1, -1, "C:\\before", ""},
        {"a missing ProgramFiles leaves the directory and the log line open", {"6.0"}, nullptr, kZrk, 1, "6.0", 6,
         0, "C:\\before", "Retrieving previous target directory from Windows Registry;"},
        {"an empty ProgramFiles likewise", {"6.0"}, "", kZrk, 1, "6.0", 6, 0, "C:\\before",
         "Retrieving previous target directory from Windows Registry;"},
    };
    // clang-format on
    CmdArgs cmd({"-s"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DeleteKeyTree(kProductKey);
        for (const auto& s : c.subkeys) CreateKey(std::string(kProductKey) + "\\" + s);
        if (c.programFiles) SetString(kProductKey, "ProgramFiles", c.programFiles);
        RegistryInstallation inst(cmd.get(), kSetupDir);
        // The old directory is preset so the cases without a usable "ProgramFiles" can show that
        // it is left untouched.
        inst.ccpOldTargetDir = "C:\\before";
        Mark(inst);
        DynStringList versions;
        versions.Split(c.list, ";");
        // Example: subkey "6.0" without "ProgramFiles" still gives 1, version 6.0, major 6 and
        // minor 0. The directory stays "C:\before", and the log line ends right after "Registry;".
        EXPECT_EQ(c.result, inst.FindPreviousVersionKey(versions));
        EXPECT_STREQ(c.version, inst.ccsPreviousVersion);
        EXPECT_EQ(c.major, inst.GetPreviousMajor());
        EXPECT_EQ(c.minor, inst.GetPreviousMinor());
        EXPECT_STREQ(c.oldTargetDir, inst.GetPreviousTargetDirectory());
        EXPECT_EQ(c.log, Log(inst));
    }
}

// Entries ending in "/" are created as folders. Only folders are appended after the existing
// "default"; the plain file notes.txt is skipped. A null list is accepted without output.
TEST_F(RegistryEntriesTest, ListProgramGroupsAppendsTheFoldersOfCommonPrograms) {
    MakeTree(kPrograms, {"KX Tessaly/readme.lnk", "Accessories/", "notes.txt"});
    DynStringList groups;
    groups.Add("default");
    Installation::ListProgramGroups(&groups);
    EXPECT_STREQ("default;Accessories;KX Tessaly", groups.Join(";"));
    Installation::ListProgramGroups(nullptr);

    // A shell folder that does not exist lists nothing.
    SetString(kShellFoldersKey, "Common Programs", "C:\\nowhere");
    DynStringList none;
    Installation::ListProgramGroups(&none);
    EXPECT_EQ(0, none.Length());
}

// ---------------------------------------------------------------------------
// Writing values

TEST_F(RegistryEntriesTest, SetRegistryValuesWritesEachNameWithTheValueAtItsIndex) {
    // "a" is overwritten and "kept" is not touched, which shows that values not named are left
    // alone.
    SetString("SOFTWARE\\Test", "a", "old");
    SetString("SOFTWARE\\Test", "kept", "kept");
    DynStringList names;
    DynStringList values;
    // Three names but two values. The name without a value at its index, "no value", is not
    // written at all, in either the new key or the existing one.
    names.Split("a;b;no value", ";");
    values.Split("1;C:\\Program Files\\KX Tessaly \xc3\xa4", ";");
    // Writing into "SOFTWARE\Test\New" shows that a missing key is created.
    Installation::SetRegistryValues("SOFTWARE\\Test\\New", names, values);
    Installation::SetRegistryValues("SOFTWARE\\Test", names, values);
    for (const char* key : {"SOFTWARE\\Test\\New", "SOFTWARE\\Test"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ("1", Value(key, "a"));
        EXPECT_EQ("C:\\Program Files\\KX Tessaly \xc3\xa4", Value(key, "b"));
        EXPECT_EQ("<missing>", Value(key, "no value"));
    }
    EXPECT_EQ("kept", Value("SOFTWARE\\Test", "kept"));

    // A refused write leaves everything as it was.
    root_->SetSetting("user", "administrator", "0");
    values.Replace(0, "2");
    Installation::SetRegistryValues("SOFTWARE\\Test", names, values);
    Installation::SetRegistryValues("SOFTWARE\\Refused", names, values);
    EXPECT_EQ("1", Value("SOFTWARE\\Test", "a"));
    EXPECT_EQ("<missing>", KeyTree("SOFTWARE\\Refused"));
}

TEST_F(RegistryEntriesTest, WriteUninstallEntryQuotesAProgramPathWithBlanks) {
    struct Case {
        const char* why;
        const char* command;
        const char* written;
    };
    // The program part ends at the last ".exe" in any letter case. It is quoted only when it
    // contains a blank and is not already quoted. For example, "C:\my.exe files\KXT\SETUP.EXE -r"
    // becomes "\"C:\my.exe files\KXT\SETUP.EXE\" -r". Without any ".exe" the command is written
    // unchanged.
    const Case cases[] = {
        {"a blank in the install directory", "C:\\Program Files\\KX Tessaly\\setup.exe -r",
         "\"C:\\Program Files\\KX Tessaly\\setup.exe\" -r"},
        {"no blank in the program path", "C:\\KXT\\setup.exe -r", "C:\\KXT\\setup.exe -r"},
        {"already quoted", "\"C:\\Program Files\\KX Tessaly\\setup.exe\" -r",
         "\"C:\\Program Files\\KX Tessaly\\setup.exe\" -r"},
        {"the program ends at its last .exe", "C:\\my.exe files\\KXT\\SETUP.EXE -r",
         "\"C:\\my.exe files\\KXT\\SETUP.EXE\" -r"},
        {"no arguments", "C:\\Program Files\\KX Tessaly\\setup.exe", "\"C:\\Program Files\\KX Tessaly\\setup.exe\""},
        {"no program to tell apart", "C:\\Program Files\\KX Tessaly\\setup -r",
         "C:\\Program Files\\KX Tessaly\\setup -r"},
    };
    const std::string key = std::string(kUninstallKey) + "\\KX Tessaly";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The same key is written in every case, so each case also shows that a rewrite replaces
        // UninstallString and keeps DisplayName and DisplayIcon.
        Installation::WriteUninstallEntry("KX Tessaly", c.command, "C:\\Program Files\\KX Tessaly\\tsy_16x16.ico");
        EXPECT_EQ(c.written, Value(key, "UninstallString"));
        EXPECT_EQ("KX Tessaly", Value(key, "DisplayName"));
        EXPECT_EQ("C:\\Program Files\\KX Tessaly\\tsy_16x16.ico", Value(key, "DisplayIcon"));
    }
}

// ---------------------------------------------------------------------------
// Removing old program groups

TEST_F(RegistryEntriesTest, RemoveOldShortcutsAfterAnOldUpgradeRemovesTheFirstExistingCandidate) {
    struct Case {
        const char* why;
        const char* previous;
        std::vector<std::string> entries;  // under Common Programs
        int result;
        std::string left;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"only the last candidate", "6.0", {"KX Tessaly 6.0/a.lnk", "Other/b.lnk"}, 1, "Other/;Other/b.lnk"},
        {"the second before the third", "6.0", {"Tessaly6.0/a.lnk", "KX Tessaly 6.0/a.lnk"}, 1,
         "KX Tessaly 6.0/;KX Tessaly 6.0/a.lnk"},
        {"the first before the others", "6.0", {"KX Tessaly/a.lnk", "Tessaly6.0/", "KX Tessaly 6.0/"}, 1,
         "KX Tessaly 6.0/;Tessaly6.0/"},
        {"a file of a candidate's name is passed by", "6.0", {"KX Tessaly", "Tessaly6.0/a.lnk"}, 1, "KX Tessaly"},
        {"a whole tree with foreign files goes", "6.0", {"KX Tessaly/a.lnk", "KX Tessaly/mine/notes.txt"}, 1, ""},
        {"none of them", "6.0", {"Tessaly6.1/", "Other/"}, 0, "Other/;Tessaly6.1/"},
        {"5.6 formats its own numbers", "5.6", {"Tessaly6.0/", "KX Tessaly 5.6/"}, 1, "Tessaly6.0/"},
        {"6.2 is still an old version", "6.2", {"Tessaly6.2/"}, 1, ""},
        {"6.5 uses the recorded group, here none", "6.5", {"KX Tessaly/", "Tessaly6.5/"}, 0,
         "KX Tessaly/;Tessaly6.5/"},
    };
    // clang-format on
    CmdArgs cmd({"-s", "-l", "de"});
    RegistryInstallation inst(cmd.get(), kSetupDir);
    // One object serves every case. Only the previous version changes, through SetPrevious, while
    // the upgrade flag stays set.
    inst.bUpgrade = 1;
    Mark(inst);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EmptyPrograms();
        MakeTree(kPrograms, c.entries);
        inst.SetPrevious(c.previous);
        EXPECT_EQ(c.result, inst.RemoveOldShortcuts());
        EXPECT_EQ(c.left, Tree(kPrograms));
    }
    // Across all these cases, successful or not, nothing is logged.
    EXPECT_EQ("", Log(inst));

    // A removal that fails leaves the rest for the user.
    EmptyPrograms();
    MakeTree(kPrograms, {"KX Tessaly/a.lnk"});
    inst.SetPrevious("6.0");
    // The first rmdir fails. The group stays, the result is 0, and kManual tells the user to
    // remove it.
    win::testing::FailNth(win::testing::Op::Rmdir, 1, 13);
    EXPECT_EQ(0, inst.RemoveOldShortcuts());
    win::testing::ClearFaults();
    EXPECT_EQ("KX Tessaly/", Tree(kPrograms));
    EXPECT_EQ(kManual, Log(inst));

    // Without the shell folder no candidate is looked for in the current
    // directory.
    MakeTree("C:\\media", {"KX Tessaly/keep.txt"});
    ASSERT_EQ(0, win::_chdir(kSetupDir));
    // An empty Common Programs value means no folder to search. The "KX Tessaly" folder in
    // C:\media keeps its file, so the current directory is not used in its place.
    SetString(kShellFoldersKey, "Common Programs", "");
    EXPECT_EQ(0, inst.RemoveOldShortcuts());
    EXPECT_EQ("keep.txt", Tree("C:\\media\\KX Tessaly"));
}

TEST_F(RegistryEntriesTest, RemoveOldShortcutsRemovesTheRecordedGroup) {
    const std::string group = std::string(kPrograms) + "\\Meine Gruppe";
    // The German catalogue's readme, product and uninstall names, each with ".lnk". These are the
    // files RemoveOldShortcuts may delete from a recorded group.
    const std::vector<std::string> shortcuts = {"Lies mich zuerst.lnk", "KX Tessaly.lnk",
                                                "KX Tessaly l\xc3\xb6schen.lnk"};
    struct Case {
        const char* why;
        int upgrade;
        const char* previous;
        bool recorded;
        std::vector<std::string> extra;  // beside the three shortcuts
        bool readOnly;                   // the shortcuts read-only
        int result;
        std::string left;  // the group's entries, "<missing>" when it is gone
        std::string log;
        const char* held = nullptr;  // a shortcut another program holds open
        bool rmdirFails = false;     // the group's removal fails
    };
    // Logged when the held shortcut cannot be deleted. In those cases kManual follows it.
    const std::string held = "Unable to delete " + group + "\\KX Tessaly.lnk;Failure\n";
    // clang-format off
    const std::vector<Case> cases = {
        {"a fresh install over an earlier run", 0, "", true, {}, false, 1, "<missing>", ""},
        {"read-only shortcuts are made writable", 0, "", true, {}, true, 1, "<missing>", ""},
        {"an upgrade from 6.5", 1, "6.5", true, {}, false, 1, "<missing>", ""},
        {"an upgrade from 7.0", 1, "7.0", true, {}, false, 1, "<missing>", ""},
        {"a foreign file keeps the folder", 0, "", true, {"notes.txt"}, false, 0, "notes.txt", kManual},
        {"no recorded group", 0, "", false, {}, false, 0,
         "KX Tessaly l\xc3\xb6schen.lnk;KX Tessaly.lnk;Lies mich zuerst.lnk", ""},
        // A group that stays with something of the product is still to be
        // removed; beside a foreign file too.
        {"a shortcut that cannot be deleted", 0, "", true, {}, false, -1, "KX Tessaly.lnk", held + kManual,
         "KX Tessaly.lnk"},
        {"the same beside a foreign file", 0, "", true, {"notes.txt"}, false, -1, "KX Tessaly.lnk;notes.txt",
         held + kManual, "KX Tessaly.lnk"},
        {"an emptied group that cannot be removed", 0, "", true, {}, false, -1, "", kManual, nullptr, true},
    };
    // clang-format on
    CmdArgs cmd({"-s", "-l", "de"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EmptyPrograms();
        DeleteKeyTree(kProductKey);
        std::vector<std::string> entries = shortcuts;
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        MakeTree(group, entries);
        if (c.readOnly)
            for (const auto& s : shortcuts)
                fs::permissions(root_->HostPath(group + "\\" + s), fs::perms::owner_write, fs::perm_options::remove);
        if (c.recorded) SetString(kProductKey, "ProgramGroup", group.c_str());
        RegistryInstallation inst(cmd.get(), kSetupDir);
        inst.bUpgrade = c.upgrade;
        inst.SetPrevious(c.previous);
        ASSERT_EQ(0, win::_chdir(kSetupDir));
        Mark(inst);
        // Opening with _SH_DENYRW keeps the file in use, so its deletion fails until fclose.
        FILE* holder = c.held ? win::_fsopen((group + "\\" + c.held).c_str(), "rb", win::_SH_DENYRW) : nullptr;
        if (c.rmdirFails) win::testing::FailNth(win::testing::Op::Rmdir, 1, EACCES);
        EXPECT_EQ(c.result, inst.RemoveOldShortcuts());
        win::testing::ClearFaults();
        if (holder) win::fclose(holder);
        EXPECT_EQ(c.left, Tree(group));
        EXPECT_EQ(c.log, Log(inst));
        // The current directory is left at the group's parent.
        if (c.recorded) {
            // Only when a group was recorded does RemoveOldShortcuts leave the working directory
            // at the group's parent, kPrograms.
            EXPECT_EQ(kPrograms, CurrentDirectory());
        }
    }
}

// GroupStays reports whether a group still has to be removed later. A failed stat, an empty folder
// or a product shortcut keeps it. Only a certain absence, or a folder holding nothing but the
// user's own files, does not.
TEST_F(RegistryEntriesTest, OnlyAGroupThatIsCertainlyGoneOrTheUsersOwnIsNotLeftToRemove) {
    const std::string group = std::string(kPrograms) + "\\Meine Gruppe";
    CmdArgs cmd({"-s", "-l", "de"});
    RegistryInstallation inst(cmd.get(), kSetupDir);
    struct Case {
        const char* why;
        std::vector<std::string> entries;  // in the folder, when there is one
        bool folder;
        bool lookFails;
        bool stays;
    } cases[] = {
        {"gone", {}, false, false, false},
        {"a look that fails is no absence", {}, false, true, true},
        {"empty", {}, true, false, true},
        {"a shortcut of the product", {"KX Tessaly.lnk"}, true, false, true},
        {"only the user's own", {"notes.txt", "mine/"}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EmptyPrograms();
        if (c.folder) MakeTree(group, c.entries);
        // Only the first stat fails, so the group counts as staying whether or not it exists.
        if (c.lookFails) win::testing::FailNth(win::testing::Op::Stat, 1, EIO);
        EXPECT_EQ(c.stays, inst.GroupStays(group.c_str()));
        win::testing::ClearFaults();
    }
}

TEST_F(RegistryEntriesTest, ShortcutsOfEveryCatalogueOfTheSetupDirectoryAreRemoved) {
    // English texts beside the fixture's German ones, and a catalogue whose
    // text would name a place outside the group.
    PutMedia("setup_en.loc",
             "[install]\r\nSID_GUI_INSTALL_README=Read Me\r\nSID_PRODUCT_NAME=KX Tessaly\r\n"
             "SID_UNINSTALL_LINK=Uninstall KX Tessaly\r\n");
    // The French catalogue's readme name would resolve to kPrograms\victim.lnk, outside the group.
    // victim.lnk must survive every case.
    PutMedia("setup_fr.loc", "[install]\r\nSID_GUI_INSTALL_README=..\\victim\r\n");
    const std::string group = std::string(kPrograms) + "\\KX Tessaly";
    const std::vector<std::string> german = {"Lies mich zuerst.lnk", "KX Tessaly.lnk", "KX Tessaly l\xc3\xb6schen.lnk"};
    const std::vector<std::string> english = {"Read Me.lnk", "KX Tessaly.lnk", "Uninstall KX Tessaly.lnk"};
    std::vector<std::string> both = german;
    both.insert(both.end(), english.begin(), english.end());
    std::vector<std::string> withNotes = english;
    withNotes.push_back("notes.txt");
    const std::string unknown = "__unknown_string_id__.lnk";
    struct Case {
        const char* why;
        const char* lang;  // of the removing run
        std::vector<std::string> entries;
        int result;
        std::string left;
        const char* log;
    };
    // Names from every catalogue in the setup directory are removed, whatever the run's language.
    // For example, an English run clears a German group. A foreign file again keeps the folder,
    // with result 0.
    const std::vector<Case> cases = {
        {"a German group removed in English", "en", german, 1, "<missing>", ""},
        {"an English group removed in German", "de", english, 1, "<missing>", ""},
        {"both languages at once", "en", both, 1, "<missing>", ""},
        {"a foreign file keeps the folder", "de", withNotes, 0, "notes.txt", kManual},
        // setup_fr.loc gives no product and no uninstall name.
        {"no file is taken for a name no catalogue gives", "en", {unknown}, 0, unknown, kManual},
    };
    // The product key is recreated in each case with ProgramGroup pointing at the group, so
    // removal always works from the recorded value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EmptyPrograms();
        DeleteKeyTree(kProductKey);
        MakeTree(group, c.entries);
        MakeTree(kPrograms, {"victim.lnk"});
        SetString(kProductKey, "ProgramGroup", group.c_str());
        CmdArgs cmd({"-s", "-l", c.lang});
        RegistryInstallation inst(cmd.get(), kSetupDir);
        Mark(inst);
        EXPECT_EQ(c.result, inst.RemoveOldShortcuts());
        EXPECT_EQ(c.left, Tree(group));
        EXPECT_EQ(c.log, Log(inst));
        EXPECT_TRUE(fs::exists(root_->HostPath(std::string(kPrograms) + "\\victim.lnk")));
    }
}

// Installing in one language first deletes the other catalogue's shortcut names from the group. It
// then makes its own and leaves foreign files such as notes.txt in place.
TEST_F(RegistryEntriesTest, CreateProgramGroupReplacesTheShortcutsOfAnotherLanguage) {
    PutMedia("setup_en.loc",
             "[install]\r\nSID_GUI_INSTALL_README=Read Me\r\nSID_PRODUCT_NAME=KX Tessaly\r\n"
             "SID_UNINSTALL_LINK=Uninstall KX Tessaly\r\n");
    const std::string target = "C:\\Program Files\\KX Tessaly";
    const std::string group = std::string(kPrograms) + "\\KX Tessaly";
    MakeTree(target, {"setup.exe"});
    struct Case {
        const char* why;
        const char* lang;                  // of the installing run
        std::vector<std::string> entries;  // in the group before
        std::string left;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"English over German", "en", {"Lies mich zuerst.lnk", "KX Tessaly.lnk", "KX Tessaly l\xc3\xb6schen.lnk"},
         "KX Tessaly.lnk;Read Me.lnk;Uninstall KX Tessaly.lnk"},
        {"German over English, a foreign file kept", "de",
         {"Read Me.lnk", "KX Tessaly.lnk", "Uninstall KX Tessaly.lnk", "notes.txt"},
         "KX Tessaly l\xc3\xb6schen.lnk;KX Tessaly.lnk;Lies mich zuerst.lnk;notes.txt"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EmptyPrograms();
        MakeTree(group, c.entries);
        CmdArgs cmd({"-s", "-l", c.lang});
        RegistryInstallation inst(cmd.get(), kSetupDir);
        inst.ccpTargetDirectory = target.c_str();
        inst.ccsOwnVersion = "7.0";
        inst.SetProgramGroup("KX Tessaly");
        inst.CreateProgramGroup();
        EXPECT_EQ(c.left, Tree(group));
    }
}

// This catalogue has no SID_PRODUCT_NAME. The shortcut that needs that name is skipped, its read
// failure is logged, and the other two are still made.
TEST_F(RegistryEntriesTest, AShortcutWhoseNameTheCatalogueDoesNotGiveIsNotMade) {
    PutMedia("setup_en.loc", "[install]\r\nSID_GUI_INSTALL_README=Read Me\r\nSID_UNINSTALL_LINK=Uninstall\r\n");
    const std::string group = std::string(kPrograms) + "\\KX Tessaly";
    CmdArgs cmd({"-s", "-l", "en"});
    RegistryInstallation inst(cmd.get(), kSetupDir);
    inst.ccpTargetDirectory = "C:\\KXT";
    inst.ccsOwnVersion = "7.0";
    inst.SetProgramGroup("KX Tessaly");
    Mark(inst);
    // Shortcuts do not count.
    EXPECT_EQ(1, inst.CreateProgramGroup());
    EXPECT_EQ("Read Me.lnk;Uninstall.lnk", Tree(group));
    const std::string log = Log(inst);
    EXPECT_NE(std::string::npos, log.find("Creating shortcut to internet file.\n"
                                          "Unable to read SID_PRODUCT_NAME from C:\\media\\setup_en.loc;Failure\n"
                                          "Creating shortcut to the uninstall.\n"))
        << log;
    // The placeholder for a missing string must not reach the log, nor, through it, a file name.
    EXPECT_EQ(std::string::npos, log.find("__unknown_string_id__")) << log;
}

// ---------------------------------------------------------------------------
// Registry clean-up

TEST_F(RegistryEntriesTest, RemoveRegistryEntriesRemovesExactlyTheProductsKeys) {
    // The info directory holds one folder per brace-named uninstall entry. Only the folder of the
    // entry deleted as the product's may go.
    const std::string info = "C:\\Program Files\\InstallShield Installation Information";
    const std::string foreign = "{11111111-2222-3333-4444-555555555555}";
    const std::string old = "{AAAAAAAA-2222-3333-4444-555555555555}";
    struct Case {
        const char* why;
        int upgrade;
        const char* previous;
        const char* makerKeys;
        const char* uninstallKeys;
        const char* productVersion;
    };
    const std::string u = std::string(kUninstallKey);
    // After an upgrade from 6.1 the whole product key goes, with the "KX Tessaly" and "KX Tessaly
    // 6.1" entries and the brace entry whose DisplayName matches in another letter case. Without
    // an upgrade the product key, its subkeys, its "version" and the 6.1 entry stay. In both cases
    // the other product and "KX Tessaly 6.0" stay.
    const Case cases[] = {
        {"after an upgrade from 6.1", 1, "6.1", "Other Product",
         "KX Tessaly 6.0;Other;{11111111-2222-3333-4444-555555555555}", "<missing>"},
        {"without an upgrade the product key keeps its subkeys", 0, "6.1",
         "KX Tessaly;Other Product;KX Tessaly\\6.1;KX Tessaly\\Transport",
         "KX Tessaly 6.0;KX Tessaly 6.1;Other;{11111111-2222-3333-4444-555555555555}", "7.0"},
    };
    CmdArgs cmd({"-s"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DeleteKeyTree("SOFTWARE\\Kestmoor");
        // Only the uninstall key's subkeys are deleted, so the uninstall key itself always exists
        // and KeyTree lists entries rather than "<missing>".
        for (const auto& s : Subkeys(u)) DeleteKeyTree(u + "\\" + s);
        fs::remove_all(root_->HostPath(info));
        SetString(kProductKey, "version", "7.0");
        SetString(std::string(kProductKey) + "\\6.1", "ProgramFiles", "C:\\KXT");
        SetString(std::string(kProductKey) + "\\Transport", "x", "y");
        SetString("SOFTWARE\\Kestmoor\\Other Product", "version", "1.0");
        for (const char* entry : {"KX Tessaly", "KX Tessaly 6.1", "KX Tessaly 6.0", "Other"})
            SetString(u + "\\" + entry, "DisplayName", entry);
        SetString(u + "\\" + foreign, "DisplayName", "Other Product");
        SetString(u + "\\" + old, "DisplayName", "kx TESSALY");
        MakeTree(info, {foreign + "/setup.ini", old + "/setup.ini", old + "/sub/data.bin"});

        RegistryInstallation inst(cmd.get(), kSetupDir);
        inst.bUpgrade = c.upgrade;
        inst.SetPrevious(c.previous);
        Mark(inst);
        // A key that keeps subkeys of its own is no failed deletion.
        EXPECT_EQ(1, inst.RemoveRegistryEntries());
        EXPECT_EQ("", Log(inst));
        EXPECT_EQ(c.makerKeys, KeyTree("SOFTWARE\\Kestmoor"));
        EXPECT_EQ(c.uninstallKeys, KeyTree(u));
        EXPECT_EQ(c.productVersion, Value(kProductKey, "version"));
        EXPECT_EQ(foreign + "/;" + foreign + "/setup.ini", Tree(info));
    }
}

// Each save of the registry failing in turn: the deletion it carried is
// logged by its key and the result says so; the keys that could go are gone,
// and the next clean-up deletes what stayed.
TEST_F(RegistryEntriesTest, ADeletionThatFailsIsLoggedAndTheNextCleanUpCompletesIt) {
    // The emulated registry saves itself with one rename per key deletion. Failing each rename in
    // turn checks every deletion's error path.
    const std::string u = std::string(kUninstallKey);
    const std::string old = "{AAAAAAAA-2222-3333-4444-555555555555}";
    // The keys the clean-up after an upgrade from 5.6 deletes, each a save
    // of the registry of its own.
    const std::vector<std::string> deleted = {
        std::string(kProductKey) + "\\5.6",
        std::string(kProductKey) + "\\Transport",
        kProductKey,
        u + "\\KX Tessaly",
        u + "\\KX Tessaly 5.6",
        u + "\\" + old,
    };
    // Rebuilds the state of a machine upgraded from 5.6 before every run, so each failing run
    // starts from the same keys.
    auto put = [&] {
        DeleteKeyTree("SOFTWARE\\Kestmoor");
        for (const auto& s : Subkeys(u)) DeleteKeyTree(u + "\\" + s);
        SetString(kProductKey, "ProgramFiles", "C:\\Program Files\\Tessaly 5.6");
        CreateKey(std::string(kProductKey) + "\\5.6");
        SetString(std::string(kProductKey) + "\\Transport", "x", "y");
        for (const char* entry : {"KX Tessaly", "KX Tessaly 5.6", "Other"})
            SetString(u + "\\" + entry, "DisplayName", entry);
        SetString(u + "\\" + old, "DisplayName", "KX Tessaly");
    };
    // What stays with a key that stays, so that a run finds it again: the
    // previous version's key with its entry (the next run takes the upgrade
    // up again), the product's entry with the product key (it runs the
    // removal that finishes).
    const std::map<std::string, std::string> keptWith = {
        {u + "\\KX Tessaly 5.6", std::string(kProductKey) + "\\5.6"},
        {kProductKey, u + "\\KX Tessaly"},
    };
    // Uses KeyTree only to tell whether a key exists, since it returns "<missing>" only for a key
    // that cannot be opened.
    auto exists = [](const std::string& key) { return KeyTree(key) != "<missing>"; };
    CmdArgs cmd({"-s"});
    RegistryInstallation inst(cmd.get(), kSetupDir);
    inst.bUpgrade = 1;
    inst.SetPrevious("5.6");

    put();
    // The counts are reset so the rename count below covers exactly one successful clean-up. That
    // count must equal the six deletions listed.
    win::testing::ResetCounts();
    ASSERT_EQ(1, inst.RemoveRegistryEntries());
    const int saves = win::testing::CallCount(win::testing::Op::Rename);
    ASSERT_EQ(deleted.size(), static_cast<size_t>(saves));
    std::set<std::string> named;
    for (int n = 1; n <= saves; ++n) {
        SCOPED_TRACE("save #" + std::to_string(n) + " failing");
        put();
        Mark(inst);
        win::testing::FailNth(win::testing::Op::Rename, n, EIO);
        EXPECT_EQ(0, inst.RemoveRegistryEntries());
        win::testing::ClearFaults();
        // One key stayed and is named; the others went, but for the parent
        // it keeps and the key that finds it again.
        const std::string log = Log(inst);
        const std::string head = "Unable to delete the registry key HKEY_LOCAL_MACHINE\\";
        ASSERT_EQ(0u, log.find(head)) << log;
        // The key named between the fixed head and ";Failure\n". The log must consist of that one
        // line and nothing else.
        const std::string stayed = log.substr(head.size(), log.find(";Failure\n") - head.size());
        EXPECT_EQ(head + stayed + ";Failure\n", log);
        named.insert(stayed);
        std::vector<std::string> left = {stayed};
        // Some keys keep a partner so a later run finds them again. For example, when the "KX
        // Tessaly 5.6" entry stays, the product key's 5.6 subkey must stay too.
        if (keptWith.count(stayed)) left.push_back(keptWith.at(stayed));
        for (const std::string& key : deleted) {
            bool kept = false;
            // A listed key is expected to exist exactly when it is a kept key or an ancestor of
            // one. For example, a kept "<product>\5.6" keeps the product key, because the path
            // starts with the product key followed by "\".
            for (const std::string& l : left) kept = kept || key == l || l.compare(0, key.size() + 1, key + "\\") == 0;
            EXPECT_EQ(kept, exists(key)) << key;
        }
        EXPECT_TRUE(exists(u + "\\Other"));

        // A second clean-up without faults must succeed silently and remove every listed key,
        // completing what the failed run left.
        Mark(inst);
        EXPECT_EQ(1, inst.RemoveRegistryEntries());
        EXPECT_EQ("", Log(inst));
        for (const std::string& key : deleted) EXPECT_FALSE(exists(key)) << key;
    }
    // Across all runs, each of the six keys must have been named as the one that stayed exactly
    // once.
    EXPECT_EQ(std::set<std::string>(deleted.begin(), deleted.end()), named);
}

TEST_F(RegistryEntriesTest, FindOldUninstallEntryMatchesTheDisplayNameInAnyLetterCase) {
    const std::string u = std::string(kUninstallKey);
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, std::string>> entries;  // name, DisplayName
        int result;
        const char* name;
    };
    // Only subkeys whose name begins with "{" count, and their DisplayName must equal the product
    // name in any letter case. The first match in enumeration order wins, so {B} is found before
    // {C}.
    const std::vector<Case> cases = {
        {"letter case does not matter", {{"{B}", "kx tessaly"}}, 1, "{B}"},
        {"the first in enumeration order", {{"{C}", "KX Tessaly"}, {"{B}", "KX TESSALY"}}, 1, "{B}"},
        {"the name must begin with a brace", {{"KX Tessaly", "KX Tessaly"}, {"B}", "KX Tessaly"}}, 0, ""},
        {"another display name", {{"{A}", "KX Tessaly 6.0"}, {"{B}", ""}}, 0, ""},
        {"no display name", {{"{A}", ""}}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (const auto& s : Subkeys(u)) DeleteKeyTree(u + "\\" + s);
        for (const auto& e : c.entries) {
            if (e.second.empty())
                CreateKey(u + "\\" + e.first);
            else
                SetString(u + "\\" + e.first, "DisplayName", e.second.c_str());
        }
        // When nothing is found, the output string must keep its previous content.
        String name("unchanged");
        EXPECT_EQ(c.result, Installation::FindOldUninstallEntry(&name));
        EXPECT_STREQ(c.result ? c.name : "unchanged", name);
        // A null output pointer is accepted and gives the same result.
        EXPECT_EQ(c.result, Installation::FindOldUninstallEntry(nullptr));
    }
}

TEST_F(RegistryEntriesTest, AnEntryNameThatIsNoFolderNameDeletesNoFolder) {
    // Registry key names may hold "/", which a path takes as a separator.
    const std::string hostile = "{x/../../../victim}";
    MakeTree("C:\\victim}", {"data.txt"});
    MakeTree("C:\\victim", {"data.txt"});
    SetString(std::string(kUninstallKey) + "\\" + hostile, "DisplayName", "KX Tessaly");
    CmdArgs cmd({"-s"});
    RegistryInstallation inst(cmd.get(), kSetupDir);
    Mark(inst);
    inst.RemoveRegistryEntries();
    EXPECT_EQ("<missing>", KeyTree(std::string(kUninstallKey) + "\\" + hostile));
    EXPECT_EQ("data.txt", Tree("C:\\victim}"));
    EXPECT_EQ("data.txt", Tree("C:\\victim"));
    EXPECT_EQ("The uninstall entry " + hostile + " names no single folder.  Skipping its folder ...\n", Log(inst));
}

// ---------------------------------------------------------------------------
// Program group and shortcuts

TEST_F(RegistryEntriesTest, CreateProgramGroupMakesTheGroupItsShortcutsAndValues) {
    // Reading the .lnk fields requires the lnkinfo tool. Without it the test stops here with the
    // hint.
    ASSERT_EQ("", LnkinfoMissing()) << "scripts/deps.sh installs lnkinfo (liblnk-utils)";
    const std::string target = "C:\\Program Files\\KX Tessaly";
    const std::string group = std::string(kPrograms) + "\\Kestmoor\\KX Tessaly";
    const std::string url = "C:\\WINDOWS\\system32\\KX Tessaly.url";
    PutMedia("tsy_16x16.ico", "product icon");
    PutMedia("tsy_uninstall_16x16.ico", "uninstall icon");
    MakeTree(target, {"setup.exe"});
    CmdArgs cmd({"-s", "-l", "de"});
    RegistryInstallation inst(cmd.get(), kSetupDir);
    inst.ccpTargetDirectory = target.c_str();
    inst.ccsMachineName = "host1";
    inst.SetWebPort(8123);
    inst.ccsOwnVersion = "7.0";
    inst.SetProgramGroup("Kestmoor\\KX Tessaly");
    Mark(inst);
    inst.CreateProgramGroup();

    EXPECT_EQ("7.0", Value(kProductKey, "version"));
    EXPECT_EQ(group, Value(kProductKey, "ProgramGroup"));
    // SetProgramGroup's value is relative to Common Programs, so "Kestmoor\KX Tessaly" creates
    // both folder levels.
    EXPECT_EQ(
        "Kestmoor/;Kestmoor/KX Tessaly/;Kestmoor/KX Tessaly/KX Tessaly l\xc3\xb6schen.lnk;"
        "Kestmoor/KX Tessaly/KX Tessaly.lnk;Kestmoor/KX Tessaly/Lies mich zuerst.lnk",
        Tree(kPrograms));
    EXPECT_EQ("[InternetShortcut]\r\nURL=http://host1:8123/\r\n", ReadWin(url.c_str()));
    EXPECT_STREQ("http://host1:8123/", inst.ccsStartUrl);
    EXPECT_EQ("product icon", ReadWin((target + "\\tsy_16x16.ico").c_str()));
    EXPECT_EQ("uninstall icon", ReadWin((target + "\\tsy_uninstall_16x16.ico").c_str()));

    struct Expected {
        const char* file;
        std::string target;
        const char* arguments;
        std::string icon;
    };
    // The readme shortcut points at the language's readme under doc. The product shortcut points
    // at the .url file with the product icon. The uninstall shortcut runs setup.exe with "-r" and
    // the uninstall icon.
    const Expected shortcuts[] = {
        {"Lies mich zuerst.lnk", target + "\\doc\\readme_de.txt", "", ""},
        {"KX Tessaly.lnk", url, "", target + "\\tsy_16x16.ico"},
        {"KX Tessaly l\xc3\xb6schen.lnk", target + "\\setup.exe", "-r", target + "\\tsy_uninstall_16x16.ico"},
    };
    for (const Expected& e : shortcuts) {
        SCOPED_TRACE(e.file);
        LnkFields f;
        std::string error;
        ASSERT_TRUE(ReadLnk(group + "\\" + e.file, f, &error)) << error;
        // Each link's description repeats its target path. The working directory is always the
        // install directory.
        EXPECT_EQ(e.target, f.localPath);
        EXPECT_EQ(e.target, f.description);
        EXPECT_EQ(e.arguments, f.arguments);
        EXPECT_EQ(e.icon, f.iconLocation);
        EXPECT_EQ(0, f.iconIndex);
        EXPECT_EQ(target, f.workingDirectory);
        EXPECT_EQ(5u, f.showCommand);
    }
    EXPECT_EQ(
        "Adding program group and version registry values.\n"
        "Creating shortcut to the Readme file.\n"
        "SetupShortcut: Shortcut path = " +
            target +
            "\\doc\\readme_de.txt.\n"
            "SetupShortcut: Shortcut location = " +
            group +
            "\\Lies mich zuerst.lnk.\n"
            "Creating internet shortcut file.\n"
            "Creating shortcut to internet file.\n"
            "SetupShortcut: Shortcut path = " +
            url +
            ".\n"
            "SetupShortcut: Shortcut location = " +
            group +
            "\\KX Tessaly.lnk.\n"
            "Creating shortcut to the uninstall.\n"
            "SetupShortcut: Shortcut path = " +
            target +
            "\\setup.exe.\n"
            "SetupShortcut: Shortcut location = " +
            group + "\\KX Tessaly l\xc3\xb6schen.lnk.\n",
        Log(inst));
    // Every CoInitialize was matched by its CoUninitialize.
    EXPECT_EQ(win::S_OK, win::CoInitialize(nullptr));
    win::CoUninitialize();

    // The removal after this run finds the same names.
    EXPECT_EQ(1, inst.RemoveOldShortcuts());
    EXPECT_EQ("Kestmoor/", Tree(kPrograms));
}

TEST_F(RegistryEntriesTest, EachShortcutFailureIsLoggedAndTheNextShortcutIsStillMade) {
    const std::string folder = "C:\\group";
    const std::string link = folder + "\\Link.lnk";
    const std::string url = folder + "\\Start.url";
    const char* const kWriteUrl = "Failed to write internet file information to the internet file location.\n";
    const std::string longName(260, 'n');
    struct Case {
        const char* why;
        const char* failSwitch;  // machine.ini [fail] key, "" for none
        bool internet;           // the internet shortcut, else a shell link
        std::string name;        // of the shell link
        const char* line;
        bool made;  // the file exists after the failure
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"COM cannot start", "CoInitialize", false, "Link", "Failed to initialize the COM library.\n", false},
        {"no shell link object", "CreateShellLink", false, "Link", "Failed to create the shortcut.\n", false},
        {"no IPersistFile", "QueryInterface", false, "Link", "Failed to write shortcut to the shortcut location.\n",
         false},
        {"the target is refused and the rest goes on", "SetPath", false, "Link",
         "SetupShortcut::Error, could not set path to shortcut.\n", true},
        {"the save fails", "Save", false, "Link", "SetupShortcut::Error, could not save path for shortcut.\n",
         false},
        {"a location too long for a file name", "", false, longName,
         "SetupShortcut::Error, could not save path for shortcut.\n", false},
        {"COM cannot start for the URL", "CoInitialize", true, "", "Failed to initialize the COM library.\n", false},
        {"no internet shortcut object", "CreateInternetShortcut", true, "",
         "Failed to create the internet shortcut file.\n", false},
        {"no IPersistFile for the URL", "QueryInterface", true, "", kWriteUrl, false},
        {"the URL's save fails", "Save", true, "", kWriteUrl, false},
    };
    // clang-format on
    win::_mkdir(folder.c_str());
    CmdArgs cmd({"-s"});
    RegistryInstallation inst(cmd.get(), kSetupDir);
    inst.ccpTargetDirectory = "C:\\KXT";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        win::DeleteFileA(link.c_str());
        win::DeleteFileA(url.c_str());
        // The switch is turned off again before the follow-up, so the next shortcut runs without
        // the fault.
        if (c.failSwitch[0]) root_->SetSetting("fail", c.failSwitch, "1");
        Mark(inst);
        std::string lines;
        if (c.internet) {
            inst.CreateInternetShortcut("http://host1:8000/", url.c_str());
        } else {
            inst.SetupShortcut(folder.c_str(), "C:\\KXT\\setup.exe", "-r", c.name.c_str(), nullptr);
            lines =
                "SetupShortcut: Shortcut path = C:\\KXT\\setup.exe.\n"
                "SetupShortcut: Shortcut location = " +
                folder + "\\" + c.name + ".lnk.\n";
        }
        // A shell link always logs its path and location first, then the one failure line. An
        // internet shortcut logs only the failure.
        EXPECT_EQ(lines + c.line, Log(inst));
        EXPECT_EQ(c.made, ReadWin(c.internet ? url.c_str() : link.c_str()) != "<missing>");
        if (c.failSwitch[0]) root_->SetSetting("fail", c.failSwitch, "0");
        // COM is left as it was found: the next start is the first again.
        EXPECT_EQ(win::S_OK, win::CoInitialize(nullptr));
        win::CoUninitialize();

        // The next shortcut is made.
        Mark(inst);
        // The same object makes a working shortcut right after the failure. The failure left no
        // state behind.
        if (c.internet) {
            inst.CreateInternetShortcut("http://host1:8000/", url.c_str());
            EXPECT_EQ("[InternetShortcut]\r\nURL=http://host1:8000/\r\n", ReadWin(url.c_str()));
            EXPECT_EQ("", Log(inst));
        } else {
            inst.SetupShortcut(folder.c_str(), "C:\\KXT\\setup.exe", "-r", "Link", nullptr);
            EXPECT_NE("<missing>", ReadWin(link.c_str()));
            EXPECT_EQ(std::string::npos, Log(inst).find("Fail")) << Log(inst);
        }
    }
}

TEST_F(RegistryEntriesTest, AFailingKindOfShortcutLeavesTheOtherKindToBeMade) {
    struct Case {
        const char* failSwitch;
        const char* group;  // the group's entries afterwards
        bool urlMade;
        const char* line;  // logged once per failed shortcut
        size_t failures;
    };
    // A shell-link failure happens once for each of the three .lnk files while the .url file is
    // still made. A failing internet shortcut happens once and leaves all three links made.
    const Case cases[] = {
        {"CreateShellLink", "", true, "Failed to create the shortcut.\n", 3},
        {"CreateInternetShortcut", "KX Tessaly l\xc3\xb6schen.lnk;KX Tessaly.lnk;Lies mich zuerst.lnk", false,
         "Failed to create the internet shortcut file.\n", 1},
    };
    const std::string group = std::string(kPrograms) + "\\KX Tessaly";
    const char* const url = "C:\\WINDOWS\\system32\\KX Tessaly.url";
    CmdArgs cmd({"-s", "-l", "de"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failSwitch);
        EmptyPrograms();
        win::DeleteFileA(url);
        root_->SetSetting("fail", c.failSwitch, "1");
        RegistryInstallation inst(cmd.get(), kSetupDir);
        inst.ccpTargetDirectory = "C:\\KXT";
        inst.SetProgramGroup("KX Tessaly");
        Mark(inst);
        inst.CreateProgramGroup();
        root_->SetSetting("fail", c.failSwitch, "0");
        EXPECT_EQ(c.group, Tree(group));
        EXPECT_EQ(c.urlMade, ReadWin(url) != "<missing>");
        const std::string log = Log(inst);
        size_t count = 0;
        // Counts every occurrence of the failure line. The search restarts one character past each
        // match.
        for (size_t at = log.find(c.line); at != std::string::npos; at = log.find(c.line, at + 1)) ++count;
        EXPECT_EQ(c.failures, count) << log;
    }
}

}  // namespace
