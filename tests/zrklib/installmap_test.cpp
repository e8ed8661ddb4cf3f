// The install map: install roots, the mapping of archive names to install
// paths, RegistryKeys seeding, and entries the header does not list.
#include "federation/zrk/zrklib/installmap.h"
#include "federation/zrk/zrklib/tarreader.h"
#include "federation/zrk/zrklib/zrkregistry.h"
#include "zrkmanager_fixture.h"

using namespace zrktest;

namespace {

// Joined paths come out as the machine resolves them: one file, one
// spelling (letter case aside).
TEST(InstallMapJoinTest, JoinsNormalisesAndNeverCuts) {
    struct Case {
        std::string root, name, out;
        const char* why;
    };
    // Each row is root, archive name, expected joined path and reason. For example, "C:\App\sub"
    // with "../x" gives the components C:, App, sub, .., x; ".." takes back "sub", leaving
    // C:\App\x.
    const Case cases[] = {
        {"C:\\", "", "C:", "a drive root loses its backslash"},
        {"C:\\App", "bin/", "C:\\App\\bin", "slashes turn, a trailing one goes"},
        {"C:\\App\\", "bin/x.txt", "C:\\App\\bin\\x.txt", "one separator between root and name"},
        {"C:/App//sub", "", "C:\\App\\sub", "doubled separators in the root"},
        {"C:\\App", "a\\\\b", "C:\\App\\a\\b", "doubled separators in the name"},
        {"C:\\App", "./", "C:\\App", "\"./\" from tar -C dir -cf p.tar . is the root itself"},
        {"C:\\App", "./bin/./x.txt", "C:\\App\\bin\\x.txt", "\".\" components go"},
        {"C:\\App", "Readme.txt.", "C:\\App\\Readme.txt", "Windows drops trailing dots"},
        {"C:\\App", "dir. ./x. ", "C:\\App\\dir\\x", "and trailing blanks, in every component"},
        {"C:\\App.", "x", "C:\\App\\x", "a trailing dot on the root"},
        {"C:\\App", "a/.../b", "C:\\App\\a\\b", "dots only: nothing left of the component"},
        {"C:\\App\\sub", "../x", "C:\\App\\x", "\"..\" takes back one component"},
        {"C:\\", "../../x", "C:\\x", "but never the drive"},
    };
    for (const Case& c : cases) {
        String out;
        EXPECT_EQ(ZRKInstallMap::JoinInstallPath(c.root.c_str(), c.name.c_str(), out), 0) << c.why;
        EXPECT_STREQ(out, c.out.c_str()) << c.root << " + " << c.name << ": " << c.why;
    }
    // 259 characters fit; one more is an error, not a shorter path.
    std::string root = "C:\\" + std::string(250, 'r');
    String out("unchanged");
    // The root is 3 + 250 = 253 characters. "\12345" brings it to 259, the limit, while "\123456"
    // makes 260, which must fail.
    EXPECT_EQ(ZRKInstallMap::JoinInstallPath(root.c_str(), "12345", out), 0);
    EXPECT_EQ(out.Length(), 259u);
    // Resetting out shows that a failed join leaves the caller's string untouched.
    out = "unchanged";
    EXPECT_EQ(ZRKInstallMap::JoinInstallPath(root.c_str(), "123456", out), ZRK_ERR_INTERNAL);
    EXPECT_STREQ(out, "unchanged");
}

// Accepted roots are a drive letter and colon, then a separator or nothing; case and slash
// direction do not matter. Refused roots include relative, rooted without a drive, UNC,
// drive-relative "C:App", climbing past the drive, "." components, a second colon and the empty
// string.
TEST(InstallMapJoinTest, RootsMustBeDriveRootedWithoutClimbing) {
    // clang-format off
    const std::pair<const char*, bool> cases[] = {
        {"C:\\App", true},       {"C:", true},           {"c:/app/x", true},      {"C:\\", true},
        {"App\\x", false},       {"\\App", false},       {"\\\\srv\\share", false}, {"C:App", false},
        {"C:\\App\\..\\..", false}, {"C:\\.\\App", false}, {"C:\\a:b", false},     {"", false},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(ZRKInstallMap::IsConfinedRoot(c.first), c.second) << c.first;
}

class InstallMapTest : public ManagerFixture {};

TEST_F(InstallMapTest, MapsArchiveNamesUnderTheExpandedRoot) {
    {
        // The registry object lives only for the Set, before the package is built and mapped.
        ZRKRegistry registry;
        ASSERT_EQ(registry.Set("TSYROOT", String("C:\\Base")), 0);
    }
    // %TSYROOT% expands from the registry value, so the root becomes C:\Base\app.
    std::string pkg = Package("app", "1.0", "%TSYROOT%\\app", {{"bin/", "", 0}, {"bin/a.txt", "a"}, {"r.txt", "r"}});
    ZRKInstallMap map(pkg.c_str());
    ASSERT_TRUE(map.ZRKStatus::IsOk());
    EXPECT_STREQ(map.GetInstallRoot(), "C:\\Base\\app");
    ZRKFileList files;
    // The directory entry comes out without its trailing slash, in archive order.
    ASSERT_EQ(map.GetInstalledFiles(files, 0), 0);
    std::vector<std::string> names;
    for (int i = 0; i < files.Count(); ++i) names.push_back(std::string(files.Item(i)->Name));
    EXPECT_EQ(names,
              (std::vector<std::string>{"C:\\Base\\app\\bin", "C:\\Base\\app\\bin\\a.txt", "C:\\Base\\app\\r.txt"}));
    TarEntry entry;
    std::vector<std::string> entries;
    while (map.NextEntry(entry) == 0) entries.push_back(entry.GetName());
    EXPECT_EQ(entries, names);
}

TEST_F(InstallMapTest, RootsThatLeaveTheirPlaceOrDoNotFitAreRefused) {
    // CLIMB expands to a root that climbs past the drive, so %CLIMB%\app must be refused.
    // UNSET_FOR_TEST is given no value, so expanding it must fail with ZRK_ERR_NOTFOUND.
    win::_putenv("CLIMB=C:\\x\\..\\..");
    win::_putenv("UNSET_FOR_TEST=");
    struct Case {
        std::string root;
        int32_t status;
    };
    // clang-format off
    const Case cases[] = {
        {"relative\\dir", ZRK_ERR_CORRUPT},
        {"%CLIMB%\\app", ZRK_ERR_CORRUPT},
        {"%UNSET_FOR_TEST%\\app", ZRK_ERR_NOTFOUND},
        {"C:\\" + std::string(248, 'x'), ZRK_ERR_INTERNAL},   // root fits, its files do not
    };
    // clang-format on
    for (const Case& c : cases) {
        // The last row's root is 3 + 248 = 251 characters, and "\file.txt" adds 9, giving 260, one
        // past 259.
        SCOPED_TRACE(c.root);
        std::string pkg = Package("app", "1.0", c.root, {{"file.txt", "f"}});
        ZRKInstallMap map(pkg.c_str());
        // Construction succeeds. The refusal shows only in Map and NextEntry, which both return
        // the same status, while the root stays empty.
        ASSERT_TRUE(map.ZRKStatus::IsOk());
        EXPECT_EQ(map.Map(), c.status);
        EXPECT_STREQ(map.GetInstallRoot(), "");
        TarEntry entry;
        EXPECT_EQ(map.NextEntry(entry), c.status);
    }
}

TEST_F(InstallMapTest, RegistryKeysSeedOnlyUnsetNames) {
    // Two keys in the package header: SEEDED is unset beforehand and KEPT is already set.
    const std::string keys =
        "\t<RegistryKeys>\n\t\t<Key>\n\t\t\t<Name>SEEDED</Name>\n\t\t\t<Value>C:\\Seed</Value>\n\t\t</Key>\n"
        "\t\t<Key>\n\t\t\t<Name>KEPT</Name>\n\t\t\t<Value>C:\\New</Value>\n\t\t</Key>\n\t</RegistryKeys>\n";
    {
        ZRKRegistry registry;
        // A name that already has a value must keep it, so KEPT stays C:\Old; SEEDED takes the
        // package's value, which then serves as the install root.
        ASSERT_EQ(registry.Set("KEPT", String("C:\\Old")), 0);
    }
    std::string pkg = Package("app", "1.0", "%SEEDED%", {{"file.txt", "f"}}, keys);
    ZRKInstallMap map(pkg.c_str());
    ASSERT_TRUE(map.ZRKStatus::IsOk());
    EXPECT_STREQ(map.GetInstallRoot(), "C:\\Seed");
    ZRKRegistry registry;
    String value;
    EXPECT_EQ(registry.Get("SEEDED", value), 0);
    EXPECT_STREQ(value, "C:\\Seed");
    EXPECT_EQ(registry.Get("KEPT", value), 0);
    EXPECT_STREQ(value, "C:\\Old");
}

TEST_F(InstallMapTest, EntryMissingFromTheHeaderFailsTheInstall) {
    std::string pkg = Package("app", "1.0", "C:\\App\\app", {{"extra.txt", "x"}, {"file.txt", "f"}});
    std::string host = root_.HostPath(pkg);
    std::string bytes = ReadHostFile(host);
    size_t at = bytes.find("<Name>extra.txt</Name>");
    ASSERT_NE(at, std::string::npos);
    // 22 is the length of "<Name>extra.txt</Name>". The same-length swap keeps every other offset
    // in the file, so the archive still holds extra.txt while the header no longer lists it.
    bytes.replace(at, 22, "<Name>extrb.txt</Name>");
    WriteHostFile(host, bytes);
    // A failed install must leave the machine exactly as it was before.
    Snapshot before = Snap();
    ZRKResultList results;
    EXPECT_EQ(Install({pkg}, results), ZRK_ERR_INTERNAL);
    EXPECT_EQ(Snap(), before);
}

}  // namespace
