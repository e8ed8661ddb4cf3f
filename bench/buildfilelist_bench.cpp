// Inflate-and-hash throughput of ZRKHeaderObject::BuildFileList against
// `tar -xzOf payload | sha1sum` over the same gzip-compressed GNU tar
// payloads in the same run: one file of 200 MiB, and 20,000 files of 1 KiB.
// Prints both times and their ratio (goal: at most 1.3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "federation/zrk/zrklib/tarreader.h"
#include "federation/zrk/zrklib/zrkheader.h"
#include "platform/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since `since` on the steady clock, as a double in seconds.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Text-like content that gzip compresses about as well as program files.
struct Words {
    // Fixed seed, so every run writes the same payloads. The state must never be zero, because the
    // shifts below keep a zero state at zero forever.
    uint32_t x = 2463534242u;
    // clang-format off
    const char* vocabulary[16] = {"install ", "package ", "the ", "file\n", "0x1f3a ", "value=", "C:\\Program ",
                                  "return ", "{", "}\n", "int ", "char* ", "   ", "error ", "zrk ", "; "};
    // clang-format on
    uint32_t Next() {
        // One step of three shift-and-xor operations; the whole 32-bit result is used below.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    // Appends a vocabulary word picked by the low four bits of each value, then one letter picked
    // by bits 8 and up mod 26, until at least size bytes exist. For example, r = 0x00000302 gives
    // "the " and then 'a' + 3 % 26 = 'd'.
    void Fill(std::string& out, size_t size) {
        out.clear();
        while (out.size() < size) {
            uint32_t r = Next();
            out += vocabulary[r & 15];
            out += static_cast<char>('a' + (r >> 8) % 26);
        }
        // The last word usually overshoots, so the text is cut back to exactly size bytes.
        out.resize(size);
    }
};

// Any non-zero status from std::system counts as failure: the shell could not run, or the
// pipeline's last command failed.
bool Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return false;
    }
    return true;
}

// Best of three rounds each; answers false when something failed.
bool Compare(const char* label, const std::string& dir, const std::string& payload, int expectedFiles) {
    const std::string winPath = "Z:" + payload;  // drive Z maps the host's root
    // TarReader takes a drive path, so "/tmp/x/one.tgz" becomes "Z:\tmp\x\one.tgz".
    std::string winPathBs = winPath;
    for (char& c : winPathBs)
        if (c == '/') c = '\\';
    const std::string toolOut = dir + "/tool.txt";
    // Each round overwrites tool.txt, so only the last round's digest is read after the loop.
    const std::string command = "tar -xzOf '" + payload + "' | sha1sum > '" + toolOut + "'";
    // Start far above any real time, so the first round's times replace these values.
    double ours = 1e9, tool = 1e9;
    std::string lastDigest;
    int files = 0;
    // Each round times the tool first and then BuildFileList; only the fastest of each is kept.
    for (int round = 0; round < 3; ++round) {
        Clock::time_point t = Clock::now();
        if (!Run(command)) return false;
        tool = std::min(tool, Seconds(t));

        t = Clock::now();
        // Opening the archive and constructing the header are inside the timed span.
        TarReader reader(winPathBs.c_str());
        ZRKHeaderObject header;
        if (!reader.IsOk() || header.BuildFileList(reader) != 0) {
            std::fprintf(stderr, "BuildFileList failed on %s\n", winPathBs.c_str());
            return false;
        }
        // The timer stops here, so GetFiles and the digest count below are not measured.
        ours = std::min(ours, Seconds(t));
        ZRKFileList list;
        header.GetFiles(list, 0);
        files = 0;
        // Only entries with a non-empty SHASum are counted. lastDigest ends as the digest of the
        // last such entry of the last round.
        for (int i = 0; i < list.Count(); ++i) {
            if (list.Item(i)->SHASum.Length()) {
                ++files;
                lastDigest = static_cast<const char*>(list.Item(i)->SHASum);
            }
        }
    }
    // sha1sum prints the hex digest first, so reading one token takes just the digest.
    std::ifstream in(toolOut);
    std::string toolDigest;
    in >> toolDigest;
    // With one file the tool's digest of the whole output is that file's.
    bool agree = files == expectedFiles && (expectedFiles != 1 || toolDigest == lastDigest);
    // The ratio is ours over the tool's: 1.30 s against 1.00 s prints 1.30.
    std::printf("%s: BuildFileList %.3f s, tar -xzOf | sha1sum %.3f s, ratio %.2f (%s)\n", label, ours, tool,
                ours / tool, agree ? "results agree" : "RESULTS DIFFER");
    return agree;
}

}  // namespace

int main() {
    // mkdtemp replaces the XXXXXX in place and fails with null.
    char dirTemplate[] = "/tmp/buildfilelistXXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    // WINROOT lies inside the temporary directory, so the final rm -rf also removes whatever the
    // emulated machine created.
    setenv("WINROOT", (dir + "/winroot").c_str(), 1);
    win::testing::ResetMachine();

    // One generator feeds both payloads, so the small files continue its sequence and do not
    // repeat big.bin's opening bytes.
    Words words;
    std::string content;
    bool ok = true;
    {
        mkdir((dir + "/one").c_str(), 0755);
        std::FILE* f = std::fopen((dir + "/one/big.bin").c_str(), "wb");
        // 200 chunks of 1 << 20 bytes make 200 MiB.
        for (int i = 0; i < 200; ++i) {
            words.Fill(content, 1 << 20);
            std::fwrite(content.data(), 1, content.size(), f);
        }
        std::fclose(f);
        // ok && ... skips every later command after the first failure. gzip -n stores no name or
        // timestamp in the archive.
        ok = ok && Run("cd '" + dir + "/one' && tar --format=gnu -cf - big.bin | gzip -n > '" + dir + "/one.tgz'");
        // The uncompressed tree goes, leaving only the archive on disk.
        ok = ok && Run("rm -rf '" + dir + "/one'");
    }
    {
        mkdir((dir + "/many").c_str(), 0755);
        // %05d names files f00000.txt to f19999.txt at equal width.
        for (int i = 0; i < 20000; ++i) {
            words.Fill(content, 1024);
            char name[64];
            std::snprintf(name, sizeof name, "/many/f%05d.txt", i);
            std::FILE* f = std::fopen((dir + name).c_str(), "wb");
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        ok = ok && Run("cd '" + dir + "' && tar --format=gnu -cf - many | gzip -n > '" + dir + "/many.tgz'");
        ok = ok && Run("rm -rf '" + dir + "/many'");
    }
    // The second comparison runs only when the first succeeded.
    if (ok) ok = Compare("one file of 200 MiB", dir, dir + "/one.tgz", 1);
    if (ok) ok = Compare("20,000 files of 1 KiB", dir, dir + "/many.tgz", 20000) && ok;
    // The directory is removed whether or not the comparisons agreed.
    Run("rm -rf '" + dir + "'");
    return ok ? 0 : 1;
}
