#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace common {

// One thread of an owner's own that runs posted tasks one after another, in posting order. The
// thread starts with the first task, so an owner that never posts holds none. No lock of the
// executor is held while a task runs or while a task it drops is destroyed, so a task (or a
// dropped task's captures) may post again: accepted while the executor runs, refused once it
// shuts down.
//
// Shutdown refuses new tasks, runs or drops the queued ones and waits a bounded time for the
// thread to end; it answers what is still in flight when the bound passes. The destructor drops
// what is queued and joins the thread. Destroyed on its own thread (the last owner let go inside
// a task), it cannot join itself and lets the thread go through common::LetGo: the thread holds
// the state it still uses and ends when that task returns.
class SerialExecutor {
public:
    // What Shutdown does with the tasks queued and not started.
    enum class Queued { Run, Drop };

    struct ShutdownReport {
        std::size_t dropped = 0;     // queued tasks destroyed without running
        std::size_t unfinished = 0;  // tasks running or still to run when Shutdown returned
    };

    static constexpr std::chrono::nanoseconds kNoBound = std::chrono::nanoseconds::max();

    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Queues `task`; false (and the task destroyed, with no lock held) when it is empty, the
    // executor shuts down, or no thread can be had. An exception that leaves a task is reported
    // through common::ReportError and the next task runs.
    bool Post(std::function<void()> task);

    // Refuses later tasks, runs or drops the queued ones, and waits up to `bound` for the thread
    // to end (then joins it). Called on the executor's own thread it waits for nothing: the task
    // it is called from and (with Queued::Run) the queued ones count as unfinished, and the thread
    // ends once they are done. Calling it again waits again.
    ShutdownReport Shutdown(Queued queued, std::chrono::nanoseconds bound = kNoBound);

    // Waits until every task posted before the call has run or was dropped, at most `bound`;
    // false on the bound. Returns true at once on the executor's own thread (it would wait for
    // itself) and once the thread has ended.
    bool WaitIdle(std::chrono::nanoseconds bound = kNoBound);

    // True on the executor's own thread.
    bool IsCurrent() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;  // guarded by the state's mutex
};

}  // namespace common
