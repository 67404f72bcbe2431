// The pack_boot_disc program for the synthetic release, whatever release this
// build is configured for, so that its tests can pack the synthetic track in
// every build. Built for the tests only and never installed.
#include <iostream>

#include "build_settings/build_settings.hpp"
#include "command_line.hpp"
#include "platform/program_arguments.hpp"

int main(int argc, char** argv) {
    return pack_boot_disc::run_command_line(build_settings::SYNTHETIC_SUPPORTED_SHA256,
                                            platform::program_arguments(argc, argv), std::cout, std::cerr);
}
