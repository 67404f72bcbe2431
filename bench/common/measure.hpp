// What every benchmark needs: timing work in a process of its own, with its
// peak memory, and printing one line per figure with its limit.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    double peak_bytes = 0;  // the process's peak resident memory
};

// Waits for `pid`, started at `start`; fails unless it exited with status 0.
inline Run wait_for(pid_t pid, Clock::time_point start, const std::string& what) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("waiting for " + what + " failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(what + " failed");
    return {seconds, double(usage.ru_maxrss) * 1024.0};
}

// Runs `work` in a forked child, so its time and peak memory are its own.
inline Run in_child(const std::string& what, const std::function<void()>& work) {
    std::cout.flush();
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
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
    return wait_for(pid, start, what);
}

// Runs a program with its standard output discarded.
inline Run run_program(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
    return wait_for(pid, start, arguments[0]);
}

// One line: the figure, its value, its limit, and whether it holds (value <= limit,
// or value >= limit for a figure that must reach its limit).
inline bool figure(const std::string& name, double value, double limit, const std::string& unit = "",
                   bool at_least = false) {
    const bool holds = at_least ? value >= limit : value <= limit;
    std::printf("%-52s %12.3f %-7s limit %s%.3f  %s\n", name.c_str(), value, unit.c_str(), at_least ? ">= " : "<= ",
                limit, holds ? "holds" : "fails");
    std::fflush(stdout);
    return holds;
}

}  // namespace bench
