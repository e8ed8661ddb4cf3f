// The package manager's registry of named values: section
// "hkey_local_machine" of kxtzrkreg.ini in the Windows directory.
#pragma once

#include <cstdint>

#include "common/baseobject.h"
#include "common/strings.h"

// Stored as the value of a read that finds nothing; a value holding this
// text counts as not set.
#define ZRK_REGISTRY_DEFAULT "__THUH_DEFAWLT__"
#define ZRK_REGISTRY_SECTION "hkey_local_machine"

class ZRKRegistry : public BaseObject {
public:
    // Starts the common library (its INI cache serves the file).
    ZRKRegistry();
    // Stops the common library again.
    ~ZRKRegistry() override;
    ZRKRegistry(const ZRKRegistry&) = delete;
    ZRKRegistry& operator=(const ZRKRegistry&) = delete;

    // The value as kxtzrkreg.ini on the disk holds it: 0; 7 when the name
    // is not set; 31 when the file cannot be read, as for a database that
    // cannot be loaded (out then holds the default text).
    int32_t Get(const char* name, String& out);
    // 0; 31 when the write fails.
    int32_t Set(const char* name, const String& value);
    // Replaces every %NAME% by the named value, else the environment
    // variable; "%%" names the empty name. 0; 7 (text unchanged) when a name
    // is neither; 31 (text unchanged) when the named values cannot be read.
    int32_t Expand(String& text);

    const String& GetPath() const { return path_; }

private:
    String path_;
};
