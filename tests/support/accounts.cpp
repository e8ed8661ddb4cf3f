/*
 * Builds account setting values by hashing salt followed by password with OpenSSL's SHA-256, and
 * tests administrator rights by creating, then deleting, a registry key under HKEY_LOCAL_MACHINE.
 */
#include "support/accounts.h"

#include <openssl/evp.h>

#include <cstdio>

#include "platform/win.h"

std::string AccountValue(const std::string& domain, bool administrator, const std::string& salt,
                         const std::string& password) {
    const std::string text = salt + password;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    // Each digest byte becomes two lower-case hex digits, so a 32-byte digest yields 64
    // characters.
    for (unsigned int i = 0; i < size; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return domain + (administrator ? ";1;" : ";0;") + salt + ";" + hex;
}

bool ActsAsAdministrator() {
    const char kKey[] = "SOFTWARE\\AdministratorProbe";
    win::HKEY key = nullptr;
    if (win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key,
                             nullptr) != 0)
        return false;
    win::RegCloseKey(key);
    win::RegDeleteKeyA(win::HKEY_LOCAL_MACHINE, kKey);
    return true;
}
