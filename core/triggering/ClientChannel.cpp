/*
 * Carries the engine's questions and notices to the host through one C callback. A typical method
 * fills the part of a ZelTriggerTransferRequest that belongs to its kind, calls Transfer, and
 * reads the host's answer from the same record once the call returns. Messages travel as
 * serialized protobuf bytes, and reply buffers left by the host are parsed and freed here by
 * TakeAnswer. RequestTriggerData differs: its answer comes through CompleteTriggerData, which owns
 * a heap record until then. The methods share the client context, the clock and two resource
 * records taken from the engine at construction.
 */
#include "core/triggering/ClientChannel.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "action.pb.h"
#include "core/contenturl/DocumentUrl.h"
#include "core/engine/EngineStores.h"
#include "core/engine/HostCallbacks.h"
#include "core/engine/RenderStateSnapshot.h"
#include "base/logging/SendErrorToHost.h"
#include "core/triggering/ITriggerEngine.h"
#include "cue.pb.h"
#include "effects.pb.h"
#include "macros.pb.h"
#include "messages.pb.h"
#include "slide.pb.h"
#include "stage.pb.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

// The bytes of a serialized message, sized for the int32 lengths of the C records.
struct Serialized {
    // Data() points into this string, so a Serialized must stay alive until the host call that
    // uses it has returned. That is why callers keep it in a named local.
    std::string bytes;
    bool ok = false;

    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(bytes.data()); }
    int32_t Length() const { return static_cast<int32_t>(bytes.size()); }
};

// Fails when protobuf cannot serialize or when the size does not fit an int32: 2147483647 bytes
// still pass, one more would turn negative in Length(). The bytes are cleared on failure, so a
// caller that does not look at ok passes a length of 0.
Serialized Serialize(const google::protobuf::MessageLite& message) {
    Serialized out;
    out.ok = message.SerializeToString(&out.bytes) &&
             out.bytes.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (!out.ok) {
        out.bytes.clear();
    }
    return out;
}

// Reads one answer buffer of the host and releases it. Empty when the host left no answer;
// otherwise whether it parsed into `into` (which may be null when only the release matters).
// A buffer with a length of 0 or less is still the engine's and is released unread.
std::optional<bool> TakeAnswer(uint8_t*& data, int32_t length,
                               google::protobuf::MessageLite* into) {
    if (data == nullptr) {
        return std::nullopt;
    }
    // Stays empty for a length of 0 or less, so the caller sees the same result as for no buffer.
    // Callers choose what that means: value_or(true) where an answer is optional, value_or(false)
    // where it is required.
    std::optional<bool> parsed;
    if (length > 0) {
        parsed = into == nullptr || into->ParseFromArray(data, length);
    }
    // Frees the buffer whether or not it parsed, so the host must have allocated it with malloc or
    // a relative. The pointer is passed by reference and cleared, so a second call on the same
    // field finds nothing to free.
    std::free(data);
    data = nullptr;
    return parsed;
}

// More values than any element layer has; a larger count from the host is refused rather than
// sizing an allocation.
constexpr int32_t kMaxElementLayerValues = 4096;

// Plain function that the host can call through a C pointer; it finds the C++ callable again
// through the request record. RenderElementLayer sets both fields.
void ElementLayerTrampoline(const ZelTransferRenderElementLayer* request, float x, float y,
                            int32_t width, int32_t height, ZelDrawFunction draw, int32_t count,
                            const int32_t* values, void* drawContext) {
    if (request == nullptr || request->callable == nullptr) {
        return;
    }
    // A count of 4096 is accepted and 4097 is refused, before anything is allocated.
    if (count > kMaxElementLayerValues) {
        SendErrorToHost("Element layer call with too many values.");
        return;
    }
    std::vector<int32_t> list;
    // A null array or a count of 0 or less gives an empty list, and the callable still runs.
    if (values != nullptr && count > 0) {
        list.assign(values, values + count);
    }
    const auto& callable =
        *static_cast<const triggering::IClientChannel::ElementLayerCallable*>(request->callable);
    if (callable) {
        callable({x, y}, {width, height}, draw, list, drawContext);
    }
}

// Keeps the caller's completion on the heap between RequestTriggerData and the host's later
// answer.
struct TriggerDataContext {
    triggering::IClientChannel::TriggerDataCompletion completion;
};

// Takes ownership of the context and deletes it on return, so the host may call this once per
// request. With a valid context the completion runs exactly once, whether the outcome is good or
// bad.
void CompleteTriggerData(const ZelTriggerDataAnswer* answer, void* context) {
    if (context == nullptr) {
        SendErrorToHost("The user data must not be null");
        return;
    }
    std::unique_ptr<TriggerDataContext> owned(static_cast<TriggerDataContext*>(context));
    if (answer == nullptr) {
        SendErrorToHost("The data must not be null");
        // The caller still learns that no answer will come.
        owned->completion(false, nullptr, 0);
        return;
    }
    // Lives on this stack frame: the completion must copy what it wants to keep, because the
    // pointer it gets ends with the call.
    kx::data::NetworkTriggerDataItem item;
    // The parse comes last, so bytes are read only when the status is 0 and there is a buffer with
    // a positive length. A failure of any part is reported as false with no item and a value of 0.
    if (answer->status == 0 && answer->data != nullptr && answer->length > 0 &&
        item.ParseFromArray(answer->data, answer->length)) {
        owned->completion(true, &item, answer->value);
    } else {
        owned->completion(false, nullptr, 0);
    }
}

}  // namespace

// One shared empty context for the whole process, so the returned reference stays valid after the
// call.
const ZelClientContext& ClientChannel::EmptyClientContext() {
    static const ZelClientContext empty{};
    return empty;
}

// A null clock is replaced by the shared steady clock, which RenderElementLayer needs for its time
// stamp.
ClientChannel::ClientChannel(const ZelClientContext& context, std::shared_ptr<const IClock> clock)
    : context_(context), clock_(clock ? std::move(clock) : SteadyClock::Shared()) {}

// Copies the two resource records once. Later requests send these copies instead of asking the
// engine again, so a change in the engine after this point does not reach them.
ClientChannel::ClientChannel(const ZelClientContext& context,
                             const triggering::ITriggerEngine& engine)
    : context_(context), clock_(SteadyClock::Shared()) {
    if (std::optional<ZelResourceInfo> layer = engine.FindResourceInfo(2, NullUUID(), nullptr)) {
        layerResource_ = *layer;
    }
    if (const ZelResourceInfo* kept = engine.GetHostResourceInfo()) {
        // A record whose cue UUID is null names no cue and is not taken over, leaving
        // engineResource_ as it was.
        if (!(kept->context.cueUUID == NullUUID())) {
            engineResource_ = *kept;
        }
    }
}

// The request goes both ways: the host writes its answer into the same record, so callers read
// their fields only after this returns.
void ClientChannel::Transfer(ZelTriggerTransferRequest& request) const {
    InvokeTriggerTransferCallback(&context_, &request);
}

bool ClientChannel::Resolve(const kx::data::URL& url, std::string* out) {
    return ResolveDocumentUrl(url, out);
}

// The host gives nothing back for this kind, so the result is true whatever it did with the
// values.
bool ClientChannel::TransferKind3(int32_t first, int32_t second, int32_t third, uint64_t value) {
    ZelTriggerTransferRequest request{};
    request.kind3 = {ZEL_TRANSFER_KIND_3, first, second, third, value};
    Transfer(request);
    return true;
}

// The output pointer is checked before the host is called, so a refused call has no effect there.
// A null text is sent as an empty string.
bool ClientChannel::TransferKind13(uint64_t value, const char* text, bool* answer) {
    if (answer == nullptr) {
        return false;
    }
    ZelTriggerTransferRequest request{};
    request.kind13.kind = ZEL_TRANSFER_KIND_13;
    request.kind13.value = value;
    request.kind13.text = text != nullptr ? text : "";
    request.kind13.layerResource = &layerResource_;
    // Needs a named local: the request holds only its c_str(), which must last through Transfer.
    const std::string stageMessage = CurrentStageMessage();
    request.kind13.stageMessage = stageMessage.c_str();
    Transfer(request);
    *answer = request.kind13.answer != 0;
    return true;
}

// Uses the same record as StopMonitoringResource; the kind alone tells the host which of the two
// is meant.
bool ClientChannel::StartMonitoringResource(uint64_t first, uint64_t second, uint64_t third) {
    ZelTriggerTransferRequest request{};
    request.monitorResource = {ZEL_TRANSFER_START_MONITORING_RESOURCE, first, second, third};
    Transfer(request);
    return true;
}

bool ClientChannel::StopMonitoringResource(uint64_t first, uint64_t second, uint64_t third) {
    ZelTriggerTransferRequest request{};
    request.monitorResource = {ZEL_TRANSFER_STOP_MONITORING_RESOURCE, first, second, third};
    Transfer(request);
    return true;
}

// clientData goes in and out: the host sees the caller's current value and may replace it. With a
// null pointer an error is reported, but the request is still sent and the host's value is
// dropped.
bool ClientChannel::RequestClientContext(uint64_t handle, const kx::data::Action& action,
                                         const kx::data::TriggerSource& source, double time,
                                         uint64_t* clientData) {
    const Serialized actionBytes = Serialize(action);
    const Serialized sourceBytes = Serialize(source);
    ZelTriggerTransferRequest request{};
    ZelTransferClientContext& fields = request.clientContext;
    fields.kind = ZEL_TRANSFER_CLIENT_CONTEXT;
    fields.handle = handle;
    fields.time = time;
    fields.actionLength = actionBytes.Length();
    fields.action = actionBytes.Data();
    fields.sourceLength = sourceBytes.Length();
    fields.source = sourceBytes.Data();
    if (clientData != nullptr) {
        fields.clientData = *clientData;
    } else {
        SendErrorToHost("Client context must not be null");
    }
    Transfer(request);
    if (clientData != nullptr) {
        *clientData = fields.clientData;
    }
    return true;
}

bool ClientChannel::RequestTriggerData(uint64_t handle,
                                       const kx::data::NetworkIdentifier& identifier,
                                       int32_t requestType, TriggerDataCompletion completion) {
    // Refused before the completion is moved from, as are bytes that fail to serialize. When this
    // method returns false, the completion is not called.
    if (!completion || identifier.identifiers_size() == 0) {
        return false;
    }
    const Serialized bytes = Serialize(identifier);
    if (!bytes.ok) {
        return false;
    }
    // The unique_ptr keeps ownership while the request is being made, so the early return below
    // frees the record. The host gets the raw pointer and passes it back to CompleteTriggerData.
    auto context = std::make_unique<TriggerDataContext>(TriggerDataContext{std::move(completion)});
    ZelTriggerTransferRequest request{};
    ZelTransferTriggerData& fields = request.triggerData;
    fields.kind = ZEL_TRANSFER_TRIGGER_DATA;
    fields.completion = &CompleteTriggerData;
    fields.completionContext = context.get();
    fields.handle = handle;
    fields.requestType = requestType;
    fields.identifier = bytes.Data();
    fields.identifierLength = bytes.Length();
    if (!InvokeAsyncTriggerTransferCallback(&context_, &request)) {
        // Nobody will ever call the completion: keep no heap state for it and say so.
        return false;
    }
    // Gives up the pointer without touching the record, which would already be deleted if the host
    // had answered during the call.
    context.release();  // owned by the completion from here on
    return true;
}

// Lets the host draw an element layer by calling back into draw through ElementLayerTrampoline.
// The result is true whether or not the host drew anything.
bool ClientChannel::RenderElementLayer(const ZelUUID& owner, const ZelUUID& element, int32_t layer,
                                       int32_t value, const ElementLayerCallable& draw) {
    // The render state is built for the clock's present time and must stay alive through Transfer,
    // since the request points at its bytes.
    const Serialized state = Serialize(BuildTriggerTransferRenderState(clock_->WallNs()));
    ZelTriggerTransferRequest request{};
    ZelTransferRenderElementLayer& fields = request.renderElementLayer;
    fields.kind = ZEL_TRANSFER_RENDER_ELEMENT_LAYER;
    fields.layerResource = &layerResource_;
    fields.engineResource = &engineResource_;
    fields.ownerUUID = owner;
    fields.elementUUID = element;
    fields.layer = layer;
    fields.value = value;
    fields.renderState = state.Data();
    fields.renderStateLength = state.Length();
    fields.elementLayer = &ElementLayerTrampoline;
    // Points at the caller's own object, not a copy, so it is valid only until this method
    // returns. The cast is there for the field's type; the trampoline turns it back to const
    // before use.
    fields.callable = const_cast<ElementLayerCallable*>(&draw);
    Transfer(request);
    return true;
}

// The copy takes over the client context, the clock and both resource records, so it sends the
// same values as this channel.
std::unique_ptr<triggering::IClientChannel> ClientChannel::Clone() const {
    return std::make_unique<ClientChannel>(*this);
}

// Appends the host's layers to the list of this element. No answer counts as success and leaves
// the map alone; bytes that do not parse give false, also without a change.
bool ClientChannel::RequestTextRenderInfo(uint64_t first, const ZelUUID& element, uint64_t second,
                                          TextRenderInfoMap& layers) {
    ZelTriggerTransferRequest request{};
    ZelTransferTextRenderInfo& fields = request.textRenderInfo;
    fields.kind = ZEL_TRANSFER_TEXT_RENDER_INFO;
    fields.first = first;
    fields.elementUUID = &element;
    fields.second = second;
    const std::string stageMessage = CurrentStageMessage();
    fields.stageMessage = stageMessage.c_str();
    // The times are read once per layer, so the remaining time and the looping flag sent for a
    // layer come from the same reading.
    const MediaTimes presentation = CurrentMediaTimes(MediaLayer::Presentation);
    const MediaTimes announcement = CurrentMediaTimes(MediaLayer::Announcement);
    const MediaTimes audio = CurrentMediaTimes(MediaLayer::Audio);
    fields.presentationRemaining = presentation.remaining;
    fields.announcementRemaining = announcement.remaining;
    fields.audioRemaining = audio.remaining;
    fields.presentationLooping = presentation.looping ? 1 : 0;
    fields.announcementLooping = announcement.looping ? 1 : 0;
    fields.audioLooping = audio.looping ? 1 : 0;
    fields.layerResource = &layerResource_;
    fields.engineResource = &engineResource_;
    Transfer(request);
    kx::data::SlideElementTextRenderInfo info;
    std::optional<bool> parsed = TakeAnswer(fields.reply, fields.replyLength, &info);
    if (!parsed.has_value()) {
        return true;
    }
    if (!*parsed) {
        return false;
    }
    // Creates the entry when the element is new, even if the answer has no layers. Existing
    // entries are kept: 2 layers from one request and 3 from the next make 5.
    auto& list = layers[element];
    for (const auto& layer : info.layers()) {
        list.push_back(layer);
    }
    return true;
}

// A missing answer counts as success and leaves transition untouched, so false means that the host
// sent bytes that did not parse. A null transition is allowed; the reply is then released unread.
bool ClientChannel::RequestTransition(int32_t layer, kx::data::Transition* transition) {
    ZelTriggerTransferRequest request{};
    request.transition.kind = ZEL_TRANSFER_TRANSITION;
    request.transition.layer = layer;
    Transfer(request);
    std::optional<bool> parsed =
        TakeAnswer(request.transition.reply, request.transition.replyLength, transition);
    return parsed.value_or(true);
}

// False means a null cue or a reply that did not parse. True can also mean that the host sent no
// cue, so it does not prove that cue was filled.
bool ClientChannel::RequestPropCue(const ZelUUID& prop, const char* propName, void* callerData,
                                   kx::data::Cue* cue, uint64_t* value) {
    if (cue == nullptr) {
        return false;
    }
    ZelTriggerTransferRequest request{};
    ZelTransferPropCue& fields = request.propCue;
    fields.kind = ZEL_TRANSFER_PROP_CUE;
    fields.propUUID = &prop;
    fields.propName = propName != nullptr ? propName : "";
    fields.callerData = callerData;
    Transfer(request);
    // Handed over before the reply is looked at, so the caller gets the value even when no cue
    // came. RequestPlaylistCue differs and holds its value back.
    if (value != nullptr) {
        *value = fields.value;
    }
    // The host's cue is the answer the caller asked for; it is read, not thrown away.
    return TakeAnswer(fields.reply, fields.replyLength, cue).value_or(true);
}

// Needs both answers. If the first parses and the second is missing, the result is false although
// first has already been filled.
bool ClientChannel::RequestMessageData(const kx::data::Action_MessageType& type,
                                       kx::data::Message* first, kx::data::Message* second) {
    if (first == nullptr || second == nullptr) {
        return false;
    }
    const Serialized bytes = Serialize(type);
    ZelTriggerTransferRequest request{};
    ZelTransferMessageData& fields = request.messageData;
    fields.kind = ZEL_TRANSFER_MESSAGE_DATA;
    fields.messageTypeLength = bytes.Length();
    fields.messageType = bytes.Data();
    Transfer(request);
    // Both results are taken before they are combined; joining the two calls with && would skip
    // the second buffer, and leak it, when the first one failed.
    const std::optional<bool> one = TakeAnswer(fields.first, fields.firstLength, first);
    const std::optional<bool> two = TakeAnswer(fields.second, fields.secondLength, second);
    return one.value_or(false) && two.value_or(false);
}

// Sends the same kind and fields as RequestMessageData. The difference is on this side: the first
// buffer is parsed as a slide and the second as a message.
bool ClientChannel::RequestMessageSlide(const kx::data::Action_MessageType& type,
                                        kx::data::Slide* slide, kx::data::Message* message) {
    if (slide == nullptr || message == nullptr) {
        return false;
    }
    const Serialized bytes = Serialize(type);
    ZelTriggerTransferRequest request{};
    ZelTransferMessageData& fields = request.messageData;
    fields.kind = ZEL_TRANSFER_MESSAGE_DATA;
    fields.messageTypeLength = bytes.Length();
    fields.messageType = bytes.Data();
    Transfer(request);
    // Both buffers are released, whatever the first answer was.
    const std::optional<bool> one = TakeAnswer(fields.first, fields.firstLength, slide);
    const std::optional<bool> two = TakeAnswer(fields.second, fields.secondLength, message);
    return one.value_or(false) && two.value_or(false);
}

bool ClientChannel::RequestStageDocument(kx::data::Stage_Document* document) {
    if (document == nullptr) {
        return false;
    }
    ZelTriggerTransferRequest request{};
    request.stageDocument.kind = ZEL_TRANSFER_STAGE_DOCUMENT;
    Transfer(request);
    // No answer is accepted and leaves document as the caller passed it.
    return TakeAnswer(request.stageDocument.reply, request.stageDocument.replyLength, document)
        .value_or(true);
}

// Moves the host's text buffers into the record without copying them. The caller then owns them
// and releases them with FreeRemoteStageSlideData. On entry the six text pointers must be null or
// heap buffers, because an old one is freed when a new one arrives.
bool ClientChannel::RequestRemoteStageSlideData(const ZelResourceInfo& slide,
                                                RemoteStageSlideData* record) {
    if (record == nullptr) {
        return false;
    }
    ZelTriggerTransferRequest request{};
    ZelTransferRemoteStageSlideData& fields = request.remoteStageSlideData;
    fields.kind = ZEL_TRANSFER_REMOTE_STAGE_SLIDE_DATA;
    fields.slide = &slide;
    Transfer(request);
    char* answers[6] = {fields.text1, fields.text2, fields.text3,
                        fields.text4, fields.text5, fields.text6};
    for (size_t i = 0; i < 6; ++i) {
        // A null answer keeps the text and length already in the record, so a reused record can
        // hold texts from an earlier request.
        if (answers[i] != nullptr) {
            std::free(record->texts[i]);
            record->texts[i] = answers[i];
            // The length includes the closing zero: "abc" is stored as 4.
            record->lengths[i] = std::strlen(answers[i]) + 1;
        }
    }
    // Copied even when the host sent no texts.
    std::memcpy(record->data, fields.data, sizeof record->data);
    return true;
}

// Wraps RequestRemoteStageSlideData for callers that do not want to own C buffers: it takes the
// texts out of a temporary record and frees that record before returning.
bool ClientChannel::RequestRemoteStageTexts(const ZelResourceInfo& slide, RemoteStageTexts* out) {
    if (out == nullptr) {
        return false;
    }
    RemoteStageSlideData record;
    const bool asked = RequestRemoteStageSlideData(slide, &record);
    // The first three texts belong to the slide and the last three to the next one: for i = 1,
    // slide[1] comes from text2 and next[1] from text5. A missing text becomes an empty string.
    for (size_t i = 0; i < 3; ++i) {
        out->slide[i] = record.texts[i] != nullptr ? record.texts[i] : "";
        out->next[i] = record.texts[i + 3] != nullptr ? record.texts[i + 3] : "";
    }
    static_assert(sizeof out->nextSlide == sizeof record.data, "the next slide is 16 bytes");
    // The bytes are taken over as they are; the static_assert stops the build if the two sizes
    // ever differ.
    std::memcpy(&out->nextSlide, record.data, sizeof record.data);
    FreeRemoteStageSlideData(&record);
    return asked;
}

// The slide is required here, so no answer gives false, unlike RequestStageDocument. slideResource
// is passed on unchanged, null included.
bool ClientChannel::RequestAltSlide(const ZelUUID& look, const ZelUUID& screen, int32_t width,
                                    int32_t height, const ZelResourceInfo* slideResource,
                                    kx::data::Slide* slide) {
    if (slide == nullptr) {
        return false;
    }
    ZelTriggerTransferRequest request{};
    ZelTransferAltSlide& fields = request.altSlide;
    fields.kind = ZEL_TRANSFER_ALT_SLIDE;
    fields.lookUUID = &look;
    fields.screenUUID = &screen;
    fields.width = width;
    fields.height = height;
    fields.slide = slideResource;
    Transfer(request);
    return TakeAnswer(fields.reply, fields.replyLength, slide).value_or(false);
}

// Follows the same rule as RequestAltSlide: true only when the host sent a slide that parsed.
bool ClientChannel::RequestCCLISlide(int32_t width, int32_t height,
                                     const ZelResourceInfo* slideResource, kx::data::Slide* slide) {
    if (slide == nullptr) {
        return false;
    }
    ZelTriggerTransferRequest request{};
    ZelTransferCCLISlide& fields = request.ccliSlide;
    fields.kind = ZEL_TRANSFER_CCLI_SLIDE;
    fields.width = width;
    fields.height = height;
    fields.slide = slideResource;
    Transfer(request);
    return TakeAnswer(fields.reply, fields.replyLength, slide).value_or(false);
}

// Returns true only when a cue came back and parsed. The names and UUID are passed as pointers
// that have to last just for the call.
bool ClientChannel::RequestPlaylistCue(int32_t flag, const ZelUUID& playlist,
                                       const char* playlistName, bool alwaysRetrigger,
                                       uint64_t handle, kx::data::Cue* cue, uint64_t* clientData) {
    if (cue == nullptr) {
        return false;
    }
    ZelTriggerTransferRequest request{};
    ZelTransferPlaylistCue& fields = request.playlistCue;
    fields.kind = ZEL_TRANSFER_PLAYLIST_CUE;
    fields.flag = flag;
    fields.playlistUUID = &playlist;
    fields.playlistName = playlistName != nullptr ? playlistName : "";
    fields.alwaysRetrigger = alwaysRetrigger ? 1 : 0;
    fields.handle = handle;
    Transfer(request);
    const bool parsed = TakeAnswer(fields.reply, fields.replyLength, cue).value_or(false);
    // The caller's value is replaced only together with a usable cue; after a failure it still
    // holds what it held before.
    if (parsed && clientData != nullptr) {
        *clientData = fields.clientData;
    }
    return parsed;
}

// The result says that the request was made, not that macro was filled: it is true even when the
// reply is missing or does not parse. Only a null macro gives false, and then the host is not
// called.
bool ClientChannel::RequestMacro(void* callerData, const char* text,
                                 google::protobuf::MessageLite* macro) {
    if (macro == nullptr) {
        return false;
    }
    ZelTriggerTransferRequest request{};
    request.macro.kind = ZEL_TRANSFER_MACRO;
    request.macro.callerData = callerData;
    request.macro.text = text != nullptr ? text : "";
    Transfer(request);
    // The answer is read into the caller's message when there is one; the request counts as
    // made whenever the caller gave a message (the macro handler takes the macro from the
    // macros document, not from this answer).
    TakeAnswer(request.macro.reply, request.macro.replyLength, macro);
    return true;
}

// Sends without a result. An action that cannot be serialized still reaches the host, with a
// length of 0.
void ClientChannel::SendAction(const kx::data::Action& action) {
    const Serialized bytes = Serialize(action);
    ZelTriggerTransferRequest request{};
    request.sendAction.kind = ZEL_TRANSFER_SEND_ACTION;
    request.sendAction.actionLength = bytes.Length();
    request.sendAction.action = bytes.Data();
    Transfer(request);
}

// Frees with std::free to match the host's buffers, and clears pointers and lengths so that a
// second call, or another request into the same record, does not free them again. The data bytes
// are left as they are.
void FreeRemoteStageSlideData(ClientChannel::RemoteStageSlideData* record) {
    if (record == nullptr) {
        return;
    }
    for (size_t i = 0; i < 6; ++i) {
        std::free(record->texts[i]);
        record->texts[i] = nullptr;
        record->lengths[i] = 0;
    }
}

}  // namespace zel
