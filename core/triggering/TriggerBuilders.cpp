// Building operations: from one action, an action list or a cue; the engine's own named
// operations; steps added by handlers while an operation resolves; and the paired operations that
// play bin playlists.
#include <algorithm>
#include <set>
#include <string>

#include "ActionTypes.h"
#include "ProtoUUID.h"
#include "action.pb.h"
#include "base/runtime/StoreLookups.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/TriggerBuilders.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerHost.h"
#include "core/triggering/links/INetworkTriggerController.h"
#include "core/triggering/resources/ControllerResources.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "macros.pb.h"
#include "presentation.pb.h"
#include "propDocument.pb.h"
#include "zelCore.pb.h"

namespace zel {

using OperationPtr = std::shared_ptr<TriggerOperation>;
using StepPtr = std::shared_ptr<TriggerStep>;
using kx::data::Action;

namespace {

constexpr int32_t kSlideAction = Action::ACTION_TYPE_PRESENTATION_SLIDE;
constexpr int32_t kAudioBinPlaylist = Action::ACTION_TYPE_AUDIO_BIN_PLAYLIST;
constexpr int32_t kMediaBinPlaylist = Action::ACTION_TYPE_MEDIA_BIN_PLAYLIST;

// The list borrows: each pointer refers to an element of the repeated field, so the cue must stay
// alive and its actions unchanged while the list, or entries made from it, are in use.
std::vector<const Action*> Pointers(const google::protobuf::RepeatedPtrField<Action>& actions) {
    std::vector<const Action*> list;
    list.reserve(static_cast<size_t>(actions.size()));
    for (const auto& action : actions) {
        list.push_back(&action);
    }
    return list;
}

// Whether the macro an action names holds an action of `type`, also through the macros it names
// in turn. Macros already looked at count as not holding it, so macros naming each other end.
bool MacroContains(const Action& action, int32_t type, std::set<std::string>& seen) {
    if (!action.has_macro()) {
        return false;
    }
    const auto macro = FindMacro(action.macro().identification());
    // The UUID goes into `seen` before the macro's actions are searched, which is what ends a
    // cycle: with A naming B and B naming A, the search visits A, then B, and the second visit to
    // A answers false. A macro reached along two paths is searched once, which loses nothing, as a
    // hit would have ended the search.
    if (!macro || !seen.insert(macro->uuid().string()).second) {
        return false;
    }
    for (const auto& inner : macro->actions()) {
        if (inner.type() == type) {
            return true;
        }
        if (inner.type() == Action::ACTION_TYPE_MACRO && MacroContains(inner, type, seen)) {
            return true;
        }
    }
    return false;
}

bool HoldsBinPlaylist(const Action& action, int32_t type) {
    if (action.type() == type) {
        return true;
    }
    if (action.type() != Action::ACTION_TYPE_MACRO) {
        return false;
    }
    // Each query starts with an empty set; one left from a search for another type would hide
    // macros that were not searched for this one.
    std::set<std::string> seen;
    return MacroContains(action, type, seen);
}

// A clear that a paired operation carries instead of the operation itself.
bool TravelsWithPairedOperation(const Action& action,
                                const triggering::TriggerBuilders::BinPlaylistFlags& flags) {
    if (action.type() != Action::ACTION_TYPE_CLEAR) {
        return false;
    }
    // A flag of 0 means the actions hold no bin playlist for that layer, so the clear stays an
    // ordinary step. Otherwise MakeEntrySteps leaves it out and CreatePairedOperations appends a
    // clear to the paired cue instead.
    const auto layer = action.clear().target_layer();
    return (layer == Action::ClearType::CLEAR_TARGET_LAYER_BACKGROUND && flags.media != 0) ||
           (layer == Action::ClearType::CLEAR_TARGET_LAYER_AUDIO && flags.audio != 0);
}

bool MediaRuleApplies(const kx::data::TriggerOptions* options) {
    return options && options->suppress_media_background() && !options->suppress_auto_start_video();
}

}  // namespace

}  // namespace zel

namespace zel::triggering {

// Reports the operation as created before it has a step, so a builder that gives up on it must go
// through DropOperation. The options are allocated at once because later code, such as
// ForwardTrigger, dereferences them.
OperationPtr TriggerBuilders::NewOperation(const ZelClientContext& identity,
                                           const std::string& name) {
    auto operation = std::make_shared<TriggerOperation>();
    operation->identity = identity;
    operation->creation_time = engine_.ClockSeconds();
    operation->name = name;
    operation->options = std::make_unique<kx::data::TriggerOptions>();
    engine_.Report(operation, kOperationCreated);
    return operation;
}

void TriggerBuilders::DropOperation(const OperationPtr& operation) {
    // The host heard of it with code 0; it must also hear that it is gone.
    if (!operation->release_reported) {
        // Set before the report, so that a second drop of the same operation stays silent.
        operation->release_reported = true;
        engine_.Report(operation, kOperationReleased);
    }
}

// Has three outcomes: null for an action type that stands for a playlist, which needs a paired
// operation; a step in state Failed when there is no handler or its Create refuses; otherwise a
// created step. The step is not stored in the operation here, but a refused one is already in
// failed_count, so the caller must store it without counting the failure again.
StepPtr TriggerBuilders::CreateStep(const kx::data::Cue* cue, const Action& action,
                                    const OperationPtr& operation, int32_t index,
                                    const std::shared_ptr<kx::data::TriggerCue>& triggerCue,
                                    const std::vector<const Action*>* merged) {
    const int32_t type = action.type();
    if (DescribeActionType(type).role == ActionTypeRole::kPlaylistExpansion) {
        return nullptr;
    }
    auto step = std::make_shared<TriggerStep>();
    step->owner = operation;
    step->index = index;
    step->name = ActionStepName(action);
    ParseUUID(action.uuid(), &step->action_uuid);
    step->duration = action.duration();
    step->delay_time = action.delay_time();
    step->action_type = type;
    step->essential = type == kSlideAction;
    if (type == Action::ACTION_TYPE_FOREGROUND_MEDIA ||
        type == Action::ACTION_TYPE_BACKGROUND_MEDIA) {
        engine_.Error("executing deprecated action type -- ensure client is migrating data");
    }
    step->handler = engine_.services_.handlers->Make(type);
    // Set only while Create runs, because the step is not yet in the operation's steps and cannot
    // be found there.
    stepUnderConstruction_ = step;
    auto channel = engine_.MakeChannel(*operation);
    // The pointers in the context are borrowed for the length of Create. The cue, the actions and
    // the channel may be gone after this method returns, so a handler has to copy what it needs
    // later.
    ActionCreateContext context;
    context.engine = &engine_;
    context.step = step;
    context.renderFactory = engine_.services_.renderFactory;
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

// An out-of-range value is reported and the operation keeps the one it had: a target type of 5
// changes nothing and does not stop the cue from being built. The completion time is copied
// without a check.
void TriggerBuilders::CopyCompletionFields(TriggerOperation& operation, const kx::data::Cue& cue) {
    const int32_t target = cue.completion_target_type();
    if (target >= 0 && target <= 4) {
        operation.completion_target_type = target;
    } else {
        engine_.Error("Bad completion target");
    }
    const int32_t action = cue.completion_action_type();
    if (action >= 0 && action <= 3) {
        operation.completion_action_type = action;
    } else {
        engine_.Error("Bad completion action");
    }
    operation.completion_time = cue.completion_time();
}

uint64_t TriggerBuilders::NotifyTrigger(const ZelClientContext& identity, const Action& action,
                                        const kx::data::TriggerSource& source, double time) const {
    // Starts from the context the caller passed in and lets the host overwrite it, so without a
    // channel the identity keeps what it came with.
    uint64_t word = identity.clientData;
    if (engine_.services_.makeChannel) {
        if (auto channel = engine_.services_.makeChannel(identity)) {
            channel->RequestClientContext(identity.triggerHandle, action, source, time, &word);
        }
    }
    return word;
}

// Reads the operation's options, so the builders call it after the final options are in place.
// With no network controller the awaiting time stays as it was.
void TriggerBuilders::ForwardTrigger(const OperationPtr& operation, const Action& action) {
    if (auto network = engine_.services_.networkTrigger.lock()) {
        operation->awaiting_trigger_time =
            network->ForwardTrigger(operation->Handle(), action, *operation->options);
    }
}

// Returns one entry per action, in the same order, and marks entries that get no step as skipped
// instead of removing them. The rules run in sequence: folding, the media rule, then single-prop
// collections, and the later two pass over entries already skipped. For slide A, media M, slide B
// the result is A with B in its merged list, M, and B skipped.
std::vector<TriggerBuilders::ActionEntry> TriggerBuilders::PrepareEntries(
    const std::vector<const Action*>& actions, bool mediaRule) const {
    std::vector<ActionEntry> entries;
    entries.reserve(actions.size());
    for (const auto* action : actions) {
        ActionEntry entry;
        entry.action = action;
        if (ParseUUID(action->uuid(), &entry.uuid)) {
            // Later slide and macro actions fold into the first of their type.
            const int32_t type = action->type();
            if (type == kSlideAction || type == Action::ACTION_TYPE_MACRO) {
                // The entry itself is not in the list yet, so the search sees earlier actions
                // only, and the first of a type is not a skipped one. An action without a valid
                // UUID does not fold away, but later ones can fold into it.
                auto first = std::find_if(entries.begin(), entries.end(), [type](const auto& e) {
                    return e.action->type() == type;
                });
                if (first != entries.end()) {
                    first->merged.push_back(action);
                    entry.skipped = true;
                }
            }
        }
        entries.push_back(std::move(entry));
    }
    if (mediaRule) {
        // With the media background suppressed (and auto-start not), media of the background
        // and foreground layers stay out unless they are audio.
        for (auto& entry : entries) {
            const auto& action = *entry.action;
            if (entry.skipped || action.type() != Action::ACTION_TYPE_MEDIA) {
                continue;
            }
            const auto layer = action.media().layer_type();
            if ((layer == Action::LAYER_TYPE_BACKGROUND ||
                 layer == Action::LAYER_TYPE_FOREGROUND) &&
                !action.media().element().has_audio()) {
                entry.skipped = true;
            }
        }
    }
    if (engine_.PropsUpdateEnabled()) {
        // Single-prop collections: of several props of one such collection only the last shows.
        std::vector<std::pair<std::string, size_t>> filed;  // collection UUID, entry index
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto& action = *entries[i].action;
            if (entries[i].skipped || action.type() != Action::ACTION_TYPE_PROP ||
                action.prop().has_clear()) {
                continue;
            }
            const auto collection = FindPropCollection(action.prop());
            if (collection && collection->single_prop_enabled()) {
                filed.emplace_back(collection->uuid().string(), i);
            }
        }
        // An entry is skipped as soon as a later one has the same collection. With X at entry 0, Y
        // at 1 and X at 3, entry 0 is skipped, while 1 and 3 stay. The stored index is needed
        // because `filed` holds just some of the entries.
        for (size_t i = 0; i < filed.size(); ++i) {
            for (size_t j = i + 1; j < filed.size(); ++j) {
                if (filed[j].first == filed[i].first) {
                    entries[filed[i].second].skipped = true;
                    break;
                }
            }
        }
    }
    return entries;
}

// Each flag ends as 0 for no bin playlist of that kind, 1 for a playlist, or 2 for a playlist
// whose layer is also cleared. Playlists are found in a pass of their own because a clear may come
// first: for an audio clear followed by an audio playlist, a single pass would meet the clear
// while the flag is still 0 and end at 1. Playlists are also found inside macros, clears are not.
TriggerBuilders::BinPlaylistFlags TriggerBuilders::ComputeBinPlaylistFlags(
    const std::vector<const Action*>& actions) const {
    BinPlaylistFlags flags;
    for (const auto* action : actions) {
        if (flags.audio == 0 && HoldsBinPlaylist(*action, kAudioBinPlaylist)) {
            flags.audio = 1;
        }
        if (flags.media == 0 && HoldsBinPlaylist(*action, kMediaBinPlaylist)) {
            flags.media = 1;
        }
    }
    for (const auto* action : actions) {
        if (action->type() != Action::ACTION_TYPE_CLEAR) {
            continue;
        }
        const auto layer = action->clear().target_layer();
        if (layer == Action::ClearType::CLEAR_TARGET_LAYER_BACKGROUND && flags.media != 0) {
            flags.media = 2;
        } else if (layer == Action::ClearType::CLEAR_TARGET_LAYER_AUDIO && flags.audio != 0) {
            flags.audio = 2;
        }
    }
    return flags;
}

// Appends a step for each remaining entry that makes one and returns how many, leaving the final
// step_count to the caller. Two results come back through references: a flag rises to 2 where a
// clear group gives up a layer, and `withoutStep` collects the actions that may need a paired
// operation. CreatePairedOperations therefore has to run afterwards, with the same flags.
int32_t TriggerBuilders::MakeEntrySteps(const OperationPtr& operation, const kx::data::Cue* cue,
                                        const std::vector<ActionEntry>& entries,
                                        const std::shared_ptr<kx::data::TriggerCue>& triggerCue,
                                        BinPlaylistFlags& flags,
                                        std::vector<const Action*>& withoutStep) {
    int32_t made = 0;
    for (const auto& entry : entries) {
        if (entry.skipped) {
            continue;
        }
        const Action& action = *entry.action;
        if (TravelsWithPairedOperation(action, flags)) {
            continue;
        }
        // The index is the next free slot, not the entry's position, so skipped entries and
        // playlists leave no holes.
        const auto index = static_cast<int32_t>(operation->steps.size());
        // The operation counts the step while its handler creates it: handles that OnCreate
        // obtains for its own resources must already resolve (a slide's elements are built
        // into the resource it just made).
        const int32_t counted = operation->step_count;
        operation->step_count = std::max(counted, index + 1);
        auto step = CreateStep(cue, action, operation, index, triggerCue, &entry.merged);
        // Put back at once because the caller works out the total from the returned count. With 3
        // steps present, two new ones raise it to 4 and then 5, each time it falls back to 3, and
        // AddActionsToOperation adds 2 to reach 5; a raised value left here would count steps
        // twice.
        operation->step_count = counted;
        if (!step) {
            withoutStep.push_back(&action);
            continue;
        }
        if (action.type() == Action::ACTION_TYPE_CLEAR_GROUP && step->handler &&
            step->state != kTriggerFailed) {
            // A clear group leaves the layer of a bin playlist to the paired operation.
            constexpr int32_t kAudioMediaLayer = 7;
            constexpr int32_t kPresentationMediaLayer = 1;
            // The flag is tested first, so without a playlist of that kind the handler is not
            // asked and the clear group keeps its layer. A flag of 2 makes CreatePairedOperations
            // append the clear to the paired cue.
            if (flags.audio != 0 && step->handler->LeaveLayerToPairedOperation(kAudioMediaLayer)) {
                flags.audio = 2;
            }
            if (flags.media != 0 &&
                step->handler->LeaveLayerToPairedOperation(kPresentationMediaLayer)) {
                flags.media = 2;
            }
        }
        operation->steps.push_back(step);
        ++made;
    }
    return made;
}

// Builds an operation with a single step. An action that makes no step, as a bin playlist does,
// gives null; a step refused by its handler still gives an operation, with that step marked
// failed.
OperationPtr TriggerBuilders::BuildOperation(uint64_t handle, const Action& action,
                                             std::unique_ptr<kx::data::TriggerOptions> options,
                                             uint64_t clientContext) {
    engine_.ThreadCheck();
    ZelClientContext identity{};
    ParseUUID(action.uuid(), &identity.actionUUID);
    identity.clientData = clientContext;
    identity.triggerHandle = handle;
    if (!options) {
        options = std::make_unique<kx::data::TriggerOptions>();
    }
    // The host is asked only when the caller brought no context and the options want one. This
    // comes before NewOperation, which copies the identity.
    if (clientContext == 0 && options->request_client_context()) {
        identity.clientData = NotifyTrigger(identity, action, kx::data::TriggerSource{}, 0.0);
    }
    auto operation = NewOperation(identity, action.name());
    operation->options = std::move(options);
    operationUnderConstruction_ = operation;
    // Counted before the step exists, so that handles the handler obtains during Create resolve,
    // as in MakeEntrySteps.
    operation->step_count = 1;
    auto step = CreateStep(nullptr, action, operation, 0, nullptr);
    operationUnderConstruction_.reset();
    if (!step) {
        DropOperation(operation);
        return nullptr;
    }
    operation->steps.push_back(step);
    operation->created_step_count = 1;
    ForwardTrigger(operation, action);
    return operation;
}

// Returns the cue's main operation, if it has a step, followed by the paired operations for
// actions that made none. A cue with nothing but a bin playlist thus yields just the paired
// operation, and an empty result means there is nothing to run. Fetched playlist cues come back
// here through CreatePairedOperations, which limits the nesting.
std::vector<OperationPtr> TriggerBuilders::BuildCueOperations(
    uint64_t handle, const kx::data::Cue& cue, std::unique_ptr<kx::data::TriggerOptions> options,
    uint64_t clientContext, std::shared_ptr<kx::data::TriggerCue> triggerCue, bool forward) {
    engine_.ThreadCheck();
    ZelClientContext identity{};
    ParseUUID(cue.uuid(), &identity.cueUUID);
    identity.clientData = clientContext;
    identity.triggerHandle = handle;
    auto operation = NewOperation(identity, cue.name());
    // Read before the options are moved below; after the move the pointer is null and the rule
    // would look switched off.
    const bool mediaRule = MediaRuleApplies(options.get());
    if (options) {
        operation->options = std::move(options);
    }
    if (!triggerCue) {
        operation->options->set_from_playlist_library(false);
    }
    const auto actions = Pointers(cue.actions());
    const auto entries = PrepareEntries(actions, mediaRule);

    std::vector<OperationPtr> result;
    std::vector<const Action*> withoutStep;
    auto flags = ComputeBinPlaylistFlags(actions);
    const bool anyEntry =
        std::any_of(entries.begin(), entries.end(), [](const auto& e) { return !e.skipped; });
    if (anyEntry) {
        operationUnderConstruction_ = operation;
        operation->step_count =
            MakeEntrySteps(operation, &cue, entries, triggerCue, flags, withoutStep);
        operation->created_step_count = operation->step_count;
        CopyCompletionFields(*operation, cue);
        operationUnderConstruction_.reset();
    }
    if (operation->step_count > 0) {
        result.push_back(operation);
        // The cue's first action stands for the whole cue here, even if it was skipped or made no
        // step.
        if (forward && !cue.actions().empty()) {
            ForwardTrigger(operation, cue.actions(0));
        }
    } else {
        // The dropped operation still lends its identity, options and creation time to the paired
        // operations built below.
        DropOperation(operation);
    }
    for (const auto* action : withoutStep) {
        if (auto paired =
                CreatePairedOperations(operation, operation->identity, *action, *operation->options,
                                       operation->creation_time, flags, forward)) {
            result.push_back(paired);
        }
    }
    return result;
}

std::vector<OperationPtr> TriggerBuilders::CreateOperationForAction(
    const Action& action, const kx::data::TriggerSource& source, double time,
    const kx::data::TriggerOptions* options, const OperationStateCallback& callback,
    uint64_t handle, uint64_t clientContext) {
    return CreateOperationForActions({&action}, source, time, options, callback, handle,
                                     clientContext);
}

// Builds one operation for a client's action list. PrepareEntries is not used here, so two slide
// actions give two steps, and neither the media rule nor the single-prop rule applies. Null
// pointers are dropped first, and a list left empty returns before a handle is taken or the host
// is told.
std::vector<OperationPtr> TriggerBuilders::CreateOperationForActions(
    const std::vector<const Action*>& list, const kx::data::TriggerSource& source, double time,
    const kx::data::TriggerOptions* options, const OperationStateCallback& callback,
    uint64_t handle, uint64_t clientContext) {
    engine_.ThreadCheck();
    std::vector<OperationPtr> result;
    std::vector<const Action*> actions;
    for (const auto* action : list) {
        if (action) {
            actions.push_back(action);
        }
    }
    if (actions.empty()) {
        return result;
    }
    ZelClientContext identity{};
    ParseUUID(actions.front()->uuid(), &identity.actionUUID);
    identity.clientData = clientContext;
    identity.triggerHandle = handle != 0 ? handle : engine_.AcquireTriggerHandle();
    // The request carries the handle, so that is settled first, and the answer has to be in place
    // before NewOperation copies the identity.
    identity.clientData = NotifyTrigger(identity, *actions.front(), source, time);
    auto operation = NewOperation(identity, actions.front()->name());
    if (options) {
        *operation->options = *options;
    }
    operation->state_callback = callback;
    operation->built_for_client = true;

    auto flags = ComputeBinPlaylistFlags(actions);
    std::vector<ActionEntry> entries(actions.size());
    for (size_t i = 0; i < actions.size(); ++i) {
        entries[i].action = actions[i];
    }
    std::vector<const Action*> withoutStep;
    operationUnderConstruction_ = operation;
    operation->step_count =
        MakeEntrySteps(operation, nullptr, entries, nullptr, flags, withoutStep);
    operation->created_step_count = operation->step_count;
    operationUnderConstruction_.reset();

    if (auto channel = engine_.MakeChannel(*operation)) {
        // Starts at 1 because NotifyTrigger has already told the host of the first action.
        for (size_t i = 1; i < actions.size(); ++i) {
            channel->SendAction(*actions[i]);
        }
    }
    if (operation->step_count > 0) {
        result.push_back(operation);
    } else {
        DropOperation(operation);
    }
    for (const auto* action : withoutStep) {
        if (auto paired =
                CreatePairedOperations(operation, operation->identity, *action, *operation->options,
                                       operation->creation_time, flags, false)) {
            paired->built_for_client = true;
            // With no main operation in the result, the first paired one takes the callback, so
            // the client still hears of its trigger. Later ones find the result filled and go
            // without.
            if (result.empty()) {
                paired->state_callback = callback;
            }
            result.push_back(paired);
        }
    }
    return result;
}

// Tells the host of the trigger, creates the operation, makes its steps and then sends the host
// the cue's remaining actions. A null cue is reported and gives an empty list. The main operation
// comes first in the result, and if it has no step the first paired operation takes over its
// callback.
std::vector<OperationPtr> TriggerBuilders::CreateOperationsForCue(
    const kx::data::Cue* cue, const kx::data::TriggerSource& source, double time,
    const kx::data::TriggerOptions* options, const OperationStateCallback& callback,
    const std::shared_ptr<kx::data::TriggerCue>& triggerCue, uint64_t handle,
    uint64_t clientContext) {
    engine_.ThreadCheck();
    std::vector<OperationPtr> result;
    if (!cue) {
        engine_.Error("No cue to trigger");
        return result;
    }
    ZelClientContext identity{};
    ParseUUID(cue->uuid(), &identity.cueUUID);
    identity.clientData = clientContext;
    identity.triggerHandle = handle != 0 ? handle : engine_.AcquireTriggerHandle();
    // The host hears of the trigger with the cue's first action; an empty cue sends an empty one.
    const Action& first = cue->actions().empty() ? Action::default_instance() : cue->actions(0);
    identity.clientData = NotifyTrigger(identity, first, source, time);
    auto operation = NewOperation(identity, cue->name());
    const auto actions = Pointers(cue->actions());
    const auto entries = PrepareEntries(actions, false);
    // With the media rule off, folding keeps the first action of a type and the prop rule keeps
    // the last of a collection, so a cue with actions keeps at least one entry. This exit is for
    // the empty cue, and the operation already reported as created has to be dropped.
    if (std::none_of(entries.begin(), entries.end(), [](const auto& e) { return !e.skipped; })) {
        DropOperation(operation);
        return result;
    }
    operationUnderConstruction_ = operation;
    auto channel = engine_.MakeChannel(*operation);
    if (channel && triggerCue) {
        // The answer is written straight into the caller's trigger cue, which MakeEntrySteps
        // passes on to the handlers, so it must be there before the steps are made.
        channel->RequestTransition(
            2, triggerCue->mutable_presentation()->mutable_presentation()->mutable_transition());
    }
    if (options) {
        *operation->options = *options;
    }
    operation->state_callback = callback;
    operation->built_for_client = true;
    auto flags = ComputeBinPlaylistFlags(actions);
    std::vector<const Action*> withoutStep;
    operation->step_count = MakeEntrySteps(operation, cue, entries, triggerCue, flags, withoutStep);
    operation->created_step_count = operation->step_count;
    operationUnderConstruction_.reset();
    CopyCompletionFields(*operation, *cue);
    if (channel) {
        for (int i = 1; i < cue->actions_size(); ++i) {
            channel->SendAction(cue->actions(i));
        }
    }
    if (operation->step_count > 0) {
        result.push_back(operation);
    } else {
        DropOperation(operation);
    }
    for (const auto* action : withoutStep) {
        if (auto paired =
                CreatePairedOperations(operation, operation->identity, *action, *operation->options,
                                       operation->creation_time, flags, false)) {
            if (result.empty()) {
                paired->state_callback = callback;
            }
            result.push_back(paired);
        }
    }
    return result;
}

// Turns a playlist action into an operation of its own: the host supplies the cue, a clear is
// appended if the flags ask for it, the retrigger setting is written, and BuildCueOperations
// builds the rest. Null means there is nothing to pair: no bin playlist, no valid playlist UUID,
// too deep a nesting, no cue from the host, or a cue that gave no operation.
OperationPtr TriggerBuilders::CreatePairedOperations(const OperationPtr& parent,
                                                     const ZelClientContext& parentIdentity,
                                                     const Action& action,
                                                     const kx::data::TriggerOptions& options,
                                                     double parentCreationTime,
                                                     BinPlaylistFlags flags, bool forward) {
    engine_.ThreadCheck();
    bool audio = action.type() == kAudioBinPlaylist;
    bool media = action.type() == kMediaBinPlaylist;
    if (action.type() == Action::ACTION_TYPE_MACRO && action.has_macro()) {
        audio = HoldsBinPlaylist(action, kAudioBinPlaylist);
        media = HoldsBinPlaylist(action, kMediaBinPlaylist);
    }
    if (!audio && !media) {
        return nullptr;
    }
    const auto& item = action.playlist_item();
    ZelUUID playlist{};
    if (!ParseUUID(item.playlist_uuid(), &playlist)) {
        return nullptr;
    }
    // The depth counts the builds now on the stack, since BuildCueOperations below returns here
    // for playlists inside the fetched cue.
    if (pairedDepth_ >= kMaxPairedDepth) {
        // A playlist whose cue plays a bin playlist again would otherwise never end.
        engine_.Error("Bin playlists nested too deeply; the paired operation is left out.");
        return nullptr;
    }
    // The paired operation runs under a handle of its own, while the channel that requests its cue
    // is made with the parent's identity.
    const uint64_t handle = engine_.AcquireTriggerHandle();
    kx::data::Cue cue;
    uint64_t word = 0;
    std::unique_ptr<triggering::IClientChannel> channel;
    if (engine_.services_.makeChannel) {
        channel = engine_.services_.makeChannel(parentIdentity);
    }
    if (!channel ||
        !channel->RequestPlaylistCue(audio ? 1 : 0, playlist, item.playlist_name().c_str(),
                                     item.always_retrigger(), handle, &cue, &word)) {
        return nullptr;
    }
    bool retrigger = item.always_retrigger();
    if ((media && flags.media == 2) || (audio && flags.audio == 2)) {
        // Added at the end, so the host's first action stays at index 0, where the retrigger
        // setting below expects it. It replaces the clear that MakeEntrySteps left out of the
        // parent or that a clear group gave up.
        auto* clear = cue.add_actions();
        clear->set_type(Action::ACTION_TYPE_CLEAR);
        clear->mutable_clear()->set_target_layer(
            media ? Action::ClearType::CLEAR_TARGET_LAYER_BACKGROUND
                  : Action::ClearType::CLEAR_TARGET_LAYER_AUDIO);
        // A cue that carries the clear has its media retrigger in any case, whatever the playlist
        // item says.
        retrigger = true;
    }
    // Adjusts the first action only. An element that is neither audio nor video keeps the setting
    // it came with.
    if (!cue.actions().empty() && cue.actions(0).type() == Action::ACTION_TYPE_MEDIA) {
        const auto setting =
            retrigger ? kx::data::Media::TransportProperties::RETRIGGER_SETTING_ALWAYS
                      : kx::data::Media::TransportProperties::RETRIGGER_SETTING_AUTOMATIC;
        auto* element = cue.mutable_actions(0)->mutable_media()->mutable_element();
        if (element->has_audio()) {
            element->mutable_audio()->mutable_transport()->set_retrigger(setting);
        } else if (element->has_video()) {
            element->mutable_video()->mutable_transport()->set_retrigger(setting);
        }
    }
    ++pairedDepth_;
    // The options are copied because the reference can point to the parent's own, which the parent
    // goes on using.
    auto built = BuildCueOperations(
        handle, cue, std::make_unique<kx::data::TriggerOptions>(options), word, nullptr, forward);
    --pairedDepth_;
    if (built.empty()) {
        return nullptr;
    }
    if (built.size() > 1) {
        engine_.Error("Too main paired ops created so something is getting missed.");
        // Only the first is kept; the host must still hear that the others are gone.
        for (size_t i = 1; i < built.size(); ++i) {
            DropOperation(built[i]);
        }
    }
    auto paired = built.front();
    // Replaces the time set by NewOperation, so that parent and paired operation carry the same
    // one.
    paired->creation_time = parentCreationTime;
    if (parent) {
        parent->paired_operations.push_back(paired);
        paired->paired_parent = parent;
    }
    return paired;
}

// Makes an operation with a fixed number of empty slots, to be filled through AddStep,
// AddBuiltInStep or AddActionStep, each of which raises created_step_count by one. Until then the
// slots are null. A count below 1 gives null, after the host has heard of both the creation and
// the release.
OperationPtr TriggerBuilders::CreateNamedOperation(uint64_t handle, const std::string& name,
                                                   int32_t stepCount, uint64_t clientContext,
                                                   bool notifyAfterExecute) {
    engine_.ThreadCheck();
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

// Fills in the step and nothing more: the handler's Create is not run, and the operation's slots
// and counters are not touched. The handler may be null, as AddActionStep passes it for a step
// that has already failed.
std::shared_ptr<TriggerStep> TriggerBuilders::MakeStep(const OperationPtr& operation, int32_t index,
                                                       int32_t actionType,
                                                       std::unique_ptr<ActionHandler> handler) {
    auto step = std::make_shared<TriggerStep>();
    step->owner = operation;
    step->index = index;
    step->action_type = actionType;
    step->name = std::string(ActionTypeName(actionType));
    step->essential = actionType == kSlideAction;
    step->handler = std::move(handler);
    return step;
}

// Puts a ready-made step into its slot. With `create` the handler's Create runs first, with `data`
// as its input and no cue or action in the context; otherwise the step goes in as it is. The index
// is checked before Create, so a bad one stores nothing and creates nothing.
void TriggerBuilders::AddStep(const OperationPtr& operation, int32_t index, const StepPtr& step,
                              bool create, const BuiltInStepData* data) {
    engine_.ThreadCheck();
    if (!operation || !step) {
        return;
    }
    if (operation->state != kTriggerInitialized) {
        engine_.Error("Can't add steps to an in-flight operation");
    }
    if (index < 0 || index >= operation->step_count ||
        static_cast<size_t>(index) >= operation->steps.size()) {
        engine_.Error("Bad step index");
        return;  // never store outside the slots
    }
    if (operation->steps[static_cast<size_t>(index)]) {
        engine_.Error("Step already exists at index");
    }
    if (create) {
        auto channel = engine_.MakeChannel(*operation);
        ActionCreateContext context;
        context.engine = &engine_;
        context.step = step;
        context.renderFactory = engine_.services_.renderFactory;
        context.options = operation->options.get();
        context.channel = channel.get();
        context.builtIn = data;
        stepUnderConstruction_ = step;
        const bool created = step->handler && step->handler->Create(&context);
        stepUnderConstruction_.reset();
        if (!created) {
            // The refused step still goes into its slot below and counts as both failed and
            // created, which keeps the counters in line with step_count.
            step->state = kTriggerFailed;
            ++operation->failed_count;
        }
    }
    operation->steps[static_cast<size_t>(index)] = step;
    ++operation->created_step_count;
}

// `handlerKey` selects the handler, while `actionType` gives the step its type, name and essential
// mark. `data` is passed on by address, so a handler must not hold on to it after Create.
void TriggerBuilders::AddBuiltInStep(const OperationPtr& operation, int32_t index,
                                     int32_t actionType, int32_t handlerKey,
                                     const BuiltInStepData& data) {
    engine_.ThreadCheck();
    if (!operation) {
        return;
    }
    auto step =
        MakeStep(operation, index, actionType, engine_.services_.handlers->MakeBuiltIn(handlerKey));
    AddStep(operation, index, step, true, &data);
}

// Fills a slot that already exists, so the index must be below the size of `steps`. An accepted
// index ends with a stored step and a higher created count, even if the action makes no step of
// its own.
void TriggerBuilders::AddActionStep(const OperationPtr& operation, int32_t index,
                                    const Action& action) {
    engine_.ThreadCheck();
    if (!operation) {
        return;
    }
    if (index < 0 || static_cast<size_t>(index) >= operation->steps.size()) {
        engine_.Error("Bad step index");
        return;
    }
    operationUnderConstruction_ = operation;
    auto step = CreateStep(nullptr, action, operation, index, nullptr);
    operationUnderConstruction_.reset();
    if (!step) {
        // A bin playlist makes no step; the slot counts as failed so the phase still ends.
        step = MakeStep(operation, index, action.type(), nullptr);
        step->state = kTriggerFailed;
        // CreateStep returned null before it touched failed_count, so the failure is counted here;
        // a step refused by its handler has been counted there.
        ++operation->failed_count;
    }
    operation->steps[static_cast<size_t>(index)] = step;
    ++operation->created_step_count;
}

// Appends steps for actions that turn up late, such as those a handler expands while its operation
// resolves. New steps go behind the existing ones and, if the operation is already resolving, are
// resolved at once; playlists among them become paired operations. An operation past resolving is
// refused.
void TriggerBuilders::AddActionsToOperation(const OperationPtr& operation,
                                            const std::vector<const Action*>& list, int32_t depth) {
    engine_.ThreadCheck();
    if (!operation) {
        return;
    }
    // A nested call may pass a depth of 0, but expansionDepth_ counts the expansions still in
    // progress, so the larger value bounds the recursion: depth 0 with two expansions under way
    // gives 2.
    const int32_t nesting = std::max(depth, expansionDepth_);
    if (nesting >= kMaxExpansionDepth) {
        // Actions that expand into themselves (macros naming each other) end here.
        engine_.Error("Actions nested too deeply; the remaining actions are left out.");
        return;
    }
    if (operation->state > kTriggerResolving) {
        engine_.Error("Can't add steps to an in-flight operation");
        return;
    }
    std::vector<const Action*> actions;
    for (const auto* action : list) {
        if (action) {
            actions.push_back(action);
        }
    }
    const auto entries = PrepareEntries(actions, MediaRuleApplies(operation->options.get()));
    if (std::none_of(entries.begin(), entries.end(), [](const auto& e) { return !e.skipped; })) {
        return;
    }
    // Taken before the new steps are added: with 3 steps present and 2 added, ResolveSteps gets 3
    // and 5, which leaves the earlier steps alone.
    const int32_t first = operation->step_count;
    auto flags = ComputeBinPlaylistFlags(actions);
    std::vector<const Action*> withoutStep;
    operationUnderConstruction_ = operation;
    const int32_t added = MakeEntrySteps(operation, nullptr, entries, nullptr, flags, withoutStep);
    operationUnderConstruction_.reset();
    // Raised before ResolveSteps, so that progress is measured against the new total while the
    // added steps are still open.
    operation->step_count += added;
    operation->created_step_count += added;
    // An operation that has not begun to resolve just gets the steps. One that has begun did so
    // without them, so they are resolved here.
    if (operation->state == kTriggerResolving) {
        ++expansionDepth_;
        if (added > 0) {
            engine_.lifecycle_.ResolveSteps(first, operation->step_count, operation);
        }
        for (const auto* action : withoutStep) {
            if (auto paired = CreatePairedOperations(operation, operation->identity, *action,
                                                     *operation->options, operation->creation_time,
                                                     flags, false)) {
                // This paired operation is not returned to a caller, so its preroll has to be
                // started here.
                engine_.lifecycle_.Preroll(paired);
            }
        }
        --expansionDepth_;
    }
    // Added steps may have failed during Create, with nothing else left open, so the phase has to
    // be checked here to be able to end.
    engine_.lifecycle_.CheckOperationProgress(operation);
}

}  // namespace zel::triggering
