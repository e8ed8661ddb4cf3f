/*
 * Reads and writes named values in one section of a profile file whose path is fetched at
 * construction, and expands %name% references using those values with environment variables as a
 * fallback. Each instance starts the library on construction and stops it on destruction. Get
 * tells an unreadable file apart from a missing value, and Expand passes that difference on.
 */
#include "federation/zrk/zrklib/zrkregistry.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/ini.h"
#include "common/library.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "platform/win.h"

namespace {

// The environment variable's value; false when it is unset or empty.
bool EnvironmentValue(const char* name, std::string& out) {
    std::vector<char> buffer(256);
    for (;;) {
        win::DWORD n = win::GetEnvironmentVariable(name, buffer.data(), static_cast<win::DWORD>(buffer.size()));
        if (n == 0) return false;
        // The value fits when the returned length is below the buffer size; otherwise n is the
        // size needed. For a 300-character value, the first call returns 301, the buffer grows to
        // 302, and the retry returns 300.
        if (n < buffer.size()) {
            out.assign(buffer.data(), n);
            return true;
        }
        buffer.resize(n + 1);
    }
}

}  // namespace

ZRKRegistry::ZRKRegistry() {
    LibraryStart();
    GetZRKFilePath(ZRK_REGISTRY_FILE, path_);
}

ZRKRegistry::~ZRKRegistry() { LibraryStop(); }

int32_t ZRKRegistry::Get(const char* name, String& out) {
    if (!name) {
        out = ZRK_REGISTRY_DEFAULT;
        return ZRK_ERR_NOTFOUND;
    }
    // Read from the disk, so that a file that cannot be read is never taken
    // for one without the value.
    const int read = ProfileReadChecked(ZRK_REGISTRY_SECTION, name, out, path_);
    // A negative result means the file could not be read.
    if (read < 0) {
        ZRKLog(__FILE__, __LINE__, "%s", "ZRK_ERR_INTERNAL\n");
        out = ZRK_REGISTRY_DEFAULT;
        return ZRK_ERR_INTERNAL;
    }
    // A stored value equal to the default counts as unset; in both cases out holds the default.
    if (read == 0 || out.Compare(ZRK_REGISTRY_DEFAULT) == 0) {
        out = ZRK_REGISTRY_DEFAULT;
        return ZRK_ERR_NOTFOUND;
    }
    return 0;
}

int32_t ZRKRegistry::Set(const char* name, const String& value) {
    const char* text = value.GetPointer() ? value.GetPointer() : "";
    // A zero result from ProfileSetString is a failure, and so is a null name.
    if (!name || ProfileSetString(ZRK_REGISTRY_SECTION, name, text, path_) == 0) {
        ZRKLog(__FILE__, __LINE__, "%s", "ZRK_ERR_INTERNAL\n");
        return ZRK_ERR_INTERNAL;
    }
    return 0;
}

int32_t ZRKRegistry::Expand(String& text) {
    const char* rest = text.GetPointer() ? text.GetPointer() : "";
    std::string result;
    bool inside = false;
    // Text between '%' signs alternates between literal and name, starting with a literal. For
    // "a%X", "a" is kept, and since no closing '%' follows, "X" is appended literally after the
    // loop, giving "aX".
    for (const char* mark = std::strchr(rest, '%'); mark; mark = std::strchr(rest, '%')) {
        std::string part(rest, static_cast<size_t>(mark - rest));
        if (!inside) {
            result += part;
        } else {
            String value;
            int32_t code = Get(part.c_str(), value);
            if (code == 0) {
                result += value.GetPointer() ? value.GetPointer() : "";
            } else if (code != ZRK_ERR_NOTFOUND) {
                return code;  // unread is not unset
            } else {
                std::string variable;
                // When neither the registry nor the environment has the name, NOTFOUND is returned
                // and text is left unchanged.
                if (!EnvironmentValue(part.c_str(), variable)) return code;
                result += variable;
            }
        }
        rest = mark + 1;
        inside = !inside;
    }
    result += rest;
    text = result.c_str();
    return 0;
}
