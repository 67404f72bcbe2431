/*
 * Checks the process runner by starting a small child program whose arguments script what it does,
 * then comparing its status and captured streams with what was asked for. Most tests hand a
 * command to run() and look at the outcome; those about killing hold a Process, so they can act
 * while the child still sleeps. The PATH test changes this process's own environment, because that
 * is what the child inherits. The last two tests use signals and are built on POSIX only.
 */
#include "test_kit/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#ifndef _WIN32
#include <sys/time.h>

#include <csignal>

#include "test_kit/posix_process.hpp"
#endif

namespace test_kit {
namespace {

const std::string CHILD = CHILD_PROGRAM;

void set_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    ASSERT_EQ(_putenv_s(name.c_str(), value.c_str()), 0);
#else
    ASSERT_EQ(setenv(name.c_str(), value.c_str(), 1), 0);
#endif
}

TEST(Process, FeedsInputAndCapturesBothStreamsAndTheStatus) {
    // The explicit length keeps the text from stopping at its inner NUL: 5 bytes for the line, 1
    // for the NUL, 4 for "byte" and 2 for the line end make 12. The NUL and the "\r\n" must come
    // back unchanged, which text-mode translation would break.
    const Outcome outcome = run({CHILD, "cat", "err=to err", "exit=3"}, std::string("line\n\0byte\r\n", 12));
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.out, std::string("line\n\0byte\r\n", 12));
    EXPECT_EQ(outcome.err, "to err");
    EXPECT_GT(outcome.peak_bytes, 0);

    // Without input the program reads an empty standard input, never the test's own.
    EXPECT_EQ(run({CHILD, "cat", "out=end"}).out, "end");
}

TEST(Process, ArgumentsReachTheProgramExactly) {
    // Each one stresses a rule of some command-line parser: quoting, escaped
    // quotes, backslash runs before a closing quote, and text beyond ASCII.
    const std::vector<std::string> awkward = {"",
                                              " ",
                                              "two words",
                                              "tab\there",
                                              "new\nline",
                                              "quote\"inside",
                                              "\"",
                                              "\\",
                                              "trailing\\",
                                              "trailing space\\",
                                              "back\\\\\"quote",
                                              "a\\\\b c\\\\",
                                              "\\\\server\\share",
                                              "%PATH%",
                                              "*",
                                              "$HOME",
                                              "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xe2\x98\x83"};
    std::vector<std::string> command = {CHILD, "args"};
    std::string expected;
    for (const std::string& argument : awkward) {
        command.push_back(argument);
        // The child ends each argument with a NUL, so an empty argument still shows as a lone NUL,
        // and spaces or newlines inside one cannot pass for a boundary.
        expected += argument + '\0';
    }
    const Outcome outcome = run(command);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, expected);
}

TEST(Process, ABareNameIsFoundInPathAndSeesTheTestsEnvironment) {
    const std::filesystem::path child(CHILD);
    const char* path = std::getenv("PATH");
#ifdef _WIN32
    const char separator = ';';
#else
    const char separator = ':';
#endif
    // The child's folder goes in front, so it is searched before the folders already in PATH.
    set_environment("PATH", child.parent_path().string() + separator + (path ? path : ""));
    set_environment("TEST_KIT_PROCESS", "inherited");
    // The stem has neither folder nor extension, so the program can only be found by a search.
    const Outcome outcome = run({child.stem().string(), "env=TEST_KIT_PROCESS"});
    set_environment("PATH", path ? path : "");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "inherited");
}

TEST(Process, AKilledProgramEndsWithTheKilledStatus) {
    // A minute is far longer than the test needs, so the child is still asleep when asked, and its
    // end comes from the kill.
    Process sleeper({CHILD, "sleep=60000"});
    EXPECT_TRUE(sleeper.running());
    sleeper.kill();
    EXPECT_EQ(sleeper.wait().status, KILLED_STATUS);
    EXPECT_FALSE(sleeper.running());
    EXPECT_EQ(sleeper.wait().status, KILLED_STATUS) << "a second wait reports the same end";
    sleeper.kill();  // an ended program is left alone
}

TEST(Process, AProgramThatCannotStartIsASentence) {
    // The first name holds a slash and is used as a path; the second has to be searched for. Both
    // must fail in the constructor, with the same form of message.
    for (const std::string name : {"/nonexistent/program", "no-such-program-anywhere"}) {
        try {
            Process missing({name});
            ADD_FAILURE() << "started " << name;
        } catch (const std::runtime_error& error) {
            const std::string text = error.what();
            // The rest is the system's own text, which differs between systems.
            EXPECT_TRUE(text.starts_with("Cannot start " + name + ": ")) << text;
            EXPECT_TRUE(text.ends_with(".")) << text;
#ifndef _WIN32
            EXPECT_EQ(text, "Cannot start " + name + ": No such file or directory.");
#endif
        }
    }
}

#ifndef _WIN32
// A handler installed without SA_RESTART makes every blocking call return EINTR
// when its signal arrives; the wait must carry on and still see the real end.
TEST(Process, SignalsDuringTheWaitDoNotEndIt) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // The first pair is the repeat interval and the second the delay to the first signal, both
    // 1000 microseconds. A child sleeping 300 ms thus leaves room for hundreds of interruptions.
    const itimerval every_millisecond{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_millisecond, nullptr), 0);

    const Outcome outcome = run({CHILD, "sleep=300", "out=done"});

    // A zero timer disarms it. This comes before the old handler returns, since a late SIGALRM
    // under the default action would end the test program.
    const itimerval stop{};
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "done");
}

TEST(Process, ASignalOfTheTestsChoiceEndsWithMinusIt) {
    Process sleeper({CHILD, "sleep=60000"});
    send_signal(sleeper, SIGTERM);
    EXPECT_EQ(sleeper.wait().status, -SIGTERM);
}
#endif

}  // namespace
}  // namespace test_kit
