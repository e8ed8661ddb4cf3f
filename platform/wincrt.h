// The Windows C runtime's file, directory, environment and time calls.
// Paths are Windows paths; errno holds the Windows runtime's numbers.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/wintypes.h"

// The Windows runtime reads a file's times as st_atime, st_mtime and
// st_ctime. The host's <sys/stat.h> makes these names macros for the seconds
// of st_atim, st_mtim and st_ctim; the same macros here let _stat's fields
// read alike whether or not a translation unit includes that header.
#ifndef st_atime
#define st_atime st_atim.tv_sec
#endif
#ifndef st_mtime
#define st_mtime st_mtim.tv_sec
#endif
#ifndef st_ctime
#define st_ctime st_ctim.tv_sec
#endif

namespace win {

// Streams are host stdio streams: every standard stdio function works on
// them. Text-mode streams translate CR LF on the way in and out.
using FILE = ::FILE;
using ::size_t;
using ::time_t;
using ::tm;

// Open flags (_open/_sopen).
constexpr int _O_RDONLY = 0x0000;
constexpr int _O_WRONLY = 0x0001;
constexpr int _O_RDWR = 0x0002;
constexpr int _O_APPEND = 0x0008;
constexpr int _O_CREAT = 0x0100;
constexpr int _O_TRUNC = 0x0200;
constexpr int _O_EXCL = 0x0400;
constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;
constexpr int _O_NOINHERIT = 0x0080;
constexpr int _O_TEMPORARY = 0x0040;
constexpr int _O_SEQUENTIAL = 0x0020;
constexpr int _O_RANDOM = 0x0010;

// Mode bits (_stat, _chmod, _open's pmode).
constexpr unsigned _S_IFMT = 0xF000;
constexpr unsigned _S_IFDIR = 0x4000;
constexpr unsigned _S_IFCHR = 0x2000;
constexpr unsigned _S_IFIFO = 0x1000;
constexpr unsigned _S_IFREG = 0x8000;
constexpr unsigned _S_IREAD = 0x0100;
constexpr unsigned _S_IWRITE = 0x0080;
constexpr unsigned _S_IEXEC = 0x0040;

// Share flags (_sopen/_fsopen).
constexpr int _SH_DENYRW = 0x10;
constexpr int _SH_DENYWR = 0x20;
constexpr int _SH_DENYRD = 0x30;
constexpr int _SH_DENYNO = 0x40;

// _access modes.
constexpr int _A_EXIST = 0;
constexpr int _A_WRITE = 2;
constexpr int _A_READ = 4;

struct _stat {
    uint32_t st_dev;
    uint16_t st_ino;
    uint16_t st_mode;
    int16_t st_nlink;
    int16_t st_uid;
    int16_t st_gid;
    uint32_t st_rdev;
    int64_t st_size;
    // Read as st_atime, st_mtime, st_ctime (seconds).
    struct timespec st_atim;
    struct timespec st_mtim;
    struct timespec st_ctim;
};

struct _utimbuf {
    time_t actime;
    time_t modtime;
};

// Streams.
FILE* fopen(const char* path, const char* mode);
FILE* _fsopen(const char* path, const char* mode, int shflag);
FILE* _fdopen(int fd, const char* mode);
int _fileno(FILE* stream);
int _fseeki64(FILE* stream, int64_t offset, int origin);
int64_t _ftelli64(FILE* stream);
FILE* _popen(const char* command, const char* mode);
int _pclose(FILE* stream);
using ::clearerr;
using ::fclose;
using ::feof;
using ::ferror;
using ::fflush;
using ::fgetc;
using ::fgets;
using ::fprintf;
using ::fputc;
using ::fputs;
using ::fread;
using ::fseek;
using ::ftell;
using ::fwrite;
using ::getc;
using ::putc;
using ::rewind;
using ::setvbuf;
using ::ungetc;
using ::vfprintf;

// Descriptors.
// A run of file creations on the calling thread. While one lives, a new file
// that an open makes keeps the machine's share lock taken for it until the
// thread's next new file (at most 64 files or 2 ms at a stretch), instead of
// taking and releasing the lock for each one. Other processes wait for the
// lock meanwhile (every call but an open that only reads, and for at most
// about a second: then the call fails as a sharing violation): a read from
// a descriptor, a wait for a process and a sleep give it back first, and
// between its creates the thread must do nothing else that waits for
// another process or takes long. Release, and the run's end, give the lock
// back at once.
class CreateRun {
public:
    CreateRun();
    ~CreateRun();
    CreateRun(const CreateRun&) = delete;
    CreateRun& operator=(const CreateRun&) = delete;
    void Release();
};

int _open(const char* path, int oflag, int pmode = 0);
int _sopen(const char* path, int oflag, int shflag, int pmode = 0);
int _close(int fd);
int _read(int fd, void* buffer, unsigned int count);
int _write(int fd, const void* buffer, unsigned int count);
int32_t _lseek(int fd, int32_t offset, int origin);
int64_t _lseeki64(int fd, int64_t offset, int origin);
int _commit(int fd);
int _fstat(int fd, struct _stat* buffer);

// Files and directories.
int _stat(const char* path, struct _stat* buffer);
int _chmod(const char* path, int pmode);
int _unlink(const char* path);
int remove(const char* path);
int rename(const char* oldname, const char* newname);
int _mkdir(const char* path);
int _rmdir(const char* path);
int _utime(const char* path, struct _utimbuf* times);
int _access(const char* path, int mode);
// Unique name in the temporary directory (TMP, else dir, else the system's
// temporary directory); the result is malloc'ed and freed by the caller.
char* _tempnam(const char* dir, const char* prefix);
char* _getcwd(char* buffer, int maxlen);
int _chdir(const char* path);
char* _fullpath(char* absPath, const char* relPath, size_t maxLength);

// Environment (the process's Windows environment, names case-insensitive).
char* getenv(const char* name);
int _putenv(const char* envstring);

// Time, on the host's clock and time zone. localtime, gmtime and asctime
// answer in a buffer of the calling thread (null for a time they cannot
// convert). asctime gives the Windows runtime's text ("Wed Jan 02 02:03:55
// 1980\n"). strftime formats in the C locale (CurrentLocaleStrftime in the
// runtime's locale: winlocale.h).
time_t time(time_t* t);
struct tm* localtime(const time_t* t);
struct tm* gmtime(const time_t* t);
// 0 with *out set, or EINVAL for a null pointer or a time it cannot convert.
int localtime_s(struct tm* out, const time_t* t);
// The time of a local broken-down time (normalising its fields); -1 when
// it cannot be represented.
time_t mktime(struct tm* t);
size_t strftime(char* buffer, size_t size, const char* format, const struct tm* t);
char* asctime(const struct tm* t);

}  // namespace win
