// The record of an unfinished upgrade of an installation from before the
// package manager, and the backup it protects, through the built setup.exe
// on fresh machines: a record that cannot be used stops every run before it
// changes anything; every record the setup writes is taken up; a backup
// that fails stops the upgrade before it changes anything.
#include "installexe.h"

namespace {

const std::string kRecord = "C:\\WINDOWS\\tsyupgrade.ini";

class UpgradeRecord : public InstallExe {
protected:
    // The machine without what every run adds whatever it does: the trace
    // settings beside setup.exe and the temporary directory's log.
    Machine Taken() const {
        Machine m = TakeMachine();
        for (auto it = m.files.begin(); it != m.files.end();)
            it = it->first.rfind("media/kxtrace", 0) == 0 || it->first.rfind("WINDOWS/TEMP/", 0) == 0 ? m.files.erase(it)
                                                                                                   : std::next(it);
        return m;
    }
    // The refusal's log line and result text.
    std::string Refusal(const std::string& log) const {
        const std::string head = "The record " + kRecord + " of an unfinished upgrade cannot be used, ";
        const size_t at = log.find(head);
        if (at == std::string::npos) return "<no refusal>";
        return log.substr(at + head.size(), log.find('\n', at) - at - head.size());
    }
    // The machine as the upgrades below compare it: the earlier server
    // (which records every call in its own log, which the backup copies)
    // marked, its logs left out.
    Machine Upgrading() const {
        Machine m = MarkingStandInServer(Taken());
        for (const char* log : {"kxtessald.log", "safety/kxtessald.log"})
            m.files.erase("Program Files/KX Tessaly/" + std::string(log));
        return m;
    }
    static std::string RefusalText() { return CatalogueText("en", "SID_UPGRADE_RECORD_UNUSABLE") + " " + kRecord; }
    // The refusal's text where the earlier installation's backup folder
    // exists: copy it back before the record is moved away.
    static std::string BackupText(const std::string& dir) {
        return CatalogueText("en", "SID_UPGRADE_RECORD_BACKUP") + " " + kRecord + "\n" +
               CatalogueText("en", "SID_UPGRADE_RECORD_BACKUP_FOLDER") + " " + dir + "\\safety\\";
    }
};

// A record that cannot be used, as one test of its own.
struct UnusableRecord {
    const char* name;
    const char* why;
    std::string record;
    std::string reason;  // the start of the log's reason
    bool userFolder;     // kData holds a file of the user's, and a safety folder
    bool held;           // another program holds the record open, sharing denied
    bool everyKindOfRun;  // else a silent install and a silent removal
    std::string backup;  // holds the earlier installation and its backup folder; "": none
};

void PrintTo(const UnusableRecord& record, std::ostream* out) { *out << record.why; }

std::vector<UnusableRecord> UnusableRecords() {
    const std::string whole = "[upgrade]\r\nbackup=100\r\ndirectory=" + kDir +
                              "\r\npackages=__no_packages__\r\nversion=5.6\r\n";
    auto without = [&](const std::string& key) {
        std::string text = whole;
        const size_t at = text.find("\r\n" + key + "=");
        if (at != std::string::npos) text.erase(at + 2, text.find("\r\n", at + 2) - at);
        return text;
    };
    auto with = [&](const std::string& key, const std::string& value) {
        return without(key) + key + "=" + value + "\r\n";
    };
    return {
        {"EmptyFile", "an empty file", "", "it names no full directory", false, false, false, ""},
        {"Garbage", "garbage", "\x89PNG\r\n\x1a\n\xff\xfe[[[ =;\r\n", "it names no full directory", false, false,
         true, ""},
        {"NoDirectory", "no directory", without("directory"), "it names no full directory", false, false, false, ""},
        {"NoPackageList", "no package list", without("packages"), "it lists no packages", false, false, false, ""},
        {"AVersionOfThePackageManager", "a version the package manager installed", with("version", "7.0"),
         "its version 7.0 was never", false, false, false, ""},
        {"AnUnknownBackupOutcome", "a backup outcome the setup never records", with("backup", "7"),
         "its backup 7 is none", false, false, false, ""},
        {"AnUnknownRestoreMark", "a restore mark the setup never writes", with("restore", "yes"),
         "its restore yes is none", false, false, false, ""},
        {"AMissingDirectory", "a directory that does not exist", with("directory", "C:\\Gone"),
         "C:\\Gone holds neither", false, false, false, ""},
        {"AUsersFolderWithASafetyFolder", "a user's folder with a safety folder", with("directory", kData),
         kData + " holds neither", true, false, false, ""},
        {"HeldOpenByAnotherProgram", "a whole record held open by another program", whole, "", false, true, false,
         ""},
        // The product key's directory holds the backup.
        {"AnEmptyFileOverAnInstallationWithItsBackup", "an empty file over an installation with its backup", "",
         "it names no full directory", false, false, false, kDir},
        {"AUsersFolderAndTheInstallationsBackup",
         "a user's folder with a safety folder, and the installation's backup", with("directory", kData),
         kData + " holds neither", true, false, false, kDir},
        // The record's directory holds the installation and its backup.
        {"AnUnknownBackupOutcomeWithTheBackupElsewhere",
         "a backup outcome the setup never records, with the backup elsewhere",
         "[upgrade]\r\nbackup=7\r\ndirectory=" + kOld + "\r\npackages=__no_packages__\r\nversion=5.6\r\n",
         "its backup 7 is none", false, false, false, kOld},
    };
}

class UnusableUpgradeRecord : public UpgradeRecord, public ::testing::WithParamInterface<UnusableRecord> {};

// Each record stops every kind of run before it changes anything or calls
// a server, and the log says why; the record and the backup stay. The text
// speaks of the earlier installation's backup folder where there is one,
// to be copied back before the record is moved away; a record that cannot
// be read is one that could not be read, not one that cannot be used.
TEST_P(UnusableUpgradeRecord, StopsEveryRunAndChangesNothing) {
    const UnusableRecord& c = GetParam();
    struct Run {
        std::vector<std::string> args;
        std::vector<std::string> input;
    };
    const std::vector<Run> silent = {{{"-s"}, {}}, {{"-s", "-r"}, {}}};
    // Every kind of run, for one record.
    const std::vector<Run> every = {{{"-s"}, {}},        {{"-s", "-n"}, {}},         {{"-t"}, {"", "", "", "yes", ""}},
                                    {{"-b"}, {}},        {{"-s", "-r"}, {}},         {{"-t", "-r"}, {"yes", ""}}};
    Old56(kDir);
    if (c.userFolder) {
        Put(kData + "\\notes.txt", "the user's notes");
        Put(kData + "\\safety\\notes.txt", "the user's copy of the notes");
    }
    if (!c.backup.empty()) {
        Server().Put(c.backup);
        Server().Put(c.backup + "\\safety");
    }
    Put(kRecord, c.record);
    FILE* held = nullptr;
    if (c.held) {
        held = win::_fsopen(kRecord.c_str(), "rb", win::_SH_DENYRW);
        ASSERT_NE(nullptr, held);
    }
    Server().TakeRuns();
    const Machine before = Taken();
    const std::string text = c.held             ? CatalogueText("en", "SID_INSTALL_READ_FAILED") + " " + kRecord
                             : !c.backup.empty() ? BackupText(c.backup)
                                                 : RefusalText();
    for (const Run& run : c.everyKindOfRun ? every : silent) {
        SCOPED_TRACE(run.args[0] + (run.args.size() > 1 ? " " + run.args[1] : ""));
        const SetupRun done = Setup(run.args, "", "", false, run.input);
        EXPECT_EQ(0, done.exitCode);
        const std::string log = TempLog();
        if (c.held) {
            EXPECT_NE(std::string::npos, log.find("Unable to read " + kRecord + ";Failure\n")) << log;
        } else {
            EXPECT_EQ(0u, Refusal(log).find(c.reason)) << log;
            EXPECT_NE(std::string::npos, Refusal(log).find(";Failure")) << log;
        }
        EXPECT_NE(std::string::npos, log.find(text + "\n")) << log;
        // The backup folder only where it exists.
        EXPECT_EQ(!c.backup.empty(), log.find("safety\\") != std::string::npos) << log;
        if (run.args[0] == "-t") {
            EXPECT_NE(std::string::npos, done.out.find(text)) << done.out;
        }
        const Machine after = Taken();
        EXPECT_TRUE(before == after) << MachineDiff(before, after);
        EXPECT_EQ("", Server().TakeRuns());
        EXPECT_EQ("", InstalledPackages());
    }
    if (held != nullptr) win::fclose(held);
}

INSTANTIATE_TEST_SUITE_P(Records, UnusableUpgradeRecord, ::testing::ValuesIn(UnusableRecords()),
                         [](const ::testing::TestParamInfo<UnusableRecord>& info) { return info.param.name; });

// An upgrade that replaces the 5.6 installation by a new one in another
// directory (option n), killed once finishing has deleted the 5.6 product
// key: its record names the 5.6 directory, which holds the 5.6 server and
// its backup, and the same command finishes the upgrade.
TEST_F(UpgradeRecord, ARecordLeftAfterFinishingDeletedTheProductKeyIsTakenUp) {
    const std::vector<std::string> args = {"-s", "-n", "-d", kData};
    auto taken = [&] {
        Machine m = MarkingStandInServer(TakeMachine());
        m.files.erase("Data/kxtessald.log");
        for (auto it = m.files.begin(); it != m.files.end();)
            it = it->first.rfind("WINDOWS/TEMP/", 0) == 0 || it->first == "WINDOWS/tsysetup.lck" ? m.files.erase(it)
                                                                                                : std::next(it);
        return m;
    };
    Old56(kOld);
    ASSERT_EQ(0, Setup(args).exitCode);
    const Machine upgraded = taken();

    FreshMachine();
    Old56(kOld);
    const std::string registry = root_->HostDir() + "/system.reg";
    KillSetupWhen(
        [&] {
            return Exists(kRecord) && Exists(kData + "\\VERSION") &&
                   ReadHostFile(registry).find("Tessaly\\5.6]") == std::string::npos;
        },
        {}, args);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Exists(kRecord));

    ASSERT_EQ(0, Setup(args).exitCode);
    const std::string log = Log(kData);
    EXPECT_EQ("", InOrder(log, {"The upgrade of 5.6 in " + kOld + " did not finish;Resuming",
                                CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << log;
    const Machine after = taken();
    EXPECT_TRUE(upgraded == after) << MachineDiff(upgraded, after);
}

// A rollback killed once it removed the upgrade's packages (the server
// program with them) and before the restore put the 5.6 server back: the
// record's directory holds that server only in its backup, and the next run
// takes the record up and finishes the upgrade.
TEST_F(UpgradeRecord, ARecordWhoseServerIsOnlyInTheBackupIsTakenUp) {
    // A large file that the restore copies before the server program.
    auto prepare = [&] {
        Old56(kDir);
        Put(kDir + "\\archive.dat", std::string(8 << 20, 'a'));
    };
    // The package database in the order the packages were added: the next
    // run adds again those the killed rollback removed.
    auto taken = [&] {
        Machine m = MarkingStandInServer(TakeMachine());
        m.files.erase("Program Files/KX Tessaly/kxtessald.log");
        m.files.erase("WINDOWS/kxtzrk.db");
        for (auto it = m.files.begin(); it != m.files.end();)
            it = it->first.rfind("WINDOWS/TEMP/", 0) == 0 || it->first == "WINDOWS/tsysetup.lck" ||
                         it->first.rfind("WINDOWS/tsyupgrade.ini.", 0) == 0
                     ? m.files.erase(it)
                     : std::next(it);
        return m;
    };
    prepare();
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine upgraded = taken();

    FreshMachine();
    prepare();
    const std::string media = Read(kMedia + "\\install.ini");
    BreakUpgrade();
    KillSetupWhen([&] {
        return TempLog().find("Removing the packages of the failed upgrade.") != std::string::npos &&
               !Exists(kDir + "\\kxtessald.exe");
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Exists(kRecord));
    ASSERT_TRUE(Exists(kDir + "\\safety\\kxtessald.exe"));

    Put(kMedia + "\\install.ini", media);
    fs::remove(Host(kMedia + "\\broken.zrk"));
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    EXPECT_EQ("", InOrder(Log(kDir), {"The upgrade of 5.6 in " + kDir + " did not finish;Resuming",
                                      CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << Log(kDir);
    const Machine after = taken();
    EXPECT_TRUE(upgraded == after) << MachineDiff(upgraded, after);
    EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
}

// A settings file that a folder keeps from being saved, or whose save's
// open fails once, as one test of its own.
struct BlockedSettings {
    const char* name;
    const char* why;
    bool old56;
    std::vector<std::string> args;
    std::string blocked;  // in the install directory
    std::string cause;    // the folder made for it there; "": its save's open fails
    const char* result;
    bool repair = false;  // this version installed first: the run repairs it
};

void PrintTo(const BlockedSettings& settings, std::ostream* out) { *out << settings.why; }

class UnsavedSettings : public UpgradeRecord, public ::testing::WithParamInterface<BlockedSettings> {
protected:
    // The registry as the machine saves it; the package manager's file of
    // named values, which a rollback leaves with "TSYROOT" unset.
    Machine Taken() const {
        Machine m = MarkingStandInServer(TakeMachine());
        m.files.erase("WINDOWS/kxtzrkreg.ini");
        for (auto it = m.files.begin(); it != m.files.end();)
            it = it->first.rfind("media/kxtrace", 0) == 0 || it->first.rfind("WINDOWS/TEMP/", 0) == 0 ? m.files.erase(it)
                                                                                                   : std::next(it);
        return m;
    }
    void Prepare(const BlockedSettings& c) {
        if (c.old56) Old56(kDir);
        if (c.repair) ASSERT_EQ(0, Setup({"-s"}).exitCode);
        Installation::SetRegistryValues("SOFTWARE\\Kestmoor", DynStringList(), DynStringList());
    }
    // The fault that fails the open of the save of `file` once: each open of
    // the run fails in turn on the prepared machine until one is that save's
    // (its log line tells); the machine is put back afterwards.
    std::string OpenOfTheSave(const BlockedSettings& c, const std::string& file) {
        MachineCopy machine(*root_);
        machine.Save();
        const std::string counts = root_->HostDir() + "/counts.txt";
        EXPECT_EQ(0, Setup(c.args, "", "", false, {}, {"WIN_FAULT_COUNTS=" + counts}).exitCode);
        std::string found;
        for (int n = 1; n <= CountedCalls(counts, "open") && found.empty(); ++n) {
            machine.Restore();
            const std::string fault = "WIN_FAULT=open:" + std::to_string(n) + ":5";
            EXPECT_EQ(0, Setup(c.args, "", "", false, {}, {fault}).exitCode);
            if (TempLog().find("Unable to write " + file + ";Failure\n") != std::string::npos) found = fault;
        }
        machine.Restore();
        Server().TakeRuns();
        return found;
    }
};

// httpd.ini or upgrade.ini that cannot be saved (a folder in the way, or
// the open of its save failing once) stops the run with the result that
// names what could not be written, and its rollback leaves the machine as
// it was; without the cause the same command installs as if nothing had
// happened.
TEST_P(UnsavedSettings, StopTheRun) {
    const BlockedSettings& c = GetParam();
    // A repair's rollback registers and starts the installed server again,
    // which its own log records.
    auto taken = [&] {
        Machine m = Taken();
        if (c.repair) m.files.erase("Program Files/KX Tessaly/kxtessald.log");
        return m;
    };
    // What the run leaves without the cause.
    Prepare(c);
    ASSERT_EQ(0, Setup(c.args).exitCode);
    const Machine clean = taken();

    FreshMachine();
    Prepare(c);
    const std::string blocker = kDir + "\\" + c.blocked;
    std::vector<std::string> fault;
    if (c.cause.empty()) {
        fault.push_back(OpenOfTheSave(c, blocker));
        ASSERT_NE("", fault.back()) << "no open of the run is the save of " << blocker;
    } else {
        fs::create_directories(Host(blocker + "\\in the way"));
    }
    // An upgrade folder of an earlier run of the setup's, never the user's.
    if (c.cause == "upgrade") Put(kDir + "\\upgrade\\" + kWorkFolderMark, kWorkFolderMarkText);
    const Machine before = taken();
    const std::string packages = InstalledPackages();
    const std::string root = Root();
    const std::string serverLog = Read(kDir + "\\kxtessald.log");
    Server().TakeRuns();
    ASSERT_EQ(0, Setup(c.args, "", "", false, {}, fault).exitCode);
    const std::string log = TempLog();
    // The text of a result for what could not be written ends in its path.
    const std::string text =
        CatalogueText("en", c.result) + (std::string(c.result) == "SID_INSTALL_WRITE_FAILED" ? " " + blocker : "");
    EXPECT_EQ("", InOrder(log, {"Unable to write " + blocker + ";Failure", text})) << log;
    const Machine after = taken();
    EXPECT_TRUE(before == after) << MachineDiff(before, after);
    EXPECT_EQ(packages, InstalledPackages());
    EXPECT_EQ(root, Root());
    if (c.repair) {
        EXPECT_EQ(serverLog + ServerLog({"stop", "uninstall", "install", "start"}), Read(kDir + "\\kxtessald.log"));
    }

    if (!c.cause.empty()) fs::remove_all(Host(kDir + "\\" + c.cause));
    ASSERT_EQ(0, Setup(c.args).exitCode);
    const Machine cured = taken();
    EXPECT_TRUE(clean == cured) << MachineDiff(clean, cured);
}

INSTANTIATE_TEST_SUITE_P(Files, UnsavedSettings,
                         ::testing::Values(BlockedSettings{"HttpdIniOfANewInstallation",
                                                           "httpd.ini of a new installation",
                                                           false,
                                                           {"-s", "-p", "9000"},
                                                           "httpd.ini",
                                                           "httpd.ini",
                                                           "SID_INSTALL_WRITE_FAILED"},
                                           BlockedSettings{"HttpdIniOf56Kept",
                                                           "httpd.ini of 5.6 kept",
                                                           true,
                                                           {"-s"},
                                                           "httpd.ini",
                                                           "httpd.ini",
                                                           "SID_INSTALL_WRITE_FAILED"},
                                           BlockedSettings{"HttpdIniOf56Replaced",
                                                           "httpd.ini of 5.6 replaced",
                                                           true,
                                                           {"-s", "-n"},
                                                           "httpd.ini",
                                                           "httpd.ini",
                                                           "SID_INSTALL_WRITE_FAILED"},
                                           BlockedSettings{"HttpdIniOf56KeptWhoseOpenFails",
                                                           "httpd.ini of 5.6 kept, the open of its save failing",
                                                           true,
                                                           {"-s"},
                                                           "httpd.ini",
                                                           "",
                                                           "SID_INSTALL_WRITE_FAILED"},
                                           BlockedSettings{"HttpdIniOfARepairWhoseOpenFails",
                                                           "httpd.ini of a repair, the open of its save failing",
                                                           false,
                                                           {"-s"},
                                                           "httpd.ini",
                                                           "",
                                                           "SID_INSTALL_WRITE_FAILED",
                                                           true},
                                           BlockedSettings{"UpgradeIniOf56Kept",
                                                           "upgrade.ini of 5.6 kept",
                                                           true,
                                                           {"-s"},
                                                           "upgrade\\upgrade.ini",
                                                           "upgrade",
                                                           "SID_INSTALL_WRITE_FAILED"}),
                         [](const ::testing::TestParamInfo<BlockedSettings>& info) { return info.param.name; });

// A read-only httpd.ini of an upgraded 5.6 installation is written all the
// same, as VERSION is.
TEST_F(UpgradeRecord, AReadOnlySettingsFileIsWrittenAllTheSame) {
    Old56(kDir);
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const std::string httpd = Read(kDir + "\\httpd.ini");
    ASSERT_EQ(0, ::chmod(Host(kDir + "\\httpd.ini").c_str(), 0444));
    fs::remove(Host(kDir + "\\tsyinstall.log"));
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    EXPECT_NE(std::string::npos, Log(kDir).find(CatalogueText("en", "SID_INSTALL_SUCCESS"))) << TempLog();
    EXPECT_EQ(Httpd(8100, 8443), httpd);
    EXPECT_EQ(httpd, Read(kDir + "\\httpd.ini"));
}

// The backup of the 5.6 installation (with a file of 8 MiB) failing, as one
// test of its own.
struct FailedBackup {
    const char* name;
    const char* why;
    std::vector<std::string> args;
    std::vector<std::string> input;
    bool server;  // the server program held by another program, else a write failing
    bool full;    // every write from the failing one on fails
    bool broken;  // a third package that cannot be read
};

void PrintTo(const FailedBackup& backup, std::ostream* out) { *out << backup.why; }

const FailedBackup kFailedBackups[] = {
    {"AWriteWithALaterPackageFailing", "one write failing, a later package failing", {"-s"}, {}, false, false, true},
    {"AWriteWithoutTheEarlierSettings", "one write failing, without the earlier settings", {"-s", "-n"}, {}, false,
     false, false},
    {"AWriteInTheConsole", "one write failing, in the console", {"-t"}, {"", "yes", "yes", "yes", "", "", "yes", ""},
     false, false, false},
    {"TheServerProgramHeld", "the server program held by another program", {"-s"}, {}, true, false, false},
    {"TheDiskFull", "the disk full from a write of the backup on", {"-s"}, {}, false, true, false},
};

class FailedBackups : public UpgradeRecord, public ::testing::WithParamInterface<FailedBackup> {};

// One failed write in the middle of the big file (with a later failure
// waiting, and in the console), the server program held by another program,
// and a disk that stays full from a write of the backup on. Without a whole
// copy of every file the upgrade stops before it changes anything: the
// part-way backup and the record go, the machine is as it was but for the
// earlier server's own log, and the same command without the fault leaves
// the machine of an upgrade without a fault.
TEST_P(FailedBackups, StopTheUpgradeBeforeAnyChange) {
    const FailedBackup& c = GetParam();
    const std::string big = kDir + "\\data\\archive.dat";
    const std::string server = kDir + "\\kxtessald.exe";
    auto prepare = [&] {
        Old56(kDir);
        Put(big, std::string(8 << 20, 'a'));
    };
    prepare();
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine upgraded = Upgrading();

    std::vector<std::string> env = {"WIN_TIMEOUT_SCALE=0.01"};
    if (!c.server) {
        // The failing write lies inside the backup's copy of the big file:
        // the console run declined at its summary writes little but that
        // copy and its restore (the same again), so a quarter of its writes
        // falls into the copy, after the run's first few writes.
        FreshMachine();
        prepare();
        const std::string counts = root_->HostDir() + "/counts.txt";
        ASSERT_EQ(0, Setup({"-t"}, "", "", false, {"", "yes", "yes", "yes", "", "", "no", ""},
                           {"WIN_FAULT_COUNTS=" + counts})
                         .exitCode);
        const std::string tally = ReadHostFile(counts);
        const int inCopy = std::atoi(tally.c_str() + tally.find("write ") + 6) / 4;
        env.push_back("WIN_FAULT=write:" + std::to_string(inCopy) + ":28" + (c.full ? ":0" : ""));
    }
    FreshMachine();
    prepare();
    if (c.broken) BreakUpgrade();
    const Machine before = Upgrading();
    FILE* held = c.server ? win::_fsopen(server.c_str(), "rb", win::_SH_DENYRW) : nullptr;
    const SetupRun failed = Setup(c.args, "", "", false, c.input, env);
    if (held != nullptr) win::fclose(held);
    ASSERT_EQ(0, failed.exitCode);
    const std::string log = TempLog();
    // A full disk takes the log's lines too.
    if (!c.full) {
        EXPECT_NE(std::string::npos, log.find("Unable to copy " + (c.server ? server : big) + " to ")) << log;
        EXPECT_NE(std::string::npos, log.find(CatalogueText("en", "SID_UPGRADE_BACKUP_FAILED") + "\n")) << log;
    }
    if (c.args[0] == "-t") {
        EXPECT_NE(std::string::npos, failed.out.find(CatalogueText("en", "SID_UPGRADE_BACKUP_FAILED"))) << failed.out;
    }
    const Machine after = Upgrading();
    EXPECT_TRUE(before == after) << MachineDiff(before, after) << log;
    EXPECT_EQ("", InstalledPackages());

    if (c.broken) {
        fs::remove(Host(kMedia + "\\broken.zrk"));
        Put(kMedia + "\\install.ini", Built("install.ini"));
    }
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const std::string next = Log(kDir);
    EXPECT_NE(std::string::npos, next.find(CatalogueText("en", "SID_INSTALL_SUCCESS"))) << next;
    const Machine again = Upgrading();
    EXPECT_TRUE(upgraded == again) << MachineDiff(upgraded, again);
}

INSTANTIATE_TEST_SUITE_P(Backups, FailedBackups, ::testing::ValuesIn(kFailedBackups),
                         [](const ::testing::TestParamInfo<FailedBackup>& info) { return info.param.name; });

// The setup's backup that a run cannot delete to the end (one deletion
// failing): after a rollback that restored the installation from it, and
// after a backup that failed. What stays of it stays with the record, which
// tells the next run that the backup is no longer one to keep; the next run
// then upgrades as a run without the fault. Each deletion near the end of
// the run fails in turn.
TEST_F(UpgradeRecord, ABackupThatCannotBeDeletedStaysWithTheRecord) {
    struct Case {
        const char* why;
        bool held;  // the server program held, so the backup fails; else a later package fails
    } cases[] = {
        {"deleting the backup that the rollback restored", false},
        {"deleting a backup that failed", true},
    };
    const std::string safety = kDir + "\\safety";
    Old56(kDir);
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine upgraded = Upgrading();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string media = Read(kMedia + "\\install.ini");
        // The run that fails, on a fresh machine; `counts` names the file of
        // its counted calls.
        auto failing = [&](std::vector<std::string> env, const char* counts = nullptr) {
            FreshMachine();
            if (counts != nullptr) env.push_back(std::string("WIN_FAULT_COUNTS=") + root_->HostDir() + "/" + counts);
            Old56(kDir);
            if (!c.held) BreakUpgrade();
            FILE* held = c.held ? win::_fsopen((kDir + "\\kxtessald.exe").c_str(), "rb", win::_SH_DENYRW) : nullptr;
            std::vector<std::string> all = env;
            all.push_back("WIN_TIMEOUT_SCALE=0.01");
            EXPECT_EQ(0, Setup({"-s"}, "", "", false, {}, all).exitCode);
            if (held != nullptr) win::fclose(held);
        };
        failing({}, "counts.txt");
        EXPECT_FALSE(Exists(safety));
        EXPECT_FALSE(Exists(kRecord));
        const int unlinks = CountedCalls(root_->HostDir() + "/counts.txt", "unlink");
        ASSERT_LT(9, unlinks);
        // The backup's files, its mark, the record and the temporary
        // package list are the run's last deletions.
        int kept = 0;
        for (int n = unlinks - 9; n < unlinks; ++n) {
            SCOPED_TRACE("unlink " + std::to_string(n));
            failing({"WIN_FAULT=unlink:" + std::to_string(n) + ":5"});
            if (Exists(safety)) {
                ++kept;
                EXPECT_TRUE(Exists(kRecord));
            }
            if (!c.held) {
                Put(kMedia + "\\install.ini", media);
                fs::remove(Host(kMedia + "\\broken.zrk"));
            }
            ASSERT_EQ(0, Setup({"-s"}).exitCode);
            EXPECT_NE(std::string::npos, Log(kDir).find(CatalogueText("en", "SID_INSTALL_SUCCESS"))) << Log(kDir);
            const Machine after = Upgrading();
            EXPECT_TRUE(upgraded == after) << MachineDiff(upgraded, after);
        }
        EXPECT_LT(0, kept);
    }
}

// One failed call at the start of the backup (the look at its place, the
// record, the folder's creation), a row per kind: whatever the run ends
// with, it leaves no file where the backup's folder belongs and no step
// meets what it takes for granted; the run upgrades, or the same command
// without the fault then does, to the machine of an upgrade without a
// fault.
struct BackupStartFault {
    const char* kind;
    // The calls of the kind failed, from the last before the backup's place
    // is looked at on.
    int window;
};

void PrintTo(const BackupStartFault& fault, std::ostream* out) { *out << fault.kind; }

class FailedBackupStart : public UpgradeRecord, public ::testing::WithParamInterface<BackupStartFault> {};

TEST_P(FailedBackupStart, NeverBlocksTheNextRun) {
    const BackupStartFault& c = GetParam();
    const std::string place = kDir + "\\safety";
    Old56(kDir);
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine upgraded = Upgrading();

    // The calls a run makes up to the look at the backup's place: those of
    // a run that a folder of the user's there stops.
    FreshMachine();
    Old56(kDir);
    Put(place + "\\notes.txt", "the user's");
    const std::string counts = root_->HostDir() + "/counts.txt";
    ASSERT_EQ(0, Setup({"-s"}, "", "", false, {}, {"WIN_FAULT_COUNTS=" + counts}).exitCode);
    std::istringstream tally(ReadHostFile(counts));
    int first = 0;
    for (std::string name; tally >> name >> first && name != c.kind;) {}
    first = std::max(1, first - 1);

    for (int n = first; n < first + c.window; ++n) {
        const std::string fault = std::string(c.kind) + ":" + std::to_string(n) + ":" + (c.kind[0] == 'm' ? "28" : "5");
        SCOPED_TRACE(fault);
        FreshMachine();
        Old56(kDir);
        const SetupRun faulted = Setup({"-s"}, "", "", true, {}, {"WIN_FAULT=" + fault});
        ASSERT_EQ(0, faulted.exitCode);
        EXPECT_EQ(std::string::npos, faulted.err.find("ASSERT")) << faulted.err;
        EXPECT_FALSE(fs::is_regular_file(Host(place))) << TempLog();
        // A run that met no step the fault stopped upgraded already.
        if (Log(kDir).find(CatalogueText("en", "SID_INSTALL_SUCCESS")) == std::string::npos) {
            const SetupRun again = SetupWithErr({"-s"});
            EXPECT_EQ(std::string::npos, again.err.find("ASSERT")) << again.err;
        }
        const std::string log = Log(kDir);
        EXPECT_NE(std::string::npos, log.find(CatalogueText("en", "SID_INSTALL_SUCCESS"))) << log;
        const Machine after = Upgrading();
        EXPECT_TRUE(upgraded == after) << MachineDiff(upgraded, after);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, FailedBackupStart,
                         ::testing::Values(BackupStartFault{"stat", 10}, BackupStartFault{"open", 8},
                                           BackupStartFault{"mkdir", 3}),
                         [](const ::testing::TestParamInfo<BackupStartFault>& info) { return info.param.kind; });

// A file or folder of the user's where the setup keeps its working folders
// ("safety", "upgrade") in the directory the run is about to use, in every
// path: the run stops before it changes anything or calls a server, names
// it, and leaves no record and no mark. Moved away, the next runs install;
// the user's files stay through every run, the complete removal included.
// Each path a test of its own.
struct UsersFolder {
    const char* name;
    const char* why;
    const char* place;  // "safety" or "upgrade"
    bool file;          // a file of that name, else a folder holding one
    // What kDir holds first: nothing (a new install, into kData with option
    // d), a 5.6 installation, or this version installed by the setup.
    enum Earlier { kNone, kOld56, kThis } earlier;
    std::vector<std::string> args;
    std::vector<std::string> input;  // typed into the console
};

void PrintTo(const UsersFolder& folder, std::ostream* out) { *out << folder.why; }

class UsersFolders : public UpgradeRecord, public ::testing::WithParamInterface<UsersFolder> {};

TEST_P(UsersFolders, AreNeverTaken) {
    const UsersFolder& c = GetParam();
    const bool optionD = std::find(c.args.begin(), c.args.end(), "-d") != c.args.end();
    const std::string dir = optionD ? kData : kDir;
    const std::string place = dir + "\\" + c.place;
    const std::string mine = c.file ? place : place + "\\notes.txt";
    if (c.earlier == UsersFolder::kOld56) Old56(kDir);
    if (c.earlier == UsersFolder::kThis) ASSERT_EQ(0, Setup({"-s"}).exitCode);
    Put(mine, "the user's");
    Server().TakeRuns();
    // The run's rights check saves the registry in the machine's own form.
    win::HKEY key = nullptr;
    ASSERT_EQ(0, win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe", 0, nullptr,
                                      win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS, nullptr, &key, nullptr));
    win::RegCloseKey(key);
    ASSERT_EQ(0, win::RegDeleteKeyA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe"));
    const Machine before = Upgrading();
    ASSERT_EQ(0, Setup(c.args, "", "", false, c.input, {"LANG=C", "LC_ALL=C"}).exitCode);
    const std::string log = TempLog();
    const std::string refusal = CatalogueText("en", "SID_UPGRADE_BACKUP_BLOCKED") + " " + place + "\n";
    EXPECT_EQ(log.size() - refusal.size(), log.rfind(refusal)) << log;
    const Machine after = Upgrading();
    EXPECT_TRUE(before == after) << MachineDiff(before, after);
    EXPECT_FALSE(Exists(kRecord));
    EXPECT_EQ("", Server().TakeRuns());

    const std::string moved = dir + "\\mine";
    fs::rename(Host(place), Host(moved));
    std::vector<std::string> install = {"-s"};
    if (optionD) install.insert(install.end(), {"-d", kData});
    // Over this version, installing afresh works any number of times.
    if (c.earlier == UsersFolder::kThis) install.push_back("-n");
    for (int run = 0; run < (c.earlier == UsersFolder::kThis ? 2 : 1); ++run) {
        ASSERT_EQ(0, Setup(install).exitCode);
        const std::string text = CatalogueText("en", "SID_INSTALL_SUCCESS") + "\n";
        EXPECT_EQ(Log(dir).size() - text.size(), Log(dir).rfind(text)) << Log(dir);
    }
    const std::string moved_mine = c.file ? moved : moved + "\\notes.txt";
    EXPECT_EQ("the user's", Read(moved_mine));
    // The directory held the user's items before a new installation.
    ASSERT_EQ(0, Setup({"-s", "-r", "all", "-f"}, dir + "\\setup.exe").exitCode);
    const std::string removal = TempLog();
    const char* result =
        c.earlier != UsersFolder::kNone ? "SID_UNINSTALL_SUCCESS" : "SID_UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR";
    EXPECT_NE(std::string::npos, removal.find(CatalogueText("en", result) + "\n")) << removal;
    EXPECT_EQ("the user's", Read(moved_mine));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Paths, UsersFolders,
    ::testing::Values(
        UsersFolder{"Silent", "a folder where the backup goes, silent", "safety", false, UsersFolder::kOld56, {"-s"}, {}},
        UsersFolder{"SilentFile", "a file where the backup goes, silent", "safety", true, UsersFolder::kOld56, {"-s"}, {}},
        UsersFolder{"SilentNotKeeping", "a folder where the backup goes, silent, settings not kept", "safety", false,
                    UsersFolder::kOld56, {"-s", "-n"}, {}},
        UsersFolder{"ConsoleKeeping", "a folder where the backup goes, console, settings and backup kept", "safety",
                    false, UsersFolder::kOld56, {"-t"}, {"", "yes", "yes", "yes"}},
        UsersFolder{"ConsoleBackupDeclined", "a folder where the backup goes, console, backup declined", "safety",
                    false, UsersFolder::kOld56, {"-t"}, {"", "yes", "yes", "no"}},
        UsersFolder{"ConsoleNotKeeping", "a folder where the backup goes, console, settings not kept", "safety", false,
                    UsersFolder::kOld56, {"-t"}, {"", "yes", "no", "yes"}},
        UsersFolder{"UpgradeFolder", "a folder where the upgrade works, silent", "upgrade", false, UsersFolder::kOld56, {"-s"}, {}},
        UsersFolder{"UpgradeFolderNotKeeping", "a folder where the upgrade works, silent, settings not kept",
                    "upgrade", false, UsersFolder::kOld56, {"-s", "-n"}, {}},
        UsersFolder{"NewInstall", "a folder named safety in a new install's directory", "safety", false, UsersFolder::kNone,
                    {"-s", "-d", kData}, {}},
        UsersFolder{"NewInstallUpgradeFolder", "a folder named upgrade in a new install's directory", "upgrade", false,
                    UsersFolder::kNone, {"-s", "-d", kData}, {}},
        UsersFolder{"NewInstallDefaultDirectory", "a folder named upgrade in the default directory", "upgrade", false,
                    UsersFolder::kNone, {"-s"}, {}},
        UsersFolder{"ConsoleNewInstall", "a new install's directory typed into the console", "upgrade", false, UsersFolder::kNone,
                    {"-t", "-d", kData}, {"", "yes", "", "", "", ""}},
        UsersFolder{"Repair", "a folder named safety in this version's directory, repair", "safety", false,
                    UsersFolder::kThis, {"-s"}, {}},
        UsersFolder{"RepairUpgradeFolder", "a folder named upgrade in this version's directory, repair", "upgrade",
                    false, UsersFolder::kThis, {"-s"}, {}},
        UsersFolder{"RepairUpgradeFile", "a file named upgrade in this version's directory, repair", "upgrade", true,
                    UsersFolder::kThis, {"-s"}, {}},
        UsersFolder{"Afresh", "a folder named safety in this version's directory, installed afresh", "safety", false,
                    UsersFolder::kThis, {"-s", "-n"}, {}},
        UsersFolder{"AfreshSafetyFile", "a file named safety in this version's directory, installed afresh", "safety",
                    true, UsersFolder::kThis, {"-s", "-n"}, {}},
        UsersFolder{"AfreshUpgradeFolder", "a folder named upgrade in this version's directory, installed afresh",
                    "upgrade", false, UsersFolder::kThis, {"-s", "-n"}, {}},
        UsersFolder{"ConsoleAfresh", "a folder named safety in this version's directory, console, settings not kept",
                    "safety", false, UsersFolder::kThis, {"-t"}, {"", "yes", "no", "yes"}}),
    [](const ::testing::TestParamInfo<UsersFolder>& info) { return std::string(info.param.name); });
// clang-format on

// Folders or files of those names that the user makes in the installed
// product's directory are the user's too: the complete removal leaves them,
// and the restart leaves the directory to them.
TEST_F(UpgradeRecord, ACompleteRemovalLeavesTheUsersFolders) {
    for (const bool files : {false, true}) {
        SCOPED_TRACE(files ? "files named safety and upgrade" : "folders named safety and upgrade");
        if (files) FreshMachine();
        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        const std::string safety = files ? "safety" : "safety\\notes.txt";
        const std::string upgrade = files ? "upgrade" : "upgrade\\mine.txt";
        Put(kDir + "\\" + safety, "the user's notes");
        Put(kDir + "\\" + upgrade, "the user's own");
        ASSERT_EQ(0, Setup({"-s", "-r", "all", "-f"}, kDir + "\\setup.exe").exitCode);
        const std::string log = TempLog();
        EXPECT_EQ("", InOrder(log, {kDir + "\\upgrade was not made by the setup.  Skipping ...",
                                    kDir + "\\safety was not made by the setup.  Skipping ...",
                                    CatalogueText("en", "SID_UNINSTALL_SUCCESS")}))
            << log;
        std::string output;
        ASSERT_EQ(0, RunRestart(&output)) << output;
        win::testing::ResetMachine();
        std::string safetyKey = safety, upgradeKey = upgrade;
        std::replace(safetyKey.begin(), safetyKey.end(), '\\', '/');
        std::replace(upgradeKey.begin(), upgradeKey.end(), '\\', '/');
        const TreeDigests expected = ExpectTree({{safetyKey, "the user's notes"}, {upgradeKey, "the user's own"}});
        const TreeDigests actual = DigestTree(*root_, kDir);
        EXPECT_EQ(expected, actual) << TreeDiff(expected, actual);
    }
}

// A record whose backup failed (as a rollback killed before it dropped the
// record leaves it, or a wizard's cancelled copy): nothing after that backup
// changed the installation, so the next run makes the backup anew over the
// part-way one and upgrades as a run without the record does.
TEST_F(UpgradeRecord, ARecordOfAFailedBackupMakesTheBackupAnew) {
    Old56(kDir);
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine upgraded = Upgrading();

    FreshMachine();
    Old56(kDir);
    // The part-way backup carries the mark the setup puts in first.
    Put(kDir + "\\safety\\" + kWorkFolderMark, kWorkFolderMarkText);
    Put(kDir + "\\safety\\kxtessald.ini", "part");
    Put(kRecord, "[upgrade]\r\nbackup=111\r\ndirectory=" + kDir + "\r\npackages=__no_packages__\r\nversion=5.6\r\n");
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const std::string log = Log(kDir);
    EXPECT_EQ("", InOrder(log, {"The upgrade of 5.6 in " + kDir + " did not finish;Resuming",
                                CatalogueText("en", "SID_INSTALL_SUCCESS")}))
        << log;
    EXPECT_EQ(std::string::npos, log.find("is kept.")) << log;
    const Machine after = Upgrading();
    EXPECT_TRUE(upgraded == after) << MachineDiff(upgraded, after);
}

}  // namespace
