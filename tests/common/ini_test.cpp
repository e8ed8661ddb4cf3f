#include "common/ini.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/sysutil.h"
#include "platform/win.h"
#include "support/faultharness.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace {

// The INI time-out of 10000 ms becomes 200 ms under test.
const bool kScaled = setenv("WIN_TIMEOUT_SCALE", "0.02", 1) == 0;

const char* kPath = "C:\\cfg\\test.ini";

std::string Get(const char* section, const char* key, const char* def = "<none>", const char* path = kPath) {
    char buf[4096];
    ProfileGetString(section, key, def, buf, sizeof buf, path);
    return buf;
}

// The file as the cache writes it back (a forced save).
std::string Canonical(const char* path = kPath) {
    EXPECT_EQ(ProfileSetString(nullptr, "any", nullptr, path), 1);
    return ReadWin(path);
}

std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        char lo = static_cast<char>(c & 0xFF);
        char hi = static_cast<char>(c >> 8);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kScaled);
        ASSERT_EQ(IniCacheCreate(), 1);
        win::_mkdir("C:\\cfg");
    }
    void TearDown() override { IniCacheDelete(); }

    // Holds the file open with no sharing from another process.
    std::unique_ptr<WinChild> Hold(const char* path, int ms) {
        auto child = std::make_unique<WinChild>(InstallHelper(root_, "files_helper"),
                                                "hold " + root_.HostDir() + " " + path + " " + std::to_string(ms));
        EXPECT_TRUE(child->started());
        std::string ready = std::string(path) + ".ready";
        for (int i = 0; i < 1000 && !PathExists(ready.c_str()); ++i) win::Sleep(10);
        EXPECT_TRUE(PathExists(ready.c_str()));
        win::_unlink(ready.c_str());
        return child;
    }

    // C:\\cfg holding kPath with the text alone, and nothing cached.
    void FreshCfg(const std::string& text) {
        ProfileDropAll();
        std::filesystem::remove_all(root_.HostPath("C:\\cfg"));
        win::_mkdir("C:\\cfg");
        WriteWin(kPath, text);
    }
    // The files of C:\\cfg by name, with their bytes.
    std::map<std::string, std::string> CfgFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(root_.HostPath("C:\\cfg")))
            files[e.path().filename().string()] = ReadHostFile(e.path().string());
        return files;
    }

    TestRoot root_;
};

// --- Format ---------------------------------------------------------------------

TEST_F(IniTest, ParsesAndWritesTheFormat) {
    struct Case {
        const char* name;
        const char* input;
        const char* written;
    };
    // clang-format off
    const Case cases[] = {
        {"repeated section and comment",
         "[Net]\nPort = 8000\n ; note\n[net]\nPort=9\n[other]\nx=1\n",
         "[net]\r\nPort=8000\r\n\r\n[other]\r\nx=1\r\n\r\n"},
        {"key before any header, empty value, empty key",
         "a=1\n[s]\nk=\n=v\nnoequals\n", "[s]\r\nk=\r\n\r\n"},
        {"comment characters", "[s]\n;a=1\n#b=2\n:c=3\nd=4\n", "[s]\r\nd=4\r\n\r\n"},
        {"blanks around lines, keys and values",
         "  \t[ Sec One \t] trailing\r\n\t key one \t=  \tvalue two  \t\r\n",
         "[sec one]\r\nkey one=value two\r\n\r\n"},
        {"header without ] or name changes nothing",
         "[s]\na=1\n[broken\nb=2\n[]\nc=3\n[ ]\nd=4\n", "[s]\r\na=1\r\nb=2\r\nc=3\r\nd=4\r\n\r\n"},
        {"later key wins with its letter case", "[s]\nKey=1\nKEY=2\n", "[s]\r\nKEY=2\r\n\r\n"},
        {"values taken as they stand", "[s]\nv=\"q\" ; not a comment \\n\n",
         "[s]\r\nv=\"q\" ; not a comment \\n\r\n\r\n"},
        {"sorted sections and keys", "[b]\nz=1\nA=2\n[A]\nm=3\n",
         "[a]\r\nm=3\r\n\r\n[b]\r\nA=2\r\nz=1\r\n\r\n"},
        {"CR cuts the line", "[s]\nk=v\rrest\n", "[s]\r\nk=v\r\n\r\n"},
        {"last line without LF", "[s]\nk=v", "[s]\r\nk=v\r\n\r\n"},
        {"empty section kept", "[empty]\n", "[empty]\r\n\r\n"},
        {"empty file", "", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        ProfileDropAll();
        WriteWin(kPath, c.input);
        EXPECT_EQ(Canonical(), c.written) << c.name;
    }
}

TEST_F(IniTest, LongLinesAreReadWhole) {
    std::string value(5000, 'v');
    WriteWin(kPath, "[s]\nk=" + value + "\n");
    DynStringList list;
    EXPECT_EQ(ProfileGetList("s", "k", "", list, kPath), 5000);
}

TEST_F(IniTest, Utf16FilesRoundTrip) {
    // CR LF line ends, a surrogate pair, a lone surrogate (kept in its
    // three-byte form) and a line far longer than 1023 bytes.
    std::u16string longValue(700, u'\u00e4');  // 1400 bytes of UTF-8
    std::u16string text = u"[Sec]\r\nKey=Wert \u00fc\u20ac \U0001F600\r\nLone=\xD800x\r\nLong=" + longValue + u"\r\n";
    std::string utf8Long;
    for (int i = 0; i < 700; ++i) utf8Long += "\xC3\xA4";
    for (bool bigEndian : {false, true}) {
        ProfileDropAll();
        WriteWin(kPath, Utf16(text, bigEndian));
        EXPECT_EQ(Get("sec", "key"), "Wert \xC3\xBC\xE2\x82\xAC \xF0\x9F\x98\x80") << bigEndian;
        EXPECT_EQ(Get("sec", "lone"), "\xED\xA0\x80x") << bigEndian;
        DynStringList list;
        EXPECT_EQ(ProfileGetList("sec", "long", "", list, kPath), 1400) << bigEndian;
        EXPECT_STREQ(list.Item(0), utf8Long.c_str());
        // The next save writes 8-bit text.
        EXPECT_EQ(ProfileSetString("sec", "new", "1", kPath), 1);
        EXPECT_EQ(ReadWin(kPath),
                  "[sec]\r\nKey=Wert \xC3\xBC\xE2\x82\xAC \xF0\x9F\x98\x80\r\n"
                  "Lone=\xED\xA0\x80x\r\nLong=" +
                      utf8Long + "\r\nnew=1\r\n\r\n");
    }
}

// --- Profile functions -----------------------------------------------------------

TEST_F(IniTest, GetStringNamesListsAndInts) {
    WriteWin(kPath, "[Alpha]\nb=2\nA=1\nhex=0x1F\nneg=-12\nword=abc\nsp=  padded\t \nlist=x;;y;\n[beta]\n");
    char buf[8];
    EXPECT_EQ(ProfileGetString(nullptr, "k", "d", buf, sizeof buf, kPath), 6);
    EXPECT_EQ(std::string(buf, 8), std::string("alpha\0\0\0", 8));
    char big[64];
    EXPECT_EQ(ProfileGetString(nullptr, nullptr, "d", big, sizeof big, kPath), 11);
    EXPECT_EQ(std::string(big, 12), std::string("alpha\0beta\0\0", 12));
    EXPECT_EQ(ProfileGetString("alpha", nullptr, "d", big, sizeof big, kPath), 25);
    EXPECT_EQ(std::string(big, 26), std::string("A\0b\0hex\0list\0neg\0sp\0word\0\0", 26));
    EXPECT_EQ(ProfileGetString("beta", nullptr, "none", big, sizeof big, kPath), 5);
    EXPECT_EQ(std::string(big, 6), std::string("none\0\0", 6));

    EXPECT_EQ(Get("ALPHA", "sp"), "padded");
    EXPECT_EQ(Get("alpha", "missing", "  dflt  "), "  dflt");
    char small[4];
    EXPECT_EQ(ProfileGetString("alpha", "word", "", small, sizeof small, kPath), 3);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(ProfileGetString("alpha", "word", nullptr, small, sizeof small, kPath), 0);
    EXPECT_EQ(ProfileGetString("alpha", "word", "", small, sizeof small, ""), 0);

    struct IntCase {
        const char* key;
        int expected;
    };
    const IntCase ints[] = {{"hex", 31}, {"neg", -12}, {"word", 5}, {"missing", 5}, {"a", 1}};
    for (const IntCase& c : ints) EXPECT_EQ(ProfileGetInt("alpha", c.key, 5, kPath), c.expected) << c.key;

    DynStringList list;
    EXPECT_EQ(ProfileGetList("alpha", "list", "", list, kPath), 5);
    ASSERT_EQ(list.Count(), 4);
    EXPECT_STREQ(list.Item(1), "");
    EXPECT_EQ(ProfileGetList(nullptr, "x", "", list, kPath), 10);
    EXPECT_STREQ(list.Join(";"), "alpha;beta");
    EXPECT_EQ(ProfileGetList("beta", nullptr, "dflt", list, kPath), 4);
    EXPECT_EQ(ProfileGetList("alpha", "none", "p;q", list, kPath), 3);
    EXPECT_EQ(list.Count(), 2);

    String s;
    ProfileGetStringObj(nullptr, "x", "", s, kPath);
    EXPECT_STREQ(s, "alpha]beta");
    ProfileGetStringObj("alpha", nullptr, "", s, kPath);
    EXPECT_STREQ(s, "A=b=hex=list=neg=sp=word");
    ProfileGetStringObj("alpha", "list", "", s, kPath);
    EXPECT_STREQ(s, "x;;y;");
}

TEST_F(IniTest, WritesGoThroughAtOnce) {
    EXPECT_EQ(Get("s", "k", "dflt"), "dflt");  // missing file
    EXPECT_EQ(ProfileSetString("S", "Key", "v1", kPath), 1);
    EXPECT_EQ(ReadWin(kPath), "[s]\r\nKey=v1\r\n\r\n");
    EXPECT_EQ(ProfileSetInt("s", "n", -3, kPath), 1);
    EXPECT_EQ(ProfileGetInt("s", "N", 0, kPath), -3);
    EXPECT_EQ(ProfileSetString("t", "x", "1", kPath), 1);
    EXPECT_EQ(ProfileSetString("s", "n", nullptr, kPath), 1);
    EXPECT_EQ(ReadWin(kPath), "[s]\r\nKey=v1\r\n\r\n[t]\r\nx=1\r\n\r\n");
    EXPECT_EQ(ProfileSetInt("t", nullptr, 0, kPath), 1);  // deletes the section
    EXPECT_EQ(ReadWin(kPath), "[s]\r\nKey=v1\r\n\r\n");
    EXPECT_EQ(ProfileSetString("s", nullptr, "v", kPath), 0);
    EXPECT_EQ(ProfileSetString(nullptr, nullptr, nullptr, kPath), 0);
    EXPECT_EQ(ProfileSetString("s", "k", "v", ""), 0);

    // An unchanged value writes nothing; deleting an absent key rewrites.
    WriteWin(kPath, "; kept comment\n[s]\nKey=v1\n");
    EXPECT_EQ(ProfileSetString("s", "key", "v1", kPath), 1);
    EXPECT_EQ(ReadWin(kPath), "; kept comment\n[s]\nKey=v1\n");
    EXPECT_EQ(ProfileSetString("s", "absent", nullptr, kPath), 1);
    EXPECT_EQ(ReadWin(kPath), "[s]\r\nKey=v1\r\n\r\n");

    // New directory paths: the first write fails, the change stays cached.
    EXPECT_EQ(ProfileSetString("s", "k", "v", "C:\\nodir\\x.ini"), 0);
    EXPECT_EQ(Get("s", "k", "d", "C:\\nodir\\x.ini"), "d");
    // A directory holds no sections.
    EXPECT_EQ(Get("s", "k", "d", "C:\\cfg"), "d");
}

// A write that meets a failure at any call leaves the file exactly as it was
// and nothing beside it; the change stays pending and the next flush writes
// it. Without a failure the file holds it.
TEST_F(IniTest, WriteThroughEndsWithTheNewFileOrTheOldWhateverFails) {
    const std::string original = "; comment\n[s]\nKey=v1\nother=x\n";
    const std::string written = "[s]\r\nKey=v2\r\nother=x\r\n\r\n";
    faults::Plan<std::map<std::string, std::string>> plan;
    plan.restore = [&] {
        FreshCfg(original);
    };
    plan.state = [&] { return CfgFiles(); };
    plan.run = [] { return ProfileSetString("s", "Key", "v2", kPath) == 1 ? 0 : 1; };
    plan.succeeded = [&] { EXPECT_EQ(ReadWin(kPath), written); };
    plan.failed = [&](int, const faults::Injection&) {
        EXPECT_EQ(ProfileFlush(kPath), 1);
        EXPECT_EQ(ReadWin(kPath), written);
    };
    faults::Tally tally = faults::FailEveryCall(plan);
    // Writing, closing and replacing the file all failed somewhere (a failed
    // read is tried again by the next look at the file, within the write).
    for (win::testing::Op op : {win::testing::Op::Write, win::testing::Op::Close, win::testing::Op::Rename})
        EXPECT_GT(tally.failedByKind[op], 0) << static_cast<int>(op);
}

// A checked save that meets a failure at any call answers 0 and leaves the
// file exactly as it was, unless only reading it back failed; an answer of
// 1 means the disk holds every change. A stale change the cache still held
// never reaches the disk, and the next read sees the disk.
TEST_F(IniTest, ACheckedSaveHoldsItsChangesOnTheDiskOrSaysNo) {
    const std::string original = "[s]\nKey=v1\nold=x\n";
    const std::string written = "[s]\r\nKey=v2\r\nnew=y\r\n\r\n";
    const ProfileChange changes[] = {{"s", "Key", "v2"}, {"s", "old", nullptr}, {"s", "new", "y"}};
    faults::Plan<std::map<std::string, std::string>> plan;
    plan.restore = [&] {
        FreshCfg(original);
        // A change the cache could not save, still pending in it.
        win::testing::FailNth(win::testing::Op::Rename, 1, 5);
        EXPECT_EQ(ProfileSetString("s", "stale", "z", kPath), 0);
        win::testing::ClearFaults();
    };
    plan.state = [&] { return CfgFiles(); };
    plan.run = [&] { return ProfileSaveChecked(kPath, changes, 3) == 1 ? 0 : 1; };
    // A failed read-back after the file was replaced counts as a failure too.
    int readBackFailed = 0;
    plan.settle = [&](int result, const faults::Injection&) {
        if (result != 0 && ReadWin(kPath) == written) {
            ++readBackFailed;
            WriteWin(kPath, original);
        }
    };
    plan.succeeded = [&] {
        EXPECT_EQ(ReadWin(kPath), written);
        EXPECT_EQ(Get("s", "Key"), "v2");
        EXPECT_EQ(Get("s", "stale"), "<none>");
    };
    plan.failed = [&](int, const faults::Injection&) { EXPECT_EQ(Get("s", "Key"), "v1"); };
    faults::Tally tally = faults::FailEveryCall(plan);
    for (win::testing::Op op : {win::testing::Op::Open, win::testing::Op::Write, win::testing::Op::Flush,
                                win::testing::Op::Rename, win::testing::Op::Read, win::testing::Op::Stat})
        EXPECT_GT(tally.failedByKind[op], 0) << static_cast<int>(op);
    // The disk is read back: a save it cannot confirm is no success.
    EXPECT_GT(readBackFailed, 0);

    // Neither a directory nor an empty path is saved over.
    std::filesystem::create_directories(root_.HostPath("C:\\cfg\\dir.ini"));
    EXPECT_EQ(ProfileSaveChecked("C:\\cfg\\dir.ini", changes, 3), 0);
    EXPECT_EQ(ProfileSaveChecked("", changes, 3), 0);
}

// A checked save over a file that holds every change already writes
// nothing: the file keeps its comments, its order and its keys' letter
// case; one change to make rewrites it whole.
TEST_F(IniTest, ACheckedSaveOfWhatTheFileHoldsKeepsItsBytes) {
    const std::string edited = "; ports of the admin's choice\r\n[httpd settings]\r\nSSLPortNumber=9443\r\n"
                               "; the web port\r\nportnumber = 9000\r\nMyOwnKey=yes\r\n";
    const ProfileChange ports[] = {{"httpd settings", "PortNumber", "9000"}, {"httpd settings", "SSLPortNumber", "9443"}};
    const ProfileChange gone[] = {{"httpd settings", "Absent", nullptr}};
    FreshCfg(edited);
    EXPECT_EQ(ProfileSaveChecked(kPath, ports, 2), 1);
    EXPECT_EQ(ReadWin(kPath), edited);
    EXPECT_EQ(ProfileSaveChecked(kPath, gone, 1), 1);
    EXPECT_EQ(ReadWin(kPath), edited);
    const std::map<std::string, std::string> only = {{"test.ini", edited}};
    EXPECT_EQ(only, CfgFiles());

    const ProfileChange moved[] = {{"httpd settings", "PortNumber", "9100"}, {"httpd settings", "SSLPortNumber", "9443"}};
    EXPECT_EQ(ProfileSaveChecked(kPath, moved, 2), 1);
    EXPECT_EQ(ReadWin(kPath), "[httpd settings]\r\nMyOwnKey=yes\r\nPortNumber=9100\r\nSSLPortNumber=9443\r\n\r\n");

    // A file that cannot be read is neither taken as holding the changes
    // nor written over.
    FreshCfg(edited);
    win::testing::FailNth(win::testing::Op::Stat, 1, 5);
    EXPECT_EQ(ProfileSaveChecked(kPath, moved, 2), 0);
    win::testing::ClearFaults();
    EXPECT_EQ(ReadWin(kPath), edited);
}

// A checked save that deletes a whole section (a null key) answers 1 only
// once the section is gone from the disk; a section that is not there is
// deleted already, and the file keeps its bytes.
TEST_F(IniTest, ACheckedSaveDeletesASectionOrSaysNo) {
    const std::string file = "[keep]\r\na=1\r\n[drop]\r\nb=2\r\n";
    struct Case {
        const char* why;
        ProfileChange change;
        int answer;
        std::string after;
    } cases[] = {
        {"a section that is there goes", {"drop", nullptr, nullptr}, 1, "[keep]\r\na=1\r\n\r\n"},
        {"one that is not there is gone already", {"absent", nullptr, nullptr}, 1, file},
        {"a null key with a value is no change a save makes", {"drop", nullptr, "x"}, 0, file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshCfg(file);
        EXPECT_EQ(c.answer, ProfileSaveChecked(kPath, &c.change, 1));
        EXPECT_EQ(c.after, ReadWin(kPath));
    }
}

// A checked read tells a value that is not there from a file that cannot be
// read, and reads the disk, never the cache.
TEST_F(IniTest, ACheckedReadTellsAbsenceFromAFailedRead) {
    struct Case {
        const char* why;
        const char* file;  // null: no file
        const char* section;
        const char* key;
        win::testing::Op fail;  // with `failing`, the first call of the kind fails
        bool failing;
        bool held;  // another process holds the file against reading
        int result;
        const char* value;
    };
    const char* text = "[s]\nkey= value \nempty=\n";
    using Op = win::testing::Op;
    // clang-format off
    const Case cases[] = {
        {"a value", text, "S", "KEY", Op::Stat, false, false, 1, "value"},
        {"an empty value", text, "s", "empty", Op::Stat, false, false, 1, ""},
        {"no key", text, "s", "other", Op::Stat, false, false, 0, ""},
        {"no section", text, "t", "key", Op::Stat, false, false, 0, ""},
        {"no file", nullptr, "s", "key", Op::Stat, false, false, 0, ""},
        {"a look at the file that fails", text, "s", "key", Op::Stat, true, false, -1, ""},
        {"a look at a missing file that fails", nullptr, "s", "key", Op::Stat, true, false, -1, ""},
        {"an open that fails", text, "s", "key", Op::Open, true, false, -1, ""},
        {"a read that fails", text, "s", "key", Op::Read, true, false, -1, ""},
        {"a file held against reading", text, "s", "key", Op::Stat, false, true, -1, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshCfg(c.file != nullptr ? c.file : "");
        if (c.file == nullptr) win::_unlink(kPath);
        // What the cache holds does not count.
        EXPECT_EQ(ProfileSetString("s", "cached", "1", "C:\\cfg\\other.ini"), 1);
        std::unique_ptr<WinChild> holder = c.held ? Hold(kPath, 2000) : nullptr;
        if (c.failing) win::testing::FailNth(c.fail, 1, 5);
        String value("before");
        EXPECT_EQ(ProfileReadChecked(c.section, c.key, value, kPath), c.result);
        win::testing::ClearFaults();
        EXPECT_STREQ(value, c.value);
        if (holder) holder->Wait();
    }
    // A directory holds no sections.
    String value;
    EXPECT_EQ(ProfileReadChecked("s", "key", value, "C:\\cfg"), 0);
    EXPECT_EQ(ProfileReadChecked("s", "key", value, ""), 0);
}

TEST_F(IniTest, FrozenFilesNeitherReloadNorSave) {
    WriteWin(kPath, "[s]\nk=1\n");
    EXPECT_EQ(Get("s", "k"), "1");
    EXPECT_EQ(ProfileAutoSync(kPath, 0), 1);
    WriteWin(kPath, "[s]\nk=2\nother=x\n");
    EXPECT_EQ(Get("s", "k"), "1");
    EXPECT_EQ(ProfileSetString("s", "k", "3", kPath), 1);
    EXPECT_EQ(ReadWin(kPath), "[s]\nk=2\nother=x\n");
    EXPECT_EQ(ProfileAutoSync(kPath, 1), 1);
    EXPECT_EQ(ReadWin(kPath), "[s]\r\nk=3\r\n\r\n");
    EXPECT_EQ(ProfileAutoSync("", 1), 0);

    // Dropped while frozen: the change is lost.
    EXPECT_EQ(ProfileAutoSync(kPath, 0), 1);
    EXPECT_EQ(ProfileSetString("s", "k", "4", kPath), 1);
    ProfileDropAll();
    EXPECT_EQ(Get("s", "k"), "3");
}

TEST_F(IniTest, OtherProcessChangesAreSeenAtOnce) {
    WriteWin(kPath, "[s]\nv=1\n");
    EXPECT_EQ(Get("s", "v"), "1");
    for (const char* value : {"2", "3", "4"}) {
        // Same size, same second: only a finer time than seconds tells.
        WinChild writer(InstallHelper(root_, "ini_helper"),
                        std::string("set ") + root_.HostDir() + " " + kPath + " s v " + value);
        ASSERT_TRUE(writer.started());
        EXPECT_EQ(writer.Wait(), 0);
        EXPECT_EQ(Get("s", "v"), value);
    }
}

TEST_F(IniTest, LockedFileIsNeverSavedOver) {
    WriteWin(kPath, "[keep]\na=1\n[other]\nb=2\n");
    {
        // Locked for longer than the 200 ms time-out from the first access on.
        auto holder = Hold(kPath, 1200);
        EXPECT_EQ(Get("keep", "a", "dflt"), "dflt");
        EXPECT_EQ(ProfileSetString("new", "c", "3", kPath), 0);
        EXPECT_EQ(ProfileFlush(kPath), 1);
        EXPECT_EQ(holder->Wait(), 0);
    }
    // The next access reads the file; nothing of it was lost.
    EXPECT_EQ(Get("keep", "a"), "1");
    EXPECT_EQ(ProfileSetString("new", "c", "3", kPath), 1);
    EXPECT_EQ(ReadWin(kPath), "[keep]\r\na=1\r\n\r\n[new]\r\nc=3\r\n\r\n[other]\r\nb=2\r\n\r\n");
}

TEST_F(IniTest, FrozenUnreadFileIsNeverSavedOver) {
    WriteWin(kPath, "[keep]\na=1\n");
    {
        auto holder = Hold(kPath, 1200);
        EXPECT_EQ(ProfileAutoSync(kPath, 0), 1);  // first access: cannot read
        EXPECT_EQ(ProfileSetString("new", "c", "3", kPath), 1);
        EXPECT_EQ(holder->Wait(), 0);
    }
    EXPECT_EQ(ProfileAutoSync(kPath, 1), 1);
    EXPECT_EQ(ReadWin(kPath), "[keep]\na=1\n");
    EXPECT_EQ(Get("keep", "a"), "1");
}

TEST_F(IniTest, WriteRefusedWhileLockedStaysPending) {
    WriteWin(kPath, "[s]\na=1\n");
    EXPECT_EQ(Get("s", "a"), "1");
    {
        auto holder = Hold(kPath, 800);
        EXPECT_EQ(ProfileSetString("s", "b", "2", kPath), 0);
        EXPECT_EQ(holder->Wait(), 0);
    }
    EXPECT_EQ(ProfileFlush(kPath), 1);
    EXPECT_EQ(ReadWin(kPath), "[s]\r\na=1\r\nb=2\r\n\r\n");
}

// A file whose table refuses every insert.
class BrokenIniFile : public IniFile {
public:
    void Break() { status_.Set(1); }
};

TEST_F(IniTest, FailedSectionCreationIsReported) {
    BrokenIniFile file;
    ASSERT_EQ(file.Open(kPath), 0);
    file.Break();
    EXPECT_EQ(file.FindOrCreateSection("s"), nullptr);
    EXPECT_NE(file.SetValue("s", "k", "v"), 0);
    EXPECT_EQ(ReadWin(kPath), "<missing>");
}

TEST_F(IniTest, CacheMembers) {
    IniCache cache;
    EXPECT_EQ(cache.Get(""), nullptr);
    EXPECT_EQ(cache.Find(kPath), nullptr);
    IniFile* f = cache.Get(kPath);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(cache.Get(kPath), f);
    EXPECT_EQ(cache.Find("c:\\cfg\\test.ini"), nullptr);  // the path text as passed
    EXPECT_EQ(f->SetValue("s", "k", "v"), 0);
    EXPECT_EQ(cache.Remove(kPath), 0);
    EXPECT_EQ(cache.Remove(kPath), 3);
    EXPECT_EQ(ReadWin(kPath), "[s]\r\nk=v\r\n\r\n");
    EXPECT_EQ(IniFile().Open(""), 2);
}

}  // namespace

namespace {

// The temporary file of a save is told apart from every other name beside
// the file, names compared as Windows compares them.
TEST(IniSaveTemporary, IsToldApartFromOtherNames) {
    const struct {
        const char* name;
        const char* file;
        bool temporary;
    } cases[] = {
        {"httpd.ini.1f2e-3.tmp", "httpd.ini", true},
        {"HTTPD.INI.abc-1.TMP", "httpd.ini", true},
        {"VERSION.7-10.tmp", "VERSION", true},
        {"httpd.ini.tmp", "httpd.ini", false},           // a finishing copy's name
        {"httpd.ini.1f2e.tmp", "httpd.ini", false},      // no save number
        {"httpd.ini.1f2e-.tmp", "httpd.ini", false},     // an empty save number
        {"httpd.ini.-3.tmp", "httpd.ini", false},        // no process
        {"httpd.ini.1g-3.tmp", "httpd.ini", false},      // not hexadecimal
        {"httpd.ini.1f2e-3.tmp.old", "httpd.ini", false},
        {"httpd.ini1f2e-3.tmp", "httpd.ini", false},     // no dot after the name
        {"myhttpd.ini.1f2e-3.tmp", "httpd.ini", false},  // another file's
        {"httpd.ini.1f2e-3.tmp", "VERSION", false},
        {"", "httpd.ini", false},
        {"httpd.ini.1-2.tmp", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.temporary, IsIniSaveTemporary(c.name, c.file)) << c.name << " of " << c.file;
    EXPECT_FALSE(IsIniSaveTemporary(nullptr, "httpd.ini"));
}

}  // namespace
