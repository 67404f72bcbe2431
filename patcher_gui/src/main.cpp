// The patcher program: the window, or with --self-test the scripted self-test.
#include <filesystem>
#include <iostream>

#include "patcher_gui/command_line.hpp"
#include "patcher_gui/self_test.hpp"

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "patcher_gui";
    patcher_gui::CommandLine options;
    try {
        options = patcher_gui::parse_command_line(argc, argv);
    } catch (const patcher_gui::UsageError& error) {
        std::cerr << patcher_gui::usage_line(program) << "\n" << program << ": error: " << error.what() << "\n";
        return 2;
    }
    if (options.help) {
        std::cout << patcher_gui::help_text(program);
        return 0;
    }
    try {
        patcher_gui::run_program(options);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }
    return 0;
}
