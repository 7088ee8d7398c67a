/*
 * Checks how stack frames are turned into text and how stacks are captured from ordinary code and
 * from a signal context. The format tests use hand-made frames, so they compare exact text; the
 * capture tests walk real stacks and look for function names. A signal handler takes no argument
 * of the test's own, so the signal tests exchange data through globals. One walks inside the
 * handler, while the other parks a thread in its handler with two pipes and walks it from the test
 * thread.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/logging/StackWalk.h"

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

const StackFrame kNative = Frame(0x2000, "/usr/lib/libzelcore.so", 0x1000, "zel::Run()");
// Counts as managed by its module: the symbol "Invoke" does not appear in the expected text, and
// kManagedNoSymbol is counted the same way without one.
const StackFrame kManaged = Frame(0x5000, "/opt/host/libcoreclr.so", 0x4000, "Invoke");
const StackFrame kManagedNoSymbol = Frame(0x5100, "/opt/host/libclrjit.so", 0x4000, "");
// Without a symbol the offset is written, pc minus moduleBase: 0x1234 - 0x1000 = 0x234. The module
// name loses its directory and everything from ".so" on.
const StackFrame kModuleOnly = Frame(0x1234, "/usr/lib/libfoo.so.1", 0x1000, "");
const StackFrame kNothing = Frame(0xABC, "", 0, "");
const StackFrame kSymbolOnly = Frame(0x10, "", 0, "jitted()");

TEST(StackWalkFormat, LinesPerFrameKind) {
    struct Case {
        const char* name;
        std::vector<StackFrame> frames;
        std::string expected;
    };
    // Managed frames are counted and written as one line when a native frame follows, so a run at
    // the end leaves no line. An unknown frame shows its address while nothing has been resolved
    // before it, and a fixed text afterwards. Lambda suffixes are removed when they are hex
    // digits: "1a2B" and "ff" go, while "xz" and an empty suffix stay.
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
    // Length 22 therefore holds no line and 23 holds the first; 71 still drops the last line,
    // leaving 49 characters, and 72 holds everything.
    const Case cases[] = {
        {0, ""},
        {1, ""},
        {first, ""},
        {first + 1, full.substr(0, first)},
        {full.size(), full.substr(0, full.size() - first)},
        {full.size() + 1, full},
    };
    for (const Case& c : cases) {
        // Sixteen marker bytes follow the usable length, so a write past the end is seen without
        // leaving the vector.
        std::vector<char> buffer(c.length + 16, '#');
        const std::size_t written = WriteStackFrames(frames, buffer.data(), c.length);
        EXPECT_EQ(written, c.expected.size()) << "length " << c.length;
        // With length 0 not even a terminator may be written, so there is no string to read; the
        // marker loop below then covers the whole buffer.
        if (c.length > 0) {
            EXPECT_EQ(std::string(buffer.data()), c.expected) << "length " << c.length;
        }
        for (std::size_t i = c.length; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], '#') << "wrote past length " << c.length;
        }
    }
}

// Inlining would merge this function into its caller and its name could vanish from the trace.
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
    // The innermost call comes first in the text.
    EXPECT_LT(trace.find("TraceFromHere"), trace.find("OuterFrameOfTrace"));
}

// The handler may only do what is safe inside a signal handler: write into fixed storage.
char g_signalTrace[8192];
// Eight bytes longer than the 32 passed to the walk, which leaves room for markers behind them.
char g_smallTrace[40];
// Neither result a walk is expected to give here, so a handler that never ran cannot pass.
int32_t g_fullResult = -1;
int32_t g_smallResult = -1;

void WalkInHandler(int, siginfo_t*, void* context) {
    g_fullResult = WriteSignalStackTrace(context, g_signalTrace, sizeof(g_signalTrace));
    // Markers go in before the second walk, so that the byte at index 32 shows whether it stayed
    // inside its length.
    std::memset(g_smallTrace, '#', sizeof(g_smallTrace));
    g_smallResult = WriteSignalStackTrace(context, g_smallTrace, 32);
}

__attribute__((noinline)) void SignalledFrame() {
    // raise returns only after the handler has run on this thread, so the globals are filled when
    // SignalledFrame returns.
    raise(SIGUSR1);
    asm volatile("" ::: "memory");
}

// Walking inside the handler is what a host does with the context of its own crash handler; under
// the thread sanitizer any allocation on that path is reported as a signal-unsafe call.
TEST(StackWalkCapture, SignalContextWalksTheInterruptedThreadInsideItsHandler) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_sigaction = &WalkInHandler;
    // SA_SIGINFO selects the three-argument handler, whose last argument is the interrupted
    // context that the walk needs.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    SignalledFrame();
    sigaction(SIGUSR1, &previous, nullptr);
    const std::string trace = g_signalTrace;
    EXPECT_EQ(g_fullResult, 1);
    // Names stay mangled inside a handler (the demangler allocates); the frame is still named.
    EXPECT_THAT(trace, HasSubstr("zel_logging_tests!"));
    EXPECT_THAT(trace, HasSubstr("SignalledFrame"));
    // The walk starts at the interrupted instruction, not inside the handler.
    EXPECT_THAT(trace, ::testing::Not(HasSubstr("WalkInHandler")));
    // Into a caller's buffer: whole lines only, terminated, nothing past the given length.
    EXPECT_EQ(g_smallResult, 1);
    // Both walks start from the same context, so the short text must be a prefix of the full one.
    EXPECT_EQ(trace.compare(0, std::strlen(g_smallTrace), g_smallTrace), 0);
    EXPECT_LT(std::strlen(g_smallTrace), 32u);
    EXPECT_EQ(g_smallTrace[32], '#');
    EXPECT_EQ(WriteSignalStackTrace(nullptr, g_smallTrace, 32), 0);
}

// The engine's own fault reporter walks the interrupted thread from another thread while the
// handler holds it; that walk may allocate and demangle.
int g_holdReady[2] = {-1, -1};
// The handler writes to the ready pipe to announce itself and blocks on the release pipe until the
// test is done.
int g_holdRelease[2] = {-1, -1};
std::atomic<const void*> g_heldContext{nullptr};

void HoldInHandler(int, siginfo_t*, void* context) {
    // Stored before the ready byte is written, so the test thread finds the pointer once it has
    // read that byte.
    g_heldContext.store(context);
    char byte = 1;
    (void)!write(g_holdReady[1], &byte, 1);
    // A signal can interrupt the read, in which case it is tried again; returning early would end
    // the hold while the stack is being walked.
    while (read(g_holdRelease[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

__attribute__((noinline)) void HeldFrame() {
    pthread_kill(pthread_self(), SIGUSR2);
    asm volatile("" ::: "memory");
}

TEST(StackWalkCapture, SignalContextWalksAHeldThreadFromAnother) {
    ASSERT_EQ(pipe(g_holdReady), 0);
    ASSERT_EQ(pipe(g_holdRelease), 0);
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_sigaction = &HoldInHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    std::thread held(&HeldFrame);
    char byte = 0;
    // Blocks until the other thread is inside its handler.
    ASSERT_EQ(read(g_holdReady[0], &byte, 1), 1);
    // Must finish before the release: the context lives on the held thread's stack and is valid
    // only while the handler runs.
    const std::string trace = FormatStackFrames(CaptureSignalStack(g_heldContext.load()));
    ASSERT_EQ(write(g_holdRelease[1], &byte, 1), 1);
    // The handler uses the pipes, so they are closed only after the thread has ended.
    held.join();
    sigaction(SIGUSR2, &previous, nullptr);
    for (int fd : {g_holdReady[0], g_holdReady[1], g_holdRelease[0], g_holdRelease[1]}) {
        close(fd);
    }
    // The parentheses appear only in a demangled name, which this walk can produce because it runs
    // outside the handler.
    EXPECT_THAT(trace, HasSubstr("HeldFrame()"));
    EXPECT_THAT(trace, ::testing::Not(HasSubstr("HoldInHandler")));
}

}  // namespace
}  // namespace zel
