// The console of a program that opens a window.
#pragma once

namespace core {

// A window program on Windows gets no console of its own: this points the
// standard output and error that its starter did not redirect at the console
// of the program that started it, if there is one, so that help, usage errors
// and failures still reach it. Nothing to do where every program has them.
void attach_to_console();

}  // namespace core
