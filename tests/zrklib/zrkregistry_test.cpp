// The registry of named values in kxtzrkreg.ini and the expansion of %NAME%
// references (named value first, environment second).
#include "federation/zrk/zrklib/zrkregistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/ini.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/faultharness.h"
#include "support/testroot.h"

namespace {

class RegistryTest : public ::testing::Test {
protected:
    TestRoot root;

    void SetUp() override {
        setenv("WIN_TIMEOUT_SCALE", "0.01", 1);
        win::WinRoot();
        std::filesystem::create_directories(root.HostPath("C:\\WINDOWS"));
        ProfileDropAll();
    }
    void TearDown() override {
        win::testing::ClearFaults();
        ProfileDropAll();
    }

    std::string IniHost() const { return root.HostPath("C:\\WINDOWS\\kxtzrkreg.ini"); }
    std::string IniText() const {
        std::string text = ReadHostFile(IniHost());
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
};

TEST_F(RegistryTest, GetAndSet) {
    ZRKRegistry registry;
    EXPECT_STREQ(registry.GetPath(), "C:\\WINDOWS\\kxtzrkreg.ini");
    String out;
    EXPECT_EQ(registry.Get("TSYROOT", out), ZRK_ERR_NOTFOUND);
    EXPECT_STREQ(out, "__THUH_DEFAWLT__");

    ASSERT_EQ(registry.Set("TSYROOT", String("C:\\Program Files\\KX")), 0);
    ASSERT_EQ(registry.Get("tsyroot", out), 0);  // names without case
    EXPECT_STREQ(out, "C:\\Program Files\\KX");
    ASSERT_EQ(registry.Set("Empty", String("")), 0);
    ASSERT_EQ(registry.Get("EMPTY", out), 0);
    EXPECT_EQ(out.Length(), 0u);
    // The marker text itself counts as not set.
    ASSERT_EQ(registry.Set("Marker", String("__THUH_DEFAWLT__")), 0);
    EXPECT_EQ(registry.Get("Marker", out), ZRK_ERR_NOTFOUND);

    // Written through at once, in the INI format.
    EXPECT_EQ(IniText(), "[hkey_local_machine]\nEmpty=\nMarker=__THUH_DEFAWLT__\nTSYROOT=C:\\Program Files\\KX\n\n");
}

TEST_F(RegistryTest, ReadsValuesWrittenByOthers) {
    WriteHostFile(IniHost(), "[HKEY_LOCAL_MACHINE]\r\nTsyRoot=D:\\Apps\r\n[other]\r\nX=1\r\n");
    ZRKRegistry registry;
    String out;
    ASSERT_EQ(registry.Get("TSYROOT", out), 0);
    EXPECT_STREQ(out, "D:\\Apps");
    EXPECT_EQ(registry.Get("X", out), ZRK_ERR_NOTFOUND);
}

// A file of named values that cannot be read is never one without the
// value: 31, logged, for a read and for an expansion (which then takes no
// environment variable in its place).
TEST_F(RegistryTest, ANamedValueThatCannotBeReadIsNoMissingOne) {
    WriteHostFile(IniHost(), "[hkey_local_machine]\r\nTSYROOT=C:\\Apps\r\n");
    ASSERT_TRUE(win::SetEnvironmentVariable("TSYROOT", "E:\\env"));
    ZRKRegistry registry;
    for (win::testing::Op op : {win::testing::Op::Stat, win::testing::Op::Open, win::testing::Op::Read}) {
        SCOPED_TRACE(win::testing::NameOf(op));
        String out;
        win::testing::FailNth(op, 1, EIO);
        EXPECT_EQ(registry.Get("TSYROOT", out), ZRK_ERR_INTERNAL);
        EXPECT_STREQ(out, ZRK_REGISTRY_DEFAULT);
        String text("%TSYROOT%\\bin");
        win::testing::FailNth(op, 1, EIO);
        EXPECT_EQ(registry.Expand(text), ZRK_ERR_INTERNAL);
        EXPECT_STREQ(text, "%TSYROOT%\\bin");
        win::testing::ClearFaults();
        ASSERT_EQ(registry.Get("TSYROOT", out), 0);
        EXPECT_STREQ(out, "C:\\Apps");
    }
    EXPECT_NE(ReadHostFile(root.HostPath("C:\\WINDOWS\\kxtzrk.log")).find("ZRK_ERR_INTERNAL"), std::string::npos);
    // A file that is not there holds no value.
    std::filesystem::remove(IniHost());
    String out;
    EXPECT_EQ(registry.Get("TSYROOT", out), ZRK_ERR_NOTFOUND);
    win::SetEnvironmentVariable("TSYROOT", nullptr);
}

TEST_F(RegistryTest, FailedWriteIsReported) {
    WriteHostFile(IniHost(), "[hkey_local_machine]\nA=1\n");
    ASSERT_EQ(win::_chmod("C:\\WINDOWS\\kxtzrkreg.ini", win::_S_IREAD), 0);
    ZRKRegistry registry;
    EXPECT_EQ(registry.Set("B", String("2")), ZRK_ERR_INTERNAL);
    std::string log = ReadHostFile(root.HostPath("C:\\WINDOWS\\kxtzrk.log"));
    EXPECT_NE(log.find("ZRK_ERR_INTERNAL"), std::string::npos);
    win::_chmod("C:\\WINDOWS\\kxtzrkreg.ini", win::_S_IREAD | win::_S_IWRITE);
}

// Setting a named value that meets a failure at any call reports 31 and
// leaves kxtzrkreg.ini exactly as it was, with nothing beside it; else the
// file holds the new value beside the others.
TEST_F(RegistryTest, WriteEndsWithTheNewValueOrTheOldFileWhateverFails) {
    const std::string original = "[hkey_local_machine]\r\nA=1\r\nTSYROOT=C:\\Old\r\n\r\n";
    auto files = [this] {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(root.HostPath("C:\\WINDOWS"))) {
            std::string name = e.path().filename().string();
            if (name.rfind("kxtzrkreg", 0) == 0) out[name] = ReadHostFile(e.path().string());
        }
        return out;
    };
    std::unique_ptr<ZRKRegistry> registry;
    faults::Plan<std::map<std::string, std::string>> plan;
    plan.restore = [&] {
        registry.reset();
        ProfileDropAll();
        for (const auto& file : files()) std::filesystem::remove(root.HostPath("C:\\WINDOWS\\" + file.first));
        WriteHostFile(IniHost(), original);
        registry.reset(new ZRKRegistry);
    };
    plan.state = files;
    plan.run = [&] { return registry->Set("TSYROOT", String("C:\\New")); };
    plan.succeeded = [&] { EXPECT_EQ(IniText(), "[hkey_local_machine]\nA=1\nTSYROOT=C:\\New\n\n"); };
    plan.failed = [](int result, const faults::Injection&) { EXPECT_EQ(result, ZRK_ERR_INTERNAL); };
    faults::Tally tally = faults::FailEveryCall(plan);
    EXPECT_GT(tally.failed, 0);
    registry.reset();
}

TEST_F(RegistryTest, ExpandTable) {
    ZRKRegistry registry;
    ASSERT_EQ(registry.Set("ROOT", String("C:\\Apps")), 0);
    ASSERT_EQ(registry.Set("BOTH", String("from registry")), 0);
    ASSERT_EQ(registry.Set("BLANK", String("")), 0);
    ASSERT_TRUE(win::SetEnvironmentVariable("ENVONLY", "E:\\env"));
    ASSERT_TRUE(win::SetEnvironmentVariable("BOTH", "from environment"));
    ASSERT_TRUE(win::SetEnvironmentVariable("EMPTYENV", ""));

    const struct {
        const char* in;
        int32_t code;
        const char* out;  // the text afterwards (unchanged on failure)
        // clang-format off
    } cases[] = {
        {"%ROOT%\\bin", 0, "C:\\Apps\\bin"},
        {"%root%\\bin", 0, "C:\\Apps\\bin"},            // registry names without case
        {"%ENVONLY%\\x", 0, "E:\\env\\x"},              // environment second
        {"%envonly%", 0, "E:\\env"},
        {"%BOTH%", 0, "from registry"},                  // registry first
        {"a%BLANK%b", 0, "ab"},                          // an empty named value counts
        {"%NONE%\\bin", ZRK_ERR_NOTFOUND, "%NONE%\\bin"},
        {"%EMPTYENV%", ZRK_ERR_NOTFOUND, "%EMPTYENV%"},  // an empty variable does not
        {"no reference", 0, "no reference"},
        {"", 0, ""},
        {"100%", 0, "100"},                              // unmatched: text stays, "%" goes
        {"%ROOT%\\50%done", 0, "C:\\Apps\\50done"},
        {"%%", ZRK_ERR_NOTFOUND, "%%"},                  // the empty name
        {"%ROOT%%ROOT%", 0, "C:\\AppsC:\\Apps"},
    };
    // clang-format on
    for (const auto& c : cases) {
        String text(c.in);
        EXPECT_EQ(registry.Expand(text), c.code) << c.in;
        EXPECT_STREQ(text.Length() ? text.GetPointer() : "", c.out) << c.in;
    }

    // The environment of the emulated machine, as set in machine.ini.
    root.SetSetting("environment", "MACHINEVAR", "M:\\x");
    win::testing::ResetMachine();
    String text("%MachineVar%\\y");
    ASSERT_EQ(registry.Expand(text), 0);
    EXPECT_STREQ(text, "M:\\x\\y");
}

}  // namespace
