// The Windows runtime's pure string functions.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace win {

constexpr int _MAX_DRIVE = 3;
constexpr int _MAX_DIR = 256;
constexpr int _MAX_FNAME = 256;
constexpr int _MAX_EXT = 256;

// Case-insensitive comparisons fold ASCII only and compare lower-cased bytes.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t n);
char* _strlwr(char* text);
char* _strupr(char* text);

// Splits a path into drive ("C:"), directory (with its trailing separator),
// base name and extension (with its dot). Any output may be null.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
// Joins the four parts, adding ':' after a drive letter, a backslash after a
// directory that lacks one and a dot before an extension that lacks one.
void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);

// Writes at most count characters. Answers the length when it fits (NUL added
// when there is room for it), else -1 with no NUL. Integer conversions take
// 32-bit arguments unless written with "ll", "I64" or 'L'.
int _snprintf(char* buffer, size_t count, const char* format, ...);
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);

}  // namespace win
