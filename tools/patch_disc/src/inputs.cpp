/*
 * Maps the extension of an image's file name to the form that opens it. open_image_view looks the
 * form up and hands the path to its `open` function, or throws when no form matches. The built-in
 * rows are copied into a list that registrations extend and shorten at its end, and the first row
 * with the right extension is taken.
 */
#include "patch_disc/inputs.hpp"

#include <array>
#include <string>
#include <vector>

#include "archive_view.hpp"
#include "chd_view.hpp"
#include "core/failure.hpp"
#include "disc_archive/members.hpp"
#include "folder_view.hpp"
#include "image_view.hpp"
#include "registrations.hpp"

namespace patch_disc {

namespace {

constexpr std::array BUILT_IN = {
    InputForm{".cdi", "a CDI image", false, "", open_folder_view},
    InputForm{".gdi", "a GDI descriptor, with its track files beside it", false, "", open_folder_view},
    InputForm{".chd", "a CHD made from the GDI", false, "chd", open_chd_view},
    InputForm{".zip", "a zip archive holding a .cdi or a .gdi and its tracks", true, "", open_archive_view},
    InputForm{".7z", "a 7z archive holding a .cdi or a .gdi and its tracks", true, "", open_archive_view},
};

std::vector<InputForm>& forms() {
    static std::vector<InputForm> forms(BUILT_IN.begin(), BUILT_IN.end());
    return forms;
}

}  // namespace

std::span<const InputForm> input_forms() {
    return forms();
}

InputFormRegistration::InputFormRegistration(const InputForm& form) {
    // May move the whole list, so a form pointer or span obtained earlier must not be used
    // afterwards.
    forms().push_back(form);
}

InputFormRegistration::~InputFormRegistration() {
    forms().pop_back();
}

const InputForm* input_form_named(std::string_view file_name) {
    // The same rule as for the members of an archive.
    const std::string extension = disc_archive::lowercase_extension(file_name);
    for (const InputForm& form : forms())
        if (form.extension == extension) return &form;
    return nullptr;
}

// Decides by name alone, without touching the file: "Disc.GDI" becomes ".gdi" and matches.
const InputForm& input_form_of(const std::filesystem::path& image) {
    const InputForm* form = input_form_named(image.filename().string());
    if (form == nullptr) throw core::Failure(WRONG_EXTENSION);
    return *form;
}

std::unique_ptr<ImageView> open_image_view(const std::filesystem::path& image, const core::CancelFlag* cancel) {
    return input_form_of(image).open(image, cancel);
}

}  // namespace patch_disc
