#pragma once
// The clocks of timed playback sessions: one counting by itself, one following a layer's media
// transport, one reading timecode. Driven on the trigger loop; GetState is also read from the
// host's thread, so each clock publishes its state record under a short lock of its own.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/triggering/timedplayback/SequenceTriggering.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class TimedPlayback_Timing_Internal;
class TimedPlayback_Timing_SMPTETimecode;
}  // namespace kx::data

namespace zel {
class IClock;
}

namespace zel::triggering {

class SequenceItem;

class ITimeKeeper {
public:
    virtual ~ITimeKeeper() = default;

    virtual void Play() {}
    virtual void SetRecording(bool) {}
    virtual void Pause() {}
    virtual void Reset() {}
    virtual void JumpToTime(double) {}
    virtual void SetDuration(double) {}
    virtual void SetLoop(bool) {}
    // Any thread: the record of the last change, never torn.
    TimeKeeperState GetState() const;
    virtual void Tick() {}
    virtual bool IsScrubbing() const { return false; }
    // Read-and-clear flags of the last ticks.
    virtual bool TakeDiscontinuity() = 0;
    virtual bool TakeLooped() { return false; }
    virtual void SetMonitorSource(bool) {}
    virtual double GetFrameDuration(const SequenceItem* item) const;
    virtual void StartScrub(double) {}
    virtual void EndScrub(double) {}
    virtual int32_t GetSourceKind() const = 0;

protected:
    void Publish(const TimeKeeperState& state);

private:
    mutable std::mutex publishedMutex_;
    TimeKeeperState published_;
};

class TimedPlaybackInternalTimeKeeper final : public ITimeKeeper {
public:
    // `clock` gives the monotonic time; the steady clock when null.
    TimedPlaybackInternalTimeKeeper(const kx::data::TimedPlayback_Timing_Internal& settings,
                                    std::shared_ptr<IClock> clock);
    TimedPlaybackInternalTimeKeeper(double duration, bool loop, std::shared_ptr<IClock> clock);

    void Play() override;
    void SetRecording(bool recording) override { recording_ = recording; }
    void Pause() override;
    void Reset() override;
    void JumpToTime(double time) override;
    void SetDuration(double duration) override { duration_ = duration; }
    void SetLoop(bool loop) override { loop_ = loop; }
    void Tick() override;
    bool IsScrubbing() const override { return scrubbing_; }
    bool TakeDiscontinuity() override;
    bool TakeLooped() override;
    void StartScrub(double time) override;
    void EndScrub(double time) override;
    int32_t GetSourceKind() const override { return kTimeSourceInternal; }

private:
    int64_t NowNs() const;
    void PublishOwn();

    std::shared_ptr<IClock> clock_;
    double duration_ = 0.0;
    bool loop_ = false;
    bool discontinuity_ = false;
    bool looped_ = false;
    bool recording_ = false;
    bool scrubbing_ = false;
    int64_t loopCount_ = 0;
    double time_ = 0.0;
    int32_t state_ = 0;
    double frameRate_ = 60.0;
    int64_t startNs_ = 0;
    double baseTime_ = 0.0;
};

// The fields of a render layer's transport record that the media clock follows.
struct TransportSample {
    int32_t playing = 0;
    int32_t scrubbing = 0;
    double rate = 0.0;
    double time = 0.0;
    int32_t loopCounter = 0;
};
// Reads them out of the 1088-byte record the render bridge fills.
TransportSample ReadTransportSample(const ZelTransportStatus* status);

class TimedPlaybackMediaTimeKeeper final : public ITimeKeeper {
public:
    void UpdateFromTransport(const TransportSample& sample);
    bool IsScrubbing() const override { return scrubbing_; }
    bool TakeDiscontinuity() override;
    bool TakeLooped() override;
    int32_t GetSourceKind() const override { return kTimeSourceMedia; }

private:
    double time_ = 0.0;
    int32_t playing_ = 0;
    double frameRate_ = 0.0;
    bool scrubbing_ = false;
    bool discontinuity_ = false;
    int32_t loopCounter_ = 0;
    bool looped_ = false;
};

class TimedPlaybackSMPTETimeKeeper final : public ITimeKeeper {
public:
    // Starts the timecode input when `timecode` is there; `link` receives the format error.
    TimedPlaybackSMPTETimeKeeper(const kx::data::TimedPlayback_Timing_SMPTETimecode& settings,
                                 std::shared_ptr<rendering::IRenderTimecode> timecode,
                                 ISequenceTriggering* link);
    ~TimedPlaybackSMPTETimeKeeper() override;

    void Play() override { armed_ = true; }
    void Pause() override { armed_ = false; }
    void Tick() override;
    bool TakeDiscontinuity() override;
    void SetMonitorSource(bool on) override;
    double GetFrameDuration(const SequenceItem* item) const override;
    int32_t GetSourceKind() const override { return kTimeSourceSMPTE; }

    // Same device, channel and format, offsets less than a millisecond apart.
    bool SettingsMatch(const kx::data::TimedPlayback_Timing_SMPTETimecode& settings) const;
    float FramesPerSecond() const { return fps_; }

private:
    std::weak_ptr<rendering::IRenderTimecode> timecode_;
    std::string deviceIdentifier_;
    int32_t channel_ = 0;
    int32_t format_ = 0;
    float fps_ = 0.0f;
    double offset_ = 0.0;
    double time_ = 0.0;
    int32_t state_ = 0;
    double stateFrameRate_ = 0.0;
    bool discontinuity_ = true;
    bool armed_ = true;
};

}  // namespace zel::triggering
