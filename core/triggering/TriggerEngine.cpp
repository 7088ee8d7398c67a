/*
 * Ties together the parts of the trigger engine: the live operations, the layer slots, the stage
 * feed, delayed activations and the reports sent to the host. The constructor fills gaps in the
 * services it is given, then Startup binds the engine to the calling thread and starts the timer
 * that drives Update. Many calls are handed on to a member object, with an optional thread check
 * in front that reports misuse to the host but lets the call go on. State changes mark the state
 * dump as changed before the host hears of them. BeginShutdown clears the layers first and then
 * returns the future of the shutdown.
 */
#include "core/triggering/TriggerEngine.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "base/logging/Log.h"
#include "base/runtime/Clock.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/Job.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/StoreLookups.h"
#include "base/runtime/Timer.h"
#include "common/Uuid.h"
#include "core/engine/IRemoteStage.h"
#include "core/engine/ITestPatternController.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "core/triggering/ClientChannel.h"
#include "core/triggering/EngineTimeClock.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/handlers/ActionHandlers.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "core/triggering/resources/ControllerResources.h"
#include "core/triggering/resources/SimpleResources.h"
#include "core/triggering/resources/SlideResource.h"
#include "core/triggering/resources/TriggerableResource.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "propDocument.pb.h"
#include "zelCore.pb.h"

namespace zel {

using triggering::resources::ActionResource;
using triggering::resources::TriggerableResource;
using ResourcePtr = std::shared_ptr<TriggerableResource>;
using OperationPtr = std::shared_ptr<TriggerOperation>;
using StepPtr = std::shared_ptr<TriggerStep>;

namespace {

constexpr const char* kWrongThread =
    "Attempted to call an event loop function from the wrong thread.";

}  // namespace

// Gives an empty string both for a state outside the table and for state 2, which has no name, so
// callers cannot tell the two apart.
const char* TriggerStateName(int32_t state) {
    static const char* const kNames[] = {"Canceled",   "Failed", "Initialized", "Resolving", "",
                                         "Prerolling", "Ready",  "Active",      "Completed"};
    // States start at -2, so the offset moves them to index 0: -2 gives "Canceled", 0 gives
    // "Initialized" and 6 gives "Completed". The bound of 8 below is the table's last index and
    // must move with the table.
    const int32_t position = state + 2;
    return (position >= 0 && position <= 8) ? kNames[position] : "";
}

TriggerStep::TriggerStep() = default;
TriggerStep::~TriggerStep() = default;
TriggerOperation::TriggerOperation() = default;
TriggerOperation::~TriggerOperation() = default;

TriggerEngineServices TriggerEngineServices::FromInstance() {
    TriggerEngineServices services;
    auto& registry = InterfaceRegistry::Instance();
    services.host = triggering::MakeInstanceTriggerHost();
    const std::shared_ptr<rendering::IRenderFactory> factory =
        registry.Get<rendering::IRenderFactory>();
    services.renderFactory = factory;
    // Without a render factory the clock stays unset here, and the engine's constructor then falls
    // back to the steady clock.
    if (factory) {
        // One clock for the show: the trigger side's time is the render engine's.
        services.clock = std::make_shared<triggering::EngineTimeClock>(
            [weak = std::weak_ptr<rendering::IRenderFactory>(factory)]() -> std::optional<double> {
                // The clock holds the factory weakly, so it does not prolong the factory's life;
                // once the factory is gone it yields no engine time.
                if (auto live = weak.lock()) {
                    return live->GetEngineTime();
                }
                return std::nullopt;
            },
            nullptr);
    }
    services.renderAccess = registry.Get<rendering::IRenderAccess>();
    services.renderer = registry.Get<rendering::IRenderer>();
    services.remoteStage = registry.Get<IRemoteStage>();
    services.networkTrigger = registry.Get<triggering::INetworkTriggerController>();
    services.testPatterns = registry.Get<ITestPatternController>();
    services.slides = triggering::resources::SlideResource::HostServices();
    // Every action type a document can hold gets its handler.
    services.handlers = MakeActionHandlerTable();
    // Resources and jobs reach the host through a channel of their operation.
    services.makeChannel = [clock = services.clock](const ZelClientContext& context) {
        // The clock was captured by value when the services were built, so replacing
        // services.clock afterwards does not change the clock these channels get.
        return std::make_unique<ClientChannel>(context, clock);
    };
    return services;
}

// A propsUpdates callback, when set, decides alone; the workspace setting is read only in its
// absence.
bool TriggerEngineServices::PropsUpdatesOn() const {
    return propsUpdates ? propsUpdates()
                        : triggering::resources::PropResource::WorkspacePropsUpdateEnabled();
}

// The stage feed is built from services_, not from the parameter, which has already been moved
// from by then; services_ must therefore be initialised before stageFeed_. self_ holds the
// engine's address so that callbacks can keep a weak reference to it.
TriggerEngine::TriggerEngine(TriggerEngineServices services, std::function<void()> afterExecute,
                             TransportListener transportListener)
    : services_(std::move(services)),
      afterExecute_(std::move(afterExecute)),
      transportListener_(std::move(transportListener)),
      stageFeed_(services_.remoteStage),
      self_(std::make_shared<TriggerEngine*>(this)) {
    // The fallbacks below let a caller pass only some of the services. The default handler table
    // is an empty one, unlike the full table that FromInstance supplies.
    if (!services_.host) {
        services_.host = triggering::MakeInstanceTriggerHost();
    }
    if (!services_.clock) {
        services_.clock = SteadyClock::Shared();
    }
    if (!services_.handlers) {
        services_.handlers = std::make_shared<ActionHandlerTable>();
    }
    if (!services_.slides) {
        services_.slides = triggering::resources::SlideResource::HostServices();
    }
    // Has to follow the clock fallback above, since ClockSeconds dereferences the clock.
    currentTime_ = ClockSeconds();
}

TriggerEngine::~TriggerEngine() = default;

// Converts nanoseconds to seconds: 1,500,000,000 becomes 1.5.
double TriggerEngine::ClockSeconds() const {
    return static_cast<double>(services_.clock->NowNs()) * 1e-9;
}

// False for every thread until Startup has recorded the loop's thread.
bool TriggerEngine::IsLoopThread() const {
    return loopThreadKnown_.load() && std::this_thread::get_id() == loopThread_;
}

// Only reports: the caller carries on after a mismatch. Before Startup there is no thread to
// compare with, so nothing is reported.
void TriggerEngine::ThreadCheck() const {
    if (loopThreadKnown_.load() && std::this_thread::get_id() != loopThread_) {
        Error(kWrongThread);
    }
}

void TriggerEngine::Error(const std::string& text) const {
    services_.host->SendError(text);
}

void TriggerEngine::Report(const OperationPtr& operation, int32_t code) {
    stateDump_.MarkChanged();
    services_.host->OperationStateChanged(operation->identity, code);
}

void TriggerEngine::ReportResource(const TriggerableResource& r, int32_t state,
                                   const ZelResourceStateDetail* detail) {
    stateDump_.MarkChanged();
    services_.host->ResourceStateChanged(r.GetInfo(), state, detail);
}

// Returns null when no channel maker is configured, so callers have to allow for an operation
// without a channel.
std::unique_ptr<triggering::IClientChannel> TriggerEngine::MakeChannel(
    const TriggerOperation& op) const {
    if (!services_.makeChannel) {
        return nullptr;
    }
    return services_.makeChannel(op.identity);
}

// Must be called on the loop's own thread, because the calling thread is recorded as the one later
// checks compare against. Returns false only when the update timer could not be created.
bool TriggerEngine::Startup(std::shared_ptr<event_loop::IEventLoop> loop) {
    loop_ = std::move(loop);
    loopThread_ = std::this_thread::get_id();
    // Set after loopThread_ is written, so a thread that sees the flag also sees the finished id.
    loopThreadKnown_.store(true);
    currentTime_ = ClockSeconds();
    if (services_.updateIntervalNs == 0) {
        return true;  // ticks are driven by hand (tests, benchmarks)
    }
    // The timer callback holds only a weak reference, so a tick that comes after the engine has
    // released self_ does nothing instead of using a dead pointer.
    std::weak_ptr<TriggerEngine*> alive = self_;
    updateTimer_ = loop_->CreateTimer(
        [alive] {
            if (auto self = alive.lock()) {
                (*self)->Update();
            }
        },
        services_.updateIntervalNs, false);
    return updateTimer_ != nullptr;
}

void TriggerEngine::CheckOperationProgress(const OperationPtr& operation) {
    lifecycle_.CheckOperationProgress(operation);
}

bool TriggerEngine::IsVideoInputInUse(int32_t input) {
    return handlerServices_.IsVideoInputInUse(input);
}

void TriggerEngine::CancelCompletionEvents(const OperationPtr& operation) {
    completion_.Cancel(operation);
}

std::future<void> TriggerEngine::BeginShutdown() {
    ThreadCheck();
    layerSlots_.ClearLayer(kAllLayers);
    return shutdown_.Begin();
}

// ---- the live operations, the slots and the stage displays ---------------------------------

std::shared_ptr<TriggerOperation> TriggerEngine::FindOperation(uint64_t handle) const {
    for (const auto& operation : operations_) {
        if (operation->Handle() == handle) {
            return operation;
        }
    }
    return nullptr;
}

// Finds the operation by trigger handle, then the step by the resource's key, falling back to a
// scan. Both results are null when the resource is null or its operation is unknown; the operation
// comes with a null step when no step holds the resource.
std::pair<OperationPtr, StepPtr> TriggerEngine::FindResourceOwner(
    const ResourcePtr& resource) const {
    ThreadCheck();
    if (!resource) {
        return {};
    }
    const uint64_t handle = resource->GetInfo().context.triggerHandle;
    auto operation = FindOperation(handle);
    // An operation still being built may not be in the live list yet, so the builders are asked as
    // well.
    if (!operation && builders_.OperationUnderConstruction() &&
        builders_.OperationUnderConstruction()->Handle() == handle) {
        operation = builders_.OperationUnderConstruction();
    }
    if (!operation) {
        return {};
    }
    const auto key = resource->Key();
    // Compares pointers, so an equal resource at the same position does not count. The index is
    // checked first because a step may hold fewer resources than the key implies.
    auto matches = [&](const StepPtr& step) {
        return step && key.index < step->resources.size() &&
               step->resources[key.index].get() == resource.get();
    };
    // Direct lookup: a key with step 1 and index 2 tests the third resource of the second step.
    if (key.step < operation->steps.size() && matches(operation->steps[key.step])) {
        return {operation, operation->steps[key.step]};
    }
    if (matches(builders_.StepUnderConstruction())) {
        return {operation, builders_.StepUnderConstruction()};
    }
    // The key did not lead to the resource, so every finished step is searched by pointer.
    for (const auto& step : operation->steps) {
        if (!step) {
            continue;
        }
        for (const auto& r : step->resources) {
            if (r.get() == resource.get()) {
                return {operation, step};
            }
        }
    }
    return {operation, nullptr};
}

void TriggerEngine::ActivateResource(ResourcePtr resource) {
    layerSlots_.Activate(resource);
}

const ZelResourceInfo* TriggerEngine::GetHostResourceInfo() const {
    ThreadCheck();
    return layerSlots_.LastLibraryResource();
}

void TriggerEngine::DeactivateResource(ResourcePtr resource) {
    layerSlots_.Deactivate(resource);
}

bool TriggerEngine::GetLayerAutoAdvance(int32_t layer) const {
    return layerSlots_.AutoAdvance(layer);
}

ResourcePtr TriggerEngine::FindResource(int32_t layer, const ZelUUID& key,
                                        const std::string* name) {
    return layerSlots_.FindActive(layer, key, name);
}

ResourcePtr TriggerEngine::FindResourceByName(int32_t layer, const std::string& name) {
    return layerSlots_.FindActiveByName(layer, name);
}

// Returns a copy of the info, which stays valid after the resource has gone.
std::optional<ZelResourceInfo> TriggerEngine::FindResourceInfo(int32_t layer, const ZelUUID& slot,
                                                               const std::string* name) const {
    if (auto r = layerSlots_.FindActive(layer, slot, name)) {
        return r->GetInfo();
    }
    return std::nullopt;
}

bool TriggerEngine::IsNewStageMessageShown() {
    ThreadCheck();
    return stageFeed_.NewMessageShown();
}

// The shown flag reaches only the stage feed; the render state and the stage display receive the
// text whether it is shown or not.
void TriggerEngine::SetStageMessage(const std::string& text, bool shown) {
    ThreadCheck();
    stageFeed_.SetMessage(text, shown);
    // Readers of the render state (the network API's stage message, its update stream) and the
    // stage displays learn of it here; the store tells its subscribers only of a change.
    zel_data::GetRenderStateStore().StageMessage().Set(text);
    if (auto stage = stageFeed_.Stage().lock()) {
        stage->SetMessage(text);
    }
}

void TriggerEngine::SetSlidesOnStageOnly(bool on) {
    ThreadCheck();
    // A false result from the feed ends the call, so the host is sent no update.
    if (!stageFeed_.SetSlidesOnStageOnly(on)) {
        return;
    }
    // The host event needs a resource, so a zeroed info with only kind and layer filled in stands
    // for it. Switching on sends the detail {3, 1, 0}, switching off {3, 0, 0}.
    ZelResourceInfo info{};
    info.contentKind = 1;
    info.layer = 2;
    ZelResourceStateDetail detail{3, on ? 1 : 0, 0};
    stateDump_.MarkChanged();
    services_.host->ResourceStateChanged(info, triggering::resources::kStateUpdated, &detail);
}

void TriggerEngine::CancelDelayedActivation(const ResourcePtr& resource) {
    delayedActivations_.Cancel(resource);
}

void TriggerEngine::AddDelayedActivation(DelayedActivation entry) {
    ThreadCheck();
    delayedActivations_.Add(std::move(entry));
}

void TriggerEngine::ClearSlotEntry(int32_t layer, const ZelUUID& slot, bool cancelPending) {
    layerSlots_.ClearSlot(layer, slot, cancelPending);
}

// Also false when the render factory is unset or already destroyed.
bool TriggerEngine::IsRecording() const {
    auto factory = services_.renderFactory.lock();
    return factory && factory->IsRecording();
}

// The host is told first, then the optional listener, which learns only the layer and not which
// media it was.
void TriggerEngine::ReportTransportStatus(const ResourcePtr& media,
                                          const ZelTransportStatus* status) {
    if (!media) {
        return;
    }
    services_.host->TransportStatusChanged(media->GetInfo(), status);
    if (transportListener_) {
        transportListener_(media->GetInfo().layer, status);
    }
}

}  // namespace zel
