// What every benchmark needs: timing work in a process of its own, with its
// peak memory, and printing one line per figure with its limit.
#pragma once

#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_kit/process.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    double peak_bytes = 0;  // the process's peak resident memory
};

// The run of a process started at `start` that has `ended`; fails unless it exited with status 0.
inline Run finished(const test_kit::Ended& ended, Clock::time_point start, const std::string& what,
                    const std::string& err = "") {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (ended.status != 0) throw std::runtime_error(err.empty() ? what + " failed." : what + " failed: " + err);
    return {seconds, ended.peak_bytes};
}

// Runs a program (looked up in PATH when its name has no slash) to its end.
// Its peak memory is what the test kit measures (see Ended: sampled under Wine).
inline Run run_program(const std::vector<std::string>& arguments) {
    const auto start = Clock::now();
    const test_kit::Outcome outcome = test_kit::run(arguments);
    return finished(outcome, start, arguments.at(0), outcome.err);
}

// One line: the figure, its value, its limit, and whether it holds (value <= limit,
// or value >= limit for a figure that must reach its limit).
inline bool figure(const std::string& name, double value, double limit, const std::string& unit = "",
                   bool at_least = false) {
    const bool holds = at_least ? value >= limit : value <= limit;
    std::printf("%-52s %12.3f %-7s limit %s%.3f  %s\n", name.c_str(), value, unit.c_str(),
                at_least ? ">= " : "<= ", limit, holds ? "holds" : "fails");
    std::fflush(stdout);
    return holds;
}

#ifndef _WIN32
// Puts what earlier runs wrote and removed on storage and lets the storage
// finish with it (a volume mounted with discard trims removed files after the
// sync returns), so that every measured run, ours and the floor's, starts on a
// quiet disk.
inline void settle() {
    ::sync();
    std::this_thread::sleep_for(std::chrono::seconds(2));
}
#endif

// One line with the machine's load as the benchmark starts, which its figures
// depend on: the floor and the measured work share the same machine.
inline void note_load() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    if (loadavg >> one >> five >> fifteen)
        std::printf("# load average: %s %s %s (1, 5, 15 min)\n", one.c_str(), five.c_str(), fifteen.c_str());
    else
        std::printf("# load average: unknown\n");
    std::fflush(stdout);
}

}  // namespace bench
