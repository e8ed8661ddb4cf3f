// The emulated machine's root: the directory named by WINROOT (default
// $HOME/.winroot), created with defaults on first use. machine.ini holds the
// machine's settings; drive_c/ and other mapped drives hold its files;
// system.reg holds its registry.
#pragma once

#include <string>

#include "platform/wintypes.h"

namespace win {

// The root's host directory (created with defaults when missing).
std::string WinRoot();

// A setting from machine.ini, or def when the section or key is missing.
// Section and key names compare without regard to case. The machine's
// failure switches live in the section [fail] (testing::FailSwitch lists
// them).
std::string MachineSetting(const char* section, const char* key, const char* def);

// For the platform layer, and for handing a path to a third-party library
// that needs a host path (the directory dialog): the host path of a Windows
// path (absolute or relative to the current directory), resolving each
// existing component
// without regard to case. Empty on failure, with *error (when given) set to
// the Windows error code (ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE,
// ERROR_BAD_PATHNAME, ERROR_INVALID_DRIVE ...).
std::string HostPathOf(const char* winPath, DWORD* error = nullptr);

// The Windows path of a host path: under the drive whose directory holds it
// (the longest match), else under the drive mapped to "/". Empty when no
// drive holds it.
std::string WinPathOf(const std::string& hostPath);

}  // namespace win
