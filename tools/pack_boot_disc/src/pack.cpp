#include "pack_boot_disc/pack_boot_disc.hpp"

#include "core/failure.hpp"
#include "patch_transport/patch_transport.hpp"

namespace pack_boot_disc {

core::Json pack(const std::filesystem::path& track, const std::filesystem::path& executable,
                const core::Json& manifest) {
    return pack_with_identity(patch_transport::SUPPORTED_SHA256, track, executable, manifest);
}

core::Json pack_with_identity(std::string_view, const std::filesystem::path&, const std::filesystem::path&,
                              const core::Json&) {
    throw core::Failure("Packing a boot track is not built yet.");  // replaced by the packer's implementation
}

}  // namespace pack_boot_disc
