#include "copy.hpp"

#include <algorithm>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/hashing_writer.hpp"
#include "platform/file.hpp"
#include "platform/mapped_reader.hpp"

namespace patch_disc {

HashedCopy copy_hashing(const std::filesystem::path& source, const std::filesystem::path& target,
                        const std::function<void()>& before_block, OnWriteFailure on_write_failure, bool flushed) {
    HashedCopy result;
    platform::MappedReader in(source);
    core::HashingWriter out(target, flushed ? platform::Durability::on_storage : platform::Durability::written_behind,
                            on_write_failure);
    // Each block is taken from where the source lies in memory into a buffer of
    // our own, and hashed (on a second core) and written from there: the
    // source's own pages may change while they are read, and what is written
    // must be what is hashed. Only this thread reads the source's pages.
    for (;;) {
        const std::span<const std::uint8_t> stretch = in.next();
        if (stretch.empty()) break;
        for (std::size_t at = 0; at < stretch.size(); at += core::BLOCK_SIZE) {
            const std::size_t count = std::min(core::BLOCK_SIZE, stretch.size() - at);
            before_block();
            const std::span<std::uint8_t> buffer = out.buffer();
            std::copy_n(stretch.begin() + std::ptrdiff_t(at), count, buffer.begin());
            // A page that could not be read ends the copy before its zeros are hashed or written.
            in.verify();
            out.commit(count);
        }
    }
    result.sha256 = out.finish(before_block);
    result.written = out.written();
    result.failure = out.failure();
    return result;
}

void copy_identified(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::string_view expected_sha256, const core::CancelFlag* cancel) {
    // Not flushed here: the output's digest reads each stretch back once it is
    // on storage, and flushes the whole file before it is taken.
    HashedCopy copy;
    try {
        copy = copy_hashing(
            source, target, [&] { core::checkpoint(cancel); }, OnWriteFailure::stop);
    } catch (const platform::FileChanged&) {
        throw core::Failure(SOURCE_CHANGED);
    }
    if (copy.sha256 != expected_sha256) throw core::Failure(SOURCE_CHANGED);
}

bool holds_same_bytes(const std::filesystem::path& source, const std::filesystem::path& target,
                      const core::CancelFlag* cancel) {
    platform::MappedReader in(source);
    platform::MappedReader copy(target);
    // Unequal sizes differ at once, without a byte read.
    if (platform::file_size(source) != platform::file_size(target)) return false;
    try {
        for (;;) {
            const std::span<const std::uint8_t> expected = in.next();
            const std::span<const std::uint8_t> held = copy.next();
            if (expected.size() != held.size()) return false;
            if (expected.empty()) break;
            for (std::size_t at = 0; at < expected.size(); at += core::BLOCK_SIZE) {
                const std::size_t count = std::min(core::BLOCK_SIZE, expected.size() - at);
                core::checkpoint(cancel);
                const bool same =
                    std::equal(expected.begin() + std::ptrdiff_t(at), expected.begin() + std::ptrdiff_t(at + count),
                               held.begin() + std::ptrdiff_t(at));
                // Bytes that could not be read compare as zeros: the comparison stands only once both have passed.
                in.verify();
                copy.verify();
                if (!same) return false;
            }
        }
    } catch (const platform::FileChanged&) {
        // Either file changed while compared: the copy is made again, from the source as it is then.
        return false;
    }
    return true;
}

}  // namespace patch_disc
