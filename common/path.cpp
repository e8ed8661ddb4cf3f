/*
 * Keeps a path in backslash form with its parts worked out in advance. Every change builds a new
 * full text and passes it to Set, which splits it with Split and stores it, so the parts always
 * match fullPath_. StripTrailingSlash and EnsureTrailingSlash are the exceptions: they edit
 * fullPath_ alone and leave the parts as they were. The file-system queries strip trailing
 * backslashes before asking _stat. CreateDirectories walks the chain from ListAncestors, which
 * repeats Split on each parent.
 */
#include "common/path.h"

#include <cstring>

#include "common/lists.h"
#include "platform/win.h"

namespace {

void SetPart(String& part, const char* text, int start, int end) {
    if (end > start) {
        part.AssignN(text + start, static_cast<uint32_t>(end - start));
    }
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The text with every trailing backslash removed.
String WithoutTrailingSlashes(const char* text) {
    String s(text);
    Path::StripSlashes(s);
    return s;
}

}  // namespace

Path::Path() {}

Path::Path(const char* text) { Set(text); }

Path::Path(const String& text) { Set(text); }

// The parts are worked out again from the other path's full text, not copied.
Path::Path(const Path& other) { Set(other.fullPath_); }

Path::~Path() {}

// A null text gives an empty path with every part empty.
void Path::Set(const char* text) {
    String copy(text ? text : "");
    NormalizeSlashes(copy);
    Split(copy, drive_, directory_, baseName_, extension_, parent_, leaf_);
    fullPath_ = copy;
}

Path& Path::operator=(const Path& other) {
    if (this != &other) {
        Set(other.fullPath_);
    }
    return *this;
}

Path& Path::operator=(const String& text) {
    Set(text);
    return *this;
}

Path& Path::operator=(const char* text) {
    Set(text);
    return *this;
}

// A backslash goes between only when the path is not empty, and trailing backslashes fold into
// one: "C:\a\\" plus "b" gives "C:\a\b".
const char* Path::Append(const char* component) {
    String s(fullPath_);
    if (s.Length() > 0) {
        AddSlash(s);
    }
    s.Append(component);
    Set(s);
    return fullPath_;
}

// No separator is added, so this suits a suffix: "C:\a\b" plus ".txt" gives "C:\a\b.txt" with
// extension ".txt".
const char* Path::AppendText(const char* text) {
    String s(fullPath_);
    s.Append(text);
    Set(s);
    return fullPath_;
}

const char* Path::SetModuleDir(ModuleHandle module) {
    String s;
    ModuleDirectoryString(module, s);
    AddSlash(s);
    Set(s);
    return fullPath_;
}

// If _getcwd fails the text stays empty and AddSlash turns it into "\" alone.
const char* Path::SetCurrentDir() {
    char buffer[260];
    String s;
    if (win::_getcwd(buffer, sizeof buffer)) {
        s = buffer;
    }
    AddSlash(s);
    Set(s);
    return fullPath_;
}

const char* Path::SetHomeDir() {
    String s(win::getenv("HOME"));
    AddSlash(s);
    Set(s);
    return fullPath_;
}

bool Path::operator==(const Path& other) const { return strcmp(fullPath_, other.fullPath_) == 0; }

bool Path::operator==(const String& other) const { return strcmp(fullPath_, other) == 0; }

bool Path::operator==(const char* other) const { return other && strcmp(fullPath_, other) == 0; }

// Trailing backslashes are dropped before the call, so "C:\dir\" and "C:\dir" are asked about
// under one name; 0 on success, -1 otherwise.
int Path::Stat(struct win::_stat* st) const {
    String s = WithoutTrailingSlashes(fullPath_);
    return win::_stat(s, st) == 0 ? 0 : -1;
}

bool Path::Exists() const {
    struct win::_stat st;
    return Stat(&st) == 0;
}

bool Path::IsDirectory() const {
    struct win::_stat st;
    // 0x4000 and 0x8000 are the directory and regular-file bits of st_mode.
    return Stat(&st) == 0 && (st.st_mode & 0x4000) != 0;
}

bool Path::IsFile() const {
    struct win::_stat st;
    return Stat(&st) == 0 && (st.st_mode & 0x8000) != 0;
}

bool Path::IsWritable() const {
    // Mode "a" creates the file when it is missing, so a path that did not exist exists afterwards
    // as an empty file.
    FILE* f = win::fopen(fullPath_, "a");
    if (!f) {
        return false;
    }
    win::fclose(f);
    return true;
}

// The list starts with the full path, and each next entry is the parent of the one before, until
// an entry has no leaf: "C:\a\b" gives "C:\a\b", "C:\a\" and "C:\".
StringList& Path::ListAncestors(StringList& list) const {
    list.Clear();
    String t(fullPath_);
    for (;;) {
        list.Add(t);
        String drive, directory, baseName, extension, parent, leaf;
        Split(t, drive, directory, baseName, extension, parent, leaf);
        t = parent;
        if (leaf.Length() == 0) {
            break;
        }
    }
    return list;
}

// Works from the root-most ancestor down, so each directory's parent exists before it is made; the
// full path itself is made as a directory too. An entry that exists as a file fails _mkdir and
// ends the walk with false, and the directories made so far stay.
bool Path::CreateDirectories() const {
    StringList ancestors;
    ListAncestors(ancestors);
    for (int i = ancestors.Count() - 1; i >= 0; --i) {
        String entry = WithoutTrailingSlashes(ancestors.Item(i));
        uint32_t n = entry.Length();
        if (n == 0 || (n == 2 && entry[1] == ':')) {
            continue;
        }
        struct win::_stat st;
        if (win::_stat(entry, &st) != 0 || (st.st_mode & 0x4000) == 0) {
            if (win::_mkdir(entry) != 0) {
                return false;
            }
        }
    }
    return true;
}

const char* Path::StripTrailingSlash() {
    StripSlashes(fullPath_);
    return fullPath_;
}

const char* Path::EnsureTrailingSlash() {
    AddSlash(fullPath_);
    return fullPath_;
}

// Only backslashes count here; a trailing '/' stays. A terminator is written at the first trailing
// backslash, so "C:\a\\" becomes "C:\a".
void Path::StripSlashes(String& s) {
    uint32_t n = s.Length();
    while (n > 0 && s[n - 1] == '\\') {
        --n;
    }
    if (n < s.Length()) {
        s.SetAt('\0', n);
    }
}

// Leaves exactly one trailing backslash; an empty string becomes "\".
void Path::AddSlash(String& s) {
    StripSlashes(s);
    s.Append("\\");
}

void Path::JoinComponent(String& s, const char* text) {
    if (s.Length() > 0) {
        AddSlash(s);
    }
    s.Append(text);
}

void Path::NormalizeSlashes(String& s) { s.ReplaceChars("/\\", '\\'); }

// Every part is cleared first, and SetPart writes nothing for an empty range, so a part that is
// not found stays empty.
void Path::Split(const char* text, String& drive, String& directory, String& baseName, String& extension,
                 String& parent, String& leaf) {
    drive = "";
    directory = "";
    baseName = "";
    extension = "";
    parent = "";
    leaf = "";
    if (!text) {
        return;
    }
    // S is the index just past the last separator (-1 when there is none), P the value S had
    // before it, D the last dot, and V is 2 when the second character is ':'.
    int L = static_cast<int>(strlen(text));
    int S = -1;
    int P = -1;
    int D = -1;
    int V = -1;
    for (int i = 0; i < L; ++i) {
        char c = text[i];
        if (IsSeparator(c)) {
            P = S;
            S = i + 1;
        } else if (c == '.') {
            D = i;
        } else if (c == ':' && i == 1) {
            V = 2;
        }
    }
    if (V > 0) {
        SetPart(drive, text, 0, V);
    }
    int A = V > 0 ? V : 0;
    if (S >= 0) {
        SetPart(directory, text, A, S);
    }
    int N = V > S ? V : S;
    if (N < 0) {
        N = 0;
    }
    // A dot counts only inside the last component and not as its first character: ".profile" keeps
    // it all as the base name, and "a.b\c" has no extension.
    if (D > 0 && D > N) {
        SetPart(baseName, text, N, D);
        SetPart(extension, text, D, L);
    } else {
        SetPart(baseName, text, N, L);
    }
    bool singleSeparator = L == 1 && IsSeparator(text[0]);
    // A bare drive or a lone separator is its own parent with no leaf; with no separator at all
    // the leaf follows the drive ("C:x" gives "C:" and "x").
    if (V == L || singleSeparator) {
        SetPart(parent, text, 0, L);
    } else if (S == -1) {
        SetPart(parent, text, 0, A);
        SetPart(leaf, text, A, L);
    } else if (S < L) {
        SetPart(parent, text, 0, S);
        SetPart(leaf, text, S, L);
    } else if (P >= 0) {
        SetPart(parent, text, 0, P);
        SetPart(leaf, text, P, L - 1);
    } else if (L > 1 && L > V + 1) {
        SetPart(parent, text, 0, A);
        SetPart(leaf, text, A, L - 1);
    } else {
        SetPart(parent, text, 0, L);
    }
}
