// The platform boundary: only platform/ talks to the host. Above it
// (common/, federation/, install/):
//
// - every #include <...> names a standard C++ library header, a Qt header
//   where the design allows Qt (common/: the XML tree and text codecs;
//   install/: the wizards; never federation/), or an OpenSSL header in
//   common/digest.cpp (the SHA-1 and MD5 digests). The standard library's
//   file system and file streams (<filesystem>, <fstream>) take host paths,
//   and <csignal> host signals: those belong to the platform. zlib is the
//   platform's too (platform/wingzip.h);
// - every #include "..." names a header of the project that exists, lies
//   in the same layer or below it (install/crossinstall/wizard/ ->
//   install/ -> federation/ -> common/ -> platform/: the engine never
//   includes the wizards), and is not the platform's host side
//   (platform/winhost.h);
// - the platform's own headers (but winhost.h) include standard C++ headers
//   only, so that none hands a host header to the code above;
// - the compiled libraries call no host function: every undefined symbol
//   with C linkage is one of the C library's functions that touch nothing
//   outside the process (memory, text, numbers), a stream operation on a
//   stream the platform opened (platform/wincrt.h hands out the standard
//   stdio functions for them) or the process's standard streams, the
//   threads under the standard library's <thread> and <mutex>, the C++
//   runtime and sanitizer hooks, or a library the design names (OpenSSL's
//   EVP digests in common/, Qt's C symbols in common/ and install/). Calls
//   through the platform (win::...) have C++ names and always pass.
//
// Each rule has a table of cases it must catch, so the check cannot pass
// by catching nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- includes

// The C++17 standard library's headers, less <filesystem>, <fstream> and
// <csignal>.
const std::set<std::string>& StandardHeaders() {
    // clang-format off
    static const std::set<std::string> headers = {
        "algorithm", "any", "array", "atomic", "bitset", "cassert", "cctype", "cerrno", "cfenv", "cfloat",
        "charconv", "chrono", "cinttypes", "climits", "clocale", "cmath", "codecvt", "complex",
        "condition_variable", "csetjmp", "cstdarg", "cstddef", "cstdint", "cstdio", "cstdlib", "cstring",
        "ctime", "cuchar", "cwchar", "cwctype", "deque", "exception", "execution", "forward_list",
        "functional", "future", "initializer_list", "iomanip", "ios", "iosfwd", "iostream", "istream",
        "iterator", "limits", "list", "locale", "map", "memory", "memory_resource", "mutex", "new", "numeric",
        "optional", "ostream", "queue", "random", "ratio", "regex", "scoped_allocator", "set", "shared_mutex",
        "sstream", "stack", "stdexcept", "streambuf", "string", "string_view", "system_error", "thread",
        "tuple", "type_traits", "typeindex", "typeinfo", "unordered_map", "unordered_set", "utility",
        "valarray", "variant", "vector"};
    // clang-format on
    return headers;
}

// The layer of a project path: 0 platform/, 1 common/, 2 federation/,
// 3 install/ (the engine), 4 install/crossinstall/wizard/ and the program's
// main.cpp above both; -1 for anything else.
const int kWizardLayer = 4;

int Layer(const std::string& path) {
    if (path.compare(0, 27, "install/crossinstall/wizard") == 0 && (path.size() == 27 || path[27] == '/'))
        return kWizardLayer;
    if (path == "install/crossinstall/main.cpp") return kWizardLayer;
    static const char* const layers[] = {"platform/", "common/", "federation/", "install/"};
    for (int i = 0; i < 4; ++i)
        if (path.compare(0, std::strlen(layers[i]), layers[i]) == 0) return i;
    return -1;
}

bool IsQtHeader(const std::string& name) {
    static const std::regex qt("Q[A-Za-z0-9_]*|Qt[A-Za-z0-9]*/Q[A-Za-z0-9_]*");
    return std::regex_match(name, qt);
}

// What is wrong with `#include <name>` (angle) or `#include "name"` in the
// project file `file` (a path from the project's root); empty when nothing.
// `exists` tells whether a quoted name is a file of the project.
std::string IncludeFault(const std::string& file, bool angle, const std::string& name, bool exists) {
    const int layer = Layer(file);
    if (angle) {
        if (StandardHeaders().count(name)) return "";
        if (layer == 0) return "a host header, handed to every user of the platform";
        if (IsQtHeader(name)) {
            if (layer == 1 || layer >= 3) return "";
            return "Qt is for the XML tree, the codecs (common/) and the wizards (install/) only";
        }
        if (name.compare(0, 8, "openssl/") == 0) {
            if (file == "common/digest.cpp") return "";
            return "OpenSSL is for the digests of common/digest.cpp only";
        }
        return "a host header: only platform/ talks to the host";
    }
    const int target = Layer(name);
    if (target < 0) return "not a header of the project";
    if (!exists) return "no such file in the project";
    if (name == "platform/winhost.h") return "the platform's host side is internal to platform/";
    if (target == kWizardLayer && layer == 3) return "the engine never includes the wizards";
    if (target > layer) return "an include upwards: dependencies point down only";
    return "";
}

// The text with its comments blanked out (line breaks kept).
std::string WithoutComments(const std::string& text) {
    std::string out = text;
    enum { Code, Line, Block, String, Char } state = Code;
    for (size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        char next = i + 1 < out.size() ? out[i + 1] : '\0';
        switch (state) {
        case Code:
            if (c == '/' && next == '/') {
                state = Line;
                out[i] = ' ';
            } else if (c == '/' && next == '*') {
                state = Block;
                out[i] = out[i + 1] = ' ';
                ++i;
            } else if (c == '"') {
                state = String;
            } else if (c == '\'') {
                state = Char;
            }
            break;
        case Line:
            if (c == '\n') {
                state = Code;
            } else {
                out[i] = ' ';
            }
            break;
        case Block:
            if (c == '*' && next == '/') {
                state = Code;
                out[i] = out[i + 1] = ' ';
                ++i;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        case String:
        case Char:
            if (c == '\\') {
                ++i;
            } else if ((state == String && c == '"') || (state == Char && c == '\'') || c == '\n') {
                state = Code;
            }
            break;
        }
    }
    return out;
}

struct Violation {
    std::string where;
    std::string what;
};

std::vector<Violation> IncludeViolations(const fs::path& root, const std::string& file, const std::string& text) {
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Violation> out;
    std::istringstream lines(WithoutComments(text));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const bool angle = m[1] == "<";
        const std::string name = m[2];
        const bool exists = !angle && fs::is_regular_file(root / name);
        std::string fault = IncludeFault(file, angle, name, exists);
        if (!fault.empty()) {
            out.push_back({file + ":" + std::to_string(number),
                           std::string(angle ? "<" : "\"") + name + (angle ? ">" : "\"") + ": " + fault});
        }
    }
    return out;
}

// ---------------------------------------------------------------- symbols

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Whether a library of the layer (1 common, 3 install) may reference the
// undefined symbol; names with C++ linkage always may.
bool SymbolAllowed(int layer, std::string symbol) {
    if (StartsWith(symbol, "_Z")) return true;
    // The C++ runtime, the sanitizers, and errno.
    for (const char* prefix : {"__cxa_", "_Unwind_", "__asan_", "__ubsan_", "__sanitizer_", "__lsan_"})
        if (StartsWith(symbol, prefix)) return true;
    // clang-format off
    static const std::set<std::string> runtime = {
        "__gxx_personality_v0", "__dynamic_cast", "__dso_handle", "_GLOBAL_OFFSET_TABLE_", "__tls_get_addr",
        "__libc_single_threaded", "__stack_chk_fail", "__errno_location", "__assert_fail", "exit", "abort",
        "atexit"};
    // clang-format on
    if (runtime.count(symbol)) return true;
    // Fortified and versioned forms of the C library's functions are judged as
    // the functions.
    if (StartsWith(symbol, "__") && symbol.size() > 6 && symbol.compare(symbol.size() - 4, 4, "_chk") == 0)
        symbol = symbol.substr(2, symbol.size() - 6);
    for (const char* prefix : {"__isoc99_", "__isoc23_"})
        if (StartsWith(symbol, prefix)) symbol = symbol.substr(std::strlen(prefix));
    // clang-format off
    static const std::set<std::string> inProcess = {
        // memory
        "malloc", "calloc", "realloc", "free", "aligned_alloc", "memchr", "memrchr", "memcmp", "memcpy",
        "memmove", "memset", "mempcpy",
        // text and numbers
        "strlen", "strnlen", "strcmp", "strncmp", "strcasecmp", "strncasecmp", "strcpy", "strncpy", "strcat",
        "strncat", "strchr", "strrchr", "strstr", "strspn", "strcspn", "strpbrk", "strtok", "strtok_r",
        "strdup", "strndup", "strerror", "strtol", "strtoul", "strtoll", "strtoull", "strtod", "strtof",
        "strtold", "atoi", "atol", "atoll", "atof", "snprintf", "vsnprintf", "sprintf", "vsprintf", "sscanf",
        "vsscanf", "qsort", "bsearch", "abs", "labs", "llabs", "div", "ldiv", "wcslen", "wmemcpy", "wmemmove",
        "wmemset", "wmemcmp", "isalnum", "isalpha", "isdigit", "isspace", "isupper", "islower", "isprint",
        "isxdigit", "ispunct", "iscntrl", "isgraph", "tolower", "toupper", "__ctype_b_loc",
        "__ctype_tolower_loc", "__ctype_toupper_loc", "floor", "ceil", "fmod", "pow", "sqrt", "log", "log10",
        "exp", "modf", "frexp", "ldexp", "round", "lround", "llround", "trunc", "fabs",
        // streams the platform opened, and the standard streams
        "clearerr", "fclose", "feof", "ferror", "fflush", "fgetc", "fgets", "fprintf", "vfprintf", "fputc",
        "fputs", "fread", "fseek", "fseeko", "fseeko64", "ftell", "ftello", "ftello64", "fwrite", "getc",
        "putc", "rewind", "setvbuf", "ungetc", "printf", "vprintf", "puts", "putchar", "getchar", "stdout",
        "stderr", "stdin", "_IO_getc", "_IO_putc",
        // the threads under <thread>, <mutex> and <condition_variable>
        "pthread_mutex_lock", "pthread_mutex_unlock", "pthread_mutex_trylock", "pthread_cond_wait",
        "pthread_cond_timedwait", "pthread_cond_clockwait", "pthread_cond_signal", "pthread_cond_broadcast",
        "pthread_self", "pthread_equal", "pthread_once", "pthread_key_create", "__pthread_key_create",
        "pthread_getspecific", "pthread_setspecific", "sched_yield"};
    // clang-format on
    if (inProcess.count(symbol)) return true;
    if (layer == 1 && StartsWith(symbol, "EVP_")) return true;
    if ((layer == 1 || layer >= 3) && StartsWith(symbol, "qt_")) return true;
    return false;
}

struct Undefined {
    std::string member;  // the object file
    std::string symbol;
};

// The undefined symbols of an archive or object file, as nm lists them.
std::vector<Undefined> UndefinedSymbols(const std::string& path, std::string* error) {
    std::vector<Undefined> out;
    std::string command = "nm -A -u '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        *error = "nm cannot be started";
        return out;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    int status = ::pclose(pipe);
    if (status != 0) {
        *error = "nm failed on " + path + ": " + text;
        return out;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // "lib.a:member.o:                 U symbol" or "file.o:                 U symbol"
        size_t u = line.rfind(" U ");
        if (u == std::string::npos || line.compare(0, path.size(), path) != 0) continue;
        std::string rest = line.substr(path.size() + 1, u - path.size() - 1);
        size_t colon = rest.find(':');
        out.push_back({colon == std::string::npos ? "" : rest.substr(0, colon), line.substr(u + 3)});
    }
    return out;
}

// ---------------------------------------------------------------- the tree

// The sources above the platform, and the platform's headers but its host
// side.
std::vector<std::string> SourcesAboveThePlatform(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(root / "platform")) {
        if (e.is_regular_file() && e.path().extension() == ".h" && e.path().filename() != "winhost.h")
            files.push_back(fs::relative(e.path(), root).generic_string());
    }
    for (const char* dir : {"common", "federation", "install"}) {
        for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
            std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".cpp" || ext == ".h"))
                files.push_back(fs::relative(e.path(), root).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Listed(const std::vector<Violation>& violations) {
    std::string out;
    for (const Violation& v : violations) out += v.where + ": " + v.what + "\n";
    return out;
}

TEST(BoundaryTest, NoSourceAboveThePlatformGetsAHostHeader) {
    const fs::path root(PROJECT_DIR);
    std::vector<std::string> files = SourcesAboveThePlatform(root);
    ASSERT_GT(files.size(), 50u);
    std::vector<Violation> all;
    for (const std::string& file : files) {
        std::vector<Violation> found = IncludeViolations(root, file, Slurp(root / file));
        all.insert(all.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(all.empty()) << Listed(all);
}

TEST(BoundaryTest, NoLibraryAboveThePlatformCallsAHostFunction) {
    const struct {
        const char* path;
        int layer;
        // clang-format off
    } libraries[] = {
        {LIB_COMMONTEXT, 1}, {LIB_COMMON, 1}, {LIB_ZRKLIB, 2}, {LIB_CROSSINSTALL, 3},
        {LIB_WIZARD, kWizardLayer}, {OBJ_SETUP_MAIN, kWizardLayer},
    };
    // clang-format on
    std::vector<Violation> all;
    for (const auto& library : libraries) {
        std::string error;
        std::vector<Undefined> symbols = UndefinedSymbols(library.path, &error);
        ASSERT_EQ(error, "");
        EXPECT_FALSE(symbols.empty()) << library.path;
        for (const Undefined& u : symbols)
            if (!SymbolAllowed(library.layer, u.symbol))
                all.push_back({fs::path(library.path).filename().string() + ":" + u.member, "calls " + u.symbol});
    }
    EXPECT_TRUE(all.empty()) << Listed(all);
}

// ---------------------------------------------------------------- the rules catch

TEST(BoundaryRulesTest, IncludesThatAreRefused) {
    const fs::path root(PROJECT_DIR);
    struct Case {
        const char* why;
        const char* file;
        const char* text;
        int refused;  // the number of includes refused
    } cases[] = {
        {"a POSIX header", "common/x.cpp", "#include <unistd.h>\n", 1},
        {"a C header instead of its C++ form", "federation/zrk/zrklib/x.cpp", "#include <stdio.h>\n", 1},
        {"a host header behind blanks", "install/crossinstall/x.cpp", "  #  include  <sys/stat.h>\n", 1},
        {"zlib above the platform", "federation/zrk/zrklib/x.cpp", "#include <zlib.h>\n", 1},
        {"the standard file system", "common/x.cpp", "#include <filesystem>\n#include <fstream>\n", 2},
        {"Qt in the package manager", "federation/zrk/zrklib/x.cpp", "#include <QString>\n", 1},
        {"OpenSSL outside the digests", "common/files.cpp", "#include <openssl/evp.h>\n", 1},
        {"the platform's host side", "common/x.cpp", "#include \"platform/winhost.h\"\n", 1},
        {"an include upwards", "common/x.cpp", "#include \"federation/zrk/zrklib/zrkapi.h\"\n", 1},
        {"a header that is not there", "common/x.cpp", "#include \"common/nothing.h\"\n", 1},
        {"a header outside the layers", "install/crossinstall/x.cpp", "#include \"support/testroot.h\"\n", 1},
        {"what the design allows", "common/digest.cpp",
         "#include <cstdio>\n#include <openssl/evp.h>\n#include <QtCore5Compat/QXmlSimpleReader>\n"
         "#include \"common/digest.h\"\n#include \"platform/win.h\"\n",
         0},
        {"Qt in the wizards, and includes downwards", "install/crossinstall/x.cpp",
         "#include <QDialog>\n#include \"federation/zrk/zrklib/zrkapi.h\"\n#include \"common/ini.h\"\n", 0},
        {"includes in comments", "common/x.cpp", "// #include <unistd.h>\n/* #include <fcntl.h>\n */\n", 0},
        {"a platform header handing out a host header", "platform/wincrt.h", "#include <sys/stat.h>\n", 1},
        {"a platform header handing out Qt", "platform/winx.h", "#include <QString>\n", 1},
        {"a platform header above its layer", "platform/winx.h", "#include \"common/strings.h\"\n", 1},
    };
    for (const Case& c : cases) {
        std::vector<Violation> found = IncludeViolations(root, c.file, c.text);
        EXPECT_EQ(static_cast<int>(found.size()), c.refused) << c.why << "\n" << Listed(found);
    }
}

TEST(BoundaryRulesTest, TheEngineNeverIncludesTheWizards) {
    const fs::path root(PROJECT_DIR);
    struct Case {
        const char* why;
        const char* file;
        const char* text;
        int refused;
    } cases[] = {
        {"the engine including a wizard form", "install/crossinstall/installation.cpp",
         "#include \"install/crossinstall/wizard/setup.h\"\n", 1},
        {"an engine header including the wizard's thread rule", "install/crossinstall/x.h",
         "#include \"install/crossinstall/wizard/guithread.h\"\n", 1},
        {"a wizard including the engine", "install/crossinstall/wizard/x.cpp",
         "#include \"install/crossinstall/installation.h\"\n#include \"install/crossinstall/wizard/setup.h\"\n", 0},
        {"the program including both", "install/crossinstall/main.cpp",
         "#include \"install/crossinstall/installation.h\"\n#include \"install/crossinstall/wizard/setup.h\"\n", 0},
        {"a folder whose name only begins like the wizards'", "install/crossinstall/wizardry/x.cpp",
         "#include \"install/crossinstall/wizard/setup.h\"\n", 1},
    };
    for (const Case& c : cases) {
        std::vector<Violation> found = IncludeViolations(root, c.file, c.text);
        EXPECT_EQ(static_cast<int>(found.size()), c.refused) << c.why << "\n" << Listed(found);
    }
}

TEST(BoundaryRulesTest, SymbolsThatAreRefused) {
    struct Case {
        const char* symbol;
        int layer;
        bool allowed;
        // clang-format off
    } cases[] = {
        {"fopen", 1, false},
        {"open", 3, false},
        {"getenv", 2, false},
        {"time", 1, false},
        {"localtime_r", 1, false},
        {"mktime", 1, false},
        {"setlocale", 1, false},
        {"socket", 1, false},
        {"gzread", 2, false},
        {"inflate", 2, false},
        {"system", 3, false},
        {"__open_2", 1, false},
        {"EVP_sha1", 2, false},   // OpenSSL in the package manager
        {"qt_version_tag", 2, false},
        {"EVP_sha1", 1, true},
        {"qt_version_tag", 3, true},
        {"_ZN3win5fopenEPKcS1_", 1, true},   // win::fopen
        {"memcpy", 2, true},
        {"__fprintf_chk", 1, true},
        {"__isoc99_sscanf", 3, true},
        {"pthread_mutex_lock", 1, true},
        {"__asan_report_load8", 2, true},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(SymbolAllowed(c.layer, c.symbol), c.allowed) << c.symbol;
}

// The symbol reader sees what this very program calls on the host.
TEST(BoundaryRulesTest, TheSymbolReaderSeesHostCalls) {
    std::string error;
    std::vector<Undefined> symbols = UndefinedSymbols(OBJ_SELF, &error);
    ASSERT_EQ(error, "");
    std::set<std::string> names;
    for (const Undefined& u : symbols) names.insert(u.symbol);
    EXPECT_TRUE(names.count("popen")) << "popen";
    EXPECT_TRUE(names.count("pclose")) << "pclose";
    EXPECT_FALSE(SymbolAllowed(1, "popen"));
}

}  // namespace
