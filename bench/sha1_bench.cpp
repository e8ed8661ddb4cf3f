// SHA-1 of a 256 MiB file through Sha1Digest against `openssl sha1` on the
// same file. Prints both times and their ratio (goal: at most 1.1).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/digest.h"
#include "common/strings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since `since` on the steady clock, in seconds.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Feeds the file to Sha1Digest in chunks of up to 1 MiB. If the file cannot be opened it returns
// an empty string, which cannot match openssl's digest, so the benchmark then exits with 1.
std::string HashFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::vector<char> buffer(1 << 20);
    Sha1Digest digest;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
        digest.Update(buffer.data(), static_cast<int32_t>(n));
    std::fclose(f);
    String out;
    // HexDigest writes into out, which is then converted to std::string.
    return static_cast<const char*>(digest.HexDigest(out));
}

}  // namespace

int main() {
    char dirTemplate[] = "/tmp/sha1benchXXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string data = dir + "/data.bin";
    const std::string result = dir + "/openssl.txt";

    {
        // Pseudo-random content, 256 MiB.
        std::FILE* f = std::fopen(data.c_str(), "wb");
        // 1 << 18 words of 4 bytes make 1 MiB per block; 256 blocks make 256 MiB.
        std::vector<uint32_t> block(1 << 18);
        // The state runs on across blocks, so no block repeats another. It must stay nonzero,
        // because zero maps to zero.
        uint32_t x = 2463534242u;
        for (int i = 0; i < 256; ++i) {
            for (uint32_t& w : block) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                w = x;
            }
            std::fwrite(block.data(), sizeof(uint32_t), block.size(), f);
        }
        std::fclose(f);
    }

    // With -r the digest comes first on the line, so reading one token takes just the digest.
    const std::string command = "openssl sha1 -r " + data + " > " + result;
    double ours = 1e9, tool = 1e9;
    std::string ourDigest;
    // Each round times openssl and then Sha1Digest, keeping the fastest of each. ourDigest holds
    // the last round's result.
    for (int round = 0; round < 3; ++round) {
        Clock::time_point t = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "openssl sha1 failed\n");
            return 1;
        }
        tool = std::min(tool, Seconds(t));
        t = Clock::now();
        ourDigest = HashFile(data);
        ours = std::min(ours, Seconds(t));
    }

    std::ifstream in(result);
    std::string toolDigest;
    in >> toolDigest;
    // Only the last round's digests are compared.
    std::printf("sha1 256 MiB: Sha1Digest %.3f s, openssl sha1 %.3f s, ratio %.2f (%s)\n", ours, tool, ours / tool,
                ourDigest == toolDigest ? "digests agree" : "DIGESTS DIFFER");
    std::remove(data.c_str());
    std::remove(result.c_str());
    rmdir(dir.c_str());
    // The exit status depends on whether the digests agree, not on the ratio.
    return ourDigest == toolDigest ? 0 : 1;
}
