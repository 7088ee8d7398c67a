/*
 * Lets child processes die through the installed terminate handler and matches what they print:
 * the exception's type and text, then a stack trace. Exceptions reach it by escaping a noexcept
 * function, and one case calls std::terminate directly.
 */
#include <exception>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/logging/TerminateHandler.h"

namespace zel {
namespace {

class CustomError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

__attribute__((noinline)) void ThrowRuntimeError() {
    throw std::runtime_error("boom");
}
__attribute__((noinline)) void ThrowCustomError() {
    throw CustomError("custom text");
}
__attribute__((noinline)) void ThrowInt() {
    throw 42;
}
__attribute__((noinline)) void TerminateWithoutException() {
    std::terminate();
}

// An exception that leaves a noexcept function ends the process through the terminate handler.
template <void (*Thrower)()>
__attribute__((noinline)) void EscapeNoexcept() noexcept {
    Thrower();
}

class TerminateHandlerDeathTest : public ::testing::Test {
protected:
    // In this style the child runs the test program anew instead of continuing from a bare fork,
    // which is the dependable choice once threads exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TerminateHandlerDeathTest, ReportsTheExceptionAndTheTraceThenAborts) {
    struct Case {
        void (*run)();
        const char* expected;
    };
    // The expected texts are regular expressions, hence the escaped parentheses. The thrown int is
    // reported as <unknown>, with no text after it.
    const Case cases[] = {
        {&EscapeNoexcept<&ThrowRuntimeError>,
         "terminate called after throwing an instance of std::runtime_error: boom\n"
         "Stack trace to reach terminate handler \\(most recent call first\\):\n"
         ".*ThrowRuntimeError"},
        {&EscapeNoexcept<&ThrowCustomError>,
         "terminate called after throwing an instance of "
         "zel::\\(anonymous namespace\\)::CustomError: custom text\n"},
        {&EscapeNoexcept<&ThrowInt>,
         "terminate called after throwing an instance of <unknown>\nStack trace"},
        {&TerminateWithoutException,
         "terminate called without an active exception\nStack trace to reach terminate handler"
         ".*TerminateWithoutException"},
    };
    for (const Case& c : cases) {
        // The block runs in the child, so the test process keeps its own terminate handler. The
        // child has to end by SIGABRT as well as print the text.
        EXPECT_EXIT(
            {
                InstallTerminateHandler();
                c.run();
            },
            ::testing::KilledBySignal(SIGABRT), c.expected);
    }
}

}  // namespace
}  // namespace zel
