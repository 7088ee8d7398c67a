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
    ZelUUID cueUUID;    /* all zero when the operation comes from no cue */
    ZelUUID actionUUID; /* all zero when the operation comes from no single action */
    uint64_t clientData; /* chosen by the host; 0 when none */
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
    int32_t contentKind; /* ZEL_CONTENT_* */
    int32_t layer;       /* a layer index */
    ZelUUID itemUUID;    /* the slot key of the resource; all zero for audience looks */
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
 * 1 timer taken over, 2 layer auto-advance, 3 slides on stage only, 4 markers rebuilt. */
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
    char* text1; /* out */
    char* text2; /* out */
    char* text3; /* out */
    uint8_t data[16]; /* out */
    char* text4; /* out */
    char* text5; /* out */
    char* text6; /* out */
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

/* Kind 13: a yes/no question. */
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
    int32_t status; /* 0 success */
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
                                                ZelTriggerTransferRequest* request,
                                                void* userData);
typedef void (*ZelOperationStateChangedCallback)(const ZelClientContext* operation, int32_t event,
                                                 void* userData);
typedef void (*ZelResourceStateChangedCallback)(const ZelResourceInfo* resource, int32_t state,
                                                const ZelResourceStateDetail* detail,
                                                void* userData);
typedef void (*ZelTransportStatusChangedCallback)(const ZelResourceInfo* resource,
                                                  const ZelTransportStatus* status,
                                                  void* userData);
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
    int32_t renderOption; /* 1 sets the corresponding render engine option to -1 */
    int32_t renderFlag;   /* non-zero sets a boolean render engine option */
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

    void* hostRenderEngine; /* used only with ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE */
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

/* (further export declarations go here) */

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
