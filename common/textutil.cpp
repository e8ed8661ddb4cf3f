/*
 * Implements the text toolbox declared in the header: number parsing, hexadecimal helpers,
 * UTF-8/UTF-16 conversion, in-place line editing, percent and HTML escaping, environment lookups
 * and wildcard matching. ParseInt and ParseLong share ParseNumber. The ANSI and wide wrappers
 * route through Utf8ToUtf16 and Utf16ToUtf8, the narrow-to-narrow ones by way of Recode. UrlEncode
 * and EscapeControlChars share the EscapeInto template, and the decoders share DecodePercent. The
 * only shared state is the pair of atomic collator pointers that SetCollators writes and the
 * Collate functions read. WildcardMatch strips quotes and upper-cases the pattern, then hands it
 * to the recursive MatchPattern, which tests fixed stretches with MatchSegment.
 */
#include "common/textutil.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/strings.h"
#include "platform/wincrt.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int64_t Clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return v;
}

// The runtime's atoi on 32-bit int: leading white space and a sign, then
// decimal digits; clamped to the 32-bit range.
int64_t Decimal(const char* text) {
    errno = 0;
    // strtoll skips leading white space and one sign, stops at the first non-digit and answers 0
    // when there are no digits; on overflow it saturates at the 64-bit limits, which the callers
    // then clamp to 32 bits.
    return std::strtoll(text, nullptr, 10);
}

// sscanf "%x" after "0x": the low 32 bits of the hexadecimal number.
int32_t HexBits(const char* digits) {
    uint32_t v = 0;
    // Each shift pushes older digits out of the 32-bit value, so only the last eight digits count:
    // "1FFFFFFFF" yields 0xFFFFFFFF, which reads back as -1.
    for (const char* p = digits; IsHex(*p); ++p) v = (v << 4) | static_cast<uint32_t>(HexDigitValue(*p));
    return static_cast<int32_t>(v);
}

// The first character must be a digit or a sign, so leading white space answers 0. Examples:
// "12abc" gives 12, "-5" gives -5, "--5" gives 5 (the inner sign is parsed, then negated),
// "3000000000" clamps to INT32_MAX, and "-0x10" gives 0 because hexadecimal is read only without a
// sign.
int32_t ParseNumber(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    char c = text[0];
    if (!IsDigit(c) && c != '+' && c != '-') return 0;
    if (c == '+') return static_cast<int32_t>(Clamp32(Decimal(text + 1)));
    if (c == '-') {
        int64_t v = Decimal(text + 1);
        // Negating INT64_MIN would overflow. A text like "--99999999999999999999" saturates at
        // INT64_MIN here, so it is mapped straight to the INT32_MAX that clamping the positive
        // value would give.
        if (v == INT64_MIN) return INT32_MAX;
        return static_cast<int32_t>(Clamp32(-v));
    }
    // "0xFF" gives 255; "0x" with no digits gives 0.
    if (c == '0' && (text[1] == 'x' || text[1] == 'X')) return HexBits(text + 2);
    return static_cast<int32_t>(Clamp32(Decimal(text)));
}

// The printable characters that UrlEncode escapes on top of control and non-ASCII bytes.
const char kUrlSpecial[] = " &^<>{}!@#$%+*()[]/\\\t\"'|~";

bool NeedsUrlEscape(unsigned char c) {
    return c < 0x20 || c >= 0x80 || (c != '\0' && std::strchr(kUrlSpecial, c) != nullptr);
}

// '%' itself is escaped so that PercentDecode turns the output back into the original bytes.
bool NeedsControlEscape(unsigned char c) { return c < 0x20 || c > 0x7E || c == '%'; }

// Copies text into out, writing the bytes that `escape` selects as '%' and
// two upper-case hexadecimal digits. Stops at the text's NUL, after `count`
// bytes, or when the next piece does not fit. Answers true when every byte
// examined was written.
template <typename Pred>
bool EscapeInto(char* out, size_t size, const char* text, size_t count, Pred escape) {
    size_t o = 0;
    bool complete = true;
    for (size_t i = 0; i < count && text[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t need = escape(c) ? 3 : 1;
        // The +1 keeps room for the NUL. With size 4 and text "a b": 'a' needs 0+1+1=2 and fits;
        // the space needs 1+3+1=5, so copying stops with "a" and answers false.
        if (o + need + 1 > size) {
            complete = false;
            break;
        }
        if (need == 3) {
            // "%2.2X" always prints two upper-case digits, so 0x0A becomes "%0A". The NUL that
            // snprintf adds is overwritten by the next piece or rewritten at the end.
            std::snprintf(out + o, 4, "%%%2.2X", c);
            o += 3;
        } else {
            out[o++] = static_cast<char>(c);
        }
    }
    // Terminates on an early stop too, so out is always a valid prefix. This relies on size being
    // at least 1, which both callers check.
    out[o] = '\0';
    return complete;
}

// Decodes in place. Each step reads at least as many bytes as it writes, so the writer never
// overtakes the reader. A '%' without two hex digits is copied literally, so "%4G" stays as it is,
// while "%00" writes a NUL that ends the text early.
char* DecodePercent(char* text, bool plusIsSpace) {
    if (text == nullptr) return nullptr;
    char* w = text;
    for (const char* r = text; *r != '\0';) {
        if (plusIsSpace && *r == '+') {
            *w++ = ' ';
            ++r;
        } else if (*r == '%' && IsHex(r[1]) && IsHex(r[2])) {
            *w++ = static_cast<char>(HexDigitValue(r[1]) * 16 + HexDigitValue(r[2]));
            r += 3;
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
    return text;
}

// Entries have the form NAME=value, and the name is matched case-sensitively up to the '='. For
// example, "PATH" does not match "PATHEXT=..." because the byte after the name is not '='. The
// result points into the list entry itself. With last set, the scan runs to the end so the final
// match wins.
const char* EnvFind(const char* name, const char* const* list, bool last) {
    if (name == nullptr || list == nullptr || *name == '\0') return nullptr;
    size_t n = std::strlen(name);
    const char* found = nullptr;
    for (const char* const* e = list; *e != nullptr; ++e) {
        if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') {
            found = *e + n + 1;
            if (!last) break;
        }
    }
    return found;
}

int EnvCopy(const char* name, const char* defaultValue, char* buffer, size_t size, const char* const* list, bool last) {
    if (name == nullptr || defaultValue == nullptr || buffer == nullptr || list == nullptr || size == 0) return 0;
    const char* value = EnvFind(name, list, last);
    if (value == nullptr) value = defaultValue;
    SafeStrncpy(buffer, value, std::strlen(value), size);
    // Answers the length of what SafeStrncpy left in the buffer, which is the found value or the
    // default.
    return static_cast<int>(std::strlen(buffer));
}

}  // namespace

// ---------------------------------------------------------------- numbers

int ParseInt(const char* text) { return ParseNumber(text); }

int32_t ParseLong(const char* text) { return ParseNumber(text); }

int HexDigitValue(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    // Non-hex characters map to 0 without complaint, so callers test IsHex first.
    return 0;
}

char HexDigitChar(int value) {
    if (value >= 0 && value <= 9) return static_cast<char>('0' + value);
    // 'A' is 65, so value+55 maps 10..15 to 'A'..'F'.
    return static_cast<char>(value + 55);
}

// out needs 2*count+1 bytes. For example, the byte 0x3C becomes "3C".
void HexEncode(char* out, const unsigned char* bytes, size_t count) {
    if (out == nullptr || bytes == nullptr) return;
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = HexDigitChar(bytes[i] >> 4);
        out[2 * i + 1] = HexDigitChar(bytes[i] & 0x0F);
    }
    out[2 * count] = '\0';
}

int HexPairToByte(const char* text, unsigned char* out) {
    if (text == nullptr || out == nullptr || !IsHex(text[0]) || !IsHex(text[1])) return 0;
    *out = static_cast<unsigned char>(HexDigitValue(text[0]) * 16 + HexDigitValue(text[1]));
    return 1;
}

unsigned char* HexDecode(unsigned char* out, const char* text, size_t digitCount) {
    if (out == nullptr || text == nullptr) return nullptr;
    size_t i = 0;
    // i only grows by 2 while at least two digits remain, so the unsigned difference never wraps.
    // For "ABC" with a count of 3, "AB" is decoded, one digit is left over and the check below
    // answers null, with out already partly written.
    for (; digitCount - i >= 2; i += 2) {
        if (!HexPairToByte(text + i, out + i / 2)) return nullptr;
    }
    if (i != digitCount) return nullptr;
    return out;
}

int IsAllZero(const void* buffer, size_t count) {
    // A zero count answers 0, not 1.
    if (buffer == nullptr || count == 0) return 0;
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    for (size_t i = 0; i < count; ++i) {
        if (p[i] != 0) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- character sets

int Utf8ToUtf16(char16_t* out, const char* text, int unitCapacity, int byteCount) {
    if (out == nullptr || text == nullptr) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    // A negative byteCount means the text is read up to its NUL.
    auto inRange = [&](int i) { return byteCount < 0 || i < byteCount; };
    int units = 0;
    int i = 0;
    while (inRange(i) && s[i] != 0) {
        unsigned char b = s[i];
        char16_t unit;
        if (b < 0x80) {
            unit = b;
            i += 1;
        } else if (b < 0xC0 || b >= 0xF5) {
            return -1;
        } else if (b < 0xE0) {
            if (!inRange(i + 1) || (s[i + 1] & 0xC0) != 0x80) return -1;
            unit = static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else if (b < 0xF0) {
            if (!inRange(i + 1) || (s[i + 1] & 0xC0) != 0x80) return -1;
            if (!inRange(i + 2) || (s[i + 2] & 0xC0) != 0x80) return -1;
            unit = static_cast<char16_t>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
        } else {
            // Four bytes: a character beyond U+FFFF, stored as a surrogate pair.
            for (int k = 1; k <= 3; ++k) {
                if (!inRange(i + k) || (s[i + k] & 0xC0) != 0x80) return -1;
            }
            uint32_t cp = (static_cast<uint32_t>(b & 0x07) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                          ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            if (cp < 0x10000 || cp > 0x10FFFF) return -1;
            i += 4;
            // Both units and a following NUL must fit. With a capacity of 3 and no units yet, 2 >=
            // 3 is false, so the pair lands in slots 0 and 1 and the NUL in slot 2.
            if (units + 2 >= unitCapacity) return -1;
            cp -= 0x10000;
            // U+1F600 minus 0x10000 is 0xF600. Its top ten bits 0x3D give 0xD83D, and its low ten
            // bits 0x200 give 0xDC00+0x200 = 0xDE00.
            out[units++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[units++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            continue;
        }
        // Reserves a slot for the final NUL, just as the four-byte case does.
        if (units + 1 >= unitCapacity) return -1;
        out[units++] = unit;
    }
    if (units >= unitCapacity) return -1;
    out[units] = 0;
    return 0;
}

int Utf16ToUtf8(char* out, const char16_t* text, int byteCapacity, int unitCount) {
    if (out == nullptr || text == nullptr) return 0;
    auto inRange = [&](int i) { return unitCount < 0 || i < unitCount; };
    int o = 0;
    for (int i = 0; inRange(i) && text[i] != 0; ++i) {
        uint32_t u = text[i];
        // A high surrogate followed by a low one is one character; a lone
        // surrogate is encoded as it stands, as Utf8ToUtf16 reads it back.
        if (u >= 0xD800 && u <= 0xDBFF && inRange(i + 1) && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Reverses the split: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        // For example, U+00E9 needs two bytes and is written as 0xC3 0xA9.
        int need = u < 0x80 ? 1 : (u < 0x800 ? 2 : (u < 0x10000 ? 3 : 4));
        if (o + need + 1 > byteCapacity) return -1;
        if (need == 1) {
            out[o++] = static_cast<char>(u);
        } else if (need == 2) {
            out[o++] = static_cast<char>(0xC0 | (u >> 6));
            out[o++] = static_cast<char>(0x80 | (u & 0x3F));
        } else if (need == 3) {
            out[o++] = static_cast<char>(0xE0 | (u >> 12));
            out[o++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out[o++] = static_cast<char>(0xF0 | (u >> 18));
            out[o++] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out[o++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out[o++] = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    // Also catches an empty input with a zero capacity.
    if (o + 1 > byteCapacity) return -1;
    out[o] = '\0';
    return 0;
}

// Decodes the first `count` bytes of a text of `len` bytes as UTF-8 and
// encodes the units into out again (the ANSI code page is UTF-8, so the
// decoding checks the text).
static int Recode(char* out, size_t size, const char* text, size_t len, size_t count) {
    // Each input byte yields at most one unit, so len+1 slots always hold the result. count,
    // passed on as the unit capacity, never exceeds len+1 in either caller.
    std::vector<char16_t> units(len + 1);
    // Utf8ToUtf16 reads the whole text here, so count acts only as a unit capacity. With size 4
    // and "abcd", the fourth unit finds 3+1 >= 4 and the call fails.
    if (count > INT_MAX || Utf8ToUtf16(units.data(), text, static_cast<int>(count), -1) != 0) return -1;
    // The output is rebuilt from the decoded units, replacing the copy the caller made. On a
    // failure below, out is left empty.
    out[0] = '\0';
    int capacity = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (Utf16ToUtf8(out, units.data(), capacity, -1) != 0) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int Utf8ToAnsi(char* out, const char* text, size_t size) {
    if (out == nullptr || text == nullptr || size == 0) return -1;
    size_t len = std::strlen(text);
    SafeStrncpy(out, text, len, size);
    // The unit capacity is the smaller of the buffer size and the text length plus its NUL.
    return Recode(out, size, text, len, size < len + 1 ? size : len + 1);
}

int AnsiToUtf8(char* out, const char* text, size_t size) {
    if (out == nullptr || text == nullptr || size == 0) return -1;
    size_t len = std::strlen(text);
    SafeStrncpy(out, text, len, size);
    // Demands three bytes per input byte plus three. "abc" therefore needs a size of at least 12.
    // Below that, out keeps the plain copy SafeStrncpy made and the answer is -1.
    if (size < 3 * len + 3) return -1;
    return Recode(out, size, text, len, len + 1);
}

int WideToAnsi(char* out, const char16_t* text, size_t size) {
    if (out == nullptr || size == 0) return -1;
    // A null or empty text gives an empty result and 0, where Utf16ToUtf8 would answer 0 for null
    // without writing anything.
    if (text == nullptr || *text == 0) {
        out[0] = '\0';
        return 0;
    }
    int capacity = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (Utf16ToUtf8(out, text, capacity, -1) != 0) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int AnsiToWide(char16_t* out, const char* text, size_t unitCount) {
    if (out == nullptr || unitCount == 0) return -1;
    // As in WideToAnsi, a null or empty text is an empty success.
    if (text == nullptr || *text == '\0') {
        out[0] = 0;
        return 0;
    }
    int capacity = unitCount > INT_MAX ? INT_MAX : static_cast<int>(unitCount);
    if (Utf8ToUtf16(out, text, capacity, -1) != 0) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- trimming and lines

char* SkipBlanks(char* text) {
    if (text == nullptr) return nullptr;
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

// Casting away const is harmless here because SkipBlanks only advances the pointer and never
// writes.
const char* SkipBlanks(const char* text) { return SkipBlanks(const_cast<char*>(text)); }

char* CutAtLineEnd(char* text) {
    if (text == nullptr) return nullptr;
    // strcspn gives the index of the first CR or LF, or the length, so the write is a no-op on a
    // text without line breaks.
    text[std::strcspn(text, "\r\n")] = '\0';
    return text;
}

char* TrimLineEnd(char* text) {
    if (CutAtLineEnd(text) == nullptr) return nullptr;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    text[n] = '\0';
    return text;
}

char* EncodeLineBreaks(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '\r')
            *p = static_cast<char>(0xC0);
        else if (*p == '\n')
            *p = static_cast<char>(0xC1);
    }
    return text;
}

char* DecodeLineBreaks(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == static_cast<char>(0xC0))
            *p = '\r';
        else if (*p == static_cast<char>(0xC1))
            *p = '\n';
    }
    return text;
}

char* ReplaceChar(char* text, char from, char to) {
    if (text == nullptr) return nullptr;
    // A NUL 'from' could never match inside the length, so the text is answered unchanged.
    if (from == '\0') return text;
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == from) text[i] = to;
    }
    return text;
}

char* BlankUnsafeChars(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Each unsafe byte is replaced by a space, so the length never changes; angle brackets
        // count as unsafe along with control and non-ASCII bytes.
        if (c < 0x20 || c > 0x7E || c == '<' || c == '>') *p = ' ';
    }
    return text;
}

char* KeepIfPrintable(char* text, size_t count) {
    if (text == nullptr) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // If count reaches past the text's end, the NUL fails the test. So "abc" with a count of 4
        // is emptied, while a count of 0 keeps any text.
        if (c < 0x20 || c > 0x7E) {  // the end of the text fails too
            text[0] = '\0';
            break;
        }
    }
    return text;
}

char* UnescapeInPlace(char* text) {
    if (text == nullptr) return nullptr;
    char* w = text;
    const char* r = text;
    // Only the first line is processed; the CR/LF and everything after it are kept by the memmove
    // below.
    while (*r != '\0' && *r != '\r' && *r != '\n') {
        if (*r != '\\') {
            *w++ = *r++;
            continue;
        }
        char next = r[1];
        if (next == '\0' || next == '\r' || next == '\n') {
            *w++ = *r++;  // a trailing backslash stays and ends the processing
            break;
        }
        // "\\" becomes one backslash and "\t" a tab, while "\n" becomes CR LF, two bytes from two,
        // so the writer stays behind the reader. Any other escape keeps both characters.
        if (next == '\\') {
            *w++ = '\\';
        } else if (next == 'n') {
            *w++ = '\r';
            *w++ = '\n';
        } else if (next == 't') {
            *w++ = '\t';
        } else {
            *w++ = r[0];
            *w++ = next;
        }
        r += 2;
    }
    // Moves the unprocessed tail, with its NUL, down to the write position. For example,
    // "a\\\\b\r\nx" becomes "a\\b\r\nx".
    if (w != r) std::memmove(w, r, std::strlen(r) + 1);
    return text;
}

// ---------------------------------------------------------------- file names, searching, environment

int IsFileNameChar(int ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Only printable ASCII other than space can pass, which also keeps NUL away from the strchr
    // below.
    if (c < 0x21 || c > 0x7E) return 0;
    if (std::strchr("\"*+,/:;<=>?[\\]|~", c) != nullptr) return 0;
    return 1;
}

int IsFileName(const char* text) {
    // An empty name answers 0.
    if (text == nullptr || *text == '\0') return 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!IsFileNameChar(*p)) return 0;
    }
    return 1;
}

const char* FindNoCase(const char* text, const char* part) {
    if (text == nullptr || part == nullptr || *text == '\0' || *part == '\0') return nullptr;
    for (const char* start = text; *start != '\0'; ++start) {
        size_t i = 0;
        while (part[i] != '\0' && start[i] != '\0' && Upper(start[i]) == Upper(part[i])) ++i;
        if (part[i] == '\0') return start;
        // If the text ran out before the part did, no later start can fit, so the search ends.
        if (start[i] == '\0') return nullptr;
    }
    return nullptr;
}

const char* FindLast(const char* text, const char* part) {
    if (text == nullptr || part == nullptr || *text == '\0' || *part == '\0') return nullptr;
    const char* last = nullptr;
    // Restarting at p+1 lets matches overlap: "aa" in "aaa" answers the match at index 1.
    for (const char* p = std::strstr(text, part); p != nullptr; p = std::strstr(p + 1, part)) last = p;
    return last;
}

char* PushStringBefore(char* end, const char* text) {
    if (end == nullptr || text == nullptr) return nullptr;
    size_t n = std::strlen(text);
    // Places the text so that its NUL lands at end-1, ready for building a string from back to
    // front. For example, with end = buf+10 and "ab", the text starts at buf+7. The caller must
    // own the n+1 bytes before end.
    char* start = end - 1 - n;
    std::memmove(start, text, n + 1);
    return start;
}

int GetEnvironmentOr(const char* name, const char* defaultValue, char* buffer, size_t size) {
    if (name == nullptr || defaultValue == nullptr || buffer == nullptr || size == 0) return 0;
    const char* value = win::getenv(name);
    if (value == nullptr) value = defaultValue;
    SafeStrncpy(buffer, value, std::strlen(value), size);
    // Answers the length of what SafeStrncpy stored, which is the variable's value or the default.
    return static_cast<int>(std::strlen(buffer));
}

const char* EnvListLookup(const char* name, const char* const* list) { return EnvFind(name, list, false); }

const char* EnvListLookupLast(const char* name, const char* const* list) { return EnvFind(name, list, true); }

const char* EnvListLookupOr(const char* name, const char* defaultValue, const char* const* list) {
    // A null default answers null rather than the default.
    if (name == nullptr || defaultValue == nullptr || list == nullptr) return nullptr;
    const char* value = EnvFind(name, list, false);
    return value != nullptr ? value : defaultValue;
}

int EnvListGet(const char* name, const char* defaultValue, char* buffer, size_t size, const char* const* list) {
    return EnvCopy(name, defaultValue, buffer, size, list, false);
}

int EnvListGetLast(const char* name, const char* defaultValue, char* buffer, size_t size, const char* const* list) {
    return EnvCopy(name, defaultValue, buffer, size, list, true);
}

// ---------------------------------------------------------------- escaping and URLs

char* UrlEncode(char* out, const char* text, size_t size) {
    if (out == nullptr || text == nullptr || size == 0) return nullptr;
    size_t len = std::strlen(text);
    // Rejects a buffer shorter than the raw text at once; EscapeInto decides the rest. For "a b"
    // with size 6, the result is "a%20b". On truncation the answer is null, and out holds the part
    // that fit.
    if (size < len) return nullptr;
    return EscapeInto(out, size, text, len, NeedsUrlEscape) ? out : nullptr;
}

char* EscapeControlChars(char* out, size_t size, const char* data, size_t count) {
    if (out == nullptr || data == nullptr || size == 0) return nullptr;
    return EscapeInto(out, size, data, count, NeedsControlEscape) ? out : nullptr;
}

char* UrlDecode(char* text) { return DecodePercent(text, true); }

char* PercentDecode(char* text) { return DecodePercent(text, false); }

String& PercentDecodeString(String& text) {
    // Decodes a copy and assigns it back, so a decoded %00 cuts the string at that point.
    std::string copy(static_cast<const char*>(text));
    PercentDecode(&copy[0]);
    text.Assign(copy.c_str());
    return text;
}

int UrlDecodeString(String& text) {
    const char* r = text;
    std::string result;
    result.reserve(text.Length());
    while (*r != '\0') {
        if (*r == '+') {
            result += ' ';
            ++r;
            continue;
        }
        if (*r != '%') {
            result += *r++;
            continue;
        }
        ++r;
        // Unlike DecodePercent, this reads zero, one or two hex digits, and a value of 0 stops
        // decoding and drops the rest. "a%4" gives "a\x04", while "a%zz" and "a%00b" both give
        // "a". It always answers 1.
        int value = 0;
        // Up to two hexadecimal digits; reading never passes the text's end.
        for (int i = 0; i < 2 && IsHex(*r); ++i, ++r) value = value * 16 + HexDigitValue(*r);
        if (value == 0) break;
        result += static_cast<char>(value);
    }
    text.Assign(result.c_str());
    return 1;
}

int HtmlEscape(String& text) {
    std::string result;
    // Single quotes are left as they are. This function always answers 1.
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
        case '>': result += "&gt;"; break;
        case '<': result += "&lt;"; break;
        case '&': result += "&amp;"; break;
        case '"': result += "&quot;"; break;
        default: result += *p; break;
        }
    }
    text.Assign(result.c_str());
    return 1;
}

int HtmlUnescape(String& text) {
    std::string result;
    const char* p = text;
    while (*p != '\0') {
        if (*p != '&') {
            result += *p++;
            continue;
        }
        const char* semi = std::strchr(p, ';');
        if (semi == nullptr) {
            // No entity end: the rest is plain text.
            result += p;
            break;
        }
        // The entity runs from '&' up to the next ';'. Unknown entities vanish, so "a & b; c"
        // becomes "a  c" and "&nbsp;" disappears. This function always answers 1.
        std::string entity(p, semi);
        if (entity == "&lt")
            result += '<';
        else if (entity == "&gt")
            result += '>';
        else if (entity == "&quot")
            result += '"';
        else if (entity == "&amp")
            result += '&';
        p = semi + 1;
    }
    text.Assign(result.c_str());
    return 1;
}

char* BuildUrl(char* out, const char* text, size_t size) {
    if (out == nullptr || text == nullptr || size == 0) return nullptr;
    // Works from a copy because out is cleared before the text is read, so out and text may be the
    // same buffer.
    std::string copy(text);
    out[0] = '\0';
    const char* rest = SkipBlanks(copy.c_str());
    if (*rest == '\0') return out;
    const char* format = "http://%s";
    if (rest[0] == '\\' && rest[1] == '\\')
        format = "file://%s";
    else if (std::strchr(rest, ':') != nullptr)
        format = "%s";
    else if (std::strchr(rest, '@') != nullptr)
        format = "mailto:%s";
    if (SafeSnprintf(out, size, format, rest) < 0) out[0] = '\0';
    TrimLineEnd(out);
    ReplaceChar(out, '\\', '/');
    return out;
}

// ---------------------------------------------------------------- collation

namespace {

// Set once by the locale layer's start, read by every comparison.
std::atomic<Collator> g_collator{nullptr};
std::atomic<WideCollator> g_wideCollator{nullptr};

}  // namespace

void SetCollators(Collator narrow, WideCollator wide) {
    // The two stores are separate, so a comparison running between them can see the new narrow
    // collator with the old wide one.
    g_collator.store(narrow);
    g_wideCollator.store(wide);
}

int CollateText(const char* tag, const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return -1;
    if (Collator collate = g_collator.load()) return collate(tag, a, b);
    return std::strcmp(a, b);
}

int CollateWide(const char16_t* tag, const char16_t* a, const char16_t* b) {
    if (a == nullptr || b == nullptr) return -1;
    if (WideCollator collate = g_wideCollator.load()) return collate(tag, a, b);
    // The fallback compares units as ints. char16_t promotes without sign, so higher units sort
    // later.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return int(*a) - int(*b);
}

// ---------------------------------------------------------------- wildcards

int StarIndex(const char* pattern) {
    // A null or empty pattern answers 0, the same as a star in front. MatchPattern handles the
    // empty pattern before calling this.
    if (pattern == nullptr || *pattern == '\0') return 0;
    const char* star = std::strchr(pattern, '*');
    return star == nullptr ? -1 : static_cast<int>(star - pattern);
}

int CountNonStar(const char* pattern) {
    if (pattern == nullptr) return 0;
    int n = 0;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p != '*') ++n;
    }
    return n;
}

// Only the text is upper-cased when matching without case, so the pattern must already be
// upper-case, as WildcardMatch makes it. An empty text answers 0.
int MatchSegment(const char* pattern, const char* text, int count, int caseSensitive) {
    if (pattern == nullptr || text == nullptr || *pattern == '\0' || *text == '\0' || count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        char p = pattern[i];
        char t = caseSensitive ? text[i] : Upper(text[i]);
        if (p == '?') {
            if (t == '\0') return 0;
        } else if (p != t) {
            return 0;
        } else if (p == '\0') {
            return 1;  // both ended
        }
    }
    return 1;
}

int MatchPattern(const char* pattern, const char* text, int caseSensitive) {
    if (pattern == nullptr || text == nullptr) return 0;
    // For MatchPattern, an empty pattern matches only an empty text.
    if (*pattern == '\0') return *text == '\0' ? 1 : 0;
    int k = StarIndex(pattern);
    if (k < 0) {
        if (*text == '\0') return 0;
        // Comparing strlen+1 characters includes the NUL, so the text must end where the pattern
        // does: "a?c" fails against "abcd" at the fourth character.
        return MatchSegment(pattern, text, static_cast<int>(std::strlen(pattern)) + 1, caseSensitive);
    }
    // The part before the first star must match at the start of the text.
    if (k > 0 && !MatchSegment(pattern, text, k, caseSensitive)) return 0;
    const char* rest = pattern + k;
    while (*rest == '*') ++rest;
    if (*rest == '\0') return 1;
    // The non-star count is the fewest characters the rest can match. Positions are tried from the
    // rightmost possible one back to k, recursing each time. For "a*bc" against "axxbc": k=1, m=2
    // and the end is 5, so position 3 is tried first and "bc" matches.
    int m = CountNonStar(rest);
    int end = static_cast<int>(std::strlen(text));
    for (int pos = end - m; pos >= k; --pos) {
        if (MatchPattern(rest, text + pos, caseSensitive)) return 1;
    }
    return 0;
}

int StripQuotes(char* out, const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    if (out == nullptr) return -1;
    // out holds 80 characters plus the NUL. A longer result answers -1, with the first 80
    // characters kept.
    const int kMax = 80;
    int n = 0;
    const char* p = text;
    while (*p != '\0') {
        // The quotes are removed but their contents are copied literally, so a quoted '*' still
        // acts as a wildcard later: "'a*'b" becomes "a*b". An unterminated quote answers -1.
        if (*p == '\'' || *p == '"') {
            char quote = *p++;
            while (*p != '\0' && *p != quote) {
                if (n >= kMax) {
                    out[n] = '\0';
                    return -1;
                }
                out[n++] = *p++;
            }
            if (*p == '\0') {
                out[n] = '\0';
                return -1;
            }
            ++p;
        } else {
            if (n >= kMax) {
                out[n] = '\0';
                return -1;
            }
            out[n++] = *p++;
        }
    }
    out[n] = '\0';
    return 0;
}

int WildcardMatch(const char* pattern, const char* text, int caseSensitive) {
    if (pattern == nullptr || text == nullptr) return 0;
    if (*pattern == '\0') return 1;  // an empty pattern matches every text
    char unquoted[81];
    // An over-long pattern or an unterminated quote means no match.
    if (StripQuotes(unquoted, pattern) != 0) return 0;
    if (!caseSensitive) {
        // The pattern is upper-cased here because MatchSegment upper-cases only the text.
        for (char* p = unquoted; *p != '\0'; ++p) *p = Upper(*p);
    }
    return MatchPattern(unquoted, text, caseSensitive);
}
