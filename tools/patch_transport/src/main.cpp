/*
 * Passes the build's supported digest and the standard streams on and returns the tool's exit
 * status.
 */
#include <iostream>

#include "build_settings/build_settings.hpp"
#include "command_line.hpp"

int main(int argc, char** argv) {
    return patch_transport::run_command_line(build_settings::SUPPORTED_SHA256, argc, argv, std::cout, std::cerr);
}
