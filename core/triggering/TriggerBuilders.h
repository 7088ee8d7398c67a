#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/triggering/TriggerOperation.h"
#include "zelcore/zelcore.h"

namespace kx::data {
class Action;
class Cue;
class TriggerCue;
class TriggerOptions;
class TriggerSource;
}  // namespace kx::data

namespace zel {
class ActionHandler;
class TriggerEngine;
struct BuiltInStepData;
}  // namespace zel

namespace zel::triggering {

// Builds operations from one action, an action list or a cue, the engine's own named operations,
// the steps handlers add while an operation resolves, and the paired operations that play bin
// playlists. Loop only. It knows the operation and step being made, so that resources looked up
// by key during a handler's Create find them.
class TriggerBuilders {
public:
    explicit TriggerBuilders(TriggerEngine& engine) : engine_(engine) {}

    TriggerBuilders(const TriggerBuilders&) = delete;
    TriggerBuilders& operator=(const TriggerBuilders&) = delete;

    std::shared_ptr<TriggerOperation> BuildOperation(
        uint64_t handle, const kx::data::Action& action,
        std::unique_ptr<kx::data::TriggerOptions> options, uint64_t clientContext);
    // With `forward`, a cue with steps is also offered to the linked machines.
    std::vector<std::shared_ptr<TriggerOperation>> BuildCueOperations(
        uint64_t handle, const kx::data::Cue& cue,
        std::unique_ptr<kx::data::TriggerOptions> options, uint64_t clientContext,
        std::shared_ptr<kx::data::TriggerCue> triggerCue, bool forward = false);
    std::shared_ptr<TriggerOperation> CreateNamedOperation(uint64_t handle, const std::string& name,
                                                           int32_t stepCount,
                                                           uint64_t clientContext,
                                                           bool notifyAfterExecute);
    // Stores `step` in its slot; with `create`, runs its handler's Create first (a refusal leaves
    // the step Failed in its slot).
    void AddStep(const std::shared_ptr<TriggerOperation>& operation, int32_t index,
                 const std::shared_ptr<TriggerStep>& step, bool create,
                 const BuiltInStepData* data = nullptr);
    // Makes the step of a built-in operation with the handler the table has for `handlerKey`
    // and stores it in its slot (Create runs with `data`).
    void AddBuiltInStep(const std::shared_ptr<TriggerOperation>& operation, int32_t index,
                        int32_t actionType, int32_t handlerKey, const BuiltInStepData& data);
    // The step an action calls for, stored in slot `index` of a built-in operation.
    void AddActionStep(const std::shared_ptr<TriggerOperation>& operation, int32_t index,
                       const kx::data::Action& action);
    // A step of the built-in kind with a handler of the caller's.
    std::shared_ptr<TriggerStep> MakeStep(const std::shared_ptr<TriggerOperation>& operation,
                                          int32_t index, int32_t actionType,
                                          std::unique_ptr<ActionHandler> handler);
    // Adds actions to a resolving operation (handlers that expand into further actions);
    // `depth` is the nesting of such expansions, bounded so that mutually recursive macros end.
    void AddActionsToOperation(const std::shared_ptr<TriggerOperation>& operation,
                               const std::vector<const kx::data::Action*>& actions,
                               int32_t depth = 0);
    static constexpr int32_t kMaxExpansionDepth = 16;

    // The client interface of timed sequences and linked machines. Each tells the host of the
    // trigger (its answer becomes the client context), takes a fresh handle for 0, keeps
    // `callback` and returns the main operation (when it has steps) followed by the paired
    // operations of its bin playlists. Null options stand for default ones.
    using OperationStateCallback = std::function<void(uint64_t, int32_t)>;
    std::vector<std::shared_ptr<TriggerOperation>> CreateOperationForAction(
        const kx::data::Action& action, const kx::data::TriggerSource& source, double time,
        const kx::data::TriggerOptions* options, const OperationStateCallback& callback,
        uint64_t handle, uint64_t clientContext);
    std::vector<std::shared_ptr<TriggerOperation>> CreateOperationForActions(
        const std::vector<const kx::data::Action*>& actions, const kx::data::TriggerSource& source,
        double time, const kx::data::TriggerOptions* options,
        const OperationStateCallback& callback, uint64_t handle, uint64_t clientContext);
    // A null cue builds nothing (reported); `triggerCue` receives the host's cue transition.
    std::vector<std::shared_ptr<TriggerOperation>> CreateOperationsForCue(
        const kx::data::Cue* cue, const kx::data::TriggerSource& source, double time,
        const kx::data::TriggerOptions* options, const OperationStateCallback& callback,
        const std::shared_ptr<kx::data::TriggerCue>& triggerCue, uint64_t handle,
        uint64_t clientContext);
    // Whether an action list holds an audio / media bin playlist (directly or in a macro): 0 no,
    // 1 yes, 2 yes and a clear of that layer travels with the paired operation.
    struct BinPlaylistFlags {
        int32_t audio = 0;
        int32_t media = 0;
    };
    BinPlaylistFlags ComputeBinPlaylistFlags(
        const std::vector<const kx::data::Action*>& actions) const;
    // The operation of a bin playlist action, built from the cue the host supplies for it; null
    // for any other action, an unusable playlist, no answer, or nesting beyond kMaxPairedDepth.
    std::shared_ptr<TriggerOperation> CreatePairedOperations(
        const std::shared_ptr<TriggerOperation>& parent, const ZelClientContext& parentIdentity,
        const kx::data::Action& action, const kx::data::TriggerOptions& options,
        double parentCreationTime, BinPlaylistFlags flags, bool forward);
    // Playlist cues whose actions are again bin playlists end here.
    static constexpr int32_t kMaxPairedDepth = 16;

    // The operation and step whose handler's Create is running (null outside it).
    const std::shared_ptr<TriggerOperation>& OperationUnderConstruction() const {
        return operationUnderConstruction_;
    }
    const std::shared_ptr<TriggerStep>& StepUnderConstruction() const {
        return stepUnderConstruction_;
    }

private:
    struct ActionEntry {
        const kx::data::Action* action = nullptr;
        std::vector<const kx::data::Action*> merged;
        ZelUUID uuid{};
        bool skipped = false;
    };

    std::shared_ptr<TriggerOperation> NewOperation(const ZelClientContext& identity,
                                                   const std::string& name);
    void DropOperation(const std::shared_ptr<TriggerOperation>& operation);
    std::shared_ptr<TriggerStep> CreateStep(
        const kx::data::Cue* cue, const kx::data::Action& action,
        const std::shared_ptr<TriggerOperation>& operation, int32_t index,
        const std::shared_ptr<kx::data::TriggerCue>& triggerCue,
        const std::vector<const kx::data::Action*>* merged = nullptr);
    void CopyCompletionFields(TriggerOperation& operation, const kx::data::Cue& cue);
    std::vector<ActionEntry> PrepareEntries(const std::vector<const kx::data::Action*>& actions,
                                            bool mediaRule) const;
    // Makes the steps of the entries not skipped, appended to the operation's slots; clears that
    // travel with a paired operation are left out. Returns how many steps were made.
    int32_t MakeEntrySteps(const std::shared_ptr<TriggerOperation>& operation,
                           const kx::data::Cue* cue, const std::vector<ActionEntry>& entries,
                           const std::shared_ptr<kx::data::TriggerCue>& triggerCue,
                           BinPlaylistFlags& flags,
                           std::vector<const kx::data::Action*>& withoutStep);
    uint64_t NotifyTrigger(const ZelClientContext& identity, const kx::data::Action& action,
                           const kx::data::TriggerSource& source, double time) const;
    void ForwardTrigger(const std::shared_ptr<TriggerOperation>& operation,
                        const kx::data::Action& action);

    TriggerEngine& engine_;
    int32_t pairedDepth_ = 0;
    int32_t expansionDepth_ = 0;
    std::shared_ptr<TriggerOperation> operationUnderConstruction_;
    std::shared_ptr<TriggerStep> stepUnderConstruction_;
};

}  // namespace zel::triggering
