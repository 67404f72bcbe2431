/*
 * Tests Disc and executable() on sparse crafted images, in which each test writes just the sectors
 * it needs. Sector tests compare what Disc returns with the bytes that CraftedImage reads from the
 * file by itself. Directory tests build records by hand, at times with single bytes damaged, and
 * compare the whole listing or the exact failure message. Expected LBAs and offsets are mostly
 * written as plain numbers, so a change to the layout constants shows up here.
 */
#include "cdi_image/disc.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "core/failure.hpp"
#include "crafted_image.hpp"
#include "sector_check.hpp"
#include "test_kit/case_name.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/pattern.hpp"
#include "test_kit/system.hpp"

namespace {

using cdi_image::Disc;
using cdi_image::Extent;
using cdi_image::RootRecord;
using core::Bytes;
using crafted::CraftedImage;
using crafted::file;
using crafted::folder;
using crafted::OpenDisc;
using crafted::ROOT_LBA;
using test_kit::failure_of;
using test_kit::pattern;
namespace fs = std::filesystem;

// Gives the message of the failed walk, or an empty string when the walk succeeds, so one
// comparison serves both outcomes.
std::string directory_failure(const CraftedImage& image) {
    OpenDisc open(image.path());
    return failure_of([&] { open.disc.directory(); });
}

TEST(CdiDisc, SectorsAreReadWithinTheDataTrackOnly) {
    CraftedImage image;
    image.put(cdi_image::BASE, pattern(2048, 1));
    image.put(45020, pattern(4096, 2));
    // 354,527 is the last LBA of the track: 45,000 + 309,528 - 1.
    image.put(354527, pattern(2048, 3));
    OpenDisc open(image.path());
    Disc& disc = open.disc;

    EXPECT_EQ(disc.raw(354527), image.raw_at(354527));
    EXPECT_EQ(disc.raw(cdi_image::BASE), image.raw_at(cdi_image::BASE));
    for (std::int64_t lba : {44999, 354528, -1})
        EXPECT_EQ(failure_of([&] { disc.raw(lba); }), "CDI extent outside data track.") << lba;

    // One byte more than a sector, so the second sector must be read and then cut down to its
    // first byte.
    const Bytes two = disc.read(45020, 2049);
    ASSERT_EQ(two.size(), 2049u);
    EXPECT_TRUE(std::equal(two.begin(), two.end(), pattern(4096, 2).begin()));
    // An empty read touches no sector, so even the LBA one past the end is accepted.
    EXPECT_EQ(disc.read(354528, 0), Bytes());
    EXPECT_EQ(failure_of([&] { disc.read(354527, 2049); }), "Invalid CDI extent size.");
    EXPECT_EQ(failure_of([&] { disc.read(45020, -1); }), "Invalid CDI extent size.");
    // The size check looks at the end of the track alone; an LBA before its start is refused by
    // raw() on the first sector, hence the other message.
    EXPECT_EQ(failure_of([&] { disc.read(44999, 10); }), "CDI extent outside data track.");
}

TEST(CdiDisc, OnlyForm1SectorsAreRead) {
    CraftedImage image;
    Bytes differing(cdi_image::SECTOR, 0);
    // The subheader is stored twice, in bytes 0 to 3 and 4 to 7. Changing byte 5 makes it differ
    // from its twin, byte 1.
    differing[5] = 1;
    image.put_raw(45100, differing);
    Bytes form2(cdi_image::SECTOR, 0);
    // Bit 0x20 of the submode byte marks Form 2. It is set in both copies, so the form is the
    // reason for the refusal and not a mismatch.
    form2[2] = form2[6] = 0x20;
    image.put_raw(45101, form2);
    OpenDisc open(image.path());
    Disc& disc = open.disc;
    for (std::int64_t lba : {45100, 45101})
        EXPECT_EQ(failure_of([&] { disc.raw(lba); }), "Invalid CDI data sector.") << lba;
    // A stored EDC or ECC that does not match plays no part in reading.
    Bytes stale = disc.raw(45102);
    stale[cd_sector::EDC_OFFSET] = 0x77;
    // Goes through a second handle while the Disc above is open; the next read must see the new
    // bytes, as Disc caches no sector.
    image.put_raw(45102, stale);
    EXPECT_EQ(disc.raw(45102), stale);

    // A file that ends inside the data track gives a short read.
    std::filesystem::resize_file(image.path(), crafted::offset_of(45200) + 100);
    OpenDisc shorter(image.path());
    EXPECT_EQ(failure_of([&] { shorter.disc.raw(45200); }), "Invalid CDI data sector.");
}

TEST(CdiDisc, WriteRegeneratesCodesAndKeepsTheSubheader) {
    CraftedImage image;
    Bytes raw(cdi_image::SECTOR, 0);
    // The four values differ from each other and from zero, so a subheader that was cleared or
    // reordered by the write would be noticed.
    const std::uint8_t subheader[4] = {1, 2, 0x09, 4};
    std::copy(subheader, subheader + 4, raw.begin());
    std::copy(subheader, subheader + 4, raw.begin() + 4);
    image.put_raw(45300, raw);  // codes stale on purpose
    // The fingerprint also reacts to a write that stores the same bytes again, so it shows that
    // the refused calls below wrote nothing at all.
    const std::string before = image.fingerprint();
    {
        // The inner scope closes the writable file before the fingerprint is taken again.
        OpenDisc open(image.path(), platform::File::Mode::read_write);
        Disc& disc = open.disc;
        for (std::size_t size : {2047u, 2049u})
            EXPECT_EQ(failure_of([&] { disc.write(45300, Bytes(size, 1)); }), "Expected one complete ISO sector.");
        EXPECT_EQ(failure_of([&] { disc.write(354528, Bytes(2048, 1)); }), "CDI extent outside data track.");
    }
    EXPECT_EQ(image.fingerprint(), before);

    OpenDisc open(image.path(), platform::File::Mode::read_write);
    Disc& disc = open.disc;
    disc.write(45300, pattern(2048, 9));
    const Bytes written = image.raw_at(45300);
    // Being its own repaired form shows only that the sector agrees with repair(), which write()
    // itself used; the syndromes are therefore checked as well.
    EXPECT_EQ(cd_sector::repair(written), written);
    EXPECT_EQ(sector_check::syndrome_failures(written), "");
    // The first eight bytes are both copies of the subheader.
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 8, written.begin()));
    EXPECT_EQ(disc.read(45300, 2048), pattern(2048, 9));
}

// A failure of the file itself is worded by the file layer with the system's
// reason and the file's name; a write that the device drops fails its read back.
TEST(CdiDisc, FileFailuresAreNamedAndDroppedWritesCaught) {
    struct Case {
        const char* what;
        fs::path path;
        platform::File::Mode mode;
        std::function<void(Disc&)> run;
        std::string message;  // the start of the message when it ends with the system's reason
    };
    CraftedImage image;
    const fs::path write_only = image.scratch("write-only.cdi");
    // The LBA lies inside the track, so the range check passes and the failure comes from the
    // file.
    const auto read = [](Disc& disc) { disc.raw(45300); };
    // write() reads the sector before storing it. On a file open for reading that step succeeds,
    // so the message must come from the write.
    const auto write = [](Disc& disc) { disc.write(45300, pattern(2048, 1)); };
    const std::vector<Case> cases = {
        {"reading a file open for writing only", write_only, platform::File::Mode::create_new, read,
         "Cannot read " + write_only.string() + ": "},
        {"writing a file open for reading only", image.path(), platform::File::Mode::read, write,
         "Cannot write " + image.path().string() + ": "},
#ifndef _WIN32
        // Reads as zero sectors, which are Form 1 sectors, and swallows every
        // write; Windows has no such device (its NUL reads as empty).
        {"writing /dev/zero", "/dev/zero", platform::File::Mode::read_write, write, "CDI sector readback failed."},
#endif
    };
    for (const Case& c : cases) {
        OpenDisc open(c.path, c.mode);
        const std::string message = failure_of([&] { c.run(open.disc); });
        // The system's reason varies by platform, so only the text around it is fixed: the
        // expected start, at least one character of reason, and a closing period.
        if (c.message.ends_with(": "))
            EXPECT_TRUE(message.starts_with(c.message) && message.size() > c.message.size() + 1 &&
                        message.ends_with("."))
                << c.what << ": " << message;
        else
            EXPECT_EQ(message, c.message) << c.what;
    }
}

TEST(CdiDisc, DirectoryListsRootRecordsAndEveryExtentDepthFirst) {
    CraftedImage image;
    // Root over two sectors; its second sector starts after a zero length byte mid-sector.
    std::vector<synthetic::Entry> first = crafted::dots(ROOT_LBA, 4096, ROOT_LBA, 4096);
    // The "." and ".." records take 34 bytes each, so this one starts at offset 68, as the
    // expected record below says.
    first.push_back(file("1ST_READ.BIN;1", 45100, 5000));
    first.push_back(folder("DATA", 45030));
    Bytes root = synthetic::directory_data(first, 2);
    // Built as a directory sector of its own and copied over the second half of the root, because
    // one call would pack these records directly behind the first ones.
    const Bytes later = synthetic::directory_data(
        {file("DUMMY.DAT;1", 45200, 40960), folder("EMPTY", 45040), file("NOVERSION", 45300, 0)}, 1);
    std::copy(later.begin(), later.end(), root.begin() + 2048);
    // Garbage after the zero length byte must not be read.
    root[600] = 0;
    root[601] = 0x21;
    image.volume(4096);
    image.put(ROOT_LBA, root);
    // DATA holds a file, a subdirectory and a record leading back to the root.
    std::vector<synthetic::Entry> data = crafted::dots(45030, 2048, ROOT_LBA, 4096);
    data.push_back(file("A.BIN;1", 45400, 2049));
    // This directory must still be walked, so directories already visited cannot be told apart by
    // name.
    data.push_back(folder("DATA", 45031));  // same name as its parent
    // Without a check for visited directories this record would make the walk go round forever.
    // The root appears just once in the expected extents.
    data.push_back(folder("ROOTAGAIN", ROOT_LBA, 4096));
    image.directory(45030, data);
    std::vector<synthetic::Entry> inner = crafted::dots(45031, 2048, 45030, 2048);
    inner.push_back(file("A.BIN;1", 45410, 10));
    inner.push_back(file("1ST_READ.BIN;1", 45420, 10));  // not a root file
    image.directory(45031, inner);
    image.directory(45040, crafted::dots(45040, 2048, ROOT_LBA, 4096));

    OpenDisc open(image.path());
    const cdi_image::Directory tree = open.disc.directory();
    // DUMMY.DAT;1 has a record of 33 + 11 = 44 bytes and EMPTY one of 33 + 5 = 38, which puts
    // NOVERSION at offset 82 of the second sector.
    const std::map<std::string, RootRecord> records = {
        {"1ST_READ.BIN", {45100, 5000, ROOT_LBA, 68}},
        {"DUMMY.DAT", {45200, 40960, ROOT_LBA + 1, 0}},
        {"NOVERSION", {45300, 0, ROOT_LBA + 1, 44 + 38}},
    };
    EXPECT_EQ(tree.records, records);
    // Ends are rounded up to whole sectors: 5,000 bytes at 45100 end at 45103, and 2,049 bytes at
    // 45400 end at 45402. The empty file keeps a range with equal ends. The contents of DATA come
    // before DUMMY.DAT because a directory is walked as soon as its record is met.
    const std::vector<Extent> extents = {
        {ROOT_LBA, ROOT_LBA + 2, "directory"}, {45100, 45103, "1ST_READ.BIN"},
        {45030, 45031, "directory"},           {45400, 45402, "A.BIN"},
        {45031, 45032, "directory"},           {45410, 45411, "A.BIN"},
        {45420, 45421, "1ST_READ.BIN"},        {45200, 45220, "DUMMY.DAT"},
        {45040, 45041, "directory"},           {45300, 45300, "NOVERSION"},
    };
    EXPECT_EQ(tree.extents, extents);
}

// The version suffix is dropped, so both entries are called A.BIN. Only files enter the record
// map, so the directory does not count as a duplicate.
TEST(CdiDisc, RootFileAndRootSubdirectoryMayShareAName) {
    CraftedImage image;
    image.root({folder("A.BIN", 45030), file("A.BIN;1", 45100, 10)});
    image.directory(45030, crafted::dots(45030, 2048, ROOT_LBA, 2048));
    OpenDisc open(image.path());
    EXPECT_EQ(open.disc.directory().records.at("A.BIN").extent_lba, 45100u);
}

// One malformed root record (bytes patched into a valid root) per case.
struct RecordCase {
    const char* what;
    std::size_t at;  // offset in the root's bytes
    Bytes bytes;
    const char* message;
    // The size that the volume descriptor declares. Two full sectors are written whatever it says.
    std::uint32_t root_size = 4096;
};

// Each placed in a root of two sectors, over what is there.
std::vector<RecordCase> malformed_root_records() {
    Bytes short_record(34, 0);
    // One byte too short: 33 fixed bytes plus an identifier of at least one character make 34.
    short_record[0] = 33;
    Bytes crossing = synthetic::directory_record(file("CROSS.BIN;1", 45100, 10));
    Bytes long_name = synthetic::directory_record(file("NAME.BIN;1", 45100, 10));
    // Byte 32 holds the identifier's length and the identifier starts at byte 33. The record is 44
    // bytes long, so a length of 12 ends at 45, one byte past the record.
    long_name[32] = std::uint8_t(long_name[0] - 32);
    Bytes extent_mismatch = synthetic::directory_record(file("E.BIN;1", 45100, 10));
    // The extent is stored little-endian in bytes 2 to 5 and big-endian in bytes 6 to 9; this
    // changes the lowest byte of the second copy.
    extent_mismatch[9] ^= 1;
    Bytes size_mismatch = synthetic::directory_record(file("S.BIN;1", 45100, 10));
    // Byte 10 is the lowest byte of the little-endian size, so here the first copy is the changed
    // one.
    size_mismatch[10] ^= 1;
    Bytes both_versions = synthetic::directory_record(file("A.BIN;1", 45100, 10));
    const Bytes second = synthetic::directory_record(file("A.BIN;2", 45101, 10));
    // The second record follows directly, at offset 68 + 40 = 108. Without their versions both
    // names give the key A.BIN.
    both_versions.insert(both_versions.end(), second.begin(), second.end());
    return {
        {"length 33", 68, short_record, "Malformed ISO directory record."},
        {"crossing a sector", 2048 - 20, crossing, "Malformed ISO directory record."},
        {"name past its end", 68, long_name, "Malformed ISO directory record."},
        {"cut off by the directory's end", 2048, crossing, "Malformed ISO directory record.", 2048 + 30},
        {"extent copies differ", 68, extent_mismatch, "Mismatched ISO fields."},
        {"size copies differ", 68, size_mismatch, "Mismatched ISO fields."},
        {"A.BIN;1 and A.BIN;2", 68, both_versions, "Duplicate ISO filename."},
    };
}

class MalformedRootRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(MalformedRootRecord, IsRefused) {
    const RecordCase& c = GetParam();
    CraftedImage image;
    Bytes root = synthetic::directory_data(crafted::dots(ROOT_LBA, 4096, ROOT_LBA, 4096), 2);
    // Offset 68 is the first byte after the "." and ".." records, so a case placed there is the
    // next record the walk meets.
    std::copy(c.bytes.begin(), c.bytes.end(), root.begin() + std::ptrdiff_t(c.at));
    image.volume(c.root_size);
    image.put(ROOT_LBA, root);
    EXPECT_EQ(directory_failure(image), c.message);
}

INSTANTIATE_TEST_SUITE_P(CdiDisc, MalformedRootRecord, testing::ValuesIn(malformed_root_records()),
                         test_kit::NamedByWhat());

TEST(CdiDisc, VolumeDescriptorAndDirectorySizesAreChecked) {
    struct SizeCase {
        std::uint32_t root_size;
        const char* message;
    };
    // 1,048,576 bytes, or 512 sectors, is the largest size accepted. Just the first of these
    // sectors is written; the others read as zeros and hold no records.
    for (const SizeCase& c : {SizeCase{0, "Invalid directory size."}, SizeCase{1'048'577, "Invalid directory size."},
                              SizeCase{1'048'576, ""}}) {
        CraftedImage image;
        image.root({});
        // Replaces the descriptor that root() wrote, so the declared size no longer follows from
        // the directory's real length.
        image.volume(c.root_size);
        EXPECT_EQ(directory_failure(image), c.message) << c.root_size;
    }
    {
        CraftedImage image;
        image.root({});
        Bytes pvd = synthetic::primary_volume_descriptor(ROOT_LBA, 2048, cdi_image::END);
        // The root's record starts at byte 156 of the descriptor, which puts the big-endian size
        // at 156 + 14 = 170. Flipping its lowest bit turns 2,048 into 2,049.
        pvd[170 + 3] ^= 1;  // big-endian copy of the root size
        image.put(cdi_image::PVD_LBA, pvd);
        EXPECT_EQ(directory_failure(image), "Mismatched ISO fields.");
        // Breaks the "CD001" identifier while the size mismatch is still there, so the identifier
        // has to be checked before the fields.
        pvd[1] = 'X';
        image.put(cdi_image::PVD_LBA, pvd);
        EXPECT_EQ(directory_failure(image), "Missing CDI ISO volume.");
    }
    {
        CraftedImage image;
        // The size limits hold for subdirectories too, not just for the root named in the
        // descriptor.
        image.root({folder("HUGE", 45030, 0)});
        EXPECT_EQ(directory_failure(image), "Invalid directory size.");
    }
}

// Runs on the small stack. Failures are turned into text here, because an exception leaving a
// thread function would end the program. The string is allocated on the heap and the thread that
// joins takes ownership of it.
void* walk_in_thread(void* argument) {
    auto* image = static_cast<CraftedImage*>(argument);
    OpenDisc open(image->path());
    return new std::string(failure_of([&] {
        const auto tree = open.disc.directory();
        // The root, 3,000 nested directories and one file make 3,002 extents, with the file met
        // last.
        if (tree.extents.size() != 3002 || tree.extents.back().name != "LEAF.BIN") throw core::Failure("wrong walk");
    }));
}

TEST(CdiDisc, DeepDirectoryChainsDoNotExhaustTheStack) {
    CraftedImage image;
    constexpr std::uint32_t DEPTH = 3000;
    image.root({folder("D", 45100)});
    // Each level is one sector holding one entry, at LBAs 45100 to 48099; the leaf at 50000 lies
    // clear of them.
    for (std::uint32_t level = 0; level < DEPTH; ++level) {
        const std::uint32_t lba = 45100 + level;
        std::vector<synthetic::Entry> entries = crafted::dots(lba, 2048, level ? lba - 1 : ROOT_LBA, 2048);
        entries.push_back(level + 1 < DEPTH ? folder("D", lba + 1) : file("LEAF.BIN;1", 50000, 1));
        image.directory(lba, entries);
    }
    // A small stack that a walk recursing once per level would overflow.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 256 KiB over 3,000 levels leaves about 87 bytes per level, too little for a call frame with
    // its locals. The standard thread class has no way to set this size, hence pthreads.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, walk_in_thread, &image), 0);
    void* result = nullptr;
    pthread_join(thread, &result);
    pthread_attr_destroy(&attributes);
    // Takes over the string allocated in the thread, so it is freed even if the check fails.
    std::unique_ptr<std::string> message(static_cast<std::string*>(result));
    EXPECT_EQ(*message, "");
}

TEST(CdiDisc, ExecutableIsReadFromTheRootAndItsAbsenceNamed) {
    CraftedImage image;
    image.root({file("1ST_READ.BIN;1", 45100, 3000)});
    image.put(45100, pattern(3000, 5));
    // The file fills two sectors, 4,096 bytes, and must come back cut to the 3,000 bytes its
    // record gives.
    EXPECT_EQ(cdi_image::executable(image.path()), pattern(3000, 5));

    CraftedImage without;
    without.root({file("OTHER.BIN;1", 45100, 3000)});
    EXPECT_EQ(failure_of([&] { cdi_image::executable(without.path()); }),
              "The CDI image has no 1ST_READ.BIN in its root directory.");
    // Nothing creates this file, so the failure comes from opening it and not from the directory
    // lookup.
    EXPECT_EQ(failure_of([&] { cdi_image::executable(without.scratch("missing.cdi")); }),
              "Cannot open " + without.scratch("missing.cdi").string() + ": " +
                  test_kit::missing_reason(without.scratch("missing.cdi")) + ".");
}

}  // namespace
