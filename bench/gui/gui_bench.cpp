// Runs a real patch in a real window and times every poll of the event queue:
// no poll may hold the GUI thread longer than 5 ms, and all polls together
// must take less than 2 % of the patch's wall time. Needs an X display
// (bench/run starts it under xvfb-run).
#include <sys/resource.h>
#include <time.h>
#include <tk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/measure.hpp"
#include "patch_disc/patch_disc.hpp"
#include "patcher_gui/patcher.hpp"
#include "patcher_gui/tcl.hpp"
#include "synthetic/release.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using patcher_gui::Patcher;
namespace tcl = patcher_gui::tcl;

constexpr double MAX_POLL_MS = 5.0;
constexpr double MAX_SHARE_PERCENT = 2.0;
constexpr std::uint64_t GDI_PADDING = 512ull << 20;

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Context switches of the calling thread: voluntary ones mean it waited, involuntary ones that it was preempted.
std::pair<long, long> switches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

struct Figures {
    long waits = 0;                    // voluntary switches inside polls
    long preemptions = 0;              // involuntary switches inside polls
    std::vector<double> polls_ms;      // wall time of each poll
    std::vector<double> polls_cpu_ms;  // the GUI thread's CPU time in each poll
    double wall_ms = 0;
};

// Drives the event loop by hand and calls poll itself every 50 ms, as the
// window's timer would, so that each poll call can be timed on its own; the
// window's own timer is never serviced here.
Figures run_action(Patcher& patcher, const std::string& button) {
    Figures figures;
    const auto start = Clock::now();
    tcl::eval(patcher.bar().interp, button + " invoke");
    auto next_poll = start + std::chrono::milliseconds(patcher_gui::POLL_MS);
    while (patcher.busy()) {
        if (Clock::now() >= next_poll) {
            const auto before = Clock::now();
            const double cpu_before = thread_cpu_ms();
            const auto switches_before = switches();
            patcher.poll();
            const auto switches_after = switches();
            figures.polls_cpu_ms.push_back(thread_cpu_ms() - cpu_before);
            figures.polls_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            figures.waits += switches_after.first - switches_before.first;
            figures.preemptions += switches_after.second - switches_before.second;
            next_poll = Clock::now() + std::chrono::milliseconds(patcher_gui::POLL_MS);
            continue;
        }
        while (Tcl_DoOneEvent((TCL_ALL_EVENTS & ~TCL_TIMER_EVENTS) | TCL_DONT_WAIT)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    figures.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return figures;
}

}  // namespace

int main() {
    try {
        test_kit::ScratchFolder scratch("dudedozezo-bench-");
        synthetic::Options options;
        options.with_cdi = true;
        const synthetic::Written release = synthetic::write_release(scratch / "release", options);

        // The CDI image when this build's CDI path accepts it, else a GDI with a padded data track.
        std::filesystem::path image = release.cdi;
        std::filesystem::path package = release.package;
        core::ReleaseIdentity identity = release.identity();
        try {
            patch_disc::validate(image, package, identity);
        } catch (const std::exception& refusal) {
            std::printf("# CDI check refused (%s); using a GDI with a padded data track\n", refusal.what());
            synthetic::Options padded;
            padded.track3_padding = GDI_PADDING;
            const synthetic::Written written = synthetic::write_release(scratch / "padded", padded);
            image = written.gdi;
            package = written.package;
            identity = written.identity();
        }

        tcl::MainWindow window;
        tcl::eval(window.interp(), "proc tk_messageBox args {return ok}");
        tcl::set_variable(window.interp(), "bench_image", tcl::path_text(image));
        tcl::eval(window.interp(), "proc tk_getOpenFile args {return $::bench_image}");
        Patcher patcher(window.interp(), package, patcher_gui::default_engine(identity));
        run_action(patcher, patcher.browse().path);
        if (!patcher.verified()) throw std::runtime_error(patcher.status().get());

        patcher.output().set_path(scratch / "patched");
        const Figures figures = run_action(patcher, patcher.patch_button().path);
        if (patcher.status().get().rfind("Patch complete: ", 0) != 0) throw std::runtime_error(patcher.status().get());

        const auto sum = [](const std::vector<double>& values) {
            double total = 0;
            for (double value : values) total += value;
            return total;
        };
        const auto longest = [](const std::vector<double>& values) {
            return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
        };
        std::vector<double> sorted = figures.polls_ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("# image: %s, %.1f MiB; patch %.3f s wall, %zu polls\n", image.filename().c_str(),
                    double(std::filesystem::file_size(image)) / (1 << 20), figures.wall_ms / 1000, sorted.size());
        if (!sorted.empty())
            std::printf(
                "# poll wall time: median %.3f ms, 90th percentile %.3f ms; inside polls the GUI thread "
                "waited %ld times and was preempted %ld times\n",
                sorted[sorted.size() / 2], sorted[sorted.size() * 9 / 10], figures.waits, figures.preemptions);
        // CPU time is what a poll costs the GUI thread; wall time adds whatever else
        // the machine ran meanwhile, so both are shown and both must hold.
        bool holds = bench::figure("longest poll, GUI thread CPU (ms)", longest(figures.polls_cpu_ms), MAX_POLL_MS);
        holds &= bench::figure("longest poll, wall (ms)", longest(figures.polls_ms), MAX_POLL_MS);
        holds &= bench::figure("poll CPU / patch wall time (%)", 100 * sum(figures.polls_cpu_ms) / figures.wall_ms,
                               MAX_SHARE_PERCENT);
        holds &= bench::figure("poll wall / patch wall time (%)", 100 * sum(figures.polls_ms) / figures.wall_ms,
                               MAX_SHARE_PERCENT);
        return holds ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
