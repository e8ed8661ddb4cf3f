// Stand-in for a package's script program. Appends one line to the host file
// named by SCRIPT_LOG: its arguments joined by "|", then "@" and its working
// directory. Exits with 3 when its first argument equals SCRIPT_FAIL, else 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += "|";
        line += argv[i];
    }
    char cwd[4096];
    line += "@";
    if (getcwd(cwd, sizeof cwd) != nullptr) line += cwd;
    if (const char* log = getenv("SCRIPT_LOG")) {
        if (FILE* f = fopen(log, "a")) {
            fprintf(f, "%s\n", line.c_str());
            fclose(f);
        }
    }
    const char* fail = getenv("SCRIPT_FAIL");
    if (fail != nullptr && argc > 1 && std::strcmp(fail, argv[1]) == 0) return 3;
    return 0;
}
