// Fuzzes the CDI data track's directory walk and the packer that relocates the
// executable. Only the first sectors of the track exist: the descriptor head and
// the directory sectors come from the input (see iso_input.hpp), the loader
// sector, the original executable and an empty DUMMY.DAT area are fixed. The
// walk reads the track through a stream that holds just those sectors at the
// track's offset; packing works on a sparse file of the same content. Every
// outcome is a result or a Failure, and a result leaves the new executable
// where 1ST_READ.BIN now points.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <istream>
#include <streambuf>

#include "cdi_disc/disc.hpp"
#include "cdi_disc/pack.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "iso_input.hpp"

namespace {

namespace fs = std::filesystem;
using cdi_disc::BASE;
using cdi_disc::DATA_OFFSET;
using cdi_disc::SECTOR;

constexpr std::size_t ORIGINAL_SIZE = 3000;  // at FIXED_LBA, two sectors
constexpr std::size_t PATCHED_SIZE = 5000;   // three sectors
constexpr std::int64_t TRACK_SECTORS = 64;   // LBAs BASE .. BASE + 63 exist

// A read-only stream buffer over `bytes`, which stand at byte `origin` of an
// otherwise absent file: reading anywhere else meets the end of the file.
class TrackBuffer : public std::streambuf {
public:
    TrackBuffer(std::uint64_t origin, std::vector<char>& bytes) : origin_(off_type(origin)), bytes_(bytes) {}

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        const off_type base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? (eback() ? origin_ + (gptr() - eback()) : position_)
                                                          : origin_ + off_type(bytes_.size());
        return seekpos(pos_type(base + off), which);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        const off_type to = pos;
        if (to < 0) return pos_type(off_type(-1));
        position_ = to;
        char* begin = bytes_.data();
        if (to >= origin_ && to - origin_ <= off_type(bytes_.size()))
            setg(begin, begin + (to - origin_), begin + bytes_.size());
        else
            setg(nullptr, nullptr, nullptr);
        return pos;
    }

private:
    off_type origin_;
    std::vector<char>& bytes_;
    off_type position_ = 0;
};

struct Fixture {
    core::Bytes original = fuzz_input::pattern(ORIGINAL_SIZE, 13);
    core::Bytes patched = fuzz_input::pattern(PATCHED_SIZE, 29);
    core::Json manifest;
    fs::path image = fuzz_input::scratch() / "disc.cdi";
    Fixture() {
        manifest["input_sha256"] = core::sha256_hex(original);
        manifest["output_sha256"] = core::sha256_hex(patched);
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
    std::copy(user.begin(), user.end(), sector + cdi_disc::USER_OFFSET);
}

std::vector<char> make_track(const Fixture& f, const std::uint8_t* data, std::size_t size) {
    std::vector<char> track(std::size_t(TRACK_SECTORS) * SECTOR, 0);
    for (std::int64_t lba = BASE; lba < BASE + TRACK_SECTORS; ++lba) put(track, lba, {});
    const auto sectors = fuzz_input::iso_sectors(data, size);
    for (std::size_t i = 0; i < sectors.size(); ++i) put(track, fuzz_input::PVD_LBA + std::int64_t(i), sectors[i]);
    core::Bytes loader(cdi_disc::USER_BYTES, 0);
    core::write_le32(loader, cdi_disc::LOADER_AT, std::uint32_t(ORIGINAL_SIZE));
    put(track, cdi_disc::LOADER_LBA, loader);
    for (std::size_t at = 0; at < f.original.size(); at += cdi_disc::USER_BYTES) {
        core::Bytes user(cdi_disc::USER_BYTES, 0);
        std::copy_n(f.original.begin() + std::ptrdiff_t(at), std::min(cdi_disc::USER_BYTES, f.original.size() - at),
                    user.begin());
        put(track, fuzz_input::FIXED_LBA + std::int64_t(at / cdi_disc::USER_BYTES), user);
    }
    return track;
}

void write_image(const Fixture& f, const std::vector<char>& track) {
    const int fd = ::open(f.image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) __builtin_trap();
    const bool ok = ::ftruncate(fd, off_t(DATA_OFFSET + track.size())) == 0 &&
                    ::pwrite(fd, track.data(), track.size(), off_t(DATA_OFFSET)) == ssize_t(track.size());
    if (::close(fd) != 0 || !ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fixture& f = fixture();
    std::vector<char> track = make_track(f, data, size);
    {
        TrackBuffer buffer(DATA_OFFSET, track);
        std::iostream stream(&buffer);
        cdi_disc::Disc disc(stream);
        try {
            disc.directory();
        } catch (const core::Failure&) {
            return 0;  // packing walks the same directory first and would fail the same way
        }
    }

    write_image(f, track);
    core::Json result;
    try {
        result = cdi_disc::pack(f.image, f.patched, f.manifest);
    } catch (const core::Failure&) {
        return 0;
    }
    if (result["bytes"] != PATCHED_SIZE) __builtin_trap();
    std::fstream image(f.image, std::ios::binary | std::ios::in);
    cdi_disc::Disc disc(image);
    const cdi_disc::Directory directory = disc.directory();
    const cdi_disc::RootRecord& boot = cdi_disc::root_record(directory, "1ST_READ.BIN");
    if (std::int64_t(boot.extent_lba) != result["patched_lba"].get<std::int64_t>() || boot.data_length != PATCHED_SIZE ||
        disc.read(boot.extent_lba, PATCHED_SIZE) != f.patched)
        __builtin_trap();
    return 0;
}
