/*
 * Tests for tracing and assertions. These cover finding the settings file (the root C:\kxtrace.ini
 * first, else the one beside the program) and the normalised values written back into it. They
 * also cover choosing the log path, reading and writing category output lists, the fixed-width
 * line prefix, keeping errno and the last error, assertion dialogs and their answers, and the
 * errno-to-result table. TraceInitTest starts from a stopped library with forgotten paths, so each
 * test controls the search. TraceTest runs with the library started and hooks that capture
 * debugger text, message boxes and exit calls.
 */
#include "common/trace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/threads.h"
#include "library_testenv.h"
#include "platform/windebug.h"

namespace {

std::string Setting(const char* section, const char* key, const char* path) {
    char buf[300] = "";
    ProfileGetString(section, key, "<none>", buf, sizeof buf, path);
    return buf;
}

// "Wed Jan 02 02:03:55": the time text of an assertion.
bool IsNowText(const std::string& t) {
    // The text must be exactly 19 characters long. Each 'A' in the shape must be a letter, each
    // '9' a digit, and every other character must match exactly.
    const char* shape = "AAA AAA 99 99:99:99";
    if (t.size() != std::strlen(shape)) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        bool ok = shape[i] == '9'   ? std::isdigit(c) != 0
                  : shape[i] == 'A' ? std::isalpha(c) != 0
                                    : c == static_cast<unsigned char>(shape[i]);
        if (!ok) return false;
    }
    return true;
}

// Callers append file names directly, so the directory text is expected to end in its separator.
std::string ProgramDir() {
    char dir[260] = "";
    ModuleDirectory(nullptr, dir, sizeof dir);
    return dir;
}

// A fresh machine, the library stopped and the trace paths forgotten.
class TraceInitTest : public ::testing::Test {
protected:
    // Paths are forgotten first so each test's LibraryStart searches for the settings file again.
    // A start left over from an earlier test fails the test at once.
    void SetUp() override {
        common::testing::ForgetTracePaths();
        ASSERT_EQ(LibraryStartCount(), 0);
    }
    // Undoes every start still counted, since a failed ASSERT can leave starts unmatched, then
    // forgets the paths again for the next test.
    void TearDown() override {
        while (LibraryStartCount() > 0) LibraryStop();
        common::testing::ForgetTracePaths();
    }
    TestRoot root_;
};

// One captured message box call: its text, caption and style flags.
struct Box {
    std::string text;
    std::string caption;
    win::UINT type;
};

// The library started with C:\kxtrace.ini; debugger output, message boxes
// and the exit after an assertion are caught.
class TraceTest : public LibraryTestEnv {
protected:
    // The box hook answers from answers_ in order and gives IDCANCEL once the queue is empty. Exit
    // calls are only recorded, so a "No" answer does not end the test process.
    void SetUp() override {
        LibraryTestEnv::SetUp();
        win::SetDebugOutputSink([this](const char* text) { debugger_.push_back(text); });
        win::SetMessageBoxHook([this](const char* text, const char* caption, win::UINT type) {
            boxes_.push_back({text, caption, type});
            if (answers_.empty()) return win::IDCANCEL;
            int a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        });
        win::SetExitHook([this](int code) { exits_.push_back(code); });
    }
    // The hooks capture this fixture, so they are removed before the base teardown stops the
    // library.
    void TearDown() override {
        win::SetDebugOutputSink(nullptr);
        win::SetMessageBoxHook(nullptr);
        win::SetExitHook(nullptr);
        LibraryTestEnv::TearDown();
    }
    // Writes a category's output list into the root settings file, which TraceTest runs against.
    void Categories(const char* category, const char* outputs) {
        ASSERT_EQ(ProfileSetString("Trace Categories", category, outputs, "C:\\kxtrace.ini"), 1);
    }

    std::vector<std::string> debugger_;
    std::vector<Box> boxes_;
    std::vector<int> answers_;
    std::vector<int> exits_;
};

}  // namespace

// Switches given as TRUE, 0 or 1 are read as on/off and written back as "on"/"off". The section
// name is written in lower case, traceLogfile is filled in with the program-directory log path,
// and lines end in CRLF.
TEST_F(TraceInitTest, RootFileWinsAndGetsSwitchesAndLogPath) {
    ASSERT_TRUE(WriteWinFile("C:\\kxtrace.ini",
                             "[Trace Settings]\nassertsEnabled=TRUE\nsyntaxEnabled=0\n"
                             "tracesEnabled=1\n"));
    ASSERT_EQ(LibraryStart(), 1);
    EXPECT_STREQ(TraceSettingsPath(), "C:\\kxtrace.ini");
    EXPECT_EQ(TraceAssertsEnabled(), 1);
    EXPECT_EQ(TraceSyntaxEnabled(), 0);
    EXPECT_EQ(TraceTracesEnabled(), 1);
    LibraryStop();  // written through: read the file itself
    std::string text = ReadWin("C:\\kxtrace.ini");
    EXPECT_EQ(text,
              "[trace settings]\r\nassertsEnabled=on\r\nsyntaxEnabled=off\r\n"
              "traceLogfile=" +
                  ProgramDir() + "kxtrace.log\r\ntracesEnabled=on\r\n\r\n");
}

// Only on, true and 1 count as on, in any case; "yes" and an empty value read as off. A missing
// assertsEnabled reads as on. Each value is written back as the word on or off.
TEST_F(TraceInitTest, SwitchValuesTable) {
    struct Case {
        const char* value;
        int on;
        // clang-format off
    } cases[] = {{"on", 1}, {"ON", 1}, {"True", 1}, {"1", 1},
                 {"off", 0}, {"0", 0}, {"yes", 0}, {"", 0}};
    // clang-format on
    for (const Case& c : cases) {
        // Each round forgets the paths so the restart reads the newly written file.
        common::testing::ForgetTracePaths();
        ASSERT_TRUE(WriteWinFile("C:\\kxtrace.ini", std::string("[Trace Settings]\ntracesEnabled=") + c.value + "\n"));
        ASSERT_EQ(LibraryStart(), 1);
        EXPECT_EQ(TraceTracesEnabled(), c.on) << c.value;
        EXPECT_EQ(TraceAssertsEnabled(), 1) << "missing means on";
        EXPECT_EQ(Setting("Trace Settings", "tracesEnabled", "C:\\kxtrace.ini"), c.on ? "on" : "off");
        LibraryStop();
    }
}

// With no traceLogfile, an existing C:\kxtrace.log wins over the one beside the program.
// "__INVALID_VALUE__" is handled as if no setting were given, and an explicit path is kept as
// written. Whatever path is chosen is written back into the settings.
TEST_F(TraceInitTest, LogPathTable) {
    struct Case {
        const char* logSetting;  // null: none
        bool rootLog;            // C:\kxtrace.log exists
        std::string want;
    } cases[] = {
        {nullptr, false, ProgramDir() + "kxtrace.log"},
        {nullptr, true, "C:\\kxtrace.log"},
        {"__INVALID_VALUE__", true, "C:\\kxtrace.log"},
        {"D:\\logs\\trace.txt", true, "D:\\logs\\trace.txt"},
    };
    for (const Case& c : cases) {
        common::testing::ForgetTracePaths();
        std::string ini = "[Trace Settings]\n";
        if (c.logSetting) ini += std::string("traceLogfile=") + c.logSetting + "\n";
        ASSERT_TRUE(WriteWinFile("C:\\kxtrace.ini", ini));
        if (c.rootLog)
            ASSERT_TRUE(WriteWinFile("C:\\kxtrace.log", ""));
        else
            win::_unlink("C:\\kxtrace.log");
        ASSERT_EQ(LibraryStart(), 1);
        EXPECT_EQ(TraceLogPath(), c.want);
        EXPECT_EQ(Setting("Trace Settings", "traceLogfile", "C:\\kxtrace.ini"), c.want);
        LibraryStop();
    }
}

// Without a root file, the file beside the program becomes the settings path and gets the default
// assertsEnabled=on written into it.
TEST_F(TraceInitTest, WithoutRootFileTheOneBesideTheProgramIsUsed) {
    ASSERT_EQ(LibraryStart(), 1);
    EXPECT_EQ(std::string(TraceSettingsPath()), ProgramDir() + "kxtrace.ini");
    EXPECT_EQ(Setting("Trace Settings", "assertsEnabled", TraceSettingsPath()), "on");
}

// Once found, the settings path is kept across a stop and start even though the file has been
// removed. The restart writes its defaults back into that path.
TEST_F(TraceInitTest, SettingsPathSurvivesStopAndStart) {
    ASSERT_TRUE(WriteWinFile("C:\\kxtrace.ini", ""));
    ASSERT_EQ(LibraryStart(), 1);
    LibraryStop();
    ASSERT_EQ(win::_unlink("C:\\kxtrace.ini"), 0);
    ASSERT_EQ(LibraryStart(), 1);
    EXPECT_STREQ(TraceSettingsPath(), "C:\\kxtrace.ini");
    EXPECT_EQ(Setting("Trace Settings", "tracesEnabled", "C:\\kxtrace.ini"), "on");
}

// Output names match in any case. Unknown names add no bits, and such values are kept as written.
// A value containing "on", or no entry at all, gives TRACE_LOG and is rewritten as "log";
// "stdout;on" becomes "log" too.
TEST_F(TraceTest, CategoryOutputsTable) {
    struct Case {
        const char* value;  // null: no entry
        int bits;
        const char* written;
    } cases[] = {
        {"log;stdout", TRACE_LOG | TRACE_STDOUT, "log;stdout"},
        {"LOG;Debugger;syslog;popup", 30, "LOG;Debugger;syslog;popup"},
        {"nonsense", 0, "nonsense"},
        {"off", 0, "off"},
        {"", 0, ""},
        {"stdout;on", TRACE_LOG, "log"},
        {"on", TRACE_LOG, "log"},
        {nullptr, TRACE_LOG, "log"},
    };
    for (const Case& c : cases) {
        if (c.value)
            Categories("cat", c.value);
        else
            ASSERT_EQ(ProfileSetString("Trace Categories", "cat", nullptr, "C:\\kxtrace.ini"), 1);
        EXPECT_EQ(TraceCategoryOutputs("cat"), c.bits) << (c.value ? c.value : "(none)");
        EXPECT_EQ(Setting("Trace Categories", "cat", "C:\\kxtrace.ini"), c.written);
    }
}

// Names are written in the fixed order log, stdout, popup, debugger, syslog, whatever order the
// bits were given in. TRACE_LINE has no name, so c2 writes only "stdout;debugger".
TEST_F(TraceTest, CategoryWriteNamesBitsInFixedOrder) {
    TraceCategoryWrite("c1", 31);
    EXPECT_EQ(Setting("Trace Categories", "c1", "C:\\kxtrace.ini"), "log;stdout;popup;debugger;syslog");
    TraceCategoryWrite("c2", TRACE_DEBUGGER | TRACE_STDOUT | TRACE_LINE);
    EXPECT_EQ(Setting("Trace Categories", "c2", "C:\\kxtrace.ini"), "stdout;debugger");
}

// A trace to a category with no entry adds it as "log" and appends the formatted line to the log
// file. The line's "\n" becomes CRLF there.
TEST_F(TraceTest, FirstTraceOfAnUnlistedCategoryWritesLog) {
    ASSERT_STREQ(TraceLogPath(), "C:\\kxtrace.log");
    TraceWrite("net", "src\\engine.cpp", 12, "x=%d\n", 5);
    EXPECT_EQ(Setting("Trace Categories", "net", "C:\\kxtrace.ini"), "log");
    EXPECT_EQ(ReadWin("C:\\kxtrace.log"), "(  engine.cpp:12  )[net     ] x=5\r\n");
}

// The file name loses its directory and is right-aligned in 12 characters, or cut to its first 12
// ("verylongfilename.cpp" becomes "verylongfile"). The line number is left-aligned in at least 4
// characters, and the category in at least 8, longer names kept whole. The "%s" passed as an
// argument stays literal.
TEST_F(TraceTest, LinePrefixTable) {
    Categories("dbg", "debugger");
    Categories("a-long-category", "debugger");
    struct Case {
        const char* category;
        const char* file;
        int line;
        const char* want;
        // clang-format off
    } cases[] = {
        {"dbg", "C:\\src\\engine.cpp", 42, "(  engine.cpp:42  )[dbg     ] hello 7 %s"},
        {"dbg", "/home/src/verylongfilename.cpp", 12345,
         "(verylongfile:12345)[dbg     ] hello 7 %s"},
        {"dbg", "a.c", 1, "(         a.c:1   )[dbg     ] hello 7 %s"},
        {"a-long-category", "x.cpp", 7, "(       x.cpp:7   )[a-long-category] hello 7 %s"},
    };
    // clang-format on
    for (const Case& c : cases) {
        debugger_.clear();
        TraceWrite(c.category, c.file, c.line, "hello %d %s", 7, "%s");
        ASSERT_EQ(debugger_.size(), 1u) << c.file;
        EXPECT_EQ(debugger_[0], c.want);
    }
}

// Nothing reaches the debugger for an "off" category, a null format or a null category. After
// TraceClear, even the "dbg" category writes nothing.
TEST_F(TraceTest, NothingWithoutSwitchOutputsOrFormat) {
    Categories("dbg", "debugger");
    Categories("quiet", "off");
    TraceWrite("quiet", "a.cpp", 1, "x");
    TraceWrite("dbg", "a.cpp", 1, nullptr);
    TraceWrite(nullptr, "a.cpp", 1, "x");
    TraceClear();
    TraceWrite("dbg", "a.cpp", 1, "x");
    EXPECT_TRUE(debugger_.empty());
}

// errno and the last error are restored after a trace to a listed category, after a first-use
// trace that also writes settings, and after a failed assertion.
TEST_F(TraceTest, KeepsErrnoAndLastError) {
    Categories("dbg", "debugger;log");
    Categories("assert", "log");
    // "fresh" is not listed yet: its first trace also writes the settings.
    for (const char* category : {"dbg", "fresh"}) {
        win::SetLastError(1234);
        errno = 28;
        TraceWrite(category, "a.cpp", 1, "x");
        EXPECT_EQ(win::GetLastError(), 1234u) << category;
        EXPECT_EQ(errno, 28) << category;
    }
    int ignore = 0;
    int reentry = 0;
    win::SetLastError(99);
    errno = 5;
    TraceAssert("x", "a.cpp", 1, 0, 0, &ignore, &reentry);
    EXPECT_EQ(win::GetLastError(), 99u);
    EXPECT_EQ(errno, 5);
    // The one debugger line comes from "dbg": "fresh" defaults to log only, and "assert" is set to
    // log.
    EXPECT_EQ(debugger_.size(), 1u);
    std::string log = ReadWin("C:\\kxtrace.log");
    EXPECT_NE(log.find("[dbg     ] x"), std::string::npos);
    EXPECT_NE(log.find("[fresh   ] x"), std::string::npos);
    EXPECT_NE(log.find("[assert  ] x failed assertion"), std::string::npos);
}

// The log path names a directory, so the log cannot be opened. While "log" is among a category's
// outputs, debugger output is then skipped as well. Without "log", the debugger output arrives.
// The stop and start make the library read the new traceLogfile.
TEST_F(TraceTest, UnopenableLogStopsTheOtherOutputs) {
    ASSERT_EQ(win::_mkdir("C:\\logdir"), 0);
    ASSERT_EQ(ProfileSetString("Trace Settings", "traceLogfile", "C:\\logdir", "C:\\kxtrace.ini"), 1);
    common::testing::ForgetTracePaths();
    LibraryStop();
    ASSERT_EQ(LibraryStart(), 1);
    ASSERT_STREQ(TraceLogPath(), "C:\\logdir");
    Categories("dbg", "log;debugger");
    TraceWrite("dbg", "a.cpp", 1, "x");
    EXPECT_TRUE(debugger_.empty());
    Categories("dbg", "debugger");
    TraceWrite("dbg", "a.cpp", 1, "x");
    EXPECT_EQ(debugger_.size(), 1u);
}

// An assertion line is the prefix, the expression, " failed assertion (", the time text and
// ")\r\n". A set reentry flag, a set ignore flag, and assertsEnabled=off after a restart each
// suppress the report, so the debugger count stays at 1.
TEST_F(TraceTest, AssertionTextAndFlags) {
    Categories("assert", "debugger");
    int ignore = 0;
    int reentry = 0;
    TraceAssert("x > 0", "C:\\src\\engine.cpp", 7, 0, 0, &ignore, &reentry);
    ASSERT_EQ(debugger_.size(), 1u);
    const std::string head = "(  engine.cpp:7   )[assert  ] x > 0 failed assertion (";
    const std::string& text = debugger_[0];
    // 19 is the length of the time text IsNowText accepts, and 3 is the length of ")\r\n".
    ASSERT_EQ(text.size(), head.size() + 19 + 3) << text;
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_TRUE(IsNowText(text.substr(head.size(), 19))) << text;
    EXPECT_EQ(text.substr(head.size() + 19), ")\r\n");
    EXPECT_EQ(reentry, 0);

    reentry = 1;
    TraceAssert("x > 0", "a.cpp", 1, 0, 0, &ignore, &reentry);
    ignore = 1;
    reentry = 0;
    TraceAssert("x > 0", "a.cpp", 1, 0, 0, &ignore, &reentry);
    ignore = 0;
    ASSERT_EQ(ProfileSetString("Trace Settings", "assertsEnabled", "off", "C:\\kxtrace.ini"), 1);
    LibraryStop();
    ASSERT_EQ(LibraryStart(), 1);
    win::SetDebugOutputSink([this](const char* text) { debugger_.push_back(text); });
    TraceAssert("x > 0", "a.cpp", 1, 0, 0, &ignore, &reentry);
    EXPECT_EQ(debugger_.size(), 1u);
}

// The macro passes the expression's own text and this source file. "trace_test.cpp" is cut to the
// 12 characters "trace_test.c" in the prefix. Only the failing assertion reports.
TEST_F(TraceTest, AssertionMacroReportsTheExpression) {
    Categories("assert", "debugger");
    int value = 0;
    TRACE_ASSERT(value == 1);
    TRACE_ASSERT(value == 0);
    ASSERT_EQ(debugger_.size(), 1u);
    EXPECT_NE(debugger_[0].find("] value == 1 failed assertion ("), std::string::npos);
    EXPECT_NE(debugger_[0].find("(trace_test.c"), std::string::npos);
}

// Cancel shows one box and nothing more. No calls exit with code 1. Yes asks a second Yes/No
// question, whose Yes sets the ignore flag. In every case the reentry flag is back at 0
// afterwards.
TEST_F(TraceTest, AssertionDialogAnswers) {
    Categories("assert", "popup");
    const std::string tail =
        "\r\n[Yes] will continue the program.\r\n[No] will exit the program.\r\n"
        "[Cancel] will BREAK in order to debug the program.";
    struct Case {
        std::vector<int> answers;
        int boxes;
        int ignore;
        std::vector<int> exits;
    } cases[] = {
        {{win::IDCANCEL}, 1, 0, {}},
        {{win::IDNO}, 1, 0, {1}},
        {{win::IDYES, win::IDNO}, 2, 0, {}},
        {{win::IDYES, win::IDYES}, 2, 1, {}},
    };
    for (const Case& c : cases) {
        boxes_.clear();
        exits_.clear();
        answers_ = c.answers;
        int ignore = 0;
        int reentry = 0;
        TraceAssert("ok", "a.cpp", 3, 0, 0, &ignore, &reentry);
        ASSERT_EQ(static_cast<int>(boxes_.size()), c.boxes);
        EXPECT_EQ(boxes_[0].caption, "Assertion Failed");
        EXPECT_EQ(boxes_[0].type, win::MB_ICONERROR | win::MB_YESNOCANCEL | win::MB_DEFBUTTON3 | win::MB_TOPMOST |
                                      win::MB_SERVICE_NOTIFICATION);
        ASSERT_GT(boxes_[0].text.size(), tail.size());
        EXPECT_EQ(boxes_[0].text.substr(boxes_[0].text.size() - tail.size()), tail);
        EXPECT_EQ(boxes_[0].text.rfind("(       a.cpp:3   )[assert  ] ok failed assertion (", 0), 0u);
        if (c.boxes == 2) {
            EXPECT_EQ(boxes_[1].caption, "Assertion Failed");
            EXPECT_EQ(boxes_[1].text,
                      "Ignore this assertion the next timeit occurs in the execution of this "
                      "program?");
            EXPECT_EQ(boxes_[1].type,
                      win::MB_ICONQUESTION | win::MB_YESNO | win::MB_TOPMOST | win::MB_SERVICE_NOTIFICATION);
        }
        EXPECT_EQ(ignore, c.ignore);
        EXPECT_EQ(exits_, c.exits);
        EXPECT_EQ(reentry, 0);
    }
}

// A trace popup has the caption "Trace Message" and the warning icon, shows the prefixed line, and
// never exits.
TEST_F(TraceTest, TracePopupIsAWarningBox) {
    Categories("ui", "popup");
    TraceWrite("ui", "a.cpp", 2, "shown");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Trace Message");
    EXPECT_EQ(boxes_[0].text, "(       a.cpp:2   )[ui      ] shown");
    EXPECT_EQ(boxes_[0].type, win::MB_ICONWARNING | win::MB_TOPMOST | win::MB_SERVICE_NOTIFICATION);
    EXPECT_TRUE(exits_.empty());
}

// Skipped when both stdin and stderr are terminals. Otherwise MessageBoxA answers at once with the
// default button: the first one unless MB_DEFBUTTON2 or MB_DEFBUTTON3 picks the second or third.
TEST(MessageBox, WithoutAUserTheDefaultButtonAnswersAtOnce) {
    if (isatty(0) && isatty(2)) GTEST_SKIP() << "a terminal is attached";
    struct Case {
        win::UINT type;
        int want;
    } cases[] = {
        {win::MB_OK, win::IDOK},
        {win::MB_YESNOCANCEL | win::MB_DEFBUTTON3, win::IDCANCEL},
        {win::MB_YESNOCANCEL, win::IDYES},
        {win::MB_YESNO | win::MB_DEFBUTTON2, win::IDNO},
        {win::MB_OKCANCEL | win::MB_DEFBUTTON2, win::IDCANCEL},
    };
    for (const Case& c : cases) EXPECT_EQ(win::MessageBoxA(nullptr, "t", "c", c.type), c.want);
}

// Pins ErrnoToResult for each listed errno; 0, unlisted and negative values give 1. ErrnoResult
// applies the same mapping to the current errno, so 28 gives 13.
TEST(ErrnoToResult, Table) {
    struct Case {
        int error;
        int result;
        // clang-format off
    } cases[] = {{1, 5},  {13, 5}, {2, 2},  {23, 2},  {5, 10}, {22, 10}, {9, 6},
                 {24, 4}, {28, 13}, {36, 11}, {0, 1}, {17, 1}, {-3, 1}};
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(ErrnoToResult(c.error), c.result) << c.error;
    errno = 28;
    EXPECT_EQ(ErrnoResult(), 13);
}
