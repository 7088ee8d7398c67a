/*
 * Runs a trigger engine on an event loop with a hand-driven clock and records what it tells its
 * host, render and stage doubles. The engine's client channel turns a request into a host transfer
 * event and, for some requests, answers from replies the test queued beforehand. Tests script or
 * hook handlers by action type, build and preroll operations on the loop, move time with Tick, let
 * background jobs finish with Settle, then read the records. Calls arrive from both the loop and
 * the test thread, so the records sit behind a mutex and readers get copies.
 */
#include "support/triggering/TriggerHarness.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "action.pb.h"
#include "common/Uuid.h"
#include "core/rendering/TransportRecord.h"
#include "cue.pb.h"
#include "zelCore.pb.h"

namespace zel::testing {

using triggering::resources::ResourceKey;

// ---- host ----------------------------------------------------------------------------------

void RecordingTriggerHost::OperationStateChanged(const ZelClientContext& operation, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    HostEvent event;
    event.kind = HostEvent::Operation;
    event.handle = operation.triggerHandle;
    event.code = code;
    events_.push_back(event);
}

// Copies what it needs out of the borrowed detail. hasDetail separates a call without detail from
// one whose detail holds default values.
void RecordingTriggerHost::ResourceStateChanged(const ZelResourceInfo& resource, int32_t state,
                                                const ZelResourceStateDetail* detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    HostEvent event;
    event.kind = HostEvent::Resource;
    event.handle = resource.context.triggerHandle;
    event.code = state;
    event.layer = resource.layer;
    event.uuid = resource.resourceUUID;
    // For kind 1 a non-zero extra is the address of a client context, so its handle is read out
    // now into takenOverBy. The copied detail still carries that raw address, which must not be
    // followed after this call returns.
    if (detail) {
        event.detail = *detail;
        event.hasDetail = true;
        if (detail->kind == 1 && detail->extra != 0) {
            // The identity is lent for the call only.
            event.takenOverBy =
                reinterpret_cast<const ZelClientContext*>(detail->extra)->triggerHandle;
        }
    }
    events_.push_back(event);
}

// Records the transfer first, whether or not an answer is queued, so TransferCount sees unanswered
// requests too. With no queued cue the request's answer fields stay as the caller set them.
void RecordingTriggerHost::TriggerTransfer(const ZelClientContext& context,
                                           ZelTriggerTransferRequest* request) {
    std::lock_guard<std::mutex> lock(mutex_);
    HostEvent event;
    event.kind = HostEvent::Transfer;
    event.handle = context.triggerHandle;
    event.code = request->kind;
    events_.push_back(event);
    if (request->kind == 8 && !cueAnswers_.empty()) {
        const std::string bytes = std::move(cueAnswers_.front());
        cueAnswers_.pop_front();
        // The block comes from malloc and is not released here, so ownership leaves with the
        // request. The extra byte keeps the allocation non-zero and is not counted in cueLength.
        auto* copy = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
        std::memcpy(copy, bytes.data(), bytes.size());
        request->completionTargetCue.cue = copy;
        request->completionTargetCue.cueLength = static_cast<int32_t>(bytes.size());
        // cueClientData_ runs parallel to cueAnswers_: AnswerNextCue pushes to both under one
        // lock, so popping both here keeps each cue with its own client data.
        request->completionTargetCue.clientData = cueClientData_.front();
        cueClientData_.pop_front();
    }
}

void RecordingTriggerHost::TransportStatusChanged(const ZelResourceInfo& resource,
                                                  const ZelTransportStatus*) {
    std::lock_guard<std::mutex> lock(mutex_);
    HostEvent event;
    event.kind = HostEvent::Transport;
    event.handle = resource.context.triggerHandle;
    events_.push_back(event);
}

void RecordingTriggerHost::SendError(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    HostEvent event;
    event.kind = HostEvent::Error;
    event.text = text;
    events_.push_back(event);
}

// Keeps the serialized bytes rather than the message. Serializing before taking the lock keeps the
// locked part down to the push.
void RecordingTriggerHost::SendDataResponse(const kx::data::SendDataResponse& response) {
    std::string bytes = response.SerializeAsString();
    std::lock_guard<std::mutex> lock(mutex_);
    dataResponses_.push_back(std::move(bytes));
}

std::vector<std::string> RecordingTriggerHost::DataResponses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dataResponses_;
}

// Queues one reply for TriggerTransfer, first in, first out. The cue is wrapped in a TriggerCue
// before it is serialized, unlike the playlist queue, which holds plain Cue bytes.
void RecordingTriggerHost::AnswerNextCue(const kx::data::Cue& cue, uint64_t clientData) {
    kx::data::TriggerCue triggerCue;
    *triggerCue.mutable_cue() = cue;
    std::lock_guard<std::mutex> lock(mutex_);
    cueAnswers_.push_back(triggerCue.SerializeAsString());
    cueClientData_.push_back(clientData);
}

void RecordingTriggerHost::AnswerNextPlaylistCue(const kx::data::Cue& cue, uint64_t clientData) {
    std::lock_guard<std::mutex> lock(mutex_);
    playlistCues_.emplace_back(cue.SerializeAsString(), clientData);
}

// Hands out the oldest queued playlist cue. With an empty queue it returns false and leaves both
// outputs alone. An entry is removed even when its bytes fail to parse, so a bad one cannot block
// those behind it.
bool RecordingTriggerHost::TakePlaylistCue(kx::data::Cue* cue, uint64_t* clientData) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (playlistCues_.empty()) {
        return false;
    }
    const bool parsed = cue->ParseFromString(playlistCues_.front().first);
    *clientData = playlistCues_.front().second;
    playlistCues_.pop_front();
    return parsed;
}

void RecordingTriggerHost::NoteSentAction(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    sentActions_.push_back(name);
}

std::vector<std::string> RecordingTriggerHost::SentActions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sentActions_;
}

std::vector<HostEvent> RecordingTriggerHost::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// Works on the copy from Events(), which takes the mutex itself. Holding mutex_ here as well would
// lock a non-recursive mutex twice; the same goes for Lines, Errors and TransferCount.
std::vector<int32_t> RecordingTriggerHost::Codes(uint64_t handle) {
    std::vector<int32_t> codes;
    for (const auto& e : Events()) {
        if (e.kind == HostEvent::Operation && e.handle == handle) {
            codes.push_back(e.code);
        }
    }
    return codes;
}

// Gives operation and resource changes as text in the order they arrived: handle 5 reaching code 2
// reads "op 5 2" or "res 5 2". Resource events with detail kind 2 are left out, as are transfers,
// transport updates and errors.
std::vector<std::string> RecordingTriggerHost::Lines() {
    std::vector<std::string> lines;
    for (const auto& e : Events()) {
        if (e.kind == HostEvent::Operation) {
            lines.push_back("op " + std::to_string(e.handle) + " " + std::to_string(e.code));
        } else if (e.kind == HostEvent::Resource && !(e.hasDetail && e.detail.kind == 2)) {
            lines.push_back("res " + std::to_string(e.handle) + " " + std::to_string(e.code));
        }
    }
    return lines;
}

std::vector<std::string> RecordingTriggerHost::Errors() {
    std::vector<std::string> errors;
    for (const auto& e : Events()) {
        if (e.kind == HostEvent::Error) {
            errors.push_back(e.text);
        }
    }
    return errors;
}

// Transfer events store the request kind in code, so the kind check must come with the event type
// check; an operation event may carry the same number.
size_t RecordingTriggerHost::TransferCount(int32_t kind) {
    size_t count = 0;
    for (const auto& e : Events()) {
        count += (e.kind == HostEvent::Transfer && e.code == kind) ? 1 : 0;
    }
    return count;
}

// Forgets events and data responses only. Queued cue answers, playlist cues and the names of sent
// actions survive, so a test can clear the log halfway without losing replies it has lined up.
void RecordingTriggerHost::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    dataResponses_.clear();
}

// ---- render objects ------------------------------------------------------------------------

rendering::MediaPlaybackStatus FakeMedia::GetPlaybackStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    rendering::MediaPlaybackStatus status;
    // Playing needs both reporting on and finished_ unset, so finishing stops playback in the
    // status without touching the position.
    status.playing = reporting_ && !finished_.load();
    status.currentTime = position_;
    status.timeRemaining = duration_ - position_;
    status.statusA = reporting_ ? 1 : 0;
    return status;
}

// Takes one snapshot through GetPlaybackStatus, so playing, currentTime and timeRemaining in the
// record belong to the same moment. Rates and levels are fixed values, and transportable_ alone
// decides the record's kind.
void FakeMedia::CopyProperties(ZelTransportStatus* out) const {
    const rendering::MediaPlaybackStatus status = GetPlaybackStatus();
    rendering::TransportRecord record;
    record.kind = transportable_ ? 1 : 0;
    record.playing = status.playing ? 1 : 0;
    record.status = status.statusA;
    record.playRate = 1.0;
    record.frameRate = 30.0;
    record.currentTime = status.currentTime;
    record.timeRemaining = status.timeRemaining;
    record.levelsA.fill(-100.0);
    record.levelsB.fill(-100.0);
    rendering::WriteTransportRecord(record, out);
}

// Also turns reporting on, without which GetPlaybackStatus shows statusA 0 and not playing. With a
// duration of 10.0, a position of 4.0 leaves 6.0 remaining.
void FakeMedia::SetPosition(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    position_ = seconds;
    reporting_ = true;
}

std::unique_ptr<rendering::IMedia> FakeRenderLayer::CreateMedia(const kx::data::Media&,
                                                                uint32_t layer, bool) {
    auto media = std::make_unique<FakeMedia>(static_cast<int32_t>(layer), 10.0, true);
    // The hook runs before the media is listed or returned, so a test can shape it before the
    // engine sees it. It also runs outside the lock, which leaves it free to call methods that
    // take mutex_.
    if (setupMedia) {
        setupMedia(*media);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the raw pointer is noted; the caller owns the media, so the entry is usable just as
    // long as the caller keeps the object.
    madeMedia.push_back(media.get());
    return media;
}

// Media of another type compare unequal, because the pointer cast then gives null instead of
// throwing.
bool FakeMedia::HasEqualPrerollProperties(const rendering::IMedia& other) const {
    const auto* fake = dynamic_cast<const FakeMedia*>(&other);
    return fake && fake->props == props;
}

std::vector<std::string> FakeNetworkTrigger::Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void FakeNetworkTrigger::Note(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

std::shared_ptr<rendering::ISlide> FakeRenderLayer::CreateSlide(const kx::data::Slide& document,
                                                                uint32_t layer, const ZelUUID& uuid,
                                                                const std::string&) {
    // Like the render side's slides, it keeps the UUID it was made with.
    auto slide = std::make_shared<FakeSlide>(static_cast<int32_t>(layer), 0, 0.0, uuid);
    if (setupSlide) {
        setupSlide(*slide, document);
    }
    return slide;
}

// Without a primary there is nothing to pair with, so the result is null. The secondary slide
// neither receives the requested UUID nor goes through setupSlide.
std::shared_ptr<rendering::ISlide> FakeRenderLayer::CreateSecondarySlide(
    const std::shared_ptr<rendering::ISlide>& primary, uint32_t layer, const ZelUUID&,
    const std::string&) {
    if (!primary) {
        return nullptr;
    }
    return std::make_shared<FakeSlide>(static_cast<int32_t>(layer), 0, 0.0);
}

// Pause is tested first, then play, and anything else is logged as "control". A pause on layer 2
// is noted as "pause 2".
void FakeRenderLayer::ControlAction(int32_t layer, const kx::data::ControlTransport& control) {
    Note(std::string(control.has_pause()  ? "pause "
                     : control.has_play() ? "play "
                                          : "control ") +
         std::to_string(layer));
}

std::vector<double> FakeRenderLayer::LockTimes() {
    std::lock_guard lock(mutex_);
    return lockTimes_;
}

// Logs the render time, then tracks how deeply render locks nest. The mutex covers only the time
// list; the depth and its peak are atomics.
void FakeRenderLayer::LockRender(double renderTime) {
    {
        std::lock_guard lock(mutex_);
        lockTimes_.push_back(renderTime);
    }
    const int32_t depth = ++lockDepth_;
    int32_t seen = maxLockDepth_.load();
    // Raises the peak without a lock. A failed exchange reloads seen, so the loop ends once the
    // peak is at least depth: with depth 2 and seen 1 it stores 2, but if another thread stored 3
    // meanwhile it stops and keeps 3.
    while (depth > seen && !maxLockDepth_.compare_exchange_weak(seen, depth)) {
    }
}

// Lowers the current depth only. The peak stays, so it can still be read after the locks are
// released.
void FakeRenderLayer::UnlockRender() {
    --lockDepth_;
}

// Keeps just the latest request, as bytes, so the caller's message need not outlive the call.
void FakeRenderLayer::NoteRecordRequest(const kx::data::RecordRequest& request) {
    std::string bytes;
    request.SerializeToString(&bytes);
    std::lock_guard lock(mutex_);
    lastRecordRequest_ = std::move(bytes);
}

std::string FakeRenderLayer::LastRecordRequest() {
    std::lock_guard lock(mutex_);
    return lastRecordRequest_;
}

// Moves as far as the slide allows and succeeds only if the wanted build exists. With 3 builds,
// asking for 1 gives 1 and true, while asking for 5 stops at 2, reports 2 and returns false. The
// call is noted even when the slide is not a FakeSlide.
bool FakeRenderLayer::GoToSlideBuild(rendering::ISlide* slide, int32_t build, int32_t* reached) {
    Note("build " + std::to_string(build));
    auto* fake = dynamic_cast<FakeSlide*>(slide);
    if (!fake) {
        return false;
    }
    fake->current_ = std::min(build, fake->GetBuildCount() - 1);
    if (reached) {
        *reached = fake->current_;
    }
    return fake->current_ >= build;
}

void FakeRenderLayer::Note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
}

std::vector<std::string> FakeRenderLayer::Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

ZelUUID TestResource::NewUUID() {
    ZelUUID uuid{};
    CreateUUID(&uuid);
    return uuid;
}

// ---- handler -------------------------------------------------------------------------------

void TestHandler::OnResolve(ActionResolveContext* context) {
    if (!script_.addAtResolve.empty()) {
        context->AddActions(script_.addAtResolve);
    }
    if (script_.resolveJob) {
        // The job gets its own copy of the gate, since it may run after this call has returned. A
        // null gate means no waiting; otherwise the job polls until the test sets it.
        auto gate = script_.jobGate;
        context->QueueJob([gate] {
            while (gate && !gate->load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return true;
        });
    }
}

void TestHandler::OnPreroll(ActionPrerollContext* context) {
    auto operation = context->step->owner.lock();
    for (const auto& made : script_.resources) {
        // One 64-bit value is cut into the three key parts: the low 32 bits, the next 16 and the
        // top 16. For example 0x0002000100000007 gives 7, 1 and 2.
        const uint64_t bits = context->NextResourceKeyBits();
        ResourceKey key{static_cast<uint32_t>(bits), static_cast<uint16_t>(bits >> 32),
                        static_cast<uint16_t>(bits >> 48)};
        const ZelUUID* uuid = made.slide ? &made.slide->GetUUID() : nullptr;
        ZelUUID slot = made.slot;
        // A script may be reused by several handlers, so a uniqueSlot entry gets a fresh slot in
        // the local copy and the script's own slot stays unchanged.
        if (made.uniqueSlot) {
            CreateUUID(&slot);
        }
        auto resource = std::make_shared<TestResource>(operation->identity, key, made.type,
                                                       made.layer, slot, uuid);
        resource->media = made.media;
        resource->slide = made.slide;
        resource->foreground = made.foreground;
        // own_ is what OnExecute and GoToBuild walk later, so a resource has to be listed here to
        // be activated or stepped.
        own_.push_back(resource);
        if (script_.made) {
            script_.made->push_back(resource);
        }
        context->AddResource(resource);
    }
    if (script_.prerollJob) {
        auto gate = script_.jobGate;
        // The result is copied along with the gate so that the job does not reach back into the
        // handler, and a script can make the job report false.
        const bool result = script_.jobResult;
        context->QueueJob([gate, result] {
            while (gate && !gate->load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return result;
        });
    }
}

// The log entry is written even when the script asks for no activation. Activation covers the
// resources OnPreroll made, in that order; without a preroll there are none.
void TestHandler::OnExecute(ActionExecuteContext* context) {
    if (script_.log) {
        script_.log->push_back("execute " + script_.name);
    }
    if (!script_.activateAtExecute) {
        return;
    }
    for (const auto& resource : own_) {
        context->ActivateResource(resource);
    }
}

// Steps the first resource that has a slide; later ones are not tried. The wanted build is passed
// by value and the same variable takes the build reached, so after a false result from the
// renderer *build may have changed. With no slide or no live renderer it is untouched.
bool TestHandler::GoToBuild(ActionExecuteContext* context, int32_t* build) {
    auto renderer = context->renderer.lock();
    for (const auto& resource : own_) {
        if (resource->slide && renderer) {
            return renderer->GoToSlideBuild(resource->slide.get(), *build, build);
        }
    }
    return false;
}

// ---- engine harness ------------------------------------------------------------------------

void FakeRemoteStage::SetTimer(const std::array<uint8_t, 16>&, double seconds, int32_t kind) {
    std::ostringstream line;
    line << "timer " << seconds << " " << kind;
    Note(line.str());
}

void FakeRemoteStage::SetVideoCountdown(double remaining) {
    std::ostringstream line;
    line << "countdown " << remaining;
    Note(line.str());
}

// Notes the current slide's id, then passes the rest to the three-argument overload. The inner
// scope releases the mutex first, because Note takes the same non-recursive one.
void FakeRemoteStage::UpdateSlides(const std::array<uint8_t, 16>& currentSlide,
                                   std::array<std::string, 3> current,
                                   const std::array<uint8_t, 16>& nextSlide,
                                   std::array<std::string, 3> next) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        currentSlides_.push_back(currentSlide);
    }
    UpdateSlides(std::move(current), nextSlide, std::move(next));
}

std::vector<std::array<uint8_t, 16>> FakeRemoteStage::CurrentSlides() {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentSlides_;
}

std::vector<std::string> FakeRemoteStage::Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

// Empties the call list only; the ids returned by CurrentSlides remain.
void FakeRemoteStage::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void FakeRemoteStage::Note(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

EngineHarness::EngineHarness(bool withRenderAccess) : EngineHarness(withRenderAccess, nullptr) {}

// The same controller serves as both the network double that tests inspect and the link the engine
// uses.
EngineHarness::EngineHarness(bool withRenderAccess, std::shared_ptr<FakeNetworkTrigger> net)
    : EngineHarness(withRenderAccess, net, net, false, {}) {}

// Links a controller from outside and leaves the network double null. This is the only constructor
// that puts the event loop on the manual clock too.
EngineHarness::EngineHarness(std::shared_ptr<triggering::INetworkTriggerController> linked)
    : EngineHarness(true, nullptr, std::move(linked), true, {}) {}

EngineHarness::EngineHarness(TriggerEngineServices given)
    : EngineHarness(true, nullptr, nullptr, false, std::move(given)) {}

// The other constructors end up here. The loop's initializer reads clock, so clock must stay
// declared before loop in the class, whatever the order of this list. The manual clock starts at
// 1,000,000,000,000 ns, which is 1000 seconds.
EngineHarness::EngineHarness(bool withRenderAccess, std::shared_ptr<FakeNetworkTrigger> net,
                             std::shared_ptr<triggering::INetworkTriggerController> linked,
                             bool loopOnEngineClock, TriggerEngineServices given)
    : host(std::make_shared<RecordingTriggerHost>()),
      render(std::make_shared<FakeRenderLayer>()),
      clock(std::make_shared<ManualClock>(1'000'000'000'000)),
      handlers(std::make_shared<ActionHandlerTable>()),
      loop(std::make_shared<event_loop::EventLoop>(
          loopOnEngineClock ? std::shared_ptr<IClock>(clock) : nullptr)) {
    // The caller's services are only a starting point: the fields assigned below replace what was
    // given, including networkTrigger, which becomes null when no link was passed. renderAccess is
    // replaced only when withRenderAccess is set.
    TriggerEngineServices services = std::move(given);
    services.host = host;
    services.clock = clock;
    services.renderFactory = render;
    if (withRenderAccess) {
        services.renderAccess = render;
    }
    services.renderer = render;
    services.remoteStage = stage;
    services.handlers = handlers;
    services.updateIntervalNs = 0;
    network = std::move(net);
    link = std::move(linked);
    services.networkTrigger = link;
    // Host and hold flag are captured by value, so channels share them with the harness without
    // needing the harness itself.
    services.makeChannel = [host = host, hold = holdTransitions](const ZelClientContext& context) {
        return std::make_unique<HarnessChannel>(host, context, hold);
    };
    engine = std::make_unique<TriggerEngine>(
        services, [this] { ++releaseCalls; }, nullptr);
    loop->Start(4);
    // Startup runs on the loop, like the later engine calls made through Run, and is waited for,
    // so the engine has started before a test gets the harness.
    loop->WaitEvent([this] { engine->Startup(loop); });
}

// The loop stops before the engine goes, because events on the loop call into the engine.
EngineHarness::~EngineHarness() {
    loop->Stop();
    engine.reset();
}

// The factory keeps a copy of the script and gives one to each handler it makes. Pointers such as
// log, made and jobGate are copied as pointers, so those handlers write to the same lists and wait
// on the same gate.
void EngineHarness::Script(int32_t actionType, TestHandlerScript script) {
    handlers->Register(actionType, [script] { return std::make_unique<TestHandler>(script); });
}

// Captures by reference, which works because WaitEvent returns only after the call has run.
// Callers rely on this to read results written inside the call.
void EngineHarness::Run(const std::function<void(TriggerEngine&)>& call) {
    loop->WaitEvent([&] { call(*engine); });
}

// Sleeps 100 microseconds between checks, so the 2000 rounds add up to at least 0.2 seconds of
// waiting. When they run out it simply returns, and the test's own checks must show that something
// is still pending.
void EngineHarness::Settle() {
    // Jobs run on the workers and hand their completions back to the loop; wait (bounded) until
    // none is outstanding, then let what they posted run.
    for (int i = 0; i < 2000; ++i) {
        size_t outstanding = 0;
        Run([&](TriggerEngine& e) { outstanding = e.OutstandingJobCount(); });
        if (outstanding == 0) {
            loop->WaitEvent([] {});
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Time moves before Update so that the update sees the new time; Tick(0.5) advances 500,000,000
// ns. Fractions of a nanosecond are dropped.
void EngineHarness::Tick(double seconds) {
    clock->AdvanceNs(static_cast<int64_t>(seconds * 1e9));
    Run([](TriggerEngine& e) { e.Update(); });
    loop->WaitEvent([] {});  // posted completion events run
}

// Waits while the hold flag is set, for 20000 sleeps of 100 microseconds or about 2 seconds at
// least, and only then records the transfer. Until the wait ends, the host log therefore shows no
// transition. The transition argument is left as it came.
bool HarnessChannel::RequestTransition(int32_t layer, kx::data::Transition*) {
    // Bounded: a test that forgets to let go fails instead of hanging.
    for (int i = 0; i < 20000 && hold_->load(); ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ZelTriggerTransferRequest request{};
    request.transition.kind = ZEL_TRANSFER_TRANSITION;
    request.transition.layer = layer;
    host_->TriggerTransfer(context_, &request);
    return true;
}

bool HarnessChannel::RequestClientContext(uint64_t handle, const kx::data::Action&,
                                          const kx::data::TriggerSource&, double time,
                                          uint64_t* clientData) {
    ZelTriggerTransferRequest request{};
    request.clientContext.kind = ZEL_TRANSFER_CLIENT_CONTEXT;
    request.clientContext.handle = handle;
    request.clientContext.time = time;
    host_->TriggerTransfer(context_, &request);
    // Zero stands for no prepared answer: *clientData then keeps its value, though the call still
    // returns true.
    if (const uint64_t answer = host_->clientContextAnswer.load(); answer != 0) {
        *clientData = answer;
    }
    return true;
}

void HarnessChannel::SendAction(const kx::data::Action& action) {
    ZelTriggerTransferRequest request{};
    request.sendAction.kind = ZEL_TRANSFER_SEND_ACTION;
    host_->TriggerTransfer(context_, &request);
    // The transfer event holds only a kind and a handle, so the action's name is noted separately.
    host_->NoteSentAction(action.name());
}

bool HarnessChannel::RequestPlaylistCue(int32_t flag, const ZelUUID& playlist,
                                        const char* playlistName, bool alwaysRetrigger,
                                        uint64_t handle, kx::data::Cue* cue, uint64_t* clientData) {
    ZelTriggerTransferRequest request{};
    request.playlistCue.kind = ZEL_TRANSFER_PLAYLIST_CUE;
    request.playlistCue.flag = flag;
    // The request borrows the caller's UUID and name, so these pointers hold only for the duration
    // of the call.
    request.playlistCue.playlistUUID = &playlist;
    request.playlistCue.playlistName = playlistName;
    request.playlistCue.alwaysRetrigger = alwaysRetrigger ? 1 : 0;
    request.playlistCue.handle = handle;
    host_->TriggerTransfer(context_, &request);
    // The answer does not come back through the request but from the queue filled by
    // AnswerNextPlaylistCue; with nothing queued the result is false.
    return host_->TakePlaylistCue(cue, clientData);
}

// Records the request, then fills in fixed texts itself, "text 0" to "text 2" and "next 0" to
// "next 2", whatever the slide is.
bool HarnessChannel::RequestRemoteStageTexts(const ZelResourceInfo& slide, RemoteStageTexts* out) {
    ZelTriggerTransferRequest request{};
    request.remoteStageSlideData.kind = ZEL_TRANSFER_REMOTE_STAGE_SLIDE_DATA;
    request.remoteStageSlideData.slide = &slide;
    host_->TriggerTransfer(context_, &request);
    for (int i = 0; i < 3; ++i) {
        out->slide[i] = "text " + std::to_string(i);
        out->next[i] = "next " + std::to_string(i);
    }
    return true;
}

void EngineHarness::Hooks(int32_t actionType, HandlerHooks hooks) {
    handlers->Register(actionType, [hooks] { return std::make_unique<HookHandler>(hooks); });
}

// Returns the acquired handle even when no operation could be built; State then gives -100 for it
// unless an operation with that handle exists.
uint64_t EngineHarness::PrerollAction(int32_t type, const std::string& name) {
    const uint64_t handle = engine->AcquireTriggerHandle();
    const auto action = MakeAction(type, name);
    Run([&](TriggerEngine& e) {
        if (auto op = e.Builders().BuildOperation(handle, action, nullptr, 0)) {
            e.Lifecycle().Preroll(op);
        }
    });
    return handle;
}

// One cue can yield several operations, so their own handles are returned in build order rather
// than the handle acquired here. The list is empty if nothing was built.
std::vector<uint64_t> EngineHarness::PrerollCue(const kx::data::Cue& cue) {
    const uint64_t handle = engine->AcquireTriggerHandle();
    std::vector<uint64_t> handles;
    Run([&](TriggerEngine& e) {
        for (const auto& op : e.Builders().BuildCueOperations(handle, cue, nullptr, 0, nullptr)) {
            handles.push_back(op->Handle());
            e.Lifecycle().Preroll(op);
        }
    });
    return handles;
}

// The caller picks the handle, which lets a test preroll again under one it has already used.
void EngineHarness::PrerollActionWithHandle(uint64_t handle, int32_t type) {
    const auto action = MakeAction(type);
    Run([&](TriggerEngine& e) {
        if (auto op = e.Builders().BuildOperation(handle, action, nullptr, 0)) {
            e.Lifecycle().Preroll(op);
        }
    });
}

void EngineHarness::Activate(uint64_t handle) {
    Run([&](TriggerEngine& e) { e.Lifecycle().ActivateWithHandle(handle, 0.0, false); });
}

int32_t EngineHarness::State(uint64_t handle) {
    // The value returned when no operation has this handle, so a test can tell a missing operation
    // from the states it expects.
    int32_t state = -100;
    Run([&](TriggerEngine& e) {
        if (auto op = e.FindOperation(handle)) {
            state = op->state;
        }
    });
    return state;
}

// Each call gives the action a new UUID, so two actions with the same type and name still differ.
// It is enabled explicitly because an unset protobuf bool would otherwise read as its default.
kx::data::Action MakeAction(int32_t type, const std::string& name) {
    kx::data::Action action;
    action.set_type(static_cast<kx::data::Action::ActionType>(type));
    action.set_name(name);
    action.set_isenabled(true);
    action.mutable_uuid()->set_string(NewUUIDString());
    return action;
}

}  // namespace zel::testing
