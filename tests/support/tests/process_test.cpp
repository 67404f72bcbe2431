#include "test_support/process.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <csignal>
#include <stdexcept>

namespace test_support {
namespace {

TEST(Process, FeedsInputAndCapturesBothStreamsAndTheStatus) {
    const Outcome outcome = run({"sh", "-c", "cat; printf 'to err' >&2; exit 3"}, std::string("line\n\0byte", 10));
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.out, std::string("line\n\0byte", 10));
    EXPECT_EQ(outcome.err, "to err");
    EXPECT_GT(outcome.peak_bytes, 0);

    // Without input the program reads an empty standard input, never the test's own.
    EXPECT_EQ(run({"sh", "-c", "cat; echo end"}).out, "end\n");
}

TEST(Process, AKilledProgramEndsWithMinusTheSignal) {
    Process sleeper({"sleep", "60"});
    EXPECT_TRUE(sleeper.running());
    sleeper.kill();
    EXPECT_EQ(sleeper.wait().status, -SIGKILL);
    EXPECT_FALSE(sleeper.running());
    EXPECT_EQ(sleeper.wait().status, -SIGKILL) << "a second wait reports the same end";
}

// A handler installed without SA_RESTART makes every blocking call return EINTR
// when its signal arrives; the wait must carry on and still see the real end.
TEST(Process, SignalsDuringTheWaitDoNotEndIt) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    const itimerval every_millisecond{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_millisecond, nullptr), 0);

    const Outcome outcome = run({"sh", "-c", "sleep 0.3; echo done"});

    const itimerval stop{};
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "done\n");
}

TEST(Process, AProgramThatCannotStartIsASentence) {
    try {
        Process missing({"/nonexistent/program"});
        ADD_FAILURE() << "started a program that does not exist";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot start /nonexistent/program: No such file or directory.");
    }
}

}  // namespace
}  // namespace test_support
