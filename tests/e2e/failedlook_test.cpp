// A look that fails is no absence: every read that tells what the earlier
// installation is (the upgrade record, the package manager's named values,
// lock and database, VERSION, the earlier server program, the earlier
// ports, the upgrade folder) fails once through the built setup.exe
// (WIN_FAULT: one stat, open or read failing with an I/O error), over a
// repair of this version with ports 9000/9443, over an upgrade of a 5.6
// installation and over that upgrade killed after its rules.
//
// A run that meets a failed look is refused with the text that names what
// could not be read, before it changes anything or calls a server; the same
// command without the fault then leaves the machine of the uninterrupted
// run. A fault that hits no look leaves the run's decision and what it
// keeps (the ports, upgrade.ini, the record) as the uninterrupted run has
// them. The faults cover each kind's calls from the first look on, far
// enough for every look of the table to be met.
#include <set>

#include "common/digest.h"
#include "installexe.h"
#include "support/faultharness.h"

namespace {

const std::string kRecord = "C:\\WINDOWS\\tsyupgrade.ini";
struct Scenario {
    std::string why;
    std::function<void()> prepare;
    // What the refusals must name between them (the table's rows).
    std::vector<std::string> looks;
    // The calls of each kind failed from the first look on: as far as the
    // last look of the kind, and two more.
    std::map<std::string, int> window;
    // From the run's first call of each kind on instead: the looks at the
    // media, which come before the first look at the earlier installation.
    bool fromStart = false;
};

class FailedLook : public InstallExe {
protected:
    // The machine as a user compares it, with each file's bytes (content)
    // or its size and time of last write (a write shows even when it keeps
    // the bytes): the logs, the trace settings beside setup.exe and the
    // temporary directory left out, the stand-in server marked, the new
    // server's own log kept (it tells the server calls).
    Machine Taken(bool content = true) const {
        Machine m;
        const fs::path drive = root_->HostPath("C:\\");
        const size_t prefix = drive.string().size() + (drive.string().back() == '/' ? 0 : 1);
        const std::string script = Server().Script();
        for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = it->path().string().substr(prefix);
            if (it->is_directory()) {
                m.files[rel + "/"] = "";
                continue;
            }
            if (rel.rfind("WINDOWS/TEMP/", 0) == 0 || rel.rfind("media/kxtrace", 0) == 0 || rel == "WINDOWS/kxtzrk.log" ||
                it->path().filename() == "tsyinstall.log")
                continue;
            if (!content) {
                struct stat st;
                ::stat(it->path().c_str(), &st);
                m.files[rel] = std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
                continue;
            }
            m.files[rel] = Digest(it->path(), rel, script);
        }
        m.registry = ReadHostFile(root_->HostDir() + "/system.reg");
        m.pending = PendingOperations();
        return m;
    }
    // A file's digest as TakeMachine takes it, read through one buffer
    // (the machine holds two copies of setup.exe).
    static std::string Digest(const fs::path& file, const std::string& rel, const std::string& script) {
        static std::vector<char> buffer(1 << 20);
        FILE* in = std::fopen(file.c_str(), "rb");
        if (in == nullptr) return "<unreadable>";
        Sha1Digest digest;
        std::string head;
        size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
            if (head.empty()) head.assign(buffer.data(), n);
            // What a link's header records of its target at the save.
            if (head.size() == n && rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".lnk") == 0 && n >= 0x38)
                std::fill(buffer.begin() + 0x18, buffer.begin() + 0x38, '\0');
            digest.Update(buffer.data(), static_cast<int32_t>(n));
        }
        std::fclose(in);
        if (head == script) return "<stand-in server>";
        String hex;
        return std::string(digest.HexDigest(hex));
    }

    // The log of the last run, wherever it ended.
    std::string LastLog() const {
        for (const std::string& dir : {kDir, kOld})
            if (Exists(dir + "\\tsyinstall.log")) return Log(dir);
        return TempLog();
    }
    // The lines that tell what the run took the earlier installation for.
    static std::string Decision(const std::string& log) {
        std::string lines;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            for (const char* head : {"Previous installation found;", "No previous installation found;",
                                     "Performing a new install.", "The upgrade of "})
                if (line.find(head) != std::string::npos) lines += line + "\n";
        return lines;
    }
    // What a refusal names: the text after the read-failed result's text.
    static std::string Unread(const std::string& log) {
        const std::string head = CatalogueText("en", "SID_INSTALL_READ_FAILED") + " ";
        const size_t at = log.rfind(head);
        if (at == std::string::npos) return "";
        return log.substr(at + head.size(), log.find('\n', at) - at - head.size());
    }
    // What the run keeps of the earlier installation.
    std::string Kept() const {
        std::string kept;
        for (const std::string& file : {kDir + "\\httpd.ini", kDir + "\\upgrade\\upgrade.ini", kRecord})
            kept += file + ":\n" + Read(file) + "\n";
        return kept;
    }

    // The scenario's machine, saved aside once and put back before each run.
    void Save(const Scenario& s) {
        FreshMachine();
        s.prepare();
        Server().TakeRuns();
        drive_ = std::make_unique<faults::DriveCopy>(*root_);
        drive_->Save();
        registry_ = ReadHostFile(root_->HostDir() + "/system.reg");
    }
    void Restore() {
        drive_->Restore();
        WriteHostFile(root_->HostDir() + "/system.reg", registry_);
        win::testing::ResetMachine();
        Server().TakeRuns();
    }
    // The calls of each kind a run makes before its first look: those of a
    // run that stops at its first look (a record that cannot be used), less
    // the record's own and the refusal's.
    std::map<std::string, int> FirstLook() {
        Restore();
        Put(kRecord, "garbage");
        const std::string counts = root_->HostDir() + "/counts.txt";
        EXPECT_EQ(0, Setup({"-s"}, "", "", false, {}, {"WIN_FAULT_COUNTS=" + counts}).exitCode);
        std::map<std::string, int> calls;
        std::istringstream lines(ReadHostFile(counts));
        std::string name;
        int count = 0;
        while (lines >> name >> count) calls[name] = std::max(1, count - 4);
        return calls;
    }

    void Sweep(const Scenario& s) {
        SCOPED_TRACE(s.why);
        Save(s);
        Restore();
        ASSERT_EQ(0, Setup({"-s"}).exitCode);
        const std::string log = LastLog();
        ASSERT_NE(std::string::npos, log.find(CatalogueText("en", "SID_INSTALL_SUCCESS"))) << log;
        const Machine clean = Taken();
        const std::string decision = Decision(log);
        const std::string kept = Kept();
        const std::map<std::string, int> first = FirstLook();

        std::set<std::string> named;
        for (const auto& [kind, window] : s.window) {
            ASSERT_GT(first.count(kind), 0u);
            const int from = s.fromStart ? 1 : first.at(kind);
            for (int n = from; n < from + window; ++n) {
                const std::string fault = kind + ":" + std::to_string(n) + ":5";
                SCOPED_TRACE(fault);
                Restore();
                const Machine before = Taken(false);
                const SetupRun faulted = Setup({"-s"}, "", "", true, {}, {"WIN_FAULT=" + fault});
                ASSERT_EQ(0, faulted.exitCode);
                // No step meets what it takes for granted.
                EXPECT_EQ(std::string::npos, faulted.err.find("ASSERT")) << faulted.err;
                const std::string run = LastLog();
                const std::string what = Unread(run);
                if (what.empty()) {
                    // Nothing looked at failed, or only what does not decide
                    // (a run stopped before its first look decides nothing).
                    if (!Decision(run).empty()) {
                        EXPECT_EQ(decision, Decision(run)) << run;
                    }
                    if (run.find(CatalogueText("en", "SID_INSTALL_SUCCESS")) != std::string::npos) {
                        EXPECT_EQ(kept, Kept()) << run;
                    }
                    continue;
                }
                EXPECT_NE(std::string::npos, run.find("Unable to read " + what + ";Failure\n")) << run;
                // A drive alone ("C:") would name its current directory.
                EXPECT_FALSE(what.size() == 2 && what[1] == ':') << "a drive is named by its root: " << what;
                const Machine after = Taken(false);
                EXPECT_TRUE(before == after) << MachineDiff(before, after);
                EXPECT_EQ("", Server().TakeRuns());
                if (!named.insert(what).second) continue;
                // Without the fault, the same command does what the
                // uninterrupted run did.
                ASSERT_EQ(0, Setup({"-s"}).exitCode);
                const Machine again = Taken();
                EXPECT_TRUE(clean == again) << MachineDiff(clean, again);
            }
        }
        std::string all;
        for (const std::string& what : named) all += what + "\n";
        for (const std::string& look : s.looks)
            EXPECT_EQ(1u, named.count(look)) << "not refused for " << look << "; refused for\n" << all;
    }

    std::unique_ptr<faults::DriveCopy> drive_;
    std::string registry_;
};

TEST_F(FailedLook, ARepairWithItsOwnPorts) {
    Sweep({"a repair of this version with ports 9000/9443",
           [&] {
               ASSERT_EQ(0, Setup({"-s", "-p", "9000", "-o", "9443"}).exitCode);
               fs::remove(Host(kDir + "\\tsyinstall.log"));
           },
           {kRecord, "C:\\WINDOWS\\kxtzrkreg.ini", "C:\\WINDOWS\\kxtzrk.lck", "C:\\WINDOWS\\kxtzrk.db",
            kDir + "\\VERSION", kDir + "\\httpd.ini", kDir + "\\upgrade", kDir, "C:\\Program Files", "C:\\"},
           {{"stat", 18}, {"open", 15}, {"read", 13}}});
}

TEST_F(FailedLook, AnUpgradeOfA56Installation) {
    Sweep({"an upgrade of a 5.6 installation", [&] { Old56(kDir); },
           {kRecord, "C:\\WINDOWS\\kxtzrkreg.ini", "C:\\WINDOWS\\kxtzrk.lck", kDir + "\\kxtessald.exe",
            kDir + "\\kxtessald.ini", kDir + "\\upgrade", kDir + "\\safety", kDir + "\\httpd.ini"},
           // The looks reach as far as the backup, whose place is not
           // looked at again once the server was called.
           {{"stat", 30}, {"open", 8}, {"read", 6}}});
}

TEST_F(FailedLook, AnUpgradeOfA56InstallationKilledAfterItsRules) {
    Sweep({"an upgrade of a 5.6 installation killed after its rules",
           [&] {
               Old56(kDir);
               KillSetupWhen([&] { return Exists(kRecord) && !Exists(kDir + "\\bin\\old.dll"); });
               ASSERT_TRUE(Exists(kDir + "\\upgrade\\kxtessald.ini"));
               ASSERT_TRUE(Exists(kDir + "\\safety\\bin\\old.dll"));
               // The killed run's lock, which the next run takes over.
               fs::remove(Host(kSetupLock));
           },
           {kRecord, kDir + "\\kxtessald.exe", kDir + "\\kxtessald.ini", kDir + "\\upgrade\\kxtessald.ini",
            kDir + "\\upgrade", kDir + "\\upgrade\\upgrade.ini"},
           {{"stat", 10}, {"open", 7}, {"read", 10}}});
}

// The media's package list and the files it names are looked at before
// anything else: a look at them that fails is no missing file and no empty
// list.
TEST_F(FailedLook, TheMediaOfANewInstallation) {
    Scenario media{"the media of a new installation",
                   [] {
                       // The registry as the machine saves it, which every
                       // run does at its rights check.
                       win::HKEY key = nullptr;
                       win::DWORD disposition = 0;
                       ASSERT_EQ(0, win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Saved", 0, nullptr, 0,
                                                         win::KEY_ALL_ACCESS, nullptr, &key, &disposition));
                       win::RegCloseKey(key);
                       ASSERT_EQ(0, win::RegDeleteKeyA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Saved"));
                   },
                   {kMedia + "\\install.ini", kMedia + "\\tsyplugin.zrk", kMedia + "\\tsyconsole.zrx"},
                   {{"stat", 16}, {"open", 8}, {"read", 6}}};
    media.fromStart = true;
    Sweep(media);
}

// A removal looks at the installation too: its named value or its VERSION
// (which tells how to call the server) held by another program stops it
// before it changes anything or calls the server.
TEST_F(FailedLook, ARemovalWhoseInstallationCannotBeReadChangesNothing) {
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    fs::remove(Host(kDir + "\\tsyinstall.log"));
    for (const std::string& held :
         {std::string("C:\\WINDOWS\\kxtzrkreg.ini"), kDir + "\\install.ini", kDir + "\\VERSION"}) {
        SCOPED_TRACE(held);
        const Machine before = Taken();
        FILE* holder = win::_fsopen(held.c_str(), "rb", win::_SH_DENYRW);
        ASSERT_NE(nullptr, holder);
        ASSERT_EQ(0, Setup({"-s", "-r"}, "", "", false, {}, {"WIN_TIMEOUT_SCALE=0.01"}).exitCode);
        win::fclose(holder);
        const std::string log = TempLog();
        EXPECT_NE(std::string::npos, log.find("Unable to read " + held + ";Failure\n")) << log;
        EXPECT_EQ(Unread(log), held) << log;
        const Machine after = Taken();
        EXPECT_TRUE(before == after) << MachineDiff(before, after);
        EXPECT_EQ("tsyconsole;tsyconsole-de;tsyplugin", InstalledPackages());
    }
}

// The last query of a complete removal failing (its open, the last one
// that does) tells nothing about what is left: the removal is incomplete,
// never "packages remain", and keeps the extra files and the directory for
// the same removal run again, which then succeeds.
TEST_F(FailedLook, ACompleteRemovalWhoseLastQueryFailsIsIncomplete) {
    const std::vector<std::string> removal = {"-r", "all", "-s", "-f"};
    ASSERT_EQ(0, Setup({"-s"}).exitCode);
    drive_ = std::make_unique<faults::DriveCopy>(*root_);
    drive_->Save();
    registry_ = ReadHostFile(root_->HostDir() + "/system.reg");
    const std::string counts = root_->HostDir() + "/counts.txt";
    ASSERT_EQ(0, Setup(removal, "", "", false, {}, {"WIN_FAULT_COUNTS=" + counts}).exitCode);
    const TreeDigests removed = DigestTree(*root_, kDir);
    const std::string tally = ReadHostFile(counts);
    bool met = false;
    for (int n = std::atoi(tally.c_str() + tally.find("open ") + 5); n > 0 && !met; --n) {
        Restore();
        ASSERT_EQ(0, Setup(removal, "", "", false, {}, {"WIN_FAULT=open:" + std::to_string(n) + ":5"}).exitCode);
        const std::string log = TempLog();
        met = log.find("Unable to list the installed packages;Failure\n") != std::string::npos;
        if (!met) continue;
        SCOPED_TRACE("open " + std::to_string(n));
        EXPECT_NE(std::string::npos, log.find(CatalogueText("en", "SID_UNINSTALL_INCOMPLETE") + "\n")) << log;
        EXPECT_EQ(std::string::npos, log.find(CatalogueText("en", "SID_COMPLETE_UNINSTALL_FAILED"))) << log;
        EXPECT_EQ("", InstalledPackages());
        EXPECT_TRUE(Exists(kDir + "\\httpd.ini"));
        ASSERT_EQ(0, Setup(removal).exitCode);
        EXPECT_NE(std::string::npos, TempLog().find(CatalogueText("en", "SID_UNINSTALL_SUCCESS") + "\n"))
            << TempLog();
        EXPECT_EQ(removed, DigestTree(*root_, kDir)) << TreeDiff(removed, DigestTree(*root_, kDir));
    }
    EXPECT_TRUE(met) << "no open of the removal's last query failed";
}

}  // namespace
