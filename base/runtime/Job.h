#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/runtime/JobStatus.h"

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

    // The loop side a job reports to. A job holds it weakly: a job may outlive its loop, and a
    // loop that is gone has no queued job left to cancel.
    class Owner {
    public:
        virtual ~Owner() = default;
        // Brackets a cancel, so that a stop can wait for cancels that won their job but have not
        // handed the completion over yet.
        virtual void BeginCancel() noexcept = 0;
        virtual void EndCancel() noexcept = 0;
        virtual void Deliver(const std::shared_ptr<Job>& job, JobStatus status) = 0;
    };

    Job(std::function<void()> work, std::function<void(JobStatus)> completion,
        std::weak_ptr<Owner> owner);
    static std::shared_ptr<Job> Create(std::function<void()> work,
                                       std::function<void(JobStatus)> completion,
                                       std::weak_ptr<Owner> owner);

    bool TryTake();    // Queued -> Running
    bool TryCancel();  // Queued -> Canceled

    std::function<void()> work_;
    std::function<void(JobStatus)> completion_;
    std::weak_ptr<Owner> owner_;
    std::atomic<JobStatus> status_{JobStatus::Queued};
    std::weak_ptr<Job> self_;
};

}  // namespace zel::event_loop
