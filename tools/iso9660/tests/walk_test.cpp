/*
 * Builds small volumes in memory and checks walk and read_both32. MemoryTrack serves the sectors
 * and logs its reads, put_volume and directory supply their contents, and Log turns the visitor's
 * calls into lines to compare. One test pins the order of reports and reads; the parameterized one
 * alters a three-level volume case by case and walks it under two sets of rules.
 */
#include "iso9660/walk.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "iso9660/layout.hpp"
#include "test_kit/case_name.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/iso_record.hpp"

namespace {

using core::Bytes;
using namespace iso9660;

constexpr std::int64_t TRACK = 45000;
// An absolute LBA, as extents are: 20 sectors after the track's start, clear of the descriptor at
// 45016.
constexpr std::uint32_t ROOT = 45020;

// Sectors held in memory; every read is logged as {lba, size}, and a read of a
// sector that was never put fails.
class MemoryTrack final : public SectorReader {
public:
    Bytes read(std::int64_t lba, std::int64_t size) override {
        reads.push_back({lba, size});
        Bytes data;
        for (std::int64_t at = 0; at < size; at += std::int64_t(SECTOR)) {
            const auto found = sectors.find(lba + at / std::int64_t(SECTOR));
            // Failing here rather than giving zeros exposes a read that strays to a sector no test
            // put.
            if (found == sectors.end()) throw core::Failure("unreadable");
            data.insert(data.end(), found->second.begin(), found->second.end());
        }
        data.resize(std::size_t(size));
        return data;
    }

    // Stores `data` from `lba` on, zero-filled to whole sectors.
    void put(std::uint32_t lba, Bytes data) {
        data.resize(core::blocks_for(data.size(), SECTOR) * SECTOR, 0);
        for (std::size_t at = 0; at < data.size(); at += SECTOR, ++lba)
            sectors[lba] = Bytes(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + SECTOR));
    }

    std::map<std::int64_t, Bytes> sectors;
    std::vector<std::pair<std::int64_t, std::int64_t>> reads;
};

using test_kit::iso_record;

Bytes folder(const std::string& name, std::uint32_t lba, std::uint32_t size = SECTOR) {
    return iso_record(name, lba, size, true);
}

// A directory's records from its start, "." and ".." first; a record that
// would cross a sector's end starts the next sector.
Bytes directory(std::uint32_t self, std::uint32_t parent, const std::vector<Bytes>& records) {
    // The name is built by count, as a literal "\0" would convert to an empty string. Both records
    // state one sector even for a longer root; the walk passes over them without using the size.
    Bytes data = folder(std::string(1, char(NAME_SELF)), self);
    const Bytes up = folder(std::string(1, char(NAME_PARENT)), parent);
    data.insert(data.end(), up.begin(), up.end());
    for (const Bytes& r : records) {
        // A record may end exactly at the sector's end; otherwise zeros fill the rest, which the
        // walk takes as the end of that sector's records.
        if (data.size() % SECTOR + r.size() > SECTOR) data.resize(core::blocks_for(data.size(), SECTOR) * SECTOR, 0);
        data.insert(data.end(), r.begin(), r.end());
    }
    return data;
}

// Fills in only the fields that the walk reads. A second call replaces the whole descriptor
// sector, which the cases with another root size rely on.
void put_volume(MemoryTrack& track, std::uint32_t root_size) {
    Bytes pvd(SECTOR, 0);
    std::copy(PRIMARY_SIGNATURE.begin(), PRIMARY_SIGNATURE.end(), pvd.begin());
    core::write_both32(pvd, PVD_ROOT_EXTENT, ROOT);
    core::write_both32(pvd, PVD_ROOT_SIZE, root_size);
    track.put(std::uint32_t(TRACK + DESCRIPTOR_LBA), pvd);
}

// Writes down what the walk reports, one line a call.
class Log final : public Visitor {
public:
    void directory(std::uint32_t lba, std::uint32_t size) override {
        lines.push_back("dir " + std::to_string(lba) + " " + std::to_string(size));
    }
    void file(const Record& r) override {
        // Gives, for example, "file B.BIN 45110 2048 at 45030+68 40": name, extent, size,
        // directory and offset, record length. The name is copied because the record's views end
        // with the call.
        lines.push_back((r.in_root ? "root " : "file ") + std::string(r.name) + " " + std::to_string(r.extent) + " " +
                        std::to_string(r.size) + " at " + std::to_string(r.directory) + "+" + std::to_string(r.offset) +
                        " " + std::to_string(r.bytes.size()));
    }
    std::vector<std::string> lines;
};

// Rules here still means iso9660::Rules. The test fixture of that name further down hides it from
// there on, so both constants must stay above the fixture. max_depth keeps its default of 0, so
// depth is unbounded.
constexpr Rules STRICT = {
    .not_a_volume = "no volume",
    .mismatched_fields = "mismatch",
    .bad_directory_size = "bad size",
    .bad_record = "bad record",
    .refuse_empty_directory = true,
    .refuse_long_name = true,
};
constexpr Rules LENIENT = {
    .not_a_volume = "no volume",
    .mismatched_fields = "mismatch",
    .bad_directory_size = "bad size",
    .bad_record = "bad record",
    .too_deep = "too deep",
    .check_root_copies = false,
    .max_depth = 3,
};

using test_kit::failure_of;

TEST(Iso9660, BothEndianFieldsMustAgree) {
    Bytes field(2 + BOTH32_BYTES, 0);
    // Four different bytes at an offset other than 0, so a wrong byte order or a dropped offset
    // would show.
    core::write_both32(field, 2, 0x12345678);
    EXPECT_EQ(read_both32(field, 2, "mismatch"), 0x12345678u);
    for (std::size_t flipped = 2; flipped < field.size(); ++flipped) {
        Bytes bad = field;
        bad[flipped] ^= 0x40;
        EXPECT_EQ(failure_of([&] { read_both32(bad, 2, "The copies differ."); }), "The copies differ.") << flipped;
    }
}

// The root spans two sectors and holds a subdirectory whose ".." and a further
// record lead back to the root: each directory is walked once, depth first.
TEST(Iso9660, WalksDepthFirstInRecordOrderAndReReadsOnlyTheSectorItReturnsTo) {
    MemoryTrack track;
    put_volume(track, 2 * SECTOR);
    std::vector<Bytes> root_records = {iso_record("A.BIN;1", 45100, 10), folder("SUB", 45030)};
    // Filler enough to push the last record into the root's second sector.
    for (int i = 0; i < 43; ++i) root_records.push_back(iso_record("PAD" + std::to_string(i) + ".BIN;1", 45200, 0));
    // The records before it end at 68 + 40 + 36 + 43 * 44 = 2036, so its 42 bytes do not fit in
    // the first sector.
    root_records.push_back(iso_record("NOVERSION", 45300, 4097));
    track.put(ROOT, directory(ROOT, ROOT, root_records));
    track.put(45030, directory(45030, ROOT, {iso_record("B.BIN;2", 45110, 2048), folder("BACK", ROOT, 2 * SECTOR)}));

    Log log;
    walk(track, TRACK, STRICT, log);
    // Two directories, A.BIN, B.BIN, 43 fillers and NOVERSION make 48; BACK adds none.
    ASSERT_EQ(log.lines.size(), 48u);
    EXPECT_EQ(log.lines[0], "dir 45020 4096");
    EXPECT_EQ(log.lines[1], "root A.BIN 45100 10 at 45020+68 40");
    EXPECT_EQ(log.lines[2], "dir 45030 2048");
    EXPECT_EQ(log.lines[3], "file B.BIN 45110 2048 at 45030+68 40");
    EXPECT_EQ(log.lines[4], "root PAD0.BIN 45200 0 at 45020+144 44");
    EXPECT_EQ(log.lines[47], "root NOVERSION 45300 4097 at 45020+2048 42");

    // The descriptor, the root whole, the subdirectory whole; back in the root,
    // the first sector again, then the second one as the walk reaches it.
    const std::vector<std::pair<std::int64_t, std::int64_t>> reads = {
        {TRACK + DESCRIPTOR_LBA, 2048}, {ROOT, 4096}, {45030, 2048}, {ROOT, 2048}, {ROOT + 1, 2048}};
    // An exact match also shows that no file's extent is read and that BACK causes no second walk
    // of the root.
    EXPECT_EQ(track.reads, reads);
}

struct RuleCase {
    const char* what;
    std::function<void(MemoryTrack&)> tweak;
    const char* strict;
    const char* lenient;
};

// Sets one byte of a sector.
std::function<void(MemoryTrack&)> poke(std::uint32_t lba, std::size_t at, std::uint8_t value) {
    // The sector must have been put already: operator[] would otherwise add an empty one, and the
    // index would lie outside it.
    return [=](MemoryTrack& t) { t.sectors[lba][at] = value; };
}

constexpr std::uint32_t PVD = std::uint32_t(TRACK + DESCRIPTOR_LBA);

// Offset 68 is the first record after "." and "..", 34 bytes each. The oversized root must be
// refused before it is read, or its missing sectors would give "unreadable" instead.
const std::vector<RuleCase> rule_cases = {
    {"a standard volume", [](MemoryTrack&) {}, "", ""},
    {"no descriptor signature", poke(PVD, DESCRIPTOR_VERSION, 2), "no volume", "no volume"},
    {"the root size's big-endian copy differs", poke(PVD, PVD_ROOT_SIZE + BIG_ENDIAN_COPY, 9), "mismatch", ""},
    {"an empty root", [](MemoryTrack& t) { put_volume(t, 0); }, "bad size", ""},
    {"a root of 1 MiB and one byte", [](MemoryTrack& t) { put_volume(t, MAX_DIRECTORY_SIZE + 1); }, "bad size",
     "bad size"},
    {"a name longer than its record", poke(ROOT, 68 + RECORD_NAME_LENGTH, 20), "bad record", ""},
    {"a record of 33 bytes", poke(ROOT, 68, 33), "bad record", "bad record"},
    {"a \".\" whose extent copies differ", poke(ROOT, RECORD_EXTENT + BIG_ENDIAN_COPY, 1), "mismatch", "mismatch"},
    {"a directory below the deepest allowed",
     [](MemoryTrack& t) {
         // The volume is already three levels deep, the limit of LENIENT; the directory at 45032
         // becomes the fourth.
         t.put(45031, directory(45031, 45030, {folder("D", 45032)}));
         t.put(45032, directory(45032, 45031, {}));
     },
     "", "too deep"},
    {"an unreadable subdirectory", [](MemoryTrack& t) { t.sectors.erase(45030); }, "unreadable", "unreadable"},
};

// Where the two tools differ, each rule decides alone; every other check is shared.
class Rules : public testing::TestWithParam<RuleCase> {};

TEST_P(Rules, DecideWhatEachCallerRefuses) {
    const RuleCase& c = GetParam();
    MemoryTrack track;
    put_volume(track, SECTOR);
    track.put(ROOT, directory(ROOT, ROOT, {iso_record("A.BIN;1", 45100, 10), folder("SUB", 45030)}));
    track.put(45030, directory(45030, ROOT, {folder("D", 45031)}));
    track.put(45031, directory(45031, 45030, {}));
    c.tweak(track);
    Log log;
    // Each walk keeps its own set of visited extents, so both can use one track. The log gathers
    // lines from both and is not compared here.
    EXPECT_EQ(failure_of([&] { walk(track, TRACK, STRICT, log); }), c.strict);
    EXPECT_EQ(failure_of([&] { walk(track, TRACK, LENIENT, log); }), c.lenient);
}

INSTANTIATE_TEST_SUITE_P(Iso9660, Rules, testing::ValuesIn(rule_cases), test_kit::NamedByWhat());

}  // namespace
