#include "paths.hpp"

#include "core/failure.hpp"
#include "core/file.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

fs::path resolve_image(const fs::path& image) {
    if (image.empty()) return image;
    std::error_code error;
    fs::path resolved = fs::absolute(image, error);
    if (!error) resolved = fs::weakly_canonical(resolved, error);
    if (error) throw core::Failure(core::file_error_text("open", image, error.value()));
    return resolved;
}

fs::path absolute_output(const fs::path& output) {
    std::error_code error;
    fs::path path = fs::absolute(output, error);
    if (error) throw core::Failure(core::file_error_text("create", output, error.value()));
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

bool something_at(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) return false;
    if (error) throw core::Failure(core::file_error_text("examine", path, error.value()));
    return true;
}

}  // namespace patch_disc
