// A deterministic stand-in for the supported release: the original executable,
// the append blob, the patch package and the disc images, all made from a seed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/bytes.hpp"
#include "core/json_text.hpp"
#include "core/release_identity.hpp"

namespace synthetic {

inline constexpr std::uint64_t DEFAULT_SEED = 1;
inline constexpr std::size_t EXECUTABLE_SIZE = 1'212'329;
inline constexpr std::size_t APPEND_SIZE = 4'535'857;  // the real blob's size

// GDI track 3 layout (absolute LBAs).
inline constexpr std::uint32_t TRACK3_LBA = 45000;
inline constexpr std::uint32_t GDI_SECTOR = 2048;
inline constexpr std::uint32_t PVD_LBA = 45016;
inline constexpr std::uint32_t ROOT_LBA = 45020;
inline constexpr std::uint32_t ROOT_SECTORS = 2;
inline constexpr std::uint32_t SUBDIRECTORY_LBA = 45022;
inline constexpr std::uint32_t RESERVED_LBA = 45064;  // blank extent that can hold the patched executable
inline constexpr std::uint32_t ORIGINAL_LBA = 48200;   // 1ST_READ.BIN on the GDI release

struct Options {
    std::uint64_t seed = DEFAULT_SEED;
    std::string service_address = "192.0.2.10";
    // Zero bytes added to the end of GDI track 3 (benchmarks ask for a large track).
    std::uint64_t track3_padding = 0;
    bool with_cdi = false;
};

core::Bytes original_executable(std::uint64_t seed);
core::Bytes append_blob(std::uint64_t seed);

struct Written {
    std::filesystem::path package;  // manifest.json, append.bin, CONNECTION.txt
    std::filesystem::path gdi;      // the descriptor disc.gdi
    std::filesystem::path cdi;      // the CDI image, when asked for
    std::filesystem::path original; // 1ST_READ.BIN, for the developer tools
    std::string supported_sha256;   // digest of the original executable
    std::string source_sha256;      // digest of the CDI image, when written
    std::string service_address;
    core::Json manifest;

    // The identity that a build for this release is configured with.
    core::ReleaseIdentity identity() const { return {supported_sha256, source_sha256, service_address}; }
};

// Writes package/, gdi/, original/ (and cdi/) under `folder`, creating it.
Written write_release(const std::filesystem::path& folder, const Options& options = {});

}  // namespace synthetic
