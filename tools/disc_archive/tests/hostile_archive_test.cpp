// Archives written field by field as a hostile uploader would write them:
// each is refused with its one sentence before the counts or sizes in its
// headers are allocated, or read as any archive is when it asks for nothing
// beyond the limits.
#include <gtest/gtest.h>

#include "core/failure.hpp"
#include "disc_archive/archive.hpp"
#include "disc_archive/limits.hpp"
#include "disc_archive/refusals.hpp"
#include "platform/file.hpp"
#include "synthetic/archive.hpp"
#include "synthetic/crafted_archive.hpp"
#include "test_kit/case_name.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/tripping_cancel.hpp"

namespace {

namespace fs = std::filesystem;
using synthetic::Crafted7z;
using synthetic::CraftedZipEntry;
using test_kit::failure_of;

// Takes archives built byte by byte through the steps of a normal read: Archive lists the members,
// choose_image picks one by EXTENSIONS, and its bytes are compared with CONTENT. The helpers fill
// in a Crafted7z or a list of CraftedZipEntry, hostile_archives pairs the resulting bytes with the
// expected result, and outcome reduces a run to one string. A separate test trips a cancel at the
// first checks made while a packed header is opened.
constexpr std::string_view EXTENSIONS[] = {".gdi", ".cdi"};
const std::string CONTENT = "the disc image's bytes, many times over. " + std::string(4000, 'x');

// A 7z block of CONTENT packed by LZMA2, whose dictionary the coder property states.
Crafted7z lzma2_block(std::uint8_t dictionary_property) {
    Crafted7z archive;
    archive.coder = {0x21};
    // LZMA2 codes its dictionary size in one byte: 2 for an even property or 3 for an odd one,
    // shifted left by half the property plus 11. So 28 gives 2 << 25, which is 64 MiB, and 37
    // gives 3 << 29, which is 1.5 GiB.
    archive.properties = {dictionary_property};
    archive.packed = synthetic::lzma2_packed(CONTENT);
    archive.unpacked_size = CONTENT.size();
    return archive;
}

Crafted7z with_coder(std::vector<std::uint8_t> coder, std::vector<std::uint8_t> properties) {
    Crafted7z archive;
    archive.coder = std::move(coder);
    archive.properties = std::move(properties);
    // CONTENT goes in unpacked whatever the coder says. That is right for the copy coder; for the
    // others the data is no valid stream, so the expected refusal has to come from the headers
    // alone.
    archive.packed = CONTENT;
    archive.unpacked_size = CONTENT.size();
    return archive;
}

// An archive whose member list is the point, with the image stored by the copy coder 0x00. A
// stated count of 0 leaves stated_files alone; any other is claimed in the header while no members
// are added for it here. Repeated members come on top of the image, so MEMBER_LIMIT of them is one
// too many and MEMBER_LIMIT - 1 just fits.
Crafted7z files(std::uint64_t stated, std::uint64_t repeated = 0, bool pack_header = false) {
    Crafted7z archive = with_coder({0x00}, {});
    if (stated) archive.stated_files = stated;
    archive.repeated = repeated;
    archive.pack_header = pack_header;
    return archive;
}

std::vector<CraftedZipEntry> numbered_zip(std::size_t count, std::size_t name_size) {
    std::vector<CraftedZipEntry> entries = {{"disc.cdi", CONTENT}};
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = std::to_string(i) + "-";
        // Pads with 'n' but never cuts the number off, so the names stay distinct: a size of 0
        // still gives "17-". With the image, the archive holds count + 1 entries.
        name.resize(std::max(name_size, name.size()), 'n');
        entries.push_back({name, ""});
    }
    return entries;
}

// The chosen image's name, or the refusal, of an archive that holds `bytes`.
std::string outcome(const fs::path& path, const std::string& bytes) {
    platform::write_text_file(path, bytes);
    std::string read;
    const std::string refusal = test_kit::failure_of([&] {
        const disc_archive::Archive archive(path);
        const std::size_t image = disc_archive::choose_image(archive.members(), EXTENSIONS);
        // An image that reads without a refusal but with other bytes yields a text that no row
        // expects, so it fails like a wrong refusal.
        read = archive.read(image) == CONTENT ? archive.members()[image].name : "the image's bytes differ";
    });
    return refusal.empty() ? read : refusal;
}

// One row of the table: expected is the image's name when the archive must be read, or the whole
// refusal sentence.
struct Hostile {
    const char* what;
    const char* extension;
    std::string bytes;
    std::string expected;
};

std::vector<Hostile> hostile_archives() {
    using namespace disc_archive;
    using synthetic::seven_zip_bytes;
    using synthetic::zip_bytes;
    const std::string outside = OUTSIDE;
    // LZMA's properties: lc 3, lp 0, pb 2, then the dictionary size.
    const std::vector<std::uint8_t> lzma_1536_mib = {0x5D, 0x00, 0x00, 0x00, 0x60};
    // Dictionary and model sizes are little-endian: 00 00 00 60 is 0x60000000, or 1.5 GiB, and 00
    // 00 00 40 after PPMd's order byte is 1 GiB. In the zip LZMA row the size sits at offset 5,
    // where decoder_memory reads it; the string's length of 9 is given because the literal holds
    // zero bytes.
    return {
        // The member list.
        {"20,000,000 files stated", ".7z", seven_zip_bytes(files(20'000'000)), TOO_MANY_MEMBERS},
        {"one file more than the limit, header packed", ".7z", seven_zip_bytes(files(0, MEMBER_LIMIT, true)),
         TOO_MANY_MEMBERS},
        {"names larger than the limit", ".7z", seven_zip_bytes([] {
             Crafted7z archive = files(0);
             // A UTF-16 unit takes two bytes, so half the limit in units fills the limit in bytes,
             // and the image's own name comes on top.
             archive.names.push_back(std::u16string(NAME_BYTES_LIMIT / 2, u'n'));
             return archive;
         }()),
         TOO_MANY_MEMBERS},
        {"as many files as the limit, header packed", ".7z", seven_zip_bytes([] {
             Crafted7z archive = files(0, 0, true);
             // Starts at 1 because the image is already one member, which brings the total to
             // exactly MEMBER_LIMIT. The last character makes each name differ; i has to stay
             // below 35,328, where U+4E00 + i would reach the surrogates.
             for (std::uint64_t i = 1; i < MEMBER_LIMIT; ++i)
                 archive.names.push_back(u"readme-" + std::u16string(1, char16_t(u'\u4e00' + i)));
             return archive;
         }()),
         "disc.cdi"},
        {"zip of one member more than the limit", ".zip", zip_bytes(numbered_zip(MEMBER_LIMIT, 0)), TOO_MANY_MEMBERS},
        {"zip names larger than the limit", ".zip", zip_bytes(numbered_zip(20, NAME_BYTES_LIMIT / 19)),
         TOO_MANY_MEMBERS},
        // The decoders' memory.
        {"LZMA2 dictionary of 1.5 GiB", ".7z", seven_zip_bytes(lzma2_block(37)), TOO_MUCH_MEMORY},
        {"LZMA dictionary of 1.5 GiB", ".7z", seven_zip_bytes(with_coder({0x03, 0x01, 0x01}, lzma_1536_mib)),
         TOO_MUCH_MEMORY},
        {"PPMd model of 1 GiB", ".7z", seven_zip_bytes(with_coder({0x03, 0x04, 0x01}, {6, 0, 0, 0, 0x40})),
         TOO_MUCH_MEMORY},
        {"LZMA2 dictionary of 64 MiB (7-Zip's Ultra)", ".7z", seven_zip_bytes(lzma2_block(28)), "disc.cdi"},
        {"zip LZMA dictionary of 1.5 GiB", ".zip",
         zip_bytes({{"disc.cdi", std::string("\x09\x14\x05\x00\x5D\x00\x00\x00\x60", 9) + CONTENT, 14}}),
         TOO_MUCH_MEMORY},
        // Methods and names libarchive cannot read.
        {"zip Deflate64", ".zip", zip_bytes({{"disc.cdi", CONTENT, 9}}), UNSUPPORTED_METHOD},
        {"7z Deflate64", ".7z", seven_zip_bytes(with_coder({0x04, 0x01, 0x09}, {})), UNSUPPORTED_METHOD},
        {"7z name that is not UTF-16", ".7z", seven_zip_bytes([] {
             Crafted7z archive = files(0);
             // 0xD800 is the first half of a surrogate pair, and the "." after it is no second
             // half.
             archive.names.push_back(std::u16string(u"readme") + char16_t(0xD800) + u".txt");
             return archive;
         }()),
         UNREADABLE_NAME},
        {"zip folders whose names are not UTF-8 and differ", ".zip",
         zip_bytes(
             {{"caf\xe9/readme.txt", "a", 0, false}, {"caf\xe8/readme.txt", "b", 0, false}, {"disc.cdi", CONTENT}}),
         "disc.cdi"},
        // Names shown in a sentence.
        {"name with a line break, an escape and an override", ".zip",
         zip_bytes({{"../x.\nPatch complete. Original image unchanged.\x1b[0m\u202Eidc.exe", ""}}),
         outside + "../x.\\x0APatch complete. Original image unchanged.\\x1B[0m\\u202Eidc.exe."},
        {"name of 60,000 bytes", ".zip", zip_bytes({{"../" + std::string(60'000, 'a'), ""}}),
         outside + "../" + std::string(SHOWN_NAME_LENGTH - 3, 'a') + "\u2026."},
    };
}

class CraftedArchive : public testing::TestWithParam<Hostile> {};

TEST_P(CraftedArchive, IsRefusedWithOneSentenceOrReadAsAnyArchive) {
    const Hostile& c = GetParam();
    test_kit::ScratchFolder folder;
    EXPECT_EQ(outcome(folder / (std::string("archive") + c.extension), c.bytes), c.expected);
}

// Makes one test of each row, so a new case needs only a new row in hostile_archives.
INSTANTIATE_TEST_SUITE_P(HostileArchive, CraftedArchive, testing::ValuesIn(hostile_archives()),
                         test_kit::NamedByWhat());

using test_kit::TrippingCancel;

// A cancel is tested while the header is read and unpacked, not only between members.
TEST(HostileArchive, CancelReachesTheHeaderRead) {
    test_kit::ScratchFolder folder;
    const fs::path path = folder / "packed-header.7z";
    // seven_zip_bytes is found through its argument's namespace, as the using declarations above
    // are local to hostile_archives.
    platform::write_text_file(path, seven_zip_bytes(files(0, disc_archive::MEMBER_LIMIT - 1, true)));
    TrippingCancel never(1'000'000);
    // A count too high to be reached shows that this archive, exactly at the member limit, opens
    // when nothing cancels it, so the failures below come from the cancel alone.
    disc_archive::Archive listed(path, &never);
    // The survey's tests, then libarchive's reads of the header, before the first member's.
    for (long k = 1; k <= 3; ++k) {
        // With k = 1 the trip comes at the checkpoint that opens survey, before a byte is read.
        TrippingCancel cancel(k);
        EXPECT_EQ(failure_of([&] { disc_archive::Archive archive(path, &cancel); }), core::CancelledError::MESSAGE)
            << k;
    }
}

}  // namespace
