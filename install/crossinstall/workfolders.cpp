// The setup's working folders in an install directory and the leftovers of
// its writes there.
//
// "safety" (the earlier installation's backup) and "upgrade" (upgrade.ini
// and the files the move rules set aside) are the setup's only where it made
// them, and a name proves nothing: a user may keep folders of those names.
// So every one the setup makes gets its mark (kWorkFolderMark) before
// anything else goes in, and the mark goes with the folder wherever the
// folder goes (a backup of the directory copies it, a removal deletes it).
// A folder that holds nothing is nobody's: a run killed between making a
// folder and marking it leaves one, and taking it loses nothing. Anything
// else without the mark is the user's, and no run writes into it, deletes it
// or counts it as the product's.
//
// Writes that replace a file in one step (an INI save, a finishing copy)
// write a temporary file beside it first; a run killed in between leaves
// that file, which is the setup's own and nobody reads.
#include <cstdio>
#include <cstring>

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
        const char* name = FileFindName(&data);
        held = std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 ? 1 : 0;
    } while (!held && FileFindNext(find, &data));
    FileFindClose(find);
    return held;
}

}  // namespace

int Installation::LookAtWorkFolder(const Path& folder) {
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
    return held ? kWorkFolderOthers : kWorkFolderOwn;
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

bool Installation::MadeItsWorkFolders(const char* directory) const {
    return bUpgrade && (bZRKUpgrade || bUnfinishedUpgrade) && SamePath(directory, ccpOldTargetDir);
}

int Installation::CheckWorkFolders(const char* directory, String& what) {
    what = "";
    if (MadeItsWorkFolders(directory)) return INSTALL_SUCCESS;
    for (const char* name : kWorkFolders) {
        Path folder(directory);
        folder.Append(name);
        const int state = LookAtWorkFolder(folder);
        if (state == kWorkFolderAbsent || state == kWorkFolderOwn) continue;
        what = folder.FullPath();
        Path::StripSlashes(what);
        return state == kWorkFolderUnreadable ? INSTALL_READ_FAILED : UPGRADE_BACKUP_BLOCKED;
    }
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
