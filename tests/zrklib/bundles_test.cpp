// Bundle expansion: bundles built by tests/fixtures/makepkg.sh from package
// files, expanded in list order into temporary package files that go with
// the manager; broken bundles expand to nothing.
#include "federation/zrk/zrklib/bundles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "federation/zrk/zrklib/zrkpackagefile.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/testroot.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh machine. TempFiles counts what the bundle manager leaves under
// C:\WINDOWS\TEMP.
class BundleTest : public ::testing::Test {
protected:
    TestRoot root;

    void SetUp() override {
        fs::create_directories(root.HostPath("C:\\pkg"));
        fs::create_directories(root.HostPath("C:\\bundle"));
        fs::create_directories(root.HostPath("C:\\WINDOWS\\TEMP"));
    }
    // Clears any armed fault that was never triggered, so it cannot fire in later code of the test
    // run.
    void TearDown() override { win::testing::ClearFaults(); }

    // Builds a package named name holding one file of the given content into
    // the host path out.
    void Package(const std::string& name, const std::string& content, const std::string& out) {
        fs::path src = root.HostPath("C:\\src\\" + name);
        fs::create_directories(src);
        WriteHostFile((src / (name + ".txt")).string(), content);
        // Host paths are single-quoted for the shell, which holds while they contain no single
        // quote.
        Run("'" + src.string() + "' '" + out + "'");
    }
    void Run(const std::string& args) {
        std::string cmd = std::string(TEST_FIXTURES_DIR) + "/makepkg.sh " + args + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // p1.zrk, b.zrx (bundle of q1.zrk and q2.zrk), p3.zrk under C:\pkg.
    void MakeSet(const std::string& bundleOptions = "") {
        Package("p1", "first", root.HostPath("C:\\pkg\\p1.zrk"));
        Package("q1", "bundled one", root.HostPath("C:\\bundle\\q1.zrk"));
        Package("q2", std::string(3000, 'z'), root.HostPath("C:\\bundle\\q2.zrk"));
        Package("p3", "last", root.HostPath("C:\\pkg\\p3.zrk"));
        // The bundle packs the whole C:\bundle directory, q1 then q2. The caller's options, such
        // as "-u", come before "-b -n suite".
        Run(bundleOptions + " -b -n suite '" + root.HostPath("C:\\bundle") + "' '" + root.HostPath("C:\\pkg\\b.zrx") +
            "'");
    }
    void Fill(StringList& list, std::initializer_list<const char*> paths) {
        for (const char* p : paths) list.Add(p);
    }
    std::vector<std::string> Items(const StringList& list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.Count(); ++i) out.push_back(list.Item(i));
        return out;
    }
    // The files anywhere below the temporary directory.
    size_t TempFiles() {
        size_t n = 0;
        // Directories add nothing here, so a leftover empty subdirectory is caught only by the
        // is_empty check below.
        for (auto& e : fs::recursive_directory_iterator(root.HostPath("C:\\WINDOWS\\TEMP"))) n += e.is_regular_file();
        return n;
    }
};

TEST_F(BundleTest, ExpandsInOrderAndRemovesTheTemporaryFiles) {
    MakeSet();
    {
        // The block ends both package objects before the manager runs.
        ZRKPackageFile bundle("C:\\pkg\\b.zrx");
        ASSERT_EQ(bundle.Get(), 0);
        EXPECT_EQ(ZRKBundleManager::IsBundleFile(bundle), 1);
        EXPECT_TRUE(bundle.IsValidHeader());
        ZRKPackageFile plain("C:\\pkg\\p1.zrk");
        EXPECT_EQ(ZRKBundleManager::IsBundleFile(plain), 0);
    }
    std::vector<std::string> temps;
    {
        ZRKBundleManager manager;
        StringList list;
        Fill(list, {"C:\\pkg\\p1.zrk", "C:\\pkg\\b.zrx", "C:\\pkg\\p3.zrk"});
        // Each bundle entry is replaced in place by temporary copies of its packages in bundle
        // order, while plain packages keep their places, so three entries become four: p1, q1's
        // copy, q2's copy, p3.
        ASSERT_EQ(manager.Expand(list), 0);
        std::vector<std::string> got = Items(list);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0], "C:\\pkg\\p1.zrk");
        EXPECT_EQ(got[3], "C:\\pkg\\p3.zrk");
        temps = {got[1], got[2]};
        const char* names[] = {"q1", "q2"};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(temps[i]);
            // Each copy must equal its source package byte for byte, open under its own name and
            // pass Verify.
            EXPECT_EQ(ReadHostFile(root.HostPath(temps[i])),
                      ReadHostFile(root.HostPath(std::string("C:\\bundle\\") + names[i] + ".zrk")));
            ZRKPackageFile inner(temps[i].c_str());
            ASSERT_EQ(inner.Get(), 0);
            EXPECT_STREQ(inner.GetName(), names[i]);
            EXPECT_EQ(inner.Verify(), 0);
        }
        EXPECT_EQ(TempFiles(), 2u);
    }
    // Leaving the block destroyed the manager, which must have deleted every copy it made.
    for (const std::string& t : temps) EXPECT_FALSE(HostFileExists(root.HostPath(t))) << t;
    EXPECT_EQ(TempFiles(), 0u);
    // Nor the directory that held them.
    EXPECT_TRUE(fs::is_empty(root.HostPath("C:\\WINDOWS\\TEMP")));
    // The manager logs its creation, each copy as "member -> temporary path", and its deletion.
    std::string log = ReadHostFile(root.HostPath("C:\\WINDOWS\\kxtzrk.log"));
    EXPECT_NE(log.find("ZRKBundleManager: Create"), std::string::npos);
    EXPECT_NE(log.find("q1.zrk -> " + temps[0]), std::string::npos);
    EXPECT_NE(log.find("ZRKBundleManager: Delete"), std::string::npos);
}

// A missing file and a file that is not a package are not bundles: Expand answers 0 and leaves
// every entry in place and order.
TEST_F(BundleTest, PathsThatAreNoBundlesPassUnchanged) {
    Package("p1", "first", root.HostPath("C:\\pkg\\p1.zrk"));
    WriteHostFile(root.HostPath("C:\\pkg\\junk.zrx"), "not a package");
    ZRKBundleManager manager;
    StringList list;
    Fill(list, {"C:\\pkg\\missing.zrx", "C:\\pkg\\junk.zrx", "C:\\pkg\\p1.zrk"});
    EXPECT_EQ(manager.Expand(list), 0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"C:\\pkg\\missing.zrx", "C:\\pkg\\junk.zrx", "C:\\pkg\\p1.zrk"}));
}

TEST_F(BundleTest, BrokenBundlesExpandToNothing) {
    // Each case answers how many bytes of the bundle file to keep, from the
    // whole file, its payload offset and the second package's bytes.
    struct Case {
        const char* what;
        const char* options;
        size_t (*keep)(const std::string& all, size_t offset, const std::string& q2);
    } cases[] = {
        {"compressed, cut in the middle", "",
         [](const std::string& all, size_t offset, const std::string&) { return offset + (all.size() - offset) / 2; }},
        {"uncompressed, cut inside the second package", "-u",
         [](const std::string& all, size_t, const std::string& q2) { return all.find(q2) + q2.size() / 2; }},
        {"uncompressed, cut before the end blocks", "-u",
         [](const std::string& all, size_t offset, const std::string& q2) {
             // Makes q2's end relative to the payload, rounds it up to a 512-byte boundary and
             // makes it absolute again. So q2 stays whole and only what follows it is cut.
             // Example: offset 1024, q2 ending at 4100 gives 3076, rounded to 3584, keep 4608.
             size_t end = all.find(q2) + q2.size() - offset;
             return offset + (end + 511) / 512 * 512;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The set is rebuilt every round, so each case cuts an intact bundle.
        MakeSet(c.options);
        ZRKPackageFile bundle("C:\\pkg\\b.zrx");
        ASSERT_EQ(bundle.Get(), 0);
        std::string host = root.HostPath("C:\\pkg\\b.zrx");
        std::string all = ReadHostFile(host);
        std::string q2 = ReadHostFile(root.HostPath("C:\\bundle\\q2.zrk"));
        size_t keep = c.keep(all, static_cast<size_t>(bundle.GetPayloadOffset()), q2);
        // keep must drop at least one byte, or the case would test a whole bundle.
        ASSERT_LT(keep, all.size());
        WriteHostFile(host, all.substr(0, keep));
        {
            ZRKBundleManager manager;
            StringList list;
            Fill(list, {"C:\\pkg\\p1.zrk", "C:\\pkg\\b.zrx", "C:\\pkg\\p3.zrk"});
            int32_t r = manager.Expand(list);
            // Either error is accepted. The broken bundle leaves the list entirely, while the
            // plain packages around it stay.
            EXPECT_TRUE(r == ZRK_ERR_IO || r == ZRK_ERR_CORRUPT) << r;
            EXPECT_EQ(Items(list), (std::vector<std::string>{"C:\\pkg\\p1.zrk", "C:\\pkg\\p3.zrk"}));
        }
        // Nothing partly copied may remain once the manager is gone.
        EXPECT_EQ(TempFiles(), 0u);
    }
}

TEST_F(BundleTest, FullDiskWhileCopying) {
    MakeSet();
    {
        ZRKBundleManager manager;
        StringList list;
        Fill(list, {"C:\\pkg\\b.zrx"});
        // Arms one write failure with ENOSPC for the copy; Expand must report ZRK_ERR_NOSPACE and
        // drop the bundle entry.
        win::testing::FailNth(win::testing::Op::Write, 1, ENOSPC);
        EXPECT_EQ(manager.Expand(list), ZRK_ERR_NOSPACE);
        EXPECT_EQ(list.Count(), 0);
    }
    // The partly written copy must be deleted as well.
    EXPECT_EQ(TempFiles(), 0u);
}

}  // namespace
