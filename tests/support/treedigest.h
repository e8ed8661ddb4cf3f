// Directory trees of the emulated machine as maps of relative names to the
// SHA-1 of each file, so tests compare what a run left with what it should
// have left, byte for byte. Needs the common library (its SHA-1).
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/digest.h"
#include "support/testroot.h"

// name -> digest; a directory's name ends in "/" and maps to "".
using TreeDigests = std::map<std::string, std::string>;

inline std::string Sha1Of(const std::string& bytes) {
    Sha1Digest digest;
    digest.Update(bytes.data(), static_cast<int32_t>(bytes.size()));
    String hex;
    digest.HexDigest(hex);
    return std::string(hex.Length() ? static_cast<const char*>(hex) : "");
}

// Sha1Of(ReadHostFile(hostPath)), read through one buffer (a machine holds
// large programs): an unreadable file digests as an empty one.
inline std::string Sha1OfFile(const std::string& hostPath) {
    static std::vector<char> buffer(1 << 20);
    Sha1Digest digest;
    if (FILE* in = std::fopen(hostPath.c_str(), "rb")) {
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
            digest.Update(buffer.data(), static_cast<int32_t>(n));
        std::fclose(in);
    }
    String hex;
    digest.HexDigest(hex);
    return std::string(hex.Length() ? static_cast<const char*>(hex) : "");
}

// Every entry below a Windows directory, names relative with "/" between
// components; entries whose first component is on `skip` are left out.
// Empty when the directory does not exist.
inline TreeDigests DigestTree(const TestRoot& root, const std::string& winDir,
                              std::initializer_list<const char*> skip = {}) {
    namespace fs = std::filesystem;
    TreeDigests out;
    fs::path host = root.HostPath(winDir);
    if (!fs::is_directory(host)) return out;
    for (auto it = fs::recursive_directory_iterator(host); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), host).generic_string();
        std::string first = rel.substr(0, rel.find('/'));
        bool skipped = false;
        for (const char* s : skip) skipped = skipped || first == s;
        if (skipped) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = Sha1Of(ReadHostFile(it->path().string()));
    }
    return out;
}

// The expected tree from names and contents: a name ending in "/" is a
// directory (its parents need no rows of their own: they are added).
inline TreeDigests ExpectTree(const std::map<std::string, std::string>& files) {
    TreeDigests out;
    for (const auto& f : files) {
        const std::string& name = f.first;
        for (size_t at = name.find('/'); at != std::string::npos && at + 1 < name.size(); at = name.find('/', at + 1))
            out[name.substr(0, at + 1)] = "";
        out[name] = name.back() == '/' ? "" : Sha1Of(f.second);
    }
    return out;
}

// Differences for a failure message: "-name" missing, "+name" unexpected,
// "~name" different content.
inline std::string TreeDiff(const TreeDigests& expected, const TreeDigests& actual) {
    std::string out;
    for (const auto& e : expected) {
        auto a = actual.find(e.first);
        if (a == actual.end())
            out += "-" + e.first + "\n";
        else if (a->second != e.second)
            out += "~" + e.first + "\n";
    }
    for (const auto& a : actual)
        if (!expected.count(a.first)) out += "+" + a.first + "\n";
    return out;
}

// The files of `before` (directories left out, and the names on `skip`)
// that `now` holds with their bytes under none of `places`, relative
// prefixes such as "" (in place) or "safety/": what a run lost.
inline std::vector<std::string> LostFiles(const TreeDigests& before, const TreeDigests& now,
                                          std::initializer_list<const char*> places,
                                          std::initializer_list<const char*> skip = {}) {
    std::vector<std::string> lost;
    for (const auto& entry : before) {
        bool kept = entry.second.empty();
        for (const char* s : skip) kept = kept || entry.first == s;
        for (const char* place : places) {
            const auto found = now.find(place + entry.first);
            kept = kept || (found != now.end() && found->second == entry.second);
        }
        if (!kept) lost.push_back(entry.first);
    }
    return lost;
}
