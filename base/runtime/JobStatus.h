#pragma once

#include <cstdint>

namespace zel::event_loop {

enum class JobStatus : int32_t {
    Queued = 0,     // waiting in the job queue
    Running = 1,    // a worker has taken it and runs its work
    Completed = 2,  // the work has returned, normally or after a reported failure
    Canceled = 3,   // canceled (or dropped by a stop) before a worker took it; the work never ran
};

}  // namespace zel::event_loop
