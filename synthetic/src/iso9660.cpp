#include "iso9660.hpp"

#include <algorithm>
#include <stdexcept>

namespace synthetic {
namespace {

void put_text(core::Bytes& out, std::size_t at, std::size_t width, const std::string& text) {
    std::fill(out.begin() + at, out.begin() + at + width, ' ');
    std::copy(text.begin(), text.begin() + std::min(width, text.size()), out.begin() + at);
}

void put_both16(core::Bytes& out, std::size_t at, std::uint16_t value) {
    core::write_le16(out, at, value);
    out[at + 2] = std::uint8_t(value >> 8);
    out[at + 3] = std::uint8_t(value);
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

std::uint32_t ExtentAllocator::allocate(std::uint32_t size) {
    const std::uint32_t lba = next_;
    next_ += std::uint32_t(core::blocks_for(size, ISO_SECTOR));
    return lba;
}

IsoFile random_file(SplitMix64& random, ExtentAllocator& extents, const std::string& name, std::uint32_t minimum,
                    std::uint32_t spread) {
    const auto size = std::uint32_t(minimum + random.next() % spread);
    const std::uint32_t lba = extents.allocate(size);
    return iso_file(name, lba, size, random.bytes(size));
}

core::Bytes directory_record(const Entry& entry) {
    const std::size_t name_length = entry.name.size();
    const std::size_t length = 33 + name_length + (name_length % 2 == 0 ? 1 : 0);
    core::Bytes record(length, 0);
    record[0] = std::uint8_t(length);
    core::write_both32(record, 2, entry.lba);
    core::write_both32(record, 10, entry.size);
    // Recording date: 1999-12-16 12:00:00, GMT+9.
    const std::uint8_t date[7] = {99, 12, 16, 12, 0, 0, 36};
    std::copy(date, date + 7, record.begin() + 18);
    record[25] = entry.directory ? FLAG_DIRECTORY : 0;
    put_both16(record, 28, 1);
    record[32] = std::uint8_t(name_length);
    std::copy(entry.name.begin(), entry.name.end(), record.begin() + 33);
    return record;
}

core::Bytes directory_data(const std::vector<Entry>& entries, std::size_t sectors) {
    core::Bytes data(sectors * ISO_SECTOR, 0);
    std::size_t at = 0;
    for (const Entry& entry : entries) {
        const core::Bytes record = directory_record(entry);
        if (at % ISO_SECTOR + record.size() > ISO_SECTOR) at = (at / ISO_SECTOR + 1) * ISO_SECTOR;
        if (at + record.size() > data.size()) throw std::logic_error("synthetic directory overflows its sectors");
        std::copy(record.begin(), record.end(), data.begin() + at);
        at += record.size();
    }
    return data;
}

core::Bytes primary_volume_descriptor(std::uint32_t root_lba, std::uint32_t root_size, std::uint32_t volume_sectors) {
    core::Bytes pvd(ISO_SECTOR, 0);
    pvd[0] = 1;
    std::copy_n("CD001", 5, pvd.begin() + 1);
    pvd[6] = 1;
    put_text(pvd, 8, 32, "SEGA SEGAKATANA");
    put_text(pvd, 40, 32, "DUDED_OZEZO");
    core::write_both32(pvd, 80, volume_sectors);
    put_both16(pvd, 120, 1);
    put_both16(pvd, 124, 1);
    put_both16(pvd, 128, ISO_SECTOR);
    const core::Bytes root = directory_record({std::string(1, '\0'), root_lba, root_size, true});
    std::copy(root.begin(), root.end(), pvd.begin() + 156);
    put_text(pvd, 190, 128, "DUDED_OZEZO");
    put_text(pvd, 318, 128, "SYNTHETIC");
    put_text(pvd, 446, 128, "SYNTHETIC");
    put_text(pvd, 574, 128, "SYNTHETIC");
    pvd[881] = 1;
    return pvd;
}

core::Bytes terminator_descriptor() {
    core::Bytes sector(ISO_SECTOR, 0);
    sector[0] = 255;
    std::copy_n("CD001", 5, sector.begin() + 1);
    sector[6] = 1;
    return sector;
}

}  // namespace synthetic
