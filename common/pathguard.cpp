/*
 * Implements the verdicts by walking PathComponents over the text. The guards that look at names
 * start past a leading drive through AnyComponent, so the drive's ":" is never judged as a name
 * character. PathStaysInside, PathIsConfinedRoot and PathCanonicalForm handle the drive
 * themselves. PathIsOneName builds on PathStaysInside, and PathNamesAreFileNames combines the
 * refused-character and device checks. None of them touches the file system.
 */
#include "common/pathguard.h"

#include <initializer_list>

bool PathStaysInside(const char* name) {
    // A ".." component is refused even where it would not climb out, as in "a\..\b".
    if (!name || !*name || IsPathSeparator(name[0]) || std::strchr(name, ':')) return false;
    PathComponents components(name);
    while (components.Next())
        if (components.IsParent()) return false;
    return true;
}

bool PathIsConfinedRoot(const char* root) {
    // root[2] must end the text or be a separator, so the drive-relative "C:x" is refused; the
    // walk starts past "C:", so any later ":" is caught.
    if (!PathHasDrive(root) || (root[2] != '\0' && !IsPathSeparator(root[2]))) return false;
    PathComponents components(root + 2);
    while (components.Next())
        if (components.IsDot() || components.IsParent() || components.HasColon()) return false;
    return true;
}

bool PathIsOneName(const char* name) {
    if (!PathStaysInside(name)) return false;
    PathComponents components(name);
    // The first component must span the whole name, so any separator fails ("a\b" gives 1 against
    // 3), and MachineSize must equal Size, so "a." or "a " fails.
    return components.Next() && components.Size() == std::strlen(name) && components.MachineSize() == components.Size();
}

bool PathIsDeviceName(const char* name, size_t size) {
    // base ends at the first dot, then loses the blanks before it: "COM1 .log" gives 5, then 4.
    // Only lengths 3 to 7 can be devices, which also keeps low within its 7 bytes.
    size_t base = 0;
    while (base < size && name[base] != '.') ++base;
    while (base > 0 && name[base - 1] == ' ') --base;
    if (base < 3 || base > 7) return false;
    char low[7];
    for (size_t i = 0; i < base; ++i)
        low[i] = static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]);
    // Of the device names only COM1 to COM9 and LPT1 to LPT9 have four characters, so a
    // four-character base is decided here.
    if (base == 4) {
        const bool port = std::memcmp(low, "com", 3) == 0 || std::memcmp(low, "lpt", 3) == 0;
        return port && name[3] >= '1' && name[3] <= '9';
    }
    for (const char* device : {"con", "prn", "aux", "nul", "clock$", "conin$", "conout$"})
        if (std::strlen(device) == base && std::memcmp(low, device, base) == 0) return true;
    return false;
}

namespace {

// The components past the path's drive: true when test holds for one.
template <class Test>
bool AnyComponent(const char* path, Test test) {
    if (!path) return false;
    PathComponents components(PathHasDrive(path) ? path + 2 : path);
    while (components.Next())
        if (test(components)) return true;
    return false;
}

}  // namespace

bool PathHasRefusedCharacter(const char* path) {
    return AnyComponent(path, [](const PathComponents& c) {
        for (size_t i = 0; i < c.Size(); ++i) {
            const unsigned char ch = static_cast<unsigned char>(c.Data()[i]);
            if (ch < 32 || std::strchr("<>:\"|?*", ch)) return true;
        }
        return false;
    });
}

bool PathHasDeviceName(const char* path) {
    return AnyComponent(path, [](const PathComponents& c) { return PathIsDeviceName(c.Data(), c.Size()); });
}

bool PathNamesAreFileNames(const char* path) {
    return path && !PathHasRefusedCharacter(path) && !PathHasDeviceName(path);
}

bool PathIsDriveAbsolute(const char* path) {
    if (!PathHasDrive(path) || !IsPathSeparator(path[2])) return false;
    for (const char* p = path + 2; *p; ++p)
        if (IsPathSeparator(p[0]) && IsPathSeparator(p[1])) return false;
    return true;
}

bool PathCanonicalForm(const char* path, std::string& out) {
    const char* p = path ? path : "";
    out.clear();
    bool rooted = false;
    if (PathHasDrive(p)) {
        out.assign(p, 2);
        p += 2;
        rooted = true;
    } else if (IsPathSeparator(*p)) {
        rooted = true;
    }
    const size_t base = out.size();
    // For "C:\a\.\b..\..\c", "a" gives "C:\a", "." is dropped as empty once its dot goes, "b.."
    // becomes "b", ".." takes it back, and the result is "C:\a\c".
    PathComponents components(p);
    while (components.Next()) {
        if (components.IsParent()) {
            size_t cut = out.rfind('\\');
            // ".." cuts back to the last backslash but never below base, so "C:\a" becomes "C:";
            // in a relative path, a ".." with nothing before it is dropped.
            out.resize(cut == std::string::npos || cut < base ? base : cut);
            continue;
        }
        const size_t n = components.MachineSize();
        if (n == 0) continue;
        if (rooted || out.size() > base) out += '\\';
        out.append(components.Data(), n);
    }
    // A drive alone stays "C:" with no backslash, while "C:x" comes out as "C:\x", since a drive
    // counts as rooted.
    if (out.empty() && rooted) out = "\\";
    return out.size() < kPathLimit;
}
