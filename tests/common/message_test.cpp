/*
 * Tests message catalogues. MessageLookup reads a key from an ini-style .loc file into the message
 * cache and keeps what it first read. It falls back to the default text for a missing file,
 * section or key, or for a null or empty argument. A read that gives no section, or that fails, is
 * tried again at the next look-up, and texts once read outlive the file. MessageExpand fills
 * numbered placeholders such as %1 and sequential %s, %d and %c from an argument array, with \%
 * giving a literal %, and it fails with an empty result when a placeholder lacks its argument.
 * MessageFormat does a look-up and then an expansion.
 */
#include "common/message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/strings.h"
#include "library_testenv.h"
#include "support/faultharness.h"

namespace {

const char kCatalogue[] = "C:\\media\\setup_en.loc";

class MessageTest : public LibraryTestEnv {
protected:
    void SetUp() override {
        LibraryTestEnv::SetUp();
        // The catalogue lives in C:\media, which must exist before the write.
        win::_mkdir("C:\\media");
        ASSERT_TRUE(WriteWinFile(kCatalogue,
                                 "[install]\n"
                                 "SID_HELLO=Hello\n"
                                 "SID_COPY=Copy %1 to %2\n"
                                 "SID_EMPTY=\n"
                                 "[other]\n"
                                 "SID_HELLO=Elsewhere\n"));
    }
};

}  // namespace

TEST_F(MessageTest, LookupTable) {
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* path;
        const char* want;
    } cases[] = {
        {"install", "SID_HELLO", "dflt", kCatalogue, "Hello"},
        {"INSTALL", "sid_hello", "dflt", kCatalogue, "Hello"},
        {"other", "SID_HELLO", "dflt", kCatalogue, "Elsewhere"},
        {"install", "SID_EMPTY", "dflt", kCatalogue, ""},
        {"install", "SID_MISSING", "dflt", kCatalogue, "dflt"},
        {"install", "SID_MISSING", nullptr, kCatalogue, ""},
        {"install", "SID_HELLO", nullptr, "C:\\media\\setup_xx.loc", ""},
        {nullptr, "SID_HELLO", "dflt", kCatalogue, "dflt"},
        {"", "SID_HELLO", "dflt", kCatalogue, "dflt"},
        {"install", nullptr, "dflt", kCatalogue, "dflt"},
        {"install", "", "dflt", kCatalogue, "dflt"},
        {"install", "SID_HELLO", "dflt", nullptr, "dflt"},
        {"install", "SID_HELLO", "dflt", "", "dflt"},
    };
    for (const Case& c : cases) {
        // Never null. Section and key match case-insensitively, and a null default comes back as
        // "".
        const char* got = MessageLookup(c.section, c.key, c.def, c.path);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want) << (c.section ? c.section : "(null)") << "/" << (c.key ? c.key : "(null)");
    }
}

TEST_F(MessageTest, CatalogueIsReadOnceAndFrozen) {
    EXPECT_STREQ(MessageLookup("install", "SID_HELLO", "d", kCatalogue), "Hello");
    ASSERT_TRUE(WriteWinFile(kCatalogue, "[install]\nSID_HELLO=Changed\nSID_NEW=New\n"));
    // Also through the profile functions, which reload changed files: the
    // message cache is a separate one.
    char buf[64];
    ProfileGetString("install", "SID_HELLO", "", buf, sizeof buf, kCatalogue);
    EXPECT_STREQ(buf, "Changed");
    // The cache still answers from the first read, so neither the changed value nor the new key is
    // seen.
    EXPECT_STREQ(MessageLookup("install", "SID_HELLO", "d", kCatalogue), "Hello");
    EXPECT_STREQ(MessageLookup("install", "SID_NEW", "d", kCatalogue), "d");
}

// A read that gives nothing freezes nothing: the next look-up reads the
// file again, and from the read that gives a section on it is frozen.
TEST_F(MessageTest, ACatalogueThatGaveNoSectionIsReadAgain) {
    const char kLater[] = "C:\\media\\setup_de.loc";
    struct Case {
        const char* why;
        const char* first;  // the file at the first look-up; null: none
    };
    const Case cases[] = {
        {"no file yet", nullptr},
        {"a file without a section", "SID_HELLO=Stray\n"},
        {"a file without a line", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from an empty cache and with the file removed from the host directory
        // behind C:\media.
        MessageCacheDelete();
        ASSERT_EQ(MessageCacheCreate(), 1);
        std::filesystem::remove(root_.HostPath(kLater));
        if (c.first) ASSERT_TRUE(WriteWinFile(kLater, c.first));
        EXPECT_STREQ(MessageLookup("install", "SID_HELLO", "d", kLater), "d");
        // Nothing was kept, so a direct load reports 0 as well.
        EXPECT_EQ(MessageCatalogueLoad(kLater), 0);

        ASSERT_TRUE(WriteWinFile(kLater, "[install]\nSID_HELLO=Hallo\n"));
        // This time a section is read and frozen: the rewrite that follows is ignored, and the
        // load then reports 1.
        EXPECT_STREQ(MessageLookup("install", "SID_HELLO", "d", kLater), "Hallo");
        ASSERT_TRUE(WriteWinFile(kLater, "[install]\nSID_HELLO=Changed\n"));
        EXPECT_STREQ(MessageLookup("install", "SID_HELLO", "d", kLater), "Hallo");
        EXPECT_EQ(MessageCatalogueLoad(kLater), 1);
    }
}

// Whichever call of the first read fails, the texts are not lost: a read
// that succeeded holds them from then on, whatever happens to the file, and
// one that failed leaves the catalogue to be read by the next look-up.
TEST_F(MessageTest, AFailedReadIsTriedAgainAndAReadCatalogueNoLongerNeedsTheFile) {
    const std::string text = "[install]\nSID_HELLO=Hello\nSID_COPY=Copy %1 to %2\n";
    // Every text stays readable once the file is gone.
    auto expectHeldWithoutTheFile = [&] {
        ASSERT_EQ(win::remove(kCatalogue), 0);
        EXPECT_STREQ(MessageLookup("install", "SID_HELLO", "d", kCatalogue), "Hello");
        EXPECT_STREQ(MessageLookup("install", "SID_COPY", "d", kCatalogue), "Copy %1 to %2");
    };
    faults::Plan<std::string> plan;
    // restore gives each run a fresh cache and writes the original file back.
    plan.restore = [&] {
        MessageCacheDelete();
        MessageCacheCreate();
        WriteWinFile(kCatalogue, text);
    };
    plan.state = [&] { return ReadWin(kCatalogue); };
    // A load that returned 1 counts as success (0), and any other result as failure.
    plan.run = [] { return MessageCatalogueLoad(kCatalogue) == 1 ? 0 : 1; };
    plan.succeeded = expectHeldWithoutTheFile;
    plan.failed = [&](int, const faults::Injection&) {
        // After a failed load the file is still there, so this look-up reads it afresh; only then
        // is the file removed.
        EXPECT_STREQ(MessageLookup("install", "SID_COPY", "d", kCatalogue), "Copy %1 to %2");
        expectHeldWithoutTheFile();
    };
    faults::Tally tally = faults::FailEveryCall(plan);
    // The open and the read of the file failed the load.
    EXPECT_GT(tally.failedByKind[win::testing::Op::Open], 0);
    EXPECT_GT(tally.failedByKind[win::testing::Op::Read], 0);
}

TEST_F(MessageTest, LoadNeedsAPathAndTheCache) {
    // Null or empty paths load nothing, and a stopped library, which has no cache, loads nothing
    // either.
    EXPECT_EQ(MessageCatalogueLoad(nullptr), 0);
    EXPECT_EQ(MessageCatalogueLoad(""), 0);
    LibraryStop();
    EXPECT_EQ(MessageCatalogueLoad(kCatalogue), 0);
}

TEST_F(MessageTest, NotStartedGivesDefault) {
    LibraryStop();
    // LibraryStop removed the cache, yet a look-up still returns the default, or "" when the
    // default is null.
    ASSERT_EQ(MessageCache(), nullptr);
    EXPECT_STREQ(MessageLookup("install", "SID_HELLO", "dflt", kCatalogue), "dflt");
    EXPECT_STREQ(MessageLookup("install", "SID_HELLO", nullptr, kCatalogue), "");
}

TEST(MessageExpand, Table) {
    struct Case {
        const char* text;
        std::vector<const char*> args;
        int result;
        const char* want;
    } cases[] = {
        {"Copy %1 to %2", {"a", "b"}, 0, "Copy a to b"},
        {"100\\% done", {}, 0, "100% done"},
        {"%x", {"a"}, -1, ""},
        {"%2 before %1", {"a", "b"}, 0, "b before a"},
        {"%s and %s", {"a", "b"}, 0, "a and b"},
        {"%d items in %c", {"3", "box"}, 0, "3 items in box"},
        {"%2 then %s", {"a", "b", "c"}, 0, "b then c"},
        {"%1%s", {"a", "b"}, 0, "ab"},
        {"%4", {"a", "b", "c", "d"}, 0, "d"},
        {"back\\slash", {}, 0, "back\\slash"},
        {"\\\\%1", {"a"}, 0, "\\%1"},
        {"%12 x", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, 0, "122 x"},
        {"%10", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 0, "100"},
        // A placeholder naming an argument that was not supplied.
        {"%3", {"a", "b"}, -1, ""},
        {"%10", {"a", "b"}, -1, ""},
        {"%1", {}, -1, ""},
        {"%s %s %s", {"a", "b"}, -1, ""},
        {"%2 %s", {"a", "b"}, -1, ""},
        // Placeholders that are not placeholders.
        {"%5", {"a", "b", "c", "d", "e"}, -1, ""},
        {"%0", {"a"}, -1, ""},
        {"50%", {}, -1, ""},
        {"", {}, 0, ""},
    };
    // out starts as "junk", so each row shows that it is replaced; a row that returns -1 leaves it
    // empty.
    for (const Case& c : cases) {
        String out("junk");
        // As the rows show, %s, %d and %c take the argument after the last one used, numbered or
        // not. "%2 then %s" gives "b then c", and "%2 %s" with two arguments fails.
        int r = MessageExpand(out, c.text, static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(r, c.result) << c.text;
        EXPECT_STREQ(static_cast<const char*>(out), c.want) << c.text;
    }
}

TEST(MessageExpand, NullTextFails) {
    String out("junk");
    EXPECT_EQ(MessageExpand(out, nullptr, 0, nullptr), -1);
    // A null text fails and still empties out.
    EXPECT_EQ(out.Length(), 0u);
}

TEST(MessageExpand, ArgumentsAsParameters) {
    String out;
    EXPECT_EQ(MessageExpandArgs(out, "%2-%1", "x", "y"), 0);
    EXPECT_STREQ(static_cast<const char*>(out), "y-x");
    // Too few arguments for the text gives -1 and an empty result.
    EXPECT_EQ(MessageExpandArgs(out, "%2-%1", "x"), -1);
    EXPECT_STREQ(static_cast<const char*>(out), "");
    EXPECT_EQ(MessageExpandArgs(out, "plain"), 0);
    EXPECT_STREQ(static_cast<const char*>(out), "plain");
}

TEST_F(MessageTest, FormatLooksUpThenExpands) {
    String out;
    // The extra arguments fill the placeholders of the looked-up text, or of the default when the
    // key is missing. A text without placeholders ignores them.
    MessageFormat(out, "install", "SID_COPY", "d", kCatalogue, "a", "b");
    EXPECT_STREQ(static_cast<const char*>(out), "Copy a to b");
    MessageFormat(out, "install", "SID_HELLO", "d", kCatalogue, "a");
    EXPECT_STREQ(static_cast<const char*>(out), "Hello");
    MessageFormat(out, "install", "SID_MISSING", "Default %1", kCatalogue, "a");
    EXPECT_STREQ(static_cast<const char*>(out), "Default a");
    // A text without "%" is taken as it stands, backslashes included.
    MessageFormat(out, "install", "SID_MISSING", "50\\50", kCatalogue);
    EXPECT_STREQ(static_cast<const char*>(out), "50\\50");
    // Too few arguments: empty.
    MessageFormat(out, "install", "SID_COPY", "d", kCatalogue, "a");
    EXPECT_STREQ(static_cast<const char*>(out), "");
}
