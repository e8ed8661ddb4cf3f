// The console front end's operations one by one: what each writes, what it
// reads and what it answers. Standard input comes from a file, standard
// output is captured. The whole runs through setup.exe are in
// tests/e2e/console_test.cpp.
#include "install/crossinstall/textinstallation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/progress.h"
#include "common/transport.h"
#include "platform/testing.h"
#include "support/installfixture.h"
#include "support/portholder.h"
#include "support/restart.h"
#include "support/wintools.h"

namespace {

class Console : public TextInstallation {
public:
    // Passes the command line and setup directory on to TextInstallation unchanged; the
    // using-declarations above make Installation's protected upgrade and earlier-version fields
    // public, so a test can set them directly instead of producing them through a real earlier
    // installation.
    Console(CommandLine* cmd, const char* setupDir) : TextInstallation(cmd, setupDir) {}
    using Installation::bKeepPreviousSettings;
    using Installation::bUpgrade;
    using Installation::bZRKUpgrade;
    using Installation::ccpOldTargetDir;
    using Installation::ccpTargetDirectory;
    using Installation::ccsPreviousVersion;
    using Installation::iPreviousSslPort;
    using Installation::iPreviousWebPort;
};

// Texts of the catalogue: the question parts as a person reads them, every
// other id as "<id>".
// clang-format off
const std::map<std::string, std::string> kTexts = {
    {"SID_OPAREN", "("},     {"SID_CPAREN", ")"},          {"SID_DIVIDER", "/"},
    {"SID_YES", "yes"},      {"SID_NO", "no"},             {"SID_COMPLETE", "complete"},
    {"SID_STANDARD", "standard"}, {"SID_QMARK", "?"},      {"SID_COMPUTER_NAME", "Name:"},
    {"SID_PORT_NUMBER", "Port:"}, {"SID_SSL_PORT_NUMBER", "SSL:"}, {"SID_INSTALL_DIR", "Dir:"},
};
// clang-format on

// clang-format off
const char* const kIds[] = {
    "SID_WELCOME", "SID_COPYRIGHT", "SID_ENTER_TO_CONTINUE", "SID_ENTER_TO_FINISH", "SID_ACCEPT_LICENSE",
    "SID_SHOW_LICENSE1", "SID_SHOW_LICENSE2", "SID_SHOW_LICENSE3", "SID_CONTINUE_OR_CANCEL_INSTALL",
    "SID_CONTINUE_OR_CANCEL_UNINSTALL", "SID_DIR_NOT_EMPTY", "SID_NEW_DIRECTORY", "SID_BACKUP_CHOICE",
    "SID_BACKUP_UP", "SID_VERIFY_REMOVE", "SID_GUI_INSTALL_REMOVING_PACKAGES",
    "SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL", "SID_VERIFY_UNINSTALL", "SID_REBOOT_NOW1",
    "SID_REBOOT_NOW2", "SID_UPGRADE_CHOICE", "SID_VERIFY_USE_PREVIOUS", "SID_PORT_WELL_KNOWN",
    "SID_PORT_WELL_KNOWN_TITLE", "SID_UNINSTALL_WELCOME", "SID_UNINSTALL_CHOICES", "SID_STANDARD_LABEL",
    "SID_STANDARD_UNINSTALL_DESC", "SID_COMPLETE_LABEL", "SID_COMPLETE_UNINSTALL_DESC", "SID_ZRK_ERR_DEPENDENCY",
    "SID_UNINSTALL_HANDLING_DEPENDENCY", "SID_COMPLETE_UNINSTALL_WARNING1", "SID_COMPLETE_UNINSTALL_WARNING2",
    "SID_COMPLETE_UNINSTALL_WARNING3", "SID_THE_FOLLOWING_MUST_BE_REMOVED", "SID_WARNING_REMOVAL",
    "SID_WARNING_REMOVAL_NOTE", "SID_FLAGGED_TARGET_DIR1", "SID_FLAGGED_TARGET_DIR2", "SID_INSTALL_SUMMARY",
    "SID_UNINSTALL_UNABLE_TO_REBOOT_DETAIL", "SID_INVALID_COMP_NAME", "SID_USING_DEFAULT_COMP_NAME",
    "SID_INVALID_TARGET_DRIVE", "SID_INSTALL_FAIL_TARGETDIR", "SID_NOT_CONTINUE", "SID_PORT_OUT_OF_RANGE",
    "SID_PORT_RANGE", "SID_VALID_PORT_NUMBER", "SID_ALL_PORTS_IN_USE", "SID_PORT_IN_USE", "SID_ENTER_SETTINGS",
    "SID_INSTALLING", "SID_UNINSTALLING", "SID_INSTALL_FAIL_AGREEMENT", "SID_UNINSTALL_USER_CANCEL",
    "SID_TARGETDIR_NOT_FULL_PATH", "SID_TARGETDIR_INVALID_CHARACTER", "SID_TARGETDIR_DEVICE_NAME",
    "SID_TARGETDIR_CANNOT_MAKE", "SID_TARGETDIR_FOREIGN_FOLDER", "SID_INSTALL_READ_FAILED", "SID_TARGETDIR_READ_FAILED",
};
// clang-format on

const char kScale[] = "0% |----|----|----|----|----|----|----|----|----|----| 100%\n   >";

class TextInstallationTest : public InstallFixture {
protected:
    // The catalogue and install.ini are put on the media before any test builds a Console. The
    // transport's ini path is set before TransportStart so the start reads the file with
    // DNSLookup=Disable, and the ASSERT stops the test at once if the start does not return 0.
    void SetUp() override {
        InstallFixture::SetUp();
        PutTexts({});
        PutMedia("install.ini", "[tsy]\r\nversion=7.0\r\n");
        // Names resolve only on this machine: no look-up leaves it.
        root_->SetSetting("network", "interfaces", "10.20.30.40/255.255.255.0");
        WriteHostFile(root_->HostPath("C:\\kxpts.ini"), "[Settings]\r\nDNSLookup=Disable\r\n");
        common::testing::SetTransportIniPath("C:\\kxpts.ini");
        ASSERT_EQ(0, TransportStart());
    }
    // Tears down in the reverse order of SetUp: transport first, then the ini path, then the base
    // fixture.
    void TearDown() override {
        // Calls TransportStop until it returns something other than 0, so the transport is stopped
        // however many stops that takes.
        while (TransportStop() == 0) {}
        common::testing::SetTransportIniPath(nullptr);
        InstallFixture::TearDown();
    }

    // The catalogue, with some texts replaced.
    void PutTexts(const std::map<std::string, std::string>& replaced) {
        // The merge order matters: the readable question parts from kTexts, then "<id>" for every
        // id in kIds (the two sets share no id), then the test's replacements, which win over
        // both. Example: PutTexts({{"SID_YES", "ja"}}) leaves SID_NO as "no" and SID_WELCOME as
        // "<SID_WELCOME>".
        std::map<std::string, std::string> texts = kTexts;
        for (const char* id : kIds) texts[id] = std::string("<") + id + ">";
        for (const auto& r : replaced) texts[r.first] = r.second;
        std::string catalogue = "[install]\r\n";
        // A std::map keeps its keys sorted, so the entries are written in id order under one
        // [install] section, each ending in CR LF.
        for (const auto& t : texts) catalogue += t.first + "=" + t.second + "\r\n";
        PutMedia("setup_en.loc", catalogue);
    }

    // Standard input reads `input`, from its start.
    void Feed(const std::string& input) {
        // The input file lives in the test's host directory and is rewritten on every call. So
        // each Feed replaces whatever an earlier Feed left unread.
        std::string path = root_->HostDir() + "/stdin.txt";
        WriteHostFile(path, input);
        ASSERT_NE(nullptr, std::freopen(path.c_str(), "r", stdin));
        // Forget where an earlier test left the console's line.
        win::FlushConsoleInputBuffer(win::GetStdHandle(win::STD_INPUT_HANDLE));
        // Reopening after the flush leaves standard input at the first byte of the file, whatever
        // the flush call did to it.
        ASSERT_NE(nullptr, std::freopen(path.c_str(), "r", stdin));
    }

    // What `step` writes to standard output.
    static std::string Output(const std::function<void()>& step) {
        // Googletest allows one stdout capture at a time, so `step` must not call Output itself.
        // Everything `step` prints, including text written through a progress bar, ends up in the
        // returned string.
        testing::internal::CaptureStdout();
        step();
        return testing::internal::GetCapturedStdout();
    }

    // The question as shown once: text, the two choices, the blanks.
    static std::string Question(const std::string& text, const std::string& first = "yes",
                                const std::string& second = "no") {
        // Mirrors the catalogue's "(", "/" and ")" and the trailing blank. Example:
        // Question("<SID_VERIFY_REMOVE>") gives "<SID_VERIFY_REMOVE> (yes/no) ".
        return text + " (" + first + "/" + second + ") ";
    }
    // Builds the expected output of a question asked `times` times. Zero or a negative count gives
    // an empty string.
    static std::string Repeat(const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += text;
        return out;
    }
};

// ---------------------------------------------------------------------------
// Messages, lines and questions

TEST_F(TextInstallationTest, MessageLayoutsPutTheLineEndsAroundTheText) {
    // Each LAYOUT_ code sets how many line ends go before and after the text. Codes 9 and -1 are
    // not layouts, and with them only the text is printed. A missing id falls back to INVALID_SID
    // but still gets the layout's line end.
    CmdArgs cmd({"-t"});
    Console con(cmd.get(), kSetupDir);
    // clang-format off
    const std::vector<std::pair<int, std::string>> cases = {
        {LAYOUT_TEXT, "<SID_WELCOME>"},
        {LAYOUT_NL_TEXT, "\n<SID_WELCOME>"},
        {LAYOUT_NL2_TEXT, "\n\n<SID_WELCOME>"},
        {LAYOUT_NL_TEXT_NL, "\n<SID_WELCOME>\n"},
        {LAYOUT_NL2_TEXT_NL, "\n\n<SID_WELCOME>\n"},
        {LAYOUT_NL_TEXT_NL2, "\n<SID_WELCOME>\n\n"},
        {LAYOUT_NL2_TEXT_NL2, "\n\n<SID_WELCOME>\n\n"},
        {LAYOUT_TEXT_NL, "<SID_WELCOME>\n"},
        {LAYOUT_TEXT_NL2, "<SID_WELCOME>\n\n"},
        {9, "<SID_WELCOME>"},   // any other code: the text alone
        {-1, "<SID_WELCOME>"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(c.second, Output([&] { con.ShowMessage("SID_WELCOME", c.first); })) << "layout " << c.first;
    // A missing id shows the look-up's default (and reports the assertion).
    EXPECT_EQ(std::string(INVALID_SID) + "\n", Output([&] { con.ShowMessage("SID_NOWHERE", LAYOUT_TEXT_NL); }));
}

// A read keeps at most 2047 bytes of a line, drops its line end (CR LF too), and never splits a
// multibyte UTF-8 character. At the end of input it returns an empty line, sets InputEnded() and
// writes a line end of its own.
TEST_F(TextInstallationTest, ReadLineKeepsOneLineOfAtMost2047Bytes) {
    CmdArgs cmd({"-t"});
    Console con(cmd.get(), kSetupDir);
    // 3000 bytes, so 953 bytes past the limit must be thrown away without turning up as the next
    // read.
    const std::string longLine(3000, 'a');
    // 2046 ASCII bytes and a two-byte character: the character does not fit.
    const std::string cutCharacter = std::string(2046, 'b') + "\xC3\xA9" + "tail";
    // Each case feeds one input, then reads as many times as `lines` has entries. `ended` and
    // `lineEnd` give the expected InputEnded() and line-end output of the same read, so all three
    // vectors must be equally long.
    struct Case {
        const char* why;
        std::string input;
        std::vector<std::string> lines;  // what successive reads give
        std::vector<bool> ended;
        std::vector<bool> lineEnd;  // the read met the end of input: a line end is written
        // clang-format off
    } cases[] = {
        {"line ends are not kept, CR LF included", "abc\r\n\n", {"abc", ""}, {false, false}, {false, false}},
        {"a line of 2047 bytes is kept whole", std::string(2047, 'x') + "\nnext\n", {std::string(2047, 'x'), "next"},
         {false, false}, {false, false}},
        {"a longer line keeps its first 2047 bytes; the rest goes", longLine + "\nnext\n",
         {std::string(2047, 'a'), "next"}, {false, false}, {false, false}},
        {"a character cut by the limit is dropped whole", cutCharacter + "\nnext\n",
         {std::string(2046, 'b'), "next"}, {false, false}, {false, false}},
        {"a last line without its end, then the end of input", "last", {"last", "", ""}, {false, true, true},
         {true, true, true}},
        {"no input at all", "", {""}, {true}, {true}},
        {"non-ASCII text passes unchanged", "K\xC3\xB6ln\n", {"K\xC3\xB6ln"}, {false}, {false}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Feed is called per case so every case starts from the first byte of its own input.
        Feed(c.input);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            String line;
            // The line end is written only when the read met the end of input. Example: with input
            // "last", the first read gives "last" with InputEnded() still false, yet it writes
            // "\n" because there was no line end to consume.
            EXPECT_EQ(c.lineEnd[i] ? "\n" : "", Output([&] { con.ReadLine(line); })) << "read " << i;
            EXPECT_EQ(c.lines[i], std::string(line)) << "read " << i;
            EXPECT_EQ(c.ended[i], con.InputEnded()) << "read " << i;
        }
    }
}

// Codes 100 and 117 choose between the install and the removal question. The first choice gives
// the code back, and the second gives 113 or 120. Any other code comes back unchanged with nothing
// printed.
TEST_F(TextInstallationTest, QuestionsAskUntilAChoiceIsTypedAndStopAtTheEndOfInput) {
    // Non-ASCII yes and no texts check that matching ignores letter case beyond ASCII: "J\xC3\x84"
    // must match "j\xC3\xA4".
    PutTexts({{"SID_YES", "j\xC3\xA4"}, {"SID_NO", "nein"}});
    CmdArgs cmd({"-t"});
    Console con(cmd.get(), kSetupDir);
    // Each time the question is asked it starts with two line ends, and the choices come from the
    // replaced texts.
    const std::string install = "\n\n" + Question("<SID_CONTINUE_OR_CANCEL_INSTALL>", "j\xC3\xA4", "nein");
    const std::string removal = "\n\n" + Question("<SID_CONTINUE_OR_CANCEL_UNINSTALL>", "j\xC3\xA4", "nein");
    struct Case {
        const char* why;
        int code;
        std::string input;
        int result;
        int asked;
    } cases[] = {
        {"the first choice", 100, "j\xC3\xA4\n", 100, 1},
        {"letter case does not matter, beyond ASCII too", 100, "J\xC3\x84\n", 100, 1},
        {"the second choice", 100, "NEIN\n", 113, 1},
        {"an empty line and other words ask again", 100, "\nja\n j\xC3\xA4\nnein\n", 113, 4},
        {"the end of input takes the second choice", 100, "", 113, 1},
        {"a wrong last answer, then the end of input", 100, "maybe", 113, 2},
        {"a last answer without its line end counts", 100, "j\xC3\xA4", 100, 1},
        {"removal: the first choice", 117, "j\xC3\xA4\n", 117, 1},
        {"removal: the second choice", 117, "nein\n", 120, 1},
        {"removal: the end of input", 117, "", 120, 1},
    };
    // Example of the asked count: for "\nja\n j\xC3\xA4\nnein\n" the empty line, "ja" and "
    // j\xC3\xA4" (the leading blank is not trimmed) each ask again. "nein" then answers on the
    // fourth asking and gives 113.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Feed(c.input);
        int result = 0;
        std::string out = Output([&] { result = con.AskContinueOrCancel(c.code); });
        EXPECT_EQ(c.result, result);
        // Input without a last line end: every read meets the end of input,
        // and the question's line is ended for it.
        const std::string ended = c.input.empty() || c.input.back() != '\n' ? "\n" : "";
        // When the input has no final line end, every asking prints an extra "\n", because each
        // read there meets the end of input. Example: "maybe" is asked twice and prints the
        // question plus "\n" twice.
        EXPECT_EQ(Repeat((c.code == 100 ? install : removal) + ended, c.asked), out);
    }
    // Any other code is given back without a question.
    Feed("nein\n");
    // INSTALL_ERR_ZRK is not one of the two codes, so nothing is printed and the code comes back
    // as given.
    EXPECT_EQ("", Output([&] { EXPECT_EQ(INSTALL_ERR_ZRK, con.AskContinueOrCancel(INSTALL_ERR_ZRK)); }));
}

// WaitForEnter prints its prompt and returns after one character or at the end of input. It does
// not consume the rest of the line.
TEST_F(TextInstallationTest, WaitForEnterEndsWithOneCharacterOrTheEndOfInput) {
    CmdArgs cmd({"-t"});
    Console con(cmd.get(), kSetupDir);
    // "typed" leaves "yped" unread after the wait. The ReadLine below gets "next", which shows
    // that leftover being dropped.
    Feed("typed\nnext\n");
    EXPECT_EQ("\n<SID_ENTER_TO_CONTINUE>\n", Output([&] { con.WaitForEnter(); }));
    // The rest of the line waits for the next read, which discards it.
    String line;
    con.ReadLine(line);
    EXPECT_EQ("next", std::string(line));
    // With empty input the wait prints the same prompt and returns without blocking.
    Feed("");
    EXPECT_EQ("\n<SID_ENTER_TO_CONTINUE>\n", Output([&] { con.WaitForEnter(); }));
}

// ---------------------------------------------------------------------------
// Licence, install and uninstall openings

TEST_F(TextInstallationTest, LicenceIsShownInPiecesAndAccepted) {
    CmdArgs cmd({"-t"});
    std::string licence;
    // 22 CR LF lines, one more than fits before the pause, so the licence must be shown in two
    // pieces.
    for (int n = 1; n <= 22; ++n) licence += "line " + std::to_string(n) + "\r\n";
    PutMedia("license_en.txt", licence);
    Console con(cmd.get(), kSetupDir);
    // The three introduction texts, then the first pause for Enter before any licence line.
    const std::string head =
        "<SID_SHOW_LICENSE1>\n<SID_SHOW_LICENSE2>\n<SID_SHOW_LICENSE3>\n\n"
        "\n<SID_ENTER_TO_CONTINUE>\n";
    std::string body;
    for (int n = 1; n <= 22; ++n) {
        body += "line " + std::to_string(n) + "\n";
        if (n == 21) body += "\n<SID_ENTER_TO_CONTINUE>\n";
    }
    const std::string question = "\n\n" + Question("<SID_ACCEPT_LICENSE>");
    struct Case {
        std::string input;
        int result;
        std::string tail;
    } cases[] = {
        {"\n\nyes\n", 1, question},
        {"\n\n\nno\n", 0, question + question},
        {"", 0, question + "\n"},  // the end of input declines, and ends the line
    };
    // Example: "\n\n\nno\n" spends two Enters on the two pauses. The third empty line makes the
    // question ask again, and "no" then declines with 0. At the end of input both pauses pass, the
    // question is asked once and ends its line, and the result is 0.
    for (const Case& c : cases) {
        Feed(c.input);
        int result = -1;
        EXPECT_EQ(head + body + c.tail, Output([&] { result = con.ShowLicense(); })) << c.input;
        EXPECT_EQ(c.result, result) << c.input;
    }
}

TEST_F(TextInstallationTest, AMissingLicenceDeclinesTheInstallAndIsLogged) {
    CmdArgs cmd({"-t"});
    Console con(cmd.get(), kSetupDir);
    // Mark is called before the run, and Log(con) afterwards is expected to hold only what this
    // run logged.
    Mark(con);
    Feed("yes\nyes\n");
    int result = 0;
    EXPECT_EQ("<SID_WELCOME>\n<SID_COPYRIGHT>\n\n", Output([&] { result = con.Install(cmd.get()); }));
    EXPECT_EQ(INSTALL_FAIL_AGREEMENT, result);
    // The log names the full media path of the licence that could not be opened, then the result
    // text that GetResultText also returns.
    EXPECT_EQ("Unable to open the license file C:\\media\\license_en.txt;Failure\n<SID_INSTALL_FAIL_AGREEMENT>\n",
              Log(con));
    EXPECT_STREQ("<SID_INSTALL_FAIL_AGREEMENT>", con.GetResultText());
}

// With option r, Uninstall asks for confirmation after the welcome. Both "no" and the end of input
// cancel with UNINSTALL_USER_CANCEL, and the end of input adds a line end.
TEST_F(TextInstallationTest, DeclinedRemovalEndsBeforeTheEngineRuns) {
    CmdArgs cmd({"-t", "-r"});
    Console con(cmd.get(), kSetupDir);
    Mark(con);
    // Each string literal in the braced list is copied into a std::string, so `input.empty()`
    // works below.
    for (const std::string input : {"no\n", ""}) {
        Feed(input);
        int result = 0;
        EXPECT_EQ("<SID_UNINSTALL_WELCOME>\n<SID_COPYRIGHT>\n\n" + Question("<SID_VERIFY_UNINSTALL>") +
                      (input.empty() ? "\n" : ""),
                  Output([&] { result = con.Uninstall(cmd.get()); }));
        EXPECT_EQ(UNINSTALL_USER_CANCEL, result);
    }
    // The engine did not even look for the installation.
    EXPECT_EQ("<SID_UNINSTALL_USER_CANCEL>\n<SID_UNINSTALL_USER_CANCEL>\n", Log(con));
}

// ---------------------------------------------------------------------------
// Questions of the install and uninstall runs

TEST_F(TextInstallationTest, UninstallTypeOffersTheCompleteRemovalFirst) {
    // The choices are shown as "complete/standard", so "complete" is the first choice and gives 0,
    // while "standard" gives 1. Only the standard choice prints the preparing text.
    CmdArgs cmd({"-t", "-r", "all"});
    Console con(cmd.get(), kSetupDir);
    const std::string head =
        "\n<SID_UNINSTALL_CHOICES>\n\n\t<SID_STANDARD_LABEL><SID_STANDARD_UNINSTALL_DESC>\n\n"
        "\t<SID_COMPLETE_LABEL><SID_COMPLETE_UNINSTALL_DESC>\n\n";
    // The question text is the bare SID_QMARK, "?".
    const std::string question = Question("?", "complete", "standard");
    const std::string preparing = "\n\n<SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL>\n\n";
    struct Case {
        const char* why;
        std::string input;
        int result;
        std::string tail;
    } cases[] = {
        // The value of option r plays no part: the answer decides.
        {"complete", "COMPLETE\n", 0, question},
        {"standard", "standard\n", 1, question + preparing},
        {"a wrong answer asks again", "all\nstandard\n", 1, question + question + preparing},
        {"the end of input: standard", "", 1, question + "\n" + preparing},
    };
    // Example: "all\nstandard\n" is asked twice, because option r's own value is not an answer.
    // The second answer gives 1 plus the preparing text. At the end of input the standard choice
    // is taken.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Feed(c.input);
        int result = -1;
        EXPECT_EQ(head + c.tail, Output([&] { result = con.ChooseUninstallType(cmd.get()); }));
        EXPECT_EQ(c.result, result);
    }
}

// Option r decides which texts introduce the list and which question is asked. Without it the
// install texts and SID_VERIFY_REMOVE are used; with it the dependency texts and the removal
// question are used.
TEST_F(TextInstallationTest, PackageRemovalWarningsFollowOptionR) {
    DynStringList names;
    names.Add("tsyconsole");
    names.Add("addon");
    // Each package name is indented by a tab, then a blank line and the two warnings.
    const std::string list = "\ttsyconsole\n\taddon\n\n<SID_WARNING_REMOVAL>\n<SID_WARNING_REMOVAL_NOTE>\n";
    const std::string removing = "\n\n<SID_GUI_INSTALL_REMOVING_PACKAGES>\n";
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::string input;
        int result;
        std::string out;
        // clang-format off
    } cases[] = {
        {"install: the packages that must go", {"-t"}, "yes\n", 1,
         "\n<SID_THE_FOLLOWING_MUST_BE_REMOVED>\n\n" + list + "\n" + Question("<SID_VERIFY_REMOVE>") + removing},
        {"install: refused", {"-t"}, "no\n", 0,
         "\n<SID_THE_FOLLOWING_MUST_BE_REMOVED>\n\n" + list + "\n" + Question("<SID_VERIFY_REMOVE>")},
        {"removal: the dependency texts", {"-t", "-r"}, "yes\n", 1,
         "\n\n<SID_ZRK_ERR_DEPENDENCY>\n<SID_UNINSTALL_HANDLING_DEPENDENCY>\n<SID_COMPLETE_UNINSTALL_WARNING2>\n\n" +
             list + "\n" + Question("<SID_CONTINUE_OR_CANCEL_UNINSTALL>") + removing},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The command line differs per case, so each case builds its own Console.
        SCOPED_TRACE(c.why);
        CmdArgs cmd(c.args);
        Console con(cmd.get(), kSetupDir);
        Feed(c.input);
        int result = -1;
        // An accepted removal gives 1 and prints the removing text. A refusal gives 0 and prints
        // nothing after the question.
        EXPECT_EQ(c.out, Output([&] { result = con.ConfirmPackageRemoval(names, cmd.get()); }));
        EXPECT_EQ(c.result, result);
    }
}

// An empty application list gives UNINSTALL_SUCCESS without printing or asking, even though "no"
// is fed.
TEST_F(TextInstallationTest, ApplicationsAndFlaggedDirectoryAreConfirmed) {
    CmdArgs cmd({"-t", "-r", "all"});
    Console con(cmd.get(), kSetupDir);
    DynStringList none;
    Feed("no\n");
    EXPECT_EQ("", Output([&] { EXPECT_EQ(UNINSTALL_SUCCESS, con.ConfirmRemoveApplications(none)); }));

    // One listed application brings the three warnings, the tab-indented name and the removal
    // question. "no" cancels with UNINSTALL_USER_CANCEL.
    DynStringList apps;
    apps.Add("Other Application");
    const std::string question = "\n\n" + Question("<SID_CONTINUE_OR_CANCEL_UNINSTALL>");
    Feed("no\n");
    EXPECT_EQ(
        "\n<SID_COMPLETE_UNINSTALL_WARNING1>\n<SID_COMPLETE_UNINSTALL_WARNING2>\n"
        "<SID_COMPLETE_UNINSTALL_WARNING3>\n\n\tOther Application\n" +
            question,
        Output([&] { EXPECT_EQ(UNINSTALL_USER_CANCEL, con.ConfirmRemoveApplications(apps)); }));
    // The flagged target directory has its own two texts before the same removal question. "yes"
    // gives UNINSTALL_SUCCESS.
    Feed("yes\n");
    EXPECT_EQ("\n<SID_FLAGGED_TARGET_DIR1>\n\n<SID_FLAGGED_TARGET_DIR2>\n" + question,
              Output([&] { EXPECT_EQ(UNINSTALL_SUCCESS, con.ConfirmRemoveTargetDir()); }));
}

// KeepPreviousSettings gives 1 for yes, and 0 for no or at the end of input. ConfirmBackup gives 1
// or 0 and creates a progress bar only when accepted.
TEST_F(TextInstallationTest, KeepingSettingsAndBackupAreAsked) {
    CmdArgs cmd({"-t"});
    Console con(cmd.get(), kSetupDir);
    // The text handed to Question ends in a blank of its own, so the shown question has two blanks
    // before "(yes/no)".
    const std::string keep = Question("\n<SID_UPGRADE_CHOICE>\n<SID_VERIFY_USE_PREVIOUS> ");
    for (const auto& c : std::vector<std::pair<std::string, int>>{{"yes\n", 1}, {"no\n", 0}, {"", 0}}) {
        Feed(c.first);
        int result = -1;
        EXPECT_EQ(keep + (c.first.empty() ? "\n" : ""), Output([&] { result = con.KeepPreviousSettings(cmd.get()); }))
            << c.first;
        EXPECT_EQ(c.second, result) << c.first;
    }

    Feed("no\n");
    EXPECT_EQ("\n" + Question("<SID_BACKUP_CHOICE>"), Output([&] { EXPECT_EQ(0, con.ConfirmBackup()); }));
    // A refused backup leaves no bar for the engine to report to.
    EXPECT_EQ(nullptr, con.GetProgress());
    // An accepted backup draws on a new bar, which the engine reports to.
    Feed("yes\n");
    EXPECT_EQ("\n" + Question("<SID_BACKUP_CHOICE>") + "\n<SID_BACKUP_UP>\n\n" + kScale,
              Output([&] { EXPECT_EQ(1, con.ConfirmBackup()); }));
    // The scale has 50 cells. One stage holds all the weight, and a stage length of 25 makes one
    // unit 1/25 of the whole. The expected "\b->\b->" agrees with that being 2 of 50 cells.
    ProgressInterface* bar = con.GetProgress();
    ASSERT_NE(nullptr, bar);
    const int weight = 100;
    EXPECT_EQ("\b->\b->", Output([&] {
                  bar->SetStages(&weight, 1);
                  bar->SetStageLength(25);
                  bar->Advance(1);
              }));
}

// Every InstallFiles, SmartRemovePackage and ForcedSmartRemovePackage call below prints a fresh
// scale, and afterwards GetProgress returns the bar drawing it.
TEST_F(TextInstallationTest, EachPackageOperationDrawsANewBar) {
    CmdArgs cmd({"-t"});
    Console con(cmd.get(), kSetupDir);
    ZRKResultList results;
    DynStringList none;  // an empty install succeeds at once
    // The first bar goes to the engine, as an accepted backup leaves it.
    Feed("yes\n");
    Output([&] { con.ConfirmBackup(); });
    ProgressInterface* backup = con.GetProgress();
    // The 7 and the name are passed as given. The title line names "KX Tessaly" after
    // SID_INSTALLING.
    std::string out = Output([&] { EXPECT_EQ(0, con.InstallFiles(none, 7, results, backup, "KX Tessaly")); });
    // The old bar ends its line.
    EXPECT_EQ(std::string("\n\n\n<SID_INSTALLING>KX Tessaly\n\n") + kScale, out);
    // The engine reports to the new bar from now on.
    ASSERT_NE(nullptr, con.GetProgress());
    // With a stage length of 50, Advance(0) draws nothing and Advance(1) draws one cell, a single
    // "\b->".
    const int weight = 100;
    EXPECT_EQ("\b->", Output([&] {
                  con.GetProgress()->SetStages(&weight, 1);
                  con.GetProgress()->Advance(0);
                  con.GetProgress()->SetStageLength(50);
                  con.GetProgress()->Advance(1);
              }));
    // With no earlier bar and the name "__NO__name__", no title is printed, only a line end and a
    // new scale.
    EXPECT_EQ(std::string("\n") + kScale,
              Output([&] { EXPECT_EQ(0, con.InstallFiles(none, 0, results, nullptr, "__NO__name__")); }));
    // A removal of an unknown package: its own bar, and the package manager's code.
    EXPECT_EQ(std::string("\n\n\n<SID_UNINSTALLING>Missing\n\n") + kScale,
              Output([&] { EXPECT_EQ(7, con.SmartRemovePackage("missing", results, nullptr, "Missing")); }));
    // A null name also prints no title. The result 7 is passed back just as for the smart removal.
    EXPECT_EQ(std::string("\n") + kScale,
              Output([&] { EXPECT_EQ(7, con.ForcedSmartRemovePackage("missing", results, nullptr, nullptr)); }));
}

// Setting an empty machine name makes GetMachineName return a name of its own, which the summary
// then shows. Every setting is tab-indented and followed by a blank line.
TEST_F(TextInstallationTest, SummaryShowsTheSettingsAndAsks) {
    CmdArgs cmd({"-t"});
    Console con(cmd.get(), kSetupDir);
    con.SetMachineName("");
    con.SetWebPort(8123);
    con.SetSslPort(8443);
    // The directory keeps its non-ASCII byte and has no separator added, and it is shown exactly
    // as set.
    ASSERT_EQ(INSTALL_SUCCESS, con.SetTargetDirectory("C:\\Program Files\\K\xC3\xB6ln"));
    Mark(con);
    Feed("no\n");
    int result = 0;
    EXPECT_EQ("\n<SID_INSTALL_SUMMARY>\n\n\tName:" + std::string(con.GetMachineName()) +
                  "\n\n\tPort:8123\n\n\tSSL:8443\n\n\tDir:C:\\Program Files\\K\xC3\xB6ln\n\n\n" +
                  Question("<SID_CONTINUE_OR_CANCEL_INSTALL>"),
              Output([&] { result = con.ShowSummary(); }));
    EXPECT_EQ(INSTALL_USER_CANCEL, result);
    // The interactive summary writes nothing to the log.
    EXPECT_EQ("", Log(con));  // unlike the silent summary
}

// Restarts are counted through RestartLog on the test root. A refusal adds none, and an accepted
// one adds one.
TEST_F(TextInstallationTest, RestartIsOfferedAndARefusalWaits) {
    CmdArgs cmd({"-t", "-r"});
    Console con(cmd.get(), kSetupDir);
    const std::string offer = "\n<SID_REBOOT_NOW1>\n" + Question("<SID_REBOOT_NOW2>");
    Feed("no\n");
    EXPECT_EQ(offer, Output([&] { con.OfferReboot(cmd.get()); }));
    EXPECT_TRUE(RestartLog(*root_).empty());
    Feed("yes\n");
    EXPECT_EQ(offer, Output([&] { con.OfferReboot(cmd.get()); }));
    EXPECT_EQ(1u, RestartLog(*root_).size());

    // This setting makes the restart call fail, so the accepted offer adds no entry and instead
    // shows the unable-to-reboot text. It then waits for Enter.
    root_->SetSetting("fail", "ExitWindowsEx", "1");
    Feed("yes\nx\nleft\n");
    EXPECT_EQ(offer + "\n<SID_UNINSTALL_UNABLE_TO_REBOOT_DETAIL>\n\n<SID_ENTER_TO_FINISH>\n",
              Output([&] { con.OfferReboot(cmd.get()); }));
    EXPECT_EQ(1u, RestartLog(*root_).size());
    // The wait took one character of the next line.
    String line;
    con.ReadLine(line);
    // The wait read only "x"; the next read drops the rest of that line and returns "left".
    EXPECT_EQ("left", std::string(line));
}

// ---------------------------------------------------------------------------
// Settings dialogue

TEST_F(TextInstallationTest, PortsOfAnEarlierVersion) {
    // The earlier ports are taken as typed, even while a program holds them.
    PortHolder ports;
    // Takes one port and keeps it held by a running program. -1 means no port could be held, which
    // the ASSERT below catches.
    const int held = ports.HoldRun(1);
    ASSERT_NE(-1, held);
    // The earlier port is shown in parentheses as the default, but an empty answer keeps the
    // current port (8000 or 8443), not the one shown.
    const std::string shown = "(" + std::to_string(held) + ")";
    struct Case {
        const char* why;
        bool ssl;
        std::string input;
        int result;
        int port;  // afterwards
        // Example: on the SSL question, "8000" is the web port and gives 124 with SID_PORT_IN_USE.
        // "web" gives 123 with the out-of-range texts, and in both cases the SSL port stays 8443.
        std::string out;
    } cases[] = {
        {"an empty line keeps the port, not the one shown", false, "\n", 100, 8000, "\nPort:" + shown},
        {"the earlier port typed is taken without a search", false, std::to_string(held) + "\n", 100, held,
         "\nPort:" + shown + "<SID_VALID_PORT_NUMBER>\n\n"},
        {"SSL: an empty line", true, "\n", 100, 8443, "\nSSL:" + shown},
        {"SSL: the web port is refused", true, "8000\n", 124, 8443, "\nSSL:" + shown + "\n<SID_PORT_IN_USE>\n"},
        {"SSL: the earlier port typed is taken", true, std::to_string(held) + "\n", 100, held,
         "\nSSL:" + shown + "<SID_VALID_PORT_NUMBER>\n\n"},
        {"SSL: a word is out of range", true, "web\n", 123, 8443,
         "\nSSL:" + shown + "<SID_PORT_OUT_OF_RANGE>  <SID_PORT_RANGE>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CmdArgs cmd({"-t"});
        Console con(cmd.get(), kSetupDir);
        // Setting an earlier version and both earlier ports to the held one makes each port
        // question show that port. Typing it back is taken even though a program holds it.
        con.ccsPreviousVersion = "6.1";
        con.iPreviousWebPort = held;
        con.iPreviousSslPort = held;
        Feed(c.input);
        int result = 0;
        EXPECT_EQ(c.out, Output([&] { result = c.ssl ? con.AskSslPort() : con.AskWebPort(); }));
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.port, c.ssl ? con.GetSslPort() : con.GetWebPort());
    }
}

// At the end of input every question takes its default. Only the combination of keeping an earlier
// installation without replacing a package-manager one skips the name and web port.
TEST_F(TextInstallationTest, SettingsAskWhatTheRunNeeds) {
    struct Case {
        const char* why;
        bool upgrade, zrk, keep;
        bool asksNameAndWebPort;
    } cases[] = {
        {"a new installation", false, false, true, true},
        {"an earlier installation kept", true, false, true, false},
        {"an earlier package-manager installation replaced", true, true, false, true},
    };
    // Option d names C:\Apps, so it must exist before the runs.
    win::_mkdir("C:\\Apps");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CmdArgs cmd({"-t", "-d", "C:\\Apps"});
        Console con(cmd.get(), kSetupDir);
        con.bUpgrade = c.upgrade;
        con.bZRKUpgrade = c.zrk;
        con.bKeepPreviousSettings = c.keep;
        con.ccpOldTargetDir = "C:\\Apps";
        Feed("");
        int result = 0;
        std::string out = Output([&] { result = con.GetSettings(cmd.get()); });
        EXPECT_EQ(INSTALL_SUCCESS, result);
        // The dialogue opens with SID_ENTER_SETTINGS as the first output.
        EXPECT_EQ(0u, out.find("<SID_ENTER_SETTINGS>\n"));
        EXPECT_EQ(c.asksNameAndWebPort, out.find("\nName:(") != std::string::npos) << out;
        EXPECT_EQ(c.asksNameAndWebPort, out.find("\nPort:(8000)") != std::string::npos) << out;
        // The SSL port and the directory are always asked, the directory last.
        EXPECT_NE(std::string::npos, out.find("\nSSL:(8443)")) << out;
        // At the end of input each question ends its line.
        EXPECT_EQ(out.size() - std::string("\nDir:(C:\\Apps)\n").size(), out.rfind("\nDir:(C:\\Apps)\n")) << out;
        // Taking option d's directory appends the separator.
        EXPECT_STREQ("C:\\Apps\\", con.GetTargetDirectory());
    }
}

TEST_F(TextInstallationTest, DirectoryChoice) {
    WriteWin("C:\\blocker", "a file");
    MakeTree("C:\\Full", {"item.txt"});
    MakeTree("C:\\Earlier", {"item.txt"});
    MakeTree("C:\\Theirs", {"upgrade/mine.txt"});
    win::_mkdir("C:\\Empty");
    // Only the setup's own: a killed save's copy and a marked working folder.
    MakeTree("C:\\Setups", {"httpd.ini.1f-2.tmp", std::string("safety/") + kWorkFolderMark});
    // Each case types answers to ChooseTargetDirectory. `shown` holds texts that must appear in
    // the output in the given order, and `flagged` is the expected IsTargetDirFlagged().
    struct Case {
        const char* why;
        std::string input;
        int result;
        const char* directory;
        bool flagged;
        std::vector<std::string> shown;  // in order
        // The value of option d, taken first; else the directory is C:\Empty.
        const char* optionD = nullptr;
        // The call of _mkdir that fails, counted from 1; 0 for none.
        int failingMkdir = 0;
        // The same for _stat.
        int failingStat = 0;
        // clang-format off
    } cases[] = {
        {"an empty directory is taken; a separator is added", "C:\\Empty\n", 100, "C:\\Empty\\", false, {}},
        {"a directory holding only the setup's own is taken as an empty one", "C:\\Setups\n", 100, "C:\\Setups\\",
         false, {}},
        {"a drive root is taken as it is", "C:\\\nyes\n", 100, "C:\\", true, {"<SID_DIR_NOT_EMPTY>"}},
        {"a directory that is not empty: yes marks it", "C:\\Full\nyes\n", 100, "C:\\Full\\", true,
         {"<SID_DIR_NOT_EMPTY>"}},
        {"not empty: no asks for another directory", "C:\\Full\nno\nC:\\Empty\n", 100, "C:\\Empty\\", false,
         {"<SID_DIR_NOT_EMPTY>", "\nDir:(C:\\Earlier)"}},
        {"a folder of the user's where the setup keeps its own is refused, naming it, and asked again",
         "C:\\Theirs\nC:\\Empty\n", 100, "C:\\Empty\\", false,
         {"<SID_INSTALL_FAIL_TARGETDIR> <SID_TARGETDIR_FOREIGN_FOLDER>\nC:\\Theirs\\upgrade\n\nDir:(C:\\Earlier)"}},
        {"not empty and the input ends: no loop", "C:\\Full\n", 108, "C:\\Full\\", false,
         {"<SID_DIR_NOT_EMPTY>", "<SID_NOT_CONTINUE>"}},
        {"the earlier installation's directory is not asked about", "c:\\earlier\n", 100, "c:\\earlier\\", false,
         {}},
        {"a missing directory is created", "C:\\New\\Deep\nyes\n", 100, "C:\\New\\Deep\\", false,
         {"<SID_NEW_DIRECTORY>"}},
        {"a missing directory not created", "C:\\Missing\nno\n", 108, "C:\\Missing\\", false,
         {"<SID_NEW_DIRECTORY>", "<SID_NOT_CONTINUE>"}},
        {"a missing drive is refused and asked again", "Q:\\Apps\nC:\\Empty\n", 100, "C:\\Empty\\", false,
         {"<SID_INVALID_TARGET_DRIVE>"}},
        {"a relative path is refused, not a full path", "Apps\n\n", 100, "C:\\Empty\\", false,
         {"<SID_INSTALL_FAIL_TARGETDIR> <SID_TARGETDIR_NOT_FULL_PATH>\n"}},
        {"a name Windows refuses is refused and asked again", "C:\\Apps\\Bad|Name\nC:\\Empty\n", 100,
         "C:\\Empty\\", false,
         {"<SID_INSTALL_FAIL_TARGETDIR> <SID_TARGETDIR_INVALID_CHARACTER>\n\nDir:(C:\\Earlier)"}},
        {"a device is refused", "C:\\Apps\\CON\\x\n\n", 100, "C:\\Empty\\", false,
         {"<SID_INSTALL_FAIL_TARGETDIR> <SID_TARGETDIR_DEVICE_NAME>\n"}},
        {"a path below a file is refused", "C:\\blocker\\x\n\n", 100, "C:\\Empty\\", false,
         {"<SID_INSTALL_FAIL_TARGETDIR> <SID_TARGETDIR_CANNOT_MAKE>\n"}},
        {"Enter keeps option d's directory, checked as a typed one", "\nC:\\Empty\n", 100, "C:\\Empty\\", false,
         {")<SID_INSTALL_FAIL_TARGETDIR> <SID_TARGETDIR_INVALID_CHARACTER>\n\nDir:(C:\\Earlier)"},
         "C:\\Apps\\Bad|Name"},
        {"option d's directory refused and the input ends: nothing made", "", 108, "C:\\Apps\\Bad|Name", false,
         {")\n<SID_INSTALL_FAIL_TARGETDIR> <SID_TARGETDIR_INVALID_CHARACTER>\n\n<SID_NOT_CONTINUE>\n"},
         "C:\\Apps\\Bad|Name"},
        {"a missing directory that cannot be made: the level made goes again", "C:\\Made\\Deep\nyes\n", 108,
         "C:\\Made\\Deep\\", false,
         {"<SID_NEW_DIRECTORY>", "<SID_INSTALL_FAIL_TARGETDIR> <SID_TARGETDIR_CANNOT_MAKE>\n\n<SID_NOT_CONTINUE>\n"},
         nullptr, 2},
        {"a look that fails names what it could not read and asks again", "C:\\New\nC:\\Empty\n", 100,
         "C:\\Empty\\", false, {"<SID_TARGETDIR_READ_FAILED>\nC:\\\n\nDir:(C:\\Earlier)"}, nullptr, 0, 1},
        {"a look that fails once the input ended: the run stops", "", 136, "C:\\Empty", false,
         {"<SID_TARGETDIR_READ_FAILED>\nC:\\\n", "<SID_NOT_CONTINUE>"}, nullptr, 0, 1},
        // The check's looks: the drive's root, the directory, those above it.
        {"the look at the drive's root above it names the root", "C:\\New\nC:\\Empty\n", 100, "C:\\Empty\\",
         false, {"<SID_TARGETDIR_READ_FAILED>\nC:\\\n\nDir:(C:\\Earlier)"}, nullptr, 0, 3},
        {"the look whether a directory that holds items is there: named, and asked about the next time",
         "C:\\Full\nC:\\Full\nyes\n", 100, "C:\\Full\\", true,
         {"<SID_TARGETDIR_READ_FAILED>\nC:\\Full\\\n\nDir:(C:\\Earlier)", "<SID_DIR_NOT_EMPTY>"}, nullptr, 0, 6},
        {"that look once the input ended: the run stops", "", 136, "C:\\Empty\\", false,
         {"<SID_TARGETDIR_READ_FAILED>\nC:\\Empty\\\n", "<SID_NOT_CONTINUE>"}, nullptr, 0, 6},
        {"the look at a level to be made: nothing made, asked again", "C:\\Look\\Deep\nyes\nC:\\Empty\n", 100,
         "C:\\Empty\\", false,
         {"<SID_NEW_DIRECTORY>", "<SID_TARGETDIR_READ_FAILED>\nC:\\Look\n\nDir:(C:\\Earlier)"}, nullptr, 0, 8},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CmdArgs cmd(c.optionD ? std::vector<std::string>{"-t", "-d", c.optionD} : std::vector<std::string>{"-t"});
        Console con(cmd.get(), kSetupDir);
        con.ccsPreviousVersion = "6.1";
        con.ccpOldTargetDir = "C:\\Earlier";
        // Both option d cases use "C:\Apps\Bad|Name", which DetermineTargetDirectory refuses with
        // INSTALL_FAIL_TARGETDIR. The other cases start from C:\Empty, stored without a separator.
        if (c.optionD) {
            EXPECT_EQ(INSTALL_FAIL_TARGETDIR, con.DetermineTargetDirectory(cmd.get()));
        } else {
            ASSERT_EQ(INSTALL_SUCCESS, con.SetTargetDirectory("C:\\Empty"));
        }
        Feed(c.input);
        int result = 0;
        // The counts are reset just before the call, so FailNth counts only the mkdir and stat
        // calls made by ChooseTargetDirectory, not those of the setup above.
        win::testing::ResetCounts();
        if (c.failingMkdir) win::testing::FailNth(win::testing::Op::Mkdir, c.failingMkdir, ENOSPC);
        if (c.failingStat) win::testing::FailNth(win::testing::Op::Stat, c.failingStat, EIO);
        std::string out = Output([&] { result = con.ChooseTargetDirectory(); });
        // Faults are cleared before the checks so they cannot reach the next case.
        win::testing::ClearFaults();
        // Example: "C:\Full\nno\nC:\Empty\n" shows SID_DIR_NOT_EMPTY, the "no" asks again with
        // "Dir:(C:\Earlier)", and the empty directory is taken with 100 and not flagged.
        // "C:\Full\n" alone reaches the end of input and gives 108 with SID_NOT_CONTINUE.
        EXPECT_EQ(c.result, result) << out;
        EXPECT_STREQ(c.directory, con.GetTargetDirectory());
        EXPECT_EQ(c.flagged, con.IsTargetDirFlagged() != 0);
        // The earlier installation's directory is shown.
        EXPECT_EQ(0u, out.find("\nDir:(C:\\Earlier)")) << out;
        // Matching starts after the leading line end, and each search begins where the last match
        // ended, so `shown` is checked in order.
        size_t at = 1;
        for (const std::string& text : c.shown) {
            at = out.find(text, at);
            ASSERT_NE(std::string::npos, at) << text << " in " << out;
            at += text.size();
        }
    }
    // C:\Made is absent even though its first level was made before the second mkdir failed, so
    // that level was removed again. The missing, refused, device and unreadable paths leave
    // nothing behind.
    EXPECT_TRUE(HostFileExists(root_->HostPath("C:\\New\\Deep")));
    EXPECT_FALSE(HostFileExists(root_->HostPath("C:\\Missing")));
    EXPECT_FALSE(HostFileExists(root_->HostPath("C:\\Apps")));
    EXPECT_FALSE(HostFileExists(root_->HostPath("C:\\Made")));
    EXPECT_FALSE(HostFileExists(root_->HostPath("C:\\Look")));
}

// Names resolve only on this machine (SetUp disables DNS look-ups), so an unresolvable name is
// refused, the default is kept and the output line is ended.
TEST_F(TextInstallationTest, MachineName) {
    CmdArgs cmd({"-t"});
    Console con(cmd.get(), kSetupDir);
    // An empty name makes the Console pick its default, which is then shown in parentheses.
    con.SetMachineName("");
    const std::string host = con.GetMachineName();
    Feed("no.such.name.invalid\n\n");
    EXPECT_EQ("\nName:(" + host + ")<SID_INVALID_COMP_NAME><SID_USING_DEFAULT_COMP_NAME>\n",
              Output([&] { con.AskMachineName(); }));
    EXPECT_EQ(host, con.GetMachineName());
    // The second call reads the empty line, keeps the default and prints no line end after the
    // question.
    EXPECT_EQ("\nName:(" + host + ")", Output([&] { con.AskMachineName(); }));
    EXPECT_EQ(host, con.GetMachineName());
}

}  // namespace
