// The restart operations Windows has pending on the emulated machine, as
// MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT recorded them.
#pragma once

#include <string>
#include <vector>

#include "platform/win.h"

// The pairs of PendingFileRenameOperations in order, each the source
// ("\??\" dropped) for a deletion, or "source->destination" for a rename;
// none without the value.
inline std::vector<std::string> PendingOperations() {
    std::vector<std::string> ops;
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                           win::KEY_QUERY_VALUE, &key) != 0)
        return ops;
    win::DWORD size = 0;
    if (win::RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr, nullptr, &size) == 0 && size) {
        std::string data(size, '\0');
        win::RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr,
                              reinterpret_cast<win::LPBYTE>(&data[0]), &size);
        data.resize(size);
        size_t pos = 0;
        auto next = [&] {
            size_t end = data.find('\0', pos);
            if (end == std::string::npos) end = data.size();
            std::string text = data.substr(pos, end - pos);
            pos = end + 1;
            return text.compare(0, 4, "\\??\\") == 0 ? text.substr(4) : text;
        };
        while (pos < data.size()) {
            std::string from = next();
            if (from.empty()) break;
            std::string to = next();
            ops.push_back(to.empty() ? from : from + "->" + to);
        }
    }
    win::RegCloseKey(key);
    return ops;
}
