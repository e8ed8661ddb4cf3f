/*
 * Reads and writes INI-style settings files through a process-wide cache of parsed files. IniCache
 * maps a path to an IniFile, IniFile maps a lower-cased section name to an IniSection, and each
 * IniSection keeps one "key=value" line per key. Reads pass through Refresh, which reparses the
 * whole file when it was not loaded, has gone, or its size or write time differs from the stamp
 * recorded at load or save. Writes mark the file dirty and save at once unless it is frozen; a
 * save writes a temporary file and then replaces the old one. The Profile functions that use the
 * cache take its lock and return 0 while no cache exists.
 */
#include "common/ini.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/textutil.h"
#include "platform/win.h"
#include "platform/winstring.h"

namespace {

// Seven buckets to start and a maximum load of 0.75 for every section, file and cache table.
// kIniTimeoutMs is the default wait for opening a file and the fixed wait for replacing it on
// save, in milliseconds.
const int32_t kBuckets = 7;
const float kMaxLoad = 0.75f;
const int kIniTimeoutMs = 10000;
// The temporary file of a save: the file's name, then the process and the
// save, so that no other writer shares it.
const char kSaveSuffix[] = ".%lx-%x.tmp";

bool Empty(const char* s) { return s == nullptr || *s == '\0'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void TrimRightBlanks(std::string& s) {
    while (!s.empty() && IsBlank(s.back())) s.pop_back();
}

// Keys of a table as texts (a trailing NUL of the key dropped), ascending
// in byte order.
std::vector<std::string> SortedKeys(HashTable& table) {
    std::vector<std::string> keys;
    int n = table.Count();
    if (n <= 0) return keys;
    // The snapshot is sized to Count(); if KeysSnapshot fails, an empty list is returned, which
    // callers treat as a table with no keys.
    std::vector<HashKey> snapshot(static_cast<size_t>(n));
    if (table.KeysSnapshot(snapshot.data(), n, true) != 0) return keys;
    for (const HashKey& k : snapshot) {
        std::string text(k.Bytes(), static_cast<size_t>(k.length));
        // Keys stored with their NUL, such as section names and cache paths, lose it here so they
        // compare and print as written; a key stored without one is left whole.
        if (!text.empty() && text.back() == '\0') text.pop_back();
        keys.push_back(text);
    }
    // strcmp on c_str() stops at an inner NUL, unlike std::string's own comparison, so keys are
    // ordered as C texts.
    std::sort(keys.begin(), keys.end(),
              [](const std::string& a, const std::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    return keys;
}

// One line of UTF-16 units as UTF-8 (Utf16ToUtf8: a surrogate pair becomes
// one four-byte sequence; a NUL unit ends the text). False when the line is
// too long for the converter.
bool Utf16LineToUtf8(const std::u16string& units, std::string& out) {
    // Example: a 10-unit line gets 31 bytes, enough even if every unit needs three bytes, plus one
    // for the NUL.
    size_t capacity = units.size() * 3 + 1;  // at most three bytes per unit
    if (capacity > INT_MAX) return false;
    out.assign(capacity, '\0');
    if (Utf16ToUtf8(&out[0], units.data(), static_cast<int>(capacity), static_cast<int>(units.size())) != 0) {
        return false;
    }
    // The buffer was filled with NULs first, so strlen finds the end of whatever the converter
    // wrote.
    out.resize(strlen(out.c_str()));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// IniSection

IniSection::IniSection() : entries_(kBuckets, kMaxLoad) {}

IniSection::~IniSection() {}

const char* IniSection::Get(const char* key) {
    if (key == nullptr) return nullptr;
    // The stored value is the whole "key=value" line, so the value starts after its first '='.
    const char* line = entries_.Find(key);
    if (line == nullptr) return nullptr;
    const char* eq = strchr(line, '=');
    return eq != nullptr ? eq + 1 : nullptr;
}

int IniSection::Set(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) return LIB_ERR_ARGUMENT;
    // The line keeps the key as passed here, so KeyNames later reports this spelling. Example:
    // Set("Port", "80") stores "Port=80" under "Port".
    if (scratch_.Assign(key) != 0 || scratch_.Append("=") != 0 || scratch_.Append(value) != 0) {
        return LIB_ERR_MEMORY;
    }
    return entries_.Replace(key, scratch_);
}

int IniSection::Remove(const char* key) {
    if (key == nullptr) return LIB_ERR_ARGUMENT;
    return entries_.Remove(key);
}

// Lines come out in ascending key order, so a save's output does not depend on bucket layout; a
// failed write is reported as LIB_ERR_ARGUMENT.
int IniSection::Write(FILE* file) {
    if (file == nullptr) return LIB_ERR_ARGUMENT;
    for (const std::string& key : SortedKeys(entries_)) {
        const char* line = entries_.Find(key.c_str());
        if (line != nullptr && win::fprintf(file, "%s\n", line) < 0) return LIB_ERR_ARGUMENT;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// IniFile

IniFile::IniFile() : HashTable(kBuckets, kMaxLoad), freeze_(0), dirty_(0), timeoutMs_(kIniTimeoutMs), loaded_(false) {}

// Save returns early for a frozen, clean or never-loaded file; otherwise pending changes are
// written before the sections are cleared.
IniFile::~IniFile() {
    Save(0);
    Clear();
}

// CloneElement ignores what it is given and returns a new empty section, or null when allocation
// fails.
void* IniFile::CloneElement(void*) { return new (std::nothrow) IniSection(); }

void IniFile::DeleteElement(void* element) { delete static_cast<IniSection*>(element); }

bool IniFile::ReadStamp(Stamp* out) const {
    *out = Stamp();
    const char* p = path_.FullPath();
    // A wildcard would make FindFirstFileA match a pattern rather than this one file, so such
    // paths count as absent.
    if (*p == '\0' || strpbrk(p, "*?") != nullptr) return false;
    win::WIN32_FIND_DATAA data;
    win::HANDLE h = win::FindFirstFileA(p, &data);
    if (h == win::INVALID_HANDLE_VALUE) return false;
    win::FindClose(h);
    out->exists = true;
    // Example: high word 1 and low word 16 give 4294967312.
    out->size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out->writeTime =
        ((static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
    return true;
}

// Forgets the recorded stamp and pending changes before loading, so changes made under a previous
// path are never written to the new one.
int IniFile::Open(const char* path) {
    if (Empty(path)) return LIB_ERR_ARGUMENT;
    path_ = path;
    recorded_ = Stamp();
    dirty_ = 0;
    loaded_ = false;
    return Load();
}

// The timeout is set first, so it also governs every later reload through Refresh.
int IniFile::Open(const char* path, uint32_t timeoutMs) {
    timeoutMs_ = timeoutMs;
    return Open(path);
}

int IniFile::Load() {
    // Clearing first means a failed load leaves no sections and loaded_ false, and Save refuses to
    // write until a later load succeeds.
    Clear();
    dirty_ = 0;
    loaded_ = false;
    recorded_ = Stamp();
    bool directory = false;
    const int presence = PathPresence(path_.FullPath(), &directory);
    // A failed look is no absence: not loaded, so the file is never saved
    // over and the next access looks again.
    if (presence < 0) return LIB_ERR_EXISTS;
    if (directory) return LIB_ERR_ARGUMENT;
    if (presence == 0) {
        loaded_ = true;  // a missing file is empty
        return 0;
    }
    // Binary: UTF-16 units must reach the parser unchanged; CR is cut below.
    FILE* f = SharedOpen(path_.FullPath(), "rb", win::_SH_DENYWR, win::TimeoutMs(static_cast<int>(timeoutMs_)));
    if (f == nullptr) {
        // Not loaded: nothing recorded, so the next access tries again and
        // the file is never saved over.
        return LIB_ERR_EXISTS;
    }
    // The stamp is read while the file is held open against writers, so it describes the bytes
    // read below.
    Stamp stamp;
    ReadStamp(&stamp);
    std::string data;
    char buf[4096];
    size_t got;
    while ((got = win::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    bool readFailed = win::ferror(f) != 0;
    win::fclose(f);
    if (readFailed) return LIB_ERR_EXISTS;

    // Lines as 8-bit text (UTF-16 converted to UTF-8).
    std::vector<std::string> lines;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    // A byte-order mark FF FE means little-endian UTF-16 and FE FF big-endian; anything else is
    // taken as 8-bit text split at LF.
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        bool bigEndian = b[0] == 0xFE;
        std::u16string units;
        std::string line;
        // Example: little-endian bytes 41 00 give unit 0x0041. An odd last byte is dropped by the
        // i + 1 < n bound, and a CR unit stays in the line for the cut below.
        for (size_t i = 2; i + 1 < n; i += 2) {
            char16_t u = bigEndian ? static_cast<char16_t>((b[i] << 8) | b[i + 1])
                                   : static_cast<char16_t>(b[i] | (b[i + 1] << 8));
            if (u == 0x000A) {
                if (!Utf16LineToUtf8(units, line)) return LIB_ERR_MEMORY;
                lines.push_back(line);
                units.clear();
            } else {
                units.push_back(u);
            }
        }
        if (!units.empty()) {
            if (!Utf16LineToUtf8(units, line)) return LIB_ERR_MEMORY;
            lines.push_back(line);
        }
    } else {
        size_t start = 0;
        while (start < n) {
            size_t end = data.find('\n', start);
            if (end == std::string::npos) end = n;
            lines.push_back(data.substr(start, end - start));
            start = end + 1;
        }
    }

    std::set<std::string> seen;
    IniSection* current = nullptr;
    for (std::string& raw : lines) {
        // Text ends at a NUL, a CR or an LF; blanks around it are dropped.
        std::string line(raw.c_str());
        size_t cut = line.find_first_of("\r\n");
        if (cut != std::string::npos) line.resize(cut);
        size_t first = 0;
        while (first < line.size() && IsBlank(line[first])) ++first;
        line.erase(0, first);
        TrimRightBlanks(line);
        // After the blanks, lines starting with ';', '#' or ':' are comments.
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == ':') continue;
        // Example: "[ My Sect ] x" opens section "my sect"; text after the first ']' is ignored. A
        // header with no ']' or an empty name is skipped and leaves the open section open.
        if (line[0] == '[') {
            size_t close = line.find(']');
            if (close == std::string::npos) continue;
            size_t s = 1;
            while (s < close && IsBlank(line[s])) ++s;
            std::string name = line.substr(s, close - s);
            TrimRightBlanks(name);
            if (name.empty()) continue;
            if (scratch_.Assign(name.c_str()) != 0 || scratch_.MakeLower() != 0) return LIB_ERR_MEMORY;
            std::string lower(scratch_);
            // Headers repeat regardless of case: the first occurrence wins and lines under a later
            // one are dropped until the next new header.
            if (!seen.insert(lower).second) {
                current = nullptr;  // a repeated header opens nothing
                continue;
            }
            current = FindOrCreateSection(lower.c_str());
            if (current == nullptr) return LIB_ERR_ARGUMENT;
            continue;
        }
        // Lines before any header, without '=' or with an empty key are skipped.
        if (current == nullptr) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        TrimRightBlanks(key);
        if (key.empty()) continue;
        size_t v = eq + 1;
        while (v < line.size() && IsBlank(line[v])) ++v;
        // Example: "Port =  80" sets key "Port" to "80"; a key repeated within a section keeps its
        // last value, since Set replaces.
        int rc = current->Set(key.c_str(), line.c_str() + v);
        if (rc != 0) return rc;
    }
    // Only a full parse marks the file loaded and records its stamp; an early return leaves both
    // unset, so Refresh tries again and Save refuses.
    dirty_ = 0;
    loaded_ = true;
    recorded_ = stamp;
    return 0;
}

int IniFile::Refresh() {
    // Bit 1 of freeze_ stops rereading, so a frozen file keeps what it holds in memory, pending
    // changes included.
    if (freeze_ & 1) return 0;
    Stamp now;
    ReadStamp(&now);
    // A reload clears the sections, so unsaved changes are lost when the file changed on disk.
    if (!loaded_ || !now.exists || !(now == recorded_)) return Load();
    return 0;
}

// Example: file "app.ini" matches name "APP.INI.1a4-3.tmp"; "app.ini.-3.tmp" does not, since each
// hex run needs at least one digit.
bool IsIniSaveTemporary(const char* name, const char* file) {
    if (Empty(name) || Empty(file)) return false;
    const size_t length = std::strlen(file);
    if (win::_strnicmp(name, file, length) != 0) return false;
    // The rest is kSaveSuffix as written: ".", hex digits, "-", hex digits, ".tmp".
    const char* p = name + length;
    if (*p++ != '.') return false;
    auto hexRun = [&p] {
        const char* start = p;
        while (std::isxdigit(static_cast<unsigned char>(*p))) ++p;
        return p > start;
    };
    if (!hexRun() || *p++ != '-' || !hexRun()) return false;
    return win::_stricmp(p, ".tmp") == 0;
}

int IniFile::Save(int forced) {
    // No path means nothing was opened, which counts as saved.
    if (*path_.FullPath() == '\0') return 0;
    // A forced save ignores freezing and writes even a clean file.
    if (!forced && ((freeze_ & 1) || !dirty_)) return 0;
    // Sections that were never read from the file must not replace it.
    if (!loaded_) return LIB_ERR_ARGUMENT;
    // The text goes to a file beside the old one, named for this process and
    // this save so that no other writer shares it, and then replaces the old
    // file in one step: a failure on the way leaves the old file whole, and
    // the change stays pending.
    static std::atomic<unsigned> saves{0};
    // Example: process id 0x1a4 on its third save gives ".1a4-3.tmp"; the atomic counter keeps two
    // saves in one process from choosing one name.
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, kSaveSuffix, static_cast<unsigned long>(win::GetCurrentProcessId()),
                  ++saves);
    const std::string temporary = std::string(path_.FullPath()) + suffix;
    FILE* f = win::_fsopen(temporary.c_str(), "w", win::_SH_DENYRW);
    if (f == nullptr) return LIB_ERR_ARGUMENT;
    bool ok = true;
    // Sections go out in name order under their stored lower-case names, each followed by a blank
    // line; comments and lines the parser skipped are not written.
    for (const std::string& name : SortedKeys(*this)) {
        IniSection* section = static_cast<IniSection*>(HashTable::Find(name.c_str(), name.size() + 1));
        if (section == nullptr) continue;
        if (win::fprintf(f, "[%s]\n", name.c_str()) < 0 || section->Write(f) != 0 || win::fputs("\n", f) < 0) {
            ok = false;
            break;
        }
    }
    // Flush and _commit make the bytes reach the disk before the new file takes the old one's
    // place.
    if (ok && (win::fflush(f) != 0 || win::_commit(win::_fileno(f)) != 0)) ok = false;
    if (win::fclose(f) != 0) ok = false;
    // ReplaceFileShared reports success as 1; the wait here is always kIniTimeoutMs, not the
    // file's own timeout.
    if (ok) ok = ReplaceFileShared(temporary.c_str(), path_.FullPath(), win::TimeoutMs(kIniTimeoutMs)) == 1;
    if (!ok) {
        win::_unlink(temporary.c_str());
        return LIB_ERR_ARGUMENT;  // still dirty
    }
    dirty_ = 0;
    loaded_ = true;
    // Recording the new stamp keeps the next Refresh from rereading what was just written.
    ReadStamp(&recorded_);
    return 0;
}

IniSection* IniFile::FindSection(const char* name) {
    if (Empty(name)) return nullptr;
    // scratch_ keeps the lower-cased name after this call, and FindOrCreateSection relies on that.
    if (scratch_.Assign(name) != 0 || scratch_.MakeLower() != 0) return nullptr;
    // Section keys are the lower-cased name plus its NUL, the same form Save and RemoveSection
    // use.
    return static_cast<IniSection*>(HashTable::Find(scratch_.GetPointer(), scratch_.Length() + 1));
}

IniSection* IniFile::FindOrCreateSection(const char* name) {
    IniSection* section = FindSection(name);
    // A null pointer in scratch_ means the lower-casing in FindSection failed, so nothing is
    // inserted.
    if (section != nullptr || Empty(name) || scratch_.GetPointer() == nullptr) return section;
    const char* key = scratch_.GetPointer();
    int32_t length = static_cast<int32_t>(scratch_.Length() + 1);
    // CloneElement ignores the value passed, so the new section is fetched back by name below.
    int rc = Insert(this, key, length);
    if (rc != 0 && rc != LIB_ERR_EXISTS) {
        // A failed growth still stores the entry.
        if (HashTable::Find(key, length) == nullptr) return nullptr;
    }
    return static_cast<IniSection*>(HashTable::Find(key, length));
}

int IniFile::RemoveSection(const char* name) {
    if (Empty(name)) return LIB_ERR_ARGUMENT;
    if (scratch_.Assign(name) != 0 || scratch_.MakeLower() != 0) return LIB_ERR_MEMORY;
    return HashTable::Remove(scratch_.GetPointer(), scratch_.Length() + 1);
}

const char* IniFile::GetValue(const char* section, const char* key) {
    if (section == nullptr || key == nullptr) return nullptr;
    // Refreshing first makes the value reflect the file on disk unless frozen; a failed reload
    // answers null, as if the key were absent.
    if (Refresh() != 0) return nullptr;
    IniSection* s = FindSection(section);
    return s != nullptr ? s->Get(key) : nullptr;
}

// Appends to out without clearing it; names come out lower-cased, as stored.
int IniFile::SectionNames(DynStringList& out) {
    for (const std::string& name : SortedKeys(*this)) {
        if (out.Add(name.c_str()) != 0) return LIB_ERR_MEMORY;
    }
    return 0;
}

int IniFile::KeyNames(const char* section, DynStringList& out) {
    // A missing section adds nothing and still returns 0.
    IniSection* s = FindSection(section);
    if (s == nullptr) return 0;
    for (const std::string& key : SortedKeys(s->Entries())) {
        const char* line = s->Entries().Find(key.c_str());
        if (line == nullptr) continue;
        const char* eq = strchr(line, '=');
        std::string spelled = eq != nullptr ? std::string(line, eq - line) : std::string(line);
        if (out.Add(spelled.c_str()) != 0) return LIB_ERR_MEMORY;
    }
    return 0;
}

// With section and key, the value, or def when absent, is split at ';'; otherwise names are
// listed, and def becomes the only item when there are none.
int IniFile::GetList(const char* section, const char* key, const char* def, DynStringList& out) {
    if (def == nullptr) return LIB_ERR_ARGUMENT;
    out.Clear();
    if (section != nullptr && key != nullptr) {
        const char* value = GetValue(section, key);
        return out.Split(value != nullptr ? value : def, ";");
    }
    int rc = section == nullptr ? SectionNames(out) : KeyNames(section, out);
    if (rc != 0) return rc;
    if (out.Count() == 0) return out.Add(def);
    return 0;
}

int IniFile::SetValue(const char* section, const char* key, const char* value) {
    // Refreshing first makes the change land on the file's current contents rather than a stale
    // copy.
    int rc = Refresh();
    if (rc != 0) return rc;
    // A null section only flushes: a forced save, even when nothing changed.
    if (section == nullptr) return Save(1);
    if (key != nullptr && value != nullptr) {
        IniSection* s = FindOrCreateSection(section);
        if (s == nullptr) return LIB_ERR_MEMORY;
        const char* old = s->Get(key);
        // An unchanged value neither marks the file dirty nor writes it.
        if (old != nullptr && strcmp(old, value) == 0) return 0;
        rc = s->Set(key, value);
        if (rc != 0) return rc;
    } else if (key != nullptr) {
        IniSection* s = FindSection(section);
        if (s == nullptr) return 0;
        s->Remove(key);
    } else {
        // Neither key nor value deletes the whole section; a value with no key is rejected, and a
        // failed removal returns 0 without marking anything.
        if (value != nullptr) return LIB_ERR_ARGUMENT;
        if (RemoveSection(section) != 0) return 0;
    }
    dirty_ = 1;
    // Writes at once unless frozen; a frozen file keeps the change pending for a forced save or
    // ProfileAutoSync.
    return Save(0);
}

// ---------------------------------------------------------------------------
// IniCache

IniCache::IniCache() : HashTable(kBuckets, kMaxLoad) {}

IniCache::~IniCache() { Clear(); }

// As in IniFile, the value passed is ignored; each new entry is an empty IniFile, opened later by
// Get.
void* IniCache::CloneElement(void*) { return new (std::nothrow) IniFile(); }

void IniCache::DeleteElement(void* element) { delete static_cast<IniFile*>(element); }

IniFile* IniCache::Find(const char* path) {
    if (path == nullptr) return nullptr;
    // Paths are keyed as given, with their NUL and letter case, so two spellings of one path make
    // two entries.
    return static_cast<IniFile*>(HashTable::Find(path, static_cast<int32_t>(strlen(path) + 1)));
}

IniFile* IniCache::FindOrCreate(const char* path) {
    IniFile* file = Find(path);
    if (file != nullptr || path == nullptr) return file;
    // A failed Insert shows up as a null from the Find below.
    Insert(this, path, static_cast<int32_t>(strlen(path) + 1));
    return Find(path);
}

IniFile* IniCache::Get(const char* path) {
    if (Empty(path)) return nullptr;
    IniFile* file = FindOrCreate(path);
    // An empty path marks a file never opened. Open stores the path before loading, so a failed
    // load is retried not here but by the next Refresh.
    if (file != nullptr && *file->FilePath().FullPath() == '\0') file->Open(path);
    return file;
}

int IniCache::Remove(const char* path) {
    if (path == nullptr) return LIB_ERR_ARGUMENT;
    return HashTable::Remove(path, static_cast<int32_t>(strlen(path) + 1));
}

// ---------------------------------------------------------------------------
// Profile functions

namespace {

// While this is null, every profile call that uses the cache returns 0.
IniCache* g_cache = nullptr;

// Holds the global cache's lock for a profile call.
class CacheLock {
public:
    // g_cache is read once, so the destructor unlocks the same cache it locked even if the global
    // changes meanwhile.
    CacheLock() : cache_(g_cache) {
        if (cache_ != nullptr) cache_->Lock();
    }
    ~CacheLock() {
        if (cache_ != nullptr) cache_->Unlock();
    }
    IniCache* cache() const { return cache_; }

private:
    IniCache* cache_;
};

std::string CutValue(const char* text) {
    std::string s(text);
    size_t cut = s.find_first_of("\r\n");
    if (cut != std::string::npos) s.resize(cut);
    TrimRightBlanks(s);
    return s;
}

}  // namespace

int ProfileGetNames(const char* section, const char* key, const char* def, char* buffer, uint32_t size,
                    const char* path) {
    // Each name is followed by a NUL and one more NUL ends the list, so at least two bytes are
    // needed even for an empty list.
    if (buffer == nullptr || Empty(path) || size < 2) return 0;
    CacheLock lock;
    if (lock.cache() == nullptr) return 0;
    IniFile* file = lock.cache()->Get(path);
    DynStringList names;
    if (file != nullptr) {
        if (section == nullptr) {
            file->SectionNames(names);
        } else {
            file->KeyNames(section, names);
        }
    }
    // def is listed only when there are no names.
    if (names.Count() == 0 && def != nullptr) names.Add(def);
    uint32_t pos = 0;
    for (int i = 0; i < names.Count(); ++i) {
        const char* name = names.Item(i);
        uint32_t len = static_cast<uint32_t>(strlen(name));
        // A name needs its length, its NUL and room for the final NUL. Example: size 10 with "ab"
        // and "cdef" fills 8 bytes; a third name "x" needs 8+1+2 = 11 > 10, so bytes 8 and 9
        // become NULs and 8 is returned.
        if (pos + len + 2 > size) {
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return static_cast<int>(size - 2);
        }
        memcpy(buffer + pos, name, len + 1);
        pos += len + 1;
    }
    buffer[pos] = '\0';
    // An empty list still ends in two NULs.
    if (pos == 0 && size > 1) buffer[1] = '\0';
    return static_cast<int>(pos);
}

int ProfileGetString(const char* section, const char* key, const char* def, char* buffer, uint32_t size,
                     const char* path) {
    if (def == nullptr || buffer == nullptr || Empty(path)) return 0;
    // A null section or key asks for names instead of a value.
    if (section == nullptr || key == nullptr) {
        return ProfileGetNames(section, key, def, buffer, size, path);
    }
    CacheLock lock;
    if (lock.cache() == nullptr || size == 0) return 0;
    IniFile* file = lock.cache()->Get(path);
    const char* value = file != nullptr ? file->GetValue(section, key) : nullptr;
    if (value != nullptr) {
        while (IsBlank(*value)) ++value;
    } else {
        value = def;
    }
    // At most size - 1 bytes, then cut at CR/LF and trailing blanks.
    std::string text = CutValue(std::string(value, std::min<size_t>(strlen(value), size - 1)).c_str());
    memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

int ProfileGetList(const char* section, const char* key, const char* def, DynStringList& out, const char* path) {
    if (def == nullptr || Empty(path)) return 0;
    CacheLock lock;
    if (lock.cache() == nullptr) return 0;
    out.Clear();
    IniFile* file = lock.cache()->Get(path);
    if (file == nullptr) return 0;
    file->GetList(section, key, def, out);
    // The return is the length of the list joined with ';'. Example: "a" and "bc" give "a;bc", so
    // 4.
    const char* joined = out.Join(";");
    return joined != nullptr ? static_cast<int>(strlen(joined)) : 0;
}

int ProfileGetStringObj(const char* section, const char* key, const char* def, String& out, const char* path) {
    DynStringList list;
    int rc = ProfileGetList(section, key, def, list, path);
    // Section names join with ']', key names with '=', values with ';'; each separator is one
    // byte, so rc, counted with ';', equals the length of out when both joins succeed.
    const char* separator = section == nullptr ? "]" : (key == nullptr ? "=" : ";");
    const char* joined = list.Join(separator);
    out = joined != nullptr ? joined : "";
    return rc;
}

int ProfileGetInt(const char* section, const char* key, int def, const char* path) {
    char buffer[128];
    // An empty default makes a missing key return 0 here, which yields def.
    int n = ProfileGetString(section, key, "", buffer, sizeof buffer, path);
    if (n <= 0) return def;
    char c = buffer[0];
    // Only text starting with a digit or sign is parsed; anything else yields def.
    if (!(c >= '0' && c <= '9') && c != '-' && c != '+') return def;
    return ParseInt(buffer);
}

int ProfileSetString(const char* section, const char* key, const char* value, const char* path) {
    // All three null does nothing and reports 0.
    if (section == nullptr && key == nullptr && value == nullptr) return 0;
    if (Empty(path)) return 0;
    CacheLock lock;
    if (lock.cache() == nullptr) return 0;
    IniFile* file = lock.cache()->Get(path);
    if (file == nullptr) return 0;
    // 1 for success, 0 for any failure, including a failed save.
    return file->SetValue(section, key, value) == 0 ? 1 : 0;
}

int ProfileSetInt(const char* section, const char* key, int value, const char* path) {
    // Without both names there is no value to write: a null section flushes, a null key deletes
    // the section, and both null does nothing.
    if (section == nullptr || key == nullptr) return ProfileSetString(section, key, nullptr, path);
    // Sixteen bytes hold any 32-bit int: "-2147483648" is 11 characters plus NUL.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return ProfileSetString(section, key, text, path);
}

int ProfileFlush(const char* path) {
    if (Empty(path)) return 0;
    CacheLock lock;
    if (lock.cache() == nullptr) return 0;
    IniFile* file = lock.cache()->Get(path);
    if (file == nullptr) return 0;
    // Save(0) writes nothing for a clean or frozen file and still reports 1.
    return file->Save(0) == 0 ? 1 : 0;
}

namespace {

// True when the file's sections hold every change; a null key's change
// (the section deleted) is held only while the section is not there.
bool HoldsChanges(IniFile& file, const ProfileChange* changes, int count) {
    for (int i = 0; i < count; ++i) {
        if (changes[i].key == nullptr) {
            if (changes[i].value != nullptr || file.FindSection(changes[i].section) != nullptr) return false;
            continue;
        }
        // The callers freeze the file first, so GetValue checks the copy in memory without
        // rereading the disk.
        const char* stored = file.GetValue(changes[i].section, changes[i].key);
        const char* wanted = changes[i].value;
        // A null wanted value means the key must be absent; otherwise the stored text must match
        // exactly.
        if (wanted == nullptr ? stored != nullptr : stored == nullptr || strcmp(stored, wanted) != 0) return false;
    }
    return true;
}

}  // namespace

int ProfileReadChecked(const char* section, const char* key, String& out, const char* path) {
    out = "";
    if (Empty(path) || section == nullptr || key == nullptr) return 0;
    // A private IniFile rather than the cached one, so the answer comes from the file on disk now:
    // 1 with the value, 0 when absent, -1 when unreadable.
    IniFile file;
    const int loaded = file.Open(path);
    if (loaded == LIB_ERR_ARGUMENT) return 0;  // a directory holds no sections
    if (loaded != 0) return -1;
    file.SetFreeze(1);  // what was read, without a second look at the disk
    const char* value = file.GetValue(section, key);
    if (value == nullptr) return 0;
    out = value;
    return 1;
}

int ProfileSaveChecked(const char* path, const ProfileChange* changes, int count) {
    if (Empty(path) || (changes == nullptr && count > 0)) return 0;
    CacheLock lock;
    if (lock.cache() != nullptr) {
        // Dropped without saving what it may still hold unsaved.
        if (IniFile* cached = lock.cache()->Find(path)) cached->SetFreeze(1);
        // Later cached calls for this path then make and open a new entry instead of using the old
        // copy.
        lock.cache()->Remove(path);
    }
    // Frozen, the changes are only applied; the forced save writes them all.
    IniFile file;
    // Opening reads the current file, so changes made by other writers since the cache loaded it
    // are kept.
    if (file.Open(path) != 0) return 0;
    file.SetFreeze(1);
    // A file that holds every change already keeps its bytes: its comments,
    // its order and the letter case of its keys.
    if (HoldsChanges(file, changes, count)) return 1;
    // Each SetValue here only changes memory: frozen, its Refresh and Save(0) do nothing.
    for (int i = 0; i < count; ++i)
        if (file.SetValue(changes[i].section, changes[i].key, changes[i].value) != 0) return 0;
    if (file.Save(1) != 0) return 0;
    // The file is read back from disk, and 1 is returned only if it holds every change.
    IniFile back;
    if (back.Open(path) != 0) return 0;
    back.SetFreeze(1);
    return HoldsChanges(back, changes, count) ? 1 : 0;
}

int ProfileAutoSync(const char* path, int on) {
    if (Empty(path)) return 0;
    CacheLock lock;
    if (lock.cache() == nullptr) return 0;
    IniFile* file = lock.cache()->Get(path);
    if (file == nullptr) return 0;
    if (on) {
        // Unfreezing writes pending changes first, then rereads the file only if it changed on
        // disk since.
        file->SetFreeze(0);
        ProfileFlush(path);
        file->Refresh();
    } else {
        // Frozen, changes stay in memory and the file is not reread until sync is turned on.
        file->SetFreeze(1);
    }
    return 1;
}

void ProfileDropAll() {
    CacheLock lock;
    // IniFile's destructor, when it runs, saves a dirty file that is not frozen.
    if (lock.cache() != nullptr) lock.cache()->Clear();
}

int IniCacheCreate() {
    // Creating twice keeps the first cache and reports 1.
    if (g_cache != nullptr) return 1;
    g_cache = new (std::nothrow) IniCache();
    return g_cache != nullptr ? 1 : 0;
}

int IniCacheDelete() {
    IniCache* cache = g_cache;
    // The global is cleared before the delete; deleting a null pointer does nothing, so a second
    // call also reports 1.
    g_cache = nullptr;
    delete cache;
    return 1;
}
