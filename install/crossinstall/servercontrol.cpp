// Server control, directory-tree operations and the upgrade rules of
// install.ini.
//
// Trees are walked as flat lists of relative names ("conf/", "conf/a.ini"):
// listing a subdirectory appends its entries to the list being walked, so
// one index loop visits a whole tree breadth first, and walking the list
// backwards deletes every entry before the directory that holds it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/ini.h"
#include "common/path.h"
#include "common/pathguard.h"
#include "common/progress.h"
#include "common/sysutil.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

const char kNoFiles[] = "__no_files__";
// How long a tree copy's move over a file waits while another process holds
// the file open.
const int kCopyReplaceMs = 5000;

bool IsDots(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

bool EndsInSeparator(const char* text) {
    size_t n = std::strlen(text);
    return n > 0 && (text[n - 1] == '/' || text[n - 1] == '\\');
}

// The directory joined with a relative entry, without a trailing separator
// (the runtime's calls refuse "dir\" for some operations).
Path Under(const Path& directory, const char* entry) {
    Path joined(directory);
    joined.Append(entry);
    String text(joined.FullPath());
    Path::StripSlashes(text);
    return Path(text);
}

// The full path of a Windows path without trailing separators, for
// comparisons; empty when it cannot be formed.
String FullPathOf(const char* path) {
    char buffer[win::MAX_PATH];
    if (path == nullptr || path[0] == '\0' || win::_fullpath(buffer, path, sizeof buffer) == nullptr) return String();
    String full(buffer);
    Path::StripSlashes(full);
    return full;
}

// True when the path is the place or lies below it.
bool IsAtOrBelow(const char* path, const char* place) {
    String full = FullPathOf(path);
    String base = FullPathOf(place);
    const uint32_t n = base.Length();
    return n > 0 && full.Length() >= n && win::_strnicmp(full, base, n) == 0 && (full.Length() == n || full[n] == '\\');
}

// An entry must lie inside the directory, and outside the run's own backup
// and upgrade directories: a rule there would delete the backup just made or
// move the upgrade directory into itself.
bool AcceptEntry(Installation& inst, const Path& directory, const char* entry, const Path& upgradeDirectory) {
    if (!Installation::IsEntryInside(directory, entry)) {
        inst.LogPrintf("The upgrade rule entry \"%s\" does not lie inside %s.  Skipping ...\n", entry,
                       directory.FullPath());
        return false;
    }
    const Path place = Under(directory, entry);
    const Path reserved[] = {Under(directory, "safety"), Under(directory, "upgrade"), upgradeDirectory};
    for (const Path& own : reserved) {
        if (own.Length() == 0 || !IsAtOrBelow(place, own)) continue;
        inst.LogPrintf("The upgrade rule entry \"%s\" names the upgrade's own %s.  Skipping ...\n", entry,
                       own.FullPath());
        return false;
    }
    return true;
}

// The entries of one list of the earlier version's rules section; false
// when that version has no rules or the list names nothing.
bool ReadRuleList(const Installation& inst, const char* key, DynStringList& out) {
    const char* version = inst.GetPreviousVersion();
    if (version == nullptr) return false;
    String section;
    ProfileGetStringObj("tsy_upgrade_rules", version, "__no_rule__", section, inst.GetInstallIniPath());
    if (section.Length() == 0 || win::_stricmp(section, "__no_rule__") == 0) return false;
    ProfileGetList(section, key, kNoFiles, out, inst.GetInstallIniPath());
    if (out.Length() == 0) return false;
    if (out.Length() == 1 && (out.Item(0)[0] == '\0' || win::_stricmp(out.Item(0), kNoFiles) == 0)) return false;
    return true;
}

// Copies a file onto the target whole or not at all (CopyFileWhole): a
// failed copy leaves the target as it was, so a backup holds whole copies
// and a restore puts only whole files back. A read-only target (a restore
// over the installation it was taken from) stays read-only.
bool CopyOver(const Path& source, const Path& target) {
    const bool readOnly = target.Exists() && !PathIsWritable(target);
    const bool copied = CopyFileWhole(source, target, kCopySuffix, win::TimeoutMs(kCopyReplaceMs)) == LIB_OK;
    if (readOnly) win::_chmod(target, win::_S_IREAD);
    return copied;
}

// The remove and settings rules delete files that a failed backup may not
// hold: after one they are skipped.
bool BackupAllowsDeleting(Installation& inst, const char* rules) {
    const int backup = inst.GetBackupResult();
    if (backup == 0 || backup == INSTALL_SUCCESS) return true;
    inst.LogPrintf("The backup of the previous installation failed;The %s rules are skipped.\n", rules);
    return false;
}

// The names of a list once each, in the order in which the machine lists a
// directory's entries: by their names (a directory's without its "/")
// compared in upper case, then as they are spelled.
std::vector<std::string> InListingOrder(const DynStringList& names) {
    auto key = [](std::string name) {
        if (!name.empty() && name.back() == '/') name.pop_back();
        return name;
    };
    auto upper = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    std::vector<std::string> sorted;
    for (int i = 0; i < names.Length(); ++i) sorted.push_back(names.Item(i));
    std::sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
        const std::string ua = upper(key(a)), ub = upper(key(b));
        return ua != ub ? ua < ub : key(a) < key(b);
    });
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

}  // namespace

// ---------------------------------------------------------------------------
// Path guards

bool Installation::SamePath(const char* a, const char* b) {
    String fa = FullPathOf(a);
    String fb = FullPathOf(b);
    return fa.Length() > 0 && fb.Length() > 0 && win::_stricmp(fa, fb) == 0;
}

// The guard of the entries of install.ini (upgrade rules, uninstall files):
// an entry must name a place strictly inside the directory. The common
// guard refuses an empty or rooted entry, a drive or stream and a ".."
// component; the machine's full path then refuses what resolves to the
// directory itself ("." and "...") or cannot be resolved (devices).
bool Installation::IsEntryInside(const Path& directory, const char* entry) {
    if (!PathStaysInside(entry)) return false;
    String base = FullPathOf(directory);
    String full = FullPathOf(Under(directory, entry));
    const uint32_t n = base.Length();
    return n > 0 && full.Length() > n + 1 && win::_strnicmp(full, base, n) == 0 && full[n] == '\\';
}

// ---------------------------------------------------------------------------
// Server control

void Installation::ControlServer(const char* action, const Path& directory) {
    ControlServer(action, directory, iPreviousMajor);
}

void Installation::ControlServer(const char* action, const Path& directory, int major) {
    static const struct {
        const char* action;
        const char* word;
    } kActions[] = {
        {"-install", " install"},
        {"-remove", " uninstall"},
        {"-start", " start"},
        {"-stop", " stop"},
    };
    const char* word = nullptr;
    for (const auto& a : kActions)
        if (action != nullptr && win::_stricmp(action, a.action) == 0) word = a.word;
    if (word == nullptr || directory.Length() == 0) return;

    Path previous;
    previous.SetCurrentDir();
    if (win::_chdir(directory) != 0) return;
    // Only the program of the directory just entered: never one of the
    // directory the run was in.
    if (ServerExists(".")) {
        String command(".\\kxtessald.exe");
        if (major > 6) command.Append(" -k");
        command.Append(word);
        LaunchProcess(command, 1);
        if (win::_stricmp(action, "-stop") == 0) bServerStopped = 1;
        if (win::_stricmp(action, "-start") == 0) bServerStopped = 0;
    }
    win::_chdir(previous);
}

// ---------------------------------------------------------------------------
// Tree operations

namespace {

// 1 when the directory holds an entry that `counts` (name, full path)
// counts: 1 for one that counts, 0 for one it passes over, -1 when that
// cannot be told, which ends the walk with -1. 0 when it holds none; -1
// when it cannot be listed.
template <typename Counts>
int HoldsCounted(const Path& directory, Counts counts) {
    Path pattern(directory);
    pattern.Append("*");
    win::WIN32_FIND_DATAA data;
    win::HANDLE find = FileFindFirst(pattern, &data);
    // Only a drive's root lists nothing, not even "." and "..", when empty.
    if (find == win::INVALID_HANDLE_VALUE) return win::GetLastError() == win::ERROR_FILE_NOT_FOUND ? 0 : -1;
    int held = 0;
    do {
        const char* name = FileFindName(&data);
        if (IsDots(name)) continue;
        Path entry(directory);
        entry.Append(name);
        held = counts(name, entry);
    } while (!held && FileFindNext(find, &data));
    FileFindClose(find);
    return held;
}

}  // namespace

int Installation::IsDirectoryEmpty(const Path& directory) { return HoldsItems(directory) == 1 ? 0 : 1; }

int Installation::HoldsItems(const Path& directory) {
    return HoldsCounted(directory, [](const char*, const Path&) { return 1; });
}

int Installation::HoldsOtherItems(const Path& directory, const DynStringList& own) const {
    return HoldsCounted(directory, [this, &directory, &own](const char* name, const Path& entry) {
        if (IsWorkFolderOf(directory, entry)) {
            const int state = LookAtWorkFolder(entry);
            return state == kWorkFolderUnreadable ? -1 : state == kWorkFolderOwn ? 0 : 1;
        }
        if (IsSetupLeftover(name)) return 0;
        for (int i = 0; i < own.Length(); ++i)
            if (SamePath(own.Item(i), entry)) return 0;
        return 1;
    });
}

void Installation::ListTree(const Path& directory, DynStringList& list, const char* prefix) {
    Path pattern(directory);
    pattern.Append("*");
    win::WIN32_FIND_DATAA data;
    win::HANDLE find = FileFindFirst(pattern, &data);
    if (find == win::INVALID_HANDLE_VALUE) return;
    do {
        const char* name = FileFindName(&data);
        if (IsDots(name)) continue;
        String entry(prefix ? prefix : "");
        entry.Append(name);
        if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) entry.Append("/");
        if (entry.Length() == 0) SetupAssert("!EQI(ccsTmpPath.GetPointer(), \"\")", "installation", 1941);
        list.Add(entry);
    } while (FileFindNext(find, &data));
    FileFindClose(find);
}

void Installation::ListWholeTree(const Path& directory, DynStringList& list) {
    const int first = list.Length();
    ListTree(directory, list, nullptr);
    for (int i = first; i < list.Length(); ++i) {
        String entry(list.Item(i));
        if (EndsInSeparator(entry)) ListTree(Under(directory, entry), list, entry);
    }
}

void Installation::DeleteTree(const char* path, const DynStringList& keep) {
    if (path == nullptr || path[0] == '\0') return;
    Path root(path);
    // A look that fails is no absence: the walk finds what is there.
    if (PathPresence(root) == 0) return;
    DynStringList entries;
    ListTree(root, entries, nullptr);
    for (int i = 0; i < entries.Length(); ++i) {
        String entry(entries.Item(i));
        if (!EndsInSeparator(entry) || keep.Find(entry) >= 0) continue;
        ListTree(Under(root, entry), entries, entry);
    }
    for (int i = entries.Length() - 1; i >= 0; --i) {
        const char* entry = entries.Item(i);
        if (keep.Find(entry) >= 0) continue;
        Path target = Under(root, entry);
        MakeWritable(target);
        if (EndsInSeparator(entry))
            win::_rmdir(target);  // fails while it still holds kept entries
        else
            win::remove(target);
    }
}

void Installation::DeleteEntriesNotIn(const Path& directory, const Path& copy) {
    DynStringList entries;
    ListWholeTree(directory, entries);
    for (int i = entries.Length() - 1; i >= 0; --i) {
        const char* entry = entries.Item(i);
        const Path place = Under(directory, entry);
        if (IsAtOrBelow(place, copy) || IsAtOrBelow(copy, place) || Under(copy, entry).Exists()) continue;
        MakeWritable(place);
        if (EndsInSeparator(entry))
            win::_rmdir(place);
        else
            win::remove(place);
    }
}

int Installation::CopyTree(const char* source, const char* destination, ProgressInterface* progress) {
    if (source == nullptr || source[0] == '\0') return INSTALL_SUCCESS;
    Path from(source);
    // A source that cannot be looked at is no empty one: nothing is copied.
    const int present = PathPresence(from);
    if (present < 0) {
        LogPrintf("Unable to read %s;Failure\n", from.FullPath());
        return INSTALL_MAKE_DIR;
    }
    if (present == 0) return INSTALL_SUCCESS;
    Path to(destination ? destination : "");
    if (SamePath(from, to)) {
        LogText("The copy destination is its own source.\n");
        return INSTALL_MAKE_DIR;
    }
    DynStringList entries;
    ListTree(from, entries, nullptr);
    if (to.Length() == 0 || !to.CreateDirectories()) {
        LogText("Unable to create destination directory.\n");
        if (to.Length() > 0) LogPrintf("Unable to create directory %s.\n", to.FullPath());
        return INSTALL_MAKE_DIR;
    }
    if (progress) {
        const int weight = 100;
        progress->SetStages(&weight, 1);
        progress->SetStageLength(entries.Length());
    }
    int result = INSTALL_SUCCESS;
    for (int i = 0; i < entries.Length(); ++i) {
        String entry(entries.Item(i));
        Path sourcePath = Under(from, entry);
        Path targetPath = Under(to, entry);
        // The mark at the top of a working folder labels the folder, not
        // what it holds: a restore from the backup does not spread it.
        if (win::_stricmp(entry, kWorkFolderMark) == 0) {
            if (progress) progress->Advance(1);
            continue;
        }
        if (EndsInSeparator(entry)) {
            // A destination inside the source is not copied into itself.
            if (!SamePath(sourcePath, to)) {
                if (targetPath.CreateDirectories()) {
                    ListTree(sourcePath, entries, entry);
                    if (progress) progress->SetStageLength(entries.Length());
                } else {
                    LogPrintf("Unable to create directory %s.\n", targetPath.FullPath());
                    result = INSTALL_MAKE_DIR;
                }
            }
        } else if (!CopyOver(sourcePath, targetPath)) {
            LogPrintf("Unable to copy %s to %s.\n", sourcePath.FullPath(), targetPath.FullPath());
            result = INSTALL_MAKE_DIR;
        }
        if (progress) progress->Advance(1);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Upgrade rules

int Installation::ApplyMoveRules(const Path& directory) {
    DynStringList moves;
    if (!ReadRuleList(*this, "move", moves)) return INSTALL_SUCCESS;
    if (ccpUpgradeDirectory.Length() == 0) {
        LogText("There is no upgrade directory; no file is moved.\n");
        return INSTALL_SUCCESS;
    }
    // The entries recorded in upgrade.ini, saved together once every file
    // is moved: a kill before that leaves the moved files where the next
    // run finds them (below).
    std::vector<std::string> keys;
    std::vector<std::string> targets;
    // The list grows while it is walked: a directory's entries join it.
    for (int i = 0; i < moves.Length(); ++i) {
        String entry(moves.Item(i));
        if (!AcceptEntry(*this, directory, entry, ccpUpgradeDirectory)) continue;
        Path source = Under(directory, entry);
        Path target = Under(ccpUpgradeDirectory, entry);
        // A look that fails tells neither a directory nor a file: nothing
        // is moved, as when the move fails.
        bool isDirectory = false;
        const int present = PathPresence(source, &isDirectory);
        if (present < 0) {
            LogPrintf("The file move %s to %s failed.  Continuing ...\n", source.FullPath(), target.FullPath());
            continue;
        }
        // An unfinished upgrade's earlier run may have moved some of a
        // directory's files already: the directory lists them from both
        // places, in the order in which it listed them whole.
        if (isDirectory) {
            target.CreateDirectories();
            String prefix(entry);
            if (!EndsInSeparator(prefix)) prefix.Append("/");
            if (!bUnfinishedUpgrade) {
                ListTree(source, moves, prefix);
                continue;
            }
            DynStringList entries;
            ListTree(source, entries, prefix);
            ListTree(target, entries, prefix);
            for (const std::string& name : InListingOrder(entries)) moves.Add(name.c_str());
            continue;
        }
        // An unfinished upgrade's earlier run moved it already (and may have
        // been stopped before it recorded the move).
        const bool movedBefore = bUnfinishedUpgrade && present == 0 && target.Exists();
        if (!movedBefore) {
            String parent(target.Drive());
            parent.Append(target.Directory());
            Path(parent).CreateDirectories();
            if (win::rename(source, target) != 0) {
                LogPrintf("The file move %s to %s failed.  Continuing ...\n", source.FullPath(), target.FullPath());
                continue;
            }
        }
        char key[32];
        std::snprintf(key, sizeof key, "file%d", i);
        keys.push_back(key);
        targets.push_back(target.FullPath());
        ccdslMovedFrom.Add(source);
        ccdslMovedTo.Add(target);
        if (movedBefore)
            LogPrintf("The file %s was moved to %s before.  Continuing ...\n", source.FullPath(), target.FullPath());
        else
            LogPrintf("The file move %s to %s succeeded.  Continuing ...\n", source.FullPath(), target.FullPath());
    }
    std::vector<ProfileChange> changes;
    for (size_t i = 0; i < keys.size(); ++i) changes.push_back({"moved files", keys[i].c_str(), targets[i].c_str()});
    if (changes.empty() ||
        ProfileSaveChecked(ccpUpgradeIni, changes.data(), static_cast<int>(changes.size())) == 1)
        return INSTALL_SUCCESS;
    return NoteUnwritten(ccpUpgradeIni.FullPath());
}

void Installation::ApplyRemoveRules(const Path& directory) {
    DynStringList removals;
    if (!ReadRuleList(*this, "remove", removals) || !BackupAllowsDeleting(*this, "remove")) return;
    const DynStringList keepNothing;
    for (int i = 0; i < removals.Length(); ++i) {
        const char* entry = removals.Item(i);
        if (!AcceptEntry(*this, directory, entry, ccpUpgradeDirectory)) continue;
        Path target = Under(directory, entry);
        // A look that fails tells neither: both deletions are tried.
        bool isDirectory = false;
        const int present = PathPresence(target, &isDirectory);
        if (present == 0) continue;
        MakeWritable(target);
        if (present < 0 || isDirectory) {
            DeleteTree(target, keepNothing);
            MakeWritable(target);
            win::_rmdir(target);
        }
        if (present < 0 || !isDirectory) win::remove(target);
    }
}

void Installation::ApplySettingsRules(const Path& directory) {
    DynStringList settings;
    if (!ReadRuleList(*this, "settings", settings) || !BackupAllowsDeleting(*this, "settings")) return;
    for (int i = 0; i < settings.Length(); ++i) {
        const char* entry = settings.Item(i);
        if (!AcceptEntry(*this, directory, entry, ccpUpgradeDirectory)) continue;
        Path target = Under(directory, entry);
        // A look that fails tells neither: both deletions are tried (a
        // directory only when empty).
        bool isDirectory = false;
        const int present = PathPresence(target, &isDirectory);
        if (present == 0) continue;
        MakeWritable(target);
        if ((present < 0 || !isDirectory) && win::remove(target) == 0) ForgetHttpdBytes(target);
        if ((present < 0 || isDirectory) && IsDirectoryEmpty(target)) win::_rmdir(target);
    }
}
