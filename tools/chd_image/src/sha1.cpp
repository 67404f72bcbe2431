/*
 * Feeds bytes piece by piece to libcrypto's SHA-1 and returns the 20-byte digest; finish() ends
 * the context, so an object gives one digest, and sha1_of() makes a new one for each call.
 */
#include "sha1.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace chd_image {

struct Sha1::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha1::Sha1() : context_(std::make_unique<Context>()) {
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 is not available.");
}

// Defined here because deleting the context needs the complete Context, which the header only
// declares.
Sha1::~Sha1() = default;

void Sha1::update(core::ByteView data) {
    if (EVP_DigestUpdate(context_->ctx, data.data(), data.size()) != 1) throw std::runtime_error("SHA-1 failed.");
}

Sha1Digest Sha1::finish() {
    Sha1Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-1 failed.");
    return digest;
}

Sha1Digest sha1_of(core::ByteView data) {
    Sha1 sha;
    sha.update(data);
    return sha.finish();
}

}  // namespace chd_image
