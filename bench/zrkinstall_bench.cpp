// Install transaction throughput, each figure against a reference measured in
// the same run:
//   20,000 files of 1 KiB in 100 directories against `tar -xzf` of the same
//     payload into an empty directory (goal: at most 1.5x);
//   the same files in one directory against the spread layout (goal: within
//     1.3x), and 40,000 files against 20,000 in either layout (goal: at most
//     twice the time);
//   one 200 MiB file against `tar -xzf` (goal: at most 1.5x);
//   one small package into a database of 1,000 installed packages against an
//     empty database (goal: under 3x);
//   upgrading a package of 5,000 files against a fresh install (goal: 2x).
// Beside each ratio against tar it prints the system calls per installed
// file, ours and tar's (with its gzip), counted in a traced child process.
//
// Fixtures are built in-process (files, digests, header text) with one tar and
// gzip run per package for the payload, which is also the reference archive.
// An argument runs only the figures whose title contains it.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/digest.h"
#include "federation/zrk/zrklib/zrkmanager.h"
#include "platform/testing.h"
#include "platform/win.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string g_root;
const char* g_only = nullptr;

bool Wanted(const char* title) { return !g_only || std::strstr(title, g_only) != nullptr; }

std::string Host(const std::string& rel) { return g_root + "/drive_c/" + rel; }

void Run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

// One entry of a payload: a directory when the name ends in "/".
struct Entry {
    std::string name;
    std::string content;
};

// 1 KiB of text that differs from file to file and compresses about as
// program files do.
std::string FileContent(unsigned seed) {
    std::string s;
    s.reserve(1024);
    uint32_t x = seed * 2654435761u + 1;
    static const char kDigits[] = "0123456789abcdef";
    while (s.size() < 1024) {
        x = x * 1664525u + 1013904223u;
        if (x & 0x30000000u) {
            s += "line of the bench ";
        } else {
            for (int i = 0; i < 8; ++i) s += kDigits[(x >> (4 * i)) & 15];
        }
    }
    s.resize(1023);
    s += '\n';
    return s;
}

// Files of 1 KiB spread over dirs directories ("d000/f00000.txt"); all in the
// payload's top level when dirs is 0.
std::vector<Entry> SmallFiles(int files, int dirs, unsigned seed) {
    std::vector<Entry> entries;
    char name[64];
    for (int d = 0; d < dirs; ++d) {
        std::snprintf(name, sizeof name, "d%03d/", d);
        entries.push_back({name, ""});
    }
    for (int f = 0; f < files; ++f) {
        if (dirs > 0)
            std::snprintf(name, sizeof name, "d%03d/f%05d.txt", f % dirs, f);
        else
            std::snprintf(name, sizeof name, "f%05d.txt", f);
        entries.push_back({name, FileContent(seed + static_cast<unsigned>(f))});
    }
    return entries;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The package file C:\pkgs\<file>.zrk of the payload and, as the reference,
// the payload alone as <root>/<file>.tar.gz: the header text as a package
// author writes it, then the entries in name order as a GNU tar archive
// compressed with gzip.
void BuildPackage(const std::string& file, const std::string& name, const std::string& version,
                  std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        std::string x = a.name, y = b.name;
        if (!x.empty() && x.back() == '/') x.pop_back();
        if (!y.empty() && y.back() == '/') y.pop_back();
        return x < y;
    });
    std::string src = g_root + "/src";
    fs::remove_all(src);
    fs::create_directories(src);
    std::string header = "<ZRKHeader>\n\t<Name>" + Escaped(name) + "</Name>\n\t<Version>" + Escaped(version) +
                         "</Version>\n\t<Description>\n\t\t<EN>" + Escaped(name) +
                         " package</EN>\n\t</Description>\n\t<Platforms>\n\t\t<Platform>*-*-*-*</Platform>\n"
                         "\t</Platforms>\n\t<InstallRoot>C:\\App\\" +
                         Escaped(name) + "</InstallRoot>\n\t<Files>\n";
    std::string list;
    for (const Entry& e : entries) {
        bool dir = !e.name.empty() && e.name.back() == '/';
        std::string bare = dir ? e.name.substr(0, e.name.size() - 1) : e.name;
        list += bare + "\n";
        header += "\t\t<File>\n\t\t\t<Name>" + Escaped(e.name) + "</Name>\n";
        if (dir) {
            fs::create_directories(src + "/" + bare);
        } else {
            std::ofstream(src + "/" + bare, std::ios::binary) << e.content;
            Sha1Digest digest;
            digest.Update(e.content.data(), static_cast<int32_t>(e.content.size()));
            String hex;
            header += "\t\t\t<SHASum>" + std::string(digest.HexDigest(hex).GetPointer()) + "</SHASum>\n";
        }
        header += "\t\t</File>\n";
    }
    header += "\t</Files>\n</ZRKHeader>\n";
    std::ofstream(g_root + "/list", std::ios::binary) << list;
    std::string archive = g_root + "/" + file + ".tar.gz";
    Run("tar --format=gnu -C '" + src + "' --no-recursion -T '" + g_root +
        "/list' --owner=0 --group=0 --numeric-owner --mtime='2020-01-01 00:00:00 UTC' -cf - | gzip -n > '" + archive +
        "'");
    fs::remove_all(src);
    fs::create_directories(Host("pkgs"));
    std::ifstream payload(archive, std::ios::binary);
    std::ofstream out(Host("pkgs/" + file + ".zrk"), std::ios::binary);
    out << header << payload.rdbuf();
}

void TarExtract(const std::string& file, const std::string& out) {
    Run("tar -xzf '" + g_root + "/" + file + ".tar.gz' -C '" + out + "'");
}

// Writes back what earlier runs left in the page cache, so that no run pays
// for another's writeback.
void Settle() { ::sync(); }

double TimeTar(const std::string& file) {
    std::string out = g_root + "/tar-out";
    fs::remove_all(out);
    fs::create_directories(out);
    Settle();
    auto start = Clock::now();
    TarExtract(file, out);
    double t = Seconds(start);
    fs::remove_all(out);
    return t;
}

int32_t Install(const std::string& file) {
    std::string win = "C:\\pkgs\\" + file + ".zrk";
    ZRKManager manager;
    ZRKResultList results;
    return manager.Install(win.c_str(), nullptr, results);
}

// Removes the installed package's directory and the database.
void Uninstall(const std::string& name) {
    fs::remove_all(Host("App/" + name));
    fs::remove(Host("WINDOWS/kxtzrk.db"));
}

// Installs C:\pkgs\<file>.zrk; answers the time taken. Unless kept, the
// package's directory and the database go afterwards.
double TimeInstall(const std::string& file, const std::string& name, bool keep = false) {
    Settle();
    auto start = Clock::now();
    int32_t rc = Install(file);
    double t = Seconds(start);
    if (rc != 0) {
        std::fprintf(stderr, "install of %s failed: %d\n", file.c_str(), rc);
        std::exit(1);
    }
    if (!keep) Uninstall(name);
    return t;
}

double Best(int runs, const std::function<double()>& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) best = std::min(best, f());
    return best;
}

// Runs work in a child process traced with ptrace, following the processes
// and threads it starts, and answers the system calls they made; -1 when
// tracing is not allowed.
long CountSystemCalls(const std::function<void()>& work) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(111);
        ::raise(SIGSTOP);
        work();
        std::fflush(nullptr);
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
    long options =
        PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL;
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    long stops = 0;
    std::set<pid_t> live{pid};
    std::set<pid_t> starting;  // attached, their first stop not yet seen
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
    while (!live.empty()) {
        pid_t who = ::waitpid(-1, &status, __WALL);
        if (who < 0) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            live.erase(who);
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        int sig = WSTOPSIG(status);
        int event = status >> 16;
        int deliver = 0;
        if (sig == (SIGTRAP | 0x80)) {
            ++stops;
        } else if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
            unsigned long child = 0;
            ::ptrace(PTRACE_GETEVENTMSG, who, nullptr, &child);
            live.insert(static_cast<pid_t>(child));
            starting.insert(static_cast<pid_t>(child));
        } else if (sig == SIGSTOP && (starting.erase(who) > 0 || live.insert(who).second)) {
            // The stop every attached child starts with.
        } else if (sig != SIGTRAP) {
            deliver = sig;
        }
        ::ptrace(PTRACE_SYSCALL, who, nullptr, deliver);
    }
    // Every call stops the tracee twice: on entry and on exit.
    return stops / 2;
}

struct Figure {
    double ours;
    double reference;
    double oursCalls;  // per file; negative when not counted
    double tarCalls;
};

void Report(const char* what, const Figure& f, const char* goal) {
    std::printf("%-52s %8.3f s  ref %8.3f s  ratio %5.2f (goal %s)", what, f.ours, f.reference, f.ours / f.reference,
                goal);
    if (f.oursCalls >= 0 && f.tarCalls >= 0) std::printf("  calls/file %5.1f, tar %4.1f", f.oursCalls, f.tarCalls);
    std::printf("\n");
    std::fflush(stdout);
}

// Builds a package of small files, then times its install against tar and
// counts both's system calls per file.
Figure AgainstTar(const std::string& file, const std::vector<Entry>& entries, int runs) {
    BuildPackage(file, file, "1.0", entries);
    Figure f;
    f.ours = Best(runs, [&] { return TimeInstall(file, file); });
    f.reference = Best(runs, [&] { return TimeTar(file); });
    long files = 0;
    for (const Entry& e : entries)
        if (e.name.back() != '/') ++files;
    long ours = CountSystemCalls([&] { std::_Exit(Install(file) == 0 ? 0 : 1); });
    Uninstall(file);
    std::string out = g_root + "/tar-out";
    fs::remove_all(out);
    fs::create_directories(out);
    std::string archive = g_root + "/" + file + ".tar.gz";
    long tar = CountSystemCalls([&] {
        ::execlp("tar", "tar", "-xzf", archive.c_str(), "-C", out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    });
    fs::remove_all(out);
    f.oursCalls = ours < 0 ? -1 : static_cast<double>(ours) / static_cast<double>(files);
    f.tarCalls = tar < 0 ? -1 : static_cast<double>(tar) / static_cast<double>(files);
    fs::remove(Host("pkgs/" + file + ".zrk"));
    fs::remove(archive);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_only = argv[1];
    char dir[] = "/tmp/zrkinstall-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    g_root = dir;
    setenv("WINROOT", dir, 1);
    win::testing::ResetMachine();
    win::_mkdir("C:\\pkgs");

    // 20,000 and 40,000 files spread over directories of 200, and the same
    // in one directory.
    struct Layout {
        const char* twenty;
        const char* forty;
        const char* scale;
        int dirs;  // for 20,000 files; 0: one directory
        Figure f20, f40;
        // clang-format off
    } layouts[] = {
        {"20,000 x 1 KiB in 100 directories vs tar -xzf", "40,000 x 1 KiB in 200 directories vs tar -xzf",
         "40,000 vs 20,000 files in 100 and 200 directories", 100, {}, {}},
        {"20,000 x 1 KiB in one directory vs tar -xzf", "40,000 x 1 KiB in one directory vs tar -xzf",
         "40,000 vs 20,000 files in one directory", 0, {}, {}},
    };
    // clang-format on
    for (Layout& l : layouts) {
        if (!Wanted(l.twenty) && !Wanted(l.forty) && !Wanted(l.scale)) continue;
        std::string tag = l.dirs ? "spread" : "onedir";
        l.f20 = AgainstTar(tag + "20", SmallFiles(20000, l.dirs, 1), 3);
        Report(l.twenty, l.f20, "<= 1.5");
        l.f40 = AgainstTar(tag + "40", SmallFiles(40000, 2 * l.dirs, 1), 3);
        Report(l.forty, l.f40, "<= 1.5");
        Report(l.scale, {l.f40.ours, l.f20.ours, -1, -1}, "<= 2");
    }
    if (layouts[0].f20.ours > 0 && layouts[1].f20.ours > 0)
        Report("20,000 files: one directory vs 100 directories", {layouts[1].f20.ours, layouts[0].f20.ours, -1, -1},
               "<= 1.3");

    const char* kLarge = "one 200 MiB file vs tar -xzf";
    if (Wanted(kLarge)) {
        std::string content(200u << 20, '\0');
        uint32_t x = 1;
        for (size_t i = 0; i < content.size(); i += 4) {
            x = x * 1664525u + 1013904223u;
            uint32_t v = (i & 64) ? x : 0x20202020u;
            std::memcpy(&content[i], &v, 4);
        }
        std::vector<Entry> entries{{"large.bin", std::move(content)}};
        BuildPackage("large", "large", "1.0", std::move(entries));
        Figure f{Best(3, [] { return TimeInstall("large", "large"); }), Best(3, [] { return TimeTar("large"); }), -1,
                 -1};
        Report(kLarge, f, "<= 1.5");
        fs::remove(Host("pkgs/large.zrk"));
    }

    // One small package into an empty database and into one of 1,000
    // installed packages of ten files each.
    const char* kDatabase = "small package, 1,000 installed vs none";
    if (Wanted(kDatabase)) {
        std::vector<Entry> ten;
        for (int f = 0; f < 10; ++f) ten.push_back({"f" + std::to_string(f) + ".txt", FileContent(f)});
        BuildPackage("one", "one", "1.0", ten);
        double empty = Best(9, [] { return TimeInstall("one", "one"); });
        std::string db = "<ZRKHeaderSet>\n";
        for (int p = 0; p < 1000; ++p) {
            std::string name = "pkg" + std::to_string(p);
            db += "\t<ZRKHeader>\n\t\t<Name>\n\t\t\t" + name +
                  "\n\t\t</Name>\n\t\t<Version>\n\t\t\t1.0\n\t\t</Version>\n";
            db += "\t\t<InstallRoot>\n\t\t\tC:\\App\\" + name + "\n\t\t</InstallRoot>\n\t\t<Files>\n";
            for (int f = 0; f < 10; ++f) {
                db += "\t\t\t<File>\n\t\t\t\t<Name>\n\t\t\t\t\tC:\\App\\" + name + "\\f" + std::to_string(f) +
                      ".txt\n\t\t\t\t</Name>\n\t\t\t\t<SHASum>\n\t\t\t\t\t" + std::string(40, 'a') +
                      "\n\t\t\t\t</SHASum>\n\t\t\t\t<Mode>\n\t\t\t\t\t100666\n\t\t\t\t</Mode>\n\t\t\t</File>\n";
            }
            db += "\t\t</Files>\n\t</ZRKHeader>\n";
        }
        db += "</ZRKHeaderSet>\n";
        double full = Best(9, [&] {
            std::ofstream(Host("WINDOWS/kxtzrk.db"), std::ios::binary) << db;
            return TimeInstall("one", "one");
        });
        Report(kDatabase, {full, empty, -1, -1}, "< 3");
    }

    // 5,000 files in 50 directories, as version 1.0 and 2.0 of one package:
    // the upgrade sets every old file aside and extracts every new one.
    const char* kUpgrade = "5,000 files, upgrade vs fresh install";
    if (Wanted(kUpgrade)) {
        std::vector<Entry> many = SmallFiles(5000, 50, 7);
        BuildPackage("many-1", "many", "1.0", many);
        BuildPackage("many-2", "many", "2.0", many);
        double fresh = Best(3, [] { return TimeInstall("many-2", "many"); });
        double upgrade = Best(3, [] {
            TimeInstall("many-1", "many", true);
            return TimeInstall("many-2", "many");
        });
        Report(kUpgrade, {upgrade, fresh, -1, -1}, "<= 2");
    }

    fs::remove_all(g_root);
    return 0;
}
