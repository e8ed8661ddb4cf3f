#include "common/tokenizer.h"

#include <cstring>

namespace {

// strtok_r over a writable text: skips delimiters, ends the token with a NUL
// and leaves *position behind it (at the end when the text ends the token).
// Null when no token is left.
char* NextToken(char* start, const char* delimiters, char** position) {
    start += std::strspn(start, delimiters);
    if (!*start) {
        *position = start;
        return nullptr;
    }
    char* end = start + std::strcspn(start, delimiters);
    if (*end) {
        *end = '\0';
        *position = end + 1;
    } else {
        *position = end;
    }
    return start;
}

}  // namespace

Tokenizer::Tokenizer(const char* text) : text_(text), position_(nullptr), first_(1) {}

Tokenizer::Tokenizer(const char* text, const char* delimiters)
    : text_(text), delimiters_(delimiters), position_(nullptr), first_(1) {}

Tokenizer::~Tokenizer() {}

int Tokenizer::SetDelimiters(const char* delimiters) { return delimiters_.Assign(delimiters) == 0 ? 1 : 0; }

int Tokenizer::Next(String& out) {
    char* start = first_ ? text_.GetPointer() : position_;
    first_ = 0;
    char* token = start ? NextToken(start, delimiters_, &position_) : nullptr;
    if (!token || out.Assign(token) != 0) {
        out.Free();
        return 0;
    }
    return 1;
}

int Tokenizer::Next(String& out, const char* delimiters) {
    if (!SetDelimiters(delimiters)) {
        out.Free();
        return 0;
    }
    return Next(out);
}

String TokenizeString(String& text, const char* delimiters, char** position) {
    if (!delimiters || !position) return String("");
    char* start = text.GetPointer();
    if (!start) start = *position;
    char* token = start ? NextToken(start, delimiters, position) : nullptr;
    return String(token ? token : "");
}
