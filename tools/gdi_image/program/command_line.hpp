// The pack_boot_disc program's command line, kept out of main() so that main
// stays a one-line entry point that names the build's supported executable.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace pack_boot_disc {

// Runs the packer for discs whose original executable has the SHA-256
// `supported_sha256` and returns its exit status: 0 on success (the result
// printed on `out`), 1 when a failure ends it, 2 for a usage error (usage line
// and message on `err`). Every message ends without a final period.
int run_command_line(std::string_view supported_sha256, const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err);

}  // namespace pack_boot_disc
