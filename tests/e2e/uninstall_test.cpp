// Removals by the built setup.exe, run from the install directory as the
// uninstall shortcut runs it, on fresh machines whose packages were
// installed through the package manager and whose registry entries and
// program group were written by the engine's own functions; then the
// restart program applying what the removal left for the restart.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/library.h"
#include "common/trace.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "install/crossinstall/installation.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/catalogue.h"
#include "support/cmdargs.h"
#include "support/hostchild.h"
#include "support/installedproductfixture.h"
#include "support/packagebuilder.h"
#include "support/packagefixture.h"
#include "support/pending.h"
#include "support/restart.h"
#include "support/standinserver.h"
#include "support/testroot.h"

namespace fs = std::filesystem;

namespace {

using namespace installedproduct;

// The text of a catalogue id in the sample catalogue.
std::string CatalogueText(const std::string& id) {
    return CatalogueFileEntry(std::string(MEDIA_DIR) + "/setup_en.loc", id);
}

struct SetupRun {
    int exitCode = -1;
    std::string out;
};

class UninstallExe : public InstalledProductFixture {
protected:
    void SetUp() override {
        InstalledProductFixture::SetUp();
        LetTraceFilesLandBesideSetup();
    }
    // After the restart, the program that the uninstall entry names is there
    // and removes the product: its keys go.
    void EntrysProgramRemovesAfterTheRestart() {
        std::string output;
        ASSERT_EQ(0, RunRestart(&output)) << output;
        win::testing::ResetMachine();
        ASSERT_TRUE(Exists(kDir + "\\setup.exe"));
        EXPECT_EQ(0, Setup({"-s", "-r"}).exitCode);
        EXPECT_NE(std::string::npos, Log().find(CatalogueText("SID_UNINSTALL_SUCCESS") + "\n")) << Log();
        EXPECT_FALSE(KeyExists(kProductKey));
        EXPECT_FALSE(KeyExists(kUninstallEntry));
    }
    // Runs the installed setup.exe; the machine is read afresh afterwards.
    SetupRun Setup(const std::vector<std::string>& args) {
        SetupRun run;
        HostChild child(Host(kDir + "\\setup.exe"), args);
        child.CloseStdin();
        run.out = child.ReadAll();
        run.exitCode = child.Wait();
        win::testing::ResetMachine();
        return run;
    }

    // The removal's log from its "Acquiring" line on, CR LF read as LF.
    std::string Log() const {
        std::string text = ReadHostFile(Host("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        size_t at = text.find("Proceeding with Silent Uninstall ...\n");
        return at == std::string::npos ? text : text.substr(at);
    }
    static std::string Installed() { return InstalledPackages(); }
};

// ---------------------------------------------------------------------------
// Standard removal

TEST_F(UninstallExe, StandardRemovalLeavesTheSetupsFilesForTheRestart) {
    Prepare(kExtras);
    SetupRun run = Setup({"-s", "-r"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("\n\n", run.out);  // one line end per removed package
    EXPECT_EQ(
        "Proceeding with Silent Uninstall ...\n"
        "Acquiring target directory from zrk registry;" +
            kDir +
            "\n"
            "User has sufficient permissions for the install;Success\nPerforming standard "
            "uninstall...\n;Success\n;Success\n"
            "To remove remaining files a reboot is required.\nUninstall Successful\n" +
            CatalogueText("SID_UNINSTALL_SUCCESS") + "\n",
        Log());
    EXPECT_EQ(ServerRuns({"stop", "uninstall"}), Server().TakeRuns());

    EXPECT_EQ("", Installed());
    for (const char* gone : {"\\kxtessald.exe", "\\bin", "\\web", "\\VERSION", "\\setup_de.loc"})
        EXPECT_FALSE(Exists(kDir + gone)) << gone;
    EXPECT_EQ(Marks(), PendingOperations());
    EXPECT_TRUE(Exists(kDir + "\\setup_en.loc"));  // the catalogue in use goes at the restart
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_FALSE(KeyExists(kUninstallEntry));
    EXPECT_FALSE(fs::exists(Host(kGroup)));
    EXPECT_TRUE(ExtrasRemain());  // only a complete removal takes them
    EXPECT_TRUE(RestartLog(*root_).empty());

    // The restart deletes the marked files; the directory stays, since the
    // standard removal left the product's other files in it.
    std::string output;
    ASSERT_EQ(0, RunRestart(&output)) << output;
    win::testing::ResetMachine();
    for (const char* gone : {"\\setup.exe", "\\install.ini", "\\setup_en.loc", "\\tsyinstall.log"})
        EXPECT_FALSE(Exists(kDir + gone)) << gone;
    EXPECT_FALSE(Exists("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
    EXPECT_TRUE(Exists(kDir + "\\httpd.ini"));
    EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
}

TEST_F(UninstallExe, AFailingPackageStopsTheRemovalWithNothingMarked) {
    Prepare("uninstall_packages=tsyweb;tsyserver;tsyextra\r\n", {"tsyextra"});
    // A file in use cannot be deleted, so the second package cannot go.
    FILE* held = win::_fsopen((kDir + "\\bin\\server.dll").c_str(), "rb", win::_SH_DENYRW);
    ASSERT_NE(nullptr, held);
    SetupRun run = Setup({"-s", "-r"});
    win::fclose(held);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("\n", run.out);
    EXPECT_EQ(
        "Proceeding with Silent Uninstall ...\n"
        "Acquiring target directory from zrk registry;" +
            kDir +
            "\n"
            "User has sufficient permissions for the install;Success\nPerforming standard "
            "uninstall...\n;Success\n;Failure\n" +
            CatalogueText("SID_UNINSTALL_FAILURE") + "\n",
        Log());
    // A failed removal leaves the server stopped.
    EXPECT_EQ(ServerRuns({"stop", "uninstall"}), Server().TakeRuns());
    EXPECT_EQ("tsyextra;tsyserver", Installed());
    EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    EXPECT_TRUE(Exists(kDir + "\\VERSION"));
    EXPECT_TRUE(Exists(kDir + "\\setup_de.loc"));
    EXPECT_TRUE(KeyExists(kProductKey));
    EXPECT_TRUE(KeyExists(kUninstallEntry));
    EXPECT_TRUE(fs::is_directory(Host(kGroup)));
}

// ---------------------------------------------------------------------------
// Complete removal

TEST_F(UninstallExe, CompleteRemovals) {
    const std::string apps = "other package\nThe following plug-ins were installed by zrk:\nother\n";
    const std::string head =
        "Proceeding with Silent Uninstall ...\nAcquiring target directory from zrk registry;" + kDir +
        "\nUser has sufficient permissions for the install;Success\nPerforming complete uninstall...\n";
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::vector<std::string> others;
        const char* failSwitch;
        const char* flagged;  // install.ini's targetdir value
        std::string log;      // after the head
        std::string left;
        bool extrasGone;
        // What is marked for the restart: nothing, the logs only (the
        // registry keys and what their uninstall entry runs stay), or all.
        enum { kNothing, kLogs, kAll } marked;
        bool registryGone;
        std::vector<std::string> serverActions;
        size_t restarts;
        // clang-format off
    } cases[] = {
        {"other applications without option f", {"-s", "-r", "all"}, {"other"}, nullptr, "",
         apps + CatalogueText("SID_UNINSTALL_USER_CANCEL") + "\n", "other;tsyserver;tsyweb", false, Case::kNothing, false,
         {"stop", "uninstall", "install", "start"}, 0},
        {"other applications with option f", {"-s", "-r", "all", "-f"}, {"other"}, nullptr, "",
         apps + ";Success\n;Success\n;Success\nRebooting system to complete uninstall.\nUninstall Successful\n" +
             CatalogueText("SID_UNINSTALL_SUCCESS") + "\n",
         "", true, Case::kAll, true, {"stop", "uninstall"}, 1},
        {"nothing else installed, without option f", {"-s", "-r", "all"}, {}, nullptr, "",
         ";Success\n;Success\nTo remove remaining files a reboot is required.\nUninstall Successful\n" +
             CatalogueText("SID_UNINSTALL_SUCCESS") + "\n",
         "", true, Case::kAll, true, {"stop", "uninstall"}, 0},
        {"the restart refused", {"-s", "-r", "all", "-f"}, {}, "ExitWindowsEx", "",
         ";Success\n;Success\nRebooting system to complete uninstall.\nUninstall failed to reboot system.\n"
         "Uninstall Successful\n" +
             CatalogueText("SID_UNINSTALL_SUCCESS") + "\n",
         "", true, Case::kAll, true, {"stop", "uninstall"}, 0},
        {"a flagged install directory", {"-s", "-r", "all", "-f"}, {}, nullptr, "flagged",
         ";Success\n;Success\nThe installation directory contained items before\n"
         "KX Tessaly was installed.  Removing the directory\nwill result in the removal of everything within it.\n" +
             CatalogueText("SID_UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR") + "\n",
         "", true, Case::kLogs, false, {"stop", "uninstall"}, 0},
        {"a package left behind", {"-s", "-r", "all", "-f"}, {"leftover"}, nullptr, "",
         ";Success\n;Success\n" + CatalogueText("SID_COMPLETE_UNINSTALL_FAILED") + "\n", "leftover", false,
         Case::kLogs, false, {"stop", "uninstall"}, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (&c != &cases[0]) FreshMachine();
        Prepare(std::string(kExtras) + "targetdir=" + c.flagged + "\r\n", c.others);
        if (c.failSwitch) root_->SetSetting("fail", c.failSwitch, "1");
        SetupRun run = Setup(c.args);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ(head + c.log, Log());
        EXPECT_EQ(c.left, Installed());
        EXPECT_EQ(c.extrasGone, ExtrasGone());
        EXPECT_EQ(!c.extrasGone, ExtrasRemain());
        EXPECT_EQ(c.marked == Case::kAll    ? Marks()
                  : c.marked == Case::kLogs ? LogMarks()
                                            : std::vector<std::string>{},
                  PendingOperations());
        EXPECT_EQ(!c.registryGone, KeyExists(kProductKey));
        EXPECT_EQ(!c.registryGone, KeyExists(kUninstallEntry));
        EXPECT_EQ(!c.registryGone, fs::exists(Host(kGroup)));
        std::vector<std::string> restarts = RestartLog(*root_);
        ASSERT_EQ(c.restarts, restarts.size());
        if (c.restarts) {
            EXPECT_EQ("ExitWindowsEx flags=0x00000002 EWX_REBOOT reason=0x00000000", restarts[0]);
        }
        EXPECT_EQ(ServerRuns(c.serverActions), Server().TakeRuns());
        if (c.marked != Case::kLogs) continue;

        // The keys stay, and so does the program their uninstall entry
        // names: after the restart it removes the product.
        EntrysProgramRemovesAfterTheRestart();
    }
}

// Marks of what the uninstall entry's program needs that an earlier
// removal left (killed before it could take them back) go too when a
// removal keeps the registry keys: after the restart the program is there
// and removes the product.
TEST_F(UninstallExe, ARemovalThatKeepsTheKeysTakesBackAnEarlierRemovalsMarks) {
    Prepare(std::string(kExtras) + "targetdir=flagged\r\n");
    for (const char* name : {"setup_en.loc", "install.ini", "setup.exe", "VERSION"})
        ASSERT_TRUE(win::MoveFileExA((kDir + "\\" + name).c_str(), nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(win::MoveFileExA(kDir.c_str(), nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(0, Setup({"-s", "-r", "all", "-f"}).exitCode);
    EXPECT_NE(std::string::npos, Log().find(CatalogueText("SID_UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR"))) << Log();
    EXPECT_EQ(LogMarks(), PendingOperations());
    EXPECT_TRUE(KeyExists(kUninstallEntry));
    EntrysProgramRemovesAfterTheRestart();
}

// The user's file in the directory (it held items before), a standard
// removal that deleted both registry keys and marked the setup's files (as
// one killed after its marks leaves it), then the complete removal: 129,
// and with no key left nothing names the setup's program any more, so its
// files stay marked; after the restart only the user's file is left.
TEST_F(UninstallExe, ARemovalWithNoKeyLeftKeepsNothingOfTheSetups) {
    Prepare(std::string(kExtras) + "targetdir=flagged\r\n");
    Put(kDir + "\\mine.txt", "the user's");
    EXPECT_EQ(0, Setup({"-s", "-r"}).exitCode);
    ASSERT_NE(std::string::npos, Log().find(CatalogueText("SID_UNINSTALL_SUCCESS"))) << Log();
    ASSERT_FALSE(KeyExists(kProductKey));
    ASSERT_FALSE(KeyExists(kUninstallEntry));
    const std::vector<std::string> marks = PendingOperations();
    EXPECT_EQ(0, Setup({"-s", "-r", "all", "-f"}).exitCode);
    EXPECT_NE(std::string::npos, Log().find(CatalogueText("SID_UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR"))) << Log();
    EXPECT_EQ(marks, PendingOperations());
    std::string output;
    ASSERT_EQ(0, RunRestart(&output)) << output;
    win::testing::ResetMachine();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(Host(kDir))) left.push_back(e.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"mine.txt"}, left);
    EXPECT_EQ("the user's", ReadHostFile(Host(kDir + "\\mine.txt")));
}

TEST_F(UninstallExe, AfterACompleteRemovalTheRestartRemovesTheDirectory) {
    Prepare(kExtras);
    SetupRun run = Setup({"-s", "-r", "all", "-f"});
    EXPECT_EQ(0, run.exitCode);
    ASSERT_EQ(Marks(), PendingOperations());
    // Only the marked files are left in it.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(Host(kDir))) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"install.ini", "kxtrace.ini", "setup.exe", "setup_en.loc", "tsyinstall.log"}),
              left);

    std::string output;
    ASSERT_EQ(0, RunRestart(&output)) << output;
    win::testing::ResetMachine();
    EXPECT_FALSE(Exists(kDir));
    EXPECT_FALSE(Exists("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
    EXPECT_EQ(std::vector<std::string>{}, PendingOperations());
    std::vector<std::string> restarts = RestartLog(*root_);
    ASSERT_EQ(2u, restarts.size());
    EXPECT_EQ(0u, restarts[1].find("Restart operations=9 "));
}

}  // namespace
