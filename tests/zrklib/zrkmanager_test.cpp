// The install transaction over package files built with makepkg.sh:
// bundles, modes, database, script order, collisions, upgrades, patches,
// verification, cancellation, damaged payloads, an unreadable database and
// a failure injected at every file-system call.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <set>

#include "common/sysutil.h"
#include "federation/zrk/zrklib/zrkdatabase.h"
#include "platform/testing.h"
#include "support/faultharness.h"
#include "support/hostchild.h"
#include "zrkmanager_fixture.h"

using namespace zrktest;

namespace {

std::string Scripts(const std::string& name) {
    // Builds PreStart, PostInstall and PreRemove commands that call the helper with a kind and the
    // package name. The log reads them back as "pre|name", "post|name" and "preremove|name".
    return "\t<PreStart>C:\\bin\\script_helper.exe pre " + name +
           "</PreStart>\n"
           "\t<PostInstall>C:\\bin\\script_helper.exe post " +
           name +
           "</PostInstall>\n"
           "\t<PreRemove>C:\\bin\\script_helper.exe preremove " +
           name + "</PreRemove>\n";
}

int CountCode(const ZRKResultList& results, int code) {
    auto codes = Codes(results);
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

// The packages whose install scripts a database text marks pending.
int PendingMarks(const std::string& db) {
    // Counts only the opening-tag form. "<ScriptsPending/>" does not contain it and is not
    // counted. The ++at moves past each match, so the same match is not found again.
    int n = 0;
    for (size_t at = 0; (at = db.find("<ScriptsPending>", at)) != std::string::npos; ++at) ++n;
    return n;
}

class InstallTest : public ManagerFixture {};

TEST_F(InstallTest, BundleInstallsFilesModesDatabaseAndRunsAllPreStartBeforePostInstall) {
    InstallHelper();
    std::string a =
        Package("alpha", "1.0", "C:\\App\\alpha",
                {{"bin/", "", 0}, {"bin/tool.exe", "tool", 0755}, {"readme.txt", "read me", 0444}}, Scripts("alpha"));
    std::string b = Package("beta", "2.1", "C:\\App\\beta", {{"data.txt", "beta data"}}, Scripts("beta"));
    std::string bundle = Bundle("suite", {a, b});

    ZRKResultList results;
    // The tag passed here is expected to reach the database entry of each package in the bundle.
    ASSERT_EQ(Install({bundle}, results, nullptr, "suite-tag"), 0) << ::testing::PrintToString(Records(results));

    // One success record per package, naming the temporary file it came
    // from, which is gone after the call.
    std::set<std::string> names;
    for (const Rec& r : Records(results)) {
        EXPECT_EQ(std::get<0>(r), 0);
        names.insert(std::get<1>(r));
        // The subject is the temporary package file taken out of the bundle, never the bundle path
        // itself.
        EXPECT_NE(std::get<3>(r), bundle);
        EXPECT_FALSE(Exists(std::get<3>(r))) << std::get<3>(r);
    }
    EXPECT_EQ(names, (std::set<std::string>{"alpha", "beta"}));

    EXPECT_EQ(Read("C:\\App\\alpha\\bin\\tool.exe"), "tool");
    EXPECT_EQ(Read("C:\\App\\alpha\\readme.txt"), "read me");
    EXPECT_EQ(Read("C:\\App\\beta\\data.txt"), "beta data");
    struct win::_stat st;
    ASSERT_EQ(win::_stat("C:\\App\\alpha\\readme.txt", &st), 0);
    // 0100444 is the regular-file type bit 0100000 plus the archive's 0444 permission.
    EXPECT_EQ(st.st_mode, 0100444);

    // The database holds install paths, octal modes and the bundle tag.
    ZRKInstalledDatabase db;
    // The header starts without a node, and Find fills it from the database.
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(db.Find("alpha", header), 0);
    EXPECT_STREQ(header.GetBundleTag(), "suite-tag");
    ZRKFileList files;
    ASSERT_EQ(header.GetFiles(files, 0), 0);
    std::map<std::string, int> modes, expected;
    for (int i = 0; i < files.Count(); ++i) {
        const char* path = files.Item(i)->Name;
        modes[path] = files.Item(i)->Mode;
        // Each mode in the database must equal the installed path's live st_mode.
        ASSERT_EQ(win::_stat(path, &st), 0) << path;
        expected[path] = st.st_mode;
    }
    EXPECT_EQ(modes, expected);
    // Three entries: bin, bin\tool.exe and readme.txt. The install root itself is not listed.
    EXPECT_EQ(modes.size(), 3u);
    // The directory was archived with mode 0, yet it is recorded as 040777, the directory type
    // plus 0777.
    EXPECT_EQ(modes["C:\\App\\alpha\\bin"], 040777);
    EXPECT_EQ(modes["C:\\App\\alpha\\readme.txt"], 0100444);
    // The database text keeps modes as octal digits.
    EXPECT_NE(Db().find("100444"), std::string::npos);

    // PreStart of every new package, then PostInstall of every one, in the
    // same package order.
    std::vector<std::string> calls = ScriptCalls();
    ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls[0].substr(0, 4), "pre|");
    EXPECT_EQ(calls[1].substr(0, 4), "pre|");
    // substr(4) drops "pre|", leaving the package name. The PostInstall calls must follow in the
    // same package order as the PreStarts.
    EXPECT_EQ(calls[2], "post|" + calls[0].substr(4));
    EXPECT_EQ(calls[3], "post|" + calls[1].substr(4));
    // Scripts run in their program's directory.
    EXPECT_EQ(ScriptLog()[0].substr(ScriptLog()[0].rfind('@') + 1), fs::path(root_.HostPath("C:\\bin")).string());
}

TEST_F(InstallTest, CollidingPackageFailsWithoutChangingAnything) {
    Install(Package("owner", "1.0", "C:\\App\\shared", {{"common.txt", "owner's"}}));
    // Another letter case names the same Windows file.
    std::string other = Package("intruder", "1.0", "C:\\App\\shared", {{"COMMON.TXT", "intruder's"}, {"own.txt", "x"}});
    Snapshot before = Snap();
    std::string db = Db();

    ZRKResultList results;
    // The single record names the intruder's own spelling COMMON.TXT. own.txt is not installed
    // either.
    EXPECT_EQ(Install({other}, results), ZRK_ERR_FILECOLLISION);
    EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{8, "intruder", "1.0", "C:\\App\\shared\\COMMON.TXT"}}));
    EXPECT_EQ(Snap(), before);
    EXPECT_EQ(Db(), db);
}

// Every spelling that the machine resolves to an installed file names that
// file: the collision check refuses it, the owner's file stays byte for byte
// and verifies clean, and the owner query finds it under any spelling.
TEST_F(InstallTest, OtherSpellingsOfAnInstalledPathCollide) {
    Install(Package("owner", "1.0", "C:\\App", {{"Readme.txt", "owner's readme"}}));
    struct Case {
        const char* why;
        std::string root;
        std::vector<Entry> entries;
        std::string options;
    };
    // clang-format off
    const Case cases[] = {
        {"\"./\" before every name, as tar -C dir -cf p.tar . writes them", "C:\\App",
         {{"Readme.txt", "intruder"}}, "-d"},
        {"a trailing dot on the name", "C:\\App", {{"Readme.txt.", "intruder"}}, ""},
        {"trailing dots and blanks on a directory", "C:\\", {{"App. ./", "", 0}, {"App. ./Readme.txt", "intruder"}}, ""},
        {"a trailing dot on the install root", "C:\\App.", {{"Readme.txt", "intruder"}}, ""},
        {"another letter case and doubled separators", "c:\\\\app\\\\", {{"README.TXT", "intruder"}}, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string intruder = Package("intruder", "1.0", c.root, c.entries, "", c.options);
        Snapshot before = Snap();
        std::string db = Db();
        ZRKResultList results;
        EXPECT_EQ(Install({intruder}, results), ZRK_ERR_FILECOLLISION);
        std::vector<Rec> got = Records(results);
        ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
        EXPECT_EQ(std::get<0>(got[0]), ZRK_ERR_FILECOLLISION);
        // _stricmp ignores letter case, since the subject may come back in either package's
        // spelling.
        EXPECT_EQ(win::_stricmp(std::get<3>(got[0]).c_str(), "C:\\App\\Readme.txt"), 0) << std::get<3>(got[0]);
        EXPECT_EQ(Snap(), before);
        EXPECT_EQ(Db(), db);
        EXPECT_EQ(Read("C:\\App\\Readme.txt"), "owner's readme");
        ZRKResultList verify;
        // The owner's files must be untouched, so verification reports no fault.
        EXPECT_EQ(ZRKManager().Verify("owner", verify, nullptr, 1), 0) << ::testing::PrintToString(Records(verify));
    }
    // The queries use "." segments, a trailing dot, forward slashes, a doubled separator, "sub/.."
    // and a trailing blank. The record's subject echoes the path exactly as given.
    for (const char* path : {"C:\\App\\Readme.txt", "c:\\app\\.\\README.TXT.", "C:/App//sub/../Readme.txt "}) {
        ZRKResultList owners;
        EXPECT_EQ(ZRKManager().FileID(path, owners, nullptr), 0);
        EXPECT_EQ(Records(owners), (std::vector<Rec>{Rec{0, "owner", "1.0", path}})) << path;
    }
}

// A package made the ordinary tar way ("./" for the directory itself and
// before every name) installs, upgrades, verifies and goes like any other,
// and the database names its files as the machine does.
TEST_F(InstallTest, PackageWithDotSlashNamesInstallsNormally) {
    auto entries = [](const std::string& text) {
        return std::vector<Entry>{{"bin/", "", 0}, {"bin/tool.txt", text}, {"Readme.txt", text}};
    };
    Install(Package("dotted", "1.0", "C:\\App\\dotted", entries("one"), "", "-d"));
    EXPECT_EQ(Read("C:\\App\\dotted\\bin\\tool.txt"), "one");
    {
        ZRKInstalledDatabase db;
        ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
        ASSERT_EQ(db.Find("dotted", header), 0);
        ZRKFileList files;
        ASSERT_EQ(header.GetFiles(files, 0), 0);
        std::vector<std::string> names;
        for (int i = 0; i < files.Count(); ++i) names.push_back(std::string(files.Item(i)->Name));
        // The root directory is listed because "./" names it. Entries appear in this order, each
        // in the machine's backslash form.
        EXPECT_EQ(names, (std::vector<std::string>{"C:\\App\\dotted", "C:\\App\\dotted\\Readme.txt",
                                                   "C:\\App\\dotted\\bin", "C:\\App\\dotted\\bin\\tool.txt"}));
    }
    Install(Package("dotted", "2.0", "C:\\App\\dotted", entries("two"), "", "-d"));
    EXPECT_EQ(Read("C:\\App\\dotted\\Readme.txt"), "two");
    ZRKResultList verify;
    EXPECT_EQ(ZRKManager().Verify("dotted", verify, nullptr, 1), 0) << ::testing::PrintToString(Records(verify));
    ZRKResultList removed;
    EXPECT_EQ(ZRKManager().Remove("dotted", removed), 0) << ::testing::PrintToString(Records(removed));
    // The root directory goes too, since the package lists it.
    EXPECT_FALSE(Exists("C:\\App\\dotted"));
}

// Windows has no execute permission: a program that a package installs runs,
// whatever mode its archive gave it, from the package's own script and from
// the engine's process launch.
TEST_F(InstallTest, InstalledProgramsRun) {
    const std::string tool = "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo \"ran $*\" > ran.txt\n";
    // The tool is a shell script archived with 0644, without any execute bit, and the PostInstall
    // calls it with the argument "installed".
    std::string pkg = Package("tooled", "1.0", "C:\\App\\tooled", {{"bin/", "", 0}, {"bin/tool.exe", tool, 0644}},
                              "\t<PostInstall>C:\\App\\tooled\\bin\\tool.exe installed</PostInstall>\n");
    ZRKResultList results;
    ASSERT_EQ(Install({pkg}, results), 0) << ::testing::PrintToString(Records(results));
    EXPECT_EQ(CountCode(results, ZRK_ERR_SCRIPTFAILED), 0) << ::testing::PrintToString(Records(results));
    EXPECT_EQ(Read("C:\\App\\tooled\\bin\\ran.txt"), "ran installed\n");
    // The launch runs the same installed file, this time with the argument "launched".
    EXPECT_EQ(LaunchProcess("C:\\App\\tooled\\bin\\tool.exe launched", 1), 0);
    EXPECT_EQ(Read("C:\\App\\tooled\\bin\\ran.txt"), "ran launched\n");
}

TEST_F(InstallTest, UpgradeCollidingWithAnotherPackageRestoresTheOldVersion) {
    InstallHelper();
    Install(Package("app", "1.0", "C:\\App\\app", {{"app.txt", "v1"}}, Scripts("app")));
    Install(Package("lib", "1.0", "C:\\App\\lib", {{"lib.txt", "lib"}}));
    // The upgrade moves its root up to C:\App and claims lib.txt, which belongs to lib.
    std::string upgrade = Package("app", "2.0", "C:\\App", {{"app/app.txt", "v2"}, {"lib/lib.txt", "mine"}});
    Snapshot before = Snap();
    std::string db = Db();
    ScriptLog();
    // Deleting the log leaves only the upgrade's script calls to compare.
    std::remove(logHost_.c_str());

    ZRKResultList results;
    EXPECT_EQ(Install({upgrade}, results), ZRK_ERR_FILECOLLISION);
    // No package gets a success record, and exactly one collision is reported.
    EXPECT_EQ(CountCode(results, 0), 0);
    EXPECT_EQ(CountCode(results, ZRK_ERR_FILECOLLISION), 1);
    EXPECT_EQ(Snap(), before);
    EXPECT_EQ(Db(), db);
    // The old version's PreRemove ran, and its PostInstall again after the
    // rollback.
    EXPECT_EQ(ScriptCalls(), (std::vector<std::string>{"preremove|app", "post|app"}));
}

TEST_F(InstallTest, UpgradeKeepsForeignFilesAndDropsFilesOnlyTheOldVersionHad) {
    InstallHelper();
    Install(Package("app", "1.0", "C:\\App\\app",
                    {{"keep.txt", "v1"}, {"old.txt", "old"}, {"dir/", "", 0}, {"dir/f.txt", "f"}}, Scripts("app")));
    // The user's file sits in dir, a directory that only version 1.0 lists.
    FILE* foreign = win::fopen("C:\\App\\app\\dir\\foreign.txt", "wb");
    ASSERT_NE(foreign, nullptr);
    win::fputs("user's", foreign);
    win::fclose(foreign);
    std::remove(logHost_.c_str());

    Install(Package("app", "2.0", "C:\\App\\app", {{"keep.txt", "v2"}, {"new.txt", "new"}}, Scripts("app")));
    EXPECT_EQ(Read("C:\\App\\app\\keep.txt"), "v2");
    EXPECT_EQ(Read("C:\\App\\app\\new.txt"), "new");
    EXPECT_FALSE(Exists("C:\\App\\app\\old.txt"));
    // Files only the old version had are removed. dir stays because the foreign file is still in
    // it.
    EXPECT_FALSE(Exists("C:\\App\\app\\dir\\f.txt"));
    EXPECT_EQ(Read("C:\\App\\app\\dir\\foreign.txt"), "user's");
    // The old version's PreRemove runs before the new version's PreStart and PostInstall.
    EXPECT_EQ(ScriptCalls(), (std::vector<std::string>{"preremove|app", "pre|app", "post|app"}));

    ZRKManager manager;
    ZRKResultList results;
    EXPECT_EQ(manager.Query(nullptr, results, nullptr), 0);
    // A null name queries every installed package, and only version 2.0 of app is left.
    EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{0, "app", "2.0", ""}}));
}

TEST_F(InstallTest, UnrestartablePackageCannotBeReplaced) {
    Install(Package("svc", "1.0", "C:\\App\\svc", {{"svc.txt", "v1"}}, "\t<UnRestartable/>\n"));
    std::string upgrade = Package("svc", "2.0", "C:\\App\\svc", {{"svc.txt", "v2"}});
    Snapshot before = Snap();
    ZRKResultList results;
    EXPECT_EQ(Install({upgrade}, results), ZRK_ERR_REINSTALL);
    // The record names the installed version 1.0, not the offered 2.0.
    EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{34, "svc", "1.0", ""}}));
    EXPECT_EQ(Snap(), before);
}

TEST_F(InstallTest, PatchThenUnpatchRestoresTheOriginalBytes) {
    Install(Package("app", "1.0", "C:\\App\\app", {{"a.txt", "original"}, {"b.txt", "b"}}));
    Install(Package("app", "1.0.1", "C:\\App\\app", {{"a.txt", "patched"}, {"added.txt", "added"}},
                    "\t<Patch>\n\t\t<EN>fix</EN>\n\t</Patch>\n"));
    EXPECT_EQ(Read("C:\\App\\app\\a.txt"), "patched");
    // The patch keeps the replaced bytes beside the file as a ".bak" file.
    EXPECT_EQ(Read("C:\\App\\app\\a.txt.bak"), "original");
    EXPECT_EQ(Read("C:\\App\\app\\added.txt"), "added");
    {
        ZRKManager manager;
        ZRKResultList results;
        manager.Query("app", results, nullptr);
        // Queried by name, the package reports the patch version.
        EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{0, "app", "1.0.1", "app package"}}));
    }
    ZRKManager manager;
    ZRKResultList results;
    ASSERT_EQ(manager.Unpatch("app", results), 0) << ::testing::PrintToString(Records(results));
    // Unpatching reports the version it returned to.
    EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{0, "app", "1.0", ""}}));
    EXPECT_EQ(Read("C:\\App\\app\\a.txt"), "original");
    EXPECT_EQ(Read("C:\\App\\app\\b.txt"), "b");
    EXPECT_FALSE(Exists("C:\\App\\app\\a.txt.bak"));
    // Files only the patch added are removed with the backups.
    EXPECT_FALSE(Exists("C:\\App\\app\\added.txt"));
    ZRKResultList verify;
    EXPECT_EQ(ZRKManager().Verify("app", verify, nullptr, 1), 0) << ::testing::PrintToString(Records(verify));
}

// A patch lists the directories its files lie in; the package it patches
// lists them too. Directories are shared: the patch installs, and unpatching
// brings back exactly the old bytes.
TEST_F(InstallTest, PatchWithFilesInASubdirectoryInstallsAndUnpatchesToTheOldBytes) {
    Install(Package("app", "1.0", "C:\\App\\app",
                    {{"bin/", "", 0}, {"bin/a.txt", "original"}, {"bin/keep.txt", "keep"}, {"b.txt", "b"}}));
    // The files; the database lists the restored entries in another order.
    auto files = [this] {
        Snapshot snap = Snap();
        snap.erase("WINDOWS/kxtzrk.db");
        return snap;
    };
    const Snapshot before = files();
    std::string patch =
        Package("app", "1.0.1", "C:\\App\\app",
                {{"bin/", "", 0}, {"bin/a.txt", "patched"}, {"bin/sub/", "", 0}, {"bin/sub/added.txt", "added"}},
                "\t<Patch>\n\t\t<EN>fix</EN>\n\t</Patch>\n");
    ZRKResultList installed;
    // bin\sub exists only in the patch, so the patch creates it.
    ASSERT_EQ(Install({patch}, installed), 0) << ::testing::PrintToString(Records(installed));
    EXPECT_EQ(Read("C:\\App\\app\\bin\\a.txt"), "patched");
    EXPECT_EQ(Read("C:\\App\\app\\bin\\a.txt.bak"), "original");
    EXPECT_EQ(Read("C:\\App\\app\\bin\\sub\\added.txt"), "added");
    ZRKResultList verify;
    EXPECT_EQ(ZRKManager().Verify("app", verify, nullptr, 1), 0) << ::testing::PrintToString(Records(verify));

    ZRKResultList results;
    ASSERT_EQ(ZRKManager().Unpatch("app", results), 0) << ::testing::PrintToString(Records(results));
    EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{0, "app", "1.0", ""}}));
    // The drive matches the pre-patch snapshot, so bin\sub and the backup are gone as well.
    EXPECT_EQ(files(), before);
    ZRKResultList again;
    EXPECT_EQ(ZRKManager().Verify("app", again, nullptr, 1), 0) << ::testing::PrintToString(Records(again));
}

// Directories are shared containers: a directory entry never collides with a
// directory another package lists, whatever else does.
TEST_F(InstallTest, DirectoryEntriesShareDirectoriesFilesStillCollide) {
    struct Case {
        const char* why;
        std::vector<Entry> first;
        std::vector<Entry> second;
        std::string options;  // makepkg.sh options of both packages
        int32_t result;
        std::string subject;  // the collision's path
    };
    // clang-format off
    const Case cases[] = {
        {"two \"./\" packages share their root", {{"a.txt", "a"}}, {{"b.txt", "b"}}, "-d", 0, ""},
        {"a subdirectory both list", {{"bin/", "", 0}, {"bin/a.txt", "a"}}, {{"bin/", "", 0}, {"bin/b.txt", "b"}},
         "", 0, ""},
        {"a file where the first lists a directory", {{"bin/", "", 0}, {"bin/a.txt", "a"}}, {{"bin", "file"}}, "",
         ZRK_ERR_FILECOLLISION, "C:\\Shared\\bin"},
        {"a directory where the first lists a file", {{"bin", "file"}}, {{"bin/", "", 0}, {"bin/b.txt", "b"}}, "",
         ZRK_ERR_FILECOLLISION, "C:\\Shared\\bin"},
        {"a file both list inside a shared directory", {{"bin/", "", 0}, {"bin/a.txt", "a"}},
         {{"bin/", "", 0}, {"bin/a.txt", "mine"}}, "", ZRK_ERR_FILECOLLISION, "C:\\Shared\\bin\\a.txt"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from no shared directory and no database. These are deleted directly on
        // the host, not through the manager.
        std::filesystem::remove_all(root_.HostPath("C:\\Shared"));
        std::remove(root_.HostPath("C:\\WINDOWS\\kxtzrk.db").c_str());
        Install(Package("first", "1.0", "C:\\Shared", c.first, "", c.options));
        std::string second = Package("second", "1.0", "C:\\Shared", c.second, "", c.options);
        Snapshot before = Snap();
        std::string db = Db();
        ZRKResultList results;
        // ASSERT stops the loop at the first case that gives an unexpected result code.
        ASSERT_EQ(Install({second}, results), c.result) << ::testing::PrintToString(Records(results));
        if (c.result != 0) {
            // The single record names the second package and the path that collides.
            EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{c.result, "second", "1.0", c.subject}}));
            EXPECT_EQ(Snap(), before);
            EXPECT_EQ(Db(), db);
            continue;
        }
        for (const char* name : {"first", "second"}) {
            ZRKResultList verify;
            EXPECT_EQ(ZRKManager().Verify(name, verify, nullptr, 1), 0)
                << name << " " << ::testing::PrintToString(Records(verify));
        }
        // Removing one keeps the directory the other still fills.
        ZRKResultList removed;
        // The first package goes while the second still has files in the shared directory.
        EXPECT_EQ(ZRKManager().Remove("first", removed), 0) << ::testing::PrintToString(Records(removed));
        ZRKResultList verify;
        EXPECT_EQ(ZRKManager().Verify("second", verify, nullptr, 1), 0) << ::testing::PrintToString(Records(verify));
        // A third package listing the directory still installs beside it.
        std::string third = Package("third", "1.0", "C:\\Shared", {{"bin/", "", 0}, {"bin/c.txt", "c"}}, "", c.options);
        ZRKResultList thirdResults;
        EXPECT_EQ(Install({third}, thirdResults), 0) << ::testing::PrintToString(Records(thirdResults));
        ZRKResultList all;
        // Both removals append to one result list, which is not checked. They only clean up for
        // the next case.
        EXPECT_EQ(ZRKManager().Remove("second", all), 0);
        EXPECT_EQ(ZRKManager().Remove("third", all), 0);
    }
}

TEST_F(InstallTest, PatchMovesAsideOnlyFilesOfThePackageItPatches) {
    Install(Package("app", "1.0", "C:\\App\\app", {{"a.txt", "original"}}));
    Install(Package("other", "1.0", "C:\\App\\app", {{"c.txt", "other's"}}));
    std::string patch = Package("app", "1.0.1", "C:\\App\\app", {{"a.txt", "patched"}, {"c.txt", "taken"}},
                                "\t<Patch>\n\t\t<EN>fix</EN>\n\t</Patch>\n");
    Snapshot before = Snap();
    std::string db = Db();
    ZRKResultList results;
    // c.txt belongs to "other", so the patch fails before anything is moved aside: a.txt gets no
    // backup and the drive stays as it was.
    EXPECT_EQ(Install({patch}, results), ZRK_ERR_FILECOLLISION);
    EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{8, "app", "1.0.1", "C:\\App\\app\\c.txt"}}));
    EXPECT_EQ(Snap(), before);
    EXPECT_EQ(Db(), db);
}

TEST_F(InstallTest, VerifyReportsExactlyTheTamperedFiles) {
    Install(Package("app", "1.0", "C:\\App\\app", {{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}}));
    ZRKResultList clean;
    // A null name verifies every package, and an untouched install gives no records at all.
    EXPECT_EQ(ZRKManager().Verify(nullptr, clean, nullptr, 1), 0);
    EXPECT_EQ(clean.Count(), 0);

    WriteHostFile(root_.HostPath("C:\\App\\app\\one.txt"), "changed");
    // One file's content changes and another file's mode changes, each to be reported separately.
    ASSERT_EQ(win::_chmod("C:\\App\\app\\three.txt", win::_S_IREAD), 0);
    for (const char* name : {"app", static_cast<const char*>(nullptr)}) {
        ZRKResultList results;
        EXPECT_NE(ZRKManager().Verify(name, results, nullptr, 1), 0);
        std::vector<Rec> got = Records(results);
        // Sorting the tuples makes the comparison independent of the order in which verification
        // reports.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<Rec>{Rec{5, "app", "1.0", "C:\\App\\app\\one.txt"},
                                         Rec{28, "app", "1.0", "C:\\App\\app\\three.txt"}}));
    }
    ZRKResultList missing;
    EXPECT_EQ(ZRKManager().Verify("nothing", missing, nullptr, 1), ZRK_ERR_NOTFOUND);
    // An unknown package gives one record with its name and empty version and subject.
    EXPECT_EQ(Records(missing), (std::vector<Rec>{Rec{7, "nothing", "", ""}}));
}

TEST_F(InstallTest, IntactPackageWhosePostVerifyFailsFailsVerification) {
    InstallHelper();
    Install(Package("app", "1.0", "C:\\App\\app", {{"a.txt", "a"}},
                    "\t<PostVerify>C:\\bin\\script_helper.exe verify</PostVerify>\n"));
    ZRKResultList ok;
    EXPECT_EQ(ZRKManager().Verify("app", ok, nullptr, 1), 0);
    win::_putenv("SCRIPT_FAIL=verify");
    ZRKResultList results;
    // The files are intact, so the failure comes only from the PostVerify script. TearDown clears
    // SCRIPT_FAIL.
    EXPECT_EQ(ZRKManager().Verify("app", results, nullptr, 1), ZRK_ERR_SCRIPTFAILED);
    EXPECT_EQ(Codes(results), (std::vector<int>{17}));
}

// The install announces seven stage changes after its first; a false
// answer before the commit (the sixth) rolls everything back, after it only
// the scripts are skipped.
TEST_F(InstallTest, CancelBeforeTheCommitRollsBackAfterItSkipsTheScripts) {
    InstallHelper();
    std::string pkg = Package("app", "1.0", "C:\\App\\app", {{"dir/", "", 0}, {"dir/a.txt", "a"}}, Scripts("app"));
    Snapshot before = Snap();
    std::string db = Db();
    // Cancelling at any of the first six stage changes, up to the commit, must roll everything
    // back.
    for (int stage = 1; stage <= 6; ++stage) {
        SCOPED_TRACE(stage);
        CancellingProgress progress(0, stage);
        ZRKResultList results;
        EXPECT_EQ(Install({pkg}, results, &progress), ZRK_ERR_ABORTED);
        // The install announces eight stages through SetStages.
        EXPECT_EQ(progress.stages, 8);
        // There is one code-25 record per NextStage call from the cancelling one on, each answered
        // false. For example, a cancel at stage 3 with nextStages reaching 7 gives 5 records.
        EXPECT_EQ(CountCode(results, 25), progress.nextStages - stage + 1);
        EXPECT_EQ(CountCode(results, 0), 0);
        EXPECT_EQ(Snap(), before);
        EXPECT_EQ(Db(), db);
        EXPECT_TRUE(ScriptLog().empty());
    }
    // Cancelling at the seventh stage change falls after the commit. Files and the database entry
    // stay, no script runs, and one success and one code-25 record come back.
    CancellingProgress progress(0, 7);
    ZRKResultList results;
    EXPECT_EQ(Install({pkg}, results, &progress), ZRK_ERR_ABORTED);
    EXPECT_EQ(Read("C:\\App\\app\\dir\\a.txt"), "a");
    ZRKInstalledDatabase installed;
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    EXPECT_EQ(installed.Find("app", header), 0);
    EXPECT_TRUE(ScriptLog().empty());
    EXPECT_EQ(CountCode(results, 0), 1);
    EXPECT_EQ(CountCode(results, 25), 1);
}

// However an install of two packages with scripts ended, the next install of
// them (by the next process) runs the scripts that did not all succeed:
// PreStart of each, before that of a package new in that run, then
// PostInstall likewise. Then no mark is left, and the database is the one of
// the uninterrupted installs.
TEST_F(InstallTest, ScriptsLeftPendingRunWithTheNextInstallOfThePackage) {
    InstallHelper();
    const std::string suite = Bundle("suite", {Package("a", "1.0", "C:\\App\\a", {{"a.txt", "a"}}, Scripts("a")),
                                               Package("b", "1.0", "C:\\App\\b", {{"b.txt", "b"}}, Scripts("b"))});
    const std::string more = Package("c", "1.0", "C:\\App\\c", {{"c.txt", "c"}}, Scripts("c"));
    // The drive is saved once and restored before each ending, so every ending starts from the
    // same state.
    faults::DriveCopy drive(root_);
    drive.Save();
    // The helper installs the suite and waits at a progress report of the
    // install (stage counted by stage changes, advances within it).
    auto killedAt = [&](int stage, int advance) {
        // The helper installs the suite in its own process and reports "stopped" at the given
        // stage and advance.
        HostChild child(HelperPath("zrkinstall_helper"), {std::to_string(stage), std::to_string(advance), suite});
        std::string line;
        ASSERT_TRUE(child.ReadLine(line));
        ASSERT_EQ(line, "stopped");
        child.Kill(SIGKILL);
        // SIGKILL cannot be caught, so the helper dies at that point, and 128 + SIGKILL is the
        // status expected for it.
        EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    };
    auto installed = [&](int32_t expected) {
        ZRKResultList results;
        EXPECT_EQ(Install({suite}, results), expected) << ::testing::PrintToString(Records(results));
    };
    // The full order when all three packages' scripts run: every PreStart, then every PostInstall.
    const std::vector<std::string> all = {"pre|a", "pre|b", "pre|c", "post|a", "post|b", "post|c"};
    struct Ending {
        const char* why;
        std::function<void()> end;
        int marked;  // packages marked in the database it leaves
        std::vector<std::string> rerun;
    };
    // clang-format off
    const Ending endings[] = {
        {"uninterrupted", [&] { installed(0); }, 0, {"pre|c", "post|c"}},
        {"killed before its commit", [&] { killedAt(6, 0); }, 0, all},
        {"killed right after its commit", [&] { killedAt(6, 1); }, 2, all},
        {"killed after a's PostInstall, before b's", [&] { killedAt(7, 4); }, 1,
         {"pre|b", "pre|c", "post|b", "post|c"}},
        {"its scripts cancelled", [&] {
             CancellingProgress progress(0, 7);
             ZRKResultList results;
             EXPECT_EQ(Install({suite}, results, &progress), ZRK_ERR_ABORTED);
         }, 2, all},
        {"its PreStarts failing, only logged", [&] {
             win::_putenv("SCRIPT_FAIL=pre");
             installed(0);
             win::_putenv("SCRIPT_FAIL=");
         }, 2, all},
        {"its PostInstalls failing, only logged", [&] {
             win::_putenv("SCRIPT_FAIL=post");
             installed(0);
             win::_putenv("SCRIPT_FAIL=");
         }, 2, all},
        {"killed after its commit, the database then written by an older version", [&] {
             killedAt(6, 1);
             std::string db = Db();
             const std::string mark = "\t\t<ScriptsPending>\n\t\t</ScriptsPending>\n";
             // Strips every pending mark from the database text, so the next install finds none
             // and runs only c's scripts.
             for (size_t at; (at = db.find(mark)) != std::string::npos;) db.erase(at, mark.size());
             WriteHostFile(root_.HostPath("C:\\WINDOWS\\kxtzrk.db"), db);
         }, 0, {"pre|c", "post|c"}},
    };
    // clang-format on
    std::string done;
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.why);
        drive.Restore();
        e.end();
        EXPECT_EQ(PendingMarks(Db()), e.marked);
        std::remove(logHost_.c_str());
        // Forgetting started scripts makes the next install behave like a new process.
        ZRK::testing::ForgetStartedScripts();

        ZRKResultList results;
        // The suite is offered again with c, a package new in this run.
        EXPECT_EQ(Install({suite, more}, results), 0) << ::testing::PrintToString(Records(results));
        EXPECT_EQ(ScriptCalls(), e.rerun);
        EXPECT_EQ(PendingMarks(Db()), 0);
        // The first ending's database becomes the reference that every later ending must match.
        if (done.empty()) done = Db();
        EXPECT_EQ(Db(), done);
        EXPECT_EQ(Read("C:\\App\\b\\b.txt"), "b");
        std::remove(logHost_.c_str());
        // A further install must run no scripts at all, since nothing is left pending.
        installed(0);
        EXPECT_TRUE(ScriptLog().empty());
    }
}

// An install whose scripts were cancelled leaves them to the next install
// that offers the same package and commits: its mark is written with the
// entry (a patch's on the entry it patched) when the package has install
// scripts, and a package file's own mark is not taken over. A package that the next install replaces runs only its
// new version's scripts, once.
TEST_F(InstallTest, CancelledScriptsRunWithTheNextInstallThatCommits) {
    InstallHelper();
    const std::string app = Package("app", "1.0", "C:\\App\\app", {{"a.txt", "a"}}, Scripts("app"));
    const std::string base = Package("base", "1.0", "C:\\App\\base", {{"b.txt", "b"}});
    const std::string patch = Package("base", "1.0.1", "C:\\App\\base", {{"b.txt", "fixed"}},
                                      "\t<Patch>\n\t\t<EN>fix</EN>\n\t</Patch>\n" + Scripts("base"));
    const std::string quiet =
        Package("base", "1.0.2", "C:\\App\\base", {{"b.txt", "quiet"}}, "\t<Patch>\n\t\t<EN>fix</EN>\n\t</Patch>\n");
    // The package file itself carries the mark, yet a cancelled install of it is expected to leave
    // no mark, because it has no install scripts.
    const std::string marked = Package("marked", "1.0", "C:\\App\\marked", {{"m.txt", "m"}}, "\t<ScriptsPending/>\n");
    const std::string newer = Package("app", "2.0", "C:\\App\\app", {{"a.txt", "a2"}}, Scripts("app"));
    // "other" installs into app's root and claims a.txt, so it collides with app.
    const std::string colliding = Package("other", "1.0", "C:\\App\\app", {{"a.txt", "mine"}}, Scripts("other"));
    faults::DriveCopy drive(root_);
    drive.Save();
    struct Case {
        const char* why;
        std::vector<std::string> before;  // installed first, uninterrupted
        std::string cancelled;            // installed with its scripts cancelled
        int marked;                       // packages then marked
        std::vector<std::string> next;    // the next install
        int32_t result;
        std::vector<std::string> calls;  // its scripts
        int markedAfter;
    };
    // clang-format off
    const Case cases[] = {
        {"a package", {}, app, 1, {app}, 0, {"pre|app", "post|app"}, 0},
        {"a patch", {base}, patch, 1, {patch}, 0, {"pre|base", "post|base"}, 0},
        {"a patch without scripts", {base}, quiet, 0, {quiet}, 0, {}, 0},
        {"a package file that carries a mark of its own, without scripts", {}, marked, 0, {marked}, 0, {}, 0},
        {"a package that the next install replaces by a newer version offered with it", {}, app, 1, {app, newer}, 0,
         {"preremove|app", "pre|app", "post|app"}, 0},
        {"a package offered with one that collides: nothing runs, the mark stays", {}, app, 1, {app, colliding},
         ZRK_ERR_FILECOLLISION, {}, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        drive.Restore();
        ZRK::testing::ForgetStartedScripts();
        for (const std::string& file : c.before) Install(file);
        // Stage 7 comes after the commit: the entry is written and the scripts are skipped.
        CancellingProgress progress(0, 7);
        ZRKResultList cancelled;
        EXPECT_EQ(Install({c.cancelled}, cancelled, &progress), ZRK_ERR_ABORTED);
        EXPECT_EQ(PendingMarks(Db()), c.marked);
        std::remove(logHost_.c_str());

        ZRKResultList results;
        EXPECT_EQ(Install(c.next, results), c.result) << ::testing::PrintToString(Records(results));
        EXPECT_EQ(ScriptCalls(), c.calls);
        // The mark stays only when the next install fails before committing, as in the collision
        // case.
        EXPECT_EQ(PendingMarks(Db()), c.markedAfter);
    }
}

// A process runs the install scripts of a package version at most once, as a
// setup run that offers its packages again with each call: pending scripts
// that it started already (whatever they gave) wait, marked, for the next
// process; scripts it did not start (cancelled) and a newer version's run. A
// patch over pending scripts runs only its own and leaves the mark, so the
// next process runs the patched package's: its PreStart, the patch's
// PostInstall. Each call in order; a call without files ends the process.
TEST_F(InstallTest, PendingScriptsRunAtMostOncePerProcess) {
    InstallHelper();
    const std::string app = Package("app", "1.0", "C:\\App\\app", {{"a.txt", "a"}}, Scripts("app"));
    const std::string other = Package("other", "1.0", "C:\\App\\other", {{"o.txt", "o"}}, Scripts("other"));
    const std::string newer = Package("app", "2.0", "C:\\App\\app", {{"a.txt", "a2"}}, Scripts("app2"));
    const std::string base = Package("base", "1.0", "C:\\App\\base", {{"b.txt", "b"}}, Scripts("base"));
    const std::string patch = "\t<Patch>\n\t\t<EN>fix</EN>\n\t</Patch>\n";
    const std::string fix = Package("base", "1.0.1", "C:\\App\\base", {{"b.txt", "fixed"}},
                                    patch + "\t<PostInstall>C:\\bin\\script_helper.exe post fix</PostInstall>\n");
    const std::string quiet = Package("base", "1.0.2", "C:\\App\\base", {{"b.txt", "quiet"}}, patch);
    faults::DriveCopy drive(root_);
    drive.Save();
    struct Call {
        std::vector<std::string> files;  // none: the process ends here
        const char* fail;                // SCRIPT_FAIL meanwhile
        bool cancelled;                  // its scripts cancelled
        std::vector<std::string> scripts;
        int marked;  // packages marked afterwards
    };
    // A call without files ends the simulated process, and the loop then forgets the started
    // scripts.
    const Call newProcess = {{}, "", false, {}, 0};
    struct Case {
        const char* why;
        std::vector<Call> calls;
    };
    // clang-format off
    const Case cases[] = {
        {"a failing PostInstall, its package offered again with the next one, as by setup.exe", {
             {{app}, "post", false, {"pre|app", "post|app"}, 1},
             {{app, other}, "", false, {"pre|other", "post|other"}, 1},
             newProcess,
             {{app, other}, "post", false, {"pre|app", "post|app"}, 1},
             {{app, other}, "", false, {}, 1},
             newProcess,
             {{app, other}, "", false, {"pre|app", "post|app"}, 0}}},
        {"scripts left pending by a cancel were not started: the same process runs them", {
             {{app}, "", true, {}, 1},
             {{app}, "pre", false, {"pre|app", "post|app"}, 1},
             {{app}, "", false, {}, 1}}},
        {"a newer version whose scripts are pending runs them in the same process", {
             {{app}, "post", false, {"pre|app", "post|app"}, 1},
             {{newer}, "", true, {"preremove|app"}, 1},
             {{newer}, "", false, {"pre|app2", "post|app2"}, 0}}},
        {"a patch with a PostInstall over pending scripts", {
             {{base}, "", true, {}, 1},
             newProcess,
             {{fix}, "", false, {"post|fix"}, 1},
             {{fix}, "", false, {}, 1},
             newProcess,
             {{fix}, "pre", false, {"pre|base", "post|fix"}, 1},
             newProcess,
             {{fix}, "", false, {"pre|base", "post|fix"}, 0}}},
        {"a patch without scripts over pending scripts", {
             {{base}, "", true, {}, 1},
             newProcess,
             {{quiet}, "", false, {}, 1},
             newProcess,
             {{quiet}, "", false, {"pre|base", "post|base"}, 0}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        drive.Restore();
        ZRK::testing::ForgetStartedScripts();
        int n = 0;
        for (const Call& call : c.calls) {
            SCOPED_TRACE("call " + std::to_string(++n));
            if (call.files.empty()) {
                ZRK::testing::ForgetStartedScripts();
                continue;
            }
            std::remove(logHost_.c_str());
            // An empty fail value clears SCRIPT_FAIL, so that call's scripts succeed.
            win::_putenv((std::string("SCRIPT_FAIL=") + call.fail).c_str());
            // A cancelled call answers false from the seventh stage change on, which is after the
            // commit. Otherwise the call is never cancelled.
            CancellingProgress progress(0, call.cancelled ? 7 : 0);
            ZRKResultList results;
            EXPECT_EQ(Install(call.files, results, &progress), call.cancelled ? ZRK_ERR_ABORTED : 0)
                << ::testing::PrintToString(Records(results));
            win::_putenv("SCRIPT_FAIL=");
            EXPECT_EQ(ScriptCalls(), call.scripts);
            EXPECT_EQ(PendingMarks(Db()), call.marked);
        }
    }
}

TEST_F(InstallTest, FailingPostInstallIsLoggedAndTheInstallationStands) {
    InstallHelper();
    win::_putenv("SCRIPT_FAIL=post");
    ZRKResultList results;
    std::string pkg = Package("app", "1.0", "C:\\App\\app", {{"a.txt", "a"}}, Scripts("app"));
    EXPECT_EQ(Install({pkg}, results), 0);
    // A success record is followed by a record with code 17, and the installed file remains.
    EXPECT_EQ(Codes(results), (std::vector<int>{0, 17}));
    EXPECT_EQ(Read("C:\\App\\app\\a.txt"), "a");
}

// Damaged payloads: a digest that differs from the header, and a payload cut
// short in the middle of a file. Neither leaves a file behind.
TEST_F(InstallTest, DamagedPayloadFailsAndRollsBack) {
    Install(Package("base", "1.0", "C:\\App\\base", {{"b.txt", "b"}}));
    std::string big;
    uint32_t x = 12345;
    // 300000 bytes from a fixed formula make z.bin large, so cutting the end of the package lands
    // inside it.
    for (int i = 0; i < 300000; ++i) {
        x = x * 1103515245u + 12345u;
        big.push_back(static_cast<char>(x >> 16));
    }
    std::string good = Package("app", "1.0", "C:\\App\\app", {{"a.txt", "first"}, {"z.bin", big}});

    std::string host = root_.HostPath(good);
    std::string bytes = ReadHostFile(host);
    // 1: the first SHASum in the header no longer matches a.txt.
    std::string wrongDigest = bytes;
    // Adding 8, the length of "<SHASum>", moves to the first digest text.
    size_t at = wrongDigest.find("<SHASum>") + 8;
    // The first digest is overwritten with 40 zeros, the length of a SHA-1 hex digest.
    wrongDigest.replace(at, 40, std::string(40, '0'));
    // 2: the payload ends in the middle of z.bin.
    std::string cut = bytes.substr(0, bytes.size() - 100000);

    for (const std::string& damaged : {wrongDigest, cut}) {
        // The damaged bytes replace the package file in place, so good still names it.
        WriteHostFile(host, damaged);
        Snapshot before = Snap();
        std::string db = Db();
        ZRKResultList results;
        int32_t rc = Install({good}, results);
        // Either error code is accepted, depending on where the damage is detected.
        EXPECT_TRUE(rc == ZRK_ERR_CORRUPT || rc == ZRK_ERR_IO) << rc;
        EXPECT_EQ(CountCode(results, 0), 0);
        EXPECT_EQ(Snap(), before);
        EXPECT_EQ(Db(), db);
        EXPECT_FALSE(Exists("C:\\App\\app\\z.bin"));
    }
}

TEST_F(InstallTest, UnreadableDatabaseStopsEveryOperationWith31) {
    Install(Package("app", "1.0", "C:\\App\\app", {{"a.txt", "a"}}));
    std::string pkg = Package("more", "1.0", "C:\\App\\more", {{"m.txt", "m"}});
    // The database text is cut off in the middle of an element, so it cannot be parsed.
    WriteHostFile(root_.HostPath("C:\\WINDOWS\\kxtzrk.db"), "<ZRKHeaderSet>\n\t<ZRKHeader>\n\t\t<Name>app");
    Snapshot before = Snap();

    ZRKResultList results;
    DynStringList names;
    names.Add("app");
    String out;
    std::vector<std::pair<const char*, std::function<int32_t(ZRKManager&)>>> ops = {
        {"install", [&](ZRKManager& m) { return m.Install(pkg.c_str(), nullptr, results); }},
        {"remove", [&](ZRKManager& m) { return m.Remove(names, results, nullptr); }},
        {"smart remove", [&](ZRKManager& m) { return m.SmartRemove("app", results, nullptr, 1); }},
        {"remove bundle", [&](ZRKManager& m) { return m.RemoveBundle("tag", results, nullptr); }},
        {"unpatch", [&](ZRKManager& m) { return m.Unpatch(names, results, nullptr); }},
        {"verify", [&](ZRKManager& m) { return m.Verify(nullptr, results, nullptr, 1); }},
        {"query", [&](ZRKManager& m) { return m.Query(nullptr, results, nullptr); }},
        {"languages", [&](ZRKManager& m) { return m.QueryLanguages("app", out); }},
    };
    for (auto& op : ops) {
        SCOPED_TRACE(op.first);
        // A fresh manager per operation loads the database again, and LoadFailure reports the
        // failed load.
        ZRKManager manager;
        EXPECT_NE(manager.LoadFailure(), 0);
        // Every operation gives ZRK_ERR_INTERNAL and leaves the drive unchanged.
        EXPECT_EQ(op.second(manager), ZRK_ERR_INTERNAL);
        EXPECT_EQ(Snap(), before);
    }
}

// --- a failure at every file-system call --------------------------------------

class FaultTest : public ManagerFixture {
protected:
    // Installs pkg once per call of every kind, failing that call: each run
    // ends installed (the expected files, verifying clean) or with drive C
    // (database included) exactly as before.
    void InjectEverywhere(const std::string& pkg, const std::map<std::string, std::string>& expected) {
        drive_.Save();
        faults::Plan<std::pair<Snapshot, std::string>> plan;
        plan.restore = [this] { drive_.Restore(); };
        // "As before" compares the pair of drive snapshot and database text.
        plan.state = [this] { return std::make_pair(Snap(), Db()); };
        plan.run = [&] {
            ZRKResultList results;
            return Install({pkg}, results);
        };
        plan.succeeded = [&] {
            for (const auto& file : expected) EXPECT_EQ(Read(file.first), file.second) << file.first;
            ZRKResultList verify;
            // A successful run must also verify clean across every installed package, the earlier
            // base package included.
            EXPECT_EQ(ZRKManager().Verify(nullptr, verify, nullptr, 1), 0) << ::testing::PrintToString(Records(verify));
        };
        faults::FailEveryCall(plan);
    }

    faults::DriveCopy drive_{root_};
};

TEST_F(FaultTest, InstallEndsInSuccessOrAsBefore) {
    Install(Package("base", "1.0", "C:\\App\\base", {{"b.txt", "b"}}));
    std::string pkg =
        Package("app", "1.0", "C:\\App\\app", {{"bin/", "", 0}, {"bin/a.txt", "a"}, {"ro.txt", "read only", 0444}});
    // base is installed first, so a run that fails must leave it and its database entry exactly as
    // they were.
    InjectEverywhere(pkg, {{"C:\\App\\app\\bin\\a.txt", "a"}, {"C:\\App\\app\\ro.txt", "read only"}});
}

TEST_F(FaultTest, UpgradeEndsInSuccessOrAsBefore) {
    Install(Package("app", "1.0", "C:\\App\\app", {{"bin/", "", 0}, {"bin/a.txt", "a1"}, {"old.txt", "old"}}));
    std::string pkg = Package("app", "2.0", "C:\\App\\app", {{"bin/", "", 0}, {"bin/a.txt", "a2"}, {"new.txt", "n"}});
    InjectEverywhere(
        pkg,
        {{"C:\\App\\app\\bin\\a.txt", "a2"}, {"C:\\App\\app\\new.txt", "n"}, {"C:\\App\\app\\old.txt", "<missing>"}});
}

}  // namespace
