// The watch of how long a fired cue takes to reach an audience frame (OnScreenWatch.h).

#include "OnScreenWatch.h"

#include <utility>

#include "platform/reroz/SoftwareEngine.h"

namespace zelhost {

namespace {

// 8 x 6 points spread over the frame: a slide's background or text changes some of them.
constexpr int kOnScreenColumns = 8;
constexpr int kOnScreenRows = 6;

int64_t MonotonicNs(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

OnScreenWatch::OnScreenWatch(reroz::SoftwareEngine& engine,
                             std::function<void(const Report&)> report,
                             std::chrono::milliseconds giveUp)
    : engine_(engine), report_(std::move(report)), giveUp_(giveUp), thread_([this] { Run(); }) {}

OnScreenWatch::~OnScreenWatch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

OnScreenWatch::Samples OnScreenWatch::Sample(const std::string& output) {
    const auto description = engine_.DescribeOutput(output);
    Samples samples;
    samples.reserve(kOnScreenColumns * kOnScreenRows);
    for (int row = 0; row < kOnScreenRows; ++row) {
        for (int column = 0; column < kOnScreenColumns; ++column) {
            samples.push_back(engine_.SamplePixel(
                output, description.width * (2 * column + 1) / (2 * kOnScreenColumns),
                description.height * (2 * row + 1) / (2 * kOnScreenRows)));
        }
    }
    return samples;
}

void OnScreenWatch::Fired(uint64_t handle, const std::string& what, bool waitForExecution) {
    Awaited awaited;
    awaited.handle = handle;
    awaited.what = what;
    awaited.executed = !waitForExecution;
    awaited.readAt = std::chrono::steady_clock::now();
    for (const std::string& output : engine_.OutputIds(true)) {
        awaited.before[output] = Sample(output);
    }
    {
        std::lock_guard lock(mutex_);
        awaited.seenBefore = seen_;
        awaited_.push_back(std::move(awaited));
    }
    wake_.notify_all();
}

void OnScreenWatch::Executed(uint64_t handle) {
    Mark(handle, Stage::kExecuted);
    {
        std::lock_guard lock(mutex_);
        for (Awaited& awaited : awaited_) {
            if (awaited.handle == handle) {
                awaited.executed = true;
            }
        }
    }
    wake_.notify_all();
}

void OnScreenWatch::Mark(uint64_t handle, Stage stage) {
    const int64_t now = MonotonicNs(std::chrono::steady_clock::now());
    std::lock_guard lock(mutex_);
    for (Awaited& awaited : awaited_) {
        int64_t& at = awaited.stageNs[static_cast<size_t>(stage)];
        if (awaited.handle == handle && at == 0) {
            at = now;
        }
    }
}

void OnScreenWatch::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !awaited_.empty(); });
        if (stop_) {
            return;
        }
        // The oldest cue first: a later one waits until it is reported.
        const Awaited awaited = awaited_.front();
        const bool sameFrame = awaited.seenBefore == seen_;
        lock.unlock();
        // The engine is asked with no lock of ours held: its callbacks may fire another cue.
        const Frame& before = sameFrame ? awaited.before : lastSeen_;
        Frame now;
        bool seen = false;
        // The frame whose picture changed, asked after sampling: a picture published in between
        // makes it a frame late, never early.
        uint64_t shownFrame = 0;
        for (const auto& [output, samples] : awaited.before) {
            now[output] = Sample(output);
            const auto was = before.find(output);
            if (!seen && awaited.executed && was != before.end() && now[output] != was->second) {
                seen = true;
                shownFrame = engine_.ShownFrame(output);
            }
        }
        const auto at = std::chrono::steady_clock::now();
        const bool done = seen || at - awaited.readAt > giveUp_;
        if (done) {
            Report report;
            report.handle = awaited.handle;
            report.what = awaited.what;
            report.seen = seen;
            report.readNs = MonotonicNs(awaited.readAt);
            report.seenNs = MonotonicNs(at);
            {
                std::lock_guard stages(mutex_);
                report.stageNs = awaited_.front().stageNs;  // marks made since the copy
            }
            // The frame's record says when it published once its last output is done (a
            // few milliseconds at most; the wait is bounded).
            for (int wait = 0; seen && wait < 100; ++wait) {
                if (!engine_.FrameTimingOf(shownFrame, &report.frame)) {
                    report.frame = reroz::FrameTiming();
                    break;
                }
                if (report.frame.publishedNs != 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (seen) {
                // The read and the frame on one clock: the steady one, whose counts the line
                // prints. A tick is one refresh of the engine.
                report.milliseconds = static_cast<double>(report.seenNs - report.readNs) / 1e6;
                report.ticks = report.milliseconds * engine_.FramesPerSecond() / 1000.0;
                lastSeen_ = std::move(now);
            }
            if (report_) {
                report_(report);
            }
        }
        lock.lock();
        if (done) {
            if (seen) {
                ++seen_;
            }
            awaited_.pop_front();
            continue;  // the next cue may already be on screen
        }
        // Polled: a frame is published every 1/fps, so a millisecond finds each one.
        wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return stop_; });
    }
}

}  // namespace zelhost
