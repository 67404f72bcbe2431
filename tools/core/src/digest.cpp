#include "core/digest.hpp"

#include <openssl/evp.h>

#include "core/failure.hpp"
#include "core/hashing_thread.hpp"
#include "core/hex.hpp"
#include "platform/file.hpp"

namespace core {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1)
        throw Failure("The SHA-256 digest could not be started.");
}

Sha256::~Sha256() = default;

void Sha256::update(ByteView data) {
    if (EVP_DigestUpdate(context_->ctx, data.data(), data.size()) != 1)
        throw Failure("The SHA-256 digest could not be computed.");
}

std::string Sha256::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, out, &length) != 1)
        throw Failure("The SHA-256 digest could not be computed.");
    return encode_hex(ByteView(out, length));
}

std::string sha256_hex(ByteView data) {
    Sha256 sha;
    sha.update(data);
    return sha.finish();
}

std::string digest(const std::filesystem::path& path, const CancelFlag* cancel) {
    platform::File file(path, platform::File::Mode::read);
    // Read here, hashed on a second core: the next block is read while the last is hashed.
    HashingThread sha;
    for (;;) {
        const std::span<std::uint8_t> block = sha.buffer();
        const std::size_t count = file.read_some(block);
        if (count == 0) break;
        checkpoint(cancel);
        sha.hash(count);
    }
    return sha.finish();
}

}  // namespace core
