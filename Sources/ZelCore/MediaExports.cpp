// Media metadata, previews, transitions and effects, the inspector and test-pattern previews.
#include <cstdint>
#include <limits>

#include "ProtoUUID.h"
#include "Sources/ZelCore/ExportForwarding.h"
#include "action.pb.h"
#include "core/rendering/RenderEngineController.h"
#include "core/testpatterns/TestPatternController.h"
#include "core/triggering/ClientChannel.h"
#include "testPattern.pb.h"
#include "zelcore/zelcore.h"

// Each exported call checks the arguments it must judge itself, then hands the rest to a
// controller and returns that controller's result. Forward takes the instance and a key naming the
// controller, and passes the lambda a reference to it. Metadata, snapshots and action inspection
// go to the engine's media side, NDI modes to its devices, and transitions and effects to its
// catalogue; test patterns have a controller of their own on the CoreRecord. The lambdas capture
// the arguments by reference, so they have to run before the export returns. Results that are
// lists or images reach the host through its callback and user data.
static_assert(sizeof(ZelNDIMode) == 80, "ZelNDIMode is 80 bytes");
// Both records cross the library boundary, so a changed field has to stop the build here rather
// than shift what the host reads or writes.
static_assert(sizeof(ZelTransitionSourceImage) == 24, "ZelTransitionSourceImage is 24 bytes");

using rendering::RenderEngineController;
using zel::CoreRecord;
using zel::exports::Forward;
using zel::exports::kEngine;

namespace {

// a × b × c pixels of 4 bytes, handed to the host with a 32-bit byte count: sizes that are
// negative or do not fit are refused before anything is allocated.
bool TransitionImagesFit(int32_t a, int32_t b, int32_t c) {
    // Negatives go first because the cast below would turn -1 into 2^64 - 1. Zero passes: the
    // product becomes 0, which fits.
    if (a < 0 || b < 0 || c < 0) {
        return false;
    }
    // For 1920 × 1080 one image takes 8,294,400 bytes, so c = 517 gives 4,288,204,800 and fits,
    // while c = 518 gives 4,296,499,200 and is refused.
    uint64_t bytes = 4;
    for (const int32_t factor : {a, b, c}) {
        // Three factors near the 32-bit maximum exceed even 64 bits, and a wrapped product could
        // look small enough to pass the last test.
        if (__builtin_mul_overflow(bytes, static_cast<uint64_t>(factor), &bytes)) {
            return false;
        }
    }
    return bytes <= std::numeric_limits<uint32_t>::max();
}

}  // namespace

// Only the callback is judged here; data and length reach the engine as given. Any non-zero flag
// counts as true.
ZEL_API ZelResult zelGetMediaMetadata(ZelCoreInstance instance, const uint8_t* data, int32_t length,
                                      int32_t releaseFlag, int32_t useMediaRotation, void* userData,
                                      ZelMediaMetadataCallback callback) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        if (callback == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        return engine.Media().GetMediaMetadata(data, length, userData, callback, releaseFlag != 0,
                                               useMediaRotation != 0);
    });
}

// A null crop is not refused here but handed on with the other values.
ZEL_API ZelResult zelGetPreviewSnapshot(ZelCoreInstance instance, int32_t source, int32_t width,
                                        int32_t height, const float* crop, int32_t rotation,
                                        void* userData, ZelSnapshotCallback callback) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        if (callback == nullptr) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        return engine.Media().GetPreviewSnapshot(source, width, height, crop, rotation, userData,
                                                 callback);
    });
}

ZEL_API ZelResult zelEnumerateAvailableNDIModes(ZelCoreInstance instance, void* userData,
                                                ZelNDIModeCallback callback) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        // The engine takes the callback before the user data, the reverse of the exported order.
        return callback == nullptr
                   ? ZEL_RESULT_INVALID_ARGUMENT
                   : engine.Devices().EnumerateAvailableNDIModes(callback, userData);
    });
}

ZEL_API ZelResult zelEnumerateAvailableTransitions(ZelCoreInstance instance, void* userData,
                                                   ZelMessageCallback callback) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return callback == nullptr
                   ? ZEL_RESULT_INVALID_ARGUMENT
                   : engine.Catalogue().EnumerateAvailableTransitions(callback, userData);
    });
}

ZEL_API ZelResult zelEnumerateAvailableEffects(ZelCoreInstance instance, void* userData,
                                               ZelMessageCallback callback) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        return callback == nullptr
                   ? ZEL_RESULT_INVALID_ARGUMENT
                   : engine.Catalogue().EnumerateAvailableEffects(callback, userData);
    });
}

ZEL_API ZelResult zelGenerateTransitionImages(ZelCoreInstance instance, const uint8_t* data,
                                              int32_t length, const ZelTransitionSourceImage* from,
                                              const ZelTransitionSourceImage* to, int32_t a,
                                              int32_t b, int32_t c, void* userData,
                                              ZelTransitionImagesCallback callback) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        // The size test comes before the catalogue is called, so an oversized request costs
        // nothing. The two source images are passed on without a null check.
        if (callback == nullptr || !TransitionImagesFit(a, b, c)) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        return engine.Catalogue().GenerateTransitionImages(data, length, from, to, a, b, c,
                                                           callback, userData);
    });
}

ZEL_API ZelResult zelInspectAction(ZelCoreInstance instance, const uint8_t* data, int32_t length) {
    return Forward(instance, kEngine, [&](RenderEngineController& engine) -> ZelResult {
        // An empty buffer can be a valid encoding of a message with nothing set, so it is refused
        // before the parser could accept it.
        if (data == nullptr || length < 1) {
            return ZEL_RESULT_INVALID_ARGUMENT;
        }
        kx::data::Action action;
        if (!action.ParseFromArray(data, length)) {
            // Bytes that do not parse get a different result from a missing buffer, so the host
            // can tell the two apart.
            return ZEL_RESULT_BAD_REQUEST;
        }
        // The context starts out empty and gets the action's UUID before the channel is built from
        // it. Both live on the stack, for this call only.
        ZelClientContext context = zel::ClientChannel::EmptyClientContext();
        zel::ParseUUID(action.uuid(), &context.actionUUID);  // all zero when it does not parse
        zel::ClientChannel channel(context);
        return engine.Media().InspectAction(action, channel);
    });
}

ZEL_API ZelResult zelRenderTestPatternPreview(ZelCoreInstance instance, const uint8_t* data,
                                              int32_t length, void* target, int32_t width,
                                              int32_t height) {
    return Forward(
        instance, &CoreRecord::testPatterns,
        [&](zel::TestPatternController& patterns) -> ZelResult {
            if (data == nullptr || length < 1 || target == nullptr || width < 1 || height < 1) {
                return ZEL_RESULT_INVALID_ARGUMENT;
            }
            kx::data::TestPatternState state;
            if (!state.ParseFromArray(data, length)) {
                // Unlike zelInspectAction, a pattern that does not parse gives the same result as
                // a bad argument.
                return ZEL_RESULT_INVALID_ARGUMENT;
            }
            return patterns.RenderPreview(state, target, width, height);
        });
}
