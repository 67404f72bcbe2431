// A deterministic stand-in for the supported release: the original executable,
// the append blob, the patch package and the disc images, all made from a seed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/json_text.hpp"
#include "core/release_identity.hpp"
#include "synthetic/archive.hpp"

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
inline constexpr std::uint32_t ORIGINAL_LBA = 48200;  // 1ST_READ.BIN on the GDI release

struct Options {
    std::uint64_t seed = DEFAULT_SEED;
    std::string service_address = "192.0.2.10";
    // Zero bytes added to the end of GDI track 3 (benchmarks ask for a large track).
    std::uint64_t track3_padding = 0;
    bool with_cdi = false;
    // Also the release as players download it: archives/ with the GDI folder
    // (and the CDI image) in a .zip and a .7z each.
    bool with_archives = false;
};

// The CDI image's name without its extension, and the folder that holds the
// GDI release in its archives; each archive is named after what it holds.
inline constexpr const char* CDI_NAME = "Duded Ozezo (English Final ver.)";
inline constexpr const char* GDI_NAME = "Duded Ozezo (DCHQ Final English)";

core::Bytes original_executable(std::uint64_t seed);
core::Bytes append_blob(std::uint64_t seed);

struct Written {
    std::filesystem::path package;   // manifest.json, append.bin, CONNECTION.txt
    std::filesystem::path gdi;       // the descriptor disc.gdi
    std::filesystem::path cdi;       // the CDI image, when asked for
    std::filesystem::path original;  // 1ST_READ.BIN, for the developer tools
    std::filesystem::path archives;  // the archived forms, when asked for
    std::string supported_sha256;    // digest of the original executable
    std::string source_sha256;       // digest of the CDI image, when written
    std::string service_address;
    core::Json manifest;

    // The identity that a build for this release is configured with.
    core::ReleaseIdentity identity() const { return {supported_sha256, source_sha256, service_address}; }
};

// Writes package/, gdi/, original/ (and cdi/, archives/) under `folder`, creating it.
Written write_release(const std::filesystem::path& folder, const Options& options = {});

// The GDI release as an archive holds it: the folder GDI_NAME, then its
// descriptor and track files, in that order.
std::vector<ArchiveMember> gdi_members(const Written& release);

// Writes the GDI release, or the CDI image, as `folder`/{GDI_NAME or CDI_NAME}.zip
// or .7z and returns the archive's path.
std::filesystem::path write_gdi_archive(const Written& release, const std::filesystem::path& folder,
                                        ArchiveFormat format);
std::filesystem::path write_cdi_archive(const Written& release, const std::filesystem::path& folder,
                                        ArchiveFormat format);

}  // namespace synthetic
