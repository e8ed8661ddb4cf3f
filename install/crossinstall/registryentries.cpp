// Registry entries of the product: reading values.
#include <cstring>

#include "install/crossinstall/installation.h"
#include "platform/win.h"

int Installation::ReadRegistryString(win::HKEY root, const char* key, const char* name, char* buffer,
                                     uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    std::memset(buffer, 0, size < 4 ? size : 4);
    win::HKEY hKey = nullptr;
    if (win::RegOpenKeyExA(root, key, 0, win::KEY_QUERY_VALUE, &hKey) != win::ERROR_SUCCESS) return 0;
    win::DWORD type = 0;
    win::DWORD needed = 0;
    win::RegQueryValueExA(hKey, name, nullptr, &type, nullptr, &needed);
    win::DWORD length = size;
    const bool read = win::RegQueryValueExA(hKey, name, nullptr, &type, reinterpret_cast<win::LPBYTE>(buffer),
                                            &length) == win::ERROR_SUCCESS;
    win::RegCloseKey(hKey);
    return read ? 1 : 0;
}
