/*
 * Tests gdi_image::pack on small synthetic tracks. standard() describes a valid disc, a Case
 * alters that description, build() lays it out as a track image, and Scratch puts the files in a
 * folder and runs the pack on them. A successful pack is compared byte for byte with
 * packed_image(), while a refused one must leave the track as it was. The cases address records
 * and files by their index in standard(), so the order of its lists is part of the contract
 * between them.
 */
#include "gdi_image/boot_track.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "platform/file.hpp"
#include "test_kit/case_name.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/iso_record.hpp"
#include "test_kit/pattern.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using core::Bytes;
using core::Json;
using gdi_image::NEW_LBA;
using gdi_image::SECTOR;
using gdi_image::TRACK_BASE;
using test_kit::pattern;

// The root takes two sectors, 45020 and 45021, so DATA follows at 45022. README lies just below
// the reserved extent and OLD above it, so the standard layout leaves 45064 to 45066 unused.
constexpr std::uint32_t PVD = 45016;
constexpr std::uint32_t ROOT = 45020;
constexpr std::uint32_t DATA = 45022;
constexpr std::uint32_t FILE_DAT = 45030;
constexpr std::uint32_t README = 45060;
constexpr std::uint32_t OLD = 45080;
constexpr std::uint32_t SPARE = 45090;      // zero-length filler records point here
constexpr std::size_t PATCHED_SIZE = 5000;  // three sectors: the reserved extent is [45064, 45067)

// The position of a sector in the track file: 45064 gives 64 * 2048 = 131072. An LBA below
// TRACK_BASE wraps round to a huge position, which build() then clips away; the case with the old
// executable at LBA 100 relies on this.
std::uint64_t at(std::uint32_t lba) {
    return std::uint64_t(lba - TRACK_BASE) * SECTOR;
}

// The content whose digest Scratch::pack() passes as the supported one. Its 3000 bytes span two
// sectors, and changing any of them makes the disc unsupported.
const Bytes& old_executable() {
    static const Bytes data = pattern(3000, 13);
    return data;
}

// A nonzero `length` sets the size of the whole record, which fill_sector() and the case of the
// record at its sector's end use to place records exactly.
Bytes file(std::string_view name, std::uint32_t lba, std::uint32_t size, std::size_t length = 0) {
    return test_kit::iso_record(name, lba, size, false, length);
}
Bytes folder(std::string_view name, std::uint32_t lba, std::uint32_t size) {
    return test_kit::iso_record(name, lba, size, true);
}
// The "." record is named by a single zero byte, so the view is given its length; built from the
// literal alone it would be empty.
Bytes self(std::uint32_t lba, std::uint32_t size) {
    return folder(std::string_view("\0", 1), lba, size);
}
// The ".." record is named by a single byte of value 1.
Bytes parent(std::uint32_t lba, std::uint32_t size) {
    return folder(std::string_view("\1", 1), lba, size);
}
// A zero length byte, optionally followed by junk that the walk must skip: the rest of the sector is empty.
Bytes end_of_sector(Bytes junk = {}) {
    junk.insert(junk.begin(), 0);
    return junk;
}

// The sector where the directory starts and its raw records. build() places them by the size of
// each byte string and not by the length byte inside it, so the two can be made to disagree.
struct Directory {
    std::uint32_t lba;
    std::vector<Bytes> records;  // laid out in order; a record that does not fit starts the next sector
};

// A description of a track that the cases edit before build() turns it into bytes. Nothing keeps
// its parts consistent: moving a directory or file takes a change both to its record and to where
// its contents are put.
struct Layout {
    std::uint32_t sectors = 96;
    std::uint32_t root_size = 2 * SECTOR;  // as the volume descriptor gives it
    std::vector<Directory> directories;    // [0] is the root, [1] is DATA
    // Start sector and contents of each file; the entry at index 0 must be the old executable, as
    // move_old_executable() and the digest case assume.
    std::vector<std::pair<std::uint32_t, Bytes>> files;
    std::vector<std::pair<std::uint64_t, Bytes>> pokes;  // raw bytes at file positions, written last
    std::size_t executable = 3;                          // index of the root record that gets rewritten
};

// Indices into the root's records in standard(), after "." at 0 and ".." at 1. Inserting or
// erasing a record shifts those behind it, and Layout::executable must then be set to match.
enum Root : std::size_t { DATA_RECORD = 2, EXECUTABLE_RECORD = 3, README_RECORD = 4 };

// The valid disc that every case starts from. FILE.DAT is record 2 of DATA, which the cases that
// damage a subdirectory's record count on.
Layout standard() {
    Layout l;
    l.directories = {
        {ROOT,
         {self(ROOT, 2 * SECTOR), parent(ROOT, 2 * SECTOR), folder("DATA", DATA, SECTOR),
          file("1ST_READ.BIN;1", OLD, std::uint32_t(old_executable().size())), file("README.TXT;1", README, 100)}},
        {DATA, {self(DATA, SECTOR), parent(ROOT, 2 * SECTOR), file("FILE.DAT;1", FILE_DAT, 10)}},
    };
    l.files = {{OLD, old_executable()}, {README, Bytes(100, 'r')}, {FILE_DAT, Bytes(10, 'f')}};
    return l;
}

struct Built {
    Bytes image;
    std::uint64_t executable_position = 0;  // where the rewritten record lies in the file
};

// Writes the descriptor first, then directories, files and pokes, so that a later part overwrites
// an earlier one where they meet. Sectors that nothing is put in stay zero, which is what makes
// the reserved extent blank.
Built build(const Layout& l) {
    Built built;
    Bytes& image = built.image;
    image.assign(std::size_t(l.sectors) * SECTOR, 0);
    // Clipped, so that a layout can describe a track that ends early.
    auto put = [&](std::uint64_t position, const Bytes& bytes) {
        for (std::size_t k = 0; k < bytes.size() && position + k < image.size(); ++k) image[position + k] = bytes[k];
    };
    Bytes pvd(SECTOR, 0);
    // Descriptor type 1, the identifier CD001 and version 1.
    const std::uint8_t signature[] = {1, 'C', 'D', '0', '0', '1', 1};
    std::copy(std::begin(signature), std::end(signature), pvd.begin());
    // The root's directory record starts at byte 156 of the descriptor. Its extent field is 2
    // bytes in and its length field 10 bytes in, hence 158 and 166.
    core::write_both32(pvd, 158, ROOT);
    core::write_both32(pvd, 166, l.root_size);
    put(at(PVD), pvd);
    for (std::size_t d = 0; d < l.directories.size(); ++d) {
        const Directory& directory = l.directories[d];
        std::uint64_t offset = 0;
        for (std::size_t r = 0; r < directory.records.size(); ++r) {
            const Bytes& bytes = directory.records[r];
            const std::uint64_t next_sector = (offset / SECTOR + 1) * SECTOR;
            // A record may not cross a sector boundary. With 40 bytes left a record of 44 moves to
            // the next sector, while one of exactly 40 stays; the gap remains zero and so reads as
            // the end of the sector.
            if (offset % SECTOR + bytes.size() > SECTOR) offset = next_sector;
            put(at(directory.lba) + offset, bytes);
            if (d == 0 && r == l.executable) built.executable_position = at(directory.lba) + offset;
            // A leading zero byte closes the sector, so whatever follows it in the list starts at
            // the next one.
            offset = bytes[0] == 0 ? next_sector : offset + bytes.size();
        }
    }
    for (const auto& [lba, bytes] : l.files) put(at(lba), bytes);
    // Pokes come last so that they can damage bytes the earlier steps have written.
    for (const auto& [position, bytes] : l.pokes) put(position, bytes);
    return built;
}

// Filler records so that exactly `leave` bytes remain in the directory's current sector.
void fill_sector(Directory& directory, std::size_t leave) {
    // Repeats the placement rules of build() to find where the next record would go; the two must
    // change together.
    std::uint64_t offset = 0;
    for (const Bytes& bytes : directory.records) {
        if (offset % SECTOR + bytes.size() > SECTOR) offset = (offset / SECTOR + 1) * SECTOR;
        offset = bytes[0] == 0 ? (offset / SECTOR + 1) * SECTOR : offset + bytes.size();
    }
    // `leave` must not exceed what is left of the sector, as the subtraction is unsigned. With the
    // standard root's 200 bytes and 40 to leave, 2048 - 200 - 40 = 1808 bytes are filled, by eight
    // records of 200 and one of 208.
    std::size_t need = SECTOR - offset % SECTOR - leave;
    while (need > 0) {
        // A record's length is a single byte, so one filler cannot cover everything. Taking 200
        // when more than 254 are needed leaves at least 55 for the next round, enough for a record
        // named PAD;1, which needs 38. Taking 254 out of 260 would leave a useless 6.
        const std::size_t take = need <= 254 ? need : 200;
        directory.records.push_back(file("PAD;1", SPARE, 0, take));
        need -= take;
    }
}

// A chain DATA -> D1 -> D2 ... of `levels` directories below the root, each one sector.
void nest(Layout& l, std::size_t levels) {
    // The directories fill 45100 to 45100 + levels - 1, so the track is long enough and only the
    // depth can cause a refusal.
    l.sectors = 100 + std::uint32_t(levels) + 1;
    constexpr std::uint32_t first = 45100;
    l.directories[0].records[DATA_RECORD] = folder("DATA", first, SECTOR);
    // Drops the old DATA directory, whose record now points at the first of the chain.
    l.directories.resize(1);
    for (std::size_t k = 0; k < levels; ++k) {
        const std::uint32_t lba = first + std::uint32_t(k);
        Directory directory{lba, {self(lba, SECTOR), parent(k ? lba - 1 : ROOT, SECTOR)}};
        // The deepest directory gets no child. The root counts as a level in the walk, so 63
        // levels here are the 64 that are accepted and 64 are one too many.
        if (k + 1 < levels) directory.records.push_back(folder("D", lba + 1, SECTOR));
        l.directories.push_back(directory);
    }
}

// Moves the record and the contents together, so that the executable keeps its supported digest at
// the new place.
void move_old_executable(Layout& l, std::uint32_t lba) {
    l.directories[0].records[EXECUTABLE_RECORD] = file("1ST_READ.BIN;1", lba, std::uint32_t(old_executable().size()));
    l.files[0].first = lba;
}

// One change to the standard layout and the outcome it must have. `what` also serves as the name
// of the test.
struct Case {
    const char* what;
    std::function<void(Layout&)> tweak;
    std::string failure;  // empty: the pack succeeds
    std::size_t patched_size = PATCHED_SIZE;
};

const std::vector<Case>& cases() {
    // A range overlaps when it starts before the reserved end and ends after 45064. README at
    // 45060 with five sectors ends at 45065 and is refused; at 45062 with two it ends at 45064 and
    // passes. An empty file is refused at 45065 but passes at 45064.
    static const std::vector<Case> table = {
        {"the standard layout", [](Layout&) {}, ""},
        {"the track ends before the descriptor", [](Layout& l) { l.sectors = 16; }, "Truncated track"},
        {"the track ends inside the root directory", [](Layout& l) { l.sectors = 21; }, "Truncated track"},
        {"the old executable runs past the track's end",
         [](Layout& l) { l.directories[0].records[EXECUTABLE_RECORD] = file("1ST_READ.BIN;1", OLD, 100'000); },
         "Truncated track"},
        {"the track ends inside the reserved extent",
         [](Layout& l) {
             // The old executable moves below the reserved extent so that its digest can still be
             // checked. The track then ends at 45066, one sector short of the extent's end at
             // 45067.
             move_old_executable(l, 45040);
             l.sectors = 66;
         },
         "Truncated track"},
        {"a subdirectory before the track",
         [](Layout& l) { l.directories[0].records[DATA_RECORD] = folder("DATA", TRACK_BASE - 1, SECTOR); },
         "Invalid extent"},
        {"the old executable before the track", [](Layout& l) { move_old_executable(l, 100); }, "Invalid extent"},
        {"a descriptor that is not CD001",
         [](Layout& l) {
             // Byte 5 is the last character of the identifier, which becomes CD002.
             l.pokes.push_back({at(PVD) + 5, {'2'}});
         },
         "Not the supported ISO track"},
        {"a descriptor of type 2",
         [](Layout& l) {
             l.pokes.push_back({at(PVD), {2}});
         },
         "Not the supported ISO track"},
        {"a directory of 1 MiB",
         [](Layout& l) {
             // 1 MiB is 512 sectors, so the directory at 45100 ends exactly where the track does.
             l.sectors = 100 + 512;
             l.directories[0].records[DATA_RECORD] = folder("DATA", 45100, 1'048'576);
             l.directories[1].lba = 45100;
         },
         ""},
        {"a directory of 1 MiB and one byte",
         [](Layout& l) {
             // The extra byte needs a 513th sector. The track has it, so the refusal comes from
             // the size limit and not from a truncated read.
             l.sectors = 100 + 513;
             l.directories[0].records[DATA_RECORD] = folder("DATA", 45100, 1'048'577);
             l.directories[1].lba = 45100;
         },
         "Oversized directory"},
        {"a root directory of size 0", [](Layout& l) { l.root_size = 0; }, "Missing executable"},
        // Nothing is read of an empty extent, so where it points does not matter.
        {"an empty subdirectory past the track's end",
         [](Layout& l) { l.directories[0].records[DATA_RECORD] = folder("DATA", 45200, 0); }, ""},
        {"an empty old executable past the track's end",
         [](Layout& l) { l.directories[0].records[EXECUTABLE_RECORD] = file("1ST_READ.BIN;1", 45200, 0); },
         "Unsupported or already patched disc"},
        {"a record length of 1", [](Layout& l) { l.directories[0].records[README_RECORD][0] = 1; },
         "Invalid directory record"},
        {"a record length of 33", [](Layout& l) { l.directories[0].records[README_RECORD][0] = 33; },
         "Invalid directory record"},
        {"a record crossing its sector's end by one byte",
         [](Layout& l) {
             fill_sector(l.directories[0], 40);
             Bytes crossing = file("OTHER.BIN;1", SPARE, 0);
             // The record is cut to the 40 bytes that are left so that build() keeps it in this
             // sector; at its claimed 41 it would be moved to the next one.
             crossing.resize(40);
             crossing[0] = 41;
             l.directories[0].records.push_back(crossing);
         },
         "Invalid directory record"},
        {"a record reaching past the end of the directory data",
         [](Layout& l) {
             // The directory's data ends at 2048 + 100 = 2148. The last record starts at 2048 + 80
             // = 2128 and would run to 2172, past the data but well inside its sector.
             l.root_size = SECTOR + 100;
             l.directories[0].records.push_back(end_of_sector());
             fill_sector(l.directories[0], SECTOR - 80);
             l.directories[0].records.push_back(file("OTHER.BIN;1", SPARE, 0));  // 44 bytes from offset 80
         },
         "Invalid directory record"},
        {"the executable record ending exactly at its sector's end",
         [](Layout& l) {
             Directory& root = l.directories[0];
             root.records.erase(root.records.begin() + EXECUTABLE_RECORD);
             // Leaves 60 bytes for a record of 60, which therefore starts at 1988 and ends at
             // 2048.
             fill_sector(root, 60);
             l.executable = root.records.size();
             root.records.push_back(file("1ST_READ.BIN;1", OLD, std::uint32_t(old_executable().size()), 60));
         },
         ""},
        {"a zero length byte mid-sector puts the executable record in the root's second sector",
         [](Layout& l) {
             Directory& root = l.directories[0];
             // The junk after the zero would be an invalid record if it were read.
             root.records.insert(root.records.begin() + EXECUTABLE_RECORD, end_of_sector({5, 0xFF, 0xFF}));
             // The inserted entry shifts the executable's record by one index. It now starts at
             // offset 2048, so the pack must rewrite the root's second sector and not its first.
             l.executable = EXECUTABLE_RECORD + 1;
         },
         ""},
        {"a little-endian extent unlike its big-endian copy",
         [](Layout& l) { l.directories[0].records[README_RECORD][6] ^= 1; }, "Mismatched ISO fields"},
        {"a little-endian length unlike its big-endian copy", [](Layout& l) { l.directories[1].records[2][17] ^= 1; },
         "Mismatched ISO fields"},
        {"a \".\" record with mismatched copies", [](Layout& l) { l.directories[1].records[0][9] ^= 1; },
         "Mismatched ISO fields"},
        {"a name without a version",
         [](Layout& l) {
             l.directories[0].records[EXECUTABLE_RECORD] =
                 file("1ST_READ.BIN", OLD, std::uint32_t(old_executable().size()));
         },
         ""},
        {"two versions of the executable",
         [](Layout& l) { l.directories[0].records.push_back(file("1ST_READ.BIN;2", SPARE, 10)); },
         "Duplicate executable"},
        {"the executable's name in lower case",
         [](Layout& l) {
             // The name is compared exactly, so lower case does not match.
             l.directories[0].records[EXECUTABLE_RECORD] =
                 file("1st_read.bin;1", OLD, std::uint32_t(old_executable().size()));
         },
         "Missing executable"},
        {"the executable only in a subdirectory",
         [](Layout& l) {
             // The copy is taken before the erase. The record itself stays valid, but only one in
             // the root counts as the executable.
             l.directories[1].records.push_back(l.directories[0].records[EXECUTABLE_RECORD]);
             l.directories[0].records.erase(l.directories[0].records.begin() + EXECUTABLE_RECORD);
         },
         "Missing executable"},
        {"an old executable that is not the supported one", [](Layout& l) { l.files[0].second[2999] ^= 1; },
         "Unsupported or already patched disc"},
        {"a file over the reserved extent",
         [](Layout& l) { l.directories[0].records[README_RECORD] = file("README.TXT;1", README, 5 * SECTOR); },
         "Reserved payload extent overlaps a disc file"},
        {"a file ending exactly where the reserved extent begins",
         [](Layout& l) { l.directories[0].records[README_RECORD] = file("README.TXT;1", README + 2, 2 * SECTOR); }, ""},
        {"a file starting exactly where the reserved extent ends",
         [](Layout& l) { l.directories[0].records[README_RECORD] = file("README.TXT;1", NEW_LBA + 3, 100); }, ""},
        {"an empty file strictly inside the reserved extent",
         [](Layout& l) { l.directories[0].records[README_RECORD] = file("README.TXT;1", NEW_LBA + 1, 0); },
         "Reserved payload extent overlaps a disc file"},
        {"an empty file at the reserved extent's first sector",
         [](Layout& l) { l.directories[0].records[README_RECORD] = file("README.TXT;1", NEW_LBA, 0); }, ""},
        {"an executable of exactly three sectors before a file",
         [](Layout& l) { l.directories[0].records[README_RECORD] = file("README.TXT;1", NEW_LBA + 3, 100); }, "",
         3 * SECTOR},
        {"an executable of three sectors and one byte before a file",
         [](Layout& l) { l.directories[0].records[README_RECORD] = file("README.TXT;1", NEW_LBA + 3, 100); },
         "Reserved payload extent overlaps a disc file", 3 * SECTOR + 1},
        {"a 1ST_READ.BIN in a subdirectory over the reserved extent",
         [](Layout& l) { l.directories[1].records.push_back(file("1ST_READ.BIN;1", NEW_LBA + 2, 1)); },
         "Reserved payload extent overlaps a disc file"},
        {"a directory over the reserved extent",
         [](Layout& l) {
             // The directory's contents move along with its record, so the walk finds valid
             // records there. The extent is then both used and not blank, and the overlap is
             // reported first.
             l.directories[0].records[DATA_RECORD] = folder("DATA", NEW_LBA + 2, SECTOR);
             l.directories[1].lba = NEW_LBA + 2;
         },
         "Reserved payload extent overlaps a disc file"},
        {"a byte in the reserved extent's last sector",
         [](Layout& l) {
             // The last byte of sector 45066, beyond the 5000 bytes of the executable: the padding
             // of the final sector must be blank as well.
             l.pokes.push_back({at(NEW_LBA + 3) - 1, {1}});
         },
         "Reserved payload extent is not empty"},
        {"a byte just after the reserved extent",
         [](Layout& l) {
             l.pokes.push_back({at(NEW_LBA + 3), {1}});
         },
         ""},
        {"a subdirectory pointing back at the root",
         [](Layout& l) { l.directories[1].records.push_back(folder("UP", ROOT, 2 * SECTOR)); }, ""},
        {"two records pointing at one directory",
         [](Layout& l) { l.directories[0].records.push_back(folder("SAME", DATA, SECTOR)); }, ""},
        {"64 nested directories", [](Layout& l) { nest(l, 63); }, ""},
        {"65 nested directories", [](Layout& l) { nest(l, 64); }, "Directory tree too deep"},
        // Failures come in the walk's order: the subdirectory is walked before the root's later records.
        {"a bad record in a subdirectory before a duplicate in the root",
         [](Layout& l) {
             l.directories[1].records[2][0] = 1;
             l.directories[0].records.push_back(file("1ST_READ.BIN;2", SPARE, 10));
         },
         "Invalid directory record"},
    };
    return table;
}

// The track the pack should leave: the executable at 45064 padded with zeros,
// and only the extent and length fields of its record rewritten.
Bytes packed_image(const Built& built, const Bytes& executable) {
    Bytes expected = built.image;
    std::copy(executable.begin(), executable.end(), expected.begin() + std::ptrdiff_t(at(NEW_LBA)));
    // 5000 bytes take three sectors, which leaves 6144 - 5000 = 1144 bytes of padding; an
    // executable that fills its sectors has none.
    const std::size_t padding = core::blocks_for(executable.size(), SECTOR) * SECTOR - executable.size();
    std::fill_n(expected.begin() + std::ptrdiff_t(at(NEW_LBA) + executable.size()), padding, 0);
    // The view covers the record up to the end of its length field: the extent at 2 and the length
    // at 10, each as four little-endian bytes followed by four big-endian ones.
    const std::span<std::uint8_t> record(expected.data() + built.executable_position, 18);
    core::write_le32(record, 2, NEW_LBA);
    core::write_be32(record, 6, NEW_LBA);
    core::write_le32(record, 10, std::uint32_t(executable.size()));
    core::write_be32(record, 14, std::uint32_t(executable.size()));
    return expected;
}

// Byte-for-byte equality that reports the first difference instead of printing whole tracks.
testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
    // The sizes are compared first because std::mismatch, given only the start of `expected`,
    // would read past its end if it were shorter.
    if (actual.size() != expected.size())
        return testing::AssertionFailure() << "size " << actual.size() << ", expected " << expected.size();
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (a == actual.end()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "first difference at byte " << (a - actual.begin()) << ": " << int(*a)
                                       << ", expected " << int(*e);
}

// A folder holding one track and one patched executable, with the matching manifest. `folder` is
// declared first because both paths are built from it.
struct Scratch {
    test_kit::ScratchFolder folder;
    fs::path track = folder / "track.bin";
    fs::path executable = folder / "patched.bin";
    Json manifest;

    // Writes the executable but not the track, so a test can also run with the track missing. The
    // digest matches unless the test alters the manifest.
    explicit Scratch(const Bytes& executable_bytes) {
        platform::write_file(executable, executable_bytes);
        manifest = {{"format", 1}, {"output_sha256", core::sha256_hex(executable_bytes)}};
    }
    Json pack() const {
        // The executable is read again on each call, and the supported digest is that of
        // old_executable().
        return gdi_image::pack(track, platform::read_file(executable), manifest, core::sha256_hex(old_executable()));
    }
    std::string failure() const {
        return test_kit::failure_of([&] { pack(); });
    }
};

// Each layout, in the order of the checks it reaches: packed, or refused with
// the track left untouched.
class PackLayout : public testing::TestWithParam<Case> {};

// Builds the altered layout, packs it and compares the whole file, so that a stray write anywhere
// in the track is noticed.
TEST_P(PackLayout, IsPackedOrRefusedLeavingTheTrackUntouched) {
    const Case& c = GetParam();
    Layout layout = standard();
    c.tweak(layout);
    const Built built = build(layout);
    const Bytes executable = pattern(c.patched_size, 31);
    Scratch scratch(executable);
    platform::write_file(scratch.track, built.image);

    if (!c.failure.empty()) {
        EXPECT_EQ(scratch.failure(), c.failure);
        EXPECT_TRUE(same_bytes(platform::read_file(scratch.track), built.image))
            << "a refused track must stay untouched";
        return;
    }
    Json result;
    try {
        result = scratch.pack();
    } catch (const core::Failure& failure) {
        // FAIL returns from the test, so the checks below never see an empty result.
        FAIL() << failure.what();
    }
    EXPECT_EQ(result["bytes"], c.patched_size);
    // The offset counts from the start of the root directory and not of its sector: 106 in the
    // standard layout, 2048 for a record that opens the second sector.
    EXPECT_EQ(result["directory_offset"], built.executable_position - at(ROOT));
    EXPECT_TRUE(same_bytes(platform::read_file(scratch.track), packed_image(built, executable)));
}

INSTANTIATE_TEST_SUITE_P(InTheirOrderOfTests, PackLayout, testing::ValuesIn(cases()), test_kit::NamedByWhat());

TEST(Pack, WritesTheExecutableAndRecordThenRefusesASecondPack) {
    const Built built = build(standard());
    const Bytes executable = pattern(PATCHED_SIZE, 31);
    Scratch scratch(executable);
    platform::write_file(scratch.track, built.image);

    const Json result = scratch.pack();
    // The executable's record follows "." and ".." of 34 bytes each and DATA of 38, which puts it
    // at offset 106.
    const Json expected = {{"original_lba", OLD},
                           {"patched_lba", NEW_LBA},
                           {"bytes", PATCHED_SIZE},
                           {"directory_lba", ROOT},
                           {"directory_offset", 34 + 34 + 38},
                           {"output_sha256", core::sha256_hex(executable)},
                           {"runtime_validation", "pending cold boot"}};
    EXPECT_EQ(result.dump(), expected.dump());  // dump() keeps the key order

    const Bytes packed = platform::read_file(scratch.track);
    ASSERT_TRUE(same_bytes(packed, packed_image(built, executable)));
    // Spot checks of the layout itself, independent of packed_image.
    EXPECT_EQ(packed[at(NEW_LBA) + PATCHED_SIZE - 1], executable.back());
    // The last byte of the third sector, which belongs to the padding.
    EXPECT_EQ(packed[at(NEW_LBA) + 3 * SECTOR - 1], 0);
    const std::uint64_t record = at(ROOT) + 106;
    const Bytes fields(packed.begin() + std::ptrdiff_t(record) + 2, packed.begin() + std::ptrdiff_t(record) + 18);
    // 45064 is 0xB008 and 5000 is 0x1388, each in both byte orders.
    EXPECT_EQ(fields, (Bytes{0x08, 0xb0, 0, 0, 0, 0, 0xb0, 0x08, 0x88, 0x13, 0, 0, 0, 0, 0x13, 0x88}));

    // The record now leads to the patched executable, whose digest is not the supported one, so
    // the second pack stops before it looks at the reserved extent.
    EXPECT_EQ(scratch.failure(), "Unsupported or already patched disc");
    EXPECT_TRUE(same_bytes(platform::read_file(scratch.track), packed));
}

TEST(Pack, ChecksTheExecutableBeforeOpeningTheTrack) {
    Scratch scratch(pattern(PATCHED_SIZE, 31));
    // The track does not exist: the digest is refused before the track is looked at.
    scratch.manifest["output_sha256"] = core::sha256_hex(pattern(PATCHED_SIZE, 37));
    EXPECT_EQ(scratch.failure(), "Patched executable hash mismatch");
    // Digests are compared as lower-case text.
    std::string upper = core::sha256_hex(pattern(PATCHED_SIZE, 31));
    // std::toupper is undefined for negative values, which a plain char may hold, hence the cast.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    scratch.manifest["output_sha256"] = upper;
    EXPECT_EQ(scratch.failure(), "Patched executable hash mismatch");

    // Without the key the failure must name it, so that the user can tell which field the manifest
    // lacks.
    scratch.manifest.erase("output_sha256");
    EXPECT_NE(scratch.failure().find("\"output_sha256\""), std::string::npos) << scratch.failure();

    // Here the digest matches, so the pack gets as far as opening the track, and the message must
    // contain the path of the absent file.
    Scratch missing_track(pattern(PATCHED_SIZE, 31));
    EXPECT_NE(missing_track.failure().find(missing_track.track.string()), std::string::npos);
}

// Damaged directories end in a refusal, never in a crash or a read outside the data.
TEST(Pack, CorruptedDirectoriesAreRefusedCleanly) {
    const Built built = build(standard());
    const Bytes executable = pattern(PATCHED_SIZE, 31);
    Scratch scratch(executable);
    std::uint32_t state = 12345;
    // A linear congruential generator on 32-bit unsigned arithmetic, which wraps by definition.
    // With the fixed seed every run damages the same bytes.
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    for (int round = 0; round < 300; ++round) {
        // Each round starts from the undamaged image, so at most four bytes differ from a valid
        // track.
        Bytes image = built.image;
        // Damage the descriptor's root fields and the first sector of each directory.
        const std::uint64_t areas[] = {at(PVD) + 156, at(ROOT), at(DATA)};
        for (int k = 0; k < 4; ++k) {
            const std::uint64_t area = areas[next() % 3];
            // The root's record in the descriptor is 34 bytes long. In the directories 220 bytes
            // cover all the records and some of the zeros behind them.
            const std::uint64_t span = area == at(PVD) + 156 ? 34 : 220;
            // The value comes from the generator's higher bits, as the low bits of such a
            // generator repeat after a short period.
            image[area + next() % span] = std::uint8_t(next() >> 16);
        }
        // The file is written anew each round because a pack that succeeds changes it.
        platform::write_file(scratch.track, image);
        try {
            // Either outcome is accepted, as some damage does no harm to the pack. Only
            // core::Failure is caught, so an exception of another type fails the test.
            scratch.pack();
        } catch (const core::Failure&) {
        }
    }
}

}  // namespace
