// When a fired cue first shows: the watch against the software engine on its manual clock, a
// slide put on an audience output after the cue was fired, a cue that never shows, two cues in
// quick succession (each reported once, in order), a frame that changed before the cue executed,
// and the watch going while a cue is awaited.
#include "OnScreenWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/reroz/SoftwareEngine.h"

namespace zelhost {
namespace {

constexpr const char* kWatchOutput = "VIRTUAL-1";
constexpr int32_t kWatchSlideLayer = 2;

class OnScreenWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = reroz::SoftwareEngine::CreateManual(60.0);
        ASSERT_EQ(engine_->Initialize(), 0);
        reroz::OutputRecord output;
        output.renderId = kWatchOutput;
        output.mode.width = 96;
        output.mode.height = 54;
        engine_->ConfigureOutputs({output});
        engine_->SetLayerComposition(kWatchSlideLayer, {reroz::CompositionRecord{}}, 0.0);
        engine_->RenderFrames(2);
    }

    std::unique_ptr<OnScreenWatch> Watch(std::chrono::milliseconds giveUp) {
        return std::make_unique<OnScreenWatch>(
            *engine_,
            [this](const OnScreenWatch::Report& report) {
                {
                    std::lock_guard lock(mutex_);
                    reports_.push_back(report);
                }
                reported_.notify_all();
            },
            giveUp);
    }

    // Waits (bounded) for the watch to report `count` cues.
    std::vector<OnScreenWatch::Report> Reports(size_t count) {
        std::unique_lock lock(mutex_);
        reported_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return reports_.size() >= count; });
        return reports_;
    }

    // A red slide on the audience output, from the next frame on.
    void ShowRedSlide() {
        const reroz::Handle slide = engine_->CreateSlideObject(96, 54, 0);
        ASSERT_NE(slide, 0u);
        ASSERT_EQ(engine_->TriggerSlide(slide, kWatchSlideLayer, 0, {1, 0, 0, 1}, nullptr, 0.0), 0);
    }

    std::unique_ptr<reroz::SoftwareEngine> engine_;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::vector<OnScreenWatch::Report> reports_;
};

// The figures are those of the line's own timestamps: the steady clock's counts at the read and
// at the frame, a tick being one refresh (1/60 s).
void ExpectOneClock(const OnScreenWatch::Report& report) {
    EXPECT_TRUE(report.seen);
    EXPECT_LE(report.readNs, report.seenNs);
    EXPECT_NEAR(report.milliseconds, static_cast<double>(report.seenNs - report.readNs) / 1e6,
                1e-6);
    EXPECT_NEAR(report.ticks, report.milliseconds * 60.0 / 1000.0, 1e-6);
    EXPECT_GE(report.ticks, 0.0);
}

TEST_F(OnScreenWatchTest, ReportsTheTimeFromTheReadToTheFirstFrameShowingTheCue) {
    auto watch = Watch(std::chrono::seconds(10));
    watch->Fired(7, "hymn/1");
    engine_->RenderFrames(2);  // frames that show nothing new are not the cue's
    ShowRedSlide();
    engine_->RenderFrames(1);
    const auto reports = Reports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].handle, 7u);
    EXPECT_EQ(reports[0].what, "hymn/1");
    ExpectOneClock(reports[0]);
}

TEST_F(OnScreenWatchTest, ACueThatNeverShowsIsReportedOnceWhenTheWaitIsOver) {
    auto watch = Watch(std::chrono::milliseconds(5));
    watch->Fired(3, "psalm/2");
    const auto reports = Reports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].seen);
    EXPECT_EQ(reports[0].handle, 3u);
    // A frame changing afterwards belongs to no cue.
    ShowRedSlide();
    engine_->RenderFrames(1);
    watch.reset();
    EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(OnScreenWatchTest, CuesFiredInQuickSuccessionAreEachReportedOnceInOrder) {
    auto watch = Watch(std::chrono::seconds(10));
    watch->Fired(1, "first");
    watch->Fired(2, "second");  // before the first reached the screen
    ShowRedSlide();
    engine_->RenderFrames(1);
    ASSERT_EQ(Reports(1).size(), 1u);
    // The second is compared with the frame the first left, not with the one it was fired on.
    const reroz::Handle slide = engine_->CreateSlideObject(96, 54, 0);
    ASSERT_NE(slide, 0u);
    ASSERT_EQ(engine_->TriggerSlide(slide, kWatchSlideLayer, 0, {0, 0, 1, 1}, nullptr, 0.0), 0);
    engine_->RenderFrames(1);
    const auto reports = Reports(2);
    watch.reset();  // joins: nothing is reported after this
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_EQ(reports_[0].handle, 1u);
    EXPECT_EQ(reports_[1].handle, 2u);
    ExpectOneClock(reports_[0]);
    ExpectOneClock(reports_[1]);
    EXPECT_LE(reports_[0].seenNs, reports_[1].seenNs);
}

TEST_F(OnScreenWatchTest, AFrameThatChangedBeforeTheCueExecutedIsNotTheCues) {
    auto watch = Watch(std::chrono::milliseconds(20));
    watch->Fired(4, "later", /*waitForExecution=*/true);
    ShowRedSlide();  // another cue's picture: this one never executes
    engine_->RenderFrames(1);
    const auto reports = Reports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].handle, 4u);
    EXPECT_FALSE(reports[0].seen);
}

TEST_F(OnScreenWatchTest, ACueThatExecutedIsSeenOnTheFrameAfter) {
    auto watch = Watch(std::chrono::seconds(10));
    watch->Fired(6, "verse", /*waitForExecution=*/true);
    watch->Executed(6);
    ShowRedSlide();
    engine_->RenderFrames(1);
    const auto reports = Reports(1);
    ASSERT_EQ(reports.size(), 1u);
    ExpectOneClock(reports[0]);
}

TEST_F(OnScreenWatchTest, GoesAtOnceWhileACueIsAwaited) {
    auto watch = Watch(std::chrono::seconds(60));
    watch->Fired(5, "never");
    const auto before = std::chrono::steady_clock::now();
    watch.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace zelhost
