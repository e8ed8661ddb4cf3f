// Gzip streams over runtime descriptors, on zlib's inflate.
//
// zlib's own gz* functions read and close the host descriptor themselves,
// behind the runtime's back: the runtime's table would keep the descriptor
// after zlib closed it, and the reads would never meet the fault seam. Here
// the stream reads through _read and closes through _close. The input comes
// in blocks of the buffer size; inflate turns it into blocks of twice that,
// which the reads hand out. Seeking forwards reads and drops the data between;
// seeking backwards starts again from the descriptor's offset at gzdopen.
#include "platform/wingzip.h"

#include <zlib.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/fastpaths.h"
#include "platform/testing.h"
#include "platform/wincrt.h"

namespace win {

// Inflates a gzip member on a second thread, ahead of the reader, from the
// input the reader has read: the reader still reads every block itself, at
// the moment it would without the thread (when all output of the input read
// so far is taken and more is wanted), so its reads, their count and the
// place where a failing one shows stay as they are. The blocks of output are
// cut as the reader alone would cut them, so damaged data ends the output at
// the same place too. WIN_NO_GZIP_WORKER (fastpaths.h) keeps every stream
// on its reader's thread.
struct Inflater {
    // A block of output, or the member's end (end), or the failure that
    // ends the output (failed).
    struct Chunk {
        std::vector<unsigned char> data;
        size_t size = 0;
        bool end = false;
        bool failed = false;
    };
    enum class State {
        Idle,     // waits for the reader, which may use the stream
        Running,  // inflates the input at hand
        Starved,  // all input taken, no output pending: the reader reads more
    };
    static constexpr size_t kAhead = 4;  // blocks of output made ahead at most

    std::mutex mu;
    std::condition_variable wake;  // to the worker
    std::condition_variable made;  // to the reader
    std::deque<Chunk> ready;
    std::vector<std::vector<unsigned char>> spare;
    State state = State::Idle;
    bool pause = false;  // the reader wants the stream back
    bool stop = false;
    std::thread thread;
};

std::atomic<bool> gUseWorker{FastPathOn(FastPath::GzipWorker)};

struct GzipStream {
    int fd = -1;
    bool mayWork = gUseWorker.load();  // may get a worker
    int64_t start = 0;                 // descriptor offset of the data's first byte
    unsigned size = 8192;              // input block
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
    size_t outNext = 0;  // out[outNext, outHave) not handed out yet
    size_t outHave = 0;
    z_stream strm{};
    bool inflating = false;  // strm initialised
    enum class How { Look, Copy, Gzip } how = How::Look;
    bool member = false;    // a gzip member was read: only members may follow
    bool eof = false;       // the descriptor has nothing more
    bool past = false;      // a read asked for data past the end
    bool failed = false;    // unreadable descriptor, corrupt or cut data
    bool started = false;   // a read or seek happened
    int64_t pos = 0;        // data offset of out[outNext]
    unsigned produced = 0;  // blocks inflated here before a worker took over
    uint64_t asked = 0;     // reads and seeks the reader made
    std::unique_ptr<Inflater> worker;
};

namespace {

// Reads a block of input after the `keep` unconsumed bytes (moved to the
// front): false when the descriptor cannot be read.
bool Fill(GzipStream& s) {
    if (s.in.size() < s.size) s.in.resize(s.size);
    size_t keep = s.strm.avail_in;
    if (keep && s.strm.next_in != s.in.data()) std::memmove(s.in.data(), s.strm.next_in, keep);
    int got = _read(s.fd, s.in.data() + keep, static_cast<unsigned>(s.in.size() - keep));
    if (got < 0) {
        s.failed = true;
        return false;
    }
    if (got == 0) s.eof = true;
    s.strm.next_in = s.in.data();
    s.strm.avail_in = static_cast<uInt>(keep + static_cast<size_t>(got));
    return true;
}

// Decides how the next bytes are read: a gzip member, the bytes as they
// stand (only at the start), or the end (anything after a member that is no
// member). False on a failure.
bool Look(GzipStream& s) {
    while (s.strm.avail_in < 2 && !s.eof) {
        if (!Fill(s)) return false;
    }
    if (s.strm.avail_in == 0) return true;  // the end
    if (s.strm.avail_in >= 2 && s.strm.next_in[0] == 0x1f && s.strm.next_in[1] == 0x8b) {
        if (!s.inflating) {
            s.strm.zalloc = Z_NULL;
            s.strm.zfree = Z_NULL;
            s.strm.opaque = Z_NULL;
            // Keep the input pointers across the initialisation.
            Bytef* next = s.strm.next_in;
            uInt avail = s.strm.avail_in;
            if (inflateInit2(&s.strm, 15 + 16) != Z_OK) {
                s.failed = true;
                return false;
            }
            s.strm.next_in = next;
            s.strm.avail_in = avail;
            s.inflating = true;
        } else if (inflateReset(&s.strm) != Z_OK) {
            s.failed = true;
            return false;
        }
        s.how = GzipStream::How::Gzip;
        s.member = true;
        return true;
    }
    if (s.member) {
        s.strm.avail_in = 0;
        s.eof = true;
        return true;
    }
    s.how = GzipStream::How::Copy;
    return true;
}

// Reads and seeks per block of output above which a stream gets a worker.
constexpr uint64_t kPiecesForWorker = 32;

// One block of output of the member from the input at hand, as Produce cuts
// it: inflates until some output is made, the input runs out (starved) or
// the member ends. False when the data is no gzip data.
bool InflateBlock(GzipStream& s, unsigned char* out, size_t room, size_t& made, bool& starved, bool& end) {
    s.strm.next_out = out;
    s.strm.avail_out = static_cast<uInt>(room);
    int ret = Z_OK;
    starved = false;
    while (s.strm.avail_out == room && ret != Z_STREAM_END) {
        if (s.strm.avail_in == 0) {
            starved = true;
            break;
        }
        ret = inflate(&s.strm, Z_NO_FLUSH);
        // No progress with input and room at hand is no gzip data.
        if ((ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) || (ret == Z_BUF_ERROR && s.strm.avail_in > 0))
            return false;
    }
    made = room - s.strm.avail_out;
    end = ret == Z_STREAM_END;
    return true;
}

void Work(GzipStream* s) {
    Inflater& w = *s->worker;
    std::unique_lock<std::mutex> lock(w.mu);
    for (;;) {
        w.wake.wait(lock, [&] {
            return w.stop || w.pause || (w.state == Inflater::State::Running && w.ready.size() < Inflater::kAhead);
        });
        if (w.stop) return;
        if (w.pause) {
            w.state = Inflater::State::Idle;
            w.pause = false;
            w.made.notify_one();
            continue;
        }
        Inflater::Chunk chunk;
        if (!w.spare.empty()) {
            chunk.data.swap(w.spare.back());
            w.spare.pop_back();
        }
        lock.unlock();
        size_t room = 2 * static_cast<size_t>(s->size);
        if (chunk.data.size() < room) chunk.data.resize(room);
        bool starved = false, end = false;
        const bool failed = !InflateBlock(*s, chunk.data.data(), room, chunk.size, starved, end);
        chunk.failed = failed;
        lock.lock();
        if (failed || chunk.size > 0) {
            w.ready.push_back(std::move(chunk));
            if (failed) w.state = Inflater::State::Idle;
        } else {
            w.spare.push_back(std::move(chunk.data));
        }
        if (!failed && end) {
            Inflater::Chunk mark;
            mark.end = true;
            w.ready.push_back(std::move(mark));
            w.state = Inflater::State::Idle;
        } else if (!failed && starved && w.state == Inflater::State::Running) {
            w.state = Inflater::State::Starved;
        }
        w.made.notify_one();
    }
}

// Takes the stream back from the worker: it stops after the block it
// inflates now; the blocks made ahead are dropped.
void Quiesce(GzipStream& s) {
    if (!s.worker) return;
    Inflater& w = *s.worker;
    std::unique_lock<std::mutex> lock(w.mu);
    if (w.state == Inflater::State::Running) {
        w.pause = true;
        w.wake.notify_one();
        w.made.wait(lock, [&] { return !w.pause; });
    }
    w.state = Inflater::State::Idle;
    for (Inflater::Chunk& c : w.ready)
        if (!c.data.empty()) w.spare.push_back(std::move(c.data));
    w.ready.clear();
}

void EndWorker(GzipStream& s) {
    if (!s.worker) return;
    {
        std::lock_guard<std::mutex> lock(s.worker->mu);
        s.worker->stop = true;
    }
    s.worker->wake.notify_one();
    s.worker->thread.join();
    s.worker.reset();
}

// Produce's gzip case through the worker: true with a block in out, or
// true with none once the member ended (how is Look then); false on a
// failure.
bool ProduceFromWorker(GzipStream& s) {
    Inflater& w = *s.worker;
    std::unique_lock<std::mutex> lock(w.mu);
    if (w.state == Inflater::State::Idle && w.ready.empty()) {
        w.state = Inflater::State::Running;  // a new member: go on
        w.wake.notify_one();
    }
    for (;;) {
        w.made.wait(lock, [&] { return !w.ready.empty() || w.state != Inflater::State::Running; });
        if (!w.ready.empty()) {
            Inflater::Chunk chunk = std::move(w.ready.front());
            w.ready.pop_front();
            w.wake.notify_one();
            if (chunk.failed) {
                s.failed = true;
                return false;
            }
            if (chunk.end) {
                s.how = GzipStream::How::Look;
                return true;
            }
            w.spare.push_back(std::move(s.out));
            s.out = std::move(chunk.data);
            s.outHave = chunk.size;
            return true;
        }
        // Every block of the input read so far is out: the next input block,
        // read here as without the worker.
        lock.unlock();
        if (s.strm.avail_in == 0) {
            if (!s.eof && !Fill(s)) return false;
            if (s.strm.avail_in == 0) {  // the data ends inside the member
                s.failed = true;
                return false;
            }
        }
        lock.lock();
        w.state = Inflater::State::Running;
        w.wake.notify_one();
    }
}

// Makes data ready in out: true with data, or true with none at the end;
// false on a failure (kept in the stream).
bool Produce(GzipStream& s) {
    s.outNext = s.outHave = 0;
    if (s.out.size() < 2 * static_cast<size_t>(s.size)) s.out.resize(2 * static_cast<size_t>(s.size));
    for (;;) {
        if (s.failed) return false;
        switch (s.how) {
        case GzipStream::How::Look:
            if (!Look(s)) return false;
            if (s.how == GzipStream::How::Look) return true;  // the end
            break;
        case GzipStream::How::Copy:
            if (s.strm.avail_in > 0) {
                std::memcpy(s.out.data(), s.strm.next_in, s.strm.avail_in);
                s.outHave = s.strm.avail_in;
                s.strm.avail_in = 0;
                return true;
            }
            if (s.eof) return true;
            if (!Fill(s)) return false;
            break;
        case GzipStream::How::Gzip: {
            if (s.worker) {
                if (!ProduceFromWorker(s)) return false;
                if (s.outHave > 0) return true;
                break;
            }
            // A stream that goes on past its first blocks gets a worker when
            // its reader takes it in many small pieces (an archive of small
            // files): the reader's work between two blocks then outweighs
            // handing the blocks from one processor to another, which a
            // reader of a few large pieces would mostly wait for.
            if (s.mayWork && ++s.produced > 2 && s.asked >= kPiecesForWorker * s.produced) {
                s.worker.reset(new (std::nothrow) Inflater);
                if (s.worker) {
                    GzipStream* self = &s;
                    try {
                        s.worker->thread = std::thread([self] { Work(self); });
                        break;
                    } catch (...) {
                        s.worker.reset();
                    }
                }
            }
            s.strm.next_out = s.out.data();
            s.strm.avail_out = static_cast<uInt>(s.out.size());
            int ret = Z_OK;
            while (s.strm.avail_out == s.out.size() && ret != Z_STREAM_END) {
                if (s.strm.avail_in == 0) {
                    if (!s.eof && !Fill(s)) return false;
                    if (s.strm.avail_in == 0) {  // the data ends inside the member
                        s.failed = true;
                        return false;
                    }
                }
                ret = inflate(&s.strm, Z_NO_FLUSH);
                // No progress with input and room at hand is no gzip data.
                if ((ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) ||
                    (ret == Z_BUF_ERROR && s.strm.avail_in > 0)) {
                    s.failed = true;
                    return false;
                }
            }
            s.outHave = s.out.size() - s.strm.avail_out;
            if (ret == Z_STREAM_END) s.how = GzipStream::How::Look;
            if (s.outHave > 0) return true;
            break;
        }
        }
    }
}

bool IsReadMode(const char* mode) {
    if (!mode || mode[0] != 'r') return false;
    for (const char* p = mode + 1; *p; ++p)
        if (*p != 'b') return false;
    return true;
}

}  // namespace

gzFile gzdopen(int fd, const char* mode) {
    if (fd < 0 || !IsReadMode(mode)) return nullptr;
    GzipStream* s = new (std::nothrow) GzipStream;
    if (!s) return nullptr;
    s->fd = fd;
    int64_t start = _lseeki64(fd, 0, SEEK_CUR);
    s->start = start < 0 ? 0 : start;
    return s;
}

gzFile gzopen(const char* path, const char* mode) {
    if (!IsReadMode(mode)) return nullptr;
    int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0) return nullptr;
    gzFile s = gzdopen(fd, mode);
    if (!s) _close(fd);
    return s;
}

int gzbuffer(gzFile s, unsigned size) {
    if (!s || s->started || size < 2) return -1;
    s->size = size;
    return 0;
}

int gzread(gzFile s, void* buffer, unsigned len) {
    if (!s || (!buffer && len) || len > static_cast<unsigned>(INT_MAX)) return -1;
    s->started = true;
    ++s->asked;
    unsigned char* to = static_cast<unsigned char*>(buffer);
    unsigned got = 0;
    while (got < len) {
        if (s->outNext == s->outHave) {
            if (!Produce(*s)) return got > 0 ? static_cast<int>(got) : -1;
            if (s->outHave == 0) {
                s->past = true;
                break;
            }
        }
        size_t n = s->outHave - s->outNext;
        if (n > len - got) n = len - got;
        std::memcpy(to + got, s->out.data() + s->outNext, n);
        s->outNext += n;
        s->pos += static_cast<int64_t>(n);
        got += static_cast<unsigned>(n);
    }
    return static_cast<int>(got);
}

char* gzgets(gzFile s, char* buffer, int len) {
    if (!s || !buffer || len < 2) return nullptr;
    s->started = true;
    ++s->asked;
    size_t n = 0;
    size_t left = static_cast<size_t>(len) - 1;
    while (left > 0) {
        if (s->outNext == s->outHave) {
            if (!Produce(*s)) break;
            if (s->outHave == 0) {
                s->past = true;
                break;
            }
        }
        const unsigned char* from = s->out.data() + s->outNext;
        size_t take = s->outHave - s->outNext;
        if (take > left) take = left;
        const void* nl = std::memchr(from, '\n', take);
        if (nl) take = static_cast<size_t>(static_cast<const unsigned char*>(nl) - from) + 1;
        std::memcpy(buffer + n, from, take);
        s->outNext += take;
        s->pos += static_cast<int64_t>(take);
        n += take;
        left -= take;
        if (nl) break;
    }
    if (n == 0) return nullptr;
    buffer[n] = '\0';
    return buffer;
}

int64_t gztell(gzFile s) { return s ? s->pos : -1; }

int gzrewind(gzFile s) {
    if (!s || s->failed) return -1;
    Quiesce(*s);
    if (_lseeki64(s->fd, s->start, SEEK_SET) != s->start) return -1;
    s->strm.avail_in = 0;
    s->outNext = s->outHave = 0;
    s->how = GzipStream::How::Look;
    s->member = false;
    s->eof = false;
    s->past = false;
    s->pos = 0;
    return 0;
}

int64_t gzseek(gzFile s, int64_t offset, int whence) {
    if (!s || s->failed || (whence != SEEK_SET && whence != SEEK_CUR)) return -1;
    s->started = true;
    ++s->asked;
    int64_t target = whence == SEEK_SET ? offset : s->pos + offset;
    if (target < 0) return -1;
    if (target < s->pos && gzrewind(s) != 0) return -1;
    while (s->pos < target) {
        if (s->outNext == s->outHave) {
            if (!Produce(*s)) return -1;
            if (s->outHave == 0) {
                s->past = true;
                return -1;
            }
        }
        size_t n = s->outHave - s->outNext;
        if (static_cast<int64_t>(n) > target - s->pos) n = static_cast<size_t>(target - s->pos);
        s->outNext += n;
        s->pos += static_cast<int64_t>(n);
    }
    return s->pos;
}

int gzeof(gzFile s) { return s && s->past ? 1 : 0; }

int gzclose(gzFile s) {
    if (!s) return -1;
    EndWorker(*s);
    if (s->inflating) inflateEnd(&s->strm);
    int rc = _close(s->fd);
    delete s;
    return rc == 0 ? 0 : -1;
}

namespace testing {

bool UseGzipWorker(bool on) { return gUseWorker.exchange(on); }

}  // namespace testing
}  // namespace win
