// The setup's working folders in an install directory and the leftovers of
// its writes there.
//
// "safety" (the earlier installation's backup) and "upgrade" (upgrade.ini
// and the files the move rules set aside) are the setup's only where it made
// them, and a name proves nothing: a user may keep folders of those names.
// One rule (LookAtWorkFolder) answers whose one is, for every check, look,
// write, count and deletion of every run and front end:
//   - a file of those names is never the setup's;
//   - a folder that holds the mark (kWorkFolderMark) is the setup's: every
//     one this setup makes gets it before anything else goes in, and the
//     mark goes with the folder wherever the folder goes;
//   - a folder that holds nothing is nobody's, so the setup may take it (a
//     run killed between making a folder and marking it leaves one);
//   - a folder without the mark that holds something is the user's, but
//     where a setup from before the mark made it: in the directory of the
//     installation this run upgrades or removes, when that is of an earlier
//     version of the package manager's era, and an "upgrade" folder there
//     holding only an upgrade.ini of the setup's form with the files it
//     lists, whatever the earlier version. The run that upgrades such an
//     installation marks those folders at its first change
//     (TakeUpWorkFolders), so that every later run knows them by the mark:
//     in this version's own installations the mark decides.
// No run writes into a user's folder, counts it as the product's or deletes
// it.
//
// Writes that replace a file in one step (an INI save, a finishing copy)
// write a temporary file beside it first; a run killed in between leaves
// that file, which is the setup's own and nobody reads.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/files.h"
#include "common/ini.h"
#include "common/path.h"
#include "common/sysutil.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

// The files that the setup saves in an install directory through the INI
// functions (the trace settings: the library's start beside the program).
const char* const kSavedFiles[] = {"httpd.ini", "VERSION", "install.ini", "kxtrace.ini"};

// The first major version of the package manager's era.
const int kFirstZrkMajor = 6;

const char kUpgradeFolder[] = "upgrade";
const char kUpgradeIni[] = "upgrade.ini";

bool IsDots(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// 1 when the directory holds an entry, 0 when it holds none; -1 when it
// cannot be listed.
int HoldsAnything(const Path& directory) {
    Path pattern(directory);
    pattern.Append("*");
    win::WIN32_FIND_DATAA data;
    win::HANDLE find = FileFindFirst(pattern, &data);
    // A directory other than a drive's root lists "." and ".." at least.
    if (find == win::INVALID_HANDLE_VALUE) return -1;
    int held = 0;
    do {
        held = IsDots(FileFindName(&data)) ? 0 : 1;
    } while (!held && FileFindNext(find, &data));
    FileFindClose(find);
    return held;
}

// Appends the files below the directory, every level of it, as paths
// relative to `top` ("conf\\a.ini"). False when a level cannot be listed.
bool ListFilesBelow(const Path& top, const String& relative, DynStringList& files) {
    Path directory(top);
    if (relative.Length() > 0) directory.Append(relative);
    Path pattern(directory);
    pattern.Append("*");
    win::WIN32_FIND_DATAA data;
    win::HANDLE find = FileFindFirst(pattern, &data);
    if (find == win::INVALID_HANDLE_VALUE) return false;
    DynStringList folders;
    do {
        const char* name = FileFindName(&data);
        if (IsDots(name)) continue;
        String entry(relative);
        if (entry.Length() > 0) entry.Append("\\");
        entry.Append(name);
        if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY)
            folders.Add(entry);
        else
            files.Add(entry);
    } while (FileFindNext(find, &data));
    FileFindClose(find);
    for (int i = 0; i < folders.Length(); ++i)
        if (!ListFilesBelow(top, String(folders.Item(i)), files)) return false;
    return true;
}

bool IsOneOfNoCase(const char* value, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (win::_stricmp(value, name) == 0) return true;
    return false;
}

// True for "file" followed by digits, the moved files' keys.
bool IsMovedFileKey(const char* key) {
    if (win::_strnicmp(key, "file", 4) != 0 || key[4] == '\0') return false;
    for (const char* p = key + 4; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// 1 when the folder holds only what an upgrade writes there: upgrade.ini,
// whose [upgrade] names a version (and its numbers) and whose [moved files]
// holds only file<n> entries, and the files those name, with the folders on
// their way; 0 when it holds anything else; -1 when that cannot be told.
int HoldsOnlyAnUpgradesFiles(const Path& folder) {
    DynStringList files;
    if (!ListFilesBelow(folder, String(), files)) return -1;
    if (files.FindNoCase(kUpgradeIni) < 0) return 0;
    Path iniPath(folder);
    iniPath.Append(kUpgradeIni);
    IniFile ini;
    if (ini.Open(iniPath) != 0) return -1;
    DynStringList sections;
    ini.SectionNames(sections);
    String version;
    DynStringList listed;
    for (int i = 0; i < sections.Length(); ++i) {
        const char* section = sections.Item(i);
        const bool upgrade = win::_stricmp(section, "upgrade") == 0;
        if (!upgrade && win::_stricmp(section, "moved files") != 0) return 0;
        DynStringList keys;
        ini.KeyNames(section, keys);
        for (int k = 0; k < keys.Length(); ++k) {
            const char* key = keys.Item(k);
            const char* value = ini.GetValue(section, key);
            if (upgrade) {
                if (!IsOneOfNoCase(key, {"version", "major", "minor", "build"})) return 0;
                if (win::_stricmp(key, "version") == 0 && value != nullptr) version = value;
                continue;
            }
            if (!IsMovedFileKey(key) || value == nullptr) return 0;
            listed.Add(value);
        }
    }
    if (version.Length() == 0) return 0;
    for (int i = 0; i < files.Length(); ++i) {
        const char* file = files.Item(i);
        if (win::_stricmp(file, kUpgradeIni) == 0) continue;
        Path place(folder);
        place.Append(file);
        bool named = false;
        for (int j = 0; j < listed.Length() && !named; ++j) named = Installation::SamePath(listed.Item(j), place);
        if (!named) return 0;
    }
    return 1;
}

}  // namespace

int Installation::InstallationMajorIn(const char* directory) const {
    if (bUpgrade && SamePath(directory, ccpOldTargetDir)) return iPreviousMajor;
    if (bUninstallRequested && SamePath(directory, ccpTargetDirectory)) return iPreviousMajor;
    return -1;
}

int Installation::MadeByAnEarlierSetup(const Path& folder) const {
    String parent(folder.Drive());
    parent.Append(folder.Directory());
    const int major = InstallationMajorIn(parent);
    if (major < 0 || major >= kOwnMajor) return 0;
    if (major >= kFirstZrkMajor) return 1;
    if (win::_stricmp(folder.Leaf(), kUpgradeFolder) != 0) return 0;
    return HoldsOnlyAnUpgradesFiles(folder);
}

int Installation::LookAtWorkFolder(const Path& folder, bool* unmarked) const {
    if (unmarked != nullptr) *unmarked = false;
    String text(folder.FullPath());
    Path::StripSlashes(text);
    bool directory = false;
    const int present = PathPresence(text, &directory);
    if (present <= 0) return present < 0 ? kWorkFolderUnreadable : kWorkFolderAbsent;
    if (!directory) return kWorkFolderOthers;
    Path mark(text);
    mark.Append(kWorkFolderMark);
    const int marked = PathPresence(mark);
    if (marked != 0) return marked > 0 ? kWorkFolderOwn : kWorkFolderUnreadable;
    const int held = HoldsAnything(Path(text));
    if (held < 0) return kWorkFolderUnreadable;
    if (held == 0) return kWorkFolderOwn;
    const int earlier = MadeByAnEarlierSetup(Path(text));
    if (earlier < 0) return kWorkFolderUnreadable;
    if (earlier == 0) return kWorkFolderOthers;
    if (unmarked != nullptr) *unmarked = true;
    return kWorkFolderOwn;
}

bool Installation::IsWorkFolderOf(const Path& directory, const char* path) {
    if (directory.Length() == 0) return false;
    for (const char* name : kWorkFolders) {
        Path folder(directory);
        folder.Append(name);
        if (SamePath(folder, path)) return true;
    }
    return false;
}

int Installation::CheckWorkFolders(const char* directory, String& what, DynStringList* unmarked) const {
    what = "";
    for (const char* name : kWorkFolders) {
        Path folder(directory);
        folder.Append(name);
        bool taken = false;
        const int state = LookAtWorkFolder(folder, &taken);
        if (state == kWorkFolderAbsent || state == kWorkFolderOwn) {
            if (taken && unmarked != nullptr) unmarked->Add(folder.FullPath());
            continue;
        }
        what = folder.FullPath();
        Path::StripSlashes(what);
        return state == kWorkFolderUnreadable ? INSTALL_READ_FAILED : UPGRADE_BACKUP_BLOCKED;
    }
    return INSTALL_SUCCESS;
}

int Installation::TakeUpWorkFolders() {
    // Marked only once the folders were judged (LookAtEarlierWorkFolders):
    // no look of its own after the run began to change anything.
    for (int i = 0; i < ccdslFoldersToTakeUp.Length(); ++i) {
        const Path folder(ccdslFoldersToTakeUp.Item(i));
        if (MakeWorkFolder(folder)) continue;
        Path mark(folder);
        mark.Append(kWorkFolderMark);
        return NoteUnwritten(mark.FullPath());
    }
    ccdslFoldersToTakeUp.Clear();
    return INSTALL_SUCCESS;
}

bool Installation::MakeWorkFolder(const Path& folder) {
    String text(folder.FullPath());
    Path::StripSlashes(text);
    Path mark(text);
    mark.Append(kWorkFolderMark);
    if (!Path(text).CreateDirectories()) return false;
    const int marked = PathPresence(mark);
    if (marked != 0) return marked > 0;
    FILE* f = win::fopen(mark, "wb");
    if (f == nullptr) return false;
    const size_t length = sizeof kWorkFolderMarkText - 1;
    const bool written = win::fwrite(kWorkFolderMarkText, 1, length, f) == length;
    // A mark that cannot be closed may not be on the disk.
    return win::fclose(f) == 0 && written;
}

bool Installation::DeleteWorkFolder(const char* path) {
    String text(path);
    Path::StripSlashes(text);
    DynStringList keep;
    keep.Add(kWorkFolderMark);
    DeleteTree(text, keep);
    // The mark goes last, and only from a folder that holds nothing else:
    // what stays of the folder stays the setup's.
    Path mark(text);
    mark.Append(kWorkFolderMark);
    Path pattern(text);
    pattern.Append("*");
    win::WIN32_FIND_DATAA data;
    win::HANDLE find = FileFindFirst(pattern, &data);
    if (find == win::INVALID_HANDLE_VALUE) return PathPresence(text) == 0;
    bool others = false;
    do {
        const char* name = FileFindName(&data);
        others = std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && win::_stricmp(name, kWorkFolderMark) != 0;
    } while (!others && FileFindNext(find, &data));
    FileFindClose(find);
    if (others) return false;
    if (PathPresence(mark) > 0) {
        if (!PathIsWritable(mark)) MakeWritable(mark);
        win::remove(mark);
    }
    // A directory cannot be opened for appending, and the attempt would
    // make a file where a missing one was.
    MakeWritable(text);
    win::_rmdir(text);
    return PathPresence(text) == 0;
}

bool Installation::IsSetupLeftover(const char* name) {
    if (name == nullptr) return false;
    auto isCopy = [name](const char* file) {
        const size_t length = std::strlen(file);
        return win::_strnicmp(name, file, length) == 0 && win::_stricmp(name + length, kCopySuffix) == 0;
    };
    for (const char* file : kCatalogueNames)
        if (isCopy(file)) return true;
    for (const char* file : kCopiedFiles)
        if (isCopy(file)) return true;
    for (const char* file : kSavedFiles)
        if (IsIniSaveTemporary(name, file)) return true;
    return false;
}

void Installation::DeleteSetupLeftovers(const Path& directory) {
    String text(directory.FullPath());
    Path::StripSlashes(text);
    if (text.Length() == 0) return;
    Path pattern(text);
    pattern.Append("*");
    DynStringList leftovers;
    win::WIN32_FIND_DATAA data;
    win::HANDLE find = FileFindFirst(pattern, &data);
    if (find == win::INVALID_HANDLE_VALUE) return;
    do {
        const char* name = FileFindName(&data);
        if (!(data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) && IsSetupLeftover(name)) leftovers.Add(name);
    } while (FileFindNext(find, &data));
    FileFindClose(find);
    for (int i = 0; i < leftovers.Length(); ++i) {
        Path file(text);
        file.Append(leftovers.Item(i));
        if (!PathIsWritable(file)) MakeWritable(file);
        win::remove(file);
        if (PathPresence(file) != 0) LogPrintf("Unable to delete %s;Failure\n", file.FullPath());
    }
}
