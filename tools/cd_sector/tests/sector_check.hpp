// An independent check of Mode 2 Form 1 parity, written from ECMA-130's
// definition rather than from the encoder: every P and Q codeword of a sector
// must have both syndromes zero in GF(2^8) with polynomial x^8 + x^4 + x^3 + x^2 + 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.hpp"

namespace sector_check {

inline std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0, x = a;
    for (unsigned y = b; y != 0; y >>= 1) {
        if (y & 1) product ^= x;
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
    }
    return std::uint8_t(product);
}

// (sum of the bytes, sum of byte(k) * alpha^(n-1-k)), both zero for a codeword.
inline std::pair<std::uint8_t, std::uint8_t> syndromes(std::span<const std::uint8_t> word) {
    std::uint8_t plain = 0, weighted = 0;
    for (const std::uint8_t byte : word) {
        plain ^= byte;
        weighted = std::uint8_t(gf_multiply(weighted, 2) ^ byte);  // Horner's rule in alpha
    }
    return {plain, weighted};
}

// Names the first codeword with a nonzero syndrome; empty when all are zero.
// The sector is read as ECMA-130 lays out the 2,340 bytes after the sync
// field, the 4-byte header taken as zero: 1,170 words whose two bytes form two planes.
inline std::string syndrome_failures(core::ByteView sector) {
    std::vector<std::uint8_t> full(4, 0);
    full.insert(full.end(), sector.begin(), sector.end());
    if (full.size() != 2340) return "wrong sector size";
    auto byte_of_word = [&](std::size_t word, int plane) { return full[2 * word + std::size_t(plane)]; };
    for (int plane = 0; plane < 2; ++plane) {
        // P: 43 columns of 26 words (24 data, 2 parity), word 43 * m + n.
        for (std::size_t n = 0; n < 43; ++n) {
            std::vector<std::uint8_t> word;
            for (std::size_t m = 0; m < 26; ++m) word.push_back(byte_of_word(43 * m + n, plane));
            if (syndromes(word) != std::pair<std::uint8_t, std::uint8_t>{0, 0})
                return "P codeword " + std::to_string(n) + " plane " + std::to_string(plane);
        }
        // Q: 26 diagonals of 43 words, word (44 * m + 43 * n) mod 1118, then parity words 1118 + n and 1144 + n.
        for (std::size_t n = 0; n < 26; ++n) {
            std::vector<std::uint8_t> word;
            for (std::size_t m = 0; m < 43; ++m) word.push_back(byte_of_word((44 * m + 43 * n) % 1118, plane));
            word.push_back(byte_of_word(1118 + n, plane));
            word.push_back(byte_of_word(1144 + n, plane));
            if (syndromes(word) != std::pair<std::uint8_t, std::uint8_t>{0, 0})
                return "Q codeword " + std::to_string(n) + " plane " + std::to_string(plane);
        }
    }
    return "";
}

}  // namespace sector_check
