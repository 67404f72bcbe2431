// What starting a program means on every system; the rest is in
// process_posix.cpp and process_windows.cpp.
#include "test_kit/process.hpp"

namespace test_kit {

Outcome Process::wait() {
    await_end();
    Outcome outcome;
    static_cast<Ended&>(outcome) = *ended_;
    outcome.out = captured_out();
    outcome.err = captured_err();
    return outcome;
}

Outcome run(const std::vector<std::string>& arguments, const std::optional<std::string>& input) {
    return Process(arguments, input).wait();
}

Outcome as_text(Outcome outcome) {
    for (std::string* text : {&outcome.out, &outcome.err})
        for (std::size_t at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at))
            text->erase(at, 1);
    return outcome;
}

}  // namespace test_kit
