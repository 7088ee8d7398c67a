#pragma once

#include <functional>

namespace zel::event_loop {

// Runs `hook` inside Job::Cancel after the cancel has won the job and before its completion is
// handed to the loop; an empty hook removes it. Lets tests hold a cancel in that window to check
// that stopping or destroying the loop meanwhile neither loses the completion nor frees what the
// cancel still uses. Not for production code.
void SetCancelWindowHookForTesting(std::function<void()> hook);

// Runs `hook` on a thread that stops or destroys a loop and is about to wait for cancels in that
// window, with no lock held; an empty hook removes it. Not for production code: without a hook
// the cost is one atomic load per stop.
void SetStopWaitHookForTesting(std::function<void()> hook);

// Runs `hook` on the posting thread once Post has queued a callable, with no lock held; an empty
// hook removes it. Lets a test know that a call made on another thread (a WaitEvent inside a job)
// is in the queue. Not for production code: without a hook the cost is one atomic load per post.
void SetPostedHookForTesting(std::function<void()> hook);

// Runs `hook` on each worker thread as it begins, before it takes a job; an empty hook removes
// it. Once the loop has stopped, every worker it started has run the hook, so tests can count
// them. Not for production code: one atomic load per worker start.
void SetWorkerStartHookForTesting(std::function<void()> hook);

}  // namespace zel::event_loop
