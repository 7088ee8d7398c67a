#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zelcore/zelcore.h"

namespace zel {
class IRemoteStage;
}

namespace zel::triggering {

// What the trigger engine keeps for the stage displays and tells them: the stage message and
// whether it was shown this tick, the slides-on-stage-only and next-slide-cleared flags, the
// chord chart's slide, and each tick the wall clock, the running timers and the video countdown
// (each sent only when it changed). Loop only; with no stage service the tick sends nothing.
class StageDisplayFeed {
public:
    explicit StageDisplayFeed(std::weak_ptr<IRemoteStage> stage) : stage_(std::move(stage)) {}

    std::weak_ptr<IRemoteStage> Stage() const { return stage_; }
    bool HasStage() const { return !stage_.expired(); }

    void SetMessage(const std::string& text, bool shown) {
        message_ = text;
        newMessageShown_ = shown;
    }
    const std::string& Message() const { return message_; }
    // A message was shown since the last tick ended.
    bool NewMessageShown() const { return newMessageShown_; }

    // False when the flag already had that value.
    bool SetSlidesOnStageOnly(bool on) {
        if (on == slidesOnStageOnly_) {
            return false;
        }
        slidesOnStageOnly_ = on;
        return true;
    }
    bool SlidesOnStageOnly() const { return slidesOnStageOnly_; }

    void SetNextSlideCleared(bool cleared) { nextSlideCleared_ = cleared; }
    bool NextSlideCleared() const { return nextSlideCleared_; }

    void SetChordChartSlide(uint64_t handle) { chordChartSlide_ = handle; }
    uint64_t ChordChartSlide() const { return chordChartSlide_; }

    // Tick: the wall time (100-ns units since 1970) goes out when its whole second changed.
    void PublishSystemTime(uint64_t previous, uint64_t now);
    void PublishTimer(const ZelUUID& slot, double seconds, int32_t kind);
    // Tick: the remaining time of the media on air, none when there is none.
    void PublishVideoCountdown(std::optional<double> remaining);
    // The end of a tick: a message shown from now on is new again.
    void EndTick() { newMessageShown_ = false; }

private:
    std::weak_ptr<IRemoteStage> stage_;
    std::string message_;
    bool newMessageShown_ = false;
    bool slidesOnStageOnly_ = false;
    bool nextSlideCleared_ = false;
    uint64_t chordChartSlide_ = ~uint64_t{0};
    double lastVideoCountdown_ = -1.0;
};

}  // namespace zel::triggering
