// UTF-16 string with the same fields, empty states and growth rule as String,
// counted in 16-bit units.
#pragma once

#include <cstdint>

#include "common/baseobject.h"

class String;

// A WString is either unallocated (capacity 0, pointing at one shared static
// empty wide text that is never written) or owns a heap buffer whose capacity
// in units is a power of two of at least 16 and never shrinks. GetPointer()
// is null only while unallocated. Members answer 0 / -1 or an index.
class WString : public BaseObject {
public:
    WString();
    WString(const char16_t* text);
    WString(const WString& other);
    // 8-bit text is taken as UTF-8.
    WString(const char* text);
    WString(const String& text);
    ~WString() override;

    WString& operator=(const WString& other);
    WString& operator=(const char16_t* text);
    WString& operator=(const char* text);
    WString& operator=(const String& text);

    char16_t* GetPointer() const;
    uint32_t Length() const;
    uint32_t Capacity() const;

    WString& InitEmpty();
    WString& Free();
    // Room for n units plus the NUL unit.
    int Reserve(uint32_t n);

    int Assign(const char16_t* text);
    int AssignNarrow(const char* text);

    int Find(char16_t unit) const;
    int FindAnyOf(const char16_t* set) const;
    int Compare(const char16_t* text) const;
    // CollateWide (textutil.h): the order in the tag's locale once the
    // locale layer has started, else unit order; -1 for a null text.
    int Collate(const char16_t* languageTag, const char16_t* text) const;

    int32_t ToLong(int base) const;
    uint32_t ToULong(int base) const;
    double ToDouble() const;

    int SetAt(char16_t unit, uint32_t index);
    int TrimRight();
    int TrimLeft();
    // Size in units; -1 when the destination is null or length >= size.
    int CopyTo(char16_t* destination, uint32_t size) const;

protected:
    uint32_t capacity_;
    uint32_t length_;
    char16_t* buffer_;
};
