// Measures a player's path from a CHD: the check and then the patch of the
// synthetic GDI release kept as a CHD, against extracting it with the CHD tool
// and then the work that no implementation can avoid on the extracted GDI
// (hashing it for the check; hashing it twice, copying, syncing and hashing
// the copies for the patch). Also the peak memory of the patch, and the peak
// memory and time of the check of the two largest hostile CHDs, each refused
// before the library allocates what it states: a count of hunks that would take
// gigabytes of map, and hunks of 128 MiB. Then the CHD writer on the same
// release's tracks against the CHD tool writing them with two processors
// (and putting its file on storage, as the writer does): time, size and
// peak memory.
//
// Every engine run happens in a child process, so its peak resident set is its own.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chd_image/gd_rom.hpp"
#include "chd_view.hpp"
#include "common/in_child.hpp"
#include "common/measure.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/package.hpp"
#include "crafted_chd.hpp"
#include "patch_disc/patch_disc.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "synthetic/release.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MIB = 1'048'576;
// Smaller than the GDI benchmark's track: making the CHD compresses it first.
constexpr std::uint64_t TRACK3_TARGET = 512 * MIB;
constexpr int RUNS = 3;
// The resident memory of a check with nothing to decode, as the other benchmarks allow it.
constexpr double BASE_LIMIT_MIB = 64;
constexpr double HOSTILE_SECONDS_LIMIT = 2;
constexpr std::uint32_t FRAME_BYTES = 2448;
// The writer against the CHD tool with two processors.
constexpr double WRITE_TIME_LIMIT = 1.0;
constexpr double WRITE_SIZE_LIMIT = 1.03;

struct Hostile {
    std::string what;
    fs::path chd;
    std::string refusal;
};

// The benchmark's CHD rewritten with hunks of zeros after `change`, in a file
// of at least `size` bytes (a sparse end where the system has them).
fs::path hostile_chd(const fs::path& from, const fs::path& to, std::uint64_t size,
                     const std::function<void(fixtures::crafted::Chd&)>& change) {
    fixtures::crafted::Chd chd = fixtures::crafted::layout_of(from);
    chd.codec = fixtures::crafted::ZSTD_CODEC;
    chd.hunks = fixtures::crafted::zero_hunks(chd);
    change(chd);
    platform::write_file(to, fixtures::crafted::file_bytes(chd));
    if (fs::file_size(to) < size) fs::resize_file(to, size);
    return to;
}

double program(const std::vector<std::string>& args) {
    return bench::run_program(args).seconds;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<fs::path>& files) {
    for (const fs::path& f : files) args.push_back(f.string());
    return args;
}

// The GDI's track files in `folder`, as the CHD tool names them when it extracts `disc.gdi` there.
std::vector<fs::path> extracted_tracks(const fs::path& folder) {
    std::vector<fs::path> tracks;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() != ".gdi") tracks.push_back(entry.path());
    std::sort(tracks.begin(), tracks.end());
    return tracks;
}

// The tracks of the GDI `descriptor` as the CHD writer takes them: each with
// the blank frames up to the next track's start.
std::vector<chd_image::GdRomTrack> gd_rom_tracks(const fs::path& descriptor) {
    std::istringstream text(platform::read_text_file(descriptor));
    std::size_t count = 0;
    text >> count;
    struct Line {
        std::uint64_t start;
        int control;
        std::uint64_t sector;
        std::string file;
    };
    std::vector<Line> lines(count);
    for (Line& line : lines) {
        int number = 0, offset = 0;
        text >> number >> line.start >> line.control >> line.sector >> line.file >> offset;
    }
    std::vector<chd_image::GdRomTrack> tracks;
    for (std::size_t i = 0; i < count; ++i) {
        const Line& line = lines[i];
        const fs::path file = descriptor.parent_path() / line.file;
        const std::uint64_t frames = platform::file_size(file) / line.sector;
        const auto type = line.control == 0     ? chd_image::TrackType::audio
                          : line.sector == 2048 ? chd_image::TrackType::mode1
                                                : chd_image::TrackType::mode1_raw;
        const std::uint64_t gap = i + 1 < count ? lines[i + 1].start - line.start - frames : 0;
        tracks.push_back({type, file, frames, gap, {}});
    }
    return tracks;
}

// The CHD writer's time, size and peak memory against the CHD tool's, best of RUNS.
bool measure_writing(const synthetic::Written& release, const fs::path& scratch, std::uint64_t resident_limit) {
    const std::vector<chd_image::GdRomTrack> tracks = gd_rom_tracks(release.gdi);
    const fs::path ours = scratch / "ours.chd", theirs = scratch / "theirs.chd";
    double our_time = 1e9, their_time = 1e9, peak = 0;
    for (int i = 0; i < RUNS; ++i) {
        const bench::Run run = bench::in_child("write_gd_rom", [&] {
            chd_image::write_gd_rom(tracks, ours);
            core::digest_on_storage(ours);
        });
        our_time = std::min(our_time, run.seconds);
        peak = std::max(peak, run.peak_bytes);
        bench::settle();
        double tool =
            program({CHDMAN, "createcd", "-np", "2", "-f", "-i", release.gdi.string(), "-o", theirs.string()});
        tool += program({"sync", "--data", theirs.string()});
        their_time = std::min(their_time, tool);
        if (i + 1 < RUNS) fs::remove(ours);
        fs::remove(theirs);
        bench::settle();
    }
    program({CHDMAN, "createcd", "-np", "2", "-i", release.gdi.string(), "-o", theirs.string()});
    const double size_ratio = double(platform::file_size(ours)) / double(platform::file_size(theirs));
    std::printf("# CHD writer %.3f s, %.1f MiB; chdman createcd -np 2 and sync %.3f s, %.1f MiB\n", our_time,
                double(platform::file_size(ours)) / MIB, their_time, double(platform::file_size(theirs)) / MIB);
    bool all =
        bench::figure("CHD writer / chdman createcd -np 2 (time ratio)", our_time / their_time, WRITE_TIME_LIMIT);
    all &= bench::figure("CHD writer / chdman createcd (size ratio)", size_ratio, WRITE_SIZE_LIMIT);
    all &= bench::figure("peak resident set of the CHD writer (MiB)", peak / MIB, double(resident_limit) / MIB);
    return all;
}

}  // namespace

int main() {
    try {
        bench::note_load();
        test_kit::ScratchFolder scratch("dudedozezo-bench-chd-");
        // The release, its CHD, one extraction, one engine output and one baseline copy exist at once.
        if (platform::free_space(scratch.path()) < 5 * TRACK3_TARGET) {
            std::fprintf(stderr, "Not enough free space in %s for the benchmark.\n", scratch.path().c_str());
            return 1;
        }
        synthetic::Options options;
        options.track3_padding = TRACK3_TARGET - 8 * MIB;
        const synthetic::Written release = synthetic::write_release(scratch / "release", options);
        const fs::path chd = scratch / "disc.chd";
        program({CHDMAN, "createcd", "-i", release.gdi.string(), "-o", chd.string()});
        const std::uint64_t resident_limit =
            64 * MIB + platform::file_size(release.original) + platform::file_size(release.package / core::APPEND_FILE);
        std::printf("# CHD of %.1f MiB (from a GDI whose data track is %.0f MiB); best of %d runs each\n",
                    double(platform::file_size(chd)) / MIB, double(TRACK3_TARGET) / MIB, RUNS);

        const std::vector<std::string> sha256 = {"openssl", "dgst", "-sha256"};
        program(with(sha256, {chd}));  // bring the CHD into the page cache once
        bench::settle();

        // The patch into a GDI folder against the GDI's floor, and into a CHD
        // (a .chd's own form) against that floor and the CHD tool's writing of
        // the patched tracks with two processors, flushed.
        double engine = 1e9, floor = 1e9, engine_chd = 1e9, floor_chd = 1e9;
        double peak = 0;
        const fs::path output = scratch / "output", extracted = scratch / "extracted", copies = scratch / "copies";
        for (int i = 0; i < RUNS; ++i) {
            const double check = bench::in_child("validate", [&] {
                                     patch_disc::validate(chd, release.package, release.identity());
                                 }).seconds;
            const bench::Run patch = bench::in_child("apply", [&] {
                patch_disc::apply(chd, output, release.package, release.identity(), {}, nullptr, "gdi");
            });
            engine = std::min(engine, check + patch.seconds);
            peak = std::max(peak, patch.peak_bytes);
            fs::remove_all(output);
            bench::settle();
            const bench::Run patch_chd =
                bench::in_child("apply", [&] { patch_disc::apply(chd, output, release.package, release.identity()); });
            engine_chd = std::min(engine_chd, check + patch_chd.seconds);
            peak = std::max(peak, patch_chd.peak_bytes);
            fs::remove_all(output);
            bench::settle();

            fs::create_directory(extracted);
            double baseline =
                program({CHDMAN, "extractcd", "-i", chd.string(), "-o", (extracted / "disc.gdi").string()});
            const std::vector<fs::path> tracks = extracted_tracks(extracted);
            // The extracted GDI's check, then its patch.
            baseline += program(with(sha256, tracks));
            fs::create_directory(copies);
            baseline += program(with(sha256, tracks)) + program(with(sha256, tracks));
            std::vector<fs::path> copied;
            for (const fs::path& t : tracks) copied.push_back(copies / t.filename());
            std::vector<fs::path> cp_arguments = tracks;
            cp_arguments.push_back(copies);
            baseline += program(with({"cp"}, cp_arguments));
            baseline += program(with({"sync"}, copied));
            baseline += program(with(sha256, copied));
            floor = std::min(floor, baseline);
            const fs::path written = scratch / "written.chd";
            double writing = program(
                {CHDMAN, "createcd", "-np", "2", "-i", (extracted / "disc.gdi").string(), "-o", written.string()});
            writing += program({"sync", "--data", written.string()});
            floor_chd = std::min(floor_chd, baseline + writing);
            fs::remove(written);
            fs::remove_all(copies);
            fs::remove_all(extracted);
            bench::settle();
        }

        std::printf("# check then patch %.3f s; chdman extractcd and the GDI's unavoidable work %.3f s\n", engine,
                    floor);
        std::printf("# check then patch into a CHD %.3f s; that floor and chdman createcd -np 2 %.3f s\n", engine_chd,
                    floor_chd);
        // libchdr refuses more hunks than 8 a byte of the file, and more than
        // 1 TiB in all: 200,000,000 hunks of one frame each need a file of 25 MB.
        const Hostile hostile[] = {
            {"CHD stating 200,000,000 hunks",
             hostile_chd(chd, scratch / "hunks.chd", 25'000'000,
                         [](fixtures::crafted::Chd& c) {
                             c.hunk_bytes = FRAME_BYTES;
                             c.logical_bytes = 200'000'000ULL * c.hunk_bytes;
                         }),
             patch_disc::chd_refusal::TOO_MANY_HUNKS},
            {"CHD of 128 MiB hunks",
             hostile_chd(chd, scratch / "hunk-size.chd", 0,
                         [](fixtures::crafted::Chd& c) { c.hunk_bytes = FRAME_BYTES * 54'000; }),
             patch_disc::chd_refusal::HUNKS_TOO_LARGE},
        };

        std::printf("%-44s %10s %10s  %s\n", "# figure", "value", "limit", "verdict");
        bool all = bench::figure("CHD check+patch / extractcd + GDI floor (time ratio)", engine / floor, 1.15);
        all &=
            bench::figure("CHD check+patch into a CHD / floor + createcd (time ratio)", engine_chd / floor_chd, 1.15);
        all &= bench::figure("peak resident set of CHD apply (MiB)", peak / MIB, double(resident_limit) / MIB);
        for (const Hostile& h : hostile) {
            const bench::Run run = bench::in_child(h.what, [&] {
                std::string outcome;
                try {
                    patch_disc::validate(h.chd, release.package, release.identity());
                } catch (const core::Failure& refusal) {
                    outcome = refusal.what();
                }
                if (outcome != h.refusal) throw std::runtime_error("unexpected outcome: " + outcome);
            });
            all &= bench::figure("peak resident set: check of " + h.what, run.peak_bytes / MIB, BASE_LIMIT_MIB, "MiB");
            all &= bench::figure("time: check of " + h.what, run.seconds, HOSTILE_SECONDS_LIMIT, "s");
        }
        all &= measure_writing(release, scratch.path(), resident_limit);
        return all ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
