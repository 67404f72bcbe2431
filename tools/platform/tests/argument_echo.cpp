// Writes its arguments after the first, one a line, to the file that the first names.
#include <string>

#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "platform/program_arguments.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
    if (arguments.size() < 2) return 2;
    std::string text;
    for (std::size_t i = 2; i < arguments.size(); ++i) text += arguments[i] + "\n";
    platform::write_text_file(platform::utf8_path(arguments[1]), text);
    return 0;
}
