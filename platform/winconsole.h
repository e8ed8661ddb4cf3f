// The console: the process's own terminal. AllocConsole succeeds without
// doing anything; a title is shown only where standard output is a terminal;
// discarding pending input drops only the rest of a partly read line, so
// answers piped on standard input are never lost.
#pragma once

#include <cstdio>

#include "platform/wintypes.h"

namespace win {

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// The console title buffer, in UTF-16 units with the terminating NUL.
constexpr DWORD CONSOLE_TITLE_UNITS = 2048;

BOOL AllocConsole();
// Pseudo handles of the standard streams; INVALID_HANDLE_VALUE otherwise.
HANDLE GetStdHandle(DWORD nStdHandle);
// The title (cut to CONSOLE_TITLE_UNITS - 1 units) is remembered and, when
// standard output is a terminal, shown there.
BOOL SetConsoleTitleA(LPCSTR lpConsoleTitle);
BOOL SetConsoleTitleW(const WCHAR* lpConsoleTitle);
// Copies the remembered title (UTF-8) into the buffer, cut to fit; the
// number of bytes copied.
DWORD GetConsoleTitleA(LPSTR lpConsoleTitle, DWORD nSize);
// For the input handle: when the last character read through ConsoleGetc
// was not a line end, reads and drops the rest of that line.
BOOL FlushConsoleInputBuffer(HANDLE hConsoleInput);
// One character of standard input (EOF at its end), keeping track of the
// line position for FlushConsoleInputBuffer.
int ConsoleGetc();

}  // namespace win
