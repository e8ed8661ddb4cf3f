// Loads, changes by one package and saves package databases of 100, 1,000
// and 5,000 packages of 100 files each, and compares with `xmllint --format`
// parsing and reformatting the same file. Each size runs in a process of its
// own so its peak memory is its own. Prints the time per package, so the
// growth is visible (goal: flat), and the ratio of load plus save against
// the tool (goal at 1,000 packages: below 1).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "federation/zrk/zrklib/zrkdatabase.h"
#include "platform/testing.h"
#include "platform/win.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void Text(XmlNode* parent, const char* name, const std::string& text) {
    parent->AppendNew(XmlNodeKind::Element, name)->AppendNew(XmlNodeKind::Text, text.c_str());
}

// A header as the installation records it: texts, a dependency, devices and
// 100 files with full paths, digests and modes.
void FillHeader(ZRKHeaderObject& header, int p) {
    XmlNode* node = header.GetNode();
    const std::string name = "package-" + std::to_string(p);
    Text(node, "Name", name);
    Text(node, "Version", "7." + std::to_string(p % 10) + ".2157");
    XmlNode* description = node->AppendNew(XmlNodeKind::Element, "Description");
    Text(description, "EN", "Printer tools & drivers <" + name + ">");
    XmlNode* platforms = node->AppendNew(XmlNodeKind::Element, "Platforms");
    Text(platforms, "Platform", "win-nt-4+-i386");
    Text(node, "InstallRoot", "%TSYROOT%\\" + name);
    Text(node, "Filename", "C:\\media\\" + name + ".zrk");
    Text(node, "FileSize", std::to_string(100000 + p));
    XmlNode* deps = node->AppendNew(XmlNodeKind::Element, "Dependencies");
    XmlNode* dep = deps->AppendNew(XmlNodeKind::Element, "Dependency");
    Text(dep, "Name", "package-" + std::to_string(p / 2));
    Text(dep, "Version", "7+");
    XmlNode* devices = node->AppendNew(XmlNodeKind::Element, "Devices");
    Text(devices, "Device", "KX_" + std::to_string(p));
    XmlNode* files = node->AppendNew(XmlNodeKind::Element, "Files");
    XmlNode* last = nullptr;
    for (int f = 0; f < 100; ++f) {
        auto* file = new XmlNode(XmlNodeKind::Element, "File");
        Text(file, "Name", "C:\\Program Files\\KX\\" + name + "\\file" + std::to_string(f) + ".dll");
        Text(file, "SHASum", "a9993e364706816aba3e25717850c26c9cd0d89d");
        Text(file, "Mode", "100666");
        if (last)
            last->InsertAfter(file);
        else
            files->AppendChild(file);
        last = file;
    }
}

long PeakKb() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Points the emulated machine at dir; answers the database's host path.
std::string UseMachine(const std::string& dir) {
    setenv("WINROOT", dir.c_str(), 1);
    win::testing::ResetMachine();
    win::WinRoot();
    std::filesystem::create_directories(dir + "/drive_c/WINDOWS");
    return dir + "/drive_c/WINDOWS/kxtzrk.db";
}

// Writes a database of that many packages into the machine at dir.
int Build(int packages, const std::string& dir) {
    UseMachine(dir);
    ZRKInstalledDatabase build;
    for (int p = 0; p < packages; ++p) {
        ZRKHeaderObject header;
        FillHeader(header, p);
        if (build.Add(header) != 0) return 1;
    }
    return build.Commit() != 0 ? 1 : 0;
}

// One size, in this process: the file is built by another one, then load,
// one add (with the look-ups that build the indexes) and save are timed,
// then the tool.
int RunSize(const char* self, int packages) {
    char dirTemplate[] = "/tmp/zrkdbbenchXXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    if (std::system(("'" + std::string(self) + "' build " + std::to_string(packages) + " '" + dir + "'").c_str()) != 0)
        return 1;
    const std::string hostDb = UseMachine(dir);
    if (!std::filesystem::exists(hostDb)) {
        std::fprintf(stderr, "database not at %s\n", hostDb.c_str());
        return 1;
    }
    const auto bytes = std::filesystem::file_size(hostDb);
    const long before = PeakKb();

    double load = 0, add = 0, save = 0;
    {
        Clock::time_point t = Clock::now();
        ZRKInstalledDatabase db;
        load = Seconds(t);
        if (!db.IsOk()) return 1;

        t = Clock::now();
        ZRKHeaderObject header;
        FillHeader(header, packages);
        ZRKHeaderObject found(static_cast<XmlNode*>(nullptr));
        if (db.Add(header) != 0 || db.Find("package-0", found) != 0 ||
            db.FindByFile("C:\\Program Files\\KX\\package-1\\file7.dll", found) != 0 ||
            db.FindByDevice("KX_2", found) != 0)
            return 1;
        add = Seconds(t);

        t = Clock::now();
        if (db.Commit() != 0) return 1;
        save = Seconds(t);
    }
    const long peak = PeakKb();

    Clock::time_point t = Clock::now();
    if (std::system(("xmllint --format '" + hostDb + "' > /dev/null").c_str()) != 0) {
        std::fprintf(stderr, "xmllint failed\n");
        return 1;
    }
    const double tool = Seconds(t);

    std::printf(
        "%5d packages (%9llu bytes): load %7.3f s, add %6.3f s, save %6.3f s; "
        "per package: load %6.1f us, save %6.1f us; peak %7ld KB (%ld KB before loading); "
        "xmllint --format %6.3f s, (load+save)/xmllint %.2f\n",
        packages, static_cast<unsigned long long>(bytes), load, add, save, 1e6 * load / packages, 1e6 * save / packages,
        peak, before, tool, (load + save) / tool);
    std::fflush(stdout);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3 && std::string(argv[1]) == "build") return Build(std::atoi(argv[2]), argv[3]);
    if (argc > 1) return RunSize(argv[0], std::atoi(argv[1]));
    int failed = 0;
    for (int packages : {100, 1000, 5000}) {
        std::string command = std::string("'") + argv[0] + "' " + std::to_string(packages);
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "size %d failed\n", packages);
            failed = 1;
        }
    }
    return failed;
}
