// Message catalogue: texts by string id from catalogue INI files read through
// a cache of their own, and "%1".."%4" placeholder expansion.
//
// A catalogue is read from disk until a read gives at least one section;
// from then on it is frozen (never read again), so every text it held stays
// readable for the rest of the process whatever happens to the file. A read
// that fails, or finds no file or no section, freezes nothing: the next
// look-up reads the file again.
#pragma once

#include <type_traits>

class String;
class IniCache;

// The message cache; created and deleted by the library's start and stop.
int MessageCacheCreate();
int MessageCacheDelete();
IniCache* MessageCache();

// Reads the catalogue at path into the cache now, unless it is held already,
// so that later look-ups do not depend on the disk. 1 when it is held; 0
// when it could not be read or holds no section (0 too for a null or empty
// path, or without the cache).
int MessageCatalogueLoad(const char* path);

// The text of key in section of the catalogue at path, or def. A null def
// gives "". The text points into the cache and lives as long as it does.
const char* MessageLookup(const char* section, const char* key, const char* def, const char* path);

// Expands text into out with count argument texts:
//   "\%" gives "%";
//   "%1".."%4": the number starting at that digit names an argument (from 1),
//   one digit is consumed;
//   "%c", "%d", "%s": the next argument not yet taken.
// 0; -1 with out empty for a null text, a bad placeholder, or a placeholder
// naming an argument that was not supplied.
int MessageExpand(String& out, const char* text, int count, const char* const* args);

template <typename... Args>
int MessageExpandArgs(String& out, const char* text, Args... args) {
    static_assert((std::is_convertible<Args, const char*>::value && ...), "message arguments are texts");
    const char* list[] = {static_cast<const char*>(args)..., nullptr};
    return MessageExpand(out, text, static_cast<int>(sizeof...(Args)), list);
}

// out = MessageLookup(...), expanded with the arguments when it holds "%".
String& MessageFormatList(String& out, const char* section, const char* key, const char* def, const char* path,
                          int count, const char* const* args);

template <typename... Args>
String& MessageFormat(String& out, const char* section, const char* key, const char* def, const char* path,
                      Args... args) {
    static_assert((std::is_convertible<Args, const char*>::value && ...), "message arguments are texts");
    const char* list[] = {static_cast<const char*>(args)..., nullptr};
    return MessageFormatList(out, section, key, def, path, static_cast<int>(sizeof...(Args)), list);
}
