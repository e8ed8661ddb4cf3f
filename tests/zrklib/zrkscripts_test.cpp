// Package scripts (argument splitting, expansion, working directory, exit
// codes), removal of a package's files and the collision check.
#include <cctype>

#include "federation/zrk/zrklib/installer.h"
#include "federation/zrk/zrklib/zrkdatabase.h"
#include "federation/zrk/zrklib/zrkregistry.h"
#include "zrkmanager_fixture.h"

using namespace zrktest;

namespace {

// A header named pkg 1.0 whose script element holds the commands (one as
// the element's text, several as child elements).
void SetScript(ZRKHeaderObject& h, const char* script, const std::vector<std::string>& commands) {
    // Name and version are fixed so every record RunScript produces for this header can be matched
    // against "pkg" and "1.0".
    h.SetName("pkg");
    h.SetVersion("1.0");
    XmlNode* element = h.GetNode()->FindOrCreate(script);
    // One command goes in as the element's own text and several as Command children, so both forms
    // reach RunScript; an empty vector leaves the script element empty.
    if (commands.size() == 1) {
        element->AppendNew(XmlNodeKind::Text, commands[0].c_str());
        return;
    }
    for (const std::string& c : commands) {
        element->AppendNew(XmlNodeKind::Element, "Command")->AppendNew(XmlNodeKind::Text, c.c_str());
    }
}

// Each path becomes a File element holding only a Name; none gets a Mode, so a test that needs a
// directory entry appends one itself, as the grouped-records test does.
void AddFiles(ZRKHeaderObject& h, const char* name, const std::vector<std::string>& paths) {
    h.SetName(name);
    h.SetVersion("1.0");
    XmlNode* files = h.GetNode()->FindOrCreate("Files");
    for (const std::string& p : paths) {
        files->AppendNew(XmlNodeKind::Element, "File")
            ->AppendNew(XmlNodeKind::Element, "Name")
            ->AppendNew(XmlNodeKind::Text, p.c_str());
    }
}

// Adds helpers over ManagerFixture that read the helper's log, map Windows paths under the test
// root and run the collision check over installed headers only.
class ScriptTest : public ManagerFixture {
protected:
    // The text after the last '@' of a log line is what the assertions below compare with Host()
    // of a directory, i.e. the working directory of that call.
    std::string Cwd(size_t line) const {
        std::string l = ScriptLog().at(line);
        return l.substr(l.rfind('@') + 1);
    }
    // Returned as a string so it compares directly with the text Cwd() cuts out of the log.
    std::string Host(const char* win) const { return fs::path(root_.HostPath(win)).string(); }
    // The records of the collision check over a database of the installed
    // headers, in order, with no package being installed; its answer in *rc.
    static std::vector<Rec> InstalledCollisions(const std::vector<ZRKHeaderObject*>& headers, int32_t* rc) {
        // A failing Add is flagged by the EXPECT but does not stop the loop, so the check still
        // runs over whatever did get in.
        ZRKDatabase installed(0);
        for (ZRKHeaderObject* h : headers) EXPECT_EQ(installed.Add(*h), 0);
        ZRKManager manager;
        Transfs transfs;
        // A one-element array holding null is passed with a count of 0: the checks at the end of
        // the case-insensitivity test show that a null array is refused.
        ZRKInstallPackage* none[1] = {nullptr};
        ZRKResultList results;
        *rc = manager.CheckFileCollisions(installed, none, 0, transfs, results);
        // Records keeps the list's order, so the comparisons check the order of the records as
        // well as their content.
        return Records(results);
    }
};

// SCRIPT_FAIL names the argument on which the helper fails; here it is the second of three
// commands.
TEST_F(ScriptTest, CommandsRunInOrderAndTheFirstFailureEndsTheScript) {
    InstallHelper();
    win::_putenv("SCRIPT_FAIL=second");
    ZRKHeaderObject h;
    SetScript(
        h, "PostInstall",
        {"C:\\bin\\script_helper.exe first", "C:\\bin\\script_helper.exe second", "C:\\bin\\script_helper.exe third"});
    ZRKManager manager;
    ZRKResultList results;
    EXPECT_EQ(manager.RunScript(h, "PostInstall", results), ZRK_ERR_SCRIPTFAILED);
    // Only one record comes back, and it names the failing command as it was written.
    EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{17, "pkg", "1.0", "C:\\bin\\script_helper.exe second"}}));
    // "third" never ran: the first failure ends the script and nothing after it is started.
    EXPECT_EQ(ScriptCalls(), (std::vector<std::string>{"first", "second"}));
}

// The root holds a blank, and SPLIT holds blanks, quotes and an ampersand, so a naive split would
// break the command into wrong arguments.
TEST_F(ScriptTest, ExpandedValuesStayInsideTheirArgument) {
    InstallHelper("C:\\My App\\bin");
    {
        ZRKRegistry registry;
        // The block ends the registry object's life before the script is run.
        ASSERT_EQ(registry.Set("TSYROOT", String("C:\\My App")), 0);
    }
    win::_putenv("SPLIT=a \"b\" & c");
    ZRKHeaderObject h;
    SetScript(h, "PreStart", {"%TSYROOT%/bin/script_helper.exe -x %SPLIT% last"});
    ZRKManager manager;
    ZRKResultList results;
    EXPECT_EQ(manager.RunScript(h, "PreStart", results), 0) << ::testing::PrintToString(Records(results));
    // ScriptCalls gives each call's arguments joined by '|': three arguments, the middle one being
    // SPLIT's whole value with its quotes and '&' kept.
    EXPECT_EQ(ScriptCalls(), (std::vector<std::string>{"-x|a \"b\" & c|last"}));
    // The command named a program by a full path, so it ran in that program's directory, which
    // contains a blank.
    EXPECT_EQ(Cwd(0), Host("C:\\My App\\bin"));

    // A failure shows the expanded command before "/" became "\".
    win::_putenv("SCRIPT_FAIL=-x");
    ZRKResultList failed;
    // The same header is run again; this time the helper fails on its first argument "-x".
    EXPECT_EQ(manager.RunScript(h, "PreStart", failed), ZRK_ERR_SCRIPTFAILED);
    ASSERT_EQ(failed.Count(), 1);
    // Worked form: the program part is quoted because "My App" has a blank, the SPLIT value is
    // quoted with its inner quotes escaped as \", and "/" is still as typed.
    EXPECT_EQ(std::string(failed.Item(0)->subject), "\"C:\\My App/bin/script_helper.exe\" -x \"a \\\"b\\\" & c\" last");
}

// Both helpers are installed so each command finds a program; the current directory starts as
// C:\bin.
TEST_F(ScriptTest, WorkingDirectoryIsTheProgramsOrTheCurrentOne) {
    InstallHelper("C:\\Prog Files");
    InstallHelper("C:\\bin");
    ASSERT_EQ(win::_chdir("C:\\bin"), 0);
    ZRKHeaderObject h;
    // The first program is quoted because its path has a blank; the second is a bare name with no
    // directory.
    SetScript(h, "PostRemove", {"\"C:\\Prog Files\\script_helper.exe\" quoted", "script_helper.exe bare"});
    ZRKManager manager;
    ZRKResultList results;
    EXPECT_EQ(manager.RunScript(h, "PostRemove", results), 0) << ::testing::PrintToString(Records(results));
    EXPECT_EQ(ScriptCalls(), (std::vector<std::string>{"quoted", "bare"}));
    // The quoted program ran in its own directory, and the bare name ran in the current one.
    EXPECT_EQ(Cwd(0), Host("C:\\Prog Files"));
    EXPECT_EQ(Cwd(1), Host("C:\\bin"));
    // After the script the process is back in C:\bin, so the change of directory for the first
    // command did not outlast the run.
    char cwd[260];
    ASSERT_NE(win::_getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "C:\\bin");
}

TEST_F(ScriptTest, UnknownNamesAndScriptNames) {
    InstallHelper();
    // The variable is set to an empty value, and the expected results show the reference then
    // counts as unknown.
    win::_putenv("UNSET_FOR_TEST=");
    ZRKHeaderObject h;
    SetScript(h, "PostVerify", {"C:\\bin\\script_helper.exe %UNSET_FOR_TEST%"});
    ZRKManager manager;
    ZRKResultList results;
    // The run stops before starting anything: the record keeps the unexpanded command and the log
    // stays empty.
    EXPECT_EQ(manager.RunScript(h, "PostVerify", results), ZRK_ERR_NOTFOUND);
    EXPECT_EQ(Records(results),
              (std::vector<Rec>{Rec{7, "pkg", "1.0", "C:\\bin\\script_helper.exe %UNSET_FOR_TEST%"}}));
    EXPECT_TRUE(ScriptLog().empty());

    ZRKResultList none;
    // Script names are matched by case: "postverify" is refused, a known name the header lacks
    // (PreStart) answers 0, and an unknown name is refused.
    EXPECT_EQ(manager.RunScript(h, "postverify", none), ZRK_ERR_ARGUMENT);
    EXPECT_EQ(manager.RunScript(h, "PreStart", none), 0);
    EXPECT_EQ(manager.RunScript(h, "Other", none), ZRK_ERR_ARGUMENT);
    EXPECT_EQ(none.Count(), 0);
}

TEST(SplitCommandTest, ProgramPartEndsAtTheFirstBlankOutsideQuotes) {
    // The program part keeps its quotes and ends at the first blank outside them; in the last case
    // the quotes open and close inside one word, so "a\"b c\"d" stays whole.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\App\\bin\\setup.exe -x", "C:\\App\\bin\\setup.exe"},
        {"\"C:\\Prog Files\\a.exe\" -y z", "\"C:\\Prog Files\\a.exe\""},
        {"tool", "tool"},
        {"", ""},
        {"a\"b c\"d e", "a\"b c\"d"},
    };
    // SplitCommand is called without a manager object, and an empty command yields an empty
    // program part.
    for (const auto& c : cases) EXPECT_STREQ(ZRKManager::SplitCommand(c.first), c.second) << c.first;
}

// The directory also holds a file no package lists, and one listed file (gone.txt) does not exist.
TEST_F(ScriptTest, RemovingFilesLeavesDirectoriesWithForeignFilesAndRollsBack) {
    ASSERT_EQ(win::_mkdir("C:\\D"), 0);
    WriteHostFile(root_.HostPath("C:\\D\\a.txt"), "a");
    WriteHostFile(root_.HostPath("C:\\D\\foreign.txt"), "f");
    ZRKHeaderObject h;
    // The directory is listed before its file, so the order of removal cannot depend on the list's
    // order.
    AddFiles(h, "pkg", {"C:\\D", "C:\\D\\a.txt", "C:\\D\\gone.txt"});
    ZRKManager manager;
    {
        Transfs transfs;
        ZRKResultList results;
        // No record is made for gone.txt, nor for the directory that stays because foreign.txt is
        // still in it.
        EXPECT_EQ(manager.RemovePackageFiles(h, transfs, results), 0);
        EXPECT_EQ(results.Count(), 0);
        EXPECT_FALSE(Exists("C:\\D\\a.txt"));
        EXPECT_EQ(Read("C:\\D\\foreign.txt"), "f");
        // The rollback runs while transfs is still alive; it restores a.txt below.
        EXPECT_EQ(transfs.Rollback(), 0);
    }
    EXPECT_EQ(Read("C:\\D\\a.txt"), "a");
}

// The two headers spell one path with different letter case.
TEST_F(ScriptTest, CollisionCheckComparesPathsWithoutCase) {
    ZRKHeaderObject one, two;
    AddFiles(one, "one", {"C:\\App\\shared.txt", "C:\\App\\one.txt"});
    AddFiles(two, "two", {"C:\\APP\\Shared.TXT"});
    int32_t rc = 0;
    // The record names the second package and its own spelling, not the first one's.
    EXPECT_EQ(InstalledCollisions({&one, &two}, &rc), (std::vector<Rec>{Rec{8, "two", "1.0", "C:\\APP\\Shared.TXT"}}));
    EXPECT_EQ(rc, ZRK_ERR_FILECOLLISION);

    ZRKDatabase installed(0);
    ZRKManager manager;
    Transfs transfs;
    ZRKInstallPackage* none[1] = {nullptr};
    ZRKResultList args;
    // A null package array or a negative count is refused before any path is compared.
    EXPECT_EQ(manager.CheckFileCollisions(installed, nullptr, 0, transfs, args), ZRK_ERR_ARGUMENT);
    EXPECT_EQ(manager.CheckFileCollisions(installed, none, -1, transfs, args), ZRK_ERR_ARGUMENT);
}

// Names in the stored form are taken as they are, any other spelling is
// resolved first: either way two spellings collide exactly when they resolve
// to one path, under the second one's resolved spelling.
TEST_F(ScriptTest, CollisionsOfSpellingsCloseToTheStoredForm) {
    // Each case installs first, then second, and expects a record for second or none.
    struct Case {
        const char* first;
        const char* second;
        const char* collision;  // null: none
    };
    // Trailing dots, blanks and backslashes, "." and ".." and "/" all resolve away, while "a.b"
    // against "a" and "ab" against "a" stay distinct; a spelling already in the stored form is
    // reported as given, e.g. "C:\\APP\\A B".
    const Case cases[] = {
        {"C:\\App\\a.txt", "C:\\App\\a.txt.", "C:\\App\\a.txt"},
        {"C:\\App\\a.txt", "C:\\App\\a.txt ", "C:\\App\\a.txt"},
        {"C:\\App\\a", "C:\\App\\a\\", "C:\\App\\a"},
        {"C:\\App\\a b", "C:\\APP\\A B", "C:\\APP\\A B"},
        {"c:\\app\\x", "C:\\App\\X", "C:\\App\\X"},
        {"C:\\App\\..\\App\\d", "C:\\App\\d", "C:\\App\\d"},
        {"C:\\App\\.\\e", "C:\\App\\e", "C:\\App\\e"},
        {"C:\\App\\ab", "C:\\App\\a", nullptr},
        {"C:\\App\\a.b", "C:\\App\\a", nullptr},
        {"C:\\App\\a\\b", "C:\\App\\a/b", "C:\\App\\a\\b"},
    };
    for (const Case& c : cases) {
        ZRKHeaderObject one, two;
        AddFiles(one, "one", {c.first});
        AddFiles(two, "two", {c.second});
        int32_t rc = 0;
        std::vector<Rec> expected;
        // The record, if any, always belongs to the second package.
        if (c.collision) expected.push_back(Rec{8, "two", "1.0", c.collision});
        EXPECT_EQ(InstalledCollisions({&one, &two}, &rc), expected) << c.first << " / " << c.second;
        EXPECT_EQ(rc, c.collision ? ZRK_ERR_FILECOLLISION : 0) << c.first << " / " << c.second;
    }
}

// The records keep their order: a File without a Name is reported for its
// package before that package's collisions; other spellings of one path
// collide under the resolved path; directories claimed twice never collide.
TEST_F(ScriptTest, CollisionRecordsNameTheResolvedPathAfterTheBrokenList) {
    // The first package lists two files and a directory, then gets a File with a Mode and no Name.
    ZRKHeaderObject one, two;
    AddFiles(one, "one", {"C:\\App\\a.txt", "C:\\App\\b.txt", "C:\\App\\Sub"});
    XmlNode* files = one.GetNode()->Find("Files");
    XmlNode* nameless = files->AppendNew(XmlNodeKind::Element, "File");
    nameless->AppendNew(XmlNodeKind::Element, "Mode")->AppendNew(XmlNodeKind::Text, "100644");
    // Resolved, these are Sub again, a.txt in other case, b.txt by way of "x\..", and one new
    // file.
    AddFiles(two, "two", {"C:\\App\\Sub\\", "C:/App//./A.TXT. ", "C:\\App\\x\\..\\b.txt", "C:\\App\\c.txt"});
    for (ZRKHeaderObject* h : {&one, &two}) {
        // Every entry whose name contains "Sub" becomes a directory with mode 40755, so both
        // packages claim C:\App\Sub as a directory.
        for (XmlNode* f = h->GetNode()->Find("Files")->FirstChild(); f; f = f->NextSibling()) {
            const char* name = ZRKElementText(f->Find("Name"));
            if (name && std::string(name).find("Sub") != std::string::npos)
                f->AppendNew(XmlNodeKind::Element, "Mode")->AppendNew(XmlNodeKind::Text, "40755");
        }
    }
    int32_t rc = 0;
    // The nameless File is reported first with an empty subject; two's collisions follow in its
    // file order, under resolved paths; c.txt and the twice-claimed directory give no record.
    EXPECT_EQ(InstalledCollisions({&one, &two}, &rc),
              (std::vector<Rec>{Rec{5, "one", "1.0", ""}, Rec{8, "two", "1.0", "C:\\App\\A.TXT"},
                                Rec{8, "two", "1.0", "C:\\App\\b.txt"}}));
    EXPECT_EQ(rc, ZRK_ERR_FILECOLLISION);
}

}  // namespace

namespace {

// Claims across the table's growth: every path stays found under any letter
// case with its owner and directory flag, and nothing unclaimed is found.
TEST(PathClaimsTest, ClaimsSurviveGrowthAndIgnoreCase) {
    // A claims table grown from empty over 5000 insertions.
    ZRKPathClaims claims;
    const char* owners[] = {"one", "two", ""};
    // Fifty directories share 5000 distinct file names, e.g. i = 50 gives "C:\\Dir0\\File50.txt".
    auto Path = [](int i) { return "C:\\Dir" + std::to_string(i % 50) + "\\File" + std::to_string(i) + ".txt"; };
    auto Upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    const int kPaths = 5000;
    for (int i = 0; i < kPaths; ++i) {
        std::string p = Path(i);
        // Every third owner is an empty string, which is accepted, and every seventh path is
        // claimed as a directory.
        ASSERT_EQ(claims.Claim(p.c_str(), p.size(), owners[i % 3], i % 7 == 0, nullptr), 0) << p;
    }
    EXPECT_EQ(claims.Count(), static_cast<size_t>(kPaths));
    for (int i = 0; i < kPaths; ++i) {
        std::string p = Upper(Path(i));
        // The flag starts as the opposite of the stored value, so the check below proves the call
        // wrote it.
        bool directoryBefore = i % 7 != 0;
        // The same path in upper case meets the first claim: LIB_ERR_EXISTS, the first claim's
        // directory flag, and no new entry.
        ASSERT_EQ(claims.Claim(p.c_str(), p.size(), "other", false, &directoryBefore), LIB_ERR_EXISTS) << p;
        EXPECT_EQ(directoryBefore, i % 7 == 0) << p;
        EXPECT_STREQ(claims.Owner(p.c_str()), owners[i % 3]) << p;
    }
    // Failed re-claims added nothing, so the count is unchanged.
    EXPECT_EQ(claims.Count(), static_cast<size_t>(kPaths));
    // A path that is only a prefix of a claimed one is not found, and a null path finds nothing.
    EXPECT_EQ(claims.Owner("C:\\Dir0\\File50.tx"), nullptr);  // a prefix of a claimed path
    EXPECT_EQ(claims.Owner(nullptr), nullptr);
    // Only the given length counts.
    ASSERT_EQ(claims.Claim("C:\\Dir0\\File50.tx-not-this", 17, "three", false, nullptr), 0);
    // Only the first 17 characters of the earlier claim, "C:\\Dir0\\File50.tx", were stored, and a
    // lower-case lookup finds them.
    EXPECT_STREQ(claims.Owner("c:\\dir0\\file50.tx"), "three");
    // A null owner is refused, unlike an empty one.
    EXPECT_EQ(claims.Claim("C:\\x", 4, nullptr, false, nullptr), LIB_ERR_ARGUMENT);
}

}  // namespace
