// Settings of an installation: machine name, web and SSL ports, httpd.ini and
// the install directory.
//
// Ports: the engine probes by binding 0.0.0.0. The test's own sockets listen
// on loopback only, on ports it found free itself below the host's ephemeral
// range (other test programs run at the same time and take ephemeral ports).
// Port 1024 is the highest well-known port and the lowest that a user without
// root may bind, so the well-known cases hold either way.
#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/transport.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "platform/testing.h"
#include "support/faultharness.h"
#include "support/installfixture.h"
#include "support/packagebuilder.h"
#include "support/portholder.h"
#include "support/treedigest.h"
#include "support/wintools.h"

namespace {

class SettingsInstallation : public TestInstallation {
public:
    using Installation::bKeepPreviousSettings;
    using Installation::bServerPresent;
    using Installation::bUpgrade;
    using Installation::bZRKUpgrade;
    using Installation::ccpOldTargetDir;
    using Installation::ccpTargetDirectory;
    using Installation::MadeDirectory;
    using Installation::RemoveMadeLevels;
    using TestInstallation::TestInstallation;
};

const char kInterface[] = "10.20.30.40";

class SettingsTest : public InstallFixture {
protected:
    void SetUp() override {
        InstallFixture::SetUp();
        PutMedia("install.ini", "[tsy]\r\nversion=7.0\r\n");
        PutCatalogue("en", {"SID_ZRK_ERR_NOTFOUND", "SID_INSTALL_FAIL_TARGETDIR", "SID_TARGETDIR_NOT_FULL_PATH",
                            "SID_TARGETDIR_INVALID_CHARACTER", "SID_TARGETDIR_DEVICE_NAME", "SID_TARGETDIR_TOO_LONG",
                            "SID_TARGETDIR_CANNOT_MAKE"});
        // No look-up leaves the machine: names resolve only where a case
        // turns the look-ups on.
        root_->SetSetting("network", "interfaces", std::string(kInterface) + "/255.255.255.0");
        common::testing::SetTransportIniPath("C:\\kxpts.ini");
        StartTransport(false);
    }
    void TearDown() override {
        while (TransportStop() == 0) {}
        common::testing::SetTransportIniPath(nullptr);
        InstallFixture::TearDown();
    }

    void StartTransport(bool lookUps) {
        while (TransportStop() == 0) {}
        WriteWin("C:\\kxpts.ini", std::string("[Settings]\r\nDNSLookup=") + (lookUps ? "Enable" : "Disable") + "\r\n");
        ASSERT_EQ(0, TransportStart());
    }

    static std::string HostName() {
        char name[256] = "";
        SocketGetHostName(name, sizeof name);
        return name;
    }

    // The log text written since `mark` (its length when taken).
    std::string LogSince(Installation& inst, size_t mark) { return ReadLog(inst).substr(mark); }
    // The temporary log gone, as before the first run: an engine made with
    // an invalid command line (a help run's) leaves an existing log as it is
    // and logs nothing.
    static void DropLog() { win::_unlink("C:\\WINDOWS\\TEMP\\tsyinstall.log"); }
};

// ---- Ports ----

TEST_F(SettingsTest, WebPortOptionIsCheckedAndLogged) {
    PortHolder ports;
    int free = ports.HoldRun(1);
    ASSERT_NE(-1, free);
    ports.Release(free);
    const std::string freeText = std::to_string(free);
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int result;
        int port;
        std::string line;
    };
    // clang-format off
    const Case cases[] = {
        {"above 65535", {"-p", "70000"}, 123, 8000, "Invalid port number.  Using port number, 8000.\r\n"},
        {"zero", {"-p", "0"}, 123, 8000, "Invalid port number.  Using port number, 8000.\r\n"},
        {"no number reads as 0", {"-p", "web"}, 123, 8000, "Invalid port number.  Using port number, 8000.\r\n"},
        {"too large for an int", {"-p", "99999999999"}, 123, 8000,
         "Invalid port number.  Using port number, 8000.\r\n"},
        {"option without a value", {"-p"}, 100, 8000, "Using port number, 8000.\r\n"},
        {"no option, new installation", {}, 100, 8000, "Using port number, 8000.\r\n"},
        {"a free port", {"-p", freeText}, 100, free, "Using port number, " + freeText + ".\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DropLog();
        CmdArgs cmd(c.args);
        SettingsInstallation inst(cmd.get(), kSetupDir);
        size_t mark = ReadLog(inst).size();
        EXPECT_EQ(c.result, inst.DetermineWebPort(cmd.get()));
        EXPECT_EQ(c.port, inst.GetWebPort());
        EXPECT_EQ(c.line, LogSince(inst, mark));
    }
}

TEST_F(SettingsTest, HeldPortsMoveTheSearchToTheNextFreeOne) {
    PortHolder ports;
    int first = ports.HoldRun(3);
    ASSERT_NE(-1, first);
    ports.Release(first + 2);
    EXPECT_EQ(first + 2, Installation::FindFreePort(first));
    EXPECT_EQ(first + 2, Installation::FindFreePort(first + 1));

    CmdArgs cmd({"-p", std::to_string(first)});
    SettingsInstallation inst(cmd.get(), kSetupDir);
    int moved = 0, wellKnown = 0;
    EXPECT_EQ(1, inst.FindWebPort(first, &moved, &wellKnown));
    EXPECT_EQ(first + 2, inst.GetWebPort());
    EXPECT_EQ(1, moved);
    EXPECT_EQ(0, wellKnown);

    size_t mark = ReadLog(inst).size();
    EXPECT_EQ(100, inst.DetermineWebPort(cmd.get()));
    EXPECT_EQ(first + 2, inst.GetWebPort());
    EXPECT_EQ("Using port number, " + std::to_string(first + 2) + ".\r\n", LogSince(inst, mark));

    // A free start is not moved.
    moved = 0;
    EXPECT_EQ(1, inst.FindWebPort(first + 2, &moved, &wellKnown));
    EXPECT_EQ(0, moved);
}

TEST_F(SettingsTest, FreePortSearchStaysInsideThePortRange) {
    EXPECT_EQ(-1, Installation::FindFreePort(0));
    EXPECT_EQ(-1, Installation::FindFreePort(-1));
    // As a 16-bit number 65536 + 80 would be 80: the search must not wrap.
    EXPECT_EQ(-1, Installation::FindFreePort(65536 + 80));
    PortHolder ports;
    if (!ports.HoldShared(65535)) GTEST_SKIP() << "port 65535 is taken by another program";
    const int starts = LibraryStartCount();
    EXPECT_EQ(-1, Installation::FindFreePort(65535));
    EXPECT_EQ(starts, LibraryStartCount()) << "the search left the library started";
}

TEST_F(SettingsTest, WellKnownPortIsRefusedOnlyInSilentMode) {
    {
        PortHolder probe;
        if (!probe.HoldShared(1024)) GTEST_SKIP() << "port 1024 is taken by another program";
    }
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int webResult;
        int webPort;
        const char* webLine;
        int sslPort;
        const char* sslLine;
    };
    // clang-format off
    const Case cases[] = {
        {"silent: the run stops, the SSL port falls back", {"-s", "-p", "1024", "-o", "1024"}, 115, 1024,
         "All ports are in use.  Installation cannot proceed.\r\n", 8443,
         "All ports are in use.  SSL port could not be initialized.\r\nUsing SSL port number, 8443.\r\n"},
        {"not silent: the port is taken", {"-p", "1024"}, 100, 1024, "Using port number, 1024.\r\n", 8443,
         "Using SSL port number, 8443.\r\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CmdArgs cmd(c.args);
        SettingsInstallation inst(cmd.get(), kSetupDir);
        int moved = 0, wellKnown = 0;
        EXPECT_EQ(c.webResult == 100 ? 1 : 0, inst.FindWebPort(1024, &moved, &wellKnown));
        EXPECT_EQ(1, wellKnown);
        EXPECT_EQ(0, moved);
        size_t mark = ReadLog(inst).size();
        EXPECT_EQ(c.webResult, inst.DetermineWebPort(cmd.get()));
        EXPECT_EQ(c.webPort, inst.GetWebPort());
        EXPECT_EQ(c.webLine, LogSince(inst, mark));
        inst.SetWebPort(8000);
        mark = ReadLog(inst).size();
        EXPECT_EQ(100, inst.DetermineSslPort(cmd.get()));
        EXPECT_EQ(c.sslPort, inst.GetSslPort());
        EXPECT_EQ(c.sslLine, LogSince(inst, mark));
    }
    // Below 1024 only root may bind; without root the search reaches 1024.
    // Either way the port found is well-known and refused in silent mode.
    CmdArgs low({"-s", "-p", "80"});
    SettingsInstallation inst(low.get(), kSetupDir);
    EXPECT_EQ(115, inst.DetermineWebPort(low.get()));
    EXPECT_GE(inst.GetWebPort(), 80);
    EXPECT_LE(inst.GetWebPort(), 1024);
}

TEST_F(SettingsTest, SslPortOptionFallsBackInsteadOfFailing) {
    PortHolder ports;
    int pair = ports.HoldRun(2);
    ASSERT_NE(-1, pair);
    ports.Release(pair);
    ports.Release(pair + 1);
    const std::string pairText = std::to_string(pair);
    const bool held65535 = ports.HoldShared(65535);
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int result;
        int port;
        std::string lines;
    };
    // clang-format off
    std::vector<Case> cases = {
        {"above 65535", {"-o", "70000"}, 123, 8443, "Invalid SSL port number.  Using SSL port number, 8443.\r\n"},
        {"zero", {"-o", "0"}, 123, 8443, "Invalid SSL port number.  Using SSL port number, 8443.\r\n"},
        {"option without a value", {"-o"}, 100, 8443, "Using SSL port number, 8443.\r\n"},
        {"a free port", {"-o", pairText}, 100, pair, "Using SSL port number, " + pairText + ".\r\n"},
        {"the web port: the search goes on", {"-p", pairText, "-o", pairText}, 100, pair + 1,
         "Using SSL port number, " + std::to_string(pair + 1) + ".\r\n"},
    };
    // clang-format on
    if (held65535)
        cases.push_back({"65535 held",
                         {"-o", "65535"},
                         100,
                         8443,
                         "All ports are in use.  SSL port could not be initialized.\r\n"
                         "Using SSL port number, 8443.\r\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DropLog();
        CmdArgs cmd(c.args);
        SettingsInstallation inst(cmd.get(), kSetupDir);
        ASSERT_EQ(100, inst.DetermineWebPort(cmd.get()));
        size_t mark = ReadLog(inst).size();
        EXPECT_EQ(c.result, inst.DetermineSslPort(cmd.get()));
        EXPECT_EQ(c.port, inst.GetSslPort());
        EXPECT_EQ(c.lines, LogSince(inst, mark));
        EXPECT_NE(inst.GetWebPort(), inst.GetSslPort());
    }
    // The search itself passes over the web port, for the dialogues that call it.
    CmdArgs cmd({});
    SettingsInstallation inst(cmd.get(), kSetupDir);
    inst.SetWebPort(pair);
    int moved = 0, wellKnown = 0;
    EXPECT_EQ(1, inst.FindSslPort(pair, &moved, &wellKnown));
    EXPECT_EQ(pair + 1, inst.GetSslPort());
    EXPECT_EQ(1, moved);
    if (!held65535) GTEST_SKIP() << "port 65535 is taken by another program: its case did not run";
}

// Where the earlier installation kept its ports, by its version.
TEST_F(SettingsTest, KeptSettingsTakeTheEarlierInstallationsPorts) {
    struct Case {
        const char* why;
        const char* version;
        std::vector<std::string> args;  // -n: settings not kept
        int upgrade;
        int serverPresent;
        const char* httpdIni;  // null: none
        int web;
        int ssl;
        bool read;      // the earlier ports were read
        bool fellBack;  // the web port read fell back to 8000
    };
    const char* both = "[httpd settings]\r\nPortNumber=8123\r\nSSLPortNumber=8124\r\n";
    // clang-format off
    const Case cases[] = {
        {"6.1 keeps its web port in httpd.ini", "6.1", {}, 1, 0, both, 8123, 8443, true, false},
        {"6.5 as 6.1", "6.5", {}, 1, 0, both, 8123, 8443, true, false},
        {"5.6 keeps it in kxtessald.ini", "5.6", {}, 1, 0, both, 8234, 8443, true, false},
        {"3.0 as 5.6", "3.0", {}, 1, 0, both, 8234, 8443, true, false},
        {"5.5 has none", "5.5", {}, 1, 0, both, 8000, 8443, true, true},
        {"7.0, the current version, keeps both", "7.0", {}, 1, 0, both, 8123, 8124, true, false},
        {"7.0 found as a server without an upgrade", "7.0", {}, 0, 1, both, 8123, 8124, true, false},
        {"settings not kept: defaults", "7.0", {"-n"}, 1, 0, both, 8000, 8443, false, false},
        {"no earlier installation: defaults", "7.0", {}, 0, 0, both, 8000, 8443, false, false},
        {"web port out of range", "6.1", {}, 1, 0, "[httpd settings]\r\nPortNumber=70000\r\n", 8000, 8443, true,
         true},
        {"7.0 SSL port out of range", "7.0", {}, 1, 0, "[httpd settings]\r\nPortNumber=8123\r\nSSLPortNumber=0\r\n",
         8123, 8443, true, false},
        {"no httpd.ini: the defaults of the read", "7.0", {}, 1, 0, nullptr, 8000, 8443, true, false},
    };
    // clang-format on
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string old = "C:\\Old" + std::to_string(++n);
        win::_mkdir(old.c_str());
        if (c.httpdIni != nullptr) WriteWin((old + "\\httpd.ini").c_str(), c.httpdIni);
        WriteWin((old + "\\kxtessald.ini").c_str(), "[httpd settings]\r\nPortNumber=8234\r\n");
        CmdArgs cmd(c.args);
        SettingsInstallation inst(cmd.get(), kSetupDir);
        inst.ccsPreviousVersion = c.version;
        inst.SetPreviousTargetDirectory(old.c_str());
        inst.bUpgrade = c.upgrade;
        inst.bServerPresent = c.serverPresent;
        // The read lines end without a line break: the chosen port follows.
        std::string webLine = c.read ? "Retrieving previous port number;" : "";
        if (c.fellBack) webLine += "Could not get port defaulting to: 8000;Success\r\n";
        webLine += "Using port number, " + std::to_string(c.web) + ".\r\n";
        // Only the current version has an SSL port to read.
        std::string sslLine = c.read && std::string(c.version) == "7.0" ? "Retrieving previous SSL port number;" : "";
        sslLine += "Using SSL port number, " + std::to_string(c.ssl) + ".\r\n";
        size_t mark = ReadLog(inst).size();
        EXPECT_EQ(100, inst.DetermineWebPort(cmd.get()));
        EXPECT_EQ(c.web, inst.GetWebPort());
        EXPECT_EQ(webLine, LogSince(inst, mark));
        mark = ReadLog(inst).size();
        EXPECT_EQ(100, inst.DetermineSslPort(cmd.get()));
        EXPECT_EQ(c.ssl, inst.GetSslPort());
        EXPECT_EQ(sslLine, LogSince(inst, mark));
    }
}

TEST_F(SettingsTest, PreviousSslPortOutOfRangeIsReported) {
    win::_mkdir("C:\\Old");
    WriteWin("C:\\Old\\httpd.ini", "[httpd settings]\r\nSSLPortNumber=65536\r\n");
    CmdArgs cmd({});
    SettingsInstallation inst(cmd.get(), kSetupDir);
    inst.SetPreviousTargetDirectory("C:\\Old");
    inst.ccsPreviousVersion = "7.0";
    EXPECT_EQ(114, inst.ReadPreviousSslPort());
    EXPECT_EQ(65536, inst.GetPreviousSslPort());
    inst.ccsPreviousVersion = "6.1";
    EXPECT_EQ(100, inst.ReadPreviousSslPort());
    EXPECT_EQ(8443, inst.GetPreviousSslPort());
}

// The earlier ports are read from the disk once, before anything changes:
// a file that cannot be read stops the look (noted, nothing taken for a
// port), and what was read is what every later use of the earlier ports
// gets, whatever happens to the files after it.
TEST_F(SettingsTest, TheEarlierPortsAreReadOnceOrNoted) {
    win::_mkdir("C:\\Old");
    WriteWin("C:\\Old\\httpd.ini", "[httpd settings]\r\nPortNumber=9000\r\nSSLPortNumber=9443\r\n");
    CmdArgs cmd({});
    for (win::testing::Op op : {win::testing::Op::Stat, win::testing::Op::Open, win::testing::Op::Read}) {
        SCOPED_TRACE(win::testing::NameOf(op));
        SettingsInstallation inst(cmd.get(), kSetupDir);
        inst.SetPreviousTargetDirectory("C:\\Old");
        inst.ccsPreviousVersion = "7.0";
        win::testing::FailNth(op, 1, 5);
        EXPECT_EQ(INSTALL_READ_FAILED, inst.LookAtPreviousPorts());
        win::testing::ClearFaults();
        EXPECT_STREQ("C:\\Old\\httpd.ini", inst.GetUnreadable());
        // Nothing was read: the next use reads.
        EXPECT_EQ(INSTALL_SUCCESS, inst.ReadPreviousWebPort());
        EXPECT_EQ(9000, inst.GetPreviousWebPort());
    }
    SettingsInstallation inst(cmd.get(), kSetupDir);
    inst.SetPreviousTargetDirectory("C:\\Old");
    inst.ccsPreviousVersion = "7.0";
    EXPECT_EQ(INSTALL_SUCCESS, inst.LookAtPreviousPorts());
    WriteWin("C:\\Old\\httpd.ini", "[httpd settings]\r\nPortNumber=7000\r\nSSLPortNumber=7443\r\n");
    FILE* holder = win::_fsopen("C:\\Old\\httpd.ini", "rb", win::_SH_DENYRW);
    ASSERT_NE(nullptr, holder);
    EXPECT_EQ(INSTALL_SUCCESS, inst.ReadPreviousWebPort());
    EXPECT_EQ(INSTALL_SUCCESS, inst.ReadPreviousSslPort());
    win::fclose(holder);
    EXPECT_EQ(9000, inst.GetPreviousWebPort());
    EXPECT_EQ(9443, inst.GetPreviousSslPort());
    EXPECT_EQ(nullptr, inst.GetUnreadable());
    // Another earlier installation is read for itself.
    inst.ccsPreviousVersion = "6.1";
    EXPECT_EQ(INSTALL_SUCCESS, inst.ReadPreviousWebPort());
    EXPECT_EQ(7000, inst.GetPreviousWebPort());
}

// Kept ports that coincide: the SSL port moves on to the next free one.
TEST_F(SettingsTest, KeptSslPortEqualToTheWebPortMovesOn) {
    PortHolder ports;
    int pair = ports.HoldRun(2);
    ASSERT_NE(-1, pair);
    ports.Release(pair);
    ports.Release(pair + 1);
    win::_mkdir("C:\\Old");
    const std::string text = std::to_string(pair);
    WriteWin("C:\\Old\\httpd.ini", "[httpd settings]\r\nPortNumber=" + text + "\r\nSSLPortNumber=" + text + "\r\n");
    CmdArgs cmd({});
    SettingsInstallation inst(cmd.get(), kSetupDir);
    inst.SetPreviousTargetDirectory("C:\\Old");
    inst.ccsPreviousVersion = "7.0";
    inst.bUpgrade = 1;
    EXPECT_EQ(100, inst.DetermineWebPort(cmd.get()));
    EXPECT_EQ(pair, inst.GetWebPort());
    EXPECT_EQ(100, inst.DetermineSslPort(cmd.get()));
    EXPECT_EQ(pair + 1, inst.GetSslPort());
}

TEST_F(SettingsTest, SeparateSslPortNeverLeavesThePortsEqual) {
    struct Case {
        const char* why;
        int web, ssl, expected;
    } cases[] = {
        {"apart already: unchanged", 8443, 8000, 8000},
        {"apart already, both odd: unchanged", 65535, 1, 1},
        {"equal at the top: no port above, the default", 65535, 65535, 8443},
    };
    CmdArgs cmd({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SettingsInstallation inst(cmd.get(), kSetupDir);
        inst.SetWebPort(c.web);
        inst.SetSslPort(c.ssl);
        inst.SeparateSslPort();
        EXPECT_EQ(c.web, inst.GetWebPort());
        EXPECT_EQ(c.expected, inst.GetSslPort());
    }
}

TEST_F(SettingsTest, HttpdIniHoldsBothPorts) {
    win::_mkdir("C:\\Tess");
    CmdArgs cmd({});
    SettingsInstallation inst(cmd.get(), kSetupDir);
    ASSERT_EQ(100, inst.SetTargetDirectory("C:\\Tess"));
    inst.SetWebPort(8080);
    inst.SetSslPort(9443);
    EXPECT_EQ(1, inst.WriteHttpdIni());
    EXPECT_STREQ("C:\\Tess\\httpd.ini", inst.GetHttpdIniPath());
    EXPECT_EQ("[httpd settings]\r\nPortNumber=8080\r\nSSLPortNumber=9443\r\n\r\n", ReadWin("C:\\Tess\\httpd.ini"));
    // A second write changes the values in place.
    inst.SetWebPort(8000);
    EXPECT_EQ(1, inst.WriteHttpdIni());
    EXPECT_EQ("[httpd settings]\r\nPortNumber=8000\r\nSSLPortNumber=9443\r\n\r\n", ReadWin("C:\\Tess\\httpd.ini"));
}

// ---- Machine name ----

TEST_F(SettingsTest, MachineNameMustBeTheMachinesOwn) {
    const std::string host = HostName();
    ASSERT_FALSE(host.empty());
    std::string otherCase = host;
    for (char& ch : otherCase)
        ch = static_cast<char>(std::islower(static_cast<unsigned char>(ch)) ? std::toupper(ch) : std::tolower(ch));
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int result;
        std::string name;
        std::string line;
    };
    // clang-format off
    std::vector<Case> cases = {
        {"no option: the host name", {}, 1, host, "Using the default machine name, " + host + ".\r\n"},
        {"option without a value", {"-m"}, 1, host, "Using the default machine name, " + host + ".\r\n"},
        {"the machine's address", {"-m", kInterface}, 1, kInterface,
         std::string("Using the default machine name, ") + kInterface + ".\r\n"},
        {"a name that neither resolves nor matches", {"-m", "bogus-name"}, 0, host,
         "bogus-name is an invalid machine name. Using default, " + host + ".\r\n"},
        {"another address", {"-m", "10.20.30.41"}, 0, host,
         "10.20.30.41 is an invalid machine name. Using default, " + host + ".\r\n"},
    };
    // clang-format on
    if (otherCase != host)
        cases.push_back({"the host name in another letter case, kept as given",
                         {"-m", otherCase},
                         1,
                         otherCase,
                         "Using the default machine name, " + otherCase + ".\r\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DropLog();
        CmdArgs cmd(c.args);
        SettingsInstallation inst(cmd.get(), kSetupDir);
        size_t mark = ReadLog(inst).size();
        inst.DetermineMachineName(cmd.get());
        EXPECT_EQ(c.name, inst.GetMachineName());
        EXPECT_EQ(c.line, LogSince(inst, mark));
        EXPECT_EQ(c.result, inst.SetMachineName(c.args.size() == 2 ? c.args[1].c_str() : nullptr));
    }
}

TEST_F(SettingsTest, MachineNameThatResolvesIsTaken) {
    StartTransport(true);
    CmdArgs cmd({"-m", "localhost"});
    SettingsInstallation inst(cmd.get(), kSetupDir);
    inst.DetermineMachineName(cmd.get());
    EXPECT_STREQ("localhost", inst.GetMachineName());
}

TEST_F(SettingsTest, MachineWithoutAnAddressRefusesTheEmptyAddress) {
    root_->SetSetting("network", "interfaces", "");
    StartTransport(false);
    CmdArgs cmd({});
    SettingsInstallation inst(cmd.get(), kSetupDir);
    EXPECT_EQ(0, inst.SetMachineName("0.0.0.0"));
    EXPECT_EQ(HostName(), inst.GetMachineName());
}

// ---- Install directory ----

void SetProgramFilesDir(const char* value) {
    win::HKEY key = nullptr;
    ASSERT_EQ(0, win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                                    win::KEY_ALL_ACCESS, &key));
    if (value == nullptr)
        win::RegDeleteValueA(key, "ProgramFilesDir");
    else
        win::RegSetValueExA(key, "ProgramFilesDir", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value),
                            static_cast<win::DWORD>(std::strlen(value) + 1));
    win::RegCloseKey(key);
}

TEST_F(SettingsTest, TargetDirectoryComesFromItsSource) {
    String tsyroot("C:\\Tsy");
    ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &tsyroot));
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int upgrade, zrkUpgrade, serverPresent;
        int result;
        const char* directory;
        const char* line;
    };
    // clang-format off
    const Case cases[] = {
        {"new installation: the program-files directory", {}, 0, 0, 0, 100, "C:\\Program Files\\KX Tessaly",
         "Setting the Target Directory to C:\\Program Files\\KX Tessaly.\r\n"},
        {"option d", {"-d", "C:\\Apps\\Tess"}, 0, 0, 0, 100, "C:\\Apps\\Tess",
         "Setting the Target Directory to C:\\Apps\\Tess.\r\n"},
        {"option d over an upgrade", {"-d", "C:\\Apps\\Tess"}, 1, 0, 0, 100, "C:\\Apps\\Tess",
         "Setting the Target Directory to C:\\Apps\\Tess.\r\n"},
        {"option d relative", {"-d", "Apps\\Tess"}, 0, 0, 0, 108, "Apps\\Tess",
         "Setting the Target Directory to Apps\\Tess.\r\nApps\\Tess cannot be the target directory;Failure\r\n"
         "T:SID_TARGETDIR_NOT_FULL_PATH\r\n"},
        {"option d without a drive", {"-d", "\\Apps\\Tess"}, 0, 0, 0, 108, "\\Apps\\Tess",
         "Setting the Target Directory to \\Apps\\Tess.\r\n\\Apps\\Tess cannot be the target directory;Failure\r\n"
         "T:SID_TARGETDIR_NOT_FULL_PATH\r\n"},
        {"option d relative to a drive", {"-d", "C:Apps"}, 0, 0, 0, 108, "C:Apps",
         "Setting the Target Directory to C:Apps.\r\nC:Apps cannot be the target directory;Failure\r\n"
         "T:SID_TARGETDIR_NOT_FULL_PATH\r\n"},
        {"option d on a missing drive", {"-d", "Q:\\Apps"}, 0, 0, 0, 125, "Q:\\Apps",
         "Setting the Target Directory to Q:\\Apps.\r\n"},
        {"option d with a name Windows refuses: kept to be shown", {"-d", "C:\\Apps\\Bad|Name"}, 0, 0, 0, 108,
         "C:\\Apps\\Bad|Name",
         "Setting the Target Directory to C:\\Apps\\Bad|Name.\r\nC:\\Apps\\Bad|Name cannot be the target directory;"
         "Failure\r\nT:SID_TARGETDIR_INVALID_CHARACTER\r\n"},
        {"option d without a value: nothing changes", {"-d"}, 0, 0, 0, 100, "", ""},
        {"upgrade: the earlier directory", {}, 1, 0, 0, 100, "C:\\Old", ""},
        {"package-manager upgrade keeping settings: TSYROOT", {"-d", "C:\\Apps"}, 1, 1, 0, 100, "C:\\Tsy",
         "Must use previous ZRK directory as target install directory.\r\n"},
        {"server present: TSYROOT", {}, 0, 0, 1, 100, "C:\\Tsy",
         "Must use previous ZRK directory as target install directory.\r\n"},
        {"package-manager upgrade not keeping settings", {"-n"}, 1, 1, 0, 100, "C:\\Old", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CmdArgs cmd(c.args);
        SettingsInstallation inst(cmd.get(), kSetupDir);
        inst.SetPreviousTargetDirectory("C:\\Old");
        inst.bUpgrade = c.upgrade;
        inst.bZRKUpgrade = c.zrkUpgrade;
        inst.bServerPresent = c.serverPresent;
        size_t mark = ReadLog(inst).size();
        EXPECT_EQ(c.result, inst.DetermineTargetDirectory(cmd.get()));
        EXPECT_STREQ(c.directory, inst.GetTargetDirectory());
        EXPECT_EQ(c.line, LogSince(inst, mark));
    }
}

TEST_F(SettingsTest, TargetDirectoryThatTheRegistryCannotGiveEndsTheStep) {
    struct Case {
        const char* why;
        const char* tsyroot;       // null: not set
        const char* programFiles;  // null: value removed
        int serverPresent;
        std::string line;
    };
    const Case cases[] = {
        {"TSYROOT not set", nullptr, "C:\\Program Files", 1,
         "Must use previous ZRK directory as target install directory.\r\nT:SID_ZRK_ERR_NOTFOUND\r\n"},
        {"TSYROOT empty", "", "C:\\Program Files", 1,
         "Must use previous ZRK directory as target install directory.\r\nTSYROOT is empty;Failure\r\n"},
        {"no ProgramFilesDir", nullptr, nullptr, 0, "Could not read ProgramFilesDir;Failure\r\n"},
        {"empty ProgramFilesDir", nullptr, "", 0, "Could not read ProgramFilesDir;Failure\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.tsyroot != nullptr) {
            String value(c.tsyroot);
            ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &value));
        }
        SetProgramFilesDir(c.programFiles);
        CmdArgs cmd({});
        SettingsInstallation inst(cmd.get(), kSetupDir);
        inst.bServerPresent = c.serverPresent;
        size_t mark = ReadLog(inst).size();
        EXPECT_EQ(108, inst.GetSettings(cmd.get()));
        EXPECT_STREQ("", inst.GetTargetDirectory());
        std::string log = LogSince(inst, mark);
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        win::_unlink("C:\\WINDOWS\\kxtzrkreg.ini");
    }
}

TEST_F(SettingsTest, SetTargetDirectoryWantsAnExistingDriveAndAPlaceForADirectory) {
    WriteWin("C:\\blocker", "a file where a directory would go");
    CmdArgs cmd({});
    SettingsInstallation inst(cmd.get(), kSetupDir);
    const char* const form = "SID_TARGETDIR_NOT_FULL_PATH";
    const char* const character = "SID_TARGETDIR_INVALID_CHARACTER";
    const char* const device = "SID_TARGETDIR_DEVICE_NAME";
    const char* const place = "SID_TARGETDIR_CANNOT_MAKE";
    struct Case {
        const char* path;
        int result;
        const char* after;
        const char* rule;
    };
    // clang-format off
    const Case cases[] = {
        {"C:\\Apps\\Tess", 100, "C:\\Apps\\Tess", nullptr},  // need not exist yet
        {"D:/Apps", 125, "C:\\Apps\\Tess", nullptr},
        {"C:/Apps/Other", 100, "C:\\Apps\\Other", nullptr},
        {"Q:\\Apps", 125, "C:\\Apps\\Other", nullptr},
        {"Apps", 108, "C:\\Apps\\Other", form},
        {"", 108, "C:\\Apps\\Other", form},
        {nullptr, 108, "C:\\Apps\\Other", form},
        {"C:Apps", 108, "C:\\Apps\\Other", form},           // drive-relative
        {"C:\\\\Apps", 108, "C:\\Apps\\Other", form},       // a doubled separator
        {"C:\\Apps\\\\Tess", 108, "C:\\Apps\\Other", form},  // the same deeper down
        {"1:\\Apps", 108, "C:\\Apps\\Other", form},         // no drive letter
        {"C:\\Apps\\Tess\\", 100, "C:\\Apps\\Tess", nullptr},  // taken without its final separator
        {"c:\\", 100, "c:\\", nullptr},
        {"C:\\Bad|Name", 108, "c:\\", character},
        {"C:\\a?b*c", 108, "c:\\", character},
        {"C:\\Apps\\a:b", 108, "c:\\", character},          // a colon past the drive
        {"C:\\CON\\x", 108, "c:\\", device},                 // a device above it
        {"C:\\Apps\\lpt1.txt", 108, "c:\\", device},         // a device with an extension
        {"C:\\CON\\a|b", 108, "c:\\", character},           // characters are judged first
        {"C:\\blocker", 108, "c:\\", place},                   // an existing file
        {"c:\\BLOCKER\\Tess\\", 108, "c:\\", place},          // below one
        {"Q:\\Bad|Name", 125, "c:\\", nullptr},                // the drive is judged first
        {"C:\\Apps\\CONSOLE", 100, "C:\\Apps\\CONSOLE", nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        EXPECT_EQ(c.result, inst.SetTargetDirectory(c.path));
        EXPECT_STREQ(c.after, inst.GetTargetDirectory());
        EXPECT_STREQ(c.rule, inst.GetTargetDirRefusal());
    }
    EXPECT_FALSE(Path("C:\\Apps").Exists()) << "a check makes nothing";
}

// Each look of the check failing in turn (the drive's root, the directory
// and those above it) judges nothing: 136, the install directory as it
// was, the refusal's text naming what could not be looked at on a line of
// its own (a drive by its root, "C:\\"); option d stops the step with it
// noted, and the earlier directory's check keeps its verdict for the run's
// later use without a second look.
TEST_F(SettingsTest, ALookOfTheDirectoryCheckThatFailsJudgesNothing) {
    PutCatalogue("en", {"SID_INSTALL_FAIL_TARGETDIR", "SID_TARGETDIR_READ_FAILED"});
    ASSERT_EQ(0, win::_mkdir("C:\\Apps"));
    int looks = 0;
    int failed = 0;
    std::set<std::string> unread;
    for (int n = 0; n == 0 || n <= looks; ++n) {
        SCOPED_TRACE("stat " + std::to_string(n));
        CmdArgs cmd({"-d", "C:\\Apps\\Tess"});
        SettingsInstallation inst(cmd.get(), kSetupDir);
        inst.LongestPackagePath();
        inst.ccpOldTargetDir = "C:\\Apps\\Tess";
        win::testing::ResetCounts();
        if (n > 0) win::testing::FailNth(win::testing::Op::Stat, n, EIO);
        const int verdict = inst.SetTargetDirectory("C:\\Apps\\Tess");
        win::testing::ClearFaults();
        if (n == 0) looks = win::testing::CallCount(win::testing::Op::Stat);
        if (verdict == INSTALL_SUCCESS) continue;
        ++failed;
        EXPECT_EQ(INSTALL_READ_FAILED, verdict);
        EXPECT_STREQ("", inst.GetTargetDirectory());
        ASSERT_NE(nullptr, inst.GetTargetDirUnread());
        unread.insert(inst.GetTargetDirUnread());
        EXPECT_EQ("T:SID_TARGETDIR_READ_FAILED\n" + std::string(inst.GetTargetDirUnread()),
                  std::string(inst.TargetDirRefusalText()));

        win::testing::FailNth(win::testing::Op::Stat, n, EIO);
        EXPECT_EQ(INSTALL_READ_FAILED, inst.DetermineTargetDirectory(cmd.get()));
        win::testing::FailNth(win::testing::Op::Stat, n, EIO);
        EXPECT_EQ(INSTALL_READ_FAILED, inst.LookAtEarlierDirectory());
        win::testing::ClearFaults();
        EXPECT_STREQ(inst.GetTargetDirUnread(), inst.GetUnreadable());
        // Kept: no look now, so a failure waiting for the next one meets none.
        win::testing::FailNth(win::testing::Op::Stat, 1, EIO);
        EXPECT_EQ(INSTALL_READ_FAILED, inst.UseEarlierDirectory());
        win::testing::ClearFaults();
    }
    EXPECT_GE(looks, 3);
    EXPECT_EQ(looks, failed);
    EXPECT_EQ((std::set<std::string>{"C:\\", "C:\\Apps", "C:\\Apps\\Tess", "C:\\Apps\\Tess\\safety",
                                     "C:\\Apps\\Tess\\upgrade"}),
              unread);
}

// The whole step: its result and the install directory it leaves behind.
TEST_F(SettingsTest, GetSettingsCreatesTheInstallDirectoryOrStops) {
    WriteWin("C:\\blocker", "a file where a directory would go");
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int result;
        const char* created;  // directory that must exist afterwards, or null
        const char* absent;   // directory that must not, or null
        const char* line;     // in the log, or null
    };
    // clang-format off
    const Case cases[] = {
        {"defaults", {}, 100, "C:\\Program Files\\KX Tessaly", nullptr, nullptr},
        {"option d with missing parents", {"-d", "C:\\Apps\\Deep\\Tess"}, 100, "C:\\Apps\\Deep\\Tess", nullptr,
         nullptr},
        {"option d relative", {"-d", "Tess"}, 108, nullptr, "C:\\Tess", "T:SID_TARGETDIR_NOT_FULL_PATH\r\n"},
        {"option d on a missing drive", {"-d", "Q:\\Tess"}, 125, nullptr, nullptr, nullptr},
        {"option d below a file", {"-d", "C:\\blocker\\Tess"}, 108, nullptr, nullptr,
         "C:\\blocker\\Tess cannot be the target directory;Failure\r\n"},
        {"option d naming a file", {"-d", "C:\\blocker"}, 108, nullptr, nullptr,
         "C:\\blocker cannot be the target directory;Failure\r\n"},
        {"option d with a bar: no parent made", {"-d", "C:\\Parent\\Bad|Name"}, 108, nullptr, "C:\\Parent",
         "C:\\Parent\\Bad|Name cannot be the target directory;Failure\r\n"},
        {"option d with wildcards", {"-d", "C:\\Parent\\a?b*c"}, 108, nullptr, "C:\\Parent",
         "C:\\Parent\\a?b*c cannot be the target directory;Failure\r\n"},
        {"option d through a device", {"-d", "C:\\Parent\\CON\\x"}, 108, nullptr, "C:\\Parent",
         "C:\\Parent\\CON\\x cannot be the target directory;Failure\r\n"},
        {"option d without a value", {"-d"}, 108, nullptr, nullptr, "No target directory;Failure\r\n"},
        {"web port out of range: nothing more", {"-p", "70000", "-d", "C:\\NotMade"}, 123, nullptr, "C:\\NotMade",
         nullptr},
        {"SSL port out of range: no directory", {"-o", "70000", "-d", "C:\\NotMade"}, 123, nullptr, "C:\\NotMade",
         nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        DropLog();
        CmdArgs cmd(c.args);
        SettingsInstallation inst(cmd.get(), kSetupDir);
        size_t mark = ReadLog(inst).size();
        EXPECT_EQ(c.result, inst.GetSettings(cmd.get()));
        if (c.created != nullptr) {
            EXPECT_TRUE(Path(c.created).IsDirectory());
        }
        if (c.absent != nullptr) {
            EXPECT_FALSE(Path(c.absent).Exists());
        }
        std::string log = LogSince(inst, mark);
        if (c.line != nullptr) {
            EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        }
    }
    EXPECT_EQ("a file where a directory would go", ReadWin("C:\\blocker"));
}

// The room below the install directory comes from the package headers of
// the required-file lists: each root past "%TSYROOT%" joined with each file
// name, the headers of a bundle's package files read from its payload. A
// package installed elsewhere, a file that is no package, one the package
// manager refuses (a name that climbs out of its root) and a bundle's entry
// that is no package add nothing.
TEST_F(SettingsTest, TheLongestPathThePackagesInstallBoundsTheDirectory) {
    win::_mkdir("C:\\pkgs");
    zrktest::PackageBuilder builder(*root_);
    const std::string plain = builder.Package("plain", "7.0", "%TSYROOT%", {{"short.txt", "s"}});
    const std::string deep = builder.Package("deep", "7.0", "%TSYROOT%\\deep\\er", {{"dir/long-name.txt", "l"}});
    const std::string elsewhere =
        builder.Package("elsewhere", "7.0", "C:\\Elsewhere", {{std::string(120, 'e') + ".txt", "e"}});
    WriteWin("C:\\pkgs\\zjunk.zrk", "no package, last in the bundle");
    const std::string bundle = builder.Bundle("bundle", {elsewhere, deep, "C:\\pkgs\\zjunk.zrk"});
    WriteWin("C:\\media\\plain.zrk", ReadWin(plain.c_str()));
    WriteWin("C:\\media\\broken.zrk", "no package");
    WriteWin("C:\\media\\climbing.zrk",
             "<ZRKHeader>\n\t<Name>climbing</Name>\n\t<Version>7.0</Version>\n\t<InstallRoot>%TSYROOT%</InstallRoot>\n"
             "\t<Files>\n\t\t<File>\n\t\t\t<Name>../" +
                 std::string(120, 'c') + "</Name>\n\t\t</File>\n\t</Files>\n</ZRKHeader>\n");
    PutMedia("install.ini",
             "[packages]\r\na=1\r\nb=1\r\n\r\n[tsy]\r\nversion=7.0\r\n\r\n[a]\r\n"
             "required_install_files=plain.zrk;broken.zrk;climbing.zrk\r\n\r\n[b]\r\nrequired_install_files=" +
                 bundle + "\r\n");
    const std::string longest = "\\deep\\er\\dir\\long-name.txt";
    CmdArgs cmd({});
    SettingsInstallation inst(cmd.get(), kSetupDir);
    ASSERT_EQ(INSTALL_SUCCESS, inst.ReadPackageLists());
    EXPECT_EQ(static_cast<int>(longest.size()), inst.LongestPackagePath());
    // The directory and the longest path within 259 characters, and one more.
    const std::string fits = "C:\\" + std::string(259 - longest.size() - 3, 'f');
    EXPECT_EQ(INSTALL_SUCCESS, inst.SetTargetDirectory(fits.c_str()));
    EXPECT_EQ(INSTALL_FAIL_TARGETDIR, inst.SetTargetDirectory((fits + "g").c_str()));
    EXPECT_STREQ("SID_TARGETDIR_TOO_LONG", inst.GetTargetDirRefusal());
    EXPECT_STREQ(fits.c_str(), inst.GetTargetDirectory());
    // A trailing separator does not count: the package manager joins the
    // names to the directory's canonical form.
    EXPECT_EQ(INSTALL_SUCCESS, inst.SetTargetDirectory((fits + "\\").c_str()));
}

// A directory made level by level: when a level cannot be made, the levels
// made before it are taken away again and the step ends with 108.
TEST_F(SettingsTest, ADirectoryThatCannotBeMadeWholeLeavesNoLevel) {
    faults::DriveCopy drive(*root_);
    drive.Save();
    faults::Plan<TreeDigests> plan;
    plan.kinds = faults::KindsOf({faults::Op::Mkdir});
    plan.restore = [&] { drive.Restore(); };
    plan.state = [&] { return DigestTree(*root_, "C:\\", {"WINDOWS"}); };
    plan.run = [&] {
        CmdArgs cmd({"-d", "C:\\Apps\\Deep\\Tess"});
        SettingsInstallation inst(cmd.get(), kSetupDir);
        const int result = inst.GetSettings(cmd.get());
        if (result != INSTALL_SUCCESS) {
            EXPECT_STREQ("SID_TARGETDIR_CANNOT_MAKE", inst.GetTargetDirRefusal());
            EXPECT_STREQ("", inst.GetTargetDirectory()) << "as it was before the step";
            EXPECT_NE(std::string::npos,
                      ReadLog(inst).find("Could not create the target directory C:\\Apps\\Deep\\Tess;Failure"));
        }
        return result == INSTALL_SUCCESS ? 0 : result;
    };
    plan.succeeded = [&] { FAIL() << "a failing level cannot be passed over"; };
    plan.failed = [](int result, const faults::Injection&) { EXPECT_EQ(INSTALL_FAIL_TARGETDIR, result); };
    const faults::Tally tally = faults::FailEveryCall(plan);
    EXPECT_EQ(3, tally.calls.at(faults::Op::Mkdir));
    EXPECT_EQ(3, tally.failed);
}

// A look that fails while the step checks the directory and makes its
// levels is no absence: nothing is made on it, and the step ends with 136,
// what could not be read noted; a look that decides nothing lets it
// succeed.
TEST_F(SettingsTest, ALookThatFailsWhileTheDirectoryIsMadeMakesNothing) {
    ASSERT_EQ(0, win::_mkdir("C:\\Apps"));
    faults::DriveCopy drive(*root_);
    drive.Save();
    faults::Plan<TreeDigests> plan;
    plan.kinds = faults::KindsOf({faults::Op::Stat});
    plan.restore = [&] { drive.Restore(); };
    plan.state = [&] { return DigestTree(*root_, "C:\\", {"WINDOWS"}); };
    std::set<std::string> unread;
    plan.run = [&] {
        CmdArgs cmd({"-d", "C:\\Apps\\Deep\\Tess"});
        SettingsInstallation inst(cmd.get(), kSetupDir);
        const int result = inst.GetSettings(cmd.get());
        if (result != INSTALL_SUCCESS) {
            EXPECT_STREQ("", inst.GetTargetDirectory()) << "as it was before the step";
            EXPECT_EQ(nullptr, inst.GetTargetDirRefusal());
            if (inst.GetUnreadable() != nullptr) unread.insert(inst.GetUnreadable());
        }
        return result == INSTALL_SUCCESS ? 0 : result;
    };
    plan.succeeded = [&] { EXPECT_TRUE(Path("C:\\Apps\\Deep\\Tess").IsDirectory()); };
    plan.failed = [](int result, const faults::Injection&) { EXPECT_EQ(INSTALL_READ_FAILED, result); };
    faults::FailEveryCall(plan);
    // The check's looks, and the looks at the levels to be made.
    for (const char* look : {"C:\\", "C:\\Apps", "C:\\Apps\\Deep", "C:\\Apps\\Deep\\Tess"})
        EXPECT_EQ(1u, unread.count(look)) << look;
}

// What the dialogues' directory question finds at the directory the check
// took: nothing (to be made), a directory to take, or one that holds items
// (asked about); a look or a listing that fails judges nothing and names the
// directory.
TEST_F(SettingsTest, TheDirectoryQuestionTellsAFailedLookFromWhatIsThere) {
    MakeTree("C:\\Full", {"item.txt"});
    MakeTree("C:\\Earlier", {"item.txt"});
    ASSERT_EQ(0, win::_mkdir("C:\\Empty"));
    WriteWin("C:\\afile", "a file");
    const struct {
        const char* why;
        const char* directory;
        int found;
        bool lookFails;
    } cases[] = {
        {"missing: to be made", "C:\\Missing", 0, false},
        {"empty", "C:\\Empty", 1, false},
        {"the earlier installation's, holding items", "c:\\earlier", 1, false},
        {"holds items: asked about", "C:\\Full", 2, false},
        {"a drive's root that holds items", "C:\\", 2, false},
        {"the look whether it is there fails", "C:\\Full", -1, true},
        {"the look fails at a missing one", "C:\\Missing", -1, true},
        {"it cannot be listed (a file in its place, which the check refuses before)", "C:\\afile", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        CmdArgs cmd({});
        SettingsInstallation inst(cmd.get(), kSetupDir);
        inst.ccpOldTargetDir = "C:\\Earlier";
        inst.ccpTargetDirectory = c.directory;
        if (c.lookFails) win::testing::FailNth(win::testing::Op::Stat, 1, EIO);
        EXPECT_EQ(c.found, inst.LookAtChosenDirectory());
        win::testing::ClearFaults();
        EXPECT_STREQ(c.found < 0 ? c.directory : nullptr, inst.GetTargetDirUnread());
        EXPECT_EQ(nullptr, inst.GetUnreadable()) << "the dialogue asks again: nothing noted";
    }
}

// The levels made for a directory go again deepest first, as far as they
// are empty: one already gone is passed over, one that holds anything stays
// with those above it, and the level that was there before is never
// touched. Nothing is recorded as made afterwards.
TEST_F(SettingsTest, TheLevelsMadeForADirectoryGoAsFarAsTheyAreEmpty) {
    ASSERT_EQ(0, win::_mkdir("C:\\Mine"));
    struct Case {
        const char* why;
        std::function<void()> meanwhile;
        // What C:\Mine holds afterwards.
        TreeDigests left;
    } cases[] = {
        {"all empty", [] {}, {}},
        {"the directory gone meanwhile", [] { win::_rmdir("C:\\Mine\\A\\B\\C"); }, {}},
        {"a file in a level", [] { WriteWin("C:\\Mine\\A\\f.txt", "x"); }, ExpectTree({{"A/f.txt", "x"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CmdArgs cmd({});
        SettingsInstallation inst(cmd.get(), kSetupDir);
        ASSERT_EQ(INSTALL_SUCCESS, inst.SetTargetDirectory("C:\\Mine\\A\\B\\C"));
        ASSERT_TRUE(inst.CreateTargetDirectory());
        EXPECT_STREQ("C:\\Mine\\A\\B\\C", inst.MadeDirectory());
        c.meanwhile();
        inst.RemoveMadeLevels();
        EXPECT_EQ(nullptr, inst.MadeDirectory());
        const TreeDigests mine = DigestTree(*root_, "C:\\Mine");
        EXPECT_EQ(c.left, mine) << TreeDiff(c.left, mine);
        win::_unlink("C:\\Mine\\A\\f.txt");
        win::_rmdir("C:\\Mine\\A");
    }
}

TEST_F(SettingsTest, TargetDirFlagIsStoredInThePackageList) {
    CmdArgs cmd({});
    SettingsInstallation inst(cmd.get(), kSetupDir);
    EXPECT_EQ(0, inst.IsTargetDirFlagged());
    EXPECT_EQ(&inst, &inst.SetTargetDirFlagged(1));
    EXPECT_EQ(1, inst.IsTargetDirFlagged());
    EXPECT_NE(std::string::npos, ReadWin(inst.GetInstallIniPath()).find("targetdir=flagged\r\n"));
    inst.SetTargetDirFlagged(0);
    EXPECT_EQ(0, inst.IsTargetDirFlagged());
    EXPECT_EQ(std::string::npos, ReadWin(inst.GetInstallIniPath()).find("targetdir"));
    EXPECT_NE(std::string::npos, ReadWin(inst.GetInstallIniPath()).find("version=7.0"));
}

}  // namespace
