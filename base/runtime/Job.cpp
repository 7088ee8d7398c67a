/*
 * Settles who gets a queued job through one atomic status: TryTake and TryCancel both start from
 * Queued, so just one of them can succeed. A won cancel is delivered through the owner, which is
 * told when the cancel begins and ends.
 */
#include "base/runtime/Job.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "base/runtime/JobHooks.h"
#include "common/TestHook.h"

namespace zel::event_loop {
namespace {

zel::TestHook<> g_cancelHook;

void RunCancelWindowHook() {
    g_cancelHook.Run();
}

}  // namespace

void SetCancelWindowHookForTesting(std::function<void()> hook) {
    g_cancelHook.Set(std::move(hook));
}

Job::Job(std::function<void()> work, std::function<void(JobStatus)> completion,
         std::weak_ptr<Owner> owner)
    : work_(std::move(work)), completion_(std::move(completion)), owner_(std::move(owner)) {}

std::shared_ptr<Job> Job::Create(std::function<void()> work,
                                 std::function<void(JobStatus)> completion,
                                 std::weak_ptr<Owner> owner) {
    std::shared_ptr<Job> job(new Job(std::move(work), std::move(completion), std::move(owner)));
    // Weak, so the job does not keep itself alive; Cancel locks it to get the shared pointer
    // Deliver needs.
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
    // Held for the whole cancel, so a loop being destroyed meanwhile stays usable until the
    // completion is handed over.
    const std::shared_ptr<Owner> owner = owner_.lock();
    if (!owner) {
        return;
    }
    // Announced before the status changes, so a stop never sees a canceled job whose cancel is not
    // yet counted. `end` is destroyed before `owner`, so EndCancel runs on a live object on each
    // return path.
    owner->BeginCancel();
    struct EndCancel {
        Owner& owner;
        ~EndCancel() { owner.EndCancel(); }
    } end{*owner};
    if (!TryCancel()) {
        return;
    }
    RunCancelWindowHook();
    if (std::shared_ptr<Job> self = self_.lock()) {
        owner->Deliver(self, JobStatus::Canceled);
    }
}

}  // namespace zel::event_loop
