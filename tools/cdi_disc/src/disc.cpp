/*
 * Reads and rewrites the ISO file system inside the data track of a CDI image. Disc::raw maps a
 * block address to a file offset and refuses sectors that are out of range or not Form 1; read,
 * write and the directory walk all go through it. The walk starts at the root named by the volume
 * descriptor and collects the extents of directories and files, plus a lookup table of the files
 * in the root. executable uses that table to load the boot file. Stream operations share one file
 * position and error state, so each access clears the state and seeks first.
 */
#include "cdi_disc/disc.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <set>

#include "core/failure.hpp"
#include "core/file.hpp"
#include "image_stream.hpp"

namespace cdi_disc {
namespace {

// ECMA-119 directory record fields used here.
constexpr std::size_t RECORD_EXTENT = 2;
// Extent and size are stored twice, little-endian and then big-endian, so this field fills bytes
// 10 to 17.
constexpr std::size_t RECORD_SIZE = 10;
constexpr std::size_t RECORD_FLAGS = 25;
constexpr std::size_t RECORD_NAME_LENGTH = 32;
constexpr std::size_t RECORD_NAME = 33;
// The fixed fields plus a name of one byte: 34 bytes.
constexpr std::size_t MIN_RECORD = RECORD_NAME + 1;
constexpr std::uint8_t FLAG_DIRECTORY = 2;
// Primary volume descriptor fields.
constexpr std::size_t PVD_ROOT_EXTENT = 158;
// The descriptor embeds the root's directory record at byte 156, so the extent is at 156 + 2 and
// the size at 156 + 10.
constexpr std::size_t PVD_ROOT_SIZE = 166;
constexpr std::uint8_t PVD_SIGNATURE[] = {1, 'C', 'D', '0', '0', '1', 1};

// Needs `lba` >= BASE, or the unsigned conversion wraps; raw checks the range before calling. BASE
// + 2 lies 2 * SECTOR bytes past DATA_OFFSET.
std::uint64_t sector_offset(std::int64_t lba) {
    return DATA_OFFSET + std::uint64_t(lba - BASE) * SECTOR;
}

// The first block after the extent. The sum is made in 64 bits, so a large `lba` from the disc
// cannot wrap.
std::uint64_t extent_end(std::uint32_t lba, std::uint32_t size) {
    return std::uint64_t(lba) + core::blocks_for(size, USER_BYTES);
}

// One directory being walked. The walk keeps its own stack instead of
// recursing, so a deep chain of directories cannot exhaust the call stack.
// Only the innermost directory keeps its bytes; an outer one re-reads the
// sector it stands in when the walk returns to it.
struct Frame {
    std::uint32_t lba = 0;
    std::uint32_t size = 0;
    bool root = false;
    std::size_t at = 0;  // offset of the next record within the directory
    core::Bytes bytes;   // directory bytes from `base` on
    // Zero while the whole directory is loaded; the start of a single sector after a reload.
    std::size_t base = 0;
};

}  // namespace

std::fstream open_image(const std::filesystem::path& image, bool writable) {
    // core::File gives the precise sentence for a missing file or a folder.
    core::File(image, writable ? core::File::Mode::read_write : core::File::Mode::read).close();
    // Combining in and out without trunc keeps the existing contents.
    const auto mode = std::ios::binary | std::ios::in | (writable ? std::ios::out : std::ios::openmode{});
    std::fstream stream(image, mode);
    // The stream need not set errno, so EIO stands in when it is zero.
    if (!stream.is_open()) throw core::Failure(core::file_error_text("open", image, errno ? errno : EIO));
    return stream;
}

core::Bytes Disc::raw(std::int64_t lba) {
    if (lba < BASE || lba >= END) throw core::Failure("CDI extent outside data track.");
    core::Bytes sector(SECTOR);
    // A short read leaves the fail bit set, and seekg would then do nothing.
    stream.clear();
    stream.seekg(std::streamoff(sector_offset(lba)));
    stream.read(reinterpret_cast<char*>(sector.data()), std::streamsize(sector.size()));
    const auto count = std::size_t(stream.gcount());
    if (stream.bad()) throw core::Failure("Cannot read the CDI image.");
    if (count != SECTOR || !is_form1(sector)) throw core::Failure("Invalid CDI data sector.");
    return sector;
}

core::Bytes Disc::read(std::int64_t lba, std::int64_t size) {
    if (size < 0) throw core::Failure("Invalid CDI extent size.");
    const auto sectors = std::int64_t(core::blocks_for(std::uint64_t(size), USER_BYTES));
    // Subtracting from END avoids overflow in `lba` + `sectors`. An `lba` below BASE is caught by
    // raw, but a size of 0 reads no sector and returns empty data.
    if (lba > END - sectors) throw core::Failure("Invalid CDI extent size.");
    core::Bytes data;
    data.reserve(std::size_t(sectors) * USER_BYTES);
    for (std::int64_t i = 0; i < sectors; ++i) {
        const core::Bytes sector = raw(lba + i);
        data.insert(data.end(), sector.begin() + USER_OFFSET, sector.begin() + USER_OFFSET + USER_BYTES);
    }
    // Cuts the padding of the last sector: 5,000 bytes take three sectors, or 6,144 bytes, before
    // this.
    data.resize(std::size_t(size));
    return data;
}

void Disc::write(std::int64_t lba, core::ByteView data) {
    if (data.size() != USER_BYTES) throw core::Failure("Expected one complete ISO sector.");
    // The old sector supplies the subheader, which must survive; the whole user area is then
    // replaced and repair recomputes the codes.
    core::Bytes sector = raw(lba);
    std::copy(data.begin(), data.end(), sector.begin() + USER_OFFSET);
    const core::Bytes repaired = repair(sector);
    stream.clear();
    stream.seekp(std::streamoff(sector_offset(lba)));
    stream.write(reinterpret_cast<const char*>(repaired.data()), std::streamsize(repaired.size()));
    stream.flush();
    if (!stream) throw core::Failure("Cannot write the CDI image.");
    // Compares the full sector, codes included, after the flush above.
    if (raw(lba) != repaired) throw core::Failure("CDI sector readback failed.");
}

// Needs eight bytes from `offset`. 2,048 is stored as 00 08 00 00 followed by 00 00 08 00; if the
// halves disagree, it throws and picks neither.
std::uint32_t field(core::ByteView raw, std::size_t offset) {
    const std::uint32_t little = core::read_le32(raw, offset);
    if (little != core::read_be32(raw, offset + 4)) throw core::Failure("Mismatched ISO fields.");
    return little;
}

// Walks depth first. `extents` receives directories and files at every level, while `records`
// holds only files of the root.
Directory Disc::directory() {
    const core::Bytes pvd = read(PVD_LBA, USER_BYTES);
    if (!std::equal(std::begin(PVD_SIGNATURE), std::end(PVD_SIGNATURE), pvd.begin()))
        throw core::Failure("Missing CDI ISO volume.");

    Directory result;
    std::set<std::uint32_t> seen;
    std::vector<Frame> stack;

    // Starts walking one directory, unless it was walked already.
    auto enter = [&](std::uint32_t lba, std::uint32_t size, bool root) {
        // Stops loops between directories. A second reference to the same block is ignored, even
        // if it gives another size.
        if (seen.contains(lba)) return;
        if (size < 1 || size > MAX_DIRECTORY_SIZE) throw core::Failure("Invalid directory size.");
        seen.insert(lba);
        result.extents.push_back({lba, extent_end(lba, size), "directory"});
        // Reading it whole first means a bad sector anywhere in it fails before any record is used.
        Frame frame{lba, size, root, 0, read(lba, size), 0};
        // The outer frame keeps `at` and `base`; its empty buffer makes the range test in the loop
        // reload the sector on return.
        if (!stack.empty()) stack.back().bytes = core::Bytes();
        stack.push_back(std::move(frame));
    };

    const std::uint32_t root_lba = field(pvd, PVD_ROOT_EXTENT);
    const std::uint32_t root_size = field(pvd, PVD_ROOT_SIZE);
    enter(root_lba, root_size, true);

    while (!stack.empty()) {
        Frame& frame = stack.back();
        const std::size_t at = frame.at;
        // `at` can pass the size when the skip over an empty sector tail rounds it up.
        if (at >= frame.size) {
            stack.pop_back();
            continue;
        }
        const std::size_t in_sector = at % USER_BYTES;
        // With `at` = 5000 the sector is `lba` + 2, `base` becomes 4096 and the record starts 904
        // bytes into the buffer.
        if (at < frame.base || at >= frame.base + frame.bytes.size()) {
            frame.base = at - in_sector;
            frame.bytes =
                read(frame.lba + at / USER_BYTES, std::min<std::int64_t>(USER_BYTES, frame.size - frame.base));
        }
        const std::uint8_t* record = frame.bytes.data() + (at - frame.base);
        const std::size_t length = record[0];
        if (length == 0) {
            // The rest of this sector is empty; records go on in the next one.
            frame.at = at - in_sector + USER_BYTES;
            continue;
        }
        // The order matters: the minimum length comes first so that the name length byte at 32
        // lies within the record. `at` is below the size here, so the subtraction cannot wrap. No
        // record may cross a sector, which lets a reload fetch just one.
        if (length < MIN_RECORD || frame.size - at < length || in_sector + length > USER_BYTES ||
            RECORD_NAME + record[RECORD_NAME_LENGTH] > length)
            throw core::Failure("Malformed ISO directory record.");
        const core::ByteView entry(record, length);
        std::string name(entry.begin() + RECORD_NAME, entry.begin() + RECORD_NAME + entry[RECORD_NAME_LENGTH]);
        // Drops the version, so "1ST_READ.BIN;1" becomes "1ST_READ.BIN"; a name without a
        // semicolon stays whole.
        name = name.substr(0, name.find(';'));
        const std::uint32_t extent = field(entry, RECORD_EXTENT);
        const std::uint32_t size = field(entry, RECORD_SIZE);
        const bool is_directory = (entry[RECORD_FLAGS] & FLAG_DIRECTORY) != 0;
        const bool root = frame.root;
        // Together with `in_sector` this gives the place of the record itself on the disc, not of
        // the file it describes.
        const auto record_lba = std::uint32_t(frame.lba + at / USER_BYTES);
        // Advanced before enter can push a child, so the walk resumes at the following record.
        frame.at = at + length;
        // The records of the directory itself and of its parent.
        if (name == std::string(1, '\0') || name == std::string(1, '\1')) continue;

        if (is_directory) {
            enter(extent, size, false);  // may grow the stack; `frame` is not used after this
        } else {
            // The name carries no path, so files in different directories can appear under the
            // same name.
            result.extents.push_back({extent, extent_end(extent, size), name});
            if (root) {
                // Names are compared without their version, so two versions of one root file count
                // as duplicates.
                if (result.records.contains(name)) throw core::Failure("Duplicate ISO filename.");
                result.records[name] = {extent, size, record_lba, std::uint32_t(in_sector)};
            }
        }
    }
    return result;
}

// The reference points into `directory`, which must outlive it.
const RootRecord& root_record(const Directory& directory, const std::string& name) {
    const auto found = directory.records.find(name);
    if (found == directory.records.end())
        throw core::Failure("The CDI image has no " + name + " in its root directory.");
    return found->second;
}

core::Bytes executable(const std::filesystem::path& image) {
    std::fstream stream = open_image(image, false);
    Disc disc(stream);
    const Directory directory = disc.directory();
    const RootRecord& boot = root_record(directory, "1ST_READ.BIN");
    // The recorded length is in bytes, so the result has no sector padding.
    return disc.read(boot.extent_lba, boot.data_length);
}

}  // namespace cdi_disc
