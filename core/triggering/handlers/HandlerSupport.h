#pragma once

// Small helpers the action handlers share: transitions out of documents, analytics through the
// engine's host, typed handles of resources the handlers found, and the look-ups of the layer
// slots that the preroll of several handlers needs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/rendering/RenderTransition.h"
#include "core/triggering/ResourceFactory.h"
#include "zelcore/zelcore.h"

namespace kx::analytics {
class Event;
}
namespace kx::data {
class Media;
class Slide;
class Transition;
class UUID;
}  // namespace kx::data
namespace zel_data {
template <typename T>
class DataWrapper;
}
namespace zel::triggering::resources {
class ActionResource;
class TriggerableResource;
}  // namespace zel::triggering::resources

namespace zel {
class TriggerEngine;
struct TriggerStep;
}  // namespace zel

namespace zel::handlers {

// The layer kinds the handlers name.
enum Layer : int32_t {
    kLiveVideoLayer = 0,
    kMediaLayer = 1,
    kSlideLayer = 2,
    kAnnouncementMediaLayer = 3,
    kAnnouncementSlideLayer = 4,
    kPropSlideLayer = 5,
    kMessageSlideLayer = 6,
    kAudioLayer = 7,
    kSoundLayer = 8,
    kMaskLayer = 9,
    kStageLayer = 10,
    kLookLayer = 12,
    kControllerLayer = 13,
    kScreenLayer = 14,
    kAllLayers = 17,
};

// The render engine's built-in effect of plain duration transitions.
inline constexpr const char* kDurationEffect = "EC52A828-AD85-4602-B70C-1DEE7C904DB6";

rendering::RenderTransition ToRenderTransition(const kx::data::Transition& transition);
// One of the workspace store's global transitions, read under its shared lock.
rendering::RenderTransition ReadTransition(zel_data::DataWrapper<kx::data::Transition>& property);
// A transition of `seconds` with the duration effect.
rendering::RenderTransition DurationTransition(double seconds);

// The null UUID when the text does not parse.
ZelUUID ParsedOrNull(const kx::data::UUID& message);

// Analytics go to the engine's host (the instance's analytics recorder in production).
void RecordEvent(TriggerEngine* engine, const kx::analytics::Event& event);

// The AirCast event of a live-video media (the device's own, or the AirCast device that carries
// its audio or that of the workspace's video input it shows); null for anything else.
std::unique_ptr<kx::analytics::Event> MakeMediaFillAnalyticsEvent(const kx::data::Media& media);

// The per-element events of a slide shown on an analytics destination layer (1 announcement,
// 2 presentation, 3 stage, 4 props, 5 messages, 6 mask): scrolling text, media fills of the
// element and of its text, file feeds, RSS feeds. Nothing when the step ignores analytics.
void RecordSlideAnalytics(TriggerEngine* engine, bool ignoreAnalytics, const kx::data::Slide& slide,
                          int32_t layer);

// The handle a resource has by its key.
template <int32_t N>
TypedActionResourceHandle<N> HandleOf(const triggering::resources::ActionResource& resource);
uint64_t KeyBits(const triggering::resources::ActionResource& resource);
template <int32_t N>
TypedActionResourceHandle<N> HandleOf(const triggering::resources::ActionResource& resource) {
    return TypedActionResourceHandle<N>{KeyBits(resource)};
}

// The active resource of a slot of a layer, of one type; null when none or another type.
std::shared_ptr<triggering::resources::TriggerableResource> ActiveOfType(TriggerEngine* engine,
                                                                         int32_t layer,
                                                                         const ZelUUID& slot,
                                                                         int32_t type);

// Whether the step's operation holds a presentation slide step.
bool OperationHasSlideStep(const std::shared_ptr<TriggerStep>& step);
// Decided by the first clear or clear-group step of the step's operation: whether it clears the
// presentation slide layer.
bool OperationClearsSlideLayer(const std::shared_ptr<TriggerStep>& step);

// A UUID property of the render-state store set back to no UUID.
void ResetCue(zel_data::DataWrapper<kx::data::UUID>& property);

}  // namespace zel::handlers
