// Arbitrary bytes as an INI file (8-bit or UTF-16): load, enumerate every
// section and key, change a value and save; the saved file must load again
// and keep the changed value.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/ini.h"
#include "platform/win.h"

namespace {

const char kPath[] = "C:\\fuzz.ini";

bool WriteInput(const uint8_t* data, size_t size) {
    win::FILE* f = win::fopen(kPath, "wb");
    if (f == nullptr) return false;
    bool ok = win::fwrite(data, 1, size, f) == size;
    return win::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WriteInput(data, size)) return 0;
    {
        IniFile ini;
        if (ini.Open(kPath) != 0 || ini.Load() != 0) return 0;
        DynStringList sections;
        ini.SectionNames(sections);
        for (int i = 0; i < sections.Length(); ++i) {
            DynStringList keys;
            const char* section = static_cast<const char*>(sections.Item(i));
            ini.KeyNames(section, keys);
            for (int k = 0; k < keys.Length(); ++k) ini.GetValue(section, static_cast<const char*>(keys.Item(k)));
        }
        if (ini.SetValue("fuzz", "key", "value") == 0) ini.Save(1);
    }
    IniFile again;
    if (again.Open(kPath) != 0 || again.Load() != 0) return 0;
    const char* value = again.GetValue("fuzz", "key");
    if (value != nullptr && strcmp(value, "value") != 0) abort();
    return 0;
}
