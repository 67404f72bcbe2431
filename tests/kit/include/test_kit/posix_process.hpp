// What only POSIX systems offer a test that runs programs: waiting for a
// forked child, and signals of the test's choice.
#pragma once

#include <sys/types.h>

#include "test_kit/process.hpp"

namespace test_kit {

// Waits for the child `pid`, however it was started (fork included) and
// however often a signal interrupts the wait.
Ended wait_for(pid_t pid);

// Sends `signal` to the program; does nothing once it has been waited for.
void send_signal(const Process& process, int signal);

}  // namespace test_kit
