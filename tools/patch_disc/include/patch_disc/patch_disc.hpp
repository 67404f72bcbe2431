// The patch engine's two entry points: the image check and output assembly.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/bytes.hpp"
#include "core/cancel.hpp"
#include "core/json_text.hpp"
#include "patch_disc/gdi.hpp"

namespace patch_disc {

inline constexpr const char* REPORT_FILE = "DudedOzezo-patch-report.json";
inline constexpr const char* STAGING_PREFIX = ".dudedozezo-patch-";

struct CheckResult {
    core::Json manifest;
    std::optional<std::vector<TrackRecord>> tracks;  // absent for a CDI image
    core::Bytes executable;                          // the patched executable
};

// Proves that `image` is a supported release and returns the patched executable.
CheckResult validate(const std::filesystem::path& image, const std::filesystem::path& package,
                     const core::Progress& progress = {}, const core::CancelFlag* cancel = nullptr);

// Builds the patched image in the new folder `output`; returns its descriptor's path.
std::filesystem::path apply(const std::filesystem::path& image, const std::filesystem::path& output,
                            const std::filesystem::path& package, const core::Progress& progress = {},
                            const core::CancelFlag* cancel = nullptr);

}  // namespace patch_disc
