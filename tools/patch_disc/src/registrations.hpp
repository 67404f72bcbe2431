// Forms added to the built-in ones for as long as their registration lives:
// a test's throw-away input form or output writer goes through the same
// pipeline as the shipped ones. Registrations end in the reverse order of
// their making, and are made while no patch runs.
#pragma once

#include "image_writer.hpp"
#include "patch_disc/inputs.hpp"

namespace patch_disc {

class InputFormRegistration {
public:
    explicit InputFormRegistration(const InputForm& form);
    ~InputFormRegistration();
    InputFormRegistration(const InputFormRegistration&) = delete;
    InputFormRegistration& operator=(const InputFormRegistration&) = delete;
};

class ImageWriterRegistration {
public:
    explicit ImageWriterRegistration(const ImageWriter& writer);
    ~ImageWriterRegistration();
    ImageWriterRegistration(const ImageWriterRegistration&) = delete;
    ImageWriterRegistration& operator=(const ImageWriterRegistration&) = delete;
};

}  // namespace patch_disc
