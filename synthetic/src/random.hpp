// A small fixed pseudo-random generator, so the same seed gives the same bytes everywhere.
#pragma once

#include <cstdint>

#include "core/bytes.hpp"

namespace synthetic {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    void fill(std::uint8_t* out, std::size_t count) {
        for (std::size_t i = 0; i < count; i += 8) {
            std::uint64_t v = next();
            for (std::size_t k = 0; k < 8 && i + k < count; ++k) out[i + k] = std::uint8_t(v >> (8 * k));
        }
    }
    core::Bytes bytes(std::size_t count) {
        core::Bytes out(count);
        fill(out.data(), count);
        return out;
    }

private:
    std::uint64_t state_;
};

// Stream `which` of one seed: each part of the release draws from its own, so
// changing one part leaves the others' bytes alone.
inline SplitMix64 seeded_stream(std::uint64_t seed, std::uint64_t which) {
    return SplitMix64(seed * 0x100000001B3ull + which);
}

}  // namespace synthetic
