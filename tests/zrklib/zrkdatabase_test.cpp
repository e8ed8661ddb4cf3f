// The package database: the kxtzrk.db file format, the lazy indexes, look-ups,
// dependency checks, patch merging, and loading and saving the installed
// database without ever losing the file's records.
#include "federation/zrk/zrklib/zrkdatabase.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/win.h"
#include "support/faultharness.h"
#include "support/testroot.h"

namespace fs = std::filesystem;

namespace {

// The installed database's Windows path; DbHost maps it into the test root.
const char* const kDbWin = "C:\\WINDOWS\\kxtzrk.db";

// Appends a child element, adds a text node only when text is given, and returns the element so
// callers can nest more elements under it.
XmlNode* Text(XmlNode* parent, const char* name, const char* text) {
    XmlNode* element = parent->AppendNew(XmlNodeKind::Element, name);
    if (text) element->AppendNew(XmlNodeKind::Text, text);
    return element;
}

// One File element's texts; a null sha or mode leaves that element out.
struct FileRow {
    const char* name;
    const char* sha;
    const char* mode;
};

// One Dependency element's texts; either one may be null to leave it out.
struct DepRow {
    const char* name;
    const char* version;
};

// An owned header with the given fields; null texts leave elements out.
struct Header {
    ZRKHeaderObject object;

    // Files is always added, even when empty, while Dependencies appears only with at least one
    // row. A header built directly, without this helper, has no Files, and the index test below
    // relies on that.
    Header(const char* name, const char* version, std::vector<FileRow> files = {}, std::vector<DepRow> deps = {}) {
        XmlNode* node = object.GetNode();
        if (name) Text(node, "Name", name);
        if (version) Text(node, "Version", version);
        XmlNode* list = node->AppendNew(XmlNodeKind::Element, "Files");
        for (const FileRow& f : files) {
            XmlNode* file = list->AppendNew(XmlNodeKind::Element, "File");
            Text(file, "Name", f.name);
            if (f.sha) Text(file, "SHASum", f.sha);
            if (f.mode) Text(file, "Mode", f.mode);
        }
        if (!deps.empty()) {
            XmlNode* d = node->AppendNew(XmlNodeKind::Element, "Dependencies");
            for (const DepRow& dep : deps) {
                XmlNode* one = d->AppendNew(XmlNodeKind::Element, "Dependency");
                if (dep.name) Text(one, "Name", dep.name);
                if (dep.version) Text(one, "Version", dep.version);
            }
        }
    }
    XmlNode* Node() { return object.GetNode(); }
};

// The text of the element found at path under node.
const char* TextOf(const XmlNode* node, const char* path) { return ZRKElementText(XmlNode::Find(node, path)); }

// Null prints as "(null)", so a missing value still shows up in compared strings.
std::string Str(const char* text) { return text ? text : "(null)"; }

// Name and version of every entry in tree order, "name=version;...".
std::string Entries(ZRKDatabase& db) {
    std::string out;
    ZRKDatabaseIterator it(db);
    // The cast picks the node constructor, so the header starts out wrapping no node; each Next
    // points it at the following entry.
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    while (it.Next(h)) out += Str(h.GetName()) + "=" + Str(h.GetVersion()) + ";";
    return out;
}

// The Name texts of the children of an entry's Files.
std::vector<std::string> FileNames(const XmlNode* entry) {
    std::vector<std::string> names;
    // Walks the children of Files in order; a missing Files gives no names.
    for (XmlNode* f = XmlNode::FirstChild(XmlNode::Find(entry, "Files")); f; f = f->NextSibling())
        names.push_back(Str(TextOf(f, "Name")));
    return names;
}

// The fixture database that comes with the tests, read from the host.
std::string Fixture() { return ReadHostFile(std::string(TEST_FIXTURES_DIR) + "/db/kxtzrk.db"); }

class DatabaseTest : public ::testing::Test {
protected:
    TestRoot root;

    // Faults left by an earlier failed test are cleared first. The Windows directory is created so
    // that saves have somewhere to write.
    void SetUp() override {
        win::testing::ClearFaults();
        win::WinRoot();
        fs::create_directories(root.HostPath("C:\\WINDOWS"));
    }
    void TearDown() override { win::testing::ClearFaults(); }

    std::string DbHost() const { return root.HostPath(kDbWin); }
    std::string Log() const {
        std::string p = root.HostPath("C:\\WINDOWS\\kxtzrk.log");
        return HostFileExists(p) ? ReadHostFile(p) : std::string();
    }
    std::vector<std::string> WindowsDirEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root.HostPath("C:\\WINDOWS"))) names.push_back(e.path().filename());
        return names;
    }
    bool TempLeft() const {
        // Any name that starts with kxtzrk.db but is not exactly kxtzrk.db counts as left over
        // from a save; rfind at position 0 is a prefix test.
        for (const std::string& n : WindowsDirEntries())
            if (n != "kxtzrk.db" && n.rfind("kxtzrk.db", 0) == 0) return true;
        return false;
    }
};

// ---------------------------------------------------------------------------
// File format

TEST_F(DatabaseTest, FixtureLoadsAndSavesBackByteForByte) {
    const std::string fixture = Fixture();
    WriteHostFile(DbHost(), fixture);
    ZRKInstalledDatabase db;
    ASSERT_TRUE(db.IsOk());
    // The entries keep the fixture's order.
    EXPECT_EQ(Entries(db), "kxcore=6.5;kxweb=6.5.3;");

    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(db.Find("kxcore", h), 0);
    // The & and angle brackets must be escaped in the file, as the garbled case further down
    // shows, and they come back as plain characters.
    EXPECT_STREQ(h.GetDescription(nullptr), "Core services & <tools>");
    EXPECT_STREQ(h.GetInstallRoot(), "%TSYROOT%\\core");
    // FindByFile maps a listed file path to the entry that lists it.
    ASSERT_EQ(db.FindByFile("C:\\Program Files\\KX\\web\\index.html", h), 0);
    EXPECT_STREQ(h.GetName(), "kxweb");

    WriteHostFile(DbHost(), "stale");  // the save must write the whole tree afresh
    ASSERT_EQ(db.Save(), 0);
    // The saved bytes equal the fixture's, so the writer produces exactly the fixture's layout.
    EXPECT_EQ(ReadHostFile(DbHost()), fixture);
    // The save leaves no temporary file beside the database.
    EXPECT_FALSE(TempLeft());
}

// The mark of pending install scripts: none in a database written before it
// existed, saved with the entry and read back, and gone again without a
// trace. Asking for the state an entry has already changes nothing.
TEST_F(DatabaseTest, ScriptsPendingMarkRoundTrips) {
    const std::string fixture = Fixture();
    WriteHostFile(DbHost(), fixture);
    auto pending = [](ZRKDatabase& db) {
        std::string names;
        ZRKDatabaseIterator it(db);
        ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
        while (it.Next(h))
            if (h.AreScriptsPending()) names += Str(h.GetName()) + ";";
        return names;
    };
    {
        ZRKInstalledDatabase db;
        EXPECT_EQ(pending(db), "");
        // Asking for the state the entry already has leaves the database in sync, with nothing to
        // commit.
        EXPECT_EQ(db.SetScriptsPending("kxweb", 0), 0);
        EXPECT_TRUE(db.IsInSync());
        // An unknown name is reported and changes nothing.
        EXPECT_EQ(db.SetScriptsPending("nothing", 1), ZRK_ERR_NOTFOUND);
        EXPECT_EQ(db.SetScriptsPending("kxweb", 1), 0);
        EXPECT_FALSE(db.IsInSync());
        ASSERT_EQ(db.Commit(), 0);
    }
    // The saved mark changes the file's bytes.
    EXPECT_NE(ReadHostFile(DbHost()), fixture);
    {
        ZRKInstalledDatabase db;
        EXPECT_EQ(pending(db), "kxweb;");
        EXPECT_EQ(db.SetScriptsPending("kxweb", 1), 0);
        EXPECT_TRUE(db.IsInSync());
        EXPECT_EQ(db.SetScriptsPending("kxweb", 0), 0);
        ASSERT_EQ(db.Commit(), 0);
    }
    // Clearing the mark gives back the fixture byte for byte.
    EXPECT_EQ(ReadHostFile(DbHost()), fixture);
}

TEST_F(DatabaseTest, ReadFromAGzipStreamMustReachItsEnd) {
    const std::string fixture = Fixture();
    const struct {
        const char* what;
        std::string content;
        int32_t code;
        const char* entries;
    } cases[] = {
        {"whole", fixture, 0, "kxcore=6.5;kxweb=6.5.3;"},
        {"more after the set", fixture + "trailing\n", ZRK_ERR_IO, "old=1;"},
        {"no set", "plain text\n", ZRK_ERR_CORRUPT, "old=1;"},
    };
    for (const auto& c : cases) {
        const std::string host = root.HostPath("C:\\WINDOWS\\set.gz");
        // The file is written with zlib on the host and read back through the platform's gz calls
        // under its Windows path.
        gzFile out = gzopen(host.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        gzwrite(out, c.content.data(), static_cast<unsigned>(c.content.size()));
        gzclose(out);
        // Flag 0 means no platform check, as the PlatformCheck test shows.
        ZRKDatabase db(0);
        Header old("old", "1");
        // The old entry shows what a read leaves behind: a successful read replaces it with the
        // set, and both failures keep it.
        ASSERT_EQ(db.Add(old.object), 0);
        win::gzFile in = win::gzopen("C:\\WINDOWS\\set.gz", "rb");
        ASSERT_NE(in, nullptr);
        // Text after the set's end tag is an I/O error, and a stream with no set at all is
        // corrupt.
        EXPECT_EQ(db.ReadStream(in), c.code) << c.what;
        win::gzclose(in);
        EXPECT_EQ(Entries(db), c.entries) << c.what;
    }
}

TEST_F(DatabaseTest, EntriesAreWrittenInTheOrderAdded) {
    {
        ZRKInstalledDatabase db;
        ASSERT_TRUE(db.IsOk());
        EXPECT_EQ(Entries(db), "");
        // Construction alone does not create the file.
        EXPECT_FALSE(HostFileExists(DbHost()));  // a missing file is an empty database
        Header b("b", "2"), a("a", "1");
        ASSERT_EQ(db.Add(b.object), 0);
        ASSERT_EQ(db.Add(a.object), 0);
        // Any Add puts the database out of sync with its file.
        EXPECT_FALSE(db.IsInSync());
    }  // the destructor commits
    auto entry = [](const char* name, const char* version) {
        // Each element opens and closes on its own line, each text sits on a line of its own, and
        // each level adds one tab. An empty Files stays as an open and close pair.
        return std::string("\t<ZRKHeader>\n\t\t<Name>\n\t\t\t") + name + "\n\t\t</Name>\n\t\t<Version>\n\t\t\t" +
               version + "\n\t\t</Version>\n\t\t<Files>\n\t\t</Files>\n\t</ZRKHeader>\n";
    };
    // The entries appear in the order added, b before a, not sorted.
    EXPECT_EQ(ReadHostFile(DbHost()), "<ZRKHeaderSet>\n" + entry("b", "2") + entry("a", "1") + "</ZRKHeaderSet>\n");
    ZRKInstalledDatabase again;
    EXPECT_EQ(Entries(again), "b=2;a=1;");
}

// An owned element goes in itself and the header borrows it; a borrowed one
// is copied. Either way the database writes the same bytes as with Add.
TEST_F(DatabaseTest, AddInPlaceEntersAnOwnedElementItself) {
    struct Case {
        bool owned;
        const char* why;
    };
    const Case cases[] = {
        {true, "owned: entered itself, then borrowed by the header"},
        {false, "borrowed: copied, the lender keeps its element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(DbHost());
        Header lender("b", "2", {{"C:\\App\\b.txt", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "100644"}});
        XmlNode* element = lender.Node();
        {
            ZRKInstalledDatabase db;
            ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
            if (c.owned) {
                // Adopt gives the header the lender's node, and Wrap leaves the lender pointing at
                // the node without owning it.
                header.Adopt(lender.object.GetNode());
                lender.object.Wrap(element);  // the lender now only borrows
            } else {
                header.Wrap(element);
            }
            ASSERT_EQ(db.AddInPlace(header), 0);
            EXPECT_FALSE(db.IsInSync());
            // Afterwards the header owns nothing, in either case.
            EXPECT_FALSE(header.OwnsNode());
            ZRKHeaderObject found(static_cast<XmlNode*>(nullptr));
            ASSERT_EQ(db.Find("b", found), 0);
            // Only an owned element is entered itself; a borrowed one is found as a copy.
            EXPECT_EQ(found.GetNode() == element, c.owned);
            // In both cases the header still points at the element it had, not at a copy in the
            // tree.
            EXPECT_EQ(header.GetNode(), element);
        }  // the destructor commits; the entry dies with the database tree
        if (!c.owned) {
            // The lender still owns its element, which shows a copy was made.
            EXPECT_TRUE(lender.object.OwnsNode());
        }
        // The entered element died with the database, so the lender's pointer is cleared before
        // the lender's own destructor runs.
        if (c.owned) lender.object.Wrap(nullptr);
        EXPECT_EQ(ReadHostFile(DbHost()),
                  "<ZRKHeaderSet>\n\t<ZRKHeader>\n\t\t<Name>\n\t\t\tb\n\t\t</Name>\n\t\t<Version>\n\t\t\t2\n"
                  "\t\t</Version>\n\t\t<Files>\n\t\t\t<File>\n\t\t\t\t<Name>\n\t\t\t\t\tC:\\App\\b.txt\n"
                  "\t\t\t\t</Name>\n\t\t\t\t<SHASum>\n\t\t\t\t\tda39a3ee5e6b4b0d3255bfef95601890afd80709\n"
                  "\t\t\t\t</SHASum>\n\t\t\t\t<Mode>\n\t\t\t\t\t100644\n\t\t\t\t</Mode>\n\t\t\t</File>\n"
                  "\t\t</Files>\n\t</ZRKHeader>\n</ZRKHeaderSet>\n");
    }
}

TEST_F(DatabaseTest, RollbackWithoutFileEmptiesTheDatabase) {
    ZRKInstalledDatabase db;
    Header a("a", "1");
    ASSERT_EQ(db.Add(a.object), 0);
    // Rolling back reloads from a missing file, which gives an empty database in sync with it.
    ASSERT_EQ(db.Rollback(), 0);
    EXPECT_EQ(Entries(db), "");
    EXPECT_TRUE(db.IsInSync());
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    EXPECT_EQ(db.Find("a", h), ZRK_ERR_NOTFOUND);
}

// ---------------------------------------------------------------------------
// Indexes and look-ups

TEST_F(DatabaseTest, NameIndexHoldsTheHighestVersion) {
    // Each case adds entries named A in the listed order and names the one the name index must
    // hold.
    const struct {
        std::vector<const char*> versions;  // added in this order
        int expected;                       // index of the entry found
        // clang-format off
    } cases[] = {
        {{"1.0", "1.2"}, 1},
        {{"1.2", "1.0"}, 0},
        {{"1.0", "1.0"}, 0},        // equal: the first in tree order
        {{"6.5", "6.5.1"}, 1},      // the longer counts as newer
        {{"6.5.1", "6.5", "6.10"}, 2},
        {{"2", "10", "9"}, 1},      // numeric, not text order
    };
    // clang-format on
    for (const auto& c : cases) {
        ZRKDatabase db(0);
        std::vector<XmlNode*> added;
        for (size_t i = 0; i < c.versions.size(); ++i) {
            Header h("A", c.versions[i]);
            // A Filename element numbers each entry by position, so the one found can be told
            // apart from the others.
            Text(h.Node(), "Filename", std::to_string(i).c_str());
            ASSERT_EQ(db.Add(h.object), 0);
        }
        ZRKHeaderObject found(static_cast<XmlNode*>(nullptr));
        ASSERT_EQ(db.Find("A", found), 0);
        EXPECT_STREQ(found.GetFilename(), std::to_string(c.expected).c_str()) << c.versions.size();
    }
}

TEST_F(DatabaseTest, RemoveTakesTheIndexedEntryAndTheNextFindTheOther) {
    ZRKDatabase db(0);
    Header a10("A", "1.0"), a12("A", "1.2"), b("B", "1");
    ASSERT_EQ(db.Add(a10.object), 0);
    ASSERT_EQ(db.Add(b.object), 0);
    ASSERT_EQ(db.Add(a12.object), 0);
    EXPECT_EQ(Entries(db), "A=1.0;B=1;A=1.2;");
    // Remove takes the entry the index holds, 1.2, and the next Find indexes the remaining A.
    ASSERT_EQ(db.Remove("A"), 0);
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(db.Find("A", h), 0);
    EXPECT_STREQ(h.GetVersion(), "1.0");
    EXPECT_EQ(db.Remove("missing"), ZRK_ERR_NOTFOUND);
    EXPECT_EQ(db.Remove("a"), ZRK_ERR_NOTFOUND);  // names keep their case

    // Take hands the entry over; the header owns it then.
    {
        // A default header owns the node Take gives it and frees it at the end of the block.
        ZRKHeaderObject taken;
        ASSERT_EQ(db.Take("A", taken), 0);
        EXPECT_STREQ(taken.GetVersion(), "1.0");
        // The taken node is cut out of the tree.
        EXPECT_EQ(taken.GetNode()->Parent(), nullptr);
    }
    EXPECT_EQ(Entries(db), "B=1;");
    // Adding after removals appends at the end.
    Header c("C", "3");
    ASSERT_EQ(db.Add(c.object), 0);
    EXPECT_EQ(Entries(db), "B=1;C=3;");

    // RemoveHeader deletes the borrowed entry and leaves the header a new one.
    ASSERT_EQ(db.Find("B", h), 0);
    ASSERT_EQ(db.RemoveHeader(h), 0);
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_EQ(Entries(db), "C=3;");
    Header foreign("F", "1");
    // A header whose node is not in the tree is refused and left as it was.
    EXPECT_EQ(db.RemoveHeader(foreign.object), ZRK_ERR_NOTFOUND);
    EXPECT_STREQ(foreign.object.GetName(), "F");
    // Clear empties the tree, and the indexes with it.
    ASSERT_EQ(db.Clear(), 0);
    EXPECT_EQ(Entries(db), "");
    EXPECT_EQ(db.Find("C", h), ZRK_ERR_NOTFOUND);
}

TEST_F(DatabaseTest, EntryWithoutNameFailsOneLookup) {
    ZRKDatabase db(0);
    Header a("A", "1"), nameless(nullptr, "1");
    ASSERT_EQ(db.Add(a.object), 0);
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(db.Find("A", h), 0);
    ASSERT_EQ(db.Add(nameless.object), 0);
    // The first lookup after the nameless add rebuilds the name index and reports that entry. The
    // next lookup succeeds, so the error is reported only once.
    EXPECT_EQ(db.Find("A", h), ZRK_ERR_CORRUPT);
    EXPECT_EQ(db.Find("A", h), 0);
}

TEST_F(DatabaseTest, FileAndDeviceIndexes) {
    ZRKDatabase db(0);
    Header old("A", "1.0", {{"C:\\a\\old.dll", nullptr, nullptr}});
    Header a("A", "2.0", {{"C:\\a\\x.dll", nullptr, nullptr}, {"C:\\a\\y.dll", nullptr, nullptr}});
    Header b("B", "1", {{"C:\\b\\z.dll", nullptr, nullptr}});
    XmlNode* devices = b.Node()->AppendNew(XmlNodeKind::Element, "Devices");
    Text(devices, "Device", "KX_4000");
    // A 1.0 stays in the tree next to A 2.0, but only the newer entry's files are looked up.
    for (Header* h : {&old, &a, &b}) ASSERT_EQ(db.Add(h->object), 0);

    const struct {
        const char* path;
        int32_t code;
        const char* owner;
        // clang-format off
    } files[] = {
        {"C:\\a\\x.dll", 0, "A"},
        {"C:\\a\\y.dll", 0, "A"},
        {"C:\\b\\z.dll", 0, "B"},
        {"C:\\a\\old.dll", ZRK_ERR_NOTFOUND, nullptr},   // superseded entries are not indexed
        {"c:\\a\\x.dll", ZRK_ERR_NOTFOUND, nullptr},     // keys keep their case
    };
    // clang-format on
    for (const auto& f : files) {
        ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
        ASSERT_EQ(db.FindByFile(f.path, h), f.code) << f.path;
        if (f.owner) {
            EXPECT_STREQ(h.GetName(), f.owner) << f.path;
        }
    }
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(db.FindByDevice("KX_4000", h), 0);
    EXPECT_STREQ(h.GetName(), "B");
    // The device lookup matches the stored text exactly, underscore included.
    EXPECT_EQ(db.FindByDevice("KX 4000", h), ZRK_ERR_NOTFOUND);

    // A path listed twice: the lookup after the change reports 31, the next
    // one finds the first owner in tree order.
    Header c("C", "1", {{"C:\\b\\z.dll", nullptr, nullptr}});
    ASSERT_EQ(db.Add(c.object), 0);
    EXPECT_EQ(db.FindByFile("C:\\b\\z.dll", h), ZRK_ERR_INTERNAL);
    // The duplicate is also logged.
    EXPECT_NE(Log().find("ZRK_ERR_INTERNAL"), std::string::npos);
    ASSERT_EQ(db.FindByFile("C:\\b\\z.dll", h), 0);
    EXPECT_STREQ(h.GetName(), "B");

    // An entry without Files makes the rebuild report 5.
    ZRKHeaderObject bare;
    bare.SetName("D");
    ASSERT_EQ(db.Add(bare), 0);
    // As with names, the first lookup after the rebuild reports the fault and the next one
    // succeeds.
    EXPECT_EQ(db.FindByFile("C:\\a\\x.dll", h), ZRK_ERR_CORRUPT);
    EXPECT_EQ(db.FindByFile("C:\\a\\x.dll", h), 0);
}

TEST_F(DatabaseTest, FindVersion) {
    ZRKDatabase db(0);
    Header a1("A", "6.5"), a2("A", "6.6"), a3("A", "6.5.2"), a4("A", "7.0"), p("A", "7.1.0.4");
    // The patch flag is set now, but the patch entry is only added in the second half.
    p.object.SetPatch(1);
    // Added in this order; 7.0 is the newest.
    for (Header* h : {&a1, &a2, &a3, &a4}) ASSERT_EQ(db.Add(h->object), 0);
    const struct {
        const char* version;
        int patchMode;
        int32_t code;
        const char* found;
        // clang-format off
    } cases[] = {
        {nullptr, 0, 0, "7.0"},
        {"7.0", 0, 0, "7.0"},
        {"6", 0, 0, "6.6"},       // 6.5, 6.6 and 6.5.2 fit: the newest
        {"6.5", 0, 0, "6.5"},     // 6.5.2 fits too but is not newer: the first
        {"6.5.2", 0, 0, "6.5"},
        {"6.4", 0, ZRK_ERR_NOTFOUND, nullptr},
        {"6.4", 1, 0, "7.0"},     // patch mode: an entry that is no patch fits
    };
    // clang-format on
    for (const auto& c : cases) {
        ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
        // A null version accepts any entry; per the cases, a given version fits entries that agree
        // with it on its own components.
        ASSERT_EQ(db.FindVersion("A", c.version, h, c.patchMode), c.code) << Str(c.version);
        if (c.found) {
            EXPECT_STREQ(h.GetVersion(), c.found) << Str(c.version);
        }
    }
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    // An unknown name finds nothing.
    EXPECT_EQ(db.FindVersion("B", nullptr, h, 0), ZRK_ERR_NOTFOUND);

    // Patch mode on a patch entry: it fits when the first three components
    // agree, else the newest entry that is no patch or does agree is taken.
    ASSERT_EQ(db.Add(p.object), 0);
    ASSERT_EQ(db.FindVersion("A", "7.1.0", h, 1), 0);
    EXPECT_STREQ(h.GetVersion(), "7.1.0.4");
    // 6.5 does not agree with the patch, so the newest entry that is no patch, 7.0, is taken.
    ASSERT_EQ(db.FindVersion("A", "6.5", h, 1), 0);
    EXPECT_STREQ(h.GetVersion(), "7.0");
}

TEST_F(DatabaseTest, LanguagePackOwnerAndDevices) {
    ZRKDatabase db(0);
    Header x1("X", "1.0"), x2("X", "2.0"), y("Y", "1.0");
    // Each pack gives a language tag, the package it belongs to and that package's version.
    auto addPack = [](Header& h, const char* tag, const char* name, const char* version) {
        ZRKLanguage l;
        l.Langtag = tag;
        l.Name = name;
        l.Version = version;
        ASSERT_EQ(h.object.AddLanguage(l), 0);
    };
    addPack(x1, "de", "core", "6.5");
    addPack(x2, "de", "core", "6.5");
    addPack(y, "fr", "core", "6.5");
    XmlNode* devices = x1.Node()->AppendNew(XmlNodeKind::Element, "Devices");
    Text(devices, "Device", "KX_4000");
    Text(devices, "Device", "KX_1000");
    devices = y.Node()->AppendNew(XmlNodeKind::Element, "Devices");
    Text(devices, "Device", "KX_4000");
    for (Header* h : {&x1, &y, &x2}) ASSERT_EQ(db.Add(h->object), 0);

    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(db.FindLanguagePackOwner("core", "6.5", "de", h), 0);
    // X 2.0 is returned although X 1.0 was added first with the same pack.
    EXPECT_STREQ(h.GetVersion(), "2.0");
    ASSERT_EQ(db.FindLanguagePackOwner("core", "6.5", "fr", h), 0);
    EXPECT_STREQ(h.GetName(), "Y");
    // Tags compare with case, and the pack version must match.
    EXPECT_EQ(db.FindLanguagePackOwner("core", "6.5", "DE", h), ZRK_ERR_NOTFOUND);
    EXPECT_EQ(db.FindLanguagePackOwner("core", "6.6", "de", h), ZRK_ERR_NOTFOUND);

    StringList list;
    // An item already in the list does not survive ListDevices.
    list.Add("old");
    ASSERT_EQ(db.ListDevices(list), 0);
    std::string shown;
    for (int i = 0; i < list.Count(); ++i) shown += std::string(list.Item(i)) + ";";
    // Per the expected text, the names come sorted with underscores shown as spaces, and
    // duplicates stay. X 1.0's devices are listed even though a newer X is present.
    EXPECT_EQ(shown, "KX 1000;KX 4000;KX 4000;");
}

// ---------------------------------------------------------------------------
// Dependencies

TEST_F(DatabaseTest, IsDependencyMetTable) {
    // Per the rows, a + accepts any newer version. A plain version accepts itself and longer
    // versions that start with it. A package that is not installed never meets a dependency.
    const struct {
        const char* installed;  // null: not installed
        const char* required;
        int32_t code;
    } cases[] = {
        {"6.7", "6.5+", 0},
        {"6.7", "6.5", ZRK_ERR_DEPENDENCY},
        {"6.5.3", "6.5", 0},
        {"6.5", "6.5.1", ZRK_ERR_DEPENDENCY},
        {"6.5", "6.5", 0},
        {"6.4", "6.5+", ZRK_ERR_DEPENDENCY},
        {nullptr, "1", ZRK_ERR_DEPENDENCY},
    };
    for (const auto& c : cases) {
        ZRKDatabase db(0);
        if (c.installed) {
            Header core("core", c.installed);
            ASSERT_EQ(db.Add(core.object), 0);
        }
        ZRKDependency dep;
        dep.Name = "core";
        dep.Version = c.required;
        EXPECT_EQ(db.IsDependencyMet(dep), c.code) << Str(c.installed) << " / " << c.required;
    }
}

TEST_F(DatabaseTest, CheckDependenciesTable) {
    ZRKDatabase installed(0);
    Header core("core", "6.5"), web("web", "2.0");
    ASSERT_EQ(installed.Add(core.object), 0);
    ZRKDatabase second(0);
    ASSERT_EQ(second.Add(web.object), 0);

    // Each record gives the code, the failing dependency's name and version, and the entry that
    // needs it. The corrupt case instead names the checked entry itself and leaves the subject
    // empty.
    const struct {
        std::vector<DepRow> deps;
        bool withSecond;
        int32_t code;
        std::string records;  // "code name version subject;..."
        // clang-format off
    } cases[] = {
        {{}, false, 0, ""},
        {{{"core", "6.5"}}, false, 0, ""},
        {{{"core", "6.6"}, {"web", "2.0"}}, false, ZRK_ERR_DEPENDENCY,
         "12 core 6.6 app;12 web 2.0 app;"},
        {{{"core", "6.6"}, {"web", "2.0"}}, true, ZRK_ERR_DEPENDENCY, "12 core 6.6 app;"},
        {{{"core", "6.5"}, {"web", "2.0"}}, true, 0, ""},
        {{{nullptr, "1"}, {"core", "9"}}, false, ZRK_ERR_CORRUPT, "5 app 1.0 ;"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Header app("app", "1.0", {}, c.deps);
        app.object.SetDescription("The app");
        ZRKResultList results;
        // The second database, when given, can meet dependencies the first cannot.
        EXPECT_EQ(installed.CheckDependencies(app.object, results, c.withSecond ? &second : nullptr), c.code);
        std::string got;
        for (int i = 0; i < results.Count(); ++i) {
            const ZRKResult* r = results.Item(i);
            got += std::to_string(r->code) + " " + Str(r->name) + " " + Str(r->version) + " " + Str(r->subject) + ";";
            // Every record carries the checked entry's description.
            EXPECT_STREQ(r->description, "The app");
        }
        // The nameless dependency stops the check, so core 9, which would fail too, gets no
        // record.
        EXPECT_EQ(got, c.records) << c.deps.size() << c.withSecond;
    }

    // Every entry against the database itself.
    Header needsWeb("tool", "1", {}, {{"web", "2"}});
    ASSERT_EQ(installed.Add(needsWeb.object), 0);
    ZRKResultList results;
    // tool needs web, which so far is only in the second database.
    EXPECT_EQ(installed.CheckAllDependencies(results), ZRK_ERR_DEPENDENCY);
    ASSERT_EQ(results.Count(), 1);
    EXPECT_STREQ(results.Item(0)->subject, "tool");
    // The same header also goes into this database, after which every dependency is met.
    ASSERT_EQ(installed.Add(web.object), 0);
    ZRKResultList none;
    EXPECT_EQ(installed.CheckAllDependencies(none), 0);
    EXPECT_EQ(none.Count(), 0);
}

TEST_F(DatabaseTest, IsRootReferencedComparesWithCase) {
    ZRKDatabase db(0);
    Header a("A", "1");
    Text(a.Node(), "InstallRoot", "%TSYROOT%\\bin");
    ASSERT_EQ(db.Add(a.object), 0);
    // The root name must match the whole %NAME% with case, so lower case or a prefix finds
    // nothing.
    EXPECT_EQ(db.IsRootReferenced("TSYROOT"), 1);
    EXPECT_EQ(db.IsRootReferenced("tsyroot"), 0);
    EXPECT_EQ(db.IsRootReferenced("TSY"), 0);
}

TEST_F(DatabaseTest, PlatformCheck) {
    // Flag 1 checks each added entry's platforms against this machine; flag 0 does not.
    ZRKDatabase checked(1), unchecked(0);
    Header other("A", "1");
    XmlNode* platforms = other.Node()->AppendNew(XmlNodeKind::Element, "Platforms");
    Text(platforms, "Platform", "linux-x-1-sparc");
    // A refused entry is not added at all.
    EXPECT_EQ(checked.Add(other.object), ZRK_ERR_PLATFORM);
    EXPECT_EQ(Entries(checked), "");
    EXPECT_EQ(unchecked.Add(other.object), 0);
    Header any("B", "1");
    platforms = any.Node()->AppendNew(XmlNodeKind::Element, "Platforms");
    Text(platforms, "Platform", "*-*-*-*");
    EXPECT_EQ(checked.Add(any.object), 0);

    ZRKDatabase copy(1);
    // AddAll applies the target database's check: the unchecked database's A is refused and
    // nothing of it goes in.
    EXPECT_EQ(copy.AddAll(unchecked), ZRK_ERR_PLATFORM);
    EXPECT_EQ(copy.AddAll(checked), 0);
    // Only B remains, from the checked database.
    EXPECT_EQ(Entries(copy), "B=1;");
}

// ---------------------------------------------------------------------------
// Patches

TEST_F(DatabaseTest, MergePatchAndUnpatchRoundTrip) {
    const std::string alphaWin = "C:\\app\\alpha";
    // A real file behind alpha lets Unpatch restore its mode on disk.
    fs::create_directories(root.HostPath("C:\\app"));
    WriteHostFile(root.HostPath(alphaWin), "new alpha");

    ZRKDatabase db(0);
    Header entry("app", "6.5", {{"C:\\app\\alpha", "1111", "100444"}, {"C:\\app\\gamma", "3333", "100666"}},
                 {{"core", "6.0"}, {"lib", "1"}});
    Text(entry.Node(), "PostRemove", "remove.exe");
    Text(entry.Node(), "PreStart", "old-start.exe");
    ASSERT_EQ(db.Add(entry.object), 0);

    // The patch names alpha in a different case and adds beta; it depends on CORE and on the entry
    // it patches.
    Header patch("app", "6.5.1", {{"C:\\APP\\ALPHA", "aaaa", "100666"}, {"C:\\app\\beta", "bbbb", "100666"}},
                 {{"CORE", "6.5"}, {"app", "6.5"}});
    patch.object.SetPatch(1);
    Text(patch.Node(), "PreStart", "new-start.exe");
    Text(patch.Node(), "PostRemove", "patch-remove.exe");
    ASSERT_EQ(db.MergePatch(patch.object), 0);

    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(db.Find("app", h), 0);
    XmlNode* e = h.GetNode();
    EXPECT_STREQ(h.GetVersion(), "6.5.1");
    EXPECT_TRUE(h.IsPatch());
    // The replaced alpha moves behind gamma and keeps the patch's spelling of its name, and the
    // new beta follows.
    EXPECT_EQ(FileNames(e), (std::vector<std::string>{"C:\\app\\gamma", "C:\\APP\\ALPHA", "C:\\app\\beta"}));
    XmlNode* files = XmlNode::Find(e, "Files");
    XmlNode* alpha = files->FirstChild()->NextSibling();
    XmlNode* alphaBackup = alpha->Find("Backup");
    ASSERT_NE(alphaBackup, nullptr);
    // The backup keeps the old file's values under the old name with .bak added.
    EXPECT_STREQ(TextOf(alphaBackup, "Name"), "C:\\app\\alpha.bak");
    EXPECT_STREQ(TextOf(alphaBackup, "SHASum"), "1111");
    EXPECT_STREQ(TextOf(alphaBackup, "Mode"), "100444");
    ASSERT_NE(alpha->NextSibling()->Find("Backup"), nullptr);
    // A file that is new with the patch gets an empty Backup, so unpatching knows to drop it.
    EXPECT_EQ(alpha->NextSibling()->Find("Backup")->FirstChild(), nullptr);
    // Dependencies: CORE replaces core (names without case), the patch's own
    // name is not taken over; scripts but PostRemove replaced.
    ZRKDependencyList deps;
    ASSERT_EQ(h.GetDependencies(deps), 0);
    // CORE replaces core because names compare without case, lib stays, and the patch's dependency
    // on app itself is not taken over. The kept dependency comes first.
    ASSERT_EQ(deps.Count(), 2);
    EXPECT_STREQ(deps.Item(0)->Name, "lib");
    EXPECT_STREQ(deps.Item(1)->Name, "CORE");
    StringList script;
    ASSERT_EQ(h.GetPreStart(script), 0);
    EXPECT_STREQ(script.Item(0), "new-start.exe");
    ASSERT_EQ(h.GetPostRemove(script), 0);
    // PreStart took the patch's script, while PostRemove kept the entry's own.
    EXPECT_STREQ(script.Item(0), "remove.exe");
    // The file index follows the merge.
    ASSERT_EQ(db.FindByFile("C:\\app\\beta", h), 0);

    // Unpatch restores from the backups: the old version, no patch mark, beta gone, and alpha with
    // its old hash and mode.
    ASSERT_EQ(db.Unpatch("app"), 0);
    ASSERT_EQ(db.Find("app", h), 0);
    e = h.GetNode();
    EXPECT_STREQ(h.GetVersion(), "6.5");
    EXPECT_FALSE(h.IsPatch());
    // The restored alpha keeps the patch's spelling of its name.
    EXPECT_EQ(FileNames(e), (std::vector<std::string>{"C:\\app\\gamma", "C:\\APP\\ALPHA"}));
    alpha = XmlNode::Find(e, "Files")->FirstChild()->NextSibling();
    EXPECT_STREQ(TextOf(alpha, "SHASum"), "1111");
    EXPECT_STREQ(TextOf(alpha, "Mode"), "100444");
    EXPECT_EQ(alpha->Find("Backup"), nullptr);
    // The file got its earlier mode back: read-only.
    struct win::_stat st;
    ASSERT_EQ(win::_stat(alphaWin.c_str(), &st), 0);
    // Mode 100444 has no write bit, so the file on disk is read-only again.
    EXPECT_EQ(st.st_mode & win::_S_IWRITE, 0u);
    // The file index follows the unpatch too.
    EXPECT_EQ(db.FindByFile("C:\\app\\beta", h), ZRK_ERR_NOTFOUND);
    // Unpatching what is no patch changes nothing.
    ASSERT_EQ(db.Unpatch("app"), 0);
    // h still points at the unchanged entry.
    EXPECT_STREQ(h.GetVersion(), "6.5");
    EXPECT_EQ(db.Unpatch("none"), ZRK_ERR_NOTFOUND);
}

TEST_F(DatabaseTest, MergePatchResultsAndPatchText) {
    ZRKDatabase db(0);
    Header entry("app", "6.5", {{"C:\\a", nullptr, nullptr}});
    ASSERT_EQ(db.Add(entry.object), 0);

    Header nameless(nullptr, "6.5.1");
    // A patch without a name is corrupt, and one for a package that is not installed is not found.
    EXPECT_EQ(db.MergePatch(nameless.object), ZRK_ERR_CORRUPT);
    Header other("other", "1.1");
    EXPECT_EQ(db.MergePatch(other.object), ZRK_ERR_NOTFOUND);

    // Without description the Patch element is still made, so unpatching finds it.
    Header plain("app", "6.5.1");
    plain.object.SetPatch(1);
    ASSERT_EQ(db.MergePatch(plain.object), 0);
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(db.Find("app", h), 0);
    ASSERT_TRUE(h.IsPatch());
    // The Patch element is present but empty.
    EXPECT_EQ(XmlNode::Find(h.GetNode(), "Patch")->FirstChild(), nullptr);

    // A second patch's description becomes the text, also where the patch
    // text was kept per language: the database stays well-formed.
    XmlNode* patchElement = XmlNode::Find(h.GetNode(), "Patch");
    // A per-language child stands for patch text kept by language.
    Text(patchElement, "EN", "first fix");
    Header second("app", "6.5.1.1");
    second.object.SetPatch(1);
    second.object.SetDescription("second fix");
    ASSERT_EQ(db.MergePatch(second.object), 0);
    EXPECT_STREQ(h.GetPatch(nullptr), "second fix");
    // The EN child is gone and the element holds only the new text, so no mixed content reaches
    // the file.
    EXPECT_STREQ(ZRKElementText(XmlNode::Find(h.GetNode(), "Patch")), "second fix");

    const std::string path = root.HostPath("C:\\WINDOWS\\check.db");
    // Writing the tree out and reading it into a fresh database shows the merged entry still
    // parses.
    int fd = win::_open("C:\\WINDOWS\\check.db", win::_O_WRONLY | win::_O_CREAT | win::_O_BINARY,
                        win::_S_IREAD | win::_S_IWRITE);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(db.Write(fd), 0);
    win::_close(fd);
    fd = win::_open("C:\\WINDOWS\\check.db", win::_O_RDONLY | win::_O_BINARY);
    ASSERT_GE(fd, 0);
    ZRKDatabase back(0);
    EXPECT_EQ(back.Read(fd), 0);
    win::_close(fd);
    EXPECT_EQ(Entries(back), "app=6.5.1.1;");
}

// ---------------------------------------------------------------------------
// Package files

TEST_F(DatabaseTest, AddPackageFileRecordsFileNameAndSize) {
    fs::create_directories(root.HostPath("C:\\media"));
    // The file is a header followed by 100 payload bytes, and the recorded size covers the whole
    // file.
    const std::string header =
        "<ZRKHeader>\n\t<Name>tool</Name>\n\t<Version>1.2</Version>\n\t<Files>\n\t</Files>\n</ZRKHeader>\n";
    WriteHostFile(root.HostPath("C:\\media\\tool.zrk"), header + std::string(100, 'x'));
    WriteHostFile(root.HostPath("C:\\media\\bad.zrk"), "not a header\n");

    ZRKDatabase db(0);
    ASSERT_EQ(db.AddPackageFile("C:\\media\\tool.zrk"), 0);
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(db.Find("tool", h), 0);
    EXPECT_STREQ(h.GetFilename(), "C:\\media\\tool.zrk");
    EXPECT_EQ(h.GetFileSize(), static_cast<int32_t>(header.size() + 100));
    EXPECT_EQ(db.AddPackageFile("C:\\media\\bad.zrk"), ZRK_ERR_CORRUPT);
    EXPECT_EQ(db.AddPackageFile("C:\\media\\missing.zrk"), ZRK_ERR_IO);
    EXPECT_EQ(Entries(db), "tool=1.2;");
    // StatFileSize gives 0 for a missing file.
    EXPECT_EQ(StatFileSize("C:\\media\\missing.zrk"), 0);

    // The entry made of the file, and none where nothing was added.
    WriteHostFile(root.HostPath("C:\\media\\other.zrk"),
                  "<ZRKHeader>\n<Name>other</Name>\n<Platforms><Platform>none</Platform></Platforms>\n</ZRKHeader>\n");
    ZRKDatabase checked(1);
    // A non-null start value shows whether the call writes null on failure.
    XmlNode* entry = reinterpret_cast<XmlNode*>(1);
    // The package's single Platform, "none", fits no machine, so the checking database refuses it.
    EXPECT_EQ(checked.AddPackageFile("C:\\media\\other.zrk", &entry), ZRK_ERR_PLATFORM);
    EXPECT_EQ(entry, nullptr) << "not for this machine";
    EXPECT_EQ(Entries(checked), "");
    EXPECT_EQ(db.AddPackageFile("C:\\media\\bad.zrk", &entry), ZRK_ERR_CORRUPT);
    EXPECT_EQ(entry, nullptr);
    ASSERT_EQ(db.AddPackageFile("C:\\media\\tool.zrk", &entry), 0);
    ASSERT_NE(entry, nullptr);
    // On success the out pointer is the new entry, a child of the root added last.
    EXPECT_EQ(entry->Parent(), db.GetRoot());
    EXPECT_EQ(entry->NextSibling(), nullptr) << "the last entry";
    EXPECT_STREQ(ZRKHeaderObject(entry).GetFilename(), "C:\\media\\tool.zrk");
}

TEST_F(DatabaseTest, AddPackageFileTakesEveryPackageOfABundle) {
    const fs::path src = root.HostPath("C:\\src");
    fs::create_directories(src / "one");
    fs::create_directories(src / "two");
    fs::create_directories(src / "bundle");
    WriteHostFile((src / "one" / "a.txt").string(), "a");
    WriteHostFile((src / "two" / "b.txt").string(), "b");
    // The script builds two packages of version 2.0 from the two directories, then a bundle named
    // suite from both of them.
    const std::string script = std::string(TEST_FIXTURES_DIR) + "/makepkg.sh";
    for (const char* name : {"one", "two"})
        ASSERT_EQ(std::system((script + " -v 2.0 '" + (src / name).string() + "' '" +
                               (src / "bundle" / (std::string(name) + ".zrk")).string() + "' >/dev/null")
                                  .c_str()),
                  0);
    const std::string bundleHost = root.HostPath("C:\\suite.zrx");
    ASSERT_EQ(
        std::system(
            (script + " -b -n suite '" + (src / "bundle").string() + "' '" + bundleHost + "' >/dev/null").c_str()),
        0);

    ZRKDatabase db(0);
    XmlNode* entry = reinterpret_cast<XmlNode*>(1);
    ASSERT_EQ(db.AddPackageFile("C:\\suite.zrx", &entry), 0);
    // All of the bundle's packages go in, but no single entry is returned.
    EXPECT_EQ(entry, nullptr) << "a bundle is no single entry";
    EXPECT_EQ(Entries(db), "one=2.0;two=2.0;");
    ZRKDatabaseIterator it(db);
    // Remaining counts the entries the iterator has not yet returned.
    EXPECT_EQ(it.Remaining(), 2);
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    while (it.Next(h)) {
        // Each entry from the bundle records the bundle's name and its whole size.
        EXPECT_STREQ(h.GetFilename(), "C:\\suite.zrx");
        EXPECT_EQ(h.GetFileSize(), static_cast<int32_t>(fs::file_size(bundleHost)));
    }
    EXPECT_EQ(it.Remaining(), 0);
}

// ---------------------------------------------------------------------------
// Never losing the installed records

TEST_F(DatabaseTest, UnreadableDatabaseIsRefusedAndLeftUntouched) {
    const std::string fixture = Fixture();
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"truncated", fixture.substr(0, fixture.size() / 2)},
        {"cut before the root end tag", fixture.substr(0, fixture.size() - 16)},
        {"garbled", "<ZRKHeaderSet>\n\t<ZRKHeader>\n\t\t<Name>a & b</Name>\n\t</ZRKHeader>\n</ZRKHeaderSet>\n"},
        {"mismatched tags", "<ZRKHeaderSet>\n\t<ZRKHeader>\n\t</Name>\n</ZRKHeaderSet>\n"},
        {"empty", ""},
        {"binary", std::string("\x1f\x8b\x08\x00\x00\x00", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes a file that exists but cannot be read as a set. The empty file is
        // refused too, unlike a missing file.
        WriteHostFile(DbHost(), c.content);
        {
            ZRKInstalledDatabase db;
            // A failed load marks the database with ZRK_ERR_INTERNAL and leaves it empty.
            EXPECT_EQ(db.Get(), ZRK_ERR_INTERNAL);
            EXPECT_EQ(db.LoadFailure(), ZRK_ERR_INTERNAL);
            EXPECT_EQ(Entries(db), "");
            EXPECT_TRUE(db.IsInSync());
            Header a("new", "1");
            ASSERT_EQ(db.Add(a.object), 0);
            // Changes are allowed in memory, but nothing is ever written over the unreadable file.
            EXPECT_EQ(db.Commit(), ZRK_ERR_INTERNAL);
            EXPECT_EQ(db.Save(), ZRK_ERR_INTERNAL);
        }  // nor does the destructor write
        // The file keeps its exact bytes, and no temporary file is left.
        EXPECT_EQ(ReadHostFile(DbHost()), c.content);
        EXPECT_FALSE(TempLeft());
    }
    EXPECT_NE(Log().find("ZRK_ERR_INTERNAL"), std::string::npos);
}

TEST_F(DatabaseTest, FailedRollbackNeverSaves) {
    WriteHostFile(DbHost(), Fixture());
    const std::string garbled = "<ZRKHeaderSet>\n\t<ZRKHeader>\n";
    {
        ZRKInstalledDatabase db;
        ASSERT_TRUE(db.IsOk());
        ASSERT_EQ(db.Remove("kxcore"), 0);
        WriteHostFile(DbHost(), garbled);  // the file went bad meanwhile
        // The file went bad, so the reload fails and the tree keeps its change.
        EXPECT_EQ(db.Rollback(), ZRK_ERR_INTERNAL);
        EXPECT_EQ(Entries(db), "kxweb=6.5.3;");  // unchanged by the failed reload
        EXPECT_EQ(db.Commit(), ZRK_ERR_INTERNAL);
        // A good file again does not make the changed tree savable.
        WriteHostFile(DbHost(), Fixture());
        // Once a load has failed, saving stays refused even with a good file.
        EXPECT_EQ(db.Save(), ZRK_ERR_INTERNAL);
        WriteHostFile(DbHost(), garbled);
    }
    // Neither the refused calls nor the destructor wrote the file.
    EXPECT_EQ(ReadHostFile(DbHost()), garbled);
}

// A commit that meets a failure at any call reports 4 and leaves the old
// file whole with nothing beside it; the database stays out of sync and the
// next commit writes the new content.
TEST_F(DatabaseTest, SaveEndsWithTheNewFileOrTheOldWhateverFails) {
    const std::string fixture = Fixture();
    std::unique_ptr<ZRKInstalledDatabase> db;
    faults::Plan<std::map<std::string, std::string>> plan;
    plan.errnums = {EACCES, ENOSPC, EIO};
    plan.restore = [&] {
        // The previous database goes first, so the commit in its destructor runs before the file
        // is rewritten from the fixture.
        db.reset();
        WriteHostFile(DbHost(), fixture);
        for (const std::string& n : WindowsDirEntries())
            if (n != "kxtzrk.db" && n.rfind("kxtzrk.db", 0) == 0) fs::remove(root.HostPath("C:\\WINDOWS\\" + n));
        db.reset(new ZRKInstalledDatabase);
        ASSERT_TRUE(db->IsOk());
        // Each run starts with kxcore removed, so the commit has something new to write.
        ASSERT_EQ(db->Remove("kxcore"), 0);
    };
    // The Windows directory but the log.
    plan.state = [&] {
        std::map<std::string, std::string> files;
        // The log changes with every logged failure, so it is left out of the compared state.
        for (const std::string& n : WindowsDirEntries())
            if (n.rfind("kxtzrk.log", 0) != 0) files[n] = ReadHostFile(root.HostPath("C:\\WINDOWS\\" + n));
        return files;
    };
    plan.run = [&] { return db->Commit(); };
    plan.succeeded = [&] {
        EXPECT_TRUE(db->IsInSync());
        EXPECT_FALSE(TempLeft());
        ZRKInstalledDatabase again;
        EXPECT_EQ(Entries(again), "kxweb=6.5.3;");
    };
    plan.failed = [&](int result, const faults::Injection&) {
        // A failed commit reports ZRK_ERR_IO and stays out of sync, and the next commit, now
        // without faults, writes the new content.
        EXPECT_EQ(result, ZRK_ERR_IO);
        EXPECT_FALSE(db->IsInSync());
        ASSERT_EQ(db->Commit(), 0);
        ZRKInstalledDatabase again;
        EXPECT_EQ(Entries(again), "kxweb=6.5.3;");
    };
    // Each of the four kinds of call below failed at least once across the runs.
    faults::Tally tally = faults::FailEveryCall(plan);
    // Creating, writing, closing and replacing the file all failed somewhere.
    for (win::testing::Op op :
         {win::testing::Op::Open, win::testing::Op::Write, win::testing::Op::Close, win::testing::Op::Rename})
        EXPECT_GT(tally.failedByKind[op], 0) << static_cast<int>(op);
}

TEST_F(DatabaseTest, UnopenableDatabaseIsNotOverwritten) {
    WriteHostFile(DbHost(), Fixture());
    // Only the first open fails, which is the one the load makes.
    win::testing::FailNth(win::testing::Op::Open, 1, EACCES);
    ZRKInstalledDatabase db;
    win::testing::ClearFaults();
    // A failed open is an I/O failure of the load, not a missing file, so the database is not OK.
    EXPECT_EQ(db.LoadFailure(), ZRK_ERR_IO);
    EXPECT_FALSE(db.IsOk());
    Header a("a", "1");
    ASSERT_EQ(db.Add(a.object), 0);
    // A commit therefore cannot replace the file's records with the single new entry.
    EXPECT_NE(db.Commit(), 0);
    EXPECT_EQ(ReadHostFile(DbHost()), Fixture());
}

}  // namespace
