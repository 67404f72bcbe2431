// Small crafted CDI images for tests: a sparse file of the supported size in
// which only the sectors a test needs are written, each a consistent Form 1
// sector. Unwritten sectors read as zero sectors, which are consistent too.
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cdi_image/disc.hpp"
#include "core/digest.hpp"
#include "iso9660.hpp"
#include "platform/file.hpp"
#include "test_kit/file_fingerprint.hpp"
#include "test_kit/scratch_folder.hpp"

namespace crafted {

namespace fs = std::filesystem;
using core::Bytes;

inline constexpr std::uint8_t SUBHEADER[4] = {0, 0, 0x08, 0};
inline constexpr std::uint32_t ROOT_LBA = 45020;

inline std::uint64_t offset_of(std::int64_t lba) {
    return cdi_image::DATA_OFFSET + std::uint64_t(lba - cdi_image::BASE) * cdi_image::SECTOR;
}

inline synthetic::Entry file(const std::string& name, std::uint32_t lba, std::uint32_t size) {
    return {name, lba, size, false};
}
inline synthetic::Entry folder(const std::string& name, std::uint32_t lba, std::uint32_t size = 2048) {
    return {name, lba, size, true};
}
// The "." and ".." records that open every directory.
inline std::vector<synthetic::Entry> dots(std::uint32_t self, std::uint32_t self_size, std::uint32_t parent,
                                          std::uint32_t parent_size) {
    return {folder(std::string(1, '\0'), self, self_size), folder(std::string(1, '\1'), parent, parent_size)};
}

class CraftedImage {
public:
    CraftedImage() : path_(folder_ / "image.cdi") {
        platform::write_file(path_, {});
        fs::resize_file(path_, cdi_image::SOURCE_SIZE);
        mark_as_crafted();
    }

    const fs::path& path() const { return path_; }
    fs::path scratch(const std::string& name) const { return folder_ / name; }

    // Writes user data (zero-filled to whole sectors) from `lba` on as consistent sectors.
    void put(std::int64_t lba, const Bytes& user) {
        for (std::size_t at = 0; at < std::max<std::size_t>(user.size(), 1); at += cd_sector::USER_BYTES, ++lba) {
            Bytes sector(cdi_image::SECTOR, 0);
            std::copy(SUBHEADER, SUBHEADER + 4, sector.begin());
            std::copy(SUBHEADER, SUBHEADER + 4, sector.begin() + 4);
            const std::size_t count = std::min(cd_sector::USER_BYTES, user.size() - at);
            std::copy_n(user.begin() + std::ptrdiff_t(at), count, sector.begin() + cd_sector::USER_OFFSET);
            put_raw(lba, cd_sector::repair(sector));
        }
    }
    void put_raw(std::int64_t lba, const Bytes& raw) {
        platform::File file(path_, platform::File::Mode::read_write);
        file.write_at(offset_of(lba), raw);
        file.close();
        mark_as_crafted();
    }
    Bytes raw_at(std::int64_t lba) const {
        platform::File file(path_, platform::File::Mode::read);
        Bytes raw(cdi_image::SECTOR);
        file.read_at(offset_of(lba), raw);
        return raw;
    }

    // A volume descriptor whose root lies at ROOT_LBA with `root_size` bytes.
    void volume(std::uint32_t root_size, std::uint32_t root_lba = ROOT_LBA) {
        put(cdi_image::PVD_LBA, synthetic::primary_volume_descriptor(root_lba, root_size, cdi_image::END));
    }
    // A directory of `sectors` sectors at `lba` holding `entries` in order.
    void directory(std::uint32_t lba, const std::vector<synthetic::Entry>& entries, std::size_t sectors = 1) {
        put(lba, synthetic::directory_data(entries, sectors));
    }
    // A volume whose root holds `entries` after its "." and "..".
    void root(std::vector<synthetic::Entry> entries, std::size_t sectors = 1) {
        const auto size = std::uint32_t(sectors * cd_sector::USER_BYTES);
        std::vector<synthetic::Entry> all = dots(ROOT_LBA, size, ROOT_LBA, size);
        all.insert(all.end(), entries.begin(), entries.end());
        volume(size);
        directory(ROOT_LBA, all, sectors);
    }

    // Any write since the image was last crafted changes it (see file_fingerprint).
    std::string fingerprint() const { return test_kit::file_fingerprint(path_); }

private:
    // A modification time long past, which any later write replaces.
    void mark_as_crafted() const {
        fs::last_write_time(path_, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10));
    }

    test_kit::ScratchFolder folder_;
    fs::path path_;
};

// A Disc over a file of its own, open for as long as the Disc is.
struct OpenDisc {
    explicit OpenDisc(const fs::path& path, platform::File::Mode mode = platform::File::Mode::read)
        : file(path, mode), disc(file) {}
    platform::File file;
    cdi_image::Disc disc;
};

}  // namespace crafted
