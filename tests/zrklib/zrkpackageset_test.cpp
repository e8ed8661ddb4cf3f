// Package sets: members keyed by exact name, marks, iteration by mode, and
// the dependency and language-pack look-ups over the members.
#include "federation/zrk/zrklib/zrkpackageset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "federation/zrk/zrklib/zrkdatabase.h"
#include "platform/win.h"
#include "support/testroot.h"

namespace {

// Appends an element named name under parent and gives it a text child only when text is non-null,
// so a null text leaves an empty element. It returns the new element so callers can nest further
// children under it.
XmlNode* Text(XmlNode* parent, const char* name, const char* text) {
    XmlNode* element = parent->AppendNew(XmlNodeKind::Element, name);
    if (text) element->AppendNew(XmlNodeKind::Text, text);
    return element;
}

// An owned header with a name (none for null), a version and dependencies.
struct Header {
    // The header whose node the constructor fills. Sets borrow this node rather than copying it,
    // so a Header must outlive any set it was added to.
    ZRKHeaderObject object;
    // Appends Name (skipped when name is null), then Version, then one Dependencies element with a
    // Dependency per pair. The whole list is left out when deps is empty. For example, {{"core",
    // "6.5+"}} gives Dependencies/Dependency with Name core and Version 6.5+.
    Header(const char* name, const char* version, std::vector<std::pair<const char*, const char*>> deps = {}) {
        if (name) Text(object.GetNode(), "Name", name);
        Text(object.GetNode(), "Version", version);
        if (!deps.empty()) {
            XmlNode* list = object.GetNode()->AppendNew(XmlNodeKind::Element, "Dependencies");
            for (const auto& d : deps) {
                XmlNode* one = list->AppendNew(XmlNodeKind::Element, "Dependency");
                Text(one, "Name", d.first);
                Text(one, "Version", d.second);
            }
        }
    }
};

// Collects the names the iterator yields in the given mode. A sorted std::set makes the
// comparisons independent of iteration order. h starts with a null node, and each successful Next
// points it at a member until Next returns false.
std::set<std::string> Walk(ZRKPackageSet& set, int mode) {
    std::set<std::string> names;
    ZRKPackageSetIterator it(set, mode);
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    while (it.Next(h)) names.insert(h.GetName());
    return names;
}

class PackageSetTest : public ::testing::Test {
protected:
    TestRoot root;  // the log of failures goes into this machine

    // Prepares the emulated Windows root and creates C:\WINDOWS on the host, so anything written
    // under that directory has somewhere to go.
    void SetUp() override {
        win::WinRoot();
        std::filesystem::create_directories(root.HostPath("C:\\WINDOWS"));
    }
};

// Adding a second "A" fails with EXISTS and keeps the first. "a" is a separate member because
// names differ by case. A header without Name is CORRUPT and is not added, so the count is 2.
// AddSet reports EXISTS for the clashing "A" but still adds "a", and the copy keeps its own "A" at
// version 1.
TEST_F(PackageSetTest, MembersAreKeyedByExactName) {
    ZRKPackageSet set;
    Header a1("A", "1"), a2("A", "2"), lower("a", "3"), nameless(nullptr, "1");
    EXPECT_EQ(set.Add(a1.object), 0);
    EXPECT_EQ(set.Add(a2.object), ZRK_ERR_EXISTS);
    EXPECT_EQ(set.Add(lower.object), 0);
    EXPECT_EQ(set.Add(nameless.object), ZRK_ERR_CORRUPT);
    EXPECT_EQ(set.Count(), 2);

    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(set.Find("A", h), 0);
    EXPECT_EQ(h.GetNode(), a1.object.GetNode());  // borrowed, not copied
    EXPECT_STREQ(h.GetVersion(), "1");
    EXPECT_EQ(set.Find("B", h), ZRK_ERR_NOTFOUND);

    EXPECT_EQ(set.Remove("A"), 0);
    EXPECT_EQ(set.Remove("A"), ZRK_ERR_NOTFOUND);
    EXPECT_EQ(set.Find("A", h), ZRK_ERR_NOTFOUND);
    // After the removal the name is free, so a2 is accepted where it was refused before.
    EXPECT_EQ(set.Add(a2.object), 0);
    ASSERT_EQ(set.Find("A", h), 0);
    EXPECT_STREQ(h.GetVersion(), "2");

    ZRKPackageSet copy;
    copy.Add(a1.object);
    EXPECT_EQ(copy.AddSet(set), ZRK_ERR_EXISTS);  // "A" was there
    EXPECT_EQ(copy.Count(), 2);
    ASSERT_EQ(copy.Find("A", h), 0);
    EXPECT_STREQ(h.GetVersion(), "1");
}

// The database holds two headers named A. The set keeps the one added first, 1.0, and drops 1.2,
// so the count is 2. Its node is the database entry itself. AddAll into an empty set reports
// EXISTS for the second A and still adds A and B.
TEST_F(PackageSetTest, BuiltFromADatabaseHoldsTheFirstOfAName) {
    ZRKDatabase db(0);
    Header a10("A", "1.0"), a12("A", "1.2"), b("B", "1");
    for (Header* h : {&a10, &a12, &b}) ASSERT_EQ(db.Add(h->object), 0);
    ZRKPackageSet set(db);
    EXPECT_EQ(set.Count(), 2);
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(set.Find("A", h), 0);
    EXPECT_STREQ(h.GetVersion(), "1.0");
    EXPECT_EQ(h.GetNode()->Parent(), db.GetRoot());  // an entry of the database

    ZRKPackageSet again;
    EXPECT_EQ(again.AddAll(db), ZRK_ERR_EXISTS);
    EXPECT_EQ(again.Count(), 2);
}

// Marks are keyed by exact name like members: "X" is not a member and "a" is not "A". A value of 1
// marks and any other value unmarks. Marking is a flag, not a counter, so one unmark undoes two
// marks.
TEST_F(PackageSetTest, Marks) {
    ZRKPackageSet set;
    Header a("A", "1"), b("B", "1"), c("C", "1");
    for (Header* h : {&a, &b, &c}) ASSERT_EQ(set.Add(h->object), 0);

    EXPECT_EQ(set.SetMark("X", 1), ZRK_ERR_NOTFOUND);
    EXPECT_EQ(set.IsMarked("X"), 0);
    EXPECT_EQ(set.SetMark("A", 1), 0);
    EXPECT_EQ(set.SetMark("A", 1), 0);  // marking twice is no change
    EXPECT_EQ(set.SetMark("B", 1), 0);
    EXPECT_EQ(set.IsMarked("A"), 1);
    EXPECT_EQ(set.IsMarked("a"), 0);

    EXPECT_EQ(Walk(set, ZRK_SET_MARKED), (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(Walk(set, ZRK_SET_UNMARKED), (std::set<std::string>{"C"}));
    EXPECT_EQ(Walk(set, ZRK_SET_ALL), (std::set<std::string>{"A", "B", "C"}));
    EXPECT_EQ(Walk(set, 7), (std::set<std::string>{"A", "B", "C"}));  // other modes count as all

    EXPECT_EQ(set.SetMark("A", 0), 0);
    EXPECT_EQ(set.IsMarked("A"), 0);    // twice marked, once unmarked
    EXPECT_EQ(set.SetMark("A", 2), 0);  // any value but 1 unmarks, also an unmarked name
    EXPECT_EQ(set.IsMarked("A"), 0);

    // Marks go with their members.
    EXPECT_EQ(set.Remove("B"), 0);
    // Removing B drops its mark, and IsMarked on a non-member reads as 0. Re-adding B therefore
    // brings it back unmarked.
    EXPECT_EQ(set.IsMarked("B"), 0);
    EXPECT_EQ(set.Add(b.object), 0);
    EXPECT_EQ(set.IsMarked("B"), 0);

    set.SetMark("C", 1);
    // ClearMarks leaves all three members in place. Clear below removes the members and their
    // marks together.
    set.ClearMarks();
    EXPECT_EQ(Walk(set, ZRK_SET_MARKED), std::set<std::string>{});
    EXPECT_EQ(set.Count(), 3);
    set.SetMark("C", 1);
    EXPECT_EQ(set.Clear(), 0);
    EXPECT_EQ(set.Count(), 0);
    EXPECT_EQ(set.IsMarked("C"), 0);
    EXPECT_EQ(Walk(set, ZRK_SET_ALL), std::set<std::string>{});
}

// The iterator is created while A and B are members. B is then removed and C added before the
// first Next, so only A is yielded.
TEST_F(PackageSetTest, IteratorSkipsMembersRemovedAndAddedAfterItsStart) {
    ZRKPackageSet set;
    Header a("A", "1"), b("B", "1"), c("C", "1");
    ASSERT_EQ(set.Add(a.object), 0);
    ASSERT_EQ(set.Add(b.object), 0);
    ZRKPackageSetIterator it(set, ZRK_SET_ALL);
    ASSERT_EQ(set.Remove("B"), 0);
    ASSERT_EQ(set.Add(c.object), 0);
    std::set<std::string> seen;
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    while (it.Next(h)) seen.insert(h.GetName());
    EXPECT_EQ(seen, std::set<std::string>{"A"});
}

// Only the members of set are consulted, so web, held only by other, is unmet. Names match
// exactly, so "CORE" fails. Against core 6.7, "6.5+" and "6" are met, while "6.5" and "6.7.1" are
// not.
TEST_F(PackageSetTest, Dependencies) {
    ZRKPackageSet set, other;
    Header core("core", "6.7"), web("web", "2.0");
    ASSERT_EQ(set.Add(core.object), 0);
    ASSERT_EQ(other.Add(web.object), 0);

    const struct {
        const char* name;
        const char* version;
        int32_t code;
    } met[] = {
        {"core", "6.5+", 0},
        {"core", "6.5", ZRK_ERR_DEPENDENCY},
        {"core", "6", 0},
        {"core", "6.7.1", ZRK_ERR_DEPENDENCY},
        {"CORE", "6.7", ZRK_ERR_DEPENDENCY},
        {"web", "2.0", ZRK_ERR_DEPENDENCY},
    };
    for (const auto& m : met) {
        ZRKDependency d;
        d.Name = m.name;
        d.Version = m.version;
        EXPECT_EQ(set.IsDependencyMet(d), m.code) << m.name << " " << m.version;
    }

    // app needs core 6.5+, web 2.0 and db 1. Checked alone, only core is met, giving 2 records.
    // With other also searched, web is found there and db is the only failure. Its record carries
    // the dependency's name and version, the dependent's name as subject and the dependent's
    // description.
    Header app("app", "1", {{"core", "6.5+"}, {"web", "2.0"}, {"db", "1"}});
    app.object.SetDescription("Application");
    ZRKResultList alone, both;
    EXPECT_EQ(set.CheckDependencies(app.object, alone, nullptr), ZRK_ERR_DEPENDENCY);
    EXPECT_EQ(alone.Count(), 2);
    EXPECT_EQ(set.CheckDependencies(app.object, both, &other), ZRK_ERR_DEPENDENCY);
    ASSERT_EQ(both.Count(), 1);
    EXPECT_EQ(both.Item(0)->code, ZRK_ERR_DEPENDENCY);
    EXPECT_STREQ(both.Item(0)->name, "db");
    EXPECT_STREQ(both.Item(0)->version, "1");
    EXPECT_STREQ(both.Item(0)->subject, "app");
    EXPECT_STREQ(both.Item(0)->description, "Application");

    // Once app is a member, CheckAllDependencies checks every member's dependencies against the
    // set, so web and db give 2 records. After web and db 1.0 are added, db "1" is met by 1.0, and
    // the call returns 0 with no records.
    ASSERT_EQ(set.Add(app.object), 0);
    ZRKResultList all;
    EXPECT_EQ(set.CheckAllDependencies(all), ZRK_ERR_DEPENDENCY);
    EXPECT_EQ(all.Count(), 2);
    ASSERT_EQ(set.Add(web.object), 0);
    Header db("db", "1.0");
    ASSERT_EQ(set.Add(db.object), 0);
    ZRKResultList none;
    EXPECT_EQ(set.CheckAllDependencies(none), 0);
    EXPECT_EQ(none.Count(), 0);
}

// Each pack declares a Language serving core 6.5 under a tag. FindLanguagePackOwner matches name,
// version and tag. Two packs serve "de", and no pack declares "it", which gives NOTFOUND.
TEST_F(PackageSetTest, LanguagePackOwner) {
    ZRKPackageSet set;
    Header de1("pack-de", "1.0"), de2("pack-de2", "2.0"), fr("pack-fr", "3.0");
    // ASSERT_EQ may only be used in a function returning void, so this lambda returns nothing.
    auto add = [](Header& h, const char* tag) {
        ZRKLanguage l;
        l.Langtag = tag;
        l.Name = "core";
        l.Version = "6.5";
        ASSERT_EQ(h.object.AddLanguage(l), 0);
    };
    add(de1, "de");
    add(de2, "de");
    add(fr, "fr");
    for (Header* h : {&de1, &de2, &fr}) ASSERT_EQ(set.Add(h->object), 0);
    ZRKHeaderObject h(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(set.FindLanguagePackOwner("core", "6.5", "de", h), 0);
    EXPECT_STREQ(h.GetName(), "pack-de2");  // the newest
    ASSERT_EQ(set.FindLanguagePackOwner("core", "6.5", "fr", h), 0);
    EXPECT_STREQ(h.GetName(), "pack-fr");
    EXPECT_EQ(set.FindLanguagePackOwner("core", "6.5", "it", h), ZRK_ERR_NOTFOUND);
}

}  // namespace
