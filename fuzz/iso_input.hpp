// The compact input of the data-track harnesses: the fuzz bytes become the head
// of the primary volume descriptor and the sectors right after it, where the
// seeds keep their directories, so the fuzzer spends its time in the walk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "iso9660/layout.hpp"
#include "test_kit/scratch_folder.hpp"

namespace fuzz_input {

// Both tracks start at LBA 45,000.
inline constexpr std::int64_t PVD_LBA = 45'000 + iso9660::DESCRIPTOR_LBA;
// Every field of the descriptor that a reader looks at lies in its first 256 bytes.
inline constexpr std::size_t PVD_HEAD = 256;
static_assert(iso9660::PVD_ROOT_RECORD + iso9660::PVD_ROOT_RECORD_BYTES <= PVD_HEAD);
inline constexpr std::size_t USER_BYTES = iso9660::SECTOR;
// LBAs PVD_LBA + 1 up to FIXED_LBA are taken from the input.
inline constexpr std::int64_t FIXED_LBA = 45'040;
inline constexpr std::size_t MAX_DIRECTORY_SECTORS = std::size_t(FIXED_LBA - PVD_LBA - 1);

// The user data of LBAs PVD_LBA, PVD_LBA + 1, ... that the input describes; the first is the descriptor.
inline std::vector<core::Bytes> iso_sectors(const std::uint8_t* data, std::size_t size) {
    std::vector<core::Bytes> sectors(1, core::Bytes(USER_BYTES, 0));
    const std::size_t head = std::min(size, PVD_HEAD);
    std::copy_n(data, head, sectors[0].begin());
    for (std::size_t at = head; at < size && sectors.size() <= MAX_DIRECTORY_SECTORS; at += USER_BYTES) {
        core::Bytes sector(USER_BYTES, 0);
        std::copy_n(data + at, std::min(USER_BYTES, size - at), sector.begin());
        sectors.push_back(std::move(sector));
    }
    return sectors;
}

// The same bytes as one input, for making seeds: `sectors[0]` is the descriptor.
inline core::Bytes encode(const std::vector<core::Bytes>& sectors) {
    core::Bytes input(sectors[0].begin(), sectors[0].begin() + PVD_HEAD);
    for (std::size_t i = 1; i < sectors.size(); ++i) input.insert(input.end(), sectors[i].begin(), sectors[i].end());
    while (!input.empty() && input.back() == 0) input.pop_back();
    return input;
}

// One scratch folder per fuzzing process, removed when it exits normally. It
// lies in memory where possible: the packers sync their writes, and on a disk
// every run would wait for them.
inline const std::filesystem::path& scratch() {
    static const test_kit::ScratchFolder folder("dudedozezo-fuzz-", test_kit::memory_backed_folder());
    return folder.path();
}

}  // namespace fuzz_input
