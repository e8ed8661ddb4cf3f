// Text toolbox: numbers, hexadecimal, character-set conversions, trimming,
// escaping, URLs, environment lists and wildcard matching.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/formatter.h"

class String;

// Numbers and hexadecimal
int ParseInt(const char* text);
int32_t ParseLong(const char* text);
int HexDigitValue(int ch);
char HexDigitChar(int value);
void HexEncode(char* out, const unsigned char* bytes, size_t count);
unsigned char* HexDecode(unsigned char* out, const char* text, size_t digitCount);
int HexPairToByte(const char* text, unsigned char* out);
int IsAllZero(const void* buffer, size_t count);

// Character-set conversions (0 / -1). The ANSI code page is UTF-8.
// byteCount / unitCount of -1 means the whole NUL-terminated text.
// Utf8ToUtf16: 1- to 4-byte sequences (four bytes give a surrogate pair; a
// three-byte surrogate gives that unit); -1 for a bad lead or continuation
// byte, a four-byte value outside U+10000..U+10FFFF, or when the units and
// the NUL do not fit; null pointers answer 0.
// Utf16ToUtf8: a surrogate pair becomes one four-byte sequence, a lone
// surrogate its three-byte form, any other unit 1 to 3 bytes; -1 when the
// bytes and the NUL do not fit; null pointers answer 0.
int Utf8ToUtf16(char16_t* out, const char* text, int unitCapacity, int byteCount);
int Utf16ToUtf8(char* out, const char16_t* text, int byteCapacity, int unitCount);
int Utf8ToAnsi(char* out, const char* text, size_t size);
int AnsiToUtf8(char* out, const char* text, size_t size);
int WideToAnsi(char* out, const char16_t* text, size_t size);
int AnsiToWide(char16_t* out, const char* text, size_t unitCount);

// Trimming and line functions: in place, answer the buffer (null for null).
char* SkipBlanks(char* text);
const char* SkipBlanks(const char* text);
char* TrimLineEnd(char* text);
char* CutAtLineEnd(char* text);
char* EncodeLineBreaks(char* text);
char* DecodeLineBreaks(char* text);
char* ReplaceChar(char* text, char from, char to);
char* BlankUnsafeChars(char* text);
char* KeepIfPrintable(char* text, size_t count);
char* UnescapeInPlace(char* text);

// File names, searching and the environment
int IsFileNameChar(int ch);
int IsFileName(const char* text);
const char* FindNoCase(const char* text, const char* part);
const char* FindLast(const char* text, const char* part);
char* PushStringBefore(char* end, const char* text);
int GetEnvironmentOr(const char* name, const char* defaultValue, char* buffer, size_t size);
const char* EnvListLookup(const char* name, const char* const* list);
const char* EnvListLookupLast(const char* name, const char* const* list);
const char* EnvListLookupOr(const char* name, const char* defaultValue, const char* const* list);
int EnvListGet(const char* name, const char* defaultValue, char* buffer, size_t size, const char* const* list);
int EnvListGetLast(const char* name, const char* defaultValue, char* buffer, size_t size, const char* const* list);

// Escaping and URLs
char* UrlEncode(char* out, const char* text, size_t size);
char* EscapeControlChars(char* out, size_t size, const char* data, size_t count);
char* UrlDecode(char* text);
char* PercentDecode(char* text);
String& PercentDecodeString(String& text);
int UrlDecodeString(String& text);
int HtmlEscape(String& text);
int HtmlUnescape(String& text);
char* BuildUrl(char* out, const char* text, size_t size);

// Collation in the locale a language tag names (null or empty: the user
// default). The text core knows no locales: the locale layer installs its
// comparisons when it starts (LocaleStart), and they stay installed. Without
// them texts compare as in the "C" locale: byte by byte (unsigned), wide texts
// unit by unit. A null text answers -1; else negative, 0 or positive.
using Collator = int (*)(const char* tag, const char* a, const char* b);
using WideCollator = int (*)(const char16_t* tag, const char16_t* a, const char16_t* b);
// Null for either puts back the "C" comparison.
void SetCollators(Collator narrow, WideCollator wide);
int CollateText(const char* tag, const char* a, const char* b);
int CollateWide(const char16_t* tag, const char16_t* a, const char16_t* b);

// Wildcards: '*' any run of characters, '?' any one character.
int WildcardMatch(const char* pattern, const char* text, int caseSensitive);
int MatchPattern(const char* pattern, const char* text, int caseSensitive);
int MatchSegment(const char* pattern, const char* text, int count, int caseSensitive);
int StarIndex(const char* pattern);
int CountNonStar(const char* pattern);
// Copies text without the quotes around quoted parts into out (81 bytes).
int StripQuotes(char* out, const char* text);
