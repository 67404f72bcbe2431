// The program players run, measured as a whole: the patcher's self-test checks
// then patches a test image the way its window does, its start (Tcl, Tk and
// the hidden window) included. The X server is the desktop's, up before it
// starts: bench/run starts the benchmarks under one virtual display.
#pragma once

#include <filesystem>
#include <string>

#include "common/measure.hpp"

namespace bench {

// The shipped window program of this build (Linux), compiled in by the build.
inline const std::filesystem::path SHIPPED_PATCHER = PATCHER_GUI_PROGRAM;

// Runs its self-test on `image` into `output` (a folder that does not exist yet,
// in an existing parent), its result beside the output; fails with its error.
inline Run run_shipped_patcher(const std::filesystem::path& image, const std::filesystem::path& output) {
    const std::filesystem::path result = output.parent_path() / "self-test.json";
    return run_program({SHIPPED_PATCHER.string(), "--self-test", result.string(), "--test-image", image.string(),
                        "--test-output", output.string()});
}

}  // namespace bench
