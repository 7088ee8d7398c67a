// The live part of a slide resource: what each data link makes an element watch, the per-tick
// checks that decide which elements to redraw, the redraws on the slide pool, visibility links
// and the stage message flash.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "ProtoUUID.h"
#include "base/logging/SendErrorToHost.h"
#include "common/ThreadPool.h"
#include "common/Uuid.h"
#include "core/datalinks/ElementDataLinks.h"
#include "core/datalinks/IDataLinkResolver.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/ISlide.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/ITriggerEngine.h"
#include "core/triggering/Timers.h"
#include "core/triggering/resources/SlideElementData.h"
#include "core/triggering/resources/SlideResource.h"
#include "core/triggering/resources/TimerResource.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering::resources {
namespace {

constexpr int32_t kMediaLayer = 1;
constexpr int32_t kSlideLayer = 2;
constexpr int32_t kAnnouncementMediaLayer = 3;
constexpr int32_t kAnnouncementSlideLayer = 4;
constexpr int32_t kAudioLayer = 7;
constexpr int32_t kUpdatesControllerLayer = 13;
constexpr int32_t kNoLayer = 17;
// These three are layer kinds inside one slide element, not engine layers like the constants
// above. The numbers overlap: 3 is the announcement media layer when passed to ActiveOn, but the
// flashing layer when passed to SetLayerOpacity, so the two sets must not be mixed.
constexpr int32_t kFlashLayer = 3;
constexpr int32_t kMediaLayerKind = 2;
constexpr int32_t kTextLayerKind = 4;
// Protobuf adds these two values to its generated C++ enums as sentinels. The criterion checks
// below report them to the host, while other numbers out of range are ignored silently and leave
// the default criterion in place.
constexpr int32_t kMinEnum = INT32_MIN;
constexpr int32_t kMaxEnum = INT32_MAX;
// Alternate links lead to a link of the target; a target's alternate link is followed again
// at most this deep (the lookup itself refuses loops).
constexpr int32_t kMaxAlternateDepth = 8;

using Link = kx::data::Slide_Element_DataLink;
using Condition = kx::data::Slide_Element_DataLink_VisibilityLink_Condition;

// Packs a resource key into one integer so that a change can be found with a single comparison:
// handle from bit 0, step from bit 32, index from bit 48. Handle 5, step 2, index 1 gives 5 +
// 2·2^32 + 1·2^48 = 281483566645253. The parts stay apart as long as the handle fits in 32 bits
// and the step in 16. No resource gives -1, the same value the stored keys are reset to.
int64_t KeyOf(const std::shared_ptr<TriggerableResource>& resource) {
    if (!resource) {
        return -1;
    }
    const ResourceKey key = resource->Key();
    return static_cast<int64_t>(static_cast<uint64_t>(key.handle) |
                                (static_cast<uint64_t>(key.step) << 32) |
                                (static_cast<uint64_t>(key.index) << 48));
}

// Asks for whatever is current on a layer, without naming a resource. The result can be null, so
// callers either pass it through KeyOf, which turns null into -1, or test it before use.
std::shared_ptr<TriggerableResource> ActiveOn(ITriggerEngine* engine, int32_t layer) {
    return engine->FindResource(layer, ZelUUID{}, nullptr);
}

// Returns a fresh zero UUID when parsing fails, so whatever ParseUUID left in the local is
// dropped. CheckTextLink compares the stored result with NullUUID to decide whether a timer is
// looked up by UUID or by name.
ZelUUID ParsedOrZero(const kx::data::UUID& text) {
    ZelUUID uuid{};
    return ParseUUID(text, &uuid) ? uuid : ZelUUID{};
}

// An unknown destination is reported and then treated as the media layer, so the caller has a
// layer to watch in any case.
int32_t MarkerLayer(int32_t destination) {
    switch (destination) {
        case 0:
            return kMediaLayer;
        case 1:
            return kAnnouncementMediaLayer;
        case 2:
            return kAudioLayer;
        default:
            SendErrorToHost("Unexpected playback marker data link destination");
            return kMediaLayer;
    }
}

// Sets values no real reading should match. With lastMediaKey at -1, media on the layer counts as
// new at the first check, while an empty layer, whose key is also -1, counts as settled. The layer
// field is left alone, so the caller sets it separately.
void ResetCountdown(MediaCountdownState& state, TimerUpdateRate rate) {
    state.lastMediaKey = -1;
    state.wasPlaying = false;
    state.stoppedAt = -1.0;
    state.lastValue = -1.0;
    state.rate = rate;
}

// Copies the host's pixels of one layer (or one segment of a segmented text layer).
void CopyPixelBuffer(SlideResource::ElementData& data, int32_t kind, int32_t index,
                     rendering::ElementPoint origin, rendering::ElementSize size,
                     ZelDrawFunction copy, void* userData, int32_t segment) {
    // State 2 tells the element that another slide or item is being shown, not just a new value.
    // The state holds still while a redraw runs: Update skips elements whose state is not 0, and
    // FinishPendingUpdates clears it only after collecting the redraw.
    const bool slideChanged = data.updateState == 2;
    data.element->Resize(
        kind, index, origin, size, segment, slideChanged,
        [copy, userData, segment](int32_t width, int32_t height, uint8_t* pixels) {
            // The element decides whether there is a buffer to fill. Without a copy function, a
            // buffer or a positive size there is nothing to copy, and the layer's pixels are not
            // touched here.
            if (copy == nullptr || pixels == nullptr || width <= 0 || height <= 0) {
                return;
            }
            // The fourth argument is the row length in bytes at four bytes per pixel without
            // padding: a width of 1920 gives 7680.
            copy(pixels, width, height, width * 4, segment, userData);
        });
}

// Watches a file-feed file: the very path the feed's text is read from (the same resolution), so
// a feed that is shown is also kept current. A watch reveals nothing the read does not: only
// that the file changed, which redraws the text read from it anyway.
ListenerHandle WatchFileFeed(const SlideResourceServices& services, const kx::data::URL& url,
                             const std::weak_ptr<SlideResource::ElementData>& weak) {
    // The watcher and the URL resolver are both optional services. If either is missing, or the
    // URL does not resolve to a path, the null handle means that the feed is not watched; the
    // caller then leaves fileWatch unchanged.
    auto watcher = services.fileWatcher ? services.fileWatcher() : nullptr;
    std::string path;
    if (!watcher || !services.resolveUrl || !services.resolveUrl(url, &path) || path.empty()) {
        return nullptr;
    }
    // Only an absolute path the document names: a relative one names no file of its own.
    std::error_code error;
    // The overload with an error code does not throw: a path that does not exist yet is reported
    // as "not a directory" and goes on to be watched.
    if (!std::filesystem::path(path).is_absolute() || std::filesystem::is_directory(path, error)) {
        return nullptr;
    }
    // The read follows links: watch the file it reads, so that writing the file a link leads to
    // redraws as well (a file not there yet is watched under its own name, for when it comes).
    std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error) {
        target = path;
    }
    // The handle for this watch is stored in the element data itself, so the callback holds a weak
    // pointer; a shared one would keep the data alive through its own handle. The callback touches
    // just the atomic link kind and leaves the redraw to the next tick. Several writes between two
    // ticks therefore end in one redraw.
    return watcher->BeginWatching(target, [weak] {
        if (auto data = weak.lock()) {
            data->textLinkKind.store(kTextRefreshOnce);
        }
    });
}

}  // namespace

// ---- data links -------------------------------------------------------------------------------

void SlideResource::UpdateElementForDataLink(const std::shared_ptr<ElementData>& data,
                                             const Link& link, const kx::data::Slide& slide,
                                             int32_t depth) const {
    // Records what one data link makes the element watch; nothing is drawn here. Text, fill and
    // visibility are kept in separate fields, so one element can have a link of each sort, but a
    // second text link replaces the first one's kind. The "last seen" fields are mostly reset to
    // values that make the first tick notice a difference.
    auto& d = *data;
    switch (link.PropertyType_case()) {
        case Link::kAlternateText:
        case Link::kAlternateFill: {
            const Link* target = nullptr;
            if (link.has_alternate_text()) {
                if (auto found = FindAlternateText(slide, link)) {
                    if (auto* const* l = std::get_if<const Link*>(&*found)) {
                        target = *l;
                    }
                }
            } else if (auto found = FindAlternateFill(slide, link)) {
                if (auto* const* l = std::get_if<const Link*>(&*found)) {
                    target = *l;
                }
            }
            // An alternate link adds no watch of its own: the element takes over the watch of the
            // link it leads to. A lookup that yields something other than a link is ignored.
            // Starting at depth 0, calls go down to depth 8, where a further alternate link is no
            // longer followed.
            if (target != nullptr && depth < kMaxAlternateDepth) {
                UpdateElementForDataLink(data, *target, slide, depth + 1);
            }
            break;
        }
        case Link::kTimerText:
            d.textLinkKind.store(kTextTimer);
            d.timerUUID = ParsedOrZero(link.timer_text().timer_uuid());
            d.timerName = link.timer_text().timer_name();
            // The value -1 marks "no value seen yet". CheckTextLink replaces it at the first look
            // at the timer, even if that look does not lead to a redraw.
            d.lastTimerValue = -1.0;
            d.timerRate = TimerUpdateRateOf(link.timer_text().timer_format());
            break;
        case Link::kClockText:
        case Link::kPcoLive:
            // Clock and live texts are tracked through the fill kind, because CheckFillLink is the
            // check that receives the current second. The text kind stays as it was. A last second
            // of -1 differs from any real one, so the first tick redraws.
            d.fillLinkKind = kFillEachSecond;
            d.lastClockSecond = -1;
            d.lastWebRefresh = -1;
            break;
        case Link::kChordChart:
            d.fillLinkKind = kFillChordChart;
            d.chordChartValue = -1;
            break;
        case Link::kVisibilityLink: {
            d.visibilityLinkKind = kVisibilityLink;
            const auto& visibility = link.visibility_link();
            const int32_t criterion = visibility.visibility_criterion();
            // 0 means that all conditions must hold, 1 that at least one must, 2 that none may;
            // EvaluateVisibility applies it. Any other number leaves the previous setting, which
            // starts at 0.
            if (criterion >= 0 && criterion <= 2) {
                d.visibilityCriterion = criterion;
            } else if (criterion == kMinEnum || criterion == kMaxEnum) {
                SendErrorToHost("unexpected case!");
            }
            for (const auto& entry : visibility.conditions()) {
                auto condition = std::make_unique<ElementCondition>();
                // Takes over a criterion only if it lies within 0 to highest. A value of 7 with a
                // highest of 5 leaves the condition at criterion 0, and the condition is still
                // added to the list.
                auto copyCriterion = [&](int32_t value, int32_t highest) {
                    if (value >= 0 && value <= highest) {
                        condition->criterion = value;
                    } else if (value == kMinEnum || value == kMaxEnum) {
                        SendErrorToHost("invalid case");
                    }
                };
                switch (entry.ConditionType_case()) {
                    case Condition::kElementVisibility: {
                        const auto& e = entry.element_visibility();
                        ZelUUID uuid{};
                        const int32_t c = e.visibility_criterion();
                        // Unlike copyCriterion, a bad criterion or an unreadable UUID drops the
                        // whole condition here, since continue skips the push_back below. The
                        // dropped condition then counts neither as met nor as unmet.
                        if (c < 0 || c > 1 || !ParseUUID(e.other_element_uuid(), &uuid)) {
                            continue;
                        }
                        condition->kind = ElementCondition::kElement;
                        condition->uuid = uuid;
                        condition->name = e.other_element_name();
                        condition->criterion = c;
                        break;
                    }
                    case Condition::kTimerVisibility: {
                        const auto& t = entry.timer_visibility();
                        ZelUUID uuid{};
                        const int32_t c = t.visibility_criterion();
                        if (c < 0 || c > 3 || !ParseUUID(t.timer_uuid(), &uuid)) {
                            continue;
                        }
                        condition->kind = ElementCondition::kTimer;
                        condition->uuid = uuid;
                        condition->name = t.timer_name();
                        condition->criterion = c;
                        break;
                    }
                    case Condition::kVideoCountdownVisibility:
                        condition->kind = ElementCondition::kVideoCountdown;
                        copyCriterion(entry.video_countdown_visibility().visibility_criterion(), 5);
                        break;
                    case Condition::kAudioCountdownVisibility:
                        condition->kind = ElementCondition::kAudioCountdown;
                        copyCriterion(entry.audio_countdown_visibility().visibility_criterion(), 5);
                        break;
                    case Condition::kCaptureSessionVisibility:
                        condition->kind = ElementCondition::kCapture;
                        copyCriterion(entry.capture_session_visibility().visibility_criterion(), 1);
                        break;
                    case Condition::kVideoInputVisibility:
                        condition->kind = ElementCondition::kVideoInput;
                        condition->inputIndex = entry.video_input_visibility().video_input_index();
                        copyCriterion(entry.video_input_visibility().visibility_criterion(), 1);
                        break;
                    default:
                        continue;
                }
                d.conditions.push_back(std::move(condition));
            }
            break;
        }
        case Link::kSlideText:
        case Link::kSlideImage:
        case Link::kGroupName:
        case Link::kGroupColor:
        case Link::kPresentationNotes:
        case Link::kSlideCount:
        case Link::kPresentation:
        case Link::kSlideLabelText:
        case Link::kSlideLabelColor:
            d.fillLinkKind = kFillSlideDependent;
            d.slideLinkKey = -1;
            // The view version is taken now, so only later moves of the view cause a redraw. The
            // slide key is set to -1 instead, so a slide that is already on air counts as a change
            // at the first tick.
            d.slideViewVersion = SlideViewVersion();
            // Once one link of the element shows the next slide, this stays true for the links
            // that follow. CheckFillLink then handles the element differently while nothing is on
            // air.
            if (!d.usesNextSlide) {
                if (link.has_slide_text()) {
                    d.usesNextSlide = link.slide_text().source_slide() == 1;
                } else if (link.has_slide_image()) {
                    d.usesNextSlide = link.slide_image().source_slide() == 1;
                }
            }
            break;
        case Link::kStageMessage:
            d.textLinkKind.store(kTextStageMessage);
            // With the remembered text empty, a message that is already showing differs from it at
            // the first tick and gets drawn.
            d.stageMessageText.clear();
            d.flashStart = 0.0;
            d.shouldFlash = link.stage_message().should_flash();
            break;
        case Link::kVideoCountdown: {
            d.textLinkKind.store(kTextMediaCountdown);
            ResetCountdown(d.textCountdown,
                           TimerUpdateRateOf(link.video_countdown().timer_format()));
            const int32_t source = link.video_countdown().video_countdown_source();
            if (source == 0) {
                d.textCountdown.layer = kMediaLayer;
            } else if (source == 1) {
                d.textCountdown.layer = kAnnouncementMediaLayer;
            }
            break;
        }
        case Link::kCcliText:
            d.textLinkKind.store(kTextCCLI);
            break;
        case Link::kPlaylistItem:
            d.fillLinkKind = kFillPlaylistItem;
            d.playlistItem = ZelUUID{};
            break;
        case Link::kAutoAdvanceTimeRemaining: {
            d.textLinkKind.store(kTextAutoAdvance);
            // This stays in place for a source other than 0 or 1, so the engine is then asked
            // about no real layer.
            d.autoAdvanceLayer = kNoLayer;
            const int32_t source = link.auto_advance_time_remaining().auto_advance_source();
            if (source == 1) {
                d.autoAdvanceLayer = kAnnouncementSlideLayer;
            } else if (source == 0) {
                d.autoAdvanceLayer = kSlideLayer;
            }
            // A negative time tells UpdateWindowed to start its window at the first check, so the
            // element is redrawn for the first half second even if auto-advance is not running.
            // Capture links below use the same start value with a window of one second.
            d.autoAdvanceChangedAt = -1.0;
            d.autoAdvanceActive = false;
            break;
        }
        case Link::kCaptureStatusText:
        case Link::kCaptureStatusColor:
            d.textLinkKind.store(kTextCapture);
            d.captureActive = false;
            d.captureChangedAt = -1.0;
            break;
        case Link::kAudioCountdown:
            d.textLinkKind.store(kTextMediaCountdown);
            ResetCountdown(d.textCountdown,
                           TimerUpdateRateOf(link.audio_countdown().timer_format()));
            d.textCountdown.layer = kAudioLayer;
            break;
        case Link::kRssFeed:
            d.textLinkKind.store(kTextFeed);
            d.feedContentVersion = FeedContentVersion();
            break;
        case Link::kFileFeed:
            // The file is watched only while the engine draws slides itself. The text kind is none
            // until the watch callback changes it to kTextRefreshOnce, so an unchanged file costs
            // no redraws.
            if (services_->coreSlideRendering && services_->coreSlideRendering()) {
                if (auto token = WatchFileFeed(*services_, link.file_feed().url(), data)) {
                    d.fileWatch = std::move(token);
                }
            }
            d.textLinkKind.store(kTextNone);
            break;
        case Link::kPlaybackMarkerText:
            d.textLinkKind.store(kTextMediaCountdown);
            ResetCountdown(d.textCountdown, kRateMilliseconds);
            d.textCountdown.layer = MarkerLayer(
                static_cast<int32_t>(link.playback_marker_text().identifier().destination()));
            break;
        case Link::kPlaybackMarkerColor:
            d.fillLinkKind = kFillMarkerColor;
            ResetCountdown(d.fillCountdown, kRateMilliseconds);
            d.fillCountdown.layer =
                MarkerLayer(static_cast<int32_t>(link.playback_marker_color().destination()));
            break;
        case Link::kTimecodeText:
            d.textLinkKind.store(kTextTimecode);
            break;
        case Link::kTimecodeStatus:
            d.fillLinkKind = kFillTimecode;
            break;
        default:
            break;
    }
}

// ---- the tick ---------------------------------------------------------------------------------

namespace {

// Raises the state from 0 to 1 but leaves a 2 alone, so a plain value change cannot hide that the
// slide changed as well.
void Mark(SlideResource::ElementData& data) {
    if (data.updateState == 0) {
        data.updateState = 1;
    }
}

void UpdateMediaCountdown(MediaCountdownState& state, SlideResource::ElementData& data,
                          ITriggerEngine* engine) {
    // Marks the element when the remaining time has moved enough for its format, when other media
    // is on the layer, or shortly after playback stopped. If playback stops at 10.0, stoppedAt
    // becomes 10.0 and checks keep marking; from 10.5 on they return early, provided the key is
    // still the one last marked.
    auto resource = ActiveOn(engine, state.layer);
    const int64_t key = KeyOf(resource);
    rendering::IMedia* media = resource ? resource->GetRenderMedia() : nullptr;
    bool playing = media != nullptr;
    // On the audio layer the media can still be there after it has finished, so a finished item
    // counts as stopped. On the other layers, having media at all counts as playing.
    if (playing && state.layer == kAudioLayer) {
        playing = !media->HasFinished();
    }
    const double now = engine->GetCurrentTime();
    auto settled = [&] { return now - state.stoppedAt >= 0.5 && key == state.lastMediaKey; };
    if (!playing) {
        if (state.wasPlaying) {
            state.stoppedAt = now;
        }
        if (settled()) {
            return;
        }
    } else {
        // A remaining time that has not moved enough does not end the check: a new media key still
        // leads to a redraw, even if both items happen to show the same time. lastValue moves only
        // with a needed update, so small steps add up until one is due.
        const double remaining = media->GetPlaybackStatus().timeRemaining;
        if (!NeedsTimerUpdate(remaining, state.lastValue, state.rate)) {
            if (settled()) {
                return;
            }
        } else {
            state.lastValue = remaining;
        }
    }
    Mark(data);
    state.lastMediaKey = key;
    state.wasPlaying = playing;
}

// Auto-advance and capture status: redrawn while active and for `window` seconds after.
void UpdateWindowed(SlideResource::ElementData& data, bool active, bool& wasActive,
                    double& changedAt, double now, double window) {
    // With a window of 0.5: if the state is active at 20.0 and inactive at 20.1, wasActive is
    // still true at 20.1, so the element is marked and changedAt becomes 20.1. Later checks keep
    // marking until 20.6. A negative changedAt opens the same window at the first check.
    if (changedAt < 0.0) {
        changedAt = now;
    }
    if (active || wasActive) {
        Mark(data);
        wasActive = active;
        changedAt = now;
    }
    if (data.updateState == 0 && now - changedAt < window) {
        Mark(data);
    }
}

}  // namespace

// Compares what the text link shows now with what was last seen, and marks the element on a
// difference. The redraw itself is started by Update afterwards. The stage message flash is the
// exception: it sets a layer's opacity right here.
void SlideResource::CheckTextLink(ElementData& data, ITriggerEngine* engine) {
    switch (data.textLinkKind.load()) {
        case kTextCCLI: {
            const int64_t key = KeyOf(ActiveOn(engine, kSlideLayer));
            if (key != data.lastSlideKey) {
                refreshPending_ = true;
                data.updateState = 2;
                data.lastSlideKey = key;
            }
            break;
        }
        case kTextMediaCountdown:
            UpdateMediaCountdown(data.textCountdown, data, engine);
            break;
        case kTextAutoAdvance:
            UpdateWindowed(data, engine->GetLayerAutoAdvance(data.autoAdvanceLayer),
                           data.autoAdvanceActive, data.autoAdvanceChangedAt,
                           engine->GetCurrentTime(), 0.5);
            break;
        case kTextStageMessage: {
            std::string text = services_->stageMessage ? services_->stageMessage() : std::string();
            if (text != data.stageMessageText) {
                Mark(data);
                data.stageMessageText = std::move(text);
            }
            // The flash runs on each check, not just when the text changes, because its opacity
            // depends on the time passed.
            if (data.shouldFlash) {
                StageMessageFlash(data, engine,
                                  services_->coreSlideRendering && services_->coreSlideRendering());
            }
            break;
        }
        case kTextTimer: {
            // A text without a timer UUID (absent or unreadable) names its timer: the all-zero
            // key would only find the layer's default entry, which never holds a timer.
            std::shared_ptr<TriggerableResource> found;
            if (!(data.timerUUID == zel::NullUUID())) {
                found =
                    engine->FindResource(kUpdatesControllerLayer, data.timerUUID, &data.timerName);
            } else if (!data.timerName.empty()) {
                found = engine->FindResourceByName(kUpdatesControllerLayer, data.timerName);
            }
            // The type is checked before the static_cast; a missing timer or a resource of another
            // type leaves the element as it is.
            if (!found || found->Type() != kResourceTimer) {
                break;
            }
            auto& timer = static_cast<TimerResource&>(*found);
            const double value = timer.GetValueAt(engine->GetCurrentTime());
            // A running timer is redrawn when its value has moved enough for its format, so a
            // format without fractions does not redraw on each tick. HasChanged covers a timer
            // that was altered while it stood still. Otherwise the first value seen is just stored
            // in place of the -1.
            if ((NeedsTimerUpdate(value, data.lastTimerValue, data.timerRate) &&
                 timer.IsRunning()) ||
                timer.HasChanged()) {
                // The text is resolved from the shared timer list: it must hold this value
                // before the element is redrawn, or the frame shows the second before.
                if (timer.IsRunning()) {
                    timer.PublishValue(value);
                }
                Mark(data);
                data.lastTimerValue = value;
            } else if (data.lastTimerValue < 0.0) {
                data.lastTimerValue = value;
            }
            break;
        }
        case kTextCapture:
            UpdateWindowed(data, engine->IsRecording(), data.captureActive, data.captureChangedAt,
                           engine->GetCurrentTime(), 1.0);
            break;
        case kTextTimecode:
            Mark(data);
            break;
        // Set by the file watch. The kind goes back to none at once, so one change gives one
        // redraw. While an earlier redraw is uncollected, Update does not get here, and the
        // request waits in the atomic field until the next check.
        case kTextRefreshOnce:
            Mark(data);
            data.textLinkKind.store(kTextNone);
            break;
        case kTextFeed: {
            // The feed's first fetch lands after the element was drawn with an empty text.
            const uint64_t version = FeedContentVersion();
            if (version != data.feedContentVersion) {
                data.feedContentVersion = version;
                Mark(data);
            }
            break;
        }
        default:
            break;
    }
}

// The counterpart of CheckTextLink for content tracked by the fill kind. It runs second, so it can
// raise a mark from the text check to state 2. The current second and millisecond are passed in so
// that all elements of one tick compare against the same time.
void SlideResource::CheckFillLink(ElementData& data, ITriggerEngine* engine, int64_t second,
                                  int64_t millisecond) {
    switch (data.fillLinkKind) {
        case kFillSlideDependent: {
            // The slide on air moves first; the view the links answer from follows on the pool
            // a little later, and either change draws the element again.
            const int64_t key = KeyOf(ActiveOn(engine, kSlideLayer));
            const uint64_t view = SlideViewVersion();
            const bool viewMoved = view != data.slideViewVersion;
            if (key != data.slideLinkKey || viewMoved) {
                refreshPending_ = true;
                data.updateState = 2;
                data.slideLinkKey = key;
                data.slideViewVersion = view;
            }
            // With nothing on air the next slide stays as it was, unless the view itself moved
            // (it caught up with the last slide, or a clear group cleared the next slide).
            if (key == -1 && data.usesNextSlide && !viewMoved) {
                // On the first update the element is drawn even with nothing on air. After that,
                // the state is put back to 0, so Update starts no redraw when the slide goes off
                // air. The key was already stored as -1 above, so the next tick sees no change.
                if (firstUpdate_) {
                    refreshPending_ = true;
                    data.updateState = 2;
                } else {
                    data.updateState = 0;
                }
            }
            break;
        }
        case kFillEachSecond:
            if (second != data.lastClockSecond) {
                Mark(data);
                data.lastClockSecond = second;
            }
            break;
        case kFillWebContent:
            // With a last refresh at 10000, the next mark comes at the first tick later than
            // 10500.
            if (data.lastWebRefresh < millisecond - 500) {
                Mark(data);
                data.lastWebRefresh = millisecond;
            }
            break;
        case kFillMarkerColor:
            // Uses its own countdown state, so a marker color and a countdown text on the same
            // element do not overwrite each other's last key and value.
            UpdateMediaCountdown(data.fillCountdown, data, engine);
            break;
        case kFillChordChart: {
            const auto value = static_cast<int64_t>(engine->GetChordChartSlide());
            if (value != data.chordChartValue) {
                refreshPending_ = true;
                data.updateState = 2;
                data.chordChartValue = value;
            }
            break;
        }
        case kFillPlaylistItem: {
            const ZelResourceInfo* last = engine->GetHostResourceInfo();
            // Without a host resource the item is read as empty, so losing the resource is noticed
            // as a change just like moving to another cue.
            const ZelUUID item = last ? last->context.cueUUID : ZelUUID{};
            if (!(item == data.playlistItem)) {
                refreshPending_ = true;
                data.updateState = 2;
                data.playlistItem = item;
            }
            break;
        }
        case kFillTimecode:
            Mark(data);
            break;
        default:
            break;
    }
}

// Counts how many conditions hold now and compares the count with the element's criterion. It
// starts no redraw: Update passes the result to SetElementVisible, which changes opacity only.
bool SlideResource::EvaluateVisibility(ElementData& data, ITriggerEngine* engine) const {
    size_t satisfied = 0;
    for (auto& condition : data.conditions) {
        bool ok = false;
        switch (condition->kind) {
            case ElementCondition::kTimer: {
                auto found =
                    engine->FindResource(kUpdatesControllerLayer, condition->uuid, nullptr);
                const TimerResource* timer = (found && found->Type() == kResourceTimer)
                                                 ? static_cast<const TimerResource*>(found.get())
                                                 : nullptr;
                // Criteria 0 and 1 ask whether the timer has not or has overrun, 2 and 3 whether
                // it runs or not. The two in a pair are exact opposites, and a missing timer meets
                // 1 and 3 but not 0 and 2.
                switch (condition->criterion) {
                    case 0:
                        ok = timer && !timer->HasOverrun();
                        break;
                    case 1:
                        ok = !timer || timer->HasOverrun();
                        break;
                    case 2:
                        ok = timer && timer->IsRunning();
                        break;
                    default:
                        ok = !timer || !timer->IsRunning();
                        break;
                }
                break;
            }
            case ElementCondition::kElement: {
                const int64_t key = KeyOf(ActiveOn(engine, kSlideLayer));
                std::string message = services_->stageMessage ? services_->stageMessage() : "";
                // Asking the elements for their text is repeated only when the slide on air or the
                // stage message has changed; in between the stored answer is used. Elements that
                // give no answer are passed over, and the first answer ends the search.
                if (key != condition->cachedSlideKey || message != condition->cachedStageMessage) {
                    condition->cachedSlideKey = key;
                    condition->cachedStageMessage = std::move(message);
                    for (const auto& other : elements_) {
                        if (!other->element) {
                            continue;
                        }
                        if (auto answer =
                                other->element->HasText(condition->uuid, condition->name)) {
                            condition->hasText = *answer;
                            break;
                        }
                    }
                }
                ok = condition->criterion == 0 ? condition->hasText : !condition->hasText;
                break;
            }
            case ElementCondition::kVideoCountdown:
            case ElementCondition::kAudioCountdown: {
                const int32_t layer = condition->kind == ElementCondition::kVideoCountdown
                                          ? kMediaLayer
                                          : kAudioLayer;
                auto resource = ActiveOn(engine, layer);
                rendering::IMedia* media = resource ? resource->GetRenderMedia() : nullptr;
                const auto status =
                    media ? media->GetPlaybackStatus() : rendering::MediaPlaybackStatus{};
                switch (condition->criterion) {
                    case 0:
                        ok = media && status.timeRemaining > 0.0;
                        break;
                    case 1:
                        ok = !media || !(status.timeRemaining > 0.0);
                        break;
                    case 2:
                        ok = media && status.playing;
                        break;
                    case 3:
                        ok = !media || !status.playing;
                        break;
                    case 4:
                        ok = media && media->RepeatsPlayback();
                        break;
                    default:
                        ok = media && !media->RepeatsPlayback();
                        break;
                }
                break;
            }
            case ElementCondition::kCapture:
                // Comparing two booleans covers both criteria: 0 holds while recording, 1 while
                // not recording. The video input condition below works the same way.
                ok = engine->IsRecording() == (condition->criterion == 0);
                break;
            case ElementCondition::kVideoInput:
                ok =
                    engine->IsVideoInputInUse(condition->inputIndex) == (condition->criterion == 0);
                break;
        }
        satisfied += ok ? 1 : 0;
    }
    // With three conditions of which two hold, criterion 0 gives false, 1 true and 2 false. With
    // no conditions, 0 and 2 give true and 1 gives false.
    switch (data.visibilityCriterion) {
        case 1:
            return satisfied > 0;
        case 2:
            return satisfied == 0;
        default:
            return satisfied == data.conditions.size();
    }
}

// Shows or hides an element through opacity alone, so its pixels are kept and no redraw is needed.
// When the engine draws slides, the layers are reached through kAllLayers; otherwise by kind, or
// as one whole for an element without layers.
void SlideResource::SetElementVisible(ElementData& data, bool visible, bool slideRendering) const {
    auto* element = data.element.get();
    if (element == nullptr) {
        return;
    }
    const float opacity = visible ? 1.0f : 0.0f;
    if (slideRendering) {
        const int32_t count = element->GetLayerCount(rendering::ISlideElement::kAllLayers);
        for (int32_t i = 0; i < count; ++i) {
            element->SetLayerOpacity(rendering::ISlideElement::kAllLayers, i, opacity);
        }
        return;
    }
    if (!element->HasLayers()) {
        element->SetLayerOpacity(rendering::ISlideElement::kWholeElement, 0, opacity);
        return;
    }
    const bool flashing = data.textLinkKind.load() == kTextStageMessage && data.shouldFlash;
    for (int32_t kind = 1; kind <= 6; ++kind) {
        const int32_t count = element->GetLayerCount(kind);
        for (int32_t i = 0; i < count; ++i) {
            // While a flashing stage message is visible, its flash layer belongs to
            // StageMessageFlash, which has already set the opacity in this tick; writing 1 here
            // would undo the flash. For a hidden element the layer is set to 0 like the others,
            // and that wins because visibility is applied after the text check.
            if (kind == kFlashLayer && flashing && visible) {
                continue;
            }
            element->SetLayerOpacity(kind, i, opacity);
        }
    }
}

void SlideResource::StageMessageFlash(ElementData& data, ITriggerEngine* engine,
                                      bool slideRendering) const {
    if (slideRendering || !data.element) {
        return;
    }
    const double now = engine->GetCurrentTime();
    // A new message restarts the flash from zero, even if the previous one is still flashing.
    if (engine->IsNewStageMessageShown()) {
        data.flashStart = now;
    }
    const auto t = static_cast<float>(now - data.flashStart);
    // Six pulses of 0.4 seconds each: at t = 0.2 the sine of half pi gives full opacity, at t =
    // 0.4 it is back near 0. From 2.4 seconds on the layer stays at 0.
    const float opacity =
        t < 2.4f ? std::fabs(std::sin(t / 0.4f * std::numbers::pi_v<float>)) : 0.0f;
    data.element->SetLayerOpacity(kFlashLayer, 0, opacity);
}

// One tick for the slide: check the elements, apply visibility, start redraws on the pool. It does
// not wait for them; FinishPendingUpdates collects the results. It returns false until the preroll
// has succeeded, and true without any work for a secondary resource.
bool SlideResource::Update(ITriggerEngine* engine, IClientChannel* channel,
                           std::weak_ptr<rendering::IRenderer>) {
    if (secondary_) {
        return true;
    }
    if (!prerollResult_ || engine == nullptr) {
        return false;
    }
    // The divisors treat the system time as units of 100 nanoseconds: 25,000,000 gives second 2
    // and millisecond 2500.
    const uint64_t systemTime = engine->GetSystemTime();
    const auto second = static_cast<int64_t>(systemTime / 10'000'000u);
    const auto millisecond = static_cast<int64_t>(systemTime / 10'000u);
    const bool slideRendering = services_->coreSlideRendering && services_->coreSlideRendering();
    for (const auto& data : elements_) {
        // An element with a state other than 0 still has a redraw to be collected. Skipping it
        // loses nothing: its last-seen values are not moved on, so a difference is found at the
        // first check after the state is back to 0.
        if (data->updateState != 0) {
            continue;
        }
        if (data->forceUpdate) {
            data->updateState = 1;
            data->forceUpdate = false;
        }
        // The order matters. The text check may set the flash opacity, which SetElementVisible
        // must be able to override for a hidden element, and both checks must be done before the
        // state decides whether to redraw.
        CheckTextLink(*data, engine);
        CheckFillLink(*data, engine, second, millisecond);
        if (data->visibilityLinkKind == kVisibilityLink) {
            SetElementVisible(*data, EvaluateVisibility(*data, engine), slideRendering);
        }
        if (data->updateState != 0) {
            StartRedraw(data, channel);
        }
    }
    // Cleared after the loop, so each element checked in the first tick sees it as true in
    // CheckFillLink.
    firstUpdate_ = false;
    return true;
}

// ---- redraws ----------------------------------------------------------------------------------

void SlideResource::StartRedraw(const std::shared_ptr<ElementData>& data, IClientChannel* channel) {
    if (data->update.valid()) {
        // Waiting for the old redraw here would hold the loop (and the render lock of the tick)
        // until the host has drawn. The element stays marked and is redrawn once the old redraw
        // has been collected.
        SendErrorToHost("Attempt to update an element that is already updating");
        data->redrawAgain = true;
        return;
    }
    // The channel passed in is only borrowed for this call, while the redraw may run longer, so
    // the task gets a clone that it owns. Without a channel the clone is null, and a layer drawn
    // by the host then reports failure in UpdateElementLayer.
    std::shared_ptr<IClientChannel> clone(channel ? channel->Clone().release() : nullptr);
    ++redrawsStarted_;
    // The task keeps its element data and its channel; `this` is only read for the services
    // and the slide UUID, and the destructor waits for every redraw still uncollected.
    data->update =
        Pool().Submit([this, data, clone] { return RenderElement(data, false, clone.get()); });
}

// Collects finished redraws and hands their results to the slide. Without force it only polls and
// leaves running redraws for a later call; with force it blocks until they are done.
void SlideResource::FinishPendingUpdates(bool force) {
    if (secondary_ || !slide_) {
        return;
    }
    for (const auto& data : elements_) {
        if (data->updateState == 0 || !data->update.valid()) {
            continue;
        }
        if (!force && data->update.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            continue;
        }
        try {
            // Calling get also makes the future invalid, which StartRedraw requires before it
            // starts another redraw. The returned success flag is not used.
            data->update.get();
        } catch (...) {
            // A redraw the pool dropped (shutdown) leaves the layer as it was.
        }
        data->updateState = 0;
        refreshPending_ = true;
        // The request is passed on as forceUpdate, so the next Update marks the element even if
        // none of its links report a change.
        if (data->redrawAgain) {
            data->redrawAgain = false;
            data->forceUpdate = true;
        }
    }
    // One refresh covers the redraws collected in this call. It can also happen without any,
    // because the checks set refreshPending_ as soon as the slide or item changes.
    if (refreshPending_ && slide_) {
        slide_->Refresh();
        refreshPending_ = false;
    }
}

// Runs as the pool task for redraws. Either the engine draws the element from its resolved
// document, or the host draws it layer by layer through the channel. In the second case the first
// layer that fails ends the work with false.
bool SlideResource::RenderElement(const std::shared_ptr<ElementData>& data, bool initial,
                                  IClientChannel* channel) const {
    auto* element = data->element.get();
    if (element == nullptr) {
        return false;
    }
    if (services_->coreSlideRendering && services_->coreSlideRendering()) {
        // The engine draws the element: its links are resolved here, live, and the element
        // redraws itself with them.
        if (data->document && services_->dataLinks) {
            if (auto resolver = services_->dataLinks()) {
                std::optional<kx::data::TriggerTransferRenderState_SlideState> state;
                if (slideState_) {
                    state = *slideState_;
                }
                element->ApplyResolvedElement(ResolveElementDataLinks(
                    resolver.get(), *data->document, *document_, state, false));
            }
        }
        element->PlaceLayer(rendering::ISlideElement::kAllLayers, 0, {}, {});
        return true;
    }
    if (!element->HasLayers()) {
        return UpdateElementLayer(data, rendering::ISlideElement::kWholeElement, 0, initial,
                                  channel);
    }
    for (int32_t kind = 1; kind <= 6; ++kind) {
        // Layers of the media kind are drawn by the host only in the initial pass; later redraws
        // leave them as they are.
        if (kind == kMediaLayerKind && !initial) {
            continue;
        }
        const int32_t count = element->GetLayerCount(kind);
        for (int32_t i = 0; i < count; ++i) {
            if (!UpdateElementLayer(data, kind, i, initial, channel)) {
                return false;
            }
        }
    }
    return true;
}

bool SlideResource::UpdateElementLayer(const std::shared_ptr<ElementData>& data, int32_t kind,
                                       int32_t index, bool initial, IClientChannel* channel) const {
    if (channel == nullptr) {
        return false;
    }
    // The channel calls this back with the position, the size and a function that copies the
    // pixels. It holds the element data by shared pointer, so the data outlives the call even if
    // the resource has dropped it.
    IClientChannel::ElementLayerCallable draw =
        [data, kind, index, initial](IClientChannel::Point at, IClientChannel::IntSize extent,
                                     ZelDrawFunction copy, const std::vector<int32_t>& segments,
                                     void* userData) -> bool {
        auto* element = data->element.get();
        const rendering::ElementPoint origin{at.x, at.y};
        const rendering::ElementSize size{extent.width, extent.height};
        if (initial) {
            // The initial pass has to create the layer before pixels can go into it; a redraw
            // finds it there and only moves it to its current position and size.
            if (!element->CreateLayer(kind, index, origin, size, segments)) {
                return false;
            }
        } else {
            element->PlaceLayer(kind, index, origin, size);
        }
        if (kind == kTextLayerKind) {
            // A scrollable text is copied in segments, each with its own size and its index passed
            // to the host's copy function. A redraw skips the copying if the element needs no new
            // segments. EndSegments must come after the last segment.
            auto* scrollable = dynamic_cast<rendering::IScrollableSlideElement*>(element);
            if (scrollable != nullptr &&
                (initial || scrollable->NeedsSegments(origin, size, segments))) {
                for (size_t i = 0; i < segments.size(); ++i) {
                    CopyPixelBuffer(*data, kind, index, origin,
                                    scrollable->GetSegment(static_cast<int32_t>(i)), copy, userData,
                                    static_cast<int32_t>(i));
                }
                scrollable->EndSegments();
            }
            return true;
        }
        CopyPixelBuffer(*data, kind, index, origin, size, copy, userData, 0);
        return true;
    };
    // The slide's UUID as taken at construction: the loop may release the render slide while
    // a redraw runs.
    return channel->RenderElementLayer(info_.resourceUUID, data->element->GetUUID(), kind, index,
                                       draw);
}

}  // namespace zel::triggering::resources
