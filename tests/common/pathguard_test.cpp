// The path guards: the component walk, and each verdict over the table of
// hostile names that the machine's resolver test checks too, so that a
// guard and the machine cannot drift apart unseen.
#include "common/pathguard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hostilenames.h"

namespace {

// Copies each component by its Data and Size, so a whole path's components can be compared as one
// list.
std::vector<std::string> Components(const char* path) {
    std::vector<std::string> out;
    PathComponents components(path);
    while (components.Next()) out.emplace_back(components.Data(), components.Size());
    return out;
}

// Either separator splits, and runs of separators at the start, middle or end give no empty
// components. "C:" is a component of its own, dots and blanks inside a component are kept, and a
// null path yields nothing.
TEST(PathComponentsTest, SplitsAtEitherSeparatorAndSkipsEmptyComponents) {
    using V = std::vector<std::string>;
    struct Case {
        const char* path;
        V components;
    } cases[] = {
        {"a\\b/c", {"a", "b", "c"}},
        {"\\\\a//\\b\\", {"a", "b"}},
        {"C:\\x", {"C:", "x"}},
        {".. \\...\\.", {".. ", "...", "."}},
        {"", {}},
        {"\\/", {}},
        {nullptr, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Components(c.path), c.components) << (c.path ? c.path : "(null)");

    // Each entry is a single component. IsDot holds only for exactly "." and IsParent only for
    // exactly "..", so ".. " and "..." are neither. HasColon holds for a colon anywhere.
    // MachineSize drops trailing dots and blanks: "a. ." gives 1, while "..." and ".. " give 0.
    struct Kind {
        const char* component;
        bool dot;
        bool parent;
        bool colon;
        size_t machineSize;
        // clang-format off
    } kinds[] = {
        {".", true, false, false, 0},      {"..", false, true, false, 0},  {"...", false, false, false, 0},
        {".. ", false, false, false, 0},   {"a. .", false, false, false, 1}, {"a:b", false, false, true, 3},
        {"name", false, false, false, 4},
    };
    // clang-format on
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.component);
        PathComponents components(k.component);
        ASSERT_TRUE(components.Next());
        EXPECT_EQ(components.IsDot(), k.dot);
        EXPECT_EQ(components.IsParent(), k.parent);
        EXPECT_EQ(components.HasColon(), k.colon);
        EXPECT_EQ(components.MachineSize(), k.machineSize);
        // Each entry is one component, so a second Next must return false.
        EXPECT_FALSE(components.Next());
    }
}

TEST(PathGuardTest, HostileNamesMeetEveryGuard) {
    for (const HostileName& h : HostileNames()) {
        // Long hostile names are cut to 40 characters in the trace, so one failure does not flood
        // the output.
        SCOPED_TRACE(h.name.substr(0, 40) + ": " + h.why);
        const std::string joined = "C:\\Root\\" + h.name;
        // PathStaysInside and PathIsOneName judge the name alone; the other guards judge it joined
        // under C:\Root.
        EXPECT_EQ(PathStaysInside(h.name.c_str()), h.inside);
        EXPECT_EQ(PathIsConfinedRoot(joined.c_str()), h.confinedRoot);
        EXPECT_EQ(PathIsOneName(h.name.c_str()), h.oneName);
        EXPECT_EQ(PathIsDriveAbsolute(joined.c_str()), h.driveAbsolute);
        std::string form;
        // An empty expected form in the table means the canonical form is refused, so the call's
        // result must match whether that form is empty.
        EXPECT_EQ(PathCanonicalForm(joined.c_str(), form), !h.joined.empty());
        if (!h.joined.empty()) {
            EXPECT_EQ(form, h.joined);
        }

        // A name the guard lets in names, on the machine, the place the
        // canonical form says: under the root, one spelling for one file.
        const bool machineTakesIt = h.resolved.compare(0, 6, "<error") != 0;
        if (h.inside && machineTakesIt && !h.joined.empty()) {
            std::string resolved = h.resolved;
            // A trailing backslash in the machine's answer is dropped, unless the answer has three
            // characters or fewer, so that a directory compares with its canonical form.
            if (resolved.size() > 3 && resolved.back() == '\\') resolved.pop_back();
            // Seven characters is the length of "C:\\Root", so the answer must lie under the root.
            EXPECT_EQ(resolved.compare(0, 7, "C:\\Root"), 0) << resolved;
            EXPECT_EQ(resolved, h.joined);
        }
        // The canonical form is its own canonical form, and the no-copy test
        // never takes a path that canonicalising would change.
        for (const std::string& path : {joined, h.joined}) {
            if (path.empty()) continue;
            std::string again;
            size_t length = 0;
            if (PathIsCanonical(path.c_str(), &length)) {
                // When PathIsCanonical accepts a path it reports the path's whole length, and
                // canonicalising it must give the same text back.
                EXPECT_EQ(length, path.size()) << path;
                ASSERT_TRUE(PathCanonicalForm(path.c_str(), again)) << path;
                EXPECT_EQ(again, path);
            }
        }
        if (!h.joined.empty()) {
            std::string again;
            ASSERT_TRUE(PathCanonicalForm(h.joined.c_str(), again));
            EXPECT_EQ(again, h.joined);
        }
    }
    // Each guard refuses a null path.
    EXPECT_FALSE(PathStaysInside(nullptr));
    EXPECT_FALSE(PathIsConfinedRoot(nullptr));
    EXPECT_FALSE(PathIsOneName(nullptr));
    EXPECT_FALSE(PathIsDriveAbsolute(nullptr));
}

TEST(PathGuardTest, FileNamesRefuseWhatWindowsRefuses) {
    // The rows set out PathNamesAreFileNames' rules. The characters |, ?, *, <, >, " and control
    // characters 1 to 31 are refused, while DEL and bytes above 127 pass. A colon is allowed only
    // as a drive letter's. Device names are refused in any component, in any case, judged on the
    // part before the first dot with trailing blanks dropped. Dots and ".." pass here, and a path
    // with no components passes.
    struct Case {
        const char* path;
        bool fileNames;
        const char* why;
    } cases[] = {
        {"C:\\Program Files\\KX Tessaly", true, "blanks"},
        {"C:\\", true, "a drive's root"},
        {"c:", true, "a drive alone"},
        {"C:\\Apps\\..\\.\\Tess.", true, "dots are another guard's"},
        {"C:\\caf\xC3\xA9", true, "bytes above 127 are no control characters"},
        {"C:\\Bad|Name", false, "a bar"},
        {"C:\\a?b*c", false, "wildcards"},
        {"C:\\a<b", false, "less than"},
        {"C:\\a>b", false, "greater than"},
        {"C:\\say \"hi\"", false, "quotes"},
        {"C:\\a\tb", false, "a tab"},
        {"C:\\a\x01", false, "the first control character"},
        {"C:\\a\x1f", false, "the last control character"},
        {"C:\\a\x7f", true, "DEL is allowed"},
        {"C:\\Apps\\a:b", false, "a colon past the drive"},
        {"C:\\Apps\\C:", false, "a drive deeper down"},
        {"1:\\Apps", false, "no drive letter: its colon is a name's"},
        {"Apps\\x|y", false, "no drive: every component is judged"},
        {"C:\\CON\\x", false, "a device above the directory"},
        {"C:/Apps/con", false, "a device in lower case, slashes"},
        {"C:\\Apps\\Prn", false, "mixed case"},
        {"C:\\AUX\\", false, "a trailing separator"},
        {"C:\\NUL", false, "NUL"},
        {"C:\\Apps\\CON.txt", false, "a device with an extension"},
        {"C:\\Apps\\CON.txt.bak", false, "the extension starts at the first dot"},
        {"C:\\Apps\\Con .txt", false, "a blank before the extension"},
        {"C:\\Apps\\CON ", false, "a trailing blank"},
        {"C:\\Apps\\CON.", false, "a trailing dot"},
        {"C:\\COM1", false, "the first serial port"},
        {"C:\\com9.log", false, "the last serial port"},
        {"C:\\LPT1", false, "the first printer port"},
        {"C:\\lpt9", false, "the last printer port"},
        {"C:\\COM0", true, "no port 0"},
        {"C:\\LPT10", true, "no port 10"},
        {"C:\\COM", true, "no port number"},
        {"C:\\CONSOLE", true, "a device's name only begins it"},
        {"C:\\ACON", true, "a device's name only ends it"},
        {"C:\\NULL.txt", true, "one letter more"},
        {"C:\\x.CON", true, "a device's name as the extension"},
        {"C:\\ CON", true, "a leading blank stays"},
        {"C:\\CLOCK$", false, "the clock device"},
        {"C:\\Apps\\conin$.txt", false, "console input, with an extension"},
        {"C:\\CONOUT$ \\x", false, "console output, a blank dropped"},
        {"C:\\CLOCK", true, "no dollar sign"},
        {"C:\\CONIN$$", true, "a character more"},
        {"", true, "no components"},
    };
    for (const Case& c : cases) EXPECT_EQ(PathNamesAreFileNames(c.path), c.fileNames) << c.path << ": " << c.why;
    // A null path is refused, although the empty text passes.
    EXPECT_FALSE(PathNamesAreFileNames(nullptr));
    // Only the given size is judged: "CON" with size 2 is "CO", no device, and "CONsole" with size
    // 3 is "CON", a device.
    EXPECT_FALSE(PathIsDeviceName("CON", 2)) << "only the given size counts";
    EXPECT_TRUE(PathIsDeviceName("CONsole", 3)) << "only the given size counts";

    // The guard refuses every hostile name the machine refuses as no name
    // (ERROR_INVALID_NAME) or a device (ERROR_BAD_PATHNAME), and only those.
    for (const HostileName& h : HostileNames()) {
        const std::string joined = "C:\\Root\\" + h.name;
        const bool machineRefusesTheName = h.resolved == "<error 123>" || h.resolved == "<error 161>";
        // Each name is judged joined under C:\Root, so the drive's colon is allowed and only the
        // name's own components decide.
        EXPECT_EQ(PathNamesAreFileNames(joined.c_str()), !machineRefusesTheName)
            << h.name.substr(0, 40) << ": " << h.why;
    }
}

// The two rules of PathNamesAreFileNames, each told by itself, so a
// refusal can name the one that was broken.
TEST(PathGuardTest, RefusedCharactersAndDeviceNamesAreToldApart) {
    // Each row marks which of the two rules a path breaks; "C:\\CON\\a?b" breaks both, and "c:"
    // breaks neither.
    struct Case {
        const char* path;
        bool character;
        bool device;
    } cases[] = {
        {"C:\\Apps\\Bad|Name", true, false}, {"C:\\CON\\x", false, true}, {"C:\\CON\\a?b", true, true},
        {"C:\\Apps\\Tess", false, false},    {"Apps\\a\tb", true, false}, {"c:", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.character, PathHasRefusedCharacter(c.path)) << c.path;
        EXPECT_EQ(c.device, PathHasDeviceName(c.path)) << c.path;
    }
    // Both checks refuse a null path.
    EXPECT_FALSE(PathHasRefusedCharacter(nullptr));
    EXPECT_FALSE(PathHasDeviceName(nullptr));
}

TEST(PathGuardTest, RootsMustStartWithADrive) {
    // PathIsConfinedRoot needs a drive letter and a colon, followed by nothing or by separators,
    // so "C:" and "C:\\\\app" pass. PathIsDriveAbsolute also needs exactly one separator after the
    // colon, so both of those fail it. Drive-relative paths, a server's share, the device
    // namespace, a digit as drive and the empty text fail both.
    struct Case {
        const char* root;
        bool confined;
        bool driveAbsolute;
        const char* why;
    } cases[] = {
        {"C:", true, false, "a drive alone"},
        {"c:/app", true, true, "a slash after the drive"},
        {"C:\\", true, true, "a drive's root"},
        {"C:\\\\app", true, false, "a doubled separator after the drive"},
        {"C:App", false, false, "drive-relative"},
        {"\\\\srv\\share", false, false, "a server's share"},
        {"\\\\?\\C:\\x", false, false, "the device namespace"},
        {"1:\\x", false, false, "no drive letter"},
        {"", false, false, "empty"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathIsConfinedRoot(c.root), c.confined) << c.root << ": " << c.why;
        EXPECT_EQ(PathIsDriveAbsolute(c.root), c.driveAbsolute) << c.root << ": " << c.why;
    }
}

TEST(PathGuardTest, CanonicalFormKeepsWithinTheLimit) {
    // "C:\\" plus 256 letters is 259 characters and fits; one letter more does not. Resolving "."
    // and ".." can bring a long input back under the limit. A ".." above the root stops there
    // ("\\a\\..\\.." gives "\\"), and in a relative path it is dropped ("rel\\..\\..\\x" gives
    // "x"). The separator after a bare drive is dropped, so "C:\\" is not canonical itself.
    struct Case {
        std::string path;
        bool fits;
        std::string form;
        bool canonical;  // taken as it is
    } cases[] = {
        {"C:\\" + std::string(256, 'a'), true, "C:\\" + std::string(256, 'a'), true},
        {"C:\\" + std::string(257, 'a'), false, "C:\\" + std::string(257, 'a'), false},
        {"C:\\" + std::string(256, 'a') + "\\.\\x\\..", true, "C:\\" + std::string(256, 'a'), false},
        {"\\a\\..\\..", true, "\\", false},
        {"rel\\..\\..\\x", true, "x", false},
        {"C:\\", true, "C:", false},
        {"", true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 30));
        // The form starts as "old", so an equal result shows it is overwritten, even in the row
        // that does not fit and returns false.
        std::string form = "old";
        EXPECT_EQ(PathCanonicalForm(c.path.c_str(), form), c.fits);
        EXPECT_EQ(form, c.form);
        size_t length = 0;
        EXPECT_EQ(PathIsCanonical(c.path.c_str(), &length), c.canonical);
    }
}

}  // namespace
