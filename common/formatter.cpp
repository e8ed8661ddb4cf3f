#include "common/formatter.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/strings.h"
#include "common/textutil.h"

namespace {

const char kConversionChars[] = "dioxXucsfeEgGpn%";
const size_t kScratchStart = 4096;

// Scratch buffer of one FormatInto call: 4096 bytes on the stack, replaced by
// a heap buffer of exactly the size asked when a conversion needs more.
class Scratch {
public:
    Scratch() : data_(stack_), size_(sizeof(stack_)) {}
    ~Scratch() { std::free(heap_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    char* Ensure(size_t size) {
        if (size <= size_) return data_;
        char* fresh = static_cast<char*>(std::malloc(size));
        if (fresh == nullptr) return nullptr;
        std::free(heap_);
        heap_ = fresh;
        data_ = fresh;
        size_ = size;
        return data_;
    }
    char* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    char stack_[kScratchStart];
    char* heap_ = nullptr;
    char* data_;
    size_t size_;
};

// Renders one conversion into the scratch buffer, bounded by its size. When
// the estimate was short the buffer grows to the exact need and the
// conversion is rendered again. Answers the rendered length or -1.
template <typename T>
int RenderOne(Scratch& scratch, int estimate, const char* hostFormat, T value) {
    if (estimate < 0 || scratch.Ensure(static_cast<size_t>(estimate)) == nullptr) return -1;
    int r = std::snprintf(scratch.Data(), scratch.Size(), hostFormat, value);
    if (r < 0) return -1;
    if (static_cast<size_t>(r) >= scratch.Size()) {
        if (scratch.Ensure(static_cast<size_t>(r) + 1) == nullptr) return -1;
        r = std::snprintf(scratch.Data(), scratch.Size(), hostFormat, value);
        if (r < 0 || static_cast<size_t>(r) >= scratch.Size()) return -1;
    }
    return r;
}

// Builds the host format of one conversion from its directive: flags,
// width and precision are kept; length modifiers are replaced by what the
// host needs for the argument actually read ("ll" for a 64-bit integer, 'h'
// for a short one). Anything else inside the directive is dropped.
void BuildHostFormat(const char* spec, size_t specLen, char conv, bool wide, char* out) {
    size_t i = 1;  // past the '%'
    size_t o = 0;
    out[o++] = '%';
    while (i < specLen - 1 && std::strchr("-+ #0", spec[i]) != nullptr) {
        out[o++] = spec[i++];
    }
    while (i < specLen - 1 && spec[i] >= '0' && spec[i] <= '9') out[o++] = spec[i++];
    if (i < specLen - 1 && spec[i] == '.') {
        out[o++] = spec[i++];
        while (i < specLen - 1 && spec[i] >= '0' && spec[i] <= '9') out[o++] = spec[i++];
    }
    bool isInteger = std::strchr("dioxXu", conv) != nullptr;
    if (isInteger) {
        if (wide) {
            out[o++] = 'l';
            out[o++] = 'l';
        } else if (std::memchr(spec, 'h', specLen) != nullptr) {
            out[o++] = 'h';
        }
    }
    out[o++] = conv;
    out[o] = '\0';
}

}  // namespace

int BoundedLength(const char* text, int maximum) {
    if (text == nullptr || maximum <= 0) return 0;
    return static_cast<int>(strnlen(text, static_cast<size_t>(maximum)));
}

int ConversionBufferSize(const char* directive, int base, int* precision, int* width) {
    if (precision != nullptr) *precision = -1;
    if (width != nullptr) *width = -1;
    if (directive == nullptr) return -1;
    size_t len = strnlen(directive, 128);
    if (len >= 128 || std::memchr(directive, '*', len) != nullptr) return -1;
    int64_t total = 1;
    if (std::memchr(directive, '#', len) != nullptr) total += 128;

    char copy[128];
    for (size_t i = 0; i < len; ++i) {
        char c = directive[i];
        copy[i] = ((c >= '0' && c <= '9') || c == '.') ? c : ' ';
    }
    copy[len] = '\0';
    size_t end = len;
    while (end > 0 && copy[end - 1] == ' ') --end;
    copy[end] = '\0';
    const char* p = copy;
    while (*p == ' ') ++p;

    int w = -1;
    int prec = -1;
    const char* dot = std::strchr(p, '.');
    if (dot != nullptr) {
        prec = ParseInt(dot + 1);
        if (prec < 0) prec = 0;
        if (p[0] >= '0' && p[0] <= '9') w = ParseInt(p);
    } else if (p[0] >= '0' && p[0] <= '9') {
        w = ParseInt(p);
    }
    if (prec > 0) total += prec;
    if (w > 0) total += w;
    if (precision != nullptr) *precision = prec;
    if (width != nullptr) *width = w;
    total += static_cast<int64_t>(base) + 1;
    if (total > INT_MAX) return -1;
    return static_cast<int>(total);
}

namespace {

// State of one FormatWork call, threaded through its steps: the text so far
// and its length, the bound, the arguments still to be read and the scratch
// buffer the conversions render into.
struct FormatRun {
    FormatRun(String& text, int bound, va_list source) : out(text), maximum(bound) { va_copy(args, source); }
    ~FormatRun() { va_end(args); }
    FormatRun(const FormatRun&) = delete;
    FormatRun& operator=(const FormatRun&) = delete;

    String& out;
    const int maximum;
    int count = 0;
    va_list args;
    Scratch scratch;
};

// Copies the run of ordinary characters at p up to the next '%' at once,
// stopping at the bound. Answers the position after it, or nullptr.
const char* AppendLiteral(FormatRun& run, const char* p) {
    const char* q = p;
    int room = run.maximum - run.count;
    while (*q != '\0' && *q != '%' && q - p < room) ++q;
    if (run.out.AppendN(p, static_cast<uint32_t>(q - p)) != 0) return nullptr;
    run.count += static_cast<int>(q - p);
    return q;
}

// Appends the text after the first '%' of a directive ending in '%',
// counted by its real length.
bool AppendPercentTail(FormatRun& run, const char* p, size_t specLen) {
    size_t tail = specLen - 1;
    if (tail > static_cast<size_t>(INT_MAX - run.count)) return false;
    if (run.out.AppendN(p + 1, static_cast<uint32_t>(tail)) != 0) return false;
    run.count += static_cast<int>(tail);
    return true;
}

// %s: the buffer needed grows by the text's length, read no further than
// the precision.
int RenderText(FormatRun& run, const char* spec, const char* hostFormat) {
    int precision = -1;
    int size = ConversionBufferSize(spec, 0, &precision, nullptr);
    const char* text = va_arg(run.args, const char*);
    if (size >= 0) {
        int64_t total = static_cast<int64_t>(size) + BoundedLength(text, precision >= 0 ? precision : INT_MAX);
        size = total > INT_MAX ? -1 : static_cast<int>(total);
    }
    return RenderOne(run.scratch, size, hostFormat, text);
}

// Reads the argument of one conversion (the directive of specLen characters
// at p, ending in conv) and renders it into the scratch buffer. Answers the
// rendered length or -1.
int RenderConversion(FormatRun& run, const char* p, size_t specLen, char conv) {
    if (specLen >= 128) return -1;
    char spec[128];
    std::memcpy(spec, p, specLen);
    spec[specLen] = '\0';
    const bool wide = std::strchr(spec, 'L') != nullptr;
    char hostFormat[160];
    BuildHostFormat(spec, specLen, conv, wide, hostFormat);

    switch (conv) {
    case 'd':
    case 'i': {
        int size = ConversionBufferSize(spec, 128, nullptr, nullptr);
        if (wide) return RenderOne(run.scratch, size, hostFormat, va_arg(run.args, long long));
        return RenderOne(run.scratch, size, hostFormat, va_arg(run.args, int));
    }
    case 'o':
    case 'x':
    case 'X':
    case 'u': {
        int size = ConversionBufferSize(spec, 128, nullptr, nullptr);
        if (wide) return RenderOne(run.scratch, size, hostFormat, va_arg(run.args, unsigned long long));
        return RenderOne(run.scratch, size, hostFormat, va_arg(run.args, unsigned int));
    }
    case 'c': {
        int size = ConversionBufferSize(spec, 128, nullptr, nullptr);
        int ch = wide ? static_cast<int>(va_arg(run.args, long long)) : va_arg(run.args, int);
        return RenderOne(run.scratch, size, hostFormat, ch);
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
        int size = ConversionBufferSize(spec, 128, nullptr, nullptr);
        return RenderOne(run.scratch, size, hostFormat, va_arg(run.args, double));
    }
    case 'p': {
        int size = ConversionBufferSize(spec, 128, nullptr, nullptr);
        return RenderOne(run.scratch, size, hostFormat, va_arg(run.args, void*));
    }
    case 's': return RenderText(run, spec, hostFormat);
    default: return -1;
    }
}

// Appends what a conversion rendered. Counts what was appended: a %c of 0
// renders a NUL that adds nothing.
bool AppendRendered(FormatRun& run, int rendered) {
    size_t added = strnlen(run.scratch.Data(), static_cast<size_t>(rendered));
    if (added > static_cast<size_t>(INT_MAX - run.count)) return false;
    if (run.out.AppendN(run.scratch.Data(), static_cast<uint32_t>(added)) != 0) return false;
    run.count += static_cast<int>(added);
    return true;
}

int FormatWork(String& out, int maximum, const char* format, va_list args) {
    if (out.Reserve(120) != 0) return -1;
    if (format == nullptr) return -1;

    FormatRun run(out, maximum, args);
    const char* p = format;
    while (*p != '\0' && run.count < maximum) {
        if (*p != '%') {
            p = AppendLiteral(run, p);
            if (p == nullptr) return -1;
            continue;
        }
        const char* end = std::strpbrk(p + 1, kConversionChars);
        if (end == nullptr) {
            if (out.AppendN("%", 1) != 0) return -1;
            ++run.count;
            ++p;
            continue;
        }
        const size_t specLen = static_cast<size_t>(end - p) + 1;
        const char conv = *end;
        if (conv == '%') {
            if (!AppendPercentTail(run, p, specLen)) return -1;
        } else if (conv == 'n') {
            int* target = va_arg(run.args, int*);
            if (target != nullptr) *target = static_cast<int>(out.Length());
        } else {
            int rendered = RenderConversion(run, p, specLen, conv);
            if (rendered < 0 || !AppendRendered(run, rendered)) return -1;
        }
        p = end + 1;
    }

    if (run.count >= maximum) {
        if (maximum >= 0 && out.Length() > static_cast<uint32_t>(maximum))
            out.SetAt('\0', static_cast<uint32_t>(maximum));
        return -1;
    }
    return run.count;
}

}  // namespace

int FormatInto(String& out, int maximum, const char* format, va_list args) {
    // The arguments may point into out's own text: build the result apart
    // and store it when done.
    String work;
    int n = FormatWork(work, maximum, format, args);
    if (out.Reserve(120) != 0) return -1;
    if (out.Assign(static_cast<const char*>(work)) != 0) return -1;
    return n;
}

int SafeSnprintf(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || format == nullptr || size == 0) return -1;
    int maximum = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    String text;
    va_list args;
    va_start(args, format);
    int n = FormatInto(text, maximum, format, args);
    va_end(args);
    if (n < 0) return -1;
    std::memcpy(buffer, static_cast<const char*>(text), static_cast<size_t>(n) + 1);
    return n;
}

char* SafeStrncpy(char* destination, const char* source, size_t n, size_t size) {
    if (destination == nullptr || source == nullptr || size == 0) return nullptr;
    size_t k = n < size - 1 ? n : size - 1;
    std::strncpy(destination, source, k);
    destination[k] = '\0';
    return destination;
}

char* SafeStrncat(char* destination, const char* text, size_t n, size_t size) {
    if (destination == nullptr || text == nullptr || size == 0) return nullptr;
    size_t len = strnlen(destination, size);
    if (len >= size - 1) return destination;
    size_t room = size - 1 - len;
    size_t k = strnlen(text, n < room ? n : room);
    std::memmove(destination + len, text, k);
    destination[len + k] = '\0';
    return destination;
}

char* SafeStrcat(char* destination, const char* text, size_t size) {
    return SafeStrncat(destination, text, SIZE_MAX, size);
}
