// POSIX form of the process runner: posix_spawnp, wait4 and signals.
#include "test_support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace test_support {

static_assert(KILLED_STATUS == -SIGKILL);

namespace {

// The error number is a parameter because posix_spawnp returns its error, while the other calls
// leave theirs in errno.
[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error) + ".");
}

// Every call below that a signal can interrupt is retried here, and only here.
template <class Call>
auto retried(Call call) {
    for (;;) {
        const auto result = call();
        // Zero counts as a result, not a failure: it is the end of the file from pread and "still
        // running" from wait4 with WNOHANG.
        if (result >= 0 || errno != EINTR) return result;
    }
}

// Exit statuses are never negative, so the two cases cannot collide: exit 9 gives 9, death by
// SIGKILL gives -9. Linux counts ru_maxrss in kilobytes, hence the factor.
Ended ended(int status, const rusage& usage) {
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), double(usage.ru_maxrss) * 1024.0};
}

// An unnamed file: created, then unlinked at once, so nothing is left behind
// whatever happens to the test. Not inherited: the child gets it only as the
// descriptor it is copied to.
int unnamed_file() {
    // mkostemp writes the chosen name over the X's, so the path must be a modifiable string.
    std::string path = (std::filesystem::temp_directory_path() / "test-support-XXXXXX").string();
    const int fd = retried([&] { return ::mkostemp(path.data(), O_CLOEXEC); });
    if (fd < 0) fail("Cannot create a capture file in " + path, errno);
    ::unlink(path.c_str());
    return fd;
}

// Returns the file rewound to its start, because the child's copy of the descriptor shares this
// offset and would otherwise read from the end. The caller closes it.
int file_holding(const std::string& text) {
    const int fd = unnamed_file();
    // One write may take only part of the text, so the loop goes on from what was taken.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = retried([&] { return ::write(fd, text.data() + done, text.size() - done); });
        if (written < 0) {
            // Saved first, since close may change errno.
            const int error = errno;
            ::close(fd);
            fail("Cannot write a program's standard input", error);
        }
        done += std::size_t(written);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// The length read so far is also the next offset. pread leaves the shared file offset alone, so
// the same output can be read again on a later wait().
std::string content(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = retried([&] { return ::pread(fd, buffer, sizeof buffer, off_t(text.size())); });
        if (got < 0) fail("Cannot read a program's captured output", errno);
        if (got == 0) return text;
        text.append(buffer, std::size_t(got));
    }
}

}  // namespace

// This reaps the child, so it succeeds only once for each pid; Process keeps the result in ended_.
Ended wait_for(pid_t pid) {
    int status = 0;
    rusage usage{};
    if (retried([&] { return ::wait4(pid, &status, 0, &usage); }) != pid)
        fail("Cannot wait for process " + std::to_string(pid), errno);
    return ended(status, usage);
}

Process::Process(const std::vector<std::string>& arguments, const std::optional<std::string>& input) {
    if (arguments.empty()) throw std::runtime_error("No program was named to start.");
    const int in = input ? file_holding(*input) : -1;
    out_ = unnamed_file();
    err_ = unnamed_file();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 stay open in the child, although the originals close on exec.
    posix_spawn_file_actions_adddup2(&actions, out_, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int error = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (in >= 0) ::close(in);
    // A constructor that throws gets no destructor call, so the capture files are closed here.
    if (error != 0) {
        ::close(out_);
        ::close(err_);
        fail("Cannot start " + arguments[0], error);
    }
}

Process::~Process() {
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        try {
            wait_for(pid_);
        } catch (const std::exception&) {
            // Nothing is left to wait for.
        }
    }
    ::close(out_);
    ::close(err_);
}

void Process::kill() const {
    kill(SIGKILL);
}

void Process::kill(int signal) const {
    // Once the child is reaped, the system may give its pid to another process, which must not get
    // the signal.
    if (!ended_) ::kill(pid_, signal);
}

bool Process::running() {
    if (ended_) return false;
    int status = 0;
    rusage usage{};
    const pid_t found = retried([&] { return ::wait4(pid_, &status, WNOHANG, &usage); });
    if (found < 0) fail("Cannot ask whether process " + std::to_string(pid_) + " runs", errno);
    if (found == 0) return true;
    // The WNOHANG call that finds the end also reaps the child, so the result is kept for wait().
    ended_ = ended(status, usage);
    return false;
}

Outcome Process::wait() {
    if (!ended_) ended_ = wait_for(pid_);
    Outcome outcome;
    static_cast<Ended&>(outcome) = *ended_;
    outcome.out = content(out_);
    outcome.err = content(err_);
    return outcome;
}

}  // namespace test_support
