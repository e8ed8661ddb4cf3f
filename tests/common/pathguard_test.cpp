// The path guards: the component walk, and each verdict over the table of
// hostile names that the machine's resolver test checks too, so that a
// guard and the machine cannot drift apart unseen.
#include "common/pathguard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hostilenames.h"

namespace {

std::vector<std::string> Components(const char* path) {
    std::vector<std::string> out;
    PathComponents components(path);
    while (components.Next()) out.emplace_back(components.Data(), components.Size());
    return out;
}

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
        EXPECT_FALSE(components.Next());
    }
}

TEST(PathGuardTest, HostileNamesMeetEveryGuard) {
    for (const HostileName& h : HostileNames()) {
        SCOPED_TRACE(h.name.substr(0, 40) + ": " + h.why);
        const std::string joined = "C:\\Root\\" + h.name;
        EXPECT_EQ(PathStaysInside(h.name.c_str()), h.inside);
        EXPECT_EQ(PathIsConfinedRoot(joined.c_str()), h.confinedRoot);
        EXPECT_EQ(PathIsOneName(h.name.c_str()), h.oneName);
        EXPECT_EQ(PathIsDriveAbsolute(joined.c_str()), h.driveAbsolute);
        std::string form;
        EXPECT_EQ(PathCanonicalForm(joined.c_str(), form), !h.joined.empty());
        if (!h.joined.empty()) {
            EXPECT_EQ(form, h.joined);
        }

        // A name the guard lets in names, on the machine, the place the
        // canonical form says: under the root, one spelling for one file.
        const bool machineTakesIt = h.resolved.compare(0, 6, "<error") != 0;
        if (h.inside && machineTakesIt && !h.joined.empty()) {
            std::string resolved = h.resolved;
            if (resolved.size() > 3 && resolved.back() == '\\') resolved.pop_back();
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
    EXPECT_FALSE(PathStaysInside(nullptr));
    EXPECT_FALSE(PathIsConfinedRoot(nullptr));
    EXPECT_FALSE(PathIsOneName(nullptr));
    EXPECT_FALSE(PathIsDriveAbsolute(nullptr));
}

TEST(PathGuardTest, RootsMustStartWithADrive) {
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
        std::string form = "old";
        EXPECT_EQ(PathCanonicalForm(c.path.c_str(), form), c.fits);
        EXPECT_EQ(form, c.form);
        size_t length = 0;
        EXPECT_EQ(PathIsCanonical(c.path.c_str(), &length), c.canonical);
    }
}

}  // namespace
