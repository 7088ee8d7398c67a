#pragma once

// The per-element state of a slide resource; shared between the resource (loop) and the
// element's redraw on the slide pool. Only the resource's own files include it.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/IFileSystemWatcher.h"
#include "core/triggering/resources/SlideResource.h"

namespace zel::triggering::resources {

// What drives an element's text.
enum TextLinkKind : uint8_t {
    kTextNone = 0,
    kTextCCLI = 1,
    kTextMediaCountdown = 4,
    kTextAutoAdvance = 5,
    kTextStageMessage = 7,
    kTextTimer = 8,
    kTextCapture = 10,
    kTextTimecode = 13,
    kTextRefreshOnce = 14,
    kTextFeed = 15,  // draws again when FeedContentVersion() moves
};

// What drives an element's fill or other non-text content.
enum FillLinkKind : uint8_t {
    kFillNone = 0,
    kFillSlideDependent = 1,
    kFillEachSecond = 2,
    kFillWebContent = 3,
    kFillMarkerColor = 4,
    kFillChordChart = 6,
    kFillPlaylistItem = 11,
    kFillTimecode = 13,
};

constexpr uint8_t kVisibilityLink = 9;

struct MediaCountdownState {
    int64_t lastMediaKey = -1;
    bool wasPlaying = false;
    double stoppedAt = 0.0;
    TimerUpdateRate rate = 0;
    double lastValue = 0.0;
    int32_t layer = 0;
};

struct ElementCondition {
    enum Kind : int32_t {
        kTimer = 0,
        kElement = 1,
        kVideoCountdown = 2,
        kCapture = 3,
        kVideoInput = 4,
        kAudioCountdown = 5,
    };
    Kind kind = kTimer;
    int32_t criterion = 0;
    ZelUUID uuid{};
    std::string name;
    // Element conditions: what the last resolve found.
    bool hasText = false;
    int64_t cachedSlideKey = -1;
    std::string cachedStageMessage;
    // Video input conditions.
    int32_t inputIndex = 0;
};

struct SlideResource::ElementData {
    std::future<bool> update;
    std::shared_ptr<rendering::ISlideElement> element;
    // 0 idle; 1 the value changed; 2 the slide or item the element shows changed.
    int32_t updateState = 0;
    bool forceUpdate = false;
    // A change arrived while a redraw was still uncollected: redraw once it is collected.
    bool redrawAgain = false;
    ZelUUID timerUUID{};
    std::string timerName;
    TimerUpdateRate timerRate = 0;
    double lastTimerValue = 0.0;
    std::string stageMessageText;
    double flashStart = 0.0;
    bool shouldFlash = false;
    MediaCountdownState textCountdown;
    int64_t lastSlideKey = -1;
    int32_t autoAdvanceLayer = 0;
    bool autoAdvanceActive = false;
    double autoAdvanceChangedAt = 0.0;
    bool captureActive = false;
    double captureChangedAt = 0.0;
    ListenerHandle fileWatch;
    std::atomic<uint8_t> textLinkKind{0};
    int64_t chordChartValue = -1;
    int64_t slideLinkKey = -1;
    uint64_t slideViewVersion = 0;  // SlideViewVersion() when the links were last checked
    uint64_t feedContentVersion = 0;  // FeedContentVersion() when the element was last drawn
    bool usesNextSlide = false;
    ZelUUID playlistItem{};
    int64_t lastClockSecond = 0;
    int64_t lastWebRefresh = 0;
    MediaCountdownState fillCountdown;
    uint8_t fillLinkKind = 0;
    uint8_t visibilityLinkKind = 0;
    int32_t visibilityCriterion = 0;
    std::vector<std::unique_ptr<ElementCondition>> conditions;
    // The element's document (for the engine's own data-link resolution).
    std::shared_ptr<const kx::data::Slide_Element> document;
};

}  // namespace zel::triggering::resources
