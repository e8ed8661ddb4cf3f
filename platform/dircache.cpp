// The names of host directories, cached for path resolution and kept true by
// the kernel's change notes (see dircache.h for the rules).
#include "platform/dircache.h"

#include <dirent.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/fastpaths.h"
#include "platform/winhost.h"

namespace win {
namespace host {

namespace {

// Notes on the names in a directory, and those on the settings file itself.
constexpr uint32_t kNameNotes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kFileNotes = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// Directories cached at most: each holds a watch, and the watches of all the
// user's processes come from one limited supply (max_user_watches). A walk
// over more looks up the rest on the host.
constexpr size_t kMostDirectories = 8192;

// The notes are read into a buffer of this size; a read that leaves room for
// the longest note has emptied the queue, so one read answers "no change".
constexpr size_t kBuffer = 64 * 1024;
constexpr size_t kLongestNote = sizeof(struct inotify_event) + NAME_MAX + 1;

// Counts forks: a child shares its parent's notes (one open description), so
// it must not read them; it starts over with notes of its own.
std::atomic<unsigned> g_forks{0};
void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

// File systems that report every change of their directories to watchers,
// whichever process makes it; network and pseudo file systems do not.
bool Notifies(const std::string& path) {
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: return true;
    default: return false;
    }
}

unsigned char TypeOf(mode_t mode) {
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISLNK(mode)) return DT_LNK;
    if (S_ISFIFO(mode)) return DT_FIFO;
    if (S_ISSOCK(mode)) return DT_SOCK;
    if (S_ISCHR(mode)) return DT_CHR;
    if (S_ISBLK(mode)) return DT_BLK;
    return DT_UNKNOWN;
}

std::string Join(const std::string& dir, const std::string& name) {
    return (dir == "/" ? std::string() : dir) + "/" + name;
}

}  // namespace

struct DirCache::Entry {
    std::string name;
    unsigned char type;  // DT_*
};

struct DirCache::Node {
    int wd = -1;
    bool complete = false;                              // names holds every entry, not only those met
    std::unordered_multimap<std::string, Entry> names;  // by Lower(name)
};

DirCache::DirCache()
    : fd_(-1), failed_(false), forks_(0), settingsDirWd_(-1), settingsFileWd_(-1), settingsChanged_(true) {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, CountFork); });
    forks_ = g_forks.load(std::memory_order_relaxed);
}

DirCache::~DirCache() {
    if (fd_ >= 0) ::close(fd_);
}

void DirCache::Clear() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    failed_ = false;
    index_.clear();
    nodes_.clear();
    paths_.clear();
    settingsDirWd_ = settingsFileWd_ = -1;
    settingsChanged_ = true;
}

bool DirCache::Open() {
    if (failed_) return false;
    if (!FastPathOn(FastPath::DirectoryCache)) {
        failed_ = true;  // switched off: as if no notes could be had
        return false;
    }
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        failed_ = true;  // not retried: every use would pay for the attempt
        return false;
    }
    buffer_.resize(kBuffer);
    return true;
}

bool DirCache::Sync() {
    int saved = errno;
    unsigned forks = g_forks.load(std::memory_order_relaxed);
    if (forks != forks_) {
        // Only this process's copy of the descriptor goes; the parent keeps
        // its notes and watches.
        Clear();
        forks_ = forks;
    }
    if (fd_ < 0 && !Open()) {
        errno = saved;
        return false;
    }
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) Clear();
            break;
        }
        for (ssize_t off = 0; off < n && fd_ >= 0;) {
            const auto* note = reinterpret_cast<const struct inotify_event*>(buffer_.data() + off);
            Apply(note->wd, note->mask, note->len ? note->name : nullptr);
            off += static_cast<ssize_t>(sizeof(struct inotify_event) + note->len);
        }
        if (fd_ < 0 || buffer_.size() - static_cast<size_t>(n) >= kLongestNote) break;
    }
    bool ok = fd_ >= 0 || Open();
    errno = saved;
    return ok;
}

void DirCache::Apply(int wd, uint32_t mask, const char* name) {
    if (mask & IN_Q_OVERFLOW) {
        // Notes were lost: nothing cached can be trusted.
        Clear();
        return;
    }
    if (wd == settingsFileWd_) {
        settingsChanged_ = true;
        if (mask & IN_IGNORED) settingsFileWd_ = -1;
    }
    if (wd == settingsDirWd_) {
        if ((mask & kGone) || (name && settingsName_ == name)) settingsChanged_ = true;
        if (mask & IN_IGNORED) settingsDirWd_ = -1;
    }
    auto it = paths_.find(wd);
    if (it == paths_.end()) return;
    if (mask & kGone) {
        std::vector<std::string> paths = it->second;  // dropping changes the list
        for (const std::string& p : paths) DropTree(p);
        return;
    }
    if (!(mask & kNameChanges) || !name || !*name) return;
    // Only a directory's name drops entries (and so changes the list): the
    // usual note, a file's, reads the list in place.
    std::vector<std::string> copy;
    const std::vector<std::string>& paths = (mask & IN_ISDIR) ? (copy = it->second) : it->second;
    std::string folded = Lower(name);
    for (const std::string& p : paths) {
        auto n = index_.find(p);
        if (n == index_.end()) continue;
        Node& node = *n->second;
        auto range = node.names.equal_range(folded);
        auto exact = node.names.end();
        for (auto e = range.first; e != range.second; ++e)
            if (e->second.name == name) {
                exact = e;
                break;
            }
        // A name made again (this process's own create entered it already)
        // keeps its entry, with the type the note gives.
        const auto type = static_cast<unsigned char>((mask & IN_ISDIR) ? DT_DIR : DT_UNKNOWN);
        if (!(mask & (IN_CREATE | IN_MOVED_TO))) {
            if (exact != node.names.end()) node.names.erase(exact);
        } else if (exact != node.names.end()) {
            exact->second.type = type;
        } else {
            node.names.emplace(folded, Entry{name, type});
        }
        // A directory cached under the name is another one now, or none; only
        // directories have entries, and one goes with a note of its own.
        if (mask & IN_ISDIR) DropTree(Join(p, name));
    }
}

void DirCache::DropTree(const std::string& path) {
    auto it = nodes_.find(path);
    if (it != nodes_.end()) {
        int wd = it->second->wd;
        index_.erase(path);
        nodes_.erase(it);
        Forget(path, wd);
    }
    std::string prefix = path == "/" ? path : path + "/";
    it = nodes_.lower_bound(prefix);
    while (it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
        std::string p = it->first;
        int wd = it->second->wd;
        index_.erase(p);
        it = nodes_.erase(it);
        Forget(p, wd);
        it = nodes_.lower_bound(prefix);
    }
}

void DirCache::Forget(const std::string& path, int wd) {
    auto it = paths_.find(wd);
    if (it == paths_.end()) return;
    std::vector<std::string>& list = it->second;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == path) {
            list.erase(list.begin() + static_cast<long>(i));
            break;
        }
    if (!list.empty()) return;
    paths_.erase(it);
    if (wd != settingsDirWd_ && wd != settingsFileWd_ && fd_ >= 0) ::inotify_rm_watch(fd_, wd);
}

bool DirCache::WatchSettings(const std::string& dir, const std::string& name) {
    settingsChanged_ = true;
    if (fd_ < 0 || !Notifies(dir)) return false;
    settingsName_ = name;
    int dirWd = ::inotify_add_watch(fd_, dir.c_str(), kNameNotes | IN_ONLYDIR | IN_MASK_ADD);
    int fileWd = dirWd < 0 ? -1 : ::inotify_add_watch(fd_, Join(dir, name).c_str(), kFileNotes | IN_MASK_ADD);
    if (settingsDirWd_ >= 0 && settingsDirWd_ != dirWd && paths_.count(settingsDirWd_) == 0)
        ::inotify_rm_watch(fd_, settingsDirWd_);
    if (settingsFileWd_ >= 0 && settingsFileWd_ != fileWd) ::inotify_rm_watch(fd_, settingsFileWd_);
    settingsDirWd_ = dirWd;
    settingsFileWd_ = fileWd;
    if (dirWd < 0 || fileWd < 0) return false;
    settingsChanged_ = false;
    return true;
}

DirCache::Node* DirCache::Directory(const std::string& path) {
    if (fd_ < 0) return nullptr;
    auto it = index_.find(path);
    if (it != index_.end()) return it->second;
    if (nodes_.size() >= kMostDirectories || !Notifies(path)) return nullptr;
    // Not through a link: its target can change without a note here.
    int wd = ::inotify_add_watch(fd_, path.c_str(), kNameNotes | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD);
    if (wd < 0) return nullptr;
    std::unique_ptr<Node> node(new Node);
    node->wd = wd;
    Node* made = node.get();
    nodes_.emplace(path, std::move(node));
    index_.emplace(path, made);
    paths_[wd].push_back(path);
    return made;
}

bool DirCache::Scan(Node& node, const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return false;
    node.names.clear();
    bool ok = true;
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        node.names.emplace(Lower(e->d_name), Entry{e->d_name, e->d_type});
    }
    ::closedir(d);
    node.complete = ok;
    if (!ok) node.names.clear();
    return ok;
}

DirCache::Lookup DirCache::Find(Node& node, const std::string& dir, const std::string& name, bool typed) {
    Lookup r;
    std::string folded = Lower(name);
    for (;;) {
        Entry* exact = nullptr;
        Entry* least = nullptr;
        auto range = node.names.equal_range(folded);
        for (auto e = range.first; e != range.second; ++e) {
            if (e->second.name == name) exact = &e->second;
            if (!least || e->second.name < least->name) least = &e->second;
        }
        Entry* hit = exact ? exact : node.complete ? least : nullptr;
        if (!hit && !node.complete) {
            // Not met yet: the exact name on the host, else every name.
            struct stat st;
            if (::lstat(Join(dir, name).c_str(), &st) == 0) {
                hit = &node.names.emplace(folded, Entry{name, TypeOf(st.st_mode)})->second;
            } else if (errno == ENOENT && Scan(node, dir)) {
                continue;
            } else {
                return r;
            }
        }
        if (!hit) {
            r.found = Found::Missing;
            return r;
        }
        if (typed && hit->type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat(Join(dir, hit->name).c_str(), &st) != 0) return r;
            hit->type = TypeOf(st.st_mode);
        }
        r.found = Found::Name;
        r.name = hit->name;
        r.type = hit->type;
        return r;
    }
}

}  // namespace host
}  // namespace win
