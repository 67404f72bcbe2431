#include "core/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "core/failure.hpp"
#include "core/hashing_thread.hpp"
#include "core/hex.hpp"
#include "platform/file.hpp"
#include "platform/mapped_reader.hpp"

namespace core {

struct MessageDigest::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

MessageDigest::MessageDigest(Algorithm algorithm)
    : context_(std::make_unique<Context>()), name_(algorithm == Algorithm::sha1 ? "SHA-1" : "SHA-256") {
    const EVP_MD* md = algorithm == Algorithm::sha1 ? EVP_sha1() : EVP_sha256();
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, md, nullptr) != 1)
        throw Failure(std::string("The ") + name_ + " digest could not be started.");
}

MessageDigest::~MessageDigest() = default;

void MessageDigest::update(ByteView data) {
    if (EVP_DigestUpdate(context_->ctx, data.data(), data.size()) != 1)
        throw Failure(std::string("The ") + name_ + " digest could not be computed.");
}

Bytes MessageDigest::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, out, &length) != 1)
        throw Failure(std::string("The ") + name_ + " digest could not be computed.");
    return Bytes(out, out + length);
}

std::string Sha256::finish() {
    return encode_hex(digest_.finish());
}

std::string sha256_hex(ByteView data) {
    Sha256 sha;
    sha.update(data);
    return sha.finish();
}

std::string digest(const std::filesystem::path& path, const CancelFlag* cancel) {
    platform::MappedReader file(path);
    // Hashed on a second core where the file lies in memory, copying nothing;
    // after the reader, so that it is joined before the reader unmaps the file.
    HashingThread sha;
    hash_file(file, sha, {.before_block = [&] { checkpoint(cancel); }});
    return sha.finish();
}

std::string digest_on_storage(const std::filesystem::path& path, const CancelFlag* cancel) {
    // Opened for writing, which Windows asks of a flush.
    platform::File file(path, platform::File::Mode::read_write);
    const std::uint64_t size = file.size();
    // Where no range can be waited for alone, the whole file is flushed before any byte is read back.
    std::uint64_t on_storage = 0;  // bytes from the start known to be on storage
    if (!platform::File::waits_for_ranges()) {
        file.flush();
        on_storage = UINT64_MAX;
    }
    platform::MappedReader back(path);
    HashingThread sha;  // after the reader: joined before the reader unmaps the file
    const auto put_on_storage = [&](std::uint64_t at) {
        if (at < on_storage) return;
        // A stretch at a time: a cancel between blocks waits for no more than one to reach a slow disk.
        const std::uint64_t stretch = platform::MappedReader::STRETCH;
        if (size - std::min(size, at) <= stretch) {
            // The last stretch is read after the flush, which the digest waits for anyway.
            file.flush();
            on_storage = UINT64_MAX;
        } else {
            file.wait_write_back(at, stretch);
            on_storage = at + stretch;
        }
    };
    hash_file(back, sha, {.before_stretch = put_on_storage, .before_block = [&] { checkpoint(cancel); }});
    return sha.finish();
}

}  // namespace core
