// A terminal takes whatever bytes it is given; it has no code page to set.
#include "core_test_support/console.hpp"

namespace core_test_support {

std::optional<unsigned> console_output_code_page() {
    return std::nullopt;
}

void set_console_output_code_page(unsigned) {}

}  // namespace core_test_support
