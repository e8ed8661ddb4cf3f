// A second process that changes names on the emulated machine on command,
// for the tests that the name cache never hides another process's change.
// One command per line on stdin, answered by "ok" or "failed <errno>":
//   mkdir <path> | rmdir <path> | create <path> | unlink <path> | rename <from> <to>
//   exists <path>                    answers "yes <host leaf>" or "no"
//   append <host path> <text>        appends a line to a host file in place
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/win.h"

namespace {

bool Run(const std::string& op, const std::string& a, const std::string& b) {
    if (op == "mkdir") return win::_mkdir(a.c_str()) == 0;
    if (op == "rmdir") return win::_rmdir(a.c_str()) == 0;
    if (op == "unlink") return win::_unlink(a.c_str()) == 0;
    if (op == "rename") return win::rename(a.c_str(), b.c_str()) == 0;
    if (op == "create") {
        win::FILE* f = win::fopen(a.c_str(), "wb");
        if (!f) return false;
        std::fclose(f);
        return true;
    }
    if (op == "append") {
        std::ofstream out(a, std::ios::app);
        out << b << "\n";
        return static_cast<bool>(out);
    }
    errno = EINVAL;
    return false;
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string op, a, b;
        words >> op >> a;
        std::getline(words >> std::ws, b);
        if (op == "exists") {
            std::string host = win::HostPathOf(a.c_str());
            if (win::_access(a.c_str(), 0) == 0)
                std::cout << "yes " << host.substr(host.rfind('/') + 1) << std::endl;
            else
                std::cout << "no" << std::endl;
            continue;
        }
        if (Run(op, a, b))
            std::cout << "ok" << std::endl;
        else
            std::cout << "failed " << errno << std::endl;
    }
    return 0;
}
