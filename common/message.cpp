// Message catalogue look-up through a cache of frozen INI files, and
// placeholder expansion.
#include "common/message.h"

#include <cstring>
#include <new>

#include "common/ini.h"
#include "common/strings.h"

namespace {

IniCache* g_messageCache = nullptr;

// A catalogue is held once a read of it gave at least one section.
bool Holds(const IniFile* file) { return file != nullptr && file->IsLoaded() && file->Count() > 0; }

// The catalogue of path in the cache, read from disk unless it is held
// already, and frozen once it is held; null when the cache cannot keep it.
// A read that failed leaves it unfrozen, so the next call reads it again.
// Caller holds the cache's lock.
IniFile* Catalogue(IniCache* cache, const char* path) {
    IniFile* file = cache->Find(path);
    if (file != nullptr)
        file->Refresh();  // nothing once frozen
    else
        file = cache->Get(path);  // first use: opened and read
    if (Holds(file)) file->SetFreeze(1);
    return file;
}

}  // namespace

int MessageCacheCreate() {
    if (!g_messageCache) g_messageCache = new (std::nothrow) IniCache();
    return g_messageCache ? 1 : 0;
}

int MessageCacheDelete() {
    delete g_messageCache;
    g_messageCache = nullptr;
    return 1;
}

IniCache* MessageCache() { return g_messageCache; }

int MessageCatalogueLoad(const char* path) {
    IniCache* cache = g_messageCache;
    if (!cache || !path || !*path) return 0;
    cache->Lock();
    const int held = Holds(Catalogue(cache, path)) ? 1 : 0;
    cache->Unlock();
    return held;
}

const char* MessageLookup(const char* section, const char* key, const char* def, const char* path) {
    if (!def) def = "";
    if (!section || !*section || !key || !*key || !path || !*path) return def;
    IniCache* cache = g_messageCache;
    if (!cache) return def;
    const char* text = nullptr;
    cache->Lock();
    IniFile* file = Catalogue(cache, path);
    if (file) {
        // Read as it stands: Catalogue has read it already.
        IniSection* found = file->FindSection(section);
        if (found) text = found->Get(key);
    }
    cache->Unlock();
    return text ? text : def;
}

int MessageExpand(String& out, const char* text, int count, const char* const* args) {
    out.Assign("");
    if (!text) return -1;
    if (count < 0 || !args) count = 0;
    int taken = 0;  // arguments read from the list so far
    const char* p = text;
    while (*p) {
        if (p[0] == '\\' && p[1] == '%') {
            out.AppendN("%", 1);
            p += 2;
            continue;
        }
        if (*p != '%') {
            out.AppendN(p, 1);
            ++p;
            continue;
        }
        char c = p[1];
        if (c >= '1' && c <= '4') {
            // The whole number names the argument; only its first digit is
            // consumed.
            long n = 0;
            for (const char* d = p + 1; *d >= '0' && *d <= '9'; ++d) {
                n = n * 10 + (*d - '0');
                if (n > count) break;
            }
            if (n > count) {
                out.Assign("");
                return -1;
            }
            if (n > taken) taken = static_cast<int>(n);
            out.Append(args[n - 1]);
            p += 2;
            continue;
        }
        if (c == 'c' || c == 'd' || c == 's') {
            if (taken >= count) {
                out.Assign("");
                return -1;
            }
            out.Append(args[taken++]);
            p += 2;
            continue;
        }
        out.Assign("");
        return -1;
    }
    return 0;
}

String& MessageFormatList(String& out, const char* section, const char* key, const char* def, const char* path,
                          int count, const char* const* args) {
    const char* text = MessageLookup(section, key, def, path);
    if (std::strchr(text, '%'))
        MessageExpand(out, text, count, args);
    else
        out.Assign(text);
    return out;
}
