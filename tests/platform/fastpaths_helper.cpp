// Prints, for each fast path in the order of platform/fastpaths.h, 1 when it
// is on in this process and 0 when its switch turned it off.
#include <cstdio>

#include "platform/fastpaths.h"

int main() {
    for (const win::FastPathSwitch& entry : win::kFastPathSwitches)
        std::putchar(win::FastPathOn(entry.path) ? '1' : '0');
    std::putchar('\n');
    return 0;
}
