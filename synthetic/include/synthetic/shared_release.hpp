// One synthetic release per test program, shared by its tests.
#pragma once

#include "synthetic/release.hpp"

namespace synthetic {

// One release with the default options (and the CDI image when `with_cdi`),
// written once per process into a scratch folder and shared by every test.
const Written& shared_release(bool with_cdi = false);

}  // namespace synthetic
