// The patch_transport program for the synthetic release, whatever release this
// build is configured for, so that its tests can patch the synthetic original
// in every build. Built for the tests only and never installed.
#include <iostream>

#include "build_settings/build_settings.hpp"
#include "command_line.hpp"
#include "platform/program_arguments.hpp"

int main(int argc, char** argv) {
    return patch_transport::run_command_line(build_settings::SYNTHETIC_SUPPORTED_SHA256,
                                             platform::program_arguments(argc, argv), std::cout, std::cerr);
}
