// Shared fixture of the install wizard's tests: a fresh machine, the library
// running, a setup directory C:\media\ with install.ini and a catalogue in
// which every id's text is the id itself (the ids of the shipped English
// catalogue), and the wizard with its members open to the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/library.h"
#include "common/trace.h"
#include "install/crossinstall/wizard/setup_impl.h"
#include "platform/win.h"
#include "support/cmdargs.h"
#include "support/testroot.h"
#include "support/wintools.h"

// Gives tests the wizard's and the engine's members and a chosen setup
// directory.
class TestSetup : public Setup_Impl {
public:
    TestSetup(CommandLine* cmd, const char* setupDir) : Setup_Impl(cmd, setupDir, nullptr, "setup", false, 0x3b0) {}
    using Installation::ccpTargetDirectory;
    using Installation::ccsMachineName;
    using Installation::ccsPreviousVersion;
    using Installation::ccsProgramGroup;
    using Installation::iPreviousSslPort;
    using Installation::iPreviousWebPort;
    using Setup_Impl::bExistingGroupAccepted;
    using Setup_Impl::bMachineNameValid;
    using Setup_Impl::bPreviousFound;
    using Setup_Impl::bProgramGroupValid;
    using Setup_Impl::bSslPortValid;
    using Setup_Impl::bTargetDirValid;
    using Setup_Impl::bWebPortValid;
    using Setup_Impl::bZrkBased;
    using Setup_Impl::iLastZrkCode;
    using Setup_Impl::iResult;
    using Setup_Impl::pDirectoryDialog;
    using Setup_Impl::pReadMeDialog;
};

class SetupFixture : public ::testing::Test {
protected:
    static constexpr const char* kSetupDir = "C:\\media\\";

    void SetUp() override {
        root_ = std::make_unique<TestRoot>();
        root_->ProvideTraceFiles();
        common::testing::ForgetTracePaths();
        ASSERT_EQ(1, LibraryStart());
        for (const char* dir : {"C:\\media", "C:\\WINDOWS", "C:\\WINDOWS\\TEMP"}) win::_mkdir(dir);
        PutMedia("install.ini", "[packages]\r\ntsy=1\r\n\r\n[tsy]\r\nname=KX Tessaly\r\nversion=7.0\r\n");
        PutCatalogue("en", CatalogueIds());
    }
    void TearDown() override {
        setup_.reset();
        cmd_.reset();
        LibraryStop();
        root_.reset();
    }

    // The wizard, made with these command-line arguments.
    TestSetup& MakeSetup(std::vector<std::string> args = {}) {
        setup_.reset();
        cmd_ = std::make_unique<CmdArgs>(std::move(args));
        setup_ = std::make_unique<TestSetup>(cmd_->get(), kSetupDir);
        return *setup_;
    }

    // Writes a file into the setup directory as given (binary).
    void PutMedia(const std::string& name, const std::string& text) {
        WriteWin((std::string(kSetupDir) + name).c_str(), text);
    }
    // A catalogue whose text of each id is the id.
    void PutCatalogue(const std::string& code, const std::vector<std::string>& ids) {
        std::string text = "[install]\r\n";
        for (const auto& id : ids) text += id + "=" + id + "\r\n";
        PutMedia("setup_" + code + ".loc", text);
    }
    // Every id of the shipped English catalogue.
    static std::vector<std::string> CatalogueIds() {
        std::vector<std::string> ids;
        std::string text = ReadHostFile(std::string(TEST_SOURCE_DIR) + "/../media/setup_en.loc");
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            size_t eq = line.find('=');
            if (line.rfind("SID_", 0) == 0 && eq != std::string::npos) ids.push_back(line.substr(0, eq));
            at = end + 1;
        }
        return ids;
    }
    std::string ReadLog() {
        if (setup_->GetLogFile()) win::fflush(setup_->GetLogFile());
        return ReadWin(setup_->GetLogFilePath());
    }

    std::unique_ptr<TestRoot> root_;
    std::unique_ptr<CmdArgs> cmd_;
    std::unique_ptr<TestSetup> setup_;
};
