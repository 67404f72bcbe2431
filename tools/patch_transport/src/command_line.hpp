// The patch_transport program's command line, kept out of main() so that main
// stays a one-line entry point that names the build's supported executable.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace patch_transport {

// Runs the tool for the original executable whose SHA-256 is `supported_sha256`
// and returns its exit status: 0 on success, 1 when a failure ends it (message
// on `err`), 2 for a usage error (usage line and message on `err`). The change
// manifest is printed on `out`.
int run_command_line(std::string_view supported_sha256, const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err);

}  // namespace patch_transport
