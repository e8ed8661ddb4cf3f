// Guards for Windows paths that come from outside (archive entries, install
// roots, recorded file names): one walk over their components and a few
// named verdicts, so that every trust point judges "..", ":", leading
// separators and trailing dots alike.
//
// "\" and "/" both separate components. The machine drops the trailing dots
// and blanks of each component, so "..." and ".. " name the directory they
// stand in, not its parent; only ".." itself climbs. A ":" past the drive is
// a drive or a stream name, never part of a file name.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// The most characters a path holds, its terminator counted (MAX_PATH).
constexpr size_t kPathLimit = 260;

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// True when the path starts with a drive: a letter and ":".
inline bool PathHasDrive(const char* path) {
    return path && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
}

// The components of a path from left to right, each as a pointer into the
// text and a length; empty components (leading, doubled or trailing
// separators) are passed over. A drive ("C:") is a component like any other:
// start past it to leave it out.
class PathComponents {
public:
    explicit PathComponents(const char* path) : next_(path ? path : "") {}

    // Moves to the next component: false after the last.
    bool Next() {
        while (IsPathSeparator(*next_)) ++next_;
        if (!*next_) return false;
        data_ = next_;
        while (*next_ && !IsPathSeparator(*next_)) ++next_;
        size_ = static_cast<size_t>(next_ - data_);
        return true;
    }

    const char* Data() const { return data_; }
    size_t Size() const { return size_; }
    bool IsDot() const { return size_ == 1 && data_[0] == '.'; }
    bool IsParent() const { return size_ == 2 && data_[0] == '.' && data_[1] == '.'; }
    bool HasColon() const { return std::memchr(data_, ':', size_) != nullptr; }
    // The length of the component as the machine names it: its trailing
    // dots and blanks dropped (nothing may be left).
    size_t MachineSize() const {
        size_t n = size_;
        while (n > 0 && (data_[n - 1] == '.' || data_[n - 1] == ' ')) --n;
        return n;
    }

private:
    const char* next_;
    const char* data_ = nullptr;
    size_t size_ = 0;
};

// True for a relative name that cannot leave the directory it is joined to:
// not empty, no leading separator, no ":" anywhere (drive or stream), no ".."
// component. Names the machine refuses (devices, over-long paths) are the
// machine's to refuse.
bool PathStaysInside(const char* name);

// True for a drive-rooted path ("C:\..." or "C:" alone) with no "." or ".."
// component and no ":" past the drive.
bool PathIsConfinedRoot(const char* root);

// True for a single name that the machine keeps as it is written, so that
// what is made under it is found under it: it stays inside, holds no
// separator, and does not end in a dot or blank (so is neither "." nor
// "..").
bool PathIsOneName(const char* name);

// True for a component that names a device: CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9, CLOCK$, CONIN$ or CONOUT$, in any letter case, alone
// or before an extension ("con.txt", "COM1.tar.gz"), blanks before the
// extension's dot or the end dropped ("COM1 .log", "nul ").
bool PathIsDeviceName(const char* name, size_t size);

// True when a component past the path's drive ("C:") holds a character
// Windows refuses in names: "<", ">", ":", '"', "|", "?", "*" or a control
// character.
bool PathHasRefusedCharacter(const char* path);

// True when a component past the path's drive is a device name
// (PathIsDeviceName).
bool PathHasDeviceName(const char* path);

// True when every component past the path's drive ("C:") can be a file's
// name: none holds a refused character and none is a device name. False for
// null. What the components stand for (".", "..", a missing drive, the
// path's length) is for the other guards to judge.
bool PathNamesAreFileNames(const char* path);

// True for a drive-absolute path: a drive, a separator ("C:\" and below),
// and no separator doubled anywhere, since a path's chain of ancestors
// stops at an empty component short of its drive.
bool PathIsDriveAbsolute(const char* path);

// The path as the machine resolves it, so that one file has one spelling
// (letter case aside): "/" as "\", empty and "." components dropped, ".."
// takes back the component before it (never a drive, nor the root of a
// path that starts with a separator), trailing dots and blanks of each
// component dropped and a component left empty by them dropped too, no
// trailing "\" ("\" alone for a path rooted without a drive). out is reused
// by the caller across calls. False when the result does not fit
// kPathLimit - 1 characters (out then holds it all the same).
bool PathCanonicalForm(const char* path, std::string& out);

// True when PathCanonicalForm gives the path back as it is, with its length
// in *length: a drive, then components each after a single "\", none empty
// and none ending in "." or " ", within kPathLimit - 1 characters. Recorded
// names are stored in this form, so most are taken without a copy.
inline bool PathIsCanonical(const char* p, size_t* length) {
    if (!PathHasDrive(p) || p[2] != '\\') return false;
    const char* separator = p + 2;
    for (;;) {
        const char* start = separator + 1;
        const char* end = start;
        while (*end && !IsPathSeparator(*end)) ++end;
        if (end == start || end[-1] == '.' || end[-1] == ' ' || *end == '/') return false;
        if (!*end) {
            *length = static_cast<size_t>(end - p);
            return *length < kPathLimit;
        }
        separator = end;
    }
}
