// Package scripts, removal of a package's files and the collision check.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/pathguard.h"
#include "common/sysutil.h"
#include "federation/zrk/zrklib/installer.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "federation/zrk/zrklib/zrkmanager.h"
#include "platform/fastpaths.h"
#include "platform/win.h"

#define ZRK_RECORD(results, code, name, version, subject, description) \
    (results).Add(ZRKResult((code), (name), (version), (subject), (description), 0, __FILE__, __LINE__))

namespace {

// Size of the working-directory buffer in RunScript and the length limit for a ".bak" name in
// CheckFileCollisions.
constexpr int kPathSize = 260;

// Script names are compared case-sensitively; an unknown name gives ZRK_ERR_ARGUMENT, which
// RunScript passes on without a record.
int32_t GetScriptCommands(ZRKHeaderObject& header, const char* script, StringList& list) {
    if (std::strcmp(script, "PreStart") == 0) return header.GetPreStart(list);
    if (std::strcmp(script, "PostInstall") == 0) return header.GetPostInstall(list);
    if (std::strcmp(script, "PreRemove") == 0) return header.GetPreRemove(list);
    if (std::strcmp(script, "PostRemove") == 0) return header.GetPostRemove(list);
    if (std::strcmp(script, "PostVerify") == 0) return header.GetPostVerify(list);
    return ZRK_ERR_ARGUMENT;
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

// The five listed transfs failures become ZRK_ERR_IO and TRANSFS_NOMEM becomes ZRK_ERR_MEMORY;
// every other code, listed anywhere or not, counts as ZRK_ERR_PERMISSIONS, so TRANSFS_NOTEMPTY
// must be tested before this call, as RemovePath does.
int32_t MapRemoval(int code) {
    switch (code) {
    case TRANSFS_OK: return 0;
    case TRANSFS_NODEV:
    case TRANSFS_BUSY:
    case TRANSFS_MFILE:
    case TRANSFS_IO:
    case TRANSFS_NOSPACE: return ZRK_ERR_IO;
    case TRANSFS_NOMEM: return ZRK_ERR_MEMORY;
    default: return ZRK_ERR_PERMISSIONS;
    }
}

}  // namespace

// Returns the text before the first blank outside double quotes, quotes kept; null gives an empty
// string. Example: "\"C:\\Tools\\set up.exe\" -q" gives "\"C:\\Tools\\set up.exe\"", and a line
// without an unquoted blank comes back whole.
String ZRKManager::SplitCommand(const char* command) {
    String out;
    if (!command) return out;
    bool quoted = false;
    const char* p = command;
    for (; *p; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == ' ' && !quoted)
            break;
    }
    out.AssignN(command, static_cast<uint32_t>(p - command));
    return out;
}

// Runs the non-empty commands of the named script in order and stops at the first failure; a
// package without that script (ZRK_ERR_NOTFOUND) succeeds with nothing run. Each command is split,
// expanded argument by argument, rewritten with backslashes and run from its program's directory,
// and the previous working directory is restored afterwards.
int32_t ZRKManager::RunScript(ZRKHeaderObject& header, const char* script, ZRKResultList& results) {
    if (!script) return ZRK_ERR_ARGUMENT;
    StringList commands;
    int32_t rc = GetScriptCommands(header, script, commands);
    if (rc == ZRK_ERR_ARGUMENT) return rc;
    if (rc == ZRK_ERR_NOTFOUND) return 0;
    if (rc != 0) return rc;

    const char* name = header.GetName();
    const char* version = header.GetVersion();
    const char* description = header.GetDescription(nullptr);
    for (int i = 0; i < commands.Count(); ++i) {
        const char* command = commands.Item(i);
        if (!command || !*command) continue;
        // The command is split into arguments first and each argument is
        // expanded on its own, so a value with blanks or quotes stays inside
        // its argument; no shell ever reads the line.
        std::vector<std::string> args = win::CommandLineToArgv(command);
        if (args.empty()) continue;
        std::vector<std::string> expanded;
        for (const std::string& arg : args) {
            String text(arg.c_str());
            rc = registry_.Expand(text);
            // An argument that cannot be expanded stops the script before its command runs; the
            // record carries the command as written.
            if (rc != 0) {
                ZRK_RECORD(results, rc, name, version, command, description);
                return rc;
            }
            expanded.emplace_back(OrEmpty(text.GetPointer()));
        }
        // Only the command that runs gets backslashes: each '/' in each argument becomes '\\'.
        // expanded keeps the forward slashes and is what a failure record shows.
        std::vector<std::string> run = expanded;
        for (std::string& arg : run) {
            for (char& c : arg) {
                if (c == '/') c = '\\';
            }
        }
        std::string line = win::ArgvToCommandLine(run);
        ZRKLog(__FILE__, __LINE__, "Execute Command: %s,%s,%s): %s\n", OrEmpty(name), OrEmpty(version), script,
               line.c_str());

        char saved[kPathSize];
        bool haveSaved = win::_getcwd(saved, kPathSize) != nullptr;
        PathParts parts;
        // The program runs with its own drive and directory as working directory; a bare program
        // name has neither and leaves the directory as it is, and when _getcwd failed it is not
        // restored afterwards.
        SplitPathParts(run[0].c_str(), &parts);
        std::string dir = std::string(parts.drive) + parts.dir;
        if (!dir.empty()) win::_chdir(dir.c_str());
        int exitCode = LaunchProcess(line.c_str(), 1);
        if (haveSaved) win::_chdir(saved);

        // Any nonzero exit code fails the script with ZRK_ERR_SCRIPTFAILED and the remaining
        // commands are not run.
        if (exitCode != 0) {
            std::string shown = win::ArgvToCommandLine(expanded);
            ZRK_RECORD(results, ZRK_ERR_SCRIPTFAILED, name, version, shown.c_str(), description);
            return ZRK_ERR_SCRIPTFAILED;
        }
    }
    return 0;
}

// A null path and a path that does not exist both count as removed, so removing an entry twice is
// no error; any other _stat failure is ZRK_ERR_IO.
int32_t ZRKManager::RemovePath(const char* path, Transfs& transfs) {
    struct win::_stat st;
    if (!path) return 0;
    if (win::_stat(path, &st) != 0) return errno == ENOENT ? 0 : ZRK_ERR_IO;
    if ((st.st_mode & win::_S_IFMT) == win::_S_IFDIR) {
        // A directory another package still uses stays.
        int rc = transfs.RemoveDirectory(path);
        // TRANSFS_NOTEMPTY counts as success and the directory stays; on a permission-class
        // failure the raw transfs code is logged.
        if (rc == TRANSFS_NOTEMPTY) return 0;
        int32_t code = MapRemoval(rc);
        if (code == ZRK_ERR_PERMISSIONS) ZRKLog(__FILE__, __LINE__, "File remove failed: %d\n", rc);
        return code;
    }
    return MapRemoval(transfs.RemoveFile(path, st));
}

// Removes the listed entries last first, so entries listed after their directory go before it; a
// failing entry is recorded with its path, the rest are still tried, and the last failure code is
// returned.
int32_t ZRKManager::RemovePackageFiles(ZRKHeaderObject& header, Transfs& transfs, ZRKResultList& results) {
    const char* name = header.GetName();
    const char* version = header.GetVersion();
    const char* description = header.GetDescription(nullptr);
    ZRKLog(__FILE__, __LINE__, "Remove files for package: %s %s\n", OrEmpty(name), OrEmpty(version));
    ZRKFileList files;
    int32_t rc = header.GetFiles(files, 1);
    if (rc != 0) {
        ZRK_RECORD(results, rc, name, version, nullptr, description);
        return rc;
    }
    int32_t result = 0;
    for (int i = files.Count() - 1; i >= 0; --i) {
        const char* path = files.Item(i)->Name;
        rc = RemovePath(path, transfs);
        if (rc != 0) {
            ZRK_RECORD(results, rc, name, version, path, description);
            result = rc;
        }
    }
    return result;
}

namespace {

bool IsDirectoryMode(int32_t mode) { return (static_cast<unsigned>(mode) & win::_S_IFMT) == win::_S_IFDIR; }

const char* FileText(const XmlNode* file, const char* name) { return ZRKElementText(XmlNode::Find(file, name)); }

// Reads leading octal digits up to the first other character; null or no digits give 0. Example:
// "40755" gives 16877, whose _S_IFMT bits equal _S_IFDIR (0040000), so IsDirectoryMode holds.
int32_t OctalText(const char* text) {
    if (!text) return 0;
    uint32_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '7'; ++p) value = value * 8 + static_cast<uint32_t>(*p - '0');
    return static_cast<int32_t>(value);
}

// An installed entry is a directory by its recorded mode; an entry recorded
// without mode or digest is one when the machine holds a directory there.
bool IsInstalledDirectory(const XmlNode* file, const char* path) {
    const int32_t mode = OctalText(FileText(file, "Mode"));
    if (mode != 0) return IsDirectoryMode(mode);
    const char* sha = FileText(file, "SHASum");
    if (sha && *sha) return false;
    struct win::_stat st;
    return win::_stat(path, &st) == 0 && IsDirectoryMode(st.st_mode);
}

}  // namespace

// fast_ is read once here and fixes the mode for the object's whole life: an open-addressing table
// over one key buffer, or the plain_ map.
ZRKPathClaims::ZRKPathClaims() : count_(0), fast_(win::FastPathOn(win::FastPath::PathClaims)) {}

namespace {

// Copies n bytes, n at most 8, into a zeroed word in machine byte order; bytes past n stay 0, and
// memcpy avoids an unaligned read.
uint64_t Load8(const char* p, size_t n) {
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    return word;
}

// The ASCII capitals among eight bytes in lower case, as _strlwr folds them.
uint64_t Lower8(uint64_t word) {
    // The high bits are cleared first so the additions cannot carry into the next byte (0x7F +
    // 0x3F stays below 0x100). Example: 'A' (0x41) + 0x3F = 0x80 sets atLeastA, 0x41 + 0x25 = 0x66
    // leaves beyondZ clear, so 0x80 >> 2 = 0x20 turns it into 0x61; '[' (0x5B) + 0x25 = 0x80 sets
    // beyondZ and stays. ~word drops bytes that had the high bit set.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t heptets = word & (0x7F * kOnes);
    const uint64_t atLeastA = heptets + (0x80 - 'A') * kOnes;     // high bit: at least 'A'
    const uint64_t beyondZ = heptets + (0x80 - 'Z' - 1) * kOnes;  // high bit: beyond 'Z'
    const uint64_t capitals = atLeastA & ~beyondZ & ~word & (0x80 * kOnes);
    return word | (capitals >> 2);
}

}  // namespace

// Writes the folded bytes into folded, which must hold length bytes, and hashes the folded words
// with the length mixed into the seed. Whole words before the first NUL go through Lower8, the
// word holding it is folded byte by byte up to it, later bytes stay. Example: "AB\0C" of length 4
// folds to "ab\0C".
uint64_t ZRKPathClaims::FoldHash(const char* path, size_t length, char* folded) {
    // _strlwr stops at a NUL: bytes after one stay as they are.
    const void* nul = std::memchr(path, '\0', length);
    const size_t fold = nul ? static_cast<size_t>(static_cast<const char*>(nul) - path) : length;
    uint64_t h = 0x243F6A8885A308D3ull ^ length;
    for (size_t i = 0; i < length; i += 8) {
        const size_t n = length - i < 8 ? length - i : 8;
        uint64_t word = Load8(path + i, n);
        if (i + n <= fold) {
            word = Lower8(word);
        } else if (i < fold) {
            char bytes[8];
            std::memcpy(bytes, &word, 8);
            for (size_t k = 0; k < fold - i; ++k)
                if (bytes[k] >= 'A' && bytes[k] <= 'Z') bytes[k] = static_cast<char>(bytes[k] - 'A' + 'a');
            std::memcpy(&word, bytes, 8);
        }
        std::memcpy(folded + i, &word, n);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return h;
}

// Linear probing from the hash's low bits over a power-of-two table that Reserve keeps below three
// quarters full, so an empty slot ends the search. Returns the slot with an equal key, else the
// first empty one; a stored key is compared only when it ends at or before keysEnd.
size_t ZRKPathClaims::Probe(const char* folded, size_t length, uint64_t hash, size_t keysEnd) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (!slot.owner) return i;
        if (slot.hash == hash && slot.length == length && slot.offset + length <= keysEnd &&
            (length == 0 || std::memcmp(keys_.data() + slot.offset, folded, length) == 0))
            return i;
    }
}

// Reinserts each occupied slot by its stored hash into a fresh table of the given power-of-two
// size; keys_ is not touched. On bad_alloc the old table stays and false is returned.
bool ZRKPathClaims::Grow(size_t slots) {
    try {
        std::vector<Slot> fresh(slots, Slot{0, 0, 0, nullptr, false});
        const size_t mask = slots - 1;
        for (const Slot& slot : slots_) {
            if (!slot.owner) continue;
            size_t i = static_cast<size_t>(slot.hash) & mask;
            while (fresh[i].owner) i = (i + 1) & mask;
            fresh[i] = slot;
        }
        slots_.swap(fresh);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Folds like FoldHash, only up to the first NUL, so both modes treat the same spellings as one
// path.
std::string ZRKPathClaims::PlainKey(const char* path, size_t length) {
    std::string key(path, length);
    for (char& c : key) {
        if (c == '\0') break;  // as _strlwr
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Keeps count + 1 at or below three quarters of the slots, doubling from 64. Example: Reserve(47)
// fits 64 slots (48 of 48), Reserve(48) needs 49 and doubles to 128.
int ZRKPathClaims::Reserve(size_t count) {
    if (!fast_) return 0;
    size_t slots = slots_.empty() ? 64 : slots_.size();
    while (count + 1 > slots / 4 * 3) slots *= 2;
    if (slots == slots_.size()) return 0;
    return Grow(slots) ? 0 : LIB_ERR_MEMORY;
}

// The first claim of a path wins; a later one gets LIB_ERR_EXISTS and, through directoryBefore,
// whether the first claim was a directory. Lengths of UINT32_MAX or more are refused because slots
// hold offset and length in 32 bits, and a fast slot keeps the owner pointer as given.
int ZRKPathClaims::Claim(const char* path, size_t length, const char* owner, bool directory, bool* directoryBefore) {
    if (!path || !owner || length >= UINT32_MAX) return LIB_ERR_ARGUMENT;
    if (!fast_) {
        try {
            auto claimed = plain_.emplace(PlainKey(path, length), PlainClaim{owner, directory});
            if (!claimed.second) {
                if (directoryBefore) *directoryBefore = claimed.first->second.directory;
                return LIB_ERR_EXISTS;
            }
        } catch (const std::bad_alloc&) {
            return LIB_ERR_MEMORY;
        }
        ++count_;
        return 0;
    }
    if (Reserve(count_ + 1) != 0) return LIB_ERR_MEMORY;
    // The folded key goes straight to the end of the key buffer and stays
    // there only when the path is new.
    const size_t offset = keys_.size();
    if (offset + length >= UINT32_MAX) return LIB_ERR_MEMORY;
    try {
        keys_.resize(offset + length);
    } catch (const std::bad_alloc&) {
        return LIB_ERR_MEMORY;
    }
    char* folded = keys_.data() + offset;
    const uint64_t hash = FoldHash(path, length, folded);
    // keysEnd is the new key's own offset, so only keys stored earlier are compared with it.
    const size_t at = Probe(folded, length, hash, offset);
    Slot& slot = slots_[at];
    if (slot.owner) {
        keys_.resize(offset);
        if (directoryBefore) *directoryBefore = slot.directory;
        return LIB_ERR_EXISTS;
    }
    slot = Slot{hash, static_cast<uint32_t>(offset), static_cast<uint32_t>(length), owner, directory};
    ++count_;
    return 0;
}

// Null for a path nobody claimed; the path is folded as on claim, so any letter case finds it.
const char* ZRKPathClaims::Owner(const char* path) const {
    if (path && !fast_) {
        try {
            auto found = plain_.find(PlainKey(path, std::strlen(path)));
            return found == plain_.end() ? nullptr : found->second.owner;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    if (!path || slots_.empty()) return nullptr;
    try {
        const size_t length = std::strlen(path);
        std::string folded(length, '\0');
        const uint64_t hash = FoldHash(path, length, &folded[0]);
        return slots_[Probe(folded.data(), length, hash, keys_.size())].owner;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Reads the File elements in place (as GetFiles(list, 0) lists them, without
// copying them) and canonicalises into one buffer.
int32_t AddPackageFileNames(ZRKPathClaims& claims, ZRKHeaderObject& header, ZRKResultList& results,
                            ZRKInstallMap* package) {
    const char* name = header.GetName();
    const char* version = header.GetVersion();
    const char* description = header.GetDescription(nullptr);
    XmlNode* files = XmlNode::Find(header.GetNode(), "Files");
    int32_t result = 0;
    size_t count = 0;
    // A File entry without a Name makes the package ZRK_ERR_CORRUPT, recorded once; that entry is
    // skipped while the others are still claimed.
    for (XmlNode* c = XmlNode::FirstChild(files); c; c = c->NextSibling()) {
        if (FileText(c, "Name")) {
            ++count;
        } else {
            result = ZRK_ERR_CORRUPT;
        }
    }
    if (result != 0) ZRK_RECORD(results, result, name, version, nullptr, description);
    if (claims.Reserve(claims.Count() + count) != 0) result = ZRK_ERR_MEMORY;
    // New install packages claim with an empty owner and installed ones with their name, which
    // lets CheckFileCollisions tell a clash with an installed package from one among the new
    // packages.
    const char* owner = package ? "" : OrEmpty(name);
    std::string path;
    path.reserve(kPathSize);
    for (XmlNode* c = XmlNode::FirstChild(files); c; c = c->NextSibling()) {
        const char* listed = FileText(c, "Name");
        if (!listed) continue;
        // One file, one key: other spellings of a path (".", trailing dots,
        // doubled separators) resolve to the same file on the machine.
        const char* key = listed;
        size_t length = 0;
        // Without the fast mode every name is canonicalised; with it, a name PathIsCanonical
        // accepts is used as written with the length it reports. A name that cannot be
        // canonicalised gives ZRK_ERR_INTERNAL and is skipped.
        if (!claims.Fast() || !PathIsCanonical(listed, &length)) {
            if (ZRKInstallMap::CanonicalPath(listed, path) != 0) {
                result = ZRK_ERR_INTERNAL;
                continue;
            }
            key = path.c_str();
            length = path.size();
        }
        const bool directory = package ? package->IsDirectoryEntry(key) : IsInstalledDirectory(c, key);
        bool directoryBefore = false;
        int claimed = claims.Claim(key, length, owner, directory, &directoryBefore);
        if (claimed == LIB_OK) continue;
        // One directory claimed twice as a directory is shared, not a collision; any other repeat
        // is recorded as ZRK_ERR_FILECOLLISION with the canonical path.
        if (claimed == LIB_ERR_EXISTS && directory && directoryBefore) continue;
        if (claimed == LIB_ERR_MEMORY) {
            result = ZRK_ERR_MEMORY;
        } else if (claimed == LIB_ERR_EXISTS) {
            result = ZRK_ERR_FILECOLLISION;
            ZRK_RECORD(results, ZRK_ERR_FILECOLLISION, name, version, key, description);
        } else {
            ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
            result = ZRK_ERR_INTERNAL;
        }
    }
    return result;
}

// Claims the files of all installed packages first, then those of each new package in turn, so a
// new package collides with installed files and with the new packages before it. A package that
// fails to map sets result and is skipped.
int32_t ZRKManager::CheckFileCollisions(ZRKDatabase& installed, ZRKInstallPackage** packages, int count,
                                        Transfs& transfs, ZRKResultList& results) {
    if (!packages || count < 0) return ZRK_ERR_ARGUMENT;
    // Windows paths: one file whatever the letter case.
    ZRKPathClaims claims;
    int32_t result = 0;
    {
        ZRKDatabaseIterator it(installed);
        ZRKHeaderObject header;
        while (it.Next(header)) {
            int32_t rc = AddPackageFileNames(claims, header, results, nullptr);
            if (rc != 0) result = rc;
        }
    }
    for (int k = 0; k < count; ++k) {
        ZRKInstallPackage* package = packages[k];
        if (!package) continue;
        int32_t rc = package->Map();
        if (rc != 0) {
            result = rc;
            continue;
        }
        int first = results.Count();
        rc = AddPackageFileNames(claims, *package, results, package);
        if (rc == 0) continue;
        if (!package->IsPatch()) {
            result = rc;
            continue;
        }
        // A patch takes over the files of the package it patches (keeping
        // the old ones as ".bak"); only its own collisions with that
        // package are moved aside, anything else is a collision.
        const char* patched = OrEmpty(package->GetName());
        // Walks this package's records backward so Remove(i) cannot shift records still to be
        // visited. An owner of "" is another new package, so that collision stands.
        for (int i = results.Count() - 1; i >= first; --i) {
            ZRKResult* record = results.Item(i);
            if (!record || record->code != ZRK_ERR_FILECOLLISION) continue;
            const char* owner = claims.Owner(record->subject);
            if (!owner || !*owner || std::strcmp(owner, patched) != 0) {
                result = ZRK_ERR_FILECOLLISION;
                continue;
            }
            String backup(record->subject);
            // Example: a path of 255 characters gives a 259-character backup name and passes; one
            // of 256 reaches 260 and gives ZRK_ERR_IO.
            if (backup.Length() + 4 >= static_cast<uint32_t>(kPathSize) || backup.Append(".bak") != 0) {
                result = ZRK_ERR_IO;
                continue;
            }
            if (transfs.ForceMove(record->subject, backup, 1) != TRANSFS_OK) {
                result = ZRK_ERR_IO;
                continue;
            }
            results.Remove(i);
        }
    }
    return result;
}
