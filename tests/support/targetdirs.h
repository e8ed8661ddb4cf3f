// Install directories for the sample media that the setup must refuse
// before it makes anything (each with the rule its refusal names), and last
// the longest one that it takes: one table for the engine's check and the
// silent, console and wizard runs; and a table of directories that it takes
// in the form the machine makes of them.
//
// The sample media's longest path below the install directory is
// "\webconsole\lang\messages_de.txt" (32 characters), so a directory of 227
// characters leaves its files exactly within the path limit (259 characters
// and the terminator) and one of 228 does not.
#pragma once

#include <string>
#include <vector>

namespace targetdirs {

// A file where a directory would go, and the directories that the rows need
// on drive C: the empty one that is one character too long, and the parent
// of the one taken. A test puts them there before its run.
inline const std::string kBlocker = "C:\\blocker";

// start, then names of at most eight letters, length characters in all: a
// long path of short names.
inline std::string PathOfLength(const std::string& start, size_t length) {
    std::string path = start;
    char letter = 'a';
    while (path.size() < length) {
        const size_t left = length - path.size();
        // Never one character left over, which would be a separator alone.
        const size_t n = left > 9 ? (left == 10 ? 7 : 8) : left - 1;
        path += '\\';
        path += std::string(n, letter);
        letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
    }
    return path;
}

inline const std::string kParent = PathOfLength("C:\\Deep", 219);
inline const std::string kTaken = kParent + "\\Tessaly";
inline const std::string kOneTooLong = kParent + "\\Tessaly8";

// The directories a test makes before its run.
inline std::vector<std::string> Directories() { return {kParent, kOneTooLong}; }

struct Case {
    const char* why;
    std::string dir;
    // The engine's answer (SetTargetDirectory), and the catalogue id of the
    // rule its refusal names (null when the directory is taken).
    int result;
    const char* rule;
};

inline const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"a bar", "C:\\Apps\\Bad|Name", 108, "SID_TARGETDIR_INVALID_CHARACTER"},
        {"wildcards", "C:\\Apps\\a?b*c", 108, "SID_TARGETDIR_INVALID_CHARACTER"},
        {"a device above it", "C:\\Apps\\CON\\x", 108, "SID_TARGETDIR_DEVICE_NAME"},
        {"a device with an extension", "C:\\Apps\\nul.txt", 108, "SID_TARGETDIR_DEVICE_NAME"},
        {"the console's input device", "C:\\Apps\\CONIN$", 108, "SID_TARGETDIR_DEVICE_NAME"},
        {"the clock device, with an extension", "C:\\Apps\\clock$.dir", 108, "SID_TARGETDIR_DEVICE_NAME"},
        {"relative to drive C's current directory", "C:foo", 108, "SID_TARGETDIR_NOT_FULL_PATH"},
        {"a port typed into the wrong field", "18080", 108, "SID_TARGETDIR_NOT_FULL_PATH"},
        {"one name of 270 characters", "C:\\" + std::string(270, 'n'), 108, "SID_TARGETDIR_TOO_LONG"},
        {"300 characters of short names", PathOfLength("C:", 300), 108, "SID_TARGETDIR_TOO_LONG"},
        {"262 characters", PathOfLength("C:\\Apps", 262), 108, "SID_TARGETDIR_TOO_LONG"},
        {"243 characters: it fits, the product's files do not", PathOfLength("C:\\Apps", 243), 108,
         "SID_TARGETDIR_TOO_LONG"},
        {"an empty directory one character too long for the product's files", kOneTooLong, 108,
         "SID_TARGETDIR_TOO_LONG"},
        {"below a file", kBlocker + "\\Apps", 108, "SID_TARGETDIR_CANNOT_MAKE"},
        {"the longest the product's files leave room for", kTaken, 100, nullptr},
    };
    return cases;
}

// Directories as a user may type them and the directory the machine makes
// of each: "." and ".." resolved (".." stops at the drive's root), the
// trailing dots and blanks of names dropped. A run given one makes the
// canonical directory's levels and no other, and names it alike everywhere.
struct Form {
    const char* why;
    std::string typed;
    std::string canonical;
};

inline const std::vector<Form>& Forms() {
    static const std::vector<Form> forms = {
        {"parents climbing past the name before them and the drive's root", "C:\\Apps\\..\\..\\up", "C:\\up"},
        {"a dot", "C:\\Apps\\.\\y", "C:\\Apps\\y"},
        {"a trailing dot", "C:\\Apps\\foo.", "C:\\Apps\\foo"},
        {"a trailing blank of a name above", "C:\\Apps\\foo \\bar", "C:\\Apps\\foo\\bar"},
    };
    return forms;
}

}  // namespace targetdirs
