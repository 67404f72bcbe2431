// The patcher program: the window, or with --self-test the scripted self-test,
// for the release this build is configured for.
#include <iostream>

#include "build_settings/build_settings.hpp"
#include "patcher_gui/command_line.hpp"
#include "platform/console.hpp"
#include "platform/program_arguments.hpp"

int main(int argc, char** argv) {
    platform::attach_to_console();
    return patcher_gui::run_command_line(platform::program_arguments(argc, argv), build_settings::release_identity(),
                                         std::cout, std::cerr);
}
