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
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "platform/winhost.h"

namespace win {

// The size check comes first. Each number is the decimal text of MachineSetting in section
// "version", given the default shown; text that is not a number parses to 0 through strtoul.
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
    // Zeroing the whole field and copying at most size - 1 bytes leaves it NUL-terminated even
    // when the setting is longer.
    std::memset(v->szCSDVersion, 0, sizeof v->szCSDVersion);
    std::strncpy(v->szCSDVersion, sp.c_str(), sizeof v->szCSDVersion - 1);
    return TRUE;
}

// ---------------------------------------------------------------- privileges

namespace {

// One row of the privilege table. user marks the three rows a standard user's token receives.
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

// These must equal the luid of the SeTcbPrivilege and SeShutdownPrivilege rows in kPrivileges.
constexpr DWORD kTcbLuid = 7;
constexpr DWORD kShutdownLuid = 19;

// An access token: whose it is and the privileges it holds (LUID ->
// attributes).
struct Token {
    bool admin = false;
    // A LUID absent from held is not held at all. One present with attributes 0 is held but
    // disabled.
    std::map<DWORD, DWORD> held;
};

// An administrator's token gets all 29 rows and a standard one gets 3. Rows enabled at start get
// ENABLED|ENABLED_BY_DEFAULT (0x3), the rest 0, so a standard user starts with only
// SeChangeNotifyPrivilege enabled.
Token MakeToken(bool admin) {
    Token token;
    token.admin = admin;
    for (const Privilege& p : kPrivileges) {
        if (!admin && !p.user) continue;
        token.held[p.luid] = p.enabled ? (SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT) : 0;
    }
    return token;
}

// A token handle is a pointer to one of these and is valid while it is in TokenState::handles. A
// null logon makes the handle follow whatever the process token is when used, including one
// rebuilt after a reset.
struct TokenObject {
    DWORD access;                  // as opened
    std::shared_ptr<Token> logon;  // a logon's token; null for the process token
};

// mu guards every field. generation lets a reset end each thread's impersonation without reaching
// into other threads' storage.
struct TokenState {
    std::mutex mu;
    bool ready = false;
    Token process;
    std::set<TokenObject*> handles;
    unsigned generation = 0;  // machine resets so far
};

TokenState& Tokens() {
    // Allocated once and never deleted, so it stays usable until the process ends, during static
    // destruction too.
    static TokenState* s = new TokenState;
    return *s;
}

// The token the calling thread impersonates, valid while the machine has
// not been reset since.
struct Impersonation {
    std::shared_ptr<Token> token;
    unsigned generation = 0;
};
thread_local Impersonation t_impersonation;

// The process token, made on first use. Caller holds mu.
Token& ProcessToken(TokenState& t) {
    // Built lazily, so the [user] administrator flag is read at first use after start or after a
    // reset.
    if (!t.ready) {
        t.process = MakeToken(host::MachineFlag("user", "administrator"));
        t.ready = true;
    }
    return t.process;
}

// The token the calling thread acts with. Caller holds mu.
Token* ImpersonatedToken(TokenState& t) {
    const Impersonation& i = t_impersonation;
    // A token stored before the last reset carries an older generation and is ignored, so the
    // thread falls back to the process token.
    return i.token && i.generation == t.generation ? i.token.get() : nullptr;
}
Token& CallerToken(TokenState& t) {
    Token* own = ImpersonatedToken(t);
    return own ? *own : ProcessToken(t);
}

// On a machine reset, the next use rebuilds the process token and the bumped generation voids
// every thread's impersonation. Open handles stay in handles.
void ResetToken() {
    TokenState& t = Tokens();
    std::lock_guard<std::mutex> lock(t.mu);
    t.ready = false;
    t.process = Token();
    ++t.generation;
}

// Called through a function-local static in OpenProcessToken, LogonUserA and ExitWindowsEx, so
// ResetToken may be registered more than once; a repeat only bumps generation further. Every
// handle comes from the first two, so the functions that take a handle need not register.
bool Registered() {
    host::OnReset(ResetToken);
    return true;
}

// A new token handle. Caller holds mu.
HANDLE AddHandle(TokenState& t, DWORD access, std::shared_ptr<Token> logon) {
    // The handle is the raw pointer, owned through the set until CloseTokenHandle deletes it.
    auto* th = new TokenObject{access, std::move(logon)};
    t.handles.insert(th);
    return th;
}

}  // namespace

namespace host {

bool CloseTokenHandle(HANDLE h) {
    TokenState& t = Tokens();
    std::lock_guard<std::mutex> lock(t.mu);
    auto* th = static_cast<TokenObject*>(h);
    // Membership is checked before delete, so an unknown or already closed handle answers false
    // and frees nothing.
    if (!t.handles.erase(th)) return false;
    delete th;
    return true;
}

// The lock is dropped before MachineFlag is read. Without impersonation the answer comes straight
// from the [user] flag, not from the process token.
bool CallerIsAdmin() {
    {
        TokenState& t = Tokens();
        std::lock_guard<std::mutex> lock(t.mu);
        if (const Token* own = ImpersonatedToken(t)) return own->admin;
    }
    return MachineFlag("user", "administrator");
}

DWORD AppendRestartLog(const std::string& line) {
    std::string text = line + "\n";
    int fd = ::open((Root() + "/restart.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return WinErrorOf(errno);
    DWORD rc = ERROR_SUCCESS;
    ssize_t n;
    // Retries a write interrupted before any byte went out. A short write is reported as
    // ERROR_DISK_FULL.
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(text.size())) rc = n < 0 ? WinErrorOf(errno) : ERROR_DISK_FULL;
    // A close failure is reported only when the write succeeded, so the first error wins.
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
    TokenState& t = Tokens();
    std::lock_guard<std::mutex> lock(t.mu);
    *TokenHandle = AddHandle(t, DesiredAccess, nullptr);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    if (!lpName || !lpLuid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Any non-empty system name is treated as another system.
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
    TokenState& t = Tokens();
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
    // Changes go to the handle's own token. A thread already impersonating it holds a copy and
    // does not see them.
    std::map<DWORD, DWORD>& held = th->logon ? th->logon->held : ProcessToken(t).held;

    // The new attributes of each privilege that changes, in request order.
    std::map<DWORD, DWORD> after = held;
    std::vector<std::pair<DWORD, DWORD>> changed;  // LUID, earlier attributes
    bool notAll = false;
    // Skips a LUID already removed earlier in this call, and any enable or disable that changes no
    // bit. Only a LUID's first change is recorded, with its attributes from before the call, so
    // PreviousState can restore it.
    auto change = [&](DWORD luid, bool remove, bool enable) {
        auto it = after.find(luid);
        if (it == after.end()) return;
        DWORD was = held.at(luid);
        if (remove) {
            after.erase(it);
        } else {
            // Only ENABLED is touched: disabling 0x3 gives 0x1, keeping ENABLED_BY_DEFAULT.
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
            // A LUID the token lacks, or one with HighPart set (no table LUID has one), is skipped
            // and flagged. The rest of the request still applies.
            if (e.Luid.HighPart != 0 || !held.count(e.Luid.LowPart)) {
                notAll = true;
                continue;
            }
            change(e.Luid.LowPart, (e.Attributes & SE_PRIVILEGE_REMOVED) != 0,
                   (e.Attributes & SE_PRIVILEGE_ENABLED) != 0);
        }
    }
    if (PreviousState) {
        // Counts PrivilegeCount plus one LUID_AND_ATTRIBUTES per change, and sets *ReturnLength
        // whether or not the buffer suffices. PreviousState must really span BufferLength bytes,
        // since entries past Privileges[0] are written into that space.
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
    // Answers TRUE either way; the last error tells whether every named privilege was found.
    SetLastError(notAll ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}

// ---------------------------------------------------------------- logon and impersonation

BOOL LogonUserA(LPSTR lpszUsername, LPSTR lpszDomain, LPSTR lpszPassword, DWORD dwLogonType, DWORD dwLogonProvider,
                PHANDLE phToken) {
    static const bool registered = Registered();
    (void)registered;
    if (!lpszUsername || !lpszPassword || !phToken || dwLogonType != LOGON32_LOGON_INTERACTIVE ||
        dwLogonProvider != LOGON32_PROVIDER_DEFAULT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phToken = nullptr;
    TokenState& t = Tokens();
    {
        std::lock_guard<std::mutex> lock(t.mu);
        // Checked against the caller's token before any account is looked at. Holding
        // SeTcbPrivilege is enough here: it need not be enabled.
        if (!CallerToken(t).held.count(kTcbLuid)) {
            SetLastError(ERROR_PRIVILEGE_NOT_HELD);
            return FALSE;
        }
    }
    bool admin = false;
    // The lock is released while the account is checked and taken again to add the handle.
    if (!host::LogsOn(lpszUsername, lpszDomain ? lpszDomain : "", lpszPassword, &admin)) {
        SetLastError(ERROR_LOGON_FAILURE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(t.mu);
    *phToken = AddHandle(t, TOKEN_ALL_ACCESS, std::make_shared<Token>(MakeToken(admin)));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE hToken) {
    TokenState& t = Tokens();
    std::lock_guard<std::mutex> lock(t.mu);
    auto* th = static_cast<TokenObject*>(hToken);
    if (!t.handles.count(th)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A copy, so later adjustments through this handle or to the process token, and closing the
    // handle, do not reach this thread.
    t_impersonation.token = std::make_shared<Token>(th->logon ? *th->logon : ProcessToken(t));
    // Stamped with the current generation so a later reset voids it.
    t_impersonation.generation = t.generation;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL RevertToSelf() {
    // Touches only this thread's slot, so it needs no lock.
    t_impersonation.token.reset();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// ---------------------------------------------------------------- restart

BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason) {
    static const bool registered = Registered();
    (void)registered;
    // EWX_LOGOFF is 0, so it needs no bit. Any bit outside these five is rejected.
    const UINT known = EWX_SHUTDOWN | EWX_REBOOT | EWX_FORCE | EWX_POWEROFF | EWX_FORCEIFHUNG;
    if (uFlags & ~known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (host::Failing(testing::FailSwitch::ExitWindowsEx)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Only shutdown, reboot and power-off need the privilege, and it must be enabled, not merely
    // held. A standard user holds SeShutdownPrivilege disabled and must enable it with
    // AdjustTokenPrivileges first.
    if (uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) {
        TokenState& t = Tokens();
        std::lock_guard<std::mutex> lock(t.mu);
        auto& held = CallerToken(t).held;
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
    // The log-off name is seeded above because its value 0 never shows as a set bit. Examples: 0x6
    // gives "EWX_REBOOT|EWX_FORCE" and 0x4 gives "EWX_LOGOFF|EWX_FORCE".
    for (const auto& n : names) {
        if (!(uFlags & n.flag)) continue;
        if (!list.empty()) list += "|";
        list += n.name;
    }
    // With all five names the line is 111 characters, within 160.
    char line[160];
    std::snprintf(line, sizeof line, "ExitWindowsEx flags=0x%08X %s reason=0x%08X", uFlags, list.c_str(), dwReason);
    DWORD rc = host::AppendRestartLog(line);
    // The write's result becomes the last error, ERROR_SUCCESS included.
    SetLastError(rc);
    return rc == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace win
