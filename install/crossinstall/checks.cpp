// System checks before an installation (pending removal, Windows version,
// administrator rights) and the package lists of install.ini.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/ini.h"
#include "common/path.h"
#include "common/pathguard.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

// HKEY_LOCAL_MACHINE key holding the file operations Windows carries out at the next start.
// IsUninstallPending, PendingDeletions and WithdrawPendingDeletions each open it.
const char kSessionManagerKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// A REG_MULTI_SZ of source/destination pairs. A pair with an empty destination is a deletion, and
// that is how PendingDeletions and WithdrawPendingDeletions tell deletions from renames.
const char kPendingValue[] = "PendingFileRenameOperations";
// The files a removal leaves for deletion at the next reboot.
const char kPendingNames[] = "setup.exe;tsyinstall.log;install.ini;VERSION";
// Created and deleted again by CanWriteMachineKey, only to learn whether HKEY_LOCAL_MACHINE can be
// written.
const char kTestKey[] = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\KXTestKey";
// Default text for a package without a file list. ReadPackageLists compares it case-insensitively
// to tell an absent list from a real one.
const char kNoFiles[] = "__no_files__";

// The text at data[pos] up to its NUL or the end of the data; pos moves past
// the NUL.
std::string_view NextText(const char* data, uint32_t size, uint32_t& pos) {
    // pos must not exceed size; at pos == size the search length is zero and an empty view comes
    // back. Example: data "ab\0cd", size 5, pos 0 gives "ab" with pos 3; the next call gives "cd"
    // with pos 5 (no NUL, so no extra step).
    const char* start = data + pos;
    const void* nul = std::memchr(start, '\0', size - pos);
    uint32_t length = nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - start) : size - pos;
    pos += length + (nul ? 1 : 0);
    return std::string_view(start, length);
}

// A pending operation's path as the setup names it: Windows keeps each in
// its native form, "\??\" first.
std::string_view PathOfPending(std::string_view native) {
    if (native.substr(0, 4) == "\\??\\") native.remove_prefix(4);
    return native;
}

// True for a piece that names its own place (rooted, or a ":" as its second
// character) rather than one under the setup directory.
bool IsAbsolute(const char* path) { return IsPathSeparator(path[0]) || (path[0] != '\0' && path[1] == ':'); }

}  // namespace

// ---------------------------------------------------------------------------
// Pending removal

int Installation::IsUninstallPending() {
    // Returns 1 only when the value exists and every name of kPendingNames appears in one of its
    // sources. A failure to open, enumerate or read gives 0.
    win::HKEY hKey = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, win::KEY_QUERY_VALUE, &hKey) !=
        win::ERROR_SUCCESS)
        return 0;
    int result = 0;
    // The loop ends when enumeration returns anything but success or ERROR_MORE_DATA, that is
    // after the last value or on an error.
    for (win::DWORD index = 0;; ++index) {
        char name[260];
        win::DWORD nameSize = sizeof name;
        const win::DWORD rc = static_cast<win::DWORD>(
            win::RegEnumValueA(hKey, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
        if (rc == win::ERROR_MORE_DATA) continue;  // a longer name is not the one looked for
        if (rc != win::ERROR_SUCCESS) break;
        if (win::_stricmp(name, kPendingValue) != 0) continue;
        win::DWORD size = 0;
        // The first query passes no buffer and only learns the size. A missing or empty value
        // leaves the result 0.
        if (win::RegQueryValueExA(hKey, kPendingValue, nullptr, nullptr, nullptr, &size) == win::ERROR_SUCCESS &&
            size > 0) {
            std::vector<char> data(size, '\0');
            win::DWORD read = size;
            if (win::RegQueryValueExA(hKey, kPendingValue, nullptr, nullptr, reinterpret_cast<win::LPBYTE>(data.data()),
                                      &read) == win::ERROR_SUCCESS) {
                DynStringList names;
                names.Split(kPendingNames, ";");
                // The smaller of the two sizes is passed, so the parse never goes past the vector
                // even if the second read reports more.
                result = PendingNamesAll(names, data.data(), read < size ? read : size);
            }
        }
        break;
    }
    win::RegCloseKey(hKey);
    return result;
}

int Installation::PendingNamesAll(const DynStringList& names, const char* data, uint32_t size) {
    if (data == nullptr) return 0;
    // One flag per name. A name once found stays found, so later sources only test the names still
    // missing.
    std::vector<bool> found(static_cast<size_t>(names.Length()), false);
    uint32_t pos = 0;
    while (pos < size) {
        std::string_view source = NextText(data, size, pos);
        if (source.empty()) break;
        for (int i = 0; i < names.Length(); ++i) {
            if (!found[i] && source.find(names.Item(i)) != std::string_view::npos) found[i] = true;
        }
        // Guarded so that a source at the very end of the data, with no destination after it, does
        // not start a read at size.
        if (pos < size) NextText(data, size, pos);  // the destination
    }
    for (bool f : found)
        if (!f) return 0;
    return 1;
}

void Installation::PendingDeletions(DynStringList& sources) {
    win::HKEY hKey = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, win::KEY_QUERY_VALUE, &hKey) !=
        win::ERROR_SUCCESS)
        return;
    win::DWORD size = 0;
    std::vector<char> data;
    // A missing value or size 0 leaves data empty, so length below becomes 0 and nothing is
    // parsed.
    if (win::RegQueryValueExA(hKey, kPendingValue, nullptr, nullptr, nullptr, &size) == win::ERROR_SUCCESS &&
        size > 0) {
        // Zeroed first: a read that fails leaves no pair in it.
        data.assign(size, '\0');
        win::RegQueryValueExA(hKey, kPendingValue, nullptr, nullptr, reinterpret_cast<win::LPBYTE>(data.data()), &size);
    }
    win::RegCloseKey(hKey);
    // Takes the smaller of buffer and reported size, so parsing stays inside the vector even if
    // the read changed size.
    const uint32_t length = static_cast<uint32_t>(data.size() < size ? data.size() : size);
    uint32_t pos = 0;
    while (pos < length) {
        std::string_view source = NextText(data.data(), length, pos);
        if (source.empty()) break;
        // A source at the end of the data without a destination gets an empty one and so counts as
        // a deletion.
        std::string_view destination = pos < length ? NextText(data.data(), length, pos) : std::string_view();
        if (!destination.empty()) continue;
        sources.Add(std::string(PathOfPending(source)).c_str());
    }
}

// For each given path one matching deletion pair is dropped; the remaining pairs are written back,
// or the value is deleted when none remain. Returns true when the value was absent or the write
// succeeded. It returns false when the key cannot be opened, or when the query or the read fails
// for another reason.
bool Installation::WithdrawPendingDeletions(const DynStringList& paths) {
    win::HKEY hKey = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, win::KEY_QUERY_VALUE | win::KEY_SET_VALUE,
                           &hKey) != win::ERROR_SUCCESS)
        return false;
    win::DWORD size = 0;
    // A missing value leaves size 0, so data is empty and the parse below does not run.
    const win::LONG asked = win::RegQueryValueExA(hKey, kPendingValue, nullptr, nullptr, nullptr, &size);
    std::vector<char> data(size, '\0');
    bool withdrawn = asked == win::ERROR_FILE_NOT_FOUND;  // then none of them is pending
    if (asked == win::ERROR_SUCCESS &&
        win::RegQueryValueExA(hKey, kPendingValue, nullptr, nullptr, reinterpret_cast<win::LPBYTE>(data.data()),
                              &size) == win::ERROR_SUCCESS) {
        std::vector<std::pair<std::string_view, std::string_view>> pairs;
        uint32_t pos = 0;
        while (pos < size) {
            std::string_view source = NextText(data.data(), size, pos);
            if (source.empty()) break;
            // The pairs are views into data, which must outlive the rebuild of kept below.
            pairs.emplace_back(source, NextText(data.data(), size, pos));
        }
        // Each path stands for the last deletion of its name: marks are
        // appended, so those of the caller come after any made before.
        std::vector<bool> dropped(pairs.size(), false);
        // Paths run from last to first and pairs from last to first, so each path drops the latest
        // unmarked deletion of its name. Example: deletions of X at pairs 0 and 3 and one path X
        // drop pair 3 and keep pair 0. Renames never match.
        for (int i = paths.Length() - 1; i >= 0; --i) {
            for (size_t j = pairs.size(); j-- > 0;) {
                if (dropped[j] || !pairs[j].second.empty()) continue;
                if (!SamePath(std::string(PathOfPending(pairs[j].first)).c_str(), paths.Item(i))) continue;
                dropped[j] = true;
                break;
            }
        }
        std::string kept;
        for (size_t j = 0; j < pairs.size(); ++j) {
            if (dropped[j]) continue;
            // Kept pairs are written back as read, prefix included, each string followed by its
            // NUL.
            kept.append(pairs[j].first).push_back('\0');
            kept.append(pairs[j].second).push_back('\0');
        }
        // When every pair is dropped, the value is deleted rather than written empty.
        if (kept.empty()) {
            withdrawn = win::RegDeleteValueA(hKey, kPendingValue) == win::ERROR_SUCCESS;
        } else {
            // The extra NUL ends the REG_MULTI_SZ list after the last pair's terminator.
            kept.push_back('\0');
            withdrawn = win::RegSetValueExA(hKey, kPendingValue, 0, win::REG_MULTI_SZ,
                                            reinterpret_cast<const win::BYTE*>(kept.data()),
                                            static_cast<win::DWORD>(kept.size())) == win::ERROR_SUCCESS;
        }
    }
    win::RegCloseKey(hKey);
    return withdrawn;
}

// ---------------------------------------------------------------------------
// Windows version and rights

int Installation::CheckSystemRequirements() {
    // Shows the heading, then "[PASS]" or the failure lines, and returns INSTALL_SUCCESS or
    // INSTALL_FAIL_SYSREQS.
    ShowMessage("SID_SYSTEM_REQS", LAYOUT_NL_TEXT);
    if (IsSupportedWindows()) {
        ShowMessage("SID_OBRACKET", LAYOUT_TEXT);
        ShowMessage("SID_PASS", LAYOUT_TEXT);
        ShowMessage("SID_CBRACKET", LAYOUT_TEXT_NL);
        return INSTALL_SUCCESS;
    }
    ShowMessage("SID_SYS_FAIL", LAYOUT_TEXT_NL);
    ShowMessage("SID_NOT_CONTINUE", LAYOUT_TEXT_NL2);
    return INSTALL_FAIL_SYSREQS;
}

// Decides by major version: below 4 fails and above 4 passes. Version 4 passes unless the service
// pack text is "Service Pack 1" or "Service Pack 2", compared case-insensitively. Example: major 4
// with "Service Pack 6" or with "" gives 1. A failing GetVersionExA gives 0.
int Installation::IsSupportedWindows() {
    LogText("Checking system requirements;");
    win::OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    // GetVersionExA needs the structure size set before the call.
    version.dwOSVersionInfoSize = sizeof version;
    int supported = 0;
    if (win::GetVersionExA(&version)) {
        if (version.dwMajorVersion == 4) {
            // Windows 95 and 98 report major version 4 too and pass.
            if (win::_stricmp(version.szCSDVersion, "Service Pack 1") != 0 &&
                win::_stricmp(version.szCSDVersion, "Service Pack 2") != 0) {
                LogText("The system has at least Windows NT with SP3;");
                supported = 1;
            } else {
                LogText("The system must be upgraded to at least SP3;");
            }
        } else if (version.dwMajorVersion < 4) {
            LogText("The OS must be at least Windows NT 4.0 with SP3;");
        } else {
            LogText("The system has at least Windows 2000;");
            supported = 1;
        }
    }
    LogText(supported ? "Success\n" : "Failure\n");
    return supported;
}

// Three outcomes. 1 passes. 0 gives INSTALL_FAIL_PERMISSIONS. -1, rights unknown, gives the result
// of NoteUnwritten with the full key name, so the failure names the key that could not be written.
int Installation::CheckPermissions() {
    ShowMessage("SID_PERMISSION", LAYOUT_NL_TEXT);
    const int writable = CanWriteMachineKey();
    if (writable > 0) {
        ShowMessage("SID_OBRACKET", LAYOUT_TEXT);
        ShowMessage("SID_PASS", LAYOUT_TEXT);
        ShowMessage("SID_CBRACKET", LAYOUT_TEXT_NL2);
        return INSTALL_SUCCESS;
    }
    ShowMessage("SID_OBRACKET", LAYOUT_TEXT);
    ShowMessage("SID_FAIL", LAYOUT_TEXT);
    ShowMessage("SID_CBRACKET", LAYOUT_TEXT_NL);
    ShowMessage("SID_NOT_CONTINUE", LAYOUT_TEXT_NL2);
    if (writable == 0) return INSTALL_FAIL_PERMISSIONS;
    String key("HKEY_LOCAL_MACHINE\\");
    key.Append(kTestKey);
    return NoteUnwritten(key);
}

// Returns 1 when the test key could be created, 0 on ERROR_ACCESS_DENIED, and -1 on any other
// error. On success the key is closed and deleted again; the deletion's result is not checked.
int Installation::CanWriteMachineKey() {
    win::HKEY hKey = nullptr;
    win::DWORD disposition = 0;
    const win::LONG created =
        win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                             win::KEY_ALL_ACCESS, nullptr, &hKey, &disposition);
    if (created == win::ERROR_ACCESS_DENIED) {
        LogText(
            "User has insufficient rights to continue install.\n"
            "You must have administrator or root privileges to install.\n");
        return 0;
    }
    // The registry could not be written: the rights are unknown.
    if (created != win::ERROR_SUCCESS) {
        LogPrintf("Unable to check the user's rights (error %ld);Failure\n", static_cast<long>(created));
        return -1;
    }
    LogText("User has sufficient permissions for the install;");
    win::RegCloseKey(hKey);
    win::RegDeleteKeyA(win::HKEY_LOCAL_MACHINE, kTestKey);
    return 1;
}

// ---------------------------------------------------------------------------
// Package lists

int Installation::ReadPackageLists() {
    // Clears the four lists first, so a second call starts afresh. Entry i of the names, required
    // and optional lists always belongs to package key i; the summary at the end relies on that.
    const char* ini = GetInstallIniPath();
    ccdslPackageKeys.Clear();
    ccdslPackageNames.Clear();
    ccdslFilesList.Clear();
    ccdslOptionalFilesList.Clear();

    // A media list that could not be read, or its copy that could not be
    // written, is no empty list.
    if (iInstallIniCopy == LIB_ERR_SOURCEOPEN || iInstallIniCopy == LIB_ERR_SOURCEREAD) {
        Path media(ccpSetupDirectory);
        media.Append("install.ini");
        // A present media file, or a look that failed, makes the copy failure an unreadable
        // result. An absent media file lets the run go on to open the copy's path.
        if (PathPresence(media) != 0) return NoteUnreadable(media);
    } else if (iInstallIniCopy != LIB_OK) {
        return NoteUnwritten(ini);
    }
    // Read once, from the disk: a read that fails stops the run.
    IniFile list;
    const int loaded = list.Open(ini);
    // LIB_ERR_ARGUMENT is let through like LIB_OK; any other failure of Open ends the run with the
    // unreadable result.
    if (loaded != LIB_OK && loaded != LIB_ERR_ARGUMENT) return NoteUnreadable(ini);
    list.SetFreeze(1);
    // Joins a key's list with ";" into one text. Example: pieces {a.zrk, b.zrk} give
    // "a.zrk;b.zrk".
    auto value = [&list](const char* section, const char* key, const char* def, String& out) {
        DynStringList pieces;
        list.GetList(section, key, def, pieces);
        out = pieces.Join(";");
    };

    LogText("Reading install.ini to retrieve package list...\n");
    list.GetList("packages", nullptr, "__no_packages__", ccdslPackageKeys);
    const int count = ccdslPackageKeys.Length();
    if (count == 0 || (count == 1 && win::_stricmp(ccdslPackageKeys.Item(0), "__no_packages__") == 0))
        return INSTALL_NO_PACKAGES_ERR;

    LogText("Reading install.ini to retrieve install file lists...\n");
    String text;
    for (int i = 0; i < count; ++i) {
        const char* key = ccdslPackageKeys.Item(i);
        value(key, "required_install_files", kNoFiles, text);
        ccdslFilesList.Add(text);
        value(key, "name", "__no__name__", text);
        ccdslPackageNames.Add(text);
    }

    int result = INSTALL_SUCCESS;
    // Only item 0 is compared with kNoFiles. VerifyFileLists with keepGoing 0 stops at the first
    // missing or unreadable file. A noted unreadable path chooses INSTALL_READ_FAILED, anything
    // else INSTALL_NO_FILES_ERR.
    if (ccdslFilesList.Length() == 0 || win::_stricmp(ccdslFilesList.Item(0), kNoFiles) == 0 ||
        !VerifyFileLists(ccdslFilesList, 0))
        result = GetUnreadable() != nullptr ? INSTALL_READ_FAILED : INSTALL_NO_FILES_ERR;

    // Optional files are only looked for: each package's own list once.
    for (int i = 0; i < count; ++i) {
        const char* key = ccdslPackageKeys.Item(i);
        value(key, "optional_install_files", kNoFiles, text);
        ccdslOptionalFilesList.Add(text);
        if (win::_stricmp(text, kNoFiles) == 0) {
            LogPrintf("%s had no optional install files.\n", key);
        } else {
            DynStringList one;
            one.Add(text);
            // The result is not used: a missing optional file is only logged.
            VerifyFileLists(one, 1);
        }
    }

    // The summary is logged only on success, one entry per package index from the parallel lists.
    if (result == INSTALL_SUCCESS) {
        LogText("The installer will attempt to install the following:\n");
        for (int i = 0; i < count; ++i) {
            LogPrintf("%s with required file(s):\n\t%s\n", ccdslPackageKeys.Item(i), ccdslFilesList.Item(i));
            const char* optional = ccdslOptionalFilesList.Item(i);
            if (win::_stricmp(optional, kNoFiles) != 0) LogPrintf("and optional file(s):\n\t%s\n", optional);
        }
    }
    return result;
}

// Returns 1 only when every ";"-piece of every list is present. Example: list "a.zrk;C:\b.zrk"
// checks a.zrk under the setup directory and C:\b.zrk as given. With keepGoing 0 the first missing
// or unreadable piece ends the check with 0, and an unreadable one is noted. Otherwise each
// failure is logged and the result is 0 at the end.
int Installation::VerifyFileLists(const DynStringList& lists, int keepGoing) {
    int result = 1;
    for (int i = 0; i < lists.Length(); ++i) {
        const char* list = lists.Item(i);
        LogPrintf("Verifying file list: %s.\n", list);
        DynStringList pieces;
        pieces.Split(list, ";");
        for (int j = 0; j < pieces.Length(); ++j) {
            const char* piece = pieces.Item(j);
            // The lists name files beside setup.exe, wherever the run started.
            Path file(piece);
            // Empty pieces, absolute ones, and any piece when the setup directory is unknown are
            // checked as given.
            if (piece[0] != '\0' && !IsAbsolute(piece) && ccpSetupDirectory.Length() > 0) {
                file = ccpSetupDirectory;
                file.Append(piece);
            }
            const int present = PathPresence(file);
            if (present > 0) continue;
            // A look that fails is no absence; optional files are only
            // looked for.
            if (present < 0 && !keepGoing) {
                NoteUnreadable(file);
                return 0;
            }
            if (present < 0)
                LogPrintf("%s could not be looked at.\n", file.FullPath());
            else
                LogPrintf("%s was not found.\n", file.FullPath());
            // Reached for a missing piece, or for any failed piece when keepGoing is set; the
            // remaining pieces are still checked.
            result = 0;
            if (!keepGoing) return 0;
        }
    }
    return result;
}
