// The Windows version, answered from the machine's settings.
#include "platform/winsys.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/machine.h"
#include "platform/winhost.h"

namespace win {

BOOL GetVersionExA(LPOSVERSIONINFOA v) {
    if (!v || v->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (host::MachineFlag("fail", "GetVersionEx")) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    auto number = [](const char* key, const char* def) {
        return static_cast<DWORD>(std::strtoul(MachineSetting("version", key, def).c_str(), nullptr, 10));
    };
    v->dwPlatformId = number("PlatformId", "2");
    v->dwMajorVersion = number("MajorVersion", "5");
    v->dwMinorVersion = number("MinorVersion", "1");
    v->dwBuildNumber = number("BuildNumber", "2600");
    std::string sp = MachineSetting("version", "CSDVersion", "Service Pack 3");
    std::memset(v->szCSDVersion, 0, sizeof v->szCSDVersion);
    std::strncpy(v->szCSDVersion, sp.c_str(), sizeof v->szCSDVersion - 1);
    return TRUE;
}

}  // namespace win
