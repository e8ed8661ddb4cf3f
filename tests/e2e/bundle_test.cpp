// Bundle installs by the built setup.exe (option b) on fresh machines: the
// setup directory holds setup.exe, the catalogue, install.ini and the
// package files; the machine is compared afterwards.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/library.h"
#include "common/trace.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/catalogue.h"
#include "support/hostchild.h"
#include "support/media.h"
#include "support/packagebuilder.h"
#include "support/packagefixture.h"
#include "support/restart.h"
#include "support/testroot.h"

namespace fs = std::filesystem;

namespace {

std::string CatalogueText(const std::string& id) {
    return CatalogueFileEntry(std::string(MEDIA_DIR) + "/setup_en.loc", id);
}

struct SetupRun {
    int exitCode = -1;
    std::string out;
};

// The value lines of a REGEDIT4 text, each with its key; empty keys are
// left out (the rights check leaves the print monitors' key behind).
std::set<std::string> RegistryValues(const std::string& text) {
    std::set<std::string> values;
    std::istringstream in(text);
    std::string line, key;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[')
            key = line;
        else if (!line.empty() && line != "REGEDIT4")
            values.insert(key + " " + line);
    }
    return values;
}

// Header text of a dependency on a package version ("1.0" exactly, "1.0+"
// that version or a later one).
std::string DependsOn(const std::string& name, const std::string& version) {
    return "\t<Dependencies>\n\t\t<Dependency>\n\t\t\t<Name>" + name + "</Name>\n\t\t\t<Version>" + version +
           "</Version>\n\t\t</Dependency>\n\t</Dependencies>\n";
}

// The package-list text: [packages] with the keys, then each section.
std::string InstallIni(const std::vector<std::pair<std::string, std::string>>& sections) {
    std::string ini = "[packages]\r\n";
    for (const auto& s : sections) ini += s.first + "=\r\n";
    for (const auto& s : sections) ini += "[" + s.first + "]\r\n" + s.second;
    return ini;
}

class BundleExe : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::make_unique<TestRoot>();
        root_->ProvideTraceFiles();
        common::testing::ForgetTracePaths();
        ASSERT_EQ(1, LibraryStart());
        root_->WithdrawTraceFiles();
        win::_mkdir("C:\\pkgs");
        media_ = root_->HostDir() + "/media";
        fs::create_directories(media_);
        fs::copy_file(SETUP_EXE, media_ + "/setup.exe");
        ::chmod((media_ + "/setup.exe").c_str(), 0755);
        fs::copy_file(std::string(MEDIA_DIR) + "/setup_en.loc", media_ + "/setup_en.loc");
    }
    void TearDown() override {
        LibraryStop();
        root_.reset();
    }
    // A fresh machine for the next row of a table.
    void FreshMachine() {
        TearDown();
        SetUp();
    }

    // Builds a package whose files (default "<name>.txt" holding its name
    // and version) go under C:\Apps\<root>, and answers its Windows path.
    std::string Build(const std::string& name, const std::string& version, const std::string& extra = "",
                      std::vector<zrktest::Entry> files = {}, const std::string& root = "") {
        if (files.empty()) files.push_back({name + ".txt", name + " " + version});
        return zrktest::PackageBuilder(*root_).Package(name, version, "C:\\Apps\\" + (root.empty() ? name : root),
                                                       files, extra);
    }
    // Moves a built package or bundle into the setup directory as file.
    void ToMedia(const std::string& built, const std::string& file) {
        fs::rename(root_->HostPath(built), media_ + "/" + file);
    }
    void PutMedia(const std::string& name, const std::string& text) {
        std::ofstream(media_ + "/" + name, std::ios::binary) << text;
    }
    // Installs a built package on the machine before the run.
    void Preinstall(const std::string& built) {
        ZRKResultList results;
        ASSERT_EQ(0, ZRK::Install(built.c_str(), nullptr, &results)) << built;
    }

    // Runs setup.exe with the setup directory as the current directory, or
    // the given host directory (the child takes this process's, which is set
    // back at once); the machine is read afresh afterwards.
    SetupRun Exec(const std::vector<std::string>& args, const std::string& cwd = "") {
        SetupRun run;
        const fs::path here = fs::current_path();
        fs::current_path(cwd.empty() ? media_ : cwd);
        HostChild child(media_ + "/setup.exe", args);
        fs::current_path(here);
        child.CloseStdin();
        run.out = child.ReadAll();
        run.exitCode = child.Wait();
        win::testing::ResetMachine();
        return run;
    }

    // The run's log from its "Proceeding" line on, CR LF read as LF.
    std::string Log() const {
        std::string text = ReadHostFile(root_->HostPath("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        size_t at = text.find("Proceeding with Bundle Install ...\n");
        return at == std::string::npos ? text : text.substr(at);
    }
    // The log from its install summary's last line on.
    std::string Attempts() const {
        std::string log = Log();
        size_t at = log.find("Errors encoutered");
        size_t ok = log.find("Install Successful\n");
        return log.substr(std::min({at, ok, log.size()}));
    }
    // The package manager's install calls as it logged them, in order: the
    // files of each call joined by " + ", then " = " and its code.
    std::vector<std::string> InstallCalls() const {
        std::vector<std::string> calls;
        std::istringstream in(ReadHostFile(root_->HostPath("C:\\WINDOWS\\kxtzrk.log")));
        std::string line, files;
        const std::string open = "ZRK::Install(", done = "ZRK::Install(list) Done ";
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t at = line.find(done);
            if (at != std::string::npos) {
                calls.push_back(files + " = " + line.substr(at + done.size()));
                files.clear();
            } else if ((at = line.find(open)) != std::string::npos) {
                size_t end = line.rfind(") (");
                files += (files.empty() ? "" : " + ") + line.substr(at + open.size(), end - at - open.size());
            }
        }
        return calls;
    }
    static std::string Text(const char* id) { return CatalogueText(id) + "\n"; }

    // Every file and directory of the machine (drives, registry, the
    // machine's own files) with its content, by path below the root; the
    // setup directory and the package sources are not part of it.
    std::map<std::string, std::string> Machine() const {
        std::map<std::string, std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(root_->HostDir())) {
            std::string rel = fs::relative(e.path(), root_->HostDir()).generic_string();
            if (rel.rfind("media", 0) == 0 || rel.rfind("src", 0) == 0) continue;
            entries[rel] = e.is_directory() ? "<dir>" : ReadHostFile(e.path().string());
        }
        return entries;
    }
    // What a run changed: "+name" (new), "-name" (gone) or "*name"
    // (changed), sorted. The temporary copy of the package list is shown as
    // "install.ini copy"; the registry file as "registry values" when a value
    // changed, and not at all when only empty keys did.
    std::vector<std::string> Changes(const std::map<std::string, std::string>& before) const {
        std::map<std::string, std::string> after = Machine();
        std::string packageList = ReadHostFile(media_ + "/install.ini");
        std::vector<std::string> changes;
        for (const auto& [name, content] : after) {
            if (name.rfind("system.reg", 0) == 0) continue;
            auto b = before.find(name);
            if (b == before.end()) {
                bool copy = name.rfind("drive_c/WINDOWS/TEMP/", 0) == 0 && content == packageList;
                changes.push_back(copy ? "+install.ini copy" : "+" + name);
            } else if (b->second != content) {
                changes.push_back("*" + name);
            }
        }
        for (const auto& [name, content] : before)
            if (name.rfind("system.reg", 0) != 0 && !after.count(name)) changes.push_back("-" + name);
        auto reg = [](const std::map<std::string, std::string>& m) {
            auto it = m.find("system.reg");
            return RegistryValues(it == m.end() ? "" : it->second);
        };
        if (reg(before) != reg(after)) changes.push_back("*registry values");
        std::sort(changes.begin(), changes.end());
        return changes;
    }

    std::unique_ptr<TestRoot> root_;
    std::string media_;
};

// What every run that gets past its checks adds besides the packages: the
// log in the temporary directory (the package-list copy there goes with the
// run), the package manager's database and log.
const std::vector<std::string> kRunFiles = {"+drive_c/WINDOWS/TEMP/tsyinstall.log", "+drive_c/WINDOWS/kxtzrk.db",
                                            "+drive_c/WINDOWS/kxtzrk.log"};

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

// ---------------------------------------------------------------------------
// Successful runs

TEST_F(BundleExe, InstallsEveryPackageInOneCallAndWritesNothingElse) {
    ToMedia(Build("alpha", "1.0"), "alpha.zrk");
    std::string beta = Build("beta", "1.0");
    std::string gamma = Build("gamma", "1.0");
    ToMedia(zrktest::PackageBuilder(*root_).Bundle("betas", {beta, gamma}), "betas.zrx");
    fs::remove_all(root_->HostPath("C:\\pkgs"));
    // Packages go in the order of their lower-cased keys: alpha before Beta.
    PutMedia("install.ini", InstallIni({{"Beta", "name=Beta\r\nrequired_install_files=betas.zrx\r\n"},
                                        {"alpha", "name=Alpha\r\nrequired_install_files=alpha.zrk\r\n"}}));
    auto before = Machine();

    SetupRun run = Exec({"-b"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.out);
    std::string log = Log();
    EXPECT_EQ(0u, log.find("Proceeding with Bundle Install ...\nChecking system requirements;")) << log;
    EXPECT_EQ("Install Successful\n" + Text("SID_ZRK_ERR_OK") + Text("SID_INSTALL_SUCCESS"), Attempts()) << log;
    EXPECT_EQ(std::vector<std::string>{"alpha.zrk + betas.zrx = 0"}, InstallCalls());
    EXPECT_EQ("alpha;beta;gamma", InstalledPackages());
    EXPECT_EQ("gamma 1.0", ReadHostFile(root_->HostPath("C:\\Apps\\gamma\\gamma.txt")));

    // No TSYROOT, VERSION, httpd.ini, registry value, program group or
    // shortcut; the log stays in the temporary directory.
    EXPECT_EQ(
        Plus(kRunFiles, {"+drive_c/Apps", "+drive_c/Apps/alpha", "+drive_c/Apps/alpha/alpha.txt", "+drive_c/Apps/beta",
                         "+drive_c/Apps/beta/beta.txt", "+drive_c/Apps/gamma", "+drive_c/Apps/gamma/gamma.txt"}),
        Changes(before));
    String value;
    EXPECT_EQ(ZRK_ERR_NOTFOUND, ZRK::GetRegistryValue("TSYROOT", &value));
}

TEST_F(BundleExe, RunsFromAForeignCurrentDirectory) {
    // Each directory holds a package file of the same name that must not be
    // taken, and no package list.
    struct Case {
        const char* why;
        std::string winDir;
    } cases[] = {
        {"a directory on drive C", "C:\\elsewhere"},
        {"a host directory outside drive C", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ToMedia(Build("alpha", "1.0"), "alpha.zrk");
        PutMedia("install.ini", InstallIni({{"alpha", "required_install_files=alpha.zrk\r\n"}}));
        std::string dir = c.winDir.empty() ? root_->HostDir() + "/elsewhere" : root_->HostPath(c.winDir);
        fs::create_directories(dir);
        fs::rename(root_->HostPath(Build("decoy", "1.0")), dir + "/alpha.zrk");
        auto before = Machine();

        SetupRun run = Exec({"-b"}, dir);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ("Install Successful\n" + Text("SID_ZRK_ERR_OK") + Text("SID_INSTALL_SUCCESS"), Attempts());
        EXPECT_EQ("alpha", InstalledPackages());
        // Nothing is written into the current directory either.
        EXPECT_EQ(Plus(kRunFiles, {"+drive_c/Apps", "+drive_c/Apps/alpha", "+drive_c/Apps/alpha/alpha.txt"}),
                  Changes(before));
        FreshMachine();
    }
}

// The sample plug-in media: bundle mode installs the plug-in into the
// product's install directory, which only the product's installation names.
// The plug-in needs the product's server package: without the product,
// also after its removal (which leaves "TSYROOT") and the restart, the
// package manager refuses it and nothing is installed.
TEST_F(BundleExe, ThePluginMediaInstallsIntoTheProductInstalledBefore) {
    const std::string target = "C:\\Program Files\\KX Tessaly";
    struct Case {
        const char* why;
        bool product;
        std::vector<std::string> removal;  // of the product, by its installed setup.exe, then the restart
        const char* resultId;
        std::string call;
        const char* installed;
        // clang-format off
    } cases[] = {
        {"after the product", true, {}, "SID_INSTALL_SUCCESS", "tsyreports.zrk = 0",
         "tsyconsole;tsyconsole-de;tsyplugin;tsyreports"},
        {"on a machine without the product", false, {}, "SID_INSTALL_ERR_ZRK_CONFLICT", "tsyreports.zrk = 12", ""},
        {"after the product's standard removal", true, {"-s", "-r"}, "SID_INSTALL_ERR_ZRK_CONFLICT",
         "tsyreports.zrk = 12", ""},
        {"after the product's complete removal", true, {"-r", "all", "-s", "-f"}, "SID_INSTALL_ERR_ZRK_CONFLICT",
         "tsyreports.zrk = 12", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.product) {
            CopySampleMedia(root_->HostPath("C:\\product"));
            HostChild silent(root_->HostPath("C:\\product\\setup.exe"), {"-s"});
            silent.CloseStdin();
            silent.ReadAll();
            ASSERT_EQ(0, silent.Wait());
            win::testing::ResetMachine();
            ASSERT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
        }
        if (!c.removal.empty()) {
            HostChild removal(root_->HostPath(target + "\\setup.exe"), c.removal);
            removal.CloseStdin();
            removal.ReadAll();
            ASSERT_EQ(0, removal.Wait());
            ASSERT_EQ(0, RunRestart());
            win::testing::ResetMachine();
            ASSERT_EQ("", InstalledPackages());
            String root;
            ASSERT_EQ(0, ZRK::GetRegistryValue("TSYROOT", &root));
            ASSERT_STREQ(target.c_str(), root);
        }
        fs::remove(root_->HostPath("C:\\WINDOWS\\kxtzrk.log"));
        for (const auto& e : fs::directory_iterator(PLUGIN_MEDIA_DIR))
            fs::copy_file(e.path(), media_ + "/" + e.path().filename().string(), fs::copy_options::overwrite_existing);
        auto before = Machine();

        SetupRun run = Exec({"-b"});
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ("", run.out);
        std::string log = Log();
        std::string end = Text(c.resultId);
        EXPECT_EQ(log.size() - end.size(), log.rfind(end)) << log;
        EXPECT_EQ(c.product && c.removal.empty(), log.find("Install Successful") != std::string::npos) << log;
        // The product's server package is missing (12): the dependency.
        EXPECT_EQ(std::vector<std::string>{c.call}, InstallCalls());
        EXPECT_EQ(c.installed, InstalledPackages());
        // The product's run took its log into the install directory, and
        // its removal's log went at the restart.
        std::vector<std::string> changed = {"+drive_c/WINDOWS/TEMP/tsyinstall.log", "+drive_c/WINDOWS/kxtzrk.log"};
        if (*c.installed != '\0') {
            const std::string plugins = "+drive_c/Program Files/KX Tessaly/plugins";
            changed = Plus(changed, {"*drive_c/WINDOWS/kxtzrk.db", plugins, plugins + "/reports",
                                     plugins + "/reports/index.html", plugins + "/reports/reports.ini"});
        }
        EXPECT_EQ(Plus(changed, {}), Changes(before));
        if (*c.installed != '\0') {
            EXPECT_EQ("[reports]\r\ndaily=on\r\nweekly=off\r\n",
                      ReadHostFile(root_->HostPath(target + "\\plugins\\reports\\reports.ini")));
        }
        FreshMachine();
    }
}

// ---------------------------------------------------------------------------
// Conflicts

TEST_F(BundleExe, DependentsInTheWayAreRemovedAndTheInstallRetried) {
    const std::string failed = "Errors encoutered during install;Analyzing...\n";
    auto must = [](const std::string& name) { return name + " must be removed before the install can continue.\n"; };
    const std::string removing = "Removing necessary files.\n";
    const std::string removed = "Files successfully removed.\n";
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, std::string>> installed;  // name, header text
        std::string attempts;
        std::vector<std::string> calls;
        const char* remaining;
        // clang-format off
    } cases[] = {
        {"two packages need the old version: both go in one removal, an unrelated one stays",
         {{"plug", DependsOn("base", "1.0")}, {"plugb", DependsOn("base", "1.0+")}, {"keep", ""}},
         failed + must("plugb") + must("plug") + removing + removed,
         {"base.zrk = 12", "base.zrk = 0"}, "base;keep"},
        {"the dependent has a dependent of its own: that goes first, then the dependent at the next attempt",
         {{"plug", DependsOn("base", "1.0")}, {"ext", DependsOn("plug", "1.0+")}},
         failed + must("plug") + removing + must("ext") + removing + removed + removed + failed + must("plug") +
             removing + removed,
         {"base.zrk = 12", "base.zrk = 12", "base.zrk = 0"}, "base"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Preinstall(Build("base", "1.0"));
        for (const auto& p : c.installed) Preinstall(Build(p.first, "1.0", p.second));
        ToMedia(Build("base", "2.0"), "base.zrk");
        PutMedia("install.ini", InstallIni({{"base", "required_install_files=base.zrk\r\n"}}));
        fs::remove(root_->HostPath("C:\\WINDOWS\\kxtzrk.log"));

        SetupRun run = Exec({"-b"});
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ(c.attempts + "Install Successful\n" + Text("SID_ZRK_ERR_OK") + Text("SID_INSTALL_SUCCESS"),
                  Attempts());
        EXPECT_EQ(c.calls, InstallCalls());
        EXPECT_EQ(c.remaining, InstalledPackages());
        EXPECT_EQ("base 2.0", ReadHostFile(root_->HostPath("C:\\Apps\\base\\base.txt")));
        EXPECT_FALSE(fs::exists(root_->HostPath("C:\\Apps\\plug\\plug.txt")));
        FreshMachine();
    }
}

TEST_F(BundleExe, AFailureNothingCanBeRemovedForEndsWith104) {
    const std::string failed = "Errors encoutered during install;Analyzing...\n";
    const std::string aborting = "Unable to resolve conflicts during upgrade.  Install aborting\n";
    struct Case {
        const char* why;
        bool dependent;     // plug needs base 1.0 exactly
        bool collision;     // other owns the file base 2.0 brings
        bool corrupt;       // the media's file is not a package
        const char* zrkId;  // the package manager's text of the last code
        std::vector<std::string> calls;
        const char* remaining;
        // clang-format off
    } cases[] = {
        {"a file of another package, no dependent named", false, true, false, "SID_ZRK_ERR_FILECOLLISION",
         {"base.zrk = 8"}, "base;other"},
        // The second attempt's analysis reads its own records only: the
        // dependent removed at the first is not asked for again.
        {"a file of another package met after a dependent was removed", true, true, false,
         "SID_ZRK_ERR_FILECOLLISION", {"base.zrk = 12", "base.zrk = 8"}, "base;other"},
        {"a media file that is not a package", false, false, true, "SID_ZRK_ERR_CORRUPT", {"base.zrk = 5"},
         "base"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Preinstall(Build("base", "1.0"));
        if (c.dependent) Preinstall(Build("plug", "1.0", DependsOn("base", "1.0")));
        if (c.collision) Preinstall(Build("other", "1.0", "", {{"shared.txt", "other"}}, "base"));
        if (c.corrupt)
            PutMedia("base.zrk", "<ZRKHeader>\nnot a package\n");
        else
            ToMedia(Build("base", "2.0", "", {{"base.txt", "base 2.0"}, {"shared.txt", "base"}}), "base.zrk");
        PutMedia("install.ini", InstallIni({{"base", "required_install_files=base.zrk\r\n"}}));
        fs::remove(root_->HostPath("C:\\WINDOWS\\kxtzrk.log"));

        SetupRun run = Exec({"-b"});
        EXPECT_EQ(0, run.exitCode);
        std::string attempts = Attempts();
        EXPECT_EQ(0u, attempts.find(failed)) << attempts;
        // The package manager's text once, from the analysis.
        std::string end = Text(c.zrkId) + aborting + Text("SID_INSTALL_ERR_ZRK");
        EXPECT_EQ(attempts.size() - end.size(), attempts.rfind(end)) << attempts;
        EXPECT_EQ(attempts.find(Text(c.zrkId)), attempts.rfind(Text(c.zrkId))) << attempts;
        EXPECT_EQ(c.calls, InstallCalls());
        EXPECT_EQ(c.remaining, InstalledPackages());
        EXPECT_EQ("base 1.0", ReadHostFile(root_->HostPath("C:\\Apps\\base\\base.txt")));
        FreshMachine();
    }
}

// ---------------------------------------------------------------------------
// Runs that end before the package manager

TEST_F(BundleExe, AFailedCheckEndsWithItsCodeAndTheInternalErrorText) {
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, std::string>> settings;  // [section] key=value of machine.ini
        std::string ini;
        const char* resultId;
        // clang-format off
    } cases[] = {
        {"Windows NT 4.0 with Service Pack 2",
         {{"version", "MajorVersion=4"}, {"version", "MinorVersion=0"}, {"version", "CSDVersion=Service Pack 2"}},
         InstallIni({{"alpha", "required_install_files=alpha.zrk\r\n"}}), "SID_INSTALL_FAIL_SYSREQS"},
        {"no administrator rights", {{"user", "administrator=0"}},
         InstallIni({{"alpha", "required_install_files=alpha.zrk\r\n"}}), "SID_INSTALL_FAIL_PERMISSIONS"},
        {"no package named", {}, "[alpha]\r\nrequired_install_files=alpha.zrk\r\n", "SID_INSTALL_NO_PACKAGES_ERR"},
        {"a required file missing", {},
         InstallIni({{"alpha", "required_install_files=alpha.zrk\r\n"},
                     {"beta", "required_install_files=beta.zrk\r\n"}}),
         "SID_INSTALL_NO_FILES_ERR"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ToMedia(Build("alpha", "1.0"), "alpha.zrk");
        PutMedia("install.ini", c.ini);
        for (const auto& s : c.settings) {
            size_t eq = s.second.find('=');
            root_->SetSetting(s.first, s.second.substr(0, eq), s.second.substr(eq + 1));
        }
        auto before = Machine();

        SetupRun run = Exec({"-b"});
        EXPECT_EQ(0, run.exitCode);
        std::string log = Log();
        std::string end = Text("SID_ZRK_ERR_INTERNAL") + Text(c.resultId);
        EXPECT_EQ(log.size() - end.size(), log.rfind(end)) << log;
        EXPECT_EQ(std::string::npos, log.find("Install Successful")) << log;
        // Only the run's own files; the package manager is never called.
        EXPECT_EQ(std::vector<std::string>{"+drive_c/WINDOWS/TEMP/tsyinstall.log"}, Changes(before));
        FreshMachine();
    }
}

TEST_F(BundleExe, ASectionWithTwoRequiredFilesInstallsBothInOneCall) {
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, std::string>> sections;
        std::vector<std::string> args;
        const char* call;      // the package manager's install call, none when empty
        const char* resultId;  // the end of the log
        const char* zrkId;
        const char* installed;
        // clang-format off
    } cases[] = {
        {"both names in the section", {{"tsy", "required_install_files=one.zrk;two.zrk\r\n"}}, {"-b"},
         "one.zrk + two.zrk = 0", "SID_INSTALL_SUCCESS", "SID_ZRK_ERR_OK", "one;two"},
        {"two names in one section, one in another",
         {{"a", "required_install_files=one.zrk;two.zrk\r\n"}, {"b", "required_install_files=three.zrk\r\n"}},
         {"-b"}, "one.zrk + two.zrk + three.zrk = 0", "SID_INSTALL_SUCCESS", "SID_ZRK_ERR_OK", "one;three;two"},
        {"option a adds the second name to the product section", {{"tsy", "required_install_files=one.zrk\r\n"}},
         {"-b", "-a", "two.zrk"}, "one.zrk + two.zrk = 0", "SID_INSTALL_SUCCESS", "SID_ZRK_ERR_OK", "one;two"},
        {"option a on a product section without files", {{"tsy", "name=KX Tessaly\r\n"}}, {"-b", "-a", "two.zrk"},
         "", "SID_INSTALL_NO_FILES_ERR", "SID_ZRK_ERR_INTERNAL", ""},
        {"option a while the product section is no package", {{"one", "required_install_files=one.zrk\r\n"}},
         {"-b", "-a", "two.zrk"}, "one.zrk = 0", "SID_INSTALL_SUCCESS", "SID_ZRK_ERR_OK", "one"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ToMedia(Build("one", "1.0"), "one.zrk");
        ToMedia(Build("two", "1.0"), "two.zrk");
        ToMedia(Build("three", "1.0"), "three.zrk");
        PutMedia("install.ini", InstallIni(c.sections));

        SetupRun run = Exec(c.args);
        EXPECT_EQ(0, run.exitCode);
        std::string log = Log();
        std::string end = Text(c.zrkId) + Text(c.resultId);
        EXPECT_EQ(log.size() - end.size(), log.rfind(end)) << log;
        EXPECT_EQ(*c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}, InstallCalls());
        EXPECT_EQ(c.installed, InstalledPackages());
        for (const char* name : {"one", "two", "three"}) {
            const bool in =
                (";" + std::string(c.installed) + ";").find(";" + std::string(name) + ";") != std::string::npos;
            EXPECT_EQ(in ? std::string(name) + " 1.0" : "",
                      ReadHostFile(root_->HostPath("C:\\Apps\\" + std::string(name) + "\\" + name + ".txt")))
                << name;
        }
        FreshMachine();
    }
}

TEST_F(BundleExe, RemovalOptionEndsBeforeAnythingIsTouched) {
    std::string alpha = Build("alpha", "1.0");
    Preinstall(alpha);
    String root("C:\\Apps");
    ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
    ToMedia(alpha, "alpha.zrk");
    PutMedia("install.ini", InstallIni({{"tsy", "required_install_files=alpha.zrk\r\nuninstall_packages=alpha\r\n"}}));
    const std::vector<std::vector<std::string>> runs = {{"-b", "-r"}, {"-r", "all", "-b"}, {"-b", "-r", "-f"}};
    for (const auto& args : runs) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        auto before = Machine();
        SetupRun run = Exec(args);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ("", run.out);
        // Not even a log.
        EXPECT_EQ(std::vector<std::string>{}, Changes(before));
    }
}

}  // namespace
