#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/rendering/SlideTextElementInfo.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class Action_MediaType;
class Action_SlideType;
class ClearGroupsDocument_ClearGroup;
class Message;
class PropSlide;
class QuorvaneWorkspace;
class Slide;
class TestPatternRenderSettings;
class TriggerTransferRenderState_SlideState;
class Timer;
class Timer_Configuration;
class ZelAudienceLook;
}  // namespace kx::data

namespace rendering {
class IRenderFactory;
}

namespace zel::triggering::resources {
class ActionResource;
class AudienceLookResource;
class MediaResource;
class MessageResource;
class PropResource;
class RemoteStageSlideData;
class SlideResource;
class TestPatternResource;
class TimerResource;
}  // namespace zel::triggering::resources

namespace zel {

class TriggerEngine;
struct TriggerStep;

// Names a resource by its place in the engine: the low 32 bits of the operation handle, the step
// index (16 bits) and the resource's index in the step (16 bits), from the low end. All bits set
// means none. It owns nothing: resolve it again on the loop whenever the resource is needed.
template <int32_t N>
struct TypedActionResourceHandle {
    static constexpr int32_t kType = N;
    static constexpr uint64_t kNone = ~uint64_t{0};
    uint64_t key = kNone;

    bool IsNone() const { return key == kNone; }
    friend bool operator==(TypedActionResourceHandle a, TypedActionResourceHandle b) {
        return a.key == b.key;
    }
};

// The resource class a handle type names.
template <int32_t N>
struct ResourceClassOf;
template <>
struct ResourceClassOf<0> {
    using type = triggering::resources::TestPatternResource;
};
template <>
struct ResourceClassOf<1> {
    using type = triggering::resources::MediaResource;
};
template <>
struct ResourceClassOf<2> {
    using type = triggering::resources::SlideResource;
};
template <>
struct ResourceClassOf<5> {
    using type = triggering::resources::RemoteStageSlideData;
};
template <>
struct ResourceClassOf<6> {
    using type = triggering::resources::AudienceLookResource;
};
template <>
struct ResourceClassOf<7> {
    using type = triggering::resources::TimerResource;
};
template <>
struct ResourceClassOf<8> {
    using type = triggering::resources::MessageResource;
};
template <>
struct ResourceClassOf<9> {
    using type = triggering::resources::PropResource;
};

// Untyped resolution (the engine checks the type number; see HandlerServices::FindResourceByKey).
std::shared_ptr<triggering::resources::ActionResource> ResolveResourceKey(TriggerEngine* engine,
                                                                          uint64_t key,
                                                                          int32_t type);

// Resolves a handle on the trigger loop; empty for -1, a gone operation, a released resource or
// a resource of another type ("Handle types didn't match." goes to the host).
template <int32_t N>
std::shared_ptr<typename ResourceClassOf<N>::type> FindResourceByHandle(
    TriggerEngine* engine, TypedActionResourceHandle<N> handle) {
    return std::static_pointer_cast<typename ResourceClassOf<N>::type>(
        ResolveResourceKey(engine, handle.key, N));
}

using TestPatternHandle = TypedActionResourceHandle<0>;
using MediaHandle = TypedActionResourceHandle<1>;
using SlideHandle = TypedActionResourceHandle<2>;
using RemoteStageDataHandle = TypedActionResourceHandle<5>;
using AudienceLookHandle = TypedActionResourceHandle<6>;
using TimerHandle = TypedActionResourceHandle<7>;
using MessageHandle = TypedActionResourceHandle<8>;
using PropHandle = TypedActionResourceHandle<9>;

// Makes resources inside one step. Short-lived: build it where needed from the engine, the step
// and the engine's render factory. Every operation runs on the trigger loop and answers -1 (or
// empty) when the engine is null, the render side makes no object or the operation is gone.
class ResourceFactory {
public:
    ResourceFactory(TriggerEngine* engine, std::shared_ptr<TriggerStep> step,
                    std::weak_ptr<rendering::IRenderFactory> renderFactory);
    ResourceFactory(TriggerEngine* engine, std::shared_ptr<TriggerStep> step);

    TestPatternHandle CreateScreenTestPattern(const ZelUUID& screen, int32_t width, int32_t height);
    TestPatternHandle CreateTestPattern(const ZelUUID& uuid,
                                        const kx::data::TestPatternRenderSettings* settings);
    MediaHandle CreateMedia(const kx::data::Action_MediaType& action, int32_t layer,
                            const ZelUUID& slot, const ZelUUID& source, bool foreground,
                            bool hasTransition);
    // With `buildElements` the render slide gets the document's elements, with the host's text
    // layers `textInfo`, before the resource is made (message slides).
    SlideHandle CreateSlide(const kx::data::Slide& slide, int32_t layer, const ZelUUID& renderUUID,
                            const ZelUUID& slot, bool buildElements = false);
    SlideHandle CreateSlide(const kx::data::Slide& slide, int32_t layer, const ZelUUID& renderUUID,
                            const ZelUUID& slot, bool buildElements,
                            const rendering::SlideTextElementInfo& textInfo);
    // Destination 1 (announcements) goes to layer 4, anything else to layer 2.
    SlideHandle CreateDestinationSlide(const kx::data::Slide& slide, int32_t destination,
                                       const ZelUUID& uuid);
    std::shared_ptr<triggering::resources::SlideResource> CreateSecondarySlide(SlideHandle primary,
                                                                               int32_t destination,
                                                                               const ZelUUID& uuid);
    // The slide is made only for a stage screen; its elements are built afterwards
    // (BuildSlideElements), once the host said how their text is layered.
    SlideHandle CreateStageSlide(const ZelUUID& screen, const std::string& screenName,
                                 const kx::data::Slide* slide);
    SlideHandle CreateMaskSlide(const kx::data::Slide& slide, const ZelUUID& uuid);
    // `propUUID` keys the slide on layer 5, `uuid` the prop on layer 13.
    PropHandle CreateProp(const kx::data::Action_SlideType& action, const ZelUUID& propUUID,
                          const ZelUUID& uuid, const ZelUUID& groupUUID,
                          const kx::data::PropSlide& prop, const double* clearOverride,
                          SlideHandle* slideOut);
    // The message's slide (layer 6, its elements built with the host's text layers `textInfo`)
    // and the message itself (layer 13). The timers the text shows are looked up by jobs of the
    // step that come back later.
    MessageHandle CreateMessage(const kx::data::Slide& slide, const ZelUUID& uuid,
                                const kx::data::Message& message, SlideHandle* slideOut);
    MessageHandle CreateMessage(const kx::data::Slide& slide, const ZelUUID& uuid,
                                const kx::data::Message& message, SlideHandle* slideOut,
                                const rendering::SlideTextElementInfo& textInfo);
    // Builds `slide`'s elements into the render slide of `handle` (render factory) and gives the
    // slide resource their element data; nothing for a handle that does not resolve. `textInfo`
    // is what the host said of the elements' text layers.
    void BuildSlideElements(SlideHandle handle, const kx::data::Slide& slide);
    void BuildSlideElements(SlideHandle handle, const kx::data::Slide& slide,
                            const rendering::SlideTextElementInfo& textInfo);
    // As BuildSlideElements, after giving the slide resource `state` (the position its elements'
    // links resolve against; none: the live one).
    void PrepareSlideElements(
        SlideHandle handle, const kx::data::Slide& slide,
        const rendering::SlideTextElementInfo& textInfo,
        const std::optional<kx::data::TriggerTransferRenderState_SlideState>& state);
    // As BuildSlideElements; elements the 2D library draws are made with `state`'s presentation
    // and position (null: an empty presentation and the live position).
    void BuildSlideElements(SlideHandle handle, const kx::data::Slide& slide,
                            const rendering::SlideTextElementInfo& textInfo,
                            const kx::data::TriggerTransferRenderState_SlideState* state);
    // How the message's text element (named by its UUID; none: the message has no text
    // element) refreshes: per second for a clock with nothing finer than minutes, else as the
    // text of its finest timer token.
    void SetMessageElementRate(MessageHandle message, const std::optional<ZelUUID>& element,
                               const kx::data::Message& document);
    // The timer already active on layer 13 (found by UUID, else name), or a new one.
    TimerHandle FindOrCreateTimer(const ZelUUID& uuid, bool* created, const std::string& name);
    AudienceLookHandle CreateAudienceLook(const kx::data::QuorvaneWorkspace& workspace,
                                          ZelUUID* lookUUID);
    std::shared_ptr<triggering::resources::AudienceLookResource> AddAudienceLookResource(
        std::shared_ptr<const kx::data::ZelAudienceLook> look, const ZelUUID& lookUUID);
    void FindClearGroup(kx::data::ClearGroupsDocument_ClearGroup* out, const ZelUUID& group,
                        const std::string& name);

    TriggerEngine* Engine() const { return engine_; }
    const std::shared_ptr<TriggerStep>& Step() const { return step_; }

private:
    // Records reset-and-start for a timer the message shows and files it on the message; a timer
    // the timers document does not know fails the step.
    void QueueMessageTimerJob(
        const std::shared_ptr<triggering::resources::MessageResource>& message, const ZelUUID& uuid,
        const std::string& name, const kx::data::Timer_Configuration& configuration);

    TriggerEngine* engine_;
    std::shared_ptr<TriggerStep> step_;
    std::weak_ptr<rendering::IRenderFactory> renderFactory_;
};

}  // namespace zel
