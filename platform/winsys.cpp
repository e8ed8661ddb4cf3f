// The Windows version, the process token and restart requests, answered from
// and recorded into the machine's root; nothing here acts on the host system.
#include "platform/winsys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "platform/winhost.h"

namespace win {

BOOL GetVersionExA(LPOSVERSIONINFOA v) {
    if (!v || v->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (host::Failing(testing::FailSwitch::GetVersionEx)) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    auto number = [](const char* key, const char* def) {
        return static_cast<DWORD>(std::strtoul(MachineSetting("version", key, def).c_str(), nullptr, 10));
    };
    v->dwPlatformId = number("PlatformId", "2");
    v->dwMajorVersion = number("MajorVersion", "5");
    v->dwMinorVersion = number("MinorVersion", "1");
    v->dwBuildNumber = number("BuildNumber", "2600");
    std::string sp = MachineSetting("version", "CSDVersion", "Service Pack 3");
    std::memset(v->szCSDVersion, 0, sizeof v->szCSDVersion);
    std::strncpy(v->szCSDVersion, sp.c_str(), sizeof v->szCSDVersion - 1);
    return TRUE;
}

// ---------------------------------------------------------------- privileges

namespace {

struct Privilege {
    const char* name;
    DWORD luid;
    bool user;     // held by a standard user's token too
    bool enabled;  // enabled at start
};

// The privileges of Windows XP with their fixed LUIDs. Every one is held by an
// administrator's token.
const Privilege kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2, false, false},
    {"SeAssignPrimaryTokenPrivilege", 3, false, false},
    {"SeLockMemoryPrivilege", 4, false, false},
    {"SeIncreaseQuotaPrivilege", 5, false, false},
    {"SeMachineAccountPrivilege", 6, false, false},
    {"SeTcbPrivilege", 7, false, false},
    {"SeSecurityPrivilege", 8, false, false},
    {"SeTakeOwnershipPrivilege", 9, false, false},
    {"SeLoadDriverPrivilege", 10, false, false},
    {"SeSystemProfilePrivilege", 11, false, false},
    {"SeSystemtimePrivilege", 12, false, false},
    {"SeProfileSingleProcessPrivilege", 13, false, false},
    {"SeIncreaseBasePriorityPrivilege", 14, false, false},
    {"SeCreatePagefilePrivilege", 15, false, false},
    {"SeCreatePermanentPrivilege", 16, false, false},
    {"SeBackupPrivilege", 17, false, false},
    {"SeRestorePrivilege", 18, false, false},
    {"SeShutdownPrivilege", 19, true, false},
    {"SeDebugPrivilege", 20, false, false},
    {"SeAuditPrivilege", 21, false, false},
    {"SeSystemEnvironmentPrivilege", 22, false, false},
    {"SeChangeNotifyPrivilege", 23, true, true},
    {"SeRemoteShutdownPrivilege", 24, false, false},
    {"SeUndockPrivilege", 25, true, false},
    {"SeSyncAgentPrivilege", 26, false, false},
    {"SeEnableDelegationPrivilege", 27, false, false},
    {"SeManageVolumePrivilege", 28, false, false},
    {"SeImpersonatePrivilege", 29, false, true},
    {"SeCreateGlobalPrivilege", 30, false, true},
};

constexpr DWORD kShutdownLuid = 19;

struct TokenObject {
    DWORD access;  // as opened
};

struct TokenState {
    std::mutex mu;
    bool ready = false;
    std::map<DWORD, DWORD> held;  // LUID -> attributes
    std::set<TokenObject*> handles;
};

TokenState& Token() {
    static TokenState* s = new TokenState;
    return *s;
}

// The process token's privileges, made on first use. Caller holds mu.
std::map<DWORD, DWORD>& Held(TokenState& t) {
    if (!t.ready) {
        bool admin = host::MachineFlag("user", "administrator");
        t.held.clear();
        for (const Privilege& p : kPrivileges) {
            if (!admin && !p.user) continue;
            t.held[p.luid] = p.enabled ? (SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT) : 0;
        }
        t.ready = true;
    }
    return t.held;
}

void ResetToken() {
    TokenState& t = Token();
    std::lock_guard<std::mutex> lock(t.mu);
    t.ready = false;
    t.held.clear();
}

bool Registered() {
    host::OnReset(ResetToken);
    return true;
}

}  // namespace

namespace host {

bool CloseTokenHandle(HANDLE h) {
    TokenState& t = Token();
    std::lock_guard<std::mutex> lock(t.mu);
    auto* th = static_cast<TokenObject*>(h);
    if (!t.handles.erase(th)) return false;
    delete th;
    return true;
}

DWORD AppendRestartLog(const std::string& line) {
    std::string text = line + "\n";
    int fd = ::open((Root() + "/restart.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return WinErrorOf(errno);
    DWORD rc = ERROR_SUCCESS;
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(text.size())) rc = n < 0 ? WinErrorOf(errno) : ERROR_DISK_FULL;
    if (::close(fd) != 0 && rc == ERROR_SUCCESS) rc = WinErrorOf(errno);
    return rc;
}

}  // namespace host

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    static const bool registered = Registered();
    (void)registered;
    if (!TokenHandle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *TokenHandle = nullptr;
    if (ProcessHandle != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* th = new TokenObject{DesiredAccess};
    TokenState& t = Token();
    std::lock_guard<std::mutex> lock(t.mu);
    t.handles.insert(th);
    *TokenHandle = th;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    if (!lpName || !lpLuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpSystemName && *lpSystemName) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    for (const Privilege& p : kPrivileges) {
        if (host::IEquals(p.name, lpName)) {
            lpLuid->LowPart = p.luid;
            lpLuid->HighPart = 0;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength) {
    if (!DisableAllPrivileges && !NewState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TokenState& t = Token();
    std::lock_guard<std::mutex> lock(t.mu);
    auto* th = static_cast<TokenObject*>(TokenHandle);
    if (!t.handles.count(th)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(th->access & TOKEN_ADJUST_PRIVILEGES) || host::Failing(testing::FailSwitch::AdjustTokenPrivileges)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::map<DWORD, DWORD>& held = Held(t);

    // The new attributes of each privilege that changes, in request order.
    std::map<DWORD, DWORD> after = held;
    std::vector<std::pair<DWORD, DWORD>> changed;  // LUID, earlier attributes
    bool notAll = false;
    auto change = [&](DWORD luid, bool remove, bool enable) {
        auto it = after.find(luid);
        if (it == after.end()) return;
        DWORD was = held.at(luid);
        if (remove) {
            after.erase(it);
        } else {
            DWORD now = enable ? (it->second | SE_PRIVILEGE_ENABLED) : (it->second & ~SE_PRIVILEGE_ENABLED);
            if (now == it->second) return;
            it->second = now;
        }
        for (auto& c : changed)
            if (c.first == luid) return;
        changed.emplace_back(luid, was);
    };
    if (DisableAllPrivileges) {
        for (auto& kv : held) change(kv.first, false, false);
    } else {
        for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& e = NewState->Privileges[i];
            if (e.Luid.HighPart != 0 || !held.count(e.Luid.LowPart)) {
                notAll = true;
                continue;
            }
            change(e.Luid.LowPart, (e.Attributes & SE_PRIVILEGE_REMOVED) != 0,
                   (e.Attributes & SE_PRIVILEGE_ENABLED) != 0);
        }
    }
    if (PreviousState) {
        DWORD need = static_cast<DWORD>(sizeof(DWORD) + changed.size() * sizeof(LUID_AND_ATTRIBUTES));
        if (ReturnLength) *ReturnLength = need;
        if (BufferLength < need) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        PreviousState->PrivilegeCount = static_cast<DWORD>(changed.size());
        for (size_t i = 0; i < changed.size(); ++i) {
            PreviousState->Privileges[i].Luid = LUID{changed[i].first, 0};
            PreviousState->Privileges[i].Attributes = changed[i].second;
        }
    }
    held = after;
    SetLastError(notAll ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}

// ---------------------------------------------------------------- restart

BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason) {
    static const bool registered = Registered();
    (void)registered;
    const UINT known = EWX_SHUTDOWN | EWX_REBOOT | EWX_FORCE | EWX_POWEROFF | EWX_FORCEIFHUNG;
    if (uFlags & ~known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (host::Failing(testing::FailSwitch::ExitWindowsEx)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) {
        TokenState& t = Token();
        std::lock_guard<std::mutex> lock(t.mu);
        auto& held = Held(t);
        auto it = held.find(kShutdownLuid);
        if (it == held.end() || !(it->second & SE_PRIVILEGE_ENABLED)) {
            SetLastError(ERROR_PRIVILEGE_NOT_HELD);
            return FALSE;
        }
    }
    static const struct {
        UINT flag;
        const char* name;
        // clang-format off
    } names[] = {{EWX_SHUTDOWN, "EWX_SHUTDOWN"}, {EWX_REBOOT, "EWX_REBOOT"}, {EWX_FORCE, "EWX_FORCE"},
                 {EWX_POWEROFF, "EWX_POWEROFF"}, {EWX_FORCEIFHUNG, "EWX_FORCEIFHUNG"}};
    // clang-format on
    std::string list = (uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) ? "" : "EWX_LOGOFF";
    for (const auto& n : names) {
        if (!(uFlags & n.flag)) continue;
        if (!list.empty()) list += "|";
        list += n.name;
    }
    char line[160];
    std::snprintf(line, sizeof line, "ExitWindowsEx flags=0x%08X %s reason=0x%08X", uFlags, list.c_str(), dwReason);
    DWORD rc = host::AppendRestartLog(line);
    SetLastError(rc);
    return rc == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace win
