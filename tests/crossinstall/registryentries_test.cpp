#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "install/crossinstall/installation.h"
#include "platform/win.h"
#include "support/testroot.h"

namespace {

void SetString(const char* key, const char* name, const char* value) {
    win::HKEY hKey = nullptr;
    ASSERT_EQ(0, win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                      &hKey, nullptr));
    ASSERT_EQ(0, win::RegSetValueExA(hKey, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value),
                                     static_cast<win::DWORD>(std::strlen(value) + 1)));
    win::RegCloseKey(hKey);
}

TEST(ReadRegistryStringTest, ReadsAValueAndLeavesTheBufferEmptyWhenItCannot) {
    TestRoot root;
    SetString("SOFTWARE\\Kestmoor\\KX Tessaly", "ProgramFiles", "C:\\Program Files\\KX Tessaly");
    struct Case {
        const char* what;
        const char* key;
        const char* name;
        uint32_t size;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"present", "SOFTWARE\\Kestmoor\\KX Tessaly", "ProgramFiles", 2048, 1, "C:\\Program Files\\KX Tessaly"},
        {"names in another letter case", "software\\kestmoor\\kx tessaly", "PROGRAMFILES", 2048, 1,
         "C:\\Program Files\\KX Tessaly"},
        {"missing value", "SOFTWARE\\Kestmoor\\KX Tessaly", "version", 2048, 0, ""},
        {"missing key", "SOFTWARE\\Kestmoor\\Other", "ProgramFiles", 2048, 0, ""},
        {"buffer too small", "SOFTWARE\\Kestmoor\\KX Tessaly", "ProgramFiles", 8, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[2048];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(c.result, Installation::ReadRegistryString(win::HKEY_LOCAL_MACHINE, c.key, c.name, buffer, c.size));
        if (c.text != nullptr) {
            EXPECT_STREQ(c.text, buffer);
        }
    }
}

}  // namespace
