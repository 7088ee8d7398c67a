/*
 * Replaces macro actions by the actions the macros contain. Creation collects the macro references
 * and a copy of the cue's actions; resolving queues one channel job per macro, and each finished
 * job reads its macro from the document and requests the macros nested in it. When the last
 * requested macro is complete, the actions that do not collide with the cue or with each other are
 * added to the step's resolve context. Preroll only reports the counts.
 */
#include "core/triggering/handlers/MacroActionHandler.h"

#include <algorithm>
#include <climits>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "base/logging/Log.h"
#include "base/runtime/StoreLookups.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/handlers/HandlerSupport.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "macros.pb.h"
#include "shared/core/ZelProto/WorkspaceLookups.h"
#include "stage.pb.h"

namespace zel {

namespace {

using kx::data::Action;
using kx::data::Media;

// Past this many distinct macros a handler stops following nested ones.
constexpr size_t kMaxMacros = 256;

// Either match is enough: references with different UUIDs but the same name count as the same.
bool SameReference(const kx::data::CollectionElementType& a,
                   const kx::data::CollectionElementType& b) {
    return UUIDStringsEqual(a.parameter_uuid(), b.parameter_uuid()) ||
           a.parameter_name() == b.parameter_name();
}

// 1 audio, 2 visual, 3 live video; 0 for anything else (reported).
int MediaKind(TriggerEngine* engine, const Action& action, bool* tune) {
    const auto& element = action.media().element();
    switch (element.TypeProperties_case()) {
        case Media::kAudio:
            // The flag is written for audio only, so callers that read it must set it to false
            // beforehand.
            if (tune) {
                *tune = action.media().audio().audio_type() ==
                        Action::MediaType::Audio::MEDIA_ACTION_AUDIO_TYPE_TUNE;
            }
            return 1;
        case Media::kImage:
        case Media::kVideo:
        case Media::kWebContent:
            return 2;
        case Media::kLiveVideo:
            return 3;
        default:
            if (engine) {
                engine->ReportError("unknown media action not implemented");
            }
            return 0;
    }
}

// Expects two actions of the same type, as only the first one's type is looked at. True means that
// the first would be redundant beside the second.
bool Equivalent(TriggerEngine* engine, const Action& a, const Action& b) {
    switch (a.type()) {
        case Action::ACTION_TYPE_STAGE_LAYOUT: {
            // One screen in common is enough, even when the other assignments differ.
            for (const auto& x : a.stage().stage_screen_assignments()) {
                for (const auto& y : b.stage().stage_screen_assignments()) {
                    if (AssignmentsNameSameScreen(x, y)) {
                        return true;
                    }
                }
            }
            return a.stage().slide_target() != b.stage().slide_target();
        }
        case Action::ACTION_TYPE_MEDIA: {
            bool tuneA = false;
            bool tuneB = false;
            const int kindA = MediaKind(engine, a, &tuneA);
            const int kindB = MediaKind(engine, b, &tuneB);
            if (kindA == 0 || kindB == 0) {
                return false;
            }
            // Two visual or two live video actions collide whatever they show. Audio collides only
            // when both are tunes, so other audio can play alongside.
            return kindA == kindB && (kindA != 1 || (tuneA && tuneB));
        }
        case Action::ACTION_TYPE_PROP:
            return SameReference(a.prop().identification(), b.prop().identification());
        case Action::ACTION_TYPE_MESSAGE:
            return SameReference(a.message().message_identificaton(),
                                 b.message().message_identificaton());
        // One action of these types is enough, whatever it names: a second audience look is
        // dropped even if it is a different look.
        case Action::ACTION_TYPE_AUDIENCE_LOOK:
        case Action::ACTION_TYPE_MEDIA_BIN_PLAYLIST:
        case Action::ACTION_TYPE_MACRO:
            return true;
        default:
            return false;
    }
}

}  // namespace

MacroActionHandler::MacroActionHandler() = default;
MacroActionHandler::~MacroActionHandler() = default;

bool MacroActionHandler::ContainsEquivalentAction(TriggerEngine* engine, const Action& action,
                                                  const std::vector<Action>& list) {
    for (const auto& entry : list) {
        if (entry.type() == action.type()) {
            if (Equivalent(engine, action, entry)) {
                return true;
            }
            // The same type is decided by the comparison alone; the rules below are for pairs of
            // different types.
            continue;
        }
        // A media bin playlist gives way to an image, video or web content action already in the
        // list, but not to live video.
        if (action.type() == Action::ACTION_TYPE_MEDIA_BIN_PLAYLIST &&
            entry.type() == Action::ACTION_TYPE_MEDIA && MediaKind(engine, entry, nullptr) == 2) {
            return true;
        }
        if (action.type() == Action::ACTION_TYPE_AUDIO_BIN_PLAYLIST &&
            entry.type() == Action::ACTION_TYPE_MEDIA && MediaKind(engine, entry, nullptr) == 1) {
            return true;
        }
        if (action.type() == Action::ACTION_TYPE_MEDIA &&
            entry.type() == Action::ACTION_TYPE_MEDIA_BIN_PLAYLIST) {
            const int kind = MediaKind(engine, action, nullptr);
            if (kind == 1 || kind == 2) {
                return true;
            }
        }
    }
    return false;
}

bool MacroActionHandler::OnCreate(ActionCreateContext* context) {
    // Each action adds exactly one reference, a default one when the action is null or has no
    // macro data. Merged actions are handled here as well, so one handler can stand for several
    // macro actions.
    auto add = [this](const Action* action) {
        const auto& data = action && action->has_macro()
                               ? action->macro()
                               : kx::data::Action_MacroType::default_instance();
        macros_.push_back(std::make_shared<kx::data::CollectionElementType>(data.identification()));
    };
    add(context->action);
    if (context->mergedActions) {
        for (const auto* merged : *context->mergedActions) {
            add(merged);
        }
    }
    if (context->cue) {
        // Copied, because the comparison with these actions happens later, once the macros have
        // arrived.
        cueActions_.assign(context->cue->actions().begin(), context->cue->actions().end());
    }
    return true;
}

void MacroActionHandler::OnResolve(ActionResolveContext* context) {
    for (const auto& id : macros_) {
        RequestMacro(*id, context);
    }
}

void MacroActionHandler::RequestMacro(const kx::data::CollectionElementType& id,
                                      ActionResolveContext* context) {
    // Each macro once: a macro naming itself or one already asked for ends there.
    for (const auto& entry : entries_) {
        if (UUIDStringsEqual(entry.id->parameter_uuid(), id.parameter_uuid())) {
            return;
        }
    }
    // A refused macro gets no entry, so it does not hold up the others: what was already requested
    // can still complete and add its actions.
    if (entries_.size() >= kMaxMacros) {
        context->engine->ReportError("Too many nested macros; the rest is left out.");
        return;
    }
    // The entry is stored before the job is queued. That stops loops, since with A naming B and B
    // naming A the second request for A finds its entry, and it marks the macro as outstanding
    // until it has loaded.
    entries_.push_back(Entry{std::make_shared<kx::data::CollectionElementType>(id), {}, false});
    const size_t index = entries_.size() - 1;
    ZelUUID uuid{};
    const bool parsed = ParseUUID(id.parameter_uuid(), &uuid);
    const std::string text = parsed ? UUIDToString(uuid) : std::string();
    // The callback builds a new resolve context from these copies instead of keeping the caller's.
    // It also uses this handler and the entry's index, so the handler must outlive the job and
    // entries must not be removed or reordered.
    TriggerEngine* engine = context->engine;
    auto step = context->step;
    auto renderFactory = context->renderFactory;
    engine->Services().QueueChannelJob(
        step,
        [parsed, text](triggering::IClientChannel* channel) {
            if (!parsed) {
                return false;
            }
            // The answer is not read: the macro is taken from the macros document.
            kx::data::MacrosDocument_Macro answer;
            if (channel) {
                channel->RequestMacro(nullptr, text.c_str(), &answer);
            }
            // True even without a channel, as the answer is not needed to find the macro.
            return true;
        },
        [this, index, engine, step, renderFactory](bool ok, triggering::IClientChannel* channel) {
            // The entry stays incomplete, so the check in OnMacro cannot pass and no macro of this
            // step adds its actions.
            if (!ok) {
                return;
            }
            ActionResolveContext resolve;
            resolve.engine = engine;
            resolve.step = step;
            resolve.renderFactory = renderFactory;
            resolve.channel = channel;
            OnMacro(index, &resolve);
        });
}

void MacroActionHandler::OnMacro(size_t index, ActionResolveContext* context) {
    Entry& entry = entries_[index];
    auto macro = FindMacro(*entry.id);
    std::vector<kx::data::CollectionElementType> nested;
    if (!macro) {
        // The entry stays incomplete, so none of this step's macros adds its actions: a
        // button that runs half of what the operator put into it is worse than one that
        // visibly does nothing.
        LogWarning("MacroActionHandler could not find the proto for %s",
                   entry.id->parameter_name().c_str());
        context->engine->ReportError("MacroActionHandler could not find the proto for " +
                                     entry.id->parameter_name());
        return;
    }
    for (const auto& action : macro->actions()) {
        // Nested macros are set aside, so they are neither compared with other actions nor
        // included in the counts; only their contents are.
        if (action.type() == Action::ACTION_TYPE_MACRO) {
            nested.push_back(action.has_macro() ? action.macro().identification()
                                                : kx::data::CollectionElementType());
            continue;
        }
        if (entry.complete) {
            context->engine->ReportError("macro was already marked as complete");
        }
        entry.actions.push_back(action);
    }
    entry.complete = true;
    // Must come before the completeness check, because it appends the nested macros as incomplete
    // entries. If A contains B, A's pass stops at the check and B's pass adds the actions of both.
    for (const auto& id : nested) {
        RequestMacro(id, context);
    }
    if (!std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.complete; })) {
        return;
    }
    // Goes by the order of request, not of arrival, so the result does not depend on which job
    // ends first. The cue's own actions win over all macros, and an earlier macro wins over a
    // later one: of two looks from two macros the first is kept, and neither if the cue has one.
    for (const auto& done : entries_) {
        for (const auto& action : done.actions) {
            if (!ContainsEquivalentAction(context->engine, action, cueActions_) &&
                !ContainsEquivalentAction(context->engine, action, macroActions_)) {
                macroActions_.push_back(action);
            }
        }
    }
    // The pointers are taken only after the list is final, because another push_back could move
    // the actions and leave them dangling.
    std::vector<const Action*> added;
    added.reserve(macroActions_.size());
    for (const auto& action : macroActions_) {
        added.push_back(&action);
    }
    if (!added.empty()) {
        context->AddActions(added);
    }
}

void MacroActionHandler::OnPreroll(ActionPrerollContext* context) {
    if (IgnoreAnalytics()) {
        return;
    }
    // The event's counts are 32-bit, so larger sizes are capped instead of wrapping to a negative
    // number.
    auto capped = [](size_t n) { return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX)); };
    size_t total = 0;
    for (const auto& entry : entries_) {
        total += entry.actions.size();
    }
    kx::analytics::Event event;
    auto* record = event.mutable_trigger_action_macro();
    // Kept actions against loaded ones: macros with 3 and 2 actions, one of them a duplicate, give
    // 4 here and 5 as the total. If a macro was not found, this is 0 while the total still counts
    // those that loaded.
    record->set_action_count(capped(macroActions_.size()));
    record->set_cue_action_count(capped(cueActions_.size()));
    record->set_total_action_count(capped(total));
    handlers::RecordEvent(context->engine, event);
}

}  // namespace zel
