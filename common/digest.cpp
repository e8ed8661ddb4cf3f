/*
 * Computes SHA-1 and MD5 digests through OpenSSL's EVP interface and writes them as lower-case
 * hexadecimal text. Each digest object owns one EVP context and a state word, and both classes
 * pass these to the shared Feed and Finish, so the two classes differ only in the algorithm they
 * start. Feed adds bytes until Finish closes the context. After that, both ignore the object until
 * Sha1Digest::Reset starts it again.
 */
#include "common/digest.h"

#include <openssl/evp.h>

#include "common/threads.h"

namespace {

// The algorithms fetched once: an implicit fetch on every context
// initialisation costs more than hashing a small file.
const EVP_MD* Sha1() {
    // Resolved once, on first use, as a function-local static. When the fetch finds no provider,
    // the legacy EVP_sha1 method is used instead; the same holds for MD5 below.
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        return fetched ? fetched : EVP_sha1();
    }();
    return md;
}

const EVP_MD* Md5() {
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched ? fetched : EVP_md5();
    }();
    return md;
}

// Answers null when allocation or initialisation fails. A null context makes Update do nothing and
// makes HexDigest give empty text.
EVP_MD_CTX* NewContext(const EVP_MD* md) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context && EVP_DigestInit_ex(context, md, nullptr) != 1) {
        EVP_MD_CTX_free(context);
        context = nullptr;
    }
    return context;
}

void Feed(EVP_MD_CTX* context, int32_t& state, const void* data, int32_t length) {
    if (!context || !data || length < 0 || state == 2) return;
    EVP_DigestUpdate(context, data, static_cast<size_t>(length));
    state = 1;
}

String& Finish(EVP_MD_CTX* context, int32_t& state, String& out) {
    static const char kDigits[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // State becomes 2 on every path, so a second HexDigest gives empty text instead of finalising
    // the context twice.
    if (!context || state == 2 || EVP_DigestFinal_ex(context, digest, &size) != 1) {
        state = 2;
        out = "";
        return out;
    }
    state = 2;
    char text[2 * EVP_MAX_MD_SIZE + 1];
    // Each byte gives two digits, high half first: 0xA7 gives 'a' then '7'. SHA-1's 20 bytes
    // therefore become 40 characters.
    for (unsigned int i = 0; i < size; ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    text[2 * size] = '\0';
    out = text;
    return out;
}

}  // namespace

Sha1Digest::Sha1Digest() : context_(NewContext(Sha1())), state_(0) {}

Sha1Digest::~Sha1Digest() {
    EVP_MD_CTX_free(context_);
    context_ = nullptr;
    state_ = 2;
}

void Sha1Digest::Reset() {
    // Reinitialising the existing context avoids a new allocation. The context is freed and
    // replaced only when that fails.
    if (context_ && EVP_DigestInit_ex(context_, Sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
    if (!context_) context_ = NewContext(Sha1());
    state_ = 0;
}

void Sha1Digest::Update(const void* data, int32_t length) { Feed(context_, state_, data, length); }

String& Sha1Digest::HexDigest(String& out) { return Finish(context_, state_, out); }

Md5Digest::Md5Digest() : context_(NewContext(Md5())), state_(0) {}

Md5Digest::~Md5Digest() {
    EVP_MD_CTX_free(context_);
    context_ = nullptr;
    state_ = 2;
}

void Md5Digest::Update(const void* data, int32_t length) { Feed(context_, state_, data, length); }

String& Md5Digest::HexDigest(String& out) { return Finish(context_, state_, out); }

int DigestLibraryVersion(VersionRecord& record) {
    record.major = 2;
    record.minor = 0;
    record.build = 2157;
    record.fifth = 2;
    return 0;
}
