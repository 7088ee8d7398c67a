#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/triggering/TriggerOperation.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class RecordRequest;
class TriggerOptions;
}  // namespace kx::data

namespace zel {
class TriggerEngine;
}  // namespace zel

namespace zel::triggering {

class IClientChannel;
class IInternalSequenceTriggering;

namespace resources {
class ActionResource;
class TriggerableResource;
}  // namespace resources

// What handlers, contexts and resources ask of the engine besides the layer slots: work off the
// loop for a step, resources by key, hand-over of a resource between operations, output capture,
// video input use, forwarding a clear to the linked machines, the foreground media's audio
// behaviour and the timed playback sessions. Loop only, unless a member says otherwise.
class HandlerServices {
public:
    explicit HandlerServices(TriggerEngine& engine) : engine_(engine) {}

    HandlerServices(const HandlerServices&) = delete;
    HandlerServices& operator=(const HandlerServices&) = delete;

    // Runs `work` off the loop for the step, then `then` on it with the result; the step's phase
    // settles when it is done.
    bool QueueJob(const std::shared_ptr<TriggerStep>& step, std::function<bool()> work,
                  std::function<void(bool)> then);
    // As QueueJob, with a channel of the step's operation made now and shared by the work and
    // `then` (null when the engine makes no channels).
    using ChannelPtr = std::shared_ptr<IClientChannel>;
    bool QueueChannelJob(const std::shared_ptr<TriggerStep>& step,
                         std::function<bool(IClientChannel*)> work,
                         std::function<void(bool, IClientChannel*)> then);
    // A channel to the host for the step's operation; null when the operation is gone.
    std::unique_ptr<IClientChannel> MakeChannelForStep(const TriggerStep& step) const;

    // Resources by handle (see ResourceFactory.h). The key's operation is looked for first in the
    // operation being built (whose step may still be in creation), then in the live operations;
    // the first operation with that handle ends the search. Empty for -1, a step or resource index
    // out of range, a released resource, or another type (reported to the host).
    std::shared_ptr<resources::ActionResource> FindResourceByKey(uint64_t key, int32_t type);
    // Files a resource that never goes on a layer (remote stage data) in its step.
    bool AddPassiveResource(const std::shared_ptr<TriggerStep>& step,
                            const std::shared_ptr<resources::ActionResource>& r);
    // Hands resources over between their operations (a media already playing that a new trigger
    // asked for): slots in the steps, states, counters, keys and operation identities change
    // places. Nothing happens unless both are found in their steps.
    void SwapResources(const std::shared_ptr<resources::TriggerableResource>& a,
                       const std::shared_ptr<resources::TriggerableResource>& b);
    // Marks an element of an active slide of that operation for redrawing.
    void SlideElementUpdateByHandle(uint64_t handle, const ZelUUID& slide, const ZelUUID& element);
    // The stage layout slides on layer 10 run their next Update as a first update (true) or not.
    void SetLayer10SlidesFirstUpdate(bool value);
    // The options of a live operation; null when there is none.
    const kx::data::TriggerOptions* GetOperationOptions(uint64_t handle) const;

    // Output recording through the render factory; -1000000000 without one.
    int32_t StartCapture(const kx::data::RecordRequest& request);
    void StopCapture();
    // Whether the media of layer 0, the slides of layers 2 and 4 or the audience look's screen
    // slides use that video input.
    bool IsVideoInputInUse(int32_t input);
    // A clear of that slot goes to the linked group whose trigger put its active resource there.
    void ForwardClear(int32_t layer, const ZelUUID& slot);

    // Posts `call` to the trigger loop from any thread; it runs only while the engine lives.
    // Posts nothing before Startup.
    using LoopPost = std::function<void(std::function<void()>)>;
    LoopPost LoopPoster() const;

    // Any thread.
    void SetForegroundMediaAudioBehavior(int32_t index, int32_t value);
    int32_t GetForegroundMediaAudioBehavior(int32_t index) const;

    // The sequence engine (set by the controller before startup): media resources with markers
    // keep their marker sessions there, and content triggered on a destination pauses the timed
    // playback sessions that play on it.
    void SetSequenceEngine(std::weak_ptr<IInternalSequenceTriggering> sessions) {
        sequenceEngine_ = std::move(sessions);
    }
    std::weak_ptr<IInternalSequenceTriggering> SequenceEngine() const { return sequenceEngine_; }
    // Nothing without a sequence engine.
    void PauseSequencesForDestination(int32_t destination);

private:
    TriggerEngine& engine_;
    std::array<std::atomic<int32_t>, 2> foregroundAudioBehavior_{1, 1};
    std::weak_ptr<IInternalSequenceTriggering> sequenceEngine_;
};

}  // namespace zel::triggering
