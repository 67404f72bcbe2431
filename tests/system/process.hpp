// Starting, killing and waiting for helper programs in tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace system_test {

struct Outcome {
    int status = -1;  // exit status, or -signal when killed
    std::string out;
    std::string err;
};

class Process {
public:
    // The program is started by posix_spawn, which does not search PATH, so arguments[0] must be a
    // path. The capture folder must already exist, as opening the files does not create it.
    Process(const std::vector<std::string>& arguments, const std::filesystem::path& capture_folder) {
        // The shared number keeps captures in one folder apart: the first process writes out-0 and
        // out-0.err, the next out-1 and out-1.err.
        out_ = capture_folder / ("out-" + std::to_string(counter()++));
        err_ = out_.string() + ".err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        // wait() sets pid_ to -1, so a child already reaped is not signalled again.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void kill() { ::kill(pid_, SIGKILL); }
    // The captures are read only after the child has ended, then deleted.
    Outcome wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        Outcome outcome;
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        outcome.out = slurp(out_);
        outcome.err = slurp(err_);
        std::filesystem::remove(out_);
        std::filesystem::remove(err_);
        return outcome;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    static std::string slurp(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        // An empty file makes this insertion set the stream's fail bit, yet str() still returns an
        // empty string.
        text << in.rdbuf();
        return text.str();
    }
    pid_t pid_ = -1;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

// The temporary Process lives until wait() has returned its outcome.
inline Outcome run(const std::vector<std::string>& arguments, const std::filesystem::path& capture_folder) {
    return Process(arguments, capture_folder).wait();
}

}  // namespace system_test
