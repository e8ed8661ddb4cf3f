// Internal to the platform layer: the names of host directories, cached per
// process for path resolution, and the change notes that keep them true.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace win {
namespace host {

// Every directory a resolution looks into gets a cache entry: the names found
// in it so far (or all of them once a name had to be matched without regard
// to case), each with its type. Entries are valid exactly as long as the
// kernel's change notes (inotify) for their directories have been applied:
// every use first applies the notes that have arrived (one read when none
// did), and a note arrives before the call that made the change returns, in
// any process. So another process's create, delete or rename is seen by the
// next resolution, with no clock tick in which a change could hide (as a
// change time could), and this process's own changes update the entries in
// the same way, without a rescan.
//
// Invalidation: a name created, deleted or renamed in a directory changes its
// entry, and when the name is a directory's, drops the entries of that
// directory and those under it; a watched directory deleted or moved drops
// its entries; a lost note (queue overflow) drops everything. A forked child
// starts with none (the notes are its parent's). Only
// directories on local file systems that report every change are cached;
// links, other file systems and directories that cannot be watched are looked
// up on the host every time. The directories above a drive's own directory
// are taken as fixed while the process runs.
//
// WIN_NO_DIRCACHE (fastpaths.h) turns the cache off: every component is
// then looked up on the host, and the settings file checked on every use.
//
// Not thread-safe: the caller serialises (the machine's lock).
class DirCache {
public:
    DirCache();
    ~DirCache();
    DirCache(const DirCache&) = delete;
    DirCache& operator=(const DirCache&) = delete;

    // Applies the notes that have arrived. False when this process has no
    // notes (none could be set up): nothing is cached then.
    bool Sync();

    // Watches a settings file (name in dir) and the names of its directory.
    // False when either cannot be watched (the caller checks the file on
    // every use then). Clears SettingsChanged.
    bool WatchSettings(const std::string& dir, const std::string& name);
    // True when the settings file may have changed since WatchSettings (or
    // when it is not watched).
    bool SettingsChanged() const { return settingsChanged_; }

    struct Node;
    // The entry of path when it is a cached directory (entered now when it is
    // a directory that can be cached); null when it is not known to be one
    // (the caller asks the host). Valid until the next Sync or Clear.
    Node* Directory(const std::string& path);

    enum class Found { Name, Missing, Unknown };
    struct Lookup {
        Found found = Found::Unknown;
        std::string name;        // the entry's own spelling (Found::Name)
        unsigned char type = 0;  // DT_* of the entry; DT_UNKNOWN unless typed
    };
    // Looks up name in the cached directory dir (its entry node, from
    // Directory) as resolution does: the exact name first, else the least (by
    // byte order) entry equal to it without regard to ASCII case. typed asks
    // for the entry's type (an lstat when it is not known). Found::Unknown
    // when the host could not answer: the caller looks on the host.
    Lookup Find(Node& node, const std::string& dir, const std::string& name, bool typed);

    // Forgets every entry and watch (a machine reset).
    void Clear();

private:
    struct Entry;

    bool Open();
    // Reads a whole directory into the node: false when it cannot be read.
    bool Scan(Node& node, const std::string& path);
    void Apply(int wd, uint32_t mask, const char* name);
    // Drops the entry of path and every entry under it.
    void DropTree(const std::string& path);
    void Forget(const std::string& path, int wd);

    int fd_;
    bool failed_;                                         // no notes could be had: not tried again until Clear
    unsigned forks_;                                      // the fork count the notes belong to (a child starts over)
    std::map<std::string, std::unique_ptr<Node>> nodes_;  // by host path, in order for DropTree
    std::unordered_map<std::string, Node*> index_;        // the same, for look-ups
    std::unordered_map<int, std::vector<std::string>> paths_;  // watch -> paths
    int settingsDirWd_;
    int settingsFileWd_;
    std::string settingsName_;
    bool settingsChanged_;
    std::vector<char> buffer_;
};

}  // namespace host
}  // namespace win
