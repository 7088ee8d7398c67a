/*
 * Checks that the transfer state is built from what the render state store holds at the time of
 * the call. The test builds it once from the reset store, then writes a message, an audio state
 * and a timer into the store and builds it again with the same time. The store is shared by the
 * whole process, so the fixture resets it before and after.
 */
#include <gtest/gtest.h>

#include <optional>

#include "common/Clock.h"
#include "core/engine/RenderStateSnapshot.h"
#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "zelCore.pb.h"

namespace zel::testing {
namespace {

class RenderStateSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { zel_data::GetRenderStateStore().ResetForTesting(); }
    void TearDown() override { zel_data::GetRenderStateStore().ResetForTesting(); }
};

TEST_F(RenderStateSnapshotTest, CarriesWhatIsLiveAndNeverASlide) {
    auto& store = zel_data::GetRenderStateStore();
    // The wall time of a manual clock, not the machine's.
    const ManualClock clock(0, int64_t{1700000000} * 1'000'000'000 + 900'000'000);
    // The extra 900'000'000 ns tell truncation from rounding, which would give 1700000001.
    const int64_t at = clock.WallNs();

    // Nothing live: no media or slide states, but the time is there.
    kx::data::TriggerTransferRenderState idle = BuildTriggerTransferRenderState(at);
    EXPECT_FALSE(idle.has_presentation_media());
    EXPECT_FALSE(idle.has_live_video_media());
    EXPECT_FALSE(idle.has_presentation());
    EXPECT_EQ(idle.system_time(), 1700000000u);  // whole seconds, truncated

    store.StageMessage().Set(std::string("Parking lot full"));
    kx::data::TriggerTransferRenderState_MediaState media;
    media.set_time_remaining(12.5f);
    // Audio alone is set, so the announcement media checked below must stay absent.
    store.AudioMediaState().Set(
        std::optional<kx::data::TriggerTransferRenderState_MediaState>(media));
    kx::data::TimerRuntimeState timer;
    timer.set_timer_name("Countdown");
    timer.set_is_running(true);
    timer.set_current_time(61.75);
    // The snapshot moves timer_name to timer().name() and current_time to value(); 61.75 has an
    // exact binary form, so a float holds it without loss.
    store.TimerStates().Set(std::vector<kx::data::TimerRuntimeState>{timer});

    kx::data::TriggerTransferRenderState live = BuildTriggerTransferRenderState(at);
    EXPECT_EQ(live.stage_message(), "Parking lot full");
    EXPECT_TRUE(live.has_audio_media());
    EXPECT_FLOAT_EQ(live.audio_media().time_remaining(), 12.5f);
    EXPECT_FALSE(live.has_announcement_media());
    // Has to stop the test on failure, because timers(0) must not be read from an empty list.
    ASSERT_EQ(live.timers_size(), 1);
    EXPECT_EQ(live.timers(0).timer().name(), "Countdown");
    EXPECT_TRUE(live.timers(0).is_running());
    EXPECT_FLOAT_EQ(live.timers(0).value(), 61.75f);
    EXPECT_FALSE(live.has_slide());
}

}  // namespace
}  // namespace zel::testing
