// Detection of an earlier installation and the conflict analysis, over a
// real package database and registry.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/sysutil.h"
#include "platform/testing.h"
#include "support/packagefixture.h"
#include "support/standinserver.h"

namespace {

// The product's registry key. SetVersionKey writes its "ProgramFiles" value and a version subkey
// beneath it, which is where detection looks for an earlier installation.
const char kProductKey[] = "SOFTWARE\\Kestmoor\\KX Tessaly";

// Stores TSYROOT through ZRK::SetRegistryValue. The ASSERT returns only from this helper, but the
// failure is still recorded against the running test.
void SetRoot(const char* value) {
    String root(value);
    ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
}

// The product key with a version subkey and "ProgramFiles".
void SetVersionKey(const char* version, const char* programFiles) {
    // "ProgramFiles" goes on the product key itself. The version subkey is then created by writing
    // empty name and value lists to it, so it holds no values and only its name carries the
    // version.
    DynStringList names;
    DynStringList values;
    names.Add("ProgramFiles");
    values.Add(programFiles);
    Installation::SetRegistryValues(kProductKey, names, values);
    Installation::SetRegistryValues((std::string(kProductKey) + "\\" + version).c_str(), DynStringList(),
                                    DynStringList());
}

// ---------------------------------------------------------------------------
// Detection

struct Detection {
    // Printed by operator<< and, with every non-alphanumeric character turned into '_', used as
    // the test's name.
    const char* why;
    // The machine.
    const char* root;          // "TSYROOT"; null: not set
    // The marker package whose presence, together with a non-empty TSYROOT, sets the zrk flag in
    // every row of the table.
    bool plugin;               // the "tsyplugin" package installed
    const char* subkey;        // version subkey of the product key; null: none
    const char* programFiles;  // the product key's "ProgramFiles"
    // A VERSION file written here carries current=7.0, so a row that expects "7.0" shows the
    // version came from this file rather than from a subkey.
    const char* versionIn;     // directory holding VERSION with current 7.0; null: none
    const char* serverIn;      // directory holding kxtessald.exe; null: none
    // What the detection gives.
    int result;
    // Expected 0/1 values of IsZRKUpgrade, IsUpgrade, IsServerPresent and IsUpgradeImpossible, in
    // that order.
    int zrk, upgrade, serverPresent, impossible;
    const char* previousVersion;  // "" for none
    const char* oldTargetDir;
    // When set, the recorded server runs must be exactly one "stop" in this directory. When null,
    // no run at all may be recorded.
    const char* stoppedIn;  // directory where the server was stopped; null: not run
    std::string log;        // everything logged after the start-up
};

// Only the description is printed, so a failing parameter is reported by its "why" instead of as a
// raw byte dump.
std::ostream& operator<<(std::ostream& out, const Detection& d) { return out << d.why; }

// Expected log lines. The first line of every row is one of these two, and it carries the zrk
// flag.
const std::string kZrk0 = "DeterminePreviousInstall: bZRKUpgrade = 0\n";
const std::string kZrk1 = "DeterminePreviousInstall: bZRKUpgrade = 1\n";
const std::string kNone = "No previous installation found;New install.\n";
// This line has no trailing newline, so in the rows that use it, it must be the last text logged.
const std::string kNoExe =
    "Previous version information exists, but the previous executable could not be found.\nPerforming a new install.";
// Logged after the product key's "ProgramFiles" has been read as the previous target directory.
std::string Retrieved(const std::string& dir) {
    return "Retrieving previous target directory from Windows Registry;" + dir + ";Success\n";
}
std::string Found(const std::string& version) {
    return "Previous installation found;" + version + ";Upgrade install\n";
}

// T, O and M are the directories the rows refer to: the current installation's root, an older
// installation's directory, and the working directory.
const char* const T = "C:\\Tess";
const char* const O = "C:\\Old";
const char* const M = "C:\\media";  // the current directory of every row

const Detection kDetections[] = {
    // why, root, plugin, subkey, programFiles, VERSION in, server in,
    // result, zrk, upgrade, server present, impossible, version, old dir, stopped in, log
    {"a clean machine", nullptr, false, nullptr, nullptr, nullptr, nullptr,  //
     0, 0, 0, 0, 0, "", "", nullptr, kZrk0 + kNone},
    {"package-manager installation with subkey 6.1", T, true, "6.1", T, nullptr, T,  //
     1, 1, 1, 0, 0, "6.1", T, nullptr, kZrk1 + Retrieved(T) + Found("6.1")},
    {"its server program is not needed", T, true, "6.1", T, nullptr, nullptr,  //
     1, 1, 1, 0, 0, "6.1", T, nullptr, kZrk1 + Retrieved(T) + Found("6.1")},
    {"without a subkey VERSION names the version", T, true, nullptr, nullptr, T, nullptr,  //
     1, 1, 1, 0, 0, "7.0", T, nullptr, kZrk1 + Found("7.0")},
    {"without a subkey or VERSION nothing is found", T, true, nullptr, nullptr, nullptr, T,  //
     0, 1, 0, 0, 0, "", T, nullptr, kZrk1 + kNone},
    {"an older subkey is not one of a package-manager installation", T, true, "5.6", O, nullptr, O,  //
     0, 1, 0, 0, 0, "", T, nullptr, kZrk1 + kNone},
    {"an older subkey beside VERSION: VERSION wins", T, true, "5.6", O, T, O,  //
     1, 1, 1, 0, 0, "7.0", T, nullptr, kZrk1 + Found("7.0")},
    {"subkey 2.0 is not looked for in a package-manager installation", T, true, "2.0", O, nullptr, O,  //
     0, 1, 0, 0, 0, "", T, nullptr, kZrk1 + kNone},
    {"TSYROOT without the marker package: its server is stopped", T, false, nullptr, nullptr, nullptr, T,  //
     0, 0, 0, 1, 0, "", T, T, kZrk0 + kNone},
    {"TSYROOT without the marker package or a server", T, false, nullptr, nullptr, T, nullptr,  //
     0, 0, 0, 0, 0, "", T, nullptr, kZrk0 + kNone},
    {"server present and an older installation found", T, false, "5.6", O, nullptr, "C:\\Tess;C:\\Old",  //
     1, 0, 1, 1, 0, "5.6", O, T, kZrk0 + Retrieved(O) + Found("5.6")},
    {"older installation 5.6 with its server", nullptr, false, "5.6", O, nullptr, O,  //
     1, 0, 1, 0, 0, "5.6", O, nullptr, kZrk0 + Retrieved(O) + Found("5.6")},
    {"older installation 5.6 without its server", nullptr, false, "5.6", O, nullptr, nullptr,  //
     0, 0, 0, 0, 0, "5.6", O, nullptr, kZrk0 + Retrieved(O) + kNoExe},
    {"older installation 5.6: VERSION is not read", nullptr, false, "5.6", O, O, nullptr,  //
     0, 0, 0, 0, 0, "5.6", O, nullptr, kZrk0 + Retrieved(O) + kNoExe},
    {"subkey 6.1 is not looked for without the marker package", nullptr, false, "6.1", O, nullptr, O,  //
     0, 0, 0, 0, 0, "", "", nullptr, kZrk0 + kNone},
    {"version 2.0 with its server cannot be upgraded", nullptr, false, "2.0", O, nullptr, O,  //
     1, 0, 1, 0, 1, "2.0", O, nullptr, kZrk0 + Retrieved(O) + Found("2.0")},
    {"version 2.0 without its server is installed anew", nullptr, false, "2.0", O, nullptr, nullptr,  //
     0, 0, 0, 0, 1, "2.0", O, nullptr, kZrk0 + Retrieved(O) + kNoExe},
    {"the marker package without TSYROOT", nullptr, true, nullptr, nullptr, M, M,  //
     0, 0, 0, 0, 0, "", "", nullptr, kZrk0 + kNone},
    // An empty value names no directory: neither the VERSION nor the server
    // of the current directory may count.
    {"an empty TSYROOT with the marker package", "", true, nullptr, nullptr, M, M,  //
     0, 0, 0, 0, 0, "", "", nullptr, kZrk0 + kNone},
    {"an empty TSYROOT without the marker package", "", false, nullptr, nullptr, M, M,  //
     0, 0, 0, 0, 0, "", "", nullptr, kZrk0 + kNone},
};

// Combines the package-database fixture with the Detection parameter. Each row therefore runs
// against a fresh fixture machine.
class DetectionTest : public PackageFixture, public ::testing::WithParamInterface<Detection> {};

TEST_P(DetectionTest, FlagsAndLogOfEachMachine) {
    const Detection& d = GetParam();
    // Records every run of the server program found under the test root, so the test can check
    // whether detection stopped a server.
    StandInServer server(*root_);
    if (d.root) {
        SetRoot(d.root);
        String stored;
        // Reads the value back to confirm that the empty-string rows really store "" rather than
        // leaving TSYROOT unset.
        ASSERT_EQ(0, ZRK::GetRegistryValue("TSYROOT", &stored));
        ASSERT_STREQ(d.root, stored);
    }
    if (d.plugin) InstallPackage("tsyplugin");
    if (d.subkey) SetVersionKey(d.subkey, d.programFiles);
    if (d.versionIn) {
        // The file is written straight to the host path behind the emulated drive, in the INI
        // layout that ReadVersionFile parses.
        win::_mkdir(d.versionIn);
        WriteHostFile(root_->HostPath(std::string(d.versionIn) + "\\VERSION"),
                      "[version]\r\ncurrent=7.0\r\nmajor=7\r\nminor=0\r\n");
    }
    if (d.serverIn) {
        DynStringList dirs;
        // Only "server present and an older installation found" uses two directories. It puts a
        // server in both T and O.
        dirs.Split(d.serverIn, ";");
        for (int i = 0; i < dirs.Length(); ++i) server.Put(dirs.Item(i));
    }
    // Every row runs from M. The empty-TSYROOT rows place VERSION and a server in M to show that
    // an empty value never resolves to the current directory.
    ASSERT_EQ(0, win::_chdir(M));

    CmdArgs cmd({"-s"});
    TestInstallation inst(cmd.get(), kSetupDir);
    // Log(inst) afterwards returns only what was logged after this mark, which is the part each
    // row's "log" field describes.
    Mark(inst);
    EXPECT_EQ(d.result, inst.DeterminePreviousInstall(cmd.get()));
    EXPECT_EQ(d.zrk, inst.IsZRKUpgrade());
    EXPECT_EQ(d.upgrade, inst.IsUpgrade());
    EXPECT_EQ(d.serverPresent, inst.IsServerPresent());
    EXPECT_EQ(d.impossible, inst.IsUpgradeImpossible());
    // A null previous version is compared as "", matching the rows' "none".
    EXPECT_STREQ(d.previousVersion, inst.GetPreviousVersion() ? inst.GetPreviousVersion() : "");
    EXPECT_STREQ(d.oldTargetDir, inst.GetPreviousTargetDirectory());
    // The expected record is built by the same Run call with the row's directory and "stop". A row
    // that stops no server expects no recorded run.
    EXPECT_EQ(d.stoppedIn ? server.Run(d.stoppedIn, "stop") : "", server.TakeRuns());
    EXPECT_EQ(d.log, Log(inst));
}

// Example: "a clean machine" becomes "a_clean_machine". The cast to unsigned char keeps isalnum
// defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Machines, DetectionTest, ::testing::ValuesIn(kDetections),
                         [](const ::testing::TestParamInfo<Detection>& info) {
                             std::string name;
                             for (const char* p = info.param.why; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A look at the earlier installation that fails is no absence: each one
// held by another program (or, for the lock, a directory in its place) stops
// the detection before any server is called, with what could not be read.
TEST_F(PackageFixture, AFailedLookIsNoAbsence) {
    // One row per source detection reads. In each row exactly one file is held open with denied
    // sharing, or the lock path is a directory.
    struct Case {
        const char* why;
        const char* root;     // "TSYROOT"; null: not set
        bool plugin;          // "tsyplugin" installed
        const char* subkey;   // version subkey of the product key in O
        const char* version;  // VERSION's "current" in T
        const char* held;     // the file held against reading
        // A directory at the lock file's path makes the lock exist but impossible to open as a
        // file, without any file being held.
        bool lockDirectory;   // a directory in place of the lock file
        // The path that GetUnreadable must report and that the log and the result text must name.
        const char* unread;
    };
    const char* const T = "C:\\Tess";
    const char* const O = "C:\\Old";
    // clang-format off
    const Case cases[] = {
        {"the named values", T, true, nullptr, "7.0", "C:\\WINDOWS\\kxtzrkreg.ini", false, "C:\\WINDOWS\\kxtzrkreg.ini"},
        {"the lock, held by another", T, true, nullptr, "7.0", "C:\\WINDOWS\\kxtzrk.lck", false, "C:\\WINDOWS\\kxtzrk.lck"},
        {"the lock, that cannot be opened", T, true, nullptr, "7.0", nullptr, true, "C:\\WINDOWS\\kxtzrk.lck"},
        {"the package database", T, true, nullptr, "7.0", "C:\\WINDOWS\\kxtzrk.db", false, "C:\\WINDOWS\\kxtzrk.db"},
        {"VERSION", T, true, nullptr, "7.0", "C:\\Tess\\VERSION", false, "C:\\Tess\\VERSION"},
        {"the current version's ports", T, true, nullptr, "7.0", "C:\\Tess\\httpd.ini", false, "C:\\Tess\\httpd.ini"},
        {"5.6's ports", nullptr, false, "5.6", nullptr, "C:\\Old\\kxtessald.ini", false, "C:\\Old\\kxtessald.ini"},
        {"5.6's ports beside a present server", T, false, "5.6", nullptr, "C:\\Old\\kxtessald.ini", false,
         "C:\\Old\\kxtessald.ini"},
        {"5.6's upgrade.ini", nullptr, false, "5.6", nullptr, "C:\\Old\\upgrade\\upgrade.ini", false,
         "C:\\Old\\upgrade\\upgrade.ini"},
    };
    // clang-format on
    const char* old = getenv("WIN_TIMEOUT_SCALE");
    // The previous value is kept for restoring after the loop. An unset variable and an empty one
    // both end unset.
    const std::string oldScale = old != nullptr ? old : "";
    setenv("WIN_TIMEOUT_SCALE", "0.01", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // All cases share one test, so each case starts from a fresh machine and a new server
        // recorder.
        FreshMachine();
        StandInServer server(*root_);
        if (c.root) SetRoot(c.root);
        if (c.plugin) InstallPackage("tsyplugin");
        // A server is placed in every directory involved. The empty run record expected later
        // therefore shows that the failed read stopped detection before any server was called, not
        // that no server existed.
        if (c.root) server.Put(c.root);
        if (c.subkey) {
            SetVersionKey(c.subkey, O);
            server.Put(O);
        }
        // Every case writes the same set of readable files. Only the held file, or the lock
        // directory, differs between cases.
        if (c.version) PutFile(std::string(T) + "\\VERSION", std::string("[version]\r\ncurrent=") + c.version + "\r\n");
        PutFile(std::string(T) + "\\httpd.ini", "[httpd settings]\r\nPortNumber=9000\r\nSSLPortNumber=9443\r\n");
        PutFile(std::string(O) + "\\kxtessald.ini", "[httpd settings]\r\nPortNumber=8100\r\n");
        PutFile(std::string(O) + "\\upgrade\\upgrade.ini", "[moved files]\r\nfile0=C:\\Old\\upgrade\\x\r\n");
        if (c.lockDirectory) win::_mkdir("C:\\WINDOWS\\kxtzrk.lck");
        FILE* holder = nullptr;
        if (c.held) {
            // A file that is not already there is created empty so it can be held. _SH_DENYRW then
            // denies both reading and writing to others until fclose.
            if (!PathExists(c.held)) PutFile(c.held, "");
            holder = win::_fsopen(c.held, "rb", win::_SH_DENYRW);
            ASSERT_NE(nullptr, holder);
        }
        ASSERT_EQ(0, win::_chdir(M));
        CmdArgs cmd({"-s"});
        TestInstallation inst(cmd.get(), kSetupDir);
        Mark(inst);
        // The result is 0, as on a clean machine. The checks that follow tell the two apart:
        // IsUpgrade stays 0, the log has an "Unable to read" line, and neither kNone nor
        // "Performing a new install" appears.
        EXPECT_EQ(0, inst.DeterminePreviousInstall(cmd.get()));
        if (holder) win::fclose(holder);
        EXPECT_STREQ(c.unread, inst.GetUnreadable());
        EXPECT_EQ(0, inst.IsUpgrade());
        EXPECT_EQ("", server.TakeRuns());
        const std::string log = Log(inst);
        EXPECT_NE(std::string::npos, log.find(std::string("Unable to read ") + c.unread + ";Failure\n")) << log;
        EXPECT_EQ(std::string::npos, log.find(kNone)) << log;
        EXPECT_EQ(std::string::npos, log.find("Performing a new install")) << log;
        // The result text ends in what could not be read.
        inst.ResultText(INSTALL_READ_FAILED);
        const std::string text = inst.GetResultText();
        const std::string end = std::string(" ") + c.unread;
        // std::min keeps substr in range when the text is shorter than the expected ending, in
        // which case the whole text is compared and the check fails.
        EXPECT_EQ(end, text.substr(text.size() - std::min(text.size(), end.size()))) << text;
    }
    if (oldScale.empty())
        unsetenv("WIN_TIMEOUT_SCALE");
    else
        setenv("WIN_TIMEOUT_SCALE", oldScale.c_str(), 1);
}

TEST_F(PackageFixture, VersionFileNeedsADirectoryAndAVersion) {
    CmdArgs cmd({"-s"});
    // The fault field defaults to Chmod, which no case uses as a real fault. That default marks a
    // case with no injected failure.
    struct Case {
        const char* why;
        const char* content;  // null: no VERSION file
        const char* directory;
        int result;
        const char* version;
        int major;
        // Fails first: the file could not be read, which is noted.
        win::testing::Op fails = win::testing::Op::Chmod;
    } cases[] = {
        {"a version", "[version]\r\ncurrent=6.2.1\r\n", "C:\\v", 1, "6.2.1", 6},
        {"the placeholder in any letter case", "[version]\r\ncurrent=__NO_VALUE__\r\n", "C:\\v", 0, nullptr, -1},
        {"no current key", "[version]\r\nmajor=7\r\n", "C:\\v", 0, nullptr, -1},
        {"an empty version", "[version]\r\ncurrent=\r\n", "C:\\v", 0, nullptr, -1},
        {"no file", nullptr, "C:\\v", 0, nullptr, -1},
        {"a null directory", "[version]\r\ncurrent=7.0\r\n", nullptr, 0, nullptr, -1},
        {"an empty directory is not the current one", "[version]\r\ncurrent=7.0\r\n", "", 0, nullptr, -1},
        {"a look at it that fails", "[version]\r\ncurrent=7.0\r\n", "C:\\v", 0, nullptr, -1, win::testing::Op::Stat},
        {"an open that fails", "[version]\r\ncurrent=7.0\r\n", "C:\\v", 0, nullptr, -1, win::testing::Op::Open},
        {"a read that fails", "[version]\r\ncurrent=7.0\r\n", "C:\\v", 0, nullptr, -1, win::testing::Op::Read},
    };
    // C:\v is both the VERSION directory and the working directory. The "" case therefore proves
    // that an empty directory argument is not taken as the current one.
    win::_mkdir("C:\\v");
    ASSERT_EQ(0, win::_chdir("C:\\v"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new installation object per case keeps the previous case's version, major number and
        // unreadable path from carrying over.
        TestInstallation inst(cmd.get(), kSetupDir);
        std::string host = root_->HostPath("C:\\v\\VERSION");
        if (c.content)
            WriteHostFile(host, c.content);
        else
            std::remove(host.c_str());
        // For the faulting cases, only the first call of the chosen operation fails, with EIO. The
        // file itself is present and valid.
        const bool failing = c.fails != win::testing::Op::Chmod;
        if (failing) win::testing::FailNth(c.fails, 1, EIO);
        // Example: "current=6.2.1" yields 1, version "6.2.1" and major 6. An empty, missing or
        // placeholder value, or a null or empty directory, yields 0 with version null and major
        // -1.
        EXPECT_EQ(c.result, inst.ReadVersionFile(c.directory));
        // Faults are cleared before the getters are checked, so they cannot affect anything but
        // ReadVersionFile.
        win::testing::ClearFaults();
        EXPECT_STREQ(c.version, inst.GetPreviousVersion());
        EXPECT_EQ(c.major, inst.GetPreviousMajor());
        // The unreadable path is set only when a file-system operation failed. A missing file or
        // an unusable content does not set it.
        EXPECT_STREQ(failing ? "C:\\v\\VERSION" : nullptr, inst.GetUnreadable());
    }
}

// ---------------------------------------------------------------------------
// Conflict analysis

ZRKResult Record(int32_t code, const char* name, const char* subject) {
    // The version "1.0", the empty string, the 0 and the source location are the same for every
    // record. Only the code, the package name and the subject differ between tests.
    return ZRKResult(code, name, "1.0", subject, "", 0, __FILE__, __LINE__);
}

class ConflictTest : public PackageFixture {
protected:
    // Builds the result list and the command line ("-f" is added when force is true), then
    // replaces inst_, so each call starts a new log and message list that the test reads
    // afterwards.
    int Resolve(const std::vector<ZRKResult>& records, bool force, int32_t failedCode = 0) {
        ZRKResultList results;
        for (const ZRKResult& r : records) results.Add(r);
        CmdArgs cmd(force ? std::vector<std::string>{"-s", "-f"} : std::vector<std::string>{"-s"});
        inst_ = std::make_unique<RecordingInstallation>(cmd.get(), kSetupDir);
        Mark(*inst_);
        return inst_->ResolveConflicts(results, cmd.get(), failedCode);
    }
    // The line logged once per distinct subject. The subject is used as given, so "pluga;plugb"
    // gets its own line.
    std::string Must(const char* subject) {
        return std::string(subject) + " must be removed before the install can continue.\n";
    }

    // Kept across the call so the test can read the log, the recorded messages and the error text
    // after ResolveConflicts returns.
    std::unique_ptr<RecordingInstallation> inst_;
};

const char kRemoving[] = "Removing necessary files.\n";
const char kRemoved[] = "Files successfully removed.\n";
const char kNotRemoved[] = "Unable to remove files.\n";
const char kAborting[] = "Unable to resolve conflicts during upgrade.  Install aborting\n";

// The code-0 record for plugb adds no line, and the second plugb record adds none either. Three
// distinct subjects are logged, yet only one removal pass runs, and it removes both plugins.
TEST_F(ConflictTest, DuplicateSubjectsAreRemovedOnce) {
    InstallPackage("base");
    InstallPackage("pluga", DependsOn({"base"}));
    InstallPackage("plugb", DependsOn({"base"}));
    EXPECT_EQ(INSTALL_SUCCESS, Resolve({Record(12, "base", "pluga"), Record(0, "other", "plugb"),
                                        Record(12, "base", "pluga;plugb"), Record(12, "base", "plugb")},
                                       true));
    EXPECT_EQ(Must("pluga") + Must("pluga;plugb") + Must("plugb") + kRemoving + kRemoved, Log(*inst_));
    EXPECT_EQ("base", Installed());
    EXPECT_TRUE(inst_->messages.empty());
}

// Removing pluga meets its dependent ext, which is removed first in a nested pass. That is why two
// "Removing" and two "Removed" lines interleave, and why pluga itself is still installed after the
// first call.
TEST_F(ConflictTest, ARemovalThatMeetsDependentsRemovesThemFirst) {
    InstallPackage("base");
    InstallPackage("pluga", DependsOn({"base"}));
    InstallPackage("ext", DependsOn({"pluga"}));
    EXPECT_EQ(INSTALL_SUCCESS, Resolve({Record(12, "base", "pluga")}, true));
    // The dependents went; the package itself goes at the next attempt.
    EXPECT_EQ(Must("pluga") + kRemoving + Must("ext") + kRemoving + kRemoved + kRemoved, Log(*inst_));
    EXPECT_EQ("base;pluga", Installed());
    // Which the next attempt's records then name.
    EXPECT_EQ(INSTALL_SUCCESS, Resolve({Record(12, "base", "pluga")}, true));
    EXPECT_EQ("base", Installed());
}

// cyca needs cycb and cycb needs cyca, so each nested removal meets the other again. The third
// attempt on cyca ends the descent with the dependency error. Each of the three levels then logs
// one kNotRemoved, and no package is removed.
TEST_F(ConflictTest, ADependencyCycleEndsInsteadOfRecursingForEver) {
    PutCatalogue("en", {"SID_ZRK_ERR_DEPENDENCY"});
    InstallPackage("base");
    InstallTogether({{"cyca", DependsOn({"base", "cycb"})}, {"cycb", DependsOn({"cyca"})}});
    // The catalogue written by PutCatalogue makes each identifier's text appear as "T:" plus the
    // identifier. That is how the expected logs and error text name it.
    EXPECT_EQ(INSTALL_ERR_ZRK_CONFLICT, Resolve({Record(12, "base", "cyca")}, true));
    EXPECT_EQ(Must("cyca") + kRemoving + Must("cycb") + kRemoving + Must("cyca") + kRemoving +
                  "T:SID_ZRK_ERR_DEPENDENCY\n" + kAborting + kNotRemoved + kNotRemoved + kNotRemoved,
              Log(*inst_));
    EXPECT_EQ("base;cyca;cycb", Installed());
}

TEST_F(ConflictTest, AFailedRemovalIs126WithThePackageManagersText) {
    PutCatalogue("en", {"SID_ZRK_ERR_NOTFOUND"});
    InstallPackage("base");
    // The subject "ghost" names no installed package, so its removal fails. The package manager's
    // text is logged before kAborting and kept for GetZrkErrorText.
    EXPECT_EQ(INSTALL_ERR_ZRK_CONFLICT, Resolve({Record(12, "base", "ghost")}, true));
    EXPECT_EQ(Must("ghost") + kRemoving + "T:SID_ZRK_ERR_NOTFOUND\n" + kAborting + kNotRemoved, Log(*inst_));
    EXPECT_STREQ("T:SID_ZRK_ERR_NOTFOUND", inst_->GetZrkErrorText());
}

TEST_F(ConflictTest, ARefusalIs127AndRemovesNothing) {
    InstallPackage("base");
    InstallPackage("pluga", DependsOn({"base"}));
    struct Case {
        const char* why;
        std::vector<ZRKResult> records;
    } cases[] = {
        {"a dependent stands in the way", {Record(12, "base", "pluga")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Without "-f" the user is asked instead of anything being removed. The single recorded
        // message is the refusal, and both packages stay installed.
        EXPECT_EQ(INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL, Resolve(c.records, false));
        EXPECT_EQ(std::vector<std::string>{"SID_NOT_CONTINUE/3"}, inst_->messages);
        EXPECT_EQ("base;pluga", Installed());
    }
}

// None of these cases names a dependent to remove, so no removal pass starts. A passed failedCode
// chooses the text over the records' codes, and no record at all gives the internal-error text.
TEST_F(ConflictTest, AFailureWithoutADependentIs104NotAnEmptyRemoval) {
    PutCatalogue("en",
                 {"SID_ZRK_ERR_FILECOLLISION", "SID_ZRK_ERR_BUSY", "SID_ZRK_ERR_INTERNAL", "SID_ZRK_ERR_DEPENDENCY"});
    InstallPackage("base");
    struct Case {
        const char* why;
        std::vector<ZRKResult> records;
        int32_t failedCode;
        const char* text;
        // clang-format off
    } cases[] = {
        {"a collision record", {Record(0, "a", ""), Record(8, "base", "C:\\Apps\\base\\base.txt")}, 0,
         "T:SID_ZRK_ERR_FILECOLLISION"},
        {"the caller's code wins", {Record(8, "base", "C:\\x")}, 16, "T:SID_ZRK_ERR_BUSY"},
        {"a dependency record without a dependent", {Record(12, "base", "")}, 0, "T:SID_ZRK_ERR_DEPENDENCY"},
        {"no record at all", {}, 0, "T:SID_ZRK_ERR_INTERNAL"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // With nobody to remove nothing is asked: the answer option f would
        // give changes nothing.
        for (bool force : {true, false}) {
            // Both values of force must give the same result, since with nobody to remove neither
            // the question nor its forced answer changes anything.
            SCOPED_TRACE(std::string(c.why) + (force ? ", -f" : ", without -f"));
            EXPECT_EQ(INSTALL_ERR_ZRK, Resolve(c.records, force, c.failedCode));
            std::string log = Log(*inst_);
            EXPECT_NE(std::string::npos, log.find(std::string(c.text) + "\n" + kAborting)) << log;
            EXPECT_EQ(std::string::npos, log.find(kRemoving)) << log;
            EXPECT_EQ(std::vector<std::string>{}, inst_->messages);
            EXPECT_EQ("base", Installed());
        }
    }
}

}  // namespace
