// The streamed copies that every format makes of the user's image files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "core/hashing_writer.hpp"

namespace patch_disc {

// The copy step's refusal of a source that is no longer the one the check identified.
inline constexpr const char* SOURCE_CHANGED = "Source changed while copying; please check it again.";

// What a copy made while hashing its source gives.
struct HashedCopy {
    std::string sha256;          // of every byte read from the source
    std::uint64_t written = 0;   // the bytes that reached the target
    std::exception_ptr failure;  // what ended the writing early, if anything did
};

using core::OnWriteFailure;

// Reads `source` in 1 MiB blocks, hashes them on a second core and writes
// them into the new file `target` behind the reading (written_behind: the
// file's final digest flushes it; `flushed` flushes it before this returns).
// `before_block` runs before each block is hashed and written (its cancel
// test). A failure to read, or `before_block`'s, is thrown; a failure to write
// is thrown too with OnWriteFailure::stop, and with keep_hashing it is given
// in the result while the hashing goes on, writing nothing more.
HashedCopy copy_hashing(const std::filesystem::path& source, const std::filesystem::path& target,
                        const std::function<void()>& before_block, OnWriteFailure on_write_failure,
                        bool flushed = false);

// Copies `source` into the new file `target` in 1 MiB blocks, testing `cancel`
// before each block and hashing what it reads. The copy is identified again
// because the source may have changed since it was checked: unless the digest
// is `expected_sha256`, fails with "Source changed while copying; please check it again.".
void copy_identified(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::string_view expected_sha256, const core::CancelFlag* cancel);

// Whether `target` holds exactly the bytes that `source` has now, both read
// in 1 MiB blocks with `cancel` tested before each, as copy_identified tests
// it. A copy made earlier whose digest was the expected one is then the copy
// that copy_identified would make now, digest and all.
bool holds_same_bytes(const std::filesystem::path& source, const std::filesystem::path& target,
                      const core::CancelFlag* cancel);

}  // namespace patch_disc
