// Benchmarks of the CDI patch on the full-size synthetic image:
// - a whole patch (its check, the copy and the packing), against the unavoidable work
//   of the same run (four `openssl dgst -sha256` passes over the image, one `cp`
//   and one `sync` of the copy, since the patch puts its copy on storage too);
// - the peak resident memory of that check and build;
// - the sector codec's repair throughput.
// One line per figure: value, limit, and whether it holds. Exit status 1 when one fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/measure.hpp"
#include "cdi_disc/sector_codec.hpp"
#include "core/digest.hpp"
#include "core/file.hpp"
#include "core/package.hpp"
#include "core/platform.hpp"
#include "patch_disc/patch_disc.hpp"
#include "synthetic/release.hpp"
#include "synthetic/scratch.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double WALL_RATIO_LIMIT = 1.15;
constexpr double BASE_MEMORY_LIMIT = 64.0 * 1024 * 1024;
constexpr double REPAIR_LIMIT = 20'000;  // sectors per second
constexpr int ROUNDS = 3;

// The measured work, in a process of its own so that its peak memory is its own.
int check_and_build(const fs::path& image, const fs::path& package, const fs::path& output,
                    const core::ReleaseIdentity& identity) {
    patch_disc::apply(image, output, package, identity);
    return 0;
}

// Real images have no holes; a sparse source would make `cp` look cheaper than any copy is.
void write_dense_copy(const fs::path& from, const fs::path& to) {
    core::File source(from, core::File::Mode::read);
    core::File target(to, core::File::Mode::create_new);
    core::Bytes block(core::BLOCK_SIZE);
    while (const std::size_t count = source.read_some(block)) target.write_all(core::ByteView(block.data(), count));
    target.flush();
    target.close();
}

double repair_throughput() {
    core::Bytes sector(cdi_disc::SECTOR_BYTES, 0);
    sector[2] = sector[6] = 0x08;
    for (std::size_t i = cdi_disc::USER_OFFSET; i < cdi_disc::EDC_OFFSET; ++i) sector[i] = std::uint8_t(i * 37);
    constexpr int COUNT = 50'000;
    volatile std::uint8_t sink = 0;  // keeps the loop from being optimised away
    const auto start = Clock::now();
    for (int i = 0; i < COUNT; ++i) {
        sector[cdi_disc::USER_OFFSET + std::size_t(i) % cdi_disc::USER_BYTES] ^= 1;
        sink = sink ^ cdi_disc::repair(sector)[cdi_disc::ECC_Q_OFFSET];
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return COUNT / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 7 && std::string(argv[1]) == "--check-and-build")
            return check_and_build(argv[2], argv[3], argv[4], {argv[5], argv[6], ""});

        synthetic::ScratchFolder work("dudedozezo-bench-");
        synthetic::Options options;
        options.with_cdi = true;
        const synthetic::Written release = synthetic::write_release(work / "release", options);
        const fs::path image = work / "source.cdi";
        write_dense_copy(release.cdi, image);
        ::sync();
        const std::string self = core::running_program_path().string();

        double ours = 1e9, unavoidable = 1e9, peak = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            const fs::path output = work / ("out" + std::to_string(round)) / "disc";
            fs::create_directories(output.parent_path());
            const bench::Run measured =
                bench::run_program({self, "--check-and-build", image.string(), release.package.string(), output.string(),
                                    release.supported_sha256, release.source_sha256});
            ours = std::min(ours, measured.seconds);
            peak = std::max(peak, measured.peak_bytes);
            fs::remove_all(output.parent_path());
            ::sync();

            double baseline = 0;
            for (int pass = 0; pass < 4; ++pass)
                baseline += bench::run_program({"openssl", "dgst", "-sha256", image.string()}).seconds;
            const fs::path copy = work / "copy.cdi";
            baseline += bench::run_program({"cp", image.string(), copy.string()}).seconds;
            // The patch puts its copy on storage before it publishes it; so does the floor.
            baseline += bench::run_program({"sync", copy.string()}).seconds;
            fs::remove(copy);
            ::sync();
            unavoidable = std::min(unavoidable, baseline);
        }
        // The original and the patched executable are the only whole files held in memory.
        const double original = double(core::file_size(release.original));
        const double executables = original + original + double(core::file_size(release.package / "append.bin"));
        const double memory_limit = BASE_MEMORY_LIMIT + executables;
        const double repair = repair_throughput();

        const double ratio = ours / unavoidable;
        std::printf("cdi check and build: %.3f s, unavoidable work (4 sha256 passes, 1 copy and its sync): %.3f s (best of %d)\n",
                    ours, unavoidable, ROUNDS);
        bench::figure("cdi check and build / unavoidable work (time ratio)", ratio, WALL_RATIO_LIMIT);
        bench::figure("peak resident set of cdi check and build", peak / 1048576, memory_limit / 1048576, "MiB");
        bench::figure("sector repair throughput", repair, REPAIR_LIMIT, "sectors/s", true);
        return ratio <= WALL_RATIO_LIMIT && peak <= memory_limit && repair >= REPAIR_LIMIT ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
