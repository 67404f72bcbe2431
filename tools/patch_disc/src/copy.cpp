#include "copy.hpp"

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "platform/file.hpp"

namespace patch_disc {

void copy_identified(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::string_view expected_sha256, const core::CancelFlag* cancel) {
    platform::File in(source, platform::File::Mode::read);
    platform::File out(target, platform::File::Mode::create_new);
    core::Sha256 sha;
    core::Bytes buffer(core::BLOCK_SIZE);
    while (const std::size_t count = in.read_some(buffer)) {
        core::checkpoint(cancel);
        const core::ByteView block(buffer.data(), count);
        sha.update(block);
        out.write_all(block);
    }
    // On storage before anything is taken as the output's digest.
    out.flush();
    out.close();
    in.close();
    if (sha.finish() != expected_sha256) throw core::Failure("Source changed while copying; please check it again.");
}

}  // namespace patch_disc
