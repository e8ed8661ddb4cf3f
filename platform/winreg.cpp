// The registry: a tree of keys kept in the root's system.reg (REGEDIT4
// text). Reads reload the file when it changed; every change reloads it
// under a lock file, applies the change and replaces the file atomically
// (temporary file, then rename), so a failed or interrupted write leaves
// the previous registry intact.
#include "platform/winreg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/winhost.h"

namespace win {

using namespace host;

namespace {

// Upper-cases ASCII letters only, and every other byte passes through unchanged. All key and value
// lookups go through it, so names compare case-insensitively for ASCII: "Software" and "SOFTWARE"
// find the same entry.
std::string Upper(const std::string& s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// One registry value. name keeps the spelling last written, type is the REG_* code, and data holds
// the raw bytes, including string terminators when they are present.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

// A key's name holds the spelling used when Child first created it. Lookups never change that
// spelling, so later lookups in another case still report the original spelling.
struct Key {
    std::string name;
    std::map<std::string, std::unique_ptr<Key>> subkeys;  // by upper-cased name: NT order
    // Values are keyed by upper-cased name as well, so a later entry whose name differs only in
    // case replaces the earlier one.
    std::map<std::string, Value> values;
};

// Indexed by root number 0..3, the same order RootIndex derives from the predefined handle values.
// The first component of each [path] header is matched against these names case-insensitively.
const char* kRootNames[4] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

// The whole registry in memory. The four root keys have no stored name and are written under
// kRootNames.
struct Tree {
    Key roots[4];
};

// Shared by every thread under mu. It holds the parsed tree and the stat stamp (root, time, size,
// ino) of the file the tree came from; Load compares that stamp to skip rereading an unchanged
// file.
struct RegState {
    std::mutex mu;
    Tree tree;
    bool loaded = false;
    std::string root;
    struct timespec time {};
    // -1 never matches a real file size, so the first Load after startup or after ResetRegistry
    // always reads the file.
    off_t size = -1;
    ino_t ino = 0;
};

// Allocated once and never freed, so it stays usable by code that runs during process exit.
RegState& Reg() {
    static RegState* s = new RegState;
    return *s;
}

// A handle stores the key's path, not a Key pointer, because each Load rebuilds the tree. The path
// is looked up again on every call, and a key deleted in the meantime yields ERROR_KEY_DELETED.
struct KeyHandle {
    int root;
    std::vector<std::string> path;
    REGSAM access;
};

// The set of live handle pointers, guarded by RegState::mu. A handle value is dereferenced only
// after it is found here, so closed or unknown values answer ERROR_INVALID_HANDLE.
std::set<KeyHandle*>& KeyHandles() {
    static std::set<KeyHandle*>* s = new std::set<KeyHandle*>;
    return *s;
}

// Registered through OnReset at the first load. It drops the cached tree and stamp so the next
// call rereads the file; open handles stay valid because they hold only paths.
void ResetRegistry() {
    RegState& s = Reg();
    std::lock_guard<std::mutex> lock(s.mu);
    s.tree = Tree();
    s.loaded = false;
    s.size = -1;
}

// ---------------------------------------------------------------- text format

std::string Escape(const std::string& s) {
    // Prefixes backslash and double quote with a backslash, so a"b becomes a\"b. ReadQuoted undoes
    // this by taking any character that follows a backslash literally.
    std::string r;
    for (char c : s) {
        if (c == '\\' || c == '"') r += '\\';
        r += c;
    }
    return r;
}

// Renders each byte as two lowercase hex digits joined by commas: bytes 0x01 0xFF give "01,ff".
// Empty data gives an empty string.
std::string Hex(const std::string& data) {
    std::string r;
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
        if (i) r += ',';
        r += buf;
    }
    return r;
}

// True only for REG_SZ data that ends in exactly one NUL with no NUL, CR or LF before it. Such
// text survives a round trip as one quoted line, since ParseValue appends exactly one NUL back;
// any other string is written as hex(1).
bool PlainString(const Value& v) {
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != '\0') return false;
    for (size_t i = 0; i + 1 < v.data.size(); ++i)
        if (v.data[i] == '\0' || v.data[i] == '\r' || v.data[i] == '\n') return false;
    return true;
}

// Writes the key header with its full backslash path, then its values, a blank line, and then each
// subkey recursively. Parents therefore always precede their children in the file, so Parse can
// create keys in order.
void WriteKey(const Key& k, const std::string& path, std::string& out) {
    out += "[" + path + "]\n";
    for (auto& kv : k.values) {
        const Value& v = kv.second;
        out += v.name.empty() ? "@" : "\"" + Escape(v.name) + "\"";
        out += "=";
        if (PlainString(v)) {
            out += "\"" + Escape(v.data.substr(0, v.data.size() - 1)) + "\"";
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            // The bytes are little-endian: stored bytes 78 56 34 12 print as dword:12345678.
            uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(v.data[0])) |
                         static_cast<uint32_t>(static_cast<unsigned char>(v.data[1])) << 8 |
                         static_cast<uint32_t>(static_cast<unsigned char>(v.data[2])) << 16 |
                         static_cast<uint32_t>(static_cast<unsigned char>(v.data[3])) << 24;
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x", d);
            out += buf;
        } else if (v.type == REG_BINARY) {
            out += "hex:" + Hex(v.data);
        } else {
            char type[16];
            // Other types keep their code in the prefix: REG_MULTI_SZ (7) gives hex(7): and
            // REG_EXPAND_SZ gives hex(2):.
            std::snprintf(type, sizeof type, "hex(%x):", static_cast<unsigned>(v.type));
            out += type + Hex(v.data);
        }
        out += "\n";
    }
    out += "\n";
    for (auto& kv : k.subkeys) WriteKey(*kv.second, path + "\\" + kv.second->name, out);
}

// A root's own header is written only when the root itself holds values. Otherwise its subkeys are
// written with full paths, and a root with neither values nor subkeys produces no text.
std::string Serialize(const Tree& t) {
    std::string out = "REGEDIT4\n\n";
    for (int i = 0; i < 4; ++i) {
        const Key& r = t.roots[i];
        if (!r.values.empty())
            WriteKey(r, kRootNames[i], out);
        else
            for (auto& kv : r.subkeys) WriteKey(*kv.second, std::string(kRootNames[i]) + "\\" + kv.second->name, out);
    }
    return out;
}

// Finds a subkey by its upper-cased name. With create, it adds a missing subkey under the given
// spelling. It returns null only when the key is missing and create is false.
Key* Child(Key* k, const std::string& name, bool create) {
    std::string u = Upper(name);
    auto it = k->subkeys.find(u);
    if (it != k->subkeys.end()) return it->second.get();
    if (!create) return nullptr;
    auto nk = std::make_unique<Key>();
    nk->name = name;
    Key* raw = nk.get();
    k->subkeys.emplace(u, std::move(nk));
    return raw;
}

// Splits on every backslash and keeps empty parts: "a\b" gives {"a","b"}, "a\" gives {"a",""}, and
// "" gives {""}. The last two happen because the loop runs once more when pos equals the size.
std::vector<std::string> SplitPath(const std::string& p) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= p.size()) {
        size_t bs = p.find('\\', pos);
        if (bs == std::string::npos) bs = p.size();
        out.push_back(p.substr(pos, bs - pos));
        pos = bs + 1;
    }
    return out;
}

// Returns the value of one hex digit in either case, or -1 for anything else; ParseValue treats -1
// as a separator.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted string at s[pos] (pos at the opening quote); advances pos.
bool ReadQuoted(const std::string& s, size_t& pos, std::string& out) {
    // On false, pos may have advanced and out may be partly filled; callers then drop the whole
    // line.
    if (pos >= s.size() || s[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '\\' && pos < s.size()) {
            out += s[pos++];
        } else if (c == '"') {
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

// Parses one name=data line into k, accepting the quoted, dword: and hex forms that WriteKey
// emits. A line in any other form, with a bad name, or with no '=' adds nothing.
void ParseValue(Key* k, const std::string& line) {
    std::string name;
    size_t pos = 0;
    // "@" names the default value, which is stored with an empty name.
    if (line[0] == '@') {
        pos = 1;
    } else if (!ReadQuoted(line, pos, name)) {
        return;
    }
    if (pos >= line.size() || line[pos] != '=') return;
    ++pos;
    std::string rest = line.substr(pos);
    Value v;
    v.name = name;
    if (!rest.empty() && rest[0] == '"') {
        size_t p = 0;
        std::string text;
        if (!ReadQuoted(rest, p, text)) return;
        v.type = REG_SZ;
        v.data = text + '\0';
    } else if (rest.compare(0, 6, "dword:") == 0) {
        // The hex digits after "dword:" are read up to the first non-hex character and stored as
        // four little-endian bytes.
        uint32_t d = static_cast<uint32_t>(std::strtoul(rest.c_str() + 6, nullptr, 16));
        v.type = REG_DWORD;
        for (int i = 0; i < 4; ++i) v.data += static_cast<char>((d >> (8 * i)) & 0xFF);
    } else if (rest.compare(0, 3, "hex") == 0) {
        size_t colon = rest.find(':');
        if (colon == std::string::npos) return;
        v.type = REG_BINARY;
        // "hex(N):" takes type N from the hex number in the parentheses; plain "hex:" means
        // REG_BINARY.
        if (rest[3] == '(') v.type = static_cast<DWORD>(std::strtoul(rest.c_str() + 4, nullptr, 16));
        std::string bytes = rest.substr(colon + 1);
        // Bytes are built from pairs of hex digits. Any other character resets the pair, so commas
        // and spaces are skipped and a lone digit before a separator is dropped. For example,
        // hex(7):61,00,00 gives type 7 with data "a\0\0".
        int hi = -1;
        for (char c : bytes) {
            int d = HexDigit(c);
            if (d < 0) {
                hi = -1;
                continue;
            }
            if (hi < 0) {
                hi = d;
            } else {
                v.data += static_cast<char>(hi * 16 + d);
                hi = -1;
            }
        }
    } else {
        return;
    }
    // Replaces any earlier value whose name differs only in case.
    k->values[Upper(name)] = v;
}

// Rebuilds t from scratch. It first joins continuation lines, then walks the headers and values.
// Lines under an unreadable header, a deletion header ("[-...]") or an unknown root are ignored
// until the next valid header.
void Parse(const std::string& text, Tree& t) {
    t = Tree();
    Key* cur = nullptr;
    std::vector<std::string> lines;
    size_t pos = 0;
    std::string pending;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        size_t lead = 0;
        // Leading blanks are stripped only from a line that continues a previous one.
        if (!pending.empty())
            while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        line = pending + line.substr(lead);
        pending.clear();
        if (!line.empty() && line.back() == '\\' && line[0] != '[' && line.find("=hex") != std::string::npos) {
            line.pop_back();
            pending = line;
            continue;
        }
        lines.push_back(line);
    }
    // A continuation still open at end of file is kept as its own line.
    if (!pending.empty()) lines.push_back(pending);
    for (auto& line : lines) {
        if (line.empty() || line[0] == ';' || line == "REGEDIT4") continue;
        if (line[0] == '[') {
            // cur is reset before the header is checked, so values after a rejected header never
            // land in the previous key.
            cur = nullptr;
            size_t close = line.rfind(']');
            // At least one character is needed between the brackets. rfind lets the path itself
            // contain ']'.
            if (close == std::string::npos || close < 2) continue;
            std::string path = line.substr(1, close - 1);
            if (path[0] == '-') continue;
            std::vector<std::string> comps = SplitPath(path);
            int root = -1;
            for (int i = 0; i < 4; ++i)
                if (Upper(comps[0]) == kRootNames[i]) root = i;
            if (root < 0) continue;
            Key* k = &t.roots[root];
            bool ok = true;
            // Intermediate keys are created as the path is walked. An empty component, as in a
            // doubled backslash, stops the walk and leaves cur null.
            for (size_t i = 1; i < comps.size() && ok; ++i) {
                if (comps[i].empty())
                    ok = false;
                else
                    k = Child(k, comps[i], true);
            }
            if (ok) cur = k;
            continue;
        }
        if (cur && (line[0] == '"' || line[0] == '@')) ParseValue(cur, line);
    }
}

// ---------------------------------------------------------------- file

std::string RegPath() { return Root() + "/system.reg"; }

// Maps error numbers from the fault hook to Windows codes; numbers not listed give
// ERROR_CANTWRITE.
DWORD WinErrorOfCrt(int e) {
    switch (e) {
    case ENOSPC: return ERROR_DISK_FULL;
    case EACCES: return ERROR_ACCESS_DENIED;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_CANTWRITE;
    }
}

// Reloads when the file changed (or always when forced): ERROR_SUCCESS (a
// missing file is an empty registry), or the error when the file cannot be
// read whole; the tree then stays as it was, so a failed read never reaches
// a save. Caller holds mu.
DWORD Load(RegState& s, bool force) {
    // Root() is read on each call and compared with s.root, so a changed machine root forces a
    // reload.
    std::string root = Root();
    std::string path = root + "/system.reg";
    struct stat st;
    // A missing file leaves a zeroed stat, with size 0 and inode 0.
    if (::stat(path.c_str(), &st) != 0) st = {};
    if (!force && s.loaded && s.root == root && st.st_size == s.size && st.st_ino == s.ino &&
        st.st_mtim.tv_sec == s.time.tv_sec && st.st_mtim.tv_nsec == s.time.tv_nsec)
        return ERROR_SUCCESS;
    std::string text;
    // A nonzero result from Fault is taken as an error number, and the open is not attempted.
    if (int e = Fault(testing::Op::Open)) return WinErrorOfCrt(e);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // ENOENT is not an error here: it falls through with empty text and gives an empty tree.
    if (fd < 0 && errno != ENOENT) return WinErrorOf(errno);
    if (fd >= 0) {
        char buf[65536];
        DWORD rc = ERROR_SUCCESS;
        for (;;) {
            if (int e = Fault(testing::Op::Read)) {
                rc = WinErrorOfCrt(e);
                break;
            }
            ssize_t n = ::read(fd, buf, sizeof buf);
            // Interrupted reads are retried, and a read of 0 bytes ends the loop at end of file.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) rc = WinErrorOf(errno);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        ::fstat(fd, &st);
        ::close(fd);
        if (rc != ERROR_SUCCESS) return rc;
    }
    // Parse runs only after a full read. The stamp stored below comes from fstat on the descriptor
    // just read, so it matches this content even if the path was replaced after the first stat.
    Parse(text, s.tree);
    // OnReset is registered only on the first successful load.
    if (!s.loaded) OnReset(ResetRegistry);
    s.loaded = true;
    s.root = root;
    s.size = st.st_size;
    s.ino = st.st_ino;
    s.time = st.st_mtim;
    return ERROR_SUCCESS;
}

// Writes the tree to system.reg through a temporary file. Caller holds mu
// and the lock file.
DWORD Save(RegState& s) {
    // The text is built before the file is touched, so a failure here leaves system.reg as it was.
    std::string text = Serialize(s.tree);
    std::string path = RegPath();
    static unsigned counter = 0;
    // The name carries the process id and a counter that changes only under mu. Saves from
    // different processes or different calls therefore never share a temporary file.
    std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    if (int e = Fault(testing::Op::Open)) return WinErrorOfCrt(e);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return WinErrorOf(errno);
    size_t off = 0;
    DWORD rc = ERROR_SUCCESS;
    while (off < text.size()) {
        if (int e = Fault(testing::Op::Write)) {
            rc = WinErrorOfCrt(e);
            break;
        }
        size_t chunk = text.size() - off < 4096 ? text.size() - off : 4096;
        ssize_t n = ::write(fd, text.data() + off, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 bytes is reported as a full disk.
            rc = WinErrorOf(n == 0 ? ENOSPC : errno);
            break;
        }
        off += static_cast<size_t>(n);
    }
    // fsync runs before the rename so the renamed file already holds all the data; rename then
    // replaces system.reg in one step.
    if (rc == ERROR_SUCCESS && ::fsync(fd) != 0) rc = WinErrorOf(errno);
    ::close(fd);
    if (rc == ERROR_SUCCESS) {
        if (int e = Fault(testing::Op::Rename))
            rc = WinErrorOfCrt(e);
        else if (::rename(tmp.c_str(), path.c_str()) != 0)
            rc = WinErrorOf(errno);
    }
    // On any failure the temporary file is removed, and system.reg keeps its previous content.
    if (rc != ERROR_SUCCESS) ::unlink(tmp.c_str());
    return rc;
}

// Holds an exclusive lock on the first byte of system.reg.lck from construction to destruction,
// which serializes writers across processes. Closing the descriptor releases the lock.
class FileLock {
public:
    FileLock() {
        fd_ = ::open((Root() + "/system.reg.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) return;
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 1;
        // F_OFD_SETLKW waits until the lock is free; the loop retries only when a signal
        // interrupts the wait.
        while (::fcntl(fd_, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {}
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// Applies a change to the newest registry and saves it, whatever the
// failure switch says (the system's own changes).
DWORD MutateAlways(const std::function<DWORD(Tree&)>& change) {
    // The order matters: mu first, then the file lock, then a forced reload. This way the change
    // applies to what other processes last saved, not to a cached tree.
    RegState& s = Reg();
    std::lock_guard<std::mutex> lock(s.mu);
    FileLock fileLock;
    DWORD rc = Load(s, true);
    if (rc != ERROR_SUCCESS) return rc;
    // A change that fails returns before Save, so nothing is written.
    rc = change(s.tree);
    if (rc != ERROR_SUCCESS) return rc;
    rc = Save(s);
    Load(s, true);  // a failure keeps the tree just saved
    return rc;
}

// Applies a change made by a program: the [fail] RegistryWrite switch refuses it.
DWORD Mutate(const std::function<DWORD(Tree&)>& change) {
    // The setting's text is parsed with base 0, so "5" or "0x5" refuses every program change with
    // that code, while "0" (the default) lets changes through.
    std::string fail = MachineSetting(testing::kFailSection, testing::NameOf(testing::FailSwitch::RegistryWrite), "0");
    if (DWORD code = static_cast<DWORD>(std::strtoul(fail.c_str(), nullptr, 0))) return code;
    return MutateAlways(change);
}

// ---------------------------------------------------------------- handles

int RootIndex(HKEY h) {
    // Predefined handles are the values 0x80000000 to 0x80000003 and map to roots 0..3. Any other
    // value is treated as a KeyHandle pointer.
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v >= 0x80000000u && v <= 0x80000003u) return static_cast<int>(v - 0x80000000u);
    return -1;
}

// Roots 0, 2 and 3 (classes root, local machine, users) need an administrator to change them; root
// 1, the current user, does not.
bool AdminOnly(int root) { return root == 0 || root == 2 || root == 3; }

bool IsAdmin() { return CallerIsAdmin(); }

// Rights that count as writing. Opening an administrator root with any of these needs an
// administrator.
constexpr REGSAM kWriteMask = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// The key a handle names: root index, path and access. False for a bad handle.
bool FromHandle(HKEY h, int& root, std::vector<std::string>& path, REGSAM& access) {
    // Predefined roots need no lookup and carry full access.
    int r = RootIndex(h);
    if (r >= 0) {
        root = r;
        path.clear();
        access = KEY_ALL_ACCESS;
        return true;
    }
    RegState& s = Reg();
    std::lock_guard<std::mutex> lock(s.mu);
    // The pointer is only compared against the set here and is not dereferenced until it is known
    // to be live.
    auto* kh = reinterpret_cast<KeyHandle*>(h);
    if (!KeyHandles().count(kh)) return false;
    root = kh->root;
    path = kh->path;
    access = kh->access;
    return true;
}

// Returns null when any component is missing; an empty path gives the root itself.
Key* Find(Tree& t, int root, const std::vector<std::string>& path) {
    Key* k = &t.roots[root];
    for (auto& c : path) {
        k = Child(k, c, false);
        if (!k) return nullptr;
    }
    return k;
}

// Checks a subkey text; fills comps (empty for the key itself).
DWORD SubPath(LPCSTR sub, std::vector<std::string>& comps) {
    comps.clear();
    // A null subkey and an empty subkey both name the key itself.
    if (!sub || !*sub) return ERROR_SUCCESS;
    std::string s(sub);
    if (s[0] == '\\') return ERROR_BAD_PATHNAME;
    while (!s.empty() && s.back() == '\\') s.pop_back();
    for (auto& c : SplitPath(s)) {
        if (c.empty()) return ERROR_BAD_PATHNAME;
        // Components longer than 255 characters are refused.
        if (c.size() > 255) return ERROR_INVALID_PARAMETER;
        comps.push_back(c);
    }
    return ERROR_SUCCESS;
}

// Returns the address of the heap KeyHandle as the handle. It stays in the set until RegCloseKey
// removes and deletes it.
HKEY NewHandle(int root, const std::vector<std::string>& path, REGSAM access) {
    auto* kh = new KeyHandle{root, path, access};
    RegState& s = Reg();
    std::lock_guard<std::mutex> lock(s.mu);
    KeyHandles().insert(kh);
    return reinterpret_cast<HKEY>(kh);
}

// Runs a read against the current registry: the key the handle names.
template <typename F>
LONG WithKey(HKEY h, REGSAM need, F fn) {
    // The handle and rights are checked before mu is taken, because FromHandle locks mu itself and
    // std::mutex is not recursive.
    int root;
    std::vector<std::string> path;
    REGSAM access;
    if (!FromHandle(h, root, path, access)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    if ((access & need) != need) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    RegState& s = Reg();
    std::lock_guard<std::mutex> lock(s.mu);
    // Rereads the file only if it changed since the last load.
    Load(s, false);
    Key* k = Find(s.tree, root, path);
    if (!k) return static_cast<LONG>(ERROR_KEY_DELETED);
    return static_cast<LONG>(fn(*k));
}

// Returns a copy of the data as readers receive it. REG_SZ and REG_EXPAND_SZ get one NUL if they
// lack one, and REG_MULTI_SZ is padded until it ends in two NULs: "a" becomes "a\0\0" and empty
// data becomes "\0\0". The stored bytes stay as written.
std::string Normalized(const Value& v) {
    std::string d = v.data;
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
        if (d.empty() || d.back() != '\0') d += '\0';
    } else if (v.type == REG_MULTI_SZ) {
        while (d.size() < 2 || d[d.size() - 1] != '\0' || d[d.size() - 2] != '\0') d += '\0';
    }
    return d;
}

// Follows the size-query protocol. Without a buffer it reports the needed size. With a buffer that
// is too small it reports the size and ERROR_MORE_DATA and copies nothing. A null size pointer is
// allowed only with a null buffer.
DWORD CopyData(const std::string& d, LPBYTE data, LPDWORD cb) {
    if (!cb) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD need = static_cast<DWORD>(d.size());
    if (!data) {
        *cb = need;
        return ERROR_SUCCESS;
    }
    if (*cb < need) {
        *cb = need;
        return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(data, d.data(), need);
    *cb = need;
    return ERROR_SUCCESS;
}

}  // namespace

namespace host {

// Needs an administrator and goes through Mutate, so the write failure switch applies.
DWORD AppendPendingRename(const std::string& from, const std::string& to) {
    if (!IsAdmin()) return ERROR_ACCESS_DENIED;
    return Mutate([&](Tree& t) -> DWORD {
        Key* k = &t.roots[2];
        // The Session Manager key chain under HKEY_LOCAL_MACHINE is created when missing.
        for (const char* c : {"SYSTEM", "CurrentControlSet", "Control", "Session Manager"}) k = Child(k, c, true);
        Value& v = k->values[Upper("PendingFileRenameOperations")];
        // The stored spelling is set only for a newly made value; an existing value keeps its
        // spelling.
        if (v.name.empty()) v.name = "PendingFileRenameOperations";
        // Pairs of strings (an empty destination deletes), then an empty string.
        std::string d = v.type == REG_MULTI_SZ ? v.data : std::string();
        // An existing list loses its final empty string before the append, and the append adds it
        // back. Data without a trailing NUL gets one, and a value of any other type is discarded.
        // For example, "a\0b\0\0" plus c and "" becomes "a\0b\0c\0\0\0".
        if (d.size() >= 2 && d[d.size() - 1] == '\0' && d[d.size() - 2] == '\0')
            d.pop_back();
        else if (!d.empty() && d.back() != '\0')
            d += '\0';
        d += from;
        d += '\0';
        d += to;
        d += '\0';
        d += '\0';
        v.type = REG_MULTI_SZ;
        v.data = d;
        return ERROR_SUCCESS;
    });
}

// Runs through MutateAlways, so the failure switch cannot block it. applied is the leading part
// already processed: when the list starts with it, that part is cut; otherwise the whole list is
// cleared. A list left with only NULs is removed, and the file is rewritten even when nothing was
// found.
DWORD RemovePendingRenames(const std::string& applied) {
    return MutateAlways([&](Tree& t) -> DWORD {
        Key* k = &t.roots[2];
        for (const char* c : {"SYSTEM", "CurrentControlSet", "Control", "Session Manager"}) {
            k = Child(k, c, false);
            if (!k) return ERROR_SUCCESS;
        }
        auto it = k->values.find(Upper("PendingFileRenameOperations"));
        if (it == k->values.end()) return ERROR_SUCCESS;
        std::string& d = it->second.data;
        if (d.compare(0, applied.size(), applied) == 0)
            d.erase(0, applied.size());
        else
            d.clear();
        if (d.find_first_not_of('\0') == std::string::npos) k->values.erase(it);
        return ERROR_SUCCESS;
    });
}

}  // namespace host

// Checks the parent under mu and decides rights outside the lock. It then creates the key under
// the file lock, walking the tree again because another process may have changed it in between.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    int root;
    std::vector<std::string> path;
    REGSAM access;
    if (!FromHandle(hKey, root, path, access)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    std::vector<std::string> comps;
    if (DWORD rc = SubPath(lpSubKey, comps)) return static_cast<LONG>(rc);
    std::vector<std::string> full = path;
    full.insert(full.end(), comps.begin(), comps.end());
    bool exists;
    {
        RegState& s = Reg();
        std::lock_guard<std::mutex> lock(s.mu);
        Load(s, false);
        // The handle's own key must still exist; only a missing subkey gets created.
        if (!Find(s.tree, root, path)) return static_cast<LONG>(ERROR_KEY_DELETED);
        exists = Find(s.tree, root, full) != nullptr;
    }
    bool admin = !AdminOnly(root) || IsAdmin();
    // Without administrator rights on an administrator root, a caller can only open an existing
    // key, and only without write rights.
    if (!admin && (!exists || (samDesired & kWriteMask))) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    if (!exists) {
        // Creating a key needs KEY_CREATE_SUB_KEY on the parent handle; opening an existing key
        // does not.
        if (!(access & KEY_CREATE_SUB_KEY)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        DWORD rc = Mutate([&](Tree& t) -> DWORD {
            Key* k = Find(t, root, path);
            if (!k) return ERROR_KEY_DELETED;
            for (auto& c : comps) {
                // The disposition reflects the tree seen under the file lock: if another process
                // created the key after the first check, it stays REG_OPENED_EXISTING_KEY.
                if (!Child(k, c, false)) disposition = REG_CREATED_NEW_KEY;
                k = Child(k, c, true);
            }
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
    }
    *phkResult = NewHandle(root, full, samDesired);
    if (lpdwDisposition) *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

// Opens only existing keys, and anyone may open an administrator root read-only. The new handle
// carries samDesired as its access.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    int root;
    std::vector<std::string> path;
    REGSAM access;
    if (!FromHandle(hKey, root, path, access)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    std::vector<std::string> comps;
    if (DWORD rc = SubPath(lpSubKey, comps)) return static_cast<LONG>(rc);
    std::vector<std::string> full = path;
    full.insert(full.end(), comps.begin(), comps.end());
    {
        RegState& s = Reg();
        std::lock_guard<std::mutex> lock(s.mu);
        Load(s, false);
        // A missing key answers ERROR_FILE_NOT_FOUND; ERROR_KEY_DELETED is kept for when the
        // handle's own key has vanished.
        if (!Find(s.tree, root, full)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    if (AdminOnly(root) && (samDesired & kWriteMask) && !IsAdmin()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    *phkResult = NewHandle(root, full, samDesired);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
    // Closing a predefined root handle does nothing and succeeds.
    if (RootIndex(hKey) >= 0) return ERROR_SUCCESS;
    RegState& s = Reg();
    std::lock_guard<std::mutex> lock(s.mu);
    auto* kh = reinterpret_cast<KeyHandle*>(hKey);
    // The handle is removed from the set before delete, so any later use of this value answers
    // ERROR_INVALID_HANDLE.
    if (!KeyHandles().erase(kh)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    delete kh;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpData && !lpcbData) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    // A null name means the default value.
    std::string name = lpValueName ? lpValueName : "";
    return WithKey(hKey, KEY_QUERY_VALUE, [&](Key& k) -> DWORD {
        auto it = k.values.find(Upper(name));
        if (it == k.values.end()) return ERROR_FILE_NOT_FOUND;
        if (lpType) *lpType = it->second.type;
        // lpType is written even when the copy then reports ERROR_MORE_DATA.
        return CopyData(Normalized(it->second), lpData, lpcbData);
    });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    if (!lpData && cbData) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    int root;
    std::vector<std::string> path;
    REGSAM access;
    if (!FromHandle(hKey, root, path, access)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    if (!(access & KEY_SET_VALUE)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    if (AdminOnly(root) && !IsAdmin()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    std::string name = lpValueName ? lpValueName : "";
    // cbData bytes are stored as given, and no terminator is added here; readers get one from
    // Normalized. A null lpData with size 0 stores empty data.
    std::string data(reinterpret_cast<const char*>(lpData ? lpData : reinterpret_cast<const BYTE*>("")), cbData);
    return static_cast<LONG>(Mutate([&](Tree& t) -> DWORD {
        Key* k = Find(t, root, path);
        if (!k) return ERROR_KEY_DELETED;
        // Every set replaces the type, the data and the spelling of the name.
        Value& v = k->values[Upper(name)];
        v.name = name;
        v.type = dwType;
        v.data = data;
        return ERROR_SUCCESS;
    }));
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    return WithKey(hKey, KEY_ENUMERATE_SUB_KEYS, [&](Key& k) -> DWORD {
        // Indexes follow upper-cased name order, and each call advances from the start, so
        // enumerating n keys takes on the order of n squared steps. Keys added or removed between
        // calls shift the indexes.
        if (dwIndex >= k.subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k.subkeys.begin();
        std::advance(it, dwIndex);
        const std::string& n = it->second->name;
        // The buffer must hold the name and its NUL. For "Foo", a size of 3 gives ERROR_MORE_DATA
        // and sets the size to 4; on success the size is set to 3.
        if (*lpcchName <= n.size()) {
            *lpcchName = static_cast<DWORD>(n.size() + 1);
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpName, n.c_str(), n.size() + 1);
        *lpcchName = static_cast<DWORD>(n.size());
        // Keys have no class or write time here, so both come back empty or zero.
        if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
        if (lpcchClass) *lpcchClass = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
    // A name buffer is required even when only the data is wanted.
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    return WithKey(hKey, KEY_QUERY_VALUE, [&](Key& k) -> DWORD {
        if (dwIndex >= k.values.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k.values.begin();
        std::advance(it, dwIndex);
        const Value& v = it->second;
        // Uses the same sizing rule as RegEnumKeyExA; the data is then copied under the size-query
        // rules of CopyData.
        if (*lpcchValueName <= v.name.size()) {
            *lpcchValueName = static_cast<DWORD>(v.name.size() + 1);
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
        *lpcchValueName = static_cast<DWORD>(v.name.size());
        if (lpType) *lpType = v.type;
        return CopyData(Normalized(v), lpData, lpcbData);
    });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    int root;
    std::vector<std::string> path;
    REGSAM access;
    if (!FromHandle(hKey, root, path, access)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    std::vector<std::string> comps;
    // A null subkey is refused, while an empty one deletes the handle's own key.
    if (!lpSubKey) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    if (DWORD rc = SubPath(lpSubKey, comps)) return static_cast<LONG>(rc);
    std::vector<std::string> full = path;
    full.insert(full.end(), comps.begin(), comps.end());
    // The four roots themselves cannot be deleted.
    if (full.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    {
        RegState& s = Reg();
        std::lock_guard<std::mutex> lock(s.mu);
        Load(s, false);
        Key* k = Find(s.tree, root, full);
        if (!k) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        // Only keys without subkeys can be deleted.
        if (!k->subkeys.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
    // This runs after the existence check, so a missing key answers ERROR_FILE_NOT_FOUND before
    // rights are considered.
    if (AdminOnly(root) && !IsAdmin()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    return static_cast<LONG>(Mutate([&](Tree& t) -> DWORD {
        // The checks are repeated on the reloaded tree under the file lock.
        std::vector<std::string> parentPath(full.begin(), full.end() - 1);
        Key* parent = Find(t, root, parentPath);
        Key* k = parent ? Child(parent, full.back(), false) : nullptr;
        if (!k) return ERROR_FILE_NOT_FOUND;
        if (!k->subkeys.empty()) return ERROR_ACCESS_DENIED;
        parent->subkeys.erase(Upper(full.back()));
        return ERROR_SUCCESS;
    }));
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    int root;
    std::vector<std::string> path;
    REGSAM access;
    if (!FromHandle(hKey, root, path, access)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    // Unlike RegDeleteKeyA, this checks the handle's KEY_SET_VALUE right.
    if (!(access & KEY_SET_VALUE)) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    std::string name = lpValueName ? lpValueName : "";
    {
        RegState& s = Reg();
        std::lock_guard<std::mutex> lock(s.mu);
        Load(s, false);
        Key* k = Find(s.tree, root, path);
        if (!k) return static_cast<LONG>(ERROR_KEY_DELETED);
        if (!k->values.count(Upper(name))) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    if (AdminOnly(root) && !IsAdmin()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    return static_cast<LONG>(Mutate([&](Tree& t) -> DWORD {
        Key* k = Find(t, root, path);
        if (!k) return ERROR_KEY_DELETED;
        if (!k->values.erase(Upper(name))) return ERROR_FILE_NOT_FOUND;
        return ERROR_SUCCESS;
    }));
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    // Lengths are in characters, without the NUL. The largest data size uses Normalized, so a
    // buffer of that size holds any value as RegQueryValueExA returns it.
    return WithKey(hKey, KEY_QUERY_VALUE, [&](Key& k) -> DWORD {
        DWORD maxSub = 0, maxName = 0, maxData = 0;
        for (auto& kv : k.subkeys)
            if (kv.second->name.size() > maxSub) maxSub = static_cast<DWORD>(kv.second->name.size());
        for (auto& kv : k.values) {
            if (kv.second.name.size() > maxName) maxName = static_cast<DWORD>(kv.second.name.size());
            DWORD n = static_cast<DWORD>(Normalized(kv.second).size());
            if (n > maxData) maxData = n;
        }
        if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
        if (lpcchClass) *lpcchClass = 0;
        if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(k.subkeys.size());
        if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
        if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
        if (lpcValues) *lpcValues = static_cast<DWORD>(k.values.size());
        if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
        if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
        if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

}  // namespace win
