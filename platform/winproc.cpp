// Windows processes and the process's Windows environment.
//
// A child started here gets a host environment made of its Windows
// environment plus the few host variables the machine itself needs
// (WINROOT, sanitizer and display settings, the host PATH for scripts);
// WIN_ENVIRONMENT lists the added names, so the child's own Windows view
// leaves them out. A program started from the host (without that marker)
// takes its Windows environment from machine.ini [environment].
#include "platform/winproc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/wincrt.h"
#include "platform/winhost.h"

// The host's own environment, read when a child of Spawn builds its Windows view and when Spawn
// picks host variables to pass on to its children.
extern char** environ;

namespace win {

using namespace host;

// ---------------------------------------------------------------- environment

namespace {

// Name of the host variable listing, separated by ';', the host variables Spawn added; its
// presence tells EnsureEnv the process was started by Spawn.
const char kMarker[] = "WIN_ENVIRONMENT";

// One variable. name keeps the spelling it was first stored with, and value sits on the heap so
// its address survives later updates and removal.
struct EnvEntry {
    std::string name;
    std::unique_ptr<std::string> value;
};

// All environment state, guarded by mu; vars is filled lazily by EnsureEnv the first time any
// accessor runs while ready is false.
struct EnvState {
    std::mutex mu;
    bool ready = false;
    std::map<std::string, EnvEntry> vars;               // keyed by the upper-cased name
    std::vector<std::unique_ptr<std::string>> retired;  // values handed out by getenv stay valid
};

// Allocated once and never deleted, so the state is never destroyed and stays usable for as long
// as the process runs.
EnvState& Env() {
    static EnvState* e = new EnvState;
    return *e;
}

// ASCII-only upper-casing used for map keys, so lookups ignore case: 'Path', 'PATH' and 'path' all
// find the key 'PATH'.
std::string Upper(const std::string& s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// Moves every value to retired instead of freeing it, so pointers already returned by getenv stay
// valid. It then clears ready so the next accessor loads the environment again.
void ResetEnv() {
    EnvState& e = Env();
    std::lock_guard<std::mutex> lock(e.mu);
    for (auto& kv : e.vars) e.retired.push_back(std::move(kv.second.value));
    e.vars.clear();
    e.ready = false;
}

// Stores a variable, or removes it when value is null; the caller holds e.mu. Replaced and removed
// values go to retired and are never freed. An update keeps the stored spelling: setting 'path'
// while 'PATH' exists changes only the value, and GetEnvironmentStringsA still writes 'PATH='.
void PutLocked(EnvState& e, const std::string& name, const char* value) {
    std::string key = Upper(name);
    auto it = e.vars.find(key);
    if (it != e.vars.end()) {
        e.retired.push_back(std::move(it->second.value));
        if (!value) {
            e.vars.erase(it);
            return;
        }
        it->second.value.reset(new std::string(value));
        return;
    }
    // Removing a name that isn't there does nothing.
    if (!value) return;
    EnvEntry entry;
    entry.name = name;
    entry.value.reset(new std::string(value));
    e.vars.emplace(key, std::move(entry));
}

// Loads the environment once; the caller holds e.mu. ready is set before loading, so the load runs
// a single time even when it finds no variables.
void EnsureEnv(EnvState& e) {
    if (e.ready) return;
    e.ready = true;
    // Hands ResetEnv to OnReset; ResetEnv empties vars and clears ready so that a later accessor
    // loads again.
    OnReset(ResetEnv);
    const char* marker = std::getenv(kMarker);
    // Started by Spawn: the Windows view is the host environment minus the marker, WINROOT and
    // every name the marker lists.
    if (marker) {
        std::set<std::string> skip = {kMarker, "WINROOT"};
        std::string list(marker);
        size_t pos = 0;
        // Splits the list at ';' and skips empty pieces: 'PATH;;HOME' adds PATH and HOME. An empty
        // list adds nothing, because the first pass finds semi == pos == 0 and the next pos of 1
        // ends the loop.
        while (pos <= list.size()) {
            size_t semi = list.find(';', pos);
            if (semi == std::string::npos) semi = list.size();
            if (semi > pos) skip.insert(list.substr(pos, semi - pos));
            pos = semi + 1;
        }
        for (char** p = environ; p && *p; ++p) {
            const char* eq = std::strchr(*p, '=');
            // Entries without '=', or with an empty name, are ignored.
            if (!eq || eq == *p) continue;
            std::string name(*p, static_cast<size_t>(eq - *p));
            if (skip.count(name)) continue;
            PutLocked(e, name, eq + 1);
        }
        return;
    }
    // Started from the host itself: every non-empty key of machine.ini's [environment] section
    // becomes a variable.
    for (auto& kv : MachineSection("environment"))
        if (!kv.first.empty()) PutLocked(e, kv.first, kv.second.c_str());
}

// Host variables a child needs even though they are not part of its Windows environment. Names
// match exactly and case-sensitively; any name starting with 'LC_' also matches.
bool IsPlumbing(const std::string& name) {
    // clang-format off
    static const char* names[] = {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                  "LD_LIBRARY_PATH", "LD_PRELOAD", "QT_QPA_PLATFORM", "QT_PLUGIN_PATH",
                                  "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "TERM",
                                  "LANG", "LANGUAGE", "WIN_TIMEOUT_SCALE"};
    // clang-format on
    for (const char* n : names)
        if (name == n) return true;
    return name.compare(0, 3, "LC_") == 0;
}

}  // namespace

namespace host {

// A snapshot of the Windows environment as (name, value) pairs, ordered by upper-cased key. Spawn
// and GetEnvironmentStringsA build on it.
std::vector<std::pair<std::string, std::string>> EnvironmentEntries() {
    EnvState& e = Env();
    std::lock_guard<std::mutex> lock(e.mu);
    EnsureEnv(e);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& kv : e.vars) out.emplace_back(kv.second.name, *kv.second.value);
    return out;
}

}  // namespace host

// Returns a pointer into the stored value; it stays valid after later changes because replaced
// values are retired, not freed. A null or unknown name gives null.
char* getenv(const char* name) {
    if (!name) return nullptr;
    EnvState& e = Env();
    std::lock_guard<std::mutex> lock(e.mu);
    EnsureEnv(e);
    auto it = e.vars.find(Upper(name));
    return it == e.vars.end() ? nullptr : &(*it->second.value)[0];
}

// Takes 'NAME=VALUE'. 'NAME=' with nothing after the '=' removes NAME. A missing '=' or an empty
// name fails with EINVAL, while removing an absent name still returns 0.
int _putenv(const char* envstring) {
    const char* eq = envstring ? std::strchr(envstring, '=') : nullptr;
    if (!eq || eq == envstring) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    EnvState& e = Env();
    std::lock_guard<std::mutex> lock(e.mu);
    EnsureEnv(e);
    std::string name(envstring, static_cast<size_t>(eq - envstring));
    PutLocked(e, name, eq[1] ? eq + 1 : nullptr);
    return 0;
}

DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if (!lpName) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return 0;
    }
    // The value is copied out under the lock, so the caller's buffer is written without holding
    // it.
    std::string value;
    {
        EnvState& e = Env();
        std::lock_guard<std::mutex> lock(e.mu);
        EnsureEnv(e);
        auto it = e.vars.find(Upper(lpName));
        if (it == e.vars.end()) {
            SetLastError(ERROR_ENVVAR_NOT_FOUND);
            return 0;
        }
        value = *it->second.value;
    }
    // Returns the needed size including the terminator when the buffer is absent or too small,
    // else the length without it. For value 'abc', nSize 3 returns 4 and writes nothing; nSize 4
    // copies 4 bytes and returns 3.
    if (!lpBuffer || nSize <= value.size()) return static_cast<DWORD>(value.size() + 1);
    std::memcpy(lpBuffer, value.c_str(), value.size() + 1);
    return static_cast<DWORD>(value.size());
}

BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    // Empty names and names containing '=' are rejected. A null lpValue deletes the variable
    // through PutLocked.
    if (!lpName || !*lpName || std::strchr(lpName, '=')) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return FALSE;
    }
    EnvState& e = Env();
    std::lock_guard<std::mutex> lock(e.mu);
    EnsureEnv(e);
    PutLocked(e, lpName, lpValue);
    return TRUE;
}

// Writes 'NAME=VALUE' plus a NUL for each entry in key order, then the closing NUL.
LPSTR GetEnvironmentStringsA() {
    std::string block;
    for (auto& kv : EnvironmentEntries()) {
        block += kv.first + "=" + kv.second;
        block += '\0';
    }
    block += '\0';
    // Without this, an empty environment would be a single byte; the extra NUL makes every block
    // end in two NUL bytes.
    if (block.size() == 1) block += '\0';
    // Allocated with new[]; FreeEnvironmentStringsA releases it with delete[], so each block must
    // go back there.
    char* out = new char[block.size()];
    std::memcpy(out, block.data(), block.size());
    return out;
}

BOOL FreeEnvironmentStringsA(LPSTR block) {
    delete[] block;
    return TRUE;
}

// Replaces each '%NAME%' whose variable exists. An unknown or empty name is left as written, and
// its closing '%' is rescanned as a possible opening one.
DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    if (!lpSrc) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return 0;
    }
    std::string src(lpSrc), out;
    size_t pos = 0;
    while (pos < src.size()) {
        size_t open = src.find('%', pos);
        if (open == std::string::npos) {
            out += src.substr(pos);
            break;
        }
        out += src.substr(pos, open - pos);
        size_t close = src.find('%', open + 1);
        if (close == std::string::npos) {
            // A '%' with no partner is copied unchanged, along with the rest of the text.
            out += src.substr(open);
            break;
        }
        std::string name = src.substr(open + 1, close - open - 1);
        char* v = name.empty() ? nullptr : win::getenv(name.c_str());
        if (v) {
            out += v;
            pos = close + 1;
        } else {
            // Example: with A unset and B set to 'x', '%A%B%' copies '%A', restarts at the second
            // '%', then expands '%B%', giving '%Ax'. '%%' stays '%%'.
            out += src.substr(open, close - open);
            pos = close;
        }
    }
    // Returns the size needed including the terminator, whether or not it fit; nothing is written
    // when lpDst is null or nSize is smaller.
    DWORD need = static_cast<DWORD>(out.size() + 1);
    if (lpDst && nSize >= need) std::memcpy(lpDst, out.c_str(), need);
    return need;
}

// ---------------------------------------------------------------- command lines

std::vector<std::string> CommandLineToArgv(const char* commandLine) {
    // A null or empty line gives no arguments. A line starting with a blank gives an empty program
    // name first: ' x' yields '' and 'x'.
    std::vector<std::string> argv;
    if (!commandLine) return argv;
    const char* p = commandLine;
    // The program name: quotes switch quoting on and off, backslashes are
    // plain, and white space outside quotes ends it.
    std::string prog;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
        if (*p == '"')
            quoted = !quoted;
        else
            prog += *p;
        ++p;
    }
    // Checked after the name loop, so only a truly empty line returns nothing.
    if (!*commandLine) return argv;
    argv.push_back(prog);
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string arg;
        bool inQuote = false;
        for (;;) {
            // Counts a run of backslashes; their meaning depends on whether a quote follows.
            size_t slashes = 0;
            while (*p == '\\') {
                ++slashes;
                ++p;
            }
            if (*p == '"') {
                // Before a quote, 2n backslashes give n and the quote toggles quoting; 2n+1 give n
                // and a literal quote. So three backslashes then a quote give one backslash and a
                // quote.
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                    ++p;
                } else if (inQuote && p[1] == '"') {
                    arg += '"';
                    p += 2;
                } else {
                    inQuote = !inQuote;
                    ++p;
                }
                continue;
            }
            // Backslashes not followed by a quote are literal.
            arg.append(slashes, '\\');
            // The argument ends at the terminator or at a blank outside quotes; an unclosed quote
            // runs to the end of the line.
            if (!*p || (!inQuote && (*p == ' ' || *p == '\t'))) break;
            arg += *p++;
        }
        argv.push_back(arg);
    }
    return argv;
}

std::string QuoteArgument(const std::string& arg) {
    // Left bare when non-empty and free of blanks, tabs, newlines, vertical tabs and quotes. An
    // empty argument becomes "" so it still counts as one.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, plus one more to escape the quote. Elsewhere
            // they stay as they are, since the parser takes them literally.
            out.append(2 * slashes + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, '\\');
    out += '"';
    return out;
}

std::string ArgvToCommandLine(const std::vector<std::string>& argv) {
    std::string out;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) out += ' ';
        // The program name is parsed with backslashes taken literally. A name without quotes is
        // therefore never escaped, only wrapped in quotes when it is empty or holds a blank: C:\My
        // Dir\x.exe becomes "C:\My Dir\x.exe".
        if (i == 0 && argv[0].find('"') == std::string::npos)
            out +=
                argv[0].empty() || argv[0].find_first_of(" \t") != std::string::npos ? "\"" + argv[0] + "\"" : argv[0];
        else
            out += QuoteArgument(argv[i]);
    }
    return out;
}

// ---------------------------------------------------------------- processes

namespace {

// Bookkeeping for one spawned pid. code stays STILL_ACTIVE until the child is reaped. orphan marks
// a child with no process handle left, to be reaped and forgotten. terminated and terminateCode
// hold TerminateProcess's code, which replaces the reaped status.
struct Child {
    bool done = false;
    bool orphan = false;
    bool terminated = false;
    DWORD code = STILL_ACTIVE;
    DWORD terminateCode = 0;
};

// Guards Children(). Like the map, it is allocated once and never destroyed.
std::mutex& ChildMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::map<int, Child>& Children() {
    static std::map<int, Child>* m = new std::map<int, Child>;
    return *m;
}

// Records a reaped status. Caller holds ChildMutex.
void Record(int pid, int status) {
    // operator[] creates the entry if the pid was never registered.
    Child& c = Children()[pid];
    c.done = true;
    // A terminated child reports the code given to TerminateProcess, not the SIGKILL status.
    // Otherwise a normal exit gives its status, a signal gives 128 plus its number (SIGSEGV 11
    // gives 139), and anything else gives 1.
    if (c.terminated)
        c.code = c.terminateCode;
    else if (WIFEXITED(status))
        c.code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        c.code = static_cast<DWORD>(128 + WTERMSIG(status));  // no Windows counterpart
    else
        c.code = 1;
}

// Polls a child without blocking; true when it has ended.
bool PollChild(int pid) {
    // The recorded state is checked first, because a pid that was already reaped can't be waited
    // on again.
    std::lock_guard<std::mutex> lock(ChildMutex());
    auto it = Children().find(pid);
    if (it != Children().end() && it->second.done) return true;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
        Record(pid, status);
        return true;
    }
    // ECHILD means the pid is no longer a waitable child of this process. It counts as ended, with
    // code 1 or the terminate code.
    if (r < 0 && errno == ECHILD) {
        Child& c = Children()[pid];
        c.done = true;
        if (c.code == STILL_ACTIVE) c.code = c.terminated ? c.terminateCode : 1;
        return true;
    }
    return false;
}

// Polls every orphan and drops those that have ended. The pids are copied out first because
// PollChild takes ChildMutex itself, and std::mutex isn't recursive.
void ReapOrphans() {
    std::vector<int> pids;
    {
        std::lock_guard<std::mutex> lock(ChildMutex());
        for (auto& kv : Children())
            if (kv.second.orphan) pids.push_back(kv.first);
    }
    for (int pid : pids) {
        if (PollChild(pid)) {
            std::lock_guard<std::mutex> lock(ChildMutex());
            Children().erase(pid);
        }
    }
}

// Waits up to ms (INFINITE for ever); true when the child has ended.
bool WaitChild(int pid, DWORD ms) {
    host::DropKeptShareLock();  // the child may wait for it
    auto start = std::chrono::steady_clock::now();
    // A pidfd becomes readable when the process ends, so poll wakes at once instead of at the
    // slice's end. When pidfd_open fails it is -1 and the loop sleeps in steps of at most 5 ms.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    for (;;) {
        if (PollChild(pid)) {
            ended = true;
            break;
        }
        // Each round waits at most 50 ms, cut to the time left: with ms 120 and 100 spent, the
        // last slice is 20 ms. Once spent reaches ms the wait returns false, so 0 ms polls once.
        int slice = 50;
        if (ms != INFINITE) {
            auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (spent >= static_cast<long long>(ms)) break;
            long long left = static_cast<long long>(ms) - spent;
            if (left < slice) slice = static_cast<int>(left);
        }
        if (pidfd >= 0) {
            struct pollfd pfd = {pidfd, POLLIN, 0};
            ::poll(&pfd, 1, slice);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice < 5 ? slice : 5));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return ended;
}

// CreateProcessA makes one handle of each kind for a child, both carrying its pid, so a wait on
// either waits for the process.
enum class Kind { Process, Thread };

struct Handle {
    Kind kind;
    int pid;
};

std::mutex& HandleMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Every live Handle pointer. Membership is what makes a HANDLE valid here, so Lookup never
// dereferences a pointer it didn't create.
std::set<Handle*>& Handles() {
    static std::set<Handle*>* s = new std::set<Handle*>;
    return *s;
}

Handle* Lookup(HANDLE h) {
    std::lock_guard<std::mutex> lock(HandleMutex());
    auto* p = static_cast<Handle*>(h);
    return Handles().count(p) ? p : nullptr;
}

// True when a '.' follows the last '\', '/' or ':'. 'dir.d\prog' has none after the separator, so
// FindProgram tries 'dir.d\prog.exe'.
bool HasExtension(const std::string& winPath) {
    size_t bs = winPath.find_last_of("\\/:");
    size_t dot = winPath.rfind('.');
    return dot != std::string::npos && (bs == std::string::npos || dot > bs);
}

bool IsProgramFile(const std::string& winPath, PathInfo& p) {
    return Resolve(winPath.c_str(), p) && p.exists && S_ISREG(p.st.st_mode);
}

// Finds a program by the rules of CreateProcess; the host path or "".
std::string FindProgram(const std::string& name, bool search) {
    // '.exe' is appended before anything is checked, so a search for 'tool' looks for 'tool.exe'
    // in every directory.
    std::string n = name;
    if (!HasExtension(n)) n += ".exe";
    PathInfo p;
    bool hasPath = n.find_first_of("\\/:") != std::string::npos;
    // A name holding a separator or drive, or a call without search, is checked only where it
    // points.
    if (hasPath || !search) return IsProgramFile(n, p) ? p.host : "";
    // Otherwise the directories are tried in order and the first regular file wins. Empty entries
    // are skipped, and a missing trailing '\' is added.
    std::vector<std::string> dirs;
    std::string exe = WinPathOfHost(ExeHostPath());
    size_t bs = exe.rfind('\\');
    if (bs != std::string::npos) dirs.push_back(exe.substr(0, bs));
    dirs.push_back(CurrentDirectory());
    dirs.push_back(MachineSetting("paths", "SystemDir", "C:\\WINDOWS\\system32"));
    dirs.push_back(MachineSetting("paths", "WindowsDir", "C:\\WINDOWS"));
    for (auto& d : dirs) {
        std::string full = d;
        if (full.empty()) continue;
        if (full.back() != '\\') full += '\\';
        if (IsProgramFile(full + n, p)) return p.host;
    }
    return "";
}

// Reads a 'NAME=VALUE' block up to the empty string. The search for '=' starts at the second
// character, so entries with no '=' after it are dropped.
std::vector<std::pair<std::string, std::string>> ParseBlock(const char* block) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* p = block; *p; p += std::strlen(p) + 1) {
        const char* eq = std::strchr(p + 1, '=');  // "=C:=C:\" style names start with '='
        if (!eq) continue;
        out.emplace_back(std::string(p, static_cast<size_t>(eq - p)), std::string(eq + 1));
    }
    return out;
}

}  // namespace

namespace host {

// Starts a host process for a Windows command line and returns its pid, or -1 with the error set.
// childIn and childOut, when not negative, become the child's descriptors 0 and 1. Descriptor 2 is
// inherited, and every descriptor from 3 up is closed.
int Spawn(const char* applicationName, const char* commandLine, const char* envBlock, const char* curDir, int childIn,
          int childOut) {
    // Ended orphans are reaped on each spawn, so their entries don't pile up.
    ReapOrphans();
    // The command line wins; without one, the application name alone is split as the command line.
    std::string cmd = commandLine && *commandLine ? commandLine : (applicationName ? applicationName : "");
    std::vector<std::string> args = CommandLineToArgv(cmd.c_str());
    if (args.empty()) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    std::string program;
    // An explicit application name is resolved as given, with no search and no '.exe' added.
    if (applicationName) {
        PathInfo p;
        if (!Resolve(applicationName, p)) return -1;
        if (!p.exists || !S_ISREG(p.st.st_mode)) {
            SetNotFound(p);
            return -1;
        }
        program = p.host;
    } else if (cmd[0] == '"') {
        program = FindProgram(args[0], true);
    } else {
        // An unquoted name with blanks: try each longer prefix in turn.
        size_t pos = 0;
        // For 'C:\Program Files\app -v' it first tries 'C:\Program' (as 'C:\Program.exe'), then
        // 'C:\Program Files\app', then the whole line. The first one found wins.
        for (;;) {
            size_t blank = cmd.find_first_of(" \t", pos);
            std::string candidate = cmd.substr(0, blank);
            program = FindProgram(candidate, true);
            if (!program.empty() || blank == std::string::npos) break;
            pos = blank + 1;
            while (pos < cmd.size() && (cmd[pos] == ' ' || cmd[pos] == '\t')) ++pos;
            if (pos >= cmd.size()) break;
        }
    }
    if (program.empty()) {
        SetErr(ERROR_FILE_NOT_FOUND, ENOENT);
        return -1;
    }
    std::string hostDir;
    {
        PathInfo d;
        const char* dir = curDir ? curDir : nullptr;
        std::string cwd;
        // Without curDir the child starts in this process's current directory. Either way the
        // directory must resolve and exist.
        if (!dir) {
            cwd = CurrentDirectory();
            dir = cwd.c_str();
        }
        if (!Resolve(dir, d)) return -1;
        if (!d.exists || !S_ISDIR(d.st.st_mode)) {
            SetErr(ERROR_DIRECTORY, ENOENT);
            return -1;
        }
        hostDir = d.host;
    }
    std::vector<std::pair<std::string, std::string>> winEnv = envBlock ? ParseBlock(envBlock) : EnvironmentEntries();
    std::vector<std::string> envStrings;
    std::set<std::string> winNames;
    // The Windows variables come first, without the marker and WINROOT, which are written fresh
    // below.
    for (auto& kv : winEnv) {
        if (kv.first == kMarker || kv.first == "WINROOT") continue;
        winNames.insert(kv.first);
        envStrings.push_back(kv.first + "=" + kv.second);
    }
    std::string added;
    for (char** p = environ; p && *p; ++p) {
        const char* eq = std::strchr(*p, '=');
        if (!eq) continue;
        std::string name(*p, static_cast<size_t>(eq - *p));
        // A plumbing variable is added only when the Windows environment has no variable of
        // exactly that name, so a Windows PATH takes precedence over the host's. Each added name
        // goes into the marker, so the child's EnsureEnv leaves it out again: adding PATH and TERM
        // gives WIN_ENVIRONMENT=PATH;TERM.
        if (!IsPlumbing(name) || winNames.count(name)) continue;
        envStrings.push_back(*p);
        added += (added.empty() ? "" : ";") + name;
    }
    envStrings.push_back("WINROOT=" + Root());
    envStrings.push_back(std::string(kMarker) + "=" + added);
    // envp and argvp point into envStrings and args, which stay unchanged until posix_spawn
    // returns.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<char*> argvp;
    for (auto& a : args) argvp.push_back(&a[0]);
    argvp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (childIn >= 0) posix_spawn_file_actions_adddup2(&fa, childIn, 0);
    if (childOut >= 0) posix_spawn_file_actions_adddup2(&fa, childOut, 1);
    posix_spawn_file_actions_addchdir_np(&fa, hostDir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no blocked signals and every signal at its default action. SIGKILL and
    // SIGSTOP are left out because their actions can't be changed.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // ENOEXEC, a file that can't be executed, maps to ERROR_BAD_EXE_FORMAT; other codes go
        // through SetErrFromHost.
        if (rc == ENOEXEC)
            SetErr(ERROR_BAD_EXE_FORMAT, ENOEXEC);
        else
            SetErrFromHost(rc);
        return -1;
    }
    std::lock_guard<std::mutex> lock(ChildMutex());
    // The entry is registered fresh, replacing any stale entry for a reused pid.
    Children()[pid] = Child();
    return pid;
}

// Waits for a child that has no handle, returns its code and forgets it. A pid that isn't a child
// of this process gives 1 through the ECHILD path.
DWORD WaitPid(int pid) {
    WaitChild(pid, INFINITE);
    std::lock_guard<std::mutex> lock(ChildMutex());
    DWORD code = Children()[pid].code;
    Children().erase(pid);
    return code;
}

}  // namespace host

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    // Either an application name or a command line is required, and so are lpStartupInfo and
    // lpProcessInformation.
    if (!lpStartupInfo || !lpProcessInformation || (!lpApplicationName && !lpCommandLine)) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return FALSE;
    }
    // Passing -1 for both streams leaves the child with this process's stdin and stdout.
    int pid =
        Spawn(lpApplicationName, lpCommandLine, static_cast<const char*>(lpEnvironment), lpCurrentDirectory, -1, -1);
    if (pid < 0) return FALSE;
    // Two handles, both carrying the pid. The thread id equals the process id because no separate
    // thread is tracked.
    auto* proc = new Handle{Kind::Process, pid};
    auto* thread = new Handle{Kind::Thread, pid};
    {
        std::lock_guard<std::mutex> lock(HandleMutex());
        Handles().insert(proc);
        Handles().insert(thread);
    }
    lpProcessInformation->hProcess = proc;
    lpProcessInformation->hThread = thread;
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

// Works on either handle kind. Anything not made by CreateProcessA fails with WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    Handle* h = Lookup(hHandle);
    if (!h) {
        SetErr(ERROR_INVALID_HANDLE, EBADF);
        return WAIT_FAILED;
    }
    return WaitChild(h->pid, dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    Handle* h = Lookup(hProcess);
    if (!h || h->kind != Kind::Process || !lpExitCode) {
        SetErr(ERROR_INVALID_HANDLE, EBADF);
        return FALSE;
    }
    // Polls first so a child that has just ended reports its code; a running child reports
    // STILL_ACTIVE (259).
    PollChild(h->pid);
    std::lock_guard<std::mutex> lock(ChildMutex());
    *lpExitCode = Children()[h->pid].code;
    return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    Handle* h = Lookup(hProcess);
    if (!h || h->kind != Kind::Process) {
        SetErr(ERROR_INVALID_HANDLE, EBADF);
        return FALSE;
    }
    // A child that has already ended can't be terminated, so the call fails with
    // ERROR_ACCESS_DENIED.
    if (PollChild(h->pid)) {
        SetErr(ERROR_ACCESS_DENIED, EACCES);
        return FALSE;
    }
    {
        // terminated is set before the kill, so whichever call reaps the child records uExitCode
        // instead of 137 from SIGKILL.
        std::lock_guard<std::mutex> lock(ChildMutex());
        Child& c = Children()[h->pid];
        c.terminated = true;
        c.terminateCode = uExitCode;
    }
    ::kill(h->pid, SIGKILL);
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
    // CloseTokenHandle and CloseThreadHandle get the first chance. Only when neither returns true
    // is the pointer treated as one of this file's handles.
    if (CloseTokenHandle(hObject) || CloseThreadHandle(hObject)) return TRUE;
    Handle* h = nullptr;
    bool otherOpen = false;
    {
        std::lock_guard<std::mutex> lock(HandleMutex());
        auto* p = static_cast<Handle*>(hObject);
        // Erasing doubles as validation: a pointer not in the set is rejected without being
        // touched.
        if (!Handles().erase(p)) {
            SetErr(ERROR_INVALID_HANDLE, EBADF);
            return FALSE;
        }
        h = p;
        // Checks whether another process handle for the same pid stays open.
        for (Handle* o : Handles())
            if (o->pid == h->pid && o->kind == Kind::Process) otherOpen = true;
    }
    if (h->kind == Kind::Process && !otherOpen) {
        // Nobody can ask for the exit code any more: reap it when it ends.
        std::lock_guard<std::mutex> lock(ChildMutex());
        auto it = Children().find(h->pid);
        if (it != Children().end()) {
            // An ended child is forgotten now; a running one becomes an orphan for a later
            // ReapOrphans. Closing a thread handle leaves the entry alone.
            if (it->second.done)
                Children().erase(it);
            else
                it->second.orphan = true;
        }
    }
    delete h;
    ReapOrphans();
    return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

// Drops the kept share lock first, as WaitChild does. INFINITE sleeps forever in one-day steps.
void Sleep(DWORD dwMilliseconds) {
    host::DropKeptShareLock();
    if (dwMilliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

DWORD GetTickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // Milliseconds of the steady clock cut to 32 bits, so the count wraps to 0 after 2^32 ms,
    // about 49.7 days.
    return static_cast<DWORD>(static_cast<uint64_t>(ms) & 0xFFFFFFFFu);
}

}  // namespace win
