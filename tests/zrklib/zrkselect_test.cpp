// Package selection: the choice of one package, CheckInstall over package
// files, the closure under dependencies, predecessors and language packs,
// devices, platforms, bundles, and the action list.
#include "federation/zrk/zrklib/zrkselect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/win.h"
#include "support/progressstub.h"
#include "support/testroot.h"

namespace fs = std::filesystem;

namespace {

// A list holding the texts (StringList cannot be copied).
struct Texts : StringList {
    // Each text is added in the order given.
    Texts(std::initializer_list<const char*> texts) {
        for (const char* t : texts) Add(t);
    }
};

// Header text of package name/version; extra goes inside the header.
std::string Pkg(const std::string& name, const std::string& version, const std::string& extra = "") {
    // Every header gets the platform "*-*-*-*" so offers are accepted, descriptions "<name> en"
    // and "<name> de", file C:\pkg\<name>-<version>.zrk and size 100; later assertions rely on all
    // of these.
    return "<ZRKHeader><Name>" + name + "</Name><Version>" + version + "</Version><Description><EN>" + name +
           " en</EN><DE>" + name +
           " de</DE></Description><Platforms><Platform>*-*-*-*</Platform></Platforms>"
           "<InstallRoot>C:\\apps</InstallRoot><Files></Files><Filename>C:\\pkg\\" +
           name + "-" + version + ".zrk</Filename><FileSize>100</FileSize>" + extra + "</ZRKHeader>";
}

// One Dependency element; version texts such as "2.0+" are passed through unchanged.
std::string Dep(const std::string& name, const std::string& version) {
    return "<Dependency><Name>" + name + "</Name><Version>" + version + "</Version></Dependency>";
}

// Wraps a single dependency in its list element.
std::string Deps(const std::string& name, const std::string& version) {
    return "<Dependencies>" + Dep(name, version) + "</Dependencies>";
}

// One Language entry: the tag it serves and the package name and version it is for.
std::string Lang(const std::string& tag, const std::string& name, const std::string& version) {
    return "<Language><Langtag>" + tag + "</Langtag><Name>" + name + "</Name><Version>" + version +
           "</Version></Language>";
}

// The empty Patch element is what makes an offer a patch in the expectations below.
const std::string kPatch = "<Patch></Patch>";
const std::string kSelectable = "<Selectable></Selectable>";

// A parse failure is flagged but the header is still added; Add's own code is returned so callers
// can check a refusal (the platform test expects 24).
int AddTo(ZRKDatabase& db, const std::string& text) {
    XmlParser parser;
    EXPECT_EQ(parser.Parse(text.c_str(), 0), 0) << text;
    ZRKHeaderObject header;
    header.Adopt(parser.TakeRoot());
    return db.Add(header);
}

// name -> version of the members of a set.
std::map<std::string, std::string> Members(ZRKPackageSet& set) {
    // Collecting into a map makes the comparison independent of the set's order; a missing version
    // is stored as "".
    std::map<std::string, std::string> out;
    ZRKPackageSetIterator it(set, ZRK_SET_ALL);
    // The header starts bound to no node; Next fills it for each member.
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    while (it.Next(h)) out[h.GetName()] = h.GetVersion() ? h.GetVersion() : "";
    return out;
}

// "code name version subject" per record.
std::vector<std::string> Records(ZRKResultList& list) {
    // E.g. code 12, name X, version 2.0+, subject B gives "12 X 2.0+ B"; empty name and version
    // give "18   unknown" with three blanks.
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
        ZRKResult* r = list.Item(i);
        out.push_back(std::to_string(r->code) + " " + std::string(r->name) + " " + std::string(r->version) + " " +
                      std::string(r->subject));
    }
    return out;
}

std::vector<std::string> V(std::initializer_list<std::string> items) { return items; }

// Collects the command's standard output; if popen fails the empty text is returned and no
// assertion is made.
std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A non-zero exit of the command fails the test.
    EXPECT_EQ(::pclose(p), 0) << cmd;
    return out;
}

// A missing log gives empty text, so find() simply does not match.
std::string LogText(const TestRoot& root) {
    std::string path = root.HostPath("C:\\WINDOWS\\kxtzrk.log");
    std::string text = HostFileExists(path) ? ReadHostFile(path) : std::string();
    // The \r of text-mode line ends is removed so expectations can use plain "\n".
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());  // text-mode line ends
    return text;
}

class SelectTest : public ::testing::Test {
protected:
    // C:\WINDOWS is created first because the log, and in some tests the installed database, live
    // there.
    void SetUp() override {
        fs::create_directories(root.HostPath("C:\\WINDOWS"));
        NewSelection();
    }

    // The old selection is destroyed before the new one is built, so two never exist at once.
    void NewSelection() {
        sel.reset();
        // The hook records each name it is asked to verify (null as "") and answers verifyAnswer
        // as read at call time, so tests set it just before the call.
        sel.reset(new ZRKSelection([this](const char* name) {
            verified.push_back(name ? name : "");
            return verifyAnswer;
        }));
    }

    ZRKSelectionContext& C() { return sel->Context(); }
    void Installed(const std::string& text) { ASSERT_EQ(AddTo(C().installed, text), 0); }
    void Offered(const std::string& text) { ASSERT_EQ(AddTo(C().available, text), 0); }
    std::map<std::string, std::string> Selected() { return Members(C().selected); }
    std::map<std::string, std::string> Obsolete() { return Members(C().obsolete); }

    // A package file made by the fixture script, with extra header lines.
    std::string MakePackage(const std::string& file, const std::string& name, const std::string& version,
                            const std::string& extra = "") {
        // Each name and version gets its own source directory with a readme, so different packages
        // do not share content.
        fs::path src = root.HostPath("C:\\src\\" + name + "-" + version);
        fs::create_directories(src);
        WriteHostFile((src / "readme.txt").string(), name + " " + version + "\n");
        fs::create_directories(root.HostPath("C:\\pkg"));
        // Extra header lines go to a file passed with -x; without extra no such file is written.
        std::string options = "-n '" + name + "' -v '" + version + "'";
        if (!extra.empty()) {
            std::string extraFile = root.HostPath("C:\\src\\extra.xml");
            WriteHostFile(extraFile, extra + "\n");
            options += " -x '" + extraFile + "'";
        }
        // The returned path is the Windows form the selection reads, not the host form the script
        // wrote to.
        Shell(std::string(TEST_FIXTURES_DIR) + "/makepkg.sh " + options + " '" + src.string() + "' '" +
              root.HostPath("C:\\pkg\\" + file) + "'");
        return "C:\\pkg\\" + file;
    }

    TestRoot root;
    // Names passed to the verify hook, in call order.
    std::vector<std::string> verified;
    // The verify hook's answer; 0 in the tables is counted as intact.
    int32_t verifyAnswer = 0;
    std::unique_ptr<ZRKSelection> sel;
};

// ------------------------------------------------------------ SelectPackage

TEST_F(SelectTest, SelectPackageDecisionTable) {
    // One row of the table; installed, offeredFirst, preObsolete, preselect and offeredLater are
    // applied in that order.
    struct Step {
        const char* why;
        std::vector<std::string> installed;
        std::vector<std::string> offeredFirst;
        const char* preselect;    // name selected before the rest is offered
        const char* preObsolete;  // name made obsolete first
        std::vector<std::string> offeredLater;
        const char* name;
        const char* version;
        // The verify argument passed to SelectPackage.
        int verify;
        // The hook's answer, relevant only if verification is asked for.
        int32_t verifyAnswer;
        int32_t expected;
        const char* selectedVersion;  // of the name afterwards; null: not selected
        // How many times the verify hook ran during the final call.
        size_t verifications;
    };
    // clang-format off
    const Step cases[] = {
        // Arguments and offers.
        {"a null name is refused",
         {}, {Pkg("A", "1.0")}, nullptr, nullptr, {}, nullptr, nullptr, 0, 0, ZRK_ERR_ARGUMENT, nullptr, 0},
        {"nothing of the name is offered",
         {}, {}, nullptr, nullptr, {}, "A", nullptr, 0, 0, ZRK_ERR_NOTFOUND, nullptr, 0},
        {"no offer has the requested version",
         {}, {Pkg("A", "1.0")}, nullptr, nullptr, {}, "A", "2.0", 0, 0, ZRK_ERR_NOTFOUND, nullptr, 0},
        {"without a version the newest offer is chosen",
         {}, {Pkg("A", "1.0"), Pkg("A", "1.2")}, nullptr, nullptr, {}, "A", nullptr, 0, 0, ZRK_ERR_OK, "1.2", 0},
        {"a requested version chooses that offer",
         {}, {Pkg("A", "1.0"), Pkg("A", "1.2")}, nullptr, nullptr, {}, "A", "1.0", 0, 0, ZRK_ERR_OK, "1.0", 0},
        {"a name made obsolete must not be installed",
         {Pkg("A", "1.0")}, {Pkg("A", "2.0")}, nullptr, "A", {}, "A", nullptr, 0, 0, ZRK_ERR_CONFLICT, nullptr, 0},
        // Against the chosen package.
        {"an offer older than the chosen one",
         {}, {Pkg("A", "1.0"), Pkg("A", "1.2")}, "A", nullptr, {}, "A", "1.0", 0, 0, ZRK_ERR_DOWNGRADE, "1.2", 0},
        {"the chosen version again changes nothing",
         {}, {Pkg("A", "1.0")}, "A", nullptr, {}, "A", "1.0", 1, 0, ZRK_ERR_OK, "1.0", 0},
        {"a newer offer replaces the chosen one",
         {}, {Pkg("A", "1.0")}, "A", nullptr, {Pkg("A", "1.2")}, "A", "1.2", 0, 0, ZRK_ERR_OK, "1.2", 0},
        {"a patch of another version than the chosen one",
         {}, {Pkg("A", "1.0")}, "A", nullptr, {Pkg("A", "1.1.1", kPatch)}, "A", "1.1.1", 0, 0,
         ZRK_ERR_ALREADYINSTALLED, "1.0", 0},
        {"a patch of the chosen version meets the name already in the set",
         {}, {Pkg("A", "1.0")}, "A", nullptr, {Pkg("A", "1.0.1", kPatch)}, "A", "1.0.1", 0, 0, ZRK_ERR_EXISTS,
         "1.0", 0},
        // Against the installed package.
        {"an offer older than the installed one, not verified",
         {Pkg("A", "2.0")}, {Pkg("A", "1.0")}, nullptr, nullptr, {}, "A", nullptr, 1, 0, ZRK_ERR_DOWNGRADE, nullptr,
         0},
        {"the installed version without verify is already installed",
         {Pkg("A", "1.0")}, {Pkg("A", "1.0")}, nullptr, nullptr, {}, "A", nullptr, 0, 5, ZRK_ERR_ALREADYINSTALLED,
         nullptr, 0},
        {"the installed version that verifies intact is already installed",
         {Pkg("A", "1.0")}, {Pkg("A", "1.0")}, nullptr, nullptr, {}, "A", nullptr, 1, 0, ZRK_ERR_ALREADYINSTALLED,
         nullptr, 1},
        {"the installed version that fails verification is chosen again",
         {Pkg("A", "1.0")}, {Pkg("A", "1.0")}, nullptr, nullptr, {}, "A", nullptr, 1, 5, ZRK_ERR_OK, "1.0", 1},
        {"an offer newer than the installed one is chosen without verifying",
         {Pkg("A", "1.0")}, {Pkg("A", "1.2")}, nullptr, nullptr, {}, "A", nullptr, 1, 5, ZRK_ERR_OK, "1.2", 0},
        {"a patch of the installed version is chosen",
         {Pkg("A", "1.0")}, {Pkg("A", "1.0.1", kPatch)}, nullptr, nullptr, {}, "A", nullptr, 0, 0, ZRK_ERR_OK,
         "1.0.1", 0},
        {"the installed patch offered again is already installed",
         {Pkg("A", "1.0.1", kPatch)}, {Pkg("A", "1.0.1", kPatch)}, nullptr, nullptr, {}, "A", nullptr, 0, 0,
         ZRK_ERR_ALREADYINSTALLED, nullptr, 0},
        {"a patch of another version than the installed one is passed over",
         {Pkg("A", "1.0")}, {Pkg("A", "1.1.1", kPatch)}, nullptr, nullptr, {}, "A", nullptr, 0, 0, ZRK_ERR_OK,
         nullptr, 0},
    };
    // clang-format on
    for (const Step& c : cases) {
        // Every row starts from a new selection with a cleared hook record, so rows cannot see
        // each other's state.
        SCOPED_TRACE(c.why);
        NewSelection();
        verified.clear();
        for (const auto& h : c.installed) Installed(h);
        // Preselection sees only offeredFirst, e.g. it picks A 1.2 from 1.0 and 1.2, so asking for
        // 1.0 afterwards is a downgrade and 1.2 stays.
        for (const auto& h : c.offeredFirst) Offered(h);
        if (c.preObsolete) {
            ASSERT_EQ(sel->MarkObsolete(c.preObsolete), 0);
        }
        if (c.preselect) {
            ASSERT_EQ(sel->SelectPackage(c.preselect, nullptr, 0), 0);
        }
        // Offers added after preselection are seen only by the final call, as in the newer-offer
        // and patch rows.
        for (const auto& h : c.offeredLater) Offered(h);
        // Set after preselection so only the final call uses this row's answer.
        verifyAnswer = c.verifyAnswer;
        EXPECT_EQ(sel->SelectPackage(c.name, c.version, c.verify), c.expected);
        auto selected = Selected();
        // Only package A is checked; no other name is offered in any row.
        if (c.selectedVersion) {
            EXPECT_EQ(selected["A"], c.selectedVersion);
        } else {
            EXPECT_EQ(selected.count("A"), 0u);
        }
        EXPECT_EQ(verified.size(), c.verifications);
    }
}

// An installed package of the offered version whose install scripts are
// pending stays installed (13) and is noted once, for its scripts to run;
// one chosen again, or replaced by a newer offer, is not.
TEST_F(SelectTest, InstalledPackageWithPendingScriptsIsNotedOnce) {
    // The element that marks an installed package's scripts as pending.
    const std::string kPending = "<ScriptsPending></ScriptsPending>";
    // Each case offers A once and asks for it twice with verification on.
    struct Case {
        const char* why;
        std::string installed;
        std::string offered;
        int32_t verifyAnswer;
        int32_t expected;
        std::vector<std::string> pending;
    };
    // clang-format off
    const Case cases[] = {
        {"the version that is installed, nothing pending", Pkg("A", "1.0"), Pkg("A", "1.0"), 0,
         ZRK_ERR_ALREADYINSTALLED, {}},
        {"the version that is installed but fails verification", Pkg("A", "1.0", kPending), Pkg("A", "1.0"), 5,
         ZRK_ERR_OK, {}},
        {"a newer version", Pkg("A", "1.0", kPending), Pkg("A", "1.2"), 0, ZRK_ERR_OK, {}},
        {"the version that is installed, scripts pending", Pkg("A", "1.0", kPending), Pkg("A", "1.0"), 0,
         ZRK_ERR_ALREADYINSTALLED, {"A"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        NewSelection();
        Installed(c.installed);
        Offered(c.offered);
        verifyAnswer = c.verifyAnswer;
        // Offered twice, as by two package files.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(sel->SelectPackage("A", nullptr, 1), c.expected);
        // "A" appears only in the last case and only once although asked for twice.
        std::vector<std::string> pending;
        for (int i = 0; i < C().pending.Count(); ++i) pending.push_back(C().pending.Item(i));
        EXPECT_EQ(pending, c.pending);
    }
    // The last case's note goes with a reset.
    ASSERT_EQ(sel->Reset(), 0);
    // The reset drops the note left by the last case.
    EXPECT_EQ(C().pending.Count(), 0);
}

TEST_F(SelectTest, MarkObsoleteMovesFromSelection) {
    Installed(Pkg("I", "1.0"));
    Offered(Pkg("A", "1.0"));
    ASSERT_EQ(sel->SelectPackage("A", nullptr, 0), 0);
    // A null name gives 2 and a name neither selected nor installed gives 7.
    EXPECT_EQ(sel->MarkObsolete(nullptr), 2);
    EXPECT_EQ(sel->MarkObsolete("nothing"), 7);
    // Marking A twice is accepted both times, and an installed package can be marked too.
    EXPECT_EQ(sel->MarkObsolete("A"), 0);
    EXPECT_EQ(sel->MarkObsolete("A"), 0);
    EXPECT_EQ(sel->MarkObsolete("I"), 0);
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(Obsolete(), (std::map<std::string, std::string>{{"A", "1.0"}, {"I", "1.0"}}));
}

// ------------------------------------------------------ dependency closure

TEST_F(SelectTest, DependenciesAreSelectedTransitively) {
    // B's "2.0+" is met by 2.4, and B's own dependency pulls in C; Unrelated is offered but never
    // needed.
    Offered(Pkg("A", "1.0", Deps("B", "2.0+")));
    Offered(Pkg("B", "2.4", Deps("C", "1.0")));
    Offered(Pkg("C", "1.0"));
    Offered(Pkg("Unrelated", "1.0"));
    ASSERT_EQ(sel->SelectPackage("A", nullptr, 0), 0);
    ZRKResultList results;
    int selectedSomething = 0;
    // One call reaches C, two steps away from A.
    EXPECT_EQ(sel->SelectDependencies(results, &selectedSomething), 0);
    EXPECT_EQ(selectedSomething, 1);
    EXPECT_EQ(Selected(), (std::map<std::string, std::string>{{"A", "1.0"}, {"B", "2.4"}, {"C", "1.0"}}));
    EXPECT_EQ(results.Count(), 0);

    // Everything met now: nothing more is selected.
    EXPECT_EQ(sel->SelectDependencies(results, &selectedSomething), 0);
    // The flag is written as 0 when nothing new was needed.
    EXPECT_EQ(selectedSomething, 0);
}

// Per these cases "2.0+" accepts 2.0, 2.3 and 2.10 but neither 3.0 nor 1.9; 2.10 passing shows the
// parts compare as numbers.
TEST_F(SelectTest, PlusVersionsAgainstInstalledPackages) {
    struct Case {
        const char* installedX;
        int32_t expected;
    } cases[] = {{"2.0", 0}, {"2.3", 0}, {"2.10", 0}, {"3.0", 12}, {"1.9", 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installedX);
        NewSelection();
        // X is only installed, never offered, so the outcome depends on the installed version
        // alone.
        Installed(Pkg("X", c.installedX));
        Offered(Pkg("B", "1.0", Deps("X", "2.0+")));
        ASSERT_EQ(sel->SelectPackage("B", nullptr, 0), 0);
        ZRKResultList results;
        int something = -1;
        // The flag starts at -1 so the check below proves it was written.
        EXPECT_EQ(sel->SelectDependencies(results, &something), c.expected);
        EXPECT_EQ(something, 0);
        EXPECT_EQ(Selected(), (std::map<std::string, std::string>{{"B", "1.0"}}));
        if (c.expected == 12) {
            // The record names the dependency and the version asked for, with the dependent as
            // subject; its description is the dependent's English one.
            EXPECT_EQ(Records(results), V({"12 X 2.0+ B"}));
            EXPECT_STREQ(results.Item(0)->description.GetPointer(), "B en");
        } else {
            EXPECT_EQ(results.Count(), 0);
        }
    }
}

TEST_F(SelectTest, UnmetDependencyEndsEvenWhenSelectingChangesNothing) {
    // The offered patch suits another version, so selecting it answers 0
    // without choosing anything; the dependency stays unmet.
    Installed(Pkg("X", "1.0"));
    // The patch is for X 2.0, while X 1.0 is installed.
    Offered(Pkg("X", "2.0.1", kPatch));
    Offered(Pkg("A", "1.0", Deps("X", "2.0.1")));
    ASSERT_EQ(sel->SelectPackage("A", nullptr, 0), 0);
    ZRKResultList results;
    int something = -1;
    // The closure ends with the unmet dependency instead of trying again forever.
    EXPECT_EQ(sel->SelectDependencies(results, &something), 12);
    EXPECT_EQ(something, 0);
    EXPECT_EQ(Records(results), V({"12 X 2.0.1 A"}));
}

// The dependency has a version but no Name.
TEST_F(SelectTest, NamelessDependencyFails) {
    Offered(Pkg("A", "1.0", "<Dependencies><Dependency><Version>1</Version></Dependency></Dependencies>"));
    ASSERT_EQ(sel->SelectPackage("A", nullptr, 0), 0);
    ZRKResultList results;
    EXPECT_EQ(sel->SelectDependencies(results), 5);
}

TEST_F(SelectTest, NamelessDependencyAfterASelectionStillFails) {
    // Members whose dependencies are offered, and one whose dependency list
    // is broken between them in the set's order: whatever was selected
    // before the broken record, the outcome is a failure.
    const char* names[] = {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"};
    // Each An depends on DepAn, which is offered and can be selected.
    for (const char* n : names) {
        Offered(Pkg(n, "1.0", Deps(std::string("Dep") + n, "1.0")));
        Offered(Pkg(std::string("Dep") + n, "1.0"));
        ASSERT_EQ(sel->SelectPackage(n, nullptr, 0), 0);
    }
    // B is selected after all the An.
    Offered(Pkg("B", "1.0", "<Dependencies><Dependency><Version>1</Version></Dependency></Dependencies>"));
    ASSERT_EQ(sel->SelectPackage("B", nullptr, 0), 0);
    ZRKResultList results;
    // Only failure is checked, not a particular code, since how far the pass got before B may vary
    // with the set's order.
    EXPECT_NE(sel->SelectDependencies(results), 0);
}

// ------------------------------------------------ predecessors, languages

TEST_F(SelectTest, PredecessorMakesInstalledPackageObsolete) {
    // OldC is installed and named as C's predecessor; NeverInstalled is named too but is not
    // installed.
    Installed(Pkg("OldC", "1.0"));
    Offered(Pkg("C", "2.0",
                "<Predecessors><Predecessor><Name>OldC</Name></Predecessor>"
                "<Predecessor><Name>NeverInstalled</Name></Predecessor></Predecessors>"));
    ASSERT_EQ(sel->SelectPackage("C", nullptr, 0), 0);
    ZRKResultList results;
    EXPECT_EQ(sel->SelectDependencies(results), 0);
    EXPECT_EQ(Obsolete(), (std::map<std::string, std::string>{{"OldC", "1.0"}}));
    // Only the installed predecessor becomes obsolete, and the log says which package displaced
    // it.
    EXPECT_NE(LogText(root).find("Package OldC obsolete (predecessor of C 2.0)\n"), std::string::npos);

    ZRKResultList actions;
    EXPECT_EQ(sel->BuildActionList(actions, 0, 0, nullptr), 0);
    // The selected entry comes first, then the obsolete one with its own code and file.
    EXPECT_EQ(Records(actions), V({"0 C 2.0 C:\\pkg\\C-2.0.zrk", "32 OldC 1.0 C:\\pkg\\OldC-1.0.zrk"}));

    // A dependency on the package made obsolete cannot be met.
    Offered(Pkg("D", "1.0", Deps("OldC", "1.0")));
    // D depends on the exact version of OldC that is now obsolete.
    ASSERT_EQ(sel->SelectPackage("D", nullptr, 0), 0);
    ZRKResultList more;
    // The record names OldC and its version, with D, the dependent, as subject.
    EXPECT_EQ(sel->SelectDependencies(more), 33);
    EXPECT_EQ(Records(more), V({"33 OldC 1.0 D"}));
}

TEST_F(SelectTest, StaleLanguagePacksBecomeObsolete) {
    // Each case lists the installed headers, an optional new version of A, and whether A-de ends
    // up obsolete.
    struct Case {
        std::vector<std::string> installed;
        const char* offer;  // selected before the check, or null
        bool stale;
        // clang-format off
    } cases[] = {
        // The package the pack serves is not there at all.
        {{Pkg("A-de", "1.0", "<Languages>" + Lang("de", "A", "1.0") + "</Languages>")}, nullptr, true},
        // It is there at the pack's version.
        {{Pkg("A", "1.0"), Pkg("A-de", "1.0", "<Languages>" + Lang("de", "A", "1.0") + "</Languages>")}, nullptr,
         false},
        // It is being upgraded past the pack.
        {{Pkg("A", "1.0"), Pkg("A-de", "1.0", "<Languages>" + Lang("de", "A", "1.0") + "</Languages>")}, "2.0",
         true},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The trace shows only how many headers are installed.
        SCOPED_TRACE(c.installed.size());
        NewSelection();
        for (const auto& h : c.installed) Installed(h);
        if (c.offer) {
            Offered(Pkg("A", c.offer));
            ASSERT_EQ(sel->SelectPackage("A", nullptr, 0), 0);
        }
        ZRKResultList results;
        EXPECT_EQ(sel->SelectDependencies(results), 0);
        // The pack is stale when A is absent or moves past 1.0, and kept when A 1.0 stays.
        EXPECT_EQ(Obsolete().count("A-de"), c.stale ? 1u : 0u);
        if (c.stale) {
            std::string line = std::string("Language pack A-de obsolete (de for A 1.0)\n");
            EXPECT_NE(LogText(root).find(line), std::string::npos);
            ZRKResultList actions;
            EXPECT_EQ(sel->BuildActionList(actions, 0, 0, nullptr), 0);
            ASSERT_GE(actions.Count(), 1);
            // The pack's removal is the last action.
            EXPECT_EQ(Records(actions).back(), "32 A-de 1.0 C:\\pkg\\A-de-1.0.zrk");
        }
    }
}

TEST_F(SelectTest, LanguageSupportSelectsPacks) {
    // A is localizable and installed at 1.0, and its French pack is already installed.
    Installed(Pkg("A", "1.0", "<Localizable></Localizable>"));
    Installed(Pkg("A-fr", "1.0", "<Languages>" + Lang("fr", "A", "1.0") + "</Languages>"));
    Offered(Pkg("A-de", "1.0", "<Languages>" + Lang("de", "A", "1.0") + "</Languages>"));
    // Two German packs are offered, and 1.0 is the one chosen.
    Offered(Pkg("A-de", "0.9", "<Languages>" + Lang("de", "A", "0.9") + "</Languages>"));
    // The Italian pack needs ItFonts 1+, which 1.3 meets.
    Offered(Pkg("A-it", "1.0", "<Languages>" + Lang("it", "A", "1.0") + "</Languages>" + Deps("ItFonts", "1+")));
    Offered(Pkg("ItFonts", "1.3"));

    ZRKResultList results;
    EXPECT_EQ(sel->SelectLanguageSupport(Texts{"de", "fr", "it"}, results), 0);
    // The installed French pack is not chosen again, and the dependency of the Italian pack came
    // in with it.
    EXPECT_EQ(Selected(), (std::map<std::string, std::string>{{"A-de", "1.0"}, {"A-it", "1.0"}, {"ItFonts", "1.3"}}));
    EXPECT_EQ(results.Count(), 0);

    ZRKResultList missing;
    // German is already covered by the selection, so only the missing Japanese pack is reported,
    // under A with the tag as subject.
    EXPECT_EQ(sel->SelectLanguageSupport(Texts{"de", "ja"}, missing), 19);
    EXPECT_EQ(Records(missing), V({"19 A 1.0 ja"}));
    EXPECT_NE(LogText(root).find("SelectLanguageSupport() Done NOLANGUAGE\n"), std::string::npos);
}

TEST_F(SelectTest, LanguageRemovalMakesPacksObsolete) {
    // A-de serves only de, while A-defr serves de and fr.
    Installed(Pkg("A", "1.0", "<Localizable></Localizable>"));
    Installed(Pkg("A-de", "1.0", "<Languages>" + Lang("de", "A", "1.0") + "</Languages>"));
    Installed(Pkg("A-defr", "1.0", "<Languages>" + Lang("de", "A", "1.0") + Lang("fr", "A", "1.0") + "</Languages>"));
    StringList names;
    // The entry already in the list must be gone afterwards.
    names.Add("stale entry");
    ZRKResultList results;
    // With de and it removed, A-de loses every language it serves; A-defr still serves fr and is
    // kept.
    EXPECT_EQ(sel->SelectLanguageSupport(Texts{"de", "it"}, names, results), 0);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_STREQ(names.Item(0), "A-de");
    EXPECT_EQ(Obsolete(), (std::map<std::string, std::string>{{"A-de", "1.0"}}));

    names.Clear();
    EXPECT_EQ(sel->SelectLanguageSupport(Texts{"fr", "de"}, names, results), 0);
    // Once fr and de are both removed, A-defr has no language left and becomes obsolete.
    EXPECT_EQ(Obsolete().count("A-defr"), 1u);
    EXPECT_EQ(results.Count(), 0);
}

TEST_F(SelectTest, ListLanguagesSortedOnce) {
    // "de" is served by both the installed and the offered pack but is listed once, with the tags
    // in sorted order.
    Installed(Pkg("A-de", "1.0", "<Languages>" + Lang("de", "A", "1.0") + Lang("fr", "A", "1.0") + "</Languages>"));
    Offered(Pkg("B-en", "1.0", "<Languages>" + Lang("en", "B", "1.0") + Lang("de", "B", "1.0") + "</Languages>"));
    StringList tags;
    EXPECT_EQ(sel->ListLanguages(tags), 0);
    ASSERT_EQ(tags.Count(), 3);
    EXPECT_STREQ(tags.Item(0), "de");
    EXPECT_STREQ(tags.Item(1), "en");
    EXPECT_STREQ(tags.Item(2), "fr");
}

// ------------------------------------------------------ devices, platforms

TEST_F(SelectTest, DeviceSupport) {
    // Drv serves laser_5 directly.
    Offered(Pkg("Drv", "1.0", "<Devices><Device>laser_5</Device></Devices>"));
    Offered(Pkg("Helper", "1.0"));
    // Ink serves ink_1 and depends on Helper, so choosing Ink pulls Helper in too.
    Offered(Pkg("Ink", "2.0", "<Devices><Device>ink_1</Device></Devices>" + Deps("Helper", "1.0")));
    Installed(Pkg("Old", "1.0", "<Devices><Device>dot_9</Device></Devices>"));
    struct Case {
        const char* device;
        int32_t expected;
        std::vector<std::string> records;
        const char* selects;
    } cases[] = {
        {"laser_5", 0, {}, "Drv"},
        {"ink_1", 0, {}, "Helper"},
        {"dot_9", 13, {"13 Old 1.0 dot_9"}, nullptr},
        {"unknown", 18, {"18   unknown"}, nullptr},
    };
    // The selection is not renewed between devices, so each case adds to what earlier cases
    // selected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        ZRKResultList results;
        EXPECT_EQ(sel->SelectDeviceSupport(Texts{c.device}, results), c.expected);
        EXPECT_EQ(Records(results), c.records);
        if (c.selects) {
            EXPECT_EQ(Selected().count(c.selects), 1u);
        }
    }
    // A device served only by an installed package never selects it again.
    EXPECT_EQ(Selected().count("Old"), 0u);
}

TEST_F(SelectTest, PlatformOfTheRunningMachine) {
    // The platform reported is the same in every run of this test.
    String platform;
    EXPECT_EQ(sel->GetPlatform(platform), 0);
    EXPECT_STREQ(platform.GetPointer(), "win-nt-5.1-i386");
    // "5" in the pattern matches the running "5.1", while a 9x pattern does not match.
    EXPECT_EQ(sel->MatchPlatform("win-nt-5-i386"), 1);
    EXPECT_EQ(sel->MatchPlatform("win-9x-*-i386"), 0);

    // Offers for other platforms are refused; installed ones are not checked.
    std::string other =
        "<ZRKHeader><Name>Nine</Name><Version>1</Version><Platforms><Platform>win-9x-*-i386"
        "</Platform></Platforms></ZRKHeader>";
    // The available database refuses a header for another platform, and the installed database
    // takes it unchecked.
    EXPECT_EQ(AddTo(C().available, other), 24);
    EXPECT_EQ(AddTo(C().installed, other), 0);
    EXPECT_EQ(sel->SelectPackage("Nine", nullptr, 0), 7);
}

// ------------------------------------------------------------ action list

TEST_F(SelectTest, ActionListCodesAndOrder) {
    // Each installed name meets a different case in the action list below.
    Installed(Pkg("Up", "1.0"));
    Installed(Pkg("Fix", "1.0"));
    Installed(Pkg("Again", "1.0"));
    Installed(Pkg("Gone", "1.0"));
    Installed(Pkg("GoneAgain", "1.0"));
    // The six N and Quiet are new; only the N are marked Selectable.
    for (const char* n : {"N1", "N2", "N3", "N4", "N5", "N6"}) Offered(Pkg(n, "1.0", kSelectable));
    Offered(Pkg("Quiet", "1.0"));
    Offered(Pkg("Up", "2.0"));
    Offered(Pkg("Fix", "1.0.1", kPatch));
    Offered(Pkg("Again", "1.1"));
    Offered(Pkg("NotInstalled", "1.0"));
    for (const char* n : {"N1", "N2", "N3", "N4", "N5", "N6", "Quiet", "Up", "Fix", "Again"}) {
        ASSERT_EQ(sel->SelectPackage(n, nullptr, 0), 0) << n;
    }
    // NotInstalled is offered but not installed, so its obsolete entry gives no action.
    for (const char* n : {"Gone", "GoneAgain", "NotInstalled"}) ASSERT_EQ(sel->MarkObsolete(n), 0) << n;
    // Again is both selected and reinstalled, and GoneAgain both obsolete and reinstalled; both
    // end with the same code.
    ASSERT_EQ(sel->SetReinstallList(Texts{"Again", "GoneAgain"}), 0);

    // clang-format off
    const std::map<std::string, int> action = {{"N1", 0},  {"N2", 0},  {"N3", 0},     {"N4", 0},
                                               {"N5", 0},  {"N6", 0},  {"Quiet", 0},  {"Up", 14},
                                               {"Fix", 35}, {"Again", 34}, {"Gone", 32}, {"GoneAgain", 34}};
    // clang-format on
    for (int selectableOnly : {0, 1}) {
        // Quiet, having no Selectable element, is dropped when only selectable packages are
        // wanted.
        SCOPED_TRACE(selectableOnly);
        // Expected: the selected set's own order, then its obsolete members
        // that are installed, in the obsolete set's order.
        std::vector<std::string> expected;
        // The expectation is built from the sets' own order, so the set may order its members any
        // way.
        for (ZRKPackageSet* set : {&C().selected, &C().obsolete}) {
            ZRKPackageSetIterator it(*set, ZRK_SET_ALL);
            ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
            while (it.Next(h)) {
                std::string name = h.GetName();
                if (name == "NotInstalled" || (selectableOnly && name == "Quiet")) continue;
                expected.push_back(std::to_string(action.at(name)) + " " + name + " " + h.GetVersion() + " " +
                                   h.GetFilename());
            }
        }
        ZRKResultList actions;
        EXPECT_EQ(sel->BuildActionList(actions, selectableOnly, 0, nullptr), 0);
        EXPECT_EQ(Records(actions), expected);
        // Every record carries the header's FileSize of 100.
        for (int i = 0; i < actions.Count(); ++i) EXPECT_EQ(actions.Item(i)->size, 100);
    }

    // The upper-case tag still picks the de texts.
    Texts german{"DE"};
    ZRKResultList actions;
    EXPECT_EQ(sel->BuildActionList(actions, 0, 0, &german), 0);
    for (int i = 0; i < actions.Count(); ++i) {
        ZRKResult* r = actions.Item(i);
        // Removals (code 32) and GoneAgain keep their English text; every other entry is in
        // German.
        std::string language = r->code == 32 || (r->code == 34 && std::string(r->name) == "GoneAgain") ? "en" : "de";
        EXPECT_EQ(std::string(r->description), std::string(r->name) + " " + language) << std::string(r->name);
    }
}

// --------------------------------------------------------- package files

TEST_F(SelectTest, CheckInstallOfferedFiles) {
    // Two real package files of A, built by the fixture script.
    std::string a10 = MakePackage("a10.zrk", "A", "1.0");
    std::string a11 = MakePackage("a11.zrk", "A", "1.1");
    // Each case names the installed version of A, the verify answer, the files in order, and the
    // records and actions expected.
    struct Case {
        const char* title;
        const char* installedA;  // version installed, or null
        int32_t verifyAnswer;
        std::vector<std::string> files;
        int32_t expected;
        std::vector<std::string> records;
        std::vector<std::string> actions;
    } cases[] = {
        {"new", nullptr, 0, {a10}, 0, {}, {"0 A 1.0 " + a10}},
        {"installed and intact", "1.0", 0, {a10}, 0, {}, {}},
        {"installed and damaged", "1.0", 5, {a10}, 0, {}, {"14 A 1.0 " + a10}},
        {"older than installed", "2.0", 0, {a10}, 0, {"15 A 1.0 " + a10}, {}},
        {"older first", nullptr, 0, {a10, a11}, 0, {}, {"0 A 1.1 " + a11}},
        {"newer first", nullptr, 0, {a11, a10}, 0, {"15 A 1.0 " + a10}, {"0 A 1.1 " + a11}},
    };
    // Every case starts from a new selection with a cleared hook record and its own verify answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        NewSelection();
        verified.clear();
        verifyAnswer = c.verifyAnswer;
        if (c.installedA) Installed(Pkg("A", c.installedA));
        StringList files;
        for (const auto& f : c.files) files.Add(f.c_str());
        ZRKResultList results;
        // Refusals such as an older file still answer 0 and show up only as records.
        EXPECT_EQ(sel->CheckInstall(files, nullptr, results, nullptr), c.expected);
        EXPECT_EQ(Records(results), c.records);
        ZRKResultList actions;
        EXPECT_EQ(sel->BuildActionList(actions, 0, 0, nullptr), 0);
        EXPECT_EQ(Records(actions), c.actions);
        // Verification of A is asked for only when the file's version equals the installed one.
        if (c.installedA && std::string(c.installedA) == "1.0") {
            EXPECT_EQ(verified, V({"A"}));
        }
    }
    // The offered file's size is recorded.
    NewSelection();
    // A new selection, and a10 alone, for the size check.
    StringList files;
    files.Add(a10.c_str());
    ZRKResultList results, actions;
    ASSERT_EQ(sel->CheckInstall(files, nullptr, results, nullptr), 0);
    ASSERT_EQ(sel->BuildActionList(actions, 0, 0, nullptr), 0);
    ASSERT_EQ(actions.Count(), 1);
    // The size comes from the file on disk, not from the FileSize in the header.
    EXPECT_EQ(actions.Item(0)->size, static_cast<int32_t>(fs::file_size(root.HostPath(a10))));
}

TEST_F(SelectTest, CheckInstallDependencies) {
    // B needs X at exactly 2.0, and C needs 2.0 or later.
    std::string b = MakePackage("b.zrk", "B", "1.0", "<Dependencies>" + Dep("X", "2.0") + "</Dependencies>");
    std::string x20 = MakePackage("x20.zrk", "X", "2.0");
    std::string c = MakePackage("c.zrk", "C", "1.0", "<Dependencies>" + Dep("X", "2.0+") + "</Dependencies>");
    // Each case names the files, any offers made first, the result, the records and the names
    // selected.
    struct Case {
        const char* title;
        std::vector<std::string> files;
        std::vector<std::string> offeredBefore;
        int32_t expected;
        std::vector<std::string> records;
        std::vector<std::string> selected;
    } cases[] = {
        {"installed newer, none offered", {b}, {}, 12, {"12 X 2.0 B"}, {"B"}},
        {"installed newer, older offered", {b, x20}, {}, 12, {"15 X 2.0 " + x20, "12 X 2.0 B"}, {"B"}},
        {"plus version met by installed", {c}, {}, 0, {}, {"C"}},
        {"offered beforehand", {c}, {x20}, 0, {}, {"C"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.title);
        NewSelection();
        // X 2.1 is installed in every case, so an exact 2.0 is unmet and "2.0+" is met.
        Installed(Pkg("X", "2.1"));
        // AddAvailable only offers a file; it does not select it.
        for (const auto& f : k.offeredBefore) ASSERT_EQ(sel->AddAvailable(f.c_str()), 0);
        StringList files;
        for (const auto& f : k.files) files.Add(f.c_str());
        ZRKResultList results;
        EXPECT_EQ(sel->CheckInstall(files, nullptr, results, nullptr), k.expected);
        EXPECT_EQ(Records(results), k.records);
        std::vector<std::string> selected;
        for (const auto& m : Selected()) selected.push_back(m.first);
        EXPECT_EQ(selected, k.selected);
    }

    // The closure picks an offered package that no file named.
    NewSelection();
    // This selection has no X installed, so the offered X 2.0 is what meets B's dependency.
    ASSERT_EQ(sel->AddAvailable(x20.c_str()), 0);
    StringList files;
    files.Add(b.c_str());
    ZRKResultList results;
    EXPECT_EQ(sel->CheckInstall(files, nullptr, results, nullptr), 0);
    // X was chosen by the closure although only B's file was named.
    EXPECT_EQ(Selected(), (std::map<std::string, std::string>{{"B", "1.0"}, {"X", "2.0"}}));
}

// Answers true for the first n calls to Advance and false after that, counting every call.
class CancelAfter : public zrktest::ProgressStub {
public:
    explicit CancelAfter(int n) : left_(n) {}
    bool Advance(int) override {
        ++advanced;
        // With n = 1 the first call gives true (1 > 0) and the second gives false.
        return left_-- > 0;
    }
    int advanced = 0;

private:
    int left_;
};

TEST_F(SelectTest, CheckInstallRefusalsAndStops) {
    // Real package files; nine.zrk is a bare header file written by hand.
    std::string a = MakePackage("a.zrk", "A", "1.0");
    std::string b = MakePackage("b.zrk", "B", "1.0");
    fs::create_directories(root.HostPath("C:\\pkg"));
    // Its only platform is a 9x one, which the running platform does not match.
    WriteHostFile(root.HostPath("C:\\pkg\\nine.zrk"),
                  "<ZRKHeader>\n<Name>Nine</Name>\n<Version>1</Version>\n<Description>d</Description>\n"
                  "<InstallRoot>C:\\n</InstallRoot>\n<Platforms>\n<Platform>win-9x-*-i386</Platform>\n"
                  "</Platforms>\n</ZRKHeader>\n");
    const std::string nine = "C:\\pkg\\nine.zrk";

    {
        SCOPED_TRACE("other platform");
        StringList files;
        files.Add(a.c_str());
        files.Add(nine.c_str());
        ZRKResultList results;
        // The file for another platform fails the whole call: nothing is selected, not even A,
        // which came first.
        EXPECT_EQ(sel->CheckInstall(files, nullptr, results, nullptr), 24);
        EXPECT_EQ(Records(results), V({"24   " + nine}));
        EXPECT_TRUE(Selected().empty());
        // Offering it alone is no failure; it is just not offered.
        EXPECT_EQ(sel->AddAvailable(nine.c_str()), 0);
        // Offered by itself the file is skipped without error, while a null path is refused.
        EXPECT_EQ(sel->AddAvailable(nullptr), 2);
    }
    {
        SCOPED_TRACE("named package selected");
        NewSelection();
        StringList files;
        files.Add(a.c_str());
        files.Add(b.c_str());
        Texts names{"B"};
        ZRKResultList results;
        // Naming B gives a record for B with its file as subject.
        EXPECT_EQ(sel->CheckInstall(files, &names, results, nullptr), 34);
        EXPECT_EQ(Records(results), V({"34 B 1.0 " + b}));
    }
    {
        SCOPED_TRACE("cancelled");
        NewSelection();
        StringList files;
        files.Add(a.c_str());
        files.Add(b.c_str());
        // One Advance is let through and the second cancels.
        CancelAfter progress(1);
        ZRKResultList results;
        EXPECT_EQ(sel->CheckInstall(files, nullptr, results, &progress), 25);
        // A was handled before the cancelling call, so A stays selected and B does not.
        EXPECT_EQ(progress.advanced, 2);
        EXPECT_EQ(Records(results), V({"25   "}));
        EXPECT_EQ(Selected(), (std::map<std::string, std::string>{{"A", "1.0"}}));
    }
}

TEST_F(SelectTest, BundlesSelectedAndGrouped) {
    // Two package files are copied into one directory that the script packs as bundle Suite 3.0.
    fs::path dir = root.HostPath("C:\\bundlesrc");
    fs::create_directories(dir);
    MakePackage("p1.zrk", "P1", "1.0");
    MakePackage("p2.zrk", "P2", "1.0");
    fs::copy_file(root.HostPath("C:\\pkg\\p1.zrk"), dir / "p1.zrk");
    fs::copy_file(root.HostPath("C:\\pkg\\p2.zrk"), dir / "p2.zrk");
    // -b makes the script build a bundle of the directory's packages.
    Shell(std::string(TEST_FIXTURES_DIR) + "/makepkg.sh -b -n Suite -v 3.0 '" + dir.string() + "' '" +
          root.HostPath("C:\\pkg\\suite.zrx") + "'");
    const std::string suite = "C:\\pkg\\suite.zrx";
    std::string q = MakePackage("q.zrk", "Q", "1.0");

    // Each case asks for a bundle name and version and lists the package names expected to be
    // selected.
    struct Case {
        const char* name;
        const char* version;
        int32_t expected;
        std::vector<std::string> selected;
        // clang-format off
    } cases[] = {
        {"Suite", "3.0", 0, {"P1", "P2"}},
        {"SUITE", nullptr, 0, {"P1", "P2"}},
        {"Suite", "3.0+", 0, {"P1", "P2"}},
        {"Suite", "2.0", 7, {}},
        {"Other", nullptr, 7, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The cases show that the bundle name ignores case, "3.0+" is accepted, and a wrong
        // version or name gives 7.
        SCOPED_TRACE(std::string(c.name) + " " + (c.version ? c.version : "any"));
        NewSelection();
        ASSERT_EQ(sel->AddAvailable(q.c_str()), 0);
        ASSERT_EQ(sel->AddAvailable(suite.c_str()), 0);
        ZRKResultList results;
        // Q is offered alongside but never selected by a bundle request, and none of the cases
        // makes a record.
        EXPECT_EQ(sel->SelectBundle(c.name, c.version, results), c.expected);
        std::vector<std::string> selected;
        for (const auto& m : Selected()) selected.push_back(m.first);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(results.Count(), 0);
    }

    // Grouped, the bundle's packages give one record for the bundle file.
    NewSelection();
    // The bundle and Q are selected together for the grouping check.
    ZRKResultList results;
    ASSERT_EQ(sel->AddAvailable(suite.c_str()), 0);
    ASSERT_EQ(sel->SelectBundle("Suite", nullptr, results), 0);
    ASSERT_EQ(sel->AddAvailable(q.c_str()), 0);
    ASSERT_EQ(sel->SelectPackage("Q", nullptr, 0), 0);
    int32_t suiteSize = static_cast<int32_t>(fs::file_size(root.HostPath(suite)));
    ZRKResultList grouped;
    // The third argument asks for grouping: the bundle's two packages become one record.
    ASSERT_EQ(sel->BuildActionList(grouped, 0, 1, nullptr), 0);
    std::vector<std::string> records = Records(grouped);
    // Sorted because only the records, not their order, are compared.
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, V({"0 Q 1.0 " + q, "36 Suite 3.0 " + suite}));
    for (int i = 0; i < grouped.Count(); ++i) {
        if (grouped.Item(i)->code == 36) {
            EXPECT_EQ(grouped.Item(i)->size, suiteSize);
            // The bundle record carries the bundle file's size and its own description.
            EXPECT_STREQ(grouped.Item(i)->description.GetPointer(), "Suite package");
        }
    }
    ZRKResultList plain;
    // Without grouping every member gets its own record, with the bundle file as subject.
    ASSERT_EQ(sel->BuildActionList(plain, 0, 0, nullptr), 0);
    records = Records(plain);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, V({"0 P1 1.0 " + suite, "0 P2 1.0 " + suite, "0 Q 1.0 " + q}));
}

// ------------------------------------------------- new packages, upgrades

TEST_F(SelectTest, SelectNewTakesNewestSelectables) {
    // C is installed, so its Selectable offer is not new.
    Installed(Pkg("C", "1.0"));
    Offered(Pkg("A", "1.0", kSelectable));
    Offered(Pkg("A", "1.2", kSelectable));
    Offered(Pkg("B", "1.0"));
    Offered(Pkg("C", "1.0", kSelectable));
    // D is selectable, but its dependency B is not.
    Offered(Pkg("D", "1.0", kSelectable + Deps("B", "1.0")));
    ZRKResultList results;
    EXPECT_EQ(sel->SelectNew(results), 0);
    // The newest selectable A is taken, and B arrives through D's dependency.
    EXPECT_EQ(Selected(), (std::map<std::string, std::string>{{"A", "1.2"}, {"B", "1.0"}, {"D", "1.0"}}));
}

TEST_F(SelectTest, SelectUpgrades) {
    // Each installed name meets one upgrade case.
    Installed(Pkg("A", "1.0"));
    Installed(Pkg("B", "2.0"));
    Installed(Pkg("C", "1.0"));
    Installed(Pkg("D", "6.5"));
    Installed(Pkg("E", "1.0"));
    Offered(Pkg("A", "1.1"));
    // B's offer is older than the installed 2.0 and is skipped.
    Offered(Pkg("B", "1.5"));
    Offered(Pkg("C", "1.0.1", kPatch));
    Offered(Pkg("D", "6.6"));
    // D has a newer full version and a patch for 7.0; only 6.6 fits the installed 6.5.
    Offered(Pkg("D", "7.0.1", kPatch));
    // E's patch is for 2.0, not the installed 1.0, and is skipped.
    Offered(Pkg("E", "2.0.1", kPatch));
    ZRKResultList results;
    EXPECT_EQ(sel->SelectUpgrades(results), 0);
    // Only A, C and D are chosen.
    EXPECT_EQ(Selected(), (std::map<std::string, std::string>{{"A", "1.1"}, {"C", "1.0.1"}, {"D", "6.6"}}));
}

// ------------------------------------------- databases, files, pruning

TEST_F(SelectTest, ResetLoadsInstalledDatabase) {
    // The database file is written before the selection is made, so the new selection starts from
    // it.
    WriteHostFile(root.HostPath("C:\\WINDOWS\\kxtzrk.db"),
                  "<ZRKHeaderSet>\n" + Pkg("K", "6.5") + "\n" + Pkg("L", "1.0") + "\n</ZRKHeaderSet>\n");
    // Installed K 6.5 is what makes the offer of 6.6 an upgrade, with action 14.
    NewSelection();
    ZRKResultList results;
    Offered(Pkg("K", "6.6"));
    ASSERT_EQ(sel->SelectPackage("K", nullptr, 0), 0);
    ASSERT_EQ(sel->MarkObsolete("L"), 0);
    ZRKResultList actions;
    ASSERT_EQ(sel->BuildActionList(actions, 0, 0, nullptr), 0);
    EXPECT_EQ(Records(actions), V({"14 K 6.6 C:\\pkg\\K-6.6.zrk", "32 L 1.0 C:\\pkg\\L-1.0.zrk"}));

    // The reset reads the installed database again and empties the selected and obsolete sets.
    EXPECT_EQ(sel->Reset(), 0);
    EXPECT_TRUE(Selected().empty());
    EXPECT_TRUE(Obsolete().empty());
    // The offer of K went with the reset, so K can no longer be chosen.
    EXPECT_EQ(sel->SelectPackage("K", nullptr, 0), 7);
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    // The installed entries came back from the file.
    EXPECT_EQ(C().installed.Find("L", h), 0);
}

// Built on a loaded database's entries, the selection neither reads
// kxtzrk.db nor copies them: the database lends them for the selection's
// life and has them back, unchanged, afterwards.
TEST_F(SelectTest, SelectionOnLentEntries) {
    WriteHostFile(root.HostPath("C:\\WINDOWS\\kxtzrk.db"),
                  "<ZRKHeaderSet>\n" + Pkg("K", "6.5") + "\n" + Pkg("L", "1.0") + "\n</ZRKHeaderSet>\n");
    // The file is read now, with K and L.
    ZRKInstalledDatabase db;
    ASSERT_EQ(db.LoadFailure(), 0);
    // What the file says now is not what the selection starts from.
    WriteHostFile(root.HostPath("C:\\WINDOWS\\kxtzrk.db"),
                  "<ZRKHeaderSet>\n" + Pkg("M", "1.0") + "\n</ZRKHeaderSet>\n");
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    {
        ZRKSelection lent(db, ZRKVerifyHook());
        // While lent to the selection the entries are gone from the database.
        EXPECT_EQ(db.Find("K", h), ZRK_ERR_NOTFOUND) << "lent away";
        EXPECT_EQ(lent.Context().installed.Find("K", h), 0);
        EXPECT_EQ(lent.Context().installed.Find("M", h), ZRK_ERR_NOTFOUND);
        // The selection still accepts offers of its own.
        EXPECT_EQ(AddTo(lent.Context().available, Pkg("K", "6.6")), 0);
        ASSERT_EQ(lent.SelectPackage("K", nullptr, 0), 0);
        ASSERT_EQ(lent.MarkObsolete("L"), 0);
        ZRKResultList actions;
        ASSERT_EQ(lent.BuildActionList(actions, 0, 0, nullptr), 0);
        EXPECT_EQ(Records(actions), V({"14 K 6.6 C:\\pkg\\K-6.6.zrk", "32 L 1.0 C:\\pkg\\L-1.0.zrk"}));
        // A reset starts again from the same entries.
        EXPECT_EQ(lent.Reset(), 0);
        // After the reset the selection is empty again, and the lent entries are still there.
        EXPECT_TRUE(Members(lent.Context().selected).empty());
        EXPECT_EQ(lent.Context().installed.Find("L", h), 0);
    }
    // Back in the database after the selection's end, with their old version.
    EXPECT_EQ(db.Find("K", h), 0);
    EXPECT_STREQ(h.GetVersion(), "6.5");
    EXPECT_EQ(db.Find("L", h), 0);
    EXPECT_TRUE(db.IsInSync());
    // Reading another installed set first gives the lent entries back.
    {
        // A second selection borrows the same entries.
        ZRKSelection lent(db, ZRKVerifyHook());
        // The file now holds M, which replaces the borrowed set in the selection.
        EXPECT_EQ(lent.ReadInstalled("C:\\WINDOWS\\kxtzrk.db"), 0);
        EXPECT_EQ(lent.Context().installed.Find("M", h), 0);
        EXPECT_EQ(db.Find("K", h), 0);
    }
    EXPECT_EQ(db.Find("L", h), 0);
    EXPECT_EQ(db.Find("M", h), ZRK_ERR_NOTFOUND);
}

TEST_F(SelectTest, ReadInstalledAndHeaderSets) {
    // Old is installed and made obsolete before the installed set is replaced.
    Installed(Pkg("Old", "1.0"));
    ASSERT_EQ(sel->MarkObsolete("Old"), 0);
    fs::create_directories(root.HostPath("C:\\sets"));
    WriteHostFile(root.HostPath("C:\\sets\\inst.xml"), "<ZRKHeaderSet>" + Pkg("New", "2.0") + "</ZRKHeaderSet>");
    // A null path gives 2 and a missing file 4; neither replaces the installed set.
    EXPECT_EQ(sel->ReadInstalled(nullptr), 2);
    EXPECT_EQ(sel->ReadInstalled("C:\\sets\\missing.xml"), 4);
    EXPECT_EQ(sel->ReadInstalled("C:\\sets\\inst.xml"), 0);
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    // Old is no longer installed, and New came from the file.
    EXPECT_EQ(C().installed.Find("Old", h), 7);
    EXPECT_EQ(C().installed.Find("New", h), 0);
    // The obsolete entry went with the old tree.
    ZRKResultList actions;
    // No actions remain, since the obsolete entry for Old went with it.
    EXPECT_EQ(sel->BuildActionList(actions, 0, 0, nullptr), 0);
    EXPECT_EQ(actions.Count(), 0);

    // A header set with one accepted offer and one for another platform.
    std::string set = "<ZRKHeaderSet>" + Pkg("G", "1.0") +
                      "<ZRKHeader><Name>Nine</Name><Version>1</Version><Platforms><Platform>win-9x-*-i386"
                      "</Platform></Platforms></ZRKHeader></ZRKHeaderSet>\n";
    // The set is written gzip-compressed, so reading it must go through zlib.
    gzFile gz = gzopen(root.HostPath("C:\\sets\\offers.gz").c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, set.data(), static_cast<unsigned>(set.size()));
    gzclose(gz);
    // Again a null path gives 2 and a missing file 4.
    EXPECT_EQ(sel->AddAvailableHeaderSet(nullptr), 2);
    EXPECT_EQ(sel->AddAvailableHeaderSet("C:\\sets\\none.gz"), 4);
    EXPECT_EQ(sel->AddAvailableHeaderSet("C:\\sets\\offers.gz"), 0);
    EXPECT_EQ(C().available.Find("G", h), 0);
    // The set is still accepted; only the header for the other platform is left out of the offers.
    EXPECT_EQ(C().available.Find("Nine", h), 7);
}

TEST_F(SelectTest, PruneRemovesOffersThatCanNeverBeMet) {
    // A needs B, which needs Z, offered nowhere; D needs C, which needs installed I.
    Installed(Pkg("I", "1.0"));
    Offered(Pkg("A", "1.0", Deps("B", "1.0")));
    Offered(Pkg("B", "1.0", Deps("Z", "1.0")));
    Offered(Pkg("C", "1.0", Deps("I", "1.0")));
    Offered(Pkg("D", "1.0", Deps("C", "1.0")));
    ASSERT_EQ(sel->SelectPackage("A", nullptr, 0), 0);
    ASSERT_EQ(sel->SelectPackage("D", nullptr, 0), 0);
    // Whole chains go: B because Z is missing, and A because B is gone.
    EXPECT_EQ(sel->PruneAvailableByMissingDependencies(), 0);
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    // A and B are no longer offered, while C and D stay.
    for (const char* gone : {"A", "B"}) EXPECT_EQ(C().available.Find(gone, h), 7) << gone;
    for (const char* kept : {"C", "D"}) EXPECT_EQ(C().available.Find(kept, h), 0) << kept;
    // A pruned package is no longer chosen.
    EXPECT_EQ(Selected(), (std::map<std::string, std::string>{{"D", "1.0"}}));
    // Only D is left to act on, and its action is a plain install.
    ZRKResultList actions;
    EXPECT_EQ(sel->BuildActionList(actions, 0, 0, nullptr), 0);
    EXPECT_EQ(Records(actions), V({"0 D 1.0 C:\\pkg\\D-1.0.zrk"}));
}

}  // namespace
