// The patcher program for the synthetic release, whatever release this build is
// configured for, with the synthetic patch package beside it: the program tests
// that check and patch synthetic images run it in every build. Built for the
// tests only and never installed.
#include <iostream>

#include "build_settings/build_settings.hpp"
#include "patcher_gui/command_line.hpp"
#include "platform/console.hpp"
#include "platform/program_arguments.hpp"

int main(int argc, char** argv) {
    platform::attach_to_console();
    return patcher_gui::run_command_line(platform::program_arguments(argc, argv), build_settings::synthetic_identity(),
                                         std::cout, std::cerr);
}
