// Finishing, tried with the built setup.exe on fresh machines.
//
// On a disk that fills up: machines that each live on a small file system of
// their own (a tmpfs mounted in this program's own mount namespace): the run
// ends with the incomplete result and names what it could not write, no
// file is left half-written under its name, and once space is freed the same
// command completes the installation, whose uninstall entry then works.
// Where space runs out is measured, not guessed: a clean installation on an
// equal machine is watched, and the disk of the failing run is filled so
// that the space its run has used up to the chosen moment is all there is.
//
// On an ordinary machine: a copy whose flush to the disk fails never takes
// its name, read-only files that finishing replaces do not keep the run
// from completing, a registry key of an earlier version that cannot be
// deleted makes the run incomplete until the same command deletes it, and
// no failed open loses a text of the catalogue: nothing is named after a
// text that could not be read.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/library.h"
#include "common/trace.h"
#include "install/crossinstall/installation.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/catalogue.h"
#include "support/hostchild.h"
#include "support/media.h"
#include "support/packagefixture.h"
#include "support/machinestate.h"
#include "support/standinserver.h"
#include "support/testroot.h"
#include "support/treedigest.h"

namespace fs = std::filesystem;

namespace {

// This program's own mount namespace, every mount in it private, entered
// before any thread starts: the small file systems mounted below vanish
// with the process, whatever ends it. 0, or the errno of the refusal.
int EnterOwnMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) return errno;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
    return 0;
}
const int kMountNamespaceError = EnterOwnMountNamespace();

const std::string kDir = "C:\\Program Files\\KX Tessaly";
const std::string kMedia = "C:\\media";
const char kProductKey[] = "SOFTWARE\\Kestmoor\\KX Tessaly";
const char kUninstallEntry[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KX Tessaly";
// An installation of 5.6, from before the package manager, and its entry in
// the list of installed programs.
const std::string kOld = "C:\\Program Files\\Tessaly 5.6";
const std::string kOldEntry = std::string(kUninstallEntry) + " 5.6";
const std::string kGroup = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\KX Tessaly";
// The text the catalogue look-up gives for an id it cannot find.
const std::string kUnknownText = "__unknown_string_id__";
const long kPage = 4096;
// The small file system: the media with setup.exe, an installation and a
// copy of setup.exe in the making fit with room to spare.
const int kDiskMegabytes = 256;
// Another program's settings in the registry, as every real machine has
// some: a save of the registry (the whole registry written beside the old
// one) then needs more room than a run writes before finishing, so a disk
// can have room for it at the start and none at finishing.
const size_t kOtherSettingsBytes = 96 * 1024;
// How long a step of setup.exe may take at the most before the test gives
// up on it (it is waited for by its event, never for this time).
const auto kPatience = std::chrono::minutes(3);

std::string Slurp(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string CatalogueText(const std::string& id, const std::string& lang = "en") {
    return CatalogueFileEntry(std::string(MEDIA_DIR) + "/setup_" + lang + ".loc", id);
}

bool KeyExists(const std::string& key) {
    win::HKEY hKey = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_QUERY_VALUE, &hKey) != 0) return false;
    win::RegCloseKey(hKey);
    return true;
}

std::string RegValue(const char* key, const char* name) {
    char buffer[2048];
    if (!Installation::ReadRegistryString(win::HKEY_LOCAL_MACHINE, key, name, buffer, sizeof buffer))
        return "<missing>";
    return buffer;
}

// Waits until the condition holds; false when it did not within kPatience.
bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A tmpfs of its own, on which TestRoot makes the machine (through TMPDIR),
// with a filler file outside the machine that takes the space a test does
// not want the machine to have.
class SmallDisk {
public:
    SmallDisk() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/smalldisk-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) {
            error_ = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        dir_ = pattern;
        const std::string options = "size=" + std::to_string(kDiskMegabytes) + "m,mode=0755";
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0)
            error_ = std::string("mount of a tmpfs: ") + std::strerror(errno);
    }
    ~SmallDisk() {
        if (error_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why the disk could not be made; empty when it is mounted.
    const std::string& Error() const { return error_; }
    const std::string& Dir() const { return dir_; }
    long FreePages() const {
        struct statvfs st;
        if (::statvfs(dir_.c_str(), &st) != 0) return -1;
        return static_cast<long>(st.f_bavail * st.f_frsize / kPage);
    }
    // Leaves exactly `pages` pages free; false when there are fewer.
    bool LeaveFree(long pages) {
        const long fill = FreePages() - pages;
        if (fill < 0) return false;
        const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool filled = fill == 0 || ::posix_fallocate(fd, 0, fill * kPage) == 0;
        ::close(fd);
        return filled && FreePages() == pages;
    }
    void FreeSpace() const { ::unlink(Filler().c_str()); }

private:
    std::string Filler() const { return dir_ + "/filler"; }
    std::string dir_;
    std::string error_;
};

// The registry's lock, taken as the machine's processes take it (the first
// byte of system.reg.lck, an open file description lock): while the test
// holds it, a setup.exe waits at its next change of the registry.
class RegistryLock {
public:
    explicit RegistryLock(const TestRoot& root) {
        const std::string path = root.HostDir() + "/system.reg.lck";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        struct stat st;
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
            char id[64];
            std::snprintf(id, sizeof id, "%02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                          static_cast<unsigned long>(st.st_ino));
            id_ = id;
        }
    }
    ~RegistryLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

    bool Usable() const { return fd_ >= 0 && !id_.empty(); }
    void Take() { Set(F_WRLCK, F_OFD_SETLKW); }
    void Give() { Set(F_UNLCK, F_OFD_SETLK); }
    // True while another process waits for the lock (the kernel's list of
    // locks shows its request with "->").
    bool Awaited() const {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line))
            if (line.find("->") != std::string::npos && line.find(id_) != std::string::npos) return true;
        return false;
    }

private:
    void Set(short type, int command) {
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_len = 1;
        while (::fcntl(fd_, command, &fl) != 0 && errno == EINTR) {}
    }
    int fd_ = -1;
    std::string id_;
};

struct SetupRun {
    int exitCode = -1;
    std::string out;
};

// What a clean installation on an equal machine used, in pages: in all, up
// to the moment its finishing first changes the registry (VERSION written,
// nothing else of finishing yet), and for setup.exe; and the pages a save
// of the registry needs at that moment (it writes the whole registry beside
// the old one).
struct Usage {
    long total = 0;
    long untilRegistry = 0;
    long setupExe = 0;
    long registrySave = 0;
};

long Pages(uintmax_t bytes) { return static_cast<long>((bytes + kPage - 1) / kPage); }

// A fresh machine with the sample media, and the setup runs on it.
class FinishMachine : public ::testing::Test {
protected:
    void TearDown() override { DropMachine(); }

    // A fresh machine with the sample media; on a small disk of its own
    // with onSmallDisk (none when the disk cannot be made: disk_ says why).
    void FreshMachine(bool onSmallDisk = false) {
        DropMachine();
        const char* tmp = std::getenv("TMPDIR");
        const std::string savedTmp = tmp ? tmp : "";
        if (onSmallDisk) {
            disk_ = std::make_unique<SmallDisk>();
            if (!disk_->Error().empty()) return;
            ::setenv("TMPDIR", disk_->Dir().c_str(), 1);
        }
        root_ = std::make_unique<TestRoot>();
        if (tmp)
            ::setenv("TMPDIR", savedTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        root_->ProvideTraceFiles();
        common::testing::ForgetTracePaths();
        ASSERT_EQ(1, LibraryStart());
        started_ = true;
        // setup.exe writes its trace files beside itself, as a real run does.
        root_->WithdrawTraceFiles();
        CopySampleMedia(Host(kMedia));
    }
    void DropMachine() {
        if (started_) LibraryStop();
        started_ = false;
        root_.reset();
        disk_.reset();
    }

    fs::path Host(const std::string& winPath) const { return root_->HostPath(winPath); }
    bool Exists(const std::string& winPath) const { return fs::exists(Host(winPath)); }
    std::string Read(const std::string& winPath) const {
        return Exists(winPath) ? Slurp(Host(winPath).string()) : "<missing>";
    }
    // The setup log in a directory (the install directory unless given), CR
    // LF read as LF.
    std::string Log(const std::string& dir = kDir) const {
        std::string text = Read(dir + "\\tsyinstall.log");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    // Whether the log ends with the catalogue text of the result.
    static bool EndsWithText(const std::string& log, const std::string& id, const std::string& lang = "en") {
        const std::string text = CatalogueText(id, lang) + "\n";
        return log.size() >= text.size() && log.compare(log.size() - text.size(), text.size(), text) == 0;
    }
    void ExpectLogEndsWith(const std::string& id) const {
        const std::string log = Log();
        EXPECT_TRUE(EndsWithText(log, id)) << log;
    }
    void Put(const std::string& winPath, const std::string& content) const {
        fs::create_directories(Host(winPath).parent_path());
        std::ofstream(Host(winPath), std::ios::binary) << content;
    }

    // Starts a setup.exe of the machine (the media's unless given) with the
    // lines of input on its standard input and the extra environment, then
    // its end.
    std::unique_ptr<HostChild> Start(const std::vector<std::string>& args, const std::string& exe = "",
                                     const std::vector<std::string>& input = {},
                                     const std::vector<std::string>& env = {}) const {
        auto child = std::make_unique<HostChild>(Host(exe.empty() ? kMedia + "\\setup.exe" : exe).string(), args, env);
        for (const std::string& line : input) EXPECT_TRUE(child->WriteLine(line));
        child->CloseStdin();
        return child;
    }
    // Waits for it to end; the machine is read afresh afterwards.
    static SetupRun End(HostChild& child) {
        SetupRun run;
        run.out = child.ReadAll();
        run.exitCode = child.Wait();
        win::testing::ResetMachine();
        return run;
    }
    SetupRun Setup(const std::vector<std::string>& args, const std::string& exe = "",
                   const std::vector<std::string>& input = {}, const std::vector<std::string>& env = {}) const {
        return End(*Start(args, exe, input, env));
    }

    Machine TakeMachine() const { return ::TakeMachine(*root_); }

    // With the registry's lock taken by the test before the child started:
    // lets the child's changes of the registry through one at a time until
    // it asks for the lock with VERSION written, at finishing's first change
    // of the registry (the lock is then taken by the test). False when it
    // never asked again, or when it got past that moment all the same (a
    // change let through is taken again only once the setup releases it, and
    // a setup that went on in between is not held): the uninstall entry is
    // written by then.
    bool HeldAtFinishing(RegistryLock& lock) const {
        auto versionWritten = [&] { return Read(kDir + "\\VERSION").find("minor=0") != std::string::npos; };
        for (;;) {
            if (!WaitFor([&] { return lock.Awaited(); })) {
                ADD_FAILURE() << "setup.exe never changed the registry again";
                return false;
            }
            if (versionWritten()) break;
            lock.Give();
            lock.Take();
        }
        return RegValue(kUninstallEntry, "DisplayName") == "<missing>";
    }

    std::unique_ptr<SmallDisk> disk_;
    std::unique_ptr<TestRoot> root_;
    bool started_ = false;
};

class FinishExe : public FinishMachine {
protected:
    void SetUp() override {
        if (kMountNamespaceError != 0)
            GTEST_SKIP() << "this host gives the test no mount namespace of its own: "
                         << std::strerror(kMountNamespaceError);
        FreshMachine();
        if (!disk_->Error().empty()) GTEST_SKIP() << "this host mounts no small file system: " << disk_->Error();
    }

    // A fresh machine on a small disk of its own, with the sample media and
    // another program's settings in its registry.
    void FreshMachine() {
        FinishMachine::FreshMachine(true);
        if (!disk_->Error().empty() || HasFatalFailure()) return;
        win::HKEY key = nullptr;
        ASSERT_EQ(0, win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Other Vendor\\Other Program", 0, nullptr,
                                          0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr));
        const std::string settings(kOtherSettingsBytes, 's');
        ASSERT_EQ(0, win::RegSetValueExA(key, "Settings", 0, win::REG_SZ,
                                         reinterpret_cast<const win::BYTE*>(settings.c_str()),
                                         static_cast<win::DWORD>(settings.size() + 1)));
        win::RegCloseKey(key);
    }

    // Runs the clean installation on this (fresh) machine, held at the
    // moment its finishing first changes the registry: the test holds the
    // registry's lock and lets each change before that moment through.
    // False when the run got past that moment all the same (a change let
    // through is taken again only once the setup releases it, and a setup
    // that went on to finishing in between is not held).
    bool MeasureCleanInstall(Usage& usage) {
        RegistryLock lock(*root_);
        EXPECT_TRUE(lock.Usable());
        const long start = disk_->FreePages();
        lock.Take();
        auto child = Start({"-s"});
        const bool held = HeldAtFinishing(lock);
        usage.untilRegistry = start - disk_->FreePages();
        usage.registrySave = Pages(fs::file_size(root_->HostDir() + "/system.reg"));
        lock.Give();
        EXPECT_EQ(0, End(*child).exitCode);
        usage.total = start - disk_->FreePages();
        usage.setupExe = Pages(fs::file_size(SETUP_EXE));
        return held;
    }
};

TEST_F(FinishExe, ADiskThatFillsUpWhileFinishingEndsIncompleteAndTheSameCommandCompletesIt) {
    Usage usage;
    for (int attempt = 0; !MeasureCleanInstall(usage); ++attempt) {
        ASSERT_FALSE(HasFailure());
        ASSERT_LT(attempt, 5) << "the clean installation could not be held at finishing";
        FreshMachine();
    }
    ASSERT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    // Room for a save of the registry at the start but not at finishing.
    ASSERT_GE(usage.untilRegistry, 2);
    ASSERT_GT(usage.registrySave, usage.untilRegistry / 2);
    const Machine clean = TakeMachine();
    // Running the same command over a complete installation: what the
    // failed runs' second run must leave.
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine repaired = TakeMachine();

    const std::string incomplete = CatalogueText("SID_INSTALL_INCOMPLETE");
    const std::string setupExe = "Unable to write " + kDir + "\\setup.exe;Failure";
    auto registryLine = [](const std::string& key, const char* name) {
        return "Unable to write the registry value HKEY_LOCAL_MACHINE\\" + key + "\\" + name + ";Failure";
    };
    // The console dialogue answered with the defaults: the pause before the
    // licence, its acceptance, the four settings, the new directory, the
    // summary, and Enter at the end of a failed run.
    const std::vector<std::string> defaults = {"", "yes", "", "", "", "", "yes", "yes", ""};
    // What the failed run's machine is held against: the clean installation
    // (and, once completed, the clean installation run again).
    enum class Against {
        AllButSetupExe,  // everything else written
        WholeOrMissing,  // each file the clean installation's or not there
        Nothing,         // a run of another front end, whose answers differ
    };
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::vector<std::string> input;
        long freeAtStart;                    // the pages the run finds free
        std::vector<std::string> unwritten;  // log lines that must be there
        Against against;
    };
    // clang-format off
    const Case cases[] = {
        // The copy of setup.exe is the last thing written: the run before it
        // fits, and the copy finds half of the room it needs.
        {"the disk fills up while setup.exe is copied", {"-s"}, {}, usage.total - usage.setupExe / 2, {setupExe},
         Against::AllButSetupExe},
        // The console shows the result and waits for Enter. (The directory it
        // asks for ends in a separator, which its shortcuts and install root
        // keep.)
        {"the same in the console dialogue", {"-t"}, defaults, usage.total - usage.setupExe / 2, {setupExe},
         Against::Nothing},
        // At the start there is room for a save of the registry and half of
        // what the run writes before finishing first changes the registry;
        // then no save of it fits, so none of its values is written.
        {"the disk fills up while the registry is written", {"-s"}, {}, usage.registrySave + usage.untilRegistry / 2,
         {registryLine(kUninstallEntry, "DisplayIcon"), registryLine(kUninstallEntry, "DisplayName"),
          registryLine(kUninstallEntry, "UninstallString"), registryLine(kProductKey, "version"),
          registryLine(kProductKey, "ProgramGroup"), setupExe}, Against::WholeOrMissing},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshMachine();
        ASSERT_TRUE(disk_->Error().empty()) << disk_->Error();
        ASSERT_TRUE(disk_->LeaveFree(c.freeAtStart))
            << disk_->FreePages() << " pages free, " << c.freeAtStart << " wanted";
        const SetupRun failed = Setup(c.args, "", c.input);
        EXPECT_EQ(0, failed.exitCode);
        if (!c.input.empty()) {
            const std::string end = incomplete + "\n\n\n" + CatalogueText("SID_PRESS_ENTER_TO_FINISH") + "\n\n\n";
            EXPECT_EQ(failed.out.size() - end.size(), failed.out.rfind(end)) << failed.out;
        }
        std::string log = Log();
        for (const std::string& line : c.unwritten) EXPECT_NE(std::string::npos, log.find(line + "\n")) << line;
        EXPECT_EQ(log.size() - incomplete.size() - 1, log.rfind(incomplete + "\n")) << log;
        EXPECT_EQ(std::string::npos, log.find(CatalogueText("SID_INSTALL_SUCCESS"))) << log;
        EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
        // Nothing half-written under its name, no temporary copy left.
        EXPECT_FALSE(Exists(kDir + "\\setup.exe"));
        const Machine after = TakeMachine();
        for (const auto& file : after.files) {
            EXPECT_FALSE(file.first.size() > 4 && file.first.compare(file.first.size() - 4, 4, ".tmp") == 0)
                << file.first;
            const auto expected = clean.files.find(file.first);
            if (c.against == Against::WholeOrMissing) {
                EXPECT_TRUE(expected != clean.files.end() && expected->second == file.second) << file.first;
            }
        }
        if (c.against == Against::AllButSetupExe) {
            Machine expected = clean;
            expected.files.erase("Program Files/KX Tessaly/setup.exe");
            EXPECT_TRUE(expected == after) << MachineDiff(expected, after);
        }
        if (c.against == Against::WholeOrMissing) {
            EXPECT_EQ("<missing>", RegValue(kUninstallEntry, "UninstallString"));
            EXPECT_EQ("<missing>", RegValue(kProductKey, "version"));
        }

        // Space freed, the same command again: the installation is complete.
        disk_->FreeSpace();
        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        const Machine completed = TakeMachine();
        if (c.against != Against::Nothing) {
            EXPECT_TRUE(repaired == completed) << MachineDiff(repaired, completed);
        }
        log = Log();
        EXPECT_EQ(log.size() - CatalogueText("SID_INSTALL_SUCCESS").size() - 1,
                  log.rfind(CatalogueText("SID_INSTALL_SUCCESS") + "\n"))
            << log;

        // The uninstall entry's program removes the installation.
        const std::string command = RegValue(kUninstallEntry, "UninstallString");
        ASSERT_EQ("\"" + kDir + "\\setup.exe\" -r", command);
        const SetupRun removal = Setup({"-s", "-r"}, kDir + "\\setup.exe");
        EXPECT_EQ(0, removal.exitCode);
        const std::string removalLog = Read("C:\\WINDOWS\\TEMP\\tsyinstall.log");
        EXPECT_NE(std::string::npos, removalLog.find("Uninstall Successful")) << removalLog;
        EXPECT_NE(std::string::npos, removalLog.find(CatalogueText("SID_UNINSTALL_SUCCESS"))) << removalLog;
        EXPECT_EQ("", InstalledPackages());
    }
}

// ---------------------------------------------------------------------------
// On an ordinary machine

class FinishingRun : public FinishMachine {
protected:
    void SetUp() override { FreshMachine(); }

    // The calls of a kind ("open", "flush") that a run with args makes on
    // this machine without a fault, counted by the run itself.
    int CountedCalls(const std::vector<std::string>& args, const std::string& kind) const {
        const std::string counts = root_->HostDir() + "/counts.txt";
        EXPECT_EQ(0, Setup(args, "", {}, {"WIN_FAULT_COUNTS=" + counts}).exitCode);
        std::istringstream counted(ReadHostFile(counts));
        std::string name;
        for (int count = 0; counted >> name >> count;)
            if (name == kind) return count;
        return 0;
    }

    // The files of the install directory that finishing copies there, with
    // the bytes each copy holds.
    static std::vector<std::pair<std::string, std::string>> Copies() {
        std::vector<std::pair<std::string, std::string>> copies;
        for (const char* name :
             {"tsy_16x16.ico", "tsy_uninstall_16x16.ico", "setup_de.loc", "setup_en.loc", "install.ini"})
            copies.emplace_back(name, Slurp(std::string(MEDIA_DIR) + "/" + name));
        copies.emplace_back("setup.exe", Slurp(SETUP_EXE));
        return copies;
    }
    // Everything in the program group folder, in name order.
    std::vector<std::string> GroupEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : DigestTree(*root_, kGroup)) names.push_back(entry.first);
        return names;
    }
    // The group's three shortcuts, named with the catalogue texts of lang.
    static std::vector<std::string> Shortcuts(const std::string& lang) {
        std::vector<std::string> names;
        for (const char* id : {"SID_GUI_INSTALL_README", "SID_PRODUCT_NAME", "SID_UNINSTALL_LINK"})
            names.push_back(CatalogueText(id, lang) + ".lnk");
        std::sort(names.begin(), names.end());
        return names;
    }
    // The group holds the three shortcuts under their German names, but for
    // one whose save the log names as failed (shortcuts are made best
    // effort).
    void ExpectShortcutsOrTheirFailures(const std::string& log) const {
        const std::vector<std::string> entries = GroupEntries();
        const std::vector<std::string> names = Shortcuts("de");
        for (const std::string& entry : entries)
            EXPECT_NE(names.end(), std::find(names.begin(), names.end(), entry)) << entry;
        for (const std::string& name : names) {
            if (std::find(entries.begin(), entries.end(), name) != entries.end()) continue;
            const std::string location = "SetupShortcut: Shortcut location = " + kGroup + "\\" + name + ".\n";
            const size_t at = log.find(location);
            const std::string next = at == std::string::npos ? "" : log.substr(at + location.size(), 40);
            EXPECT_TRUE(next.compare(0, 20, "SetupShortcut::Error") == 0 || next.compare(0, 10, "Failed to ") == 0)
                << name << " is neither made nor named as failed:\n"
                << log;
        }
    }
    // Nothing on drive C is named after the text of an id that could not be
    // read, and no log shows it.
    void ExpectNoUnknownText() const {
        const fs::path drive = Host("C:\\");
        for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it)
            EXPECT_EQ(std::string::npos, it->path().filename().string().find(kUnknownText)) << it->path();
        for (const std::string& dir : {kDir, kOld, std::string("C:\\WINDOWS\\TEMP")})
            EXPECT_EQ(std::string::npos, Log(dir).find(kUnknownText)) << Log(dir);
    }
    // A 5.6 installation in kOld as its setup left it: the product key with
    // "ProgramFiles" and the version subkey, its entry in the list of
    // installed programs, its (stand-in) server and its settings.
    void Old56() const {
        DynStringList names;
        DynStringList values;
        names.Add("ProgramFiles");
        values.Add(kOld.c_str());
        ASSERT_EQ(1, Installation::SetRegistryValues(kProductKey, names, values));
        ASSERT_EQ(1, Installation::SetRegistryValues((std::string(kProductKey) + "\\5.6").c_str(), DynStringList(),
                                                     DynStringList()));
        names.Clear();
        values.Clear();
        names.Add("DisplayName");
        values.Add("KX Tessaly 5.6");
        ASSERT_EQ(1, Installation::SetRegistryValues(kOldEntry.c_str(), names, values));
        StandInServer(*root_).Put(kOld);
        Put(kOld + "\\kxtessald.ini", "[httpd settings]\r\nPortNumber=8100\r\n");
    }
    // The machine without the files in a directory of drive C.
    static Machine OutsideOf(Machine m, const std::string& dir) {
        std::string prefix = dir.substr(3) + "/";
        std::replace(prefix.begin(), prefix.end(), '\\', '/');
        for (auto it = m.files.begin(); it != m.files.end();)
            it = it->first.compare(0, prefix.size(), prefix) == 0 ? m.files.erase(it) : std::next(it);
        return m;
    }
    // None of the 5.6 installation's registry entries is left.
    void ExpectNoOldEntries() const {
        EXPECT_FALSE(KeyExists(std::string(kProductKey) + "\\5.6"));
        EXPECT_EQ("<missing>", RegValue(kProductKey, "ProgramFiles"));
        EXPECT_FALSE(KeyExists(kOldEntry));
    }

    // The names in the install directory that end in ".tmp".
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> names;
        if (fs::is_directory(Host(kDir)))
            for (const auto& e : fs::directory_iterator(Host(kDir)))
                if (e.path().extension() == ".tmp") names.push_back(e.path().filename().string());
        return names;
    }
};

// Each flush of a new installation failing in turn (a disk that cannot
// confirm that it holds the data), up to the flush of the last copy of
// finishing, setup.exe's: whatever the run made of it, a copy under its name
// is whole, and none is left on its way. The flushes of the first half of a
// run are one test; the rest, finishing's copies among them, another.
class FailedFlushes : public FinishingRun, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedFlushes, NeverLetACopyTakeItsName) {
    // Well above the flushes of a whole run (under twenty).
    const int kMostFlushes = 40;
    const std::string setupExe = "Unable to write " + kDir + "\\setup.exe;Failure";
    const int flushes = CountedCalls({"-s"}, "flush");
    ASSERT_GT(flushes, 0);
    const int middle = flushes / 2 + 1;
    const bool secondHalf = GetParam();
    std::set<std::string> named;
    for (int n = secondHalf ? middle : 1; secondHalf ? named.count(setupExe) == 0 : n < middle; ++n) {
        ASSERT_LE(n, kMostFlushes) << "no flush of setup.exe's copy among the run's flushes";
        SCOPED_TRACE("flush #" + std::to_string(n) + " failing");
        FreshMachine();
        ASSERT_EQ(0, Setup({"-s"}, "", {}, {"WIN_FAULT=flush:" + std::to_string(n) + ":5"}).exitCode);
        for (const auto& copy : Copies()) {
            const std::string path = kDir + "\\" + copy.first;
            if (Exists(path)) {
                EXPECT_TRUE(copy.second == Read(path)) << copy.first << " is not whole";
            }
        }
        EXPECT_EQ(std::vector<std::string>{}, Temporaries());
        std::istringstream lines(Log());
        for (std::string line; std::getline(lines, line);)
            if (line.compare(0, 16, "Unable to write ") == 0) named.insert(line);
    }
    if (!secondHalf) return;
    // Every copy is flushed before it takes its name.
    for (const auto& copy : Copies())
        EXPECT_EQ(1u, named.count("Unable to write " + kDir + "\\" + copy.first + ";Failure")) << copy.first;
    // The run whose flush of setup.exe's copy failed left none and said so;
    // the same command completes the installation.
    EXPECT_FALSE(Exists(kDir + "\\setup.exe"));
    ExpectLogEndsWith("SID_INSTALL_INCOMPLETE");
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    EXPECT_TRUE(Slurp(SETUP_EXE) == Read(kDir + "\\setup.exe"));
    ExpectLogEndsWith("SID_INSTALL_SUCCESS");
}

INSTANTIATE_TEST_SUITE_P(Halves, FailedFlushes, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "SecondHalfOfTheFlushes" : "FirstHalfOfTheFlushes";
});

TEST_F(FinishingRun, ReadOnlyFilesThatFinishingReplacesDoNotKeepTheRunFromCompleting) {
    // What running the same command again leaves after a clean installation.
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine repaired = TakeMachine();

    // Every file that finishing writes, out of date and read-only.
    FreshMachine();
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const std::string group = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\KX Tessaly";
    std::vector<fs::path> files;
    for (const char* name : {"VERSION", "tsy_16x16.ico", "tsy_uninstall_16x16.ico", "setup_de.loc", "setup_en.loc",
                             "install.ini", "setup.exe", "tsyinstall.log"})
        files.push_back(Host(kDir + "\\" + name));
    files.push_back(Host("C:\\WINDOWS\\system32\\KX Tessaly.url"));
    for (const auto& e : fs::directory_iterator(Host(group))) files.push_back(e.path());
    ASSERT_EQ(12u, files.size());
    for (const fs::path& file : files) {
        ASSERT_TRUE(fs::exists(file)) << file;
        std::ofstream(file, std::ios::binary | std::ios::app) << "\r\nout of date\r\n";
        ASSERT_EQ(0, ::chmod(file.c_str(), 0444)) << file;
    }

    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const std::string log = Log();
    EXPECT_EQ(std::string::npos, log.find("Unable to write")) << log;
    EXPECT_EQ(std::string::npos, log.find("Failed to write")) << log;
    EXPECT_EQ(std::string::npos, log.find("out of date")) << log;
    ExpectLogEndsWith("SID_INSTALL_SUCCESS");
    const Machine after = TakeMachine();
    EXPECT_TRUE(repaired == after) << MachineDiff(repaired, after);
}

// Each save of the registry failing in turn while a 5.6 installation is
// upgraded: a run that reports success has left none of the 5.6 entries, and
// one whose finishing could not delete an entry names it and ends
// incomplete; the same command then deletes it and completes the machine.
TEST_F(FinishingRun, AnEarlierVersionsRegistryEntryThatCannotBeDeletedIsCompletedByTheSameCommand) {
    // A save of the registry is one rename; well above a whole run's renames
    // (about forty).
    const int kMostRenames = 200;
    const std::string head = "Unable to delete the registry key HKEY_LOCAL_MACHINE\\";
    // The upgrade, and what running the same command again leaves.
    Old56();
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    ASSERT_TRUE(EndsWithText(Log(kOld), "SID_INSTALL_SUCCESS")) << Log(kOld);
    ExpectNoOldEntries();
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    const Machine repaired = TakeMachine();

    // Every key the clean-up deletes, each in a save of its own.
    const std::set<std::string> keys = {std::string(kProductKey) + "\\5.6", kProductKey, kOldEntry};
    std::set<std::string> named;
    for (int n = 1; named != keys; ++n) {
        ASSERT_LE(n, kMostRenames) << "not every deletion failed; named: " << named.size();
        SCOPED_TRACE("rename #" + std::to_string(n) + " failing");
        FreshMachine();
        Old56();
        ASSERT_EQ(0, Setup({"-s"}, "", {}, {"WIN_FAULT=rename:" + std::to_string(n) + ":5"}).exitCode);
        std::string log = Log(kOld);
        if (EndsWithText(log, "SID_INSTALL_SUCCESS")) {
            ExpectNoOldEntries();
            continue;
        }
        std::vector<std::string> undeleted;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.compare(0, head.size(), head) == 0)
                undeleted.push_back(line.substr(head.size(), line.rfind(";Failure") - head.size()));
        // Failures of other steps are the concern of other tests.
        if (undeleted.empty()) continue;
        ASSERT_EQ(1u, undeleted.size()) << log;
        EXPECT_EQ(1u, keys.count(undeleted[0])) << undeleted[0];
        EXPECT_TRUE(KeyExists(undeleted[0])) << undeleted[0];
        EXPECT_TRUE(EndsWithText(log, "SID_INSTALL_INCOMPLETE")) << log;
        named.insert(undeleted[0]);

        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        log = Log(kOld);
        EXPECT_TRUE(EndsWithText(log, "SID_INSTALL_SUCCESS")) << log;
        ExpectNoOldEntries();
        // The registry, the program group and everything else outside the
        // install directory as after the clean upgrade; the install
        // directory tells that this upgrade was resumed (the server's calls,
        // the upgrade's record).
        const Machine completed = OutsideOf(TakeMachine(), kOld);
        EXPECT_TRUE(OutsideOf(repaired, kOld) == completed) << MachineDiff(OutsideOf(repaired, kOld), completed);
    }
}

// An upgrade of an installation that the 6.2 setup made through the
// package manager, whose finishing cannot delete that version's entry in
// the list of installed programs: the run names it and ends incomplete, the
// version key stays with the entry, and so the same command takes the
// upgrade up again, deletes both and leaves the machine of an upgrade that
// never failed. The saves of the registry fail one at a time from the last
// one back until the entry's.
TEST_F(FinishingRun, AnEarlierPackageManagerVersionsEntryThatCannotBeDeletedIsDeletedByTheSameCommand) {
    const std::string entry = std::string(kUninstallEntry) + " 6.2";
    const std::string versionKey = std::string(kProductKey) + "\\6.2";
    const std::string named = "Unable to delete the registry key HKEY_LOCAL_MACHINE\\" + entry + ";Failure";
    const std::string found = "Previous installation found;6.2;Upgrade install";
    // The installation as 6.2 left it: its packages, its version key and
    // entry, and its settings, which have no SSL port.
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    Put(kDir + "\\VERSION", "[version]\r\ncurrent=6.2\r\nmajor=6\r\nminor=2\r\n");
    Put(kDir + "\\httpd.ini", "[httpd settings]\r\nPortNumber=8100\r\n");
    ASSERT_EQ(1, Installation::SetRegistryValues(versionKey.c_str(), DynStringList(), DynStringList()));
    DynStringList names;
    DynStringList values;
    names.Add("DisplayName");
    values.Add("KX Tessaly 6.2");
    ASSERT_EQ(1, Installation::SetRegistryValues(entry.c_str(), names, values));
    fs::remove(Host(kDir + "\\tsyinstall.log"));
    const MachineCopy earlier(*root_);
    earlier.Save();
    // The server's log records the calls of every run.
    auto taken = [&] {
        Machine m = TakeMachine();
        m.files.erase("Program Files/KX Tessaly/kxtessald.log");
        return m;
    };

    const std::string counts = root_->HostDir() + "/counts.txt";
    ASSERT_EQ(0, Setup({"-s"}, "", {}, {"WIN_FAULT_COUNTS=" + counts}).exitCode);
    ASSERT_TRUE(EndsWithText(Log(), "SID_INSTALL_SUCCESS")) << Log();
    ASSERT_NE(std::string::npos, Log().find(found + "\n")) << Log();
    ASSERT_FALSE(KeyExists(entry));
    ASSERT_FALSE(KeyExists(versionKey));
    const Machine upgraded = taken();
    const int renames = ::CountedCalls(counts, "rename");

    bool met = false;
    for (int n = renames; n >= 1 && !met; --n) {
        SCOPED_TRACE("rename #" + std::to_string(n) + " failing");
        earlier.Restore();
        ASSERT_EQ(0, Setup({"-s"}, "", {}, {"WIN_FAULT=rename:" + std::to_string(n) + ":5"}).exitCode);
        std::string log = Log();
        if (log.find(named + "\n") == std::string::npos) continue;
        met = true;
        EXPECT_TRUE(EndsWithText(log, "SID_INSTALL_INCOMPLETE")) << log;
        EXPECT_TRUE(KeyExists(entry));
        EXPECT_TRUE(KeyExists(versionKey));

        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        log = Log();
        EXPECT_TRUE(EndsWithText(log, "SID_INSTALL_SUCCESS")) << log;
        EXPECT_NE(std::string::npos, log.find(found + "\n")) << log;
        EXPECT_FALSE(KeyExists(entry));
        EXPECT_FALSE(KeyExists(versionKey));
        const Machine after = taken();
        EXPECT_TRUE(upgraded == after) << MachineDiff(upgraded, after);
    }
    EXPECT_TRUE(met) << "no save of the registry was the deletion of " << entry;
}

// The catalogue in use cannot be opened from the moment finishing begins
// (another program holds it without sharing): the texts read at the start
// serve the rest of the run, so the shortcuts and the result line are
// readable; the copy of the catalogue that could not be made leaves the run
// incomplete, and the same command completes it.
TEST_F(FinishingRun, TextsReadAtTheStartOutliveACatalogueThatCannotBeOpenedWhileFinishing) {
    const std::vector<std::string> install = {"-s", "-l", "de"};
    ASSERT_EQ(0, Setup(install).exitCode);
    ASSERT_EQ(0, Setup(install).exitCode);
    const Machine repaired = TakeMachine();

    const std::string catalogue = kMedia + "\\setup_de.loc";
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "the installation could not be held at finishing";
        FreshMachine();
        RegistryLock lock(*root_);
        ASSERT_TRUE(lock.Usable());
        lock.Take();
        // Waits for a held file a short while only.
        auto child = Start(install, "", {}, {"WIN_TIMEOUT_SCALE=0.02"});
        const bool held = HeldAtFinishing(lock);
        FILE* holder = win::_fsopen(catalogue.c_str(), "rb", win::_SH_DENYRW);
        ASSERT_NE(nullptr, holder);
        lock.Give();
        const std::string out = child->ReadAll();
        child->Wait();
        win::fclose(holder);
        win::testing::ResetMachine();
        ASSERT_FALSE(HasFailure()) << out;
        if (!held) continue;

        ExpectNoUnknownText();
        EXPECT_EQ(Shortcuts("de"), GroupEntries());
        const std::string log = Log();
        EXPECT_NE(std::string::npos, log.find("Unable to write " + kDir + "\\setup_de.loc;Failure\n")) << log;
        EXPECT_TRUE(EndsWithText(log, "SID_INSTALL_INCOMPLETE", "de")) << log;
        break;
    }
    ASSERT_EQ(0, Setup(install).exitCode);
    EXPECT_TRUE(EndsWithText(Log(), "SID_INSTALL_SUCCESS", "de")) << Log();
    const Machine completed = TakeMachine();
    EXPECT_TRUE(repaired == completed) << MachineDiff(repaired, completed);
    // The removal leaves no shortcut behind.
    ASSERT_EQ(0, Setup({"-s", "-r"}, kDir + "\\setup.exe").exitCode);
    EXPECT_FALSE(Exists(kGroup));
    ExpectNoUnknownText();
}

// Each open of a new installation in German failing in turn, up to the copy
// of setup.exe at the end of finishing (a sample of them: every kOpenStep-th,
// and every one of the run's last kLastOpens; those in the first half of a
// run's opens are one test, the rest another): no run names a file or a log
// line after a text it could not read, a run that reports success has its
// three shortcuts under their names, and the same command completes every
// other.
class FailedOpens : public FinishingRun, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedOpens, NameNothingAfterATextThatCouldNotBeRead) {
    // Every third open (1 tries each). Only the open of setup.exe's source
    // shows in the log (its copy's open is tried again), so the run's last
    // opens, among them the copy of setup.exe, all fail in turn.
    const int kOpenStep = 3;
    const int kLastOpens = 6;
    // Well above a whole run's opens (about 150).
    const int kMostOpens = 600;
    const std::vector<std::string> install = {"-s", "-l", "de"};
    const std::string setupExe = "Unable to write " + kDir + "\\setup.exe;Failure";
    const int opens = CountedCalls(install, "open");
    ASSERT_GT(opens, 0);
    std::vector<int> sample;
    for (int n = 1; n < opens - kLastOpens; n += kOpenStep) sample.push_back(n);
    for (int n = std::max(1, opens - kLastOpens); n <= kMostOpens; ++n) sample.push_back(n);
    const auto middle = std::find_if(sample.begin(), sample.end(), [&](int n) { return n > opens / 2; });
    const bool secondHalf = GetParam();
    const std::vector<int> half(secondHalf ? middle : sample.begin(), secondHalf ? sample.end() : middle);
    bool setupExeFailed = false;
    for (size_t i = 0; i < half.size() && !setupExeFailed; ++i) {
        const int n = half[i];
        SCOPED_TRACE("open #" + std::to_string(n) + " failing");
        FreshMachine();
        ASSERT_EQ(0, Setup(install, "", {}, {"WIN_FAULT=open:" + std::to_string(n) + ":5"}).exitCode);
        ExpectNoUnknownText();
        const std::string log = Log();
        setupExeFailed = log.find(setupExe + "\n") != std::string::npos;
        if (EndsWithText(log, "SID_INSTALL_SUCCESS", "de")) {
            ExpectShortcutsOrTheirFailures(log);
            continue;
        }
        ASSERT_EQ(0, Setup(install).exitCode);
        ExpectNoUnknownText();
        EXPECT_TRUE(EndsWithText(Log(), "SID_INSTALL_SUCCESS", "de")) << Log();
        EXPECT_EQ(Shortcuts("de"), GroupEntries());
    }
    if (secondHalf) {
        EXPECT_TRUE(setupExeFailed) << "no open of setup.exe's copy among the run's opens";
    }
}

INSTANTIATE_TEST_SUITE_P(Halves, FailedOpens, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "SecondHalfOfTheOpens" : "FirstHalfOfTheOpens";
});

}  // namespace
