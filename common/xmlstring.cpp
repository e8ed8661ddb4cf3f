#include "common/xmlstring.h"

#include <cstdlib>
#include <cstring>

#include "common/locale.h"
#include "common/strings.h"
#include "common/textutil.h"
#include "common/wstring.h"

namespace {

char g_emptyXml[1] = {0};

bool IsAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

size_t UnitLength(const char16_t* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

}  // namespace

XmlString::XmlString()
{
    InitEmpty();
}

XmlString::XmlString(const char* text)
{
    InitEmpty();
    Assign(text);
}

XmlString::XmlString(const XmlString& other) : BaseObject(other)
{
    InitEmpty();
    Assign(other.buffer_);
}

XmlString::XmlString(const char16_t* text)
{
    InitEmpty();
    AssignWide(text);
}

XmlString::XmlString(const WString& text)
{
    InitEmpty();
    AssignWide(text.GetPointer());
}

XmlString::~XmlString()
{
    Free();
}

XmlString& XmlString::operator=(const XmlString& other)
{
    Assign(other.buffer_);
    return *this;
}

XmlString& XmlString::operator=(const char* text)
{
    Assign(text);
    return *this;
}

XmlString& XmlString::operator=(const char16_t* text)
{
    AssignWide(text);
    return *this;
}

XmlString& XmlString::operator=(const WString& text)
{
    AssignWide(text.GetPointer());
    return *this;
}

XmlString& XmlString::InitEmpty()
{
    buffer_ = g_emptyXml;
    capacity_ = 0;
    length_ = 0;
    return *this;
}

XmlString& XmlString::Free()
{
    if (capacity_)
        std::free(buffer_);
    return InitEmpty();
}

int XmlString::Reserve(uint32_t n)
{
    if (n == UINT32_MAX)
        return -1;
    uint32_t need = n + 1;
    if (need <= capacity_)
        return 0;
    if (need >= 0x80000000u)
        return -1;
    uint32_t capacity = 16;
    while (capacity <= need)
        capacity <<= 1;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (!buffer)
        return -1;
    buffer[capacity - 1] = 0;
    std::memcpy(buffer, buffer_, size_t(length_) + 1);
    if (capacity_)
        std::free(buffer_);
    buffer_ = buffer;
    capacity_ = capacity;
    return 0;
}

int XmlString::Assign(const char* text)
{
    if (!text) {
        Free();
        return 0;
    }
    size_t n = std::strlen(text);
    if (capacity_ && text >= buffer_ && text < buffer_ + capacity_) {
        // Own text, or a tail of it: move it to the front.
        std::memmove(buffer_, text, n + 1);
        length_ = static_cast<uint32_t>(n);
        return 0;
    }
    if (n >= UINT32_MAX || Reserve(static_cast<uint32_t>(n)) != 0)
        return -1;
    std::memcpy(buffer_, text, n + 1);
    length_ = static_cast<uint32_t>(n);
    return 0;
}

int XmlString::AssignWide(const char16_t* text)
{
    if (!text) {
        Free();
        return 0;
    }
    size_t units = UnitLength(text);
    if (units >= UINT32_MAX / 3 || Reserve(static_cast<uint32_t>(units * 3)) != 0)
        return -1;
    buffer_[0] = 0;
    Utf16ToUtf8(buffer_, text, static_cast<int>(capacity_), -1);
    length_ = static_cast<uint32_t>(std::strlen(buffer_));
    return 0;
}

int XmlString::Find(char ch) const
{
    if (ch == 0)
        return -1;
    const void* p = std::memchr(buffer_, ch, length_);
    return p ? static_cast<int>(static_cast<const char*>(p) - buffer_) : -1;
}

int XmlString::FindAnyOf(const char* set) const
{
    if (!set)
        return -1;
    size_t i = std::strcspn(buffer_, set);
    return i < length_ ? static_cast<int>(i) : -1;
}

int XmlString::Compare(const char* text) const
{
    if (!text)
        return -1;
    return std::strcmp(buffer_, text);
}

int XmlString::Collate(const char* languageTag, const char* text) const
{
    if (!text)
        return -1;
    return LocaleStrcoll(languageTag, buffer_, text);
}

int32_t XmlString::ToLong(int base) const
{
    return String(buffer_).ToLong(base);
}

uint32_t XmlString::ToULong(int base) const
{
    return String(buffer_).ToULong(base);
}

double XmlString::ToDouble() const
{
    return String(buffer_).ToDouble();
}

int XmlString::SetAt(char ch, uint32_t index)
{
    if (index == UINT32_MAX || Reserve(index + 1) != 0)
        return -1;
    if (index == length_) {
        if (ch) {
            buffer_[index] = ch;
            buffer_[index + 1] = 0;
            ++length_;
        }
    } else if (index < length_) {
        buffer_[index] = ch;
        if (!ch)
            length_ = index;
    } else {
        buffer_[index] = ch;
    }
    return 0;
}

int XmlString::TrimRight()
{
    if (!capacity_)
        return 0;
    while (length_ && IsAsciiSpace(buffer_[length_ - 1]))
        --length_;
    buffer_[length_] = 0;
    return 0;
}

int XmlString::TrimLeft()
{
    if (!capacity_)
        return -1;
    uint32_t skip = 0;
    while (skip < length_ && IsAsciiSpace(buffer_[skip]))
        ++skip;
    if (skip) {
        std::memmove(buffer_, buffer_ + skip, size_t(length_ - skip) + 1);
        length_ -= skip;
    }
    return 0;
}

int XmlString::CopyTo(char* destination, uint32_t size) const
{
    if (!destination || length_ >= size)
        return -1;
    std::memcpy(destination, buffer_, size_t(length_) + 1);
    return 0;
}
