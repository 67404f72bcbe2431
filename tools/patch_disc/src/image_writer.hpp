// The seam between a patched disc and the form it is written in. A format
// leaves its patched disc as files staged in a folder; a writer makes the
// output's files from them in the staged output folder and takes their
// digests on storage. Adding an output form is one unit implementing
// ImageWriter plus one entry in image_writers().
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/json_text.hpp"
#include "disc_layout.hpp"

namespace patch_disc {

// One staged file of a patched disc.
struct StagedFile {
    std::string name;                             // in the staged folder
    std::optional<std::string> unchanged_sha256;  // its release's digest, when the patch left it as it was
};

// A disc with the patched executable in place, as its format left it.
struct PatchedDisc {
    core::Json record;              // from the step that placed the executable; begins the report
    DiscLayout disc;                // each part named by its staged file
    std::vector<StagedFile> files;  // every staged file, in the disc's order
};

// One file of the output with its digest: an element of the report's "tracks".
struct OutputFile {
    std::string name;
    std::string sha256;
};

// What a writer made.
struct BuiltImage {
    std::vector<OutputFile> files;  // in the report's order
    std::string descriptor;         // the file that names the new image, e.g. "disc.gdi"
};

struct WriteJob {
    const PatchedDisc& patched;
    const std::filesystem::path& staged;  // where the patched disc's files are
    const std::filesystem::path& output;  // the staged output folder
    const core::Progress& progress;
    const core::CancelFlag* cancel;
};

class ImageWriter {
public:
    virtual ~ImageWriter() = default;

    // Its name, as a format names its output form.
    virtual std::string_view form() const = 0;
    // What it writes, as a player reads it among the forms to choose from.
    virtual std::string_view label() const = 0;
    // Whether it writes a patched disc of `kind`.
    virtual bool writes(DiscKind kind) const = 0;
    // Whether the staged files are the output's own files, staged in the
    // output folder; otherwise they are staged beside it and the writer
    // makes the output from them.
    virtual bool stages_in_output() const = 0;
    // Writes the output and returns its files, each on storage with its digest.
    virtual BuiltImage write(const WriteJob& job) const = 0;
};

const ImageWriter& gdi_folder_writer();
const ImageWriter& cdi_file_writer();
const ImageWriter& chd_file_writer();

// Every output form.
std::span<const ImageWriter* const> image_writers();

// The writer of the output form `form` for a disc of `kind`, or nullptr.
const ImageWriter* find_writer(std::string_view form, DiscKind kind);

// The writer of the output form `form` for a disc of `kind`; refuses a form
// that no writer writes for such a disc.
const ImageWriter& writer_for(std::string_view form, DiscKind kind);

}  // namespace patch_disc
