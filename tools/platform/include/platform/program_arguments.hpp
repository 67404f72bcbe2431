// A program's command-line arguments as UTF-8 text, whatever the system.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments, the program's own name first, in UTF-8. On Windows
// they are read from the wide command line (argv holds them in the narrow code
// page, which loses characters), and from then on what the program writes to a
// console through std::cout, std::cerr and std::clog reaches it as UTF-16.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace platform
