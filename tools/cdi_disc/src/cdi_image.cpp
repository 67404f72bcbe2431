#include "cdi_disc/cdi_image.hpp"

#include "core/failure.hpp"

namespace cdi_disc {

core::Bytes validate_image(const std::filesystem::path&, const std::filesystem::path&, const core::Json&,
                           const core::Progress&, const core::CancelFlag*) {
    throw core::Failure("CDI images are not supported yet.");  // replaced by the CDI implementation
}

void build_output(const std::filesystem::path&, const std::filesystem::path&, const core::Json&,
                  const core::Bytes&, const core::Progress&, const core::CancelFlag*) {
    throw core::Failure("CDI images are not supported yet.");  // replaced by the CDI implementation
}

}  // namespace cdi_disc
