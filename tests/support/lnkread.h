// Shortcut files read back as a user's tool reads them: with lnkinfo
// (Debian's liblnk-utils). lnkinfo 20181227 prints the header's file-size
// field as its "Show Window value" (a fault of that version), so the show
// command is taken from the header itself (offset 0x3C of the documented
// layout); every other field is lnkinfo's.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct LnkFields {
    std::string localPath;  // the target ("Local path")
    std::string description;
    std::string relativePath;
    std::string workingDirectory;
    std::string arguments;
    std::string iconLocation;
    int iconIndex = 0;
    uint32_t showCommand = 0;
    // Every "name : value" line of lnkinfo's output ("File size" -> "5 bytes").
    std::map<std::string, std::string> all;
};

// Empty when lnkinfo can be run, else the reason it cannot.
std::string LnkinfoMissing();

// Reads the shortcut at a Windows path on the current machine. False with
// *error set when the file is missing or lnkinfo cannot read it; fields that
// the link lacks are empty.
bool ReadLnk(const std::string& winPath, LnkFields& out, std::string* error);
