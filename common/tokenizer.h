// Cuts a text into tokens separated by runs of delimiter bytes (strtok rules,
// with the position kept by the tokenizer).
#pragma once

#include "common/baseobject.h"
#include "common/strings.h"

class Tokenizer : public BaseObject {
public:
    // Copies the text; tokenizing writes only into that copy.
    explicit Tokenizer(const char* text);
    Tokenizer(const char* text, const char* delimiters);
    ~Tokenizer() override;
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // Replaces the delimiter set (null empties it); 1, or 0 when the copy
    // cannot grow. The set may change between tokens.
    int SetDelimiters(const char* delimiters);
    // out = the next token: 1; 0 with out empty when no token is left.
    int Next(String& out);
    int Next(String& out, const char* delimiters);

private:
    String text_;
    String delimiters_;
    char* position_;
    int first_;
};

// The next token of `text` in the manner of strtok_r: the search starts at the
// string's own buffer when it owns one (NULs are written into that buffer to
// end tokens) and continues from *position when it is unallocated. Answers
// "" when the delimiters or the position pointer is null or no token is left.
// String::Tokenize(delimiters, position) is this function on its own object.
String TokenizeString(String& text, const char* delimiters, char** position);
