/*
 * Plays the host side of the engine's C callback interface for tests. CreateInfo hands out static
 * handlers with this object as their user data; a handler casts that pointer back, records under
 * mutex_ what a test may ask for, and notifies changed_, which wakes WaitFor. Synchronous transfer
 * requests are filled in by Answer from tables set beforehand, while trigger-data requests are
 * queued until CompleteTriggerData or the destructor finishes them. Completions, the response
 * handler and the element-layer function run with mutex_ released, because they may call back into
 * this object and the mutex is not recursive.
 */
#include "support/FakeHost.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "zelCore.pb.h"

namespace zel::testing {
namespace {

// Valid only for the user data that CreateInfo sets, which is the FakeHost itself.
FakeHost* Self(void* user) {
    return static_cast<FakeHost*>(user);
}

// Returns a malloc buffer including the terminating zero, so an empty text still gives a one-byte
// string and not null. The host keeps no pointer to it; whoever receives it has to free it.
char* CopyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

FakeHost::FakeHost() = default;

FakeHost::~FakeHost() {
    // Requests the engine is still waiting on learn that no answer will come.
    std::vector<PendingTriggerData> pending;
    {
        std::lock_guard lock(mutex_);
        // Swapping moves the queue out under the lock, so the completions below run without it and
        // may log or report through this host.
        pending.swap(pendingTriggerData_);
    }
    for (const auto& entry : pending) {
        entry.completion(nullptr, entry.context);
    }
}

// The info carries raw pointers to this object, so the host has to outlive every use of its
// callbacks. The log callback is set unconditionally and cannot be left out.
ZelCoreInstanceCreateInfo FakeHost::CreateInfo(std::vector<Callback> leftOut) const {
    // The method is const, but the handlers record into the object, so the user data has to be a
    // non-const pointer.
    auto* self = const_cast<FakeHost*>(this);
    auto wanted = [&leftOut](Callback callback) {
        for (Callback out : leftOut) {
            if (out == callback) {
                return false;
            }
        }
        return true;
    };
    // Zeroed first, so a callback that is left out stays null, and so does its user data.
    ZelCoreInstanceCreateInfo info{};
    info.hostVersion[0] = 7;
    info.hostVersion[1] = 1;
    info.logCallback = &FakeHost::OnLog;
    info.logUserData = self;
// Relies on the naming of the create info: the user data of a field has the field's name plus
// "UserData", so triggerTransfer goes with triggerTransferUserData.
#define ZEL_FAKE_PAIR(name, field, handler) \
    if (wanted(Callback::name)) {           \
        info.field = &FakeHost::handler;    \
        info.field##UserData = self;        \
    }
    ZEL_FAKE_PAIR(TriggerTransfer, triggerTransfer, OnTriggerTransfer)
    ZEL_FAKE_PAIR(AsyncTriggerTransfer, asyncTriggerTransfer, OnAsyncTriggerTransfer)
    ZEL_FAKE_PAIR(OperationStateChanged, operationStateChanged, OnOperationStateChanged)
    ZEL_FAKE_PAIR(ResourceStateChanged, resourceStateChanged, OnResourceStateChanged)
    ZEL_FAKE_PAIR(TransportStatusChanged, transportStatusChanged, OnTransportStatusChanged)
    ZEL_FAKE_PAIR(AudioInputStatus, audioInputStatus, OnAudioInputStatus)
    ZEL_FAKE_PAIR(ScreenCaptureStatusChanged, screenCaptureStatusChanged,
                  OnScreenCaptureStatusChanged)
    ZEL_FAKE_PAIR(Resi, resi, OnResi)
    ZEL_FAKE_PAIR(CloseDisplayButton, closeDisplayButton, OnCloseDisplayButton)
    ZEL_FAKE_PAIR(Communication, communication, OnCommunication)
    ZEL_FAKE_PAIR(VideoInputStatus, videoInputStatus, OnVideoInputStatus)
    ZEL_FAKE_PAIR(AudioInputAction, audioInputAction, OnAudioInputAction)
    ZEL_FAKE_PAIR(ImageRequest, imageRequest, OnImageRequest)
    ZEL_FAKE_PAIR(SendDataResponse, sendDataResponse, OnSendDataResponse)
#undef ZEL_FAKE_PAIR
    return info;
}

// Replaces the whole list for the kind. Answering does not use documents up: each later request of
// that kind gets fresh copies of the same ones.
void FakeHost::SetAnswers(int32_t kind, std::vector<std::string> documents) {
    std::lock_guard lock(mutex_);
    answers_[kind] = std::move(documents);
}

// Setting 0 is not the same as setting nothing: the client context answer is written only when a
// value exists.
void FakeHost::SetAnswerValue(int32_t kind, uint64_t value) {
    std::lock_guard lock(mutex_);
    answerValues_[kind] = value;
}

// Stays in force for every later render-element-layer request, since nothing switches
// callElementLayer_ off again.
void FakeHost::CallElementLayer(float x, float y, int32_t width, int32_t height,
                                std::vector<int32_t> values) {
    std::lock_guard lock(mutex_);
    callElementLayer_ = true;
    layerX_ = x;
    layerY_ = y;
    layerWidth_ = width;
    layerHeight_ = height;
    layerValues_ = std::move(values);
}

std::string FakeHost::LastRenderState() {
    std::lock_guard lock(mutex_);
    return lastRenderState_;
}

// Replaces the previous handler; an empty function removes it. A response already being delivered
// keeps the handler it copied.
void FakeHost::OnResponse(std::function<void(const kx::data::SendDataResponse&)> handler) {
    std::lock_guard lock(mutex_);
    onResponse_ = std::move(handler);
}

// Requests are completed first in, first out. The status is passed on as given, so a test can also
// deliver a failure.
bool FakeHost::CompleteTriggerData(int32_t status, const std::string& bytes, uint64_t value) {
    PendingTriggerData entry{};
    {
        std::lock_guard lock(mutex_);
        if (pendingTriggerData_.empty()) {
            return false;
        }
        // Taken off the queue before the call, so neither a second caller nor the destructor can
        // complete the same request again.
        entry = pendingTriggerData_.front();
        pendingTriggerData_.erase(pendingTriggerData_.begin());
    }
    ZelTriggerDataAnswer answer{};
    answer.status = status;
    // Points into the caller's string without a copy, so the bytes are good only while the
    // completion runs; the receiver has to copy what it keeps.
    answer.data = reinterpret_cast<const uint8_t*>(bytes.data());
    answer.length = static_cast<int32_t>(bytes.size());
    answer.value = value;
    entry.completion(&answer, entry.context);
    return true;
}

size_t FakeHost::PendingTriggerDataCount() {
    std::lock_guard lock(mutex_);
    return pendingTriggerData_.size();
}

// Parses the stored bytes anew on each call, so the caller owns the messages and later responses
// do not change them.
std::vector<kx::data::SendDataResponse> FakeHost::Responses() {
    std::lock_guard lock(mutex_);
    std::vector<kx::data::SendDataResponse> out(responses_.size());
    for (size_t i = 0; i < responses_.size(); ++i) {
        out[i].ParseFromString(responses_[i]);
    }
    return out;
}

// Takes no lock itself, because Responses() does and locking mutex_ twice on one thread is not
// allowed. LogTexts relies on Log() in the same way.
std::vector<std::string> FakeHost::Errors() {
    std::vector<std::string> errors;
    for (const auto& response : Responses()) {
        if (response.has_handled_exception()) {
            errors.push_back(response.handled_exception().description());
        }
    }
    return errors;
}

std::vector<FakeHost::LogLine> FakeHost::Log() {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> FakeHost::LogTexts(int32_t level) {
    std::vector<std::string> texts;
    for (const auto& line : Log()) {
        if (line.level == level) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

std::vector<FakeHost::Transfer> FakeHost::Transfers() {
    std::lock_guard lock(mutex_);
    return transfers_;
}

// Events are kept as a set, so this tells whether the pair was ever seen since the last Clear, but
// not how often.
bool FakeHost::SawOperation(uint64_t handle, int32_t event) {
    std::lock_guard lock(mutex_);
    return operationEvents_.count({handle, event}) > 0;
}

size_t FakeHost::Calls(Callback callback) {
    std::lock_guard lock(mutex_);
    // find instead of operator[], so that asking about a callback adds no entry for it.
    auto found = calls_.find(callback);
    return found == calls_.end() ? 0 : found->second;
}

// The predicate is called with mutex_ free, since it will usually ask accessors such as Calls() or
// Transfers(), which lock it themselves.
bool FakeHost::WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    // One fixed deadline for the whole wait, so unrelated notifications wake the loop without
    // extending the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // Unlocked before the last check for the same reason. That check lets a condition
            // count that became true just as the time ran out.
            lock.unlock();
            return predicate();
        }
    }
    return true;
}

// Forgets only what was recorded. Prepared answers, the response handler, the element-layer call,
// the last render state and the queued trigger-data requests remain, so those requests can still
// be completed.
void FakeHost::Clear() {
    std::lock_guard lock(mutex_);
    responses_.clear();
    log_.clear();
    transfers_.clear();
    calls_.clear();
    operationEvents_.clear();
}

// Handlers call this after storing their data, so a test that waits for a call count finds the
// matching record in place.
void FakeHost::Count(Callback callback) {
    {
        std::lock_guard lock(mutex_);
        ++calls_[callback];
    }
    changed_.notify_all();
}

void FakeHost::OnLog(int32_t level, const char* text, void* user) {
    FakeHost* self = Self(user);
    {
        std::lock_guard lock(self->mutex_);
        // A null text is stored as an empty string, because std::string cannot be built from null.
        self->log_.push_back({level, text != nullptr ? text : ""});
    }
    // Log lines have no Callback value and so no counter; the wake-up that Count gives elsewhere
    // is done here directly.
    self->changed_.notify_all();
}

// Returns a malloc copy that the receiver has to free. With no document at the index, or an empty
// one, it returns null and leaves *length as the request had it.
uint8_t* FakeHost::TakeBuffer(int32_t kind, size_t index, int32_t* length) {
    std::string document;
    {
        std::lock_guard lock(mutex_);
        auto found = answers_.find(kind);
        if (found == answers_.end() || index >= found->second.size()) {
            return nullptr;
        }
        // Copied out, so allocation and copying happen outside the lock and SetAnswers may replace
        // the table meanwhile.
        document = found->second[index];
    }
    if (document.empty()) {
        return nullptr;
    }
    auto* buffer = static_cast<uint8_t*>(std::malloc(document.size()));
    std::memcpy(buffer, document.data(), document.size());
    *length = static_cast<int32_t>(document.size());
    return buffer;
}

// Fills in the answer fields of the request in place. mutex_ must not be held by the caller, since
// this method and TakeBuffer lock it.
void FakeHost::Answer(ZelTriggerTransferRequest* request) {
    const int32_t kind = request->kind;
    // Optional, so that a kind without a value can be told apart from one set to 0.
    std::optional<uint64_t> value;
    {
        std::lock_guard lock(mutex_);
        auto found = answerValues_.find(kind);
        if (found != answerValues_.end()) {
            value = found->second;
        }
    }
    switch (kind) {
        case ZEL_TRANSFER_TRANSITION:
            request->transition.reply = TakeBuffer(kind, 0, &request->transition.replyLength);
            break;
        case ZEL_TRANSFER_PROP_CUE:
            request->propCue.reply = TakeBuffer(kind, 0, &request->propCue.replyLength);
            request->propCue.value = value.value_or(0);
            break;
        case ZEL_TRANSFER_MESSAGE_DATA:
            request->messageData.first = TakeBuffer(kind, 0, &request->messageData.firstLength);
            // Documents are matched by position: index 0 fills the first buffer and index 1 the
            // second. With only one document set, the second stays null.
            request->messageData.second = TakeBuffer(kind, 1, &request->messageData.secondLength);
            break;
        case ZEL_TRANSFER_STAGE_DOCUMENT:
            request->stageDocument.reply = TakeBuffer(kind, 0, &request->stageDocument.replyLength);
            break;
        case ZEL_TRANSFER_COMPLETION_TARGET_CUE: {
            auto& fields = request->completionTargetCue;
            fields.cue = TakeBuffer(kind, 0, &fields.cueLength);
            fields.options = TakeBuffer(kind, 1, &fields.optionsLength);
            fields.clientData = value.value_or(0);
            break;
        }
        case ZEL_TRANSFER_REMOTE_STAGE_SLIDE_DATA: {
            std::vector<std::string> texts;
            {
                std::lock_guard lock(mutex_);
                texts = answers_[kind];
            }
            char** fields[6] = {
                &request->remoteStageSlideData.text1, &request->remoteStageSlideData.text2,
                &request->remoteStageSlideData.text3, &request->remoteStageSlideData.text4,
                &request->remoteStageSlideData.text5, &request->remoteStageSlideData.text6};
            // Texts beyond the sixth are ignored, and with fewer than six the remaining fields
            // keep what the request came with. Two texts, for instance, fill text1 and text2 only.
            for (size_t i = 0; i < 6 && i < texts.size(); ++i) {
                *fields[i] = CopyText(texts[i]);
            }
            break;
        }
        case ZEL_TRANSFER_ALT_SLIDE:
            request->altSlide.reply = TakeBuffer(kind, 0, &request->altSlide.replyLength);
            break;
        case ZEL_TRANSFER_CCLI_SLIDE:
            request->ccliSlide.reply = TakeBuffer(kind, 0, &request->ccliSlide.replyLength);
            break;
        case ZEL_TRANSFER_KIND_13:
            // Only the low 32 bits survive the cast, so a negative answer can be set as well: -1
            // converted to uint64_t comes back as -1.
            request->kind13.answer = static_cast<int32_t>(value.value_or(0));
            break;
        case ZEL_TRANSFER_PLAYLIST_CUE:
            request->playlistCue.reply = TakeBuffer(kind, 0, &request->playlistCue.replyLength);
            request->playlistCue.clientData = value.value_or(0);
            break;
        case ZEL_TRANSFER_MACRO:
            request->macro.reply = TakeBuffer(kind, 0, &request->macro.replyLength);
            break;
        case ZEL_TRANSFER_CLIENT_CONTEXT:
            // Without a set value the field is not written, so the engine sees its own client data
            // again and not 0.
            if (value) {
                request->clientContext.clientData = *value;
            }
            break;
        case ZEL_TRANSFER_TEXT_RENDER_INFO:
            request->textRenderInfo.reply =
                TakeBuffer(kind, 0, &request->textRenderInfo.replyLength);
            break;
        case ZEL_TRANSFER_RENDER_ELEMENT_LAYER: {
            const auto& fields = request->renderElementLayer;
            bool call = false;
            float x = 0, y = 0;
            int32_t width = 0, height = 0;
            // Local copies of the call's arguments, so the array passed below stays valid for the
            // whole call even if a test sets new values meanwhile.
            std::vector<int32_t> values;
            {
                std::lock_guard lock(mutex_);
                // A length of zero or less is stored as empty, since a negative number cast to
                // size_t would become huge.
                lastRenderState_.assign(reinterpret_cast<const char*>(fields.renderState),
                                        fields.renderStateLength > 0
                                            ? static_cast<size_t>(fields.renderStateLength)
                                            : 0);
                call = callElementLayer_;
                x = layerX_;
                y = layerY_;
                width = layerWidth_;
                height = layerHeight_;
                values = layerValues_;
            }
            if (call && fields.elementLayer != nullptr) {
                // Calls back into the engine on the same thread, before the transfer request
                // returns, and with the lock released because the engine may reach this host again
                // from inside.
                fields.elementLayer(&fields, x, y, width, height, nullptr,
                                    static_cast<int32_t>(values.size()), values.data(), nullptr);
            }
            break;
        }
        default:
            break;  // reports carry nothing back
    }
}

void FakeHost::OnTriggerTransfer(const ZelClientContext* context,
                                 ZelTriggerTransferRequest* request, void* user) {
    FakeHost* self = Self(user);
    {
        std::lock_guard lock(self->mutex_);
        // The context is copied, as the pointer need not outlive the call; a null context is
        // recorded as a zeroed one.
        self->transfers_.push_back({request->kind, context ? *context : ZelClientContext{}, false});
    }
    self->Answer(request);
    // Counted only after the answer is complete, so a wait on Calls() ends when the request has
    // been filled in. The entry in Transfers() shows up earlier.
    self->Count(Callback::TriggerTransfer);
}

void FakeHost::OnAsyncTriggerTransfer(const ZelClientContext* context,
                                      ZelTriggerTransferRequest* request, void* user) {
    FakeHost* self = Self(user);
    {
        std::lock_guard lock(self->mutex_);
        self->transfers_.push_back({request->kind, context ? *context : ZelClientContext{}, true});
        // Keeps just the completion and its context, not the request. Both records are made under
        // one lock, so a test that sees the transfer can also complete it.
        if (request->kind == ZEL_TRANSFER_TRIGGER_DATA) {
            self->pendingTriggerData_.push_back(
                {request->triggerData.completion, request->triggerData.completionContext});
        }
    }
    self->Count(Callback::AsyncTriggerTransfer);
}

void FakeHost::OnOperationStateChanged(const ZelClientContext* operation, int32_t event,
                                       void* user) {
    FakeHost* self = Self(user);
    // A call without an operation has no handle to record, but it still counts as a call.
    if (operation != nullptr) {
        std::lock_guard lock(self->mutex_);
        self->operationEvents_.insert({operation->triggerHandle, event});
    }
    self->Count(Callback::OperationStateChanged);
}

// From here to OnImageRequest the handlers drop their arguments and only count, so a test can
// check that a report arrived but not what it said.
void FakeHost::OnResourceStateChanged(const ZelResourceInfo*, int32_t,
                                      const ZelResourceStateDetail*, void* user) {
    Self(user)->Count(Callback::ResourceStateChanged);
}

void FakeHost::OnTransportStatusChanged(const ZelResourceInfo*, const ZelTransportStatus*,
                                        void* user) {
    Self(user)->Count(Callback::TransportStatusChanged);
}

void FakeHost::OnAudioInputStatus(const ZelAudioInputStatus*, void* user) {
    Self(user)->Count(Callback::AudioInputStatus);
}

void FakeHost::OnScreenCaptureStatusChanged(const ZelScreenCaptureStatus*, void* user) {
    Self(user)->Count(Callback::ScreenCaptureStatusChanged);
}

void FakeHost::OnResi(const ZelResiEventStatus*, void* user) {
    Self(user)->Count(Callback::Resi);
}

void FakeHost::OnCloseDisplayButton(int32_t, void* user) {
    Self(user)->Count(Callback::CloseDisplayButton);
}

void FakeHost::OnCommunication(const uint8_t*, int32_t, void* user) {
    Self(user)->Count(Callback::Communication);
}

void FakeHost::OnVideoInputStatus(const ZelVideoInputStatus*, void* user) {
    Self(user)->Count(Callback::VideoInputStatus);
}

void FakeHost::OnAudioInputAction(const uint8_t*, int32_t, void* user) {
    Self(user)->Count(Callback::AudioInputAction);
}

// The request is left untouched; no image is ever supplied through it.
void FakeHost::OnImageRequest(ZelImageRequest*, void* user) {
    Self(user)->Count(Callback::ImageRequest);
}

void FakeHost::OnSendDataResponse(void* user, const uint8_t* data, int32_t length) {
    FakeHost* self = Self(user);
    std::function<void(const kx::data::SendDataResponse&)> handler;
    {
        std::lock_guard lock(self->mutex_);
        // Stored as raw bytes and parsed when a test asks for them, with a length of zero or less
        // kept as an empty response.
        self->responses_.emplace_back(reinterpret_cast<const char*>(data),
                                      length > 0 ? static_cast<size_t>(length) : 0);
        // Copied under the lock and called after it is released, so the handler may use this
        // host's methods, even OnResponse.
        handler = self->onResponse_;
    }
    // Comes before the handler runs, so a wait on Calls() can end while the handler is still at
    // work.
    self->Count(Callback::SendDataResponse);
    if (handler) {
        kx::data::SendDataResponse response;
        // The handler gets its own parsed message, valid only during the call.
        response.ParseFromArray(data, length);
        handler(response);
    }
}

}  // namespace zel::testing
