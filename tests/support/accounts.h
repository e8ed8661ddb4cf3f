// Accounts of the emulated machine, and the rights a thread acts with.
#pragma once

#include <string>

// The [accounts] value of machine.ini for an account, "domain;1;salt;digest"
// (administrator) or "domain;0;salt;digest": the digest is the SHA-256 of the
// salt followed by the password, computed here with OpenSSL as a user
// following the README would.
std::string AccountValue(const std::string& domain, bool administrator, const std::string& salt,
                         const std::string& password);

// Whether the calling thread acts as an administrator: it can make (and then
// deletes) a key under HKEY_LOCAL_MACHINE.
bool ActsAsAdministrator();
