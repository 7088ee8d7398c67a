// The callbacks zelhost gives the engine at creation: each prints what it receives, and the few
// a host must act on are answered from the loaded show or passed to the host's API state.
#include "InstanceCallbacks.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "CueWatch.h"
#include "EngineThumbnails.h"
#include "HostAnswers.h"
#include "HostApi.h"
#include "HostCommon.h"
#include "HostMessages.h"
#include "OnScreenWatch.h"
#include "OperationEvents.h"

namespace zelhost {

namespace {

const char* LevelName(int32_t level) {
    switch (level) {
        case 0:
            return "info";
        case 1:
            return "warning";
        case 2:
            return "error";
        default:
            return "log";
    }
}

void OnLog(int32_t level, const char* text, void*) {
    Print("  [%s] %s\n", LevelName(level), text != nullptr ? text : "");
}

void OnTriggerTransfer(const ZelClientContext* context, ZelTriggerTransferRequest* request, void*) {
    // zelhost holds no documents: it answers only what HostAnswers knows (a screen test pattern
    // it draws, the show's message template and stage document) and the stage texts of a slide;
    // every other answer field stays empty.
    // A remote stage display's texts of a slide come from the show's cues, as the API's slide
    // status does.
    // The cue that follows a completed one (its completion target) comes from the show's
    // presentations as well.
    bool answered = false;
    if (request != nullptr && request->kind == ZEL_TRANSFER_REMOTE_STAGE_SLIDE_DATA) {
        answered = g_hostApi.RemoteStageSlideData(&request->remoteStageSlideData, g_transferAlloc);
    } else if (request != nullptr && request->kind == ZEL_TRANSFER_COMPLETION_TARGET_CUE) {
        answered =
            context != nullptr &&
            g_hostApi.CompletionTarget(*context, &request->completionTargetCue, g_transferAlloc);
        if (answered) {
            // The target's slides answer its screens from now on, as a fired cue file's do.
            const auto& target = request->completionTargetCue;
            zelhost::HostAnswers::Instance().NoteCueSent(
                std::string_view(reinterpret_cast<const char*>(target.cue),
                                 static_cast<size_t>(target.cueLength)),
                /*triggerCue=*/true);
        }
    } else {
        answered = zelhost::HostAnswers::Instance().Answer(request);
    }
    Print("  TriggerTransfer kind %d (handle %llu)%s\n", request->kind,
          context ? static_cast<unsigned long long>(context->triggerHandle) : 0ULL,
          answered ? " answered" : "");
}

void OnAsyncTriggerTransfer(const ZelClientContext*, ZelTriggerTransferRequest* request, void*) {
    if (request->kind != ZEL_TRANSFER_TRIGGER_DATA || !request->triggerData.completion) {
        Print("  AsyncTriggerTransfer kind %d (not answered)\n", request->kind);
        return;
    }
    // A linked machine named an item: the same cue of this host's copy of the show, if it has it.
    const auto& asked = request->triggerData;
    std::string item;
    const bool found =
        asked.identifier != nullptr && asked.identifierLength > 0 &&
        g_hostApi.TriggerData(asked.requestType,
                              std::string_view(reinterpret_cast<const char*>(asked.identifier),
                                               static_cast<size_t>(asked.identifierLength)),
                              &item) &&
        item.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
    ZelTriggerDataAnswer answer{};
    answer.status = found ? 0 : 1;
    answer.data = found ? reinterpret_cast<const uint8_t*>(item.data()) : nullptr;
    answer.length = found ? static_cast<int32_t>(item.size()) : 0;
    Print("  AsyncTriggerTransfer kind %d request type %d %s\n", request->kind, asked.requestType,
          found ? "answered from the show" : "not in the show");
    asked.completion(&answer, asked.completionContext);
}

void OnOperationStateChanged(const ZelClientContext* operation, int32_t event, void*) {
    Print("  OperationStateChanged handle %llu event %d\n",
          operation ? static_cast<unsigned long long>(operation->triggerHandle) : 0ULL, event);
    if (operation != nullptr) {
        // Marked before the runner hears of it: the runner's activation follows the ready mark.
        const std::shared_ptr<zelhost::OnScreenWatch> watch = CurrentWatch();
        if (watch && event == zelhost::OperationEvents::kReady) {
            watch->Mark(operation->triggerHandle, zelhost::OnScreenWatch::Stage::kPrerolled);
        }
        zelhost::OperationEvents::Instance().Report(operation->triggerHandle, event);
        if (watch && event == ZEL_OPERATION_ACTIVE) {
            watch->Executed(operation->triggerHandle);
        }
    }
}

void OnResourceStateChanged(const ZelResourceInfo* resource, int32_t state,
                            const ZelResourceStateDetail* detail, void*) {
    // The handle is that of the operation that made the resource. A timer taken over by another
    // operation names that one in its detail (kind 1): the identity is read during the call.
    std::string described;
    if (detail != nullptr) {
        described = " detail " + std::to_string(detail->kind) + " " + std::to_string(detail->value);
        if (detail->kind == 1 && detail->extra != 0) {
            const auto* by = reinterpret_cast<const ZelClientContext*>(detail->extra);
            described += " by handle " + std::to_string(by->triggerHandle);
        }
    }
    Print("  ResourceStateChanged kind %d layer %d state %d handle %llu%s\n",
          resource ? resource->contentKind : -1, resource ? resource->layer : -1, state,
          resource ? static_cast<unsigned long long>(resource->context.triggerHandle) : 0ULL,
          described.c_str());
    if (resource != nullptr) {
        // What is on air, for the network API's status of the layers and of the slide.
        g_hostApi.ResourceState(resource->layer,
                                zelhost::UUIDText(resource->resourceUUID) + "/" +
                                    zelhost::UUIDText(resource->itemUUID) + "/" +
                                    std::to_string(resource->context.triggerHandle),
                                zelhost::UUIDText(resource->context.cueUUID), state);
        // The slide on air and the build it shows, for "next" (a script's or a client's).
        g_hostApi.SlideResource(*resource, state, detail);
    }
}

void OnTransportStatusChanged(const ZelResourceInfo*, const ZelTransportStatus*, void*) {
    Print("  TransportStatusChanged\n");
}

void OnAudioInputStatus(const ZelAudioInputStatus* status, void*) {
    Print("  AudioInputStatus %d channel(s)\n", status ? status->channelCount : 0);
}

// The start of the record the engine reports a capture with, as the engine lays it out: the
// capture's stream UUID, its status (0 stopped, 1 active, 2 caution, 3 error), the engine's own
// code and the disk level (0 enough, 1 low, 2 exhausted).
struct CaptureStatusHead {
    ZelUUID stream;
    int32_t status;
    int32_t engineCode;
    int32_t diskLevel;
};

void OnScreenCaptureStatusChanged(const ZelScreenCaptureStatus* status, void*) {
    if (status == nullptr) {
        return;
    }
    const auto* head = reinterpret_cast<const CaptureStatusHead*>(status);
    // A capture a client started follows what the engine says of it (one it ended itself).
    g_hostApi.CaptureReported(zelhost::UUIDText(head->stream), head->status, head->diskLevel);
    if (head->status == 0 || head->status == 3) {
        Print("  ScreenCaptureStatusChanged %s status %d disk %d\n",
              zelhost::UUIDText(head->stream).c_str(), head->status, head->diskLevel);
    }
}

void OnResi(const ZelResiEventStatus* status, void*) {
    Print("  Resi event %d value %d\n", status ? status->event : -1, status ? status->value : 0);
}

void OnCloseDisplayButton(int32_t flags, void*) {
    Print("  CloseDisplayButton flags %d\n", flags);
}

void OnCommunication(const uint8_t*, int32_t length, void*) {
    Print("  Communication %d byte(s)\n", length);
}

void OnVideoInputStatus(const ZelVideoInputStatus*, void*) {
    Print("  VideoInputStatus\n");
}

void OnAudioInputAction(const uint8_t*, int32_t length, void*) {
    Print("  AudioInputAction %d byte(s)\n", length);
}

void OnImageRequest(ZelImageRequest* request, void*) {
    Print("  ImageRequest kind %d (no image)\n", request ? request->imageKind : -1);
}

// Where a request for a web sign-in is answered (SetWebSignIn).
struct WebSignIn {
    std::mutex mutex;
    ZelCoreInstance instance = nullptr;
    SendDataFn sendData = nullptr;
    std::string token;
};

WebSignIn& SignIn() {
    static WebSignIn signIn;
    return signIn;
}

// Answers the engine's request for a web sign-in at once: the planning service's with the token
// of zelhost's setting (without one: none, and the service's reads then fail at once rather than
// after the engine's wait), a web page's with nothing (a headless host keeps no browser cookies).
bool AnswerWebSignIn(std::string_view response) {
    int32_t id = 0;
    std::string link;
    if (!WebSignInAsked(response, &id, &link)) {
        return false;
    }
    ZelCoreInstance instance = nullptr;
    SendDataFn sendData = nullptr;
    std::string token;
    {
        std::lock_guard lock(SignIn().mutex);
        instance = SignIn().instance;
        sendData = SignIn().sendData;
        token = SignIn().token;
    }
    const char* origin = std::getenv("ZEL_PCO_WEB_ORIGIN");
    const bool planning = origin != nullptr && *origin != '\0' && link == origin;
    if (!planning) {
        token.clear();
    }
    if (instance == nullptr || sendData == nullptr) {
        Print("  SendDataResponse: a web sign-in asked (request %d), not answered: no engine\n", id);
        return true;
    }
    const std::string answer = WebSignInAnswer(id, token);
    const ZelResult result = sendData(instance, reinterpret_cast<const uint8_t*>(answer.data()),
                                      static_cast<int32_t>(answer.size()));
    // Neither the token nor the address goes to the log: they belong to a sign-in.
    Print("  SendDataResponse: %s sign-in asked (request %d): answered %s -> %d (%s)\n",
          planning ? "the planning service's" : "a web page's", id,
          !token.empty() ? "with the token of --planning-token-file"
          : planning     ? "without a token (no --planning-token-file)"
                         : "with no token and no cookies",
          result, ResultName(result));
    return true;
}

// Responses are serialized kx.data.SendDataResponse messages; zelhost carries no schema, so it
// shows their size and the readable text they contain (error texts among them).
void OnSendDataResponse(void*, const uint8_t* data, int32_t length) {
    if (data != nullptr && length > 0 &&
        AnswerWebSignIn(
            std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length)))) {
        return;
    }
    // A slide preview's request for a media picture is answered on a thread of its own.
    if (const std::shared_ptr<EngineThumbnails> thumbnails = CurrentEngineThumbnails();
        thumbnails && data != nullptr && length > 0 &&
        thumbnails->Take(
            std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length)))) {
        Print("  SendDataResponse %d byte(s): a media picture asked\n", length);
        return;
    }
    std::string text;
    for (int32_t i = 0; data != nullptr && i < length; ++i) {
        const char c = static_cast<char>(data[i]);
        text += (c >= 0x20 && c < 0x7f) ? c : ' ';
    }
    text.erase(0, text.find_first_not_of(' '));
    Print("  SendDataResponse %d byte(s): %s\n", length, text.c_str());
    // A focus the engine asks for (a client's focus route) is taken and handed back, as a host's
    // library view takes it.
    if (data != nullptr && length > 0) {
        g_hostApi.FocusRequested(
            std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
    }
}

}  // namespace

void SetWebSignIn(ZelCoreInstance instance, SendDataFn sendData, std::string token) {
    std::lock_guard lock(SignIn().mutex);
    SignIn().instance = instance;
    SignIn().sendData = sendData;
    SignIn().token = std::move(token);
}

ZelCoreInstanceCreateInfo MakeCreateInfo() {
    ZelCoreInstanceCreateInfo info{};
    info.hostVersion[0] = 7;
    info.instanceKind = 0;
    info.logCallback = &OnLog;
    info.triggerTransfer = &OnTriggerTransfer;
    info.asyncTriggerTransfer = &OnAsyncTriggerTransfer;
    info.operationStateChanged = &OnOperationStateChanged;
    info.resourceStateChanged = &OnResourceStateChanged;
    info.transportStatusChanged = &OnTransportStatusChanged;
    info.audioInputStatus = &OnAudioInputStatus;
    info.screenCaptureStatusChanged = &OnScreenCaptureStatusChanged;
    info.resi = &OnResi;
    info.closeDisplayButton = &OnCloseDisplayButton;
    info.communication = &OnCommunication;
    info.videoInputStatus = &OnVideoInputStatus;
    info.audioInputAction = &OnAudioInputAction;
    info.imageRequest = &OnImageRequest;
    info.sendDataResponse = &OnSendDataResponse;
    return info;
}
}  // namespace zelhost
