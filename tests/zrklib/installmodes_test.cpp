// The modes an install records, taken from the descriptors the files were
// written through, are the modes the machine reports for them afterwards;
// and a directory in the way of a file stays as it was.
#include <map>
#include <string>

#include "federation/zrk/zrklib/zrkdatabase.h"
#include "zrkmanager_fixture.h"

using namespace zrktest;

namespace {

class InstallModesTest : public ManagerFixture {};

TEST_F(InstallModesTest, RecordedModesAreTheMachinesModes) {
    // Startable names in any letter case, a dotted directory above a plain
    // name, read-only and writable files, and directories.
    std::string p = Package("modes", "1.0", "C:\\App\\modes",
                            {{"a.com", "a", 0644},
                             {"b.BAT", "b", 0444},
                             {"c.Cmd", "c", 0755},
                             {"d.exe", "d", 0555},
                             {"e.txt", "e", 0644},
                             {"f.exe.txt", "f", 0644},
                             {"v1.exe/", "", 0},
                             {"v1.exe/readme", "r", 0444},
                             {"noext", "n", 0600}});
    Install(p);
    ZRKInstalledDatabase db;
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    ASSERT_EQ(db.Find("modes", header), 0);
    ZRKFileList files;
    ASSERT_EQ(header.GetFiles(files, 0), 0);
    std::map<std::string, int> recorded, machine;
    for (int i = 0; i < files.Count(); ++i) {
        const char* path = files.Item(i)->Name;
        recorded[path] = files.Item(i)->Mode;
        struct win::_stat st;
        ASSERT_EQ(win::_stat(path, &st), 0) << path;
        machine[path] = st.st_mode;
    }
    EXPECT_EQ(recorded, machine);
    EXPECT_EQ(recorded.size(), 9u);
    EXPECT_EQ(recorded["C:\\App\\modes\\a.com"], 0100777);
    EXPECT_EQ(recorded["C:\\App\\modes\\b.BAT"], 0100555);
    EXPECT_EQ(recorded["C:\\App\\modes\\f.exe.txt"], 0100666);
    EXPECT_EQ(recorded["C:\\App\\modes\\v1.exe\\readme"], 0100444);
}

TEST_F(InstallModesTest, ADirectoryWhereAFileGoesStaysAndTheInstallFails) {
    fs::create_directories(root_.HostPath("C:\\App\\clash\\data\\keep"));
    WriteHostFile(root_.HostPath("C:\\App\\clash\\data\\keep\\mine.txt"), "mine");
    std::string p = Package("clash", "1.0", "C:\\App\\clash", {{"other.txt", "o"}, {"DATA", "file"}});
    Snapshot before = Snap();
    ZRKResultList results;
    EXPECT_EQ(Install({p}, results), ZRK_ERR_INTERNAL);
    EXPECT_EQ(Records(results), (std::vector<Rec>{Rec{ZRK_ERR_INTERNAL, "", "", "C:\\App\\clash\\DATA"}}));
    EXPECT_EQ(Snap(), before);
    EXPECT_EQ(Db(), "<none>");
}

}  // namespace
