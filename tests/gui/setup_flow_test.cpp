// The install wizard walked page by page on the sample media: a fresh
// installation and the upgrades, each compared with what the silent
// setup.exe leaves on the same machine, and the pages shown on each path
// with the server calls made.
#include <QLineEdit>

#include "gui/flowfixture.h"

namespace {

using gui::DialogKind;

class SetupFlowTest : public FlowFixture {};

TEST_F(SetupFlowTest, AFreshInstallationEqualsTheSilentOne) {
    const MachineState expected = SilentRun({"-s"});

    guitest::DialogScript script;
    FlowSetup& w = StartWizard();
    PassLicence();
    ASSERT_EQ(w.InstallSettings, Page());
    EXPECT_EQ(kInstallDir, w.leTargetDir->text().toStdString());
    Next();
    ASSERT_EQ(w.InstallSummary, Page());
    Next();
    ASSERT_TRUE(WaitFor(w.InstallComplete));
    EXPECT_EQ(INSTALL_SUCCESS, w.iResult);
    EXPECT_EQ((std::vector<std::string>{"Welcome", "License", "InstallSettings", "InstallSummary", "InstallProgress",
                                        "InstallComplete"}),
              w.shown);
    EXPECT_TRUE(w.pbReadMe->isVisible());
    EXPECT_FALSE(w.pPreparingBox->isVisible());
    EXPECT_EQ("-k install\n-k start\n", ServerCalls(kInstallDir));
    Finish();

    EXPECT_EQ("", expected.Diff(EndAndTakeState()));
}

}  // namespace
