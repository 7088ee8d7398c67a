#include "core/triggering/TriggerEngine.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ProtoUUID.h"
#include "Sources/Core/ClientChannel.h"
#include "Sources/Core/InterfaceRegistry.h"
#include "action.pb.h"
#include "common/Uuid.h"
#include "core/logging/Log.h"
#include "core/rendering/IMedia.h"
#include "core/rendering/IRenderAccess.h"
#include "core/rendering/IRenderFactory.h"
#include "core/rendering/IRenderer.h"
#include "core/rendering/ISlide.h"
#include "core/runtime/Clock.h"
#include "core/runtime/IEventLoop.h"
#include "core/runtime/Job.h"
#include "core/runtime/StoreLookups.h"
#include "core/network/IRemoteStage.h"
#include "core/runtime/Timer.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/TriggerHost.h"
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

constexpr const char* kWrongThread = "Attempted to call an event loop function from the wrong thread.";
constexpr int32_t kSlideAction = kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE;

std::string ActionTypeName(int32_t type) {
    const std::string& name = kx::data::Action::ActionType_Name(
        static_cast<kx::data::Action::ActionType>(type));
    return name;
}

}  // namespace

const char* TriggerStateName(int32_t state) {
    static const char* const kNames[] = {"Canceled", "Failed", "Initialized",
                                         "Resolving", "",       "Prerolling",
                                         "Ready",    "Active", "Completed"};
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
    services.renderFactory = registry.Get<rendering::IRenderFactory>();
    services.renderAccess = registry.Get<rendering::IRenderAccess>();
    services.renderer = registry.Get<rendering::IRenderer>();
    services.remoteStage = registry.Get<IRemoteStage>();
    // Resources and jobs reach the host through a channel of their operation.
    services.makeChannel = [](const ZelClientContext& context) {
        return std::make_unique<ClientChannel>(context);
    };
    return services;
}

TriggerEngine::TriggerEngine(TriggerEngineServices services, std::function<void()> afterExecute,
                             TransportListener transportListener)
    : services_(std::move(services)),
      afterExecute_(std::move(afterExecute)),
      transportListener_(std::move(transportListener)),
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
    for (auto& layer : layerSlots_) {
        layer.push_back(SlotEntry{});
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
    ++stateVersion_;
    services_.host->OperationStateChanged(operation->identity, code);
}

void TriggerEngine::ReportResource(const TriggerableResource& r, int32_t state,
                                   const ZelResourceStateDetail* detail) {
    ++stateVersion_;
    services_.host->ResourceStateChanged(r.GetInfo(), state, detail);
}

std::unique_ptr<triggering::IClientChannel> TriggerEngine::MakeChannel(
    const TriggerOperation& op) const {
    if (!services_.makeChannel) {
        return nullptr;
    }
    return services_.makeChannel(op.identity);
}

void TriggerEngine::PostToLoop(std::function<void()> call) {
    if (!loop_) {
        return;
    }
    std::weak_ptr<TriggerEngine*> alive = self_;
    loop_->Post([alive, call = std::move(call)] {
        if (alive.lock()) {
            call();
        }
    });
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

std::future<void> TriggerEngine::BeginShutdown() {
    ThreadCheck();
    ClearLayer(kAllLayers);
    shuttingDown_ = true;
    return shutdownPromise_.get_future();
}

void TriggerEngine::SetForegroundMediaAudioBehavior(int32_t index, int32_t value) {
    if (index == 0 || index == 1) {
        foregroundAudioBehavior_[static_cast<size_t>(index)].store(value);
    }
}

int32_t TriggerEngine::GetForegroundMediaAudioBehavior(int32_t index) const {
    return (index == 0 || index == 1) ? foregroundAudioBehavior_[static_cast<size_t>(index)].load()
                                      : 0;
}

// ---- building ----------------------------------------------------------------------------------

OperationPtr TriggerEngine::NewOperation(const ZelClientContext& identity, const std::string& name) {
    auto operation = std::make_shared<TriggerOperation>();
    operation->identity = identity;
    operation->creation_time = ClockSeconds();
    operation->name = name;
    operation->options = std::make_unique<kx::data::TriggerOptions>();
    Report(operation, kOperationCreated);
    return operation;
}

void TriggerEngine::DropOperation(const OperationPtr& operation) {
    // The host heard of it with code 0; it must also hear that it is gone.
    if (!operation->release_reported) {
        operation->release_reported = true;
        Report(operation, kOperationReleased);
    }
}

StepPtr TriggerEngine::CreateStep(const kx::data::Cue* cue, const kx::data::Action& action,
                                  const OperationPtr& operation, int32_t index,
                                  const std::shared_ptr<kx::data::TriggerCue>& triggerCue,
                                  const std::vector<const kx::data::Action*>* merged) {
    const int32_t type = action.type();
    if (type == kx::data::Action::ACTION_TYPE_AUDIO_BIN_PLAYLIST ||
        type == kx::data::Action::ACTION_TYPE_MEDIA_BIN_PLAYLIST) {
        return nullptr;
    }
    auto step = std::make_shared<TriggerStep>();
    step->owner = operation;
    step->index = index;
    step->name = action.name().empty() ? ActionTypeName(type) : action.name();
    ParseUUID(action.uuid(), &step->action_uuid);
    step->duration = action.duration();
    step->delay_time = action.delay_time();
    step->action_type = type;
    step->essential = type == kSlideAction;
    if (type == kx::data::Action::ACTION_TYPE_FOREGROUND_MEDIA ||
        type == kx::data::Action::ACTION_TYPE_BACKGROUND_MEDIA) {
        Error("executing deprecated action type -- ensure client is migrating data");
    }
    step->handler = services_.handlers->Make(type);
    stepUnderConstruction_ = step;
    auto channel = MakeChannel(*operation);
    ActionCreateContext context;
    context.engine = this;
    context.step = step;
    context.renderFactory = services_.renderFactory;
    context.cue = cue;
    context.action = &action;
    context.options = operation->options.get();
    context.triggerCue = triggerCue;
    context.mergedActions = (merged && !merged->empty()) ? merged : nullptr;
    context.channel = channel.get();
    const bool created = step->handler && step->handler->Create(&context);
    stepUnderConstruction_.reset();
    if (!created) {
        // The refused step keeps its slot as Failed, so the step counters still add up to
        // step_count and the phase can end.
        step->state = kTriggerFailed;
        ++operation->failed_count;
    }
    return step;
}

void TriggerEngine::CopyCompletionFields(TriggerOperation& operation, const kx::data::Cue& cue) {
    const int32_t target = cue.completion_target_type();
    if (target >= 0 && target <= 4) {
        operation.completion_target_type = target;
    } else {
        Error("Bad completion target");
    }
    const int32_t action = cue.completion_action_type();
    if (action >= 0 && action <= 3) {
        operation.completion_action_type = action;
    } else {
        Error("Bad completion action");
    }
    operation.completion_time = cue.completion_time();
}

OperationPtr TriggerEngine::BuildOperation(uint64_t handle, const kx::data::Action& action,
                                           std::unique_ptr<kx::data::TriggerOptions> options,
                                           uint64_t clientContext) {
    ThreadCheck();
    ZelClientContext identity{};
    ParseUUID(action.uuid(), &identity.actionUUID);
    identity.clientData = clientContext;
    identity.triggerHandle = handle;
    auto operation = NewOperation(identity, action.name());
    if (options) {
        operation->options = std::move(options);
    }
    operationUnderConstruction_ = operation;
    operation->step_count = 1;
    auto step = CreateStep(nullptr, action, operation, 0, nullptr);
    operationUnderConstruction_.reset();
    if (!step) {
        DropOperation(operation);
        return nullptr;
    }
    operation->steps.push_back(step);
    operation->created_step_count = 1;
    return operation;
}

std::vector<OperationPtr> TriggerEngine::BuildCueOperations(
    uint64_t handle, const kx::data::Cue& cue, std::unique_ptr<kx::data::TriggerOptions> options,
    uint64_t clientContext, std::shared_ptr<kx::data::TriggerCue> triggerCue) {
    ThreadCheck();
    ZelClientContext identity{};
    ParseUUID(cue.uuid(), &identity.cueUUID);
    identity.clientData = clientContext;
    identity.triggerHandle = handle;
    auto operation = NewOperation(identity, cue.name());
    const bool hasOptions = options != nullptr;
    if (options) {
        operation->options = std::move(options);
    }
    if (!triggerCue) {
        operation->options->set_from_playlist_library(false);
    }

    // Later slide and macro actions fold into the first of their type.
    struct Entry {
        const kx::data::Action* action;
        std::vector<const kx::data::Action*> merged;
    };
    std::vector<Entry> entries;
    for (const auto& action : cue.actions()) {
        const int32_t type = action.type();
        ZelUUID uuid{};
        const bool parsed = ParseUUID(action.uuid(), &uuid);
        if (parsed && (type == kSlideAction || type == kx::data::Action::ACTION_TYPE_MACRO)) {
            auto first = std::find_if(entries.begin(), entries.end(), [type](const Entry& e) {
                return e.action->type() == type;
            });
            if (first != entries.end()) {
                first->merged.push_back(&action);
                continue;
            }
        }
        entries.push_back(Entry{&action, {}});
    }
    // Media rule: with the media background suppressed (and auto-start not), media of the
    // background and foreground layers stay out unless they are audio.
    if (operation->options && operation->options->suppress_media_background() &&
        !operation->options->suppress_auto_start_video() && hasOptions) {
        const auto leftOut = [](const Entry& e) {
            const auto& action = *e.action;
            if (action.type() != kx::data::Action::ACTION_TYPE_MEDIA) {
                return false;
            }
            const auto layer = action.media().layer_type();
            return (layer == kx::data::Action::LAYER_TYPE_BACKGROUND ||
                    layer == kx::data::Action::LAYER_TYPE_FOREGROUND) &&
                   !action.media().element().has_audio();
        };
        entries.erase(std::remove_if(entries.begin(), entries.end(), leftOut), entries.end());
    }
    // Single-prop collections: of several props of one such collection only the last is shown.
    if (triggering::resources::PropResource::IsPropsUpdateEnabled()) {
        std::vector<std::pair<std::string, size_t>> filed;  // collection UUID, entry index
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto& action = *entries[i].action;
            if (action.type() != kx::data::Action::ACTION_TYPE_PROP || action.prop().has_clear()) {
                continue;
            }
            const auto collection = FindPropCollection(action.prop());
            if (collection && collection->single_prop_enabled()) {
                filed.emplace_back(collection->uuid().string(), i);
            }
        }
        std::vector<bool> drop(entries.size(), false);
        for (size_t i = 0; i < filed.size(); ++i) {
            for (size_t j = i + 1; j < filed.size(); ++j) {
                if (filed[j].first == filed[i].first) {
                    drop[filed[i].second] = true;
                    break;
                }
            }
        }
        std::vector<Entry> kept;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!drop[i]) {
                kept.push_back(std::move(entries[i]));
            }
        }
        entries = std::move(kept);
    }

    std::vector<OperationPtr> result;
    if (entries.empty()) {
        DropOperation(operation);
        return result;
    }
    operationUnderConstruction_ = operation;
    operation->step_count = static_cast<int32_t>(entries.size());
    int32_t index = 0;
    for (const auto& entry : entries) {
        auto step = CreateStep(&cue, *entry.action, operation, index, triggerCue, &entry.merged);
        if (!step) {
            --operation->step_count;
            continue;
        }
        operation->steps.push_back(step);
        ++index;
    }
    operation->created_step_count = operation->step_count;
    CopyCompletionFields(*operation, cue);
    operationUnderConstruction_.reset();
    if (operation->step_count > 0) {
        result.push_back(operation);
    } else {
        DropOperation(operation);
    }
    return result;
}

OperationPtr TriggerEngine::CreateNamedOperation(uint64_t handle, const std::string& name,
                                                 int32_t stepCount, uint64_t clientContext,
                                                 bool notifyAfterExecute) {
    ThreadCheck();
    ZelClientContext identity{};
    identity.clientData = clientContext;
    identity.triggerHandle = handle;
    auto operation = NewOperation(identity, name.empty() ? "<Unnamed>" : name);
    if (stepCount < 1) {
        DropOperation(operation);
        return nullptr;
    }
    operation->step_count = stepCount;
    operation->steps.resize(static_cast<size_t>(stepCount));
    operation->notify_engine_after_execute = notifyAfterExecute;
    return operation;
}

std::shared_ptr<TriggerStep> TriggerEngine::MakeStep(const OperationPtr& operation, int32_t index,
                                                     int32_t actionType,
                                                     std::unique_ptr<ActionHandler> handler) {
    auto step = std::make_shared<TriggerStep>();
    step->owner = operation;
    step->index = index;
    step->action_type = actionType;
    step->name = ActionTypeName(actionType);
    step->essential = actionType == kSlideAction;
    step->handler = std::move(handler);
    return step;
}

void TriggerEngine::AddStep(const OperationPtr& operation, int32_t index, const StepPtr& step,
                            bool create, const BuiltInStepData* data) {
    ThreadCheck();
    if (!operation || !step) {
        return;
    }
    if (operation->state != kTriggerInitialized) {
        Error("Can't add steps to an in-flight operation");
    }
    if (index < 0 || index >= operation->step_count ||
        static_cast<size_t>(index) >= operation->steps.size()) {
        Error("Bad step index");
        return;  // never store outside the slots
    }
    if (operation->steps[static_cast<size_t>(index)]) {
        Error("Step already exists at index");
    }
    if (create) {
        auto channel = MakeChannel(*operation);
        ActionCreateContext context;
        context.engine = this;
        context.step = step;
        context.renderFactory = services_.renderFactory;
        context.options = operation->options.get();
        context.channel = channel.get();
        context.builtIn = data;
        stepUnderConstruction_ = step;
        const bool created = step->handler && step->handler->Create(&context);
        stepUnderConstruction_.reset();
        if (!created) {
            step->state = kTriggerFailed;
            ++operation->failed_count;
        }
    }
    operation->steps[static_cast<size_t>(index)] = step;
    ++operation->created_step_count;
}

void TriggerEngine::AddBuiltInStep(const OperationPtr& operation, int32_t index,
                                   int32_t actionType, int32_t handlerKey,
                                   const BuiltInStepData& data) {
    ThreadCheck();
    if (!operation) {
        return;
    }
    auto step = MakeStep(operation, index, actionType, services_.handlers->Make(handlerKey));
    AddStep(operation, index, step, true, &data);
}

void TriggerEngine::AddActionStep(const OperationPtr& operation, int32_t index,
                                  const kx::data::Action& action) {
    ThreadCheck();
    if (!operation) {
        return;
    }
    if (index < 0 || static_cast<size_t>(index) >= operation->steps.size()) {
        Error("Bad step index");
        return;
    }
    operationUnderConstruction_ = operation;
    auto step = CreateStep(nullptr, action, operation, index, nullptr);
    operationUnderConstruction_.reset();
    if (!step) {
        // A bin playlist makes no step; the slot counts as failed so the phase still ends.
        step = MakeStep(operation, index, action.type(), nullptr);
        step->state = kTriggerFailed;
        ++operation->failed_count;
    }
    operation->steps[static_cast<size_t>(index)] = step;
    ++operation->created_step_count;
}

void TriggerEngine::SlideElementUpdateByHandle(uint64_t handle, const ZelUUID& slide,
                                               const ZelUUID& element) {
    ThreadCheck();
    auto operation = FindOperation(handle);
    if (!operation) {
        return;
    }
    for (const auto& step : operation->steps) {
        if (!step) {
            continue;
        }
        for (size_t i = 0; i < step->resources.size(); ++i) {
            const auto& base = step->resources[i];
            if (!base || !base->IsTriggerable() ||
                base->Type() != triggering::resources::kResourceSlide) {
                continue;
            }
            auto r = std::static_pointer_cast<TriggerableResource>(base);
            if (std::memcmp(&r->GetInfo().resourceUUID, &slide, sizeof(ZelUUID)) != 0) {
                continue;
            }
            if (step->resource_states[i] == triggering::resources::kStateActivated) {
                auto access = services_.renderAccess.lock();
                if (!access) {
                    LogError("RenderEngineController is out of scope in "
                             "TriggerEngine::SetSlideElementNeedsUpdate");
                    return;
                }
                access->LockRender(0.0);
                r->MarkElementForUpdate(element);
                access->UnlockRender();
            }
            return;
        }
    }
}

void TriggerEngine::AddActionsToOperation(const OperationPtr& operation,
                                          const std::vector<const kx::data::Action*>& actions,
                                          int32_t depth) {
    ThreadCheck();
    if (!operation) {
        return;
    }
    const int32_t nesting = std::max(depth, expansionDepth_);
    if (nesting >= kMaxExpansionDepth) {
        // Actions that expand into themselves (macros naming each other) end here.
        Error("Actions nested too deeply; the remaining actions are left out.");
        return;
    }
    if (operation->state > kTriggerResolving) {
        Error("Can't add steps to an in-flight operation");
        return;
    }
    const int32_t first = operation->step_count;
    int32_t index = first;
    for (const auto* action : actions) {
        if (!action) {
            continue;
        }
        auto step = CreateStep(nullptr, *action, operation, index, nullptr);
        if (!step) {
            continue;
        }
        operation->steps.push_back(step);
        ++index;
    }
    const int32_t added = index - first;
    if (added == 0) {
        return;
    }
    operation->step_count += added;
    operation->created_step_count += added;
    if (operation->state == kTriggerResolving) {
        ++expansionDepth_;
        ResolveSteps(first, operation->step_count, operation);
        --expansionDepth_;
    }
    CheckOperationProgress(operation);
}

}  // namespace zel
