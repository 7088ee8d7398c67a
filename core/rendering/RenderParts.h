#pragma once

// What the parts of the render engine controller hand each other at construction: the engine
// they all drive, and the narrow questions one part answers another. No part reaches another
// through the controller.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/rendering/IElementServices.h"
#include "core/rendering/RenderLayer.h"
#include "core/rendering/RenderState.h"
#include "platform/reroz/Reroz.h"
#include "zelcore/zelcore.h"

namespace rendering {

class IMedia;
struct VideoInput;

// The engine every part drives: set once at start, cleared at stop; null without an engine. The
// bus count is what the digital audio setup routes, read by everything that spreads sound.
struct RenderEngineContext {
    std::atomic<reroz::ssKXRender*> engine{nullptr};
    std::atomic<int32_t> busCount{16};

    reroz::ssKXRender* Engine() const { return engine.load(); }
    int32_t BusCount() const { return busCount.load(); }
};

// The time stamped on engine commands while a trigger group holds the render lock.
class IRenderClock {
public:
    virtual ~IRenderClock() = default;
    // The held lock's time for its holder; 0 for everyone else, once the holder let go.
    virtual double LockedRenderTime() = 0;
};

// The screens of the render state and the engine layers of each layer kind (workspace part).
class IScreenSlots {
public:
    virtual ~IScreenSlots() = default;
    // The screen by UUID, else the first of that name (an empty name skips this).
    virtual bool FindScreen(const ZelUUID& screen, const std::string& name, ZelScreenInfo* out) = 0;
    // The engine index of the slot of that kind and screen (name as fallback).
    virtual bool FindScreenSlot(int32_t kind, const ZelUUID& screen, const std::string& name,
                                int32_t* engineIndex) = 0;
    // The object index to use on a slot: the replaced object's, or the slot's next (advanced).
    virtual int32_t TakeObjectIndex(int32_t engineIndex, bool hasPrevious, bool sameKind,
                                    int32_t previousIndex) = 0;
    // The slot's next object index, not advanced; 0 without a counted slot.
    virtual int32_t PeekObjectIndex(int32_t engineIndex) = 0;
    // Engine index of the first global slot of the kind; a miss is reported and answers 0.
    virtual int32_t MapLayerIndex(int32_t kind) = 0;
    // The engine index of the slot of that kind and screen; -1 when there is none.
    virtual int32_t FindLayerIndex(int32_t kind, const ZelUUID& screen) = 0;
    // Resets the object counts of the slots of the kinds `which` picks (with `stopAfterRun`, up
    // to the first slot above kind 8); their engine indexes and kinds, to be cleared.
    virtual std::vector<std::pair<int32_t, int32_t>> ResetSlots(
        const std::function<bool(int32_t kind)>& which, bool stopAfterRun) = 0;
    // The screen with that UUID, else the first with that name (null skips this), else the first
    // audience screen; its UUID in `found`.
    virtual bool FindScreenInfo(const ZelUUID& screen, const char* name, ZelScreenInfo* out,
                                ZelUUID* found) = 0;
    // The slot of that kind and screen with its next object index (advanced); false when none.
    virtual bool TakeScreenSlot(int32_t kind, const ZelUUID& screen, int32_t* engineIndex,
                                int32_t* objectIndex) = 0;
    // Each output of the screen: its name, its rectangle in the screen's pixels and its rate.
    // False when no screen has that UUID.
    virtual bool EnumerateScreenOutputs(
        const ZelUUID& screen,
        const std::function<void(const std::string&, const ZelRect&, double)>& callback) = 0;
    // Which screen kinds (1 audience, 2 stage) the output with that render id serves.
    virtual int32_t ScreenKindsOfOutput(const std::string& renderId) = 0;
    // A copy of the current render state.
    virtual RenderState Snapshot() = 0;
};

// The input lists' side of media playback (devices and inputs part).
class IInputMedia {
public:
    virtual ~IInputMedia() = default;
    virtual void InputMediaTriggered(const std::shared_ptr<IMedia>& media,
                                     reroz::Handle engineMedia) = 0;
    virtual void InputMediaEnded(const IMedia* media) = 0;
    virtual bool GetVideoInput(int32_t index, VideoInput* out) = 0;
    // The engine object of the video-input preview; 0 when none was made.
    virtual reroz::Handle VideoInputPreviewMedia() = 0;
};

// What a media object asks of its player while it lives.
class IMediaOwner {
public:
    virtual ~IMediaOwner() = default;
    virtual void UnregisterMedia(IMedia* media) = 0;
    virtual void ClearMedia(IMedia* media) = 0;
    virtual int32_t BusCount() = 0;
    // The video input list's entry, as slide elements find it; false without one.
    virtual bool FindVideoInput(int32_t index, VideoInputEntry* out) = 0;
};

// Reports texts to the host's error callback; called with no part's lock held.
void SendRenderReports(const std::vector<std::string>& reports);

}  // namespace rendering
