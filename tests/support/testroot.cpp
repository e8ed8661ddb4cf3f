/*
 * Gives each test its own emulated machine. The constructor makes a private temporary directory,
 * points WINROOT at it while remembering any earlier value, then clears injected faults and the
 * cached machine before the machine is first built there. The destructor undoes these steps in
 * reverse and deletes the tree. SetSetting edits machine.ini line by line. The free helpers work
 * on host files directly, outside the emulation.
 */
#include "support/testroot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/machine.h"
#include "platform/testing.h"

namespace {

std::string LowerAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Deletes depth first using lstat, so a symbolic link is unlinked rather than followed. A path
// that does not exist is a no-op, and failures of rmdir or unlink are ignored.
void RemoveTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0755);
        if (DIR* d = ::opendir(path.c_str())) {
            while (struct dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                RemoveTree(path + "/" + n);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

}  // namespace

TestRoot::TestRoot() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the new directory's path. An empty
    // TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/winroot-XXXXXX";
    if (!::mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const char* old = std::getenv("WINROOT");
    // Keeping "was set" apart from the value lets the destructor unset WINROOT when it was absent,
    // rather than leaving it set to an empty string.
    hadOldRoot_ = old != nullptr;
    if (old) oldRoot_ = old;
    ::setenv("WINROOT", dir_.c_str(), 1);
    win::testing::ClearFaults();
    win::testing::ResetMachine();
    win::WinRoot();  // create the machine now
}

TestRoot::~TestRoot() {
    // WINROOT is restored before ResetMachine, so the machine's next use builds from the restored
    // root; the directory is removed last.
    win::testing::ClearFaults();
    if (hadOldRoot_)
        ::setenv("WINROOT", oldRoot_.c_str(), 1);
    else
        ::unsetenv("WINROOT");
    win::testing::ResetMachine();
    RemoveTree(dir_);
}

const std::string& TestRoot::HostDir() const { return dir_; }

std::string TestRoot::HostPath(const std::string& winPath) const { return win::HostPathOf(winPath.c_str()); }

void TestRoot::ProvideTraceFiles() const {
    WriteHostFile(HostPath("C:\\kxtrace.ini"), "");
    WriteHostFile(HostPath("C:\\kxtrace.log"), "");
}

// Section and key match without regard to ASCII case, and the key is written in the caller's
// spelling. The first matching key in the section is replaced; a missing key goes just before the
// next section header, or at the end; a missing section is appended. For example,
// "[a]\nx=1\n[b]\n" with ("A", "y", "2") becomes "[a]\nx=1\ny=2\n[b]\n". An absent file ends up
// holding only the new section and key.
void TestRoot::SetSetting(const std::string& section, const std::string& key, const std::string& value) const {
    // A misspelt switch would inject nothing, and the test would pass for
    // the wrong reason.
    if (LowerAscii(section) == win::testing::kFailSection && !win::testing::FindFailSwitch(key.c_str(), nullptr))
        throw std::invalid_argument("no [fail] switch is named " + key + " (platform/testing.h lists them)");
    std::string path = dir_ + "/machine.ini";
    std::istringstream in(ReadHostFile(path));
    std::string line, out, current;
    bool done = false, inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            if (inSection && !done) {
                out += key + "=" + value + "\n";
                done = true;
            }
            // A header without "]" takes the rest of the line, because npos - 1 as a length runs
            // to the end.
            current = line.substr(1, line.find(']') - 1);
            inSection = LowerAscii(current) == LowerAscii(section);
        } else if (inSection && !done) {
            size_t eq = line.find('=');
            // Only the text before the first "=" is compared, so a blank around the key keeps a
            // line from matching.
            if (eq != std::string::npos && LowerAscii(line.substr(0, eq)) == LowerAscii(key)) {
                out += key + "=" + value + "\n";
                done = true;
                continue;
            }
        }
        out += line + "\n";
    }
    // Ending inside the wanted section means the key belongs at the file's end without a new
    // header.
    if (!done) {
        if (!inSection) out += "[" + section + "]\n";
        out += key + "=" + value + "\n";
    }
    // Writing a sibling file and renaming it over machine.ini means a reader sees either the old
    // or the new file, never a partial one.
    WriteHostFile(path + ".new", out);
    if (::rename((path + ".new").c_str(), path.c_str()) != 0) throw std::runtime_error("cannot replace machine.ini");
}

void WriteHostFile(const std::string& hostPath, const std::string& content) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + hostPath);
    out << content;
}

// A file that cannot be opened reads as empty, so this cannot tell a missing file from an empty
// one; HostFileExists does.
std::string ReadHostFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat makes a dangling symbolic link count as existing.
bool HostFileExists(const std::string& hostPath) {
    struct stat st;
    return ::lstat(hostPath.c_str(), &st) == 0;
}
