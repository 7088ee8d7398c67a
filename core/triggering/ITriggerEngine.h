#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zelcore/zelcore.h"

namespace zel::triggering {

namespace resources {
class TriggerableResource;
}

// What resources, action handlers and their contexts reach the trigger engine through. Every
// operation runs on the trigger loop.
class ITriggerEngine {
public:
    virtual ~ITriggerEngine() = default;

    // The host record of the active resource in the slot of `layer` keyed by `slot` (or, when
    // given, by `name`); empty when the slot holds none.
    virtual std::optional<ZelResourceInfo> FindResourceInfo(int32_t layer, const ZelUUID& slot,
                                                            const std::string* name) const = 0;
    // The resource record the engine keeps for the host, or null when its context has no cue.
    virtual const ZelResourceInfo* GetHostResourceInfo() const = 0;

    // The engine implements every operation below; the defaults serve readers that only need
    // the two lookups above (client channels and their tests).
    virtual void ActivateResource(std::shared_ptr<resources::TriggerableResource>) {}
    virtual void DeactivateResource(std::shared_ptr<resources::TriggerableResource>) {}
    // Takes the active resource of that slot off; its pending one too when `cancelPending`.
    virtual void ClearSlotEntry(int32_t /*layer*/, const ZelUUID& /*slot*/, bool /*cancel*/) {}
    // Engine time in seconds, as of the last tick.
    virtual double GetCurrentTime() const { return 0.0; }
    virtual bool GetLayerAutoAdvance(int32_t /*layer*/) const { return false; }
    // The active resource of the entry keyed `key`, else (with a name) of the first entry whose
    // resource has that name; null otherwise or for a layer outside 0..16.
    virtual std::shared_ptr<resources::TriggerableResource> FindResource(
        int32_t /*layer*/, const ZelUUID& /*key*/, const std::string* /*name*/) {
        return nullptr;
    }
    // The first active resource of a layer named `name`, whatever its slot; null otherwise.
    virtual std::shared_ptr<resources::TriggerableResource> FindResourceByName(
        int32_t /*layer*/, const std::string& /*name*/) {
        return nullptr;
    }
    virtual bool IsNewStageMessageShown() { return false; }
    // Passes a media's transport record to the host and to the controller's transport listener.
    virtual void ReportTransportStatus(const std::shared_ptr<resources::TriggerableResource>&,
                                       const ZelTransportStatus*) {}

    // What live slide elements watch (TriggerEngine implements them with the same names).
    // The tick's wall time in 100-nanosecond units since 1970.
    virtual uint64_t GetSystemTime() const { return 0; }
    // The handle of the slide recorded as the chord chart's; all bits set while there is none.
    virtual uint64_t GetChordChartSlide() const { return ~uint64_t{0}; }
    virtual bool IsRecording() const { return false; }
    virtual bool IsVideoInputInUse(int32_t /*input*/) { return false; }
    // Whether prop updates are on (single-prop collections, pauses, automatic clears).
    virtual bool PropsUpdateEnabled() const { return false; }
};

}  // namespace zel::triggering
