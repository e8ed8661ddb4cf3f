// Trace lines and assertion reports, switched by kxtrace.ini.
#include "common/trace.h"

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/formatter.h"
#include "common/ini.h"
#include "common/lists.h"
#include "common/strings.h"
#include "common/sysutil.h"
#include "common/threads.h"
#include "platform/wincrt.h"
#include "platform/windebug.h"
#include "platform/winstring.h"
#include "platform/wintypes.h"

namespace {

const char kSettings[] = "Trace Settings";
const char kCategories[] = "Trace Categories";
// Default for profile reads, so a missing key can be told apart from any value the file holds.
const char kInvalid[] = "__invalid_value__";
const int kMaxTraceText = 65536;

// Constructed on first use, so callers running during other files' static setup still get a built
// lock. It is recursive, so TraceOutput may lock it again while TraceWriteV already holds it.
Mutex& TraceMutex() {
    static Mutex m;
    return m;
}

char* SettingsPathBuffer() {
    static char path[260] = "";
    return path;
}

char* LogPathBuffer() {
    static char path[260] = "";
    return path;
}

// Read on every trace call without the mutex.
std::atomic<int> g_tracesEnabled{0};
std::atomic<int> g_assertsEnabled{0};
std::atomic<int> g_syntaxEnabled{0};

bool FileExists(const char* path) { return win::_access(path, win::_A_EXIST) == 0; }

// "C:\" + name when that file exists, else the program's directory + name.
void ChooseBesideProgram(char* out, const char* name) {
    char root[260] = "C:\\";
    SafeStrcat(root, name, sizeof root);
    if (FileExists(root)) {
        SafeStrncpy(out, root, 259, 260);
        return;
    }
    char dir[260] = "";
    // If the directory cannot be read, dir stays empty and the result is the bare name, relative
    // to the current directory.
    ModuleDirectory(nullptr, dir, sizeof dir);
    SafeStrncpy(out, dir, 259, 260);
    SafeStrcat(out, name, 260);
}

int ReadSwitch(const char* key, const char* path) {
    char value[128] = "";
    ProfileGetString(kSettings, key, "on", value, sizeof value, path);
    // Case-insensitive: "TRUE" counts as on and is written back as "on", while "yes" counts as
    // off.
    int on = win::_stricmp(value, "on") == 0 || win::_stricmp(value, "true") == 0 || win::_stricmp(value, "1") == 0;
    ProfileSetString(kSettings, key, on ? "on" : "off", path);
    return on;
}

const char* LeafName(const char* file) {
    if (!file) return "";
    const char* leaf = file;
    for (const char* p = file; *p; ++p)
        if (*p == '\\' || *p == '/') leaf = p + 1;
    return leaf;
}

// Keeps errno and the thread's last error across a report.
class KeepErrors {
public:
    // Profile reads and file writes during a report can change both, so the caller sees them as
    // before the report.
    KeepErrors() : errno_(errno), lastError_(win::GetLastError()) {}
    ~KeepErrors() {
        win::SetLastError(lastError_);
        errno = errno_;
    }

private:
    int errno_;
    win::DWORD lastError_;
};

}  // namespace

void TraceInit() {
    TraceMutex().Lock();
    char* settings = SettingsPathBuffer();
    // A settings path chosen earlier is kept; the search happens only while the buffer is empty.
    if (!settings[0]) ChooseBesideProgram(settings, "kxtrace.ini");
    g_assertsEnabled = ReadSwitch("assertsEnabled", settings);
    g_syntaxEnabled = ReadSwitch("syntaxEnabled", settings);
    g_tracesEnabled = ReadSwitch("tracesEnabled", settings);

    char value[260] = "";
    ProfileGetString(kSettings, "traceLogfile", kInvalid, value, sizeof value, settings);
    char* log = LogPathBuffer();
    // An empty or missing traceLogfile falls back to kxtrace.log; the chosen path is written back,
    // so the file always names its log.
    if (value[0] && win::_stricmp(value, kInvalid) != 0)
        SafeStrncpy(log, value, 259, 260);
    else
        ChooseBesideProgram(log, "kxtrace.log");
    ProfileSetString(kSettings, "traceLogfile", log, settings);
    TraceMutex().Unlock();
}

void TraceClear() {
    // The paths are kept; ForgetTracePaths clears them.
    g_tracesEnabled = 0;
    g_assertsEnabled = 0;
    g_syntaxEnabled = 0;
}

int TraceTracesEnabled() { return g_tracesEnabled; }
int TraceAssertsEnabled() { return g_assertsEnabled; }
int TraceSyntaxEnabled() { return g_syntaxEnabled; }
const char* TraceSettingsPath() { return SettingsPathBuffer(); }
const char* TraceLogPath() { return LogPathBuffer(); }

namespace common {
namespace testing {

void ForgetTracePaths() {
    TraceMutex().Lock();
    SettingsPathBuffer()[0] = '\0';
    LogPathBuffer()[0] = '\0';
    TraceMutex().Unlock();
}

}  // namespace testing
}  // namespace common

int TraceCategoryOutputs(const char* category) {
    if (!category || !*category) return 0;
    DynStringList items;
    ProfileGetList(kCategories, category, kInvalid, items, SettingsPathBuffer());
    int bits = 0;
    for (int i = 0; i < items.Length(); ++i) {
        const char* item = items.Item(i);
        if (!item) continue;
        // A category missing from the file reads as the default and is added with "log". Example:
        // an absent "net" answers TRACE_LOG (2) and writes "net=log".
        if (win::_stricmp(item, kInvalid) == 0 || win::_stricmp(item, "on") == 0) {
            bits = TRACE_LOG;
            TraceCategoryWrite(category, bits);
            break;
        }
        // Unknown words are skipped. Example: "log;stdout" gives 2|1 = 3.
        if (win::_stricmp(item, "log") == 0)
            bits |= TRACE_LOG;
        else if (win::_stricmp(item, "stdout") == 0)
            bits |= TRACE_STDOUT;
        else if (win::_stricmp(item, "popup") == 0)
            bits |= TRACE_POPUP;
        else if (win::_stricmp(item, "debugger") == 0)
            bits |= TRACE_DEBUGGER;
        else if (win::_stricmp(item, "syslog") == 0)
            bits |= TRACE_SYSLOG;
    }
    return bits;
}

void TraceCategoryWrite(const char* category, int bits) {
    static const struct {
        int bit;
        const char* name;
    } names[] = {{TRACE_LOG, "log"},
                 {TRACE_STDOUT, "stdout"},
                 {TRACE_POPUP, "popup"},
                 {TRACE_DEBUGGER, "debugger"},
                 {TRACE_SYSLOG, "syslog"}};
    // Names are joined with ";" in table order, so 3 becomes "log;stdout"; bits outside the five
    // give an empty list.
    String list("");
    for (const auto& n : names) {
        if (!(bits & n.bit)) continue;
        if (list.Length()) list.Append(";");
        list.Append(n.name);
    }
    ProfileSetString(kCategories, category, list, SettingsPathBuffer());
}

static void TraceWriteV(const char* category, const char* file, int line, const char* format, va_list args) {
    // A cheap check before any profile read.
    if (!g_tracesEnabled) return;
    KeepErrors keep;
    int bits = TraceCategoryOutputs(category);
    if (!bits || !format) return;
    // Marks a plain line, so a popup output uses the simple message box and not the assertion
    // dialog.
    bits |= TRACE_LINE;
    TraceMutex().Lock();
    {
        String text;
        text.Printf("(%12.12s:%-4d)[%-8s] ", LeafName(file), line, category);
        String body;
        va_list copy;
        va_copy(copy, args);
        FormatInto(body, kMaxTraceText, format, copy);
        va_end(copy);
        text.Append(body);
        TraceOutput(text, bits, nullptr);
    }
    TraceMutex().Unlock();
}

void TraceWrite(const char* category, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceWriteV(category, file, line, format, args);
    va_end(args);
}

void TraceAssert(const char* expression, const char* file, int line, int unused1, int unused2, int* ignore,
                 int* reentry) {
    if (!g_assertsEnabled) return;
    // ignore and reentry are per-site statics from TRACE_ASSERT; either one skips the report.
    if ((ignore && *ignore) || (reentry && *reentry)) return;
    KeepErrors keep;
    int bits = TraceCategoryOutputs("assert");
    if (!bits) return;
    bits |= TRACE_ASSERTION;
    // While this site's report is running, further failures at the same site return at once.
    if (reentry) *reentry = 1;
    TraceMutex().Lock();
    {
        String now;
        NowString(now);
        String text;
        text.Printf("(%12.12s:%-4d)[%-8s] %s failed assertion (%s)\r\n", LeafName(file), line, "assert",
                    expression ? expression : "", (const char*)now);
        TraceOutput(text, bits, ignore);
    }
    TraceMutex().Unlock();
    if (reentry) *reentry = 0;
}

void TraceOutput(const char* text, int bits, int* ignore) {
    if (!text) return;
    TraceMutex().Lock();
    if (bits & TRACE_LOG) {
        // Opened in append mode and closed on each call, so every line reaches the file before the
        // next one is written.
        win::FILE* log = win::fopen(LogPathBuffer(), "a");
        if (!log) {
            TraceMutex().Unlock();
            return;
        }
        std::fputs(text, log);
        std::fclose(log);
    }
    if (bits & TRACE_STDOUT) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    if (bits & TRACE_DEBUGGER) win::OutputDebugStringA(text);
    if (bits & TRACE_POPUP) {
        if (bits & TRACE_LINE)
            win::MessageBoxA(nullptr, text, "Trace Message",
                             win::MB_ICONWARNING | win::MB_TOPMOST | win::MB_SERVICE_NOTIFICATION);
        else if (bits & TRACE_ASSERTION)
            AssertionDialog(text, ignore);
    }
    TraceMutex().Unlock();
}

void AssertionDialog(const char* text, int* ignore) {
    String box(text ? text : "");
    box.Append(
        "\r\n[Yes] will continue the program.\r\n[No] will exit the program.\r\n"
        "[Cancel] will BREAK in order to debug the program.");
    int answer = win::MessageBoxA(
        nullptr, box, "Assertion Failed",
        win::MB_ICONERROR | win::MB_YESNOCANCEL | win::MB_DEFBUTTON3 | win::MB_TOPMOST | win::MB_SERVICE_NOTIFICATION);
    // Yes may set *ignore for later failures; No exits with 1; any other answer returns with
    // nothing changed.
    if (answer == win::IDYES) {
        int again = win::MessageBoxA(
            nullptr, "Ignore this assertion the next timeit occurs in the execution of this program?",
            "Assertion Failed", win::MB_ICONQUESTION | win::MB_YESNO | win::MB_TOPMOST | win::MB_SERVICE_NOTIFICATION);
        if (again == win::IDYES && ignore) *ignore = 1;
    } else if (answer == win::IDNO) {
        win::ExitAfterAssertion(1);
    }
}

int ErrnoToResult(int error) {
    // Several errno values share one result, e.g. 1 and 13 both give 5; any value not listed gives
    // 1.
    switch (error) {
    case 1:
    case 13: return 5;
    case 2:
    case 23: return 2;
    case 5:
    case 22: return 10;
    case 9: return 6;
    case 24: return 4;
    case 28: return 13;
    case 36: return 11;
    default: return 1;
    }
}

int ErrnoResult() { return ErrnoToResult(errno); }
