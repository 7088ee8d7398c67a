#include "OnScreenWatch.h"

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

void OnScreenWatch::Fired(uint64_t handle, const std::string& what) {
    Awaited awaited;
    awaited.handle = handle;
    awaited.what = what;
    awaited.readTime = engine_.GetTime();
    awaited.readAt = std::chrono::steady_clock::now();
    for (const std::string& output : engine_.OutputIds(true)) {
        awaited.before[output] = Sample(output);
    }
    {
        std::lock_guard lock(mutex_);
        awaited_ = std::move(awaited);
        pending_ = true;
    }
    wake_.notify_all();
}

void OnScreenWatch::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || pending_; });
        if (stop_) {
            return;
        }
        const Awaited awaited = awaited_;
        lock.unlock();
        // The engine is asked with no lock of ours held: its callbacks may fire another cue.
        bool seen = false;
        double frameTime = 0.0;
        for (const auto& [output, before] : awaited.before) {
            if (Sample(output) != before) {
                seen = true;
                frameTime = engine_.DescribeOutput(output).frameTime;
                break;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        const bool done = seen || now - awaited.readAt > giveUp_;
        if (done) {
            Report report;
            report.handle = awaited.handle;
            report.what = awaited.what;
            report.seen = seen;
            if (seen) {
                const double seconds = frameTime - awaited.readTime;
                report.ticks = seconds * engine_.FramesPerSecond();
                report.milliseconds = seconds * 1000.0;
            }
            report.readNs = MonotonicNs(awaited.readAt);
            report.seenNs = MonotonicNs(now);
            if (report_) {
                report_(report);
            }
        }
        lock.lock();
        if (done && awaited_.handle == awaited.handle) {
            pending_ = false;
        }
        // Polled: a frame is published every 1/fps, so a millisecond finds each one.
        wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return stop_; });
    }
}

}  // namespace zelhost
