/*
 * Defines the engine's four entry points with the signatures callers link against. Each throws
 * core::Failure before it looks at its arguments, so no file is read or written, no progress is
 * reported and no result is returned.
 */
#include "core/failure.hpp"
#include "patch_disc/patch_disc.hpp"

// Placeholder until the engine lands.
namespace patch_disc {
std::vector<TrackRecord> parse_gdi(const std::filesystem::path&) { throw core::Failure("Not built yet."); }
std::string gdi_text(const std::vector<TrackRecord>&) { throw core::Failure("Not built yet."); }
CheckResult validate(const std::filesystem::path&, const std::filesystem::path&, const core::Progress&,
                     const core::CancelFlag*) { throw core::Failure("Not built yet."); }
std::filesystem::path apply(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&,
                            const core::Progress&, const core::CancelFlag*) { throw core::Failure("Not built yet."); }
}  // namespace patch_disc
