// What a player may choose as the image: every form the patcher opens, in the
// order the file dialog lists them. The engine opens each through its view;
// the window's dialog lists the same extensions. Adding an input form is one
// view unit plus one entry in input_forms().
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "core/cancel.hpp"

namespace patch_disc {

class ImageView;

// The refusal of a file that is no form the patcher opens.
inline constexpr const char* WRONG_EXTENSION =
    "Select the English Final archive or its .cdi, or the supported DCHQ Final English .gdi, a .chd made "
    "from it, or the .zip or .7z it came in.";

struct InputForm {
    std::string_view extension;    // lowercase, period included
    std::string_view what;         // what it is, as the documentation names it
    bool downloaded_archive;       // an archive the release is downloaded in
    std::string_view output_form;  // the form a patch writes by default, when not the release's own
    // Opens what was chosen at `image` (resolved) as a view of one disc.
    std::unique_ptr<ImageView> (*open)(const std::filesystem::path& image, const core::CancelFlag* cancel);
};

std::span<const InputForm> input_forms();

// The form whose extension the file name has (any letter case; a period that
// begins the name does not start an extension), or nullptr.
const InputForm* input_form_named(std::string_view file_name);

// The form of what was chosen at `image`; refuses a name that tells none.
const InputForm& input_form_of(const std::filesystem::path& image);

}  // namespace patch_disc
