// The XML library's own 8-bit string: String's fields and rules with a shared
// empty text of its own and a reduced set of operations.
#pragma once

#include <cstdint>

#include "common/baseobject.h"

class WString;

// Unallocated (capacity 0, the shared empty text) or owning a heap buffer of
// a power-of-two capacity of at least 16 bytes that never shrinks.
class XmlString : public BaseObject {
public:
    XmlString();
    XmlString(const char* text);
    XmlString(const XmlString& other);
    // UTF-16 text is stored as UTF-8.
    XmlString(const char16_t* text);
    XmlString(const WString& text);
    ~XmlString() override;

    XmlString& operator=(const XmlString& other);
    XmlString& operator=(const char* text);
    XmlString& operator=(const char16_t* text);
    XmlString& operator=(const WString& text);

    char* GetPointer() const { return capacity_ ? buffer_ : nullptr; }
    // Never null: "" for both empty states.
    operator const char*() const { return buffer_; }
    uint32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }

    XmlString& InitEmpty();
    XmlString& Free();
    // Room for n bytes plus the NUL.
    int Reserve(uint32_t n);

    int Assign(const char* text);
    int AssignWide(const char16_t* text);

    int Find(char ch) const;
    int FindAnyOf(const char* set) const;
    int Compare(const char* text) const;
    // As String::Collate.
    int Collate(const char* languageTag, const char* text) const;

    int32_t ToLong(int base) const;
    uint32_t ToULong(int base) const;
    double ToDouble() const;

    int SetAt(char ch, uint32_t index);
    int TrimRight();
    int TrimLeft();
    int CopyTo(char* destination, uint32_t size) const;

protected:
    uint32_t capacity_;
    uint32_t length_;
    char* buffer_;
};
