// The machine's accounts: the lines of [accounts] in machine.ini, each
// "name=domain;administrator;salt;digest" (winsys.h). A password is checked
// by its salted SHA-256 digest, compared in constant time, so that neither
// the settings nor the time a check takes give the password away.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/winhost.h"

namespace win {
namespace host {

namespace {

constexpr size_t kDigestSize = 32;

std::vector<std::string> Fields(const std::string& value) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t semi = value.find(';', start);
        fields.push_back(value.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) return fields;
        start = semi + 1;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digest's bytes from its 64 hexadecimal digits; false for any other text.
bool DigestOf(const std::string& hex, unsigned char* out) {
    if (hex.size() != 2 * kDigestSize) return false;
    for (size_t i = 0; i < kDigestSize; ++i) {
        int high = HexDigit(hex[2 * i]);
        int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

// SHA-256 of the salt text followed by the password.
bool SaltedDigest(const std::string& salt, const char* password, unsigned char* out) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned int size = 0;
    return ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx.get(), salt.data(), salt.size()) == 1 &&
           EVP_DigestUpdate(ctx.get(), password, std::char_traits<char>::length(password)) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), out, &size) == 1 && size == kDigestSize;
}

}  // namespace

bool LogsOn(const char* name, const char* domain, const char* password, bool* admin) {
    for (const auto& entry : MachineSection("accounts")) {
        if (!IEquals(entry.first, name)) continue;
        std::vector<std::string> fields = Fields(entry.second);
        unsigned char kept[kDigestSize];
        if (fields.size() != 4 || (fields[1] != "0" && fields[1] != "1") || !DigestOf(fields[3], kept)) continue;
        if (*domain && !IEquals(fields[0], domain)) continue;
        // The first account of the name (and domain) decides.
        unsigned char given[kDigestSize];
        if (!SaltedDigest(fields[2], password, given) || CRYPTO_memcmp(given, kept, kDigestSize) != 0) return false;
        *admin = fields[1] == "1";
        return true;
    }
    return false;
}

}  // namespace host
}  // namespace win
