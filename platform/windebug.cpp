// Debugger output and message boxes on a host without a window system: the
// debugger is a sink (standard error by default), a box is shown on standard
// error and answered on the terminal when there is a user, else at once with
// its default button.
#include "platform/windebug.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace win {
namespace {

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

DebugOutputSink& Sink() {
    static DebugOutputSink sink;
    return sink;
}

MessageBoxHook& BoxHook() {
    static MessageBoxHook hook;
    return hook;
}

ExitHook& Exit() {
    static ExitHook hook;
    return hook;
}

int DefaultAnswer(UINT type) {
    UINT buttons = type & 0xF;
    UINT def = (type & 0x300) >> 8;  // 0, 1 or 2: first, second, third button
    switch (buttons) {
    case MB_OKCANCEL: return def == 0 ? IDOK : IDCANCEL;
    case MB_YESNOCANCEL: return def == 0 ? IDYES : def == 1 ? IDNO : IDCANCEL;
    case MB_YESNO: return def == 0 ? IDYES : IDNO;
    default: return IDOK;
    }
}

// The answer typed on the terminal; the default button for an empty line or
// an end of input.
int AskTerminal(UINT type) {
    UINT buttons = type & 0xF;
    const char* prompt = buttons == MB_YESNOCANCEL ? "[y]es / [n]o / [c]ancel? "
                         : buttons == MB_YESNO     ? "[y]es / [n]o? "
                         : buttons == MB_OKCANCEL  ? "[o]k / [c]ancel? "
                                                   : "[o]k ";
    for (;;) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) return DefaultAnswer(type);
        int c = std::tolower(static_cast<unsigned char>(line[0]));
        if (c == '\n' || c == '\0') return DefaultAnswer(type);
        if (c == 'o' && (buttons == MB_OK || buttons == MB_OKCANCEL)) return IDOK;
        if (c == 'c' && (buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL)) return IDCANCEL;
        if (c == 'y' && (buttons == MB_YESNO || buttons == MB_YESNOCANCEL)) return IDYES;
        if (c == 'n' && (buttons == MB_YESNO || buttons == MB_YESNOCANCEL)) return IDNO;
        if (buttons == MB_OK) return IDOK;
    }
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    DebugOutputSink sink;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        sink = Sink();
    }
    if (sink) {
        sink(text);
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void SetDebugOutputSink(DebugOutputSink sink) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Sink() = std::move(sink);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    MessageBoxHook hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = BoxHook();
    }
    if (hook) return hook(text ? text : "", caption ? caption : "Error", type);
    std::fprintf(stderr, "%s\n%s\n", caption ? caption : "Error", text ? text : "");
    std::fflush(stderr);
    if (::isatty(0) && ::isatty(2)) return AskTerminal(type);
    return DefaultAnswer(type);
}

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    BoxHook() = std::move(hook);
}

void ExitAfterAssertion(int code) {
    ExitHook hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = Exit();
    }
    if (hook) {
        hook(code);
        return;
    }
    std::exit(code);
}

void SetExitHook(ExitHook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Exit() = std::move(hook);
}

}  // namespace win
