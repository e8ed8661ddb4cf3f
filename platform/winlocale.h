// The runtime's locale: Windows locale names ("German_Germany.1252", language
// strings such as "english-uk" or "german-swiss", "C", "" for the user
// default) mapped onto host locales. The current locale is process-wide, as
// in the Windows runtime; each locale-bound call runs in it for its own
// duration only. The character type is always UTF-8 (the ANSI code page).
#pragma once

#include <cstddef>
#include <ctime>

namespace win {

// Sets (locale not null) or queries (null) the locale of all categories
// (LC_ALL; other categories can only be queried) and answers its Windows name,
// or null when the name is unknown or the host lacks the locale (nothing
// changes then). "" is the user default: machine.ini [locale] name, else
// derived from the host's LANG / LC_ALL.
char* setlocale(int category, const char* locale);

// Locale-bound runtime functions.
int strcoll(const char* a, const char* b);
int wcscoll(const char16_t* a, const char16_t* b);
// The runtime's strftime in the current locale (plain win::strftime is the
// host's, in the C locale).
size_t CurrentLocaleStrftime(char* buffer, size_t size, const char* format, const struct tm* time);
int isalnum(int ch);
int isalpha(int ch);
int isupper(int ch);
int islower(int ch);
int isdigit(int ch);
int isspace(int ch);
int isprint(int ch);
int toupper(int ch);
int tolower(int ch);
// UTF-16 <-> multibyte (UTF-8). Answer the count written without the NUL
// (with a null output: the count needed), or (size_t)-1 for a bad sequence.
size_t wcstombs(char* out, const char16_t* text, size_t size);
size_t mbstowcs(char16_t* out, const char* text, size_t count);

// Host locale name (glibc) behind the current Windows name (tests).
const char* HostLocaleName();

}  // namespace win
