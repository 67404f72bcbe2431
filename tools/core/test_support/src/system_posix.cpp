/*
 * POSIX forms of the system helpers for tests: links, permissions, error text and child processes.
 * Failures of the system calls surface as exceptions, so the link makers return nothing but true.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core_test_support/system.hpp"

extern char** environ;

namespace core_test_support {

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_symlink(target, link);
    return true;
}

bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_directory_symlink(target, link);
    return true;
}

std::string missing_reason(const std::filesystem::path&) {
    return std::strerror(ENOENT);
}

// An exact match: any group, other or special bit, or a missing owner bit, makes it false.
bool owner_only(const std::filesystem::path& folder) {
    return std::filesystem::status(folder).permissions() == std::filesystem::perms::owner_all;
}

// The pointers in argv lead into the strings of words, so words must be complete before they are
// taken and must outlive the spawn.
int run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno.
    if (const int error = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0)
        throw std::runtime_error("Cannot start " + program.string() + ": " + std::strerror(error) + ".");
    int status = 0;
    // A signal can interrupt the wait, which is then simply repeated.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("Cannot wait for " + program.string() + ".");
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace core_test_support
