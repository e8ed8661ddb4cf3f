// Windows paths on the host: the full form of a path, its resolution
// through the machine's drives (each component matched without regard to
// case), the current directory, and host paths mapped back to Windows ones.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dircache.h"
#include "platform/machine.h"
#include "platform/machinestate.h"
#include "platform/win.h"
#include "platform/winhost.h"

namespace win {
namespace host {

namespace {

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

}  // namespace win
