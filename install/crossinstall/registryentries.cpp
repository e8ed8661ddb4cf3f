// Registry entries of the product, its program group and its shortcuts.
//
// Values are read into 2048-byte buffers and written as REG_SZ with the NUL
// counted. Subkeys are listed first and searched afterwards, each name read
// with the full buffer size, so a name of any length before the one sought
// never hides it.
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "common/files.h"
#include "common/message.h"
#include "common/path.h"
#include "common/sysutil.h"
#include "common/textutil.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

const char kMakerKey[] = "SOFTWARE\\Kestmoor";
const char kProductName[] = "KX Tessaly";
const char kProductKey[] = "SOFTWARE\\Kestmoor\\KX Tessaly";
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char kProductUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KX Tessaly";
const char kShellFoldersKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const char kManualRemoval[] = "The old program group may need to be removed manually.\n";

const uint32_t kValueSize = 2048;
// Shortcut file names from catalogue texts: a new shortcut's and an old one's.
const size_t kNewShortcutNameSize = 780;
const size_t kOldShortcutNameSize = 2048;

const char* const kShortcutIds[] = {"SID_GUI_INSTALL_README", "SID_PRODUCT_NAME", "SID_UNINSTALL_LINK"};

// A value of a key under HKEY_LOCAL_MACHINE; empty when it cannot be read.
// The buffer is zeroed whole, so a value that is no text still ends in a NUL.
void ReadMachineValue(const char* key, const char* name, char (&buffer)[kValueSize]) {
    std::memset(buffer, 0, sizeof buffer);
    Installation::ReadRegistryString(win::HKEY_LOCAL_MACHINE, key, name, buffer, sizeof buffer - 1);
}

// The names of a key's subkeys in enumeration order.
void ListSubkeys(const char* path, DynStringList& names) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_QUERY_VALUE, &key) != win::ERROR_SUCCESS) return;
    win::DWORD count = 0;
    win::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    win::RegCloseKey(key);
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_ENUMERATE_SUB_KEYS, &key) != win::ERROR_SUCCESS)
        return;
    for (win::DWORD i = 0; i < count; ++i) {
        char name[kValueSize];
        win::DWORD size = sizeof name;
        if (win::RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) == win::ERROR_SUCCESS)
            names.Add(name);
    }
    win::RegCloseKey(key);
}

// True when a key is there and holds no subkey (none that can be counted):
// a key that a deletion should have removed (Windows deletes no key that
// still has subkeys).
bool StaysDeletable(const char* path) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_QUERY_VALUE, &key) != win::ERROR_SUCCESS)
        return false;
    win::DWORD count = 0;
    win::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    win::RegCloseKey(key);
    return count == 0;
}

// Deletes subkeys of a key opened with full access, then looks at what is
// left: each subkey still there without subkeys of its own is added, with
// its full path, to undeleted. A subkey that keeps subkeys stays unnoted, so
// a failed deletion is named once, at the key that could not go.
void DeleteSubkeys(const char* path, const char* const* subkeys, int count, DynStringList& undeleted) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_ALL_ACCESS, &key) == win::ERROR_SUCCESS) {
        for (int i = 0; i < count; ++i)
            if (subkeys[i] != nullptr && subkeys[i][0] != '\0') win::RegDeleteKeyA(key, subkeys[i]);
        win::RegCloseKey(key);
    }
    for (int i = 0; i < count; ++i) {
        if (subkeys[i] == nullptr || subkeys[i][0] == '\0') continue;
        String full(path);
        full.Append("\\");
        full.Append(subkeys[i]);
        if (StaysDeletable(full)) undeleted.Add(full);
    }
}

// Removes a directory (without trailing separators, which the runtime
// refuses); true on success.
bool RemoveFolder(const char* path) {
    String text(path);
    Path::StripSlashes(text);
    // A directory cannot be opened for appending, and the attempt would
    // make a file where a missing one was.
    MakeWritable(text);
    return text.Length() > 0 && win::_rmdir(text) == 0;
}

// The guard of names from outside that become one folder or file name to
// delete (the older installer's entry names from the registry, shortcut
// names from the catalogues): one component, so that no separator, drive or
// ".." can take the deletion elsewhere.
bool IsSingleName(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strpbrk(name, "\\/:") == nullptr;
}

// The command with its program path quoted when that holds a blank, so
// Windows does not try "C:\Program.exe" first. The program ends at the last
// ".exe" followed by a blank or the end; a command already quoted, or one
// without such an end, stays as it is.
String QuotedCommand(const char* command) {
    if (command == nullptr) return String();
    const size_t length = std::strlen(command);
    if (command[0] == '"') return String(command);
    size_t end = 0;
    for (size_t i = 0; i + 4 <= length; ++i)
        if (win::_strnicmp(command + i, ".exe", 4) == 0 && (command[i + 4] == ' ' || command[i + 4] == '\0'))
            end = i + 4;
    if (end == 0 || std::memchr(command, ' ', end) == nullptr) return String(command);
    String quoted("\"");
    String program(command);
    quoted.Append(program.Left(static_cast<uint32_t>(end)));
    quoted.Append("\"");
    quoted.Append(command + end);
    return quoted;
}

// out = the catalogue text of sid, a shortcut's name; false when the
// catalogue gives none (out is then the unknown id, which names no file).
bool LookupShortcutName(String& out, const char* sid, const char* cataloguePath) {
    Installation::LookupMessage(out, sid, cataloguePath);
    return std::strcmp(out, INVALID_SID) != 0;
}

// Converts a Windows path to UTF-16 for IPersistFile::Save (259 units and a
// NUL at most); false when it is empty or does not fit.
bool WidePath(const char* path, char16_t (&wide)[win::MAX_PATH]) {
    std::memset(wide, 0, sizeof wide);
    return AnsiToWide(wide, path, win::MAX_PATH) == 0 && wide[0] != 0;
}

}  // namespace

int Installation::ReadRegistryString(win::HKEY root, const char* key, const char* name, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    std::memset(buffer, 0, size < 4 ? size : 4);
    win::HKEY hKey = nullptr;
    if (win::RegOpenKeyExA(root, key, 0, win::KEY_QUERY_VALUE, &hKey) != win::ERROR_SUCCESS) return 0;
    win::DWORD type = 0;
    win::DWORD needed = 0;
    win::RegQueryValueExA(hKey, name, nullptr, &type, nullptr, &needed);
    win::DWORD length = size;
    const bool read = win::RegQueryValueExA(hKey, name, nullptr, &type, reinterpret_cast<win::LPBYTE>(buffer),
                                            &length) == win::ERROR_SUCCESS;
    win::RegCloseKey(hKey);
    return read ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Earlier versions and program groups

int Installation::FindPreviousVersionKey(const DynStringList& versions) {
    DynStringList subkeys;
    ListSubkeys(kProductKey, subkeys);
    for (int i = 0; i < subkeys.Length(); ++i) {
        const char* name = subkeys.Item(i);
        if (versions.Find(name) < 0) continue;
        ccsPreviousVersion = name;
        ReadPreviousTargetDir();
        ParsePreviousVersion();
        return 1;
    }
    return 0;
}

void Installation::ReadPreviousTargetDir() {
    LogText("Retrieving previous target directory from Windows Registry;");
    char directory[kValueSize];
    ReadMachineValue(kProductKey, "ProgramFiles", directory);
    if (directory[0] == '\0') return;
    LogPrintf("%s;Success\n", directory);
    ccpOldTargetDir = directory;
}

void Installation::ListProgramGroups(DynStringList* groups) {
    if (groups == nullptr) return;
    char common[kValueSize];
    ReadMachineValue(kShellFoldersKey, "Common Programs", common);
    DynStringList entries;
    ListTree(Path(common), entries, nullptr);
    for (int i = 0; i < entries.Length(); ++i) {
        String entry(entries.Item(i));
        if (entry.Length() > 1 && entry[entry.Length() - 1] == '/') groups->Add(entry.Left(entry.Length() - 1));
    }
}

void Installation::SetProgramGroup(const char* name) { ccsProgramGroup = name ? name : ""; }

int Installation::RemoveOldShortcuts() {
    char common[kValueSize];
    ReadMachineValue(kShellFoldersKey, "Common Programs", common);
    const int major = iPreviousMajor;
    const int minor = iPreviousMinor;
    if (bUpgrade && ((major <= 6 && minor <= 2) || (major <= 5 && minor <= 6))) {
        // The old versions' groups are deleted as whole trees: never one
        // relative to the current directory when the shell folder is unknown.
        if (common[0] == '\0') return 0;
        String candidates[3];
        candidates[0] = kProductName;
        candidates[1].Printf("Tessaly%d.%d", major, minor);
        candidates[2].Printf("KX Tessaly %d.%d", major, minor);
        for (const String& candidate : candidates) {
            Path group(common);
            group.Append(candidate);
            // A look that fails is no absence: the group is deleted, and
            // only one that is there afterwards was really there.
            bool isDirectory = false;
            const int present = PathPresence(group, &isDirectory);
            if (present == 0 || (present > 0 && !isDirectory)) continue;
            DeleteTree(group, DynStringList());
            if (!RemoveFolder(group)) {
                if (present < 0 && PathPresence(group) == 0) continue;
                LogText(kManualRemoval);
                return 0;
            }
            return 1;
        }
        return 0;
    }

    char group[kValueSize];
    ReadMachineValue(kProductKey, "ProgramGroup", group);
    if (group[0] == '\0') return 0;
    if (win::_chdir(group) == 0) {
        DeleteShortcuts(group);
        // A directory that is the current one cannot be removed.
        win::_chdir("..");
        if (RemoveFolder(group)) return 1;
        LogText(kManualRemoval);
    }
    return GroupStays(group) ? -1 : 0;
}

void Installation::ShortcutNames(DynStringList& names) const {
    DynStringList catalogues;
    catalogues.Add(GetCataloguePath());
    for (const char* leaf : kCatalogueNames) {
        if (ccpSetupDirectory.Length() == 0) break;
        Path catalogue(ccpSetupDirectory);
        catalogue.Append(leaf);
        if (catalogue.Exists() && !SamePath(catalogue, GetCataloguePath())) catalogues.Add(catalogue.FullPath());
    }
    // Names are built as SetupShortcut builds them: the text, ".lnk", the
    // ANSI code page.
    for (int i = 0; i < catalogues.Length(); ++i) {
        for (const char* id : kShortcutIds) {
            String text;
            // A name the catalogue does not give names no shortcut.
            if (!LookupShortcutName(text, id, catalogues.Item(i))) continue;
            text.Append(".lnk");
            char name[kOldShortcutNameSize];
            if (Utf8ToAnsi(name, text, sizeof name) != 0 || !IsSingleName(name)) continue;
            names.Add(name);
        }
    }
}

void Installation::DeleteShortcuts(const char* folder) {
    DynStringList names;
    ShortcutNames(names);
    for (int i = 0; i < names.Length(); ++i) {
        Path shortcut(folder ? folder : "");
        shortcut.Append(names.Item(i));
        if (!shortcut.Exists()) continue;
        if (!PathIsWritable(shortcut)) MakeWritable(shortcut);
        if (win::remove(shortcut) != 0)
            LogPrintf("Unable to delete %s;Failure\n", shortcut.FullPath());
    }
}

bool Installation::GroupStays(const char* folder) const {
    String text(folder ? folder : "");
    Path::StripSlashes(text);
    // Only a folder that is certainly gone is: a look that fails counts as
    // one that found it.
    struct win::_stat st;
    if (win::_stat(text, &st) != 0) return errno != ENOENT;
    // A folder that cannot be listed reads as empty.
    DynStringList entries;
    ListTree(Path(text), entries, nullptr);
    if (entries.Length() == 0) return true;
    DynStringList names;
    ShortcutNames(names);
    for (int i = 0; i < entries.Length(); ++i)
        for (int j = 0; j < names.Length(); ++j)
            if (win::_stricmp(entries.Item(i), names.Item(j)) == 0) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Registry clean-up

int Installation::RemoveRegistryEntries() {
    String versionKey;
    String versionEntry;
    if (bUpgrade && ccsPreviousVersion.Length() > 0) {
        versionKey.Printf("KX Tessaly\\%s", static_cast<const char*>(ccsPreviousVersion));
        versionEntry.Printf("KX Tessaly %s", static_cast<const char*>(ccsPreviousVersion));
    }
    DynStringList undeleted;
    // The previous version's entry before its version key, which is what
    // finds that version: while the entry stays, the key stays too, and the
    // next run takes the upgrade up again and deletes both.
    const char* const earlierEntries[] = {versionEntry};
    DeleteSubkeys(kUninstallKey, earlierEntries, 1, undeleted);
    if (undeleted.Length() > 0) versionKey = "";
    // Subkeys first: a key that still has subkeys is not deleted.
    const char* const makerSubkeys[] = {versionKey, bUpgrade ? "KX Tessaly\\Transport" : nullptr, kProductName};
    DeleteSubkeys(kMakerKey, makerSubkeys, 3, undeleted);
    // The product's own entry runs the removal that finishes the job: it
    // stays while the product key could not go.
    if (!StaysDeletable(kProductKey)) {
        const char* const productEntry[] = {kProductName};
        DeleteSubkeys(kUninstallKey, productEntry, 1, undeleted);
    }

    String oldEntry;
    if (FindOldUninstallEntry(&oldEntry)) {
        const char* const oldSubkeys[] = {oldEntry};
        DeleteSubkeys(kUninstallKey, oldSubkeys, 1, undeleted);
        DeleteInstallShieldFolder(oldEntry);
    }
    for (int i = 0; i < undeleted.Length(); ++i)
        LogPrintf("Unable to delete the registry key HKEY_LOCAL_MACHINE\\%s;Failure\n", undeleted.Item(i));
    return undeleted.Length() == 0 ? 1 : 0;
}

int Installation::RegistryKeysStay() {
    int stays = 0;
    for (const char* path : {kProductKey, kProductUninstallKey}) {
        win::HKEY key = nullptr;
        const win::LONG opened = win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_QUERY_VALUE, &key);
        if (opened == win::ERROR_SUCCESS) {
            win::RegCloseKey(key);
            return 1;
        }
        // A key that cannot be opened for another reason may be there.
        if (opened != static_cast<win::LONG>(win::ERROR_FILE_NOT_FOUND)) stays = -1;
    }
    return stays;
}

int Installation::FindOldUninstallEntry(String* name) {
    DynStringList subkeys;
    ListSubkeys(kUninstallKey, subkeys);
    for (int i = 0; i < subkeys.Length(); ++i) {
        const char* subkey = subkeys.Item(i);
        if (subkey[0] != '{') continue;
        String key(kUninstallKey);
        key.Append("\\");
        key.Append(subkey);
        char displayName[kValueSize];
        ReadMachineValue(key, "DisplayName", displayName);
        if (win::_stricmp(displayName, kProductName) != 0) continue;
        if (name != nullptr) *name = subkey;
        return 1;
    }
    return 0;
}

void Installation::DeleteInstallShieldFolder(const char* name) {
    if (!IsSingleName(name)) {
        LogPrintf("The uninstall entry %s names no single folder.  Skipping its folder ...\n", name ? name : "");
        return;
    }
    char programFiles[kValueSize];
    ReadMachineValue(kCurrentVersionKey, "ProgramFilesDir", programFiles);
    Path folder(programFiles);
    folder.Append("InstallShield Installation Information");
    folder.Append(name);
    folder.EnsureTrailingSlash();
    DeleteTree(folder, DynStringList());
    RemoveFolder(folder);
}

// ---------------------------------------------------------------------------
// Writing values

int Installation::SetRegistryValues(const char* key, const DynStringList& names, const DynStringList& values,
                                    DynStringList* unwritten) {
    win::HKEY hKey = nullptr;
    win::DWORD disposition = 0;
    const bool opened = win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, key, 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                                             win::KEY_ALL_ACCESS, nullptr, &hKey, &disposition) == win::ERROR_SUCCESS;
    int written = 1;
    for (int i = 0; i < names.Length(); ++i) {
        const char* value = values.Item(i);
        if (value == nullptr) continue;
        if (opened &&
            win::RegSetValueExA(hKey, names.Item(i), 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value),
                                static_cast<win::DWORD>(std::strlen(value) + 1)) == win::ERROR_SUCCESS)
            continue;
        written = 0;
        if (unwritten == nullptr) continue;
        String name;
        name.Printf("HKEY_LOCAL_MACHINE\\%s\\%s", key, names.Item(i));
        unwritten->Add(name);
    }
    if (opened) win::RegCloseKey(hKey);
    return opened ? written : 0;
}

int Installation::WriteUninstallEntry(const char* displayName, const char* command, const char* icon,
                                      DynStringList* unwritten) {
    DynStringList names;
    DynStringList values;
    names.Add("DisplayIcon");
    values.Add(icon ? icon : "");
    names.Add("DisplayName");
    values.Add(displayName ? displayName : "");
    names.Add("UninstallString");
    values.Add(QuotedCommand(command));
    return SetRegistryValues(kProductUninstallKey, names, values, unwritten);
}

int Installation::LogUnwritten(const DynStringList& unwritten) {
    for (int i = 0; i < unwritten.Length(); ++i)
        LogPrintf("Unable to write the registry value %s;Failure\n", unwritten.Item(i));
    return unwritten.Length() == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Program group and shortcuts

int Installation::CreateProgramGroup() {
    char common[kValueSize];
    ReadMachineValue(kShellFoldersKey, "Common Programs", common);
    Path group(common);
    group.Append(ccsProgramGroup);
    LogText("Adding program group and version registry values.\n");
    DynStringList names;
    DynStringList values;
    names.Add("version");
    values.Add(ccsOwnVersion);
    names.Add("ProgramGroup");
    values.Add(group.FullPath());
    DynStringList unwritten;
    SetRegistryValues(kProductKey, names, values, &unwritten);
    int written = LogUnwritten(unwritten);
    group.EnsureTrailingSlash();
    group.CreateDirectories();
    // A group made in another language would keep its shortcuts beside the
    // new ones.
    DeleteShortcuts(group);

    // A shortcut whose name the catalogue does not give is not made.
    auto shortcut = [&](const char* id, const char* target, const char* arguments, const char* icon) {
        String name;
        if (LookupShortcutName(name, id, GetCataloguePath()))
            SetupShortcut(group, target, arguments, name, icon);
        else
            LogPrintf("Unable to read %s from %s;Failure\n", id, GetCataloguePath());
    };
    Path readme(ccpTargetDirectory);
    readme.Append("doc");
    readme.Append(ccsReadmeName);
    LogText("Creating shortcut to the Readme file.\n");
    shortcut(kShortcutIds[0], readme, nullptr, nullptr);

    ccsStartUrl.Format(2, "http://%s:%d/", static_cast<const char*>(ccsMachineName), iWebPort);
    LogText("Creating internet shortcut file.\n");
    char system[kValueSize];
    std::memset(system, 0, sizeof system);
    win::GetSystemDirectoryA(system, sizeof system);
    Path url(system);
    url.Append("KX Tessaly.url");
    // Its save rewrites the file, which a read-only file refuses.
    if (url.Exists() && !PathIsWritable(url)) MakeWritable(url);
    CreateInternetShortcut(ccsStartUrl, url);

    // The icon location is set whether or not its copy succeeded.
    struct Shortcut {
        const char* icon;
        const char* line;
        const char* id;
        Path target;
        const char* arguments;
    };
    Path setupExe(ccpTargetDirectory);
    setupExe.Append("setup.exe");
    const Shortcut shortcuts[] = {
        {"tsy_16x16.ico", "Creating shortcut to internet file.\n", kShortcutIds[1], url, nullptr},
        {"tsy_uninstall_16x16.ico", "Creating shortcut to the uninstall.\n", kShortcutIds[2], setupExe, "-r"},
    };
    for (const Shortcut& s : shortcuts) {
        Path source(ccpSetupDirectory);
        source.Append(s.icon);
        Path icon(ccpTargetDirectory);
        icon.Append(s.icon);
        if (CopyIntoPlace(source, icon) == 0) written = 0;
        LogText(s.line);
        shortcut(s.id, s.target, s.arguments, icon);
    }
    return written;
}

void Installation::SetupShortcut(const char* folder, const char* target, const char* arguments, const char* name,
                                 const char* icon) {
    String fileName(name ? name : "");
    fileName.Append(".lnk");
    char ansiName[kNewShortcutNameSize];
    const bool converted = Utf8ToAnsi(ansiName, fileName, sizeof ansiName) == 0;
    Path location(folder ? folder : "");
    location.Append(converted ? ansiName : static_cast<const char*>(fileName));
    LogPrintf("SetupShortcut: Shortcut path = %s.\n", target ? target : "");
    LogPrintf("SetupShortcut: Shortcut location = %s.\n", location.FullPath());
    if (!converted) {
        LogText("Failed to write shortcut to the shortcut location.\n");
        return;
    }

    if (win::FAILED(win::CoInitialize(nullptr))) {
        LogText("Failed to initialize the COM library.\n");
        return;
    }
    win::IShellLinkA* link = nullptr;
    if (win::FAILED(win::CoCreateInstance(win::CLSID_ShellLink, nullptr, win::CLSCTX_INPROC_SERVER,
                                          win::IID_IShellLinkA, reinterpret_cast<void**>(&link))) ||
        link == nullptr) {
        LogText("Failed to create the shortcut.\n");
        win::CoUninitialize();
        return;
    }
    if (link->SetPath(target) != win::S_OK) LogText("SetupShortcut::Error, could not set path to shortcut.\n");
    if (arguments != nullptr) link->SetArguments(arguments);
    if (icon != nullptr) link->SetIconLocation(icon, 0);
    link->SetDescription(target);
    link->SetShowCmd(win::SW_SHOW);
    link->SetWorkingDirectory(ccpTargetDirectory.FullPath());

    win::IPersistFile* file = nullptr;
    if (win::FAILED(link->QueryInterface(win::IID_IPersistFile, reinterpret_cast<void**>(&file))) || file == nullptr) {
        LogText("Failed to write shortcut to the shortcut location.\n");
    } else {
        char16_t wide[win::MAX_PATH];
        if (!WidePath(location, wide) || file->Save(wide, win::TRUE) != win::S_OK)
            LogText("SetupShortcut::Error, could not save path for shortcut.\n");
        file->Release();
    }
    link->Release();
    win::CoUninitialize();
}

void Installation::CreateInternetShortcut(const char* url, const char* file) {
    if (win::FAILED(win::CoInitialize(nullptr))) {
        LogText("Failed to initialize the COM library.\n");
        return;
    }
    win::IUniformResourceLocatorA* locator = nullptr;
    if (win::FAILED(win::CoCreateInstance(win::CLSID_InternetShortcut, nullptr, win::CLSCTX_INPROC_SERVER,
                                          win::IID_IUniformResourceLocatorA, reinterpret_cast<void**>(&locator))) ||
        locator == nullptr) {
        LogText("Failed to create the internet shortcut file.\n");
        win::CoUninitialize();
        return;
    }
    locator->SetURL(url, 0);
    win::IPersistFile* persist = nullptr;
    bool written = false;
    if (win::SUCCEEDED(locator->QueryInterface(win::IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        persist != nullptr) {
        char16_t wide[win::MAX_PATH];
        if (WidePath(file, wide) && persist->Save(wide, win::TRUE) == win::S_OK) {
            persist->SaveCompleted(wide);
            written = true;
        }
        persist->Release();
    }
    if (!written) LogText("Failed to write internet file information to the internet file location.\n");
    locator->Release();
    win::CoUninitialize();
}
