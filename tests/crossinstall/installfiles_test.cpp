/*
 * Checks that InstallFiles hands package files to the package manager and reports progress through
 * the object the caller passes in. An empty list returns 0. A progress object that refuses its
 * first advance makes the call return 25 with nothing installed. One that goes on installs the
 * package and writes its file.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/packagefixture.h"
#include "support/progressstub.h"
#include "support/wintools.h"

namespace {

// Counts advances and can cancel at the first one.
class CountingProgress : public zrktest::ProgressStub {
public:
    explicit CountingProgress(bool cancel) : cancel_(cancel) {}
    // Each call counts; returning false asks the installation to stop, so with cancel_ set it
    // stops at the first advance.
    bool Advance(int) override {
        ++advances;
        return !cancel_;
    }
    int advances = 0;

private:
    bool cancel_;
};

class InstallFilesTest : public PackageFixture {};

TEST_F(InstallFilesTest, InstallsThroughThePackageManagerWithTheCallersProgress) {
    std::string file = zrktest::PackageBuilder(*root_).Package("app", "1.0", "C:\\Apps\\app", {{"a.txt", "A"}});
    RecordingInstallation inst(nullptr, kSetupDir);

    DynStringList none;
    ZRKResultList results;
    EXPECT_EQ(0, inst.InstallFiles(none, 0, results, nullptr, nullptr)) << "an empty list installs nothing";

    DynStringList files;
    files.Add(file.c_str());
    CountingProgress cancelling(true);
    // The same result list is reused here; only the later successful run gets a fresh one.
    EXPECT_EQ(25, inst.InstallFiles(files, 0, results, &cancelling, "App")) << "the progress object cancels";
    EXPECT_EQ("", InstalledPackages());

    CountingProgress progress(false);
    ZRKResultList installed;
    EXPECT_EQ(0, inst.InstallFiles(files, 0, installed, &progress, "App"));
    EXPECT_GT(progress.advances, 0);
    EXPECT_EQ("app", InstalledPackages());
    EXPECT_EQ("A", ReadWin("C:\\Apps\\app\\a.txt"));
}

}  // namespace
