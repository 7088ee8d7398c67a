#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "core/runtime/JobStatus.h"

namespace zel::event_loop {

class EventLoop;

// A unit of work queued on a loop's workers. Its completion reports exactly once: Completed after
// the work ran, or Canceled when it was canceled or dropped by a stop before it started.
class Job {
public:
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    JobStatus Status() const { return status_.load(); }

    // Cancels a job that no worker has taken yet; its completion then receives Canceled on the
    // dispatcher. Does nothing once the job started, completed or was canceled.
    void Cancel();

private:
    friend class EventLoop;
    using Deliver = std::function<void(const std::shared_ptr<Job>&, JobStatus)>;

    Job(std::function<void()> work, std::function<void(JobStatus)> completion, Deliver deliver);
    static std::shared_ptr<Job> Create(std::function<void()> work,
                                       std::function<void(JobStatus)> completion, Deliver deliver);

    bool TryTake();    // Queued -> Running
    bool TryCancel();  // Queued -> Canceled

    std::function<void()> work_;
    std::function<void(JobStatus)> completion_;
    // Hands the completion to the loop that owns the job.
    Deliver deliver_;
    std::atomic<JobStatus> status_{JobStatus::Queued};
    std::weak_ptr<Job> self_;
};

}  // namespace zel::event_loop
