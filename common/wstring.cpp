/*
 * WString keeps UTF-16 text under the shared storage rules of unitbuffer.h. Each member that
 * grows, trims or sets units wraps the three fields in a Units view for one call, so those rules
 * are written once for all the string classes. Every constructor first calls InitEmpty, so the
 * fields are valid before any assignment, and a null source frees back to the unallocated state.
 * Narrow input is decoded as UTF-8, and number parsing hands the leading ASCII units to String's
 * parsers.
 */
#include "common/wstring.h"

#include <cstdlib>
#include <cstring>

#include "common/strings.h"
#include "common/textutil.h"
#include "common/unitbuffer.h"

namespace {

// The single empty text that every unallocated WString points at; capacity 0 keeps Free from
// releasing it.
char16_t g_emptyWide[1] = {0};

using unitbuffer::UnitLength;
using Units = unitbuffer::UnitBuffer<char16_t>;

// The leading ASCII units as 8-bit text, for the runtime's number parsers.
String AsciiPrefix(const char16_t* text) {
    String out;
    // Counts units up to the first NUL or non-ASCII unit, so for "42é" n is 2 and the String holds
    // "42".
    size_t n = 0;
    while (text[n] && text[n] < 0x80) ++n;
    // When memory runs out, the caller parses an empty String.
    if (out.Reserve(static_cast<uint32_t>(n)) != 0) return out;
    // Each i equals the String's current length, so every SetAt appends one unit.
    for (size_t i = 0; i < n; ++i) out.SetAt(static_cast<char>(text[i]), static_cast<uint32_t>(i));
    return out;
}

}  // namespace

WString::WString() { InitEmpty(); }

WString::WString(const char16_t* text) {
    // InitEmpty must run first, so Reserve sees capacity 0 and frees nothing uninitialized.
    InitEmpty();
    Assign(text);
}

WString::WString(const WString& other) : BaseObject(other) {
    InitEmpty();
    // The text is copied into this object's own buffer; the other object's buffer is never shared.
    Assign(other.buffer_);
}

WString::WString(const char* text) {
    InitEmpty();
    AssignNarrow(text);
}

WString::WString(const String& text) {
    InitEmpty();
    AssignNarrow(text.GetPointer());
}

WString::~WString() { Free(); }

WString& WString::operator=(const WString& other) {
    Assign(other.buffer_);
    return *this;
}

WString& WString::operator=(const char16_t* text) {
    Assign(text);
    return *this;
}

WString& WString::operator=(const char* text) {
    AssignNarrow(text);
    return *this;
}

WString& WString::operator=(const String& text) {
    AssignNarrow(text.GetPointer());
    return *this;
}

// buffer_ always points at readable text, but callers get null while nothing is allocated.
char16_t* WString::GetPointer() const { return capacity_ ? buffer_ : nullptr; }

uint32_t WString::Length() const { return length_; }

uint32_t WString::Capacity() const { return capacity_; }

WString& WString::InitEmpty() {
    buffer_ = g_emptyWide;
    capacity_ = 0;
    length_ = 0;
    return *this;
}

WString& WString::Free() {
    if (capacity_) std::free(buffer_);
    return InitEmpty();
}

int WString::Reserve(uint32_t n) { return Units{buffer_, capacity_, length_}.Reserve(n); }

int WString::Assign(const char16_t* text) {
    if (!text) {
        Free();
        return 0;
    }
    return Units{buffer_, capacity_, length_}.Assign(text);
}

int WString::AssignNarrow(const char* text) {
    if (!text) {
        Free();
        return 0;
    }
    size_t n = std::strlen(text);
    // Each UTF-8 sequence of k bytes decodes to at most k UTF-16 units, so n units always suffice.
    if (n >= UINT32_MAX || Reserve(static_cast<uint32_t>(n)) != 0) return -1;
    // A broken sequence leaves what was decoded before it: the converter
    // stops there without a NUL, so the old text is cleared first.
    std::memset(buffer_, 0, capacity_ * sizeof *buffer_);
    Utf8ToUtf16(buffer_, text, static_cast<int>(capacity_), -1);
    // The length is counted to the first NUL, which also covers a conversion that stopped early.
    length_ = static_cast<uint32_t>(UnitLength(buffer_));
    return 0;
}

int WString::Find(char16_t unit) const {
    // The terminator is never reported as found.
    if (unit == 0) return -1;
    for (uint32_t i = 0; i < length_; ++i)
        if (buffer_[i] == unit) return static_cast<int>(i);
    return -1;
}

int WString::FindAnyOf(const char16_t* set) const {
    if (!set) return -1;
    for (uint32_t i = 0; i < length_; ++i)
        for (const char16_t* s = set; *s; ++s)
            if (buffer_[i] == *s) return static_cast<int>(i);
    return -1;
}

int WString::Compare(const char16_t* text) const {
    if (!text) return -1;
    const char16_t* a = buffer_;
    while (*a && *a == *text) {
        ++a;
        ++text;
    }
    // Gives the difference of the first unequal units: "ab" against "ac" gives 'b' - 'c' = -1.
    return int(*a) - int(*text);
}

int WString::Collate(const char16_t* languageTag, const char16_t* text) const {
    if (!text) return -1;
    return CollateWide(languageTag, buffer_, text);
}

int32_t WString::ToLong(int base) const { return AsciiPrefix(buffer_).ToLong(base); }

uint32_t WString::ToULong(int base) const { return AsciiPrefix(buffer_).ToULong(base); }

double WString::ToDouble() const { return AsciiPrefix(buffer_).ToDouble(); }

int WString::SetAt(char16_t unit, uint32_t index) { return Units{buffer_, capacity_, length_}.SetAt(unit, index); }

int WString::TrimRight() { return Units{buffer_, capacity_, length_}.TrimRight(); }

int WString::TrimLeft() { return Units{buffer_, capacity_, length_}.TrimLeft(); }

int WString::CopyTo(char16_t* destination, uint32_t size) const {
    // Needs size > length: a text of 5 units needs room for at least 6.
    return unitbuffer::CopyUnits(buffer_, length_, destination, size);
}
