// The timing record of the software engine's frames, a trigger group whose time passes while it
// is staged, and the steady clock's ticks: each frame is stamped with the tick it was due at.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/reroz/FrameTicker.h"
#include "platform/reroz/SoftwareEngine.h"
#include "platform/reroz/ThreadPriority.h"

namespace reroz {
namespace {

constexpr const char* kTimingOutput = "VIRTUAL-1";
constexpr int kTimingLayerA = 2;
constexpr int kTimingLayerB = 3;

class FrameTimingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine->Initialize(), 0);
        OutputRecord output;
        output.renderId = kTimingOutput;
        output.mode.width = 64;
        output.mode.height = 36;
        engine->ConfigureOutputs({output});
        engine->SetLayerComposition(kTimingLayerA, {CompositionRecord{}}, 0.0);
        engine->SetLayerComposition(kTimingLayerB, {CompositionRecord{}}, 0.0);
        engine->RenderFrames(1);
    }
    Handle Slide() { return engine->CreateSlideObject(1920, 1080, 0); }
    static ssTransition Dissolve() {
        ssTransition t;
        t.effect.renderId = kDissolveRenderId;
        t.effect.name = "Dissolve";
        t.duration = 1.0;
        return t;
    }
    FrameTiming Shown() {
        FrameTiming timing;
        EXPECT_TRUE(engine->FrameTimingOf(engine->ShownFrame(kTimingOutput), &timing));
        return timing;
    }

    std::unique_ptr<SoftwareEngine> engine;
};

// The frame that showed a slide tells what its commands asked for and when they were queued;
// a frame with nothing to apply records none; only the latest frames are kept.
TEST_F(FrameTimingsTest, TheFrameThatShowsASlideRecordsItsCommands) {
    const double stamp = engine->GetTime() + 0.004;
    ASSERT_EQ(engine->TriggerSlide(Slide(), kTimingLayerA, 0, {1, 0, 0, 1}, nullptr, stamp), 0);
    engine->RenderFrames(1);
    const FrameTiming shown = Shown();
    EXPECT_EQ(shown.commands, 1);
    EXPECT_EQ(shown.late, 0);
    EXPECT_DOUBLE_EQ(shown.stamp, stamp);
    EXPECT_DOUBLE_EQ(shown.time, engine->GetTime());
    EXPECT_GT(shown.queuedNs, 0);
    EXPECT_LE(shown.queuedNs, shown.startNs);
    EXPECT_LE(shown.startNs, shown.publishedNs);

    engine->RenderFrames(1);
    FrameTiming idle;
    ASSERT_TRUE(engine->FrameTimingOf(shown.seq + 1, &idle));
    EXPECT_EQ(idle.commands, 0);
    EXPECT_EQ(idle.stamp, 0.0);
    EXPECT_EQ(engine->ShownFrame(kTimingOutput), shown.seq) << "the same picture, not redrawn";

    engine->RenderFrames(static_cast<int32_t>(FrameTimings::kKept));
    EXPECT_FALSE(engine->FrameTimingOf(shown.seq, nullptr));
    EXPECT_TRUE(engine->FrameTimingOf(shown.seq + FrameTimings::kKept + 1, nullptr));
    EXPECT_EQ(engine->ShownFrame("no such output"), 0u);
}

// A group's commands share one time. When a frame passes that time while the group is still
// staged, the whole group is late and starts in the frame that takes it: two dissolves of one
// group stay in step, whichever command was staged before that frame.
TEST_F(FrameTimingsTest, AGroupPassedWhileStagedStartsTogether) {
    const ssTransition dissolve = Dissolve();
    for (const bool passed : {false, true}) {
        SCOPED_TRACE(passed ? "a frame passed the group's time" : "queued in time");
        // Something to dissolve from on both layers.
        ASSERT_EQ(engine->TriggerSlide(Slide(), kTimingLayerA, 0, {0, 1, 0, 1}, nullptr, 0.0), 0);
        ASSERT_EQ(engine->TriggerSlide(Slide(), kTimingLayerB, 0, {0, 1, 0, 1}, nullptr, 0.0), 0);
        engine->RenderFrames(1);
        const double stamp = engine->GetTime() + 0.004;
        const size_t logged = engine->CommandLog().size();
        engine->BeginTriggerGroup();
        ASSERT_EQ(engine->TriggerSlide(Slide(), kTimingLayerA, 0, {1, 0, 0, 1}, &dissolve, stamp),
                  0);
        if (passed) {
            engine->RenderFrames(1);  // takes nothing: the group is staged
        }
        ASSERT_EQ(engine->TriggerSlide(Slide(), kTimingLayerB, 0, {0, 0, 1, 1}, &dissolve, stamp),
                  0);
        engine->EndTriggerGroup();
        engine->RenderFrames(1);
        const double frame = engine->GetTime();

        const auto a = engine->DescribeLayer(kTimingLayerA);
        const auto b = engine->DescribeLayer(kTimingLayerB);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_DOUBLE_EQ(a[0].mix, b[0].mix);
        EXPECT_NEAR(a[0].mix, passed ? 0.0 : frame - stamp, 1e-6);
        const auto log = engine->CommandLog();
        int late = 0;
        for (size_t i = logged; i < log.size(); ++i) {
            late += log[i].late ? 1 : 0;
        }
        EXPECT_EQ(late, passed ? 2 : 0);
        EXPECT_EQ(Shown().late, passed ? 2 : 0);
    }
}

// The steady clock's ticks are due one period apart from the first, and each tick hears the
// moment it was due, never one in the future, whatever its wake-up cost.
TEST(FrameTickerTest, TicksKnowTheMomentTheyWereDue) {
    constexpr double kFps = 250.0;  // 4 ms: five ticks take 20 ms of real time
    std::mutex mutex;
    std::condition_variable enough;
    std::vector<std::chrono::steady_clock::time_point> due;
    std::vector<std::chrono::steady_clock::duration> lateness;
    FrameTicker ticker;
    ticker.Start(kFps, [&](std::chrono::steady_clock::time_point at) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        due.push_back(at);
        lateness.push_back(now - at);
        enough.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            enough.wait_for(lock, std::chrono::seconds(10), [&] { return due.size() >= 5; }));
    }
    ticker.Stop();
    for (size_t i = 0; i < due.size(); ++i) {
        EXPECT_GE(lateness[i].count(), 0) << "tick " << i;
        if (i > 0) {
            EXPECT_EQ(
                std::chrono::duration_cast<std::chrono::microseconds>(due[i] - due[i - 1]).count(),
                4000)
                << "tick " << i;
        }
    }
}

// The steady clock's frames have a deadline: its render thread and band workers ask for a higher
// priority than the process's other work, so that a busy machine delays them less. The manual
// clock's workers keep the caller's. Where the system refuses, every thread keeps its own.
TEST(FrameTickerTest, FrameThreadsOfTheSteadyClockAskForAHigherPriority) {
    const int own = ThreadNice();
    bool permitted = false;
    std::thread([&] { permitted = SetThreadNice(kFrameThreadNice); }).join();
    ASSERT_EQ(ThreadNice(), own) << "a thread's niceness is its own";

    struct Case {
        const char* name;
        const char* options;
        int expected;
    };
    const Case cases[] = {
        {"steady clock", "fps=60;workers=2", permitted ? kFrameThreadNice : own},
        {"manual clock", "clock=manual;workers=2", own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ssRenderCreateOptions options;
        options.options = c.options;
        SoftwareEngine engine(options);
        ASSERT_EQ(engine.Initialize(), 0);
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex mutex;
        std::vector<int> workerNice;
        // Bands long enough that the workers take some of them.
        ASSERT_TRUE(engine.GetBandRunner()(12, [&](int32_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (std::this_thread::get_id() != caller) {
                std::lock_guard lock(mutex);
                workerNice.push_back(ThreadNice());
            }
        }));
        std::optional<int> renderNice;
        SoftwareEngine::SetRenderThreadEndHookForTesting([&] {
            std::lock_guard lock(mutex);
            renderNice = ThreadNice();
        });
        engine.Shutdown();
        SoftwareEngine::SetRenderThreadEndHookForTesting({});
        ASSERT_FALSE(workerNice.empty());
        for (int nice : workerNice) {
            EXPECT_EQ(nice, c.expected);
        }
        if (std::string(c.options).find("manual") == std::string::npos) {
            ASSERT_TRUE(renderNice.has_value());
            EXPECT_EQ(*renderNice, c.expected);
        } else {
            EXPECT_FALSE(renderNice.has_value()) << "the manual clock has no render thread";
        }
        EXPECT_EQ(ThreadNice(), own);
    }
}

}  // namespace
}  // namespace reroz
