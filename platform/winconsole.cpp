/*
 * Implements the console calls over the process's standard streams. A title from SetConsoleTitleA
 * or SetConsoleTitleW is cut to the title buffer's size and held as UTF-8 in g_title. It is also
 * sent as a terminal title escape when standard output is a terminal, and GetConsoleTitleA copies
 * the stored text back. ConsoleGetc records in g_midLine whether the last character read left a
 * line open; FlushConsoleInputBuffer reads and clears that flag to decide whether to drop the rest
 * of the line. g_consoleMutex guards both pieces of state.
 */
#include "platform/winconsole.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/winhost.h"

namespace win {

namespace {

std::mutex g_consoleMutex;
std::string g_title;
bool g_midLine = false;

// Adds one to the descriptor, so standard input (0) gets handle 1 and no standard handle is null;
// FlushConsoleInputBuffer compares against this same value.
HANDLE PseudoHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd + 1)); }

// UTF-16 to UTF-8, stopping at the NUL or after `limit` units.
std::string Utf16ToUtf8Limited(const WCHAR* text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < limit && text[i] != 0; ++i) {
        uint32_t c = text[i];
        // A high surrogate joins the low surrogate after it only when both lie inside the limit:
        // 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < limit && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate that is not part of a pair becomes U+FFFD.
            c = 0xFFFD;
        }
        host::AppendUtf8(out, c);
    }
    return out;
}

// Cuts UTF-8 text to at most CONSOLE_TITLE_UNITS - 1 UTF-16 units, never
// inside a character.
std::string CutToTitle(const char* text) {
    std::string out;
    size_t units = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
        // 4; a stray continuation or invalid byte counts as a single byte.
        size_t len = *p < 0x80 ? 1 : (*p >> 5) == 6 ? 2 : (*p >> 4) == 14 ? 3 : (*p >> 3) == 30 ? 4 : 1;
        size_t need = len == 4 ? 2 : 1;
        size_t have = 0;
        while (have < len && p[have]) ++have;
        // A character cut short by the string's end is left out entirely.
        if (have < len) break;
        // At 2046 units, a four-byte character needs 2 more, giving 2048 > 2047, so it stops; a
        // one-unit character would still fit.
        if (units + need > CONSOLE_TITLE_UNITS - 1) break;
        out.append(reinterpret_cast<const char*>(p), len);
        units += need;
        p += len;
    }
    return out;
}

BOOL ShowTitle(const std::string& title) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    g_title = title;
    if (isatty(STDOUT_FILENO)) {
        // Flushes pending output first so the escape does not land in the middle of it.
        std::fflush(stdout);
        std::string seq = "\033]0;";
        for (char c : title)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) seq += c;
        seq += "\007";
        std::fputs(seq.c_str(), stdout);
        std::fflush(stdout);
    }
    return TRUE;
}

}  // namespace

BOOL AllocConsole() { return TRUE; }

HANDLE GetStdHandle(DWORD nStdHandle) {
    switch (nStdHandle) {
    case STD_INPUT_HANDLE: return PseudoHandle(STDIN_FILENO);
    case STD_OUTPUT_HANDLE: return PseudoHandle(STDOUT_FILENO);
    case STD_ERROR_HANDLE: return PseudoHandle(STDERR_FILENO);
    default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
}

BOOL SetConsoleTitleA(LPCSTR lpConsoleTitle) {
    if (lpConsoleTitle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ShowTitle(CutToTitle(lpConsoleTitle));
}

BOOL SetConsoleTitleW(const WCHAR* lpConsoleTitle) {
    if (lpConsoleTitle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ShowTitle(Utf16ToUtf8Limited(lpConsoleTitle, CONSOLE_TITLE_UNITS - 1));
}

DWORD GetConsoleTitleA(LPSTR lpConsoleTitle, DWORD nSize) {
    if (lpConsoleTitle == nullptr || nSize == 0) return 0;
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    // The cut counts bytes, not characters: with nSize 4 the title "hello" becomes "hel" and 3 is
    // returned.
    size_t n = g_title.size() < nSize - 1 ? g_title.size() : nSize - 1;
    std::memcpy(lpConsoleTitle, g_title.data(), n);
    lpConsoleTitle[n] = '\0';
    return static_cast<DWORD>(n);
}

BOOL FlushConsoleInputBuffer(HANDLE hConsoleInput) {
    if (hConsoleInput != PseudoHandle(STDIN_FILENO)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool midLine;
    {
        std::lock_guard<std::mutex> lock(g_consoleMutex);
        // The flag is taken and cleared under the lock, but the line is read after the lock is
        // released, so a blocking read does not hold it.
        midLine = g_midLine;
        g_midLine = false;
    }
    if (midLine) {
        int c;
        while ((c = std::getc(stdin)) != EOF && c != '\n') {}
    }
    return TRUE;
}

int ConsoleGetc() {
    int c = std::getc(stdin);
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    // The flag is true only when a real character other than a newline was read.
    g_midLine = c != EOF && c != '\n';
    return c;
}

}  // namespace win
