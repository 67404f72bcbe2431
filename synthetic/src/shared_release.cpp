/*
 * Hands out one release per value of `with_cdi`, written on first use and kept, with its folder,
 * until the program's statics are destroyed.
 */
#include "synthetic/shared_release.hpp"

#include <memory>
#include <mutex>

#include "test_kit/scratch_folder.hpp"

namespace synthetic {

const Written& shared_release(bool with_cdi) {
    static std::mutex lock;
    static std::unique_ptr<test_kit::ScratchFolder> folders[2];
    static std::unique_ptr<Written> releases[2];
    // Held during the writing too, so a second thread waits for the finished release.
    std::lock_guard guard(lock);
    const int which = with_cdi ? 1 : 0;
    if (!releases[which]) {
        folders[which] = std::make_unique<test_kit::ScratchFolder>("dudedozezo-release-");
        Options options;
        options.with_cdi = with_cdi;
        releases[which] = std::make_unique<Written>(write_release(folders[which]->path(), options));
    }
    return *releases[which];
}

}  // namespace synthetic
