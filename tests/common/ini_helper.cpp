// Child process for the INI tests: changes one value of an INI file through
// the profile functions of a process of its own.
//   ini_helper set <root> <path> <section> <key> <value>
#include <cstdlib>
#include <string>

#include "common/ini.h"
#include "platform/testing.h"

int main(int argc, char** argv) {
    if (argc != 7 || std::string(argv[1]) != "set") return 100;
    setenv("WINROOT", argv[2], 1);
    win::testing::ResetMachine();
    if (!IniCacheCreate()) return 2;
    int ok = ProfileSetString(argv[4], argv[5], argv[6], argv[3]);
    IniCacheDelete();
    return ok ? 0 : 1;
}
