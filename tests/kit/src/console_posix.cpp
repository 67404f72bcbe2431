// A terminal takes whatever bytes it is given; it has no code page to set.
#include "test_kit/console.hpp"

namespace test_kit {

std::optional<unsigned> console_output_code_page() {
    return std::nullopt;
}

void set_console_output_code_page(unsigned) {}

}  // namespace test_kit
