// Benchmarks of the CDI patch on the full-size synthetic image:
// - a whole patch (its check, the copy and the packing), and a check then a patch
//   by a program started for them, against the unavoidable work of the same run
//   (four `openssl dgst -sha256` passes over the image, one `cp` and one `sync`
//   of the copy, since the patch puts its copy on storage too);
// - the peak resident memory of that check and build;
// - the same check then patch by the shipped window program, patcher_gui's
//   self-test, its start included;
// - the check then patch of the image in its downloaded .7z archive, its patch
//   alone and the shipped program's, against the same floor plus two `7zz x` runs
//   of the archive (one for the check, one for the patch), and its peak resident memory;
// - the sector codec's repair throughput;
// - how long a cancel takes to end a patch whose output disk is slow.
// One line per figure: value, limit, and whether it holds. Exit status 1 when one fails.
//
//   cdi_bench                              everything, natively
//   cdi_bench --engine-under WINE EXE [PATCHER_GUI_EXE]
//                                          the patch by the Windows build EXE under WINE,
//                                          and the self-test of its window program, against
//                                          the same floor measured natively (needs a display)
//   cdi_bench --check-and-build IMAGE PACKAGE OUTPUT SUPPORTED SOURCE
//   cdi_bench --check-then-patch ARCHIVE PACKAGE OUTPUT SUPPORTED SOURCE
//                                          the measured work alone (how the others start it)
// The floor's tools are Linux programs: built for Windows, this program only
// does the measured work.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cd_sector/sector_codec.hpp"
#include "common/dense_copy.hpp"
#include "common/measure.hpp"
#include "common/shipped_program.hpp"
#include "core/digest.hpp"
#include "core/package.hpp"
#include "patch_disc/patch_disc.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/injected_fault.hpp"
#include "platform/path_text.hpp"
#include "platform/program_arguments.hpp"
#include "synthetic/release.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A patch alone (which checks first), and the window's check then patch as a
// whole program, start included: both cores share the work, so each takes well
// under the time of the floor's tools run one after another.
constexpr double PATCH_RATIO_LIMIT = 0.65;
constexpr double CHECK_THEN_PATCH_RATIO_LIMIT = 0.80;
// The shipped window program's check then patch, its start included: one write
// of the image and its flush, the hashing hidden on the second core.
constexpr double SHIPPED_RATIO_LIMIT = 0.60;
constexpr double SHIPPED_ARCHIVE_RATIO_LIMIT = 0.75;
// Under Wine the patch pays for Wine's start and its system-call translation.
constexpr double WINE_WALL_RATIO_LIMIT = 1.5;
constexpr double BASE_MEMORY_LIMIT = 64.0 * 1024 * 1024;
constexpr double REPAIR_LIMIT = 20'000;  // sectors per second
// A cancel ends the patch within a second, whatever the disk does.
constexpr double CANCEL_LATENCY_LIMIT = 1.0;
// The slow output disk: each call that hands written bytes to it, waits for
// them or flushes a file takes this long, as a disk that writes 4 MB/s takes
// for the 1 MiB that one such call of the patch covers at most.
constexpr auto SLOW_DISK_CALL = std::chrono::milliseconds(250);
constexpr int ROUNDS = 3;

// The measured work, in a process of its own so that its peak memory is its own:
// the patch (which checks first), or the window's way with an archive, a check
// and then the patch.
int check_and_build(const std::vector<std::string>& arguments, bool check_first) {
    const fs::path image = platform::utf8_path(arguments[2]);
    const fs::path package = platform::utf8_path(arguments[3]);
    const core::ReleaseIdentity identity{arguments[5], arguments[6], ""};
    if (check_first) patch_disc::validate(image, package, identity);
    patch_disc::apply(image, platform::utf8_path(arguments[4]), package, identity);
    return 0;
}

#ifndef _WIN32
double repair_throughput() {
    core::Bytes sector(cd_sector::SECTOR_BYTES, 0);
    sector[2] = sector[6] = 0x08;
    for (std::size_t i = cd_sector::USER_OFFSET; i < cd_sector::EDC_OFFSET; ++i) sector[i] = std::uint8_t(i * 37);
    constexpr int COUNT = 50'000;
    volatile std::uint8_t sink = 0;  // keeps the loop from being optimised away
    const auto start = Clock::now();
    for (int i = 0; i < COUNT; ++i) {
        sector[cd_sector::USER_OFFSET + std::size_t(i) % cd_sector::USER_BYTES] ^= 1;
        sink = sink ^ cd_sector::repair(sector)[cd_sector::ECC_Q_OFFSET];
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return COUNT / seconds;
}

// How the measured work is started: this program itself, or the Windows build under Wine.
struct Engine {
    std::vector<std::string> command;
    // Paths as the engine sees them: Wine's drive Z: is the host's root.
    std::string path_prefix;
    double ratio_limit = PATCH_RATIO_LIMIT;
    bool native = true;
    // The shipped window program of the same build; none: not measured.
    std::vector<std::string> shipped = {bench::SHIPPED_PATCHER.string()};
};

double last_floor = 0;  // the floor of the extracted image, which the archive's builds on

// The worst time from a cancel to the end of a patch whose output folder is
// on a slow disk (the file layer's injected faults slow every write-back and
// flush there), the cancel coming at moments spread over the check and its
// copy, the copy step, the packing and the output's final digest.
double cancel_latency(const synthetic::Written& release, const fs::path& image, const fs::path& work) {
    const fs::path folder = work / "slow-disk";
    const platform::InjectedFault slow_write_back(platform::InjectedFault::Call::write_back, folder, 0, SLOW_DISK_CALL);
    const platform::InjectedFault slow_flush(platform::InjectedFault::Call::flush, folder, 0, SLOW_DISK_CALL);
    const core::ReleaseIdentity identity{release.supported_sha256, release.source_sha256, ""};
    double worst = 0;
    for (const double after : {0.5, 1.5, 3.0, 6.0, 12.0}) {
        fs::create_directories(folder);
        core::CancelFlag cancel;
        std::string outcome;
        std::thread patch([&] {
            try {
                patch_disc::apply(image, folder / "disc", release.package, identity, {}, &cancel);
                outcome = "it ended before the cancel";
            } catch (const core::CancelledError&) {
            } catch (const std::exception& error) {
                outcome = error.what();
            }
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(after));
        const auto cancelled = Clock::now();
        cancel.set();
        patch.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - cancelled).count();
        if (outcome.empty()) {
            std::printf("# cancel %.1f s into a patch to a slow disk: ended %.3f s later\n", after, seconds);
            worst = std::max(worst, seconds);
        } else {
            std::printf("# cancel %.1f s into a patch to a slow disk: not measured, %s\n", after, outcome.c_str());
        }
        fs::remove_all(folder);
        bench::settle();
    }
    return worst;
}

int measure(const Engine& engine) {
    test_kit::ScratchFolder work("dudedozezo-bench-");
    synthetic::Options options;
    options.with_cdi = true;
    const synthetic::Written release = synthetic::write_release(work / "release", options);
    const fs::path image = work / "source.cdi";
    bench::write_dense_copy(release.cdi, image);
    bench::settle();
    auto seen = [&](const fs::path& path) { return engine.path_prefix + path.string(); };

    // The measured work, started as `mode` (--check-and-build or --check-then-patch).
    const auto timed = [&](const std::string& mode, const fs::path& output, double& peak) {
        fs::create_directories(output.parent_path());
        std::vector<std::string> command = engine.command;
        command.insert(command.end(), {mode, seen(image), seen(release.package), seen(output), release.supported_sha256,
                                       release.source_sha256});
        const bench::Run measured = bench::run_program(command);
        peak = std::max(peak, measured.peak_bytes);
        fs::remove_all(output.parent_path());
        bench::settle();
        return measured.seconds;
    };

    // The shipped program's self-test, which needs no identity: the build's is the synthetic release's.
    const auto shipped = [&](const fs::path& output) {
        fs::create_directories(output.parent_path());
        const double seconds = bench::run_shipped_patcher(image, output, engine.shipped, engine.path_prefix).seconds;
        fs::remove_all(output.parent_path());
        bench::settle();
        return seconds;
    };

    double ours = 1e9, whole = 1e9, window = 1e9, unavoidable = 1e9, peak = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const fs::path output = work / ("out" + std::to_string(round)) / "disc";
        ours = std::min(ours, timed("--check-and-build", output, peak));
        if (engine.native) whole = std::min(whole, timed("--check-then-patch", output, peak));
        if (!engine.shipped.empty()) window = std::min(window, shipped(output));

        double baseline = 0;
        for (int pass = 0; pass < 4; ++pass)
            baseline += bench::run_program({"openssl", "dgst", "-sha256", image.string()}).seconds;
        const fs::path copy = work / "copy.cdi";
        baseline += bench::run_program({"cp", image.string(), copy.string()}).seconds;
        // The patch puts its copy on storage before it publishes it; so does the floor.
        baseline += bench::run_program({"sync", copy.string()}).seconds;
        fs::remove(copy);
        bench::settle();
        unavoidable = std::min(unavoidable, baseline);
    }
    // The original and the patched executable are the only whole files held in memory.
    const double original = double(platform::file_size(release.original));
    const double executables = original + original + double(platform::file_size(release.package / "append.bin"));
    const double memory_limit = BASE_MEMORY_LIMIT + executables;

    const double ratio = ours / unavoidable;
    last_floor = unavoidable;
    std::printf(
        "cdi check and build%s: %.3f s, unavoidable work (4 sha256 passes, 1 copy and its sync): %.3f s (best of %d)\n",
        engine.native ? "" : " (Windows build under Wine, its start included)", ours, unavoidable, ROUNDS);
    bool holds = bench::figure("cdi check and build / unavoidable work (time ratio)", ratio, engine.ratio_limit);
    if (engine.native) {
        std::printf("cdi check then patch, whole program: %.3f s (best of %d)\n", whole, ROUNDS);
        holds &= bench::figure("cdi check then patch, whole program / unavoidable work", whole / unavoidable,
                               CHECK_THEN_PATCH_RATIO_LIMIT);
        std::printf("cdi check then patch by the shipped patcher_gui, its start included: %.3f s (best of %d)\n",
                    window, ROUNDS);
        holds &= bench::figure("cdi shipped patcher_gui / unavoidable work", window / unavoidable, SHIPPED_RATIO_LIMIT);
        holds &=
            bench::figure("peak resident set of cdi check and build", peak / 1048576, memory_limit / 1048576, "MiB");
        holds &= bench::figure("sector repair throughput", repair_throughput(), REPAIR_LIMIT, "sectors/s", true);
        holds &= bench::figure("cdi patch cancel latency, output on a slow disk",
                               cancel_latency(release, image, work.path()), CANCEL_LATENCY_LIMIT, "s");
    } else {
        // Wine's own libraries and server mapping are in this figure; it is no measure of the engine.
        std::printf("# peak resident set under Wine, Wine's own memory included: %.1f MiB\n", peak / 1048576);
        if (!engine.shipped.empty()) {
            std::printf(
                "cdi check then patch by the shipped patcher_gui.exe under Wine, its start included: %.3f s "
                "(best of %d)\n",
                window, ROUNDS);
            holds &= bench::figure("cdi shipped patcher_gui.exe under Wine / unavoidable work", window / unavoidable,
                                   WINE_WALL_RATIO_LIMIT);
        }
    }
    return holds ? 0 : 1;
}

// The image in its .7z: a check and then a patch, each decompressing the
// archive once, against the extracted image's floor plus two `7zz x` runs.
int measure_archive(double extracted_floor) {
    test_kit::ScratchFolder work("dudedozezo-bench-");
    synthetic::Options options;
    options.with_cdi = true;
    const synthetic::Written release = synthetic::write_release(work / "release", options);
    const fs::path archive = synthetic::write_cdi_archive(release, work.path(), synthetic::ArchiveFormat::seven_zip);
    fs::remove(release.cdi);
    bench::settle();

    const auto timed = [&](const std::string& mode, const fs::path& output, double& peak) {
        fs::create_directories(output.parent_path());
        const bench::Run measured = bench::run_program({platform::running_program_path().string(), mode,
                                                        archive.string(), release.package.string(), output.string(),
                                                        release.supported_sha256, release.source_sha256});
        peak = std::max(peak, measured.peak_bytes);
        fs::remove_all(output.parent_path());
        bench::settle();
        return measured.seconds;
    };

    double ours = 1e9, patch = 1e9, window = 1e9, unpacking = 1e9, peak = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const fs::path output = work / ("out" + std::to_string(round)) / "disc";
        ours = std::min(ours, timed("--check-then-patch", output, peak));
        patch = std::min(patch, timed("--check-and-build", output, peak));
        fs::create_directories(output.parent_path());
        window = std::min(window, bench::run_shipped_patcher(archive, output).seconds);
        fs::remove_all(output.parent_path());
        bench::settle();

        double baseline = 0;
        for (int pass = 0; pass < 2; ++pass) {
            const fs::path unpacked = work / "unpacked";
            baseline +=
                bench::run_program({"7zz", "x", "-bd", "-y", "-o" + unpacked.string(), archive.string()}).seconds;
            fs::remove_all(unpacked);
            bench::settle();
        }
        unpacking = std::min(unpacking, baseline);
    }
    const double original = double(platform::file_size(release.original));
    const double memory_limit =
        BASE_MEMORY_LIMIT + original + original + double(platform::file_size(release.package / "append.bin"));
    const double floor = unpacking + extracted_floor;
    std::printf(
        "cdi .7z check then patch: %.3f s, floor (2 x 7zz x: %.3f s, plus the extracted image's: %.3f s): "
        "%.3f s (best of %d)\n",
        ours, unpacking, extracted_floor, floor, ROUNDS);
    std::printf("cdi .7z patch alone: %.3f s (best of %d)\n", patch, ROUNDS);
    bool holds =
        bench::figure("cdi .7z check then patch / floor (time ratio)", ours / floor, CHECK_THEN_PATCH_RATIO_LIMIT);
    holds &= bench::figure("cdi .7z patch alone / floor (time ratio)", patch / floor, PATCH_RATIO_LIMIT);
    std::printf("cdi .7z check then patch by the shipped patcher_gui, its start included: %.3f s (best of %d)\n",
                window, ROUNDS);
    holds &= bench::figure("cdi .7z shipped patcher_gui / floor", window / floor, SHIPPED_ARCHIVE_RATIO_LIMIT);
    holds &=
        bench::figure("peak resident set of cdi .7z check then patch", peak / 1048576, memory_limit / 1048576, "MiB");
    return holds ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
        if (arguments.size() == 7 && arguments[1] == "--check-and-build") return check_and_build(arguments, false);
        if (arguments.size() == 7 && arguments[1] == "--check-then-patch") return check_and_build(arguments, true);
#ifdef _WIN32
        std::cerr << "Built for Windows, this benchmark only does the measured work (--check-and-build); "
                     "bench/run --windows measures it under Wine on Linux.\n";
        return 2;
#else
        bench::note_load();
        Engine engine{{platform::running_program_path().string()}, "", PATCH_RATIO_LIMIT, true};
        if ((arguments.size() == 4 || arguments.size() == 5) && arguments[1] == "--engine-under") {
            engine = {{arguments[2], arguments[3]}, "Z:", WINE_WALL_RATIO_LIMIT, false, {}};
            if (arguments.size() == 5) engine.shipped = {arguments[2], arguments[4]};
        } else if (arguments.size() != 1) {
            std::cerr << "usage: cdi_bench [--engine-under WINE EXE [PATCHER_GUI_EXE]]\n";
            return 2;
        }
        const int status = measure(engine);
        if (!engine.native) return status;
        return measure_archive(last_floor) | status;
#endif
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
