/*
 * Creates jobs and decides who gets them: a compare-and-swap away from Queued succeeds for either
 * a take or a cancel, so a job cannot be both run and canceled.
 */
#include "core/runtime/Job.h"

#include <utility>

namespace zel::event_loop {

Job::Job(std::function<void()> work, std::function<void(JobStatus)> completion, Deliver deliver)
    : work_(std::move(work)), completion_(std::move(completion)), deliver_(std::move(deliver)) {}

std::shared_ptr<Job> Job::Create(std::function<void()> work,
                                 std::function<void(JobStatus)> completion, Deliver deliver) {
    // The constructor is private and out of reach for std::make_shared.
    std::shared_ptr<Job> job(new Job(std::move(work), std::move(completion), std::move(deliver)));
    // Weak, so the job does not keep itself alive.
    job->self_ = job;
    return job;
}

bool Job::TryTake() {
    JobStatus expected = JobStatus::Queued;
    return status_.compare_exchange_strong(expected, JobStatus::Running);
}

bool Job::TryCancel() {
    JobStatus expected = JobStatus::Queued;
    return status_.compare_exchange_strong(expected, JobStatus::Canceled);
}

void Job::Cancel() {
    if (!TryCancel()) {
        return;
    }
    if (std::shared_ptr<Job> self = self_.lock(); self && deliver_) {
        deliver_(self, JobStatus::Canceled);
    }
}

}  // namespace zel::event_loop
