#pragma once

// The software engine's time-stamped commands: queued by the engine's calls, applied by the
// frame whose time first reaches theirs. Time 0 means the next frame. A time that a frame
// already passed cannot be met: the command applies at the next frame and is reported late,
// never dropped. Trigger groups stage commands and queue them together when the group ends; a
// group whose time a frame passed while it was staged is late as a whole, so its commands start
// together in the frame that takes them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace reroz {

struct CommandRecord {
    std::string name;
    double time = 0.0;       // asked for (0: next frame)
    double appliedAt = 0.0;  // frame time that applied it; 0 while queued
    bool late = false;
};

struct Command {
    double time = 0.0;
    uint64_t sequence = 0;
    size_t logIndex = 0;
    bool late = false;
    int64_t queuedNs = 0;  // the steady clock when it reached the queue (a group: when it ended)
    std::function<void(double start)> apply;

    // The time the command takes effect in a frame at T.
    double StartAt(double T) const { return (time == 0.0 || late) ? T : time; }
};

class CommandQueue {
public:
    // `queuedNs`: the steady clock now (0 reads it); a group's commands take the time it ends.
    void Enqueue(const std::string& name, double time, std::function<void(double start)> apply,
                 int64_t queuedNs = 0);
    void BeginGroup();
    void EndGroup(int64_t queuedNs = 0);

    // The commands due in a frame at T, in the order they apply: time order, ties (and "next
    // frame" commands, taken as due now) in submission order. T counts as passed from here on.
    std::vector<Command> TakeDue(double T);

    // The time of the last frame that took its commands.
    double LastFrameTime() const;
    // The latest kLogLimit commands, oldest first: an engine that runs for days keeps no record
    // of every command it ever took.
    std::vector<CommandRecord> Log() const;
    static constexpr size_t kLogLimit = 4096;
    int32_t LateCount() const;

private:
    void MarkLate(Command& command);

    mutable std::mutex mutex_;
    std::vector<Command> queue_;
    std::vector<Command> group_;
    int32_t groupDepth_ = 0;
    uint64_t sequence_ = 0;
    double lastFrameTime_ = 0.0;
    std::deque<CommandRecord> log_;
    size_t logBase_ = 0;  // the index of log_.front() among every command ever queued
    int32_t lateCount_ = 0;
};

}  // namespace reroz
