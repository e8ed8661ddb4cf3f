// Shared fixture of the uninstall wizard's tests: over the installed
// product of the removal tests' fixture (whose catalogue here gives every id
// as its own text), the wizard made with the install directory as its setup
// directory (as the uninstall shortcut runs it), the helpers that drive it,
// and the machine as a whole, to compare with setup.exe's silent removals.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/library.h"
#include "common/trace.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "gui/guitest.h"
#include "install/crossinstall/installation.h"
#include "install/crossinstall/wizard/guithread.h"
#include "install/crossinstall/wizard/multipurposedisplay.h"
#include "install/crossinstall/wizard/textpane.h"
#include "install/crossinstall/wizard/uninstaller_impl.h"
#include "install/crossinstall/wizard/waitcursor.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/cmdargs.h"
#include "support/hostchild.h"
#include "support/installedproductfixture.h"
#include "support/packagebuilder.h"
#include "support/packagefixture.h"
#include "support/pending.h"
#include "support/restart.h"
#include "support/standinserver.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace uninstallertest {

using namespace installedproduct;

// The wizard with a chosen setup directory and its members open to tests.
class TestUninstaller : public Uninstaller_Impl {
public:
    TestUninstaller(CommandLine* cmd, const char* setupDir)
        : Uninstaller_Impl(cmd, setupDir, nullptr, "uninstall", false, 0x3b0) {}
    using Installation::ccpInstallIni;
    using Uninstaller_Impl::bAskAboutApplications;
    using Uninstaller_Impl::bCompleteCancelled;
    using Uninstaller_Impl::bDatabaseKept;
    using Uninstaller_Impl::bPreparingBoxShown;
    using Uninstaller_Impl::bServerStopped;
    using Uninstaller_Impl::bStandard;
    using Uninstaller_Impl::bStartupFailed;
    using Uninstaller_Impl::hWorkerThread;
    using Uninstaller_Impl::pDependencyDialog;
    using Uninstaller_Impl::pPreparingBox;
    using Uninstaller_Impl::pWarningDialog;
};

// A dialog script step that clicks one of the multi-purpose dialog's buttons
// (as the user does) and answers what the click made of the dialog.
inline std::function<int(QDialog*)> Click(bool ok) {
    return [ok](QDialog* dialog) {
        auto* display = static_cast<MultiPurposeDisplay*>(dialog);
        dialog->setResult(-1);
        (ok ? display->pbOk : display->pbCancel)->click();
        return dialog->result();
    };
}
// Escape (or the dialog's close) rejects it without a button.
inline int Escape(QDialog*) { return 0; }
// A dialog script step that lets the dialog come up for real and has the
// user click one of its buttons with the mouse once it has the keyboard;
// the dialog's own answer counts.
inline std::function<int(QDialog*)> ClickShown(bool ok) {
    return [ok](QDialog* dialog) {
        QTimer::singleShot(0, dialog, [dialog, ok] {
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog)) << "the dialog has the keyboard";
            auto* display = static_cast<MultiPurposeDisplay*>(dialog);
            QTest::mouseClick(ok ? display->pbOk : display->pbCancel, Qt::LeftButton);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the click did not close the dialog";
                dialog->reject();
            }
        });
        return gui::testing::kShowForReal;
    };
}
// A key pressed by the user: the window system hands it to the window that
// has the keyboard focus, if any (else it is lost); false when none has it.
inline bool Press(Qt::Key key) {
    QWindow* focus = QGuiApplication::focusWindow();
    if (focus == nullptr) return false;
    QTest::keyClick(focus, key);
    return true;
}
// The multi-purpose dialog's list text.
inline std::string ListText(QDialog* dialog) {
    return static_cast<MultiPurposeDisplay*>(dialog)->mleMultiPurpose->text().toStdString();
}

// Everything of the machine a removal can change: each file and directory
// on drive C with its content, the registry with the pending renames, the
// restart log and the server program's runs. Left out: what differs by
// front end and not by what was removed (the removal's log, the engine's
// temporary copy of install.ini, the package manager's and the trace's
// logs, the package files the test built).
using Machine = std::map<std::string, std::string>;

inline Machine Snapshot(const TestRoot& root) {
    win::testing::ResetMachine();
    Machine machine;
    const fs::path drive = root.HostPath("C:\\");
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = fs::relative(it->path(), drive).generic_string();
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "pkgs") {
            it.disable_recursion_pending();
            continue;
        }
        const bool temp = lower.rfind("windows/temp/", 0) == 0;
        if (lower == "windows/temp/tsyinstall.log") {
            machine[name] = "<the removal's log>";
            continue;
        }
        if ((temp && lower != "windows/temp/kxtessaly.tmp") || lower == "windows/kxtzrk.log" ||
            lower == "windows/kxtzrk.lck" || lower == "kxtrace.log")
            continue;
        machine[name] = it->is_directory() ? "<dir>" : ReadHostFile(it->path().string());
    }
    machine["<registry>"] = ReadHostFile(root.HostDir() + "/system.reg");
    const std::string restart = root.HostDir() + "/restart.log";
    machine["<restart.log>"] = HostFileExists(restart) ? ReadHostFile(restart) : "";
    // The server's runs name its directory by the host path.
    std::string runs = StandInServer(root).TakeRuns();
    for (size_t at; (at = runs.find(root.HostDir())) != std::string::npos;)
        runs.replace(at, root.HostDir().size(), "<root>");
    machine["<server runs>"] = runs;
    return machine;
}

// The entries in which two machines differ, one line each.
inline std::string Differences(const Machine& a, const Machine& b) {
    std::string out;
    for (const auto& [name, content] : a) {
        auto other = b.find(name);
        if (other == b.end())
            out += "only after the wizard: " + name + "\n";
        else if (other->second != content)
            out += "differs: " + name + "\n  wizard: " + content + "\n  silent: " + other->second + "\n";
    }
    for (const auto& [name, content] : b)
        if (!a.count(name)) out += "only after setup.exe -s -r: " + name + "\n";
    return out;
}

class UninstallerFixture : public InstalledProductFixture {
protected:
    void SetUp() override {
        InstalledProductFixture::SetUp();
        gui::testing::SetPollIntervalMs(10);
        gui::testing::SetEventLimitMs(5);
    }
    void TearDown() override {
        wizard_.reset();
        cmd_.reset();
        gui::testing::SetPollIntervalMs(0);
        gui::testing::SetEventLimitMs(0);
        gui::testing::HoldWorkerAt(0);
        gui::testing::FailWorkerStart(0);
        InstalledProductFixture::TearDown();
    }

    // A catalogue in which the text of every id is the id itself.
    std::string Catalogue() const override {
        std::string text = "[install]\r\n";
        std::ifstream in(std::string(MEDIA_DIR) + "/setup_en.loc", std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (line.rfind("SID_", 0) != 0 || eq == std::string::npos) continue;
            const std::string id = line.substr(0, eq);
            text += id + "=" + id + "\r\n";
        }
        return text;
    }
    static std::string DependsOn(const std::string& name) {
        return "\t<Dependencies>\n\t\t<Dependency>\n\t\t\t<Name>" + name +
               "</Name>\n\t\t\t<Version>7.0</Version>\n\t\t</Dependency>\n\t</Dependencies>\n";
    }

    // The machine after setup.exe with the arguments, run from the install
    // directory of a fresh machine prepared as Prepare does (and then as
    // `also` does, when given).
    Machine AfterSetupExe(const std::vector<std::string>& args, const std::string& tsySection,
                          const std::vector<std::string>& otherApplications = {},
                          const std::function<void()>& also = nullptr) {
        FreshMachine();
        Prepare(tsySection, otherApplications);
        if (also) also();
        HostChild child(Host(kDir + "\\setup.exe"), args);
        child.CloseStdin();
        child.ReadAll();
        EXPECT_EQ(0, child.Wait());
        return Snapshot(*root_);
    }

    // The wizard over the prepared installation, shown; its setup directory
    // is the install directory unless another is given.
    TestUninstaller& MakeWizard(std::vector<std::string> args = {"-r"}, const std::string& setupDir = kDir + "\\") {
        wizard_.reset();
        cmd_ = std::make_unique<CmdArgs>(std::move(args));
        wizard_ = std::make_unique<TestUninstaller>(cmd_->get(), setupDir.c_str());
        wizard_->show();
        return *wizard_;
    }
    TestUninstaller& W() { return *wizard_; }

    void ChooseComplete() { W().rbComplete->click(); }
    void Next() { W().nextButton()->click(); }
    void Cancel() { W().cancelButton()->click(); }
    void Finish() { W().finishButton()->click(); }
    // Runs the event loop until the last page shows; false when it did not
    // come within the time.
    bool WaitForLastPage(int ms = 60000) {
        return guitest::ProcessUntil([this] { return W().currentPage() == W().UninstallComplete; }, ms);
    }
    std::string ResultText() const { return wizard_->mleUninstallComplete->text().toStdString(); }

    // The removal's log from the wizard's first line on, CR LF read as LF.
    std::string Log() const {
        if (wizard_ && wizard_->GetLogFile()) win::fflush(wizard_->GetLogFile());
        std::string text = ReadHostFile(Host("C:\\WINDOWS\\TEMP\\tsyinstall.log"));
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        size_t at = text.find("Acquiring target directory");
        return at == std::string::npos ? text : text.substr(at);
    }
    static std::string Installed() { return InstalledPackages(); }
    std::unique_ptr<CmdArgs> cmd_;
    std::unique_ptr<TestUninstaller> wizard_;
};

}  // namespace uninstallertest
