// Reading the zip and 7z archives that a release is downloaded as: the member
// list, a small member's bytes, and the extraction of chosen members into new
// files, hashed as they are written. Every read goes through platform::File, and
// every failure of the archive is one sentence from refusals.hpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "disc_archive/members.hpp"
#include "platform/file.hpp"

namespace disc_archive {

// A member to extract: its position in the member list, the new file it
// becomes, and what progress says while it is written.
struct Target {
    std::size_t member = 0;
    std::filesystem::path file;
    std::string message;
};

class Archive {
public:
    // Reads the member list of the zip or 7z archive at `file` without
    // extracting anything, testing `cancel` between members.
    explicit Archive(std::filesystem::path file, const core::CancelFlag* cancel = nullptr);

    const std::vector<Member>& members() const { return members_; }

    // The bytes of one member, which must be a file whose header states a
    // size; the caller bounds that size, and the bytes are held to it.
    std::string read(std::size_t member, const core::CancelFlag* cancel = nullptr) const;

    // Writes the targets in one pass over the archive, in the archive's
    // order, each into its new file in 1 MiB blocks: `cancel` is tested before
    // every block, and progress reports the target's message with the share of
    // all the targets' bytes written so far. With Durability::on_storage each
    // file is on storage when this returns; with written_behind it is on its
    // way there. Returns each target's SHA-256, in
    // the order of `targets`.
    std::vector<std::string> extract(std::span<const Target> targets, const core::Progress& progress = {},
                                     const core::CancelFlag* cancel = nullptr,
                                     platform::Durability durability = platform::Durability::buffered) const;

private:
    std::filesystem::path file_;
    std::vector<Member> members_;
};

}  // namespace disc_archive
