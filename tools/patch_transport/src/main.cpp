#include <iostream>

#include "command_line.hpp"

int main(int argc, char** argv) {
    return patch_transport::run_command_line(argc, argv, std::cout, std::cerr);
}
