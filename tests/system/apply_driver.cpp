// Runs one patch of the synthetic release through the engine in its own
// process, so tests can kill it, limit its file sizes or run several at once.
//   apply_driver IMAGE OUTPUT PACKAGE [MAX_FILE_BYTES]
// Exit status: 0 patched (prints the descriptor path), 1 refused, 3 cancelled.
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>

#include "build_settings/build_settings.hpp"
#include "core/failure.hpp"
#include "patch_disc/patch_disc.hpp"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: apply_driver IMAGE OUTPUT PACKAGE [MAX_FILE_BYTES]\n";
        return 2;
    }
    if (argc == 5) {
        // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[4], nullptr, 10);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 2;
    }
    try {
        std::cout << patch_disc::apply(argv[1], argv[2], argv[3], build_settings::synthetic_identity()).string() << std::endl;
        return 0;
    } catch (const core::CancelledError& cancelled) {
        std::cerr << cancelled.what() << "\n";
        return 3;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }
}
