// The watch of the cues network clients fire while the host serves: the engine's callbacks tell
// it how far each cue got, and its reports are the lines the show benchmark reads.
#include "CueWatch.h"

#include <mutex>

#include "HostCommon.h"
#include "platform/reroz/SoftwareEngine.h"

namespace zelhost {

namespace {
std::mutex g_watchMutex;
std::shared_ptr<OnScreenWatch> g_watch;
}  // namespace

std::shared_ptr<OnScreenWatch> CurrentWatch() {
    std::lock_guard lock(g_watchMutex);
    return g_watch;
}

std::shared_ptr<OnScreenWatch> WatchFiredCues(reroz::SoftwareEngine& engine) {
    auto watch = std::make_shared<zelhost::OnScreenWatch>(
        engine, [](const zelhost::OnScreenWatch::Report& report) {
            if (!report.seen) {
                Print("zelhost: %s (handle %llu) not on screen within 3 s\n", report.what.c_str(),
                      static_cast<unsigned long long>(report.handle));
                return;
            }
            // Two lines the show benchmark reads (bench/show).
            Print(
                "zelhost: %s (handle %llu) on screen %.2f tick(s) (%.2f ms) after the "
                "request was read (read_ns %lld seen_ns %lld)\n",
                report.what.c_str(), static_cast<unsigned long long>(report.handle), report.ticks,
                report.milliseconds, static_cast<long long>(report.readNs),
                static_cast<long long>(report.seenNs));
            // The stages on the steady clock; the frame's tick and the time its commands
            // asked for on the engine's clock (seconds).
            const reroz::FrameTiming& frame = report.frame;
            Print(
                "zelhost: stages of handle %llu: read_ns %lld queued_ns %lld "
                "prerolled_ns %lld activated_ns %lld executed_ns %lld commands_ns %lld "
                "frame_ns %lld published_ns %lld seen_ns %lld frame %llu tick %.6f "
                "stamp %.6f commands %d late %d\n",
                static_cast<unsigned long long>(report.handle),
                static_cast<long long>(report.readNs), static_cast<long long>(report.stageNs[0]),
                static_cast<long long>(report.stageNs[1]),
                static_cast<long long>(report.stageNs[2]),
                static_cast<long long>(report.stageNs[3]), static_cast<long long>(frame.queuedNs),
                static_cast<long long>(frame.startNs), static_cast<long long>(frame.publishedNs),
                static_cast<long long>(report.seenNs), static_cast<unsigned long long>(frame.seq),
                frame.time, frame.stamp, frame.commands, frame.late);
        });
    std::lock_guard lock(g_watchMutex);
    g_watch = watch;
    return watch;
}

void ForgetWatch() {
    std::lock_guard lock(g_watchMutex);
    g_watch.reset();
}

}  // namespace zelhost
