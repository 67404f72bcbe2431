// Fuzzes the CDI data track's directory walk and the packer that relocates the
// executable. Only the first sectors of the track exist, in a sparse image
// file: the descriptor head and the directory sectors come from the input (see
// iso_input.hpp), the loader sector, the original executable and an empty
// DUMMY.DAT area are fixed. Packing walks the directory before anything else.
// Every outcome is a result or a Failure, and a result leaves the new
// executable where 1ST_READ.BIN now points.
#include "cdi_image/disc.hpp"
#include "cdi_image/pack.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "iso_input.hpp"
#include "platform/file.hpp"
#include "test_kit/pattern.hpp"

namespace {

namespace fs = std::filesystem;
using cdi_image::BASE;
using cdi_image::DATA_OFFSET;
using cdi_image::SECTOR;

constexpr std::size_t ORIGINAL_SIZE = 3000;  // at FIXED_LBA, two sectors
constexpr std::size_t PATCHED_SIZE = 5000;   // three sectors
constexpr std::int64_t TRACK_SECTORS = 64;   // LBAs BASE .. BASE + 63 exist

struct Fixture {
    core::Bytes original = test_kit::pattern(ORIGINAL_SIZE, 13);
    core::Bytes patched = test_kit::pattern(PATCHED_SIZE, 29);
    std::string original_sha256 = core::sha256_hex(original);
    core::Manifest manifest{core::Json{{"output_sha256", core::sha256_hex(patched)}}};
    fs::path image = fuzz_input::scratch() / "disc.cdi";
    // The area before the track is never written: sparse where the file
    // system allows it, and made once rather than for every input.
    Fixture() {
        platform::File file(image, platform::File::Mode::replace);
        file.write_at(DATA_OFFSET + TRACK_SECTORS * SECTOR - 1, core::Bytes(1, 0));
        file.close();
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// Stores `user` as the Form 1 sector of `lba` in `track` (EDC and ECC are left zero: nothing checks them on reading).
void put(std::vector<char>& track, std::int64_t lba, core::ByteView user) {
    char* sector = track.data() + (lba - BASE) * std::int64_t(SECTOR);
    const char subheader[4] = {0, 0, 0x08, 0};
    std::copy_n(subheader, 4, sector);
    std::copy_n(subheader, 4, sector + 4);
    std::copy(user.begin(), user.end(), sector + cd_sector::USER_OFFSET);
}

std::vector<char> make_track(const Fixture& f, const std::uint8_t* data, std::size_t size) {
    std::vector<char> track(std::size_t(TRACK_SECTORS) * SECTOR, 0);
    for (std::int64_t lba = BASE; lba < BASE + TRACK_SECTORS; ++lba) put(track, lba, {});
    const auto sectors = fuzz_input::iso_sectors(data, size);
    for (std::size_t i = 0; i < sectors.size(); ++i) put(track, fuzz_input::PVD_LBA + std::int64_t(i), sectors[i]);
    core::Bytes loader(cd_sector::USER_BYTES, 0);
    core::write_le32(loader, cdi_image::LOADER_AT, std::uint32_t(ORIGINAL_SIZE));
    put(track, cdi_image::LOADER_LBA, loader);
    for (std::size_t at = 0; at < f.original.size(); at += cd_sector::USER_BYTES) {
        core::Bytes user(cd_sector::USER_BYTES, 0);
        std::copy_n(f.original.begin() + std::ptrdiff_t(at), std::min(cd_sector::USER_BYTES, f.original.size() - at),
                    user.begin());
        put(track, fuzz_input::FIXED_LBA + std::int64_t(at / cd_sector::USER_BYTES), user);
    }
    return track;
}

void write_image(const Fixture& f, const std::vector<char>& track) {
    platform::File image(f.image, platform::File::Mode::read_write);
    image.write_at(DATA_OFFSET, core::ByteView(reinterpret_cast<const std::uint8_t*>(track.data()), track.size()));
    image.close();
    // The previous input's pack may have written past the track.
    fs::resize_file(f.image, DATA_OFFSET + track.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fixture& f = fixture();
    write_image(f, make_track(f, data, size));
    core::Json result;
    try {
        result = cdi_image::pack(f.image, f.patched, f.manifest, f.original_sha256);
    } catch (const core::Failure&) {
        return 0;
    }
    if (result["bytes"] != PATCHED_SIZE) __builtin_trap();
    platform::File image(f.image, platform::File::Mode::read);
    cdi_image::Disc disc(image);
    const cdi_image::Directory directory = disc.directory();
    const cdi_image::RootRecord& boot = cdi_image::root_record(directory, "1ST_READ.BIN");
    if (std::int64_t(boot.extent_lba) != result["patched_lba"].get<std::int64_t>() ||
        boot.data_length != PATCHED_SIZE || disc.read(boot.extent_lba, PATCHED_SIZE) != f.patched)
        __builtin_trap();
    return 0;
}
