// Which frame of the software engine shows a slide put up under the render lock: the next frame
// whose tick is at least the lock's margin away, wherever in the frame period the lock is taken,
// and never late.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/rendering/RenderEngineController.h"
#include "core/rendering/RenderTimeLock.h"
#include "platform/reroz/SoftwareEngine.h"
#include "zelCore.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

constexpr const char* kLockFrameOutput = "LOCK-1";

kx::data::QuorvaneWorkspace LockFrameWorkspace() {
    kx::data::QuorvaneWorkspace workspace;
    kx::data::QuorvaneScreen& q = *workspace.add_zel_screens();
    q.set_name("Screen 1");
    q.mutable_uuid()->set_string("6c1f0b5e-2f7a-4d7b-9a51-0d9f2e7c4b11");
    q.set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    auto* s = q.mutable_arrangement_single()->add_screens();
    s->mutable_bounds()->mutable_size()->set_width(1920);
    s->mutable_bounds()->mutable_size()->set_height(1080);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* d = s->mutable_output_display();
    d->set_name(kLockFrameOutput);
    d->set_render_id(kLockFrameOutput);
    d->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
    d->mutable_mode()->set_width(96);
    d->mutable_mode()->set_height(54);
    d->mutable_mode()->set_refresh_rate(60);
    return workspace;
}

TEST(RenderLockFrameTest, ASlideShowsInTheFirstFrameTheStampReaches) {
    auto engine = reroz::SoftwareEngine::CreateManual(60.0);
    ZelCoreInstanceCreateInfo info{};
    info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
    RenderEngineController controller;
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    ASSERT_TRUE(controller.ApplyWorkspace(LockFrameWorkspace()));
    engine->RenderFrames(1);
    ASSERT_TRUE(engine->DescribeOutput(kLockFrameOutput).exists);
    const int32_t layer = controller.Screens().MapLayerIndex(2);

    constexpr double kPeriod = 1.0 / 60.0;
    // The group is stamped 32 ms on, two periods less a little: the first frame whose tick
    // reaches the stamp shows it.
    constexpr double kMargin = RenderTimeLock::kScheduleMargin;
    const struct {
        const char* when;
        double intoPeriod;  // where the lock is taken after the last frame's tick
        int frames;         // the frame that shows the slide, counted from that tick
    } cases[] = {
        {"just after a frame", 0.0001, 2},
        {"the stamp just short of the second tick", 2 * kPeriod - kMargin - 0.0005, 2},
        {"the stamp just past the second tick", 2 * kPeriod - kMargin + 0.0005, 3},
        {"half a period on", 0.008, 3},
    };
    std::array<float, 4> colour{1, 0, 0, 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        const double tick = engine->GetTime();
        engine->SetTime(tick + c.intoPeriod);
        colour = {colour[2], 0, colour[0], 1};  // red and blue in turn: each changes the frame
        const reroz::Handle slide = engine->CreateSlideObject(1920, 1080, 0);
        controller.RenderLock().LockRender(0.0);
        engine->Select(layer, 0);
        ASSERT_EQ(engine->TriggerSlide(slide, layer, 0, colour, nullptr,
                                       controller.RenderLock().LockedRenderTime()),
                  0);
        controller.RenderLock().UnlockRender();
        const std::array<uint8_t, 4> want{static_cast<uint8_t>(colour[0] * 255), 0,
                                          static_cast<uint8_t>(colour[2] * 255), 255};
        for (int frame = 1; frame <= c.frames; ++frame) {
            engine->RenderUntil(tick + frame * kPeriod);
            EXPECT_EQ(engine->SamplePixel(kLockFrameOutput, 48, 27) == want, frame == c.frames)
                << "frame " << frame;
        }
        reroz::FrameTiming shown;
        ASSERT_TRUE(engine->FrameTimingOf(engine->ShownFrame(kLockFrameOutput), &shown));
        EXPECT_GE(shown.commands, 1);
        EXPECT_EQ(shown.late, 0);
        EXPECT_NEAR(shown.stamp, tick + c.intoPeriod + RenderTimeLock::kScheduleMargin, 1e-9);
    }
    EXPECT_EQ(engine->LateCommands(), 0);
    controller.Shutdown();
}

}  // namespace
}  // namespace rendering
