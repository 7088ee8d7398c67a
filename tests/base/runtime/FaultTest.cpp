/*
 * Checks how a fault signal becomes a report, first as plain text and then on a live loop thread.
 * The first two tests pass hand-made FaultSignal values through ClassifyFault into
 * FormatFaultReport or WriteFaultHead, so no signal is raised there. The death test runs
 * FaultOnLoop in a child process, where the log sink and the host hook print to stderr, and
 * matches that output once the child has died of SIGABRT. Both hooks and g_faultingThread are
 * process-wide, and FaultOnLoop sets them in the child.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/logging/Log.h"
#include "base/logging/LogHooks.h"
#include "base/runtime/EventLoop.h"
#include "base/runtime/FaultReport.h"

namespace zel::event_loop {
namespace {

TEST(FaultReport, SignalsMapToTheReportedExceptionKinds) {
    struct Case {
        FaultSignal fault;
        std::string firstLine;
    };
    // The signal and code alone do not settle the kind. SIGSEGV with SEGV_MAPERR is an access
    // violation in one row and a stack overflow in another, where the last flag is set, and the
    // flag before it chooses "writing" or "reading". The location is padded to 16 hex digits, so
    // 0x10 becomes 0x0000000000000010.
    const Case cases[] = {
        {{SIGFPE, FPE_INTDIV, 0xDEADBEEF, 0, false, false},
         "Exception 0xc0000094 (integer divide-by-zero) at location 0x00000000DEADBEEF"},
        {{SIGFPE, FPE_INTOVF, 0x10, 0, false, false},
         "Exception 0xc0000095 (integer overflow) at location 0x0000000000000010"},
        {{SIGFPE, FPE_FLTDIV, 0x10, 0, false, false},
         "Exception 0xc000008e (floating-point divide-by-zero) at location 0x0000000000000010"},
        {{SIGFPE, FPE_FLTINV, 0x10, 0, false, false},
         "Exception 0xc0000090 (floating-point invalid operation) at location 0x0000000000000010"},
        {{SIGSEGV, SEGV_MAPERR, 0x1000, 0x8, true, false},
         "Exception 0xc0000005 (access violation writing address 0x0000000000000008) at location "
         "0x0000000000001000"},
        {{SIGSEGV, SEGV_ACCERR, 0x1000, 0xABC0, false, false},
         "Exception 0xc0000005 (access violation reading address 0x000000000000ABC0) at location "
         "0x0000000000001000"},
        {{SIGSEGV, SEGV_MAPERR, 0x1000, 0x7000, true, true},
         "Exception 0xc00000fd (stack overflow) at location 0x0000000000001000"},
        {{SIGBUS, BUS_ADRALN, 0x1000, 0x7001, false, false},
         "Exception 0x80000002 (datatype misalignment) at location 0x0000000000001000"},
        {{SIGBUS, BUS_ADRERR, 0x1000, 0x7000, false, false},
         "Exception 0xc0000006 (in-page error reading address 0x0000000000007000) at location "
         "0x0000000000001000"},
        {{SIGILL, ILL_ILLOPN, 0x1000, 0, false, false},
         "Exception 0xc000001d (illegal instruction) at location 0x0000000000001000"},
        {{SIGILL, ILL_PRVOPC, 0x1000, 0, false, false},
         "Exception 0xc0000096 (privileged instruction) at location 0x0000000000001000"},
    };
    for (const Case& c : cases) {
        // The trace is passed in as fixed text, so the check covers the layout as well: head line,
        // one empty line, then the trace unchanged.
        EXPECT_EQ(FormatFaultReport(ClassifyFault(c.fault), "trace\n"),
                  c.firstLine + "\n\ntrace\n");
    }
}

// The handler's own formatting works in a fixed buffer: cut off, never overrun, always ended.
TEST(FaultReport, HeadIsCutToTheBuffer) {
    const FaultDescription fault = ClassifyFault({SIGSEGV, SEGV_MAPERR, 0x1000, 0x8, true, false});
    // Four bytes larger than the size passed below, so bytes 20 to 23 act as a guard that shows an
    // overrun.
    char buffer[24];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    // A size of 20 leaves room for 19 characters and the terminator at index 19. The result counts
    // the characters without the terminator, and buffer[20] must keep its 'x'.
    EXPECT_EQ(WriteFaultHead(fault, buffer, 20), 19u);
    EXPECT_STREQ(buffer, "Exception 0xc000000");
    EXPECT_EQ(buffer[20], 'x');
    // With size 0 there is no room even for the terminator, so nothing may be written and the 'E'
    // of the earlier call stays.
    EXPECT_EQ(WriteFaultHead(fault, buffer, 0), 0u);
    EXPECT_EQ(buffer[0], 'E');
}

// ---- faults on a loop thread end the process after the report ----------------------------------

__attribute__((noinline)) void DivideByZeroOnLoop() {
    // Divides edx:eax = 1 by ecx = 0. Assembly is used because a division by zero in C++ is
    // undefined and the compiler could drop or fold it. Keeping the function out of line gives it
    // a frame of its own, whose name the death test looks for in the trace.
    asm volatile(
        "xorl %%edx, %%edx\n\t"
        "movl $1, %%eax\n\t"
        "xorl %%ecx, %%ecx\n\t"
        "idivl %%ecx" ::
            : "eax", "ecx", "edx");
}

// ud2 is the x86 instruction defined to raise an invalid-opcode fault, which Linux delivers as
// SIGILL.
__attribute__((noinline)) void IllegalInstructionOnLoop() {
    asm volatile("ud2");
}

// Stores to the absolute address 0x10, which is the address the expected report must name as the
// one written.
__attribute__((noinline)) void WriteToLowAddressOnLoop() {
    asm volatile("movl $1, 0x10" ::: "memory");
}

// The thread that faulted. The log and the host must never be called on it: it is inside the
// signal handler, where neither may run.
std::atomic<pid_t> g_faultingThread{0};

// The marker lands between "LOG2" or "HOST" and the colon, so output from the faulting thread
// cannot match the expected "HOST: " or "LOG2: ".
const char* Where() {
    return gettid() == g_faultingThread.load() ? "(in the signal handler)" : "";
}

void WriteLogToStderr(int32_t level, const char* text, void*) {
    std::fprintf(stderr, "LOG%d%s: %s\n", level, Where(), text);
}

bool WriteHostErrorToStderr(const char* text) {
    std::fprintf(stderr, "HOST%s: %s\n", Where(), text);
    return true;
}

void FaultOnLoop(void (*fault)()) {
    SetLogSink(&WriteLogToStderr, nullptr);
    PublishLogHooks(LogHooks{nullptr, nullptr, nullptr, &WriteHostErrorToStderr});
    EventLoop loop;
    loop.Start(1);
    // The thread id is stored before the fault, on the same thread, so it is already in place when
    // a hook asks for it.
    loop.Post([fault] {
        g_faultingThread.store(gettid());
        fault();
    });
    // The fault ends the process long before this.
    std::this_thread::sleep_for(std::chrono::seconds(30));
}

TEST(FaultDeathTest, FaultOnALoopThreadIsReportedThenAborts) {
    // The threadsafe style runs the test program afresh for the child instead of going on from a
    // plain fork, which matters where threads may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        void (*fault)();
        const char* expected;
    };
    const Case cases[] = {
        {&DivideByZeroOnLoop,
         "HOST: Exception 0xc0000094 \\(integer divide-by-zero\\) at location 0x[0-9A-F]{16}\n\n"
         "[^\n]*DivideByZeroOnLoop"},
        {&IllegalInstructionOnLoop,
         "HOST: Exception 0xc000001d \\(illegal instruction\\) at location 0x[0-9A-F]{16}\n\n"
         "[^\n]*IllegalInstructionOnLoop"},
        {&WriteToLowAddressOnLoop,
         "HOST: Exception 0xc0000005 \\(access violation writing address 0x0000000000000010\\)"
         " at location 0x[0-9A-F]{16}\n\n[^\n]*WriteToLowAddressOnLoop"},
    };
    for (const Case& c : cases) {
        // The second expectation below skips the six characters "HOST: " of the pattern and puts
        // "LOG2: " in front, so one pattern serves both outputs. Each expectation starts a child
        // of its own.
        EXPECT_EXIT(FaultOnLoop(c.fault), ::testing::KilledBySignal(SIGABRT), c.expected);
        // The log line comes from the reporter thread as well.
        EXPECT_EXIT(FaultOnLoop(c.fault), ::testing::KilledBySignal(SIGABRT),
                    std::string("LOG2: ") + (c.expected + 6));
    }
}

}  // namespace
}  // namespace zel::event_loop
