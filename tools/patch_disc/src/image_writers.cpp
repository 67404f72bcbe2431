/*
 * Keeps one process-wide list of writers and picks from it by form name and disc kind. The three
 * built-in writers come first and a registration adds to the end, so the first match wins and a
 * built-in writer is preferred.
 */
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "image_writer.hpp"
#include "registrations.hpp"

namespace patch_disc {

namespace {

std::vector<const ImageWriter*>& writers() {
    static std::vector<const ImageWriter*> writers = {&gdi_folder_writer(), &cdi_file_writer(), &chd_file_writer()};
    return writers;
}

}  // namespace

std::span<const ImageWriter* const> image_writers() {
    return writers();
}

ImageWriterRegistration::ImageWriterRegistration(const ImageWriter& writer) {
    writers().push_back(&writer);
}

// Removes whichever writer is last, hence the reverse order of ending.
ImageWriterRegistration::~ImageWriterRegistration() {
    writers().pop_back();
}

const ImageWriter* find_writer(std::string_view form, DiscKind kind) {
    for (const ImageWriter* writer : image_writers())
        if (writer->form() == form && writer->writes(kind)) return writer;
    return nullptr;
}

const ImageWriter& writer_for(std::string_view form, DiscKind kind) {
    if (const ImageWriter* writer = find_writer(form, kind)) return *writer;
    throw core::Failure("The patched image cannot be written as " + std::string(form) + ".");
}

}  // namespace patch_disc
