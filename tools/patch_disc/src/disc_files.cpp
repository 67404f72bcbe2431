#include "disc_files.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/failure.hpp"
#include "disc_archive/members.hpp"
#include "gdi_image/descriptor.hpp"

namespace patch_disc {

namespace {

constexpr std::string_view GDI_EXTENSION = ".gdi";
constexpr std::string_view CDI_EXTENSION = ".cdi";
constexpr std::array<std::string_view, 2> EXTENSIONS = {GDI_EXTENSION, CDI_EXTENSION};
// A descriptor that must be decompressed is read into memory; three track
// lines are far smaller than this, and a larger one is not the supported descriptor.
constexpr std::uint64_t DESCRIPTOR_LIMIT = 65'536;

DiscLayout described_disc(const ReadWhole& read, const std::filesystem::path& shown) {
    const std::optional<std::string> text = read(DESCRIPTOR_LIMIT);
    if (!text) throw core::Failure(gdi_image::UNSUPPORTED_GDI);
    DiscLayout disc;
    disc.kind = DiscKind::track_list;
    for (const gdi_image::TrackRecord& record : gdi_image::parse_gdi_text(*text, shown))
        disc.tracks.push_back({record.number, record.lba, record.control, record.sector, record.name});
    return disc;
}

}  // namespace

std::span<const std::string_view> disc_file_extensions() {
    return EXTENSIONS;
}

bool is_disc_file(std::string_view file_name) {
    // The same rule as for the members of an archive.
    const std::string extension = disc_archive::lowercase_extension(file_name);
    return std::find(EXTENSIONS.begin(), EXTENSIONS.end(), extension) != EXTENSIONS.end();
}

DiscLayout disc_in_file(std::string_view name, const ReadWhole& read, const std::filesystem::path& shown) {
    const std::string extension = disc_archive::lowercase_extension(name);
    if (extension == GDI_EXTENSION) return described_disc(read, shown);
    if (extension == CDI_EXTENSION) {
        DiscLayout disc;
        disc.kind = DiscKind::cdi_image;
        disc.image = std::string(name);
        return disc;
    }
    throw std::logic_error("A disc is read from a file that holds none.");
}

}  // namespace patch_disc
