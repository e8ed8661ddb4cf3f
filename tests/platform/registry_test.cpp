// The registry: values of every type, names without regard to case,
// enumeration order, deletion rules, rights and atomic saving.
#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/win.h"
#include "support/faultharness.h"
#include "support/testroot.h"

namespace {

using win::BYTE;
using win::DWORD;
using win::HKEY;

class RegistryTest : public ::testing::Test {
protected:
    TestRoot root;

    // Calls RegCreateKeyExA with KEY_ALL_ACCESS and a non-volatile key, and passes the optional
    // disposition through. A non-zero result is recorded as a test failure tagged with the subkey
    // name, but the test goes on. The handle starts as nullptr, so the caller gets that handle
    // unless the call wrote one.
    HKEY Create(HKEY parent, const char* sub, DWORD* disposition = nullptr) {
        HKEY k = nullptr;
        EXPECT_EQ(win::RegCreateKeyExA(parent, sub, 0, nullptr, win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS,
                                       nullptr, &k, disposition),
                  0)
            << sub;
        return k;
    }
    // Returns the raw text of system.reg in the test root's host directory. The tests use it to
    // check the saved format and to compare the file before and after a failed save.
    std::string Reg() { return ReadHostFile(root.HostDir() + "/system.reg"); }
};

// One row of the round-trip table: the type and bytes given to RegSetValueExA, and the bytes a
// query must return. The two byte strings differ where the registry adds terminators.
struct Typed {
    DWORD type;
    std::string data;
    std::string queried;  // what a query hands back
};

// Queries a value in two calls. The first passes a null buffer only to learn the size; any error
// there gives "<missing>", so callers can compare absence like a value. The second call reads into
// a buffer of that size, and the value is returned as exactly `got` bytes, so embedded and
// trailing NULs are kept, e.g. "x" stored with its terminator comes back as "x\0" of length 2.
std::string Query(HKEY k, const char* name, DWORD* type) {
    DWORD size = 0;
    if (win::RegQueryValueExA(k, name, nullptr, type, nullptr, &size) != 0) return "<missing>";
    // One byte more than needed, so a zero-sized value such as REG_NONE still gets a buffer with a
    // real data() pointer. The 0xEE fill makes any byte the query did not write show up in a
    // mismatch.
    std::vector<BYTE> buf(size + 1, 0xEE);
    DWORD got = size;
    EXPECT_EQ(win::RegQueryValueExA(k, name, nullptr, type, buf.data(), &got), 0);
    // The read must report the same size the size-only query reported.
    EXPECT_EQ(got, size);
    return std::string(reinterpret_cast<char*>(buf.data()), got);
}

// Sets eleven values of every kind, then reads them twice: once from the live registry, and once
// after ResetMachine, so the values then come from the saved file. Last it checks a few lines of
// the saved text.
TEST_F(RegistryTest, EveryValueTypeRoundTrips) {
    // Built with an explicit length of 14, because a plain literal would stop at the first
    // embedded NUL.
    const std::string multi("first\0second\0\0", 14);
    // Rows where data and queried differ: the REG_SZ without a terminator gets one NUL added (13
    // bytes set, 14 read), and the one-string REG_MULTI_SZ gets a second closing NUL. REG_NONE
    // stores zero bytes.
    const Typed values[] = {
        {win::REG_SZ, std::string("text\0", 5), std::string("text\0", 5)},
        {win::REG_SZ, std::string("quote \" back \\ [x]\0", 20), std::string("quote \" back \\ [x]\0", 20)},
        {win::REG_SZ, std::string("two\r\nlines\0", 11), std::string("two\r\nlines\0", 11)},
        {win::REG_SZ, "no terminator", std::string("no terminator\0", 14)},
        {win::REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15), std::string("%SystemRoot%\\x\0", 15)},
        {win::REG_BINARY, std::string("\x00\x01\xff\x7f", 4), std::string("\x00\x01\xff\x7f", 4)},
        {win::REG_DWORD, std::string("\xef\xbe\xad\xde", 4), std::string("\xef\xbe\xad\xde", 4)},
        {win::REG_MULTI_SZ, multi, multi},
        {win::REG_MULTI_SZ, std::string("one\0", 4), std::string("one\0\0", 5)},
        {win::REG_NONE, "", ""},
        {win::REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8),
         std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
    };
    HKEY k = Create(win::HKEY_CURRENT_USER, "Software\\Types");
    // Value names are v0 to v10 by row index. The file checks at the end rely on v0, v6 and v7
    // being rows 0, 6 and 7.
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        std::string name = "v" + std::to_string(i);
        ASSERT_EQ(win::RegSetValueExA(k, name.c_str(), 0, values[i].type,
                                      reinterpret_cast<const BYTE*>(values[i].data.data()),
                                      static_cast<DWORD>(values[i].data.size())),
                  0);
    }
    win::RegCloseKey(k);
    // Pass 0 reads what is in memory; pass 1 proves that the saved file alone restores every type
    // and byte.
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass reads the saved file afresh.
        if (pass) win::testing::ResetMachine();
        ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "Software\\Types", 0, win::KEY_READ, &k), 0);
        for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
            std::string name = "v" + std::to_string(i);
            // Starts at 99, a number no row uses, so a query that never sets the type fails the
            // type check.
            DWORD type = 99;
            EXPECT_EQ(Query(k, name.c_str(), &type), values[i].queried) << name << " pass " << pass;
            EXPECT_EQ(type, values[i].type) << name;
        }
        win::RegCloseKey(k);
    }
    std::string text = Reg();
    // rfind from position 0 matches only at the start, so the file must begin with the REGEDIT4
    // header line.
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
    // The string value is saved quoted and without its terminator, directly under its key's header
    // line.
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Types]\n\"v0\"=\"text\"\n"), std::string::npos);
    // A REG_DWORD is saved in the dword: form, not as a list of hex bytes.
    EXPECT_NE(text.find("\"v6\"=dword:deadbeef\n"), std::string::npos);
    // A REG_MULTI_SZ is saved as hex(7) with all 14 bytes, every NUL included.
    EXPECT_NE(text.find("\"v7\"=hex(7):66,69,72,73,74,00,73,65,63,6f,6e,64,00,00\n"), std::string::npos);
}

// Checks the size protocol of RegQueryValueExA: a short buffer reports the needed size, and a
// missing name gives ERROR_FILE_NOT_FOUND.
TEST_F(RegistryTest, QueriesReportTheNeededSize) {
    HKEY k = Create(win::HKEY_CURRENT_USER, "Software\\Sizes");
    const char text[] = "0123456789";
    ASSERT_EQ(win::RegSetValueExA(k, "s", 0, win::REG_SZ, reinterpret_cast<const BYTE*>(text), 11), 0);
    char buf[32];
    // A size of 4 is below the 11 stored bytes. The call must fail with ERROR_MORE_DATA and write
    // 11, the size it needs, back into size.
    DWORD size = 4, type = 0;
    EXPECT_EQ(win::RegQueryValueExA(k, "s", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size),
              static_cast<win::LONG>(win::ERROR_MORE_DATA));
    EXPECT_EQ(size, 11u);
    size = sizeof buf;
    // Asking for "S" finds the value set as "s", because value names ignore case.
    EXPECT_EQ(win::RegQueryValueExA(k, "S", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), 0);
    EXPECT_STREQ(buf, text);
    // A missing value is reported even when only its size is asked for.
    EXPECT_EQ(win::RegQueryValueExA(k, "absent", nullptr, &type, nullptr, &size),
              static_cast<win::LONG>(win::ERROR_FILE_NOT_FOUND));
    win::RegCloseKey(k);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirSpelling) {
    DWORD disposition = 0;
    // The first create makes all three levels and reports REG_CREATED_NEW_KEY.
    HKEY k = Create(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\MyMaker\\Product", &disposition);
    EXPECT_EQ(disposition, win::REG_CREATED_NEW_KEY);
    // Two bytes: "x" and its terminator.
    ASSERT_EQ(win::RegSetValueExA(k, "DisplayName", 0, win::REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), 0);
    win::RegCloseKey(k);
    // The same path in other cases opens the existing key instead of making a second one.
    k = Create(win::HKEY_LOCAL_MACHINE, "software\\MYMAKER\\product", &disposition);
    EXPECT_EQ(disposition, win::REG_OPENED_EXISTING_KEY);
    DWORD type;
    EXPECT_EQ(Query(k, "DISPLAYNAME", &type), std::string("x\0", 2));
    char name[64];
    DWORD len = sizeof name;
    // Enumeration gives the name as it was first spelled, not as it was queried. len comes back as
    // the character count without the terminator, 11 for "DisplayName".
    EXPECT_EQ(win::RegEnumValueA(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "DisplayName");
    EXPECT_EQ(len, 11u);
    win::RegCloseKey(k);
    HKEY maker;
    // The middle key is found by a lowercase path. Its subkey is listed as "Product", the spelling
    // from the first create, not "product" from the second.
    ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "Software\\mymaker", 0, win::KEY_READ, &maker), 0);
    len = sizeof name;
    EXPECT_EQ(win::RegEnumKeyExA(maker, 0, name, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "Product");
    win::RegCloseKey(maker);
}

// Keys and values share one ordering: names compared without regard to case, whatever order they
// were made in.
TEST_F(RegistryTest, EnumerationIsSortedWithoutRegardToCase) {
    HKEY k = Create(win::HKEY_CURRENT_USER, "Software\\Order");
    // Each name is made both as a subkey and as a DWORD value, in scrambled order.
    for (const char* n : {"b", "A", "_x", "C", "a1"}) {
        win::RegCloseKey(Create(k, n));
        ASSERT_EQ(win::RegSetValueExA(k, n, 0, win::REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4), 0);
    }
    std::vector<std::string> keys, values;
    // Eight bytes is enough for the longest name here, two characters plus a terminator.
    char name[8];
    // Enumerates by rising index until ERROR_NO_MORE_ITEMS. Any other error stops the test.
    for (DWORD i = 0;; ++i) {
        DWORD len = sizeof name;
        win::LONG rc = win::RegEnumKeyExA(k, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == static_cast<win::LONG>(win::ERROR_NO_MORE_ITEMS)) break;
        ASSERT_EQ(rc, 0);
        keys.push_back(name);
    }
    for (DWORD i = 0;; ++i) {
        DWORD len = sizeof name;
        win::LONG rc = win::RegEnumValueA(k, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == static_cast<win::LONG>(win::ERROR_NO_MORE_ITEMS)) break;
        ASSERT_EQ(rc, 0);
        values.push_back(name);
    }
    // "A" comes before "a1" because it is a prefix of it. "_x" comes last, which fits a comparison
    // in upper case, where '_' follows 'Z' in ASCII.
    const std::vector<std::string> expected = {"A", "a1", "b", "C", "_x"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(values, expected);
    // A length of 2 holds one character and a terminator. Index 1 is "a1", which needs 3, so the
    // call must give ERROR_MORE_DATA.
    DWORD len = 2;
    EXPECT_EQ(win::RegEnumKeyExA(k, 1, name, &len, nullptr, nullptr, nullptr, nullptr),
              static_cast<win::LONG>(win::ERROR_MORE_DATA));
    DWORD subkeys = 0, count = 0, maxSub = 0;
    EXPECT_EQ(win::RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &count, nullptr, nullptr,
                                    nullptr, nullptr),
              0);
    EXPECT_EQ(subkeys, 5u);
    EXPECT_EQ(count, 5u);
    // The longest subkey name is counted without its terminator: 2 for "a1" or "_x".
    EXPECT_EQ(maxSub, 2u);
    win::RegCloseKey(k);
}

// Checks the delete rules: a key with subkeys cannot be deleted, names ignore case, a second
// delete finds nothing, and an open handle to a deleted key reports ERROR_KEY_DELETED.
TEST_F(RegistryTest, DeletingRules) {
    HKEY parent = Create(win::HKEY_CURRENT_USER, "Software\\Parent");
    HKEY child = Create(parent, "Child");
    // Parent still has Child beneath it, so deleting Parent is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(win::RegDeleteKeyA(win::HKEY_CURRENT_USER, "Software\\Parent"),
              static_cast<win::LONG>(win::ERROR_ACCESS_DENIED));
    // Deletes relative to the parent handle, with the name in another case.
    EXPECT_EQ(win::RegDeleteKeyA(parent, "child"), 0);
    EXPECT_EQ(win::RegDeleteKeyA(parent, "child"), static_cast<win::LONG>(win::ERROR_FILE_NOT_FOUND));
    DWORD type;
    // The child handle is still open. It now fails with ERROR_KEY_DELETED, even for a size-less
    // query, rather than with a missing-value error.
    EXPECT_EQ(win::RegQueryValueExA(child, "x", nullptr, &type, nullptr, nullptr),
              static_cast<win::LONG>(win::ERROR_KEY_DELETED));
    win::RegCloseKey(child);
    ASSERT_EQ(win::RegSetValueExA(parent, "v", 0, win::REG_SZ, reinterpret_cast<const BYTE*>("1"), 2), 0);
    // Deleting a value also ignores case, and a second delete of it reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(win::RegDeleteValueA(parent, "V"), 0);
    EXPECT_EQ(win::RegDeleteValueA(parent, "V"), static_cast<win::LONG>(win::ERROR_FILE_NOT_FOUND));
    win::RegCloseKey(parent);
    // With the child and the value gone, Parent can be deleted by a path in other case, and
    // opening it afterwards fails.
    EXPECT_EQ(win::RegDeleteKeyA(win::HKEY_CURRENT_USER, "Software\\PARENT"), 0);
    HKEY gone;
    EXPECT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "Software\\Parent", 0, win::KEY_READ, &gone),
              static_cast<win::LONG>(win::ERROR_FILE_NOT_FOUND));
}

// With the administrator setting at 0, every write under HKEY_LOCAL_MACHINE is refused, but reads
// and the user's own hive still work.
TEST_F(RegistryTest, MachineKeysNeedAnAdministrator) {
    root.SetSetting("user", "administrator", "0");
    HKEY k = nullptr;
    // Making a new machine key is refused, not only writing values.
    EXPECT_EQ(win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                   nullptr, &k, nullptr),
              static_cast<win::LONG>(win::ERROR_ACCESS_DENIED));
    // Asking for write access to an existing machine key is refused, while query access to the
    // same key succeeds.
    EXPECT_EQ(win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                                 win::KEY_WRITE, &k),
              static_cast<win::LONG>(win::ERROR_ACCESS_DENIED));
    ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                                 win::KEY_QUERY_VALUE, &k),
              0);
    DWORD type;
    // The seeded value is 17 bytes, its terminator included.
    EXPECT_EQ(Query(k, "ProgramFilesDir", &type), std::string("C:\\Program Files\0", 17));
    // The handle has query access only, so setting a value through it is refused.
    EXPECT_EQ(win::RegSetValueExA(k, "x", 0, win::REG_SZ, reinterpret_cast<const BYTE*>("1"), 2),
              static_cast<win::LONG>(win::ERROR_ACCESS_DENIED));
    win::RegCloseKey(k);
    EXPECT_EQ(win::RegDeleteKeyA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
              static_cast<win::LONG>(win::ERROR_ACCESS_DENIED));
    // The file exists, so the refusal below comes from the registry write a delayed move needs,
    // not from a missing source.
    WriteHostFile(root.HostDir() + "/drive_c/f.txt", "x");
    EXPECT_FALSE(win::MoveFileExA("C:\\f.txt", nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    // The user's own keys stay writable.
    win::RegCloseKey(Create(win::HKEY_CURRENT_USER, "Software\\Mine"));
}

// A value set that meets a failure at any call of reading or saving the
// registry answers the error's code and leaves system.reg exactly as it was,
// with nothing beside it; else the value is there.
TEST_F(RegistryTest, FailedSaveLeavesThePreviousRegistry) {
    // Key and value are made before the plan, so every failed attempt can check that "kept"
    // survived.
    HKEY k = Create(win::HKEY_CURRENT_USER, "Software\\Safe");
    ASSERT_EQ(win::RegSetValueExA(k, "kept", 0, win::REG_SZ, reinterpret_cast<const BYTE*>("yes"), 4), 0);
    // The plan's state is a pair: the registry text and the names of temporary files. Comparing it
    // shows both a changed file and leftovers.
    faults::Plan<std::pair<std::string, std::vector<std::string>>> plan;
    // These three errno values are the injected errors; `failed` maps each one to the Windows code
    // the call must return.
    plan.errnums = {ENOSPC, EACCES, EIO};
    // Undoes a successful run by deleting "lost", so a later attempt sets it anew.
    plan.restore = [&] { win::RegDeleteValueA(k, "lost"); };
    // The registry file and the temporary files beside it.
    plan.state = [&] {
        std::vector<std::string> leftovers;
        // Gathers every name in the host directory that contains ".tmp". If the directory cannot
        // be opened, the list stays empty.
        if (DIR* d = ::opendir(root.HostDir().c_str())) {
            while (struct dirent* e = ::readdir(d))
                if (std::strstr(e->d_name, ".tmp")) leftovers.push_back(e->d_name);
            ::closedir(d);
        }
        return std::make_pair(Reg(), leftovers);
    };
    plan.run = [&] {
        // Sets "lost" to "no" and its terminator (3 bytes), returning the registry code as an int
        // for the plan.
        return static_cast<int>(win::RegSetValueExA(k, "lost", 0, win::REG_SZ, reinterpret_cast<const BYTE*>("no"), 3));
    };
    plan.succeeded = [&] {
        DWORD type;
        EXPECT_EQ(Query(k, "lost", &type), std::string("no", 3));
    };
    plan.failed = [&](int result, const faults::Injection& injection) {
        // ENOSPC gives ERROR_DISK_FULL, EACCES gives ERROR_ACCESS_DENIED, and any other errno, EIO
        // here, gives ERROR_GEN_FAILURE.
        const win::DWORD expected = injection.errnum == ENOSPC   ? win::ERROR_DISK_FULL
                                    : injection.errnum == EACCES ? win::ERROR_ACCESS_DENIED
                                                                 : win::ERROR_GEN_FAILURE;
        EXPECT_EQ(result, static_cast<int>(expected));
        DWORD type;
        // A failed set leaves "lost" absent, and the earlier "kept" stays readable with its 4
        // bytes.
        EXPECT_EQ(Query(k, "lost", &type), "<missing>");
        EXPECT_EQ(Query(k, "kept", &type), std::string("yes", 4));
    };
    // The tally counts failures by kind of operation. The loop below needs at least one failure of
    // each of the four kinds.
    faults::Tally tally = faults::FailEveryCall(plan);
    // Reading the registry, opening, writing and replacing its file all
    // failed somewhere.
    for (win::testing::Op op :
         {win::testing::Op::Read, win::testing::Op::Open, win::testing::Op::Write, win::testing::Op::Rename})
        EXPECT_GT(tally.failedByKind[op], 0) << static_cast<int>(op);
    win::RegCloseKey(k);

    // The RegistryWrite switch makes registry writes return the given code. Reopening the existing
    // key still succeeds, and the set returns exactly 5.
    root.SetSetting("fail", "RegistryWrite", "5");
    k = Create(win::HKEY_CURRENT_USER, "Software\\Safe");
    EXPECT_EQ(win::RegSetValueExA(k, "x", 0, win::REG_SZ, reinterpret_cast<const BYTE*>("1"), 2), 5);
    win::RegCloseKey(k);
}

// Another process replaces system.reg by writing a .new file and renaming it over the old one. The
// next open must see the new content.
TEST_F(RegistryTest, ChangesByOthersAreSeen) {
    WriteHostFile(root.HostDir() + "/system.reg.new",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"Wrapped\"=hex:01,02,\\\n  03,04\n"
                  "@=\"default\"\n");
    // rename replaces the old file in one step, so there is never a moment without a system.reg.
    ASSERT_EQ(::rename((root.HostDir() + "/system.reg.new").c_str(), (root.HostDir() + "/system.reg").c_str()), 0);
    HKEY k;
    ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, win::KEY_READ, &k), 0);
    DWORD type;
    // The hex line is continued with a backslash and an indented next line. The four bytes must
    // come back joined.
    EXPECT_EQ(Query(k, "Wrapped", &type), "\x01\x02\x03\x04");
    // A null name reads the "@" default value. As a REG_SZ it comes back with its terminator.
    EXPECT_EQ(Query(k, nullptr, &type), std::string("default\0", 8));
    win::RegCloseKey(k);
}

// MoveFileExA with MOVEFILE_DELAY_UNTIL_REBOOT only records the operation in
// PendingFileRenameOperations. The files stay where they are.
TEST_F(RegistryTest, DelayedMovesAreRecorded) {
    WriteHostFile(root.HostDir() + "/drive_c/a.txt", "a");
    WriteHostFile(root.HostDir() + "/drive_c/b.txt", "b");
    EXPECT_TRUE(win::MoveFileExA("C:\\a.txt", nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(
        win::MoveFileExA("c:\\b.txt", "C:\\c.txt", win::MOVEFILE_DELAY_UNTIL_REBOOT | win::MOVEFILE_REPLACE_EXISTING));
    // A missing source is refused with ERROR_FILE_NOT_FOUND and adds nothing to the list.
    EXPECT_FALSE(win::MoveFileExA("C:\\none.txt", nullptr, win::MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    HKEY k;
    ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                                 win::KEY_QUERY_VALUE, &k),
              0);
    DWORD type;
    EXPECT_EQ(Query(k, "PendingFileRenameOperations", &type),
              std::string("\\??\\C:\\a.txt\0\0\\??\\c:\\b.txt\0!\\??\\C:\\c.txt\0\0", 42));
    EXPECT_EQ(type, win::REG_MULTI_SZ);
    win::RegCloseKey(k);
    // Marking a file for deletion leaves it on disk until a restart.
    EXPECT_TRUE(HostFileExists(root.HostDir() + "/drive_c/a.txt"));
}

}  // namespace
