// Measures the GDI check, the patch, and a check then a patch by a program
// started for them and by the shipped window program (its self-test), of a
// synthetic release whose data track is about 1 GiB, against the work that no
// implementation can avoid, and the peak memory of a patch. Prints one line
// per figure: name, value, limit, verdict.
//
// Every engine run happens in a child process, so its peak resident set is its
// own and a failure cannot take the measurement down with it.
//
//   gdi_bench                                           everything
//   gdi_bench --check-then-patch GDI PACKAGE OUTPUT SUPPORTED SOURCE
//                                                       the measured whole program alone
//   gdi_bench --track3-padding                          the padding of its release's track 3
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/dense_copy.hpp"
#include "common/in_child.hpp"
#include "common/measure.hpp"
#include "common/shipped_program.hpp"
#include "core/failure.hpp"
#include "core/package.hpp"
#include "patch_disc/patch_disc.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "synthetic/release.hpp"
#include "test_kit/scratch_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t MIB = 1'048'576;
constexpr std::uint64_t TRACK3_TARGET = 1024 * MIB;
// The zero bytes that make track 3 about TRACK3_TARGET; bench/run builds the
// shipped patcher_gui for the release padded so (--track3-padding prints it).
constexpr std::uint64_t TRACK3_PADDING = TRACK3_TARGET - 8 * MIB;
constexpr int RUNS = 3;
// Both cores share the work, so a patch, and even a check then a patch, take
// well under the time of the floor's tools run one after another.
constexpr double PATCH_RATIO_LIMIT = 0.65;
constexpr double CHECK_THEN_PATCH_RATIO_LIMIT = 0.80;
// The shipped window program's check then patch, its start included: one write
// of the image and its flush, the hashing hidden on the second core.
constexpr double SHIPPED_RATIO_LIMIT = 0.60;

double program(const std::vector<std::string>& args) {
    return bench::run_program(args).seconds;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<fs::path>& files) {
    for (const fs::path& f : files) args.push_back(f.string());
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> arguments(argv, argv + argc);
        if (arguments.size() == 7 && arguments[1] == "--check-then-patch") {
            const core::ReleaseIdentity identity{arguments[5], arguments[6], ""};
            patch_disc::validate(arguments[2], arguments[3], identity);
            patch_disc::apply(arguments[2], arguments[4], arguments[3], identity);
            return 0;
        }
        if (arguments.size() == 2 && arguments[1] == "--track3-padding") {
            std::printf("%llu\n", static_cast<unsigned long long>(TRACK3_PADDING));
            return 0;
        }
        if (arguments.size() != 1) {
            std::fprintf(stderr,
                         "usage: gdi_bench [--check-then-patch GDI PACKAGE OUTPUT SUPPORTED SOURCE | "
                         "--track3-padding]\n");
            return 2;
        }
        bench::note_load();
        test_kit::ScratchFolder scratch("dudedozezo-bench-gdi-");
        // The source, one engine output and one baseline copy exist at once.
        if (platform::free_space(scratch.path()) < 4 * TRACK3_TARGET) {
            std::fprintf(stderr, "Not enough free space in %s for the benchmark.\n", scratch.path().c_str());
            return 1;
        }
        synthetic::Options options;
        options.track3_padding = TRACK3_PADDING;
        const synthetic::Written release = synthetic::write_release(scratch / "release", options);
        const fs::path source = release.gdi.parent_path();
        const std::vector<fs::path> tracks = {source / "track01.bin", source / "track02.raw", source / "track03.bin"};
        for (const fs::path& track : tracks) bench::make_dense(track);
        bench::settle();
        std::uint64_t image_bytes = 0;
        for (const fs::path& t : tracks) image_bytes += platform::file_size(t);
        const std::uint64_t resident_limit =
            64 * MIB + platform::file_size(release.original) + platform::file_size(release.package / core::APPEND_FILE);
        std::printf("# image: 3 tracks, %.1f MiB in all; best of %d runs each\n", double(image_bytes) / MIB, RUNS);

        const std::vector<std::string> sha256 = {"openssl", "dgst", "-sha256"};
        program(with(sha256, tracks));  // bring the source into the page cache once

        // (a) The check against hashing the same files.
        double check = 1e9, hashing = 1e9;
        for (int i = 0; i < RUNS; ++i) {
            check = std::min(check, bench::in_child("validate", [&] {
                                        patch_disc::validate(release.gdi, release.package, release.identity());
                                    }).seconds);
            hashing = std::min(hashing, program(with(sha256, tracks)));
        }

        // (b) The patch against hashing every source track twice, copying the
        // tracks, putting the copies on storage and hashing them once.
        double patch = 1e9, whole = 1e9, window = 1e9, unavoidable = 1e9;
        double peak = 0;
        const fs::path output = scratch / "output", copies = scratch / "copies";
        const core::ReleaseIdentity identity = release.identity();
        for (int i = 0; i < RUNS; ++i) {
            const bench::Run run =
                bench::in_child("apply", [&] { patch_disc::apply(release.gdi, output, release.package, identity); });
            patch = std::min(patch, run.seconds);
            peak = std::max(peak, run.peak_bytes);
            fs::remove_all(output);
            bench::settle();
            whole = std::min(whole, program({platform::running_program_path().string(), "--check-then-patch",
                                             release.gdi.string(), release.package.string(), output.string(),
                                             identity.supported_sha256, identity.source_sha256}));
            fs::remove_all(output);
            bench::settle();
            // bench/run builds it for this release: its package expects the padded track 3.
            window = std::min(window, bench::run_shipped_patcher(release.gdi, output).seconds);
            fs::remove_all(output);
            fs::remove(scratch / "self-test.json");
            bench::settle();

            fs::create_directory(copies);
            double baseline = program(with(sha256, tracks)) + program(with(sha256, tracks));
            baseline += program(with({"cp"}, {tracks[0], tracks[1], tracks[2], copies}));
            // The patch puts its copies on storage before it publishes them; so does the floor.
            baseline +=
                program(with({"sync"}, {copies / "track01.bin", copies / "track02.raw", copies / "track03.bin"}));
            baseline += program(with(sha256, {copies / "track01.bin", copies / "track02.raw", copies / "track03.bin"}));
            unavoidable = std::min(unavoidable, baseline);
            fs::remove_all(copies);
            bench::settle();
        }

        std::printf(
            "# validate %.3f s, openssl dgst %.3f s; apply %.3f s, check then patch (whole program) %.3f s, "
            "shipped patcher_gui %.3f s, unavoidable work %.3f s\n",
            check, hashing, patch, whole, window, unavoidable);
        std::printf("%-44s %10s %10s  %s\n", "# figure", "value", "limit", "verdict");
        bool all = bench::figure("validate / openssl dgst -sha256 (time ratio)", check / hashing, 1.10);
        all &= bench::figure("apply / unavoidable work (time ratio)", patch / unavoidable, PATCH_RATIO_LIMIT);
        all &= bench::figure("check then patch, whole program / unavoidable work", whole / unavoidable,
                             CHECK_THEN_PATCH_RATIO_LIMIT);
        all &= bench::figure("shipped patcher_gui / unavoidable work", window / unavoidable, SHIPPED_RATIO_LIMIT);
        all &= bench::figure("peak resident set of apply (MiB)", peak / MIB, double(resident_limit) / MIB);
        return all ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
