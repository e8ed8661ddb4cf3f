// Locale layer: runs a runtime operation (date formatting, collation,
// character classes) in the locale that a language tag names. Tags map to the
// runtime's locale names through kxlocale.ini beside the program and a
// built-in table. Every bound operation runs under the locale mutex and puts
// the user-default locale back before it returns.
#pragma once

#include <cstdint>
#include <ctime>

class String;

// Creates the locale state, sets the runtime locale to the user default,
// installs LocaleCollate and LocaleWcscoll as the text core's collators
// (SetCollators, textutil.h) and builds the path of kxlocale.ini in the
// program's directory; 1, 0 on failure.
int LocaleStart();
// Nothing to undo: the locale mutex and the collators stay for the process.
void LocaleStop();

// The runtime's locale name for a tag or name, or null. An unresolved name is
// recorded under [xxxxxx] in kxlocale.ini. The text stays valid until the
// calling thread's next LocaleResolve.
const char* LocaleResolve(const char* name);
// Sets the runtime locale to LocaleResolve(name), or to the user default for a
// null, empty or unresolved name; 1.
int LocaleSet(const char* name);

// strftime in a locale; the format is UTF-8, and so is the result. Answers the
// UTF-8 length, 0 on failure (the buffer then holds an empty text).
int LocaleStrftime(const char* locale, char* buffer, uint32_t size, const char* format, const struct tm* time);
// Formats a date text of eight digits (yyyymmdd) with LocaleStrftime; a text
// that is not such a date is copied unchanged. Answers the buffer (null for a
// null buffer or a size of 0).
char* FormatDate(const char* locale, char* buffer, uint32_t size, const char* date, const char* format);

// strcoll / wcscoll in a locale; a null text orders first (-1).
int LocaleStrcoll(const char* locale, const char* a, const char* b);
int LocaleWcscoll(const char16_t* locale, const char16_t* a, const char16_t* b);
// Collation for String::Collate: a null or empty tag is the user default.
int LocaleCollate(const char* tag, const char* a, const char* b);

// Character classes in a locale (the runtime's nonzero / 0).
int LocaleIsAlnum(const char* locale, int ch);
int LocaleIsAlpha(const char* locale, int ch);
int LocaleIsUpper(const char* locale, int ch);

// Sets the runtime locale to the user default and stores its name; 1 when the
// name is not empty.
int LocaleGetDefaultName(String& out);

// Path of kxlocale.ini as built by LocaleStart (empty before).
const char* LocaleIniPath();
namespace common {
namespace testing {

// A path LocaleStart takes instead of the one beside the program (null:
// beside the program again from the next start).
void SetLocaleIniPath(const char* path);

}  // namespace testing
}  // namespace common
