// Internal to the platform layer: the host side shared by its parts.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/testing.h"
#include "platform/wintypes.h"

namespace win {
namespace host {

// Errors: sets GetLastError and errno (the Windows runtime's number).
void SetErr(DWORD winError, int crtErrno);
int CrtErrnoOf(int hostErrno);
DWORD WinErrorOf(int hostErrno);
void SetErrFromHost(int hostErrno);
int CrtErrnoOfWinError(DWORD winError);

// The fault seam: counts the call; answers 0, or the errno it must fail with.
int Fault(testing::Op op);

// Called by ResetMachine to drop a part's cached state.
void OnReset(void (*fn)());

// The root and its settings.
std::string Root();
std::vector<std::pair<std::string, std::string>> MachineSection(const char* section);
bool MachineFlag(const char* section, const char* key);
// Whether the machine's [fail] switch is on (set to a non-zero value).
inline bool Failing(testing::FailSwitch which) { return MachineFlag(testing::kFailSection, testing::NameOf(which)); }

// ASCII case folding as the Windows runtime does.
std::string Lower(const std::string& s);
bool IEquals(const std::string& a, const std::string& b);
int ICompare(const std::string& a, const std::string& b);
// Appends the UTF-8 form of a code point (at most 0x10FFFF).
void AppendUtf8(std::string& out, uint32_t codePoint);

// A Windows path made absolute and normalised ("C:\dir\name"); keeps a
// trailing backslash. Empty on failure with *err set.
std::string FullWinPath(const std::string& winPath, DWORD* err);

struct PathInfo {
    std::string win;      // full Windows path
    std::string host;     // host path (existing components with their host spelling)
    bool exists = false;  // the whole path exists
    bool parentExists = false;
    bool isRoot = false;  // a drive root
    struct stat st {};    // valid when exists (stat, following links)
};
// Resolves a Windows path. On failure sets the errors and answers false.
bool Resolve(const char* winPath, PathInfo& out);
// Error for a path that does not exist (file or path not found).
void SetNotFound(const PathInfo& p);

std::string CurrentDirectory();
void SetCurrentDirectoryPath(const std::string& fullWin);
std::string WinPathOfHost(const std::string& hostPath);
std::string ExeHostPath();

// Host files with share modes. access: bit 1 read, bit 2 write.
// deny: 0 none, 1 deny read, 2 deny write, 3 both.
constexpr int kRead = 1;
constexpr int kWrite = 2;
// Opens (creating when asked) with the share modes' check; every open but
// one that only reads takes the share guard. hostFlags are open(2) flags
// without O_TRUNC; truncate asks for truncation after the check. Answers the
// fd or -1 with the errors set (a sharing violation also when the guard's
// wait ran out).
int OpenShared(const PathInfo& p, int hostFlags, int deny, bool truncate, mode_t mode);
// Gives back the share lock a create run keeps, if any: called before a
// call that may wait for another process (reading a descriptor, waiting for
// a process or for time), which may be waiting for the lock.
void DropKeptShareLock();
// The process-wide share guard (also across processes of one root). It
// waits a bounded time for another process's hold (winshare.cpp).
class ShareGuard {
public:
    ShareGuard();
    ~ShareGuard();
    ShareGuard(const ShareGuard&) = delete;
    ShareGuard& operator=(const ShareGuard&) = delete;
    // False when another process held the guard past the wait's limit: the
    // call fails as a sharing violation.
    bool Held() const { return held_; }

private:
    bool held_ = true;
};

// Registers a descriptor for the runtime's text/binary handling.
void RegisterFd(int fd, bool text, bool append);
void UnregisterFd(int fd);

// File operations with Windows checks (read-only, held open), through the seam.
bool UnlinkFile(const PathInfo& p);  // sets errors
bool RenamePath(const PathInfo& from, const PathInfo& to, bool replace, bool copyAllowed);
bool CopyFileContents(const PathInfo& from, const std::string& toWin, bool failIfExists);
bool IsReadOnly(const struct stat& st);
// Host permissions of a file the runtime creates. Windows has no execute
// permission: every file is startable, so the execute bit goes wherever the
// read bit is (the umask still applies); _stat reports Windows modes.
mode_t CreateMode(bool writable);

// Processes (for _popen).
struct SpawnResult {
    int pid = -1;
};
// Starts a command line; childIn/childOut replace the child's stdin/stdout
// when >= 0. Answers the pid or -1 with the errors set.
int Spawn(const char* applicationName, const char* commandLine, const char* envBlock, const char* curDir, int childIn,
          int childOut);
// Waits for a pid started by Spawn; answers its exit code.
DWORD WaitPid(int pid);

// Environment entries (Windows names, sorted case-insensitively).
std::vector<std::pair<std::string, std::string>> EnvironmentEntries();

// Registry access for the platform itself (MoveFileEx delayed operations).
DWORD AppendPendingRename(const std::string& from, const std::string& to);
// After a restart: drops the pairs applied (the value's leading bytes, as
// read) from PendingFileRenameOperations, keeping pairs added since, and
// deletes the value when none is left; the whole value when it no longer
// starts with them. Needs no administrator and ignores the RegistryWrite
// switch: the system does it. Answers a Windows error code.
DWORD RemovePendingRenames(const std::string& applied);

// Closes a token handle of OpenProcessToken or LogonUserA; false when h is
// none (CloseHandle then tries its other handles).
bool CloseTokenHandle(HANDLE h);
// Whether the calling thread acts as an administrator: the account it
// impersonates, else the process's [user].
bool CallerIsAdmin();
// Whether the machine's accounts ([accounts], winsys.h) log name, domain
// (empty: the first account of the name in any domain) and password on;
// *admin tells whether the account is an administrator.
bool LogsOn(const char* name, const char* domain, const char* password, bool* admin);
// Closes a thread handle of OpenThread; false when h is none.
bool CloseThreadHandle(HANDLE h);
// Appends one line (a newline added) to restart.log in the root; answers a
// Windows error code.
DWORD AppendRestartLog(const std::string& line);

}  // namespace host
}  // namespace win
