// Serving: the runner that activates what the engine prepared (each activation marked on the
// watch), and the loop that keeps a manual clock with real time and rewrites the live frames
// until SIGINT or SIGTERM.
#include "ServeLoop.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "CueWatch.h"
#include "HostApi.h"
#include "platform/reroz/SoftwareEngine.h"

namespace fs = std::filesystem;

namespace zelhost {

namespace {

// The engine's activation, marked on the watch: the runner activates what clients fire.
ZelResult (*g_activate)(ZelCoreInstance, uint64_t) = nullptr;

ZelResult ActivateMarked(ZelCoreInstance instance, uint64_t handle) {
    if (const std::shared_ptr<zelhost::OnScreenWatch> watch = CurrentWatch()) {
        watch->Mark(handle, zelhost::OnScreenWatch::Stage::kActivated);
    }
    return g_activate != nullptr ? g_activate(instance, handle) : -1;
}

// The niceness of the thread that encodes the live frames on the steady clock.
constexpr int kLiveFramesNice = 10;

// Linked hosts put a cue on air at one moment of the group's shared clock. Each slide the engine
// put on air is printed once: the engine time its command asked for (0: the next frame), the
// frame time that applied it, and the engine's offset to the shared clock (the shared clock
// minus the engine's), so that one cue's moment can be compared between hosts.
void ReportSlidesOnSharedClock(reroz::SoftwareEngine& engine, std::set<std::string>* reported) {
    const double offset = static_cast<double>(static_cast<int64_t>(engine.GetClockOffset())) / 1e9;
    for (const auto& record : engine.CommandLog()) {
        if (record.appliedAt == 0.0 || record.name.rfind("TriggerSlide ", 0) != 0) {
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line, "%s asked %.6f applied %.6f", record.name.c_str(),
                      record.time, record.appliedAt);
        if (reported->insert(line).second) {
            Print("zelhost: link: %s s, shared clock offset %.6f s\n", line, offset);
        }
    }
}

}  // namespace

sigset_t StopSignals(bool stay) {
    // Engine threads inherit this mask, so the signals that end a stay wait only for sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (stay) {
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    }
    return stopSignals;
}

std::unique_ptr<ScriptRunner> MakeRunner(void* handle, ZelCoreInstance instance,
                                         SendDataFn sendData, reroz::SoftwareEngine& engine,
                                         const fs::path& show, const fs::path& frames) {
    EngineCalls calls;
    calls.sendData = sendData;
    calls.acquireHandle =
        reinterpret_cast<decltype(calls.acquireHandle)>(dlsym(handle, "zelAcquireTriggerHandle"));
    g_activate =
        reinterpret_cast<decltype(calls.activate)>(dlsym(handle, "zelTriggerActivateWithHandle"));
    calls.activate = g_activate != nullptr ? &ActivateMarked : nullptr;
    calls.clearLayer =
        reinterpret_cast<decltype(calls.clearLayer)>(dlsym(handle, "zelTriggerClearLayerAction"));
    calls.testPattern =
        reinterpret_cast<decltype(calls.testPattern)>(dlsym(handle, "zelTriggerTestPattern"));
    calls.tick = reinterpret_cast<decltype(calls.tick)>(dlsym(handle, "zelTriggerTick"));
    calls.nextBuild = [] { return g_hostApi.PlayNextBuild(); };
    calls.firedCue = [](const fs::path& file) { return g_hostApi.FiredCue(file); };
    calls.stepFile = [](const fs::path& file, int delta) {
        return g_hostApi.StepFile(file, delta);
    };
    return std::make_unique<ScriptRunner>(instance, calls, engine, show, frames);
}

// Waits for SIGINT or SIGTERM, which StopSignals blocked before any engine thread started. With a
// runner on the manual clock it keeps the clock with real time meanwhile: one frame each
// refresh, paced on the steady clock (a machine too loaded to draw every frame skips the ones it
// is late for, so the show's time never falls behind the wall's). A thread of its own rewrites
// the live frames that changed twice a second, and another activates what the engine prepared (a
// cue or a clear a network client fired) as soon as it is ready: writing the frames takes a
// while, and neither the clock nor a cue waits for it.
void WaitForInterrupt(const sigset_t& signals, reroz::SoftwareEngine* engine,
                      zelhost::ScriptRunner* runner, bool linked) {
    Print("zelhost: up; interrupt (Ctrl-C) or SIGTERM to stop\n");
    int signal = 0;
    if (engine != nullptr && runner != nullptr) {
        Print(
            "zelhost: live frames are rewritten twice a second when they change "
            "(live-<output>.png)\n");
        std::atomic<bool> stop{false};
        std::thread activator([runner, &stop] {
            while (!stop.load()) {
                runner->ActivateEngineOperations(50, 0);
            }
        });
        using Clock = std::chrono::steady_clock;
        const bool manual = engine->IsManualClock();
        // The live frames are written on a thread of their own: encoding them takes a while (a
        // second and more on a loaded machine), and on the manual clock the loop below must not
        // stop keeping the engine's time meanwhile, or the clock a linked machine measures its
        // offset against would stand still and then jump. On a machine of few cores the writer
        // yields to the engine's threads, so that a cue fired meanwhile is not drawn behind a
        // PNG.
        std::mutex writerMutex;
        std::condition_variable writerWake;
        bool writerStop = false;
        std::thread writer([&] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLiveFramesNice);
            std::set<std::string> reportedSlides;
            bool offsetReported = false;
            std::unique_lock lock(writerMutex);
            while (!writerStop) {
                lock.unlock();
                if (linked) {
                    // Once: a member's engine has measured the clock of the group's first
                    // member (the first member's own offset stays 0).
                    if (const uint64_t offset = engine->GetClockOffset();
                        offset != 0 && !offsetReported) {
                        offsetReported = true;
                        Print("zelhost: link: shared clock offset measured: %.6f s\n",
                              static_cast<double>(static_cast<int64_t>(offset)) / 1e9);
                    }
                    ReportSlidesOnSharedClock(*engine, &reportedSlides);
                }
                runner->WriteFrames("live", /*quiet=*/true);
                lock.lock();
                writerWake.wait_for(lock, std::chrono::milliseconds(500),
                                    [&] { return writerStop; });
            }
        });
        if (manual) {
            const double fps = std::max(1.0, engine->FramesPerSecond());
            const Clock::time_point started = Clock::now();
            const double startTime = engine->GetTime();
            for (uint64_t frame = 1;; ++frame) {
                const Clock::time_point now = Clock::now();
                const double due = startTime + std::chrono::duration<double>(now - started).count();
                if (due - engine->GetTime() > 4.0 / fps) {
                    engine->SetTime(due - 1.0 / fps);
                }
                engine->RenderUntil(due);
                // Sleep until the next frame is due on the steady clock, or a signal comes.
                Clock::time_point next =
                    started + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(frame) / fps));
                const Clock::time_point after = Clock::now();
                if (next <= after) {
                    // Late: the next frame is the one due now, not every one missed.
                    frame = static_cast<uint64_t>(
                        std::chrono::duration<double>(after - started).count() * fps);
                    next = after;
                }
                const auto wait =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(next - after);
                const timespec until{static_cast<time_t>(wait.count() / 1000000000),
                                     static_cast<long>(wait.count() % 1000000000)};
                signal = sigtimedwait(&signals, nullptr, &until);
                if (signal > 0) {
                    break;
                }
            }
        } else {
            // The steady clock keeps its own time: this thread only waits.
            while (sigwait(&signals, &signal) != 0) {
            }
        }
        {
            std::lock_guard lock(writerMutex);
            writerStop = true;
        }
        writerWake.notify_all();
        writer.join();
        stop.store(true);
        activator.join();
    } else {
        while (sigwait(&signals, &signal) != 0) {
        }
    }
    Print("zelhost: stopping on signal %d\n", signal);
}

}  // namespace zelhost
