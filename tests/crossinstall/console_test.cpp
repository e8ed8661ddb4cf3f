#include "platform/winconsole.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/installfixture.h"

namespace {

// Points standard input at a file holding text.
void FeedStdin(TestRoot& root, const std::string& text) {
    std::string path = root.HostDir() + "/stdin.txt";
    WriteHostFile(path, text);
    ASSERT_NE(nullptr, std::freopen(path.c_str(), "r", stdin));
}

TEST(ConsoleTest, FlushDropsOnlyTheRestOfAPartlyReadLine) {
    TestRoot root;
    win::HANDLE in = win::GetStdHandle(win::STD_INPUT_HANDLE);
    ASSERT_NE(win::INVALID_HANDLE_VALUE, in);
    struct Case {
        const char* input;
        int readBefore;    // characters read before the flush
        int expectedNext;  // character read after it
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"ab\ncd\n", 1, 'c'},   // rest of "ab" dropped
        {"ab\ncd\n", 3, 'c'},   // whole line read: nothing dropped
        {"ab\ncd\n", 0, 'a'},   // nothing read yet: nothing dropped
        {"abc", 1, EOF},        // the rest runs to the end of input
        {"\n\nx\n", 1, '\n'},   // an empty line read whole: the next one stays
    };
    // clang-format on
    for (const Case& c : cases) {
        FeedStdin(root, c.input);
        win::FlushConsoleInputBuffer(in);  // forget the previous case's position
        FeedStdin(root, c.input);
        for (int i = 0; i < c.readBefore; ++i) win::ConsoleGetc();
        EXPECT_TRUE(win::FlushConsoleInputBuffer(in));
        EXPECT_EQ(c.expectedNext, win::ConsoleGetc()) << c.input << " after " << c.readBefore;
    }
    EXPECT_FALSE(win::FlushConsoleInputBuffer(win::GetStdHandle(win::STD_OUTPUT_HANDLE)));
    EXPECT_EQ(win::INVALID_HANDLE_VALUE, win::GetStdHandle(12345));
    EXPECT_TRUE(win::AllocConsole());
}

TEST(ConsoleTest, TitleIsCutAndShownOnlyOnATerminal) {
    std::vector<char16_t> wide(5000, u'w');
    wide.push_back(0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(win::SetConsoleTitleW(wide.data()));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());  // standard output is no terminal here
    std::vector<char> title(8000, '#');
    EXPECT_EQ(win::CONSOLE_TITLE_UNITS - 1, win::GetConsoleTitleA(title.data(), 8000));
    EXPECT_EQ(std::string(win::CONSOLE_TITLE_UNITS - 1, 'w'), std::string(title.data()));

    // Cut by UTF-16 units, never inside a character.
    std::string text = std::string(2046, 'a') + "\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_TRUE(win::SetConsoleTitleA(text.c_str()));
    EXPECT_EQ(2048u, win::GetConsoleTitleA(title.data(), 8000));
    EXPECT_EQ(std::string(2046, 'a') + "\xC3\xA9", std::string(title.data()));

    char small[4];
    EXPECT_EQ(3u, win::GetConsoleTitleA(small, sizeof small));
    EXPECT_STREQ("aaa", small);
    EXPECT_FALSE(win::SetConsoleTitleA(nullptr));
}

class WaitForEnterTest : public InstallFixture {};

TEST_F(WaitForEnterTest, PromptsAndEndsWithALineOrTheEndOfInput) {
    PutCatalogue("en", {"SID_PRESS_ENTER_TO_FINISH"});
    CmdArgs cmd({"-h"});
    TestInstallation inst(cmd.get(), kSetupDir);
    for (const char* input : {"", "\n", "typed text\nnext\n"}) {
        FeedStdin(*root_, input);
        testing::internal::CaptureStdout();
        inst.WaitForEnter();
        EXPECT_EQ("\n\nT:SID_PRESS_ENTER_TO_FINISH\n", testing::internal::GetCapturedStdout());
    }
    // One character ended the wait; the rest of that line is still unread.
    EXPECT_EQ('y', win::ConsoleGetc());
}

}  // namespace
