// Running a piece of the benchmark itself in a forked child (POSIX only; a
// benchmark built for Windows starts itself again with arguments instead).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

#include "common/measure.hpp"
#include "test_kit/posix_process.hpp"

namespace bench {

// Runs `work` in a forked child, so its time and peak memory are its own.
inline Run in_child(const std::string& what, const std::function<void()>& work) {
    std::cout.flush();
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("Cannot start a process for " + what + ".");
    if (pid == 0) {
        int code = 0;
        try {
            work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", what.c_str(), error.what());
            code = 1;
        }
        std::fflush(stderr);
        ::_exit(code);
    }
    return finished(test_kit::wait_for(pid), start, what);
}

}  // namespace bench
