/*
 * Hands the process's arguments, standard streams and the build's supported digest to
 * run_command_line and returns its status.
 */
#include <iostream>

#include "build_settings/build_settings.hpp"
#include "command_line.hpp"
#include "platform/program_arguments.hpp"

int main(int argc, char** argv) {
    return pack_boot_disc::run_command_line(build_settings::SUPPORTED_SHA256, platform::program_arguments(argc, argv),
                                            std::cout, std::cerr);
}
