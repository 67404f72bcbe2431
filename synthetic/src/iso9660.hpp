// Just enough ISO 9660 (ECMA-119) writing for the synthetic data tracks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "iso9660/layout.hpp"
#include "random.hpp"

namespace synthetic {

inline constexpr std::size_t ISO_SECTOR = iso9660::SECTOR;

struct Entry {
    std::string name;  // identifier as stored, e.g. "1ST_READ.BIN;1"; "\0" and "\1" for . and ..
    std::uint32_t lba;
    std::uint32_t size;
    bool directory = false;
};

// A file's directory entry with its content.
struct IsoFile {
    Entry entry;
    core::Bytes content;
};

// Built member by member: GCC's -O3 warns, wrongly, that the string of a nested
// aggregate initialiser may be used uninitialised.
IsoFile iso_file(const std::string& name, std::uint32_t lba, std::uint32_t size, core::Bytes content);

// Hands out consecutive extents, in whole sectors, from a first LBA on.
class ExtentAllocator {
public:
    explicit ExtentAllocator(std::uint32_t first) : next_(first) {}
    std::uint32_t allocate(std::uint32_t size);
    std::uint32_t next() const { return next_; }

private:
    std::uint32_t next_;
};

// A file of minimum + (a random number mod spread) pseudo-random bytes at the next extent.
IsoFile random_file(SplitMix64& random, ExtentAllocator& extents, const std::string& name, std::uint32_t minimum,
                    std::uint32_t spread);

// The files every synthetic volume starts with, allocated in this order: the
// executable, `count` filler files named by `name_format` (a printf format
// taking the file's number) of minimum + (random mod spread) bytes in the
// root, then the stage files of the subdirectory.
struct VolumeFiles {
    std::vector<IsoFile> root;
    std::vector<IsoFile> sub;
};
struct Fillers {
    const char* name_format;
    std::uint32_t count;
    std::uint32_t minimum;
    std::uint32_t spread;
};
VolumeFiles volume_files(SplitMix64& random, ExtentAllocator& extents, const core::Bytes& executable,
                         const Fillers& fillers);

core::Bytes directory_record(const Entry& entry);

// Records packed into whole sectors, none crossing a sector boundary.
core::Bytes directory_data(const std::vector<Entry>& entries, std::size_t sectors);

// The primary volume descriptor for a root directory at `root_lba` of `root_size` bytes.
core::Bytes primary_volume_descriptor(std::uint32_t root_lba, std::uint32_t root_size, std::uint32_t volume_sectors);
core::Bytes terminator_descriptor();

}  // namespace synthetic
