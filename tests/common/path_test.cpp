/*
 * Checks Path, which splits a text into drive, directory, base name, extension, parent and leaf
 * and turns forward slashes into backslashes when it is built or assigned, together with its
 * joining, trimming, comparing and ancestor listing and its file-system queries and directory
 * creation. The splitting tests are tables whose rows each hold one input and the expected value
 * of every accessor, checked together in one loop. Each file-system test first builds a TestRoot,
 * then works with C: paths through the win:: calls and Path, and reads or writes the matching host
 * files through root.HostPath.
 */
#include "common/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/lists.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/testroot.h"

namespace {

// One row of the split table: the input, the FullPath expected once slashes are backslashes, then
// the expected Drive, Directory, BaseName, Extension, Parent and Leaf in that order.
struct SplitCase {
    const char* text;
    const char* full;
    const char* drive;
    const char* directory;
    const char* baseName;
    const char* extension;
    const char* parent;
    const char* leaf;
};

TEST(PathTest, SplitsIntoParts) {
    // The rows pin down the split rules. The drive is only the first two characters when the
    // second is a colon ("a:b:c" gives "a:"). The extension starts at the last dot of the last
    // component ("a.b.z" gives ".z"), and a leading dot starts none (".profile"). A dot in a
    // directory makes no extension ("dir.d\\file"). With a trailing separator the leaf is the last
    // directory's name and the base name is empty; with a doubled one the leaf is empty.
    const SplitCase cases[] = {
        {"C:\\dir\\file.txt", "C:\\dir\\file.txt", "C:", "\\dir\\", "file", ".txt", "C:\\dir\\", "file.txt"},
        {"C:/dir/file.txt", "C:\\dir\\file.txt", "C:", "\\dir\\", "file", ".txt", "C:\\dir\\", "file.txt"},
        {"C:\\dir\\sub\\", "C:\\dir\\sub\\", "C:", "\\dir\\sub\\", "", "", "C:\\dir\\", "sub"},
        {"C:\\", "C:\\", "C:", "\\", "", "", "C:\\", ""},
        {"file.txt", "file.txt", "", "", "file", ".txt", "", "file.txt"},
        {".profile", ".profile", "", "", ".profile", "", "", ".profile"},
        {"dir.d\\file", "dir.d\\file", "", "dir.d\\", "file", "", "dir.d\\", "file"},
        {"a.b.z", "a.b.z", "", "", "a.b", ".z", "", "a.b.z"},
        {"C:", "C:", "C:", "", "", "", "C:", ""},
        {"C:dir\\", "C:dir\\", "C:", "dir\\", "", "", "C:", "dir"},
        {"", "", "", "", "", "", "", ""},
        {"\\", "\\", "", "\\", "", "", "\\", ""},
        {"/", "\\", "", "\\", "", "", "\\", ""},
        {"dir\\", "dir\\", "", "dir\\", "", "", "", "dir"},
        {"\\dir\\file", "\\dir\\file", "", "\\dir\\", "file", "", "\\dir\\", "file"},
        {"C:file", "C:file", "C:", "", "file", "", "C:", "file"},
        {"x:y", "x:y", "x:", "", "y", "", "x:", "y"},
        {"a:b:c", "a:b:c", "a:", "", "b:c", "", "a:", "b:c"},
        {"C:\\dir\\\\", "C:\\dir\\\\", "C:", "\\dir\\\\", "", "", "C:\\dir\\", ""},
    };
    for (const SplitCase& c : cases) {
        Path p(c.text);
        EXPECT_STREQ(p.FullPath(), c.full) << c.text;
        EXPECT_STREQ(p.Drive(), c.drive) << c.text;
        EXPECT_STREQ(p.Directory(), c.directory) << c.text;
        EXPECT_STREQ(p.BaseName(), c.baseName) << c.text;
        EXPECT_STREQ(p.Extension(), c.extension) << c.text;
        EXPECT_STREQ(p.Parent(), c.parent) << c.text;
        EXPECT_STREQ(p.Leaf(), c.leaf) << c.text;
        // Length counts the normalised text, so "C:/dir/file.txt" and "C:\\dir\\file.txt" both
        // give 15.
        EXPECT_EQ(p.Length(), strlen(c.full)) << c.text;
    }
    // A null text gives the empty path, and its accessors return empty strings rather than null.
    Path none(static_cast<const char*>(nullptr));
    EXPECT_STREQ(none.FullPath(), "");
    EXPECT_STREQ(none.Leaf(), "");
}

TEST(PathTest, StaticSplitKeepsForwardSlashes) {
    String drive, directory, baseName, extension, parent, leaf;
    // The static Split leaves separators as they are given, unlike the constructor, which
    // normalises them first.
    Path::Split("C:/dir/file.txt", drive, directory, baseName, extension, parent, leaf);
    EXPECT_STREQ(directory, "/dir/");
    EXPECT_STREQ(parent, "C:/dir/");
    EXPECT_STREQ(leaf, "file.txt");
    // The outputs still hold the previous call's parts, so a total length of 0 shows that Split
    // overwrites each output rather than appending to it.
    Path::Split("", drive, directory, baseName, extension, parent, leaf);
    EXPECT_EQ(
        drive.Length() + directory.Length() + baseName.Length() + extension.Length() + parent.Length() + leaf.Length(),
        0u);
}

TEST(PathTest, SettingAndCopying) {
    Path p("C:\\a\\b.c");
    Path copy(p);
    EXPECT_STREQ(copy.Leaf(), "b.c");
    String s("D:/x/y");
    Path fromString(s);
    EXPECT_STREQ(fromString.FullPath(), "D:\\x\\y");
    // Assigning from a String, a text or another Path splits again, so the parent of "e.txt" is
    // empty and nothing is carried over from the earlier path.
    p = s;
    EXPECT_STREQ(p.Parent(), "D:\\x\\");
    p = "e.txt";
    EXPECT_STREQ(p.Extension(), ".txt");
    EXPECT_STREQ(p.Parent(), "");
    p = copy;
    // The conversion to const char* yields the full normalised path.
    EXPECT_STREQ(static_cast<const char*>(p), "C:\\a\\b.c");
}

TEST(PathTest, Append) {
    struct Case {
        const char* base;
        const char* component;
        const char* result;
        const char* leaf;
    };
    // Append puts exactly one backslash between the base and the component and drops the base's
    // extra trailing separators, so "C:\\dir\\\\" + "x" gives "C:\\dir\\x". A separator that leads
    // the component is kept, which doubles it. An empty base yields the component alone, a bare
    // drive gets a separator ("C:\\x"), and slashes in the component are normalised.
    const Case cases[] = {
        {"C:\\dir\\\\", "x", "C:\\dir\\x", "x"},
        {"C:\\dir", "x", "C:\\dir\\x", "x"},
        {"", "x", "x", "x"},
        {"C:\\dir", "\\x", "C:\\dir\\\\x", "x"},
        {"C:", "x", "C:\\x", "x"},
        {"C:\\dir", "sub/file.txt", "C:\\dir\\sub\\file.txt", "file.txt"},
    };
    for (const Case& c : cases) {
        Path p(c.base);
        // Append returns the new full path and splits it again, which is why the leaf follows the
        // last appended component.
        EXPECT_STREQ(p.Append(c.component), c.result) << c.base << " + " << c.component;
        EXPECT_STREQ(p.Leaf(), c.leaf) << c.base << " + " << c.component;
    }
    Path p("C:\\dir");
    // AppendText adds the text with no separator, so ".bak" becomes the extension of the last
    // component.
    EXPECT_STREQ(p.AppendText(".bak"), "C:\\dir.bak");
    EXPECT_STREQ(p.Extension(), ".bak");
}

TEST(PathTest, TrailingSlashesAndStringHelpers) {
    Path p("C:\\dir\\\\\\");
    EXPECT_STREQ(p.StripTrailingSlash(), "C:\\dir");
    EXPECT_STREQ(p.Leaf(), "");  // other parts are left as they were
    // A second call adds nothing more, because one trailing separator is already there.
    EXPECT_STREQ(p.EnsureTrailingSlash(), "C:\\dir\\");
    EXPECT_STREQ(p.EnsureTrailingSlash(), "C:\\dir\\");

    // Each row drives StripSlashes, AddSlash and JoinComponent on the same input. StripSlashes
    // removes only trailing backslashes ("a/" is kept). AddSlash appends a backslash even after a
    // slash and turns "" into "\\". JoinComponent adds a separator unless the text is empty (""
    // gives "n") or already ends in a backslash ("\\" gives "\\n").
    struct Case {
        const char* text;
        const char* stripped;
        const char* slashed;
        const char* joined;  // JoinComponent with "n"
    };
    // clang-format off
    const Case cases[] = {
        {"", "", "\\", "n"},
        {"a", "a", "a\\", "a\\n"},
        {"a\\\\", "a", "a\\", "a\\n"},
        {"\\", "", "\\", "\\n"},
        {"a/", "a/", "a/\\", "a/\\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        String s(c.text);
        Path::StripSlashes(s);
        EXPECT_STREQ(s, c.stripped) << c.text;
        // s is reset from the row before each helper, so every helper starts from the same input.
        s = c.text;
        Path::AddSlash(s);
        EXPECT_STREQ(s, c.slashed) << c.text;
        s = c.text;
        Path::JoinComponent(s, "n");
        EXPECT_STREQ(s, c.joined) << c.text;
    }
    // Every forward slash becomes a backslash, the trailing one included.
    String s("a/b\\c/");
    Path::NormalizeSlashes(s);
    EXPECT_STREQ(s, "a\\b\\c\\");
}

// Equality compares the normalised full texts with case kept, so a slash and a backslash match but
// "Dir" and "dir" do not.
TEST(PathTest, ComparisonIsCaseSensitive) {
    Path p("C:\\Dir");
    EXPECT_FALSE(p == Path("C:\\dir"));
    EXPECT_TRUE(p == Path("C:/Dir"));
    EXPECT_TRUE(p == "C:\\Dir");
    // A null text never equals a path, even though a null text builds an empty one.
    EXPECT_FALSE(p == static_cast<const char*>(nullptr));
    EXPECT_TRUE(p == String("C:\\Dir"));
    // A trailing separator makes the texts differ.
    EXPECT_FALSE(p == String("C:\\Dir\\"));
}

TEST(PathTest, ListAncestors) {
    struct Case {
        const char* path;
        std::vector<std::string> ancestors;
    };
    // The list starts with the path itself, then each parent down to the root. A relative path
    // ends with the empty text, a path ending in a separator starts with itself, and "C:" lists
    // only itself.
    const Case cases[] = {
        {"C:\\dir\\sub\\file", {"C:\\dir\\sub\\file", "C:\\dir\\sub\\", "C:\\dir\\", "C:\\"}},
        {"dir\\file", {"dir\\file", "dir\\", ""}},
        {"\\dir\\file", {"\\dir\\file", "\\dir\\", "\\"}},
        {"C:\\dir\\", {"C:\\dir\\", "C:\\"}},
        {"C:", {"C:"}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        StringList list;
        // The stale entry must be gone afterwards, which shows that ListAncestors empties the list
        // before filling it.
        list.Add("stale");
        Path(c.path).ListAncestors(list);
        std::vector<std::string> got;
        // Copying into std::vector lets EXPECT_EQ print both lists when they differ.
        for (int i = 0; i < list.Count(); ++i) {
            got.push_back(list.Item(i));
        }
        EXPECT_EQ(got, c.ancestors) << c.path;
    }
}

// ----------------------------------------------------------- file system

TEST(PathFileSystemTest, ExistsDirectoryFileAndStat) {
    TestRoot root;
    ASSERT_EQ(win::_mkdir("C:\\dir"), 0);
    WriteHostFile(root.HostPath("C:\\dir\\file.txt"), "hello");
    struct Case {
        const char* path;
        bool exists, directory, file;
    };
    // Trailing separators are accepted, even doubled ones; names match whatever their case
    // ("c:\\DIR\\FILE.TXT"); and a drive's root counts as an existing directory.
    const Case cases[] = {
        {"C:\\dir", true, true, false},
        {"C:\\dir\\", true, true, false},
        {"C:\\dir\\\\", true, true, false},
        {"c:\\DIR\\FILE.TXT", true, false, true},
        {"C:\\dir\\missing", false, false, false},
        {"C:\\", true, true, false},
    };
    for (const Case& c : cases) {
        Path p(c.path);
        EXPECT_EQ(p.Exists(), c.exists) << c.path;
        EXPECT_EQ(p.IsDirectory(), c.directory) << c.path;
        EXPECT_EQ(p.IsFile(), c.file) << c.path;
    }
    struct win::_stat st;
    // Stat returns 0 and fills st: 5 is the length of "hello". It returns -1 for a path that is
    // not there.
    EXPECT_EQ(Path("C:\\dir\\file.txt").Stat(&st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(Path("C:\\nope").Stat(&st), -1);
}

TEST(PathFileSystemTest, IsWritable) {
    TestRoot root;
    // IsWritable on a missing file creates it, empty, and returns true.
    Path missing("C:\\new.txt");
    EXPECT_TRUE(missing.IsWritable());
    EXPECT_TRUE(HostFileExists(root.HostPath("C:\\new.txt")));
    EXPECT_EQ(ReadHostFile(root.HostPath("C:\\new.txt")), "");

    // On an existing file it returns true and leaves the contents as they were.
    WriteHostFile(root.HostPath("C:\\kept.txt"), "contents");
    EXPECT_TRUE(Path("C:\\kept.txt").IsWritable());
    EXPECT_EQ(ReadHostFile(root.HostPath("C:\\kept.txt")), "contents");

    // After the file is made read-only IsWritable is false, and it is also false when the parent
    // directory is missing.
    ASSERT_EQ(win::_chmod("C:\\kept.txt", win::_S_IREAD), 0);
    EXPECT_FALSE(Path("C:\\kept.txt").IsWritable());
    EXPECT_FALSE(Path("C:\\no\\such\\dir\\file").IsWritable());
}

TEST(PathFileSystemTest, CreateDirectories) {
    TestRoot root;
    // With a trailing separator every level is created, the last directory included.
    EXPECT_TRUE(Path("C:\\p\\q\\r\\").CreateDirectories());
    for (const char* d : {"C:\\p", "C:\\p\\q", "C:\\p\\q\\r"}) {
        EXPECT_TRUE(Path(d).IsDirectory()) << d;
    }
    // Existing directories are kept; a path without a trailing separator
    // creates its last component too.
    EXPECT_TRUE(Path("C:\\p\\q\\s").CreateDirectories());
    EXPECT_TRUE(Path("C:\\p\\q\\s").IsDirectory());
    // The empty path and a drive's root have nothing to create and still return true.
    EXPECT_TRUE(Path("").CreateDirectories());
    EXPECT_TRUE(Path("C:\\").CreateDirectories());
}

TEST(PathFileSystemTest, CreateDirectoriesWithAFileInTheWay) {
    TestRoot root;
    ASSERT_EQ(win::_mkdir("C:\\p"), 0);
    WriteHostFile(root.HostPath("C:\\p\\q"), "a file");
    // A file where a directory must go makes the call fail; the file is left as it is and nothing
    // is created beneath it.
    EXPECT_FALSE(Path("C:\\p\\q\\r\\").CreateDirectories());
    EXPECT_TRUE(Path("C:\\p\\q").IsFile());
    EXPECT_FALSE(Path("C:\\p\\q\\r").Exists());
}

TEST(PathFileSystemTest, CreateDirectoriesKeepsWhatItMadeOnFailure) {
    TestRoot root;
    // The second mkdir call is made to fail, so the first level, C:\x, is made and C:\x\y never
    // is.
    win::testing::FailNth(win::testing::Op::Mkdir, 2, 28);
    // C:\x is still there after the failure, so directories already made are not removed again.
    EXPECT_FALSE(Path("C:\\x\\y\\z").CreateDirectories());
    win::testing::ClearFaults();
    EXPECT_TRUE(Path("C:\\x").IsDirectory());
    EXPECT_FALSE(Path("C:\\x\\y").Exists());
}

TEST(PathFileSystemTest, ProgramCurrentAndHomeDirectories) {
    TestRoot root;
    String module;
    // SetModuleDir is expected to return the same text as ModuleDirectoryString for the same
    // module.
    ModuleDirectoryString(nullptr, module);
    Path p;
    EXPECT_STREQ(p.SetModuleDir(nullptr), module);
    // The result ends in exactly one backslash: the last character is one and the character before
    // it is not.
    EXPECT_EQ(p.FullPath()[p.Length() - 1], '\\');
    EXPECT_NE(p.FullPath()[p.Length() - 2], '\\');

    ASSERT_EQ(win::_mkdir("C:\\work"), 0);
    ASSERT_EQ(win::_chdir("C:\\work"), 0);
    // The current directory gets a trailing separator, and the split then makes "work" its leaf.
    EXPECT_STREQ(p.SetCurrentDir(), "C:\\work\\");
    EXPECT_STREQ(p.Leaf(), "work");

    // The doubled separator that ends HOME comes back as a single one.
    ASSERT_EQ(win::_putenv("HOME=C:\\home\\\\"), 0);
    EXPECT_STREQ(p.SetHomeDir(), "C:\\home\\");
    ASSERT_EQ(win::_putenv("HOME="), 0);
    // Once HOME is set empty, SetHomeDir gives a lone backslash.
    EXPECT_STREQ(p.SetHomeDir(), "\\");
}

}  // namespace
