/*
 * Implements the three clocks that give a timed sequence its time, play state and frame rate. Each
 * clock works on its own fields and then copies the three values into one record through Publish,
 * so GetState hands out values that belong together. Jump and loop marks stay outside that record
 * and are cleared by the Take methods. The internal clock derives its time from a monotonic clock
 * on Tick, the media clock is fed samples from outside, and the timecode clock polls its input on
 * Tick.
 */
#include "core/triggering/timedplayback/TimeKeepers.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/rendering/IRenderTimecode.h"
#include "base/runtime/Clock.h"
#include "base/runtime/RenderStateStore.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

// Offsets in the render bridge's transport record.
constexpr size_t kPlayingOffset = 4;
constexpr size_t kScrubbingOffset = 16;
constexpr size_t kRateOffset = 32;
constexpr size_t kTimeOffset = 40;
constexpr size_t kLoopCounterOffset = 1084;

constexpr double kTickFrameDuration = 0.016;
constexpr int32_t kTimecodeStopped = 1;
constexpr int32_t kTimecodeDiscontinuity = 8;
constexpr int32_t kTimecodeError = 16;

template <typename T>
T ReadAt(const ZelTransportStatus* status, size_t offset) {
    T value{};
    // Copying the bytes avoids reading through a cast pointer, which would depend on the alignment
    // and declared type of the record.
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(status) + offset, sizeof(T));
    return value;
}

}  // namespace

TimeKeeperState ITimeKeeper::GetState() const {
    std::lock_guard<std::mutex> lock(publishedMutex_);
    return published_;
}

void ITimeKeeper::Publish(const TimeKeeperState& state) {
    std::lock_guard<std::mutex> lock(publishedMutex_);
    published_ = state;
}

// For clocks with no nominal rate of their own. The session merges markers closer together than
// this, so two markers 10 ms apart become one.
double ITimeKeeper::GetFrameDuration(const SequenceItem*) const {
    return kTickFrameDuration;
}

// ---- internal clock --------------------------------------------------------------------------

TimedPlaybackInternalTimeKeeper::TimedPlaybackInternalTimeKeeper(
    const kx::data::TimedPlayback_Timing_Internal& settings, std::shared_ptr<IClock> clock)
    : TimedPlaybackInternalTimeKeeper(settings.duration(), settings.should_loop(),
                                      std::move(clock)) {}

TimedPlaybackInternalTimeKeeper::TimedPlaybackInternalTimeKeeper(double duration, bool loop,
                                                                 std::shared_ptr<IClock> clock)
    : clock_(clock ? std::move(clock) : SteadyClock::Shared()), duration_(duration), loop_(loop) {
    // GetState already reports the 60 fps rate before the first Play or Tick.
    PublishOwn();
}

int64_t TimedPlaybackInternalTimeKeeper::NowNs() const {
    return clock_->NowNs();
}

void TimedPlaybackInternalTimeKeeper::PublishOwn() {
    Publish({time_, state_, frameRate_});
}

void TimedPlaybackInternalTimeKeeper::Play() {
    // A second Play must not take a new base: time_ dates from the last tick, so the time run
    // since then would be lost.
    if (state_ == 1) {
        return;
    }
    state_ = 1;
    // Start and base are taken together, so the length of a pause is not counted. Paused at 5 s
    // and played when the clock shows 100 s, a tick at 102 s gives 7 s.
    startNs_ = NowNs();
    baseTime_ = time_;
    PublishOwn();
}

void TimedPlaybackInternalTimeKeeper::Pause() {
    if (state_ == 1) {
        state_ = 0;
        PublishOwn();
    }
}

void TimedPlaybackInternalTimeKeeper::Reset() {
    // Plain assignment: a reset at time zero is no jump and also clears a mark still waiting.
    // startNs_ and baseTime_ can stay stale because Play sets both before Tick uses them.
    discontinuity_ = time_ > 0;
    loopCount_ = 0;
    time_ = 0;
    state_ = 0;
    PublishOwn();
}

void TimedPlaybackInternalTimeKeeper::JumpToTime(double time) {
    // A jump to the present time raises no mark, so the items are not made to seek for nothing.
    if (std::fabs(time_ - time) <= std::numeric_limits<double>::epsilon()) {
        return;
    }
    time_ = time;
    loopCount_ = 0;
    // Re-basing here lets a running clock go on from the new time without a Pause and Play.
    startNs_ = NowNs();
    baseTime_ = time;
    discontinuity_ = true;
    PublishOwn();
}

void TimedPlaybackInternalTimeKeeper::StartScrub(double time) {
    // While this is set Tick leaves the time alone, so it moves by jumps until EndScrub.
    scrubbing_ = true;
    JumpToTime(time);
}

void TimedPlaybackInternalTimeKeeper::EndScrub(double time) {
    scrubbing_ = false;
    JumpToTime(time);
}

void TimedPlaybackInternalTimeKeeper::Tick() {
    if (scrubbing_ || state_ != 1) {
        return;
    }
    const double d = static_cast<double>(NowNs() - startNs_) / 1e9 + baseTime_;
    // A duration of zero or less means no end, and a recording may run past the end.
    if (duration_ <= 0 || d <= duration_ || recording_) {
        time_ = d;
    } else if (loop_) {
        // d keeps growing over the loops, so the quotient counts full passes and the remainder is
        // the position. With a duration of 10, d = 23.5 gives n = 2 and a time of 3.5.
        const auto n = static_cast<int64_t>(d / duration_);
        if (loopCount_ < n) {
            loopCount_ = n;
            discontinuity_ = true;
            looped_ = true;
        }
        time_ = std::fmod(d, duration_);
    } else {
        // Holds the end position exactly instead of the overshoot of the last tick. The session
        // notices the stop by comparing states.
        state_ = 0;
        time_ = duration_;
    }
    PublishOwn();
}

bool TimedPlaybackInternalTimeKeeper::TakeDiscontinuity() {
    const bool value = discontinuity_;
    discontinuity_ = false;
    return value;
}

bool TimedPlaybackInternalTimeKeeper::TakeLooped() {
    const bool value = looped_;
    looped_ = false;
    return value;
}

// ---- media clock -----------------------------------------------------------------------------

TransportSample ReadTransportSample(const ZelTransportStatus* status) {
    TransportSample sample;
    // A null record yields the default sample: stopped, at time zero.
    if (status == nullptr) {
        return sample;
    }
    sample.playing = ReadAt<int32_t>(status, kPlayingOffset);
    sample.scrubbing = ReadAt<int32_t>(status, kScrubbingOffset);
    sample.rate = ReadAt<double>(status, kRateOffset);
    sample.time = ReadAt<double>(status, kTimeOffset);
    sample.loopCounter = ReadAt<int32_t>(status, kLoopCounterOffset);
    return sample;
}

void TimedPlaybackMediaTimeKeeper::UpdateFromTransport(const TransportSample& sample) {
    // Both tests compare with the previous sample, so they come before the fields are overwritten.
    // Going from 9.9 to 0.1 is a loop if the counter rose and a jump if it did not. The end of a
    // scrub counts as a jump even when the time is the same.
    const bool looped = loopCounter_ < sample.loopCounter;
    const bool jump = (scrubbing_ && sample.scrubbing == 0) || (!looped && time_ > sample.time);
    time_ = sample.time;
    playing_ = sample.playing != 0 ? 1 : 0;
    frameRate_ = sample.rate;
    scrubbing_ = sample.scrubbing != 0;
    loopCounter_ = sample.loopCounter;
    discontinuity_ = jump;
    looped_ = looped;
    Publish({time_, playing_, frameRate_});
}

bool TimedPlaybackMediaTimeKeeper::TakeDiscontinuity() {
    const bool value = discontinuity_;
    discontinuity_ = false;
    return value;
}

bool TimedPlaybackMediaTimeKeeper::TakeLooped() {
    const bool value = looped_;
    looped_ = false;
    return value;
}

// ---- timecode clock --------------------------------------------------------------------------

TimedPlaybackSMPTETimeKeeper::TimedPlaybackSMPTETimeKeeper(
    const kx::data::TimedPlayback_Timing_SMPTETimecode& settings,
    std::shared_ptr<rendering::IRenderTimecode> timecode, ISequenceTriggering* link)
    : timecode_(timecode),
      deviceIdentifier_(settings.device_identifier()),
      channel_(settings.channel()),
      format_(static_cast<int32_t>(settings.format())),
      offset_(settings.offset()) {
    // Without an input fps_ stays 0 and nothing is started; each Tick then publishes state 2.
    if (!timecode) {
        return;
    }
    switch (format_) {
        case kx::data::TimedPlayback_Timing_SMPTETimecode::FORMAT_24_FPS:
            fps_ = 24.0f;
            break;
        case kx::data::TimedPlayback_Timing_SMPTETimecode::FORMAT_25_FPS:
            fps_ = 25.0f;
            break;
        case kx::data::TimedPlayback_Timing_SMPTETimecode::FORMAT_29_97_FPS:
            fps_ = 29.97f;
            break;
        case kx::data::TimedPlayback_Timing_SMPTETimecode::FORMAT_30_FPS:
            fps_ = 30.0f;
            break;
        default:
            // format_ keeps the value from the settings, not the fallback, so SettingsMatch still
            // recognises the same settings.
            if (link) {
                link->SendError("Invalid/unknown timecode format specified, defaulting to 30fps");
            }
            fps_ = 30.0f;
            break;
    }
    timecode->StartTimecodeInput(deviceIdentifier_.c_str(), channel_, fps_, offset_);
}

TimedPlaybackSMPTETimeKeeper::~TimedPlaybackSMPTETimeKeeper() {
    // The clock holds the input weakly, so the input may already be gone by now.
    if (auto timecode = timecode_.lock()) {
        timecode->StopTimecodeInput();
    }
}

bool TimedPlaybackSMPTETimeKeeper::SettingsMatch(
    const kx::data::TimedPlayback_Timing_SMPTETimecode& settings) const {
    return settings.device_identifier() == deviceIdentifier_ && settings.channel() == channel_ &&
           static_cast<int32_t>(settings.format()) == format_ &&
           std::fabs(settings.offset() - offset_) < 0.001;
}

void TimedPlaybackSMPTETimeKeeper::Tick() {
    auto timecode = timecode_.lock();
    double seconds = 0.0;
    int32_t flags = 0;
    // A lost input and a failed read look alike to the session: time zero, state 2 and a jump.
    if (!timecode || timecode->ReadTimecode(&seconds, &flags) != 0) {
        discontinuity_ = true;
        time_ = 0;
        state_ = 2;
        stateFrameRate_ = 0;
        Publish({time_, state_, stateFrameRate_});
        return;
    }
    // Any step back is a jump, and so is a step forward of more than a quarter second. From 10.00,
    // a reading of 10.04 is normal playback, while 10.30 and 9.96 are jumps. time_ must still hold
    // the previous reading here.
    discontinuity_ = seconds < time_ || seconds - time_ > 0.25;
    // A paused session reports state 0 even on an input error, while its time keeps following the
    // input.
    if (!armed_) {
        state_ = 0;
    } else if ((flags & kTimecodeError) != 0) {
        state_ = 2;
    } else {
        state_ = (flags & kTimecodeStopped) == 0 ? 1 : 0;
    }
    time_ = seconds;
    stateFrameRate_ = fps_;
    Publish({time_, state_, stateFrameRate_});

    using TimecodeState = kx::data::TriggerTransferRenderState_TimecodeState;
    TimecodeState published;
    // The store shows the input itself, whatever armed_ says. The first match wins: flags 9 (8 +
    // 1) are published as a discontinuity although state_ is 0.
    if ((flags & kTimecodeError) != 0) {
        published.set_status(TimecodeState::Error);
    } else if ((flags & kTimecodeDiscontinuity) != 0) {
        published.set_status(TimecodeState::Discontinuity);
    } else if ((flags & kTimecodeStopped) == 0) {
        published.set_status(TimecodeState::Playing);
    } else {
        published.set_status(TimecodeState::Stopped);
    }
    published.set_time(static_cast<float>(seconds));
    published.set_fps(fps_);
    zel_data::GetRenderStateStore().TimecodeState().Set(std::move(published));
}

bool TimedPlaybackSMPTETimeKeeper::TakeDiscontinuity() {
    const bool value = discontinuity_;
    discontinuity_ = false;
    return value;
}

void TimedPlaybackSMPTETimeKeeper::SetMonitorSource(bool on) {
    if (auto timecode = timecode_.lock()) {
        timecode->SetTimecodeMonitoring(on);
    }
}

// At 25 fps this is 0.04 s, the distance below which markers are merged.
double TimedPlaybackSMPTETimeKeeper::GetFrameDuration(const SequenceItem*) const {
    // Without a timecode input the rate stays 0; a tick's length stands in for the frame.
    return fps_ > 0.0f ? 1.0 / static_cast<double>(fps_) : kTickFrameDuration;
}

}  // namespace zel::triggering
