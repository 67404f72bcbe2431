// Temporary folders for tests and benchmarks, removed with their content.
#pragma once

#include <filesystem>
#include <string>

#include "synthetic/release.hpp"

namespace synthetic {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "dudedozezo-test-");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// One release with the default options (and the CDI image when `with_cdi`),
// written once per process into a scratch folder and shared by every test.
const Written& shared_release(bool with_cdi = false);

}  // namespace synthetic
