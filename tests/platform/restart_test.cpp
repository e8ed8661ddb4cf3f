// Restarts of the emulated machine: the winrestart program applying pending
// file operations, ExitWindowsEx recording requests, and the process token.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win.h"
#include "support/restart.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace {

using win::DWORD;

// The machine key whose PendingFileRenameOperations value holds the delayed file operations.
const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// A file or directory exists when its attributes can be read, i.e. GetFileAttributesA does not
// give INVALID_FILE_ATTRIBUTES.
bool Exists(const std::string& winPath) {
    return win::GetFileAttributesA(winPath.c_str()) != win::INVALID_FILE_ATTRIBUTES;
}

// Whether PendingFileRenameOperations exists.
bool PendingValueExists() {
    win::HKEY key;
    // If the key cannot be opened, the value counts as absent.
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kSessionManager, 0, win::KEY_QUERY_VALUE, &key) != 0) return false;
    DWORD size = 0;
    // A size-only query is enough to tell whether the value is there.
    bool found = win::RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) == 0;
    win::RegCloseKey(key);
    return found;
}

// A null target marks the path for deletion at restart. Because the ASSERT sits in a void helper,
// a failure ends only this helper, and the calling test goes on.
void MarkDelete(const std::string& winPath) {
    ASSERT_TRUE(win::MoveFileExA(winPath.c_str(), nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT)) << winPath;
}

// Marks a rename at restart, adding MOVEFILE_REPLACE_EXISTING only when replace is set.
void MarkRename(const std::string& from, const std::string& to, bool replace) {
    ASSERT_TRUE(win::MoveFileExA(from.c_str(), to.c_str(),
                                 win::MOVEFILE_DELAY_UNTIL_REBOOT | (replace ? win::MOVEFILE_REPLACE_EXISTING : 0)))
        << from;
}

// Runs one removal's worth of marks, seven files and then their directory, both without and with a
// file the removal does not know about.
TEST(RestartTest, AppliesTheMarksOfARemoval) {
    const std::string dir = "C:\\Program Files\\KX Tessaly";
    // What a removal leaves marked: seven files, then their directory.
    // clang-format off
    const std::vector<std::string> files = {
        "C:\\WINDOWS\\TEMP\\tsyinstall.log", dir + "\\tsyinstall.log", dir + "\\setup_en.loc", dir + "\\setup_de.loc",
        dir + "\\install.ini",           dir + "\\setup.exe",      dir + "\\VERSION"};
    // clang-format on
    struct Case {
        const char* reason;
        // Whether an unmarked notes.txt is also put in the directory.
        bool foreignFile;
        // The one summary line the restart log must hold for this case.
        const char* logLine;
    } cases[] = {
        {"the directory goes once its files are gone", false, "Restart operations=8 applied=8 skipped=0"},
        {"a foreign file keeps the directory", true, "Restart operations=8 applied=7 skipped=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Each case gets its own TestRoot, so marks and logs from one case cannot reach the next.
        TestRoot root;
        ASSERT_TRUE(win::CreateDirectoryA(dir.c_str(), nullptr));
        for (const std::string& f : files) WriteWin(f.c_str(), "x");
        // Copied from read-only media; the restart deletes it all the same.
        ASSERT_TRUE(win::SetFileAttributesA((dir + "\\setup.exe").c_str(), win::FILE_ATTRIBUTE_READONLY));
        if (c.foreignFile) WriteWin((dir + "\\notes.txt").c_str(), "mine");
        // The files are marked before their directory, so at restart the directory delete comes
        // after its files are gone.
        for (const std::string& f : files) MarkDelete(f);
        MarkDelete(dir);

        std::string output;
        // The restart must exit with 0 even when one operation is skipped.
        ASSERT_EQ(RunRestart(&output), 0) << output;
        for (const std::string& f : files) EXPECT_FALSE(Exists(f)) << f;
        // The directory survives only when the foreign file was in it. Its skip is reported with
        // the error code in the output.
        EXPECT_EQ(Exists(dir), c.foreignFile);
        if (c.foreignFile) {
            EXPECT_EQ(ReadWin((dir + "\\notes.txt").c_str()), "mine");
            EXPECT_NE(output.find("skipped delete of " + dir + ": error 145\n"), std::string::npos) << output;
        } else {
            EXPECT_NE(output.find("removed directory " + dir + "\n"), std::string::npos) << output;
        }
        // The read-only setup.exe is deleted all the same.
        EXPECT_NE(output.find("deleted " + dir + "\\setup.exe\n"), std::string::npos) << output;
        // After a restart the pending value is gone, whether or not every operation applied.
        EXPECT_FALSE(PendingValueExists());
        // 8 operations: seven files and the directory.
        EXPECT_EQ(RestartLog(root), std::vector<std::string>{c.logLine});
    }
}

// Renames are applied in marking order. A rename onto an existing file needs
// MOVEFILE_REPLACE_EXISTING; without it the rename is skipped and both files stay as they were.
TEST(RestartTest, RenamesInOrderHonouringReplaceExisting) {
    TestRoot root;
    ASSERT_TRUE(win::CreateDirectoryA("C:\\app", nullptr));
    struct File {
        const char* path;
        const char* content;
    } before[] = {{"C:\\app\\old.dll", "old"}, {"C:\\app\\new.dll", "new"}, {"C:\\app\\a.txt", "a"},
                  {"C:\\app\\b.txt", "b"},     {"C:\\app\\c.txt", "c"},     {"C:\\app\\d.txt", "d"}};
    for (const File& f : before) WriteWin(f.path, f.content);
    MarkDelete("C:\\app\\old.dll");
    MarkRename("C:\\app\\new.dll", "C:\\app\\old.dll", false);  // free by then
    MarkRename("C:\\app\\a.txt", "C:\\app\\b.txt", false);      // b.txt stands in the way
    // d.txt exists, but the replace flag lets c.txt take its place.
    MarkRename("C:\\app\\c.txt", "C:\\app\\d.txt", true);

    ASSERT_EQ(RunRestart(), 0);
    struct Expect {
        const char* reason;
        const char* path;
        const char* content;
    } after[] = {
        {"renamed into the name deleted before it", "C:\\app\\old.dll", "new"},
        {"renamed away", "C:\\app\\new.dll", "<missing>"},
        {"not replaced without the flag", "C:\\app\\b.txt", "b"},
        {"kept when its rename was skipped", "C:\\app\\a.txt", "a"},
        {"replaced with the flag", "C:\\app\\d.txt", "c"},
        {"moved onto the replaced file", "C:\\app\\c.txt", "<missing>"},
    };
    // "<missing>" is what the table expects for a path that must no longer exist.
    for (const Expect& e : after) EXPECT_EQ(ReadWin(e.path), e.content) << e.reason;
    EXPECT_FALSE(PendingValueExists()) << "a skipped operation is dropped, as at a Windows start";
    // 4 operations: one delete and three renames. Only a.txt onto b.txt was skipped.
    EXPECT_EQ(RestartLog(root), std::vector<std::string>{"Restart operations=4 applied=3 skipped=1"});
}

// The restart still applies a delete with the administrator setting at 0 and the RegistryWrite
// switch set, two settings that make other programs' machine writes fail in the registry tests.
TEST(RestartTest, RunsAsTheSystemWhateverTheMachineRefusesPrograms) {
    TestRoot root;
    WriteWin("C:\\gone.txt", "x");
    MarkDelete("C:\\gone.txt");
    root.SetSetting("user", "administrator", "0");
    root.SetSetting("fail", "RegistryWrite", "5");
    ASSERT_EQ(RunRestart(), 0);
    EXPECT_FALSE(Exists("C:\\gone.txt"));
    EXPECT_FALSE(PendingValueExists());
    // Nothing pending: still a restart.
    ASSERT_EQ(RunRestart(), 0);
    // Both runs are logged in order, the second with zero operations.
    EXPECT_EQ(RestartLog(root), (std::vector<std::string>{"Restart operations=1 applied=1 skipped=0",
                                                          "Restart operations=0 applied=0 skipped=0"}));
}

// What a program does to restart Windows: enable the shutdown privilege, then
// ask, whatever the privilege calls gave.
struct RebootSteps {
    // The BOOL each call returned, kept so tests can check every step.
    win::BOOL open, lookup, adjust, exit;
    // GetLastError read right after AdjustTokenPrivileges and right after ExitWindowsEx.
    DWORD adjustError, exitError;
};

// Opens the process token, looks up SE_SHUTDOWN_NAME and enables it, then calls ExitWindowsEx with
// the given flags. Every step runs even when an earlier one failed, so tests see how each call
// behaves.
RebootSteps Reboot(win::UINT flags = win::EWX_REBOOT) {
    RebootSteps s;
    win::HANDLE token = nullptr;
    win::LUID luid = {0, 0};
    s.open = win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token);
    s.lookup = win::LookupPrivilegeValueA(nullptr, win::SE_SHUTDOWN_NAME, &luid);
    win::TOKEN_PRIVILEGES tp;
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Luid = luid;
    tp.Privileges[0].Attributes = win::SE_PRIVILEGE_ENABLED;
    // No buffer for the earlier state, so the buffer length is 0.
    s.adjust = win::AdjustTokenPrivileges(token, win::FALSE, &tp, 0, nullptr, nullptr);
    // Read at once: AdjustTokenPrivileges can return TRUE while still setting an error, and the
    // next call would overwrite it.
    s.adjustError = win::GetLastError();
    s.exit = win::ExitWindowsEx(flags, 0);
    s.exitError = win::GetLastError();
    // Only a handle that was opened is closed, and closing it must succeed.
    if (s.open) {
        EXPECT_TRUE(win::CloseHandle(token));
    }
    return s;
}

// Every accepted ExitWindowsEx call adds one line to the restart log with its flags, their names
// and the reason. A refused call adds nothing.
TEST(ExitWindowsExTest, RecordsEachRequestWithItsFlags) {
    TestRoot root;
    // Without the privilege enabled nothing is recorded; a log-off needs none.
    EXPECT_FALSE(win::ExitWindowsEx(win::EWX_REBOOT, 0));
    EXPECT_EQ(win::GetLastError(), win::ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_TRUE(win::ExitWindowsEx(win::EWX_LOGOFF, 0));
    RebootSteps s = Reboot();
    EXPECT_TRUE(s.open && s.lookup && s.adjust && s.exit);
    EXPECT_EQ(s.adjustError, win::ERROR_SUCCESS);
    // flags and reason go to ExitWindowsEx. ok is whether the call must succeed; line is the log
    // line it then adds.
    struct Case {
        win::UINT flags;
        DWORD reason;
        bool ok;
        const char* line;  // recorded when ok
        // clang-format off
    } cases[] = {
        {win::EWX_SHUTDOWN | win::EWX_POWEROFF | win::EWX_FORCE, 0x80020003u, true,
         "ExitWindowsEx flags=0x0000000D EWX_SHUTDOWN|EWX_FORCE|EWX_POWEROFF reason=0x80020003"},
        {win::EWX_REBOOT | win::EWX_FORCEIFHUNG, 0, true, "ExitWindowsEx flags=0x00000012 EWX_REBOOT|EWX_FORCEIFHUNG "
                                                          "reason=0x00000000"},
        {0x100, 0, false, nullptr},
    };
    // clang-format on
    std::vector<std::string> expected = {"ExitWindowsEx flags=0x00000000 EWX_LOGOFF reason=0x00000000",
                                         "ExitWindowsEx flags=0x00000002 EWX_REBOOT reason=0x00000000"};
    for (const Case& c : cases) {
        EXPECT_EQ(win::ExitWindowsEx(c.flags, c.reason), c.ok ? win::TRUE : win::FALSE) << c.flags;
        if (c.ok)
            expected.push_back(c.line);
        else
            EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
    }
    // The log keeps every accepted request in call order.
    EXPECT_EQ(RestartLog(root), expected);
}

// Each "fail" setting must make only its own call fail. The token open and the lookup succeed in
// every case, and a refused request writes no log line.
TEST(ExitWindowsExTest, EachFailureSwitchFailsExactlyItsCall) {
    struct Case {
        const char* key;  // null: no switch
        bool adjust, exit;
        DWORD adjustError, exitError;
        // How many log lines the restart log must hold afterwards.
        size_t lines;
    } cases[] = {
        {nullptr, true, true, win::ERROR_SUCCESS, win::ERROR_SUCCESS, 1},
        // The privilege stays disabled, so the request is refused as Windows refuses it.
        {"AdjustTokenPrivileges", false, false, win::ERROR_ACCESS_DENIED, win::ERROR_PRIVILEGE_NOT_HELD, 0},
        {"ExitWindowsEx", true, false, win::ERROR_SUCCESS, win::ERROR_ACCESS_DENIED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? c.key : "no switch");
        TestRoot root;
        // Setting the switch named by the call to "1" turns that failure on for this TestRoot
        // only.
        if (c.key) root.SetSetting("fail", c.key, "1");
        RebootSteps s = Reboot();
        EXPECT_TRUE(s.open);
        EXPECT_TRUE(s.lookup);
        EXPECT_EQ(s.adjust != 0, c.adjust);
        EXPECT_EQ(s.adjustError, c.adjustError);
        EXPECT_EQ(s.exit != 0, c.exit);
        EXPECT_EQ(s.exitError, c.exitError);
        EXPECT_EQ(RestartLog(root).size(), c.lines);
    }
}

// Checks privilege lookup, token handles and access, the earlier-state buffer, and how enabling,
// disabling and removing the shutdown privilege decide whether ExitWindowsEx is allowed.
TEST(PrivilegeTest, TokenOfTheProcess) {
    TestRoot root;
    win::LUID luid;
    struct Lookup {
        const char* system;
        const char* name;
        bool ok;
        DWORD error;
        DWORD luid;
    } lookups[] = {
        {nullptr, "SeShutdownPrivilege", true, win::ERROR_SUCCESS, 19},
        {"", "seshutdownprivilege", true, win::ERROR_SUCCESS, 19},
        {nullptr, "SeDebugPrivilege", true, win::ERROR_SUCCESS, 20},
        {nullptr, "SeNoSuchPrivilege", false, win::ERROR_NO_SUCH_PRIVILEGE, 0},
        {"\\\\OTHER", "SeShutdownPrivilege", false, win::RPC_S_SERVER_UNAVAILABLE, 0},
    };
    for (const Lookup& l : lookups) {
        EXPECT_EQ(win::LookupPrivilegeValueA(l.system, l.name, &luid) != 0, l.ok) << l.name;
        // The error is checked after successes too, so a successful lookup must set ERROR_SUCCESS.
        EXPECT_EQ(win::GetLastError(), l.error) << l.name;
        if (l.ok) {
            EXPECT_EQ(luid.LowPart, l.luid) << l.name;
        }
    }

    win::HANDLE token = nullptr;
    // A handle that is not the current process's is refused with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(win::OpenProcessToken(reinterpret_cast<win::HANDLE>(intptr_t(1234)), win::TOKEN_QUERY, &token));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY, &token));
    // Enables LUID 19, the value the lookups above give for SeShutdownPrivilege.
    win::TOKEN_PRIVILEGES tp = {1, {{{19, 0}, win::SE_PRIVILEGE_ENABLED}}};
    EXPECT_FALSE(win::AdjustTokenPrivileges(token, win::FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED) << "opened without TOKEN_ADJUST_PRIVILEGES";
    EXPECT_TRUE(win::CloseHandle(token));
    // A handle already closed cannot be closed again.
    EXPECT_FALSE(win::CloseHandle(token));

    ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES, &token));
    // The earlier state of what changed, in a buffer that must hold it.
    win::TOKEN_PRIVILEGES previous = {9, {{{0, 0}, 9}}};
    DWORD needed = 0;
    // Four bytes cannot hold the earlier state. The call fails with ERROR_INSUFFICIENT_BUFFER and
    // reports sizeof previous as needed.
    EXPECT_FALSE(win::AdjustTokenPrivileges(token, win::FALSE, &tp, 4, &previous, &needed));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, sizeof previous);
    // The refused adjust left the privilege disabled, so shutdown is still refused.
    EXPECT_FALSE(win::ExitWindowsEx(win::EWX_SHUTDOWN, 0)) << "a refused change changes nothing";
    // The first enable reports what it changed: one entry for LUID 19 with attributes 0, i.e. it
    // was disabled.
    ASSERT_TRUE(win::AdjustTokenPrivileges(token, win::FALSE, &tp, sizeof previous, &previous, &needed));
    EXPECT_EQ(previous.PrivilegeCount, 1u);
    EXPECT_EQ(previous.Privileges[0].Luid.LowPart, 19u);
    EXPECT_EQ(previous.Privileges[0].Attributes, 0u);
    // Enabling again changes nothing, so the earlier state holds no entries.
    ASSERT_TRUE(win::AdjustTokenPrivileges(token, win::FALSE, &tp, sizeof previous, &previous, &needed));
    EXPECT_EQ(previous.PrivilegeCount, 0u) << "already enabled";
    EXPECT_TRUE(win::ExitWindowsEx(win::EWX_SHUTDOWN, 0));
    // Disabling every privilege takes the right to shut down away again.
    ASSERT_TRUE(win::AdjustTokenPrivileges(token, win::TRUE, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(win::ExitWindowsEx(win::EWX_SHUTDOWN, 0));
    // A removed privilege cannot come back.
    win::TOKEN_PRIVILEGES removed = {1, {{{19, 0}, win::SE_PRIVILEGE_REMOVED}}};
    ASSERT_TRUE(win::AdjustTokenPrivileges(token, win::FALSE, &removed, 0, nullptr, nullptr));
    // After removal the enable still returns TRUE, but with ERROR_NOT_ALL_ASSIGNED, and the
    // privilege stays off.
    ASSERT_TRUE(win::AdjustTokenPrivileges(token, win::FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_ALL_ASSIGNED);
    EXPECT_FALSE(win::ExitWindowsEx(win::EWX_SHUTDOWN, 0));
    EXPECT_TRUE(win::CloseHandle(token));
}

// With the administrator setting at 0, the token lacks LUID 20 (SeDebugPrivilege above), so
// enabling it gives ERROR_NOT_ALL_ASSIGNED, while the shutdown privilege is held and the full
// Reboot sequence succeeds.
TEST(PrivilegeTest, AStandardUserMayShutDownButNotDebug) {
    TestRoot root;
    root.SetSetting("user", "administrator", "0");
    win::HANDLE token = nullptr;
    ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES, &token));
    win::TOKEN_PRIVILEGES debug = {1, {{{20, 0}, win::SE_PRIVILEGE_ENABLED}}};
    ASSERT_TRUE(win::AdjustTokenPrivileges(token, win::FALSE, &debug, 0, nullptr, nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_ALL_ASSIGNED);
    EXPECT_TRUE(win::CloseHandle(token));
    RebootSteps s = Reboot();
    EXPECT_TRUE(s.adjust && s.exit);
    EXPECT_EQ(s.adjustError, win::ERROR_SUCCESS);
}

}  // namespace
