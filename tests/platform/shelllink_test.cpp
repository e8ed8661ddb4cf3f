// Shell links and internet shortcuts made through the COM objects, read back
// with lnkinfo, and the failure switch of each COM step.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/win.h"
#include "platform/winshell.h"
#include "support/lnkread.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace {

using win::HRESULT;

// Converts a multibyte name with win::mbstowcs into the 16-bit string that IPersistFile::Save
// takes. The buffer has one slot per input byte plus one, so the converted characters and the
// terminator fit. n is the number of characters written, so the resize drops the unused tail.
std::u16string Wide(const std::string& s) {
    std::u16string w(s.size() + 1, u'\0');
    size_t n = win::mbstowcs(&w[0], s.c_str(), w.size());
    EXPECT_NE(n, static_cast<size_t>(-1)) << s;
    // On a conversion error, the test failure is recorded above and an empty string comes back, so
    // callers always get a usable, if empty, path.
    w.resize(n == static_cast<size_t>(-1) ? 0 : n);
    return w;
}

// One shortcut's settings. A null arguments or icon means that setter is never called, and the
// link reads back an empty field. iconIndex only reaches the link through SetIconLocation,
// together with icon.
struct Link {
    const char* target;
    const char* arguments;  // null: not set
    const char* workingDir;
    const char* icon;  // null: not set
    int iconIndex;
    int showCmd;
};

// The calls a program makes for one shortcut, each step's result kept; a step
// that cannot run because an earlier one failed is left out, as a careful
// caller does.
struct Steps {
    // Every field starts at 1, the value EachFailureSwitchFailsExactlyItsCall names `none`. A step
    // that never ran keeps 1, which differs from S_OK and from every failure code the tests
    // expect.
    HRESULT init = 1, create = 1, setPath = 1, query = 1, save = 1, saveCompleted = 1, setUrl = 1;
};

// Runs one shell link through COM in order: initialise, create, set the target, call the other
// setters, get IPersistFile from the same object, save, release, uninitialise. Only the results of
// init, create, setPath, query and save are recorded. The other setters are checked on the spot,
// and setUrl and saveCompleted stay at 1.
Steps MakeShellLink(const std::string& file, const Link& link) {
    Steps s;
    s.init = win::CoInitialize(nullptr);
    // A failed CoInitialize returns before CoUninitialize, which is only paired with a successful
    // initialise.
    if (win::FAILED(s.init)) return s;
    win::IShellLinkA* shell = nullptr;
    s.create = win::CoCreateInstance(win::CLSID_ShellLink, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IShellLinkA,
                                     reinterpret_cast<void**>(&shell));
    if (win::SUCCEEDED(s.create)) {
        // A failing SetPath does not stop the later steps. In the "SetPath" row, save still
        // answers S_OK after setPath gives E_FAIL.
        s.setPath = shell->SetPath(link.target);
        if (link.arguments) {
            EXPECT_EQ(shell->SetArguments(link.arguments), win::S_OK);
        }
        if (link.icon) {
            EXPECT_EQ(shell->SetIconLocation(link.icon, link.iconIndex), win::S_OK);
        }
        // The description is the target text, which LnkinfoReadsBackWhatWasSet compares against
        // the read-back description.
        EXPECT_EQ(shell->SetDescription(link.target), win::S_OK);
        EXPECT_EQ(shell->SetShowCmd(link.showCmd), win::S_OK);
        EXPECT_EQ(shell->SetWorkingDirectory(link.workingDir), win::S_OK);
        win::IPersistFile* persist = nullptr;
        s.query = shell->QueryInterface(win::IID_IPersistFile, reinterpret_cast<void**>(&persist));
        if (win::SUCCEEDED(s.query)) {
            s.save = persist->Save(Wide(file).c_str(), win::TRUE);
            // persist is released before shell, so the shell's Release below can drop the last
            // reference and answer 0.
            persist->Release();
        }
        // 0 shows the object had no reference left over, including the one that QueryInterface
        // added.
        EXPECT_EQ(shell->Release(), 0u);
    }
    win::CoUninitialize();
    return s;
}

// The internet-shortcut counterpart of MakeShellLink. SetURL with flags 0, then Save and
// SaveCompleted on the same path, then release. setPath stays 1. A failed SetURL still goes on to
// save, as in the "QueryInterface" row, where setUrl is ok while query fails.
Steps MakeInternetShortcut(const std::string& file, const char* url) {
    Steps s;
    s.init = win::CoInitialize(nullptr);
    if (win::FAILED(s.init)) return s;
    win::IUniformResourceLocatorA* locator = nullptr;
    s.create = win::CoCreateInstance(win::CLSID_InternetShortcut, nullptr, win::CLSCTX_INPROC_SERVER,
                                     win::IID_IUniformResourceLocatorA, reinterpret_cast<void**>(&locator));
    if (win::SUCCEEDED(s.create)) {
        s.setUrl = locator->SetURL(url, 0);
        win::IPersistFile* persist = nullptr;
        s.query = locator->QueryInterface(win::IID_IPersistFile, reinterpret_cast<void**>(&persist));
        if (win::SUCCEEDED(s.query)) {
            // The path is kept in one variable so Save and SaveCompleted are handed the same
            // string.
            std::u16string path = Wide(file);
            s.save = persist->Save(path.c_str(), win::TRUE);
            s.saveCompleted = persist->SaveCompleted(path.c_str());
            persist->Release();
        }
        EXPECT_EQ(locator->Release(), 0u);
    }
    win::CoUninitialize();
    return s;
}

const char kGroup[] = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\KX Tessaly";
const char kInstall[] = "C:\\Program Files\\KX Tessaly";

class ShellLinkTest : public ::testing::Test {
protected:
    // The TestRoot member is built with the fixture, before SetUp runs, so both folders are made
    // inside it. A failing CreateDirectoryA stops the test before any link is made.
    void SetUp() override {
        ASSERT_TRUE(win::CreateDirectoryA(kGroup, nullptr));
        ASSERT_TRUE(win::CreateDirectoryA(kInstall, nullptr));
    }
    TestRoot root;
};

// Each case saves a link into kGroup and reads it back with the lnkinfo tool through ReadLnk. It
// checks every stored field against what was set, plus the path forms that Save derives.
TEST_F(ShellLinkTest, LnkinfoReadsBackWhatWasSet) {
    // An empty answer means lnkinfo is present. Otherwise the message names what is missing, and
    // the test stops here.
    ASSERT_EQ("", LnkinfoMissing()) << "scripts/deps.sh installs lnkinfo (liblnk-utils)";
    struct Case {
        const char* reason;
        const char* file;
        Link link;
        const char* localPath;     // as stored
        const char* relativePath;  // "" when none
        // clang-format off
    } cases[] = {
        {"the uninstall shortcut: arguments and an icon", "Uninstall.lnk",
         {"C:\\Program Files\\KX Tessaly\\setup.exe", "-r", kInstall,
          "C:\\Program Files\\KX Tessaly\\tsy_uninstall_16x16.ico", 0, win::SW_SHOW},
         "C:\\Program Files\\KX Tessaly\\setup.exe", "..\\..\\..\\..\\..\\Program Files\\KX Tessaly\\setup.exe"},
        {"the read-me shortcut: neither arguments nor icon", "Readme.lnk",
         {"C:\\Program Files\\KX Tessaly\\doc\\readme_en.txt", nullptr, kInstall, nullptr, 0, win::SW_SHOW},
         "C:\\Program Files\\KX Tessaly\\doc\\readme_en.txt",
         "..\\..\\..\\..\\..\\Program Files\\KX Tessaly\\doc\\readme_en.txt"},
        {"the product shortcut: a target in the system directory", "KX Tessaly.lnk",
         {"C:\\WINDOWS\\system32\\KX Tessaly.url", nullptr, kInstall,
          "C:\\Program Files\\KX Tessaly\\tsy_16x16.ico", 2, win::SW_SHOWNORMAL},
         "C:\\WINDOWS\\system32\\KX Tessaly.url", "..\\..\\..\\..\\..\\WINDOWS\\system32\\KX Tessaly.url"},
        {"a target beside the link", "Beside.lnk",
         {"C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\KX Tessaly\\notes.txt", nullptr, kInstall,
          nullptr, 0, win::SW_SHOW},
         "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\KX Tessaly\\notes.txt", ".\\notes.txt"},
        {"a target on another drive has no relative path", "Other drive.lnk",
         {"D:\\tools\\run.exe", "/x \"quoted arg\"", "D:\\tools", nullptr, 0, win::SW_SHOW}, "D:\\tools\\run.exe", ""},
        {"non-ASCII names keep their characters", "Caf\xc3\xa9.lnk",
         {"C:\\Programme\\Caf\xc3\xa9 \xc3\xbc\\x.exe", "-\xc3\xa9", "C:\\Programme\\Caf\xc3\xa9 \xc3\xbc", nullptr, 0,
          win::SW_SHOW},
         "C:\\Programme\\Caf\xc3\xa9 \xc3\xbc\\x.exe", "..\\..\\..\\..\\..\\Programme\\Caf\xc3\xa9 \xc3\xbc\\x.exe"},
        {"the target is made a full path", "Dots.lnk",
         {"c:/Program Files/KX Tessaly/doc/../setup.exe", nullptr, kInstall, nullptr, 0, win::SW_SHOW},
         "c:\\Program Files\\KX Tessaly\\setup.exe", "..\\..\\..\\..\\..\\Program Files\\KX Tessaly\\setup.exe"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Every link goes into kGroup, so the relativePath expectations are all measured from that
        // folder.
        std::string file = std::string(kGroup) + "\\" + c.file;
        Steps s = MakeShellLink(file, c.link);
        ASSERT_EQ(s.save, win::S_OK);
        LnkFields f;
        std::string error;
        ASSERT_TRUE(ReadLnk(file, f, &error)) << error;
        EXPECT_EQ(f.localPath, c.localPath);
        EXPECT_EQ(f.description, c.link.target);
        // The relative path runs from the link's folder to the target. It is ".\notes.txt" for a
        // target beside the link, and empty when the target is on another drive.
        EXPECT_EQ(f.relativePath, c.relativePath);
        EXPECT_EQ(f.workingDirectory, c.link.workingDir);
        // Setters that were not called read back as empty strings, and the icon index as the
        // case's iconIndex, 0 when there is no icon.
        EXPECT_EQ(f.arguments, c.link.arguments ? c.link.arguments : "");
        EXPECT_EQ(f.iconLocation, c.link.icon ? c.link.icon : "");
        EXPECT_EQ(f.iconIndex, c.link.iconIndex);
        EXPECT_EQ(f.showCommand, static_cast<uint32_t>(c.link.showCmd));
        std::string bytes = ReadWin(file.c_str());
        // The raw bytes must not contain the host directory that backs drive C, so only Windows
        // paths are stored.
        EXPECT_EQ(bytes.find(root.HostDir()), std::string::npos) << "a host path in the link";
    }
}

TEST_F(ShellLinkTest, HeaderDescribesAnExistingTarget) {
    ASSERT_EQ("", LnkinfoMissing()) << "scripts/deps.sh installs lnkinfo (liblnk-utils)";
    // The five bytes "12345" give the target a size of 5, which the header must report as "5
    // bytes".
    WriteWin("C:\\Program Files\\KX Tessaly\\setup.exe", "12345");
    std::string file = std::string(kGroup) + "\\Setup.lnk";
    ASSERT_EQ(MakeShellLink(file, {"C:\\Program Files\\KX Tessaly\\setup.exe", nullptr, kInstall, nullptr, 0, 5}).save,
              win::S_OK);
    LnkFields f;
    std::string error;
    ASSERT_TRUE(ReadLnk(file, f, &error)) << error;
    EXPECT_EQ(f.all["File size"], "5 bytes");
    EXPECT_EQ(f.all["File attribute flags"], "0x00000020");  // archive
    EXPECT_NE(f.all["Modification time"], "Not set (0)");
    EXPECT_EQ(f.all["Drive type"], "Fixed (3)");
    std::string bytes = ReadWin(file.c_str());
    // This length check keeps the substr below inside the saved data.
    ASSERT_GE(bytes.size(), 0x4Cu);
    EXPECT_EQ(bytes.substr(0, 20), std::string("\x4C\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 20));
}

// Covers three cases: saving over an existing file replaces it, a read-only link is refused
// unchanged, and a failed write leaves no file.
TEST_F(ShellLinkTest, SaveReplacesOrFailsLeavingTheFileAsItWas) {
    const Link link = {"C:\\Program Files\\KX Tessaly\\setup.exe", "-r", kInstall, nullptr, 0, 5};
    std::string file = std::string(kGroup) + "\\Uninstall.lnk";
    // The old content is not a link at all. It is replaced whole, and the check below looks at the
    // new first four bytes.
    WriteWin(file.c_str(), "old link");
    ASSERT_EQ(MakeShellLink(file, link).save, win::S_OK);
    std::string saved = ReadWin(file.c_str());
    EXPECT_EQ(saved.substr(0, 4), std::string("\x4C\0\0\0", 4));

    // A read-only link is refused and kept.
    ASSERT_TRUE(win::SetFileAttributesA(file.c_str(), win::FILE_ATTRIBUTE_READONLY));
    // With the read-only attribute set, Save answers access denied and the earlier link bytes stay
    // exactly as saved.
    EXPECT_EQ(MakeShellLink(file, {"C:\\other.exe", nullptr, kInstall, nullptr, 0, 5}).save,
              win::HRESULT_FROM_WIN32(win::ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadWin(file.c_str()), saved);
    ASSERT_TRUE(win::SetFileAttributesA(file.c_str(), win::FILE_ATTRIBUTE_NORMAL));

    // A missing folder is the path's error.
    EXPECT_EQ(MakeShellLink("C:\\No such folder\\x.lnk", link).save,
              win::HRESULT_FROM_WIN32(win::ERROR_PATH_NOT_FOUND));

    // A full disk leaves no partial link behind.
    std::string fresh = std::string(kGroup) + "\\Fresh.lnk";
    // The first write through the platform layer fails with ENOSPC. Save reports that as
    // ERROR_DISK_FULL, and the check below finds no file at all.
    win::testing::FailNth(win::testing::Op::Write, 1, ENOSPC);
    EXPECT_EQ(MakeShellLink(fresh, link).save, win::HRESULT_FROM_WIN32(win::ERROR_DISK_FULL));
    EXPECT_EQ(win::GetFileAttributesA(fresh.c_str()), win::INVALID_FILE_ATTRIBUTES);
}

// All setter calls run during the array's initialisation, in the listed order, before any result
// is checked.
TEST_F(ShellLinkTest, SettersRefuseWhatTheFormatCannotHold) {
    ASSERT_EQ(win::CoInitialize(nullptr), win::S_OK);
    win::IShellLinkA* shell = nullptr;
    ASSERT_EQ(win::CoCreateInstance(win::CLSID_ShellLink, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IShellLinkA,
                                    reinterpret_cast<void**>(&shell)),
              win::S_OK);
    // "C:\" is 3 characters, plus 257 gives 260 (MAX_PATH), which is refused. substr(0, 259) is
    // one shorter and is accepted.
    std::string longPath = "C:\\" + std::string(257, 'a');  // 260 characters
    struct Case {
        const char* reason;
        HRESULT got;
        HRESULT expected;
    } cases[] = {
        {"a null target", shell->SetPath(nullptr), win::E_INVALIDARG},
        {"an empty target", shell->SetPath(""), win::E_INVALIDARG},
        {"a target of MAX_PATH characters", shell->SetPath(longPath.c_str()), win::E_INVALIDARG},
        {"a target with a wildcard", shell->SetPath("C:\\a*b"), win::E_INVALIDARG},
        {"a target of 259 characters", shell->SetPath(longPath.substr(0, 259).c_str()), win::S_OK},
        {"text that is not UTF-8", shell->SetDescription("caf\xe9"), win::E_INVALIDARG},
        {"arguments of 1024 characters", shell->SetArguments(std::string(1024, 'x').c_str()), win::E_INVALIDARG},
        {"arguments of 1023 characters", shell->SetArguments(std::string(1023, 'x').c_str()), win::S_OK},
        {"null arguments clear them", shell->SetArguments(nullptr), win::S_OK},
    };
    // Each result was taken when the array was built, so the loop only compares stored values.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.reason;
    shell->Release();
    win::CoUninitialize();
}

TEST(InternetShortcutTest, SavedAsTheExactIniText) {
    TestRoot root;
    struct Case {
        const char* reason;
        const char* url;
        win::DWORD flags;
        HRESULT expected;
        const char* file;  // the saved text when expected is S_OK
    } cases[] = {
        {"the start URL", "http://WINHOST:8080/", 0, win::S_OK, "[InternetShortcut]\r\nURL=http://WINHOST:8080/\r\n"},
        {"another scheme", "https://example.test/a?b=c", 0, win::S_OK,
         "[InternetShortcut]\r\nURL=https://example.test/a?b=c\r\n"},
        {"no scheme", "www.example.test/", 0, win::URL_E_INVALID_SYNTAX, nullptr},
        {"no scheme, guessed", "www.example.test/", win::IURL_SETURL_FL_GUESS_PROTOCOL, win::S_OK,
         "[InternetShortcut]\r\nURL=http://www.example.test/\r\n"},
        {"a line break would add INI lines", "http://host/\r\nIconFile=C:\\x.ico", 0, win::URL_E_INVALID_SYNTAX,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Removes the previous case's file so each save starts with no file. In the first case
        // there is none, and the result is ignored.
        win::DeleteFileA("C:\\WINDOWS\\system32\\KX Tessaly.url");
        ASSERT_EQ(win::CoInitialize(nullptr), win::S_OK);
        win::IUniformResourceLocatorA* locator = nullptr;
        ASSERT_EQ(win::CoCreateInstance(win::CLSID_InternetShortcut, nullptr, win::CLSCTX_INPROC_SERVER,
                                        win::IID_IUniformResourceLocatorA, reinterpret_cast<void**>(&locator)),
                  win::S_OK);
        EXPECT_EQ(locator->SetURL(c.url, c.flags), c.expected);
        if (c.expected == win::S_OK) {
            win::IPersistFile* persist = nullptr;
            ASSERT_EQ(locator->QueryInterface(win::IID_IPersistFile, reinterpret_cast<void**>(&persist)), win::S_OK);
            std::u16string path = Wide("C:\\WINDOWS\\system32\\KX Tessaly.url");
            EXPECT_EQ(persist->Save(path.c_str(), win::TRUE), win::S_OK);
            EXPECT_EQ(persist->SaveCompleted(path.c_str()), win::S_OK);
            // c.file is non-null only in the S_OK rows, the only rows that reach this comparison.
            EXPECT_EQ(ReadWin("C:\\WINDOWS\\system32\\KX Tessaly.url"), c.file);
            persist->Release();
        }
        EXPECT_EQ(locator->Release(), 0u);
        win::CoUninitialize();
    }
}

TEST(ComTest, ObjectsNeedCoInitializeAndLiveUntilTheirLastRelease) {
    TestRoot root;
    // p starts non-null, so the check below shows that a failed CoCreateInstance writes null into
    // the out pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(win::CoCreateInstance(win::CLSID_ShellLink, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IShellLinkA, &p),
              win::CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(win::CoInitialize(nullptr), win::S_OK);
    // The second CoInitialize answers S_FALSE but still needs its own CoUninitialize. After the
    // next line, one initialisation remains for the rest of the test.
    ASSERT_EQ(win::CoInitialize(nullptr), win::S_FALSE);
    win::CoUninitialize();  // still initialised once

    const win::CLSID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // Passing &outer as the outer object gives a non-null pointer, which asks for aggregation in
    // the "no aggregation" row.
    win::IUnknown* outer = nullptr;
    struct Case {
        const char* reason;
        const win::CLSID& clsid;
        win::IUnknown* outer;
        win::DWORD context;
        const win::IID& iid;
        HRESULT expected;
    } cases[] = {
        {"an unknown class", other, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IUnknown, win::REGDB_E_CLASSNOTREG},
        {"only an in-process server exists", win::CLSID_ShellLink, nullptr, win::CLSCTX_LOCAL_SERVER,
         win::IID_IShellLinkA, win::REGDB_E_CLASSNOTREG},
        {"the shell link is no URL", win::CLSID_ShellLink, nullptr, win::CLSCTX_INPROC_SERVER,
         win::IID_IUniformResourceLocatorA, win::E_NOINTERFACE},
        {"the internet shortcut is no shell link", win::CLSID_InternetShortcut, nullptr, win::CLSCTX_ALL,
         win::IID_IShellLinkA, win::E_NOINTERFACE},
        {"no aggregation", win::CLSID_ShellLink, reinterpret_cast<win::IUnknown*>(&outer), win::CLSCTX_INPROC_SERVER,
         win::IID_IShellLinkA, win::CLASS_E_NOAGGREGATION},
        {"the file interface directly", win::CLSID_InternetShortcut, nullptr, win::CLSCTX_INPROC_SERVER,
         win::IID_IPersistFile, win::S_OK},
    };
    for (const Case& c : cases) {
        void* object = nullptr;
        EXPECT_EQ(win::CoCreateInstance(c.clsid, c.outer, c.context, c.iid, &object), c.expected) << c.reason;
        // An object comes back exactly when the call succeeds. A failed call must leave object
        // null.
        EXPECT_EQ(object != nullptr, c.expected == win::S_OK) << c.reason;
        // Only the last row succeeds, and it asked for IPersistFile, so this cast matches the
        // interface actually returned.
        if (object) static_cast<win::IPersistFile*>(object)->Release();
    }

    // Every interface of one object counts towards the same references.
    win::IShellLinkA* shell = nullptr;
    ASSERT_EQ(win::CoCreateInstance(win::CLSID_ShellLink, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IShellLinkA,
                                    reinterpret_cast<void**>(&shell)),
              win::S_OK);
    win::IPersistFile* persist = nullptr;
    ASSERT_EQ(shell->QueryInterface(win::IID_IPersistFile, reinterpret_cast<void**>(&persist)), win::S_OK);
    win::IUnknown* unknown = nullptr;
    ASSERT_EQ(persist->QueryInterface(win::IID_IUnknown, reinterpret_cast<void**>(&unknown)), win::S_OK);
    // QueryInterface for IUnknown on any interface returns the same pointer as the IShellLinkA
    // one: both name one object.
    EXPECT_EQ(unknown, static_cast<win::IUnknown*>(shell));
    EXPECT_EQ(persist->QueryInterface(win::IID_IShellLinkA, nullptr), win::E_POINTER);
    // The three interfaces share one count. Create gives 1, the query for persist 2, the query for
    // unknown 3. The releases then step it down 3→2, 2→1 and 1→0.
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(shell->Release(), 1u);
    // The object still works through its last reference.
    EXPECT_EQ(persist->Save(nullptr, win::FALSE), win::E_INVALIDARG);  // no file yet
    EXPECT_EQ(persist->Release(), 0u);
    // Pairs with the CoInitialize that was still active after the S_FALSE pair above.
    win::CoUninitialize();
}

// For each setting under "fail", both helpers run with that one switch on. Every step's result
// must match the row, and a file must exist exactly when its save succeeded.
TEST_F(ShellLinkTest, EachFailureSwitchFailsExactlyItsCall) {
    const Link link = {"C:\\Program Files\\KX Tessaly\\setup.exe", "-r", kInstall, nullptr, 0, 5};
    const std::string lnk = std::string(kGroup) + "\\Uninstall.lnk";
    const std::string url = "C:\\WINDOWS\\system32\\KX Tessaly.url";
    const HRESULT ok = win::S_OK;
    // Equals the Steps defaults, so a step that never ran compares equal to `none`.
    const HRESULT none = 1;  // the step did not run
    struct Case {
        const char* key;
        // Each row lists its seven codes in the order shown here, matching Steps' field order.
        Steps link;  // init, create, setPath, query, save, saveCompleted, setUrl
        Steps shortcut;
        // clang-format off
    } cases[] = {
        {"CoInitialize", {win::E_UNEXPECTED, none, none, none, none, none, none},
         {win::E_UNEXPECTED, none, none, none, none, none, none}},
        {"CreateShellLink", {ok, win::REGDB_E_CLASSNOTREG, none, none, none, none, none}, {ok, ok, none, ok, ok, ok, ok}},
        {"CreateInternetShortcut", {ok, ok, ok, ok, ok, none, none}, {ok, win::REGDB_E_CLASSNOTREG, none, none, none, none, none}},
        {"QueryInterface", {ok, ok, ok, win::E_NOINTERFACE, none, none, none},
         {ok, ok, none, win::E_NOINTERFACE, none, none, ok}},
        {"SetPath", {ok, ok, win::E_FAIL, ok, ok, none, none}, {ok, ok, none, ok, ok, ok, ok}},
        {"Save", {ok, ok, ok, ok, win::E_FAIL, none, none}, {ok, ok, none, ok, win::E_FAIL, ok, ok}},
    };
    // clang-format on
    auto same = [](const Steps& a, const Steps& b) {
        return a.init == b.init && a.create == b.create && a.setPath == b.setPath && a.query == b.query &&
               a.save == b.save && a.saveCompleted == b.saveCompleted && a.setUrl == b.setUrl;
    };
    auto text = [](const Steps& s) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "init %x create %x setPath %x query %x save %x saveCompleted %x setUrl %x",
                      static_cast<unsigned>(s.init), static_cast<unsigned>(s.create), static_cast<unsigned>(s.setPath),
                      static_cast<unsigned>(s.query), static_cast<unsigned>(s.save),
                      static_cast<unsigned>(s.saveCompleted), static_cast<unsigned>(s.setUrl));
        return std::string(buf);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        win::DeleteFileA(lnk.c_str());
        win::DeleteFileA(url.c_str());
        // The switch is turned off right after both helpers run, so the next case and the final
        // saves run without it.
        root.SetSetting("fail", c.key, "1");
        Steps l = MakeShellLink(lnk, link);
        Steps u = MakeInternetShortcut(url, "http://WINHOST:80/");
        root.SetSetting("fail", c.key, "0");
        EXPECT_TRUE(same(l, c.link)) << text(l);
        EXPECT_TRUE(same(u, c.shortcut)) << text(u);
        // A file is left behind exactly when Save answered S_OK.
        EXPECT_EQ(win::GetFileAttributesA(lnk.c_str()) != win::INVALID_FILE_ATTRIBUTES, l.save == ok);
        EXPECT_EQ(win::GetFileAttributesA(url.c_str()) != win::INVALID_FILE_ATTRIBUTES, u.save == ok);
    }
    // With every switch off again, both shortcuts are made.
    EXPECT_EQ(MakeShellLink(lnk, link).save, ok);
    EXPECT_EQ(MakeInternetShortcut(url, "http://WINHOST:80/").save, ok);
}

}  // namespace
