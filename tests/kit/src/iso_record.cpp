/*
 * Builds the bytes of one ISO 9660 directory record, optionally longer than its name requires.
 */
#include "test_kit/iso_record.hpp"

#include <algorithm>
#include <iterator>

#include "iso9660/layout.hpp"

namespace test_kit {

using namespace iso9660;

core::Bytes iso_record(std::string_view name, std::uint32_t lba, std::uint32_t size, bool folder, std::size_t length) {
    // A padding byte keeps every record at an even length.
    const std::size_t natural = RECORD_NAME + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    // A shorter requested length is raised to the natural one; the length field is one byte, so
    // the total must stay within 255.
    core::Bytes record(std::max(length, natural), 0);
    // Only the surplus gets 0xAA; the name's padding byte stays 0.
    std::fill(record.begin() + std::ptrdiff_t(natural), record.end(), 0xAA);
    record[RECORD_LENGTH] = std::uint8_t(record.size());
    core::write_both32(record, RECORD_EXTENT, lba);
    core::write_both32(record, RECORD_SIZE, size);
    // Years count from 1900 and the zone in quarter hours: 16 December 1999, 12:00:00, nine hours
    // ahead of GMT.
    const std::uint8_t date[RECORD_DATE_BYTES] = {99, 12, 16, 12, 0, 0, 36};
    std::copy(std::begin(date), std::end(date), record.begin() + RECORD_DATE);
    record[RECORD_FLAGS] = folder ? FLAG_DIRECTORY : 0;
    // The volume sequence number, 1, in both byte orders.
    record[RECORD_VOLUME_SEQUENCE] = 1;
    record[RECORD_VOLUME_SEQUENCE + BOTH16_BYTES - 1] = 1;
    record[RECORD_NAME_LENGTH] = std::uint8_t(name.size());
    std::copy(name.begin(), name.end(), record.begin() + RECORD_NAME);
    return record;
}

}  // namespace test_kit
