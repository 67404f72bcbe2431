// The streamed copy that both formats make of the user's image files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/cancel.hpp"

namespace patch_disc {

// Copies `source` into the new file `target` in 1 MiB blocks, hashed on a
// second core and written behind (platform::Durability::written_behind: the
// file's final digest flushes it, or `flushed` flushes it before this returns).
// `before_block` runs before each block is hashed and written (its cancel
// test), `written` after, with the block's size. Returns the digest of what
// was written.
std::string copy_hashing(const std::filesystem::path& source, const std::filesystem::path& target,
                         const std::function<void()>& before_block,
                         const std::function<void(std::size_t)>& written = {}, bool flushed = false);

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
