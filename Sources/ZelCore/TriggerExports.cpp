// Operation handles, triggers and clears. The trigger controller only queues: the result says
// whether the request was accepted, the outcome reaches the host through its callbacks.
#include <cstdint>

#include "Sources/ZelCore/ExportForwarding.h"
#include "core/rendering/RenderEngineController.h"
#include "core/triggering/TriggerController.h"
#include "zelcore/zelcore.h"

using zel::CoreRecord;
using zel::TriggerController;
using zel::exports::Forward;
using zel::exports::kTrigger;

namespace {

// Layers 11 and 15 are cleared by the render engine, so zelTriggerClearLayerAction never passes
// them to the trigger controller. The slot clear diverts only 11 and sends 15 on with the rest. 17
// is a selector, not a layer with a table of its own, yet it has to get through the range check
// below.
constexpr int32_t kInspectorLayer = 11;
constexpr int32_t kVideoInputPreviewLayer = 15;
constexpr int32_t kAllLayers = 17;

// The trigger engine keeps a table per layer (0 to 16); 17 stands for all of them. Anything else
// would reach those tables as an index.
bool IsClearableLayer(int32_t layer) {
    // Both ends are included: 0 and 17 pass, -1 and 18 are refused. An accepted 17 is handed on
    // unchanged, so ClearLayer receives the selector itself, not a series of single layers.
    return layer >= 0 && layer <= kAllLayers;
}

}  // namespace

ZEL_API int64_t zelAcquireTriggerHandle(ZelCoreInstance instance) {
    // The three refusals share the value -1, so the host sees one failing value whatever the
    // reason. It has to test for it while the result is still signed: converted to the uint64_t
    // the other exports take, -1 becomes a huge non-zero handle.
    constexpr zel::exports::Refusals<int64_t> refusals{-1, -1, -1};
    return zel::exports::WithController(
        instance, kTrigger, refusals,
        [](TriggerController& trigger) -> int64_t { return trigger.AcquireTriggerHandle(); });
}

ZEL_API ZelResult zelTriggerPrerollAction(ZelCoreInstance instance, uint64_t handle,
                                          const uint8_t* action, int32_t actionLength,
                                          const uint8_t* options, int32_t optionsLength,
                                          uint64_t clientData) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        // Handles are unsigned at the exported boundary and signed in the controller. The cast
        // keeps the bits, so a handle given out by zelAcquireTriggerHandle comes back as the same
        // number.
        return trigger.PrerollAction(static_cast<int64_t>(handle), action, actionLength, options,
                                     optionsLength, clientData);
    });
}

ZEL_API ZelResult zelTriggerPrerollCue(ZelCoreInstance instance, uint64_t handle,
                                       const uint8_t* cue, int32_t cueLength,
                                       const uint8_t* options, int32_t optionsLength,
                                       uint64_t clientData) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        return trigger.PrerollCue(static_cast<int64_t>(handle), cue, cueLength, options,
                                  optionsLength, clientData);
    });
}

ZEL_API ZelResult zelTriggerActivateWithHandle(ZelCoreInstance instance, uint64_t handle) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        return trigger.ActivateWithHandle(static_cast<int64_t>(handle), 0.0);  // at once
    });
}

ZEL_API ZelResult zelTriggerLogo(ZelCoreInstance instance, uint64_t handle, const uint8_t* action,
                                 int32_t length) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        return trigger.TriggerLogo(static_cast<int64_t>(handle), action, length);
    });
}

ZEL_API ZelResult zelTriggerTestPattern(ZelCoreInstance instance, uint64_t handle,
                                        uint64_t clientData) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        // The export has no parameter for the third argument, so the controller gets a null
        // pointer there on every call from the host.
        return trigger.TriggerTestPattern(static_cast<int64_t>(handle), clientData, nullptr);
    });
}

ZEL_API ZelResult zelTriggerBuildIndex(ZelCoreInstance instance, uint64_t handle,
                                       const ZelUUID* slide, int32_t buildIndex) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        // The test sits inside the callback, so it runs only once Forward has a controller to pass
        // in; a refused instance is reported ahead of a bad argument. The slide must be non-null
        // because it is dereferenced below, and build indexes start at 1, so 0 is refused.
        if (handle == 0 || slide == nullptr || buildIndex < 1) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        return trigger.TriggerBuildIndex(static_cast<int64_t>(handle), *slide, buildIndex);
    });
}

ZEL_API ZelResult zelTriggerSlideElementUpdate(ZelCoreInstance instance, uint64_t handle,
                                               const ZelUUID* first, const ZelUUID* second) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        // Both ids are dereferenced for the call, so one missing pointer is enough to refuse the
        // whole update.
        if (handle == 0 || first == nullptr || second == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        return trigger.SlideElementUpdate(static_cast<int64_t>(handle), *first, *second);
    });
}

ZEL_API ZelResult zelTriggerSlideOnStageOnlyAction(ZelCoreInstance instance, int32_t enable) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        return trigger.SlideOnStageOnly(enable);
    });
}

ZEL_API ZelResult zelCancelAutoAdvance(ZelCoreInstance instance, int32_t layer) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        return trigger.CancelAutoAdvance(layer);
    });
}

ZEL_API ZelResult zelSendStageMessage(ZelCoreInstance instance, const char* text) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        // A null text is not an error here: it is sent as an empty string, and the request still
        // reaches the controller.
        return trigger.SendStageMessage(text != nullptr ? text : "");
    });
}

ZEL_API ZelResult zelHideStageMessage(ZelCoreInstance instance) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        return trigger.HideStageMessage();
    });
}

ZEL_API ZelResult zelSetForegroundMediaAudioBehavior(ZelCoreInstance instance, int32_t index,
                                                     int32_t behavior) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        // The table has two entries; the controller refuses any other index.
        return trigger.SetForegroundMediaAudioBehavior(index, behavior);
    });
}

ZEL_API ZelResult zelUpdateMediaPlaybackMarkers(ZelCoreInstance instance, uint64_t sequenceId,
                                                int32_t sequenceKind, const uint8_t* action,
                                                int32_t length) {
    return Forward(instance, kTrigger, [&](TriggerController& trigger) -> ZelResult {
        return trigger.UpdateMediaPlaybackMarkers(sequenceId, sequenceKind, action, length);
    });
}

ZEL_API ZelResult zelTriggerTick(ZelCoreInstance instance) {
    return Forward(instance, kTrigger,
                   [](TriggerController& trigger) -> ZelResult { return trigger.RunTick(); });
}

ZEL_API ZelResult zelTriggerClearLayerAction(ZelCoreInstance instance, int32_t destination,
                                             int32_t layer, void* value) {
    // Works on the whole record instead of using Forward, because the layer decides which
    // controller is needed. A missing trigger controller therefore doesn't stop a clear of layer
    // 11 or 15, and a missing render engine doesn't stop the others.
    return zel::exports::WithRecord(
        instance, zel::exports::kResultRefusals, [&](CoreRecord& record) -> ZelResult {
            // Checked before any routing, so a layer such as 18 is reported as an invalid argument
            // even when the controllers are absent.
            if (!IsClearableLayer(layer)) {
                return ZEL_RESULT_INVALID_ARGUMENT;
            }
            if (layer == kVideoInputPreviewLayer || layer == kInspectorLayer) {
                if (!record.renderEngine) {
                    return ZEL_RESULT_GENERIC_FAILURE;
                }
                // The inspector clear takes no arguments, so destination and value have no effect
                // for layer 11.
                if (layer == kInspectorLayer) {
                    return record.renderEngine->Media().ClearInspector();
                }
                // The pointer is never dereferenced; it carries an integer in its bits. It goes
                // through intptr_t because a 64-bit pointer cannot be cast straight to int32_t,
                // and only the low 32 bits survive: 0x5 arrives as 5, 0x100000002 as 2.
                return record.renderEngine->Inputs().TriggerClearLayerAction(
                    destination, layer, static_cast<int32_t>(reinterpret_cast<intptr_t>(value)));
            }
            if (!record.trigger) {
                return ZEL_RESULT_GENERIC_FAILURE;
            }
            // This call names no slot, so a default ZelUUID stands where zelTriggerClearSlotAction
            // passes the host's own. The value argument is not used on this path.
            return record.trigger->ClearLayer(layer, ZelUUID{}, destination);
        });
}

ZEL_API ZelResult zelTriggerClearSlotAction(ZelCoreInstance instance, int32_t destination,
                                            int32_t layer, const ZelUUID* slot) {
    return zel::exports::WithRecord(
        instance, zel::exports::kResultRefusals, [&](CoreRecord& record) -> ZelResult {
            // The slot is required for every layer, even for 11, whose clear below does not use
            // it. Testing it first also makes the dereference at the end valid.
            if (slot == nullptr || !IsClearableLayer(layer)) {
                return ZEL_RESULT_INVALID_ARGUMENT;
            }
            if (layer == kInspectorLayer) {
                return record.renderEngine ? record.renderEngine->Media().ClearInspector()
                                           : ZEL_RESULT_GENERIC_FAILURE;
            }
            if (!record.trigger) {
                return ZEL_RESULT_GENERIC_FAILURE;
            }
            return record.trigger->ClearLayer(layer, *slot, destination);
        });
}

ZEL_API ZelResult zelTriggerClearAllAction(ZelCoreInstance instance) {
    // Takes a different route from layer 17 in zelTriggerClearLayerAction: that one calls
    // ClearLayer with the selector and a destination, this one calls ClearAll with neither.
    return Forward(instance, kTrigger,
                   [](TriggerController& trigger) -> ZelResult { return trigger.ClearAll(); });
}
