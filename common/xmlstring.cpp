/*
 * Holds an 8-bit text as a buffer pointer, a capacity and a length, where capacity 0 means the
 * buffer is the shared empty text. Constructors first set that empty state through InitEmpty and
 * then assign. Growing, assigning, setting and trimming run through a UnitBuffer built over the
 * three fields. Numeric conversion goes through a temporary String. UTF-16 input is stored as
 * UTF-8.
 */
#include "common/xmlstring.h"

#include <cstdlib>
#include <cstring>

#include "common/strings.h"
#include "common/textutil.h"
#include "common/unitbuffer.h"
#include "common/wstring.h"

namespace {

// The one empty text every unallocated XmlString points at; Free never releases it because its
// capacity stays 0.
char g_emptyXml[1] = {0};

using Units = unitbuffer::UnitBuffer<char>;

}  // namespace

XmlString::XmlString() { InitEmpty(); }

XmlString::XmlString(const char* text) {
    InitEmpty();
    Assign(text);
}

XmlString::XmlString(const XmlString& other) : BaseObject(other) {
    // The fields must already hold the empty state when Assign reads them.
    InitEmpty();
    Assign(other.buffer_);
}

XmlString::XmlString(const char16_t* text) {
    InitEmpty();
    AssignWide(text);
}

XmlString::XmlString(const WString& text) {
    InitEmpty();
    AssignWide(text.GetPointer());
}

XmlString::~XmlString() { Free(); }

XmlString& XmlString::operator=(const XmlString& other) {
    Assign(other.buffer_);
    return *this;
}

XmlString& XmlString::operator=(const char* text) {
    Assign(text);
    return *this;
}

XmlString& XmlString::operator=(const char16_t* text) {
    AssignWide(text);
    return *this;
}

XmlString& XmlString::operator=(const WString& text) {
    AssignWide(text.GetPointer());
    return *this;
}

XmlString& XmlString::InitEmpty() {
    buffer_ = g_emptyXml;
    capacity_ = 0;
    length_ = 0;
    return *this;
}

XmlString& XmlString::Free() {
    // Only a buffer with nonzero capacity was allocated, so the shared empty text is never passed
    // to free.
    if (capacity_) std::free(buffer_);
    return InitEmpty();
}

int XmlString::Reserve(uint32_t n) { return Units{buffer_, capacity_, length_}.Reserve(n); }

int XmlString::Assign(const char* text) {
    // A null text empties the string and still succeeds.
    if (!text) {
        Free();
        return 0;
    }
    return Units{buffer_, capacity_, length_}.Assign(text);
}

int XmlString::AssignWide(const char16_t* text) {
    if (!text) {
        Free();
        return 0;
    }
    size_t units = unitbuffer::UnitLength(text);
    // Each UTF-16 unit needs at most 3 UTF-8 bytes, so 5 units reserve 15; the bound keeps units *
    // 3 within 32 bits.
    if (units >= UINT32_MAX / 3 || Reserve(static_cast<uint32_t>(units * 3)) != 0) return -1;
    buffer_[0] = 0;
    Utf16ToUtf8(buffer_, text, static_cast<int>(capacity_), -1);
    // The length is taken from the converted text itself, not from the conversion.
    length_ = static_cast<uint32_t>(std::strlen(buffer_));
    return 0;
}

int XmlString::Find(char ch) const {
    // Searching for NUL gives -1 instead of the terminator, and memchr looks only inside the
    // length.
    if (ch == 0) return -1;
    const void* p = std::memchr(buffer_, ch, length_);
    return p ? static_cast<int>(static_cast<const char*>(p) - buffer_) : -1;
}

int XmlString::FindAnyOf(const char* set) const {
    if (!set) return -1;
    // strcspn returns the length when no byte matches, for example 3 for "abc" and set "x"; the
    // check turns that into -1.
    size_t i = std::strcspn(buffer_, set);
    return i < length_ ? static_cast<int>(i) : -1;
}

int XmlString::Compare(const char* text) const {
    if (!text) return -1;
    return std::strcmp(buffer_, text);
}

int XmlString::Collate(const char* languageTag, const char* text) const {
    if (!text) return -1;
    return CollateText(languageTag, buffer_, text);
}

// Parses a temporary String copy of the text.
int32_t XmlString::ToLong(int base) const { return String(buffer_).ToLong(base); }

uint32_t XmlString::ToULong(int base) const { return String(buffer_).ToULong(base); }

double XmlString::ToDouble() const { return String(buffer_).ToDouble(); }

int XmlString::SetAt(char ch, uint32_t index) { return Units{buffer_, capacity_, length_}.SetAt(ch, index); }

int XmlString::TrimRight() { return Units{buffer_, capacity_, length_}.TrimRight(); }

int XmlString::TrimLeft() { return Units{buffer_, capacity_, length_}.TrimLeft(); }

int XmlString::CopyTo(char* destination, uint32_t size) const {
    return unitbuffer::CopyUnits(buffer_, length_, destination, size);
}
