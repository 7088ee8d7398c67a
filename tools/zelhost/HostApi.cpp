// The front of zelhost's API answers: the ids every area names items by, the calls the host
// hands in, and Answer, which takes a request apart, has the area's file answer it under the lock
// and then does what the answer left for the engine once the lock is let go.
#include "HostApi.h"

#include <zelApi.pb.h>
#include <zelApiV1.pb.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <random>

#include "HostApiAnswer.h"
#include "HostApiDocuments.h"
#include "ReplaceUnderLock.h"

namespace zelhost {

bool SameUUID(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::optional<size_t> IdIndex(const std::string& id) {
    if (id.empty() || id.size() >= 9 ||
        !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoul(id);
}

std::string NewUUID() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    uint64_t high = 0;
    uint64_t low = 0;
    {
        std::lock_guard lock(mutex);
        high = generator();
        low = generator();
    }
    high = (high & ~0xF000ull) | 0x4000ull;
    low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                  static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 48),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

HostApi::HostApi() : documents_(std::make_unique<Documents>()) {}

HostApi::~HostApi() {
    // A preroll still waiting for the engine uses this object until it is answered.
    StopPrerolls({});
}

void HostApi::SetDataSender(SendDataFn send) {
    ReplaceUnderLock(mutex_, sendData_, std::move(send));
}

void HostApi::SetLinkAnswer(LinkAnswerFn answer) {
    std::lock_guard lock(mutex_);
    linkAnswer_ = std::move(answer);
}

void HostApi::SetEngine(ZelCoreInstance instance, ClearLayerFn clearLayer) {
    std::lock_guard lock(mutex_);
    instance_ = instance;
    clearLayer_ = clearLayer;
}

void HostApi::SetAutoAdvanceCancel(CancelAutoAdvanceFn cancel) {
    std::lock_guard lock(mutex_);
    cancelAutoAdvance_ = cancel;
}

void HostApi::SetCueTrigger(TriggerCueFn trigger) {
    ReplaceUnderLock(mutex_, triggerCue_, std::move(trigger));
}

void HostApi::SetOutputSwitch(OutputSwitchFn outputSwitch) {
    ReplaceUnderLock(mutex_, outputSwitch_, std::move(outputSwitch));
}

void HostApi::SetBuildTrigger(BuildTriggerFn trigger) {
    ReplaceUnderLock(mutex_, buildTrigger_, std::move(trigger));
}

std::optional<HostApi::ServerState> HostApi::WaitForServerState(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    serverStateChanged_.wait_for(lock, limit, [this] { return serverState_.has_value(); });
    return serverState_;
}

std::string HostApi::Answer(std::string_view in) {
    kd::ZelApiIn envelope;
    if (in.size() > static_cast<size_t>(INT32_MAX) ||
        !envelope.ParseFromArray(in.data(), static_cast<int>(in.size()))) {
        return {};
    }
    if (envelope.has_handler_in() && envelope.handler_in().has_server_state()) {
        const auto& state = envelope.handler_in().server_state();
        {
            std::lock_guard lock(mutex_);
            serverState_ = ServerState{state.success(), state.port()};
        }
        serverStateChanged_.notify_all();
        return {};
    }
    if (!envelope.has_network_api_v1() || !envelope.network_api_v1().has_action()) {
        return {};
    }
    const Action& request = envelope.network_api_v1().action();
    kd::ZelApiOut out;
    Action* reply = out.mutable_network_api_v1()->mutable_action();
    // An answer carries the response alone (and the update path of a stream), as the engine's.
    if (request.has_update_identifier()) {
        reply->set_update_identifier(request.update_identifier());
    }
    // What goes to the engine (or to the host's calls) waits until the lock is let go: the
    // engine may call back.
    Pending pending;
    bool pictured = false;
    {
        std::lock_guard lock(mutex_);
        Edit edit;
        pictured = AnswerPicture(request, reply, &pending.picture);
        if (pictured && pending.picture.fill != nullptr) {
            pending.makePicture = pictureMaker_;
            pending.makeMediaPicture = mediaPictureMaker_;
        }
        const bool edited = !pictured && AnswerEdit(request, reply, &edit);
        if (edited) {
            std::string what;
            if (edit.document != 0) {
                std::string bytes = DocumentMessage(edit.document, &what);
                pending.editSends.emplace_back(std::move(bytes), what);
                RefreshNamed();
            }
            if (!edit.extra.empty()) {
                pending.editSends.emplace_back(std::move(edit.extra), std::move(edit.extraWhat));
            }
            if (!edit.cue.empty()) {
                pending.editSends.emplace_back(std::move(edit.cue), std::move(edit.cueWhat));
            }
            pending.send = sendData_;
        }
        switch (edited || pictured ? Action::REQUEST_NOT_SET : request.Request_case()) {
            case Action::REQUEST_NOT_SET:
                if (!edited && !pictured) {
                    SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
                }
                break;
            case Action::kStatusRequest:
                AnswerStatus(request, reply, &pending);
                break;
            case Action::kClearingRequest:
                AnswerClearing(request, reply, &pending);
                break;
            case Action::kTransportRequest:
                AnswerTransport(request, reply, &pending);
                break;
            case Action::kThemeRequest:
                // The show carries no themes.
                if (request.theme_request().has_get_all()) {
                    reply->mutable_theme_response()->mutable_get_all();
                } else {
                    SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                }
                break;
            case Action::kLibraryRequest:
                AnswerLibrary(request, reply, &pending);
                break;
            case Action::kGroupsRequest:
                AnswerGroups(request, reply, &pending);
                break;
            case Action::kPlaylistRequest:
                AnswerPlaylist(request, reply, &pending.firePresentation, &pending.fireItemCue);
                pending.fireIndex = 0;
                break;
            case Action::kPresentationRequest:
                AnswerPresentation(request, reply, &pending);
                break;
            case Action::kTriggerRequest:
                AnswerTrigger(request, reply, &pending);
                break;
            case Action::kLooksRequest:
                AnswerLookTrigger(request, reply, &pending);
                break;
            case Action::kMessageRequest:
                AnswerMessageTrigger(request, reply, &pending);
                break;
            case Action::kMacroRequest:
                AnswerMacroTrigger(request, reply, &pending);
                break;
            case Action::kMasksRequest:
            case Action::kMediaRequest:
            case Action::kAudioRequest:
            case Action::kVideoInputsRequest:
                // What the engine leaves to its host of these areas beside the pictures
                // (AnswerPicture) are video inputs, which a headless host has none of.
                SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                break;
            case Action::kAnnouncementRequest:
                // The show's presentations all play on the presentation layer: there is no
                // announcement presentation to step through or trigger.
                SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                break;
            case Action::kLinkRequest:
                pending.linkAnswer = linkAnswer_;
                break;
            case Action::kPrerollRequest:
                AnswerPreroll(request, reply, &pending);
                break;
            case Action::kCaptureRequest:
                AnswerCapture(request, reply, &pending.captureJob);
                break;
            case Action::kMiscellaneousRequest:
                // Finding the mouse shows where the pointer is on the operator's screens: a
                // headless host has neither.
                SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
                break;
            default:
                // Any area the engine left to the host that this one does not know.
                NotServed(reply);
                break;
        }
        if (pending.firePresentation < presentations_.size()) {
            if (pending.fireItemCue < itemCues_.size()) {
                // An item of a playlist written as cue files: the item's own file, in its key.
                const ItemCueFile& item = itemCues_[pending.fireItemCue];
                pending.fireFile = item.file;
                pending.fireIndex = item.index < presentations_[item.presentation].cues.size()
                                        ? item.index
                                        : 0;
            } else {
                pending.fireFile = FireFileLocked(pending.firePresentation, pending.fireIndex,
                                                  !pending.fromLibrary);
            }
            pending.trigger = triggerCue_;
            pending.prerollCue = prerollCue_;
            pending.prerollWait = prerollWait_;
        }
    }
    if (pending.picture.fill != nullptr) {
        DrawPicture(pending, reply);
    }
    if (!pictured) {
        otherAnswers_.fetch_add(1, std::memory_order_relaxed);
    }
    if (pending.preroll) {
        // Answered once the engine prepared the cue (or gave up): the client's answer is this
        // thread's return, so the engine's next request waits behind it meanwhile.
        return RunPreroll(
            PrerollJob{pending.fireFile, pending.firePresentation, pending.fireIndex,
                       pending.prerollId, pending.prerollKept, std::chrono::steady_clock::now(),
                       std::move(pending.prerollCue), std::move(pending.prerollWait)});
    }
    FinishAnswer(request, pending, reply);
    return out.SerializeAsString();
}

void HostApi::FinishAnswer(const Action& request, const Pending& pending, Action* reply) {
    if (!pending.fireFile.empty()) {
        const uint64_t fired = pending.trigger ? pending.trigger(pending.fireFile) : 0;
        if (fired == 0) {
            NotServed(reply);
        } else {
            std::lock_guard lock(mutex_);
            Fired(pending.firePresentation, pending.fireIndex, fired);
        }
    }
    const auto& build = pending.build;
    if (build.handle != 0) {
        if (!pending.playBuild || !pending.playBuild(build.handle, build.slide, build.index)) {
            reply->clear_trigger_response();
            reply->clear_presentation_response();
            NotServed(reply);
        } else {
            BuildPlayed(build.handle, build.index);
        }
    }
    const SendDataFn& send = pending.send;
    for (const auto& [bytes, what] : pending.editSends) {
        if (!send || !send(bytes, what)) {
            // The edit stays in the host's copy; the engine refused it.
            reply->clear_Response();
            NotServed(reply);
            break;
        }
    }
    if (!pending.sendBytes.empty() && (!send || !send(pending.sendBytes, pending.sendWhat))) {
        reply->clear_looks_response();
        reply->clear_message_response();
        reply->clear_macro_response();
        NotServed(reply);
    } else if (!pending.appliedLook.empty()) {
        std::lock_guard lock(mutex_);
        liveLook_ = pending.appliedLook;
    }
    if (pending.switchFlags != 0) {
        // The screens are what the engine shows: the switch is on or off as the engine took it.
        if (!pending.outputSwitch || !pending.outputSwitch(pending.switchFlags, pending.switchOn)) {
            NotServed(reply);
        } else {
            std::lock_guard lock(mutex_);
            (pending.switchFlags == 1 ? audienceScreens_ : stageScreens_) = pending.switchOn;
        }
    }
    ActivatePrerolled(pending, reply);
    RunCapture(pending.captureJob, reply);
    if (request.has_link_request()) {
        // Adding or removing a member is the helper's business with the other machines: the
        // answer says the helper was asked.
        const int error = pending.linkAnswer ? pending.linkAnswer(request.link_request(),
                                                                  reply->mutable_link_response())
                                             : kd::API_v1_Error_Response::INTERNAL_ERROR;
        if (error != kLinkAnswered) {
            reply->clear_link_response();
            SetError(reply, static_cast<kd::API_v1_Error_Response::API_v1_Error_Type>(error));
        }
    }
    if (!pending.cancelAutoAdvanceLayers.empty() && pending.cancelAutoAdvance != nullptr) {
        ZelResult result = 0;
        for (const int32_t layer : pending.cancelAutoAdvanceLayers) {
            result = std::min(result, pending.cancelAutoAdvance(pending.instance, layer));
        }
        if (result < 0) {
            reply->clear_transport_response();
            NotServed(reply);
        }
    }
    if (pending.updateClearGroups && !pending.updateClearGroups(pending.clearGroups)) {
        // The edit stays in the host's copy; the engine refused the groups.
        reply->clear_clearing_response();
        NotServed(reply);
    }
    if (!pending.clearLayers.empty() && pending.clear != nullptr) {
        ZelResult result = 0;
        for (const int32_t layer : pending.clearLayers) {
            result = std::min(result, pending.clear(pending.instance, 0, layer, nullptr));
        }
        if (result < 0) {
            reply->clear_clearing_response();
            NotServed(reply);
        } else if (!reply->clearing_response().has_trigger_group()) {
            reply->mutable_clearing_response()->mutable_clear_layer();
        }
    }
}

}  // namespace zelhost
