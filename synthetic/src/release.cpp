/*
 * Generates a complete synthetic game release from one seed: the original executable, a
 * three-track GDI image, the patch package and, on request, a CDI image and archives of both. The
 * same executable bytes go into the images and through patch_transport::patch(), whose output and
 * change records feed the manifest. write_release() runs these steps in order and fills a Written
 * with paths and digests, which the archive functions then use to find the files. Those functions
 * therefore need a release that is already on disk.
 */
#include "synthetic/release.hpp"

#include <algorithm>

#include "cdi_image.hpp"
#include "core/digest.hpp"
#include "core/line_endings.hpp"
#include "core/package.hpp"
#include "iso9660.hpp"
#include "patch_transport/patch_transport.hpp"
#include "platform/file.hpp"
#include "random.hpp"

namespace synthetic {
namespace {

namespace fs = std::filesystem;
using core::Bytes;
using core::Json;
namespace key = core::manifest_key;

// The disc.gdi text in write_release() repeats this number as a literal, so the two have to change
// together.
constexpr std::uint32_t AUDIO_SECTOR = 2352;
constexpr std::uint32_t TRACK1_SECTORS = 300;
// Repeated in the disc.gdi text as well. Track 1 ends at sector 300, which leaves 150 sectors
// between the two tracks.
constexpr std::uint32_t TRACK2_LBA = 450;
constexpr std::uint32_t TRACK2_SECTORS = 150;
constexpr std::uint32_t FILLER_FILES = 48;  // enough records for the root to span two sectors
// connection_text() has the port written into its text, so a new value has to be entered there
// too.
constexpr int SERVICE_PORT = 9500;
constexpr const char* PRODUCT = "Duded Ozezo \u00b7 Tavrin playtest (synthetic)";

// Distinct streams of the one seed, so changing one part leaves the others alone.
enum Stream : std::uint64_t { EXECUTABLE = 1, APPEND, TRACK1, TRACK2, BOOT_AREA, FILES };

SplitMix64 stream(std::uint64_t seed, Stream which) {
    return seeded_stream(seed, which);
}

// The data track of the GDI release: system area, volume descriptors, a root
// spanning two sectors, one subdirectory, the original executable, filler files,
// and the blank reserved extent from RESERVED_LBA that no file covers.
Bytes gdi_track3(std::uint64_t seed, const Bytes& original) {
    SplitMix64 random = stream(seed, FILES);
    // volume_files() allocates the executable first, so starting here places it exactly at
    // ORIGINAL_LBA, the position the manifest states.
    ExtentAllocator extents(ORIGINAL_LBA);

    auto [root_files, sub_files] =
        volume_files(random, extents, original, {"STREAM%02u.AFS;1", FILLER_FILES, 1024, 15000});
    // Read after the last allocation, so it is the first sector past all files and sets the
    // track's length.
    const std::uint32_t end_lba = extents.next();

    // The root is its own parent, so both special entries point to ROOT_LBA.
    std::vector<Entry> root = {{std::string(1, '\0'), ROOT_LBA, ROOT_SECTORS * ISO_SECTOR, true},
                               {std::string(1, '\1'), ROOT_LBA, ROOT_SECTORS * ISO_SECTOR, true},
                               {"DATA", SUBDIRECTORY_LBA, ISO_SECTOR, true}};
    for (const IsoFile& f : root_files) root.push_back(f.entry);
    // ISO 9660 wants records ordered by name. The sort skips the first two, as "." and ".." must
    // stay in front.
    std::sort(root.begin() + 2, root.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::vector<Entry> sub = {{std::string(1, '\0'), SUBDIRECTORY_LBA, ISO_SECTOR, true},
                              {std::string(1, '\1'), ROOT_LBA, ROOT_SECTORS * ISO_SECTOR, true}};
    for (const IsoFile& f : sub_files) sub.push_back(f.entry);

    // Starts as zeros, so sectors that nothing is placed in stay blank.
    Bytes track(std::size_t(end_lba - TRACK3_LBA) * ISO_SECTOR, 0);
    // Turns a disc position into an offset in the track: TRACK3_LBA + 16 lands at byte 16 * 2048 =
    // 32768. Data must end before end_lba, as nothing here enlarges the track.
    auto place = [&](std::uint32_t lba, const Bytes& data) {
        std::copy(data.begin(), data.end(), track.begin() + std::size_t(lba - TRACK3_LBA) * ISO_SECTOR);
    };
    Bytes boot = stream(seed, BOOT_AREA).bytes(16 * ISO_SECTOR);
    const std::string header = "SEGA SEGAKATANA SEGA ENTERPRISES";
    // Replaces the first 32 random bytes with the hardware identifier; the rest of the system area
    // stays random.
    std::copy(header.begin(), header.end(), boot.begin());
    place(TRACK3_LBA, boot);
    // The volume's size counts from the start of the track, while the root's position is an
    // absolute disc address.
    place(PVD_LBA, primary_volume_descriptor(ROOT_LBA, ROOT_SECTORS * ISO_SECTOR, end_lba - TRACK3_LBA));
    place(PVD_LBA + 1, terminator_descriptor());
    place(ROOT_LBA, directory_data(root, ROOT_SECTORS));
    place(SUBDIRECTORY_LBA, directory_data(sub, 1));
    for (const auto* files : {&root_files, &sub_files})
        for (const IsoFile& f : *files) place(f.entry.lba, f.content);
    return track;
}

Json track_json(int number, std::uint32_t lba, int control, std::uint32_t sector, std::uint64_t size,
                const std::string& sha256) {
    return {{key::NUMBER, number}, {key::LBA, lba},   {key::CONTROL, control},
            {key::SECTOR, sector}, {key::SIZE, size}, {key::SHA256, sha256}};
}

// The line ends are written out as CRLF, unlike disc.gdi, whose lines go through to_host_lines().
std::string connection_text(const std::string& address) {
    return "Duded Ozezo \u2014 Tavrin playtest connection instructions\r\n"
           "\r\n"
           "1. Open the patched image in Flycast.\r\n"
           "2. In Flycast's settings, enable the modem and its built-in picoPPP link.\r\n"
           "3. The patched game reaches the Tavrin playtest server at " +
           address +
           ", port 9500.\r\n"
           "4. Choose \u201cTavrin Server\u201d on the server list and sign in with your playtest name.\r\n"
           "\r\n"
           "This is a synthetic release made for testing the patcher.\r\n";
}

}  // namespace

Bytes original_executable(std::uint64_t seed) {
    Bytes original = stream(seed, EXECUTABLE).bytes(EXECUTABLE_SIZE);
    // Puts the bytes the transport patch expects at their offsets over the random ones, so patch()
    // finds a matching original. EXECUTABLE_SIZE must be large enough to hold the last of them.
    for (const auto& [offset, expected] : patch_transport::expected_original_bytes())
        std::copy(expected.begin(), expected.end(), original.begin() + offset);
    return original;
}

// Has a stream of its own, so its content does not depend on how many bytes the executable draws.
Bytes append_blob(std::uint64_t seed) {
    return stream(seed, APPEND).bytes(APPEND_SIZE);
}

Written write_release(const fs::path& folder, const Options& options) {
    Written written;
    written.package = folder / "package";
    const fs::path gdi = folder / "gdi";
    const fs::path original_folder = folder / "original";
    for (const fs::path& f : {written.package, gdi, original_folder}) fs::create_directories(f);

    const Bytes original = original_executable(options.seed);
    const Bytes append = append_blob(options.seed);
    written.supported_sha256 = core::sha256_hex(original);
    written.service_address = options.service_address;
    written.original = original_folder / "1ST_READ.BIN";
    platform::write_file(written.original, original);

    // Track files, with names that differ from the ones a patched image gets.
    const Bytes track1 = stream(options.seed, TRACK1).bytes(std::size_t(TRACK1_SECTORS) * AUDIO_SECTOR);
    const Bytes track2 = stream(options.seed, TRACK2).bytes(std::size_t(TRACK2_SECTORS) * AUDIO_SECTOR);
    const Bytes track3 = gdi_track3(options.seed, original);
    platform::write_file(gdi / "track01.bin", track1);
    platform::write_file(gdi / "track02.raw", track2);
    platform::write_file(gdi / "track03.bin", track3);
    // Hashed in steps because the padding exists only in the file, not in `track3`.
    core::Sha256 track3_sha;
    track3_sha.update(track3);
    if (options.track3_padding > 0) {
        // Growing a file this way fills it with zeros, so the track need not be held in memory at
        // its full size.
        fs::resize_file(gdi / "track03.bin", track3.size() + options.track3_padding);
        const Bytes zeros(core::BLOCK_SIZE, 0);
        // Feeds the hash the same number of zeros that the file gained, a block at a time, the
        // last one cut to what is left.
        for (std::uint64_t left = options.track3_padding; left > 0;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(left, zeros.size()));
            track3_sha.update(core::ByteView(zeros.data(), n));
            left -= n;
        }
    }
    written.gdi = gdi / "disc.gdi";
    // After the track count, each line gives number, LBA, control and sector size, which must
    // agree with the track_json() calls below, then the file name and an offset.
    platform::write_text_file(written.gdi, core::to_host_lines("3\n"
                                                               "1 0 4 2352 track01.bin 0\n"
                                                               "2 450 0 2352 track02.raw 0\n"
                                                               "3 45000 4 2048 track03.bin 0\n"));

    // The manifest's changes are the transport tool's records for the service.
    const auto transport =
        patch_transport::patch(written.supported_sha256, original, options.service_address, SERVICE_PORT, true);
    // The patched file is the transport's output followed by the append blob. OUTPUT_SHA256 covers
    // both parts, while EXECUTABLE_SIZE and INPUT_SHA256 describe the untouched original.
    Bytes patched = transport.executable;
    patched.insert(patched.end(), append.begin(), append.end());

    Json manifest;
    manifest[key::FORMAT] = 1;
    manifest[key::PRODUCT] = PRODUCT;
    manifest[key::SERVER] = {{"name", "Tavrin playtest"}, {"address", options.service_address}, {"port", SERVICE_PORT}};
    // Track 3's size and digest include the padding, so they describe the file on disk and not the
    // `track3` buffer.
    manifest[key::TRACKS] = Json::array({
        track_json(1, 0, 4, AUDIO_SECTOR, track1.size(), core::sha256_hex(track1)),
        track_json(2, TRACK2_LBA, 0, AUDIO_SECTOR, track2.size(), core::sha256_hex(track2)),
        track_json(3, TRACK3_LBA, 4, GDI_SECTOR, track3.size() + options.track3_padding, track3_sha.finish()),
    });
    manifest[key::ORIGINAL_LBA] = ORIGINAL_LBA;
    manifest[key::EXECUTABLE_SIZE] = original.size();
    manifest[key::INPUT_SHA256] = written.supported_sha256;
    manifest[key::OUTPUT_SHA256] = core::sha256_hex(patched);
    manifest[key::APPEND_SHA256] = core::sha256_hex(append);
    manifest[key::CHANGES] = transport.manifest[key::CHANGES];
    platform::write_text_file(written.package / core::MANIFEST_FILE, core::to_json_text(manifest));
    platform::write_file(written.package / core::APPEND_FILE, append);
    platform::write_text_file(written.package / core::CONNECTION_FILE, connection_text(options.service_address));
    // The manifest is moved from here, so it has to be written to the package first.
    written.manifest = std::move(manifest);

    if (options.with_cdi) {
        fs::create_directories(folder / "cdi");
        written.cdi = folder / "cdi" / (std::string(CDI_NAME) + ".cdi");
        // Gets the same `original` as the GDI image, so supported_sha256 is right for the
        // executable in either image.
        written.source_sha256 = write_cdi_image(written.cdi, options.seed, original);
    }
    // Comes last because the archives are made from files written above. Without a CDI image
    // written.cdi is empty, so its archive is skipped.
    if (options.with_archives) {
        written.archives = folder / "archives";
        fs::create_directories(written.archives);
        for (const ArchiveFormat format : {ArchiveFormat::zip, ArchiveFormat::seven_zip}) {
            write_gdi_archive(written, written.archives, format);
            if (options.with_cdi) write_cdi_archive(written, written.archives, format);
        }
    }
    return written;
}

std::vector<ArchiveMember> gdi_members(const Written& release) {
    const std::string folder = GDI_NAME;
    std::vector<ArchiveMember> members = {ArchiveMember::folder(folder),
                                          ArchiveMember::copy_of(folder + "/disc.gdi", release.gdi)};
    // The tracks are looked up beside disc.gdi and keep the names that sheet lists, so a renamed
    // track has to change here, in the sheet and where it is written.
    for (const char* track : {"track01.bin", "track02.raw", "track03.bin"})
        members.push_back(ArchiveMember::copy_of(folder + "/" + track, release.gdi.parent_path() / track));
    return members;
}

namespace {

fs::path archive_path(const fs::path& folder, const char* name, ArchiveFormat format) {
    fs::path path = folder / name;
    // Appends to the name where replace_extension() would cut it at its last dot, so a name
    // containing dots stays whole.
    path += format == ArchiveFormat::zip ? ".zip" : ".7z";
    return path;
}

}  // namespace

fs::path write_gdi_archive(const Written& release, const fs::path& folder, ArchiveFormat format) {
    const fs::path path = archive_path(folder, GDI_NAME, format);
    write_archive(path, format, gdi_members(release));
    return path;
}

fs::path write_cdi_archive(const Written& release, const fs::path& folder, ArchiveFormat format) {
    const fs::path path = archive_path(folder, CDI_NAME, format);
    // The image sits at the top of the archive, while the GDI files share a folder.
    const ArchiveMember image = ArchiveMember::copy_of(release.cdi.filename().string(), release.cdi);
    // The span points to the local `image`, which outlives the call.
    write_archive(path, format, {&image, 1});
    return path;
}

}  // namespace synthetic
