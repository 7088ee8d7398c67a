/*
 * Turns a processor fault on a guarded thread into a report for the log and the host, then aborts
 * the process. The first scope installs the signal handlers and saves the earlier ones; a scope
 * then prepares its thread's signal stack and marks the thread-local state that the handler
 * consults. A fault on an unguarded thread goes on to the saved handler. An atomic flag lets a
 * single thread report while others wait for the process to end.
 */
#include "core/runtime/FaultGuard.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/logging/Log.h"
#include "core/logging/SendErrorToHost.h"
#include "core/logging/StackWalk.h"
#include "core/runtime/FaultReport.h"

namespace zel::event_loop {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kAltStackSize = 256 * 1024;
// A report that hangs (a lock the faulting code held, a host that does not return) must not keep
// a corrupted process alive.
constexpr unsigned kReportSeconds = 10;
// Accesses this far below a thread's stack count as running off its end.
constexpr std::uintptr_t kOverflowReach = 256 * 1024;

struct ThreadFaultState {
    bool guarded = false;
    bool reporting = false;
    // Lowest address of the thread's stack, or 0 when it could not be found out.
    std::uintptr_t stackLow = 0;
};

thread_local ThreadFaultState t_fault;

// Indexed by signal number and filled by InstallHandlers for the entries of kFaultSignals.
struct sigaction g_previous[NSIG];
std::atomic<bool> g_reportInProgress{false};
std::once_flag g_installOnce;

// Resets and unblocks SIGABRT first, so that neither a handler installed by the host nor the
// thread's signal mask stands between abort and the end of the process.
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
    // The flag tells which of the two handler forms was registered; they may share storage, so the
    // other one must not be called.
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
    // On Linux a code of 0 or below marks a signal sent by a process, such as SI_USER (0);
    // processor faults have positive codes and come back by themselves.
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
    // With a stack low of 0x700000 and a reach of 0x40000, addresses from 0x6C0000 to 0x6FFFFF
    // count as an overflow. A low of 0 turns the check off.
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
            // pause returns after a handled signal, hence the endless loop.
            pause();
        }
    }
    // The default action of SIGALRM ends the process; a handler set by the host could swallow the
    // alarm and let a hung report go on.
    signal(SIGALRM, SIG_DFL);
    alarm(kReportSeconds);

    const auto* context = static_cast<const ucontext_t*>(rawContext);
    const FaultDescription fault = ClassifyFault(ReadFault(signo, info, context));
    const std::string report =
        FormatFaultReport(fault, FormatStackFrames(CaptureSignalStack(rawContext)));
    LogError("%s", report.c_str());
    SendErrorToHost(report);
    Die();
}

void InstallHandlers() {
    for (int signo : kFaultSignals) {
        struct sigaction action {};
        action.sa_sigaction = &OnFault;
        // SA_SIGINFO delivers the fault details that ReadFault needs. SA_ONSTACK moves the handler
        // to the alternate stack, without which an overflowed stack leaves it no room.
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
    // An alternate stack that the thread already has is kept; a new one is set up just where none
    // is enabled.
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
    // Set last, when the signal stack and the stack bound that the handler relies on are in place.
    t_fault.guarded = true;
}

FaultGuardScope::~FaultGuardScope() {
    t_fault.guarded = false;
    // The buffer is freed after this body, so the kernel must let go of it first. A stack that
    // somebody else installed is left alone.
    if (installedAltStack_) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
}

}  // namespace zel::event_loop
