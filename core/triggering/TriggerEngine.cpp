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
#include "common/Uuid.h"
#include "core/engine/IRemoteStage.h"
#include "core/engine/ITestPatternController.h"
#include "core/engine/InterfaceRegistry.h"
#include "base/logging/Log.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "base/runtime/Clock.h"
#include "base/runtime/IEventLoop.h"
#include "base/runtime/Job.h"
#include "base/runtime/StoreLookups.h"
#include "base/runtime/Timer.h"
#include "core/triggering/ClientChannel.h"
#include "core/triggering/EngineTimeClock.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/handlers/ActionHandlers.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "core/triggering/resources/ControllerResources.h"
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

const char* TriggerStateName(int32_t state) {
    static const char* const kNames[] = {"Canceled",   "Failed", "Initialized", "Resolving", "",
                                         "Prerolling", "Ready",  "Active",      "Completed"};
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
    if (factory) {
        // One clock for the show: the trigger side's time is the render engine's.
        services.clock = std::make_shared<triggering::EngineTimeClock>(
            [weak = std::weak_ptr<rendering::IRenderFactory>(factory)]() -> std::optional<double> {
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
    // Every action type a document can hold gets its handler.
    services.handlers = MakeActionHandlerTable();
    // Resources and jobs reach the host through a channel of their operation.
    services.makeChannel = [clock = services.clock](const ZelClientContext& context) {
        return std::make_unique<ClientChannel>(context, clock);
    };
    return services;
}

TriggerEngine::TriggerEngine(TriggerEngineServices services, std::function<void()> afterExecute,
                             TransportListener transportListener)
    : services_(std::move(services)),
      afterExecute_(std::move(afterExecute)),
      transportListener_(std::move(transportListener)),
      stageFeed_(services_.remoteStage),
      self_(std::make_shared<TriggerEngine*>(this)) {
    if (!services_.host) {
        services_.host = triggering::MakeInstanceTriggerHost();
    }
    if (!services_.clock) {
        services_.clock = SteadyClock::Shared();
    }
    if (!services_.handlers) {
        services_.handlers = std::make_shared<ActionHandlerTable>();
    }
    currentTime_ = ClockSeconds();
}

TriggerEngine::~TriggerEngine() = default;

double TriggerEngine::ClockSeconds() const {
    return static_cast<double>(services_.clock->NowNs()) * 1e-9;
}

bool TriggerEngine::IsLoopThread() const {
    return loopThreadKnown_.load() && std::this_thread::get_id() == loopThread_;
}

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

std::unique_ptr<triggering::IClientChannel> TriggerEngine::MakeChannel(
    const TriggerOperation& op) const {
    if (!services_.makeChannel) {
        return nullptr;
    }
    return services_.makeChannel(op.identity);
}

bool TriggerEngine::Startup(std::shared_ptr<event_loop::IEventLoop> loop) {
    loop_ = std::move(loop);
    loopThread_ = std::this_thread::get_id();
    loopThreadKnown_.store(true);
    currentTime_ = ClockSeconds();
    if (services_.updateIntervalNs == 0) {
        return true;  // ticks are driven by hand (tests, benchmarks)
    }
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

}  // namespace zel
