/*
 * The engine's C interface: the instance, the create info with the host callbacks, and the records
 * that travel through those callbacks. Plain C, usable from C and C++.
 *
 * Conventions for every function and callback declared here:
 *  - Text is NUL-terminated UTF-8. Payloads are serialized kx.data protobuf messages passed as a
 *    pointer and an int32 length, read during the call only.
 *  - Pointers the engine passes to a callback are valid only during that call.
 *  - Buffers the host hands back inside a request record come from zelDataTransferAlloc and become
 *    the engine's, which releases them with free().
 */
#ifndef ZELCORE_ZELCORE_H
#define ZELCORE_ZELCORE_H

#include <stddef.h>
#include <stdint.h>

#include "zelcore/zel_chords.h"
#include "zelcore/zel_export.h"
#include "zelcore/zel_uuid.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Results
 * ------------------------------------------------------------------------------------------- */

/* The signed result of every exported engine function and controller operation. */
typedef int32_t ZelResult;

enum {
    ZEL_RESULT_SUCCESS = 0,
    /* Answers that individual exports name: already registered, already shown, nothing to do. */
    ZEL_RESULT_ALREADY_DONE = 1,
    ZEL_RESULT_NOT_ACTED_ON = 2,
    /* Null handle, invalid argument or unparsable payload. */
    ZEL_RESULT_INVALID_ARGUMENT = -1,
    ZEL_RESULT_OUT_OF_MEMORY = -2,
    /* The instance is shutting down (a few exports also use it for "service not available"). */
    ZEL_RESULT_SHUTTING_DOWN = -3,
    /* Unparsable request or unserializable reply, where an export says so. */
    ZEL_RESULT_BAD_REQUEST = -4,
    /* Target not found, or the render engine is missing. */
    ZEL_RESULT_NOT_FOUND = -5,
    /* The render engine is not ready. */
    ZEL_RESULT_NOT_READY = -6,
    /* A media location cannot be resolved or the media cannot be opened. */
    ZEL_RESULT_MEDIA_UNAVAILABLE = -7,
    ZEL_RESULT_ENGINE_START_FAILED = -9,
    /* Not enough disk space to set up a recording. */
    ZEL_RESULT_RECORDING_NO_SPACE = -10,
    ZEL_RESULT_GENERIC_FAILURE = -1000000000
};

/* ---------------------------------------------------------------------------------------------
 * Records that identify operations and resources
 * ------------------------------------------------------------------------------------------- */

/* The identity of one trigger operation as the host sees it. */
typedef struct ZelClientContext {
    ZelUUID cueUUID;        /* all zero when the operation comes from no cue */
    ZelUUID actionUUID;     /* all zero when the operation comes from no single action */
    uint64_t clientData;    /* chosen by the host; 0 when none */
    uint64_t triggerHandle; /* handles count up from 1 */
} ZelClientContext;

/* Content kinds of ZelResourceInfo. */
enum {
    ZEL_CONTENT_MEDIA = 0,
    ZEL_CONTENT_SLIDE = 1,
    ZEL_CONTENT_TEST_PATTERN = 2,
    ZEL_CONTENT_AUDIENCE_LOOK = 3,
    ZEL_CONTENT_TIMER = 4,
    ZEL_CONTENT_MESSAGE = 5,
    ZEL_CONTENT_PROP = 7
};

/* The host's view of one triggerable resource. */
typedef struct ZelResourceInfo {
    ZelUUID resourceUUID;
    int32_t contentKind;      /* ZEL_CONTENT_* */
    int32_t layer;            /* a layer index */
    ZelUUID itemUUID;         /* the slot key of the resource; all zero for audience looks */
    ZelClientContext context; /* of the operation that created the resource */
} ZelResourceInfo;

/* Operation events (second argument of OperationStateChanged). */
enum {
    ZEL_OPERATION_CREATED = 0,
    ZEL_OPERATION_READY = 1,
    ZEL_OPERATION_ACTIVE = 2,
    ZEL_OPERATION_COMPLETED = 3,
    ZEL_OPERATION_RELEASED = 4
};

/* Resource states (second argument of ResourceStateChanged). */
enum {
    ZEL_RESOURCE_PREROLLING = 0,
    ZEL_RESOURCE_ACTIVATED = 1,
    ZEL_RESOURCE_UPDATED = 2,
    ZEL_RESOURCE_DEACTIVATED = 3,
    ZEL_RESOURCE_RELEASED = 4
};

/* Given with ZEL_RESOURCE_UPDATED only. Detail kinds: 0 new build index (value = the index),
 * 1 timer taken over (value 0; extra = the address of the ZelClientContext of the operation that
 * drives the timer from now on, valid during the call; the resource's own context stays that of
 * the operation that made it), 2 layer auto-advance, 3 slides on stage only, 4 markers rebuilt. */
typedef struct ZelResourceStateDetail {
    int32_t kind;
    int32_t value;
    uint64_t extra; /* a 64-bit value or a pointer, depending on the kind */
} ZelResourceStateDetail;

/* Asked of the host by the remote stage service. The host fills data (from zelDataTransferAlloc)
 * and length, or leaves both zero when it has no image. */
typedef struct ZelImageRequest {
    int32_t imageKind; /* 0 current slide, 1 next slide, 2 chord chart */
    uint8_t* data;
    int32_t length;
} ZelImageRequest;

/* A streaming controller event. */
typedef struct ZelResiEventStatus {
    int32_t event;
    int32_t value;
} ZelResiEventStatus;

/* A block of bytes with a 64-bit length (receivers use its low 32 bits). */
typedef struct ZelDataBuffer {
    uint8_t* data;
    uint64_t length;
} ZelDataBuffer;

/* Level report of one audio input. */
typedef struct ZelAudioInputStatus {
    char name[256];
    int32_t channelCount; /* at most 64 */
    double firstLevel[64];
    double secondLevel[64];
    int32_t flags[64];
} ZelAudioInputStatus;

/* Status report of one video input. */
typedef struct ZelVideoInputStatus {
    char text[256];
    int32_t first;
    int32_t second;
    char secondText[256];
} ZelVideoInputStatus;

/* Filled by the render engine bridge; their layouts are published with the bridge. */
typedef struct ZelTransportStatus ZelTransportStatus;
typedef struct ZelScreenCaptureStatus ZelScreenCaptureStatus;

/* ---------------------------------------------------------------------------------------------
 * Trigger transfer requests: what the engine asks of the host through TriggerTransfer
 *
 * Each kind has its own flat record that starts with the int32 kind; ZelTriggerTransferRequest is
 * the union of them, so the host reads `kind` first and then the member of that kind. Fields
 * marked "out" are zero when the host receives the record; the host fills them before it returns
 * (kind 20: later, through the completion function).
 * ------------------------------------------------------------------------------------------- */

enum {
    ZEL_TRANSFER_RENDER_ELEMENT_LAYER = 2,
    ZEL_TRANSFER_KIND_3 = 3,
    ZEL_TRANSFER_TRANSITION = 4,
    ZEL_TRANSFER_PROP_CUE = 5,
    ZEL_TRANSFER_MESSAGE_DATA = 6,
    ZEL_TRANSFER_STAGE_DOCUMENT = 7,
    ZEL_TRANSFER_COMPLETION_TARGET_CUE = 8,
    ZEL_TRANSFER_REMOTE_STAGE_SLIDE_DATA = 9,
    ZEL_TRANSFER_ALT_SLIDE = 10,
    ZEL_TRANSFER_CCLI_SLIDE = 11,
    ZEL_TRANSFER_KIND_13 = 13,
    ZEL_TRANSFER_PLAYLIST_CUE = 14,
    ZEL_TRANSFER_MACRO = 15,
    ZEL_TRANSFER_SEND_ACTION = 16,
    ZEL_TRANSFER_START_MONITORING_RESOURCE = 17,
    ZEL_TRANSFER_STOP_MONITORING_RESOURCE = 18,
    ZEL_TRANSFER_CLIENT_CONTEXT = 19,
    ZEL_TRANSFER_TRIGGER_DATA = 20,
    ZEL_TRANSFER_TEXT_RENDER_INFO = 21
};

struct ZelTransferRenderElementLayer;

/* Supplied by the host with the element-layer call; the element code calls it. */
typedef void (*ZelDrawFunction)(void* pixels, int32_t a, int32_t b, int32_t c, int32_t d,
                                void* context);

/* The engine's function in a kind 2 record. The host may call it zero or more times, and only
 * before its TriggerTransfer call returns. */
typedef void (*ZelElementLayerFunction)(const struct ZelTransferRenderElementLayer* request,
                                        float x, float y, int32_t width, int32_t height,
                                        ZelDrawFunction draw, int32_t count, const int32_t* values,
                                        void* drawContext);

/* Kind 2: the host takes part in drawing one layer of a slide element. */
typedef struct ZelTransferRenderElementLayer {
    int32_t kind;
    const ZelResourceInfo* layerResource;
    const ZelResourceInfo* engineResource;
    ZelUUID ownerUUID; /* all zero when the element has no owner */
    ZelUUID elementUUID;
    int32_t layer;
    int32_t value;
    const uint8_t* renderState; /* a serialized kx.data.TriggerTransferRenderState */
    int32_t renderStateLength;
    ZelElementLayerFunction elementLayer;
    void* callable; /* the engine's; passed back through elementLayer */
} ZelTransferRenderElementLayer;

/* Kind 3: a report of four values (a test pattern passes width, height, stride and the address of
 * a pixel buffer the host fills). */
typedef struct ZelTransferKind3 {
    int32_t kind;
    int32_t first;
    int32_t second;
    int32_t third;
    uint64_t value;
} ZelTransferKind3;

/* Kind 4: the transition of a layer; answer a serialized kx.data.Transition. */
typedef struct ZelTransferTransition {
    int32_t kind;
    int32_t layer;
    int32_t replyLength; /* out */
    uint8_t* reply;      /* out */
} ZelTransferTransition;

/* Kind 5: the cue of a prop. */
typedef struct ZelTransferPropCue {
    int32_t kind;
    const ZelUUID* propUUID;
    const char* propName;
    void* callerData;
    int32_t replyLength; /* out */
    uint8_t* reply;      /* out */
    uint64_t value;      /* out */
} ZelTransferPropCue;

/* Kind 6: message data for a message action; two answers. */
typedef struct ZelTransferMessageData {
    int32_t kind;
    int32_t messageTypeLength;
    const uint8_t* messageType; /* a serialized kx.data.Action.MessageType */
    int32_t firstLength;        /* out */
    uint8_t* first;             /* out */
    int32_t secondLength;       /* out */
    uint8_t* second;            /* out */
} ZelTransferMessageData;

/* Kind 7: the stage document; answer a serialized kx.data.Stage.Document. */
typedef struct ZelTransferStageDocument {
    int32_t kind;
    int32_t replyLength; /* out */
    uint8_t* reply;      /* out */
} ZelTransferStageDocument;

/* Kind 8: the cue that follows a completed operation. */
typedef struct ZelTransferCompletionTargetCue {
    int32_t kind;
    uint64_t handle;       /* for the new operations */
    int32_t cueLength;     /* out */
    uint8_t* cue;          /* out: a serialized kx.data.TriggerCue */
    uint64_t clientData;   /* out */
    int32_t optionsLength; /* out */
    uint8_t* options;      /* out: a serialized kx.data.TriggerOptions */
} ZelTransferCompletionTargetCue;

/* Kind 9: the texts a remote stage display shows for a slide. The texts the host returns become
 * the engine's. */
typedef struct ZelTransferRemoteStageSlideData {
    int32_t kind;
    const ZelResourceInfo* slide;
    char* text1;      /* out */
    char* text2;      /* out */
    char* text3;      /* out */
    uint8_t data[16]; /* out */
    char* text4;      /* out */
    char* text5;      /* out */
    char* text6;      /* out */
} ZelTransferRemoteStageSlideData;

/* Kind 10: the alternate slide of a screen; answer a serialized kx.data.Slide. */
typedef struct ZelTransferAltSlide {
    int32_t kind;
    const ZelUUID* lookUUID;
    const ZelUUID* screenUUID;
    int32_t width;
    int32_t height;
    const ZelResourceInfo* slide;
    int32_t replyLength; /* out */
    uint8_t* reply;      /* out */
} ZelTransferAltSlide;

/* Kind 11: the copyright slide; answer a serialized kx.data.Slide. */
typedef struct ZelTransferCCLISlide {
    int32_t kind;
    int32_t width;
    int32_t height;
    const ZelResourceInfo* slide;
    int32_t replyLength; /* out */
    uint8_t* reply;      /* out */
} ZelTransferCCLISlide;

/* Kind 13: a yes/no question. For a message slide the engine asks, per element, whether that
   element shows the message's text: `value` is then the address of the element's 16-byte UUID,
   valid for the call, and `text` is empty. */
typedef struct ZelTransferKind13 {
    int32_t kind;
    uint64_t value;
    const char* text;
    const ZelResourceInfo* layerResource;
    const char* stageMessage;
    int32_t answer; /* out */
} ZelTransferKind13;

/* Kind 14: the cue of a playlist item; answer a serialized kx.data.Cue. */
typedef struct ZelTransferPlaylistCue {
    int32_t kind;
    int32_t flag;
    const ZelUUID* playlistUUID;
    const char* playlistName;
    int32_t alwaysRetrigger; /* 0 or 1 */
    uint64_t handle;         /* for the new operation */
    int32_t replyLength;     /* out */
    uint8_t* reply;          /* out */
    uint64_t clientData;     /* out */
} ZelTransferPlaylistCue;

/* Kind 15: a macro; answer a serialized kx.data.MacrosDocument.Macro. */
typedef struct ZelTransferMacro {
    int32_t kind;
    void* callerData;
    const char* text;
    int32_t replyLength; /* out */
    uint8_t* reply;      /* out */
} ZelTransferMacro;

/* Kind 16: a report of an action. */
typedef struct ZelTransferSendAction {
    int32_t kind;
    int32_t actionLength;
    const uint8_t* action; /* a serialized kx.data.Action */
} ZelTransferSendAction;

/* Kinds 17 and 18: start and stop monitoring a resource of a slide element. */
typedef struct ZelTransferMonitorResource {
    int32_t kind;
    uint64_t first;
    uint64_t second;
    uint64_t third;
} ZelTransferMonitorResource;

/* Kind 19: the host's client data for a new operation; the host may change clientData. */
typedef struct ZelTransferClientContext {
    int32_t kind;
    uint64_t handle;
    double time;
    int32_t actionLength;
    const uint8_t* action; /* a serialized kx.data.Action */
    uint64_t clientData;   /* in and out */
    int32_t sourceLength;
    const uint8_t* source; /* a serialized kx.data.TriggerSource */
} ZelTransferClientContext;

/* The answer to a kind 20 request. It stays the host's; it need only be valid during the call. */
typedef struct ZelTriggerDataAnswer {
    int32_t status;      /* 0 success */
    const uint8_t* data; /* a serialized kx.data.NetworkTriggerDataItem */
    int32_t length;
    uint64_t value;
} ZelTriggerDataAnswer;

/* The engine's completion in a kind 20 record: the host calls it exactly once, on any thread. */
typedef void (*ZelTriggerDataCompletion)(const ZelTriggerDataAnswer* answer, void* context);

/* Kind 20 (AsyncTriggerTransfer only): the action or cue a linked machine names. */
typedef struct ZelTransferTriggerData {
    int32_t kind;
    ZelTriggerDataCompletion completion;
    void* completionContext;
    uint64_t handle;
    int32_t requestType;
    const uint8_t* identifier; /* a serialized kx.data.NetworkIdentifier */
    int32_t identifierLength;
} ZelTransferTriggerData;

/* Kind 21: how the host wants the text of a slide element drawn; answer a serialized
 * kx.data.SlideElementTextRenderInfo. */
typedef struct ZelTransferTextRenderInfo {
    int32_t kind;
    uint64_t first;
    const ZelUUID* elementUUID;
    uint64_t second;
    const char* stageMessage;
    float presentationRemaining;
    float announcementRemaining;
    float audioRemaining;
    int32_t presentationLooping;
    int32_t announcementLooping;
    int32_t audioLooping;
    const ZelResourceInfo* layerResource;
    const ZelResourceInfo* engineResource;
    uint8_t* reply;      /* out */
    int32_t replyLength; /* out */
} ZelTransferTextRenderInfo;

typedef union ZelTriggerTransferRequest {
    int32_t kind;
    ZelTransferRenderElementLayer renderElementLayer;
    ZelTransferKind3 kind3;
    ZelTransferTransition transition;
    ZelTransferPropCue propCue;
    ZelTransferMessageData messageData;
    ZelTransferStageDocument stageDocument;
    ZelTransferCompletionTargetCue completionTargetCue;
    ZelTransferRemoteStageSlideData remoteStageSlideData;
    ZelTransferAltSlide altSlide;
    ZelTransferCCLISlide ccliSlide;
    ZelTransferKind13 kind13;
    ZelTransferPlaylistCue playlistCue;
    ZelTransferMacro macro;
    ZelTransferSendAction sendAction;
    ZelTransferMonitorResource monitorResource;
    ZelTransferClientContext clientContext;
    ZelTransferTriggerData triggerData;
    ZelTransferTextRenderInfo textRenderInfo;
} ZelTriggerTransferRequest;

/* ---------------------------------------------------------------------------------------------
 * Host callbacks, in the order of their pairs in the create info. User data comes last, except
 * in SendDataResponse, where it comes first.
 * ------------------------------------------------------------------------------------------- */

typedef void (*ZelTriggerTransferCallback)(const ZelClientContext* context,
                                           ZelTriggerTransferRequest* request, void* userData);
typedef void (*ZelAsyncTriggerTransferCallback)(const ZelClientContext* context,
                                                ZelTriggerTransferRequest* request, void* userData);
typedef void (*ZelOperationStateChangedCallback)(const ZelClientContext* operation, int32_t event,
                                                 void* userData);
typedef void (*ZelResourceStateChangedCallback)(const ZelResourceInfo* resource, int32_t state,
                                                const ZelResourceStateDetail* detail,
                                                void* userData);
typedef void (*ZelTransportStatusChangedCallback)(const ZelResourceInfo* resource,
                                                  const ZelTransportStatus* status, void* userData);
typedef void (*ZelAudioInputStatusCallback)(const ZelAudioInputStatus* status, void* userData);
typedef void (*ZelScreenCaptureStatusChangedCallback)(const ZelScreenCaptureStatus* status,
                                                      void* userData);
typedef void (*ZelResiCallback)(const ZelResiEventStatus* status, void* userData);
/* flags is 1, 2 or 3, never 0. */
typedef void (*ZelCloseDisplayButtonCallback)(int32_t flags, void* userData);
/* A serialized kx.data.Action.CommunicationType. */
typedef void (*ZelCommunicationCallback)(const uint8_t* data, int32_t length, void* userData);
typedef void (*ZelVideoInputStatusCallback)(const ZelVideoInputStatus* status, void* userData);
/* A serialized kx.data.Action.AudioInputType. */
typedef void (*ZelAudioInputActionCallback)(const uint8_t* data, int32_t length, void* userData);
typedef void (*ZelImageRequestCallback)(ZelImageRequest* request, void* userData);
/* A serialized kx.data.SendDataResponse. */
typedef void (*ZelSendDataResponseCallback)(void* userData, const uint8_t* data, int32_t length);

/* The host's log function: level 0 information, 1 warning, 2 error. */
typedef void (*ZelLogCallback)(int32_t level, const char* text, void* userData);

/* ---------------------------------------------------------------------------------------------
 * The instance
 * ------------------------------------------------------------------------------------------- */

/* Instance kinds: 0 to 2 choose the render mode; 3 means the host supplies the render engine. */
enum { ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE = 3 };

/* What the host passes to zelCreateInstance. The engine copies it and never keeps the pointer. */
typedef struct ZelCoreInstanceCreateInfo {
    int32_t hostVersion[4]; /* most significant first */
    int32_t instanceKind;
    int32_t renderOption;          /* 1 sets the corresponding render engine option to -1 */
    int32_t renderFlag;            /* non-zero sets a boolean render engine option */
    uint8_t renderOptionBlock[16]; /* handed to the render engine unchanged */
    ZelLogCallback logCallback;    /* null: no log output */
    void* logUserData;

    ZelTriggerTransferCallback triggerTransfer;
    void* triggerTransferUserData;
    ZelAsyncTriggerTransferCallback asyncTriggerTransfer;
    void* asyncTriggerTransferUserData;
    ZelOperationStateChangedCallback operationStateChanged;
    void* operationStateChangedUserData;
    ZelResourceStateChangedCallback resourceStateChanged;
    void* resourceStateChangedUserData;
    ZelTransportStatusChangedCallback transportStatusChanged;
    void* transportStatusChangedUserData;
    ZelAudioInputStatusCallback audioInputStatus;
    void* audioInputStatusUserData;
    ZelScreenCaptureStatusChangedCallback screenCaptureStatusChanged;
    void* screenCaptureStatusChangedUserData;
    ZelResiCallback resi;
    void* resiUserData;
    ZelCloseDisplayButtonCallback closeDisplayButton;
    void* closeDisplayButtonUserData;
    ZelCommunicationCallback communication;
    void* communicationUserData;
    ZelVideoInputStatusCallback videoInputStatus;
    void* videoInputStatusUserData;
    ZelAudioInputActionCallback audioInputAction;
    void* audioInputActionUserData;
    ZelImageRequestCallback imageRequest;
    void* imageRequestUserData;
    ZelSendDataResponseCallback sendDataResponse;
    void* sendDataResponseUserData;

    void* hostRenderEngine;          /* used only with ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE */
    const uint8_t* featureFlagsData; /* a serialized kx.data.ResolvedFeatureFlags, or null */
    int32_t featureFlagsLength;
} ZelCoreInstanceCreateInfo;

/* The opaque handle of the one engine instance. */
typedef struct ZelCoreInstance_T* ZelCoreInstance;

/* Creates the engine instance and stores its handle in *instance. `options` is a NUL-terminated
 * text handed to the render engine; null means none. Returns 0, -1 for a null info or instance,
 * or the negative result of a controller that did not start (then *instance is null). */
ZEL_API ZelResult zelCreateInstance(const ZelCoreInstanceCreateInfo* info, const char* options,
                                    ZelCoreInstance* instance);

/* Stops the instance and frees it when every controller stopped cleanly. A null handle, or one
 * whose instance is already shutting down, is ignored. */
ZEL_API void zelDestroyInstance(ZelCoreInstance instance);

/* Allocates a buffer for the host to hand to the engine; the engine releases it with free().
 * Null when the memory is not available (and for a size of 0). */
ZEL_API void* zelDataTransferAlloc(uint32_t size);

/* ---------------------------------------------------------------------------------------------
 * Further exports
 *
 * The remaining engine exports (data exchange, devices and outputs, triggers, timed playback,
 * network, streaming, media) are declared in this section.
 * ------------------------------------------------------------------------------------------- */

/* Every function below shares one prologue: -1 for a null handle, -3 once the instance is
 * shutting down, then its own argument checks (-1), then one operation of a controller on the
 * calling thread. Enumeration callbacks are called synchronously, before the function returns,
 * with the host's user data last; what they receive is valid only during that call. */

/* A serialized message handed to the host; the bytes are released right after the call. */
typedef void (*ZelMessageCallback)(const uint8_t* bytes, uint32_t length, void* userData);

/* ---- Data exchange --------------------------------------------------------------------------- */

/* One serialized kx.data.SendData: an answer to a request of the engine (by its message_id), or a
 * document, setting or request for the engine. 0 handled; -1 bad or unknown payload; other
 * results as the member's handling gives them. */
ZEL_API ZelResult zelSendData(ZelCoreInstance instance, const uint8_t* data, int32_t length);

/* A serialized kx.data.QuorvaneWorkspace. 0 when it went to the trigger side with `handle` and
 * `clientData`; 2 when it was stored and only the outputs' video delays changed. */
ZEL_API ZelResult zelTriggerWorkspace(ZelCoreInstance instance, int64_t handle, const uint8_t* data,
                                      int32_t length, uint64_t clientData);

/* ---- Devices and clock sources --------------------------------------------------------------- */

/* Laid out by the render engine bridge; the first field is the int32 device kind: 0 video output,
 * 1 audio output, 2 video input, 3 audio input. */
typedef struct ZelDeviceInfo ZelDeviceInfo;
typedef void (*ZelDeviceCallback)(const ZelDeviceInfo* device, void* userData);
/* change: 0, 1 or 2 as the render engine reports it. */
typedef void (*ZelDeviceChangedCallback)(const ZelDeviceInfo* device, int32_t change,
                                         void* userData);

/* Kinds 0, 1 and 3; -1 for any other kind. */
ZEL_API ZelResult zelEnumerateDevices(ZelCoreInstance instance, int32_t kind, void* userData,
                                      ZelDeviceCallback callback);
/* 1 when the same kind, callback and user data are registered already. */
ZEL_API ZelResult zelAddDeviceChangedCallback(ZelCoreInstance instance, int32_t kind,
                                              void* userData, ZelDeviceChangedCallback callback);
/* -5 when no such entry exists. */
ZEL_API ZelResult zelRemoveDeviceChangedCallback(ZelCoreInstance instance, int32_t kind,
                                                 void* userData, ZelDeviceChangedCallback callback);
/* One serialized kx.data.ZelClockSource per clock source; -2 or -4 stop the enumeration. */
ZEL_API ZelResult zelEnumerateClockSources(ZelCoreInstance instance, void* userData,
                                           ZelMessageCallback callback);
/* A serialized kx.data.ZelClockSource. */
ZEL_API ZelResult zelSetClockSource(ZelCoreInstance instance, const uint8_t* data, int32_t length);
ZEL_API ZelResult zelAddClockSourceChangedCallback(ZelCoreInstance instance, void* first,
                                                   void* second);
ZEL_API ZelResult zelRemoveClockSourceChangedCallback(ZelCoreInstance instance, void* first,
                                                      void* second, void* third);

/* ---- Outputs, identification and render views ----------------------------------------------- */

/* Flags: 1 and 2 select groups of screens. Flags of 0 change nothing. */
ZEL_API ZelResult zelShowOutputs(ZelCoreInstance instance, int32_t flags);
ZEL_API ZelResult zelHideOutputs(ZelCoreInstance instance, int32_t flags);
/* 2 when that screen's overlay is shown already; -5 when no output has that UUID text. */
ZEL_API ZelResult zelShowIdentificationOverlay(ZelCoreInstance instance, const char* screenUUID);
/* 2 when none is shown; -5 when the shown one's output is gone. */
ZEL_API ZelResult zelHideIdentificationOverlays(ZelCoreInstance instance);
ZEL_API ZelResult zelIdentifyScreens(ZelCoreInstance instance);
ZEL_API ZelResult zelDisableScreenIdentification(ZelCoreInstance instance);
ZEL_API ZelResult zelIdentifyLook(ZelCoreInstance instance);
ZEL_API ZelResult zelDisableLookIdentification(ZelCoreInstance instance);
/* -5 when no screen has that UUID (it is kept all the same). */
ZEL_API ZelResult zelSetSidebarPreviewScreenID(ZelCoreInstance instance, const ZelUUID* screen);
/* Visible exactly when `visible` is 1. */
ZEL_API ZelResult zelSetOnScreenStatsVisible(ZelCoreInstance instance, int32_t visible);

/* Render view locations: 0 to 3; -1 and 2147483647 mean unknown and fail. Location 1 shows the
 * audience screen, 2 the stage screen, 0 and 3 the sidebar preview's screen
 * (zelSetSidebarPreviewScreenID). Returns the render view, or null (also for a null or
 * shutting-down instance). */
ZEL_API void* zelCreateRenderView(ZelCoreInstance instance, int32_t location, void* window,
                                  void* value);
ZEL_API ZelResult zelDestroyRenderView(ZelCoreInstance instance, void* view, void* first,
                                       void* second);
/* -5 without a render engine or screen; -2 when the window cannot be made. */
ZEL_API ZelResult zelCreateOutputWindow(ZelCoreInstance instance, const ZelUUID* screen);
/* -1 for an unknown location. */
ZEL_API ZelResult zelRenderPreview(ZelCoreInstance instance, int32_t location, void* first,
                                   void* second, int32_t value);
/* Writes 1 or 0 to *result; -5 without a render engine. */
ZEL_API ZelResult zelGpuMeetsMinRequirement(ZelCoreInstance instance, int32_t* result, void* first,
                                            void* second);
/* Prepares the GPU profile of that name. Nothing to prepare with the software render path. */
ZEL_API void zelInitializeGPU(const char* profileName);

/* ---- Screen capture and codecs -------------------------------------------------------------- */

/* A serialized kx.data.RecordRequest. *engineStatus receives the render engine's own code when
 * it refuses (result -1000000000), else 0. -4 bad request or stream, -5 screen not found, -10 not
 * enough disk space. */
ZEL_API ZelResult zelStartScreenCapture(ZelCoreInstance instance, const uint8_t* data,
                                        int32_t length, int32_t* engineStatus);
/* 2 when no capture of that stream runs. */
ZEL_API ZelResult zelStopScreenCapture(ZelCoreInstance instance, const ZelUUID* stream);
ZEL_API ZelResult zelStopLocalScreenCapture(ZelCoreInstance instance, const ZelUUID* stream);
/* The codecs the render engine can record with, in one call, as host codec numbers (not values of
 * kx.data.Recording.Stream.Codec): 0 H.264, 1 H.264 in software, 2 H.265, 3 H.265 in software,
 * 4 to 7 ProRes 422 Proxy, LT, 422 and HQ, 8 ProRes 4444, 9 ProRes 4444 XQ, 10 HAP, 11 HAP alpha,
 * 12 HAP Q, 13 HAP Q alpha, 14 Notch. A recording request names its codec by
 * kx.data.Recording.Stream.Codec: zelRecordingCodecOfHostCodec gives it for an offered number. */
typedef void (*ZelCodecsCallback)(const int32_t* codecs, size_t count, void* userData);
/* The kx.data.Recording.Stream.Codec value of a host codec number that ZelCodecsCallback offers
 * (CODEC_AUTOMATIC, 0, for a number outside 0 to 14). */
static inline int32_t zelRecordingCodecOfHostCodec(int32_t hostCodec) {
    /* CODEC_H264 1, CODEC_H264_SOFTWARE 14, CODEC_H265 2, CODEC_H265_SOFTWARE 15,
     * CODEC_PRORES_422_PROXY 3 to CODEC_PRORES_4444_XQ 8, CODEC_HAP 9 to CODEC_HAP_Q_ALPHA 12,
     * CODEC_NOTCH 13. */
    static const int32_t kCodecs[15] = {1, 14, 2, 15, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    return hostCodec >= 0 && hostCodec < 15 ? kCodecs[hostCodec] : 0;
}
/* -1000000000 without a render engine. */
ZEL_API ZelResult zelEnumerateAvailableCodecs(ZelCoreInstance instance, ZelCodecsCallback callback,
                                              void* userData);

/* ---- Audio and video inputs ----------------------------------------------------------------- */

/* A serialized kx.data.AudioInputSettings; a null pointer with length 0 is an empty message. */
ZEL_API ZelResult zelUpdateAudioInputs(ZelCoreInstance instance, const uint8_t* data,
                                       int32_t length);
/* 0 when the input list accepted the index, -1 otherwise (negative indexes included). */
ZEL_API ZelResult zelStartMonitoringAudioInput(ZelCoreInstance instance, int32_t index);
ZEL_API ZelResult zelStopMonitoringAudioInput(ZelCoreInstance instance, int32_t index);
ZEL_API ZelResult zelStartMonitoringVideoInputAudio(ZelCoreInstance instance, int32_t index);
ZEL_API ZelResult zelStopMonitoringVideoInputAudio(ZelCoreInstance instance, int32_t index);
ZEL_API ZelResult zelPreviewVideoInput(ZelCoreInstance instance, int32_t index);
/* A serialized kx.data.VideoInputSettings; returns after every observer saw the new inputs. Zero
 * bytes (the pointer may then be null) are the empty list: they clear the inputs. */
ZEL_API ZelResult zelUpdateVideoInputs(ZelCoreInstance instance, const uint8_t* data,
                                       int32_t length);
/* A serialized kx.data.ClearGroupsDocument; a null pointer with length 0 is an empty message. */
ZEL_API ZelResult zelUpdateClearGroups(ZelCoreInstance instance, const uint8_t* data,
                                       int32_t length);

typedef struct ZelNDIFinderSettings {
    int32_t enabled;
    uint64_t first;
    uint64_t second;
} ZelNDIFinderSettings;
ZEL_API ZelResult zelUpdateNDIFinderSettings(ZelCoreInstance instance,
                                             const ZelNDIFinderSettings* settings);

/* ---- Streaming service ---------------------------------------------------------------------- */

typedef struct ZelResiDestinationGroup {
    const char* name;
    const char* uuid;
} ZelResiDestinationGroup;
/* Laid out by the streaming controller: two texts, then the profile's numbers. */
typedef struct ZelResiEncoderProfile ZelResiEncoderProfile;
typedef void (*ZelResiDestinationGroupCallback)(const ZelResiDestinationGroup* group,
                                                void* userData);
typedef void (*ZelResiEncoderProfileCallback)(const ZelResiEncoderProfile* profile, void* userData);

ZEL_API ZelResult zelResiSetProcessLocation(ZelCoreInstance instance, const char* path);
/* The token is a secret: kept by the streaming controller, never logged. */
ZEL_API ZelResult zelResiSetAccessToken(ZelCoreInstance instance, const char* token);
/* Accepted and ignored. */
ZEL_API ZelResult zelResiSetPreserveFiles(ZelCoreInstance instance, int32_t preserve);
ZEL_API ZelResult zelResiBeginPluginRemoval(ZelCoreInstance instance);
ZEL_API ZelResult zelResiBeginUpdate(ZelCoreInstance instance);
ZEL_API ZelResult zelResiEndUpdate(ZelCoreInstance instance);
ZEL_API ZelResult zelResiRefreshDestinationGroups(ZelCoreInstance instance);
ZEL_API ZelResult zelResiAbortRemoteStream(ZelCoreInstance instance);
ZEL_API ZelResult zelResiPrepareForShutdown(ZelCoreInstance instance);
ZEL_API ZelResult zelResiAbortFileUpload(ZelCoreInstance instance);
ZEL_API ZelResult zelResiEnumerateEncoderProfiles(ZelCoreInstance instance, void* userData,
                                                  ZelResiEncoderProfileCallback callback);
ZEL_API ZelResult zelResiEnumerateDestinationGroups(ZelCoreInstance instance, void* userData,
                                                    ZelResiDestinationGroupCallback callback);

/* ---- Network and linked machines ------------------------------------------------------------ */

/* The remote client callbacks (see zelNetSetWSCallbacks). */
typedef void (*ZelWSOpenedCallback)(uint64_t clientId, void* userData, void* reserved,
                                    void** context);
/* Closed: a client went away (code 0, its context slot's value); or, when the engine drops every
 * client (the network helper went), once with clientId UINT64_MAX, code 2147483647 and a pointer
 * to 16 zero bytes as the context, valid during the call. */
typedef void (*ZelWSClosedCallback)(uint64_t clientId, int32_t code, void* userData, void* context);
/* Non-zero: the host filled `reply` (data from zelDataTransferAlloc), which the engine sends to
 * the same client and then frees. */
typedef int32_t (*ZelWSMessageCallback)(uint64_t clientId, int32_t zero, void* userData,
                                        void* handler, const ZelDataBuffer* received,
                                        ZelDataBuffer* reply);

typedef struct ZelDataOut ZelDataOut;
typedef void (*ZelLinkCallback)(void* userData, int32_t kind, ZelDataOut* data, void* context);

typedef struct ZelServiceConfig {
    uint64_t reserved; /* not read */
    const char* text;  /* the stage password; may be null */
} ZelServiceConfig;

/* Accepted and ignored (the listener follows the network configuration). */
ZEL_API ZelResult zelNetStartListener(ZelCoreInstance instance, void* reserved);
ZEL_API ZelResult zelNetWSCloseClient(ZelCoreInstance instance, uint64_t clientId);
ZEL_API ZelResult zelNetStopListener(ZelCoreInstance instance, void* first, void* second,
                                     void* third);
/* -3 when the remote stage service is not available. */
ZEL_API ZelResult zelNetSetServiceConfig(ZelCoreInstance instance, const ZelServiceConfig* config);
ZEL_API ZelResult zelNetSetWSCallbacks(ZelCoreInstance instance, void* userData,
                                       ZelWSOpenedCallback opened, ZelWSClosedCallback closed,
                                       ZelWSMessageCallback message);
/* The message's data must come from zelDataTransferAlloc. When the result is 0 the engine owns
 * it and frees it after the send; on any other result it stays the host's. */
ZEL_API ZelResult zelNetWSSendClient(ZelCoreInstance instance, uint64_t clientId,
                                     ZelDataBuffer* message);
ZEL_API ZelResult zelNetSendNetworkAPIMessage(ZelCoreInstance instance, ZelDataBuffer* message);
/* A serialized kx.data.MessageDocument for the network side. */
ZEL_API ZelResult zelNetSetNetworkMessageData(ZelCoreInstance instance, const uint8_t* data,
                                              int32_t length);
/* A serialized kx.data.ZelApiNetworkConfiguration; one that does not parse changes nothing. */
ZEL_API ZelResult zelNetSetConfigurationData(ZelCoreInstance instance, const uint8_t* data,
                                             int32_t length);
/* 1 when a callback is registered already (the first one stays). `userData` is not kept. The one
 * export with C++ linkage: its symbol is the compiler's mangled name of this declaration,
 * _Z23zelLinkRegisterCallbackP17ZelCoreInstance_TPvPFvS1_iP10ZelDataOutS1_E, not the plain name,
 * so it is declared to C++ only (a C host looks that symbol up). */
#ifdef __cplusplus
}
ZEL_EXPORT ZelResult zelLinkRegisterCallback(ZelCoreInstance instance, void* userData,
                                             ZelLinkCallback callback);
extern "C" {
#endif
/* -1 for no bytes or no registered link callback; 0 otherwise (the bytes are checked only). */
ZEL_API ZelResult zelLinkAction(ZelCoreInstance instance, const uint8_t* data, int32_t length);

/* ---- Documents ------------------------------------------------------------------------------ */

/* Types: 0 presentation, 1 template, 2 prop, 3 clock, 4 stage display, 5 playlist; -1 for any
 * other. -3 when the source cannot be opened, -4 when it has no root node. */
ZEL_API ZelResult zelMigrateDocument(ZelCoreInstance instance, const char* sourcePath,
                                     const char* destinationPath, int32_t type);

/* ---- Triggers ------------------------------------------------------------------------------- */

/* The next operation handle (counting up from 1); 0 without a trigger engine; -1 for a null or
 * shutting-down instance. */
ZEL_API int64_t zelAcquireTriggerHandle(ZelCoreInstance instance);
/* A serialized kx.data.Action and optional kx.data.TriggerOptions (null or length 0: defaults).
 * 0 queued; 2 when the action is not enabled; -1 when the action does not parse. */
ZEL_API ZelResult zelTriggerPrerollAction(ZelCoreInstance instance, uint64_t handle,
                                          const uint8_t* action, int32_t actionLength,
                                          const uint8_t* options, int32_t optionsLength,
                                          uint64_t clientData);
/* As above with a serialized kx.data.Cue. */
ZEL_API ZelResult zelTriggerPrerollCue(ZelCoreInstance instance, uint64_t handle,
                                       const uint8_t* cue, int32_t cueLength,
                                       const uint8_t* options, int32_t optionsLength,
                                       uint64_t clientData);
ZEL_API ZelResult zelTriggerActivateWithHandle(ZelCoreInstance instance, uint64_t handle);
ZEL_API ZelResult zelTriggerLogo(ZelCoreInstance instance, uint64_t handle, const uint8_t* action,
                                 int32_t length);
ZEL_API ZelResult zelTriggerTestPattern(ZelCoreInstance instance, uint64_t handle,
                                        uint64_t clientData);
/* -1 for handle 0, a null slide or an index below 1. */
ZEL_API ZelResult zelTriggerBuildIndex(ZelCoreInstance instance, uint64_t handle,
                                       const ZelUUID* slide, int32_t buildIndex);
ZEL_API ZelResult zelTriggerSlideElementUpdate(ZelCoreInstance instance, uint64_t handle,
                                               const ZelUUID* first, const ZelUUID* second);
ZEL_API ZelResult zelTriggerSlideOnStageOnlyAction(ZelCoreInstance instance, int32_t enable);
/* Layers 0 to 16; -1 for any other. */
ZEL_API ZelResult zelCancelAutoAdvance(ZelCoreInstance instance, int32_t layer);
/* A null or empty text hides the stage message. */
ZEL_API ZelResult zelSendStageMessage(ZelCoreInstance instance, const char* text);
ZEL_API ZelResult zelHideStageMessage(ZelCoreInstance instance);
/* Index 0 or 1; -1 for any other. */
ZEL_API ZelResult zelSetForegroundMediaAudioBehavior(ZelCoreInstance instance, int32_t index,
                                                     int32_t behavior);
/* New markers for a playing media: `sequenceId` is the handle of the media's operation and
 * `sequenceKind` the media's layer; only the markers of the serialized kx.data.Action's media are
 * read; zero bytes (the pointer may then be null) are an action without media: no markers. -4
 * when the action does not parse. */
ZEL_API ZelResult zelUpdateMediaPlaybackMarkers(ZelCoreInstance instance, uint64_t sequenceId,
                                                int32_t sequenceKind, const uint8_t* action,
                                                int32_t length);
/* Runs the trigger side's periodic work once, now, at the render engine's present time: what
 * its 16 ms tick runs (due operations, the update of every resource on air such as a prop's or a
 * message's automatic clear and the timers, completion checks, the stage feed, the timed playback
 * sessions), then what that work handed to the trigger loop. Returns once both ran. For a host
 * that moves the render engine's clock by hand (a software render engine on a manual clock):
 * called after each move and before the frame at that time is drawn, it puts what falls due by
 * then into that frame, on every run; the tick's own timer goes on as before. 0 done; -3 shutting
 * down; -4 from the trigger loop's own thread; -6 before the trigger loop runs, or when it did not
 * run the pass within 10 s. */
ZEL_API ZelResult zelTriggerTick(ZelCoreInstance instance);

/* Layers 0 to 16, or 17 for every layer; -1 for any other. Layer 11 is the inspector and 15
 * the video-input preview. */
ZEL_API ZelResult zelTriggerClearLayerAction(ZelCoreInstance instance, int32_t destination,
                                             int32_t layer, void* value);
ZEL_API ZelResult zelTriggerClearSlotAction(ZelCoreInstance instance, int32_t destination,
                                            int32_t layer, const ZelUUID* slot);
ZEL_API ZelResult zelTriggerClearAllAction(ZelCoreInstance instance);

/* ---- Timed playback ------------------------------------------------------------------------- */

/* A session's clock: time in seconds, state (0 stopped, 1 playing, 2 timecode error) and frame
 * rate (60 for the internal clock, the timecode rate, or the followed transport's rate value). */
typedef struct ZelTimedPlaybackStatus {
    double time;
    int32_t state;
    int32_t reserved; /* always 0 */
    double frameRate;
} ZelTimedPlaybackStatus;

/* A serialized kx.data.TimedPlayback. The session id; -1 when the bytes do not parse or the
 * instance is null; -3 while the instance shuts down. */
ZEL_API int64_t zelCreateTimedPlaybackSession(ZelCoreInstance instance, const uint8_t* data,
                                              int32_t length);
ZEL_API ZelResult zelDestroyTimedPlaybackSession(ZelCoreInstance instance, int64_t session);
/* A serialized kx.data.TimedPlayback.Update; queued jumps of one session are merged. */
ZEL_API ZelResult zelUpdateTimedPlaybackSession(ZelCoreInstance instance, int64_t session,
                                                const uint8_t* data, int32_t length);
/* All zero for a session that does not exist. */
ZEL_API ZelResult zelGetTimedPlaybackSessionStatus(ZelCoreInstance instance, int64_t session,
                                                   ZelTimedPlaybackStatus* status);

/* ---- Media, transport and render engine queries --------------------------------------------- */

/* A serialized kx.data.ControlTransport for the media of `layer`. */
ZEL_API ZelResult zelControlTransport(ZelCoreInstance instance, int32_t layer, const uint8_t* data,
                                      int32_t length);

/* A serialized kx.data.MediaMetadataRequestResponse and, when a picture was made, its pixels. */
typedef void (*ZelMediaMetadataCallback)(const uint8_t* response, uint32_t length,
                                         const void* bitmap, void* userData);
/* A serialized kx.data.MediaMetadataRequestInfo. -6 render engine not ready, -7 media not
 * openable, -2 out of memory, -4 reply not serializable. */
ZEL_API ZelResult zelGetMediaMetadata(ZelCoreInstance instance, const uint8_t* data, int32_t length,
                                      int32_t releaseFlag, int32_t useMediaRotation, void* userData,
                                      ZelMediaMetadataCallback callback);

typedef void (*ZelSnapshotCallback)(const void* pixels, uint32_t width, uint32_t height,
                                    void* userData);
/* Source 1 the inspector's media, 3 the video-input preview; -1 for any other; -4 when the source
 * shows nothing; -6 when the render engine is not ready. `crop` holds four floats or is null. */
ZEL_API ZelResult zelGetPreviewSnapshot(ZelCoreInstance instance, int32_t source, int32_t width,
                                        int32_t height, const float* crop, int32_t rotation,
                                        void* userData, ZelSnapshotCallback callback);

typedef struct ZelNDIMode {
    int32_t width;
    int32_t height;
    int32_t rate;
    int32_t interlaced; /* 0 or 1 */
    char name[64];
} ZelNDIMode;
typedef void (*ZelNDIModeCallback)(const ZelNDIMode* mode, void* userData);
ZEL_API ZelResult zelEnumerateAvailableNDIModes(ZelCoreInstance instance, void* userData,
                                                ZelNDIModeCallback callback);
/* One serialized kx.data.Transition / kx.data.Effect per item; -2 or -4 stop the enumeration. */
ZEL_API ZelResult zelEnumerateAvailableTransitions(ZelCoreInstance instance, void* userData,
                                                   ZelMessageCallback callback);
ZEL_API ZelResult zelEnumerateAvailableEffects(ZelCoreInstance instance, void* userData,
                                               ZelMessageCallback callback);

/* One picture of a transition preview: 4 bytes per pixel, width × height pixels. */
typedef struct ZelTransitionSourceImage {
    int32_t format; /* not read */
    int32_t width;
    int32_t height;
    const void* pixels;
} ZelTransitionSourceImage;
typedef void (*ZelTransitionImagesCallback)(const void* pixels, uint32_t byteCount, void* userData);
/* A serialized kx.data.Transition between two pictures of the same size. The callback receives
 * a × b × c × 4 bytes; -1 when that size is negative or does not fit in 32 bits, when a picture
 * is missing or when their sizes differ; -1000000000 when nothing was rendered. */
ZEL_API ZelResult zelGenerateTransitionImages(ZelCoreInstance instance, const uint8_t* data,
                                              int32_t length, const ZelTransitionSourceImage* from,
                                              const ZelTransitionSourceImage* to, int32_t a,
                                              int32_t b, int32_t c, void* userData,
                                              ZelTransitionImagesCallback callback);
/* A serialized kx.data.Action whose media goes to the inspector. -4 unparsable; -1 not a media
 * action with media; -7 media location not resolvable; -1000000000 the media cannot be shown. */
ZEL_API ZelResult zelInspectAction(ZelCoreInstance instance, const uint8_t* data, int32_t length);
/* A serialized kx.data.TestPatternState drawn into `target` (width × height pixels). -3 when the
 * render factory is not available; -4 when the pattern cannot be prepared. */
ZEL_API ZelResult zelRenderTestPatternPreview(ZelCoreInstance instance, const uint8_t* data,
                                              int32_t length, void* target, int32_t width,
                                              int32_t height);

/* Writes a symbolised stack trace of the thread that `context` (the ucontext_t an SA_SIGINFO
 * signal handler receives) was taken from into `buffer` of `length` characters, one frame per
 * line, always terminated. Stops the trigger watchdog first: the walk can take long enough to look
 * like a hang. Returns non-zero when the walk ran, 0 for a null context or buffer. */
ZEL_API int32_t zelStackWalkWin(const void* context, char* buffer, int32_t length);

#ifdef __cplusplus
}
#endif

/* Sizes hosts rely on. */
#ifdef __cplusplus
#define ZEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
ZEL_STATIC_ASSERT(sizeof(ZelClientContext) == 48, "ZelClientContext is 48 bytes");
ZEL_STATIC_ASSERT(sizeof(ZelResourceInfo) == 88, "ZelResourceInfo is 88 bytes");
ZEL_STATIC_ASSERT(sizeof(ZelResourceStateDetail) == 16, "ZelResourceStateDetail is 16 bytes");
ZEL_STATIC_ASSERT(sizeof(ZelImageRequest) == 24, "ZelImageRequest is 24 bytes");
ZEL_STATIC_ASSERT(sizeof(ZelResiEventStatus) == 8, "ZelResiEventStatus is 8 bytes");
ZEL_STATIC_ASSERT(sizeof(ZelDataBuffer) == 16, "ZelDataBuffer is 16 bytes");
ZEL_STATIC_ASSERT(sizeof(ZelTriggerDataAnswer) == 32, "ZelTriggerDataAnswer is 32 bytes");
ZEL_STATIC_ASSERT(sizeof(ZelTransferCompletionTargetCue) == 56, "kind 8 record is 56 bytes");
ZEL_STATIC_ASSERT(offsetof(ZelTransferCompletionTargetCue, options) == 48, "kind 8 layout");
ZEL_STATIC_ASSERT(sizeof(ZelTransferAltSlide) == 56, "kind 10 record is 56 bytes");
ZEL_STATIC_ASSERT(offsetof(ZelTransferAltSlide, replyLength) == 40, "kind 10 layout");
ZEL_STATIC_ASSERT(sizeof(ZelTransferCCLISlide) == 40, "kind 11 record is 40 bytes");
ZEL_STATIC_ASSERT(offsetof(ZelTransferCCLISlide, slide) == 16, "kind 11 layout");
ZEL_STATIC_ASSERT(offsetof(ZelCoreInstanceCreateInfo, logCallback) == 48, "create info layout");
ZEL_STATIC_ASSERT(offsetof(ZelCoreInstanceCreateInfo, hostRenderEngine) == 288,
                  "create info layout");
ZEL_STATIC_ASSERT(sizeof(ZelCoreInstanceCreateInfo) == 312, "create info is 312 bytes");
#undef ZEL_STATIC_ASSERT

#endif /* ZELCORE_ZELCORE_H */
