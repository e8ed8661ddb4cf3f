// The library's growable 8-bit string. Text taken from UTF-16 is held as UTF-8.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/baseobject.h"

class WString;

// A String is either unallocated (capacity 0, pointing at one shared static
// empty text that is never written) or owns a heap buffer whose capacity is a
// power of two of at least 16 bytes and never shrinks. GetPointer() is null
// only while unallocated; the const char* conversion is never null.
// Members answer 0 / -1, an index, or a new String.
class String : public BaseObject {
public:
    String();
    String(const char* text);
    String(const String& other);
    String(const char16_t* text);
    String(const WString& text);
    ~String() override;

    String& operator=(const String& other);
    String& operator=(const char* text);
    String& operator=(const char16_t* text);
    String& operator=(const WString& text);

    // Access
    char* GetPointer() const;
    operator const char*() const;
    uint32_t Length() const;
    uint32_t Capacity() const;
    char operator[](unsigned index) const;

    // Storage
    String& InitEmpty();
    String& Free();
    int Reserve(uint32_t n);

    // Assigning and appending
    int Assign(const char* text);
    int AssignN(const char* text, uint32_t n);
    int AssignWide(const char16_t* text);
    int Append(const char* text);
    int AppendN(const char* text, uint32_t n);
    int SetAt(char ch, uint32_t index);
    int DropFirst();
    int CopyTo(char* destination, uint32_t size) const;

    // Searching and comparing
    int Find(char ch) const;
    int FindLast(char ch) const;
    int FindAnyOf(const char* set) const;
    int FindNotOf(const char* set) const;
    int FindString(const char* pattern) const;
    String FromAnyOf(const char* set) const;
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;
    int CompareN(const char* text, uint32_t n) const;
    int CompareNNoCase(const char* text, uint32_t n) const;
    // CollateText (textutil.h): the order in the tag's locale once the locale
    // layer has started, else byte order; -1 for a null text.
    int Collate(const char* languageTag, const char* text) const;
    // Next token in the manner of strtok_r (see TokenizeString); writes NULs
    // into this string's buffer and leaves its length unchanged.
    String Tokenize(const char* delimiters, char** position);

    // Pieces
    String Left(uint32_t n) const;
    String Right(uint32_t n) const;
    String Mid(uint32_t start, uint32_t count) const;

    // Changing in place
    int TrimRight();
    int TrimLeft();
    int MakeUpper();
    int MakeLower();
    int Reverse();
    int ReplaceChars(const char* set, char ch);

    // Conversions
    int32_t ToLong(int base) const;
    uint32_t ToULong(int base) const;
    double ToDouble() const;
    int SetNumber(int value, unsigned base);
    int SetFloat(float value);
    int SetHex(const unsigned char* bytes, uint32_t n);
    int GetHex(unsigned char* out, uint32_t n) const;

    // Formatting
    int Printf(const char* format, ...);
    int VPrintf(const char* format, va_list args);
    int Format(int count, const char* format, ...);

private:
    // Reserve for a text that may be this string's own text or a piece of
    // it: text follows the buffer when the reserve moves it.
    int ReserveKeeping(uint32_t n, const char*& text);

    uint32_t capacity_;
    uint32_t length_;
    char* buffer_;
};
