/*
 * Supplies Windows runtime string helpers on a non-Windows host: ASCII-only case folding and
 * comparison, path splitting and joining that treat both '\' and '/' as separators, and bounded
 * formatting. _stricmp hands off to _strnicmp with an unbounded count, and _snprintf hands off to
 * _vsnprintf. _vsnprintf first rewrites the format through HostFormat, so that integer arguments
 * are read at the widths the runtime's length modifiers mean. It then formats twice with the
 * host's vsnprintf: once to measure the output and once to produce the text it copies out.
 */
#include "platform/winstring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace win {

namespace {

// Only 'A'..'Z' fold. Taking unsigned char keeps bytes above 127 positive, so they compare
// unchanged and above the terminator.
int Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Copies [begin, end) into out, cut to size - 1 characters.
void CopyPart(char* out, const char* begin, const char* end, size_t size) {
    // A null output means the caller does not want that part.
    if (out == nullptr) return;
    size_t n = static_cast<size_t>(end - begin);
    // Callers pass the _MAX_ constants, so size is at least 3 and size - 1 cannot wrap.
    if (n > size - 1) n = size - 1;
    std::memcpy(out, begin, n);
    out[n] = '\0';
}

// Rewrites a runtime format for the host's printf: integer conversions read
// 32-bit arguments unless marked 64-bit ("ll", "I64", 'L', 'q', 'j', 'I',
// 'z', 't'), 'h' keeps its meaning, and every other length modifier is
// dropped ('L' on a floating conversion is double, as in the runtime).
std::string HostFormat(const char* format) {
    std::string out;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        out += *p++;
        // "%%" is copied whole and takes no argument.
        if (*p == '%') {
            out += *p++;
            continue;
        }
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) out += *p++;
        while (*p == '*' || (*p >= '0' && *p <= '9')) out += *p++;
        if (*p == '.') {
            out += *p++;
            while (*p == '*' || (*p >= '0' && *p <= '9')) out += *p++;
        }
        bool wide = false;
        int shortness = 0;
        for (;;) {
            // "I64" is tested before a lone 'I'. Otherwise 'I' would mark the conversion wide and
            // leave "64" to be read as the conversion.
            if (std::strncmp(p, "I64", 3) == 0) {
                wide = true;
                p += 3;
            } else if (std::strncmp(p, "I32", 3) == 0) {
                p += 3;
            } else if (*p == 'l' || *p == 'w') {
                // "ll" is consumed as one 64-bit mark. A single 'l' or 'w' is dropped, so "%ld"
                // becomes "%d" and reads a 32-bit int.
                if (p[0] == 'l' && p[1] == 'l') {
                    wide = true;
                    ++p;
                }
                ++p;
            } else if (*p == 'L' || *p == 'q' || *p == 'j' || *p == 'I' || *p == 'z' || *p == 't') {
                wide = true;
                ++p;
            } else if (*p == 'h') {
                ++shortness;
                ++p;
            } else {
                break;
            }
        }
        // A format that ends inside a conversion stops here with what has been copied so far.
        if (*p == '\0') break;
        char conv = *p++;
        // Traces: "%I64u" becomes "%llu", "%hhd" stays "%hhd", "%lx" becomes "%x", and "%Lf"
        // becomes "%f" because 'f' is not in this list.
        if (std::strchr("diouxXn", conv) != nullptr) {
            if (wide)
                out += "ll";
            else if (shortness == 1)
                out += 'h';
            else if (shortness >= 2)
                out += "hh";
        }
        out += conv;
    }
    return out;
}

}  // namespace

// size_t(-1) is the largest count, so only a terminator ends the comparison.
int _stricmp(const char* a, const char* b) { return _strnicmp(a, b, static_cast<size_t>(-1)); }

int _strnicmp(const char* a, const char* b, size_t n) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i) {
        int cx = Lower(x[i]);
        int cy = Lower(y[i]);
        // Answers the difference of the lower-cased bytes: "abc" against "ABD" gives 'c' - 'd' =
        // -1.
        if (cx != cy) return cx - cy;
        // Equal and zero means both strings ended together.
        if (cx == 0) break;
    }
    return 0;
}

// Works in place and returns its argument, so calls can nest.
char* _strlwr(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
    return text;
}

char* _strupr(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    return text;
}

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    if (path == nullptr) path = "";
    const char* p = path;
    // Any character followed by ':' counts as a drive of exactly two characters, which fits
    // _MAX_DRIVE with its NUL.
    if (p[0] != '\0' && p[1] == ':') {
        CopyPart(drive, p, p + 2, _MAX_DRIVE);
        p += 2;
    } else {
        CopyPart(drive, p, p, _MAX_DRIVE);
    }
    const char* lastSep = nullptr;
    const char* lastDot = nullptr;
    const char* q = p;
    for (; *q != '\0'; ++q) {
        if (IsSeparator(*q))
            lastSep = q;
        else if (*q == '.')
            lastDot = q;
    }
    const char* end = q;
    // Trace "C:\dir\file.txt": drive "C:", dir "\dir\", fname "file", ext ".txt".
    const char* name = lastSep != nullptr ? lastSep + 1 : p;
    CopyPart(dir, p, name, _MAX_DIR);
    // A dot before the last separator belongs to the directory: "a.b/c" gives fname "c" and an
    // empty ext. ".profile" gives an empty fname and ext ".profile".
    if (lastDot != nullptr && lastDot >= name) {
        CopyPart(fname, name, lastDot, _MAX_FNAME);
        CopyPart(ext, lastDot, end, _MAX_EXT);
    } else {
        CopyPart(fname, name, end, _MAX_FNAME);
        CopyPart(ext, end, end, _MAX_EXT);
    }
}

// The caller must give path room for the whole result, since no part is bounded. memmove copies
// correctly even where a part overlaps the bytes being written.
void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext) {
    if (path == nullptr) return;
    char* o = path;
    // Only the drive's first character is used: "C:" and "C" both give "C:". Example: "C", "\tmp",
    // "a", "txt" joins to "C:\tmp\a.txt".
    if (drive != nullptr && *drive != '\0') {
        *o++ = *drive;
        *o++ = ':';
    }
    if (dir != nullptr && *dir != '\0') {
        size_t n = std::strlen(dir);
        std::memmove(o, dir, n);
        o += n;
        if (!IsSeparator(dir[n - 1])) *o++ = '\\';
    }
    if (fname != nullptr) {
        size_t n = std::strlen(fname);
        std::memmove(o, fname, n);
        o += n;
    }
    if (ext != nullptr && *ext != '\0') {
        // "txt" and ".txt" both yield ".txt".
        if (*ext != '.') *o++ = '.';
        size_t n = std::strlen(ext);
        std::memmove(o, ext, n);
        o += n;
    }
    *o = '\0';
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
    // A null buffer is accepted only with count 0, as a length query.
    if (format == nullptr || (buffer == nullptr && count != 0)) return -1;
    std::string host = HostFormat(format);
    va_list probe;
    // The probe consumes its own copy, because a va_list read by one vsnprintf cannot be read
    // again. This leaves args unread for the second pass.
    va_copy(probe, args);
    int need = std::vsnprintf(nullptr, 0, host.c_str(), probe);
    va_end(probe);
    if (need < 0) return -1;
    std::string text(static_cast<size_t>(need) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), host.c_str(), args);
    size_t n = static_cast<size_t>(need);
    if (buffer == nullptr) return need;  // count 0: the length the output needs
    // With count 5: "hello!" (6) copies 5 bytes and answers -1. "hello" copies 5 bytes with no NUL
    // and answers 5. "hi" writes "hi" plus NUL and answers 2.
    if (n > count) {
        std::memcpy(buffer, text.data(), count);
        return -1;
    }
    std::memcpy(buffer, text.data(), n);
    if (n < count) buffer[n] = '\0';
    return need;
}

}  // namespace win
