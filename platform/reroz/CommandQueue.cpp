#include "platform/reroz/CommandQueue.h"

#include <algorithm>
#include <iterator>

namespace reroz {

void CommandQueue::Enqueue(const std::string& name, double time,
                           std::function<void(double start)> apply) {
    std::lock_guard lock(mutex_);
    Command command;
    command.time = time;
    command.sequence = sequence_++;
    command.late = time != 0.0 && time <= lastFrameTime_;
    command.logIndex = logBase_ + log_.size();
    log_.push_back({name, time, 0.0, command.late});
    if (log_.size() > kLogLimit) {
        log_.pop_front();
        ++logBase_;
    }
    if (command.late) {
        ++lateCount_;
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

void CommandQueue::EndGroup() {
    std::lock_guard lock(mutex_);
    if (groupDepth_ == 0) {
        return;
    }
    if (--groupDepth_ == 0) {
        for (Command& c : group_) {
            queue_.push_back(std::move(c));
        }
        group_.clear();
    }
}

std::vector<Command> CommandQueue::TakeDue(double T) {
    std::vector<Command> due;
    {
        std::lock_guard lock(mutex_);
        auto split = std::stable_partition(queue_.begin(), queue_.end(), [&](const Command& c) {
            return c.time == 0.0 || c.late || c.time <= T;
        });
        due.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(split));
        queue_.erase(queue_.begin(), split);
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
