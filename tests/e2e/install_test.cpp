// Installations by the built setup.exe from the sample media, each on a
// fresh machine: new installations, upgrades of earlier installations made
// as their setups left them, failures and their rollback. The machine is
// compared afterwards: the install directory's files by SHA-1, the
// registry, the shortcuts read back with lnkinfo, httpd.ini, VERSION, the
// package database and the setup log's lines in order.
#include "installexe.h"
#include "support/cmdargs.h"
#include "support/installfixture.h"
#include "support/targetdirs.h"

namespace {

// ---------------------------------------------------------------------------
// New installations

TEST_F(InstallExe, SilentFreshInstall) {
    SetupRun run = Setup({"-s"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.out);

    ExpectFreshInstall();
}

TEST_F(InstallExe, LanguageDirectoryPortsAndHostFromTheCommandLine) {
    // Two free ports, released for the run to find them free.
    ASSERT_EQ(0, TransportStart());
    int web, ssl;
    {
        PortHolder ports;
        web = ports.HoldRun(2);
        ASSERT_NE(-1, web);
        ssl = web + 1;
    }
    TransportStop();
    const std::string dir = "C:\\Tessaly Neu";
    // The directory's value spans two arguments.
    SetupRun run = Setup({"-s", "-l", "de", "-d", "C:\\Tessaly", "Neu", "-p", std::to_string(web), "-o",
                          std::to_string(ssl), "-m", "localhost"});
    EXPECT_EQ(0, run.exitCode);

    const TreeDigests expected = InstalledFiles(Httpd(web, ssl), ServerLog({"install", "start"}));
    const TreeDigests actual = DigestTree(*root_, dir, {"tsyinstall.log"});
    EXPECT_EQ(expected, actual) << TreeDiff(expected, actual);
    EXPECT_FALSE(Exists(kDir));
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    ExpectRegistered(dir, "de", "http://localhost:" + std::to_string(web) + "/");
    const std::string log = Log(dir);
    EXPECT_EQ(
        "",
        InOrder(log, {"Using the default machine name, localhost.", "Using port number, " + std::to_string(web) + ".",
                      "Using SSL port number, " + std::to_string(ssl) + ".",
                      "Setting the Target Directory to " + dir + ".", "Install directory: " + dir, "Install Successful",
                      "Install Successful", CatalogueText("de", "SID_INSTALL_SUCCESS")}))
        << log;
    ExpectNoLeftovers(false);
}

TEST_F(InstallExe, AnInvalidPortChangesNothing) {
    // An extra file of the product that is not this run's: a rollback of a
    // run that settled no directory must not take it.
    Put(kUrlFile, "[InternetShortcut]\r\nURL=http://elsewhere/\r\n");
    const TreeDigests media = DigestTree(*root_, kMedia);
    const TreeDigests drive = DigestTree(*root_, "C:\\", {"WINDOWS"});
    SetupRun run = Setup({"-s", "-p", "70000", "-d", "C:\\Tessaly"});
    EXPECT_EQ(0, run.exitCode);
    // Only the trace settings that every run writes beside its program.
    EXPECT_EQ(WithTraceSettings(media, ""), DigestTree(*root_, kMedia));
    EXPECT_EQ(WithTraceSettings(drive, "media/"), DigestTree(*root_, "C:\\", {"WINDOWS"}));
    EXPECT_EQ("[InternetShortcut]\r\nURL=http://elsewhere/\r\n", Read(kUrlFile));
    EXPECT_EQ("", InstalledPackages());
    EXPECT_EQ("<unset>", Root());
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(KeyExists(kUninstallEntry));
    const std::string log = TempLog();
    EXPECT_EQ("", InOrder(log, {"No previous installation found;New install.",
                                "Invalid port number.  Using port number, 8000.",
                                CatalogueText("en", "SID_PORT_OUT_OF_RANGE")}))
        << log;
    EXPECT_EQ(std::string::npos, log.find("Installation Summary:")) << log;
    ExpectNoLeftovers(true);
}

// An install directory this machine cannot make, or one that leaves no room
// for the product's files, ends the run with the directory result before
// anything is made for it: no parent directory, no "TSYROOT", no package,
// and the log names the rule it breaks. The engine's own check gives the
// same answers; the longest directory that leaves room is taken.
TEST_F(InstallExe, AnInstallDirectoryThatCannotBeMadeOrHoldTheProductChangesNothing) {
    auto prepare = [&] {
        Put(targetdirs::kBlocker, "a file where a directory would go");
        for (const std::string& dir : targetdirs::Directories()) fs::create_directories(Host(dir));
    };
    prepare();
    {
        CmdArgs cmd({"-s"});
        TestInstallation engine(cmd.get(), (kMedia + "\\").c_str());
        ASSERT_EQ(INSTALL_SUCCESS, engine.ReadPackageLists());
        EXPECT_EQ(static_cast<int>(std::string("\\webconsole\\lang\\messages_de.txt").size()),
                  engine.LongestPackagePath());
        for (const targetdirs::Case& c : targetdirs::Cases()) {
            SCOPED_TRACE(c.why);
            EXPECT_EQ(c.result, engine.SetTargetDirectory(c.dir.c_str()));
            EXPECT_STREQ(c.rule, engine.GetTargetDirRefusal());
        }
    }
    // Each refused run must leave the machine as it was, so the rows follow
    // one another on one machine, the last installing there.
    FreshMachine();
    prepare();
    // Every run's permission check makes and deletes a key, which saves the
    // registry in the machine's own form; the reference is saved so.
    win::HKEY key = nullptr;
    ASSERT_EQ(0, win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe", 0, nullptr,
                                      win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS, nullptr, &key, nullptr));
    win::RegCloseKey(key);
    ASSERT_EQ(0, win::RegDeleteKeyA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe"));
    // The machine as TakeMachine takes it but for the media, where a run
    // writes its trace settings alone, and whose setup.exe takes long to
    // hash for every row.
    auto takeMachine = [&] {
        Machine m;
        m.files = DigestTree(*root_, "C:\\", {"media"});
        m.files.erase("WINDOWS/TEMP/tsyinstall.log");
        m.files.erase("WINDOWS/kxtzrk.log");
        m.registry = Slurp(root_->HostDir() + "/system.reg");
        m.pending = PendingOperations();
        return m;
    };
    const Machine expected = takeMachine();
    for (const targetdirs::Case& c : targetdirs::Cases()) {
        SCOPED_TRACE(c.why);
        SetupRun run = Setup({"-s", "-d", c.dir});
        EXPECT_EQ(0, run.exitCode);
        if (c.rule == nullptr) {
            EXPECT_EQ(c.dir, Root());
            EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
            EXPECT_TRUE(Exists(c.dir + "\\webconsole\\lang\\messages_de.txt"));
            const std::string log = Log(c.dir);
            const std::string success = CatalogueText("en", "SID_INSTALL_SUCCESS") + "\n";
            EXPECT_EQ(log.size() - success.size(), log.rfind(success)) << log;
            continue;
        }
        const Machine after = takeMachine();
        EXPECT_EQ(expected, after) << MachineDiff(expected, after);
        EXPECT_EQ("<unset>", Root());
        EXPECT_EQ("", InstalledPackages());
        const std::string log = TempLog();
        EXPECT_EQ("", InOrder(log, {"Setting the Target Directory to " + c.dir + ".",
                                    c.dir + " cannot be the target directory;Failure", CatalogueText("en", c.rule),
                                    CatalogueText("en", "SID_INSTALL_FAIL_TARGETDIR")}))
            << log;
        EXPECT_EQ(std::string::npos, log.find("Installation Summary:")) << log;
        ExpectNoLeftovers(true);
    }
}

// Option d with ".", ".." or names ending in dots or blanks: the run takes
// the directory the machine makes of it, names it so in its log and leaves
// the machine exactly as the run given that directory does (its levels
// alone made, "TSYROOT" and every entry naming it alike).
TEST_F(InstallExe, AnInstallDirectoryIsTakenInTheFormTheMachineMakesOfIt) {
    for (const targetdirs::Form& f : targetdirs::Forms()) {
        SCOPED_TRACE(f.why);
        const Machine expected = CleanInstall({"-s", "-d", f.canonical});
        EXPECT_EQ(0, Setup({"-s", "-d", f.typed}).exitCode);
        EXPECT_EQ(f.canonical, Root());
        const std::string log = Log(f.canonical);
        EXPECT_EQ("", InOrder(log, {"Setting the Target Directory to " + f.canonical + ".",
                                    "Install directory: " + f.canonical, CatalogueText("en", "SID_INSTALL_SUCCESS")}))
            << log;
        const Machine after = TakeMachine();
        EXPECT_EQ(expected, after) << MachineDiff(expected, after);
        FreshMachine();
    }
}

TEST_F(InstallExe, ARunFromAForeignCurrentDirectoryUsesTheMedia) {
    // Decoys in the current directory: a damaged package file and a package
    // list naming nothing.
    Put("C:\\elsewhere\\tsyplugin.zrk", "not a package");
    Put("C:\\elsewhere\\install.ini", "[packages]\r\n");
    SetupRun run = Setup({"-s"}, "", "C:\\elsewhere");
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    const TreeDigests expected = InstalledFiles(Httpd(8000, 8443), ServerLog({"install", "start"}));
    const TreeDigests actual = DigestTree(*root_, kDir, {"tsyinstall.log"});
    EXPECT_EQ(expected, actual) << TreeDiff(expected, actual);
    EXPECT_EQ("", InOrder(Log(kDir), NewInstallLines(kDir))) << Log(kDir);
    ExpectNoLeftovers(false);
}

TEST_F(InstallExe, APendingRemovalRefusesUntilTheRestart) {
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    ASSERT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    // The installed setup removes the product and leaves its own files for
    // the restart.
    ASSERT_EQ(0, Setup({"-s", "-r"}, kDir + "\\setup.exe").exitCode);
    ASSERT_EQ("", InstalledPackages());
    ASSERT_FALSE(PendingOperations().empty());
    const TreeDigests before = DigestTree(*root_, "C:\\", {"WINDOWS"});

    SetupRun run = Setup({"-s"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(before, DigestTree(*root_, "C:\\", {"WINDOWS"}));
    EXPECT_EQ("", InstalledPackages());
    std::string log = TempLog();
    EXPECT_EQ("", InOrder(log, {"Proceeding with Silent Install ...", CatalogueText("en", "SID_INCOMPLETE_UNINSTALL")}))
        << log;
    EXPECT_EQ(std::string::npos, log.find("Checking system requirements")) << log;

    std::string output;
    ASSERT_EQ(0, RunRestart(&output)) << output;
    win::testing::ResetMachine();
    EXPECT_TRUE(PendingOperations().empty());
    run = Setup({"-s"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    log = Log(kDir);
    EXPECT_EQ("", InOrder(log, NewInstallLines(kDir))) << log;
    EXPECT_EQ("7.0", RegValue(kProductKey, "version"));
    // A package list that an earlier run left in the temporary directory
    // went with this run.
    ExpectNoLeftovers(false);
}

// ---------------------------------------------------------------------------
// Installation, removal by the installed setup.exe, restart

TEST_F(InstallExe, RemovalAndRestartLeaveOnlyWhatTheRemovalKeeps) {
    struct Case {
        const char* why;
        std::vector<std::string> install;
        std::vector<std::string> remove;
        bool complete;
    } cases[] = {
        {"standard removal", {"-s"}, {"-s", "-r"}, false},
        {"complete removal", {"-s"}, {"-s", "-r", "all"}, true},
        {"complete removal that asks for the restart", {"-s"}, {"-s", "-r", "all", "-f"}, true},
        // The uninstall entry and shortcut run setup.exe -r without -l, so
        // the removal's texts are English.
        {"standard removal of a German installation", {"-s", "-l", "de"}, {"-s", "-r"}, false},
        {"complete removal of a German installation", {"-s", "-l", "de"}, {"-s", "-r", "all"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        const TreeDigests drive = DigestTree(*root_, "C:\\", {"WINDOWS"});
        const std::vector<std::string> temp = Temp();
        ASSERT_EQ(0, Setup(c.install).exitCode);
        ASSERT_EQ(3u, GroupEntries().size());
        const std::string url = Read(kUrlFile);
        ASSERT_EQ(0, Setup(c.remove, kDir + "\\setup.exe").exitCode);
        EXPECT_EQ("", InstalledPackages());
        EXPECT_EQ("", InOrder(TempLog(), {"Uninstall Successful", CatalogueText("en", "SID_UNINSTALL_SUCCESS")}))
            << TempLog();
        // The installed setup.exe's trace settings go at the restart with
        // the rest of the setup's files, before its directory.
        const std::vector<std::string> pending = PendingOperations();
        ASSERT_LE(2u, pending.size());
        EXPECT_TRUE(std::find(pending.begin(), pending.end(), kDir + "\\kxtrace.ini") < pending.end() - 1);
        EXPECT_EQ(kDir, pending.back());

        std::string output;
        ASSERT_EQ(0, RunRestart(&output)) << output;
        win::testing::ResetMachine();
        EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
        // The run from the media wrote its trace settings beside it; of the
        // installation a standard removal keeps the product's extra files.
        TreeDigests expected = WithTraceSettings(drive, "media/");
        if (!c.complete) {
            expected["Program Files/KX Tessaly/"] = "";
            expected["Program Files/KX Tessaly/httpd.ini"] = Sha1Of(Httpd(8000, 8443));
            expected["Program Files/KX Tessaly/kxtessald.log"] =
                Sha1Of(ServerLog({"install", "start", "stop", "uninstall", "stop", "uninstall"}));
            expected["Program Files/KX Tessaly/tsy_16x16.ico"] = Sha1Of(Built("tsy_16x16.ico"));
            expected["Program Files/KX Tessaly/tsy_uninstall_16x16.ico"] = Sha1Of(Built("tsy_uninstall_16x16.ico"));
        }
        const TreeDigests actual = DigestTree(*root_, "C:\\", {"WINDOWS"});
        EXPECT_EQ(expected, actual) << TreeDiff(expected, actual);
        EXPECT_EQ(std::vector<std::string>{}, GroupEntries());
        EXPECT_FALSE(Exists(kGroup));
        EXPECT_EQ(temp, Temp());
        EXPECT_FALSE(KeyExists(kProductKey));
        EXPECT_FALSE(KeyExists(kUninstallEntry));
        // Kept by the standard removal, which deletes no extra file; no
        // removal unsets the install root.
        EXPECT_EQ(c.complete ? "<missing>" : url, Read(kUrlFile));
        EXPECT_EQ(kDir, Root());
    }
}

// A run over the installation killed while finishing copies a file into
// the install directory (its destination held open, so the copy waits to
// replace it): the copy stays beside the destination, and the removal
// deletes it with the setup's own files; after a complete removal the
// restart leaves no install directory. Each copy a test of its own.
struct KilledCopy {
    const char* why;
    const char* held;  // the destination, in the install directory
    bool complete;     // the removal: complete, else standard
};

void PrintTo(const KilledCopy& copy, std::ostream* out) { *out << copy.why; }

class KilledFinishing : public InstallExe, public ::testing::WithParamInterface<KilledCopy> {};

std::string CopyName(const ::testing::TestParamInfo<KilledCopy>& info) {
    static const char* const names[] = {"Icon",        "UninstallIcon", "OtherCatalogue",         "CatalogueInUse",
                                        "PackageList", "SetupExe",      "SetupExeStandardRemoval"};
    return names[info.index];
}

TEST_P(KilledFinishing, LeavesACopyThatTheRemovalDeletes) {
    const KilledCopy& c = GetParam();
    const TreeDigests drive = DigestTree(*root_, "C:\\", {"WINDOWS", "Documents and Settings"});
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const std::string copy = kDir + "\\" + c.held + ".tmp";
    {
        FILE* held = win::_fsopen((kDir + "\\" + c.held).c_str(), "rb", win::_SH_DENYNO);
        ASSERT_NE(nullptr, held);
        // The copy waits for the destination far longer than the test needs.
        KillSetupWhen([&] { return Exists(copy); }, {"WIN_TIMEOUT_SCALE=20"});
        win::fclose(held);
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(Exists(copy));

    std::vector<std::string> removal = {"-s", "-r"};
    if (c.complete) removal.insert(removal.end(), {"all", "-f"});
    ASSERT_EQ(0, Setup(removal, kDir + "\\setup.exe").exitCode);
    EXPECT_EQ("", InstalledPackages());
    EXPECT_FALSE(Exists(copy));
    std::string output;
    ASSERT_EQ(0, RunRestart(&output)) << output;
    win::testing::ResetMachine();
    EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    if (c.complete) {
        // (The program group is left out: a run killed before finishing
        // wrote its registry value again leaves the removal no way to it.)
        const TreeDigests expected = WithTraceSettings(drive, "media/");
        const TreeDigests actual = DigestTree(*root_, "C:\\", {"WINDOWS", "Documents and Settings"});
        EXPECT_FALSE(Exists(kDir));
        EXPECT_EQ(expected, actual) << TreeDiff(expected, actual);
    } else {
        // The product's other files stay, and none of them is a copy.
        ASSERT_TRUE(Exists(kDir + "\\httpd.ini"));
        for (const auto& e : fs::recursive_directory_iterator(Host(kDir)))
            EXPECT_NE(".tmp", e.path().extension().string()) << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, KilledFinishing,
                         ::testing::Values(KilledCopy{"the icon", "tsy_16x16.ico", true},
                                           KilledCopy{"the uninstall icon", "tsy_uninstall_16x16.ico", true},
                                           KilledCopy{"another catalogue", "setup_de.loc", true},
                                           KilledCopy{"the catalogue in use", "setup_en.loc", true},
                                           KilledCopy{"the package list", "install.ini", true},
                                           KilledCopy{"setup.exe", "setup.exe", true},
                                           KilledCopy{"setup.exe, then a standard removal", "setup.exe", false}),
                         CopyName);

// A run killed while it saves httpd.ini (the file held open, so the save
// waits to replace it) leaves the save's temporary file beside it: the
// setup's own, never an item the directory held before. The same command
// then ends as a run without the kill, and the complete removal leaves no
// directory after the restart.
TEST_F(InstallExe, AKilledSaveOfHttpdIniLeavesNothingOfTheUsers) {
    struct Case {
        const char* why;
        // httpd.ini before the killed run; with an installation before it,
        // which the killed run repairs.
        std::string httpd;
        bool installed;
    } cases[] = {
        {"a new installation into a directory that holds httpd.ini", "[httpd settings]\r\nPortNumber=9000\r\n", false},
        {"a repair that adds the SSL port", "[httpd settings]\r\nPortNumber=8100\r\n", true},
    };
    auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Host(kDir)))
            if (e.path().filename().string().rfind("httpd.ini.", 0) == 0) names.push_back(e.path().filename().string());
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The machine that the same command leaves without the kill.
        FreshMachine();
        if (c.installed) ASSERT_EQ(0, Setup({"-s"}).exitCode);
        Put(kDir + "\\httpd.ini", c.httpd);
        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        // The killed repair had stopped and unregistered the server.
        auto taken = [&] {
            Machine m = TakeMachine();
            if (c.installed) m.files.erase("Program Files/KX Tessaly/kxtessald.log");
            return m;
        };
        const Machine uninterrupted = taken();

        FreshMachine();
        if (c.installed) ASSERT_EQ(0, Setup({"-s"}).exitCode);
        Put(kDir + "\\httpd.ini", c.httpd);
        {
            FILE* held = win::_fsopen((kDir + "\\httpd.ini").c_str(), "rb", win::_SH_DENYNO);
            ASSERT_NE(nullptr, held);
            KillSetupWhen([&] { return !temporaries().empty(); }, {"WIN_TIMEOUT_SCALE=20"});
            win::fclose(held);
            if (HasFatalFailure()) return;
        }
        ASSERT_EQ(1u, temporaries().size());

        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        const std::string log = Log(kDir);
        EXPECT_NE(std::string::npos, log.find(CatalogueText("en", "SID_INSTALL_SUCCESS"))) << log;
        EXPECT_EQ(std::string::npos, Read(kDir + "\\install.ini").find("targetdir=flagged"));
        EXPECT_EQ("<unset>", [] {
            String value;
            return ZRK::GetRegistryValue("TSYITEMSBEFORE", &value) == 0 && value.Length() ? std::string(value)
                                                                                       : std::string("<unset>");
        }());
        const Machine after = taken();
        EXPECT_TRUE(uninterrupted == after) << MachineDiff(uninterrupted, after);

        ASSERT_EQ(0, Setup({"-s", "-r", "all"}, kDir + "\\setup.exe").exitCode);
        EXPECT_NE(std::string::npos, TempLog().find(CatalogueText("en", "SID_UNINSTALL_SUCCESS") + "\n")) << TempLog();
        std::string output;
        ASSERT_EQ(0, RunRestart(&output)) << output;
        win::testing::ResetMachine();
        EXPECT_FALSE(Exists(kDir));
    }
}

TEST_F(InstallExe, AnInstallationInAnotherLanguageReplacesTheShortcuts) {
    struct Case {
        const char* why;
        std::vector<std::string> first;
        std::vector<std::string> second;
        const char* lang;
    } cases[] = {
        {"German, then without -l", {"-s", "-l", "de"}, {"-s"}, "en"},
        {"English, then German", {"-s"}, {"-s", "-l", "de"}, "de"},
        {"German twice", {"-s", "-l", "de"}, {"-s", "-l", "de"}, "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        ASSERT_EQ(0, Setup(c.first).exitCode);
        ASSERT_EQ(0, Setup(c.second).exitCode);
        // Exactly the three shortcuts of the second run's language.
        ExpectRegistered(kDir, c.lang, "http://" + MachineName(Log(kDir)) + ":8000/");
    }
}

TEST_F(InstallExe, RunsThatInstallNothingLeaveNoTemporaryPackageList) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        bool log;  // the run's log is left in the temporary directory
    } cases[] = {
        {"help", {"-h"}, true},
        {"an invalid command line shows the help", {"-S"}, true},
        {"a removal with nothing installed", {"-s", "-r"}, true},
        {"a console removal with nothing installed", {"-t", "-r"}, true},
        {"a bundle run does not remove", {"-b", "-r"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        const std::vector<std::string> before = Temp();
        EXPECT_EQ(0, Setup(c.args).exitCode);
        std::vector<std::string> expected = before;
        if (c.log) expected.push_back("tsyinstall.log");
        EXPECT_EQ(expected, Temp());
    }
}

TEST_F(InstallExe, HelpLeavesTheLogOfAFailedRunAsItWas) {
    Put(kMedia + "\\tsyconsole.zrx", "not a bundle");
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    // The only record of why the run failed.
    const std::string failed = Read("C:\\WINDOWS\\TEMP\\tsyinstall.log");
    ASSERT_EQ("", InOrder(TempLog(), {"Errors encoutered during install;Analyzing...", "A package is damaged.",
                                      CatalogueText("en", "SID_INSTALL_ERR_ZRK")}))
        << TempLog();
    const Machine before = TakeMachine();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, std::vector<std::string>{"-S"}}) {
        SCOPED_TRACE(args[0]);
        ASSERT_EQ(0, Setup(args).exitCode);
        EXPECT_EQ(failed, Read("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
        const Machine after = TakeMachine();
        EXPECT_TRUE(before == after) << MachineDiff(before, after);
    }
}

TEST_F(InstallExe, AHeldItemsFlagThatCannotBeRecordedStopsTheRunBeforeItWritesThere) {
    // The package manager's named values cannot be written, and the
    // directory holds the user's own files.
    Put("C:\\WINDOWS\\kxtzrkreg.ini", "[hkey_local_machine]\r\n");
    ASSERT_EQ(0, ::chmod(Host("C:\\WINDOWS\\kxtzrkreg.ini").c_str(), 0444));
    Put(kData + "\\letter.txt", "a file of the user's own");
    Put(kData + "\\httpd.ini", "; the user's own server\r\n[httpd settings]\r\nPortNumber=9000\r\n");
    TreeDigests expected = TakeMachine().files;
    expected["media/kxtrace.ini"] = Sha1Of(TraceSettings(kMedia));
    struct stat before;
    ASSERT_EQ(0, ::stat(Host(kData).c_str(), &before));

    ASSERT_EQ(0, Setup({"-s", "-d", kData}).exitCode);
    // Nothing was written into the directory, not even for a moment.
    struct stat after;
    ASSERT_EQ(0, ::stat(Host(kData).c_str(), &after));
    EXPECT_TRUE(before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec);
    const TreeDigests files = TakeMachine().files;
    EXPECT_EQ(expected, files) << TreeDiff(expected, files);
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(KeyExists(kUninstallEntry));
    EXPECT_EQ("", InstalledPackages());
    EXPECT_EQ("<unset>", Root());
    const std::string log = TempLog();
    EXPECT_EQ("", InOrder(log, {"Install directory: " + kData,
                                "Unable to record that " + kData + " held items before the installation;Failure",
                                CatalogueText("en", "SID_INSTALL_ERR_ZRK_SETREG")}))
        << log;
    EXPECT_EQ(std::string::npos, log.find("Unable to set ZRK root")) << log;
}

// ---------------------------------------------------------------------------
// Upgrades

TEST_F(InstallExe, UpgradeOfAnInstallationFromBeforeThePackageManagerKeepingItsSettings) {
    const TreeDigests old = Old56();
    SetupRun run = Setup({"-s"});
    EXPECT_EQ(0, run.exitCode);

    // The backup of the earlier installation, its settings moved aside, its
    // unused folders removed, the packages and the setup's files added; the
    // server, started by its package, is started once more at the end.
    TreeDigests expected = InstalledFiles(Httpd(8100, 8443), ServerLog({"install", "start", "install", "start"}));
    for (const auto& entry : old) expected["safety/" + entry.first] = entry.second;
    expected["safety/"] = "";
    for (const char* kept : {"data/", "data/jobs.dat", "conf/"}) expected[kept] = old.count(kept) ? old.at(kept) : "";
    expected["upgrade/"] = "";
    expected["upgrade/kxtessald.ini"] = old.at("kxtessald.ini");
    expected["upgrade/conf/"] = "";
    expected["upgrade/conf/printers.ini"] = old.at("conf/printers.ini");
    expected = WithMark(WithMark(expected, "safety/"), "upgrade/");
    TreeDigests actual = DigestTree(*root_, kOld, {"tsyinstall.log"});
    actual.erase("upgrade/upgrade.ini");
    EXPECT_EQ(expected, actual) << TreeDiff(expected, actual);
    EXPECT_EQ("[moved files]\r\nfile0=" + kOld + "\\upgrade\\kxtessald.ini\r\nfile2=" + kOld +
                  "\\upgrade\\conf\\printers.ini\r\n\r\n[upgrade]\r\nmajor=5\r\nminor=6\r\nversion=5.6\r\n\r\n",
              Read(kOld + "\\upgrade\\upgrade.ini"));

    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    const std::string log = Log(kOld);
    ExpectRegistered(kOld, "en", "http://" + MachineName(log) + ":8100/");
    EXPECT_FALSE(KeyExists(std::string(kProductKey) + "\\5.6"));
    EXPECT_FALSE(fs::exists(Host(kPrograms + "\\KX Tessaly 5.6")));
    // The old server was stopped and unregistered (a 5.6 server takes no -k).
    EXPECT_EQ(Server().Run(kOld, "stop") + Server().Run(kOld, "uninstall"), Server().TakeRuns());
    EXPECT_EQ(
        "",
        InOrder(log, {"DeterminePreviousInstall: bZRKUpgrade = 0",
                      "Retrieving previous target directory from Windows Registry;" + kOld + ";Success",
                      "Previous installation found;5.6;Upgrade install",
                      "Retrieving previous port number;Using port number, 8100.", "Install directory: " + kOld,
                      "The file move " + kOld + "\\kxtessald.ini to " + kOld +
                          "\\upgrade\\kxtessald.ini succeeded.  Continuing ...",
                      "Install of tsy was successful", "Install of webconsole was successful",
                      "Adding program group and version registry values.", CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << log;
    ExpectNoLeftovers(false);
}

TEST_F(InstallExe, UpgradeOfThisVersionKeepingItsSettings) {
    InstalledWithOtherPorts();

    SetupRun run = Setup({"-s"});
    EXPECT_EQ(0, run.exitCode);
    // Its packages are installed already; the server was stopped and
    // unregistered for the upgrade, and registered and started at its end.
    TreeDigests expected =
        InstalledFiles(Httpd(8100, 8543), ServerLog({"install", "start", "stop", "uninstall", "install", "start"}));
    expected["upgrade/"] = "";
    expected["upgrade/upgrade.ini"] = Sha1Of("[upgrade]\r\nmajor=7\r\nminor=0\r\nversion=7.0\r\n\r\n");
    expected = WithMark(expected, "upgrade/");
    const TreeDigests actual = DigestTree(*root_, kDir, {"tsyinstall.log"});
    EXPECT_EQ(expected, actual) << TreeDiff(expected, actual);
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    const std::string log = Log(kDir);
    ExpectRegistered(kDir, "en", "http://" + MachineName(log) + ":8100/");
    EXPECT_EQ("", InOrder(log, {"DeterminePreviousInstall: bZRKUpgrade = 1",
                                "Previous installation found;7.0;Upgrade install",
                                "Retrieving previous port number;Retrieving previous SSL port number;"
                                "Installation Summary:",
                                "Machine name: " + MachineName(log) + "  Port number: 8100", "SSL Port number: 8543",
                                "Install of tsy was successful", "Install of webconsole was successful",
                                CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << log;
    ExpectNoLeftovers(false);
}

TEST_F(InstallExe, UpgradeWithOptionNReplacesTheInstallation) {
    InstalledWithOtherPorts();
    const TreeDigests before = DigestTree(*root_, kDir);

    SetupRun run = Setup({"-s", "-n"});
    EXPECT_EQ(0, run.exitCode);
    // The backup, then the packages removed (their scripts stop the server)
    // and installed again, the server started at the end; the ports are the
    // defaults again.
    // clang-format off
    const std::vector<std::string> words = {"install",   "start",   "stop",  "uninstall", "stop",  "uninstall",
                                            "stop",      "uninstall", "install", "start",   "install", "start"};
    // clang-format on
    TreeDigests expected = InstalledFiles(Httpd(8000, 8443), ServerLog(words));
    for (const auto& entry : before) expected["safety/" + entry.first] = entry.second;
    expected["safety/"] = "";
    // The backup was made after the run had stopped the server.
    expected["safety/kxtessald.log"] = Sha1Of(ServerLog({"install", "start", "stop", "uninstall"}));
    expected = WithMark(expected, "safety/");
    const TreeDigests actual = DigestTree(*root_, kDir, {"tsyinstall.log"});
    EXPECT_EQ(expected, actual) << TreeDiff(expected, actual);
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    const std::string log = Log(kDir);
    ExpectRegistered(kDir, "en", "http://" + MachineName(log) + ":8000/");
    // The settings and the summary come before the earlier installation's
    // packages are removed.
    EXPECT_EQ("", InOrder(log, {"Previous installation found;7.0;Upgrade install", "Using port number, 8000.",
                                "Using SSL port number, 8443.", "Install directory: " + kDir, ";Success", ";Success",
                                "Install of tsy was successful", "Install of webconsole was successful",
                                CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << log;
    ExpectNoLeftovers(false);
}

// A user's everyday sequences of runs, each step's result pinned: the
// setup's own backup and upgrade folders never stop a later run, whatever
// made them (this version, an upgrade of 5.6 or 6.1, a setup before the
// mark, a run that failed after its backup, a life of the product in that
// directory before), and the complete removal leaves nothing of them.
TEST_F(InstallExe, EverydaySequencesOfRuns) {
    enum class Act { Media, Installed, Restart, Break, Mend, Gone };
    struct Step {
        Act act;
        std::vector<std::string> args;
        const char* result;  // the result's catalogue id
    };
    const std::vector<Step> sequence = {
        {Act::Media, {"-s"}, "SID_INSTALL_SUCCESS"},
        {Act::Media, {"-s", "-n"}, "SID_INSTALL_SUCCESS"},
        {Act::Media, {"-s", "-n"}, "SID_INSTALL_SUCCESS"},
        {Act::Installed, {"-s", "-r"}, "SID_UNINSTALL_SUCCESS"},
        {Act::Restart, {}, nullptr},
        {Act::Media, {"-s"}, "SID_INSTALL_SUCCESS"},
        {Act::Media, {"-s", "-n"}, "SID_INSTALL_SUCCESS"},
        {Act::Installed, {"-s", "-r", "all"}, "SID_UNINSTALL_SUCCESS"},
        {Act::Restart, {}, nullptr},
        {Act::Gone, {}, nullptr},
        {Act::Media, {"-s"}, "SID_INSTALL_SUCCESS"},
    };
    struct Case {
        const char* why;
        bool old56;  // a 5.6 installation in the install directory first
        // An installation of 6.1, whose setup left its backup and upgrade
        // folders (without the mark of this one), first.
        bool old61;
        // The 5.6 installation's upgrade folder as an earlier setup's
        // upgrade left it (without the mark): upgrade.ini and a moved file.
        bool earlierUpgradeFolder;
        std::vector<Step> first;
        // The complete removal and the restart leave no directory (the 5.6
        // installation's own data stay).
        bool gone;
        // clang-format off
    } cases[] = {
        {"this version: install, repair, install afresh twice, ...", false, false, false,
         {{Act::Media, {"-s"}, "SID_INSTALL_SUCCESS"}}, true},
        {"an upgrade of 5.6 installed afresh, then the same", true, false, false,
         {{Act::Media, {"-s"}, "SID_INSTALL_SUCCESS"}, {Act::Media, {"-s", "-n"}, "SID_INSTALL_SUCCESS"}}, false},
        {"an upgrade of 5.6 whose upgrade folder an earlier setup made, then the same", true, false, true,
         {{Act::Media, {"-s"}, "SID_INSTALL_SUCCESS"}}, false},
        {"6.1 installed afresh, then the same", false, true, false,
         {{Act::Media, {"-s", "-n"}, "SID_INSTALL_SUCCESS"}}, true},
        {"6.1 upgraded keeping its settings and removed completely, then the same", false, true, false,
         {{Act::Media, {"-s"}, "SID_INSTALL_SUCCESS"},
          {Act::Installed, {"-s", "-r", "all"}, "SID_UNINSTALL_SUCCESS"},
          {Act::Restart, {}, nullptr},
          {Act::Gone, {}, nullptr}},
         true},
        {"installing afresh failed after the backup, then the same", false, false, false,
         {{Act::Media, {"-s"}, "SID_INSTALL_SUCCESS"},
          {Act::Break, {}, nullptr},
          {Act::Media, {"-s", "-n"}, "SID_INSTALL_ERR_ZRK"},
          {Act::Mend, {}, nullptr},
          {Act::Media, {"-s", "-n"}, "SID_INSTALL_SUCCESS"}},
         true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        if (c.old56) Old56(kDir);
        if (c.old61) {
            ASSERT_EQ(0, Setup({"-s"}).exitCode);
            Put(kDir + "\\VERSION", "[version]\r\ncurrent=6.1\r\nmajor=6\r\nminor=1\r\n");
            Put(kDir + "\\safety\\kxtessald.exe", "the backup 6.1 made of 6.0");
            Put(kDir + "\\upgrade\\upgrade.ini", "[upgrade]\r\nversion=6.0\r\n");
        }
        if (c.earlierUpgradeFolder) {
            Put(kDir + "\\upgrade\\upgrade.ini",
                "[upgrade]\r\nversion=5.5\r\nmajor=5\r\nminor=5\r\n\r\n[moved files]\r\nfile9=" + kDir +
                    "\\upgrade\\conf\\settings.ini\r\n");
            Put(kDir + "\\upgrade\\conf\\settings.ini", "[settings]\r\nkept=1\r\n");
        }
        std::vector<Step> steps = c.first;
        steps.insert(steps.end(), sequence.begin(), sequence.end());
        const std::string media = Read(kMedia + "\\install.ini");
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1));
            switch (step.act) {
                case Act::Restart: {
                    std::string output;
                    ASSERT_EQ(0, RunRestart(&output)) << output;
                    win::testing::ResetMachine();
                    continue;
                }
                case Act::Break:
                    BreakUpgrade();
                    continue;
                case Act::Mend:
                    Put(kMedia + "\\install.ini", media);
                    continue;
                case Act::Gone:
                    if (c.gone) EXPECT_FALSE(Exists(kDir)) << TreeDiff({}, DigestTree(*root_, kDir));
                    continue;
                case Act::Media:
                case Act::Installed:
                    break;
            }
            const bool installed = step.act == Act::Installed;
            ASSERT_EQ(0, Setup(step.args, installed ? kDir + "\\setup.exe" : "").exitCode);
            // A successful install moves its log into the directory.
            const bool inTemp = Exists("C:\\WINDOWS\\TEMP\\tsyinstall.log");
            const std::string log = inTemp ? TempLog() : Log(kDir);
            const std::string text = CatalogueText("en", step.result) + "\n";
            ASSERT_EQ(log.size() - text.size(), log.rfind(text)) << log;
        }
        EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    }
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(InstallExe, AFailingPackageIsRolledBackAndTheEarlierServerRunsAgain) {
    struct Case {
        const char* why;
        const char* readOnly;  // a file of the earlier installation made read-only, or null
    } cases[] = {
        {"every file writable", nullptr},
        {"a read-only file is replaced by its copy and stays read-only", "data\\jobs.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        const TreeDigests old = Old56();
        if (c.readOnly) {
            ASSERT_EQ(0, ::chmod(Host(kOld + "\\" + c.readOnly).c_str(), 0444));
        }
        Put(kMedia + "\\tsyconsole.zrx", "not a bundle");
        SetupRun run = Setup({"-s"});
        EXPECT_EQ(0, run.exitCode);

        // The earlier installation is back from its backup, which is gone
        // with the moved settings' folder and httpd.ini; the first package
        // went before, with its files and its server's log.
        const TreeDigests expected = old;
        const TreeDigests actual = DigestTree(*root_, kOld);
        EXPECT_EQ(expected, actual) << TreeDiff(expected, actual);
        if (c.readOnly) {
            struct stat st {};
            ASSERT_EQ(0, ::stat(Host(kOld + "\\" + c.readOnly).c_str(), &st));
            EXPECT_EQ(0u, st.st_mode & S_IWUSR);
        }
        // Stopped and unregistered for the upgrade, registered and started again.
        EXPECT_EQ(Server().Run(kOld, "stop") + Server().Run(kOld, "uninstall") + Server().Run(kOld, "install") +
                      Server().Run(kOld, "start"),
                  Server().TakeRuns());
        EXPECT_TRUE(KeyExists(std::string(kProductKey) + "\\5.6"));
        EXPECT_EQ(kOld, RegValue(kProductKey, "ProgramFiles"));
        EXPECT_FALSE(KeyExists(kUninstallEntry));
        EXPECT_TRUE(fs::exists(Host(kPrograms + "\\KX Tessaly 5.6\\KX Tessaly.lnk")));
        const std::string log = TempLog();
        EXPECT_EQ(
            "", InOrder(log, {"Previous installation found;5.6;Upgrade install", "Install of tsy was successful",
                              "Errors encoutered during install of webconsole;Analyzing...",
                              CatalogueText("en", "SID_ZRK_ERR_CORRUPT"), CatalogueText("en", "SID_INSTALL_ERR_ZRK")}))
            << log;
        // Nobody stands in the way: nothing was asked or refused.
        EXPECT_EQ(std::string::npos, log.find(CatalogueText("en", "SID_INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL"))) << log;
        EXPECT_EQ(std::string::npos, log.find("Unable to copy")) << log;
        EXPECT_EQ(std::string::npos, log.find("Unable to restore")) << log;
        ExpectNoLeftovers(true);
    }
}

TEST_F(InstallExe, AFailedUpgradeLeavesTheUpgradeFolderAsItWas) {
    struct Case {
        const char* why;
        bool over56;  // else over this version with an upgrade folder of an earlier run
    } cases[] = {
        {"5.6 upgraded by this setup, its settings moved into the folder", true},
        {"this version, with a folder an earlier run left", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        std::string dir = kDir;
        if (c.over56) {
            Old56();
            ASSERT_EQ(0, Setup({"-s"}).exitCode);
            dir = kOld;
            ASSERT_TRUE(Exists(kOld + "\\upgrade\\conf\\printers.ini"));
        } else {
            ASSERT_EQ(0, Setup({"-s"}).exitCode);
            Put(kDir + "\\upgrade\\kxtessald.ini", "[httpd settings]\r\nPortNumber=8100\r\n");
            Put(kDir + "\\upgrade\\conf\\printers.ini", "[printers]\r\nlobby=10.0.0.7\r\n");
            Put(kDir + "\\upgrade\\upgrade.ini",
                "[upgrade]\r\nversion=5.6\r\n[moved files]\r\nfile0=" + kDir + "\\upgrade\\kxtessald.ini\r\n");
            // An earlier run of this setup marked the folder it made.
            Put(kDir + "\\upgrade\\" + kWorkFolderMark, kWorkFolderMarkText);
        }
        Server().TakeRuns();
        const TreeDigests before = DigestTree(*root_, dir, {"kxtessald.log"});
        const std::string serverLog = Read(dir + "\\kxtessald.log");
        Put(kMedia + "\\tsyconsole.zrx", "not a bundle");

        SetupRun run = Setup({"-s"});
        EXPECT_EQ(0, run.exitCode);
        const TreeDigests after = DigestTree(*root_, dir, {"kxtessald.log"});
        EXPECT_EQ(before, after) << TreeDiff(before, after);
        EXPECT_EQ(serverLog + ServerLog({"stop", "uninstall", "install", "start"}), Read(dir + "\\kxtessald.log"));
        EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
        const std::string log = TempLog();
        EXPECT_EQ("", InOrder(log, {"Previous installation found;7.0;Upgrade install",
                                    "Errors encoutered during install of webconsole;Analyzing..."}))
            << log;
    }
}

// A file that the backup cannot copy: the upgrade stops before any rule or
// package touches the earlier installation, whose server, stopped when it
// was found, runs again.
TEST_F(InstallExe, AFileTheBackupCannotCopyStopsTheUpgradeBeforeAnyChange) {
    Old56();
    // Its copy under safety\ would be longer than a path can be.
    const std::string dir = kOld + "\\bin\\";
    const std::string name = std::string(254 - dir.size(), 'n') + ".dll";
    Put(dir + name, "a library with a long name");
    ASSERT_TRUE(Exists(dir + name));
    const TreeDigests old = DigestTree(*root_, kOld);

    SetupRun run = Setup({"-s"});
    EXPECT_EQ(0, run.exitCode);
    const TreeDigests after = DigestTree(*root_, kOld);
    EXPECT_EQ(old, after) << TreeDiff(old, after);
    EXPECT_EQ("", InstalledPackages());
    EXPECT_FALSE(Exists("C:\\WINDOWS\\tsyupgrade.ini"));
    const std::string log = TempLog();
    const size_t failed = log.find("Unable to copy " + dir + name + " to ");
    EXPECT_NE(std::string::npos, failed) << log;
    const size_t stopped = log.find(CatalogueText("en", "SID_UPGRADE_BACKUP_FAILED") + "\n");
    EXPECT_NE(std::string::npos, stopped) << log;
    EXPECT_LT(failed, stopped) << log;
    EXPECT_EQ(Server().Run(kOld, "stop") + Server().Run(kOld, "uninstall") + Server().Run(kOld, "install") +
                  Server().Run(kOld, "start"),
              Server().TakeRuns());
}

TEST_F(InstallExe, RulesNamingTheBackupOrTheUpgradeFolderAreSkipped) {
    const TreeDigests old = Old56();
    std::string ini = Built("install.ini");
    for (const auto& rule : std::vector<std::pair<std::string, std::string>>{
             {"move=kxtessald.ini;conf", "move=kxtessald.ini;conf;upgrade;Safety\\conf"},
             {"remove=bin;html;logs", "remove=bin;html;logs;safety;upgrade\\kxtessald.ini;UPGRADE"}}) {
        const size_t at = ini.find(rule.first);
        ASSERT_NE(std::string::npos, at) << rule.first;
        ini.replace(at, rule.first.size(), rule.second);
    }
    Put(kMedia + "\\install.ini", ini);

    SetupRun run = Setup({"-s"});
    EXPECT_EQ(0, run.exitCode);
    // The backup holds the earlier installation whole; the upgrade folder
    // holds the moved settings, nothing nested.
    const TreeDigests backup = DigestTree(*root_, kOld + "\\safety");
    EXPECT_EQ(WithMark(old), backup) << TreeDiff(WithMark(old), backup);
    const TreeDigests upgrade = DigestTree(*root_, kOld + "\\upgrade");
    // The numbers are the entries' places in the move list.
    const TreeDigests expected = WithMark({
        {"kxtessald.ini", old.at("kxtessald.ini")},
        {"conf/", ""},
        {"conf/printers.ini", old.at("conf/printers.ini")},
        {"upgrade.ini", Sha1Of("[moved files]\r\nfile0=" + kOld + "\\upgrade\\kxtessald.ini\r\nfile4=" + kOld +
                               "\\upgrade\\conf\\printers.ini\r\n\r\n[upgrade]\r\nmajor=5\r\nminor=6\r\n"
                               "version=5.6\r\n\r\n")}});
    EXPECT_EQ(expected, upgrade) << TreeDiff(expected, upgrade);
    const std::string log = Log(kOld);
    const std::string skipped = "\" names the upgrade's own ";
    EXPECT_EQ("", InOrder(log, {"The upgrade rule entry \"upgrade" + skipped + kOld + "\\upgrade.  Skipping ...",
                                "The upgrade rule entry \"Safety\\conf" + skipped + kOld + "\\safety.  Skipping ...",
                                "The upgrade rule entry \"safety" + skipped + kOld + "\\safety.  Skipping ...",
                                "The upgrade rule entry \"upgrade\\kxtessald.ini" + skipped + kOld +
                                    "\\upgrade.  Skipping ...",
                                "The upgrade rule entry \"UPGRADE" + skipped + kOld + "\\upgrade.  Skipping ...",
                                CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << log;
}

TEST_F(InstallExe, AnUpgradeOfTheWebConsoleAloneStartsTheServerAgain) {
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    // The web console's packages go; the next run installs only them.
    DynStringList console;
    console.Add("tsyconsole-de");
    console.Add("tsyconsole");
    ZRKResultList results;
    ASSERT_EQ(0, ZRK::Remove(&console, &results, nullptr));
    ASSERT_EQ("tsyplugin", InstalledPackages());

    SetupRun run = Setup({"-s"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    EXPECT_EQ(ServerLog({"install", "start", "stop", "uninstall", "install", "start"}), Read(kDir + "\\kxtessald.log"));
    EXPECT_EQ("",
              InOrder(Log(kDir), {"Previous installation found;7.0;Upgrade install",
                                  "Install of webconsole was successful", CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << Log(kDir);
}

TEST_F(InstallExe, KeptPortsOfA61InstallationNeverCoincide) {
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    // The installation as 6.1 left it: its web port is the default SSL port,
    // and it has no SSL port of its own.
    Put(kDir + "\\VERSION", "[version]\r\ncurrent=6.1\r\nmajor=6\r\nminor=1\r\n");
    Put(kDir + "\\httpd.ini", "[httpd settings]\r\nPortNumber=8443\r\n");

    SetupRun run = Setup({"-s"});
    EXPECT_EQ(0, run.exitCode);
    const std::string httpd = Read(kDir + "\\httpd.ini");
    const std::string head = "[httpd settings]\r\nPortNumber=8443\r\nSSLPortNumber=";
    ASSERT_EQ(0u, httpd.find(head)) << httpd;
    const int ssl = std::atoi(httpd.c_str() + head.size());
    EXPECT_NE(8443, ssl) << httpd;
    EXPECT_GT(ssl, 8443) << httpd;
    const std::string log = Log(kDir);
    EXPECT_EQ("", InOrder(log, {"Previous installation found;6.1;Upgrade install",
                                "Retrieving previous port number;Installation Summary:",
                                "Machine name: " + MachineName(log) + "  Port number: 8443",
                                "SSL Port number: " + std::to_string(ssl)}))
        << log;
}

TEST_F(InstallExe, AVersion20InstallationIsLeftAsItWas) {
    DynStringList names;
    DynStringList values;
    names.Add("ProgramFiles");
    values.Add(kOld.c_str());
    Installation::SetRegistryValues(kProductKey, names, values);
    Installation::SetRegistryValues((std::string(kProductKey) + "\\2.0").c_str(), DynStringList(), DynStringList());
    Server().Put(kOld);
    // A backup of that installation's own making.
    Put(kOld + "\\safety\\kxtessald.ini", "[httpd settings]\r\nPortNumber=8100\r\n");
    Put(kOld + "\\upgrade\\upgrade.ini", "[upgrade]\r\nversion=1.0\r\n");
    const TreeDigests drive = DigestTree(*root_, "C:\\", {"WINDOWS"});

    SetupRun run = Setup({"-s"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(WithTraceSettings(drive, "media/"), DigestTree(*root_, "C:\\", {"WINDOWS"}));
    EXPECT_EQ("", InstalledPackages());
    EXPECT_EQ("<unset>", Root());
    EXPECT_TRUE(KeyExists(std::string(kProductKey) + "\\2.0"));
    // Never stopped; registered and started all the same.
    EXPECT_EQ(Server().Run(kOld, "install") + Server().Run(kOld, "start"), Server().TakeRuns());
    const std::string log = TempLog();
    EXPECT_EQ("", InOrder(log, {"Previous installation found;2.0;Upgrade install",
                                CatalogueText("en", "SID_UPGRADE_INSTALL_NOT_POSSIBLE")}))
        << log;
    ExpectNoLeftovers(true);
}

// ---------------------------------------------------------------------------
// Upgrades of an installation from before the package manager that failed or
// were interrupted: the next run upgrades it as if nothing had happened

// An older installation whose upgrade fails, as one test of its own.
struct FailedUpgrade {
    const char* name;
    const char* why;
    std::string dir;
    std::vector<std::string> args;
};

void PrintTo(const FailedUpgrade& upgrade, std::ostream* out) { *out << upgrade.why; }

class FailedUpgradeOfAnOlderInstallation : public InstallExe, public ::testing::WithParamInterface<FailedUpgrade> {};

TEST_P(FailedUpgradeOfAnOlderInstallation, LeavesItForTheNextRun) {
    const FailedUpgrade& c = GetParam();
    const bool replaced = c.args.size() > 1;
    // What an upgrade that never failed leaves.
    Old56(c.dir);
    ASSERT_EQ(0, Setup(c.args).exitCode);
    const std::string target = Root();
    // A new installation's directory other than the older one keeps its
    // server's log through the rollback: it records every run's calls.
    auto taken = [&] {
        Machine m = MarkingStandInServer(TakeMachine());
        if (target != c.dir) m.files.erase("Program Files/KX Tessaly/kxtessald.log");
        return m;
    };
    const Machine upgraded = taken();

    FreshMachine();
    const TreeDigests old = Old56(c.dir);
    const std::string registry = Slurp(root_->HostDir() + "/system.reg");
    const std::string console = Read(kMedia + "\\tsyconsole.zrx");
    Put(kMedia + "\\tsyconsole.zrx", "not a bundle");
    ASSERT_EQ(0, Setup(c.args).exitCode);
    // The older installation byte for byte as it was, and nothing of the
    // upgrade left recorded: the first package went before the backup
    // came back.
    EXPECT_EQ(old, DigestTree(*root_, c.dir)) << TreeDiff(old, DigestTree(*root_, c.dir));
    EXPECT_EQ(registry, Slurp(root_->HostDir() + "/system.reg"));
    EXPECT_EQ("", InstalledPackages());
    EXPECT_EQ("<unset>", Root());
    // Stopped and unregistered (once more before a replacement), then
    // registered and started again.
    std::string stopped = Server().Run(c.dir, "stop") + Server().Run(c.dir, "uninstall");
    if (replaced) stopped += stopped;
    EXPECT_EQ(stopped + Server().Run(c.dir, "install") + Server().Run(c.dir, "start"), Server().TakeRuns());
    std::string log = TempLog();
    EXPECT_EQ("", InOrder(log, {"Previous installation found;5.6;Upgrade install", "Install of tsy was successful",
                                "Errors encoutered during install of webconsole;Analyzing...",
                                "Removing the packages of the failed upgrade.",
                                CatalogueText("en", "SID_INSTALL_ERR_ZRK")}))
        << log;

    // A removal from the media finds no installation of this setup.
    ASSERT_EQ(0, Setup({"-s", "-r"}).exitCode);
    EXPECT_EQ(old, DigestTree(*root_, c.dir)) << TreeDiff(old, DigestTree(*root_, c.dir));
    EXPECT_NE(std::string::npos, TempLog().find("KX Tessaly not detected;Uninstall stopped")) << TempLog();
    EXPECT_EQ("", Server().TakeRuns());

    // The cause removed, the same command again: the upgrade of 5.6.
    Put(kMedia + "\\tsyconsole.zrx", console);
    ASSERT_EQ(0, Setup(c.args).exitCode);
    const Machine after = taken();
    EXPECT_TRUE(upgraded == after) << MachineDiff(upgraded, after);
    log = Log(target);
    EXPECT_EQ("", InOrder(log, {"DeterminePreviousInstall: bZRKUpgrade = 0",
                                "Previous installation found;5.6;Upgrade install",
                                CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << log;
    if (!replaced) {
        EXPECT_NE(std::string::npos, log.find("Using port number, 8100.")) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Directories, FailedUpgradeOfAnOlderInstallation,
    ::testing::Values(
        FailedUpgrade{"KeptInTheDefaultDirectory", "the older installation in the default directory", kDir, {"-s"}},
        FailedUpgrade{"KeptInADirectoryOfItsOwn", "the older installation in a directory of its own", kOld, {"-s"}},
        FailedUpgrade{"ReplacedInTheDefaultDirectory",
                      "replaced by a new installation (option n) in the default directory", kDir, {"-s", "-n"}},
        FailedUpgrade{"ReplacedFromADirectoryOfItsOwn",
                      "replaced by a new installation (option n), from a directory of its own", kOld, {"-s", "-n"}}),
    [](const ::testing::TestParamInfo<FailedUpgrade>& info) { return info.param.name; });

// The upgrade records itself before it changes anything of the 5.6
// installation; when it cannot, it changes nothing, and once the cause is
// gone the same command upgrades as if nothing had happened.
TEST_F(InstallExe, AnUpgradeThatCannotRecordItselfChangesNothing) {
    Old56(kDir);
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine upgraded = MarkingStandInServer(TakeMachine());
    const std::string record = "C:\\WINDOWS\\tsyupgrade.ini";
    const std::string database = "C:\\WINDOWS\\kxtzrk.db";
    struct Case {
        const char* why;
        std::function<void()> cause, cure;
        // The result's text.
        std::string result;
        std::string line;
    } cases[] = {
        {"a directory where the record goes", [&] { fs::create_directories(Host(record + "\\in the way")); },
         [&] { fs::remove_all(Host(record)); }, CatalogueText("en", "SID_INSTALL_WRITE_FAILED") + " " + record,
         "Unable to write " + record + ";Failure"},
        {"a package database that cannot be read", [&] { Put(database, "<ZRKHeaderSet><damaged"); },
         [&] { fs::remove(Host(database)); }, CatalogueText("en", "SID_INSTALL_ERR_ZRK"),
         "Unable to list the installed packages;Failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        const TreeDigests old = Old56(kDir);
        c.cause();
        const std::string registry = Slurp(root_->HostDir() + "/system.reg");
        Server().TakeRuns();

        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        EXPECT_EQ(old, DigestTree(*root_, kDir)) << TreeDiff(old, DigestTree(*root_, kDir));
        EXPECT_EQ(registry, Slurp(root_->HostDir() + "/system.reg"));
        EXPECT_EQ("<unset>", Root());
        // Stopped and unregistered by the run, registered and started again
        // by its rollback.
        EXPECT_EQ(Server().Run(kDir, "stop") + Server().Run(kDir, "uninstall") + Server().Run(kDir, "install") +
                      Server().Run(kDir, "start"),
                  Server().TakeRuns());
        const std::string log = TempLog();
        EXPECT_EQ("", InOrder(log, {"Previous installation found;5.6;Upgrade install", c.line, c.result})) << log;

        c.cure();
        EXPECT_EQ("", InstalledPackages());
        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        const Machine after = MarkingStandInServer(TakeMachine());
        EXPECT_TRUE(upgraded == after) << MachineDiff(upgraded, after);
    }
}

// A restore that cannot write a file of the 5.6 installation keeps the
// record, the backup and "TSYROOT"; the next run finishes the upgrade.
TEST_F(InstallExe, AnUpgradeWhoseRestoreFailedIsFinishedByTheNextRun) {
    // The new server's own log records every run's calls.
    auto taken = [&] {
        Machine m = MarkingStandInServer(TakeMachine());
        m.files.erase("Program Files/KX Tessaly/kxtessald.log");
        return m;
    };
    Old56(kDir);
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine upgraded = taken();
    FreshMachine();

    const TreeDigests old = Old56(kDir);
    const std::string console = Read(kMedia + "\\tsyconsole.zrx");
    Put(kMedia + "\\tsyconsole.zrx", "not a bundle");
    {
        // Held open, writing denied, while the upgrade fails and is rolled
        // back.
        FILE* held = win::_fsopen((kDir + "\\data\\jobs.dat").c_str(), "rb", win::_SH_DENYWR);
        ASSERT_NE(nullptr, held);
        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        win::fclose(held);
    }
    EXPECT_EQ(WithMark(old), DigestTree(*root_, kDir + "\\safety"));
    EXPECT_TRUE(Exists("C:\\WINDOWS\\tsyupgrade.ini"));
    EXPECT_EQ(kDir, Root());
    EXPECT_EQ("", InstalledPackages());
    const std::string log = TempLog();
    EXPECT_EQ("", InOrder(log, {"Removing the packages of the failed upgrade.",
                                "Unable to restore the previous installation from " + kDir + "\\safety\\;Failure",
                                CatalogueText("en", "SID_INSTALL_ERR_ZRK")}))
        << log;
    // Nothing removes it meanwhile.
    ASSERT_EQ(0, Setup({"-s", "-r"}).exitCode);
    EXPECT_EQ(WithMark(old), DigestTree(*root_, kDir + "\\safety"));

    Put(kMedia + "\\tsyconsole.zrx", console);
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine after = taken();
    EXPECT_TRUE(upgraded == after) << MachineDiff(upgraded, after);
    EXPECT_EQ("", InOrder(Log(kDir), {"The upgrade of 5.6 in " + kDir + " did not finish;Resuming",
                                      "The backup of the unfinished upgrade in " + kDir + " is kept.",
                                      "The restore of " + kDir + " from its backup did not finish;Completing it",
                                      CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << Log(kDir);
}

// A version subkey that an older setup left beside the upgraded one stays
// after the upgrade; the next run is a repair like any other, which keeps
// the ports the administrator set and the backup.
TEST_F(InstallExe, AFinishedUpgradeIsRepairedWhateverVersionKeysStay) {
    Old56(kDir);
    Installation::SetRegistryValues((std::string(kProductKey) + "\\5.5").c_str(), DynStringList(), DynStringList());
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    // The first subkey is the one upgraded; the other stays, and with it the
    // key's "ProgramFiles".
    ASSERT_EQ("", InOrder(Log(kDir), {"Previous installation found;5.5;Upgrade install"})) << Log(kDir);
    ASSERT_TRUE(KeyExists(std::string(kProductKey) + "\\5.6"));
    ASSERT_EQ(kDir, RegValue(kProductKey, "ProgramFiles"));
    Put(kDir + "\\httpd.ini", Httpd(9000, 9443));
    const TreeDigests backup = DigestTree(*root_, kDir + "\\safety");

    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    EXPECT_EQ(Httpd(9000, 9443), Read(kDir + "\\httpd.ini"));
    EXPECT_EQ(backup, DigestTree(*root_, kDir + "\\safety"));
    const std::string log = Log(kDir);
    EXPECT_EQ("", InOrder(log, {"DeterminePreviousInstall: bZRKUpgrade = 1",
                                "Previous installation found;7.0;Upgrade install",
                                CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << log;
    EXPECT_EQ(std::string::npos, log.find("did not finish")) << log;
}

// While an upgrade of the 5.6 installation has not finished, a removal
// changes nothing and says why; the next run finishes the upgrade, and a
// removal then works as usual.
TEST_F(InstallExe, ARemovalLeavesAnUnfinishedUpgradeAlone) {
    struct Case {
        const char* why;
        bool killed;  // else finishing could not write the registry
    } cases[] = {
        {"the upgrade killed once its rules were applied", true},
        {"finishing could not write the registry", false},
    };
    const std::string refusal = CatalogueText("en", "SID_UNINSTALL_UPGRADE_UNFINISHED") + kDir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        Old56(kDir);
        if (c.killed) {
            bool seen = false;
            KillSetupWhen([&] {
                seen = seen || Exists(kDir + "\\logs");
                return seen && !Exists(kDir + "\\logs");
            });
            if (HasFatalFailure()) return;
        } else {
            // A folder where finishing puts setup.exe.
            fs::create_directories(Host(kDir + "\\setup.exe\\in the way"));
            ASSERT_EQ(0, Setup({"-s"}).exitCode);
            ASSERT_NE(std::string::npos, Log(kDir).find(CatalogueText("en", "SID_INSTALL_INCOMPLETE"))) << Log(kDir);
            fs::remove_all(Host(kDir + "\\setup.exe"));
        }
        // What the killed run left for the next run to clear (its temporary
        // package list and lock file) does not count.
        auto taken = [&] {
            Machine m = MarkingStandInServer(TakeMachine());
            for (auto it = m.files.begin(); it != m.files.end();)
                it = it->first.rfind("WINDOWS/TEMP/", 0) == 0 || it->first == "WINDOWS/tsysetup.lck" ? m.files.erase(it)
                                                                                                    : std::next(it);
            return m;
        };
        const Machine before = taken();
        Server().TakeRuns();

        ASSERT_EQ(0, Setup({"-s", "-r"}).exitCode);
        std::string log = TempLog();
        EXPECT_EQ("", InOrder(log, {"Proceeding with Silent Uninstall ...",
                                    "The upgrade in " + kDir + " did not finish;Uninstall stopped", refusal}))
            << log;
        SetupRun console = Setup({"-t", "-r"}, "", "", false, {"yes", ""});
        EXPECT_NE(std::string::npos, console.out.find(refusal + "\n")) << console.out;
        const Machine now = taken();
        EXPECT_TRUE(before == now) << MachineDiff(before, now);
        EXPECT_EQ("", Server().TakeRuns());

        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        EXPECT_EQ("", InOrder(Log(kDir), {"The upgrade of 5.6 in " + kDir + " did not finish;Resuming",
                                          CatalogueText("en", "SID_INSTALL_SUCCESS")}))
            << Log(kDir);
        ASSERT_EQ(0, Setup({"-s", "-r"}).exitCode);
        log = TempLog();
        EXPECT_NE(std::string::npos, log.find("Uninstall Successful")) << log;
        EXPECT_EQ("", InstalledPackages());
    }
}

// setup.exe killed at one moment of an upgrade of a 5.6 installation in the
// default directory whose web console is a bundle of many files, or of the
// rollback of such an upgrade that failed, each moment a test of its own.
// Whatever the moment, every file of the 5.6 installation is in its place or
// in the backup, and the next run with good media leaves the machine that an
// uninterrupted upgrade leaves.
struct UpgradeKillMoment {
    const char* name;
    const char* why;
    // The 5.6 installation holds many files, so that its backup, restore and
    // the backup's deletion take a while.
    bool bigOld;
    // A broken third package makes the upgrade fail after the others were
    // installed, so that it is rolled back.
    bool failing;
    enum Kind {
        Held,         // the 5.6 server holds the run at the call `what`
        Appears,      // the entry `what` appears
        Disappears,   // the entry `what`, once seen, is gone
        Reappears,    // the entry `what`, once gone, is back
    } kind;
    // An entry of the install directory, or a drive path; the big console's
    // file of that index when null.
    const char* what;
    int bigIndex;
    // What the next run finds: the unfinished upgrade, and its backup kept
    // (-1: either, the moment may come before or after the backup's end).
    bool resumes;
    int keepsBackup;
};

void PrintTo(const UpgradeKillMoment& moment, std::ostream* out) { *out << moment.why; }

class KilledUpgrade : public InstallExe, public ::testing::WithParamInterface<UpgradeKillMoment> {
protected:
    static constexpr int kFiles = 1500;
    static constexpr int kOldFiles = 600;

    // The 5.6 installation and the media of one moment.
    TreeDigests Prepare(const UpgradeKillMoment& c) {
        Old56(kDir);
        if (c.bigOld)
            for (int i = 0; i < kOldFiles; ++i) Put(kDir + "\\data\\many\\" + BigFile(i).substr(4), std::to_string(i));
        PutBigConsole(kFiles);
        return DigestTree(*root_, kDir);
    }
    // The machine, the new server's own log left out (it records every
    // run's calls), and the temporary copies that a killed save of an INI
    // file leaves.
    Machine Taken() const {
        Machine m = MarkingStandInServer(TakeMachine());
        m.files.erase("Program Files/KX Tessaly/kxtessald.log");
        for (auto it = m.files.begin(); it != m.files.end();) {
            const std::string& name = it->first;
            const bool saveCopy = name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
                                  (name.find("/upgrade.ini.") != std::string::npos ||
                                   name.find("WINDOWS/tsyupgrade.ini.") == 0);
            it = saveCopy ? m.files.erase(it) : std::next(it);
        }
        return m;
    }
    // When the moment has come: `seen` keeps what the entry did so far.
    bool MomentCame(const UpgradeKillMoment& c, bool& seen) const {
        const std::string what = c.what ? (std::string(c.what).rfind("C:", 0) == 0 ? c.what : kDir + "\\" + c.what)
                                        : kDir + "\\" + BigFile(c.bigIndex);
        const bool exists = fs::exists(Host(what));
        switch (c.kind) {
        case UpgradeKillMoment::Appears: return exists;
        case UpgradeKillMoment::Disappears: seen = seen || exists; return seen && !exists;
        case UpgradeKillMoment::Reappears: seen = seen || !exists; return seen && exists;
        case UpgradeKillMoment::Held: break;
        }
        return false;
    }
};

TEST_P(KilledUpgrade, IsFinishedByRunningItAgain) {
    const UpgradeKillMoment& c = GetParam();
    Prepare(c);
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine upgraded = Taken();
    FreshMachine();

    const TreeDigests old = Prepare(c);
    const std::string media = Read(kMedia + "\\install.ini");
    if (c.failing) BreakUpgrade();
    if (c.kind == UpgradeKillMoment::Held) {
        Server().HoldAt(c.what);
        HostChild run(Host(kMedia + "\\setup.exe").string(), {"-s"});
        run.CloseStdin();
        const pid_t held = Server().Held();
        ASSERT_GT(held, 0) << "the run never called the server with " << c.what;
        run.Kill(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, run.Wait());
        StandInServer::Release(held);
        win::testing::ResetMachine();
    } else {
        bool seen = false;
        KillSetupWhen([&] { return MomentCame(c, seen); });
    }
    if (HasFatalFailure()) return;
    // Nothing of the 5.6 installation is lost: each file is in its place or
    // in the backup.
    const TreeDigests now = DigestTree(*root_, kDir);
    for (const auto& entry : old) {
        if (entry.second.empty()) continue;
        const auto here = now.find(entry.first);
        const auto kept = now.find("safety/" + entry.first);
        EXPECT_TRUE((here != now.end() && here->second == entry.second) ||
                    (kept != now.end() && kept->second == entry.second))
            << entry.first;
    }
    Server().TakeRuns();

    Put(kMedia + "\\install.ini", media);
    fs::remove(Host(kMedia + "\\broken.zrk"));
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine after = Taken();
    EXPECT_TRUE(upgraded == after) << MachineDiff(upgraded, after);
    EXPECT_EQ(Httpd(8100, 8443), Read(kDir + "\\httpd.ini"));
    const std::string log = Log(kDir);
    const std::string resuming = "The upgrade of 5.6 in " + kDir + " did not finish;Resuming";
    const std::string kept = "The backup of the unfinished upgrade in " + kDir + " is kept.";
    EXPECT_EQ(c.resumes, log.find(resuming) != std::string::npos) << log;
    if (c.keepsBackup >= 0) {
        EXPECT_EQ(c.keepsBackup == 1, log.find(kept) != std::string::npos) << log;
    }
    EXPECT_EQ("", InOrder(log, {"DeterminePreviousInstall: bZRKUpgrade = 0",
                                "Previous installation found;5.6;Upgrade install",
                                "Retrieving previous port number;Using port number, 8100.",
                                CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << log;
    EXPECT_FALSE(Exists("C:\\WINDOWS\\tsyupgrade.ini"));
    ExpectNoLeftovers(false);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Moments, KilledUpgrade,
    ::testing::Values(
        UpgradeKillMoment{"BeforeTheRecord", "the server unregistered, the record not yet written",
                          false, false, UpgradeKillMoment::Held, "uninstall", 0, false, 0},
        UpgradeKillMoment{"RightAfterTheRecord", "the record written",
                          true, false, UpgradeKillMoment::Appears, "C:\\WINDOWS\\tsyupgrade.ini", 0, true, -1},
        UpgradeKillMoment{"DuringTheBackup", "in the middle of the backup",
                          true, false, UpgradeKillMoment::Appears, "safety\\data\\many\\f0300.txt", 0, true, 0},
        UpgradeKillMoment{"SettingsMovedAside", "the settings moved aside",
                          false, false, UpgradeKillMoment::Appears, "upgrade\\kxtessald.ini", 0, true, 1},
        UpgradeKillMoment{"RulesApplied", "the rules applied",
                          false, false, UpgradeKillMoment::Disappears, "logs", 0, true, 1},
        UpgradeKillMoment{"FirstPackage", "during the first package",
                          false, false, UpgradeKillMoment::Appears, "doc\\readme_en.txt", 0, true, 1},
        UpgradeKillMoment{"EarlyInTheConsole", "early in the web console",
                          false, false, UpgradeKillMoment::Appears, nullptr, 75, true, 1},
        UpgradeKillMoment{"LateInTheConsole", "late in the web console",
                          false, false, UpgradeKillMoment::Appears, nullptr, 1125, true, 1},
        UpgradeKillMoment{"RemovingTheFailedUpgradesPackages", "the rollback removing the packages",
                          false, true, UpgradeKillMoment::Disappears, nullptr, 750, true, 1},
        UpgradeKillMoment{"InTheMiddleOfTheRestore", "the rollback restoring the backup",
                          true, true, UpgradeKillMoment::Reappears, "bin\\old.dll", 0, true, 1},
        UpgradeKillMoment{"DeletingTheRestoredBackup", "the rollback done, its backup being deleted",
                          true, true, UpgradeKillMoment::Disappears, "safety\\data\\many\\f0300.txt", 0, true, 0}),
    [](const ::testing::TestParamInfo<UpgradeKillMoment>& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------
// One run at a time

enum class Waiting { Console, Wizard };

const char* WaitingName(Waiting kind) { return kind == Waiting::Console ? "console" : "wizard"; }

class OneRunAtATime : public InstallExe {
protected:
    // A setup run that waits for its user, and so holds the setup lock for as
    // long as the test lets it wait: a console install at its first pause
    // (its welcome is on the screen), or the install wizard on its first page
    // (its start-up is logged).
    std::unique_ptr<HostChild> StartWaitingRun(Waiting kind) {
        const std::string exe = Host(kMedia + "\\setup.exe").string();
        if (kind == Waiting::Console) {
            auto run = std::make_unique<HostChild>(exe, std::vector<std::string>{"-t"});
            std::string line;
            EXPECT_TRUE(run->ReadLine(line));
            EXPECT_EQ(CatalogueText("en", "SID_WELCOME"), line);
            return run;
        }
        auto run = std::make_unique<HostChild>(exe, std::vector<std::string>{},
                                               std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (TempLog().find(kWizardStarted) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(std::string::npos, TempLog().find(kWizardStarted)) << TempLog();
        return run;
    }

    std::string Busy(const std::string& lang = "en") const { return CatalogueText(lang, "SID_ZRK_ERR_BUSY"); }

    // Whether a process holds the machine's share guard (a lock on its file).
    bool ShareGuardHeld() const {
        const int fd = ::open((root_->HostDir() + "/.share.lck").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
        ::close(fd);
        return held;
    }

    static const std::string kWizardStarted;
};

const std::string OneRunAtATime::kWizardStarted = "DeterminePreviousInstall: bZRKUpgrade = 0\n";

TEST_F(OneRunAtATime, TwoSilentRunsStartedTogetherInstallOnce) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) FreshMachine();
        const std::string exe = Host(kMedia + "\\setup.exe").string();
        auto err = [&](int i) { return root_->HostDir() + "/err" + std::to_string(i); };
        std::vector<std::string> errs;
        {
            // The package manager's lock held here keeps the run that takes
            // the setup lock at its first package-manager call (waiting as
            // long as it takes: its time-outs scaled up) until the other run
            // has ended, so the two runs always overlap, however slowly
            // either starts.
            ASSERT_EQ(0, ZRKLock());
            std::vector<std::unique_ptr<HostChild>> runs;
            for (int i = 0; i < 2; ++i)
                runs.push_back(std::make_unique<HostChild>(exe, std::vector<std::string>{"-s"},
                                                           std::vector<std::string>{"WIN_TIMEOUT_SCALE=1000"}, err(i)));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (Slurp(err(0)).empty() && Slurp(err(1)).empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(0, ZRKUnlock());
            for (auto& run : runs) {
                run->CloseStdin();
                EXPECT_EQ("", run->ReadAll());
                EXPECT_EQ(0, run->Wait());
            }
        }
        for (int i = 0; i < 2; ++i) errs.push_back(Slurp(err(i)));
        win::testing::ResetMachine();
        // One was refused with one line on standard error; the machine is
        // that of the other's installation alone, with its whole log.
        std::sort(errs.begin(), errs.end());
        EXPECT_EQ((std::vector<std::string>{"", Busy() + "\n"}), errs);
        ExpectFreshInstall();
    }
}

TEST_F(OneRunAtATime, ARunStartedWhileAnotherWaitsChangesNothing) {
    std::unique_ptr<HostChild> waiting = StartWaitingRun(Waiting::Console);
    const TreeDigests drive = DigestTree(*root_, "C:\\");
    const std::string registry = Slurp(root_->HostDir() + "/system.reg");
    const std::string waitingLog = Read("C:\\WINDOWS\\TEMP\\tsyinstall.log");
    ASSERT_NE("<missing>", waitingLog);
    const std::string console =
        Busy() + "\n" + "\n\n" + CatalogueText("en", "SID_PRESS_ENTER_TO_FINISH") + "\n" + "\n\n";
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {"a silent install writes one line to standard error", {"-s"}, "", Busy() + "\n"},
        {"a silent removal too", {"-s", "-r", "all"}, "", Busy() + "\n"},
        {"a bundle installation too", {"-b"}, "", Busy() + "\n"},
        {"in the language asked for", {"-s", "-l", "de"}, "", Busy("de") + "\n"},
        {"a console install shows the text and waits for Enter", {"-t"}, console, ""},
        {"a console removal too", {"-t", "-r"}, console, ""},
    };
    for (const Case& c : cases) {
        SetupRun run = SetupWithErr(c.args);
        EXPECT_EQ(0, run.exitCode) << c.why;
        EXPECT_EQ(c.out, run.out) << c.why;
        EXPECT_EQ(c.err, run.err) << c.why;
        // Not the waiting run's log, nor any other file, nor the registry.
        EXPECT_EQ(waitingLog, Read("C:\\WINDOWS\\TEMP\\tsyinstall.log")) << c.why;
        const TreeDigests now = DigestTree(*root_, "C:\\");
        EXPECT_EQ(drive, now) << c.why << TreeDiff(drive, now);
        EXPECT_EQ(registry, Slurp(root_->HostDir() + "/system.reg")) << c.why;
    }
    // The waiting run goes on (the end of its input refuses the licence) and
    // frees the lock when it ends.
    waiting->CloseStdin();
    waiting->ReadAll();
    EXPECT_EQ(0, waiting->Wait());
    win::testing::ResetMachine();
    EXPECT_NE(std::string::npos, TempLog().find(CatalogueText("en", "SID_INSTALL_FAIL_AGREEMENT"))) << TempLog();
    EXPECT_FALSE(Exists(kSetupLock));
    SetupRun run = SetupWithErr({"-s"});
    EXPECT_EQ("", run.err);
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
}

TEST_F(OneRunAtATime, AKilledRunLeavesTheLockToTheNextRun) {
    for (Waiting kind : {Waiting::Console, Waiting::Wizard}) {
        SCOPED_TRACE(WaitingName(kind));
        if (kind != Waiting::Console) FreshMachine();
        std::unique_ptr<HostChild> waiting = StartWaitingRun(kind);
        // While it waits on a page, a new run is refused, not queued.
        SetupRun refused = SetupWithErr({"-s"});
        EXPECT_EQ(Busy() + "\n", refused.err);
        EXPECT_EQ("", InstalledPackages());

        waiting->Kill(SIGKILL);
        EXPECT_EQ(128 + SIGKILL, waiting->Wait());
        waiting.reset();
        win::testing::ResetMachine();
        // The killed run's lock file stays behind and holds nothing.
        EXPECT_TRUE(Exists(kSetupLock));
        SetupRun run = SetupWithErr({"-s"});
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ("", run.err);
        ExpectFreshInstall();
    }
}

TEST_F(OneRunAtATime, HelpIsNotRefused) {
    std::unique_ptr<HostChild> waiting = StartWaitingRun(Waiting::Console);
    std::string help;
    for (int n = 1; n <= 27; ++n) help += CatalogueText("en", "SID_CMD_HELP" + std::to_string(n)) + "\n";
    help += "\n\n\n" + CatalogueText("en", "SID_PRESS_ENTER_TO_FINISH") + "\n";
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"help", {"-h"}, help},
        {"an invalid command line shows the help", {"-S"}, help},
        {"a bundle removal does nothing", {"-b", "-r"}, ""},
    };
    for (const Case& c : cases) {
        SetupRun run = SetupWithErr(c.args);
        EXPECT_EQ(0, run.exitCode) << c.why;
        EXPECT_EQ(c.out, run.out) << c.why;
        EXPECT_EQ("", run.err) << c.why;
    }
}

// A run suspended in the middle of a package (SIGSTOP, as Ctrl+Z does) may
// hold the machine's share guard just then: a second run still ends soon,
// refused as busy, and changes nothing; the suspended run, continued, leaves
// the machine an uninterrupted run leaves. With every fast path on and with
// every one off, in both runs.
TEST_F(OneRunAtATime, ARunStartedWhileAnotherIsSuspendedIsRefusedAtOnce) {
    constexpr int kFiles = 1500;
    PutBigConsole(kFiles);
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine clean = TakeMachine();
    const struct Row {
        const char* why;
        const char* switches;  // the value of every fast path's off switch
    } rows[] = {
        {"every fast path on", "0"},
        {"every fast path off", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        FreshMachine();
        PutBigConsole(kFiles);
        std::vector<std::string> env;
        for (const win::FastPathSwitch& entry : win::kFastPathSwitches)
            env.push_back(std::string(entry.variable) + "=" + row.switches);
        const std::string exe = Host(kMedia + "\\setup.exe").string();
        // In a process group of its own, so that nothing but this test
        // continues it.
        HostChild suspended(exe, {"-s"}, env, "", HostChild::Group::Own);
        suspended.CloseStdin();
        const fs::path moment = Host(kDir + "\\" + BigFile(75));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(200);
        while (!fs::exists(moment) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(fs::exists(moment));
        // Suspended, and continued at once, until it holds the share guard
        // just then (always with the kept lock, now and then without).
        for (;;) {
            ASSERT_TRUE(suspended.Stop()) << "the run ended before it was suspended";
            ASSERT_FALSE(Exists(kDir + "\\" + BigFile(kFiles - 1))) << "never suspended holding the share guard";
            if (ShareGuardHeld()) break;
            suspended.Kill(SIGCONT);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        const TreeDigests drive = DigestTree(*root_, "C:\\");
        const std::string registry = Slurp(root_->HostDir() + "/system.reg");
        const std::string suspendedLog = Read("C:\\WINDOWS\\TEMP\\tsyinstall.log");
        ASSERT_NE("<missing>", suspendedLog);

        const std::string errPath = root_->HostDir() + "/refused-err.txt";
        {
            HostChild refused(exe, {"-s"}, env, errPath);
            refused.CloseStdin();
            ASSERT_TRUE(refused.EndsWithin(60000)) << "the second run still waits";
            EXPECT_EQ(0, refused.Wait());
            EXPECT_EQ("", refused.ReadAll());
        }
        win::testing::ResetMachine();
        EXPECT_EQ(Busy() + "\n", Slurp(errPath));
        EXPECT_EQ(suspendedLog, Read("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
        const TreeDigests now = DigestTree(*root_, "C:\\");
        EXPECT_EQ(drive, now) << TreeDiff(drive, now);
        EXPECT_EQ(registry, Slurp(root_->HostDir() + "/system.reg"));

        suspended.Kill(SIGCONT);
        EXPECT_EQ("", suspended.ReadAll());
        EXPECT_EQ(0, suspended.Wait());
        win::testing::ResetMachine();
        const Machine after = TakeMachine();
        EXPECT_TRUE(clean == after) << MachineDiff(clean, after);
        EXPECT_EQ("", InOrder(Log(kDir), NewInstallLines(kDir))) << Log(kDir);
        ExpectNoLeftovers(false);
    }
}

// ---------------------------------------------------------------------------
// Failed and interrupted installations: run again, or removed

TEST_F(InstallExe, AFailedFreshInstallIsFinishedByRunningItAgain) {
    const Machine clean = CleanInstall();
    struct Case {
        const char* why;
        std::vector<std::string> args;
    } cases[] = {
        {"a damaged last package", {"-s"}},
        {"the same with -f: nobody to remove, so nothing is removed", {"-s", "-f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        const std::string media = Read(kMedia + "\\tsyconsole.zrx");
        Put(kMedia + "\\tsyconsole.zrx", "not a bundle");
        ASSERT_EQ(0, Setup(c.args).exitCode);
        // The first package stays installed and "TSYROOT" set; nobody stood
        // in the way, so nothing was asked or refused.
        EXPECT_EQ("tsyplugin", InstalledPackages());
        EXPECT_EQ(kDir, Root());
        std::string log = TempLog();
        EXPECT_EQ(
            "", InOrder(log, {"No previous installation found;New install.", "Install Successful",
                              "Errors encoutered during install;Analyzing...",
                              CatalogueText("en", "SID_ZRK_ERR_CORRUPT"), CatalogueText("en", "SID_INSTALL_ERR_ZRK")}))
            << log;
        for (const char* id : {"SID_INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL", "SID_NOT_CONTINUE"})
            EXPECT_EQ(std::string::npos, log.find(CatalogueText("en", id))) << id << "\n" << log;
        ExpectNoLeftovers(true);

        // The cause removed, the same command again.
        Put(kMedia + "\\tsyconsole.zrx", media);
        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        const Machine after = TakeMachine();
        EXPECT_TRUE(clean == after) << MachineDiff(clean, after);
        log = Log(kDir);
        EXPECT_EQ(
            "", InOrder(log, {"No previous installation found;New install.", "Install directory: " + kDir,
                              "Install Successful", "Install Successful", CatalogueText("en", "SID_INSTALL_SUCCESS")}))
            << log;
        ExpectNoLeftovers(false);
    }
}

TEST_F(InstallExe, ARefusedInstallRootNamesTheDirectoryInUse) {
    Put(kMedia + "\\tsyconsole.zrx", "not a bundle");
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    ASSERT_EQ("tsyplugin", InstalledPackages());
    // Another directory than the one the installed package uses: refused.
    ASSERT_EQ(0, Setup({"-s", "-d", "C:\\Elsewhere"}).exitCode);
    EXPECT_EQ("tsyplugin", InstalledPackages());
    EXPECT_EQ(kDir, Root());
    // The rollback took what the run had made there.
    EXPECT_FALSE(Exists("C:\\Elsewhere"));
    const std::string log = TempLog();
    EXPECT_EQ("", InOrder(log, {"The installed packages use the install root " + kDir,
                                "Unable to set ZRK root in ZRK registry;New install failed",
                                CatalogueText("en", "SID_INSTALL_ERR_ZRK_SETREG")}))
        << log;
}

TEST_F(InstallExe, AFailedInstallIsRemovedByTheMediasSetup) {
    const std::string media = Read(kMedia + "\\tsyconsole.zrx");
    Put(kMedia + "\\tsyconsole.zrx", "not a bundle");
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    ASSERT_EQ("tsyplugin", InstalledPackages());

    ASSERT_EQ(0, Setup({"-s", "-r"}).exitCode);
    EXPECT_EQ("", InstalledPackages());
    std::string log = TempLog();
    EXPECT_EQ("", InOrder(log, {"Acquiring target directory from zrk registry;" + kDir,
                                "Performing standard uninstall...", ";Success", "Uninstall Successful"}))
        << log;
    // The package's files went; nothing was made just to be marked, so only
    // what exists is left for the restart.
    // The server was stopped and unregistered by the removal (no version to
    // give it "-k") and by its package's scripts.
    const TreeDigests expected = ExpectTree(
        {{"httpd.ini", Httpd(8000, 8443)},
         {"kxtessald.log", ServerLog({"install", "start"}) + "stop\nuninstall\n" + ServerLog({"stop", "uninstall"})}});
    EXPECT_EQ(expected, DigestTree(*root_, kDir))
        << TreeDiff(expected, DigestTree(*root_, kDir)) << Read(kDir + "\\kxtessald.log");
    const std::vector<std::string> marks = {"C:\\WINDOWS\\TEMP\\tsyinstall.log", kDir};
    EXPECT_EQ(marks, PendingOperations());

    // Nothing waits for a restart: the product installs again at once.
    Put(kMedia + "\\tsyconsole.zrx", media);
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    log = Log(kDir);
    EXPECT_EQ("",
              InOrder(log, {"Install Successful", "Install Successful", CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << log << "\nTEMP:\n"
        << TempLog();
}

TEST_F(InstallExe, AFailedInstallKeepsWhatTheDirectoryHeldBefore) {
    const std::string dir = "C:\\Data";
    struct Case {
        const char* why;
        const char* damaged;
        // The packages' files that stay besides what was there before.
        std::map<std::string, std::string> added;
    } cases[] = {
        {"the first package fails: nothing of the product is left", "tsyplugin.zrk", {}},
        {"the last package fails: the first one's files stay",
         "tsyconsole.zrx",
         {{"kxtessald.exe", Source("packages/tsyplugin/kxtessald.exe")},
          {"kxtessald.log", ServerLog({"install", "start"})},
          {"doc/readme_en.txt", Source("readme_en.txt")},
          {"doc/readme_de.txt", Source("readme_de.txt")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        Put(dir + "\\httpd.ini", "[httpd settings]\r\nPortNumber=9000\r\n; the user's own\r\n");
        // The setup's own working folders, from an earlier life there.
        Put(dir + "\\upgrade\\upgrade.ini", "[upgrade]\r\nversion=6.2\r\n");
        Put(dir + "\\upgrade\\" + kWorkFolderMark, kWorkFolderMarkText);
        Put(dir + "\\safety\\notes.txt", "kept safe");
        Put(dir + "\\safety\\" + kWorkFolderMark, kWorkFolderMarkText);
        Put(dir + "\\letter.txt", "a file of the user's own");
        const TreeDigests before = DigestTree(*root_, dir);
        Put(kMedia + "\\" + c.damaged, "damaged");

        ASSERT_EQ(0, Setup({"-s", "-d", dir}).exitCode);
        TreeDigests expected = before;
        for (const auto& entry : ExpectTree(c.added)) expected[entry.first] = entry.second;
        const TreeDigests actual = DigestTree(*root_, dir, {"tsyinstall.log"});
        EXPECT_EQ(expected, actual) << TreeDiff(expected, actual);
        EXPECT_EQ("", InOrder(TempLog(), {"Install directory: " + dir, CatalogueText("en", "SID_INSTALL_ERR_ZRK")}))
            << TempLog();
        ExpectNoLeftovers(true);
    }
}

TEST_F(InstallExe, AFailedInstallRemovesTheLevelsItMadeAndNoOther) {
    const std::string dir = "C:\\Apps\\Tessaly\\Server";
    struct Case {
        const char* why;
        // What the user has on the way, when anything.
        const char* file;
        const char* directory;
    } cases[] = {
        {"no level of the directory exists", nullptr, nullptr},
        {"a level above holds a user's file", "C:\\Apps\\letter.txt", nullptr},
        {"an empty level above is the user's", nullptr, "C:\\Apps\\Tessaly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        if (c.file != nullptr) Put(c.file, "a file of the user's own");
        if (c.directory != nullptr) fs::create_directories(Host(c.directory));
        Put(kMedia + "\\tsyplugin.zrk", "damaged");
        // A run leaves its trace settings and the registry's own order: the
        // machine after one that failed into a directory of one level.
        ASSERT_EQ(0, Setup({"-s", "-d", "C:\\Elsewhere"}).exitCode);
        ASSERT_FALSE(Exists("C:\\Elsewhere"));
        const Machine expected = TakeMachine();

        ASSERT_EQ(0, Setup({"-s", "-d", dir}).exitCode);
        EXPECT_EQ("", InOrder(TempLog(), {"Install directory: " + dir, CatalogueText("en", "SID_INSTALL_ERR_ZRK")}))
            << TempLog();
        // Both runs put the install root back as they found it.
        const Machine after = TakeMachine();
        EXPECT_TRUE(expected == after) << MachineDiff(expected, after);
    }
}

// A failed new installation puts "TSYROOT" back as it found it (unset on a
// fresh machine) when none of its packages stays installed: the plug-in
// media's bundle run then finds no product, as on a fresh machine, instead
// of installing into the directory that the rollback removed. A package
// left installed keeps the root for the run that completes the
// installation, and a plug-in installs beside it.
TEST_F(InstallExe, AFailedNewInstallationLeavesAPlugInNoDirectoryItRemoved) {
    struct Case {
        const char* why;
        const char* damaged;
        std::string root;
        const char* bundleResult;
        const char* installed;  // after the bundle run
    } cases[] = {
        {"the first package fails: none stays", "tsyplugin.zrk", "<unset>", "SID_INSTALL_ERR_ZRK_CONFLICT", ""},
        {"the last package fails: the first stays", "tsyconsole.zrx", kDir, "SID_INSTALL_SUCCESS",
         "tsyplugin;tsyreports"},
    };
    const std::string plugin = "C:\\plugin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        Put(kMedia + "\\" + c.damaged, "damaged");
        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        ASSERT_EQ("", InOrder(TempLog(), {CatalogueText("en", "SID_INSTALL_ERR_ZRK")})) << TempLog();
        EXPECT_EQ(c.root, Root());
        // The root of an installed package is not even tried.
        EXPECT_EQ(std::string::npos, TempLog().find("Unable to put back the install root")) << TempLog();
        EXPECT_EQ(c.root == kDir, Exists(kDir));

        fs::create_directories(Host(plugin));
        for (const auto& e : fs::directory_iterator(PLUGIN_MEDIA_DIR))
            fs::copy_file(e.path(), Host(plugin) / e.path().filename());
        fs::copy_file(SETUP_EXE, Host(plugin + "\\setup.exe"));
        ::chmod(Host(plugin + "\\setup.exe").c_str(), 0755);
        const Machine before = TakeMachine();
        ASSERT_EQ(0, Setup({"-b"}, plugin + "\\setup.exe").exitCode);
        const std::string log = TempLog();
        const std::string result = CatalogueText("en", c.bundleResult) + "\n";
        EXPECT_EQ(log.size() - result.size(), log.rfind(result)) << log;
        EXPECT_EQ(c.installed, InstalledPackages());
        if (c.root != kDir) {
            // Nothing but the trace settings beside the bundle's setup.exe.
            Machine after = TakeMachine();
            after.files.erase("plugin/kxtrace.ini");
            EXPECT_TRUE(before == after) << MachineDiff(before, after);
        }
    }
}

TEST_F(InstallExe, ADirectoryThatHeldItemsIsFlaggedInSilentMode) {
    const std::string dir = "C:\\Data";
    struct Case {
        const char* why;
        bool holdsItems;
        const char* flag;
    } cases[] = {
        {"an empty directory", false, ""},
        {"a directory with a file of the user's", true, "targetdir=flagged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        fs::create_directories(Host(dir));
        if (c.holdsItems) Put(dir + "\\letter.txt", "a file of the user's own");
        ASSERT_EQ(0, Setup({"-s", "-d", dir}).exitCode);
        ASSERT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
        const std::string list = Read(dir + "\\install.ini");
        EXPECT_EQ(*c.flag != '\0', list.find("targetdir=flagged") != std::string::npos) << list;
        if (!c.holdsItems) {
            EXPECT_EQ(Built("install.ini"), list);
        }
    }
}

// A second package of many files, in a bundle as the media's (its files
// install in name order); setup.exe killed at one moment of the install,
// each moment a test of its own. Up to the first package's scripts a FIFO
// that nobody opens from the other end holds the run at a chosen call: the
// media's first package file (the run stops before it reads any package),
// or the server's record (kxtessald.log, among the product's own files: a
// call of the server blocks before it does anything). So the moment lands
// on one side of the first package's commit whenever the kill comes, the
// killed run makes no call of the server, and the next run's calls are the
// server's only ones.
struct KillMoment {
    const char* name;
    const char* why;
    // The entry of the media (the first package file) or of the install
    // directory (the server's record) made a FIFO, or null.
    const char* fifo;
    // The file whose appearance is the moment: a Windows path, or a file of
    // the big package (its index) in the install directory; with neither,
    // a call of the server, held in the server package's install script.
    const char* file;
    int bigIndex;
    // The packages installed when the run was killed.
    const char* installed;
};

void PrintTo(const KillMoment& moment, std::ostream* out) { *out << moment.why; }

class KilledInstall : public InstallExe, public ::testing::WithParamInterface<KillMoment> {
protected:
    static constexpr int kFiles = 1500;

    // A process of this machine running the program of that file name (its
    // command line names both), or -1 when there is none.
    pid_t Running(const std::string& program) const {
        const std::string name = program + std::string(1, '\0');
        std::error_code error;
        for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
            const std::string pid = it->path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            // Read as C streams do: a process that ends meanwhile reads as
            // an empty command line, never as an exception.
            std::string args;
            if (FILE* in = std::fopen((it->path() / "cmdline").c_str(), "rb")) {
                char buffer[4096];
                size_t n;
                while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) args.append(buffer, n);
                std::fclose(in);
            }
            if (args.find(root_->HostDir()) != std::string::npos && args.find(name) != std::string::npos)
                return std::stoi(pid);
        }
        return -1;
    }
};

TEST_P(KilledInstall, IsFinishedByRunningItAgain) {
    const KillMoment& c = GetParam();
    PutBigConsole(kFiles);
    const std::string fifo = c.fifo ? std::string(c.fifo) : "";
    const std::string kept = fifo.empty() ? "" : Read(fifo);
    if (!fifo.empty()) {
        fs::remove(Host(fifo));
        fs::create_directories(Host(fifo).parent_path());
        ASSERT_EQ(0, ::mkfifo(Host(fifo).c_str(), 0644));
    }
    if (c.file || c.bigIndex > 0) {
        const fs::path moment = Host(c.file ? std::string(c.file) : kDir + "\\" + BigFile(c.bigIndex));
        KillSetupWhen([&] { return fs::exists(moment); });
    } else {
        KillSetupWhen([&] { return Running("kxtessald.exe") > 0; });
    }
    if (!fifo.empty()) {
        // The call of the server that the killed run left held ends, also
        // one that it was starting: none ever writes.
        EndKilledRunsCalls();
        fs::remove(Host(fifo));
        if (kept != "<missing>") Put(fifo, kept);
    }
    if (HasFatalFailure()) return;
    EXPECT_EQ(c.installed, InstalledPackages());
    // Killed before finishing: the package list was never installed.
    ASSERT_FALSE(Exists(kDir + "\\install.ini"));

    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    EXPECT_EQ("tsyconsole;tsyplugin", InstalledPackages());
    const TreeDigests actual = DigestTree(*root_, kDir, {"tsyinstall.log", "big"});
    // The server registered and started as by the uninterrupted run.
    TreeDigests expected = InstalledFiles(Httpd(8000, 8443), ServerLog({"install", "start"}));
    for (const char* console : {"webconsole/", "webconsole/lang/", "webconsole/index.html", "webconsole/console.css",
                                "webconsole/lang/messages_en.txt", "webconsole/lang/messages_de.txt"})
        expected.erase(console);
    expected["install.ini"] = Sha1Of(Read(kMedia + "\\install.ini"));
    EXPECT_EQ(expected, actual) << TreeDiff(expected, actual) << "the server's calls:\n"
                                << Read(kDir + "\\kxtessald.log");
    for (int i = 0; i < kFiles; i += kFiles / 10) EXPECT_EQ(std::to_string(i), Read(kDir + "\\" + BigFile(i)));
    EXPECT_EQ("7.0", RegValue(kProductKey, "version"));
    EXPECT_EQ(kDir, Root());
    EXPECT_EQ("", InOrder(Log(kDir), {"No previous installation found;New install.", "Install Successful",
                                      "Install Successful", CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << Log(kDir);
    ExpectNoLeftovers(false);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Moments, KilledInstall,
    ::testing::Values(
        KillMoment{"RootStored", "the install root stored, the first package about to install",
                   "C:\\media\\tsyplugin.zrk", "C:\\WINDOWS\\kxtzrkreg.ini", 0, ""},
        KillMoment{"FirstPackage", "the first package committed, before its install script ended",
                   "C:\\Program Files\\KX Tessaly\\kxtessald.log", "C:\\WINDOWS\\kxtzrk.db", 0, "tsyplugin"},
        KillMoment{"InTheServersInstallScript", "in the server package's install script",
                   "C:\\Program Files\\KX Tessaly\\kxtessald.log", nullptr, 0, "tsyplugin"},
        KillMoment{"EarlyInTheSecond", "early in the second package", nullptr, nullptr, 75, "tsyplugin"},
        KillMoment{"LateInTheSecond", "late in the second package", nullptr, nullptr, 1125, "tsyplugin"}),
    [](const ::testing::TestParamInfo<KillMoment>& info) { return std::string(info.param.name); });
// clang-format on

// The server package's PostInstall fails (its server program cannot start):
// the run's second install call offers the server package again with the
// web console, and its scripts, left pending, do not run a second time. The
// next run runs them once more, between stopping the server for the upgrade
// and starting it at its end; the mark stays while they fail.
TEST_F(InstallExe, AFailingServerScriptRunsOnceARunAndAgainWithTheNext) {
    // The media's server package, whose program fails to start.
    std::string server = Source("packages/tsyplugin/kxtessald.exe");
    server.replace(server.rfind("exit 0"), 6, "[ \"$*\" != \"-k start\" ]");
    fs::create_directories(Host("C:\\pkgs"));
    const std::string package = zrktest::PackageBuilder(*root_).Package(
        "tsyplugin", "7.0", "%TSYROOT%",
        {{"kxtessald.exe", server, 0755}, {"doc/readme_en.txt", Source("readme_en.txt")},
         {"doc/readme_de.txt", Source("readme_de.txt")}},
        Source("packages/tsyplugin.xml"), "-D 'KX Tessaly server'");
    Put(kMedia + "\\tsyplugin.zrk", Read(package));
    auto marks = [&] {
        const std::string db = Read("C:\\WINDOWS\\kxtzrk.db");
        int n = 0;
        for (size_t at = 0; (at = db.find("<ScriptsPending>", at)) != std::string::npos; ++at) ++n;
        return n;
    };

    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    EXPECT_EQ(ServerLog({"install", "start"}), Read(kDir + "\\kxtessald.log"));
    EXPECT_EQ(1, marks());

    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    EXPECT_EQ(ServerLog({"install", "start", "stop", "uninstall", "install", "start", "install", "start"}),
              Read(kDir + "\\kxtessald.log"));
    EXPECT_EQ(1, marks());
}

// ---------------------------------------------------------------------------
// Corners of single runs: the console's ports, another program's package
// list, a retry into a directory that held items, a lock file left behind,
// help while a run goes on, a present server beside an installation that
// cannot be upgraded. Each is a test of its own, on a fresh machine.

class CornersOfARun : public InstallExe {
protected:
    // The ports in httpd.ini; -1 each when it does not hold both.
    std::pair<int, int> Ports(const std::string& dir) const {
        const std::string httpd = Read(dir + "\\httpd.ini");
        const std::string web = "PortNumber=", ssl = "SSLPortNumber=";
        const size_t w = httpd.find("\n" + web), s = httpd.find("\n" + ssl);
        if (w == std::string::npos || s == std::string::npos) return {-1, -1};
        return {std::atoi(httpd.c_str() + w + 1 + web.size()), std::atoi(httpd.c_str() + s + 1 + ssl.size())};
    }
    // Runs the console setup with the lines typed in; what it showed.
    SetupRun Console(const std::vector<std::string>& lines) {
        SetupRun run;
        {
            HostChild child(Host(kMedia + "\\setup.exe").string(), {"-t"}, {"LANG=C", "LC_ALL=C"});
            for (const std::string& line : lines) child.WriteLine(line);
            child.CloseStdin();
            run.out = child.ReadAll();
            run.exitCode = child.Wait();
        }
        win::testing::ResetMachine();
        return run;
    }
    // A server of the product without its package: "TSYROOT" names its
    // directory, which holds the server program.
    void PresentServer(const std::string& dir) {
        String root(dir.c_str());
        ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
        Server().Put(dir);
    }
};

// The console: a web port typed as the default SSL port, Enter at the SSL port: the SSL port moves on.
TEST_F(CornersOfARun, TheConsolesSslPortMovesOnFromAWebPortTypedAsItsDefault) {
    // Welcome, licence pages, licence, machine name, web port, SSL
    // port, directory, create it, summary.
    SetupRun run = Console({"", "", "", "yes", "", "8443", "", "", "yes", "yes"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    const std::pair<int, int> ports = Ports(kDir);
    EXPECT_EQ(8443, ports.first) << Read(kDir + "\\httpd.ini");
    EXPECT_GT(ports.second, 8443) << Read(kDir + "\\httpd.ini");
    // The summary showed the SSL port that was written.
    EXPECT_NE(std::string::npos,
              run.out.find(CatalogueText("en", "SID_SSL_PORT_NUMBER") + std::to_string(ports.second) + "\n"))
        << run.out;
}

// Another program's install.ini in the directory of a failed install: the removal takes the media's list.
TEST_F(CornersOfARun, ARemovalAfterAFailedInstallTakesTheMediasListOverAnotherProgramsOne) {
    const std::string foreign = "[setup]\r\nproduct=Ledger\r\n\r\n[packages]\r\nledger=1\r\n";
    Put(kData + "\\install.ini", foreign);
    const std::string media = Read(kMedia + "\\tsyconsole.zrx");
    Put(kMedia + "\\tsyconsole.zrx", "not a bundle");
    ASSERT_EQ(0, Setup({"-s", "-d", kData}).exitCode);
    ASSERT_EQ("tsyplugin", InstalledPackages());
    Put(kMedia + "\\tsyconsole.zrx", media);

    ASSERT_EQ(0, Setup({"-s", "-r"}).exitCode);
    EXPECT_EQ("", InstalledPackages());
    EXPECT_FALSE(Exists(kData + "\\kxtessald.exe"));
    // The other program's file is neither read as the product's nor
    // left for the restart to delete.
    EXPECT_EQ(foreign, Read(kData + "\\install.ini"));
    EXPECT_EQ((std::vector<std::string>{"C:\\WINDOWS\\TEMP\\tsyinstall.log", kData}), PendingOperations());
    const std::string log = TempLog();
    EXPECT_EQ("",
              InOrder(log, {"Acquiring target directory from zrk registry;" + kData, "Performing standard uninstall...",
                            ";Success", "Uninstall Successful", CatalogueText("en", "SID_UNINSTALL_SUCCESS")}))
        << log;
}

// A failed install into a directory that held items, run again: the package list keeps the flag.
TEST_F(CornersOfARun, ARetryIntoADirectoryThatHeldItemsKeepsTheFlagInThePackageList) {
    // The package list that an uninterrupted installation there leaves.
    Put(kData + "\\letter.txt", "a file of the user's own");
    ASSERT_EQ(0, Setup({"-s", "-d", kData}).exitCode);
    const std::string flagged = Read(kData + "\\install.ini");
    ASSERT_NE(std::string::npos, flagged.find("targetdir=flagged")) << flagged;
    FreshMachine();

    Put(kData + "\\letter.txt", "a file of the user's own");
    const std::string media = Read(kMedia + "\\tsyconsole.zrx");
    Put(kMedia + "\\tsyconsole.zrx", "not a bundle");
    ASSERT_EQ(0, Setup({"-s", "-d", kData}).exitCode);
    ASSERT_EQ("tsyplugin", InstalledPackages());
    Put(kMedia + "\\tsyconsole.zrx", media);
    ASSERT_EQ(0, Setup({"-s", "-d", kData}).exitCode);
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    EXPECT_EQ(flagged, Read(kData + "\\install.ini"));
    EXPECT_EQ("a file of the user's own", Read(kData + "\\letter.txt"));
}

// A read-only lock file left behind while no setup runs: taken over, the run installs.
TEST_F(CornersOfARun, AReadOnlyLockFileLeftBehindIsTakenOver) {
    Put(kSetupLock, "");
    ASSERT_EQ(0, ::chmod(Host(kSetupLock).c_str(), 0444));
    SetupRun run = SetupWithErr({"-s"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.err);
    ExpectFreshInstall();
}

// A lock file that cannot be opened at all: its path in a clear error, not busy, nothing changed.
TEST_F(CornersOfARun, ALockFileThatCannotBeOpenedIsNamedAndNothingChanges) {
    fs::create_directories(Host(kSetupLock + "\\inside"));
    const TreeDigests drive = DigestTree(*root_, "C:\\");
    const std::string registry = Slurp(root_->HostDir() + "/system.reg");
    SetupRun run = SetupWithErr({"-s"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(CatalogueText("en", "SID_SETUP_LOCK_UNUSABLE") + kSetupLock + "\n", run.err);
    EXPECT_EQ(WithTraceSettings(drive, "media/"), DigestTree(*root_, "C:\\"));
    EXPECT_EQ(registry, Slurp(root_->HostDir() + "/system.reg"));
    EXPECT_EQ("", InstalledPackages());
}

// Help while a console install waits: the install's log gets nothing of it.
TEST_F(CornersOfARun, HelpWhileAConsoleInstallWaitsLeavesItsLogAlone) {
    HostChild waiting(Host(kMedia + "\\setup.exe").string(), {"-t"});
    std::string line;
    ASSERT_TRUE(waiting.ReadLine(line));
    ASSERT_EQ(CatalogueText("en", "SID_WELCOME"), line);
    const std::string waitingLog = Read("C:\\WINDOWS\\TEMP\\tsyinstall.log");
    ASSERT_NE("<missing>", waitingLog);

    std::string help;
    for (int n = 1; n <= 27; ++n) help += CatalogueText("en", "SID_CMD_HELP" + std::to_string(n)) + "\n";
    help += "\n\n\n" + CatalogueText("en", "SID_PRESS_ENTER_TO_FINISH") + "\n";
    SetupRun run = SetupWithErr({"-h"});
    EXPECT_EQ(help, run.out);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(waitingLog, Read("C:\\WINDOWS\\TEMP\\tsyinstall.log"));

    // The install goes on (the end of its input refuses the licence)
    // and its log holds its own lines alone.
    waiting.CloseStdin();
    waiting.ReadAll();
    EXPECT_EQ(0, waiting.Wait());
    win::testing::ResetMachine();
    EXPECT_EQ(0u, Read("C:\\WINDOWS\\TEMP\\tsyinstall.log").find(waitingLog)) << TempLog();
    const std::string log = TempLog();
    EXPECT_EQ("", InOrder(log, {"Proceeding with Text Install ...", CatalogueText("en", "SID_INSTALL_FAIL_AGREEMENT")}))
        << log;
}

// A present server beside an installation of version 2.0: both servers run again.
TEST_F(CornersOfARun, APresentServerBesideAVersion20InstallationRunsAgainWithIt) {
    EarlierProductKey("2.0");
    PresentServer("C:\\Srv");
    const TreeDigests drive = DigestTree(*root_, "C:\\", {"WINDOWS"});
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    // The present server stopped at start-up and started again; the
    // 2.0 server, never stopped, registered and started as before.
    EXPECT_EQ(Server().Run("C:\\Srv", "stop") + Server().Run(kOld, "install") + Server().Run(kOld, "start") +
                  Server().Run("C:\\Srv", "start"),
              Server().TakeRuns());
    EXPECT_EQ(WithTraceSettings(drive, "media/"), DigestTree(*root_, "C:\\", {"WINDOWS"}));
    EXPECT_EQ("", InstalledPackages());
    EXPECT_EQ("C:\\Srv", Root());
    const std::string log = TempLog();
    EXPECT_EQ("", InOrder(log, {"Previous installation found;2.0;Upgrade install",
                                CatalogueText("en", "SID_UPGRADE_INSTALL_NOT_POSSIBLE")}))
        << log;
}

}  // namespace
