// The player's chosen image as the engine reads it: a set of named files,
// whatever holds them. A format names the files its release must have and
// what each must be; the view identifies them (sizes, then digests) in the
// order its container allows, and lets the format read them and stage them
// for the output. Adding a container is one view unit implementing ImageView
// plus one entry in input_forms().
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/cancel.hpp"
#include "disc_layout.hpp"
#include "platform/file.hpp"

namespace patch_disc {

// One file of an image as its release has it.
struct ExpectedFile {
    std::string name;    // as the image names it (the chosen file's own name, or one beside it)
    std::string output;  // its name in the output folder
    // What the image says of the file already refuses it, before the file is looked for.
    bool ruled_out = false;
    std::optional<std::uint64_t> size;  // no file matches an absent size
    std::string sha256;
    std::string checking;  // what progress says while the file is identified
    std::string copying;   // what progress says while it is copied into the output
    std::string refusal;   // the sentence for a file that is not this one
};

class ImageView {
public:
    virtual ~ImageView() = default;

    // The disc the view holds, read now: a descriptor on disk is read again
    // on every call, since a file can change between two reads.
    virtual DiscLayout disc(const core::CancelFlag* cancel) const = 0;

    // Whether the files are identified where they lie, or written into a
    // folder as they are hashed, so that the writing is their copy.
    virtual bool identifies_in_place() const = 0;
    // Tests what the view can tell of `files` without reading them: a view
    // that identifies by writing tests every size before a byte is written;
    // one that identifies in place tests each file as it comes to it.
    virtual void prepare(const std::vector<ExpectedFile>& files) = 0;
    // Proves that the files are the expected ones, reporting progress and
    // testing `cancel` before every 1 MiB block, or refuses the first that is
    // not with its sentence. A view that identifies by writing writes each file
    // into `folder` under its output name (with `durability`), where it is
    // read from then on. One that identifies in place copies each file there
    // as it reads it, when a folder is given (always written behind): a
    // failure to copy ends only the copy, which stage() then makes again.
    virtual void identify(const std::vector<ExpectedFile>& files, const std::filesystem::path& folder,
                          platform::Durability durability, const core::Progress& progress,
                          const core::CancelFlag* cancel) = 0;
    // Whether identify() copied the `index`-th file whole into the folder it
    // was given, for a view that identifies in place.
    virtual bool copied_whole(std::size_t) const { return false; }
    // The bytes that identify() wrote into the folder it was given.
    virtual std::uint64_t bytes_copied() const { return 0; }

    // An identified file, opened for reading.
    platform::File open(std::string_view name) const;
    // Up to `count` bytes of an identified file from `offset` on: as many as
    // the file has there, nothing from its end on.
    core::Bytes read(std::string_view name, std::uint64_t offset, std::uint64_t count) const;
    // Puts the identified files into the new files `folder`/output, each
    // identified again as it is copied (the source may have changed since),
    // unless the identification already wrote it there. A file that the
    // identification copied whole is kept when the source still has exactly its bytes.
    void stage(const std::vector<ExpectedFile>& files, const std::filesystem::path& folder,
               const core::Progress& progress, const core::CancelFlag* cancel) const;

protected:
    // Where the identified file `name` lies on disk.
    virtual std::filesystem::path located(std::string_view name) const = 0;
};

// The view of what was chosen at `image` (resolved), by the input form its
// name tells; refuses a name that tells none.
std::unique_ptr<ImageView> open_image_view(const std::filesystem::path& image, const core::CancelFlag* cancel);

// The share of progress at which the `index`-th of `count` files begins.
double file_percent(std::size_t index, std::size_t count);

}  // namespace patch_disc
