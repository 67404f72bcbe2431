// The peak resident memory of reading the largest hostile archives, each in a
// process of its own, against its limit: a refusal costs no more than any
// check's base, and an accepted archive that asks for the largest decoder
// memory allowed (7-Zip's Ultra dictionary) costs that base plus
// DECODER_MEMORY_LIMIT. Prints one line per figure: value, limit, verdict.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/in_child.hpp"
#include "common/measure.hpp"
#include "core/failure.hpp"
#include "disc_archive/archive.hpp"
#include "disc_archive/limits.hpp"
#include "disc_archive/refusals.hpp"
#include "platform/file.hpp"
#include "synthetic/crafted_archive.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using disc_archive::MIB;

// The resident memory of a check with nothing to decode, as the GDI and CDI benchmarks allow it.
constexpr double BASE_LIMIT_MIB = 64;
constexpr std::string_view EXTENSIONS[] = {".gdi", ".cdi"};
constexpr std::uint64_t ULTRA_CONTENT = 256 * MIB;  // more than the dictionary, so all of it is used
constexpr std::uint8_t LZMA2_64_MIB_PROPERTY = 28;
constexpr std::uint8_t LZMA2_1536_MIB_PROPERTY = 37;

struct Case {
    std::string what;
    fs::path archive;
    std::string expected;  // the refusal, or "" for an archive that is read
    double limit_mib;
};

// Lists the archive, chooses its image and, when it is accepted, extracts it.
void read_archive(const Case& c, const fs::path& out) {
    std::string outcome;
    try {
        const disc_archive::Archive archive(c.archive);
        const std::size_t image = disc_archive::choose_image(archive.members(), EXTENSIONS);
        const disc_archive::Target target[] = {{image, out, ""}};
        archive.extract(target);
    } catch (const core::Failure& refusal) {
        outcome = refusal.what();
    }
    if (outcome != c.expected) throw std::runtime_error("unexpected outcome: " + outcome);
}

}  // namespace

int main() {
    try {
        test_kit::ScratchFolder scratch("dudedozezo-bench-archive-");
        std::vector<Case> cases;

        // Each archive is written by a process of its own, so that the memory
        // of writing it is not resident in the processes that read it.
        const auto write = [&](const std::string& name, const std::function<std::string()>& bytes) {
            bench::in_child("writing " + name, [&] { platform::write_text_file(scratch / name, bytes()); });
            return scratch / name;
        };
        // 20,000,000 files named "a" in a packed header of a few kilobytes.
        cases.push_back({"7z listing 20,000,000 files",
                         write("names.7z",
                               [] {
                                   synthetic::Crafted7z names;
                                   names.names = {};
                                   names.repeated = 20'000'000;
                                   names.pack_header = true;
                                   return synthetic::seven_zip_bytes(names);
                               }),
                         disc_archive::TOO_MANY_MEMBERS, BASE_LIMIT_MIB});
        cases.push_back({"zip of 1,000,000 members",
                         write("members.zip",
                               [] {
                                   std::vector<synthetic::CraftedZipEntry> entries(1'000'000);
                                   for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = std::to_string(i);
                                   return synthetic::zip_bytes(entries);
                               }),
                         disc_archive::TOO_MANY_MEMBERS, BASE_LIMIT_MIB});
        // 256 MiB of zeros packed with LZMA2, stated to need a 1.5 GiB dictionary, or Ultra's 64 MiB.
        const auto zeros = [](std::uint8_t property) {
            synthetic::Crafted7z archive;
            archive.coder = {0x21};
            archive.properties = {property};
            archive.packed = synthetic::lzma2_packed(std::string(ULTRA_CONTENT, '\0'));
            archive.unpacked_size = ULTRA_CONTENT;
            return synthetic::seven_zip_bytes(archive);
        };
        cases.push_back({"7z with a 1.5 GiB LZMA2 dictionary",
                         write("dictionary.7z", [&] { return zeros(LZMA2_1536_MIB_PROPERTY); }),
                         disc_archive::TOO_MUCH_MEMORY, BASE_LIMIT_MIB});
        cases.push_back({"7z with Ultra's 64 MiB dictionary, extracted",
                         write("ultra.7z", [&] { return zeros(LZMA2_64_MIB_PROPERTY); }), "",
                         BASE_LIMIT_MIB + double(disc_archive::DECODER_MEMORY_LIMIT / MIB)});

        std::printf("%-52s %12s %-7s %s\n", "# figure", "value", "unit", "limit");
        bool all = true;
        int n = 0;
        for (const Case& c : cases) {
            const fs::path out = scratch / ("out" + std::to_string(n++));
            const bench::Run run = bench::in_child(c.what, [&] { read_archive(c, out); });
            all &= bench::figure("peak resident set: " + c.what, run.peak_bytes / double(MIB), c.limit_mib, "MiB");
        }
        return all ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
