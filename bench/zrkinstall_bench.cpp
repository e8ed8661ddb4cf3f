// Install transaction throughput against `tar -xzf` of the same payload into
// an empty directory (goal: at most 1.5x), for a package of 20,000 small
// files and one of a single 200 MiB file; installing one small package into
// a database of 1,000 installed packages against an empty database (goal:
// under 3x); and upgrading a package of 5,000 files against a fresh install
// of it (goal: at most 2x). Prints each pair of times and their ratio.
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "federation/zrk/zrklib/zrkmanager.h"
#include "platform/testing.h"
#include "platform/win.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string g_root;

std::string Host(const std::string& rel) { return g_root + "/drive_c/" + rel; }

void Run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

std::string MakePkg() {
    return (fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "makepkg.sh").string();
}

// Builds the package file C:\pkgs\<file>.zrk of package name and version.
void BuildPackage(const std::string& file, const std::string& name, const std::string& version,
                  const std::string& src) {
    fs::create_directories(Host("pkgs"));
    Run(MakePkg() + " -n " + name + " -v " + version + " -r 'C:\\App\\" + name + "' '" + src + "' '" +
        Host("pkgs/" + file + ".zrk") + "' > /dev/null");
}

// Builds the package (C:\pkgs\<name>.zrk) and the same payload as a plain
// .tar.gz, both from the source directory.
void Build(const std::string& name, const std::string& src) {
    BuildPackage(name, name, "1.0", src);
    Run("cd '" + src + "' && find . -mindepth 1 -printf '%P\\n' | LC_ALL=C sort > '" + g_root + "/list' && tar " +
        "--format=gnu --no-recursion -T '" + g_root + "/list' -cf - | gzip -n > '" + g_root + "/" + name + ".tar.gz'");
}

double TimeTar(const std::string& name) {
    std::string out = g_root + "/tar-out";
    fs::remove_all(out);
    fs::create_directories(out);
    auto start = Clock::now();
    Run("tar -xzf '" + g_root + "/" + name + ".tar.gz' -C '" + out + "'");
    double t = Seconds(start);
    fs::remove_all(out);
    return t;
}

// Installs C:\pkgs\<file>.zrk; answers the time taken. Unless kept, the
// package's directory and the database go afterwards.
double TimeInstall(const std::string& file, bool keep = false, const std::string& name = "") {
    std::string win = "C:\\pkgs\\" + file + ".zrk";
    auto start = Clock::now();
    int32_t rc;
    {
        ZRKManager manager;
        ZRKResultList results;
        rc = manager.Install(win.c_str(), nullptr, results);
    }
    double t = Seconds(start);
    if (rc != 0) {
        std::fprintf(stderr, "install of %s failed: %d\n", file.c_str(), rc);
        std::exit(1);
    }
    if (!keep) {
        fs::remove_all(Host("App/" + (name.empty() ? file : name)));
        fs::remove(Host("WINDOWS/kxtzrk.db"));
    }
    return t;
}

void Report(const char* what, double ours, double theirs, const char* goal) {
    std::printf("%-44s install %8.3f s   reference %8.3f s   ratio %5.2f (goal %s)\n", what, ours, theirs,
                ours / theirs, goal);
}

double Best(int runs, const std::function<double()>& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) best = std::min(best, f());
    return best;
}

}  // namespace

int main() {
    char dir[] = "/tmp/zrkinstall-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    g_root = dir;
    setenv("WINROOT", dir, 1);
    win::testing::ResetMachine();
    win::_mkdir("C:\\pkgs");

    // 20,000 small files in 100 directories.
    std::string small = g_root + "/src-small";
    for (int d = 0; d < 100; ++d) {
        std::string sub = small + "/d" + std::to_string(d);
        fs::create_directories(sub);
        for (int f = 0; f < 200; ++f) {
            std::ofstream(sub + "/f" + std::to_string(f) + ".txt") << "file " << d << "/" << f << " of the bench\n";
        }
    }
    Build("small", small);

    // One 200 MiB file of mixed content.
    std::string large = g_root + "/src-large";
    fs::create_directories(large);
    {
        std::ofstream out(large + "/large.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        uint32_t x = 1;
        for (int mb = 0; mb < 200; ++mb) {
            for (size_t i = 0; i < block.size(); i += 4) {
                x = x * 1664525u + 1013904223u;
                uint32_t v = (i & 64) ? x : 0x20202020u;
                std::memcpy(&block[i], &v, 4);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    Build("large", large);

    Report("20,000 small files vs tar -xzf", Best(3, [] { return TimeInstall("small"); }),
           Best(3, [] { return TimeTar("small"); }), "<= 1.5");
    Report("one 200 MiB file vs tar -xzf", Best(3, [] { return TimeInstall("large"); }),
           Best(3, [] { return TimeTar("large"); }), "<= 1.5");

    // One small package into an empty database and into one of 1,000
    // installed packages of ten files each.
    std::string one = g_root + "/src-one";
    fs::create_directories(one);
    for (int f = 0; f < 10; ++f) std::ofstream(one + "/f" + std::to_string(f) + ".txt") << "one " << f << "\n";
    Build("one", one);
    double empty = Best(5, [] { return TimeInstall("one"); });

    std::string db = "<ZRKHeaderSet>\n";
    for (int p = 0; p < 1000; ++p) {
        std::string name = "pkg" + std::to_string(p);
        db += "\t<ZRKHeader>\n\t\t<Name>\n\t\t\t" + name + "\n\t\t</Name>\n\t\t<Version>\n\t\t\t1.0\n\t\t</Version>\n";
        db += "\t\t<InstallRoot>\n\t\t\tC:\\App\\" + name + "\n\t\t</InstallRoot>\n\t\t<Files>\n";
        for (int f = 0; f < 10; ++f) {
            db += "\t\t\t<File>\n\t\t\t\t<Name>\n\t\t\t\t\tC:\\App\\" + name + "\\f" + std::to_string(f) +
                  ".txt\n\t\t\t\t</Name>\n\t\t\t\t<Mode>\n\t\t\t\t\t100666\n\t\t\t\t</Mode>\n\t\t\t</File>\n";
        }
        db += "\t\t</Files>\n\t</ZRKHeader>\n";
    }
    db += "</ZRKHeaderSet>\n";
    double full = Best(5, [&] {
        std::ofstream(Host("WINDOWS/kxtzrk.db"), std::ios::binary) << db;
        return TimeInstall("one");
    });
    Report("small package, 1,000 installed vs none", full, empty, "< 3");

    // 5,000 files in 50 directories, as version 1.0 and 2.0 of one package:
    // the upgrade sets every old file aside and extracts every new one.
    std::string many = g_root + "/src-many";
    for (int d = 0; d < 50; ++d) {
        std::string sub = many + "/d" + std::to_string(d);
        fs::create_directories(sub);
        for (int f = 0; f < 100; ++f) std::ofstream(sub + "/f" + std::to_string(f) + ".txt") << "many " << d << f << "\n";
    }
    BuildPackage("many-1", "many", "1.0", many);
    BuildPackage("many-2", "many", "2.0", many);
    double fresh = Best(3, [] { return TimeInstall("many-2", false, "many"); });
    double upgrade = Best(3, [] {
        TimeInstall("many-1", true);
        return TimeInstall("many-2", false, "many");
    });
    std::printf("%-44s upgrade %8.3f s   fresh     %8.3f s   ratio %5.2f (goal %s)\n",
                "5,000 files, upgrade vs fresh install", upgrade, fresh, upgrade / fresh, "<= 2");

    fs::remove_all(g_root);
    return 0;
}
