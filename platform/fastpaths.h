// The fast paths: shortcuts that must give exactly the results of the plain
// way they stand in for. Each can be turned off to rule it out when a fault
// appears, by its environment variable set to anything but "0" or empty,
// read once per process (children inherit it). README.md describes each,
// and what keeps it correct.
#pragma once

namespace win {

enum class FastPath {
    DirectoryCache,  // directory names cached for path resolution (dircache.h)
    GzipWorker,      // gzip streams inflated ahead on a second thread (wingzip.cpp)
    KeptShareLock,   // a run of creates keeps the share guard's lock (winshare.cpp)
    PlainXmlReader,  // this system's plain XML read without the SAX reader (common/xml.cpp)
    PathClaims,      // the collision check's open-addressed claims table (zrkscripts.cpp)
};
constexpr int kFastPathCount = 5;

struct FastPathSwitch {
    FastPath path;
    const char* variable;
};
// clang-format off
constexpr FastPathSwitch kFastPathSwitches[kFastPathCount] = {
    {FastPath::DirectoryCache, "WIN_NO_DIRCACHE"},
    {FastPath::GzipWorker, "WIN_NO_GZIP_WORKER"},
    {FastPath::KeptShareLock, "WIN_NO_KEPT_SHARE_LOCK"},
    {FastPath::PlainXmlReader, "WIN_NO_PLAIN_XML"},
    {FastPath::PathClaims, "WIN_NO_PATH_CLAIMS"},
};
// clang-format on

// False when the fast path's variable turns it off.
bool FastPathOn(FastPath path);

}  // namespace win
