// The console that this test and the programs it starts write to, where a
// console has an output code page of its own (Windows).
#pragma once

#include <optional>

namespace test_kit {

// The output code page of this program's console, which is made first when the
// program has none; absent where consoles have no code page.
std::optional<unsigned> console_output_code_page();

// Sets it; the programs this one starts share the console, and with it the code page.
void set_console_output_code_page(unsigned code_page);

}  // namespace test_kit
