// Starting another program from a test or a benchmark, feeding it, capturing
// what it prints, and waiting for it or killing it.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// How a child process ended.
struct Ended {
    int status = -1;        // exit status, or minus the signal that ended it
    double peak_bytes = 0;  // its peak resident memory
};

// How a program ended and what it printed.
struct Outcome : Ended {
    std::string out;
    std::string err;
};

// Waits for the child `pid`, however it was started (fork included) and
// however often a signal interrupts the wait.
Ended wait_for(pid_t pid);

// A program started with its standard output and error going to unnamed
// temporary files. Files rather than pipes: a program that prints much never
// stalls behind a test that is busy elsewhere (sleeping before a kill, say).
class Process {
public:
    // Starts arguments[0], looked up in PATH when it holds no slash, with the
    // rest as its arguments. Its standard input is `input` when given and empty
    // otherwise. Throws std::runtime_error when the program cannot start.
    explicit Process(const std::vector<std::string>& arguments, const std::optional<std::string>& input = std::nullopt);
    // A program still running is killed and waited for.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Sends `signal`; does nothing once the program has been waited for.
    void kill(int signal = SIGKILL) const;
    // False once the program has ended; never waits.
    bool running();
    // Waits for the end and returns what the program printed; may be called again.
    Outcome wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<Ended> ended_;
};

// Runs a program to its end.
Outcome run(const std::vector<std::string>& arguments, const std::optional<std::string>& input = std::nullopt);

}  // namespace test_support
