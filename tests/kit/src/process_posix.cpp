// POSIX form of the process runner: posix_spawnp, wait4 and signals.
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

#include "test_kit/posix_process.hpp"

// POSIX leaves this declaration to the program; the child is started with this process's
// environment.
extern char** environ;

namespace test_kit {

// ended() reports a signal as its negated number, so a killed program yields this status only
// while the two agree.
static_assert(KILLED_STATUS == -SIGKILL);

// The pid is valid for signals and waits only until ended_ is set; the two capture descriptors
// stay open until the destructor.
struct Process::Handles {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

namespace {

// Takes the error as a number because posix_spawnp returns its error instead of setting errno, and
// because cleanup may overwrite errno.
[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error) + ".");
}

// Every call below that a signal can interrupt is retried here, and only here.
template <class Call>
auto retried(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// An exit code of 3 gives 3, and death by SIGKILL gives -9. Linux counts ru_maxrss in units of
// 1024 bytes, hence the factor that turns it into bytes.
Ended ended(int status, const rusage& usage) {
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), double(usage.ru_maxrss) * 1024.0};
}

// An unnamed file: created, then unlinked at once, so nothing is left behind
// whatever happens to the test. Not inherited: the child gets it only as the
// descriptor it is copied to.
int unnamed_file() {
    std::string path = (std::filesystem::temp_directory_path() / "test-support-XXXXXX").string();
    // mkostemp replaces the six X characters in place, so path then names the real file for the
    // unlink.
    const int fd = retried([&] { return ::mkostemp(path.data(), O_CLOEXEC); });
    if (fd < 0) fail("Cannot create a capture file in " + path, errno);
    ::unlink(path.c_str());
    return fd;
}

// The text is written in full before the program starts, so no pipe can fill up and block. The
// child's copy of the descriptor shares its file position, which is why it must be rewound to the
// start.
int file_holding(const std::string& text) {
    const int fd = unnamed_file();
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = retried([&] { return ::write(fd, text.data() + done, text.size() - done); });
        if (written < 0) {
            // Saved first, since close can change errno.
            const int error = errno;
            ::close(fd);
            fail("Cannot write a program's standard input", error);
        }
        // A write may take only part of the text; the next round goes on from there.
        done += std::size_t(written);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// pread leaves the file position alone. The child writes through that same shared position, so
// reading with read or lseek would disturb where its output lands. The text's length serves as the
// next offset, and each call starts again from the beginning.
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

// Blocks until the process ends and reaps it. The system may then reuse the pid, so it must not be
// waited for or signalled again.
Ended wait_for(pid_t pid) {
    int status = 0;
    rusage usage{};
    if (retried([&] { return ::wait4(pid, &status, 0, &usage); }) != pid)
        fail("Cannot wait for process " + std::to_string(pid), errno);
    return ended(status, usage);
}

Process::Process(const std::vector<std::string>& arguments, const std::optional<std::string>& input) {
    if (arguments.empty()) throw std::runtime_error("No program was named to start.");
    // -1 means that no input was given, and the child reads /dev/null; an empty string still gets
    // a file of its own.
    const int in = input ? file_holding(*input) : -1;
    handles_ = std::make_unique<Handles>();
    handles_->out = unnamed_file();
    handles_->err = unnamed_file();

    // These actions run in the child. The descriptors made by dup2 do not carry close-on-exec, so
    // the standard streams survive the exec while the originals close.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, handles_->out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, handles_->err, STDERR_FILENO);
    std::vector<char*> argv;
    // The pointers borrow from arguments, which outlives the call; the list must end with a null
    // pointer.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int error = ::posix_spawnp(&handles_->pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (in >= 0) ::close(in);
    if (error != 0) {
        ::close(handles_->out);
        ::close(handles_->err);
        fail("Cannot start " + arguments[0], error);
    }
}

// A program still unreaped is killed and then waited for, so that no running program or zombie
// outlives the object.
Process::~Process() {
    if (!ended_) {
        ::kill(handles_->pid, SIGKILL);
        try {
            wait_for(handles_->pid);
        } catch (const std::exception&) {
            // Nothing is left to wait for.
        }
    }
    ::close(handles_->out);
    ::close(handles_->err);
}

void Process::kill() const {
    send_signal(*this, SIGKILL);
}

void send_signal(const Process& process, int signal) {
    // Once ended_ is set the pid has been reaped and could belong to an unrelated process, so
    // nothing is sent.
    if (!process.ended_) ::kill(process.handles_->pid, signal);
}

// WNOHANG makes wait4 return 0 while the program runs. The call that finds it ended also reaps it,
// so the status and memory use must be stored in ended_ at once: they cannot be fetched a second
// time.
bool Process::running() {
    if (ended_) return false;
    int status = 0;
    rusage usage{};
    const pid_t found = retried([&] { return ::wait4(handles_->pid, &status, WNOHANG, &usage); });
    if (found < 0) fail("Cannot ask whether process " + std::to_string(handles_->pid) + " runs", errno);
    if (found == 0) return true;
    ended_ = ended(status, usage);
    return false;
}

// Does nothing if running() has already collected the result.
void Process::await_end() {
    if (!ended_) ended_ = wait_for(handles_->pid);
}

std::string Process::captured_out() const {
    return content(handles_->out);
}

std::string Process::captured_err() const {
    return content(handles_->err);
}

}  // namespace test_kit
