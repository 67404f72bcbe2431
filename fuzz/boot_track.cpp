// Fuzzes the boot-disc packer's directory walk and packing on a small track file
// whose descriptor head and directory sectors come from the input (see
// iso_input.hpp); a fixed original executable and a matching manifest let every
// check before the walk pass. Every outcome is a result or a Failure, and a
// result leaves the new executable where the record now points.
#include "gdi_image/boot_track.hpp"

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "iso9660/layout.hpp"
#include "iso_input.hpp"
#include "platform/file.hpp"
#include "test_kit/pattern.hpp"

namespace {

namespace fs = std::filesystem;
using gdi_image::NEW_LBA;
using gdi_image::SECTOR;
using gdi_image::TRACK_BASE;

// The original executable lies at FIXED_LBA; the track ends after the reserved extent it needs.
constexpr std::size_t ORIGINAL_SIZE = 3000;
constexpr std::size_t PATCHED_SIZE = 5000;
constexpr std::uint64_t TRACK_SECTORS = NEW_LBA - TRACK_BASE + 3;

std::uint64_t at(std::int64_t lba) {
    return std::uint64_t(lba - TRACK_BASE) * SECTOR;
}

struct Fixture {
    core::Bytes original = test_kit::pattern(ORIGINAL_SIZE, 13);
    core::Bytes patched = test_kit::pattern(PATCHED_SIZE, 29);
    std::string original_sha256 = core::sha256_hex(original);
    fs::path track = fuzz_input::scratch() / "track03.bin";
    core::Manifest manifest{core::Json{{"output_sha256", core::sha256_hex(patched)}}};
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void write_track(const Fixture& f, const std::vector<core::Bytes>& sectors) {
    platform::File track(f.track, platform::File::Mode::replace);
    // The last byte gives the track its full length; what is not written reads as zeros.
    track.write_at(TRACK_SECTORS * SECTOR - 1, core::Bytes(1, 0));
    for (std::size_t i = 0; i < sectors.size(); ++i)
        track.write_at(at(fuzz_input::PVD_LBA + std::int64_t(i)), core::ByteView(sectors[i].data(), SECTOR));
    track.write_at(at(fuzz_input::FIXED_LBA), f.original);
    track.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fixture& f = fixture();
    write_track(f, fuzz_input::iso_sectors(data, size));
    core::Json result;
    try {
        result = gdi_image::pack(f.track, f.patched, f.manifest, f.original_sha256);
    } catch (const core::Failure&) {
        return 0;
    }
    if (result["patched_lba"] != NEW_LBA || result["bytes"] != PATCHED_SIZE) __builtin_trap();
    // The record the result names now points at the new executable, which is in place.
    const core::Bytes track = platform::read_file(f.track);
    const std::uint64_t record =
        at(result["directory_lba"].get<std::int64_t>()) + result["directory_offset"].get<std::uint64_t>();
    if (record + iso9660::RECORD_DATE > track.size() ||
        core::read_le32(track, record + iso9660::RECORD_EXTENT) != NEW_LBA ||
        core::read_le32(track, record + iso9660::RECORD_SIZE) != PATCHED_SIZE)
        __builtin_trap();
    if (!std::equal(f.patched.begin(), f.patched.end(), track.begin() + std::ptrdiff_t(at(NEW_LBA)))) __builtin_trap();
    return 0;
}
