/*
 * Tests how stack frames become text and how stacks are captured, both for the running code and
 * from a signal handler. The formatting tests use hand-made frames, so the expected text is exact.
 * The capture tests use real stacks and look only for the functions they know are on them. Results
 * from the handler come back through globals, which the test reads after the signal has been
 * handled.
 */
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/logging/StackWalk.h"

namespace zel {
namespace {

using ::testing::HasSubstr;

StackFrame Frame(std::uintptr_t pc, std::string module, std::uintptr_t base, std::string symbol) {
    StackFrame frame;
    frame.pc = pc;
    frame.module = std::move(module);
    frame.moduleBase = base;
    frame.symbol = std::move(symbol);
    return frame;
}

// Together these cover what a frame may lack: symbol, module or both. A frame counts as managed by
// its module, here libcoreclr or libclrjit, whether or not it has a symbol.
const StackFrame kNative = Frame(0x2000, "/usr/lib/libzelcore.so", 0x1000, "zel::Run()");
const StackFrame kManaged = Frame(0x5000, "/opt/host/libcoreclr.so", 0x4000, "Invoke");
const StackFrame kManagedNoSymbol = Frame(0x5100, "/opt/host/libclrjit.so", 0x4000, "");
const StackFrame kModuleOnly = Frame(0x1234, "/usr/lib/libfoo.so.1", 0x1000, "");
const StackFrame kNothing = Frame(0xABC, "", 0, "");
const StackFrame kSymbolOnly = Frame(0x10, "", 0, "jitted()");

TEST(StackWalkFormat, LinesPerFrameKind) {
    struct Case {
        const char* name;
        std::vector<StackFrame> frames;
        std::string expected;
    };
    // A module is shown without its folder and without anything from ".so" on. Without a symbol
    // the offset from the module base stands in: 0x1234 - 0x1000 gives 0x234, padded to 16 digits.
    // Managed frames are only counted, and the count is written when a native frame follows, so a
    // run at the end leaves no line. The lambda suffix is removed only if it consists of hex
    // digits, hence "<lambda_xz>" stays.
    const Case cases[] = {
        {"symbol in module", {kNative}, "libzelcore!zel::Run()\n"},
        {"symbol without module", {kSymbolOnly}, "jitted()\n"},
        {"module without symbol", {kModuleOnly}, " libfoo+0x0000000000000234\n"},
        {"unknown before any resolved frame", {kNothing}, "0x0000000000000ABC\n"},
        {"unknown after a resolved frame",
         {kNative, kNothing},
         "libzelcore!zel::Run()\n[Unresolved Frame]\n"},
        {"managed frames collapse before the next native one",
         {kManaged, kManagedNoSymbol, kManaged, kNative},
         "[3 frames of managed code]\nlibzelcore!zel::Run()\n"},
        {"managed frames at the end are not written",
         {kNative, kManaged},
         "libzelcore!zel::Run()\n"},
        {"lambda names lose their hash",
         {Frame(1, "/x/libzelcore.so", 0, "Run::<lambda_1a2B>::operator()<lambda_ff>")},
         "libzelcore!Run::<lambda>::operator()<lambda>\n"},
        {"lambda-like names without a hash stay",
         {Frame(1, "/x/libzelcore.so", 0, "f<lambda_>g<lambda_xz>")},
         "libzelcore!f<lambda_>g<lambda_xz>\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatStackFrames(c.frames), c.expected) << c.name;
    }
}

// The written text never passes the given length, keeps whole lines and is always terminated.
TEST(StackWalkFormat, StaysInsideTheBuffer) {
    const std::vector<StackFrame> frames = {kNative, kModuleOnly, kNative};
    const std::string full = FormatStackFrames(frames);
    const std::size_t first = std::strlen("libzelcore!zel::Run()\n");
    struct Case {
        std::size_t length;
        std::string expected;
    };
    // The lines take 22, 27 and 22 characters, 71 in all, and the terminator needs one more.
    // Length 22 therefore holds nothing and 23 the first line; 71 loses the whole last line and
    // leaves 49 characters, while 72 holds everything.
    const Case cases[] = {
        {0, ""},
        {1, ""},
        {first, ""},
        {first + 1, full.substr(0, first)},
        {full.size(), full.substr(0, full.size() - first)},
        {full.size() + 1, full},
    };
    for (const Case& c : cases) {
        // The 16 extra bytes keep their '#' unless something is written beyond the given length.
        std::vector<char> buffer(c.length + 16, '#');
        const std::size_t written = WriteStackFrames(frames, buffer.data(), c.length);
        EXPECT_EQ(written, c.expected.size()) << "length " << c.length;
        // With length 0 there is no room even for the terminator, so the buffer must not be read
        // as a string.
        if (c.length > 0) {
            EXPECT_EQ(std::string(buffer.data()), c.expected) << "length " << c.length;
        }
        for (std::size_t i = c.length; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], '#') << "wrote past length " << c.length;
        }
    }
}

// If it were inlined, this function would have no frame of its own and its name could be missing
// from the trace.
__attribute__((noinline)) std::string TraceFromHere() {
    std::string text = FormatStackFrames(CaptureCurrentStack());
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
    return text;
}

__attribute__((noinline)) std::string OuterFrameOfTrace() {
    std::string text = TraceFromHere();
    asm volatile("" ::: "memory");
    return text;
}

TEST(StackWalkCapture, CurrentStackNamesTheCallers) {
    const std::string trace = OuterFrameOfTrace();
    EXPECT_THAT(trace, HasSubstr("zel_logging_tests!zel::(anonymous namespace)::TraceFromHere()"));
    EXPECT_THAT(trace, HasSubstr("OuterFrameOfTrace()"));
    // The innermost function comes first, so the callee appears before its caller.
    EXPECT_LT(trace.find("TraceFromHere"), trace.find("OuterFrameOfTrace"));
}

// A signal handler has no parameter for the test's own data, so it leaves its results here. The
// buffer has 40 bytes but only 32 are offered, and the remaining 8 show any write beyond the
// limit.
std::string g_signalTrace;
char g_smallTrace[40];
int32_t g_smallResult = -1;

void CaptureInHandler(int, siginfo_t*, void* context) {
    g_signalTrace = FormatStackFrames(CaptureSignalStack(context));
    std::memset(g_smallTrace, '#', sizeof(g_smallTrace));
    g_smallResult = WriteSignalStackTrace(context, g_smallTrace, 32);
}

__attribute__((noinline)) void SignalledFrame() {
    // raise() returns only after the handler has run on this thread, so the globals are filled
    // when this function returns. The barrier after it keeps the call from becoming a tail call,
    // which would remove this frame from the stack.
    raise(SIGUSR1);
    asm volatile("" ::: "memory");
}

TEST(StackWalkCapture, SignalContextWalksTheInterruptedThread) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_sigaction = &CaptureInHandler;
    // Without SA_SIGINFO the handler would not be given the context argument from which the walk
    // starts.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    SignalledFrame();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_THAT(g_signalTrace, HasSubstr("SignalledFrame()"));
    // The walk starts at the interrupted instruction, not inside the handler.
    EXPECT_THAT(g_signalTrace, ::testing::Not(HasSubstr("CaptureInHandler")));
    // Into a caller's buffer: whole lines only, terminated, nothing past the given length.
    EXPECT_EQ(g_smallResult, 1);
    // Compared as a prefix of the full trace, since lines that do not fit in 32 bytes are left
    // out.
    EXPECT_EQ(g_signalTrace.compare(0, std::strlen(g_smallTrace), g_smallTrace), 0);
    EXPECT_LT(std::strlen(g_smallTrace), 32u);
    EXPECT_EQ(g_smallTrace[32], '#');
    // Without a context there is nothing to walk, which is reported as 0 where success gives 1.
    EXPECT_EQ(WriteSignalStackTrace(nullptr, g_smallTrace, 32), 0);
}

}  // namespace
}  // namespace zel
