#include "copy.hpp"

#include <algorithm>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/hashing_thread.hpp"
#include "platform/file.hpp"
#include "platform/write_behind.hpp"

namespace patch_disc {

std::string copy_hashing(const std::filesystem::path& source, const std::filesystem::path& target,
                         const std::function<void()>& before_block, const std::function<void(std::size_t)>& written,
                         bool flushed) {
    platform::File in(source, platform::File::Mode::read);
    platform::File out(target, platform::File::Mode::create_new);
    platform::WriteBehind writer(out, platform::Durability::written_behind);
    // Hashed on a second core while this one reads and writes.
    core::HashingThread sha;
    for (;;) {
        const std::span<std::uint8_t> buffer = sha.buffer();
        const std::size_t count = in.read_some(buffer);
        if (count == 0) break;
        before_block();
        sha.hash(count);
        writer.write(buffer.first(count));
        if (written) written(count);
    }
    writer.finish();
    if (flushed) out.flush();
    out.close();
    in.close();
    return sha.finish();
}

void copy_identified(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::string_view expected_sha256, const core::CancelFlag* cancel) {
    // Not flushed here: the output's digest reads each stretch back once it is
    // on storage, and flushes the whole file before it is taken.
    if (copy_hashing(source, target, [&] { core::checkpoint(cancel); }) != expected_sha256)
        throw core::Failure("Source changed while copying; please check it again.");
}

bool holds_same_bytes(const std::filesystem::path& source, const std::filesystem::path& target,
                      const core::CancelFlag* cancel) {
    platform::File in(source, platform::File::Mode::read);
    platform::File copy(target, platform::File::Mode::read);
    core::Bytes expected(core::BLOCK_SIZE);
    core::Bytes held(core::BLOCK_SIZE);
    for (;;) {
        const std::size_t count = in.read_some(expected);
        const std::size_t count_held = copy.read_some(held);
        if (count != count_held) return false;
        if (count == 0) break;
        core::checkpoint(cancel);
        if (!std::equal(expected.begin(), expected.begin() + std::ptrdiff_t(count), held.begin())) return false;
    }
    copy.close();
    in.close();
    return true;
}

}  // namespace patch_disc
