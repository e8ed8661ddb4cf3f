/*
 * Reads a Windows shortcut back by running lnkinfo on its host file and turning the tab-indented
 * "name: value" lines of its output into LnkFields. The show command is the one field taken from
 * the file's own bytes instead. ReadLnk checks the file and its size, finds lnkinfo, runs it as a
 * child, then parses the output.
 */
#include "support/lnkread.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/machine.h"
#include "support/hostchild.h"

namespace {

// Tries each PATH entry in order and answers the first executable lnkinfo; an empty entry means
// the current directory, an unset PATH means /usr/bin then /bin, and "" means none was found.
std::string FindLnkinfo() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/lnkinfo";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Drops leading spaces and tabs and trailing spaces, tabs and CR; an all-blank string gives "".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string LnkinfoMissing() {
    return FindLnkinfo().empty() ? "lnkinfo is not installed (Debian package liblnk-utils)" : "";
}

bool ReadLnk(const std::string& winPath, LnkFields& out, std::string* error) {
    out = LnkFields();
    std::string host = win::HostPathOf(winPath.c_str());
    std::ifstream in(host, std::ios::binary);
    if (host.empty() || !in) {
        if (error) *error = "no file at " + winPath;
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 0x4C (76) bytes is a full shell link header, which also makes the bytes at 0x3C to 0x3F read
    // below exist.
    if (bytes.size() < 0x4C) {
        if (error) *error = "shorter than a shell link header: " + winPath;
        return false;
    }
    std::string program = FindLnkinfo();
    if (program.empty()) {
        if (error) *error = LnkinfoMissing();
        return false;
    }
    std::string text;
    int code;
    // HostChild's exceptions become the error text, so a failed start answers false instead of
    // ending the test.
    try {
        HostChild child(program, {host});
        child.CloseStdin();
        text = child.ReadAll();
        code = child.Wait();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    if (code != 0) {
        if (error) *error = "lnkinfo failed (" + std::to_string(code) + ") on " + winPath + ":\n" + text;
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        // Only tab-indented lines with a colon are fields; the name ends at the first colon, so a
        // value holding colons stays whole.
        if (colon == std::string::npos || line.empty() || line[0] != '\t') continue;
        out.all[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    auto field = [&](const char* name) {
        auto it = out.all.find(name);
        return it == out.all.end() ? std::string() : it->second;
    };
    out.localPath = field("Local path");
    out.description = field("Description");
    out.relativePath = field("Relative path");
    out.workingDirectory = field("Working directory");
    out.arguments = field("Command line arguments");
    out.iconLocation = field("Icon location");
    // An absent or non-numeric index gives 0 through atoi.
    out.iconIndex = std::atoi(field("Icon index").c_str());
    out.showCommand = 0;
    // Reads the 32-bit little-endian value at 0x3C by shifting from the highest byte down: bytes
    // 01 00 00 00 give 1.
    for (int k = 3; k >= 0; --k) out.showCommand = (out.showCommand << 8) | static_cast<unsigned char>(bytes[0x3C + k]);
    return true;
}
