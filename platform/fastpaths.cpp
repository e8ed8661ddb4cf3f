/*
 * Answers from a table filled on the first call from each switch's environment variable; C++
 * builds the static once even when first calls race.
 */
#include "platform/fastpaths.h"

#include <cstdlib>
#include <cstring>

namespace win {

bool FastPathOn(FastPath path) {
    struct Settings {
        bool on[kFastPathCount];
        Settings() {
            for (const FastPathSwitch& entry : kFastPathSwitches) {
                const char* value = std::getenv(entry.variable);
                on[static_cast<int>(entry.path)] = !value || !*value || std::strcmp(value, "0") == 0;
            }
        }
    };
    static const Settings settings;
    return settings.on[static_cast<int>(path)];
}

}  // namespace win
