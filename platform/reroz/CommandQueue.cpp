/*
 * Holds time-stamped commands between the calls that submit them and the frame that takes them,
 * with one mutex over the queue, the staged group, the log and the counters. Enqueue adds to the
 * queue, or to the group while one is open, and the outermost EndGroup moves the group across.
 * TakeDue hands the due commands back without running them, and the frame time it stores decides
 * which later commands are late.
 */
#include "platform/reroz/CommandQueue.h"

#include <algorithm>
#include <iterator>

#include "common/Clock.h"

namespace reroz {

namespace {

int64_t CommandQueueSteadyNs(int64_t given) {
    return given != 0 ? given : zel::SteadyClock::Shared()->NowNs();
}

}  // namespace

// Needs mutex_ held and a command not yet late, since each call raises the count. A record already
// trimmed from the log is skipped.
void CommandQueue::MarkLate(Command& command) {
    command.late = true;
    ++lateCount_;
    if (command.logIndex >= logBase_) {
        log_[command.logIndex - logBase_].late = true;
    }
}

void CommandQueue::Enqueue(const std::string& name, double time,
                           std::function<void(double start)> apply, int64_t queuedNs) {
    std::lock_guard lock(mutex_);
    Command command;
    command.time = time;
    command.sequence = sequence_++;
    // Counts trimmed records too: with logBase_ 1 and 4096 entries this is 4097, found at
    // log_[4095] once the trim below makes logBase_ 2.
    command.logIndex = logBase_ + log_.size();
    command.queuedNs = CommandQueueSteadyNs(queuedNs);
    log_.push_back({name, time, 0.0, false});
    if (log_.size() > kLogLimit) {
        log_.pop_front();
        ++logBase_;
    }
    if (time != 0.0 && time <= lastFrameTime_) {
        MarkLate(command);
    }
    command.apply = std::move(apply);
    if (groupDepth_ > 0) {
        group_.push_back(std::move(command));
    } else {
        queue_.push_back(std::move(command));
    }
}

void CommandQueue::BeginGroup() {
    std::lock_guard lock(mutex_);
    ++groupDepth_;
}

void CommandQueue::EndGroup(int64_t queuedNs) {
    std::lock_guard lock(mutex_);
    if (groupDepth_ == 0) {
        return;
    }
    if (--groupDepth_ == 0) {
        // A frame that passed the group's time while it was staged could not take it: the whole
        // group is late then, not only the commands staged after that frame, so that its
        // transitions all start in the frame that takes them instead of a frame apart.
        const bool passed = std::any_of(group_.begin(), group_.end(), [this](const Command& c) {
            return c.late || (c.time != 0.0 && c.time <= lastFrameTime_);
        });
        const int64_t now = CommandQueueSteadyNs(queuedNs);
        for (Command& c : group_) {
            // Commands for the next frame start at its time anyway, and ones already late must not
            // count twice.
            if (passed && !c.late && c.time != 0.0) {
                MarkLate(c);
            }
            c.queuedNs = now;
            queue_.push_back(std::move(c));
        }
        group_.clear();
    }
}

std::vector<Command> CommandQueue::TakeDue(double T) {
    std::vector<Command> due;
    {
        std::lock_guard lock(mutex_);
        // Late commands go whatever their time: if a frame at 6 passes a group staged for 5 and 9,
        // a frame at 7 takes both.
        auto split = std::stable_partition(queue_.begin(), queue_.end(), [&](const Command& c) {
            return c.time == 0.0 || c.late || c.time <= T;
        });
        due.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(split));
        queue_.erase(queue_.begin(), split);
        // Set under the same lock as the split, so a concurrent Enqueue is either taken here or
        // judged against T.
        lastFrameTime_ = T;
        for (const Command& c : due) {
            if (c.logIndex >= logBase_) {
                log_[c.logIndex - logBase_].appliedAt = T;
            }
        }
    }
    std::stable_sort(due.begin(), due.end(), [&](const Command& a, const Command& b) {
        const double ta = a.StartAt(T);
        const double tb = b.StartAt(T);
        return ta != tb ? ta < tb : a.sequence < b.sequence;
    });
    return due;
}

double CommandQueue::LastFrameTime() const {
    std::lock_guard lock(mutex_);
    return lastFrameTime_;
}

std::vector<CommandRecord> CommandQueue::Log() const {
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

int32_t CommandQueue::LateCount() const {
    std::lock_guard lock(mutex_);
    return lateCount_;
}

}  // namespace reroz
