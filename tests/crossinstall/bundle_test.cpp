// The bundle front end's virtual operations and its install loop, over a
// real package database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "install/crossinstall/bundle.h"
#include "support/packagefixture.h"
#include "support/restart.h"
#include "support/wintools.h"

namespace {

// Adds no behaviour of its own: a test can construct a BundleInstallation directly through this
// subclass and call its operations as the install engine would.
class TestBundle : public BundleInstallation {
public:
    TestBundle(CommandLine* cmd, const char* setupDir) : BundleInstallation(cmd, setupDir) {}
};

// One scripted package-manager attempt: its code and the records it adds.
struct Attempt {
    // Value InstallFiles returns for this attempt; 0 is success, and the install-loop cases use 12
    // for a dependent in the way and 8 for a failure that names none.
    int32_t code;
    // Appended to the caller's result list on this attempt, so the loop can analyse them.
    std::vector<ZRKResult> records;
};

// A bundle run whose installs answer from a script (and install nothing),
// recording what each call was given.
class ScriptedBundle : public TestBundle {
public:
    ScriptedBundle(CommandLine* cmd, const char* setupDir, std::vector<Attempt> script)
        : TestBundle(cmd, setupDir), script_(std::move(script)) {}
    // Records each call as text and answers from the script in call order: the first call gets
    // script_[0], the second script_[1], and so on. The text has the number of records already in
    // results, each file name, and "; progress" if a progress object came. So "0 records given;
    // a.zrk b.zrk" means an empty list, both files and no progress.
    int32_t InstallFiles(DynStringList& files, int, ZRKResultList& results, ProgressInterface* progress,
                         const char*) override {
        std::string call = std::to_string(results.Length()) + " records given;";
        for (int i = 0; i < files.Length(); ++i) call += std::string(" ") + files.Item(i);
        if (progress) call += "; progress";
        calls.push_back(call);
        if (calls.size() > script_.size()) {
            // A loop that would not end: the test fails, and success stops it.
            ADD_FAILURE() << "install call " << calls.size() << " after a script of " << script_.size();
            return ZRK_ERR_OK;
        }
        // calls was just appended to, so its size minus one is this call's zero-based place in the
        // script.
        const Attempt& a = script_[calls.size() - 1];
        for (const ZRKResult& r : a.records) results.Add(r);
        return a.code;
    }
    std::vector<std::string> calls;

private:
    std::vector<Attempt> script_;
};

// Builds a result record with the given code, package name and subject; the other fields are
// fixed. In the install-loop cases a code-12 record's subject is the package that must be removed.
ZRKResult Record(int32_t code, const char* name, const char* subject) {
    return ZRKResult(code, name, "1.0", subject, "", 0, __FILE__, __LINE__);
}

class BundleFrontEndTest : public PackageFixture {
protected:
    void SetUp() override {
        PackageFixture::SetUp();
        // Registers the message ids the runs log; in the expected logs they appear as "T:<id>"
        // lines.
        PutCatalogue("en", {"SID_INSTALL_SUCCESS", "SID_INSTALL_ERR_ZRK", "SID_INSTALL_ERR_ZRK_CONFLICT",
                            "SID_INSTALL_NO_PACKAGES_ERR", "SID_ZRK_ERR_OK", "SID_ZRK_ERR_FILECOLLISION",
                            "SID_ZRK_ERR_DEPENDENCY", "SID_ZRK_ERR_NOTFOUND", "SID_ZRK_ERR_INTERNAL"});
    }
};

// ---------------------------------------------------------------------------
// Operations a bundle run replaces

TEST_F(BundleFrontEndTest, StartsWithNothingInstalled) {
    CmdArgs cmd({"-b"});
    TestBundle bundle(cmd.get(), kSetupDir);
    // Before any install runs, the last package-manager code reads as ZRK_ERR_INTERNAL, while the
    // result already reads as success and no records are held.
    EXPECT_EQ(ZRK_ERR_INTERNAL, bundle.GetLastZrkCode());
    EXPECT_EQ(INSTALL_SUCCESS, bundle.GetResult());
    EXPECT_EQ(0, bundle.GetResults().Length());
}

TEST_F(BundleFrontEndTest, AsksNothingAndTakesNoSettings) {
    // Options under which the base engine would refuse or ask.
    CmdArgs cmd({"-b", "-n"});
    TestBundle bundle(cmd.get(), kSetupDir);
    // Calls go through the base-class reference, so they reach the bundle's overrides by virtual
    // dispatch.
    Installation& engine = bundle;
    Mark(bundle);
    DynStringList names;
    names.Add("plug");
    EXPECT_EQ(1, engine.KeepPreviousSettings(cmd.get())) << "option n has nothing to drop";
    EXPECT_EQ(1, engine.ConfirmPackageRemoval(names, cmd.get())) << "consent without option f";
    EXPECT_EQ(INSTALL_SUCCESS, engine.GetSettings(cmd.get()));
    EXPECT_STREQ("", engine.GetTargetDirectory()) << "no install directory is chosen";
    EXPECT_STREQ("", engine.GetMachineName()) << "no machine name is taken";
    EXPECT_EQ(INSTALL_SUCCESS, engine.ShowSummary());
    EXPECT_EQ("", Log(bundle)) << "neither the settings nor a summary are logged";
}

TEST_F(BundleFrontEndTest, RemovesNothingAndNeverRestarts) {
    InstallPackage("alpha");
    String root("C:\\Apps");
    // The product root, the uninstall_packages entry and options r and f would lead the base
    // engine to remove alpha and possibly restart; the checks below show the bundle does neither.
    ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
    PutMedia("install.ini", "[packages]\r\ntsy=\r\n[tsy]\r\nuninstall_packages=alpha\r\n");
    CmdArgs cmd({"-b", "-r", "all", "-f"});
    TestBundle bundle(cmd.get(), kSetupDir);
    Installation& engine = bundle;
    Mark(bundle);

    ZRKResultList results;
    // Both removal calls report success but add nothing to results, as the next check confirms.
    EXPECT_EQ(ZRK_ERR_OK, engine.SmartRemovePackage("alpha", results, nullptr, "Alpha"));
    EXPECT_EQ(ZRK_ERR_OK, engine.ForcedSmartRemovePackage("alpha", results, nullptr, "Alpha"));
    EXPECT_EQ(0, results.Length());
    // Uninstall fails and also leaves that failure as the run's result.
    EXPECT_EQ(UNINSTALL_FAILURE, engine.Uninstall(cmd.get()));
    EXPECT_EQ(UNINSTALL_FAILURE, bundle.GetResult());
    EXPECT_EQ(UNINSTALL_FAILURE, bundle.RefuseUninstall());
    engine.OfferReboot(cmd.get());

    EXPECT_EQ("alpha", Installed());
    EXPECT_EQ("file of alpha", ReadWin("C:\\Apps\\alpha\\alpha.txt"));
    EXPECT_TRUE(RestartLog(*root_).empty()) << "option f requests no restart";
    EXPECT_EQ("", Log(bundle));
}

// ---------------------------------------------------------------------------
// The install loop

TEST_F(BundleFrontEndTest, EachAttemptIsAnalysedOnItsOwnRecordsAndTheLoopEnds) {
    const std::string failed = "Errors encoutered during install;Analyzing...\n";
    const std::string ok = "Install Successful\n";
    const std::string plug =
        "plug must be removed before the install can continue.\nRemoving necessary files.\n"
        "Files successfully removed.\n";
    const std::string aborting = "Unable to resolve conflicts during upgrade.  Install aborting\n";
    // One scripted run. log is the expected tail of the run's log, starting at its first attempt.
    // installed is the package list afterwards, names joined by ';'.
    struct Case {
        const char* why;
        std::vector<Attempt> script;
        int result;
        int32_t lastCode;
        std::string log;  // from the first attempt on
        const char* installed;
        // clang-format off
    } cases[] = {
        {"success at the first attempt", {{0, {Record(0, "alpha", "")}}}, INSTALL_SUCCESS, 0,
         ok + "T:SID_ZRK_ERR_OK\nT:SID_INSTALL_SUCCESS\n", "base;plug"},
        {"a dependent in the way is removed and the install repeated",
         {{12, {Record(12, "base", "plug")}}, {0, {}}}, INSTALL_SUCCESS, 0,
         failed + plug + ok + "T:SID_ZRK_ERR_OK\nT:SID_INSTALL_SUCCESS\n", "base"},
        {"a failure that names no dependent ends at once", {{8, {Record(8, "alpha", "C:\\Apps\\base\\base.txt")}}},
         INSTALL_ERR_ZRK, 8,
         failed + "T:SID_ZRK_ERR_FILECOLLISION\n" + aborting + "T:SID_INSTALL_ERR_ZRK\n", "base;plug"},
        {"after a removal, the next failure is not blamed on the removed package",
         {{12, {Record(12, "base", "plug")}}, {8, {}}}, INSTALL_ERR_ZRK, 8,
         failed + plug + failed + "T:SID_ZRK_ERR_FILECOLLISION\n" + aborting + "T:SID_INSTALL_ERR_ZRK\n", "base"},
        {"a dependent that cannot be removed", {{12, {Record(12, "base", "ghost")}}}, INSTALL_ERR_ZRK_CONFLICT, 12,
         failed + "ghost must be removed before the install can continue.\nRemoving necessary files.\n"
                  "T:SID_ZRK_ERR_NOTFOUND\n" + aborting + "Unable to remove files.\n" +
             "T:SID_ZRK_ERR_DEPENDENCY\nT:SID_INSTALL_ERR_ZRK_CONFLICT\n",
         "base;plug"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from a new machine with base, and plug depending on base. A scripted
        // removal of plug then shows up in Installed().
        FreshMachine();
        InstallPackage("base");
        InstallPackage("plug", DependsOn({"base"}));
        PutMedia("install.ini",
                 "[packages]\r\nalpha=\r\nbeta=\r\n[alpha]\r\nrequired_install_files=a.zrk\r\n"
                 "[beta]\r\nrequired_install_files=b.zrk\r\n");
        PutMedia("a.zrk", "a");
        PutMedia("b.zrk", "b");
        CmdArgs cmd({"-b"});
        // The script is copied into each bundle, so every case starts again at attempt one.
        ScriptedBundle bundle(cmd.get(), kSetupDir, c.script);
        Mark(bundle);

        EXPECT_EQ(c.result, bundle.Install(cmd.get()));
        EXPECT_EQ(c.result, bundle.GetResult());
        EXPECT_EQ(c.lastCode, bundle.GetLastZrkCode());
        std::string log = Log(bundle);
        // Finds the first line of the expected log in the real log and compares from there on. If
        // that line is absent, find gives npos, min clamps it to log.size(), and the empty tail
        // fails the comparison, printing the whole log.
        size_t first = log.find(c.log.substr(0, c.log.find('\n') + 1));
        EXPECT_EQ(c.log, log.substr(std::min(first, log.size()))) << log;
        // One call per attempt, each with every package's files, a list of its
        // own and no progress object.
        EXPECT_EQ(std::vector<std::string>(c.script.size(), "0 records given; a.zrk b.zrk"), bundle.calls);
        // The expected record count is the sum over all attempts. In the removal-then-success case
        // that is 1 + 0 = 1, so records from earlier attempts are kept although each call starts
        // with an empty list.
        size_t records = 0;
        for (const Attempt& a : c.script) records += a.records.size();
        EXPECT_EQ(static_cast<int>(records), bundle.GetResults().Length()) << "the run keeps every attempt's records";
        EXPECT_EQ(c.installed, Installed());
    }
}

// Files appear in section order and, within a section, in listed order: alpha's a.zrk;c.zrk come
// before beta's b.zrk.
TEST_F(BundleFrontEndTest, EveryRequiredFileIsAnItemOfTheOneInstallCall) {
    struct Case {
        const char* why;
        const char* ini;
        std::vector<std::string> args;
        const char* call;
        // clang-format off
    } cases[] = {
        {"a section that lists two files",
         "[packages]\r\nalpha=\r\nbeta=\r\n[alpha]\r\nrequired_install_files=a.zrk;c.zrk\r\n"
         "[beta]\r\nrequired_install_files=b.zrk\r\n",
         {"-b"}, "0 records given; a.zrk c.zrk b.zrk"},
        {"option a adds a file to the product section",
         "[packages]\r\ntsy=\r\n[tsy]\r\nrequired_install_files=a.zrk\r\n", {"-b", "-a", "c.zrk"},
         "0 records given; a.zrk c.zrk"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        PutMedia("install.ini", c.ini);
        for (const char* f : {"a.zrk", "b.zrk", "c.zrk"}) PutMedia(f, f);
        CmdArgs cmd(c.args);
        // A single successful attempt, so exactly one call is expected.
        ScriptedBundle bundle(cmd.get(), kSetupDir, {{0, {}}});
        Mark(bundle);
        EXPECT_EQ(INSTALL_SUCCESS, bundle.Install(cmd.get()));
        EXPECT_EQ(std::vector<std::string>{c.call}, bundle.calls);
    }
}

TEST_F(BundleFrontEndTest, AFailedCheckNeverCallsThePackageManager) {
    // The ini has no [packages] section, so the install fails with INSTALL_NO_PACKAGES_ERR before
    // any attempt. The last code then keeps its starting value ZRK_ERR_INTERNAL.
    PutMedia("install.ini", "[tsy]\r\nrequired_install_files=a.zrk\r\n");
    CmdArgs cmd({"-b"});
    ScriptedBundle bundle(cmd.get(), kSetupDir, {{0, {}}});
    Mark(bundle);
    EXPECT_EQ(INSTALL_NO_PACKAGES_ERR, bundle.Install(cmd.get()));
    EXPECT_TRUE(bundle.calls.empty());
    EXPECT_EQ(ZRK_ERR_INTERNAL, bundle.GetLastZrkCode());
    std::string log = Log(bundle);
    std::string end = "T:SID_ZRK_ERR_INTERNAL\nT:SID_INSTALL_NO_PACKAGES_ERR\n";
    // Checks that the log ends with these two lines: their last occurrence must start exactly
    // end.size() characters before the end. If they are missing, rfind gives npos and the check
    // fails.
    EXPECT_EQ(log.size() - end.size(), log.rfind(end)) << log;
}

}  // namespace
