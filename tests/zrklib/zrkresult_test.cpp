// Result records, their owning lists and iterators, the header record lists,
// the status mapping and the dump.
#include "federation/zrk/zrklib/zrkresult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>

#include "support/testroot.h"

namespace {

class ZRKResultTest : public ::testing::Test {
protected:
    // Reads the log, giving an empty string when the file is absent.
    std::string Log() {
        std::string p = root_.HostPath("C:\\WINDOWS\\kxtzrk.log");
        std::string text = HostFileExists(p) ? ReadHostFile(p) : std::string();
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());  // text-mode line ends
        return text;
    }
    TestRoot root_;
};

// The logged line is any 19 characters, then "(file:line) ZRKResult:", then code, name, version,
// subject, description and size, separated by commas.
TEST_F(ZRKResultTest, LoggingConstructorStoresAndLogs) {
    ZRKResult r(12, "pkg", "1.2", "other", "A package", 345, "zrkselect.cpp", 77);
    EXPECT_EQ(12, r.code);
    EXPECT_STREQ("pkg", r.name);
    EXPECT_STREQ("1.2", r.version);
    EXPECT_STREQ("other", r.subject);
    EXPECT_STREQ("A package", r.description);
    EXPECT_EQ(345, r.size);
    EXPECT_TRUE(std::regex_match(
        Log(), std::regex(".{19} \\(zrkselect\\.cpp:77\\) ZRKResult: 12,pkg,1\\.2,other,A package,345\r?\n")))
        << Log();
}

// Null texts are stored as empty strings and leave their log fields empty. Texts holding '%' reach
// the log unchanged rather than being read as format conversions.
TEST_F(ZRKResultTest, NullTextsGiveEmptyFields) {
    ZRKResult r(7, nullptr, nullptr, nullptr, nullptr, 0, "f.cpp", 1);
    for (const String* s : {&r.name, &r.version, &r.subject, &r.description}) {
        EXPECT_EQ(0u, s->Length());
        EXPECT_STREQ("", static_cast<const char*>(*s));
    }
    EXPECT_NE(std::string::npos, Log().find("ZRKResult: 7,,,,,0\n"));
    // A text with a conversion in it is written as it stands.
    ZRKResult p(4, "%s%d", nullptr, "C:\\100%\\x", nullptr, 0, "f.cpp", 2);
    EXPECT_NE(std::string::npos, Log().find("ZRKResult: 4,%s%d,,C:\\100%\\x,,0"));
}

// Add copies the record. Changing r after Add, or letting r go out of scope, leaves the stored
// record at "a" with code 0, and Add through a pointer stores a record at a different address.
// Item gives null for indexes 2 and -1. A null pointer is refused and leaves the length at 2.
TEST_F(ZRKResultTest, ListKeepsItsOwnCopies) {
    ZRKResultList list(0);
    {
        ZRKResult r(0, "a", "1", nullptr, nullptr, 0, "f.cpp", 1);
        ASSERT_EQ(0, list.Add(r));
        r.name = "changed";
        r.code = 9;
    }
    ZRKResult second(13, "b", "2", "s", "d", 5, "f.cpp", 2);
    ASSERT_EQ(0, list.Add(&second));
    EXPECT_EQ(2, list.Length());
    ASSERT_NE(nullptr, list.Item(0));
    EXPECT_STREQ("a", list.Item(0)->name);
    EXPECT_EQ(0, list.Item(0)->code);
    EXPECT_NE(&second, list.Item(1));
    EXPECT_STREQ("s", list.Item(1)->subject);
    EXPECT_EQ(nullptr, list.Item(2));
    EXPECT_EQ(nullptr, list.Item(-1));
    EXPECT_EQ(LIB_ERR_ARGUMENT, list.Add(static_cast<const ZRKResult*>(nullptr)));
    EXPECT_EQ(2, list.Length());
}

// Counts the records a list releases.
class CountingList : public ZRKResultList {
public:
    // deleted points to a counter owned by the caller.
    explicit CountingList(int* deleted) : ZRKResultList(0), deleted_(deleted) {}
    // Clears here so elements are freed through this class's DeleteElement. Once the base
    // destructor runs, a virtual call there would reach only the base version and nothing would be
    // counted.
    ~CountingList() override { Clear(); }

protected:
    void DeleteElement(void* element) override {
        if (element != nullptr) ++*deleted_;
        ZRKResultList::DeleteElement(element);
    }

private:
    int* deleted_;
};

// Remove(2) frees its record at once (1). Destroying the list frees the other four, giving 5: each
// record is freed exactly once.
TEST_F(ZRKResultTest, DestroyingAListFreesEveryRecordOnce) {
    int deleted = 0;
    {
        CountingList list(&deleted);
        ZRKResult r;
        for (int i = 0; i < 5; ++i) {
            r.code = i;
            ASSERT_EQ(0, list.Add(r));
        }
        ASSERT_EQ(0, list.Remove(2));
        EXPECT_EQ(1, deleted);
    }
    EXPECT_EQ(5, deleted);
}

// A list made with 0 slots gives an iterator with no slot, whose Next returns null with status
// NOSLOT. With 1 slot, it takes the slot and second gets none. When both go out of scope the slot
// frees, so again can iterate. Next hands out copies, not the list's records.
TEST_F(ZRKResultTest, IteratorYieldsCopiesThroughItsSlot) {
    ZRKResultList none(0);
    ZRKResult r;
    r.name = "x";
    none.Add(r);
    ZRKResultIterator noSlot(none);
    EXPECT_EQ(nullptr, noSlot.Next());
    EXPECT_EQ(LIB_ERR_NOSLOT, noSlot.GetStatus());

    ZRKResultList one(1);
    const char* names[] = {"p", "q", "r"};
    for (const char* n : names) {
        r.name = n;
        one.Add(r);
    }
    {
        ZRKResultIterator it(one);
        ZRKResultIterator second(one);
        EXPECT_EQ(nullptr, second.Next());
        for (int i = 0; i < 3; ++i) {
            ZRKResult* got = it.Next();
            ASSERT_NE(nullptr, got);
            EXPECT_STREQ(names[i], got->name);
            EXPECT_NE(one.Item(i), got);  // a copy, not the list's record
        }
        EXPECT_EQ(nullptr, it.Next());
    }
    ZRKResultIterator again(one);  // the slot is free again
    ASSERT_NE(nullptr, again.Next());
}

// Dependency, language and file lists keep copies, so later changes to d, l or f do not show in
// the stored items. A null pointer is refused with LIB_ERR_ARGUMENT.
TEST_F(ZRKResultTest, HeaderRecordListsCopyTheirRecords) {
    ZRKDependencyList deps;
    ZRKDependency d;
    d.Name = "base";
    d.Version = "2.0+";
    d.Slave = 1;
    ASSERT_EQ(0, deps.Add(d));
    d.Name = "changed";
    ASSERT_NE(nullptr, deps.Item(0));
    EXPECT_STREQ("base", deps.Item(0)->Name);
    EXPECT_STREQ("2.0+", deps.Item(0)->Version);
    EXPECT_EQ(1, deps.Item(0)->Slave);
    EXPECT_EQ(nullptr, deps.Item(1));
    EXPECT_EQ(LIB_ERR_ARGUMENT, deps.Add(static_cast<const ZRKDependency*>(nullptr)));

    ZRKLanguageList langs;
    ZRKLanguage l;
    l.Langtag = "de";
    l.Name = "app";
    l.Version = "1.0";
    ASSERT_EQ(0, langs.Add(&l));
    l.Langtag = "fr";
    EXPECT_STREQ("de", langs.Item(0)->Langtag);
    EXPECT_STREQ("app", langs.Item(0)->Name);

    ZRKFileList files;
    ZRKFileEntry f;
    f.Name = "C:\\app\\x.dll";
    f.Mode = 0644;
    f.SHASum = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    ASSERT_EQ(0, files.Add(f));
    f.Mode = 0;
    EXPECT_EQ(0644, files.Item(0)->Mode);
    EXPECT_STREQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", files.Item(0)->SHASum);
    EXPECT_TRUE(files.Item(0)->IsValid());
}

// Statuses 0 and 1 pass through, and every other value, negatives included, maps to 31. Each
// mapping to 31 logs a ZRK_ERR_INTERNAL line, and 4 rows map there.
TEST_F(ZRKResultTest, StatusMapping) {
    const struct {
        int32_t status;
        int32_t expected;
    } rows[] = {{0, 0}, {1, 1}, {2, 31}, {3, 31}, {6, 31}, {-1, 31}};
    for (const auto& r : rows) EXPECT_EQ(r.expected, ZRKResultFromStatus(r.status)) << r.status;
    std::string log = Log();
    size_t count = 0;
    for (size_t p = log.find("ZRK_ERR_INTERNAL\n"); p != std::string::npos; p = log.find("ZRK_ERR_INTERNAL\n", p + 1)) {
        ++count;
    }
    EXPECT_EQ(4u, count);
}

// Dumps into a temporary file, rewinds it and reads every byte back into a string.
std::string Dump(ZRKResultList& list) {
    FILE* f = tmpfile();
    ZRKDumpResults(f, &list);
    std::string out;
    rewind(f);
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// Each line is the code's prefix, then "name version, subject, description, size". Codes 37 and -1
// get no prefix.
TEST_F(ZRKResultTest, DumpPrefixes) {
    const struct {
        int32_t code;
        const char* prefix;
        // clang-format off
    } rows[] = {
        {0, "ZRK_ERR_OK: "},           {5, "ZRK_ERR_CORRUPT: "},      {6, "ZRK_ERR_UNSUPPORTED :"},
        {7, "ZRK_ERR_NOTFOUND :"},     {12, "ZRK_ERR_DEPENDENCY: "},  {16, "ZRK_ERR_BUSY: "},
        {18, "ZRK_ERR_NODEVICEL :"},   {19, "ZRK_ERR_NOLANGUAGE :"},  {20, "ZRK_ERR_NOSPACE :"},
        {22, "ZRK_ERR_ROLLBACKFAIL: "}, {23, "ZRK_ERR_EXISTSL "},     {31, "ZRK_ERR_INTERNAL: "},
        {36, "ZRK_ERR_BUNDLE: "},      {37, ""},                      {-1, ""},
    };
    // clang-format on
    for (const auto& r : rows) {
        // A fresh list per row keeps each dump to a single line.
        ZRKResultList list(0);
        ZRKResult rec;
        rec.code = r.code;
        rec.name = "n";
        rec.version = "v";
        rec.subject = "s";
        rec.description = "d";
        rec.size = 3;
        list.Add(rec);
        EXPECT_EQ(std::string(r.prefix) + "n v, s, d, 3\n", Dump(list)) << r.code;
    }
    // The first Add stores a default record: code 0, empty texts, size 0. Changing a afterwards
    // does not alter it, and the dump lists both records in the order added.
    ZRKResultList two(0);
    ZRKResult a;
    two.Add(a);
    a.code = 12;
    a.name = "x";
    two.Add(a);
    EXPECT_EQ("ZRK_ERR_OK:  , , , 0\nZRK_ERR_DEPENDENCY: x , , , 0\n", Dump(two));
}

}  // namespace
