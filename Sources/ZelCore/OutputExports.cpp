// Outputs, identification overlays, render views, screen capture and codecs.
#include <string>

#include "Sources/ZelCore/ExportForwarding.h"
#include "base/logging/SendErrorToHost.h"
#include "core/rendering/RenderEngineController.h"
#include "core/services/ResiController.h"
#include "core/triggering/ClientChannel.h"
#include "zelcore/zelcore.h"

using rendering::IRenderFactory;
using rendering::RenderEngineController;
using zel::CoreRecord;
using zel::exports::Forward;
using zel::exports::kEngine;

namespace {

// Streams of the streaming service start and stop through its controller; other destinations
// need nothing more. The controller is held weakly: a capture may report after the instance.
RenderEngineController::StartStopCallable StreamingCallable(CoreRecord& record, bool expectStart) {
    // The callable copies this weak pointer and the flag but not the record, so it can be kept and
    // called after this function, and even the instance, is gone. A strong pointer would keep the
    // controller alive for as long as the capture holds the callable.
    std::weak_ptr<zel::ResiController> resi = record.resi;
    return [resi, expectStart](const IRenderFactory::StartStopCallbackData& data) {
        // Phase 1 reports a start and phase 0 a stop. A start that reaches the callable of a stop
        // request is reported as an error and dropped. This test comes before the destination
        // test, so it applies to every kind of destination.
        if (data.phase == 1 && !expectStart) {
            zel::SendErrorToHost(
                "A Start/Stop callback indicates a stream was started when only expecting it to "
                "stop");
            return;
        }
        // Only destination kind 2 belongs to the streaming service.
        if (data.destinationKind != 2) {
            return;
        }
        // The lock holds the controller for the rest of this call, so it cannot vanish between the
        // test and its use. If it is already gone there is nothing left to start or stop.
        auto controller = resi.lock();
        if (!controller) {
            return;
        }
        if (data.phase == 1) {
            // Reached only with expectStart true, since the first test has already turned away the
            // other case. The four texts are passed by position, so their order must match
            // StartStream's parameters.
            controller->StartStream(data.texts[0], data.texts[1], data.texts[2], data.texts[3]);
        } else if (data.phase == 0) {
            // A stop is acted on whichever way the callable was made, so a stream that ends by
            // itself after zelStartScreenCapture is closed too. Phases other than 0 and 1 do
            // nothing.
            controller->StopStream();
        }
    };
}

}  // namespace

ZEL_API ZelResult zelShowOutputs(ZelCoreInstance instance, int32_t flags) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        // No flags means no work and counts as success, though the instance must still pass
        // Forward.
        return flags == 0 ? 0 : engine.Views().ShowOutputs(flags);
    });
}

ZEL_API ZelResult zelHideOutputs(ZelCoreInstance instance, int32_t flags) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        // As in zelShowOutputs, 0 succeeds without touching the views.
        return flags == 0 ? 0 : engine.Views().HideOutputs(flags);
    });
}

// The screen is named by text here, while the sidebar preview and output window calls take a
// binary ZelUUID.
ZEL_API ZelResult zelShowIdentificationOverlay(ZelCoreInstance instance, const char* screenUUID) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return screenUUID == nullptr ? ZEL_RESULT_INVALID_ARGUMENT
                                     : engine.Views().ShowIdentificationOverlay(screenUUID);
    });
}

// Takes no screen: one call covers the overlays, however many were shown one by one.
ZEL_API ZelResult zelHideIdentificationOverlays(ZelCoreInstance instance) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return engine.Views().HideIdentificationOverlays();
    });
}

// This switches a setting on the engine itself and reports 0; the overlays above are handled by
// the views. zelDisableScreenIdentification sets it back.
ZEL_API ZelResult zelIdentifyScreens(ZelCoreInstance instance) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        engine.SetScreenIdentification(true);
        return 0;
    });
}

ZEL_API ZelResult zelDisableScreenIdentification(ZelCoreInstance instance) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        engine.SetScreenIdentification(false);
        return 0;
    });
}

ZEL_API ZelResult zelIdentifyLook(ZelCoreInstance instance) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return engine.Views().IdentifyLook();
    });
}

ZEL_API ZelResult zelDisableLookIdentification(ZelCoreInstance instance) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return engine.Views().DisableLookIdentification();
    });
}

// The UUID is dereferenced to make the call, so null has to be refused first.
ZEL_API ZelResult zelSetSidebarPreviewScreenID(ZelCoreInstance instance, const ZelUUID* screen) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return screen == nullptr ? ZEL_RESULT_INVALID_ARGUMENT
                                 : engine.Views().SetSidebarPreviewScreenID(*screen);
    });
}

ZEL_API ZelResult zelSetOnScreenStatsVisible(ZelCoreInstance instance, int32_t visible) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        // Only 1 shows the statistics: 0 hides them, and so does any other value such as 2 or -1.
        // The flags of zelGetMediaMetadata, by contrast, take any non-zero value as true.
        return engine.Views().SetOnScreenStatsVisible(visible == 1);
    });
}

ZEL_API void* zelCreateRenderView(ZelCoreInstance instance, int32_t location, void* window,
                                  void* value) {
    // The result is a pointer, so every refusal is null and the host cannot tell a bad instance
    // from a missing window.
    constexpr zel::exports::Refusals<void*> refusals{nullptr, nullptr, nullptr};
    return zel::exports::WithController(
        instance, kEngine, refusals, [&](RenderEngineController& engine) -> void* {
            // Only an instance of kind 2 draws without a window of the host's.
            if (window == nullptr && instance->info.instanceKind != 2) {
                return nullptr;
            }
            return engine.Views().CreateRenderView(location, window, value);
        });
}

ZEL_API ZelResult zelDestroyRenderView(ZelCoreInstance instance, void* view, void* first,
                                       void* second) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        // The view and both pointers go to the views unchecked, and their result is the host's
        // answer.
        return engine.Views().DestroyRenderView(view, first, second);
    });
}

// Null is refused before the UUID is dereferenced, as in zelSetSidebarPreviewScreenID.
ZEL_API ZelResult zelCreateOutputWindow(ZelCoreInstance instance, const ZelUUID* screen) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return screen == nullptr ? ZEL_RESULT_INVALID_ARGUMENT
                                 : engine.Views().CreateOutputWindow(*screen);
    });
}

ZEL_API ZelResult zelRenderPreview(ZelCoreInstance instance, int32_t location, void* first,
                                   void* second, int32_t value) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return engine.Views().RenderPreview(location, first, second, value);
    });
}

ZEL_API ZelResult zelStartScreenCapture(ZelCoreInstance instance, const uint8_t* data,
                                        int32_t length, int32_t* engineStatus) {
    // The whole record is needed, not just the engine, because StreamingCallable takes the
    // streaming controller from it. That is why the engine's presence is tested by hand below.
    return zel::exports::WithRecord(
        instance, zel::exports::kResultRefusals, [&](CoreRecord& record) -> ZelResult {
            // Arguments are judged before the engine, so a bad call gets the same answer whether
            // or not an engine exists.
            if (data == nullptr || length < 1 || engineStatus == nullptr) {
                return ZEL_RESULT_INVALID_ARGUMENT;
            }
            if (!record.renderEngine) {
                return ZEL_RESULT_GENERIC_FAILURE;
            }
            // Resolves the request's working directory; lives for this call only.
            zel::ClientChannel channel(zel::ClientChannel::EmptyClientContext());
            // The callable is made with true, so a reported start is passed on to the streaming
            // service instead of being logged as an error.
            return record.renderEngine->Recordings().StartScreenCapture(
                data, length, engineStatus, channel, StreamingCallable(record, true));
        });
}

ZEL_API ZelResult zelStopScreenCapture(ZelCoreInstance instance, const ZelUUID* stream) {
    // Uses the record for the same reason as zelStartScreenCapture, and keeps the same order:
    // arguments first, then the engine.
    return zel::exports::WithRecord(instance, zel::exports::kResultRefusals,
                                    [&](CoreRecord& record) -> ZelResult {
                                        if (stream == nullptr) {
                                            return ZEL_RESULT_INVALID_ARGUMENT;
                                        }
                                        if (!record.renderEngine) {
                                            return ZEL_RESULT_GENERIC_FAILURE;
                                        }
                                        // The callable is made with false: from here on only a
                                        // stop is expected for this stream.
                                        return record.renderEngine->Recordings().Stop(
                                            *stream, StreamingCallable(record, false));
                                    });
}

// No callable is handed over, so this path does not itself tell the streaming service anything,
// and Forward to the engine is enough.
ZEL_API ZelResult zelStopLocalScreenCapture(ZelCoreInstance instance, const ZelUUID* stream) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        if (stream == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        engine.Recordings().StopLocal(*stream);
        return 0;  // stopping what does not run is no failure
    });
}

// The callback comes before the user data here, the other way round from the enumerations of NDI
// modes, transitions and effects.
ZEL_API ZelResult zelEnumerateAvailableCodecs(ZelCoreInstance instance, ZelCodecsCallback callback,
                                              void* userData) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return callback == nullptr ? ZEL_RESULT_INVALID_ARGUMENT
                                   : engine.Recordings().EnumerateCodecs(callback, userData);
    });
}
