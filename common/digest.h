// Incremental SHA-1 and MD5 digests giving lower-case hexadecimal text.
#pragma once

#include <cstdint>

#include "common/baseobject.h"
#include "common/strings.h"

struct VersionRecord;
typedef struct evp_md_ctx_st EVP_MD_CTX;

// One object serves one digest: construct, Update any number of times, take
// HexDigest once, destroy (or Reset for the next one). State: 0 new, 1 data
// added, 2 finished.
class Sha1Digest : public BaseObject {
public:
    Sha1Digest();
    ~Sha1Digest() override;
    Sha1Digest(const Sha1Digest&) = delete;
    Sha1Digest& operator=(const Sha1Digest&) = delete;

    // Starts a new digest in this object, as a new object would: state 0.
    // A context that cannot be started again gives an empty HexDigest.
    void Reset();

    // Nothing for null data or a negative length.
    void Update(const void* data, int32_t length);
    // 40 lower-case hexadecimal digits into out; answers out. A finished
    // digest (or one whose context could not be made) gives an empty out.
    String& HexDigest(String& out);

private:
    EVP_MD_CTX* context_;
    int32_t state_;
};

class Md5Digest : public BaseObject {
public:
    Md5Digest();
    ~Md5Digest() override;
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    void Update(const void* data, int32_t length);
    // 32 lower-case hexadecimal digits into out; answers out.
    String& HexDigest(String& out);

private:
    EVP_MD_CTX* context_;
    int32_t state_;
};

// Fills major 2, minor 0, build 2157, fifth word 2 (the size word is not
// looked at); answers 0.
int DigestLibraryVersion(VersionRecord& record);
