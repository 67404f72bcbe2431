// The patch engine's two entry points: the image check and output assembly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/cancel.hpp"
#include "core/manifest.hpp"
#include "core/release_identity.hpp"

namespace patch_disc {

inline constexpr const char* REPORT_FILE = "DudedOzezo-patch-report.json";
inline constexpr const char* STAGING_PREFIX = ".dudedozezo-patch-";
// Free space kept above the image and the patched executable.
inline constexpr std::uint64_t SPACE_MARGIN = 1'048'576;

// A form that a patch of the checked image can be written in.
struct OutputForm {
    std::string name;   // as apply() takes it: "gdi", "cdi" or "chd"
    std::string label;  // as a player reads it, e.g. "GDI folder"
};

struct CheckResult {
    core::Manifest manifest;
    core::Bytes executable;                // the patched executable
    std::vector<OutputForm> output_forms;  // every form a patch of this image can be written in
    std::string output_form;               // the one a patch writes unless told otherwise
};

// Proves that `image` is the release that `identity` names (with the patch
// package's manifest) and returns the patched executable. Writes nothing.
CheckResult validate(const std::filesystem::path& image, const std::filesystem::path& package,
                     const core::ReleaseIdentity& identity, const core::Progress& progress = {},
                     const core::CancelFlag* cancel = nullptr);

// Builds the patched image in the new folder `output`; returns its descriptor's
// path. `output_form` names the form it is written in ("gdi": a GDI folder,
// "cdi": a CDI file, "chd": a CHD); empty, it is the form the image was chosen
// in where that form can be written (a CHD for a .chd), else the release's own.
std::filesystem::path apply(const std::filesystem::path& image, const std::filesystem::path& output,
                            const std::filesystem::path& package, const core::ReleaseIdentity& identity,
                            const core::Progress& progress = {}, const core::CancelFlag* cancel = nullptr,
                            std::string_view output_form = {});

// Whether `free_bytes` can hold an output image of `image_size` bytes built with
// a patched executable of `executable_size` bytes, with SPACE_MARGIN to spare.
bool has_room_for_output(std::uint64_t free_bytes, std::uint64_t image_size, std::uint64_t executable_size);

}  // namespace patch_disc
