// winrestart: restarts the emulated Windows machine, doing what Windows does
// with pending file operations while it starts. Nothing on the host restarts.
//
// Usage: winrestart [-q]
//   The machine is the one WINROOT names (default $HOME/.winroot), as for
//   every program built on the platform layer.
//
// 1. Applies the pairs of PendingFileRenameOperations (in HKEY_LOCAL_MACHINE,
//    SYSTEM\CurrentControlSet\Control\Session Manager), in order, as
//    MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT recorded them ("\??\" before
//    each path; "!" before a destination that may replace an existing file):
//    - an empty destination deletes the source: a file (read-only or not, as
//      the system may), or a directory only when it is empty by then;
//    - otherwise the source is renamed to the destination, replacing an
//      existing file only when the destination was marked with "!".
//    An operation that cannot be done is skipped and its item stays, as at a
//    Windows start.
// 2. Removes the applied pairs from the value (the value goes when empty).
// 3. Appends "Restart operations=<n> applied=<a> skipped=<s>" to restart.log
//    in the machine's root, where ExitWindowsEx records restart requests.
//
// Prints one line per operation on standard output ("deleted C:\x",
// "removed directory C:\dir", "renamed C:\a to C:\b", "skipped delete of
// C:\dir: error 145"); -q prints nothing.
// Exit code: 0 when the restart was performed (whatever was skipped); 1 when
// the pending operations could not be read or removed or restart.log could
// not be written; 2 for bad usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win.h"
#include "platform/winhost.h"

namespace {

struct Operation {
    std::string from;
    std::string to;  // empty: delete
    bool replace = false;
};

std::string WithoutPrefix(const std::string& path) { return path.compare(0, 4, "\\??\\") == 0 ? path.substr(4) : path; }

// Parses the value: source and destination strings in turn, up to an empty
// source. answers the operations and, in *used, the bytes they took.
std::vector<Operation> Parse(const std::string& data, size_t* used) {
    std::vector<Operation> ops;
    size_t pos = 0;
    *used = 0;
    for (;;) {
        size_t end = data.find('\0', pos);
        if (end == std::string::npos || end == pos) break;
        std::string from = data.substr(pos, end - pos);
        size_t end2 = data.find('\0', end + 1);
        if (end2 == std::string::npos) break;
        std::string to = data.substr(end + 1, end2 - end - 1);
        Operation op;
        op.from = WithoutPrefix(from);
        if (!to.empty() && to[0] == '!') {
            op.replace = true;
            to.erase(0, 1);
        }
        op.to = to.empty() ? std::string() : WithoutPrefix(to);
        ops.push_back(op);
        pos = end2 + 1;
        *used = pos;
    }
    return ops;
}

// Reads PendingFileRenameOperations; false when it cannot be read (a missing
// key or value reads as empty).
bool ReadPending(std::string& data) {
    data.clear();
    win::HKEY key;
    win::LONG rc = win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                                      win::KEY_QUERY_VALUE, &key);
    if (rc == static_cast<win::LONG>(win::ERROR_FILE_NOT_FOUND)) return true;
    if (rc != 0) return false;
    win::DWORD size = 0, type = 0;
    rc = win::RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, nullptr, &size);
    if (rc == 0 && size > 0) {
        data.resize(size);
        rc = win::RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type,
                                   reinterpret_cast<win::LPBYTE>(&data[0]), &size);
        data.resize(rc == 0 ? size : 0);
    }
    win::RegCloseKey(key);
    return rc == 0 || rc == static_cast<win::LONG>(win::ERROR_FILE_NOT_FOUND);
}

// Applies one operation; answers 0 or the Windows error that stopped it.
win::DWORD Apply(const Operation& op, std::string& done) {
    if (op.to.empty()) {
        win::DWORD attrs = win::GetFileAttributesA(op.from.c_str());
        if (attrs == win::INVALID_FILE_ATTRIBUTES) return win::GetLastError();
        if (attrs & win::FILE_ATTRIBUTE_DIRECTORY) {
            done = "removed directory " + op.from;
            return win::RemoveDirectoryA(op.from.c_str()) ? 0 : win::GetLastError();
        }
        if ((attrs & win::FILE_ATTRIBUTE_READONLY) &&
            !win::SetFileAttributesA(op.from.c_str(), win::FILE_ATTRIBUTE_NORMAL))
            return win::GetLastError();
        done = "deleted " + op.from;
        return win::DeleteFileA(op.from.c_str()) ? 0 : win::GetLastError();
    }
    done = "renamed " + op.from + " to " + op.to;
    return win::MoveFileExA(op.from.c_str(), op.to.c_str(), op.replace ? win::MOVEFILE_REPLACE_EXISTING : 0)
               ? 0
               : win::GetLastError();
}

}  // namespace

int main(int argc, char** argv) {
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-q") == 0) {
            quiet = true;
        } else {
            std::fprintf(stderr, "usage: winrestart [-q]\n");
            return 2;
        }
    }
    std::string data;
    if (!ReadPending(data)) {
        std::fprintf(stderr, "winrestart: cannot read the pending file operations\n");
        return 1;
    }
    size_t used = 0;
    std::vector<Operation> ops = Parse(data, &used);
    int applied = 0, skipped = 0;
    for (const Operation& op : ops) {
        std::string done;
        win::DWORD error = Apply(op, done);
        if (error == 0) {
            ++applied;
            if (!quiet) std::printf("%s\n", done.c_str());
        } else {
            ++skipped;
            if (!quiet)
                std::printf("skipped %s of %s: error %u\n", op.to.empty() ? "delete" : "rename", op.from.c_str(),
                            static_cast<unsigned>(error));
        }
    }
    if (!data.empty()) {
        win::DWORD rc = win::host::RemovePendingRenames(data.substr(0, used));
        if (rc != 0) {
            std::fprintf(stderr, "winrestart: cannot clear the pending file operations: error %u\n",
                         static_cast<unsigned>(rc));
            return 1;
        }
    }
    char line[96];
    std::snprintf(line, sizeof line, "Restart operations=%d applied=%d skipped=%d", static_cast<int>(ops.size()),
                  applied, skipped);
    if (win::DWORD rc = win::host::AppendRestartLog(line)) {
        std::fprintf(stderr, "winrestart: cannot write restart.log: error %u\n", static_cast<unsigned>(rc));
        return 1;
    }
    return 0;
}
