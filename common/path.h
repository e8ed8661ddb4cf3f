// A file-system path held with its parts: drive, directory, base name,
// extension, parent, leaf and the full path. Separators are backslashes.
#pragma once

#include "common/strings.h"
#include "common/threads.h"

class StringList;

namespace win {
struct _stat;
}

// Every accessor returns a pointer into a member, valid until the path next changes. Set keeps the
// six parts in step with fullPath_: for "C:\a\b.txt" they are "C:", "\a\", "b", ".txt", "C:\a\"
// and "b.txt".
class Path {
public:
    Path();
    Path(const char* text);
    Path(const String& text);
    Path(const Path& other);
    ~Path();

    void Set(const char* text);
    Path& operator=(const Path& other);
    Path& operator=(const String& text);
    Path& operator=(const char* text);

    const char* Append(const char* component);
    const char* AppendText(const char* text);
    const char* SetModuleDir(ModuleHandle module);
    const char* SetCurrentDir();
    const char* SetHomeDir();

    const char* Drive() const { return drive_; }
    const char* Directory() const { return directory_; }
    const char* BaseName() const { return baseName_; }
    const char* Extension() const { return extension_; }
    const char* Parent() const { return parent_; }
    const char* Leaf() const { return leaf_; }
    const char* FullPath() const { return fullPath_; }
    // Lets a Path go wherever a C string is taken; the pointer is fullPath_'s.
    operator const char*() const { return fullPath_; }
    unsigned Length() const { return fullPath_.Length(); }

    // Byte-for-byte comparison of the full path (case matters).
    bool operator==(const Path& other) const;
    bool operator==(const String& other) const;
    bool operator==(const char* other) const;

    // Fills st for the path without trailing backslashes; 0, or -1 when _stat fails.
    int Stat(struct win::_stat* st) const;
    bool Exists() const;
    bool IsDirectory() const;
    bool IsFile() const;
    bool IsWritable() const;
    StringList& ListAncestors(StringList& list) const;
    bool CreateDirectories() const;

    // These two edit the full path only; the parts keep the values from the last Set.
    const char* StripTrailingSlash();
    const char* EnsureTrailingSlash();

    // StripSlashes and AddSlash treat only '\' as a trailing separator, while Split treats '/' as
    // one too.
    static void StripSlashes(String& s);
    static void AddSlash(String& s);
    static void JoinComponent(String& s, const char* text);
    static void NormalizeSlashes(String& s);
    static void Split(const char* text, String& drive, String& directory, String& baseName, String& extension,
                      String& parent, String& leaf);

private:
    String drive_;
    String directory_;
    String baseName_;
    String extension_;
    String parent_;
    String leaf_;
    String fullPath_;
};
