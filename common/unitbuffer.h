// Storage rules shared by the string classes (String, WString, XmlString).
// A text is either unallocated (capacity 0, pointing at a shared static empty
// text that is never written) or owns a heap buffer whose capacity in units
// is a power of two of at least 16 and never shrinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace unitbuffer {

template <class C>
size_t UnitLength(const C* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

template <class C>
bool IsAsciiSpace(C unit) {
    return unit == ' ' || (unit >= '\t' && unit <= '\r');
}

// Copies a text of that length with its terminator; -1 when the
// destination is null or has no room for it.
template <class C>
int CopyUnits(const C* text, uint32_t length, C* destination, uint32_t size) {
    if (!destination || length >= size) return -1;
    std::memcpy(destination, text, (size_t(length) + 1) * sizeof(C));
    return 0;
}

// The three fields of a string, borrowed for one operation.
template <class C>
struct UnitBuffer {
    C*& buffer;
    uint32_t& capacity;
    uint32_t& length;

    // Room for n units plus the terminator; the text moves along.
    int Reserve(uint32_t n) {
        if (n == UINT32_MAX) return -1;
        uint32_t need = n + 1;
        if (need <= capacity) return 0;
        if (need >= 0x80000000u) return -1;
        uint32_t grown = 16;
        while (grown <= need) grown <<= 1;
        C* fresh = static_cast<C*>(std::malloc(size_t(grown) * sizeof(C)));
        if (!fresh) return -1;
        fresh[grown - 1] = 0;
        std::memcpy(fresh, buffer, (size_t(length) + 1) * sizeof(C));
        if (capacity) std::free(buffer);
        buffer = fresh;
        capacity = grown;
        return 0;
    }

    // Copies a non-null text in; the text may be this buffer's own or a tail
    // of it.
    int Assign(const C* text) {
        size_t n = UnitLength(text);
        if (capacity && text >= buffer && text < buffer + capacity) {
            std::memmove(buffer, text, (n + 1) * sizeof(C));
            length = static_cast<uint32_t>(n);
            return 0;
        }
        if (n >= UINT32_MAX || Reserve(static_cast<uint32_t>(n)) != 0) return -1;
        std::memcpy(buffer, text, (n + 1) * sizeof(C));
        length = static_cast<uint32_t>(n);
        return 0;
    }

    // Sets one unit: at the end it appends (a NUL there changes nothing),
    // inside it replaces (a NUL cuts the text), beyond the end it only fills
    // the reserved room.
    int SetAt(C unit, uint32_t index) {
        if (index == UINT32_MAX || Reserve(index + 1) != 0) return -1;
        if (index == length) {
            if (unit) {
                buffer[index] = unit;
                buffer[index + 1] = 0;
                ++length;
            }
        } else if (index < length) {
            buffer[index] = unit;
            if (!unit) length = index;
        } else {
            buffer[index] = unit;
        }
        return 0;
    }

    int TrimRight() {
        if (!capacity) return 0;
        while (length && IsAsciiSpace(buffer[length - 1])) --length;
        buffer[length] = 0;
        return 0;
    }

    int TrimLeft() {
        if (!capacity) return -1;
        uint32_t skip = 0;
        while (skip < length && IsAsciiSpace(buffer[skip])) ++skip;
        if (skip) {
            std::memmove(buffer, buffer + skip, (size_t(length - skip) + 1) * sizeof(C));
            length -= skip;
        }
        return 0;
    }
};

}  // namespace unitbuffer
