/*
 * Implements String, a growable NUL-terminated byte string whose text is always reachable through
 * buffer_, even when nothing is allocated. Mutating paths first size the buffer through Reserve
 * (the shared unitbuffer helper) or ReserveKeeping, then write bytes and set length_, and the
 * assign and append paths put the terminator at buffer_[length_]. Capacity 0 marks the shared
 * static empty text: Free never releases it, and several in-place editors refuse to touch it. Wide
 * input is converted to UTF-8, while formatting and tokenizing are handed to FormatInto and
 * TokenizeString.
 */
#include "common/strings.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/formatter.h"
#include "common/textutil.h"
#include "common/tokenizer.h"
#include "common/unitbuffer.h"
#include "common/wstring.h"
#include "platform/winstring.h"

namespace {

// Shared by every unallocated String; never written.
char g_emptyText[1] = {'\0'};

using unitbuffer::IsAsciiSpace;
using Units = unitbuffer::UnitBuffer<char>;

// True when p points into [begin, begin + size).
bool PointsInto(const char* p, const char* begin, uint32_t size) {
    // std::less and std::less_equal give a total order even for pointers into unrelated arrays,
    // where the built-in comparison is unspecified, so a text from any source can be tested.
    std::less_equal<const char*> le;
    std::less<const char*> lt;
    return le(begin, p) && lt(p, begin + size);
}

}  // namespace

// Capacity 0 is the mark that Free and the in-place editors test before they touch buffer_.
String::String() : capacity_(0), length_(0), buffer_(g_emptyText) {}

String::String(const char* text) : String() { Assign(text); }

// The BaseObject part is copied, and the text goes through Assign into this string's own storage
// rather than sharing other's buffer.
String::String(const String& other) : BaseObject(other), capacity_(0), length_(0), buffer_(g_emptyText) {
    Assign(static_cast<const char*>(other));
}

String::String(const char16_t* text) : String() { AssignWide(text); }

String::~String() { Free(); }

String& String::operator=(const String& other) {
    Assign(static_cast<const char*>(other));
    return *this;
}

String& String::operator=(const char* text) {
    Assign(text);
    return *this;
}

String& String::operator=(const char16_t* text) {
    AssignWide(text);
    return *this;
}

String::String(const WString& text) : String() { AssignWide(text.GetPointer()); }

String& String::operator=(const WString& text) {
    AssignWide(text.GetPointer());
    return *this;
}

// Callers that edit in place, such as ToSlashes, test for null before writing.
char* String::GetPointer() const { return capacity_ == 0 ? nullptr : buffer_; }

String::operator const char*() const { return buffer_; }

uint32_t String::Length() const { return length_; }

uint32_t String::Capacity() const { return capacity_; }

char String::operator[](unsigned index) const {
    // The bound is capacity_, not length_, so an index past the terminator but inside the buffer
    // returns whatever byte is stored there.
    if (capacity_ == 0 || index >= capacity_) return '\0';
    return buffer_[index];
}

String& String::InitEmpty() {
    buffer_ = g_emptyText;
    capacity_ = 0;
    length_ = 0;
    return *this;
}

String& String::Free() {
    // Only an owned buffer is released; the shared empty text is never passed to free.
    if (capacity_ != 0) std::free(buffer_);
    return InitEmpty();
}

int String::Reserve(uint32_t n) { return Units{buffer_, capacity_, length_}.Reserve(n); }

int String::Assign(const char* text) {
    // A null text empties the string and releases its buffer, whereas AssignN and Append leave the
    // string untouched on null.
    if (text == nullptr) {
        Free();
        return 0;
    }
    // Assigning a string's own text to itself changes nothing.
    if (capacity_ != 0 && text == buffer_) return 0;
    size_t len = std::strlen(text);
    if (len >= UINT32_MAX) return -1;
    // A text inside the own buffer is no longer than the current text, so the
    // reserve below never moves the buffer under it.
    if (Reserve(static_cast<uint32_t>(len)) != 0) return -1;
    // memmove is used because text may lie inside buffer_, and len + 1 copies the terminator too.
    std::memmove(buffer_, text, len + 1);
    length_ = static_cast<uint32_t>(len);
    return 0;
}

int String::ReserveKeeping(uint32_t n, const char*& text) {
    // The offset is taken before Reserve, because a growing reserve can move buffer_ and leave
    // text pointing at freed memory.
    bool inside = capacity_ != 0 && PointsInto(text, buffer_, capacity_);
    size_t offset = inside ? static_cast<size_t>(text - buffer_) : 0;
    if (Reserve(n) != 0) return -1;
    if (inside) text = buffer_ + offset;
    return 0;
}

int String::AssignN(const char* text, uint32_t n) {
    if (text == nullptr) return 0;
    // strnlen stops at n, so text needs no terminator within its first n bytes. For example, n = 5
    // on "abc" keeps 3 bytes, reserves 6 and stores "abc".
    size_t keep = strnlen(text, n);
    uint64_t want = static_cast<uint64_t>(n) + 1;
    // When n + 1 does not fit in 32 bits, only the bytes actually found plus the NUL are reserved.
    if (want >= UINT32_MAX) want = keep + 1;
    if (ReserveKeeping(static_cast<uint32_t>(want), text) != 0) return -1;
    std::memmove(buffer_, text, keep);
    buffer_[keep] = '\0';
    length_ = static_cast<uint32_t>(keep);
    return 0;
}

int String::AssignWide(const char16_t* text) {
    if (text == nullptr) {
        Free();
        return 0;
    }
    uint64_t units = 0;
    while (text[units] != 0) ++units;
    // Each UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair of two units
    // becomes four, so units * 3 bytes suffice. The bound keeps that count, and the int passed to
    // the converter, in range.
    if (units * 3 >= 0x7FFFFFFFu) return -1;
    if (Reserve(static_cast<uint32_t>(units * 3)) != 0) return -1;
    int rc = Utf16ToUtf8(buffer_, text, static_cast<int>(capacity_), -1);
    // Whatever the converter wrote, the last byte is forced to NUL and the length is recounted
    // from the text. The converter's code is passed back unchanged.
    buffer_[capacity_ - 1] = '\0';
    length_ = static_cast<uint32_t>(std::strlen(buffer_));
    return rc;
}

int String::Append(const char* text) {
    if (text == nullptr) return 0;
    // UINT32_MAX means no bound, so AppendN sizes the reserve by the text's own length.
    return AppendN(text, UINT32_MAX);
}

int String::AppendN(const char* text, uint32_t n) {
    if (text == nullptr) return 0;
    size_t add = strnlen(text, n);
    // Room for the length, the text and one byte more than needed; with no
    // bound given the text's own length is the count.
    uint64_t count = n == UINT32_MAX ? add : n;
    // Example: with length 10, AppendN("xy", 100) reserves 10 + 100 + 1 = 111, copies two bytes
    // and leaves length 12.
    uint64_t want = static_cast<uint64_t>(length_) + count + 1;
    if (want >= UINT32_MAX) {
        // If a large n overflows 32 bits, the reserve falls back to the bytes really present; only
        // a text that itself cannot fit fails.
        want = static_cast<uint64_t>(length_) + add + 1;
        if (want >= UINT32_MAX) return -1;
    }
    if (ReserveKeeping(static_cast<uint32_t>(want), text) != 0) return -1;
    // memmove copes with a text taken from this string's own buffer, which ReserveKeeping has
    // already rebased.
    std::memmove(buffer_ + length_, text, add);
    length_ += static_cast<uint32_t>(add);
    buffer_[length_] = '\0';
    return 0;
}

int String::SetAt(char ch, uint32_t index) { return Units{buffer_, capacity_, length_}.SetAt(ch, index); }

int String::DropFirst() {
    if (length_ == 0) return -1;
    // Moving length_ bytes from offset 1 shifts the remaining length_ - 1 characters plus the
    // terminator, so "abc" becomes "bc".
    std::memmove(buffer_, buffer_ + 1, length_);
    --length_;
    return 0;
}

int String::CopyTo(char* destination, uint32_t size) const {
    return unitbuffer::CopyUnits(buffer_, length_, destination, size);
}

int String::Find(char ch) const {
    // The NUL is never searched for, and memchr is bounded by length_.
    if (ch == '\0') return -1;
    const char* p = static_cast<const char*>(std::memchr(buffer_, ch, length_));
    return p == nullptr ? -1 : static_cast<int>(p - buffer_);
}

int String::FindLast(char ch) const {
    // The terminator is reported at index length_, where strrchr would find it.
    if (ch == '\0') return static_cast<int>(length_);
    for (uint32_t i = length_; i > 0; --i) {
        if (buffer_[i - 1] == ch) return static_cast<int>(i - 1);
    }
    return -1;
}

int String::FindAnyOf(const char* set) const {
    if (set == nullptr) return -1;
    size_t i = std::strcspn(buffer_, set);
    // strcspn returns the text length when no character matches, and that maps to -1 here.
    return i >= length_ ? -1 : static_cast<int>(i);
}

int String::FindNotOf(const char* set) const {
    // A null set matches nothing, so position 0 is the first character outside it. A text made
    // only of set characters, or an empty text, gives -1.
    if (set == nullptr) return 0;
    size_t i = std::strspn(buffer_, set);
    return i >= length_ ? -1 : static_cast<int>(i);
}

int String::FindString(const char* pattern) const {
    if (pattern == nullptr) return 0;
    // An empty pattern matches at 0, except in an empty string, which gives -1.
    if (*pattern == '\0') return length_ == 0 ? -1 : 0;
    const char* p = std::strstr(buffer_, pattern);
    return p == nullptr ? -1 : static_cast<int>(p - buffer_);
}

String String::FromAnyOf(const char* set) const {
    int i = FindAnyOf(set);
    if (i < 0) return String("");
    return String(buffer_ + i);
}

int String::Compare(const char* text) const {
    // A null text gives -1, as if this string ordered first; the other compare variants below do
    // the same.
    if (text == nullptr) return -1;
    return std::strcmp(buffer_, text);
}

int String::CompareNoCase(const char* text) const {
    if (text == nullptr) return -1;
    return win::_stricmp(buffer_, text);
}

int String::CompareN(const char* text, uint32_t n) const {
    if (text == nullptr) return -1;
    return std::strncmp(buffer_, text, n);
}

int String::CompareNNoCase(const char* text, uint32_t n) const {
    if (text == nullptr) return -1;
    return win::_strnicmp(buffer_, text, n);
}

int String::Collate(const char* languageTag, const char* text) const {
    if (text == nullptr) return -1;
    return CollateText(languageTag, buffer_, text);
}

String String::Tokenize(const char* delimiters, char** position) { return TokenizeString(*this, delimiters, position); }

String String::Left(uint32_t n) const {
    String piece;
    // n is clamped to the length, so Left(100) on "abc" gives "abc".
    piece.AssignN(buffer_, n < length_ ? n : length_);
    return piece;
}

String String::Right(uint32_t n) const {
    String piece;
    // An n equal to the length gives the whole text, and a larger n gives an empty string.
    if (n > length_)
        piece.Assign("");
    else
        piece.Assign(buffer_ + (length_ - n));
    return piece;
}

String String::Mid(uint32_t start, uint32_t count) const {
    String piece;
    if (start >= length_) {
        piece.Assign("");
        return piece;
    }
    // Example: "abcdef".Mid(2, 10) has rest 4, so the count is clamped and "cdef" comes back.
    uint32_t rest = length_ - start;
    piece.AssignN(buffer_ + start, count < rest ? count : rest);
    return piece;
}

int String::TrimRight() { return Units{buffer_, capacity_, length_}.TrimRight(); }

int String::TrimLeft() { return Units{buffer_, capacity_, length_}.TrimLeft(); }

int String::MakeUpper() {
    // The shared empty text must never be written, so an unallocated string is refused here and in
    // the editors below.
    if (capacity_ == 0) return -1;
    win::_strupr(buffer_);
    return 0;
}

int String::MakeLower() {
    if (capacity_ == 0) return -1;
    win::_strlwr(buffer_);
    return 0;
}

int String::Reverse() {
    if (capacity_ == 0) return -1;
    // Bytes are swapped from both ends toward the middle. The test i + 1 < j stops at a middle
    // byte or before the ends cross, so lengths 0 and 1 stay unchanged.
    for (uint32_t i = 0, j = length_; i + 1 < j; ++i, --j) {
        char t = buffer_[i];
        buffer_[i] = buffer_[j - 1];
        buffer_[j - 1] = t;
    }
    return 0;
}

int String::ReplaceChars(const char* set, char ch) {
    if (set == nullptr || capacity_ == 0) return 0;
    for (uint32_t i = 0; i < length_; ++i) {
        // The NUL test is needed because strchr finds the set's own terminator, which would
        // otherwise match every embedded NUL byte.
        if (buffer_[i] != '\0' && std::strchr(set, buffer_[i]) != nullptr) buffer_[i] = ch;
    }
    return 0;
}

int32_t String::ToLong(int base) const {
    // The runtime's strtol on 32-bit long: clamped to the 32-bit range.
    errno = 0;
    // strtoll reads 64 bits, so values past the 32-bit range clamp instead of wrapping:
    // "3000000000" gives INT32_MAX.
    long long v = std::strtoll(buffer_, nullptr, base);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t String::ToULong(int base) const {
    // The runtime's strtoul on 32-bit unsigned long: an overflow gives the
    // maximum, a minus sign negates modulo 2^32.
    const char* p = buffer_;
    while (IsAsciiSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // A second sign or a space after the sign is rejected here, because strtoull would otherwise
    // accept it and apply its own sign.
    if (*p == '+' || *p == '-' || IsAsciiSpace(*p)) return 0;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, base);
    // If no digits were consumed there is no number, and the answer is 0.
    if (end == p) return 0;
    if (errno == ERANGE || v > UINT32_MAX) return UINT32_MAX;
    uint32_t r = static_cast<uint32_t>(v);
    // Negation wraps modulo 2^32, so "-1" gives 4294967295, while "-4294967296" has already
    // stopped at UINT32_MAX above.
    return negative ? static_cast<uint32_t>(0u - r) : r;
}

double String::ToDouble() const { return std::strtod(buffer_, nullptr); }

int String::SetNumber(int value, unsigned base) {
    if (base < 2 || base > 36) return -1;
    // Work on the magnitude as an unsigned 64-bit value so INT_MIN needs no
    // negation in int.
    uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
    // Base 2 needs at most 32 digits for a 32-bit magnitude, so 40 bytes always suffice, and 42
    // leave room for the sign and the NUL.
    char digits[40];
    int n = 0;
    do {
        unsigned d = static_cast<unsigned>(magnitude % base);
        // Digits above 9 are upper-case letters. For example, -255 in base 16 collects "FF"
        // backwards and yields "-FF".
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
        magnitude /= base;
    } while (magnitude != 0);
    char text[42];
    int t = 0;
    if (value < 0) text[t++] = '-';
    while (n > 0) text[t++] = digits[--n];
    text[t] = '\0';
    return Assign(text);
}

int String::SetFloat(float value) {
    Printf("%f", static_cast<double>(value));
    if (!std::isfinite(value)) return 0;  // "inf", "-inf", "nan" stay as the runtime wrote them
    // An optional minus and the integer digits are skipped. Whatever character the runtime wrote
    // after them is replaced by '.'.
    uint32_t i = (length_ > 0 && buffer_[0] == '-') ? 1 : 0;
    while (i < length_ && buffer_[i] >= '0' && buffer_[i] <= '9') ++i;
    if (i < length_) {
        buffer_[i] = '.';
        while (length_ > 0 && buffer_[length_ - 1] == '0') buffer_[--length_] = '\0';
        if (length_ > 0 && buffer_[length_ - 1] == '.') Append("0");
    }
    return 0;
}

int String::SetHex(const unsigned char* bytes, uint32_t n) {
    // Two hex digits per byte plus two more bytes are reserved. With null bytes the space is
    // reserved, but the text and length stay as they were.
    uint64_t want = static_cast<uint64_t>(n) * 2 + 2;
    if (want >= 0x7FFFFFFFu) return -1;
    if (Reserve(static_cast<uint32_t>(want)) != 0) return -1;
    if (bytes == nullptr) return 0;
    HexEncode(buffer_, bytes, n);
    length_ = n * 2;
    return 0;
}

int String::GetHex(unsigned char* out, uint32_t n) const {
    if (out == nullptr) return -1;
    // Exactly 2n hex characters are read into n bytes, and any failure of HexDecode gives -1.
    return HexDecode(out, buffer_, static_cast<size_t>(n) * 2) == nullptr ? -1 : 0;
}

int String::Printf(const char* format, ...) {
    if (format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    int rc = VPrintf(format, args);
    va_end(args);
    return rc;
}

int String::VPrintf(const char* format, va_list args) {
    if (format == nullptr) return -1;
    // INT32_MAX is the size limit handed to FormatInto, and a negative answer from it becomes -1.
    return FormatInto(*this, INT32_MAX, format, args) < 0 ? -1 : 0;
}

int String::Format(int count, const char* format, ...) {
    if (format == nullptr) return -1;
    // Count conversions as printf reads them: a run of k '%' followed by
    // another character is one conversion when k is odd; a run with odd k
    // that ends the format is invalid.
    int conversions = 0;
    // Example: "%d%%%s" has runs of 1 and 3, both odd, so it holds two conversions; "100%%" holds
    // none; "abc%" is refused.
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            ++p;
            continue;
        }
        int k = 0;
        while (*p == '%') {
            ++k;
            ++p;
        }
        if (k % 2 == 1) {
            if (*p == '\0') return -1;
            ++conversions;
        }
    }
    // The arguments are formatted only once the count matches, and the answer is then 0 whatever
    // VPrintf returns.
    if (conversions != count) return -1;
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
    return 0;
}
