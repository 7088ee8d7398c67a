#pragma once

#include <cstddef>
#include <memory>

namespace zel::event_loop {

// Makes the calling thread a guarded loop thread for the scope's life. A processor fault on a
// guarded thread is reported with its stack trace (log and host) and then aborts the process. The
// handlers are installed once per process; faults on other threads go to whatever handled them
// before. Each guarded thread gets an alternate signal stack, so a stack overflow is reported too.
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
