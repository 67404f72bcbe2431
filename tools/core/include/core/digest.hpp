// SHA-256 over byte strings, incrementally, and over whole files in 1 MiB
// blocks; SHA-1 for the formats that keep it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "core/bytes.hpp"
#include "core/cancel.hpp"

namespace core {

// The block size of every streamed read, copy and digest.
inline constexpr std::size_t BLOCK_SIZE = 1'048'576;

// A digest taken incrementally by libcrypto.
class MessageDigest {
public:
    enum class Algorithm { sha1, sha256 };

    explicit MessageDigest(Algorithm algorithm);
    ~MessageDigest();
    MessageDigest(const MessageDigest&) = delete;
    MessageDigest& operator=(const MessageDigest&) = delete;

    void update(ByteView data);
    // The digest's bytes; the object is spent afterwards.
    Bytes finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
    const char* name_;  // for the sentence of a failure
};

class Sha256 {
public:
    void update(ByteView data) { digest_.update(data); }
    // 64 lowercase hexadecimal characters; the object is spent afterwards.
    std::string finish();

private:
    MessageDigest digest_{MessageDigest::Algorithm::sha256};
};

std::string sha256_hex(ByteView data);

// SHA-256 of the whole file, testing `cancel` before each block is hashed.
std::string digest(const std::filesystem::path& path, const CancelFlag* cancel = nullptr);

// SHA-256 of a file this process has just written, read back as it reaches
// storage: each stretch is read once its writing to the device has ended, and
// the digest is given only once the whole file is flushed. What is read back
// is the system's cache of the file, which the device's copy was written
// from, not the device itself: the digest shows that the bytes written are
// the bytes meant, and that the device took them without a reported failure.
// Tests `cancel` before each block is hashed.
std::string digest_on_storage(const std::filesystem::path& path, const CancelFlag* cancel = nullptr);

}  // namespace core
