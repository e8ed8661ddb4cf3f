// The printf engine behind formatted Strings and the bounded buffer functions.
#pragma once

#include <cstdarg>
#include <cstddef>

class String;

// Formats into `out` (emptied first), producing at most `maximum` characters.
// Answers the number of characters produced; -1 when the output reached the
// maximum (out then holds its first `maximum` characters) or a conversion
// failed. Integer conversions take 32-bit arguments unless the directive
// holds 'L' (64 bits).
int FormatInto(String& out, int maximum, const char* format, va_list args);

// Formats into buffer of `size` bytes. -1 for a null buffer or format, size 0,
// or output that does not fit (the buffer is then left untouched); else the
// length written.
int SafeSnprintf(char* buffer, size_t size, const char* format, ...);

// Scratch size needed by one conversion directive; -1 for a directive
// of 128 characters or more or one holding '*'. precision and width (may be
// null) receive -1 when absent.
int ConversionBufferSize(const char* directive, int base, int* precision, int* width);

// The text's length, but at most `maximum`; 0 for null. Never reads past
// `maximum` bytes.
int BoundedLength(const char* text, int maximum);

// Bounded copies: each answers the destination, or null for a null destination
// or source or a size of 0. The result is always NUL-terminated.
char* SafeStrncpy(char* destination, const char* source, size_t n, size_t size);
char* SafeStrcat(char* destination, const char* text, size_t size);
char* SafeStrncat(char* destination, const char* text, size_t n, size_t size);
