// Removal, smart removal, bundle removal and the queries over installed
// packages built with makepkg.sh.
#include <algorithm>
#include <set>

#include "zrkmanager_fixture.h"

using namespace zrktest;

namespace {

// Builds a Dependencies fragment that requires each name at version 1.0. InstallAll gives every
// package version 1.0, so each dependency is met once its target is installed.
std::string Deps(const std::vector<std::string>& names) {
    std::string xml = "\t<Dependencies>\n";
    for (const std::string& n : names) {
        xml += "\t\t<Dependency>\n\t\t\t<Name>" + n + "</Name>\n\t\t\t<Version>1.0</Version>\n\t\t</Dependency>\n";
    }
    return xml + "\t</Dependencies>\n";
}

// Builds a Languages fragment declaring a pack with the given tag that serves the package serves
// at version 1.0.
std::string LanguagePack(const std::string& tag, const std::string& serves) {
    return "\t<Languages>\n\t\t<Language>\n\t\t\t<Langtag>" + tag + "</Langtag>\n\t\t\t<Name>" + serves +
           "</Name>\n\t\t\t<Version>1.0</Version>\n\t\t</Language>\n\t</Languages>\n";
}

// Builds PreRemove and PostRemove entries that run script_helper.exe with the phase and the
// package name. That is how ScriptCalls can tell phase and package apart, for example as
// "preremove|x".
std::string RemoveScripts(const std::string& name) {
    return "\t<PreRemove>C:\\bin\\script_helper.exe preremove " + name +
           "</PreRemove>\n"
           "\t<PostRemove>C:\\bin\\script_helper.exe postremove " +
           name + "</PostRemove>\n";
}

class RemoveTest : public ManagerFixture {
protected:
    // Installs the packages in one transaction; each gets one file under
    // C:\App\<name>.
    void InstallAll(const std::vector<std::pair<std::string, std::string>>& packages) {
        // Each pair is a name and extra header XML. The package gets version 1.0, a directory
        // C:\App\<name> and one file <name>.txt. A failed install prints the result records.
        std::vector<std::string> files;
        for (const auto& p : packages) {
            files.push_back(Package(p.first, "1.0", "C:\\App\\" + p.first, {{p.first + ".txt", p.first}}, p.second));
        }
        ZRKResultList results;
        ASSERT_EQ(Install(files, results), 0) << ::testing::PrintToString(Records(results));
    }

    // Query with a null name lists every installed package. The second field of each Rec is the
    // package name.
    std::set<std::string> Installed() {
        ZRKManager manager;
        ZRKResultList results;
        manager.Query(nullptr, results, nullptr);
        std::set<std::string> names;
        for (const Rec& r : Records(results)) names.insert(std::get<1>(r));
        return names;
    }

    // Builds the name list and runs the removal on a fresh ZRKManager.
    int32_t Remove(const std::vector<std::string>& names, ZRKResultList& results) {
        DynStringList list;
        for (const std::string& n : names) list.Add(n.c_str());
        return ZRKManager().Remove(list, results, nullptr);
    }
};

// Removing lib would break app, so the call fails with one code 12 record: lib, its version, and
// app as the subject. Files, database and script log are all unchanged, which shows the dependency
// check runs before any PreRemove script.
TEST_F(RemoveTest, RemovalThatBreaksADependentIsRefusedBeforeAnyScript) {
    InstallHelper();
    InstallAll({{"lib", RemoveScripts("lib")}, {"app", Deps({"lib"})}});
    Snapshot before = Snap();
    std::string db = Db();
    ZRKResultList results;
    EXPECT_EQ(Remove({"lib"}, results), ZRK_ERR_DEPENDENCY);
    EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{12, "lib", "1.0", "app"}}));
    EXPECT_EQ(Snap(), before);
    EXPECT_EQ(Db(), db);
    EXPECT_TRUE(ScriptLog().empty());
}

// x and y need only each other, so removing both together succeeds. All PreRemove scripts run in
// the order named before any PostRemove. foreign.txt was not installed by x, so it survives the
// removal of x's directory contents.
TEST_F(RemoveTest, PackagesNeedingOnlyEachOtherGoTogetherWithTheirScripts) {
    InstallHelper();
    InstallAll({{"x", Deps({"y"}) + RemoveScripts("x")}, {"y", Deps({"x"}) + RemoveScripts("y")}});
    WriteHostFile(root_.HostPath("C:\\App\\x\\foreign.txt"), "user's");
    std::remove(logHost_.c_str());

    ZRKResultList results;
    EXPECT_EQ(Remove({"x", "y"}, results), 0);
    EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{0, "x", "1.0", ""}, Rec{0, "y", "1.0", ""}}));
    EXPECT_EQ(ScriptCalls(), (std::vector<std::string>{"preremove|x", "preremove|y", "postremove|x", "postremove|y"}));
    EXPECT_FALSE(Exists("C:\\App\\x\\x.txt"));
    EXPECT_FALSE(Exists("C:\\App\\y\\y.txt"));
    EXPECT_EQ(Read("C:\\App\\x\\foreign.txt"), "user's");
    EXPECT_TRUE(Installed().empty());
}

// With SCRIPT_FAIL=preremove, the results hold a 17 record ahead of the 0 record, yet x is still
// removed.
TEST_F(RemoveTest, FailingRemoveScriptsDoNotStopTheRemoval) {
    InstallHelper();
    InstallAll({{"x", RemoveScripts("x")}});
    win::_putenv("SCRIPT_FAIL=preremove");
    ZRKResultList results;
    EXPECT_EQ(Remove({"x"}, results), 0);
    EXPECT_EQ(Codes(results), (std::vector<int>{17, 0}));
    EXPECT_TRUE(Installed().empty());
}

// One unknown name refuses the whole call. There is one code 7 record for ghost, and x stays
// installed. An empty name list is ZRK_ERR_ARGUMENT.
TEST_F(RemoveTest, UnknownNameRemovesNothing) {
    InstallAll({{"x", ""}});
    Snapshot before = Snap();
    ZRKResultList results;
    EXPECT_EQ(Remove({"ghost", "x"}, results), ZRK_ERR_NOTFOUND);
    EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{7, "ghost", "", ""}}));
    EXPECT_EQ(Snap(), before);
    ZRKResultList empty;
    EXPECT_EQ(Remove({}, empty), ZRK_ERR_ARGUMENT);
}

// forced is passed as SmartRemove's last argument. remaining is the set of names still installed
// afterwards.
struct SmartCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> packages;
    const char* name;
    int forced;
    int32_t result;
    std::set<std::string> remaining;
    std::vector<Rec> refusals;  // the records of a refused removal
};

// Printed as its description, so test output names the case.
void PrintTo(const SmartCase& c, std::ostream* os) { *os << c.what; }

class SmartRemoveTest : public RemoveTest, public ::testing::WithParamInterface<SmartCase> {};

// On success each removed package gives one record with code 0. In the lib1/lib2 case, 4 are
// installed and 2 remain, so two 0 records are expected.
TEST_P(SmartRemoveTest, RemovesWhatGoesAlongAndKeepsWhatStaysNeeds) {
    const SmartCase& c = GetParam();
    InstallAll(c.packages);
    ZRKResultList results;
    EXPECT_EQ(ZRKManager().SmartRemove(c.name, results, nullptr, c.forced), c.result)
        << ::testing::PrintToString(Records(results));
    EXPECT_EQ(Installed(), c.remaining);
    if (c.result != 0) {
        EXPECT_EQ(Records(results), c.refusals);
    } else {
        EXPECT_EQ(Codes(results), std::vector<int>(c.packages.size() - c.remaining.size(), 0));
    }
}

// Covered cases: a language pack is removed with the application it serves; forced removal takes
// dependents transitively (app, and tool through app); lib1, needed only by app, goes while lib2,
// also needed by other, stays. Cases are named Case0 to Case4 by index.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartRemoveTest,
    ::testing::Values(
        SmartCase{"language pack goes with its application",
                  {{"app", "\t<Localizable/>\n"}, {"app-de", LanguagePack("de", "app")}, {"other", ""}},
                  "app",
                  0,
                  0,
                  {"other"},
                  {}},
        SmartCase{"needed package is refused",
                  {{"lib", ""}, {"app", Deps({"lib"})}},
                  "lib",
                  0,
                  ZRK_ERR_DEPENDENCY,
                  {"lib", "app"},
                  {Rec{12, "lib", "1.0", "app"}}},
        SmartCase{"forced removal takes the dependents",
                  {{"lib", ""}, {"app", Deps({"lib"})}, {"tool", Deps({"app"})}, {"other", ""}},
                  "lib",
                  1,
                  0,
                  {"other"},
                  {}},
        SmartCase{"libraries only the removed package needed go along",
                  {{"lib1", ""}, {"lib2", ""}, {"app", Deps({"lib1", "lib2"})}, {"other", Deps({"lib2"})}},
                  "app",
                  0,
                  0,
                  {"lib2", "other"},
                  {}},
        SmartCase{"unknown package", {{"lib", ""}}, "ghost", 0, ZRK_ERR_NOTFOUND, {"lib"}, {Rec{7, "ghost", "", ""}}}),
    [](const ::testing::TestParamInfo<SmartCase>& info) { return "Case" + std::to_string(info.index); });

// a and b are installed under bundle "Suite" and c on its own. RemoveBundle finds the bundle given
// as "suite" and removes only a and b. An unknown bundle is NOTFOUND and removes nothing.
TEST_F(RemoveTest, RemoveBundleRemovesTheTaggedPackages) {
    std::string a = Package("a", "1.0", "C:\\App\\a", {{"a.txt", "a"}});
    std::string b = Package("b", "1.0", "C:\\App\\b", {{"b.txt", "b"}});
    std::string c = Package("c", "1.0", "C:\\App\\c", {{"c.txt", "c"}});
    ZRKResultList installed;
    ASSERT_EQ(Install({a, b}, installed, nullptr, "Suite"), 0);
    ASSERT_EQ(Install(c), 0);

    ZRKResultList none;
    EXPECT_EQ(ZRKManager().RemoveBundle("nothing", none, nullptr), ZRK_ERR_NOTFOUND);
    EXPECT_EQ(Installed(), (std::set<std::string>{"a", "b", "c"}));
    ZRKResultList results;
    EXPECT_EQ(ZRKManager().RemoveBundle("suite", results, nullptr), 0);
    EXPECT_EQ(Installed(), (std::set<std::string>{"c"}));
}

// QueryLanguages joins the tags with ';' in no fixed order. A package with no packs gives
// NOLANGUAGE. QueryApplications lists only app, the one marked Application. FileID reports the
// owning package with the path as subject.
TEST_F(RemoveTest, QueriesOfLanguagesApplicationsAndFileOwners) {
    InstallAll({{"app", "\t<Localizable/>\n\t<Application/>\n"},
                {"app-de", LanguagePack("de", "app")},
                {"app-fr", LanguagePack("fr", "app")},
                {"plain", ""}});
    ZRKManager manager;
    String tags;
    EXPECT_EQ(manager.QueryLanguages("app", tags), 0);
    std::string joined(tags);
    EXPECT_TRUE(joined == "de;fr" || joined == "fr;de") << joined;
    EXPECT_EQ(manager.QueryLanguages("plain", tags), ZRK_ERR_NOLANGUAGE);
    EXPECT_EQ(manager.QueryLanguages("ghost", tags), ZRK_ERR_NOTFOUND);

    ZRKResultList apps;
    EXPECT_EQ(manager.QueryApplications(apps), 0);
    EXPECT_EQ(Records(apps), (std::vector<Rec>{Rec{0, "app", "1.0", ""}}));

    ZRKResultList owners;
    EXPECT_EQ(manager.FileID("C:\\App\\plain\\plain.txt", owners, nullptr), 0);
    EXPECT_EQ(Records(owners), (std::vector<Rec>{Rec{0, "plain", "1.0", "C:\\App\\plain\\plain.txt"}}));

    ZRKResultList missing;
    EXPECT_EQ(manager.Query("ghost", missing, nullptr), ZRK_ERR_NOTFOUND);
    EXPECT_EQ(Records(missing), (std::vector<Rec>{Rec{7, "ghost", "", ""}}));
}

}  // namespace
