// The Windows runtime's descriptor, stream, file and time calls.
#include "platform/wincrt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/winhost.h"

namespace win {

namespace host {
namespace {

// Runtime state for one descriptor. text turns on CR LF translation in _read and _write; ahead
// keeps the byte that _read took while looking past a trailing CR, when it could not seek back.
struct FdInfo {
    bool used = false;  // registered
    bool text = false;
    bool hasAhead = false;  // a byte read ahead on a descriptor that cannot seek
    char ahead = 0;
};

// The registered descriptors, by number: descriptors are small numbers,
// reused as soon as they are closed, so a table indexed by them stays small
// and registering one costs no allocation.
class FdTable {
public:
    // The descriptor's entry; null when it is not registered.
    FdInfo* Find(int fd) {
        if (fd < 0 || static_cast<size_t>(fd) >= infos_.size() || !infos_[static_cast<size_t>(fd)].used) return nullptr;
        return &infos_[static_cast<size_t>(fd)];
    }
    // The descriptor's entry, registered now when it was not.
    FdInfo& At(int fd) {
        static FdInfo none;
        // A negative descriptor gets a freshly reset static entry, so writes through it change no
        // real entry.
        if (fd < 0) return none = FdInfo();
        // Grows the table to fd + 1 entries: registering descriptor 7 in an empty table makes 8.
        if (static_cast<size_t>(fd) >= infos_.size()) infos_.resize(static_cast<size_t>(fd) + 1);
        FdInfo& info = infos_[static_cast<size_t>(fd)];
        info.used = true;
        return info;
    }
    void Erase(int fd) {
        if (fd >= 0 && static_cast<size_t>(fd) < infos_.size()) infos_[static_cast<size_t>(fd)] = FdInfo();
    }

private:
    std::vector<FdInfo> infos_;
};

std::mutex& FdMutex() {
    // The mutex and the table are allocated once and never freed, so they stay usable while static
    // destructors run at exit.
    static std::mutex* m = new std::mutex;
    return *m;
}
FdTable& Fds() {
    static FdTable* t = new FdTable;
    return *t;
}

}  // namespace

void RegisterFd(int fd, bool text, bool /*append*/) {
    std::lock_guard<std::mutex> lock(FdMutex());
    FdInfo& info = Fds().At(fd);
    // A reused descriptor number must not inherit the old entry's read-ahead byte, so the whole
    // entry is reset.
    info = FdInfo();
    info.used = true;
    info.text = text;
}

void UnregisterFd(int fd) {
    std::lock_guard<std::mutex> lock(FdMutex());
    Fds().Erase(fd);
}

namespace {

bool IsText(int fd) {
    std::lock_guard<std::mutex> lock(FdMutex());
    const FdInfo* info = Fds().Find(fd);
    return info && info->text;
}

ssize_t RawRead(int fd, void* buf, size_t n) {
    for (;;) {
        // Retries when a signal interrupts the call; any other failure returns -1 with errno set,
        // and 0 means end of file.
        ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// One read of file data through the seam: the count, or -1 with the errors set.
ssize_t SeamRead(int fd, void* buf, size_t n) {
    DropKeptShareLock();  // a pipe's writer may wait for it
    // A nonzero host error from the fault seam fails the read before any data is read.
    if (int e = Fault(testing::Op::Read)) {
        SetErr(WinErrorOf(e), e);
        return -1;
    }
    ssize_t r = RawRead(fd, buf, n);
    if (r < 0) SetErrFromHost(errno);
    return r;
}

// Fails a close through the seam after closing fd all the same: 0, or -1
// with the errors set.
int SeamClose(int fd) {
    // The fault seam is asked first, but the descriptor is closed in every case, so an injected
    // failure never leaves it open. A real close error wins over an injected one.
    int e = Fault(testing::Op::Close);
    if (::close(fd) != 0) {
        SetErrFromHost(errno);
        return -1;
    }
    if (e) {
        SetErr(WinErrorOf(e), e);
        return -1;
    }
    return 0;
}

// Writes everything through the seam; false with errno (Windows number) set.
bool RawWriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        if (int e = Fault(testing::Op::Write)) {
            // An injected ENOSPC reports ERROR_DISK_FULL; other errors go through WinErrorOf.
            SetErr(e == ENOSPC ? ERROR_DISK_FULL : WinErrorOf(e), e);
            return false;
        }
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 is reported as a full disk rather than retried, so the loop
            // cannot spin forever.
            SetErrFromHost(w == 0 ? ENOSPC : errno);
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string ToCrLf(const char* data, size_t n) {
    std::string out;
    // Reserves room for about one newline in every 16 bytes: 32 bytes reserve 36. Text with more
    // newlines just makes the string grow.
    out.reserve(n + n / 16 + 2);
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == '\n') out += '\r';
        out += data[i];
    }
    return out;
}

int ShareDeny(int shflag) {
    // Turns the sharing flag into a deny level: 3 denies read and write, 2 write, 1 read, 0
    // nothing. Any other flag gives -1, which OpenRuntime rejects.
    switch (shflag) {
    case _SH_DENYRW: return 3;
    case _SH_DENYWR: return 2;
    case _SH_DENYRD: return 1;
    case _SH_DENYNO: return 0;
    default: return -1;
    }
}

// Opens a runtime descriptor; answers the fd or -1.
int OpenRuntime(const char* path, int oflag, int shflag, int pmode) {
    int deny = ShareDeny(shflag);
    // The low two bits hold the access mode; the value 3 is not valid.
    int acc = oflag & 3;
    if (deny < 0 || acc == 3) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    PathInfo p;
    if (!Resolve(path, p)) return -1;
    // Roots and directories cannot be opened as files.
    if (p.isRoot || (p.exists && S_ISDIR(p.st.st_mode))) {
        SetErr(ERROR_ACCESS_DENIED, EACCES);
        return -1;
    }
    if (!p.exists) {
        // A missing file is created only with _O_CREAT and only when its parent directory exists;
        // otherwise SetNotFound reports it.
        if (!(oflag & _O_CREAT) || !p.parentExists) {
            SetNotFound(p);
            return -1;
        }
    } else if ((oflag & _O_CREAT) && (oflag & _O_EXCL)) {
        SetErr(ERROR_FILE_EXISTS, EEXIST);
        return -1;
    }
    int flags = acc == _O_RDONLY ? O_RDONLY : acc == _O_WRONLY ? O_WRONLY : O_RDWR;
    if (oflag & _O_APPEND) flags |= O_APPEND;
    if (oflag & _O_CREAT) flags |= O_CREAT;
    if ((oflag & _O_CREAT) && (oflag & _O_EXCL)) flags |= O_EXCL;
    // Truncation is ignored for read-only opens.
    bool trunc = (oflag & _O_TRUNC) && acc != _O_RDONLY;
    int fd = OpenShared(p, flags, deny, trunc, CreateMode(pmode & _S_IWRITE));
    if (fd < 0) return -1;
    // Every open without _O_BINARY is text, so text is the default.
    RegisterFd(fd, !(oflag & _O_BINARY), (oflag & _O_APPEND) != 0);
    return fd;
}

// Builds the runtime's mode bits from the host file's type. Directories are executable and
// readable. Regular files are readable, and executable when the extension is .exe, .com, .bat or
// .cmd. Anything not read-only is also writable.
uint16_t WinMode(const struct stat& st, const std::string& name) {
    unsigned m;
    if (S_ISDIR(st.st_mode)) {
        m = _S_IFDIR | _S_IEXEC | _S_IREAD;
    } else if (S_ISREG(st.st_mode)) {
        m = _S_IFREG | _S_IREAD;
        size_t dot = name.rfind('.');
        // The dot must lie in the last path component: "C:\A.B\FILE" has no extension because a
        // backslash follows the dot.
        if (dot != std::string::npos && name.find('\\', dot) == std::string::npos) {
            std::string ext = Lower(name.substr(dot));
            if (ext == ".exe" || ext == ".com" || ext == ".bat" || ext == ".cmd") m |= _S_IEXEC;
        }
    } else if (S_ISFIFO(st.st_mode)) {
        m = _S_IFIFO | _S_IREAD;
    } else {
        m = _S_IFCHR | _S_IREAD;
    }
    if (!IsReadOnly(st)) m |= _S_IWRITE;
    // Copies the owner bits to group and other, so owner bits 0600 become 0666.
    m |= (m & 0700) >> 3;
    m |= (m & 0700) >> 6;
    return static_cast<uint16_t>(m);
}

void FillStat(const struct stat& st, uint16_t mode, int drive, struct _stat* out) {
    std::memset(out, 0, sizeof *out);
    // Device and rdev both hold the drive number, with 0 for A.
    out->st_dev = out->st_rdev = static_cast<uint32_t>(drive);
    out->st_mode = mode;
    out->st_nlink = 1;
    // Directories report size 0, and the times below keep whole seconds only.
    out->st_size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    out->st_atim.tv_sec = st.st_atim.tv_sec;
    out->st_mtim.tv_sec = st.st_mtim.tv_sec;
    out->st_ctim.tv_sec = st.st_ctim.tv_sec;
}

// ---------------------------------------------------------------- streams

struct Stream {
    // The stream this cookie backs, set once fopencookie succeeds; StreamClose uses it as the key
    // to drop the map entry.
    FILE* fp = nullptr;
    int fd = -1;
    bool text = false;
    int pid = -1;  // the child of _popen
    // Text mode read buffer: raw bytes [rpos, rlen) at file offset rbase + rpos.
    std::vector<char> rbuf;
    size_t rpos = 0;
    size_t rlen = 0;
    int64_t rbase = 0;
};

std::mutex& StreamMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::map<FILE*, Stream*>& Streams() {
    // Maps each stream made here to its cookie, so _fileno and PidOfStream can find the descriptor
    // and the _popen child.
    static std::map<FILE*, Stream*>* m = new std::map<FILE*, Stream*>;
    return *m;
}

void ForgetOffset(Stream* s) {
#ifdef __GLIBC__
    // The C library keeps its own idea of the file offset; the descriptor's
    // offset differs from the bytes it saw (CR LF), so make it ask us.
    if (s->fp) s->fp->_offset = -1;
#else
    (void)s;
#endif
}

// Binary streams read straight from the descriptor with no buffering of their own.
ssize_t BinRead(void* c, char* buf, size_t size) {
    Stream* s = static_cast<Stream*>(c);
    ForgetOffset(s);
    return SeamRead(s->fd, buf, size);
}

ssize_t BinWrite(void* c, const char* buf, size_t size) {
    Stream* s = static_cast<Stream*>(c);
    ForgetOffset(s);
    // The C library wants 0, never a negative count, for a failed write.
    if (!RawWriteAll(s->fd, buf, size)) return 0;
    return static_cast<ssize_t>(size);
}

// Moves the descriptor and answers the new offset through *pos.
int BinSeek(void* c, off64_t* pos, int whence) {
    Stream* s = static_cast<Stream*>(c);
    off_t r = ::lseek(s->fd, *pos, whence);
    if (r < 0) {
        SetErrFromHost(errno);
        return -1;
    }
    *pos = r;
    return 0;
}

int StreamClose(void* c) {
    // Runs inside fclose, whose result is this one. It drops the map entry, unregisters the
    // descriptor, closes it and frees the cookie, so nothing may use s afterwards.
    Stream* s = static_cast<Stream*>(c);
    {
        std::lock_guard<std::mutex> lock(StreamMutex());
        Streams().erase(s->fp);
    }
    UnregisterFd(s->fd);
    int rc = SeamClose(s->fd);
    delete s;
    return rc;
}

// Drops buffered input, putting the descriptor back where the reader is.
bool DropReadBuffer(Stream* s) {
    if (s->rpos < s->rlen) {
        // Only unread bytes put the descriptor ahead of the reader. With rbase 100, rpos 10 and
        // rlen 50, the descriptor sits at 150 and is moved back to 110.
        if (::lseek(s->fd, s->rbase + static_cast<off_t>(s->rpos), SEEK_SET) < 0) {
            // When the seek fails the buffer is still emptied and false is returned.
            s->rpos = s->rlen = 0;
            return false;
        }
    }
    s->rpos = s->rlen = 0;
    return true;
}

bool Refill(Stream* s, size_t keep) {
    // keep bytes from rpos stay at the front.
    if (s->rbuf.empty()) s->rbuf.resize(8192);
    if (keep) std::memmove(s->rbuf.data(), s->rbuf.data() + s->rpos, keep);
    // For a fresh buffer, the base is the descriptor's current offset. Otherwise the base moves
    // forward by the bytes consumed, so rbase stays the offset of rbuf[0]: rbase 0, rpos 8191,
    // keep 1 gives rbase 8191 with the kept byte at index 0.
    if (s->rlen == 0 && s->rpos == 0) {
        off_t cur = ::lseek(s->fd, 0, SEEK_CUR);
        s->rbase = cur < 0 ? 0 : cur;
    } else {
        s->rbase += static_cast<int64_t>(s->rpos);
    }
    s->rpos = 0;
    s->rlen = keep;
    // Reads into the space after the kept bytes; at end of file r is 0 and rlen stays equal to
    // keep.
    ssize_t r = SeamRead(s->fd, s->rbuf.data() + keep, s->rbuf.size() - keep);
    if (r < 0) return false;
    s->rlen += static_cast<size_t>(r);
    return true;
}

ssize_t TextRead(void* c, char* buf, size_t size) {
    Stream* s = static_cast<Stream*>(c);
    ForgetOffset(s);
    size_t out = 0;
    while (out < size) {
        if (s->rpos == s->rlen) {
            // Once some bytes are produced it returns them rather than reading more, and an empty
            // refill means end of file.
            if (out > 0) break;
            if (!Refill(s, 0)) return -1;
            if (s->rlen == 0) break;
        }
        char ch = s->rbuf[s->rpos];
        if (ch == '\r') {
            // A CR at the buffer's end is kept at the front while refilling, so the byte after it
            // can be checked.
            if (s->rpos + 1 == s->rlen) {
                if (!Refill(s, 1)) return -1;
                // Only the kept CR came back, so the file ends with it and it is passed through as
                // is.
                if (s->rlen == 1) {
                    // End of file right after the CR.
                    buf[out++] = '\r';
                    s->rpos = 1;
                    continue;
                }
            }
            // CR LF becomes a single LF with both bytes consumed; any other CR is passed through.
            if (s->rpos + 1 < s->rlen && s->rbuf[s->rpos + 1] == '\n') {
                buf[out++] = '\n';
                s->rpos += 2;
                continue;
            }
            buf[out++] = '\r';
            s->rpos++;
            continue;
        }
        buf[out++] = ch;
        s->rpos++;
    }
    return static_cast<ssize_t>(out);
}

ssize_t TextWrite(void* c, const char* buf, size_t size) {
    Stream* s = static_cast<Stream*>(c);
    ForgetOffset(s);
    // Unread buffered input is dropped and the descriptor moved back, so the write lands at the
    // reader's position.
    if (!DropReadBuffer(s)) {
        SetErrFromHost(errno);
        return 0;
    }
    std::string data = ToCrLf(buf, size);
    // Returns the caller's count, not the expanded one: "a\nb" is written as 4 bytes and 3 is
    // returned.
    if (!RawWriteAll(s->fd, data.data(), data.size())) return 0;
    return static_cast<ssize_t>(size);
}

int TextSeek(void* c, off64_t* pos, int whence) {
    Stream* s = static_cast<Stream*>(c);
    int64_t logical = -1;
    // While the buffer holds bytes, the reader's position is rbase + rpos rather than the
    // descriptor's offset.
    if (s->rpos < s->rlen || s->rlen > 0) logical = s->rbase + static_cast<int64_t>(s->rpos);
    // A tell request moves nothing, so asking for the position keeps the buffered input.
    if (whence == SEEK_CUR && *pos == 0) {
        if (logical < 0) {
            off_t r = ::lseek(s->fd, 0, SEEK_CUR);
            if (r < 0) {
                SetErrFromHost(errno);
                return -1;
            }
            logical = r;
        }
        *pos = logical;
        return 0;
    }
    off64_t target = *pos;
    // A relative seek is made absolute from the reader's position, because the descriptor is ahead
    // of it by the unread bytes.
    if (whence == SEEK_CUR && logical >= 0) {
        target = logical + *pos;
        whence = SEEK_SET;
    }
    // Every real seek drops the read buffer.
    s->rpos = s->rlen = 0;
    off_t r = ::lseek(s->fd, target, whence);
    if (r < 0) {
        SetErrFromHost(errno);
        return -1;
    }
    *pos = r;
    return 0;
}

struct ModeInfo {
    int oflag = 0;
    bool text = true;
    bool read = false;
    bool write = false;
    bool ok = false;
};

// Reads a mode string: the first letter is r, w or a, '+' makes it read-write, and b or t chooses
// binary or text. The other listed letters are accepted and ignored, and any other character
// leaves ok false. For example "rb+" gives _O_RDWR, binary, read and write.
ModeInfo ParseMode(const char* mode) {
    ModeInfo m;
    if (!mode || !*mode) return m;
    switch (mode[0]) {
    case 'r':
        m.oflag = _O_RDONLY;
        m.read = true;
        break;
    case 'w':
        m.oflag = _O_WRONLY | _O_CREAT | _O_TRUNC;
        m.write = true;
        break;
    case 'a':
        m.oflag = _O_WRONLY | _O_CREAT | _O_APPEND;
        m.write = true;
        break;
    default: return m;
    }
    for (const char* p = mode + 1; *p; ++p) {
        switch (*p) {
        case '+':
            // Clears the read-only and write-only bits before setting read-write.
            m.oflag = (m.oflag & ~(_O_RDONLY | _O_WRONLY)) | _O_RDWR;
            m.read = m.write = true;
            break;
        case 'b': m.text = false; break;
        case 't': m.text = true; break;
        case 'c':
        case 'n':
        case 'S':
        case 'R':
        case 'T':
        case 'D':
        case 'N': break;
        case ',': p += std::strlen(p) - 1; break;  // ",ccs=..." is not supported; ignored
        case ' ': break;
        default: return m;
        }
    }
    m.ok = true;
    return m;
}

// Wraps a descriptor in a stdio stream using the text or binary cookie functions. On failure the
// cookie is freed but the descriptor is left for the caller to close.
FILE* MakeStream(int fd, const ModeInfo& m, int pid) {
    Stream* s = new Stream;
    s->fd = fd;
    s->text = m.text;
    s->pid = pid;
    cookie_io_functions_t io;
    io.read = m.text ? TextRead : BinRead;
    io.write = m.text ? TextWrite : BinWrite;
    io.seek = m.text ? TextSeek : BinSeek;
    io.close = StreamClose;
    // Append modes become "w" here; appending is done by O_APPEND on the descriptor itself.
    const char* cmode = m.read && m.write ? "r+" : m.write ? "w" : "r";
    FILE* fp = ::fopencookie(s, cmode, io);
    if (!fp) {
        delete s;
        SetErr(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
        return nullptr;
    }
    s->fp = fp;
    // Text streams keep the runtime's offsets exact by reading through our
    // own buffer only.
    if (m.text) ::setvbuf(fp, nullptr, _IONBF, 0);
    std::lock_guard<std::mutex> lock(StreamMutex());
    Streams()[fp] = s;
    return fp;
}

int PidOfStream(FILE* fp) {
    std::lock_guard<std::mutex> lock(StreamMutex());
    auto it = Streams().find(fp);
    // Gives -1 for streams not made by _popen and for streams not made here.
    return it == Streams().end() ? -1 : it->second->pid;
}

// TMP, else TEMP, when it names a directory.
std::string CurrentTempDir() {
    std::vector<std::pair<std::string, std::string>> env = EnvironmentEntries();
    // TMP is tried across every entry before TEMP, names are matched without case, and values that
    // are not directories are skipped.
    for (const char* name : {"TMP", "TEMP"})
        for (auto& kv : env)
            if (IEquals(kv.first, name) && !kv.second.empty()) {
                PathInfo p;
                if (Resolve(kv.second.c_str(), p) && p.exists && S_ISDIR(p.st.st_mode)) return p.win;
            }
    return "";
}

}  // namespace
}  // namespace host

using namespace host;

// ---------------------------------------------------------------- streams

FILE* _fsopen(const char* path, const char* mode, int shflag) {
    ModeInfo m = ParseMode(mode);
    if (!m.ok || !path) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return nullptr;
    }
    // New files are created readable and writable; the mode's text or binary choice becomes
    // _O_TEXT or _O_BINARY.
    int fd = OpenRuntime(path, m.oflag | (m.text ? _O_TEXT : _O_BINARY), shflag, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE* fp = MakeStream(fd, m, -1);
    // The stream was not made, so the descriptor is closed here.
    if (!fp) {
        UnregisterFd(fd);
        ::close(fd);
    }
    return fp;
}

// Opens with no sharing restriction.
FILE* fopen(const char* path, const char* mode) { return _fsopen(path, mode, _SH_DENYNO); }

FILE* _fdopen(int fd, const char* mode) {
    ModeInfo m = ParseMode(mode);
    // F_GETFD checks that the descriptor is open. A negative descriptor reports an invalid handle;
    // a bad mode or a closed descriptor reports an invalid parameter.
    if (!m.ok || fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
        SetErr(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER, fd < 0 ? EBADF : EINVAL);
        return nullptr;
    }
    RegisterFd(fd, m.text, false);
    return MakeStream(fd, m, -1);
}

int _fileno(FILE* stream) {
    if (!stream) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(StreamMutex());
        auto it = Streams().find(stream);
        // Streams made here answer their own descriptor; other streams, such as the host's
        // standard streams, ask the C library.
        if (it != Streams().end()) return it->second->fd;
    }
    return ::fileno(stream);
}

// Goes through stdio, so text streams seek through TextSeek.
int _fseeki64(FILE* stream, int64_t offset, int origin) { return ::fseeko(stream, offset, origin); }
int64_t _ftelli64(FILE* stream) { return ::ftello(stream); }

FILE* _popen(const char* command, const char* mode) {
    if (!command || !mode || (mode[0] != 'r' && mode[0] != 'w')) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return nullptr;
    }
    ModeInfo m;
    m.ok = true;
    m.read = mode[0] == 'r';
    m.write = !m.read;
    // A 'b' anywhere in the mode makes the pipe binary; otherwise it is text.
    m.text = std::strchr(mode, 'b') == nullptr;
    // Windows has no SIGPIPE: writing to a pipe whose reader ended is an error.
    struct sigaction old;
    // SIGPIPE is ignored only while it still has its default action, so a handler the program
    // installed is left alone.
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    // Both ends are close-on-exec so that neither leaks into other children. The child's end goes
    // to Spawn and is closed here right after, so the parent keeps only its own end.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        SetErrFromHost(errno);
        return nullptr;
    }
    int mine = m.read ? fds[0] : fds[1];
    int theirs = m.read ? fds[1] : fds[0];
    int pid = Spawn(nullptr, command, nullptr, nullptr, m.read ? -1 : theirs, m.read ? theirs : -1);
    ::close(theirs);
    if (pid < 0) {
        ::close(mine);
        return nullptr;
    }
    RegisterFd(mine, m.text, false);
    FILE* fp = MakeStream(mine, m, pid);
    if (!fp) {
        UnregisterFd(mine);
        ::close(mine);
        // Waits for the child when the stream could not be made.
        WaitPid(pid);
    }
    return fp;
}

int _pclose(FILE* stream) {
    int pid = PidOfStream(stream);
    // A stream not made by _popen is refused without closing it.
    if (pid < 0) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    ::fclose(stream);
    // fclose closes the pipe through StreamClose before the wait, and the result is what WaitPid
    // returns.
    return static_cast<int>(WaitPid(pid));
}

// ---------------------------------------------------------------- descriptors

int _open(const char* path, int oflag, int pmode) { return OpenRuntime(path, oflag, _SH_DENYNO, pmode); }

int _sopen(const char* path, int oflag, int shflag, int pmode) { return OpenRuntime(path, oflag, shflag, pmode); }

int _close(int fd) {
    if (fd < 0) {
        SetErr(ERROR_INVALID_HANDLE, EBADF);
        return -1;
    }
    // Unregisters before closing so a reused descriptor number starts clean.
    UnregisterFd(fd);
    return SeamClose(fd);
}

int _read(int fd, void* buffer, unsigned int count) {
    // Counts above 0x7FFFFFFF are refused because the result is an int.
    if (count > 0x7FFFFFFFu || (!buffer && count)) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    char* out = static_cast<char*>(buffer);
    bool text = false;
    size_t got = 0;
    {
        std::lock_guard<std::mutex> lock(FdMutex());
        if (FdInfo* info = Fds().Find(fd)) {
            text = info->text;
            // A byte read ahead by the previous call is delivered first.
            if (text && info->hasAhead && count > 0) {
                out[got++] = info->ahead;
                info->hasAhead = false;
            }
        }
    }
    if (count == 0) return 0;
    ssize_t r = got < count ? SeamRead(fd, out + got, count - got) : 0;
    // If the read fails after a read-ahead byte was delivered, that byte is still returned.
    if (r < 0) return got ? static_cast<int>(got) : -1;
    size_t n = got + static_cast<size_t>(r);
    if (!text) return static_cast<int>(n);
    // Collapse CR LF to LF.
    size_t w = 0;
    // Compacts in place: the write index never passes the read index.
    for (size_t i = 0; i < n; ++i) {
        if (out[i] == '\r') {
            if (i + 1 < n) {
                // A CR followed by an LF is dropped, and the LF is copied on the next pass.
                if (out[i + 1] == '\n') continue;
            } else {
                char next;
                // A CR as the last byte needs one more byte to decide. Read, "ab\r" followed by
                // '\n' returns "ab\n", a count of 3.
                ssize_t k = RawRead(fd, &next, 1);
                if (k == 1) {
                    if (next == '\n') {
                        out[w++] = '\n';
                        break;
                    }
                    // A byte other than LF is given back by seeking; where the descriptor cannot
                    // seek, as with a pipe, it is kept for the next call. In both cases the CR
                    // stays in the output.
                    if (::lseek(fd, -1, SEEK_CUR) < 0) {
                        std::lock_guard<std::mutex> lock(FdMutex());
                        FdInfo& info = Fds().At(fd);
                        info.hasAhead = true;
                        info.ahead = next;
                        info.text = true;
                    }
                }
            }
        }
        out[w++] = out[i];
    }
    return static_cast<int>(w);
}

int _write(int fd, const void* buffer, unsigned int count) {
    if (count > 0x7FFFFFFFu || (!buffer && count)) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    if (count == 0) {
        // Nothing to write: only whether the descriptor is open to tell. Any
        // other count learns that from write(2) itself (EBADF).
        if (::fcntl(fd, F_GETFD) < 0) {
            SetErr(ERROR_INVALID_HANDLE, EBADF);
            return -1;
        }
        return 0;
    }
    const char* data = static_cast<const char*>(buffer);
    // Text descriptors expand LF to CR LF, but the caller's count is what is returned.
    if (IsText(fd)) {
        std::string t = ToCrLf(data, count);
        if (!RawWriteAll(fd, t.data(), t.size())) return -1;
    } else if (!RawWriteAll(fd, data, count)) {
        return -1;
    }
    return static_cast<int>(count);
}

int64_t _lseeki64(int fd, int64_t offset, int origin) {
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(FdMutex());
        // Any seek forgets the read-ahead byte, which belonged to the old position.
        if (FdInfo* info = Fds().Find(fd)) info->hasAhead = false;
    }
    off_t r = ::lseek(fd, offset, origin);
    if (r < 0) {
        SetErrFromHost(errno);
        return -1;
    }
    return r;
}

int32_t _lseek(int fd, int32_t offset, int origin) {
    int64_t r = _lseeki64(fd, offset, origin);
    // Results that do not fit in 32 bits are reported as an invalid parameter.
    if (r > 0x7FFFFFFF) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    return static_cast<int32_t>(r);
}

int _commit(int fd) {
    if (int e = Fault(testing::Op::Flush)) {
        SetErr(WinErrorOf(e), e);
        return -1;
    }
    // fsync's EINVAL and EROFS, from descriptors that cannot be synced, count as success.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        SetErrFromHost(errno);
        return -1;
    }
    return 0;
}

int _fstat(int fd, struct _stat* buffer) {
    struct stat st;
    if (!buffer) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    if (int e = Fault(testing::Op::Stat)) {
        SetErr(WinErrorOf(e), e);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        SetErrFromHost(errno);
        return -1;
    }
    // With no name, no executable bit is added by extension, and the drive is 0.
    FillStat(st, WinMode(st, ""), 0, buffer);
    return 0;
}

// ---------------------------------------------------------------- files

int _stat(const char* path, struct _stat* buffer) {
    PathInfo p;
    if (!buffer) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    if (int e = Fault(testing::Op::Stat)) {
        SetErr(WinErrorOf(e), e);
        return -1;
    }
    if (!Resolve(path, p)) return -1;
    if (!p.exists) {
        SetNotFound(p);
        return -1;
    }
    char d = p.win[0];
    // The drive number comes from the path's first letter: 'C' or 'c' gives 2.
    int drive = (d >= 'a' && d <= 'z') ? d - 'a' : d - 'A';
    FillStat(p.st, WinMode(p.st, p.win), drive, buffer);
    return 0;
}

int _chmod(const char* path, int pmode) {
    if (int e = Fault(testing::Op::Chmod)) {
        SetErr(e == EACCES ? ERROR_ACCESS_DENIED : WinErrorOf(e), e);
        return -1;
    }
    PathInfo p;
    if (!Resolve(path, p)) return -1;
    if (!p.exists) {
        SetNotFound(p);
        return -1;
    }
    // _S_IWRITE adds owner write only; without it, write is removed for everyone. Other bits stay:
    // 0644 becomes 0444.
    mode_t m = p.st.st_mode & 07777;
    if (pmode & _S_IWRITE)
        m |= S_IWUSR;
    else
        m &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    if (::chmod(p.host.c_str(), m) != 0) {
        SetErrFromHost(errno);
        return -1;
    }
    return 0;
}

int _unlink(const char* path) {
    PathInfo p;
    if (!Resolve(path, p)) return -1;
    return UnlinkFile(p) ? 0 : -1;
}

int remove(const char* path) { return _unlink(path); }

int rename(const char* oldname, const char* newname) {
    PathInfo from, to;
    if (!Resolve(oldname, from) || !Resolve(newname, to)) return -1;
    return RenamePath(from, to, false, true) ? 0 : -1;
}

int _mkdir(const char* path) {
    if (int e = Fault(testing::Op::Mkdir)) {
        SetErr(e == EACCES ? ERROR_ACCESS_DENIED : WinErrorOf(e), e);
        return -1;
    }
    PathInfo p;
    if (!Resolve(path, p)) return -1;
    // A root counts as already existing.
    if (p.exists || p.isRoot) {
        SetErr(ERROR_ALREADY_EXISTS, EEXIST);
        return -1;
    }
    if (!p.parentExists) {
        SetErr(ERROR_PATH_NOT_FOUND, ENOENT);
        return -1;
    }
    if (::mkdir(p.host.c_str(), 0777) != 0) {
        int e = errno;
        // The directory may have appeared since it was resolved; that still reports "already
        // exists".
        if (e == EEXIST)
            SetErr(ERROR_ALREADY_EXISTS, EEXIST);
        else
            SetErrFromHost(e);
        return -1;
    }
    return 0;
}

int _rmdir(const char* path) {
    if (int e = Fault(testing::Op::Rmdir)) {
        SetErr(e == EACCES ? ERROR_ACCESS_DENIED : WinErrorOf(e), e);
        return -1;
    }
    PathInfo p;
    if (!Resolve(path, p)) return -1;
    if (!p.exists) {
        SetNotFound(p);
        return -1;
    }
    if (p.isRoot) {
        SetErr(ERROR_ACCESS_DENIED, EACCES);
        return -1;
    }
    if (!S_ISDIR(p.st.st_mode)) {
        // A path that is not a directory reports ERROR_DIRECTORY.
        SetErr(ERROR_DIRECTORY, W_ENOTEMPTY);
        return -1;
    }
    if (IsReadOnly(p.st)) {
        SetErr(ERROR_ACCESS_DENIED, EACCES);
        return -1;
    }
    // The process's current directory is in use.
    std::string cwd = CurrentDirectory();
    // Trailing backslashes are trimmed, except on a root such as "C:\". The current directory
    // matches when it is this directory or lies inside it: "C:\A\B" blocks removing "C:\A", while
    // "C:\AB" does not.
    std::string w = p.win;
    while (w.size() > 3 && w.back() == '\\') w.pop_back();
    if (IEquals(cwd, w) || (cwd.size() > w.size() && IEquals(cwd.substr(0, w.size()), w) && cwd[w.size()] == '\\')) {
        SetErr(ERROR_SHARING_VIOLATION, EACCES);
        return -1;
    }
    if (::rmdir(p.host.c_str()) != 0) {
        int e = errno;
        // rmdir may report a non-empty directory as ENOTEMPTY or EEXIST; both map to
        // ERROR_DIR_NOT_EMPTY.
        if (e == ENOTEMPTY || e == EEXIST)
            SetErr(ERROR_DIR_NOT_EMPTY, W_ENOTEMPTY);
        else
            SetErrFromHost(e);
        return -1;
    }
    return 0;
}

int _utime(const char* path, struct _utimbuf* times) {
    PathInfo p;
    if (!Resolve(path, p)) return -1;
    if (!p.exists) {
        SetNotFound(p);
        return -1;
    }
    // Directories and read-only files are refused.
    if (S_ISDIR(p.st.st_mode) || IsReadOnly(p.st)) {
        SetErr(ERROR_ACCESS_DENIED, EACCES);
        return -1;
    }
    struct timespec ts[2];
    if (times) {
        ts[0].tv_sec = times->actime;
        ts[0].tv_nsec = 0;
        ts[1].tv_sec = times->modtime;
        ts[1].tv_nsec = 0;
    } else {
        // Without times, UTIME_NOW sets both times to now, and the seconds fields are ignored.
        ts[0].tv_nsec = ts[1].tv_nsec = UTIME_NOW;
        ts[0].tv_sec = ts[1].tv_sec = 0;
    }
    if (::utimensat(AT_FDCWD, p.host.c_str(), ts, 0) != 0) {
        SetErrFromHost(errno);
        return -1;
    }
    return 0;
}

int _access(const char* path, int mode) {
    // Only bits 2 (write) and 4 (read) are allowed, and 0 tests existence. Only write is checked,
    // against the read-only state.
    if (mode & ~6) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return -1;
    }
    PathInfo p;
    if (!Resolve(path, p)) return -1;
    if (!p.exists) {
        SetNotFound(p);
        return -1;
    }
    if ((mode & 2) && IsReadOnly(p.st)) {
        SetErr(ERROR_ACCESS_DENIED, EACCES);
        return -1;
    }
    return 0;
}

char* _tempnam(const char* dir, const char* prefix) {
    // The runtime's order: TMP, then the given directory, then the system's
    // temporary directory.
    std::string base;
    // The first non-empty TMP entry decides: the loop stops there even when it names no directory.
    for (auto& kv : EnvironmentEntries())
        if (IEquals(kv.first, "TMP") && !kv.second.empty()) {
            PathInfo p;
            if (Resolve(kv.second.c_str(), p) && p.exists && S_ISDIR(p.st.st_mode)) base = p.win;
            break;
        }
    if (base.empty() && dir && *dir) {
        PathInfo p;
        if (Resolve(dir, p) && p.exists && S_ISDIR(p.st.st_mode)) base = p.win;
    }
    // Next come TMP or TEMP through CurrentTempDir, and last the machine's TempDir setting.
    if (base.empty()) base = CurrentTempDir();
    if (base.empty()) {
        std::string t = MachineSetting("paths", "TempDir", "C:\\WINDOWS\\TEMP");
        PathInfo p;
        if (Resolve(t.c_str(), p) && p.exists) base = p.win;
    }
    if (base.empty()) {
        SetErr(ERROR_PATH_NOT_FOUND, ENOENT);
        return nullptr;
    }
    if (base.back() != '\\') base += '\\';
    std::string pre = prefix ? prefix : "";
    static std::mutex mu;
    static unsigned counter = 0;
    std::lock_guard<std::mutex> lock(mu);
    for (int tries = 0; tries < 100000; ++tries) {
        unsigned n = ++counter;
        char unique[32];
        // The name is the base, the prefix, the low 16 bits of the process id in hex, then the
        // counter in hex: process id 0x12345 with counter 1 gives "23451". The counter is shared
        // under mu, so concurrent calls get different numbers.
        std::snprintf(unique, sizeof unique, "%x%x", static_cast<unsigned>(::getpid()) & 0xFFFF, n);
        std::string name = base + pre + unique;
        if (name.size() >= MAX_PATH) {
            SetErr(ERROR_FILENAME_EXCED_RANGE, ENOENT);
            return nullptr;
        }
        PathInfo p;
        if (!Resolve(name.c_str(), p)) return nullptr;
        // Names that exist are skipped; the file itself is not created.
        if (p.exists) continue;
        // The caller owns the result and frees it with free.
        char* r = static_cast<char*>(std::malloc(name.size() + 1));
        if (!r) {
            SetErr(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
            return nullptr;
        }
        std::memcpy(r, name.c_str(), name.size() + 1);
        return r;
    }
    SetErr(ERROR_FILE_EXISTS, EEXIST);
    return nullptr;
}

char* _getcwd(char* buffer, int maxlen) {
    std::string cwd = CurrentDirectory();
    if (!buffer) {
        size_t n = cwd.size() + 1;
        // With no buffer, the allocation is the larger of the path plus its NUL and maxlen. A
        // given buffer must hold the path and its NUL: "C:\" needs 4.
        if (maxlen > 0 && static_cast<size_t>(maxlen) > n) n = static_cast<size_t>(maxlen);
        buffer = static_cast<char*>(std::malloc(n));
        if (!buffer) {
            SetErr(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
            return nullptr;
        }
    } else if (maxlen <= 0 || cwd.size() + 1 > static_cast<size_t>(maxlen)) {
        SetErr(ERROR_INSUFFICIENT_BUFFER, ERANGE);
        return nullptr;
    }
    std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
    return buffer;
}

int _chdir(const char* path) {
    PathInfo p;
    if (!Resolve(path, p)) return -1;
    if (!p.exists || !S_ISDIR(p.st.st_mode)) {
        if (p.exists)
            SetErr(ERROR_DIRECTORY, ENOENT);
        else
            SetNotFound(p);
        return -1;
    }
    SetCurrentDirectoryPath(p.win);
    return 0;
}

char* _fullpath(char* absPath, const char* relPath, size_t maxLength) {
    std::string full;
    // A null or empty path answers the current directory.
    if (!relPath || !*relPath) {
        full = CurrentDirectory();
    } else {
        DWORD err = 0;
        full = FullWinPath(relPath, &err);
        if (full.empty()) {
            SetErr(err, CrtErrnoOfWinError(err));
            return nullptr;
        }
    }
    // With no buffer the result is allocated to fit, and maxLength is ignored.
    if (!absPath) {
        absPath = static_cast<char*>(std::malloc(full.size() + 1));
        if (!absPath) {
            SetErr(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
            return nullptr;
        }
    } else if (full.size() + 1 > maxLength) {
        SetErr(ERROR_INSUFFICIENT_BUFFER, ERANGE);
        return nullptr;
    }
    std::memcpy(absPath, full.c_str(), full.size() + 1);
    return absPath;
}

// ---------------------------------------------------------------- time

time_t time(time_t* t) { return ::time(t); }

struct tm* localtime(const time_t* t) {
    // Each thread has its own buffer, so threads do not overwrite each other's results, though
    // each call overwrites the last result in its own thread.
    static thread_local struct tm buf;
    return t && ::localtime_r(t, &buf) ? &buf : nullptr;
}

struct tm* gmtime(const time_t* t) {
    static thread_local struct tm buf;
    return t && ::gmtime_r(t, &buf) ? &buf : nullptr;
}

int localtime_s(struct tm* out, const time_t* t) {
    if (!out || !t || !::localtime_r(t, out)) {
        if (out) std::memset(out, 0xff, sizeof *out);  // as the runtime leaves it
        return EINVAL;
    }
    return 0;
}

time_t mktime(struct tm* t) { return ::mktime(t); }

size_t strftime(char* buffer, size_t size, const char* format, const struct tm* t) {
    return ::strftime(buffer, size, format, t);
}

char* asctime(const struct tm* t) {
    static thread_local char buf[64];
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // clang-format off
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // clang-format on
    if (!t || t->tm_wday < 0 || t->tm_wday > 6 || t->tm_mon < 0 || t->tm_mon > 11 || t->tm_mday < 1 ||
        t->tm_mday > 31 || t->tm_hour < 0 || t->tm_hour > 23 || t->tm_min < 0 || t->tm_min > 59 || t->tm_sec < 0 ||
        t->tm_sec > 59 || t->tm_year < 0 || t->tm_year > 8099) {
        SetErr(ERROR_INVALID_PARAMETER, EINVAL);
        return nullptr;
    }
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %d\n", days[t->tm_wday], months[t->tm_mon], t->tm_mday,
                  t->tm_hour, t->tm_min, t->tm_sec, t->tm_year + 1900);
    return buf;
}

}  // namespace win
