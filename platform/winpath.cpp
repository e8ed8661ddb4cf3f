// The emulated machine's root, settings, path mapping, errors and test seams.
#include "platform/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dircache.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "platform/winhost.h"

namespace win {

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

int TimeoutMs(int ms) {
    if (ms <= 0) return ms;
    const char* s = std::getenv("WIN_TIMEOUT_SCALE");
    if (!s || !*s) return ms;
    char* end = nullptr;
    double scale = std::strtod(s, &end);
    if (end == s || !(scale > 0) || !std::isfinite(scale)) return ms;
    double v = std::floor(ms * scale + 0.5);
    if (v < 1) return 1;
    if (v > 2147483647.0) return 2147483647;
    return static_cast<int>(v);
}

namespace host {

// ---------------------------------------------------------------- errors

void SetErr(DWORD winError, int crtErrno) {
    tLastError = winError;
    errno = crtErrno;
}

int CrtErrnoOf(int e) {
    switch (e) {
    case ENOTEMPTY: return W_ENOTEMPTY;
    case ENAMETOOLONG: return ENOENT;
    case EDEADLK: return W_EDEADLOCK;
    case ENOLCK: return W_ENOLCK;
    case ENOSYS: return W_ENOSYS;
    case EILSEQ: return W_EILSEQ;
    case EISDIR: return EACCES;
    case ENOTDIR: return ENOENT;
    case ELOOP: return ENOENT;
    case EPERM: return EACCES;
    case EROFS: return EACCES;
    case EBUSY: return EACCES;
    case ETXTBSY: return EACCES;
    case EDQUOT: return ENOSPC;
    default: return e;
    }
}

DWORD WinErrorOf(int e) {
    switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY: return ERROR_BUSY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
    }
}

int CrtErrnoOfWinError(DWORD w) {
    switch (w) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME: case ERROR_INVALID_NAME: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH:
    case ERROR_NO_MORE_FILES: case ERROR_DIRECTORY:
        return ENOENT;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY: case ERROR_WRITE_PROTECT: case ERROR_BUSY:
        return EACCES;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return W_ENOTEMPTY;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_BROKEN_PIPE: return EPIPE;
    case ERROR_BAD_EXE_FORMAT: return ENOEXEC;
    case ERROR_GEN_FAILURE: case ERROR_WRITE_FAULT: case ERROR_READ_FAULT: return EIO;
    default: return EINVAL;
    }
}

void SetErrFromHost(int e) { SetErr(WinErrorOf(e), CrtErrnoOf(e)); }

// ---------------------------------------------------------------- seam

namespace {

constexpr int kOps = testing::kOpCount;

struct FaultState {
    std::mutex mu;
    std::atomic<int> counts[kOps]{};
    struct Pending {
        int op;
        int remaining;
        int errnum;
    };
    std::vector<Pending> pending;
    bool envRead = false;
    // The environment read and nothing pending: a call is only counted, with
    // no lock taken.
    std::atomic<bool> quiet{false};
};

FaultState& Faults() {
    static FaultState* s = new FaultState;  // used from static destructors too
    return *s;
}

int OpIndex(testing::Op op) { return static_cast<int>(op); }

void ReadFaultEnv(FaultState& s) {
    if (s.envRead) return;
    s.envRead = true;
    const char* env = std::getenv("WIN_FAULT");
    if (!env) return;
    std::string all(env);
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        std::string item = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? all.size() + 1 : comma + 1;
        size_t c1 = item.find(':');
        size_t c2 = c1 == std::string::npos ? std::string::npos : item.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        std::string name = Lower(item.substr(0, c1));
        int n = std::atoi(item.substr(c1 + 1, c2 - c1 - 1).c_str());
        int e = std::atoi(item.substr(c2 + 1).c_str());
        for (const testing::OpName& kind : testing::kOpNames)
            if (name == kind.name && n > 0 && e > 0) s.pending.push_back({OpIndex(kind.op), n, e});
    }
}

}  // namespace

int Fault(testing::Op op) {
    FaultState& s = Faults();
    int idx = OpIndex(op);
    s.counts[idx]++;
    if (s.quiet.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(s.mu);
    ReadFaultEnv(s);
    int e = 0;
    for (size_t i = 0; i < s.pending.size(); ++i) {
        auto& p = s.pending[i];
        if (p.op != idx) continue;
        if (--p.remaining == 0) {
            e = p.errnum;
            s.pending.erase(s.pending.begin() + static_cast<long>(i));
            break;
        }
    }
    s.quiet.store(s.pending.empty(), std::memory_order_release);
    return e;
}

// ---------------------------------------------------------------- text

std::string Lower(const std::string& s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool IEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

int ICompare(const std::string& a, const std::string& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ---------------------------------------------------------------- reset hooks

namespace {
std::mutex& HookMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::vector<void (*)()>& Hooks() {
    static std::vector<void (*)()>* h = new std::vector<void (*)()>;
    return *h;
}
}  // namespace

void OnReset(void (*fn)()) {
    std::lock_guard<std::mutex> lock(HookMutex());
    for (auto f : Hooks())
        if (f == fn) return;
    Hooks().push_back(fn);
}

// ---------------------------------------------------------------- root

namespace {

struct IniFile {
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    std::vector<Section> sections;
};

struct Drive {
    char letter;
    std::string host;      // as configured (absolute)
    std::string realHost;  // canonical form, for mapping back
};

struct MachineState {
    std::mutex mu;
    bool ready = false;
    std::string root;
    IniFile ini;
    struct timespec iniTime {};
    off_t iniSize = -1;
    ino_t iniIno = 0;
    std::vector<Drive> drives;
    bool cwdSet = false;
    std::atomic<bool> cwdKnown{false};  // cwdSet, readable without the lock
    std::string cwd;
    DirCache dirs;  // also tells when machine.ini changed
};

MachineState& State() {
    static MachineState* s = new MachineState;
    return *s;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

IniFile ParseIni(const std::string& text) {
    IniFile ini;
    size_t pos = 0;
    IniFile::Section* cur = nullptr;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = Trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            ini.sections.push_back({Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
            cur = &ini.sections.back();
            continue;
        }
        size_t eq = line.find('=');
        if (!cur || eq == std::string::npos) continue;
        cur->entries.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    return ini;
}

bool ReadWhole(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Creates path with content unless it exists (safe against a concurrent creator).
void CreateOnce(const std::string& path, const std::string& content) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return;
    std::string tmp = path + ".new." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t off = 0;
    while (off < content.size()) {
        ssize_t n = ::write(fd, content.data() + off, content.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (off == content.size()) (void)::link(tmp.c_str(), path.c_str());
    ::unlink(tmp.c_str());
}

void MkdirP(const std::string& path) {
    std::string cur;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        cur = path.substr(0, slash);
        if (!cur.empty()) ::mkdir(cur.c_str(), 0755);
        pos = slash + 1;
    }
}

std::string ComputerName() {
    char buf[256] = {0};
    if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "WINHOST";
    std::string s(buf);
    size_t dot = s.find('.');
    if (dot != std::string::npos) s.resize(dot);
    if (s.size() > 15) s.resize(15);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

const char kAllUsers[] = "C:\\Documents and Settings\\All Users";

std::string DefaultIni() {
    std::string s;
    s += "[version]\nPlatformId=2\nMajorVersion=5\nMinorVersion=1\nBuildNumber=2600\nCSDVersion=Service Pack 3\n\n";
    s += "[user]\nadministrator=1\n\n";
    s += "[paths]\nWindowsDir=C:\\WINDOWS\nSystemDir=C:\\WINDOWS\\system32\nTempDir=C:\\WINDOWS\\TEMP\n";
    s += "ProgramFilesDir=C:\\Program Files\n\n";
    s += "[drives]\nC=drive_c\nZ=/\n\n";
    s += "[environment]\n";
    s += "ALLUSERSPROFILE=" + std::string(kAllUsers) + "\n";
    s += "CommonProgramFiles=C:\\Program Files\\Common Files\n";
    s += "COMPUTERNAME=" + ComputerName() + "\n";
    s += "ComSpec=C:\\WINDOWS\\system32\\cmd.exe\n";
    s += "HOMEDRIVE=C:\nHOMEPATH=\\Documents and Settings\\Administrator\n";
    s += "OS=Windows_NT\n";
    s += "Path=C:\\WINDOWS\\system32;C:\\WINDOWS;C:\\WINDOWS\\System32\\Wbem\n";
    s += "PATHEXT=.COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH\n";
    s += "PROCESSOR_ARCHITECTURE=x86\n";
    s += "ProgramFiles=C:\\Program Files\n";
    s += "SystemDrive=C:\nSystemRoot=C:\\WINDOWS\n";
    s += "TEMP=C:\\WINDOWS\\TEMP\nTMP=C:\\WINDOWS\\TEMP\n";
    s += "USERNAME=Administrator\nUSERPROFILE=C:\\Documents and Settings\\Administrator\n";
    s += "windir=C:\\WINDOWS\n";
    return s;
}

std::string DefaultRegistry() {
    std::string s = "REGEDIT4\n\n";
    s += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n";
    s += "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n";
    s += "\"CommonFilesDir\"=\"C:\\\\Program Files\\\\Common Files\"\n\n";
    s += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n";
    s += "\"Common Programs\"=\"C:\\\\Documents and Settings\\\\All Users\\\\Start Menu\\\\Programs\"\n";
    s += "\"Common Desktop\"=\"C:\\\\Documents and Settings\\\\All Users\\\\Desktop\"\n\n";
    s += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall]\n\n";
    s += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors]\n\n";
    s += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager]\n\n";
    s += "[HKEY_CURRENT_USER\\Software]\n\n";
    return s;
}

// Completes the machine directory: each Windows folder and default file that
// is missing is made, one by one, and nothing that exists is touched, so a
// root that was started by hand (a drive_c made by its user) still gets its
// folders.
void CreateRoot(const std::string& root) {
    MkdirP(root);
    CreateOnce(root + "/machine.ini", DefaultIni());
    const char* dirs[] = {"drive_c/WINDOWS/system32", "drive_c/WINDOWS/TEMP", "drive_c/Program Files/Common Files",
                          "drive_c/Documents and Settings/All Users/Start Menu/Programs",
                          "drive_c/Documents and Settings/All Users/Desktop",
                          "drive_c/Documents and Settings/Administrator"};
    struct stat st;
    for (const char* d : dirs)
        if (::stat((root + "/" + d).c_str(), &st) != 0) MkdirP(root + "/" + d);
    CreateOnce(root + "/system.reg", DefaultRegistry());
}

std::string NormalizeHost(const std::string& p) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= p.size()) {
        size_t slash = p.find('/', pos);
        if (slash == std::string::npos) slash = p.size();
        std::string c = p.substr(pos, slash - pos);
        pos = slash + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    std::string r;
    for (auto& c : parts) r += "/" + c;
    return r.empty() ? "/" : r;
}

// Loads (or reloads when machine.ini changed) the machine settings. Caller holds mu.
void EnsureLoaded(MachineState& s) {
    if (!s.ready) {
        const char* env = std::getenv("WINROOT");
        std::string root;
        if (env && *env) {
            root = env;
        } else {
            const char* home = std::getenv("HOME");
            root = std::string(home && *home ? home : "/tmp") + "/.winroot";
        }
        if (root[0] != '/') {
            char buf[4096];
            if (::getcwd(buf, sizeof buf)) root = std::string(buf) + "/" + root;
        }
        root = NormalizeHost(root);
        CreateRoot(root);
        s.root = root;
        s.ready = true;
        s.iniSize = -1;
    }
    // Unchanged since its watch was set: no need to look at the file. The
    // watch is set before the file is read, so no change goes unnoticed.
    if (s.dirs.Sync() && !s.dirs.SettingsChanged()) return;
    s.dirs.WatchSettings(s.root, "machine.ini");
    std::string iniPath = s.root + "/machine.ini";
    struct stat st;
    if (::stat(iniPath.c_str(), &st) != 0) {
        CreateRoot(s.root);
        if (::stat(iniPath.c_str(), &st) != 0) st = {};
    }
    if (st.st_size == s.iniSize && st.st_ino == s.iniIno && st.st_mtim.tv_sec == s.iniTime.tv_sec &&
        st.st_mtim.tv_nsec == s.iniTime.tv_nsec)
        return;
    std::string text;
    ReadWhole(iniPath, text);
    s.ini = ParseIni(text);
    s.iniSize = st.st_size;
    s.iniIno = st.st_ino;
    s.iniTime = st.st_mtim;
    s.drives.clear();
    for (auto& sec : s.ini.sections) {
        if (!IEquals(sec.name, "drives")) continue;
        for (auto& kv : sec.entries) {
            if (kv.first.size() != 1 || !std::isalpha(static_cast<unsigned char>(kv.first[0]))) continue;
            Drive d;
            d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(kv.first[0])));
            std::string h = kv.second;
            if (h.empty()) continue;
            if (h[0] != '/') h = s.root + "/" + h;
            d.host = NormalizeHost(h);
            char* real = ::realpath(d.host.c_str(), nullptr);
            d.realHost = real ? std::string(real) : d.host;
            std::free(real);
            bool dup = false;
            for (auto& o : s.drives)
                if (o.letter == d.letter) dup = true;
            if (!dup) s.drives.push_back(d);
        }
    }
}

std::string SettingLocked(MachineState& s, const char* section, const char* key, const char* def) {
    for (auto& sec : s.ini.sections) {
        if (!IEquals(sec.name, section)) continue;
        for (auto& kv : sec.entries)
            if (IEquals(kv.first, key)) return kv.second;
    }
    return def ? def : "";
}

bool DriveHost(MachineState& s, char letter, std::string& out) {
    char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (auto& d : s.drives)
        if (d.letter == up) {
            out = d.host;
            return true;
        }
    return false;
}

bool IsPrefixDir(const std::string& dir, const std::string& path, std::string& rest) {
    if (dir == "/") {
        rest = path == "/" ? "" : path.substr(1);
        return true;
    }
    if (path.compare(0, dir.size(), dir) != 0) return false;
    if (path.size() == dir.size()) {
        rest.clear();
        return true;
    }
    if (path[dir.size()] != '/') return false;
    rest = path.substr(dir.size() + 1);
    return true;
}

std::string MapBackLocked(MachineState& s, const std::string& hostPath) {
    std::string p = NormalizeHost(hostPath);
    const Drive* best = nullptr;
    std::string bestRest;
    size_t bestLen = 0;
    for (auto& d : s.drives) {
        for (const std::string* dir : {&d.host, &d.realHost}) {
            std::string rest;
            if (!IsPrefixDir(*dir, p, rest)) continue;
            size_t len = *dir == "/" ? 0 : dir->size();
            if (!best || len > bestLen) {
                best = &d;
                bestLen = len;
                bestRest = rest;
            }
        }
    }
    if (!best) return "";
    std::string w(1, best->letter);
    w += ":\\";
    for (char c : bestRest) w += c == '/' ? '\\' : c;
    return w;
}

std::string CwdLocked(MachineState& s) {
    if (!s.cwdSet) {
        char buf[4096];
        std::string w;
        if (::getcwd(buf, sizeof buf)) w = MapBackLocked(s, buf);
        if (w.empty() || w.size() >= MAX_PATH) w = "C:\\";
        s.cwd = w;
        s.cwdSet = true;
        s.cwdKnown = true;
    }
    return s.cwd;
}

// A name Windows keeps for a device ("NUL", "com1.txt"), letter case,
// extension and trailing blanks aside.
bool IsDeviceName(const char* name, size_t n) {
    // Every device name starts with one of these letters: most names are
    // passed over at once.
    char first = static_cast<char>(n > 0 ? name[0] | 0x20 : 0);
    if (first != 'c' && first != 'p' && first != 'a' && first != 'n' && first != 'l') return false;
    size_t base = 0;
    while (base < n && name[base] != '.') ++base;
    while (base > 0 && name[base - 1] == ' ') --base;
    if (base < 3 || base > 7) return false;
    char low[8];
    for (size_t i = 0; i < base; ++i) {
        char c = name[i];
        low[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    low[base] = '\0';
    static const char* devs[] = {"con", "prn", "aux", "nul", "clock$", "conin$", "conout$"};
    for (const char* d : devs)
        if (std::strcmp(low, d) == 0) return true;
    return base == 4 && (std::strncmp(low, "com", 3) == 0 || std::strncmp(low, "lpt", 3) == 0) && low[3] >= '1' &&
           low[3] <= '9';
}

bool IsRefusedChar(char ch) {
    unsigned char u = static_cast<unsigned char>(ch);
    return u < 32 || ch == '<' || ch == '>' || ch == ':' || ch == '"' || ch == '|' || ch == '?' || ch == '*';
}

// True for a path FullWinPath gives back unchanged: "X:\" and components
// none of which is empty, "." or "..", ends in a dot or blank, holds a
// character Windows refuses or names a device, no "/", no trailing "\",
// shorter than MAX_PATH. Such a path needs no current directory.
bool IsFullForm(const std::string& s) {
    if (s.size() < 3 || s.size() >= MAX_PATH || s[1] != ':' || s[2] != '\\' ||
        !std::isalpha(static_cast<unsigned char>(s[0])))
        return false;
    size_t start = 3;
    for (size_t i = 3; i <= s.size() && s.size() > 3; ++i) {
        if (i == s.size() || s[i] == '\\') {
            if (i == start || s[i - 1] == '.' || s[i - 1] == ' ' || IsDeviceName(s.data() + start, i - start))
                return false;
            start = i + 1;
        } else if (s[i] == '/' || IsRefusedChar(s[i])) {
            return false;
        }
    }
    return true;
}

// Appends a component to a host path.
void AppendComponent(std::string& host, const std::string& name) {
    if (host.size() != 1 || host[0] != '/') host += '/';
    host += name;
}

}  // namespace

std::string Root() {
    MachineState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    EnsureLoaded(s);
    return s.root;
}

std::vector<std::pair<std::string, std::string>> MachineSection(const char* section) {
    MachineState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    EnsureLoaded(s);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& sec : s.ini.sections)
        if (IEquals(sec.name, section))
            for (auto& kv : sec.entries) out.push_back(kv);
    return out;
}

bool MachineFlag(const char* section, const char* key) {
    std::string v = MachineSetting(section, key, "0");
    return std::atoi(v.c_str()) != 0 || IEquals(v, "true") || IEquals(v, "yes");
}

std::string FullWinPath(const std::string& in, DWORD* err) {
    // The process's current directory is taken from the host at the first
    // path, whatever the path.
    if (!State().cwdKnown.load(std::memory_order_relaxed)) CurrentDirectory();
    if (IsFullForm(in)) return in;
    std::string s(in);
    for (char& c : s)
        if (c == '/') c = '\\';
    if (s.empty()) {
        *err = ERROR_PATH_NOT_FOUND;
        return "";
    }
    if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
        *err = ERROR_BAD_PATHNAME;  // UNC and device namespaces
        return "";
    }
    // The current directory only for a path relative to it.
    std::string combined;
    if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
        std::string rest = s.substr(2);
        if (!rest.empty() && rest[0] == '\\') {
            combined = s;
        } else {
            std::string cwd = CurrentDirectory();
            if (std::toupper(static_cast<unsigned char>(cwd[0])) == std::toupper(static_cast<unsigned char>(s[0])))
                combined = cwd + "\\" + rest;
            else
                combined = s.substr(0, 2) + "\\" + rest;
        }
    } else if (s[0] == '\\') {
        combined = CurrentDirectory().substr(0, 2) + s;
    } else {
        combined = CurrentDirectory() + "\\" + s;
    }
    bool trailing = s.back() == '\\';
    std::vector<std::string> comps;
    size_t pos = 3;
    while (pos <= combined.size()) {
        size_t bs = combined.find('\\', pos);
        if (bs == std::string::npos) bs = combined.size();
        std::string c = combined.substr(pos, bs - pos);
        pos = bs + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!comps.empty()) comps.pop_back();
            continue;
        }
        // Windows drops trailing dots and spaces of a name.
        while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.pop_back();
        if (c.empty()) continue;
        for (char ch : c) {
            if (IsRefusedChar(ch)) {
                *err = ERROR_INVALID_NAME;
                return "";
            }
        }
        if (IsDeviceName(c.data(), c.size())) {
            *err = ERROR_BAD_PATHNAME;
            return "";
        }
        comps.push_back(c);
    }
    std::string r = combined.substr(0, 2) + "\\";
    for (size_t i = 0; i < comps.size(); ++i) {
        if (i) r += "\\";
        r += comps[i];
    }
    if (trailing && !comps.empty()) r += "\\";
    if (r.size() >= MAX_PATH) {
        *err = ERROR_FILENAME_EXCED_RANGE;
        return "";
    }
    return r;
}

bool Resolve(const char* winPath, PathInfo& out) {
    out = PathInfo();
    if (!winPath) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return false;
    }
    // A path in full form already is taken as it stands, without a copy.
    if (!State().cwdKnown.load(std::memory_order_relaxed)) CurrentDirectory();
    std::string full(winPath);
    if (!IsFullForm(full)) {
        DWORD err = 0;
        full = FullWinPath(full, &err);
        if (full.empty()) {
            SetErr(err, CrtErrnoOfWinError(err));
            return false;
        }
    }
    MachineState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    EnsureLoaded(s);
    std::string base;
    if (!DriveHost(s, full[0], base)) {
        SetErr(ERROR_PATH_NOT_FOUND, ENOENT);
        return false;
    }
    // Each component is looked up in the directory cache while the path runs
    // through cached directories (from the drive's own); elsewhere, and where
    // the cache cannot answer, on the host: the exact name, else a scan.
    DirCache& dirs = s.dirs;
    std::string host = base;
    host.reserve(base.size() + full.size() + 1);
    struct stat st;
    DirCache::Node* node = dirs.Directory(host);  // host's when cached
    bool cached = node != nullptr;
    bool exists = cached || (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    bool parentOk = exists;
    bool parentCached = cached;
    bool isRoot = true;
    std::string c;
    size_t pos = 3;
    while (pos < full.size()) {
        size_t end = full.find('\\', pos);
        if (end == std::string::npos) end = full.size();
        if (end == pos) {
            ++pos;
            continue;
        }
        c.assign(full, pos, end - pos);
        pos = end;
        while (pos < full.size() && full[pos] == '\\') ++pos;
        const bool last = pos >= full.size();
        isRoot = false;
        if (last) {
            parentOk = exists;
            parentCached = cached;
        }
        if (!exists) {
            AppendComponent(host, c);
            continue;
        }
        if (cached) {
            DirCache::Lookup hit = dirs.Find(*node, host, c, !last);
            if (hit.found == DirCache::Found::Name) {
                AppendComponent(host, hit.name);
                // Deeper only through a directory; a link's target is not cached.
                node = !last && hit.type == DT_DIR ? dirs.Directory(host) : nullptr;
                cached = node != nullptr;
                continue;
            }
            if (hit.found == DirCache::Found::Missing) {
                AppendComponent(host, c);
                exists = false;
                continue;
            }
        }
        cached = false;
        const std::string dir = host;
        AppendComponent(host, c);
        if (::lstat(host.c_str(), &st) == 0) continue;
        if (errno == ENOTDIR) {
            exists = false;
            if (last) parentOk = false;
            continue;
        }
        std::string match;
        if (DIR* d = ::opendir(dir.c_str())) {
            std::vector<std::string> hits;
            while (struct dirent* e = ::readdir(d))
                if (IEquals(e->d_name, c)) hits.push_back(e->d_name);
            ::closedir(d);
            for (auto& h : hits)
                if (match.empty() || h < match) match = h;
        }
        if (!match.empty()) {
            host = dir;
            AppendComponent(host, match);
        } else {
            exists = false;
        }
    }
    out.isRoot = isRoot;
    out.parentExists = isRoot ? exists : parentOk;
    // Every middle component must be a directory for the path to exist.
    out.exists = exists && ::stat(host.c_str(), &out.st) == 0;
    // A cached parent is a directory; another one is looked at.
    if (!isRoot && out.parentExists && !parentCached) {
        std::string parent = host.substr(0, host.rfind('/'));
        if (parent.empty()) parent = "/";
        if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) out.parentExists = false;
    }
    out.host = std::move(host);
    out.win = std::move(full);
    return true;
}

void SetNotFound(const PathInfo& p) {
    if (p.parentExists)
        SetErr(ERROR_FILE_NOT_FOUND, ENOENT);
    else
        SetErr(ERROR_PATH_NOT_FOUND, ENOENT);
}

std::string CurrentDirectory() {
    MachineState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    EnsureLoaded(s);
    return CwdLocked(s);
}

void SetCurrentDirectoryPath(const std::string& fullWin) {
    MachineState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    std::string w = fullWin;
    if (w.size() > 3 && w.back() == '\\') w.pop_back();
    s.cwd = w;
    s.cwdSet = true;
    s.cwdKnown = true;
}

std::string WinPathOfHost(const std::string& hostPath) {
    MachineState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    EnsureLoaded(s);
    return MapBackLocked(s, hostPath);
}

std::string ExeHostPath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    return buf;
}

}  // namespace host

std::string WinRoot() { return host::Root(); }

std::string MachineSetting(const char* section, const char* key, const char* def) {
    host::MachineState& s = host::State();
    std::lock_guard<std::mutex> lock(s.mu);
    host::EnsureLoaded(s);
    return host::SettingLocked(s, section, key, def);
}

std::string HostPathOf(const char* winPath, DWORD* error) {
    host::PathInfo p;
    if (!host::Resolve(winPath, p)) {
        if (error) *error = GetLastError();
        return "";
    }
    if (error) *error = ERROR_SUCCESS;
    return p.host;
}

std::string WinPathOf(const std::string& hostPath) { return host::WinPathOfHost(hostPath); }

DWORD GetLogicalDrives() {
    host::MachineState& s = host::State();
    std::lock_guard<std::mutex> lock(s.mu);
    host::EnsureLoaded(s);
    DWORD mask = 0;
    for (const host::Drive& d : s.drives) mask |= DWORD(1) << (d.letter - 'A');
    return mask;
}

namespace testing {

void FailNth(Op op, int n, int errnum) {
    host::FaultState& s = host::Faults();
    std::lock_guard<std::mutex> lock(s.mu);
    host::ReadFaultEnv(s);
    if (n > 0) s.pending.push_back({static_cast<int>(op), n, errnum});
    s.quiet.store(s.pending.empty(), std::memory_order_release);
}

void ClearFaults() {
    host::FaultState& s = host::Faults();
    std::lock_guard<std::mutex> lock(s.mu);
    s.envRead = true;
    s.pending.clear();
    s.quiet.store(true, std::memory_order_release);
}

int CallCount(Op op) { return host::Faults().counts[static_cast<int>(op)].load(); }

void ResetCounts() {
    for (auto& c : host::Faults().counts) c = 0;
}

void ResetMachine() {
    {
        host::MachineState& s = host::State();
        std::lock_guard<std::mutex> lock(s.mu);
        s.ready = false;
        s.root.clear();
        s.ini = host::IniFile();
        s.drives.clear();
        s.cwdSet = false;
        s.cwdKnown = false;
        s.cwd.clear();
        s.iniSize = -1;
        s.dirs.Clear();
    }
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> lock(host::HookMutex());
        hooks = host::Hooks();
    }
    for (auto f : hooks) f();
}

}  // namespace testing
}  // namespace win
