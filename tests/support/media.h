// The sample media and the built setup.exe, copied into a directory of the
// emulated machine. For the end-to-end and GUI programs, which are built with
// MEDIA_DIR and SETUP_EXE.
#pragma once

#include <sys/stat.h>

#include <filesystem>

// Copies every media file and setup.exe (made executable) into hostDir,
// creating it.
inline void CopySampleMedia(const std::filesystem::path& hostDir) {
    namespace fs = std::filesystem;
    fs::create_directories(hostDir);
    for (const auto& e : fs::directory_iterator(MEDIA_DIR)) fs::copy_file(e.path(), hostDir / e.path().filename());
    fs::copy_file(SETUP_EXE, hostDir / "setup.exe");
    ::chmod((hostDir / "setup.exe").c_str(), 0755);
}
