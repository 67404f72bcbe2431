// Starting another program from a test or a benchmark, feeding it, capturing
// what it prints, and waiting for it or killing it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_kit {

// How a child process ended.
//
// `status` on POSIX: the exit status, or minus the signal that ended it.
// On Windows: the exit code as the system reports it, read as a signed int
// (a crash's NTSTATUS such as 0xC0000005 reads negative); a program ended by
// Process::kill() reports KILLED_STATUS, the code kill() hands TerminateProcess.
struct Ended {
    int status = -1;
    // Peak resident memory: ru_maxrss on POSIX; on Windows the peak working
    // set. Wine forgets the figure when the program ends, so there it is the
    // peak seen by Process while waiting, sampled every 10 ms: a peak in the
    // program's last moments can be missed.
    double peak_bytes = 0;
};

// The status of a program ended by Process::kill(): minus SIGKILL on POSIX,
// and the same number as the exit code given to TerminateProcess on Windows,
// so that a test reads alike on both.
inline constexpr int KILLED_STATUS = -9;

// How a program ended and what it printed, byte for byte: a Windows program
// that writes text through a text-mode stream prints "\r\n" for "\n".
struct Outcome : Ended {
    std::string out;
    std::string err;
};

// A program started with its standard output and error going to unnamed
// temporary files. Files rather than pipes: a program that prints much never
// stalls behind a test that is busy elsewhere (sleeping before a kill, say).
// Its environment is the test's own.
class Process {
public:
    // Starts arguments[0], looked up in PATH when it holds no slash (nor, on
    // Windows, backslash), with the rest as its arguments; each reaches the
    // program's argv exactly, UTF-8 included. Its standard input is `input` when
    // given and empty otherwise. Throws std::runtime_error when it cannot start.
    explicit Process(const std::vector<std::string>& arguments, const std::optional<std::string>& input = std::nullopt);
    // A program still running is killed and waited for.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Ends the program now, as a crash would: it gets no chance to clean up.
    // Does nothing once the program has been waited for.
    void kill() const;
    // False once the program has ended; never waits.
    bool running();
    // Waits for the end and returns what the program printed; may be called again.
    Outcome wait();

private:
    // The system's handles of the program and of its output and error files.
    struct Handles;
    friend void send_signal(const Process& process, int signal);

    // Waits for the program's end, once, and keeps it in ended_.
    void await_end();
    // What the program printed on its standard output and error.
    std::string captured_out() const;
    std::string captured_err() const;

    std::unique_ptr<Handles> handles_;
    std::optional<Ended> ended_;
};

// Runs a program to its end.
Outcome run(const std::vector<std::string>& arguments, const std::optional<std::string>& input = std::nullopt);

// What a program printed, read as text: "\r\n" (a Windows program's text-mode
// line end) becomes "\n", so that tests compare alike on every host.
Outcome as_text(Outcome outcome);

}  // namespace test_kit
