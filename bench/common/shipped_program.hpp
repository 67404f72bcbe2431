// The program players run, measured as a whole: the patcher's self-test checks
// then patches a test image the way its window does, its start (Tcl, Tk and
// the hidden window) included. The X server is the desktop's, up before it
// starts: bench/run starts the benchmarks under one virtual display.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/measure.hpp"

namespace bench {

// The shipped window program of this build (Linux), compiled in by the build.
inline const std::filesystem::path SHIPPED_PATCHER = PATCHER_GUI_PROGRAM;

// Runs its self-test on `image` into `output` (a folder that does not exist yet,
// in an existing parent), its result beside the output; fails with its error.
// `program` starts another build of it (the Windows one under Wine, say), which
// sees every path with `path_prefix` before it (Wine's drive Z: is the host's root).
inline Run run_shipped_patcher(const std::filesystem::path& image, const std::filesystem::path& output,
                               const std::vector<std::string>& program = {SHIPPED_PATCHER.string()},
                               const std::string& path_prefix = "") {
    const std::filesystem::path result = output.parent_path() / "self-test.json";
    std::vector<std::string> command = program;
    command.insert(command.end(), {"--self-test", path_prefix + result.string(), "--test-image",
                                   path_prefix + image.string(), "--test-output", path_prefix + output.string()});
    return run_program(command);
}

}  // namespace bench
