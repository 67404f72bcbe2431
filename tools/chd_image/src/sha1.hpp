// SHA-1, which a CHD keeps of its data and of its data with its metadata.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/bytes.hpp"

namespace chd_image {

using Sha1Digest = std::array<std::uint8_t, 20>;

class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void update(core::ByteView data);
    Sha1Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

Sha1Digest sha1_of(core::ByteView data);

}  // namespace chd_image
