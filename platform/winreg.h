// Windows registry, kept in the machine's system.reg (REGEDIT4 text).
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

namespace win {

using REGSAM = DWORD;

// Predefined roots are fixed values, not pointers. RootIndex maps 0x80000000 to 0x80000003 onto
// roots 0..3 in the order of kRootNames, and RegCloseKey ignores them.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t(0x80000000u));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t(0x80000002u));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(uintptr_t(0x80000003u));

// Type codes stored in Value::type. Types other than plain text, four-byte dword and binary are
// saved as hex(N), with N being this code: hex(7) for REG_MULTI_SZ.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
// The same code as REG_DWORD: the four bytes are stored and printed in little-endian order.
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0x00000000;
constexpr DWORD REG_OPTION_VOLATILE = 0x00000001;
// Answers written to lpdwDisposition by RegCreateKeyExA. They share numbers with the REG_OPTION
// values but belong to a different argument.
constexpr DWORD REG_CREATED_NEW_KEY = 0x00000001;
constexpr DWORD REG_OPENED_EXISTING_KEY = 0x00000002;

// Standard rights. DELETE, WRITE_DAC and WRITE_OWNER count as write rights when opening
// administrator roots.
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM SYNCHRONIZE = 0x00100000;
constexpr REGSAM STANDARD_RIGHTS_READ = READ_CONTROL;
constexpr REGSAM STANDARD_RIGHTS_WRITE = READ_CONTROL;
constexpr REGSAM STANDARD_RIGHTS_ALL = 0x001F0000;
// Key rights are checked against the mask a handle was opened with. KEY_QUERY_VALUE covers reading
// values and key info, KEY_SET_VALUE covers setting and deleting values, KEY_CREATE_SUB_KEY covers
// creating keys, and KEY_ENUMERATE_SUB_KEYS covers listing subkeys.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
// Works out to 0x20019: 0x20000 with 0x1, 0x8 and 0x10. Each composite mask has the SYNCHRONIZE
// bit cleared.
constexpr REGSAM KEY_READ =
    (STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE;
// Works out to 0x20006: 0x20000 with 0x2 and 0x4.
constexpr REGSAM KEY_WRITE = (STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
// Works out to 0xF003F: 0x1F0000 with the six key bits 0x3F, minus SYNCHRONIZE (0x100000). Every
// predefined root handle carries this access.
constexpr REGSAM KEY_ALL_ACCESS = (STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                   KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &
                                  ~SYNCHRONIZE;

// All functions answer a Windows error code (ERROR_SUCCESS on success).
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
// samDesired becomes the access of the new handle, and later calls check their needs against it.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);
// A null value name reads the default value; lpType is filled whenever the value exists.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);

// Names without the A suffix forward to the ANSI versions, so all names and string data are byte
// strings.
inline LONG RegCreateKeyEx(HKEY a, LPCSTR b, DWORD c, LPSTR d, DWORD e, REGSAM f, LPSECURITY_ATTRIBUTES g, PHKEY h,
                           LPDWORD i) {
    return RegCreateKeyExA(a, b, c, d, e, f, g, h, i);
}
inline LONG RegOpenKeyEx(HKEY a, LPCSTR b, DWORD c, REGSAM d, PHKEY e) { return RegOpenKeyExA(a, b, c, d, e); }
inline LONG RegQueryValueEx(HKEY a, LPCSTR b, LPDWORD c, LPDWORD d, LPBYTE e, LPDWORD f) {
    return RegQueryValueExA(a, b, c, d, e, f);
}
inline LONG RegSetValueEx(HKEY a, LPCSTR b, DWORD c, DWORD d, const BYTE* e, DWORD f) {
    return RegSetValueExA(a, b, c, d, e, f);
}
inline LONG RegEnumKeyEx(HKEY a, DWORD b, LPSTR c, LPDWORD d, LPDWORD e, LPSTR f, LPDWORD g, PFILETIME h) {
    return RegEnumKeyExA(a, b, c, d, e, f, g, h);
}
inline LONG RegEnumValue(HKEY a, DWORD b, LPSTR c, LPDWORD d, LPDWORD e, LPDWORD f, LPBYTE g, LPDWORD h) {
    return RegEnumValueA(a, b, c, d, e, f, g, h);
}
inline LONG RegDeleteKey(HKEY a, LPCSTR b) { return RegDeleteKeyA(a, b); }
inline LONG RegDeleteValue(HKEY a, LPCSTR b) { return RegDeleteValueA(a, b); }
inline LONG RegQueryInfoKey(HKEY a, LPSTR b, LPDWORD c, LPDWORD d, LPDWORD e, LPDWORD f, LPDWORD g, LPDWORD h,
                            LPDWORD i, LPDWORD j, LPDWORD k, PFILETIME l) {
    return RegQueryInfoKeyA(a, b, c, d, e, f, g, h, i, j, k, l);
}

}  // namespace win
