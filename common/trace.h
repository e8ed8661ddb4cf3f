// Trace: category-based trace lines and assertion reports, switched by
// kxtrace.ini and written to a log file, standard output, the debugger or a
// message box.
#pragma once

enum TraceOutputBits {
    TRACE_STDOUT = 1,
    TRACE_LOG = 2,
    TRACE_POPUP = 4,
    TRACE_DEBUGGER = 8,
    TRACE_SYSLOG = 16,
    TRACE_LINE = 32,
    TRACE_ASSERTION = 64,
};

// Reads the settings, sets the switches and writes them and the trace-log path
// back into kxtrace.ini (needs the profile cache).
void TraceInit();
// The three switches become 0.
void TraceClear();

void TraceWrite(const char* category, const char* file, int line, const char* format, ...);
void TraceAssert(const char* expression, const char* file, int line, int unused1, int unused2, int* ignore,
                 int* reentry);

int TraceCategoryOutputs(const char* category);
void TraceCategoryWrite(const char* category, int bits);
void TraceOutput(const char* text, int bits, int* ignore);
// The failed-assertion box; may set *ignore, may exit the process with 1.
void AssertionDialog(const char* text, int* ignore);

int ErrnoResult();
int ErrnoToResult(int error);

// Current settings.
int TraceTracesEnabled();
int TraceAssertsEnabled();
int TraceSyntaxEnabled();
const char* TraceSettingsPath();
const char* TraceLogPath();
namespace common {
namespace testing {

// Forgets the settings and log paths so that the next TraceInit looks for
// them again.
void ForgetTracePaths();

}  // namespace testing
}  // namespace common

#define TRACE_WRITE(category, ...) TraceWrite((category), __FILE__, __LINE__, __VA_ARGS__)
#define TRACE_ASSERT(expression)                                                               \
    do {                                                                                       \
        if (!(expression)) {                                                                   \
            static int traceIgnore_ = 0;                                                       \
            static int traceReentry_ = 0;                                                      \
            TraceAssert(#expression, __FILE__, __LINE__, 0, 0, &traceIgnore_, &traceReentry_); \
        }                                                                                      \
    } while (0)
