/*
 * Tests command-line parsing into option slots, each holding an option name and the first
 * ";"-piece of its value, and the choice of operation and front-end mode. A value may span several
 * arguments joined by a blank, a lone "-" takes its option from the next argument, and at most
 * nine options fit. FindInCmdLine, ChooseOperation and ChooseMode are checked on the parsed
 * CommandLine that CmdArgs builds.
 */
#include "install/crossinstall/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "install/crossinstall/installation.h"
#include "support/cmdargs.h"

namespace {

// Turns a null result into "<null>", so slots without a value can be compared as strings.
std::string Or(const char* s) { return s ? std::string(s) : std::string("<null>"); }

struct ParseCase {
    const char* what;
    std::vector<std::string> args;
    bool error;
    // Parse errors and the option count are separate fields, so error cases do not check options.
    int options;                                             // checked when the line is valid
    std::vector<std::pair<std::string, std::string>> slots;  // option, first value piece
};

// Only lower-case option names are accepted; an empty argument, an option right after -a, text
// before the first option, a "-" at the end and a tenth option all make the line invalid.
TEST(CommandLineTest, ParsesTheTable) {
    // clang-format off
    const std::vector<ParseCase> cases = {
        {"language then silent", {"-l", "de", "-s"}, false, 2, {{"l", "de"}, {"s", "<null>"}}},
        {"silent then complete removal", {"-s", "-r", "all"}, false, 2,
         {{"s", "<null>"}, {"r", "all"}}},
        {"directory over several arguments", {"-d", "C:\\Program", "Files\\X", "-s"}, false, 2,
         {{"d", "C:\\Program Files\\X"}, {"s", "<null>"}}},
        {"lone dash takes the next argument", {"-", "s"}, false, 1, {{"s", "<null>"}}},
        {"only the first ;-piece is the value", {"-l", "de;fr"}, false, 1, {{"l", "de"}}},
        {"value pieces inside the option text", {"-l;de", "-s"}, false, 2,
         {{"l", "de"}, {"s", "<null>"}}},
        {"a word after s is a value nothing reads", {"-s", "word"}, false, 1, {{"s", "word"}}},
        {"selfx value with a blank", {"-selfx", "My", "Setup", "-h"}, false, 2,
         {{"selfx", "My Setup"}, {"h", "<null>"}}},
        {"no arguments", {}, false, 0, {}},
        {"nine options fit", {"-s", "-f", "-n", "-c", "-s", "-f", "-n", "-c", "-l", "de"}, false, 9,
         {{"s", "<null>"}, {"f", "<null>"}, {"n", "<null>"}, {"c", "<null>"}, {"s", "<null>"},
          {"f", "<null>"}, {"n", "<null>"}, {"c", "<null>"}, {"l", "de"}}},
        {"language without value", {"-l"}, true, 0, {}},
        {"a followed directly by an option", {"-a", "-s"}, true, 0, {}},
        {"empty argument is no value", {"-l", "", "-s"}, true, 0, {}},
        {"upper-case option", {"-S"}, true, 0, {}},
        {"upper-case selfx", {"-SELFX", "x"}, true, 0, {}},
        {"unknown option", {"-x"}, true, 0, {}},
        {"ten options", {"-s", "-f", "-n", "-c", "-s", "-f", "-n", "-c", "-s", "-f"}, true, 0, {}},
        {"value before the first option", {"s", "-r"}, true, 0, {}},
        {"lone dash at the end", {"-s", "-"}, true, 0, {}},
    };
    // clang-format on
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        CmdArgs cmd(c.args);
        EXPECT_EQ(c.error, cmd->HasError() != 0);
        if (c.error) continue;
        EXPECT_EQ(c.options, cmd->GetOptionCount());
        for (size_t i = 0; i < c.slots.size(); ++i) {
            EXPECT_EQ(c.slots[i].first, Or(cmd->GetOption(static_cast<int>(i)))) << "slot " << i;
            EXPECT_EQ(c.slots[i].second, Or(cmd->GetArg(static_cast<int>(i)))) << "slot " << i;
        }
        // The slot after the last one filled holds no option.
        EXPECT_EQ(nullptr, cmd->GetOption(static_cast<int>(c.slots.size())));
    }
}

TEST(CommandLineTest, CountsAndProgramName) {
    CmdArgs cmd({"-d", "C:\\a", "b", "-s", "-l", "de"});
    EXPECT_EQ(3, cmd->GetOptionCount());
    // "C:\a" and "b" join into one value for -d, and "de" is the second value.
    EXPECT_EQ(2, cmd->GetValueCount());
    EXPECT_STREQ("setup.exe", cmd->GetProgramName());
    // Indices below zero or at kSlots give null instead of reading outside the slots.
    EXPECT_EQ(nullptr, cmd->GetOption(-1));
    EXPECT_EQ(nullptr, cmd->GetArg(CommandLine::kSlots));
}

TEST(CommandLineTest, FindInCmdLineIgnoresCase) {
    CmdArgs cmd({"-s", "-selfx", "x", "-l", "de"});
    // Gives the slot index of the option, compares without regard to case, and gives -1 when the
    // option is absent or the command line is null.
    EXPECT_EQ(0, Installation::FindInCmdLine(cmd.get(), "S"));
    EXPECT_EQ(1, Installation::FindInCmdLine(cmd.get(), "SelfX"));
    EXPECT_EQ(2, Installation::FindInCmdLine(cmd.get(), "l"));
    EXPECT_EQ(-1, Installation::FindInCmdLine(cmd.get(), "r"));
    EXPECT_EQ(-1, Installation::FindInCmdLine(nullptr, "s"));
}

TEST(CommandLineTest, ChoosesOperationAndMode) {
    struct Case {
        std::vector<std::string> args;
        SetupOperation operation;
        FrontEndMode mode;
    };
    // When two options compete, the earlier one wins: -h before -r gives help, -t before -s gives
    // text mode, and -s before -t stays silent. -b gives bundle mode whatever the operation.
    const std::vector<Case> cases = {
        {{}, SETUP_INSTALL, MODE_GRAPHICAL},
        {{"-s"}, SETUP_INSTALL, MODE_SILENT},
        {{"-h", "-r"}, SETUP_HELP, MODE_GRAPHICAL},
        {{"-r", "-h"}, SETUP_UNINSTALL, MODE_GRAPHICAL},
        {{"-t", "-s"}, SETUP_INSTALL, MODE_TEXT},
        {{"-s", "-t"}, SETUP_INSTALL, MODE_SILENT},
        {{"-r", "all", "-s"}, SETUP_UNINSTALL, MODE_SILENT},
        {{"-b", "-r"}, SETUP_UNINSTALL, MODE_BUNDLE},
        {{"-l", "de", "-b"}, SETUP_INSTALL, MODE_BUNDLE},
    };
    for (const Case& c : cases) {
        CmdArgs cmd(c.args);
        ASSERT_FALSE(cmd->HasError());
        EXPECT_EQ(c.operation, ChooseOperation(cmd.get()));
        EXPECT_EQ(c.mode, ChooseMode(cmd.get()));
    }
}

}  // namespace
