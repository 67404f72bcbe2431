// The streamed copy that both formats make of the user's image files.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/cancel.hpp"

namespace patch_disc {

// Copies `source` into the new file `target` in 1 MiB blocks, testing `cancel`
// before each block and hashing what it reads. The copy is identified again
// because the source may have changed since it was checked: unless the digest
// is `expected_sha256`, fails with "Source changed while copying; please check it again.".
void copy_identified(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::string_view expected_sha256, const core::CancelFlag* cancel);

// Whether `target` holds exactly the bytes that `source` has now, both read
// in 1 MiB blocks with `cancel` tested before each, as copy_identified tests
// it. When it does, `target` is put on storage before the answer, as a copy's
// would be. A copy made earlier whose digest was the expected one is then the
// copy that copy_identified would make now, digest and all.
bool holds_same_bytes(const std::filesystem::path& source, const std::filesystem::path& target,
                      const core::CancelFlag* cancel);

}  // namespace patch_disc
