#include "platform/program_arguments.hpp"

namespace platform {

// The arguments are already the bytes the user typed, UTF-8 on any current system.
std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
