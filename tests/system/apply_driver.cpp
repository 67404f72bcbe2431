// Runs one patch of the synthetic release through the engine in its own
// process, so tests can kill it, limit its file sizes or run several at once.
//   apply_driver IMAGE OUTPUT PACKAGE [MAX_FILE_BYTES]
// MAX_FILE_BYTES exists on POSIX only, where a file-size limit can stand in
// for a full disk.
// Exit status: 0 patched (prints the descriptor path), 1 refused, 2 usage, 3 cancelled.
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <cstdlib>
#include <iostream>

#include "build_settings/build_settings.hpp"
#include "core/failure.hpp"
#include "patch_disc/patch_disc.hpp"
#include "platform/path_text.hpp"
#include "platform/program_arguments.hpp"

namespace {

#ifdef _WIN32
constexpr const char* USAGE = "usage: apply_driver IMAGE OUTPUT PACKAGE\n";
constexpr std::size_t MOST_ARGUMENTS = 4;
#else
constexpr const char* USAGE = "usage: apply_driver IMAGE OUTPUT PACKAGE [MAX_FILE_BYTES]\n";
constexpr std::size_t MOST_ARGUMENTS = 5;

// Writes past `bytes` then fail with EFBIG ("File too large"), as on a full disk.
bool limit_file_size(const std::string& bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::strtoull(bytes.c_str(), nullptr, 10);
    const rlimit rl{limit, limit};
    return ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
        if (arguments.size() < 4 || arguments.size() > MOST_ARGUMENTS) {
            std::cerr << USAGE;
            return 2;
        }
#ifndef _WIN32
        if (arguments.size() == 5 && !limit_file_size(arguments[4])) {
            std::cerr << "The file-size limit could not be set.\n";
            return 2;
        }
#endif
        const auto descriptor =
            patch_disc::apply(platform::utf8_path(arguments[1]), platform::utf8_path(arguments[2]),
                              platform::utf8_path(arguments[3]), build_settings::synthetic_identity());
        std::cout << descriptor.string() << std::endl;
        return 0;
    } catch (const core::CancelledError& cancelled) {
        std::cerr << cancelled.what() << "\n";
        return 3;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }
}
