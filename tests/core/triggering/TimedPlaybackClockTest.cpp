// The clocks of timed playback sessions, driven by a manual clock and a scripted timecode input.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/rendering/IRenderTimecode.h"
#include "base/runtime/Clock.h"
#include "base/runtime/RenderStateStore.h"
#include "core/triggering/timedplayback/TimeKeepers.h"
#include "support/triggering/Shorthands.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {


// A keeper together with the manual clock that drives it. The clock starts at 5 s instead of 0, so
// a keeper that mistook the clock's reading for elapsed time would be 5 s off. `now` must be
// declared before `clock`: members are initialised in that order, and `clock` receives it.
struct InternalClock {
    std::shared_ptr<ManualClock> now = std::make_shared<ManualClock>(5 * kSecond);
    TimedPlaybackInternalTimeKeeper clock;

    InternalClock(double duration, bool loop) : clock(duration, loop, now) {}
    // Moves the clock and ticks once, so the whole span reaches the keeper as a single step. That
    // is how 10.5 s can cross the end of a 10 s duration in one tick.
    void Run(double seconds) {
        now->AdvanceNs(static_cast<int64_t>(seconds * 1e9));
        clock.Tick();
    }
};

TEST(TimedPlaybackClockTest, InternalClockEndsLoopsOrRunsOn) {
    struct Case {
        const char* name;
        double duration;
        bool loop;
        bool recording;
        double after;
        double time;
        int32_t state;
        bool discontinuity;
        bool looped;
    };
    // Each row runs once past the interesting point. With a duration of 10 and 10.5 s played, the
    // plain clock is held at 10.0 and stops, while the looping one goes on at 10.5 - 10 = 0.5 and
    // reports both a jump and a loop. A duration of 0 means no end, and recording ignores the end.
    const Case cases[] = {
        {"stops at its end", 10, false, false, 10.5, 10.0, 0, false, false},
        {"wraps when looping", 10, true, false, 10.5, 0.5, 1, true, true},
        {"no duration never ends", 0, false, false, 500, 500, 1, false, false},
        {"recording runs past the end", 10, false, true, 12, 12, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InternalClock t(c.duration, c.loop);
        // Set before playing, so the tick that crosses the end already finds the clock recording.
        t.clock.SetRecording(c.recording);
        t.clock.Play();
        t.Run(c.after);
        const TimeKeeperState state = t.clock.GetState();
        EXPECT_NEAR(state.time, c.time, 1e-9);
        EXPECT_EQ(state.state, c.state);
        EXPECT_EQ(state.frame_rate, 60.0);
        EXPECT_EQ(t.clock.TakeDiscontinuity(), c.discontinuity);
        EXPECT_EQ(t.clock.TakeLooped(), c.looped);
        // Read and cleared.
        EXPECT_FALSE(t.clock.TakeDiscontinuity());
        EXPECT_FALSE(t.clock.TakeLooped());
    }
}

TEST(TimedPlaybackClockTest, InternalClockJumpsResetsAndScrubs) {
    InternalClock t(0, false);
    t.clock.Reset();
    EXPECT_FALSE(t.clock.TakeDiscontinuity()) << "a reset at 0 moves nothing";
    t.clock.JumpToTime(0.0);
    EXPECT_FALSE(t.clock.TakeDiscontinuity()) << "a jump to the current time moves nothing";

    // 3 s are played, then the jump replaces them with 10. One more second gives 11, so time
    // played before the jump is not added again.
    t.clock.Play();
    t.Run(3);
    t.clock.JumpToTime(10);
    EXPECT_TRUE(t.clock.TakeDiscontinuity());
    t.Run(1);
    EXPECT_NEAR(t.clock.GetState().time, 11.0, 1e-9) << "counting goes on from the jump";

    // The 5 s that pass while paused are dropped, not saved up for later.
    t.clock.Pause();
    t.Run(5);
    EXPECT_NEAR(t.clock.GetState().time, 11.0, 1e-9);
    EXPECT_EQ(t.clock.GetState().state, 0);

    t.clock.StartScrub(4);
    EXPECT_TRUE(t.clock.IsScrubbing());
    // Play during a scrub does not move the time, which stays at 4 while 2 s pass. Counting begins
    // after EndScrub, from the time given there: 6 + 1 = 7, without the 2 s spent scrubbing.
    t.clock.Play();
    t.Run(2);
    EXPECT_NEAR(t.clock.GetState().time, 4.0, 1e-9) << "no counting while scrubbing";
    t.clock.EndScrub(6);
    EXPECT_FALSE(t.clock.IsScrubbing());
    t.Run(1);
    EXPECT_NEAR(t.clock.GetState().time, 7.0, 1e-9);

    t.clock.Reset();
    EXPECT_TRUE(t.clock.TakeDiscontinuity()) << "a reset from a later time is a jump";
    // The clock was playing, so a reset both returns to 0 and stops.
    EXPECT_EQ(t.clock.GetState().time, 0.0);
    EXPECT_EQ(t.clock.GetState().state, 0);
}

TEST(TimedPlaybackClockTest, MediaClockFollowsTheTransportRecord) {
    // The bridge's 1088-byte record, filled at the offsets the render side uses.
    alignas(8) unsigned char record[1088] = {};
    const int32_t playing = 1;
    const double rate = 29.97;
    const double time = 12.5;
    const int32_t loops = 3;
    // These offsets are a contract with the render side. The loop counter takes the last four
    // bytes, 1084 to 1087, so a record of another size or layout would make these checks fail.
    std::memcpy(record + 4, &playing, 4);
    std::memcpy(record + 32, &rate, 8);
    std::memcpy(record + 40, &time, 8);
    std::memcpy(record + 1084, &loops, 4);
    const TransportSample sample =
        ReadTransportSample(reinterpret_cast<const ZelTransportStatus*>(record));
    EXPECT_EQ(sample.playing, 1);
    EXPECT_EQ(sample.scrubbing, 0);
    EXPECT_EQ(sample.rate, rate);
    EXPECT_EQ(sample.time, time);
    EXPECT_EQ(sample.loopCounter, 3);

    TimedPlaybackMediaTimeKeeper clock;
    // The values are playing, scrubbing, rate, time and loop counter. The first sample sets the
    // time to 5.0 without counting as a jump, because there is no earlier sample to compare it
    // with.
    clock.UpdateFromTransport({1, 0, 30.0, 5.0, 0});
    EXPECT_FALSE(clock.TakeDiscontinuity());
    EXPECT_EQ(clock.GetState().state, 1);
    EXPECT_EQ(clock.GetState().frame_rate, 30.0);

    // Time goes from 5.0 back to 2.0 and the loop counter stays 0, so this is a jump. In the next
    // sample it goes back again, to 0.5, but the counter rises to 1, which turns the same movement
    // into a loop.
    clock.UpdateFromTransport({1, 0, 30.0, 2.0, 0});
    EXPECT_TRUE(clock.TakeDiscontinuity()) << "backwards without a loop is a jump";
    EXPECT_FALSE(clock.TakeLooped());

    clock.UpdateFromTransport({1, 0, 30.0, 0.5, 1});
    EXPECT_FALSE(clock.TakeDiscontinuity()) << "backwards with a loop is a loop";
    EXPECT_TRUE(clock.TakeLooped());

    clock.UpdateFromTransport({0, 1, 30.0, 0.7, 1});
    EXPECT_TRUE(clock.IsScrubbing());
    // Time moves forward by just 0.2 s and the loop counter is unchanged, so the jump must come
    // from the scrubbing flag going from 1 to 0.
    clock.UpdateFromTransport({0, 0, 30.0, 0.9, 1});
    EXPECT_TRUE(clock.TakeDiscontinuity()) << "the end of a scrub is a jump";
    EXPECT_EQ(clock.GetState().state, 0);
}

// A timecode input that plays back a script. Each read takes one entry, time and flags, from
// `readings`, while starts, stops and monitoring changes are logged as text in `calls`, in the
// order they happen.
class ScriptedTimecode final : public rendering::IRenderTimecode {
public:
    int32_t StartTimecodeInput(const char* device, int32_t channel, float rate,
                               double offset) override {
        // std::to_string writes floating-point numbers with six decimals, so the test compares
        // only the beginning of this text.
        calls.push_back("start " + std::string(device) + " " + std::to_string(channel) + " " +
                        std::to_string(rate) + " " + std::to_string(offset));
        return 0;
    }
    int32_t StopTimecodeInput() override {
        calls.push_back("stop");
        return 0;
    }
    int32_t ReadTimecode(double* seconds, int32_t* flags) override {
        // With the script used up, the read fails with a negative result and leaves both outputs
        // untouched.
        if (readings.empty()) {
            return -1000000000;
        }
        *seconds = readings.front().first;
        *flags = readings.front().second;
        readings.pop_front();
        return 0;
    }
    int32_t SetTimecodeMonitoring(bool on) override {
        calls.push_back(on ? "monitor on" : "monitor off");
        return 0;
    }
    std::deque<std::pair<double, int32_t>> readings;
    std::vector<std::string> calls;
};

// Stands in for the triggering side of a clock. Only error texts are kept; the other calls do
// nothing or return an empty list or null.
class RecordingErrors final : public ISequenceTriggering {
public:
    OperationList CreateOperationForAction(const kx::data::Action&, const kx::data::TriggerSource&,
                                           double, std::unique_ptr<kx::data::TriggerOptions>,
                                           StateCallback) override {
        return {};
    }
    OperationList CreateOperationForActions(const std::vector<kx::data::Action>&,
                                            const kx::data::TriggerSource&, double,
                                            std::unique_ptr<kx::data::TriggerOptions>,
                                            StateCallback) override {
        return {};
    }
    OperationList CreateOperationsForCue(const kx::data::Cue&, const kx::data::TriggerSource&,
                                         double, std::unique_ptr<kx::data::TriggerOptions>,
                                         StateCallback,
                                         std::shared_ptr<kx::data::TriggerCue>) override {
        return {};
    }
    void Preroll(const std::shared_ptr<TriggerOperation>&) override {}
    void ActivateWithHandle(uint64_t) override {}
    void CancelOperation(uint64_t) override {}
    void ReportPlaybackMarkersUpdate(uint64_t, int32_t) override {}
    void SendError(const std::string& text) override { errors.push_back(text); }
    std::shared_ptr<rendering::IRenderTransport> Transport() override { return nullptr; }
    std::shared_ptr<rendering::IRenderTimecode> Timecode() override { return nullptr; }
    std::vector<std::string> errors;
};

kx::data::TimedPlayback_Timing_SMPTETimecode Timecode(int32_t format) {
    kx::data::TimedPlayback_Timing_SMPTETimecode settings;
    settings.set_device_identifier("deck");
    settings.set_channel(2);
    // The cast allows numbers for which the clock has no frame rate, as the test needs with 7.
    settings.set_format(static_cast<kx::data::TimedPlayback_Timing_SMPTETimecode::Format>(format));
    settings.set_offset(1.5);
    return settings;
}

TEST(TimedPlaybackClockTest, TimecodeClockReadsArmsAndPublishes) {
    // The render state store is shared by the whole process. It is emptied here and again at the
    // end, so that neither this test nor a later one reads a leftover timecode state.
    zel_data::GetRenderStateStore().ResetForTesting();
    auto input = std::make_shared<ScriptedTimecode>();
    RecordingErrors errors;
    {
        // The inner block ends the clock's life before the last checks, so the stop made on
        // destruction can be seen in `input`. `errors` is declared outside because the clock is
        // given a plain pointer to it.
        TimedPlaybackSMPTETimeKeeper clock(Timecode(7), input, &errors);
        EXPECT_EQ(errors.errors,
                  std::vector<std::string>{
                      "Invalid/unknown timecode format specified, defaulting to 30fps"});
        EXPECT_EQ(clock.FramesPerSecond(), 30.0f);
        EXPECT_NEAR(clock.GetFrameDuration(nullptr), 1.0 / 30.0, 1e-12);
        // The input is started by the constructor, before any tick, and with the 30 fps that
        // replaced the unknown format.
        ASSERT_EQ(input->calls.size(), 1u);
        EXPECT_EQ(input->calls[0].rfind("start deck 2 30", 0), 0u) << input->calls[0];

        EXPECT_TRUE(clock.TakeDiscontinuity()) << "a new clock starts with a jump";
        // One entry per tick. Flag 1 marks a stopped source and 16 an error. The sixth entry is
        // read after Pause; the seventh tick finds the script empty.
        input->readings = {{10.0, 0}, {10.2, 0}, {10.5, 0}, {10.6, 1}, {10.7, 16}, {10.8, 0}};
        clock.Tick();
        EXPECT_TRUE(clock.TakeDiscontinuity());
        EXPECT_EQ(clock.GetState().state, 1);
        EXPECT_EQ(clock.GetState().frame_rate, 30.0);
        clock.Tick();
        EXPECT_FALSE(clock.TakeDiscontinuity()) << "0.2 s is no jump";
        clock.Tick();
        EXPECT_TRUE(clock.TakeDiscontinuity()) << "0.3 s is a jump";
        clock.Tick();
        EXPECT_EQ(clock.GetState().state, 0) << "stopped bit";
        clock.Tick();
        EXPECT_EQ(clock.GetState().state, 2) << "error bit";
        EXPECT_EQ(zel_data::GetRenderStateStore().TimecodeState().Snapshot().status(),
                  kx::data::TriggerTransferRenderState_TimecodeState::Error);
        // Pausing disarms the clock but does not stop the reading. The tick still takes the entry
        // at 10.8 and publishes its time, while the clock itself reports state 0.
        clock.Pause();
        clock.Tick();
        EXPECT_EQ(clock.GetState().state, 0) << "a disarmed clock reads stopped";
        EXPECT_NEAR(zel_data::GetRenderStateStore().TimecodeState().Snapshot().time(), 10.8, 1e-5)
            << "published all the same";

        clock.Tick();  // nothing more to read: a failed read
        EXPECT_EQ(clock.GetState().state, 2);
        EXPECT_EQ(clock.GetState().time, 0.0);
        // The failed read puts the time back from 10.8 to 0, and that counts as a jump.
        EXPECT_TRUE(clock.TakeDiscontinuity());
        clock.SetMonitorSource(true);
    }
    EXPECT_EQ(input->calls.back(), "stop");
    EXPECT_EQ(input->calls[input->calls.size() - 2], "monitor on");

    // Without an input there is nothing to run at a rate: although format 1 is given, the rate is
    // 0 and a tick ends in the error state.
    TimedPlaybackSMPTETimeKeeper without(Timecode(1), nullptr, &errors);
    EXPECT_EQ(without.FramesPerSecond(), 0.0f);
    without.Tick();
    EXPECT_EQ(without.GetState().state, 2);
    EXPECT_EQ(without.GetState().frame_rate, 0.0);
    zel_data::GetRenderStateStore().ResetForTesting();
}

}  // namespace
}  // namespace zel::triggering
