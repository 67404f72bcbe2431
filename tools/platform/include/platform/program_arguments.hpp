// A program's command-line arguments as UTF-8 text, whatever the system.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments, the program's own name first, in UTF-8. On Windows
// they are read from the wide command line (argv holds them in the narrow code
// page, which loses characters), and the console is set to show UTF-8 output
// until the program ends, when its own code page is put back.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace platform
