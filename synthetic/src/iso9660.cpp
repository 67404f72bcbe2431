/*
 * Builds the parts of an ISO 9660 volume in memory: descriptors, directory sectors and files with
 * pseudo-random content. An ExtentAllocator gives a file its sectors, the file's Entry carries
 * that position and size into directory_data(), and the caller copies the content to the same
 * position. Sizes and content come from one generator and positions from one allocator, so
 * changing the order of calls changes the volume.
 */
#include "iso9660.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "test_kit/iso_record.hpp"

namespace synthetic {

// The ECMA-119 field names, throughout this writer.
using namespace iso9660;

namespace {

// Pads with spaces, not zeros, and cuts text longer than the field. The field must lie wholly
// inside `out`.
void put_text(core::Bytes& out, std::size_t at, std::size_t width, const std::string& text) {
    std::fill(out.begin() + at, out.begin() + at + width, ' ');
    std::copy(text.begin(), text.begin() + std::min(width, text.size()), out.begin() + at);
}

// The value is stored twice, low byte first and then high byte first: 1 becomes 01 00 00 01.
void put_both16(core::Bytes& out, std::size_t at, std::uint16_t value) {
    core::write_le16(out, at, value);
    out[at + BOTH16_BYTES / 2] = std::uint8_t(value >> 8);
    out[at + BOTH16_BYTES / 2 + 1] = std::uint8_t(value);
}

void put_signature(core::Bytes& out, std::uint8_t type) {
    std::copy(PRIMARY_SIGNATURE.begin(), PRIMARY_SIGNATURE.end(), out.begin());
    // Set after the copy, since the copied signature is the primary descriptor's and the
    // terminator needs another type.
    out[DESCRIPTOR_TYPE] = type;
}

}  // namespace

IsoFile iso_file(const std::string& name, std::uint32_t lba, std::uint32_t size, core::Bytes content) {
    IsoFile file;
    file.entry.name = name;
    file.entry.lba = lba;
    file.entry.size = size;
    file.content = std::move(content);
    return file;
}

// Rounds up to whole sectors: 5000 bytes at LBA 100 take three, so the next extent starts at 103.
std::uint32_t ExtentAllocator::allocate(std::uint32_t size) {
    const std::uint32_t lba = next_;
    next_ += std::uint32_t(core::blocks_for(size, ISO_SECTOR));
    return lba;
}

IsoFile random_file(SplitMix64& random, ExtentAllocator& extents, const std::string& name, std::uint32_t minimum,
                    std::uint32_t spread) {
    // One draw decides the size and later draws the content. `spread` must not be zero; 4096 with
    // a spread of 30000 gives 4096 to 34095 bytes.
    const auto size = std::uint32_t(minimum + random.next() % spread);
    const std::uint32_t lba = extents.allocate(size);
    return iso_file(name, lba, size, random.bytes(size));
}

VolumeFiles volume_files(SplitMix64& random, ExtentAllocator& extents, const core::Bytes& executable,
                         const Fillers& fillers) {
    VolumeFiles files;
    const auto executable_size = std::uint32_t(executable.size());
    // Must stay the first allocation: it puts the executable at the allocator's first LBA, where
    // gdi_track3() needs it.
    files.root.push_back(iso_file("1ST_READ.BIN;1", extents.allocate(executable_size), executable_size, executable));
    for (std::uint32_t i = 0; i < fillers.count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, fillers.name_format, i);
        files.root.push_back(random_file(random, extents, name, fillers.minimum, fillers.spread));
    }
    for (const char* name : {"STAGE01.BIN;1", "STAGE02.BIN;1"})
        files.sub.push_back(random_file(random, extents, name, 4096, 30000));
    return files;
}

core::Bytes directory_record(const Entry& entry) {
    return test_kit::iso_record(entry.name, entry.lba, entry.size, entry.directory);
}

core::Bytes directory_data(const std::vector<Entry>& entries, std::size_t sectors) {
    core::Bytes data(sectors * ISO_SECTOR, 0);
    std::size_t at = 0;
    for (const Entry& entry : entries) {
        const core::Bytes record = directory_record(entry);
        // A record that would cross a sector boundary moves to the next sector. At offset 2020 a
        // 40-byte record would end at 2060, so it starts at 2048, and the zeros left behind end
        // that sector's list.
        if (at % ISO_SECTOR + record.size() > ISO_SECTOR) at = (at / ISO_SECTOR + 1) * ISO_SECTOR;
        if (at + record.size() > data.size()) throw std::logic_error("synthetic directory overflows its sectors");
        std::copy(record.begin(), record.end(), data.begin() + at);
        at += record.size();
    }
    return data;
}

core::Bytes primary_volume_descriptor(std::uint32_t root_lba, std::uint32_t root_size, std::uint32_t volume_sectors) {
    core::Bytes pvd(ISO_SECTOR, 0);
    put_signature(pvd, TYPE_PRIMARY);
    put_text(pvd, PVD_SYSTEM_ID, PVD_SYSTEM_ID_BYTES, "SEGA SEGAKATANA");
    put_text(pvd, PVD_VOLUME_ID, PVD_VOLUME_ID_BYTES, "DUDED_OZEZO");
    core::write_both32(pvd, PVD_VOLUME_SPACE, volume_sectors);
    put_both16(pvd, PVD_VOLUME_SET_SIZE, 1);
    put_both16(pvd, PVD_VOLUME_SEQUENCE, 1);
    put_both16(pvd, PVD_BLOCK_SIZE, ISO_SECTOR);
    // A copy of the root's own "." record, so position and size must equal those in the directory
    // itself. Fields that are not set here, such as the path tables, stay zero.
    const core::Bytes root = directory_record({std::string(1, char(NAME_SELF)), root_lba, root_size, true});
    std::copy(root.begin(), root.end(), pvd.begin() + PVD_ROOT_RECORD);
    put_text(pvd, PVD_VOLUME_SET_ID, PVD_TEXT_ID_BYTES, "DUDED_OZEZO");
    put_text(pvd, PVD_PUBLISHER_ID, PVD_TEXT_ID_BYTES, "SYNTHETIC");
    put_text(pvd, PVD_PREPARER_ID, PVD_TEXT_ID_BYTES, "SYNTHETIC");
    put_text(pvd, PVD_APPLICATION_ID, PVD_TEXT_ID_BYTES, "SYNTHETIC");
    pvd[PVD_FILE_STRUCTURE_VERSION] = 1;
    return pvd;
}

// Ends the list of descriptors, so it belongs in the sector after the last one.
core::Bytes terminator_descriptor() {
    core::Bytes sector(ISO_SECTOR, 0);
    put_signature(sector, TYPE_TERMINATOR);
    return sector;
}

}  // namespace synthetic
