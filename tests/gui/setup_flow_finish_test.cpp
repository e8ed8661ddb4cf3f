// The install wizard's end when finishing cannot write everything: the
// completion page says that the installation is incomplete and that running
// the setup again completes it, as the silent run's result does.
#include <QTest>

#include "gui/flowfixture.h"
#include "install/crossinstall/wizard/textpane.h"
#include "platform/testing.h"

namespace {

using SetupFlowFinishTest = FlowFixture;

TEST_F(SetupFlowFinishTest, ARegistryThatRefusesFinishingsValuesEndsOnTheIncompleteText) {
    guitest::DialogScript script;
    FlowSetup& w = StartWizard();
    ASSERT_EQ(w.Welcome, Page());
    MouseClick(w.nextButton());
    ASSERT_EQ(w.License, Page());
    MouseClick(w.rbLicenseYes);
    MouseClick(w.nextButton());
    ASSERT_EQ(w.InstallSettings, Page());
    MouseClick(w.nextButton());
    ASSERT_EQ(w.InstallSummary, Page());
    // From here on Windows refuses every change of the registry (the
    // start-up's check of the rights has passed).
    root_->SetSetting(win::testing::kFailSection, win::testing::NameOf(win::testing::FailSwitch::RegistryWrite), "5");
    MouseClick(w.nextButton());
    ASSERT_TRUE(WaitFor(w.InstallComplete));

    EXPECT_EQ(INSTALL_INCOMPLETE, w.iResult);
    const std::string text = w.mleInstallComplete->toPlainText().toStdString();
    EXPECT_EQ(0u, text.find(T("SID_INSTALL_INCOMPLETE"))) << text;
    EXPECT_EQ(std::string::npos, text.find(":8000/")) << text;
    EXPECT_FALSE(w.pbReadMe->isVisible());
    EXPECT_EQ("tsyconsole-7.0;tsyconsole-de-7.0;tsyplugin-7.0", Installed());
    const std::string log = Log();
    EXPECT_NE(std::string::npos,
              log.find("Unable to write the registry value HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\"
                       "CurrentVersion\\Uninstall\\KX Tessaly\\UninstallString;Failure\n"))
        << log;
    const std::string tail = T("SID_INSTALL_INCOMPLETE") + "\n";
    EXPECT_EQ(log.size() - tail.size(), log.rfind(tail)) << log;
    MouseClick(w.finishButton());
    EXPECT_FALSE(w.isVisible());
}

}  // namespace
