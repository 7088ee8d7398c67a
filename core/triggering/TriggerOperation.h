#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelcore/zelcore.h"

namespace kx::data {
class TriggerOptions;
}

namespace zel::event_loop {
class Job;
}

namespace zel::triggering::resources {
class ActionResource;
class TriggerableResource;
}  // namespace zel::triggering::resources

namespace zel {

class ActionHandler;

// The host's view of an operation: cue UUID, action UUID, the host's word, the handle. The host
// receives a pointer to it with every operation report, so it is the host record itself.
using OperationIdentity = ZelClientContext;
static_assert(sizeof(OperationIdentity) == 48, "the operation identity is 48 bytes");

// One scale for operations and steps.
enum TriggerState : int32_t {
    kTriggerCanceled = -2,
    kTriggerFailed = -1,
    kTriggerInitialized = 0,
    kTriggerResolving = 1,
    kTriggerResolved = 2,  // steps only
    kTriggerPrerolling = 3,
    kTriggerReady = 4,
    kTriggerActive = 5,
    kTriggerCompleted = 6,
};
const char* TriggerStateName(int32_t state);

// Codes of the host's OperationStateChanged callback.
enum ZelOperationState : int32_t {
    kOperationCreated = 0,
    kOperationReady = 1,
    kOperationExecuting = 2,
    kOperationCompleted = 3,
    kOperationReleased = 4,
};

struct TriggerOperation;

// One action of an operation. Touched on the trigger loop only.
struct TriggerStep {
    TriggerStep();
    ~TriggerStep();

    std::weak_ptr<TriggerOperation> owner;
    std::vector<std::shared_ptr<triggering::resources::ActionResource>> resources;
    std::vector<int32_t> resource_states;
    int32_t index = 0;
    std::string name;
    ZelUUID action_uuid{};
    int32_t action_type = 0;
    // Owned by the step, so it ends with its operation.
    std::unique_ptr<ActionHandler> handler;
    int32_t state = kTriggerInitialized;
    int32_t pending_resource_count = 0;
    int32_t active_resource_count = 0;
    std::vector<std::shared_ptr<event_loop::Job>> outstanding_jobs;
    double duration = 0.0;
    double delay_time = 0.0;
    bool essential = false;
};

// One trigger: built from an action, an action list, a cue or by the engine itself. Touched on the
// trigger loop only.
struct TriggerOperation {
    TriggerOperation();
    ~TriggerOperation();

    OperationIdentity identity{};
    double creation_time = 0.0;
    std::string name;
    // One slot per step index; a slot stays empty when its action got no step.
    std::vector<std::shared_ptr<TriggerStep>> steps;
    int32_t state = kTriggerInitialized;
    std::unique_ptr<kx::data::TriggerOptions> options;
    int32_t completion_target_type = 0;
    int32_t completion_action_type = 1;
    double completion_time = 0.0;
    int32_t layer = -1;
    double completion_engine_time = 0.0;
    double completion_media_offset = 0.0;
    std::weak_ptr<triggering::resources::TriggerableResource> completion_media;
    int32_t step_count = 0;
    int32_t created_step_count = 0;
    int32_t done_count = 0;
    int32_t canceled_count = 0;
    int32_t failed_count = 0;
    int32_t completed_count = 0;
    int32_t outstanding_job_count = 0;
    bool notify_engine_after_execute = false;
    double trigger_time = 0.0;
    double execute_start_time = 0.0;
    double render_time = 0.0;
    std::function<void(uint64_t, int32_t)> state_callback;
    bool built_for_client = false;
    bool awaiting_trigger_time = false;
    bool preroll_complete_sent = false;
    std::vector<std::weak_ptr<TriggerOperation>> paired_operations;
    std::weak_ptr<TriggerOperation> paired_parent;

    // Code 4 reaches the host once per operation, however often it is released.
    bool release_reported = false;
    // The execute queue logs its waiting lines once per operation, not on every tick.
    bool wait_logged = false;
    // The last playback sample of the followed media (auto-advance countdown).
    double media_sample_position = 0.0;
    double media_sample_time = -1.0;

    uint64_t Handle() const { return identity.triggerHandle; }
};

}  // namespace zel
