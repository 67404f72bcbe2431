// The patcher's command line: help, and the hidden self-test options.
#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/release_identity.hpp"

namespace patcher_gui {

inline constexpr const char* DESCRIPTION = "Tavrin playtest patcher";

struct CommandLine {
    bool help = false;
    std::optional<std::string> self_test;         // result file to write; runs the self-test instead of the window
    std::optional<std::string> test_image;        // image the self-test also checks
    std::optional<std::string> test_output;       // new folder the self-test also patches the test image into
    std::optional<std::string> test_output_form;  // "gdi" or "chd": the form it patches a GDI release's image into
};

// A command line that cannot be used: the parser's own message.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name (`arguments` holds the program
// name first, all in UTF-8). Long options may be abbreviated to any unambiguous
// prefix; a repeated option keeps its last value; an option that needs a value
// never takes the next option as it.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

std::string usage_line(const std::string& program);
// The usage line, the description and the visible options (only help).
std::string help_text(const std::string& program);

// The whole program for the release that `identity` names: parses the
// arguments, then prints help or runs the window or its self-test. Returns the
// exit status: 0 when done, 1 when a failure ended it (its sentence on `err`,
// and for the window in the system's failure box too), 2 for a usage error (the
// usage line and the parser's message on `err`).
int run_command_line(const std::vector<std::string>& arguments, const core::ReleaseIdentity& identity,
                     std::ostream& out, std::ostream& err);

}  // namespace patcher_gui
