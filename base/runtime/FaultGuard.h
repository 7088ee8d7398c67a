#pragma once

#include <cstddef>
#include <memory>

namespace zel::event_loop {

// Makes the calling thread a guarded loop thread for the scope's life. A processor fault on a
// guarded thread is reported with its stack trace (log and host) and then aborts the process. The
// handlers are installed once per process; faults on other threads go to whatever handled them
// before. Each guarded thread gets an alternate signal stack, so a stack overflow is reported too.
//
// The signal handler itself only reads the fault, formats its first line into a fixed buffer and
// hands over to a reporter thread made with the handlers; that thread walks and symbolises the
// stack and calls the log and the host, while the faulting thread waits (bounded) in the handler.
// When the reporter is missing or does not finish in time, the handler writes the first line to
// standard error with write(2). Either way the process then aborts.
class FaultGuardScope {
public:
    FaultGuardScope();
    ~FaultGuardScope();
    FaultGuardScope(const FaultGuardScope&) = delete;
    FaultGuardScope& operator=(const FaultGuardScope&) = delete;

private:
    std::unique_ptr<char[]> altStack_;
    bool installedAltStack_ = false;
};

}  // namespace zel::event_loop
