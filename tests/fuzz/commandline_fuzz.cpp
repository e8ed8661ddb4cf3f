// Arbitrary argument vectors (NUL-separated) through parsing and validation;
// every slot answered must be readable.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/lists.h"
#include "install/crossinstall/commandline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"setup.exe"};
    std::string current;
    // Each NUL byte ends one argument, so "a\0b" becomes setup.exe, a, b; the piece after the last
    // NUL is pushed after the loop even when empty, so empty input still gives one empty argument.
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);
    std::vector<char*> argv;
    // These pointers lead into the strings held by args, which stays unchanged until parsing is
    // over; the closing null marks the end as argv[argc] does.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    DynStringList valid;
    DynStringList withValue;
    valid.Split(SETUP_VALID_OPTIONS, ";");
    withValue.Split(SETUP_VALUE_OPTIONS, ";");
    CommandLine cmd(static_cast<int>(args.size()), argv.data(), valid, withValue);
    cmd.Validate();
    size_t total = 0;
    for (int slot = 0; slot < CommandLine::kSlots; ++slot) {
        if (const char* option = cmd.GetOption(slot)) total += strlen(option);
        if (const char* arg = cmd.GetArg(slot)) total += strlen(arg);
    }
    // Summing the lengths makes strlen read every option and argument that is answered, and the
    // comparison keeps the sum in use.
    return total == SIZE_MAX ? 1 : 0;
}
