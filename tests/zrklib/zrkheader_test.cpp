// Package header object: texts, language choice, lists, flags, platform
// support, text replacement, file lists built from real payloads, loading
// and saving.
#include "federation/zrk/zrklib/zrkheader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "federation/zrk/zrklib/zrkpackagefile.h"
#include "platform/win.h"
#include "support/testroot.h"

namespace fs = std::filesystem;

namespace {

// Parses header text into an owned header object.
void Parse(ZRKHeaderObject& h, const char* text) {
    XmlParser parser;
    ASSERT_EQ(parser.Parse(text, 0), 0) << text;
    h.Adopt(parser.TakeRoot());
}

// A list holding the texts (StringList cannot be copied).
struct Tags : StringList {
    Tags(std::initializer_list<const char*> tags) {
        for (const char* t : tags) Add(t);
    }
};

const char* Or(const char* text) { return text ? text : "(null)"; }

// Each case parses a header and asks for the Description and Patch texts with a given language
// list, so the same header is checked with and without a list.
TEST(ZRKHeaderTest, DescriptionLanguageChoice) {
    const char* plain = "<ZRKHeader><Description>plain</Description><Patch>fix</Patch></ZRKHeader>";
    const char* deEn =
        "<ZRKHeader><Description><DE>de</DE><EN>en</EN></Description>"
        "<Patch><DE>pde</DE><EN>pen</EN></Patch></ZRKHeader>";
    const char* onlyDe = "<ZRKHeader><Description><DE>de</DE></Description></ZRKHeader>";
    Tags frDe{"fr", "DE"}, fr{"fr"};
    StringList none;
    // The expectations encode the language choice. Plain text answers any list. With per-language
    // children, the first listed language present wins: for "fr","DE" the "fr" entry is skipped
    // and DE gives "de". With only "fr", or with no list at all, EN is taken. When only DE exists,
    // an empty list still yields "de", but a null list yields null. An absent Patch reads as null
    // either way.
    struct Case {
        const char* header;
        const StringList* languages;
        const char* description;
        const char* patch;
        // clang-format off
    } cases[] = {
        {plain, &frDe, "plain", "fix"},   {plain, nullptr, "plain", "fix"},
        {deEn, &frDe, "de", "pde"},       {deEn, &fr, "en", "pen"},
        {deEn, nullptr, "en", "pen"},     {onlyDe, &none, "de", nullptr},
        {onlyDe, nullptr, nullptr, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The header text alone repeats across cases, so the trace also says whether a list was
        // passed.
        SCOPED_TRACE(std::string(c.header) + (c.languages ? " list" : " no list"));
        ZRKHeaderObject h;
        Parse(h, c.header);
        // Or is applied on both sides so an expected null and an actual null compare as the same
        // marker text.
        EXPECT_STREQ(Or(h.GetDescription(c.languages)), Or(c.description));
        EXPECT_STREQ(Or(h.GetPatch(c.languages)), Or(c.patch));
    }
}

TEST(ZRKHeaderTest, TextsAndSetters) {
    ZRKHeaderObject h;
    // A freshly built object has no content, and its getters return null until a setter writes
    // something.
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_EQ(h.GetName(), nullptr);
    EXPECT_EQ(h.SetName("pkg"), 0);
    EXPECT_EQ(h.SetVersion("1.2"), 0);
    EXPECT_EQ(h.SetFilename("C:\\p.zrk"), 0);
    EXPECT_EQ(h.SetBundleTag("tag"), 0);
    EXPECT_EQ(h.SetDescription("d"), 0);
    EXPECT_EQ(h.SetName("renamed"), 0);  // replaces, does not add
    EXPECT_STREQ(h.GetName(), "renamed");
    EXPECT_STREQ(h.GetVersion(), "1.2");
    EXPECT_STREQ(h.GetFilename(), "C:\\p.zrk");
    EXPECT_STREQ(h.GetBundleTag(), "tag");
    EXPECT_STREQ(h.GetDescription(nullptr), "d");
    int names = 0;
    // This walks only the direct children of the header node and counts those whose element name
    // is "Name". The comparison's bool adds 0 or 1 to the count.
    for (XmlNode* c = h.GetNode()->FirstChild(); c; c = c->NextSibling()) names += std::string(c->Value()) == "Name";
    EXPECT_EQ(names, 1);

    // An empty Name element reads as null and still counts for validity.
    ZRKHeaderObject empty;
    // These five elements are, per the validity table in FlagsValidityAndPlatforms, what a
    // ZRKHeader root needs. An empty Name is enough to meet that.
    Parse(empty, "<ZRKHeader><Name></Name><Platforms/><Description/><Version/><InstallRoot/></ZRKHeader>");
    EXPECT_EQ(empty.GetName(), nullptr);
    EXPECT_TRUE(empty.IsValidHeader());

    // Setting the description of a per-language element replaces the
    // language children by the text and keeps the tree writable.
    ZRKHeaderObject langs;
    Parse(langs, "<ZRKHeader><Description><DE>de</DE><EN>en</EN></Description></ZRKHeader>");
    // The description here starts as DE and EN children, not as text.
    EXPECT_EQ(langs.SetDescription("all"), 0);
    Tags de{"DE"};
    EXPECT_STREQ(langs.GetDescription(&de), "all");
    // Find takes a slash path down the children. A null result shows that no language child of
    // Description is left.
    EXPECT_EQ(langs.GetNode()->Find("Description/DE"), nullptr);
}

TEST(ZRKHeaderTest, NumbersAndFiles) {
    ZRKHeaderObject h;
    Parse(h,
          "<ZRKHeader><FileSize>12abc</FileSize><Files>"
          "<File><Name>a</Name><SHASum>s1</SHASum><Mode>755</Mode><Backup><Name>a.bak</Name></Backup></File>"
          "<File><Name>b/</Name><Mode></Mode><Backup/></File>"
          "<File><SHASum>orphan</SHASum></File>"
          "<File><Name>c</Name></File></Files></ZRKHeader>");
    // The leading digits of "12abc" give 12, and the trailing letters are ignored rather than
    // failing the read.
    EXPECT_EQ(h.GetFileSize(), 12);
    // The list is read once without backup entries and once with them, and the expected list
    // differs only by the backup name.
    for (int backups : {0, 1}) {
        SCOPED_TRACE(backups);
        ZRKFileList files;
        // Despite the error code, the list is still filled with every well-formed entry. A caller
        // must not read ZRK_ERR_CORRUPT as "nothing returned".
        EXPECT_EQ(h.GetFiles(files, backups), ZRK_ERR_CORRUPT);  // the orphan is skipped
        std::vector<std::string> got;
        for (int i = 0; i < files.Count(); ++i) {
            const ZRKFileEntry* f = files.Item(i);
            // Building std::string from SHASum relies on an absent SHASum coming back as empty
            // text, not null. The "b/" and "c" rows show this.
            got.push_back(std::string(f->Name) + "|" + std::string(f->SHASum) + "|" + std::to_string(f->Mode));
        }
        // Mode "755" is read as octal: 7·64 + 5·8 + 5 = 493. An empty Mode element and a missing
        // one both give 0. The trailing slash of "b/" is kept in the name.
        std::vector<std::string> want = {"a|s1|493", "b/||0", "c||0"};
        // With backups, the Backup name of "a" is listed right after "a". The empty Backup element
        // of "b/" adds no entry.
        if (backups) want.insert(want.begin() + 1, "a.bak||0");
        EXPECT_EQ(got, want);
    }
    // Negative sizes are stored and read back unchanged. A header with no size element reads as 0.
    EXPECT_EQ(h.SetFileSize(-7), 0);
    EXPECT_EQ(h.GetFileSize(), -7);
    ZRKHeaderObject none;
    EXPECT_EQ(none.GetFileSize(), 0);
}

TEST(ZRKHeaderTest, DependenciesLanguagesAndLists) {
    ZRKHeaderObject h;
    ZRKDependencyList deps;
    ZRKDependency d;
    d.Name = "one";
    d.Version = "";
    d.Slave = 1;
    deps.Add(d);
    d.Name = "";
    deps.Add(d);
    d.Name = "three";
    deps.Add(d);
    // The read-back below shows that writing stops at the first entry with an empty Name. "one" is
    // stored, but "three", which follows the bad entry, is not. An empty Version is accepted.
    EXPECT_EQ(h.SetDependencies(deps), ZRK_ERR_CORRUPT);
    ZRKDependencyList back;
    EXPECT_EQ(h.GetDependencies(back), 0);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_STREQ(back.Item(0)->Name, "one");
    EXPECT_EQ(back.Item(0)->Slave, 1);
    // True because the stored "one" dependency carries Slave 1.
    EXPECT_TRUE(h.HasSlaveDependency());

    ZRKLanguage l;
    l.Langtag = "DE";
    l.Name = "pkg-de";
    l.Version = "2";
    EXPECT_EQ(h.AddLanguage(l), 0);
    ZRKDependencyList langDeps;
    // Each language entry turns into a dependency on its Name and Version, always with Slave set
    // to 1.
    EXPECT_EQ(h.GetLanguageDependencies(langDeps), 0);
    ASSERT_EQ(langDeps.Count(), 1);
    EXPECT_STREQ(langDeps.Item(0)->Name, "pkg-de");
    EXPECT_STREQ(langDeps.Item(0)->Version, "2");
    EXPECT_EQ(langDeps.Item(0)->Slave, 1);
    ZRKLanguageList langs;
    l.Langtag = "";
    langs.Add(l);
    // SetLanguages replaces the whole list. The expected empty read-back shows the DE entry added
    // before is gone, and the entry with an empty Langtag is not written.
    EXPECT_EQ(h.SetLanguages(langs), ZRK_ERR_CORRUPT);
    ZRKLanguageList none;
    EXPECT_EQ(h.GetLanguages(none), 0);
    EXPECT_EQ(none.Count(), 0);
    // Removal deletes the Languages element itself, not just its children.
    EXPECT_EQ(h.RemoveLanguages(), 0);
    EXPECT_EQ(h.GetNode()->Find("Languages"), nullptr);

    ZRKHeaderObject lists;
    // Each list here holds one broken entry: an empty device, a predecessor without Name, and a
    // language without Name.
    Parse(lists,
          "<ZRKHeader><Devices><D>a</D><D></D><D>b</D></Devices>"
          "<Predecessors><P><Name>old</Name></P><P/></Predecessors>"
          "<Platforms><X>win-*</X></Platforms>"
          "<Languages><L><Langtag>FR</Langtag></L><L><Langtag>IT</Langtag><Name>it</Name></L></Languages>"
          "</ZRKHeader>");
    StringList devices;
    devices.Add("stale");
    // GetDevices first clears the list ("stale" is gone), skips the empty entry, keeps "a" and
    // "b", and reports ZRK_ERR_CORRUPT.
    EXPECT_EQ(lists.GetDevices(devices), ZRK_ERR_CORRUPT);
    ASSERT_EQ(devices.Count(), 2);
    EXPECT_STREQ(devices.Item(1), "b");
    StringList preds;
    preds.Add("kept");
    // Unlike GetDevices, GetPredecessors appends: "kept" stays first and "old" follows, while the
    // nameless entry is skipped with ZRK_ERR_CORRUPT.
    EXPECT_EQ(lists.GetPredecessors(preds), ZRK_ERR_CORRUPT);
    ASSERT_EQ(preds.Count(), 2);
    EXPECT_STREQ(preds.Item(1), "old");
    ZRKLanguageList partial;
    // The FR entry lacks a Name and is skipped, and only IT is returned.
    EXPECT_EQ(lists.GetLanguages(partial), ZRK_ERR_CORRUPT);
    ASSERT_EQ(partial.Count(), 1);
    EXPECT_STREQ(partial.Item(0)->Name, "it");
    ZRKDependencyList fromBroken;
    // The same broken language list yields no dependencies at all. Here it is all or nothing,
    // unlike GetLanguages just above.
    EXPECT_EQ(lists.GetLanguageDependencies(fromBroken), ZRK_ERR_CORRUPT);
    EXPECT_EQ(fromBroken.Count(), 0);
    Tags platforms{"p1", "p2"};
    // SetPlatforms replaces the parsed "win-*" entry. The read-back holds exactly the two new
    // names in their given order.
    EXPECT_EQ(lists.SetPlatforms(platforms), 0);
    StringList readBack;
    EXPECT_EQ(lists.GetPlatforms(readBack), 0);
    ASSERT_EQ(readBack.Count(), 2);
    EXPECT_STREQ(readBack.Item(0), "p1");
}

TEST(ZRKHeaderTest, Scripts) {
    ZRKHeaderObject h;
    Parse(h,
          "<ZRKHeader><PreStart>one.exe</PreStart><PostInstall><C>a.exe</C><C></C><C>b.exe -x</C></PostInstall>"
          "</ZRKHeader>");
    StringList list;
    list.Add("untouched");
    // A missing script element gives ZRK_ERR_NOTFOUND and leaves the caller's list exactly as it
    // was.
    EXPECT_EQ(h.GetPreRemove(list), ZRK_ERR_NOTFOUND);
    ASSERT_EQ(list.Count(), 1);
    // On success the list is replaced, not appended to. Text written directly in the element
    // counts as one command.
    EXPECT_EQ(h.GetPreStart(list), 0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_STREQ(list.Item(0), "one.exe");
    // The empty C child is skipped without an error, so the two commands keep their order.
    // Contrast GetDevices, which reports empty entries.
    EXPECT_EQ(h.GetPostInstall(list), 0);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_STREQ(list.Item(1), "b.exe -x");
    // A single command written by the setter reads back as a one-entry list that replaces the
    // previous content.
    EXPECT_EQ(h.SetPostVerify("check.exe"), 0);
    EXPECT_EQ(h.GetPostVerify(list), 0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_STREQ(list.Item(0), "check.exe");
}

TEST(ZRKHeaderTest, FlagsValidityAndPlatforms) {
    // A ZRKBundle root is valid with only Name and Platforms. A ZRKHeader root also needs
    // Description, Version and InstallRoot, and a ZRKBundle child marks it as a bundle too. For
    // platform support, no Platforms element counts as supported, while an empty list does not.
    // The tested platform matches "*-*-*-*" and "win-*-*-*" but not "mac-*-*-*", and an empty P
    // entry matches nothing.
    struct Case {
        const char* header;
        bool valid, bundle, supports;
        // clang-format off
    } cases[] = {
        {"<ZRKHeader><Name/><Platforms/></ZRKHeader>", false, false, false},
        {"<ZRKBundle><Name/><Platforms/></ZRKBundle>", true, true, false},
        {"<ZRKHeader><Name/><Platforms><P>*-*-*-*</P></Platforms><ZRKBundle/></ZRKHeader>", true, true, true},
        {"<ZRKHeader><Name/><Description/><Version/><InstallRoot/></ZRKHeader>", false, false, true},
        {"<ZRKHeader><Name/><Platforms><P/><P>mac-*-*-*</P></Platforms><Description/><Version/><InstallRoot/>"
         "</ZRKHeader>", true, false, false},
        {"<ZRKHeader><Name/><Platforms><P>mac-*-*-*</P><P>win-*-*-*</P></Platforms><Description/><Version/>"
         "<InstallRoot/></ZRKHeader>", true, false, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        ZRKHeaderObject h;
        Parse(h, c.header);
        EXPECT_EQ(h.IsValidHeader(), c.valid);
        EXPECT_EQ(h.IsBundle(), c.bundle);
        EXPECT_EQ(h.SupportsPlatform(), c.supports);
    }
    ZRKHeaderObject h;
    struct Flag {
        // Member-function pointers let one loop drive every setter/getter pair together with the
        // element name that pair writes.
        int32_t (ZRKHeaderObject::*set)(int);
        bool (ZRKHeaderObject::*is)() const;
        const char* element;
    } flags[] = {{&ZRKHeaderObject::SetPatch, &ZRKHeaderObject::IsPatch, "Patch"},
                 {&ZRKHeaderObject::SetSelectable, &ZRKHeaderObject::IsSelectable, "Selectable"},
                 {&ZRKHeaderObject::SetLocalizable, &ZRKHeaderObject::IsLocalizable, "Localizable"},
                 {&ZRKHeaderObject::SetBundle, &ZRKHeaderObject::IsBundle, "ZRKBundle"},
                 {&ZRKHeaderObject::SetScriptsPending, &ZRKHeaderObject::AreScriptsPending, "ScriptsPending"}};
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.element);
        EXPECT_FALSE((h.*f.is)());
        EXPECT_EQ((h.*f.set)(1), 0);
        // Setting twice must not leave a second element, or the clear below would leave one behind
        // and the Find check would fail.
        EXPECT_EQ((h.*f.set)(1), 0);
        EXPECT_TRUE((h.*f.is)());
        EXPECT_NE(h.GetNode()->Find(f.element), nullptr);
        EXPECT_EQ((h.*f.set)(0), 0);
        EXPECT_FALSE((h.*f.is)());
        EXPECT_EQ(h.GetNode()->Find(f.element), nullptr);
    }
    // A mark written twice (by hand) goes whole; a mark with content counts.
    Parse(h, "<ZRKHeader><ScriptsPending>yes</ScriptsPending><ScriptsPending/></ZRKHeader>");
    // Content inside the mark still counts as set.
    EXPECT_TRUE(h.AreScriptsPending());
    // Clearing removes both copies of the mark, so the getter turns false.
    EXPECT_EQ(h.SetScriptsPending(0), 0);
    EXPECT_FALSE(h.AreScriptsPending());
    const struct {
        const char* header;
        bool installScripts;
    } scripts[] = {
        {"<ZRKHeader><PreStart/></ZRKHeader>", true},
        {"<ZRKHeader><PostInstall><C>x</C></PostInstall></ZRKHeader>", true},
        {"<ZRKHeader><PreRemove/><PostRemove/><PostVerify/></ZRKHeader>", false},
    };
    // Only PreStart or PostInstall make a package have install scripts, even when empty.
    // PreRemove, PostRemove and PostVerify do not.
    for (const auto& c : scripts) {
        SCOPED_TRACE(c.header);
        Parse(h, c.header);
        EXPECT_EQ(h.HasInstallScripts(), c.installScripts);
    }
    // h now holds the last scripts header, which has no UnRestartable element, so restartable is
    // the default.
    EXPECT_TRUE(h.IsRestartable());
    // Parsing into the same object replaces its previous tree.
    Parse(h, "<ZRKHeader><UnRestartable/><Application/></ZRKHeader>");
    EXPECT_FALSE(h.IsRestartable());
    EXPECT_TRUE(h.IsApplication());
}

TEST(ZRKHeaderTest, ReplaceText) {
    // Replacement is a plain substring swap over texts and element names. "%ROOT%" is replaced
    // once and not again inside its own output. An empty "from" changes nothing, and an empty "to"
    // deletes the match. "les" matches inside the element name "Files", which becomes "Filez".
    struct Case {
        const char* from;
        const char* to;
        const char* root;  // InstallRoot text afterwards
        bool renamed;      // the Files element became Filez
    } cases[] = {
        {"%ROOT%", "%ROOT%\\x", "%ROOT%\\x\\app", false},
        {"", "boom", "%ROOT%\\app", false},
        {"%ROOT%", "", "\\app", false},
        {"les", "lez", "%ROOT%\\app", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        ZRKHeaderObject h;
        Parse(h,
              "<ZRKHeader><InstallRoot>%ROOT%\\app</InstallRoot><Files><File><Name>%ROOT%files</Name></File>"
              "</Files></ZRKHeader>");
        h.ReplaceText(c.from, c.to);
        EXPECT_STREQ(h.GetInstallRoot(), c.root);
        EXPECT_EQ(h.GetNode()->Find("Filez") != nullptr, c.renamed);
    }
    // Only the header's own subtree is visited, not its siblings.
    XmlParser parser;
    ASSERT_EQ(
        parser.Parse("<Set><ZRKHeader><Name>v1</Name></ZRKHeader><ZRKHeader><Name>v1</Name></ZRKHeader></Set>", 0), 0);
    XmlNode* set = parser.TakeRoot();
    // The object is built on the first child in place, and the whole tree is freed through set at
    // the end of the test.
    ZRKHeaderObject first(set->FirstChild());
    first.ReplaceText("v1", "v2");
    EXPECT_STREQ(first.GetName(), "v2");
    // The sibling header's Name is untouched, so replacement stays within the wrapped element.
    EXPECT_STREQ(ZRKElementText(set->FirstChild()->NextSibling()->Find("Name")), "v1");
    delete set;
}

TEST(ZRKHeaderTest, OwnershipCopiesAndSaveLoad) {
    TestRoot root;
    ZRKHeaderObject h;
    h.SetName("pkg & <co>");
    h.SetVersion("3");
    // Copy construction and assignment, self-assignment included, are followed by a change to h.
    // Both copies keep the old name, so they hold trees of their own.
    ZRKHeaderObject copy(h);
    ZRKHeaderObject assigned;
    assigned = h;
    assigned = assigned;
    h.SetName("changed");
    EXPECT_STREQ(copy.GetName(), "pkg & <co>");
    EXPECT_STREQ(assigned.GetName(), "pkg & <co>");

    // The name contains '&' and '<', so saving and loading back checks that markup characters
    // survive the round trip.
    ASSERT_EQ(copy.Save("C:\\h.xml"), 0);
    ZRKHeaderObject loaded("C:\\h.xml");
    // Constructing from a path loads the file, and Get returns that load's result code.
    EXPECT_EQ(loaded.Get(), 0);
    EXPECT_STREQ(loaded.GetName(), "pkg & <co>");
    EXPECT_STREQ(loaded.GetVersion(), "3");
    // rfind with start position 0 tests whether the saved file begins with "<ZRKHeader>", so
    // nothing is written before the root element.
    EXPECT_EQ(ReadHostFile(root.HostPath("C:\\h.xml")).rfind("<ZRKHeader>", 0), 0u);

    ZRKHeaderObject missing("C:\\nothing.xml");
    // A missing file gives ZRK_ERR_IO and no node. Getters then return null or false, and setters
    // that must write fail.
    EXPECT_EQ(missing.Get(), ZRK_ERR_IO);
    EXPECT_EQ(missing.GetNode(), nullptr);
    EXPECT_EQ(missing.GetName(), nullptr);
    EXPECT_FALSE(missing.IsBundle());
    EXPECT_NE(missing.SetName("x"), 0);
    EXPECT_NE(missing.SetScriptsPending(1), 0);
    // Clearing a flag on an object without a node still succeeds, since there is nothing to
    // remove.
    EXPECT_EQ(missing.SetScriptsPending(0), 0);
    EXPECT_EQ(missing.Load("C:\\nothing.xml"), ZRK_ERR_IO);

    // The closing tag is misspelled, so the text cannot parse.
    WriteHostFile(root.HostPath("C:\\bad.xml"), "<ZRKHeader>\n<Name>x</Nme>\n</ZRKHeader>\n");
    ZRKHeaderObject bad;
    // A failed parse gives ZRK_ERR_CORRUPT, yet the object keeps an empty ZRKHeader element rather
    // than no node.
    EXPECT_EQ(bad.Load("C:\\bad.xml"), ZRK_ERR_CORRUPT);
    EXPECT_EQ(bad.Get(), ZRK_ERR_CORRUPT);
    EXPECT_TRUE(bad.IsEmpty());
    EXPECT_STREQ(bad.GetNode()->Value(), "ZRKHeader");
    // Saving into a directory that does not exist fails with ZRK_ERR_IO.
    EXPECT_EQ(bad.Save("C:\\nodir\\x.xml"), ZRK_ERR_IO);

    // Wrap borrows: the tree keeps the element after the object is gone.
    XmlNode* tree = new XmlNode(XmlNodeKind::Element, "ZRKHeader");
    {
        ZRKHeaderObject wrapped;
        wrapped.Wrap(tree);
        wrapped.SetName("in tree");
    }
    EXPECT_STREQ(ZRKElementText(tree->Find("Name")), "in tree");
    ZRKHeaderObject owner;
    owner.Adopt(tree);  // freed by owner
}

TEST(ZRKHeaderTest, BuildFileListDigestsEqualSha1sum) {
    TestRoot root;
    fs::path src = root.HostPath("C:\\src\\app");
    fs::create_directories(src / "sub");
    WriteHostFile((src / "sub" / "x.txt").string(), "x content\n");
    WriteHostFile((src / "empty").string(), "");
    std::string big(100000, '\0');
    // The bytes come from a fixed formula, so the file and its digest are the same on every run.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) ^ (i >> 7));
    WriteHostFile((src / "big.bin").string(), big);
    fs::create_symlink("empty", src / "link");
    fs::create_directories(root.HostPath("C:\\pkg"));
    // The script is given the source directory and the package path, each in single quotes, and
    // its output is discarded.
    std::string cmd = std::string(TEST_FIXTURES_DIR) + "/makepkg.sh '" + src.string() + "' '" +
                      root.HostPath("C:\\pkg\\a.zrk") + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    ZRKPackageFile file("C:\\pkg\\a.zrk");
    ASSERT_EQ(file.Get(), 0);
    ASSERT_EQ(file.OpenPayload(), 0);
    ZRKHeaderObject built;
    // The list is built from the opened payload itself, not from the header the script wrote.
    ASSERT_EQ(built.BuildFileList(file), 0);
    // The script's Files list came from sha1sum.
    ZRKFileList expected, got;
    file.GetFiles(expected, 0);
    built.GetFiles(got, 0);
    // Five entries: the subdirectory, the file in it, the empty file, big.bin and the symlink.
    ASSERT_EQ(got.Count(), 5);
    ASSERT_EQ(got.Count(), expected.Count());
    for (int i = 0; i < got.Count(); ++i) {
        EXPECT_STREQ(got.Item(i)->Name, expected.Item(i)->Name);
        EXPECT_STREQ(got.Item(i)->SHASum, expected.Item(i)->SHASum);
        // BuildFileList leaves every Mode at 0.
        EXPECT_EQ(got.Item(i)->Mode, 0);
    }
}

}  // namespace
