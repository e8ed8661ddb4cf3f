// The emulated machine's root: found from WINROOT (or HOME), completed with
// default folders and files on first use, its machine.ini read again
// whenever it changes; the settings read from it; and the reset that drops
// every part's cached state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/machinestate.h"
#include "platform/testing.h"
#include "platform/winhost.h"

namespace win {
namespace host {

namespace {
// Heap-allocated and never freed, like the hook list below, so both outlive static destructors.
std::mutex& HookMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::vector<void (*)()>& Hooks() {
    static std::vector<void (*)()>* h = new std::vector<void (*)()>;
    return *h;
}
}  // namespace

// Registers a function that ResetMachine calls after clearing the machine state; the same function
// registered again is ignored, so each hook runs once per reset.
void OnReset(void (*fn)()) {
    std::lock_guard<std::mutex> lock(HookMutex());
    for (auto f : Hooks())
        if (f == fn) return;
    Hooks().push_back(fn);
}

namespace {

// Strips spaces, tabs, CR and LF at both ends; an all-blank string gives "".
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// Builds sections in file order. Blank lines, lines starting with ';' or '#', key lines before the
// first header and lines without '=' are skipped. A key splits at its first '=', so "a = b=c"
// gives ("a", "b=c"); an unclosed "[drives" takes the rest of the line as its name.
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
            ini.sections.push_back(
                {Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
            cur = &ini.sections.back();
            continue;
        }
        size_t eq = line.find('=');
        if (!cur || eq == std::string::npos) continue;
        cur->entries.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    return ini;
}

// False only when the file cannot be opened; EINTR retries the read, and any other read error ends
// it, keeping in out what was read so far.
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
    // The temporary name carries the pid, so two processes write different temporary files.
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
    // link fails when path already exists, so the first complete file wins; a short write links
    // nothing, and the temporary file is removed either way.
    if (off == content.size()) (void)::link(tmp.c_str(), path.c_str());
    ::unlink(tmp.c_str());
}

// Makes each prefix ending before a '/' and then the whole path, ignoring mkdir failures such as
// an existing directory: "/a/b" tries "/a" then "/a/b", the empty prefix before the leading slash
// being skipped.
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

// Keeps the host name's part before the first dot, at most 15 characters, in upper case:
// "box7.lan" gives "BOX7"; WINHOST when the name cannot be read or is empty.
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

// The first machine.ini: drive C maps to drive_c under the root, since EnsureLoaded resolves
// relative drive paths against it, and Z to the host's "/".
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

// REGEDIT4 text, in which each backslash inside a quoted value is doubled while key names in
// brackets keep single ones.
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
    // clang-format off
    const char* dirs[] = {"drive_c/WINDOWS/system32", "drive_c/WINDOWS/TEMP", "drive_c/Program Files/Common Files",
                          "drive_c/Documents and Settings/All Users/Start Menu/Programs",
                          "drive_c/Documents and Settings/All Users/Desktop",
                          "drive_c/Documents and Settings/Administrator"};
    // clang-format on
    struct stat st;
    for (const char* d : dirs)
        if (::stat((root + "/" + d).c_str(), &st) != 0) MkdirP(root + "/" + d);
    CreateOnce(root + "/system.reg", DefaultRegistry());
}

// Caller holds s.mu. The first section with a matching name that holds the key answers, so a key
// in a repeated section is found in any copy; a null def gives "".
std::string SettingLocked(MachineState& s, const char* section, const char* key, const char* def) {
    for (auto& sec : s.ini.sections) {
        if (!IEquals(sec.name, section)) continue;
        for (auto& kv : sec.entries)
            if (IEquals(kv.first, key)) return kv.second;
    }
    return def ? def : "";
}

}  // namespace

// Drops empty and "." parts and lets ".." remove the part before it, never above the root:
// "/a/./b/../c//" gives "/a/c", "/.." gives "/", and "x/y" gives "/x/y".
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
        // A relative WINROOT is taken against the current directory; if getcwd fails it stays
        // relative and NormalizeHost makes it absolute under "/".
        if (root[0] != '/') {
            char buf[4096];
            if (::getcwd(buf, sizeof buf)) root = std::string(buf) + "/" + root;
        }
        root = NormalizeHost(root);
        CreateRoot(root);
        s.root = root;
        s.ready = true;
        // -1 never equals a real file size, even the 0 of a zeroed stat, so the first pass always
        // parses machine.ini.
        s.iniSize = -1;
    }
    // Unchanged since its watch was set: no need to look at the file. The
    // watch is set before the file is read, so no change goes unnoticed.
    if (s.dirs.Sync() && !s.dirs.SettingsChanged()) return;
    s.dirs.WatchSettings(s.root, "machine.ini");
    std::string iniPath = s.root + "/machine.ini";
    struct stat st;
    // A machine.ini deleted since the root was made is written again with defaults; if that fails,
    // the zeroed stat leads to empty settings.
    if (::stat(iniPath.c_str(), &st) != 0) {
        CreateRoot(s.root);
        if (::stat(iniPath.c_str(), &st) != 0) st = {};
    }
    // Size, inode and modification time to the nanosecond must all match for the parse to be
    // skipped.
    if (st.st_size == s.iniSize && st.st_ino == s.iniIno && st.st_mtim.tv_sec == s.iniTime.tv_sec &&
        st.st_mtim.tv_nsec == s.iniTime.tv_nsec)
        return;
    std::string text;
    ReadWhole(iniPath, text);
    s.ini = ParseIni(text);
    s.iniSize = st.st_size;
    s.iniIno = st.st_ino;
    s.iniTime = st.st_mtim;
    // Drives are rebuilt from scratch on every reload, from every [drives] section in file order.
    s.drives.clear();
    for (auto& sec : s.ini.sections) {
        if (!IEquals(sec.name, "drives")) continue;
        for (auto& kv : sec.entries) {
            // Only one-letter keys count, folded to upper case; keys like "CD" or "1" are skipped,
            // as are empty values.
            if (kv.first.size() != 1 || !std::isalpha(static_cast<unsigned char>(kv.first[0]))) continue;
            Drive d;
            d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(kv.first[0])));
            std::string h = kv.second;
            if (h.empty()) continue;
            // A relative value hangs under the root: "drive_c" becomes <root>/drive_c.
            if (h[0] != '/') h = s.root + "/" + h;
            d.host = NormalizeHost(h);
            // realpath allocates its result, freed below; when it fails, as for a missing
            // directory, realHost is the configured path.
            char* real = ::realpath(d.host.c_str(), nullptr);
            d.realHost = real ? std::string(real) : d.host;
            std::free(real);
            // The first mapping of a letter wins: a later "c=" after "C=" is dropped.
            bool dup = false;
            for (auto& o : s.drives)
                if (o.letter == d.letter) dup = true;
            if (!dup) s.drives.push_back(d);
        }
    }
}

std::string Root() {
    MachineState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    EnsureLoaded(s);
    return s.root;
}

// Entries of every section with that name, in file order, duplicate keys included, copied so the
// caller keeps nothing under the lock.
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

// True for any value atoi reads as nonzero ("1", "-1", "2x") or for true or yes in any case; a
// missing key reads "0" and gives false, as does "on".
bool MachineFlag(const char* section, const char* key) {
    std::string v = MachineSetting(section, key, "0");
    return std::atoi(v.c_str()) != 0 || IEquals(v, "true") || IEquals(v, "yes");
}

}  // namespace host

std::string WinRoot() { return host::Root(); }

std::string MachineSetting(const char* section, const char* key, const char* def) {
    host::MachineState& s = host::State();
    std::lock_guard<std::mutex> lock(s.mu);
    host::EnsureLoaded(s);
    return host::SettingLocked(s, section, key, def);
}

namespace testing {

// Clears the state under its lock, then runs a copy of the hook list with neither lock held, so a
// hook may call Root or OnReset without deadlocking on these non-recursive mutexes.
void ResetMachine() {
    {
        host::MachineState& s = host::State();
        std::lock_guard<std::mutex> lock(s.mu);
        // With ready false, the next EnsureLoaded reads WINROOT again and completes the new root.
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
