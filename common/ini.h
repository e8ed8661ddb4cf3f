// INI files: a process-wide cache of parsed files and the profile functions
// (cached, write-through access by section and key).
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/hashtable.h"
#include "common/lists.h"
#include "common/path.h"
#include "common/strings.h"
#include "common/threads.h"

// One section: lower-cased key -> stored line "key=value".
class IniSection {
public:
    IniSection();
    ~IniSection();
    IniSection(const IniSection&) = delete;
    IniSection& operator=(const IniSection&) = delete;

    const char* Get(const char* key);
    int Set(const char* key, const char* value);
    int Remove(const char* key);
    int Write(FILE* file);

    // Stored lines in ascending order of lower-cased keys.
    NoCaseStringMap& Entries() { return entries_; }

private:
    String scratch_;
    NoCaseStringMap entries_;
};

// One parsed file: lower-cased section name (with its NUL) -> IniSection.
class IniFile : public HashTable {
public:
    IniFile();
    ~IniFile() override;

    int Open(const char* path);
    // Open, with the longest wait (in milliseconds, before WIN_TIMEOUT_SCALE)
    // for a file that another holds open against reading, for this and every
    // later load.
    int Open(const char* path, uint32_t timeoutMs);
    int Load();
    int Refresh();
    int Save(int forced);
    void SetFreeze(int32_t flags) { freeze_ = flags; }
    IniSection* FindSection(const char* name);
    IniSection* FindOrCreateSection(const char* name);
    int RemoveSection(const char* name);
    const char* GetValue(const char* section, const char* key);
    int GetList(const char* section, const char* key, const char* def, DynStringList& out);
    int SetValue(const char* section, const char* key, const char* value);

    // Section names (lower-cased, ascending) or a section's keys (as spelled,
    // ascending by lower-cased key), appended to out.
    int SectionNames(DynStringList& out);
    int KeyNames(const char* section, DynStringList& out);

    const Path& FilePath() const { return path_; }
    bool IsLoaded() const { return loaded_; }
    bool IsDirty() const { return dirty_ != 0; }

protected:
    void* CloneElement(void* element) override;
    void DeleteElement(void* element) override;

private:
    // What identifies the file's contents on disk: existence, size and
    // modification time in 100 ns units.
    struct Stamp {
        bool exists = false;
        int64_t size = 0;
        int64_t writeTime = 0;
        bool operator==(const Stamp& o) const {
            return exists == o.exists && size == o.size && writeTime == o.writeTime;
        }
    };
    bool ReadStamp(Stamp* out) const;

    Path path_;
    String scratch_;
    Stamp recorded_;
    int32_t freeze_;
    int32_t dirty_;
    uint32_t timeoutMs_;
    bool loaded_;  // the file's current contents are in the sections
};

// Path text as passed by the caller (with its NUL) -> owned IniFile.
class IniCache : public HashTable, public Lockable {
public:
    IniCache();
    ~IniCache() override;

    IniFile* Find(const char* path);
    IniFile* FindOrCreate(const char* path);
    IniFile* Get(const char* path);
    int Remove(const char* path);

protected:
    void* CloneElement(void* element) override;
    void DeleteElement(void* element) override;
};

int ProfileGetString(const char* section, const char* key, const char* def, char* buffer, uint32_t size,
                     const char* path);
int ProfileGetNames(const char* section, const char* key, const char* def, char* buffer, uint32_t size,
                    const char* path);
int ProfileGetList(const char* section, const char* key, const char* def, DynStringList& out, const char* path);
int ProfileGetStringObj(const char* section, const char* key, const char* def, String& out, const char* path);
int ProfileGetInt(const char* section, const char* key, int def, const char* path);
int ProfileSetString(const char* section, const char* key, const char* value, const char* path);
int ProfileSetInt(const char* section, const char* key, int value, const char* path);
int ProfileFlush(const char* path);

// One change of a checked save: the section's key set to the value, or
// deleted when the value is null; the whole section deleted when the key
// (and the value) is null.
struct ProfileChange {
    const char* section;
    const char* key;
    const char* value;
};

// Saves changes to the INI file at path in one step and checks them on the
// disk, for the files whose contents decide what a later run keeps: the
// file is read from the disk (never from a cache); when it holds every
// change already, nothing is written and it keeps its bytes. Otherwise the
// file as read, with the changes applied, is written to a temporary file
// beside it, flushed to the disk and moved over the file (rewritten as
// every save writes it), and the file is then read back from the disk.
// 1 when it holds every change. 0 when the file cannot be read or saved or
// does not hold them: it then holds what it held before, unless only the
// read-back failed. The cache's copy of the file is dropped either way, so
// the next profile call reads the disk.
int ProfileSaveChecked(const char* path, const ProfileChange* changes, int count);
// True when `name` is the leaf of a temporary file that a save of the INI
// file whose leaf is `file` writes beside it ("<file>.<hex>-<hex>.tmp",
// names compared without regard to case): a save that was killed leaves
// it, and nothing ever reads it.
bool IsIniSaveTemporary(const char* name, const char* file);
// Reads one value of the INI file at path as the disk holds it (never from
// the cache), for the reads that decide what a run keeps, telling what is
// not there from what cannot be read: 1 with the value in out; 0 when the
// file (or a directory in its place), the section or the key is not there,
// out then empty; -1 when the file cannot be read (a look at it or a read
// of it that failed, another program holding it against reading through
// the INI time-out), out then empty.
int ProfileReadChecked(const char* section, const char* key, String& out, const char* path);
int ProfileAutoSync(const char* path, int on);
void ProfileDropAll();
int IniCacheCreate();
int IniCacheDelete();
