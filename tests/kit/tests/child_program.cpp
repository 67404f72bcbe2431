// The program the process runner's tests start: the same on every system, so
// the tests need no shell. Each argument is one step, done in order:
//   cat          copy standard input to standard output
//   out=TEXT     print TEXT on standard output
//   err=TEXT     print TEXT on standard error
//   env=NAME     print the value of the environment variable NAME
//   sleep=MS     sleep MS milliseconds
//   exit=N       end with status N
//   args         print every following argument, each ended by a NUL byte
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

int run(const std::vector<std::string>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string& step = steps[i];
        const std::string value = step.substr(step.find('=') + 1);
        if (step == "cat") {
            // Inserting an empty stream buffer would fail the output stream.
            if (std::cin.peek() != std::char_traits<char>::eof()) std::cout << std::cin.rdbuf();
            std::cin.clear();
        } else if (step.starts_with("out=")) {
            std::cout << value;
        } else if (step.starts_with("err=")) {
            std::cerr << value;
        } else if (step.starts_with("env=")) {
            const char* found = std::getenv(value.c_str());
            std::cout << (found ? found : "(unset)");
        } else if (step.starts_with("sleep=")) {
            std::cout.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
        } else if (step.starts_with("exit=")) {
            std::cout.flush();
            return std::stoi(value);
        } else if (step == "args") {
            for (++i; i < steps.size(); ++i) std::cout << steps[i] << '\0';
        } else {
            std::cerr << "unknown step: " << step << "\n";
            return 2;
        }
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
// The wide entry point: the C runtime's own parse of the command line, decoded
// to UTF-8 here, is what every program on Windows sees.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> steps;
    for (int i = 1; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string step(std::size_t(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, step.data(), size, nullptr, nullptr);
        step.pop_back();  // the terminating NUL
        steps.push_back(step);
    }
    return run(steps);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
