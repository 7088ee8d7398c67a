// Every export refuses a null handle (-1) and a shutting-down instance (-3) before it looks at
// anything else, and refuses its own bad arguments (-1) before it reaches a controller.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ExportTestInstance.h"
#include "zelcore/zelcore.h"

namespace zel::testing {
namespace {

using Call = std::function<int64_t(ZelCoreInstance)>;

// A row leaves only the handle open and fixes the other arguments inside the call. The same row
// can therefore be run with a null handle, a shutting-down one or a live one. Results are widened
// to 64 bits so that one signature fits them all, and the name is used only to label failures.
struct ExportCase {
    const char* name;
    Call call;
};

// Passed with length 1, this is the smallest payload that gets past a check for a null pointer or
// zero length. It is no valid protobuf message, since 0 is not a legal field tag, so an export
// that parsed it would have to refuse it. That makes it fit for tests where the refusal must come
// earlier.
const uint8_t kByte = 0;
// Supplies a non-null address wherever an export wants an identifier, and also stands in as the
// window pointer for the render view. The tests rely on the address being present, not on its
// content.
ZelUUID gUuid{};
// The empty callbacks from here on differ only in their signatures. They are needed because a null
// callback is an error of its own, which would hide what a row is meant to test.
void DeviceCallback(const ZelDeviceInfo*, void*) {}
void DeviceChanged(const ZelDeviceInfo*, int32_t, void*) {}
void MessageCallback(const uint8_t*, uint32_t, void*) {}
void CodecsCallback(const int32_t*, size_t, void*) {}
void GroupCallback(const ZelResiDestinationGroup*, void*) {}
void ProfileCallback(const ZelResiEncoderProfile*, void*) {}
void LinkCallback(void*, int32_t, ZelDataOut*, void*) {}
void MetadataCallback(const uint8_t*, uint32_t, const void*, void*) {}
void SnapshotCallback(const void*, uint32_t, uint32_t, void*) {}
void ModeCallback(const ZelNDIMode*, void*) {}
void ImagesCallback(const void*, uint32_t, void*) {}

// One row per family member, called with arguments that pass its own checks.
std::vector<ExportCase> DataAndDeviceExports() {
    // Static because the lambdas below capture nothing and run only after this function has
    // returned; ordinary locals would be gone by then.
    static ZelNDIFinderSettings ndi{};
    static int32_t out = 0;
    // Valid arguments matter most for the null handle. A bad argument also gives -1, so a row with
    // one would pass even if the handle check were missing. Null with length 0 is acceptable for
    // the input lists, where it means an empty list; null with length 1 is refused in the argument
    // test further down.
    return {
        {"zelSendData", [](auto i) { return zelSendData(i, &kByte, 1); }},
        {"zelTriggerWorkspace", [](auto i) { return zelTriggerWorkspace(i, 1, &kByte, 1, 0); }},
        {"zelMigrateDocument", [](auto i) { return zelMigrateDocument(i, "a", "b", 0); }},
        {"zelEnumerateDevices",
         [](auto i) { return zelEnumerateDevices(i, 0, nullptr, DeviceCallback); }},
        {"zelAddDeviceChangedCallback",
         [](auto i) { return zelAddDeviceChangedCallback(i, 0, nullptr, DeviceChanged); }},
        {"zelRemoveDeviceChangedCallback",
         [](auto i) { return zelRemoveDeviceChangedCallback(i, 0, nullptr, DeviceChanged); }},
        {"zelEnumerateClockSources",
         [](auto i) { return zelEnumerateClockSources(i, nullptr, MessageCallback); }},
        {"zelSetClockSource", [](auto i) { return zelSetClockSource(i, &kByte, 0); }},
        {"zelAddClockSourceChangedCallback",
         [](auto i) { return zelAddClockSourceChangedCallback(i, nullptr, nullptr); }},
        {"zelRemoveClockSourceChangedCallback",
         [](auto i) { return zelRemoveClockSourceChangedCallback(i, nullptr, nullptr, nullptr); }},
        {"zelUpdateAudioInputs", [](auto i) { return zelUpdateAudioInputs(i, nullptr, 0); }},
        {"zelUpdateClearGroups", [](auto i) { return zelUpdateClearGroups(i, nullptr, 0); }},
        {"zelStartMonitoringAudioInput", [](auto i) { return zelStartMonitoringAudioInput(i, 0); }},
        {"zelStopMonitoringAudioInput", [](auto i) { return zelStopMonitoringAudioInput(i, 0); }},
        {"zelStartMonitoringVideoInputAudio",
         [](auto i) { return zelStartMonitoringVideoInputAudio(i, 0); }},
        {"zelStopMonitoringVideoInputAudio",
         [](auto i) { return zelStopMonitoringVideoInputAudio(i, 0); }},
        {"zelPreviewVideoInput", [](auto i) { return zelPreviewVideoInput(i, 0); }},
        {"zelUpdateVideoInputs", [](auto i) { return zelUpdateVideoInputs(i, &kByte, 1); }},
        {"zelUpdateNDIFinderSettings", [](auto i) { return zelUpdateNDIFinderSettings(i, &ndi); }},
        {"zelGpuMeetsMinRequirement",
         [](auto i) { return zelGpuMeetsMinRequirement(i, &out, nullptr, nullptr); }},
    };
}

// Rows here pass the shared identifier wherever one is required, because a null one is refused
// with -1, just as a null handle is. The null pointers that remain, as in the render view and
// preview rows, are there to show that the handle is judged before them.
std::vector<ExportCase> OutputExports() {
    return {
        {"zelShowOutputs", [](auto i) { return zelShowOutputs(i, 1); }},
        {"zelHideOutputs", [](auto i) { return zelHideOutputs(i, 1); }},
        {"zelShowIdentificationOverlay",
         [](auto i) { return zelShowIdentificationOverlay(i, "x"); }},
        {"zelHideIdentificationOverlays", [](auto i) { return zelHideIdentificationOverlays(i); }},
        {"zelIdentifyScreens", [](auto i) { return zelIdentifyScreens(i); }},
        {"zelDisableScreenIdentification",
         [](auto i) { return zelDisableScreenIdentification(i); }},
        {"zelIdentifyLook", [](auto i) { return zelIdentifyLook(i); }},
        {"zelDisableLookIdentification", [](auto i) { return zelDisableLookIdentification(i); }},
        {"zelSetSidebarPreviewScreenID",
         [](auto i) { return zelSetSidebarPreviewScreenID(i, &gUuid); }},
        {"zelSetOnScreenStatsVisible", [](auto i) { return zelSetOnScreenStatsVisible(i, 1); }},
        {"zelDestroyRenderView",
         [](auto i) { return zelDestroyRenderView(i, nullptr, nullptr, nullptr); }},
        {"zelCreateOutputWindow", [](auto i) { return zelCreateOutputWindow(i, &gUuid); }},
        {"zelRenderPreview", [](auto i) { return zelRenderPreview(i, 0, nullptr, nullptr, 0); }},
        {"zelStartScreenCapture",
         [](auto i) {
             // The export insists on somewhere to write its status, and a null pointer there is a
             // refusal of its own. Static storage gives this single row its variable without a
             // capture.
             static int32_t status = 0;
             return zelStartScreenCapture(i, &kByte, 1, &status);
         }},
        {"zelStopScreenCapture", [](auto i) { return zelStopScreenCapture(i, &gUuid); }},
        {"zelStopLocalScreenCapture", [](auto i) { return zelStopLocalScreenCapture(i, &gUuid); }},
        {"zelEnumerateAvailableCodecs",
         [](auto i) { return zelEnumerateAvailableCodecs(i, CodecsCallback, nullptr); }},
    };
}

// The link action row can tell less than its neighbours. With no callback registered, even a live
// instance answers -1, so for this export only the shutdown half of the test proves that the
// instance is looked at first.
std::vector<ExportCase> StreamingAndNetworkExports() {
    // A configuration without text is valid, so the null here is not a bad argument. Only a null
    // pointer to the record itself would be.
    static ZelServiceConfig config{0, nullptr};
    return {
        {"zelResiSetProcessLocation", [](auto i) { return zelResiSetProcessLocation(i, "/x"); }},
        {"zelResiSetAccessToken", [](auto i) { return zelResiSetAccessToken(i, "t"); }},
        {"zelResiSetPreserveFiles", [](auto i) { return zelResiSetPreserveFiles(i, 1); }},
        {"zelResiBeginPluginRemoval", [](auto i) { return zelResiBeginPluginRemoval(i); }},
        {"zelResiBeginUpdate", [](auto i) { return zelResiBeginUpdate(i); }},
        {"zelResiEndUpdate", [](auto i) { return zelResiEndUpdate(i); }},
        {"zelResiRefreshDestinationGroups",
         [](auto i) { return zelResiRefreshDestinationGroups(i); }},
        {"zelResiAbortRemoteStream", [](auto i) { return zelResiAbortRemoteStream(i); }},
        {"zelResiPrepareForShutdown", [](auto i) { return zelResiPrepareForShutdown(i); }},
        {"zelResiAbortFileUpload", [](auto i) { return zelResiAbortFileUpload(i); }},
        {"zelResiEnumerateEncoderProfiles",
         [](auto i) { return zelResiEnumerateEncoderProfiles(i, nullptr, ProfileCallback); }},
        {"zelResiEnumerateDestinationGroups",
         [](auto i) { return zelResiEnumerateDestinationGroups(i, nullptr, GroupCallback); }},
        {"zelNetStartListener", [](auto i) { return zelNetStartListener(i, nullptr); }},
        {"zelNetWSCloseClient", [](auto i) { return zelNetWSCloseClient(i, 1); }},
        {"zelNetStopListener",
         [](auto i) { return zelNetStopListener(i, nullptr, nullptr, nullptr); }},
        {"zelNetSetServiceConfig", [](auto i) { return zelNetSetServiceConfig(i, &config); }},
        {"zelNetSetWSCallbacks",
         [](auto i) { return zelNetSetWSCallbacks(i, nullptr, nullptr, nullptr, nullptr); }},
        {"zelNetSetNetworkMessageData",
         [](auto i) { return zelNetSetNetworkMessageData(i, &kByte, 1); }},
        {"zelNetSetConfigurationData",
         [](auto i) { return zelNetSetConfigurationData(i, &kByte, 1); }},
        {"zelLinkRegisterCallback",
         [](auto i) { return zelLinkRegisterCallback(i, nullptr, LinkCallback); }},
        {"zelLinkAction", [](auto i) { return zelLinkAction(i, &kByte, 1); }},
    };
}

// The numbers are chosen to lie inside the ranges the argument test probes from outside. Build
// index and its handle are 1 because 0 is refused for both, layers are 0 or 2, and the audio
// behaviour index is 0 out of the valid 0 and 1.
std::vector<ExportCase> TriggerAndPlaybackExports() {
    // The status export refuses a null record, so the row needs a real one. It is shared between
    // calls, which does no harm as its content is never read here.
    static ZelTimedPlaybackStatus status{};
    return {
        {"zelTriggerPrerollAction",
         [](auto i) { return zelTriggerPrerollAction(i, 1, &kByte, 1, nullptr, 0, 0); }},
        {"zelTriggerPrerollCue",
         [](auto i) { return zelTriggerPrerollCue(i, 1, &kByte, 1, nullptr, 0, 0); }},
        {"zelTriggerActivateWithHandle", [](auto i) { return zelTriggerActivateWithHandle(i, 1); }},
        {"zelTriggerLogo", [](auto i) { return zelTriggerLogo(i, 1, &kByte, 1); }},
        {"zelTriggerTestPattern", [](auto i) { return zelTriggerTestPattern(i, 1, 0); }},
        {"zelTriggerBuildIndex", [](auto i) { return zelTriggerBuildIndex(i, 1, &gUuid, 1); }},
        {"zelTriggerSlideElementUpdate",
         [](auto i) { return zelTriggerSlideElementUpdate(i, 1, &gUuid, &gUuid); }},
        {"zelTriggerSlideOnStageOnlyAction",
         [](auto i) { return zelTriggerSlideOnStageOnlyAction(i, 1); }},
        {"zelCancelAutoAdvance", [](auto i) { return zelCancelAutoAdvance(i, 0); }},
        {"zelSendStageMessage", [](auto i) { return zelSendStageMessage(i, "m"); }},
        {"zelHideStageMessage", [](auto i) { return zelHideStageMessage(i); }},
        {"zelTriggerTick", [](auto i) { return zelTriggerTick(i); }},
        {"zelSetForegroundMediaAudioBehavior",
         [](auto i) { return zelSetForegroundMediaAudioBehavior(i, 0, 1); }},
        {"zelUpdateMediaPlaybackMarkers",
         [](auto i) { return zelUpdateMediaPlaybackMarkers(i, 1, 0, &kByte, 1); }},
        {"zelTriggerClearLayerAction",
         [](auto i) { return zelTriggerClearLayerAction(i, 0, 2, nullptr); }},
        {"zelTriggerClearSlotAction",
         [](auto i) { return zelTriggerClearSlotAction(i, 0, 2, &gUuid); }},
        {"zelTriggerClearAllAction", [](auto i) { return zelTriggerClearAllAction(i); }},
        {"zelDestroyTimedPlaybackSession",
         [](auto i) { return zelDestroyTimedPlaybackSession(i, 1); }},
        {"zelUpdateTimedPlaybackSession",
         [](auto i) { return zelUpdateTimedPlaybackSession(i, 1, &kByte, 1); }},
        {"zelGetTimedPlaybackSessionStatus",
         [](auto i) { return zelGetTimedPlaybackSessionStatus(i, 1, &status); }},
        {"zelControlTransport", [](auto i) { return zelControlTransport(i, 0, &kByte, 1); }},
    };
}

// These exports mostly deliver through a callback or into a caller's buffer, so the rows carry a
// real one of each. None of the callbacks should run, since both handles used with this table are
// refused.
std::vector<ExportCase> MediaExports() {
    // One picture serves as both source and destination. That keeps the sizes equal, and with
    // three factors of 1 the size check has nothing to object to.
    static ZelTransitionSourceImage image{0, 1, 1, &kByte};
    // Room for the 2 x 2 preview asked for below at four bytes per pixel: 2 x 2 x 4 = 16.
    static uint8_t target[16];
    return {
        {"zelGetMediaMetadata",
         [](auto i) { return zelGetMediaMetadata(i, &kByte, 1, 0, 0, nullptr, MetadataCallback); }},
        {"zelGetPreviewSnapshot",
         [](auto i) {
             // Source 1 is accepted, whereas source 2 is refused as a bad argument in the last
             // test.
             return zelGetPreviewSnapshot(i, 1, 1, 1, nullptr, 0, nullptr, SnapshotCallback);
         }},
        {"zelEnumerateAvailableNDIModes",
         [](auto i) { return zelEnumerateAvailableNDIModes(i, nullptr, ModeCallback); }},
        {"zelEnumerateAvailableTransitions",
         [](auto i) { return zelEnumerateAvailableTransitions(i, nullptr, MessageCallback); }},
        {"zelEnumerateAvailableEffects",
         [](auto i) { return zelEnumerateAvailableEffects(i, nullptr, MessageCallback); }},
        {"zelGenerateTransitionImages",
         [](auto i) {
             return zelGenerateTransitionImages(i, &kByte, 1, &image, &image, 1, 1, 1, nullptr,
                                                ImagesCallback);
         }},
        {"zelInspectAction", [](auto i) { return zelInspectAction(i, &kByte, 1); }},
        {"zelRenderTestPatternPreview",
         [](auto i) { return zelRenderTestPatternPreview(i, &kByte, 1, target, 2, 2); }},
    };
}

// Holds a function and not the finished rows, so the rows are built when the test runs and not
// while the program's static objects are being initialised. The name is joined to the row's own
// name when a failure is reported.
struct Family {
    const char* name;
    std::vector<ExportCase> (*cases)();
};

// A new group of exports has to be listed here as well as written. A function that is left out
// still compiles, but none of its rows run.
const Family kFamilies[] = {
    {"data and devices", &DataAndDeviceExports},
    {"outputs", &OutputExports},
    {"streaming and network", &StreamingAndNetworkExports},
    {"triggers and playback", &TriggerAndPlaybackExports},
    {"media", &MediaExports},
};

// Covers the exports that report through an ordinary result code, two calls to a row. The exports
// that return a handle, a session or a pointer have different refusal values and are checked on
// their own in the next test.
TEST(ExportPrologue, NullHandleAndShutdownAreRefusedFirst) {
    ExportTestInstance instance;
    // Shutdown starts before the loop, so one instance serves all the rows. Because it never comes
    // back to life, nothing a row does can change the answer expected from the next.
    instance.BeginShutdown();
    for (const Family& family : kFamilies) {
        for (const ExportCase& c : family.cases()) {
            // The trace names family and export, for example "outputs: zelShowOutputs". Without it
            // a failure would point only at the two shared lines below, with no hint of the row.
            SCOPED_TRACE(std::string(family.name) + ": " + c.name);
            // The null handle gives -1 and the shutting-down one -3. Since the other arguments are
            // the same in both calls, the difference can come only from the handle.
            EXPECT_EQ(c.call(nullptr), ZEL_RESULT_INVALID_ARGUMENT);
            EXPECT_EQ(c.call(instance.Handle()), ZEL_RESULT_SHUTTING_DOWN);
        }
    }
}

// Three exports do not return a plain result code, and they do not agree on how to refuse. A host
// must check each by its own rule: a negative number for the trigger handle and the session, a
// null pointer for the render view.
TEST(ExportPrologue, ExportsWithOtherResultTypesRefuseWithTheirOwnValues) {
    ExportTestInstance instance;
    EXPECT_EQ(zelAcquireTriggerHandle(nullptr), -1);
    EXPECT_EQ(zelCreateTimedPlaybackSession(nullptr, &kByte, 1), -1);
    EXPECT_EQ(zelCreateRenderView(nullptr, 0, &gUuid, nullptr), nullptr);
    instance.BeginShutdown();
    // A trigger handle is refused with -1 in both situations, so the caller cannot tell a null
    // instance from one that is shutting down. The session call below does make the difference,
    // with -1 for the first and -3 for the second.
    EXPECT_EQ(zelAcquireTriggerHandle(instance.Handle()), -1);
    EXPECT_EQ(zelCreateTimedPlaybackSession(instance.Handle(), &kByte, 1), -3);
    EXPECT_EQ(zelCreateRenderView(instance.Handle(), 0, &gUuid, nullptr), nullptr);
    // A shutting-down instance is refused before the payload is looked at.
    EXPECT_EQ(zelSendData(instance.Handle(), nullptr, 0), ZEL_RESULT_SHUTTING_DOWN);
}

// The instance is live here, so the prologue lets each call through and the -1 has to come from
// the export's own checks. It is the counterpart of the shutdown test, where the arguments are
// good and the handle is not.
TEST(ExportArguments, BadArgumentsAreRefusedBeforeAnyController) {
    ExportTestInstance instance;
    static ZelTransitionSourceImage image{0, 1, 1, &kByte};
    // An ordinary local is enough here, unlike in the tables above, because the rows are run
    // before this function returns. The one lambda that needs it captures it by reference.
    uint8_t target[16];
    // A row spoils one thing and keeps the rest acceptable, so the refusal can be traced to a
    // single check. Ranges are tried from both sides: auto advance with layers 17 and -1, layer
    // clears with 18 and -1, the audio behaviour index with 2 and -1. Lengths differ by export:
    // sending data refuses 0 outright, whereas the input lists refuse a null pointer with length 1
    // and a negative length.
    const ExportCase cases[] = {
        {"send data without bytes", [](auto i) { return zelSendData(i, nullptr, 4); }},
        {"send data of length 0", [](auto i) { return zelSendData(i, &kByte, 0); }},
        {"workspace without bytes",
         [](auto i) { return zelTriggerWorkspace(i, 1, nullptr, 4, 0); }},
        {"migration without source", [](auto i) { return zelMigrateDocument(i, nullptr, "b", 0); }},
        {"migration type 6", [](auto i) { return zelMigrateDocument(i, "a", "b", 6); }},
        {"devices without callback",
         [](auto i) { return zelEnumerateDevices(i, 0, nullptr, nullptr); }},
        {"devices of kind 2",
         [](auto i) { return zelEnumerateDevices(i, 2, nullptr, DeviceCallback); }},
        {"clock sources without callback",
         [](auto i) { return zelEnumerateClockSources(i, nullptr, nullptr); }},
        {"audio inputs null with length",
         [](auto i) { return zelUpdateAudioInputs(i, nullptr, 1); }},
        {"audio inputs negative length",
         [](auto i) { return zelUpdateAudioInputs(i, &kByte, -1); }},
        {"negative audio input", [](auto i) { return zelStartMonitoringAudioInput(i, -1); }},
        {"negative video input", [](auto i) { return zelPreviewVideoInput(i, -1); }},
        {"video inputs null with length",
         [](auto i) { return zelUpdateVideoInputs(i, nullptr, 1); }},
        {"video inputs negative length",
         [](auto i) { return zelUpdateVideoInputs(i, &kByte, -1); }},
        {"ndi settings null", [](auto i) { return zelUpdateNDIFinderSettings(i, nullptr); }},
        {"gpu result null",
         [](auto i) { return zelGpuMeetsMinRequirement(i, nullptr, nullptr, nullptr); }},
        {"overlay without uuid", [](auto i) { return zelShowIdentificationOverlay(i, nullptr); }},
        {"sidebar without uuid", [](auto i) { return zelSetSidebarPreviewScreenID(i, nullptr); }},
        {"output window without uuid", [](auto i) { return zelCreateOutputWindow(i, nullptr); }},
        {"capture without status",
         [](auto i) { return zelStartScreenCapture(i, &kByte, 1, nullptr); }},
        {"capture without bytes",
         [](auto i) {
             // A valid place for the status is supplied so that the missing bytes are the only
             // fault in the call.
             int32_t status = 0;
             return zelStartScreenCapture(i, nullptr, 1, &status);
         }},
        {"stop capture without uuid", [](auto i) { return zelStopScreenCapture(i, nullptr); }},
        {"stop local capture without uuid",
         [](auto i) { return zelStopLocalScreenCapture(i, nullptr); }},
        {"codecs without callback",
         [](auto i) { return zelEnumerateAvailableCodecs(i, nullptr, nullptr); }},
        {"process location null", [](auto i) { return zelResiSetProcessLocation(i, nullptr); }},
        {"access token null", [](auto i) { return zelResiSetAccessToken(i, nullptr); }},
        {"profiles without callback",
         [](auto i) { return zelResiEnumerateEncoderProfiles(i, nullptr, nullptr); }},
        {"service config null", [](auto i) { return zelNetSetServiceConfig(i, nullptr); }},
        {"send to client without buffer", [](auto i) { return zelNetWSSendClient(i, 1, nullptr); }},
        {"network api without buffer",
         [](auto i) { return zelNetSendNetworkAPIMessage(i, nullptr); }},
        {"link callback null", [](auto i) { return zelLinkRegisterCallback(i, nullptr, nullptr); }},
        {"link action without callback", [](auto i) { return zelLinkAction(i, &kByte, 1); }},
        {"build index with handle 0", [](auto i) { return zelTriggerBuildIndex(i, 0, &gUuid, 1); }},
        {"build index 0", [](auto i) { return zelTriggerBuildIndex(i, 1, &gUuid, 0); }},
        {"build index without slide",
         [](auto i) { return zelTriggerBuildIndex(i, 1, nullptr, 1); }},
        {"element update without uuid",
         [](auto i) { return zelTriggerSlideElementUpdate(i, 1, &gUuid, nullptr); }},
        {"auto advance of layer 17", [](auto i) { return zelCancelAutoAdvance(i, 17); }},
        {"auto advance of layer -1", [](auto i) { return zelCancelAutoAdvance(i, -1); }},
        {"audio behaviour index 2",
         [](auto i) { return zelSetForegroundMediaAudioBehavior(i, 2, 0); }},
        {"audio behaviour index -1",
         [](auto i) { return zelSetForegroundMediaAudioBehavior(i, -1, 0); }},
        {"clear of layer 18", [](auto i) { return zelTriggerClearLayerAction(i, 0, 18, nullptr); }},
        {"clear of layer -1", [](auto i) { return zelTriggerClearLayerAction(i, 0, -1, nullptr); }},
        {"slot clear without slot",
         [](auto i) { return zelTriggerClearSlotAction(i, 0, 2, nullptr); }},
        {"session status without record",
         [](auto i) { return zelGetTimedPlaybackSessionStatus(i, 1, nullptr); }},
        {"metadata without callback",
         [](auto i) { return zelGetMediaMetadata(i, &kByte, 1, 0, 0, nullptr, nullptr); }},
        {"snapshot without callback",
         [](auto i) { return zelGetPreviewSnapshot(i, 1, 1, 1, nullptr, 0, nullptr, nullptr); }},
        {"snapshot of source 2",
         [](auto i) {
             // The callback is real and the size is 1 x 1, which leaves the source number as the
             // only thing to refuse.
             return zelGetPreviewSnapshot(i, 2, 1, 1, nullptr, 0, nullptr, SnapshotCallback);
         }},
        {"ndi modes without callback",
         [](auto i) { return zelEnumerateAvailableNDIModes(i, nullptr, nullptr); }},
        {"transitions without callback",
         [](auto i) { return zelEnumerateAvailableTransitions(i, nullptr, nullptr); }},
        {"transition images without callback",
         [](auto i) {
             // Same arguments as the accepted row in the media table except for the callback, so
             // the pictures and factors cannot be the cause of the refusal.
             return zelGenerateTransitionImages(i, &kByte, 1, &image, &image, 1, 1, 1, nullptr,
                                                nullptr);
         }},
        {"inspect without bytes", [](auto i) { return zelInspectAction(i, nullptr, 1); }},
        {"preview without target",
         [](auto i) { return zelRenderTestPatternPreview(i, &kByte, 1, nullptr, 2, 2); }},
        {"preview of width 0",
         [&target](auto i) { return zelRenderTestPatternPreview(i, &kByte, 1, target, 0, 2); }},
    };
    // The rows share one instance, and one pair depends on that. The link action row needs an
    // instance without a link callback, so the null registration just before it must really be
    // refused and leave nothing registered. A row that registered a valid callback earlier in the
    // table would break it.
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One code is expected for the whole table, whether the fault is a null pointer, a bad
        // length, a number out of range or, for the link action, something not yet registered. An
        // export that reports any of these with a code of its own needs a separate test.
        EXPECT_EQ(c.call(instance.Handle()), ZEL_RESULT_INVALID_ARGUMENT);
    }
}

}  // namespace
}  // namespace zel::testing
