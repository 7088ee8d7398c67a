// Devices, clock sources, audio and video inputs and the GPU.
#include <mutex>
#include <vector>

#include "Sources/ZelCore/ExportForwarding.h"
#include "core/rendering/RenderEngineController.h"
#include "base/runtime/WorkspaceStore.h"
#include "input.pb.h"
#include "zelCore.pb.h"
#include "zelcore/zelcore.h"

// The host fills this struct on its side of the C interface, so both sides must agree on its
// layout. A field added or widened here stops the build instead of letting the two read different
// offsets.
static_assert(sizeof(ZelNDIFinderSettings) == 24, "ZelNDIFinderSettings is 24 bytes");

using rendering::RenderEngineController;
using zel::CoreRecord;
using zel::exports::Forward;
using zel::exports::kEngine;

namespace {

// A null payload with length 0 is an empty message; any other null payload or a negative
// length is refused before it reaches the parser.
bool OptionalPayloadValid(const uint8_t* data, int32_t length) {
    // Null with length 0 passes and null with length 5 fails. A valid pointer with length -1 fails
    // too, because the sign is tested first.
    return length >= 0 && (data != nullptr || length == 0);
}

// Gives the parser a pointer that is not null for an empty message. Call it only after
// OptionalPayloadValid: with null and length 5 the reader would run past the single byte returned
// here.
const uint8_t* OrEmpty(const uint8_t* data) {
    // Static, so the address stays valid after the return. With length 0 the byte itself is not
    // part of the message.
    static const uint8_t kEmpty = 0;
    return data != nullptr ? data : &kEmpty;
}

}  // namespace

// The callback is tested inside the operation, so the instance checks and the search for the
// render engine come first. A null callback on an instance that is shutting down therefore answers
// shutting down, not invalid argument. The other exports here that use Forward keep the same
// order.
ZEL_API ZelResult zelEnumerateDevices(ZelCoreInstance instance, int32_t kind, void* userData,
                                      ZelDeviceCallback callback) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return callback == nullptr ? ZEL_RESULT_INVALID_ARGUMENT
                                   : engine.Devices().EnumerateDevices(kind, userData, callback);
    });
}

// The controller takes the callback before userData, the reverse of this signature and of
// EnumerateDevices.
ZEL_API ZelResult zelAddDeviceChangedCallback(ZelCoreInstance instance, int32_t kind,
                                              void* userData, ZelDeviceChangedCallback callback) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return callback == nullptr
                   ? ZEL_RESULT_INVALID_ARGUMENT
                   : engine.Devices().AddDeviceChangedCallback(kind, callback, userData);
    });
}

// Hands on the same three values as the add call, in the same order, so the controller has kind,
// callback and userData to find the registration by.
ZEL_API ZelResult zelRemoveDeviceChangedCallback(ZelCoreInstance instance, int32_t kind,
                                                 void* userData,
                                                 ZelDeviceChangedCallback callback) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return callback == nullptr
                   ? ZEL_RESULT_INVALID_ARGUMENT
                   : engine.Devices().RemoveDeviceChangedCallback(kind, callback, userData);
    });
}

ZEL_API ZelResult zelEnumerateClockSources(ZelCoreInstance instance, void* userData,
                                           ZelMessageCallback callback) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return callback == nullptr ? ZEL_RESULT_INVALID_ARGUMENT
                                   : engine.Devices().EnumerateClockSources(userData, callback);
    });
}

ZEL_API ZelResult zelSetClockSource(ZelCoreInstance instance, const uint8_t* data, int32_t length) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        // A clock source with every field at its default serializes to no bytes at all.
        return OptionalPayloadValid(data, length)
                   ? engine.Devices().SetClockSource(OrEmpty(data), length)
                   : ZEL_RESULT_INVALID_ARGUMENT;
    });
}

// Both pointers pass through as opaque values: nothing here reads or tests them, so what they
// mean, null included, is up to the device controller.
ZEL_API ZelResult zelAddClockSourceChangedCallback(ZelCoreInstance instance, void* first,
                                                   void* second) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return engine.Devices().AddClockSourceChangedCallback(first, second);
    });
}

ZEL_API ZelResult zelRemoveClockSourceChangedCallback(ZelCoreInstance instance, void* first,
                                                      void* second, void* third) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return engine.Devices().RemoveClockSourceChangedCallback(first, second, third);
    });
}

// Null with length 0 reaches the controller as an empty message instead of being refused. The
// bytes are parsed behind the controller, unlike in zelUpdateVideoInputs, which parses them
// itself.
ZEL_API ZelResult zelUpdateAudioInputs(ZelCoreInstance instance, const uint8_t* data,
                                       int32_t length) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return OptionalPayloadValid(data, length)
                   ? engine.Inputs().UpdateAudioInputs(OrEmpty(data), length)
                   : ZEL_RESULT_INVALID_ARGUMENT;
    });
}

// Takes the same payload rule as the inputs, but the clear groups belong to the engine's screens.
ZEL_API ZelResult zelUpdateClearGroups(ZelCoreInstance instance, const uint8_t* data,
                                       int32_t length) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return OptionalPayloadValid(data, length)
                   ? engine.Screens().UpdateClearGroups(OrEmpty(data), length)
                   : ZEL_RESULT_INVALID_ARGUMENT;
    });
}

// Only the sign is tested here: -1 is refused, while 0 and above go to the controller, because
// this layer does not know how many inputs there are. The other exports that take an index follow
// the same rule.
ZEL_API ZelResult zelStartMonitoringAudioInput(ZelCoreInstance instance, int32_t index) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return index < 0 ? ZEL_RESULT_INVALID_ARGUMENT
                         : engine.Inputs().StartMonitoringAudioInput(index);
    });
}

ZEL_API ZelResult zelStopMonitoringAudioInput(ZelCoreInstance instance, int32_t index) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return index < 0 ? ZEL_RESULT_INVALID_ARGUMENT
                         : engine.Inputs().StopMonitoringAudioInput(index);
    });
}

ZEL_API ZelResult zelStartMonitoringVideoInputAudio(ZelCoreInstance instance, int32_t index) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return index < 0 ? ZEL_RESULT_INVALID_ARGUMENT
                         : engine.Inputs().StartMonitoringVideoInputAudio(index);
    });
}

ZEL_API ZelResult zelStopMonitoringVideoInputAudio(ZelCoreInstance instance, int32_t index) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return index < 0 ? ZEL_RESULT_INVALID_ARGUMENT
                         : engine.Inputs().StopMonitoringVideoInputAudio(index);
    });
}

ZEL_API ZelResult zelPreviewVideoInput(ZelCoreInstance instance, int32_t index) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return index < 0 ? ZEL_RESULT_INVALID_ARGUMENT : engine.Inputs().PreviewVideoInput(index);
    });
}

// Uses WithRecord instead of Forward because the inputs go to the workspace store, not to a
// controller. The call therefore also works on an instance that has no render engine.
ZEL_API ZelResult zelUpdateVideoInputs(ZelCoreInstance instance, const uint8_t* data,
                                       int32_t length) {
    return zel::exports::WithRecord(instance, zel::exports::kResultRefusals,
                                    [&](CoreRecord&) -> ZelResult {
                                        // An empty input list serializes to no bytes at all: zero
                                        // bytes clear the inputs.
                                        if (!OptionalPayloadValid(data, length)) {
                                            // Nothing has been parsed or stored yet, so a refused
                                            // payload leaves the current inputs as they were.
                                            return ZEL_RESULT_INVALID_ARGUMENT;
                                        }
                                        kx::data::VideoInputSettings settings;
                                        // Parsing into a local message first keeps a malformed
                                        // payload away from the store: the return below comes
                                        // before Set.
                                        if (!settings.ParseFromArray(OrEmpty(data), length)) {
                                            return ZEL_RESULT_INVALID_ARGUMENT;
                                        }
                                        // The store is reached without the instance, so the record
                                        // goes unused and the instance checks serve only as a
                                        // gate. Set must come before the wait below, since it is
                                        // the change whose notifications are waited for.
                                        auto& inputs = zel_data::GetWorkspaceStore().VideoInputs();
                                        // The full list is handed over, not a difference: a host
                                        // that sent three inputs and wants to add one must send
                                        // all four. The elements are copied because the parsed
                                        // message ends with this call.
                                        inputs.Set(std::vector<kx::data::VideoInput>(
                                            settings.inputs().begin(), settings.inputs().end()));
                                        // The host expects every observer to know the new inputs
                                        // when this returns.
                                        inputs.WaitForPendingNotifications();
                                        // Zero is the success value, the same one WithRecord tests
                                        // the instance status against.
                                        return 0;
                                    });
}

ZEL_API ZelResult zelUpdateNDIFinderSettings(ZelCoreInstance instance,
                                             const ZelNDIFinderSettings* settings) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        // Unlike the serialized payloads, this struct has no empty form, so null is an error here
        // and not a request for defaults.
        if (settings == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        // Any nonzero value of enabled counts as true, so 1 and 2 both turn it on. The fields are
        // passed one by one, so the controller never sees the host's struct.
        return engine.Inputs().UpdateNDIFinderSettings(settings->enabled != 0, settings->first,
                                                       settings->second);
    });
}

// The answer goes through result, apart from the returned status. When the call is refused before
// it reaches the controller, result is not written, so the host must check the status before
// reading it. The two unnamed pointers are ignored.
ZEL_API ZelResult zelGpuMeetsMinRequirement(ZelCoreInstance instance, int32_t* result, void*,
                                            void*) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return result == nullptr ? ZEL_RESULT_INVALID_ARGUMENT
                                 : engine.Views().GpuMeetsMinRequirement(result);
    });
}

// Takes no instance and ignores its argument, so the host may call it before zelCreateInstance,
// and with null.
ZEL_API void zelInitializeGPU(const char*) {
    // The software render path has no GPU profile to prepare.
}
