#include "base/runtime/FaultGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "base/logging/Log.h"
#include "base/logging/SendErrorToHost.h"
#include "base/logging/StackWalk.h"
#include "base/runtime/FaultReport.h"

namespace zel::event_loop {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kAltStackSize = 256 * 1024;
// A report that hangs (a lock the faulting code held, a host that does not return) must not keep
// a corrupted process alive.
constexpr unsigned kReportSeconds = 10;
// How long the handler waits for the reporter thread before it writes the fallback line itself;
// shorter than the alarm so that the fallback gets its turn.
constexpr int kReporterWaitMs = 8000;
// Accesses this far below a thread's stack count as running off its end.
constexpr std::uintptr_t kOverflowReach = 256 * 1024;

struct ThreadFaultState {
    bool guarded = false;
    bool reporting = false;
    std::uintptr_t stackLow = 0;
};

thread_local ThreadFaultState t_fault;

struct sigaction g_previous[NSIG];
std::atomic<bool> g_reportInProgress{false};
std::once_flag g_installOnce;

// The report is written by a thread made before any fault: symbolising the stack, formatting the
// text, the log sink and the host all allocate or take locks, none of which may happen inside the
// signal handler. The handler hands over through a pipe (write and read are async-signal-safe)
// and waits, bounded, for the reporter to say it is done.
struct Reporter {
    int wakeRead = -1;
    int wakeWrite = -1;
    int doneRead = -1;
    int doneWrite = -1;
    std::atomic<bool> ready{false};
};
Reporter g_reporter;
// Filled by the handler before it writes the wake byte.
FaultDescription g_fault;
std::atomic<const void*> g_faultContext{nullptr};
// The first line of the report, preformatted in the handler for the fallback write.
char g_head[256];

void WriteAll(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, text, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

void ReportFault() {
    // A fault while reporting ends the process instead of reporting again.
    t_fault.guarded = true;
    t_fault.reporting = true;
    char byte = 0;
    for (;;) {
        const ssize_t got = read(g_reporter.wakeRead, &byte, 1);
        if (got == 1) {
            break;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
    const std::string report =
        FormatFaultReport(g_fault, FormatStackFrames(CaptureSignalStack(g_faultContext.load())));
    LogError("%s", report.c_str());
    SendErrorToHost(report);
    WriteAll(g_reporter.doneWrite, "1", 1);
}

void PrepareReporter() {
    int wake[2];
    int done[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(done, O_CLOEXEC) != 0) {
        close(wake[0]);
        close(wake[1]);
        return;
    }
    g_reporter.wakeRead = wake[0];
    g_reporter.wakeWrite = wake[1];
    g_reporter.doneRead = done[0];
    g_reporter.doneWrite = done[1];
    try {
        // Signals meant for the process are not taken on this thread: it only waits.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        for (int signo : kFaultSignals) {
            sigdelset(&all, signo);
        }
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        std::thread(&ReportFault).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        g_reporter.ready.store(true);
    } catch (...) {
        LogError("Processor faults will be reported without a stack trace: no reporter thread.");
    }
}

// True when the reporter wrote the report to the log and the host.
bool HandOff(const FaultDescription& fault, const void* context) {
    if (!g_reporter.ready.load()) {
        return false;
    }
    g_fault = fault;
    g_faultContext.store(context);
    if (write(g_reporter.wakeWrite, "!", 1) != 1) {
        return false;
    }
    pollfd done{g_reporter.doneRead, POLLIN, 0};
    for (;;) {
        const int ready = poll(&done, 1, kReporterWaitMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready == 1;
    }
}

[[noreturn]] void Die() {
    signal(SIGABRT, SIG_DFL);
    sigset_t abortOnly;
    sigemptyset(&abortOnly);
    sigaddset(&abortOnly, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &abortOnly, nullptr);
    std::abort();
}

void ChainToPrevious(int signo, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[signo];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signo, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
        previous.sa_handler != nullptr) {
        previous.sa_handler(signo);
        return;
    }
    // Default action: step aside; a fault happens again when the instruction is retried, and a
    // signal that was sent is sent once more.
    signal(signo, SIG_DFL);
    if (info == nullptr || info->si_code <= 0) {
        raise(signo);
    }
}

FaultSignal ReadFault(int signo, const siginfo_t* info, const ucontext_t* context) {
    FaultSignal fault;
    fault.signo = signo;
    fault.siCode = info != nullptr ? info->si_code : 0;
    fault.address = info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    if (context != nullptr) {
        fault.location = static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
        // Bit 1 of the page-fault error code: the access was a write.
        fault.write = (context->uc_mcontext.gregs[REG_ERR] & 0x2) != 0;
    }
    const std::uintptr_t low = t_fault.stackLow;
    fault.stackOverflow = signo == SIGSEGV && low != 0 && fault.address < low &&
                          fault.address + kOverflowReach >= low;
    return fault;
}

void OnFault(int signo, siginfo_t* info, void* rawContext) {
    if (!t_fault.guarded) {
        ChainToPrevious(signo, info, rawContext);
        return;
    }
    if (t_fault.reporting) {
        Die();  // the report itself failed
    }
    t_fault.reporting = true;
    if (g_reportInProgress.exchange(true)) {
        // Another loop thread is reporting and will end the process.
        for (;;) {
            pause();
        }
    }
    signal(SIGALRM, SIG_DFL);
    alarm(kReportSeconds);

    // Only what is async-signal-safe from here: reading the fault, fixed-buffer formatting and
    // system calls. The thread's stack stays as it was while the reporter walks it, because this
    // thread waits here, on its alternate stack, until the report is out.
    const auto* context = static_cast<const ucontext_t*>(rawContext);
    const FaultDescription fault = ClassifyFault(ReadFault(signo, info, context));
    const std::size_t headSize = WriteFaultHead(fault, g_head, sizeof(g_head));
    if (!HandOff(fault, rawContext)) {
        // No reporter, or it hung on a lock the faulting code held: the first line at least.
        WriteAll(STDERR_FILENO, g_head, headSize);
    }
    Die();
}

void InstallHandlers() {
    PrepareReporter();
    for (int signo : kFaultSignals) {
        struct sigaction action {};
        action.sa_sigaction = &OnFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, &g_previous[signo]);
    }
}

std::uintptr_t StackLowOfThisThread() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return 0;
    }
    void* address = nullptr;
    std::size_t size = 0;
    const int result = pthread_attr_getstack(&attributes, &address, &size);
    pthread_attr_destroy(&attributes);
    return result == 0 ? reinterpret_cast<std::uintptr_t>(address) : 0;
}

}  // namespace

FaultGuardScope::FaultGuardScope() {
    std::call_once(g_installOnce, &InstallHandlers);
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        altStack_ = std::make_unique<char[]>(kAltStackSize);
        stack_t own{};
        own.ss_sp = altStack_.get();
        own.ss_size = kAltStackSize;
        installedAltStack_ = sigaltstack(&own, nullptr) == 0;
        if (!installedAltStack_) {
            altStack_.reset();
        }
    }
    t_fault.stackLow = StackLowOfThisThread();
    t_fault.reporting = false;
    t_fault.guarded = true;
}

FaultGuardScope::~FaultGuardScope() {
    t_fault.guarded = false;
    if (installedAltStack_) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
}

}  // namespace zel::event_loop
