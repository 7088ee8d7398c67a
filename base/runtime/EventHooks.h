#pragma once

#include <functional>

namespace zel_data {

// The points where a thread is about to wait inside an event.
enum class EventWait {
    kRaise,        // a raise waits for the event's running notification
    kRemoval,      // EventId::Remove waits for the subscriber's running call
    kDestruction,  // the event's destructor waits for its notifications in flight
    kPending,      // WaitForPendingRaise waits for the notifications raised so far
};

// Runs `hook` on the thread that is about to wait, with no lock of the event held; an empty
// hook removes it. Lets tests know that a thread has reached such a wait instead of guessing
// with a sleep. Not for production code: without a hook the cost is one atomic load on these
// paths.
void SetEventWaitHookForTesting(std::function<void(EventWait)> hook);

}  // namespace zel_data
