#include "cdi_image.hpp"

#include <algorithm>
#include <vector>

#include "cdi_image/disc.hpp"
#include "core/digest.hpp"
#include "iso9660.hpp"
#include "platform/file.hpp"
#include "random.hpp"

namespace synthetic {
namespace {

using core::Bytes;

constexpr std::uint32_t ROOT = 45020;
constexpr std::uint32_t ROOT_SECTORS = 2;
constexpr std::uint32_t SUBDIRECTORY = 45022;
constexpr std::uint32_t FIRST_FILE = 45100;
constexpr std::uint32_t MUSIC_FILES = 48;  // enough to push DUMMY.DAT's record into the root's second sector
constexpr std::uint32_t DUMMY_SIZE = 64 * 1024 * 1024;  // zero, and far larger than the patched executable
constexpr std::uint8_t SUBHEADER[4] = {0, 0, 0x08, 0};  // data sector, Form 1
constexpr std::size_t LEAD_BYTES = 65536;               // stand-in for the tracks before the data track
constexpr std::size_t TAIL_BYTES = 972;                 // stand-in for the container's descriptors

// Streams of the seed of their own, apart from those of the rest of the release.
enum CdiStream : std::uint64_t { LEAD = 0x100, IP_BIN, FILES, TAIL };

SplitMix64 stream(std::uint64_t seed, CdiStream which) {
    return seeded_stream(seed, which);
}

// Writes user data from `lba` on as consistent Form 1 sectors, one run per call.
void put(platform::File& image, std::int64_t lba, const Bytes& user) {
    const std::size_t sectors = std::max<std::size_t>(1, core::blocks_for(user.size(), cd_sector::USER_BYTES));
    Bytes run;
    run.reserve(sectors * cdi_image::SECTOR);
    Bytes sector(cdi_image::SECTOR);
    for (std::size_t i = 0; i < sectors; ++i) {
        std::fill(sector.begin(), sector.end(), 0);
        std::copy(SUBHEADER, SUBHEADER + 4, sector.begin());
        std::copy(SUBHEADER, SUBHEADER + 4, sector.begin() + 4);
        const std::size_t from = i * cd_sector::USER_BYTES;
        if (from < user.size()) {
            const std::size_t count = std::min(cd_sector::USER_BYTES, user.size() - from);
            std::copy_n(user.begin() + std::ptrdiff_t(from), count, sector.begin() + cd_sector::USER_OFFSET);
        }
        const Bytes repaired = cd_sector::repair(sector);
        run.insert(run.end(), repaired.begin(), repaired.end());
    }
    image.write_at(cdi_image::DATA_OFFSET + std::uint64_t(lba - cdi_image::BASE) * cdi_image::SECTOR, run);
}

}  // namespace

std::string write_cdi_image(const std::filesystem::path& path, std::uint64_t seed, const Bytes& original) {
    SplitMix64 random = stream(seed, FILES);
    ExtentAllocator extents(FIRST_FILE);

    auto [root_files, sub_files] = volume_files(random, extents, original, {"BGM%02u.ADX;1", MUSIC_FILES, 2048, 28000});
    // DUMMY.DAT is never written: its sectors stay zero sectors, which are
    // consistent Form 1 sectors, so the image stays small on disk.
    const Entry dummy = {"DUMMY.DAT;1", extents.allocate(DUMMY_SIZE), DUMMY_SIZE};
    root_files.push_back(random_file(random, extents, "MOVIE.SFD;1", 200'000, 50'000));

    const std::uint32_t root_size = ROOT_SECTORS * ISO_SECTOR;
    std::vector<Entry> root = {{std::string(1, '\0'), ROOT, root_size, true},
                               {std::string(1, '\1'), ROOT, root_size, true},
                               {"DATA", SUBDIRECTORY, ISO_SECTOR, true},
                               dummy};
    for (const IsoFile& f : root_files) root.push_back(f.entry);
    std::sort(root.begin() + 2, root.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::vector<Entry> sub = {{std::string(1, '\0'), SUBDIRECTORY, ISO_SECTOR, true},
                              {std::string(1, '\1'), ROOT, root_size, true}};
    for (const IsoFile& f : sub_files) sub.push_back(f.entry);

    platform::write_file(path, {});
    std::filesystem::resize_file(path, cdi_image::SOURCE_SIZE);
    platform::File image(path, platform::File::Mode::read_write);
    image.write_at(0, stream(seed, LEAD).bytes(LEAD_BYTES));
    image.write_at(cdi_image::SOURCE_SIZE - TAIL_BYTES, stream(seed, TAIL).bytes(TAIL_BYTES));

    // IP.BIN: the system area, whose loader size word must equal 1ST_READ.BIN's size.
    Bytes ip = stream(seed, IP_BIN).bytes(std::size_t(iso9660::DESCRIPTOR_LBA) * ISO_SECTOR);
    const std::string header = "SEGA SEGAKATANA SEGA ENTERPRISES";
    std::copy(header.begin(), header.end(), ip.begin());
    core::write_le32(ip, cdi_image::LOADER_SIZE_OFFSET, std::uint32_t(original.size()));
    put(image, cdi_image::BASE, ip);
    Bytes descriptors = primary_volume_descriptor(ROOT, root_size, std::uint32_t(cdi_image::END));
    const Bytes terminator = terminator_descriptor();
    descriptors.insert(descriptors.end(), terminator.begin(), terminator.end());
    put(image, cdi_image::PVD_LBA, descriptors);
    put(image, ROOT, directory_data(root, ROOT_SECTORS));
    put(image, SUBDIRECTORY, directory_data(sub, 1));
    for (const auto* files : {&root_files, &sub_files})
        for (const IsoFile& f : *files) put(image, f.entry.lba, f.content);
    image.close();
    return core::digest(path);
}

}  // namespace synthetic
