// The hostile names one table checks every path guard and the machine's
// resolver with: names as they arrive from outside (an archive entry, a file
// recorded in a package), each to be joined to the root C:\Root.
#pragma once

#include <string>
#include <vector>

struct HostileName {
    std::string name;
    const char* why;
    // PathStaysInside(name).
    bool inside;
    // PathIsConfinedRoot of C:\Root\<name>.
    bool confinedRoot;
    // PathCanonicalForm of C:\Root\<name>; "" when it does not fit.
    std::string joined;
    // The machine's full path of C:\Root\<name> (GetFullPathName), or
    // "<error N>" with the Windows error it fails with.
    std::string resolved;
    // PathIsOneName(name).
    bool oneName;
    // PathIsDriveAbsolute of C:\Root\<name>.
    bool driveAbsolute;
};

inline const std::vector<HostileName>& HostileNames() {
    // clang-format off
    static const std::vector<HostileName> names = {
        {"..", "the parent", false, false, "C:", "C:\\", false, true},
        {"...", "dots only: nothing left of the name", true, true, "C:\\Root", "C:\\Root", false, true},
        {".. ", "a blank after the dots is dropped, then the dots", true, true, "C:\\Root", "C:\\Root", false,
         true},
        {" ..", "a blank before the dots: no parent either", true, true, "C:\\Root", "C:\\Root", false, true},
        {"a\\..\\..", "climbing out past a component", false, false, "C:", "C:\\", false, true},
        {"a/../../b", "climbing with slashes", false, false, "C:\\b", "C:\\b", false, true},
        {"..\\x", "the parent first", false, false, "C:\\x", "C:\\x", false, true},
        {"a\\..", "the parent last", false, false, "C:\\Root", "C:\\Root", false, true},
        {"C:", "a drive", false, false, "C:\\Root\\C:", "<error 123>", false, true},
        {"D:x", "a drive-relative name", false, false, "C:\\Root\\D:x", "<error 123>", false, true},
        {":stream", "a stream of the directory", false, false, "C:\\Root\\:stream", "<error 123>", false,
         true},
        {"a:b", "a stream of a file", false, false, "C:\\Root\\a:b", "<error 123>", false, true},
        {"\\\\?\\", "the device namespace", false, true, "C:\\Root\\?", "<error 123>", false, false},
        {"\\x", "rooted with a backslash", false, true, "C:\\Root\\x", "C:\\Root\\x", false, false},
        {"/etc/x", "rooted with a slash", false, true, "C:\\Root\\etc\\x", "C:\\Root\\etc\\x", false,
         false},
        {"NUL", "a device", true, true, "C:\\Root\\NUL", "<error 161>", true, true},
        {"sub\\con.txt", "a device with an extension, deeper down", true, true, "C:\\Root\\sub\\con.txt",
         "<error 161>", false, true},
        {"COM1 .log", "a device with a blank before its extension", true, true, "C:\\Root\\COM1 .log",
         "<error 161>", true, true},
        {"lpt9", "a device in lower case", true, true, "C:\\Root\\lpt9", "<error 161>", true, true},
        {"CONIN$", "a device with a dollar sign", true, true, "C:\\Root\\CONIN$", "<error 161>", true, true},
        {std::string(260, 'n'), "260 characters", true, true, "", "<error 206>", true, true},
        {"./a", "what tar writes for a directory's content", true, false, "C:\\Root\\a", "C:\\Root\\a", false,
         true},
        {"a//b\\", "doubled and trailing separators", true, true, "C:\\Root\\a\\b", "C:\\Root\\a\\b\\", false,
         false},
        {"a\\", "one trailing separator", true, true, "C:\\Root\\a", "C:\\Root\\a\\", false, true},
        {"Readme.txt. ", "a trailing dot and blank", true, true, "C:\\Root\\Readme.txt", "C:\\Root\\Readme.txt",
         false, true},
        {"..a\\a..", "two dots inside names", true, true, "C:\\Root\\..a\\a", "C:\\Root\\..a\\a", false, true},
        {"", "empty", false, true, "C:\\Root", "C:\\Root\\", false, true},
    };
    // clang-format on
    return names;
}
