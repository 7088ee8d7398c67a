/*
 * Turns transitions and effects as callers describe them into the small structs that drawing
 * needs, and builds the entries those callers can choose from. The builders Entry and PushEntry
 * write the same render ids that Resolve and ResolveEffects look for, so an entry built here
 * resolves back to its own kind. Old records go through the same builders and become ordinary
 * transitions. The functions keep no state between calls except the set of unknown ids already
 * logged, which has its own mutex.
 */
#include "platform/reroz/Catalogue.h"

#include <mutex>
#include <set>

namespace reroz::catalogue {
namespace {

constexpr const char* kInvertName = "Background Invert";
constexpr const char* kBlurName = "Background Blur";
constexpr const char* kInvertRenderId = "2B7C4E1D-8A3F-4C6B-9D5E-7F1A2B3C4D5E";
constexpr const char* kBlurRenderId = "9E8D7C6B-5A4F-4E3D-8C2B-1A0F9E8D7C6B";

// The render id serves as uuid too, so two entries built for the same effect carry equal uuids.
// The duration is not set here.
ssTransition Entry(const char* name, const char* renderId, const char* category) {
    ssTransition t;
    t.effect.name = name;
    t.effect.renderId = renderId;
    t.effect.uuid = renderId;
    t.effect.category = category;
    return t;
}

ssTransition PushEntry() {
    ssTransition t = Entry("Push", kPushRenderId, "Transition");
    EffectVariableEntry direction;
    direction.name = "Direction";
    direction.label = "Direction";
    direction.kind = 3;
    // 2 is bit 1, the top middle cell; Resolve turns it into dx 0, dy -1.
    direction.defaultValue = {2, 0, 0, 0};  // from the top
    direction.value = direction.defaultValue;
    // A direction variable lists the directions it offers (a mask of the grid's nine cells) as
    // its minimum: every cell may be chosen.
    direction.min = {511, 0, 0, 0};
    t.effect.variables.push_back(direction);
    return t;
}

void LogUnknownOnce(const std::string& renderId) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    {
        std::lock_guard lock(mutex);
        // insert reports false for an id already in the set, which ends the call. The lock is
        // released before EmitLog, so logging never holds up another thread here.
        if (!seen.insert(renderId).second) {
            return;
        }
    }
    EmitLog(1, "Unknown transition or effect '" + renderId + "' ignored");
}

const EffectVariableEntry* FindVariable(const ssEffect& effect, const std::string& name) {
    // The last entry of a name wins: some callers append to a list that already holds it.
    const EffectVariableEntry* found = nullptr;
    for (const EffectVariableEntry& v : effect.variables) {
        if (v.name == name) {
            found = &v;
        }
    }
    return found;
}

}  // namespace

ResolvedTransition Resolve(const ssTransition* transition) {
    ResolvedTransition out;
    // Written as a negated comparison so that a NaN duration cuts as well.
    if (transition == nullptr || !(transition->duration > 0.0)) {
        return out;
    }
    const ssEffect& e = transition->effect;
    // The name counts only when the render id is empty; an unknown id is not rescued by a familiar
    // name.
    if (e.renderId == kDissolveRenderId || (e.renderId.empty() && e.name == "Dissolve")) {
        out.kind = TransitionKind::Dissolve;
    } else if (e.renderId == kPushRenderId || (e.renderId.empty() && e.name == "Push")) {
        out.kind = TransitionKind::Push;
        uint32_t bits = 2;
        if (const EffectVariableEntry* v = FindVariable(e, "Direction")) {
            bits = static_cast<uint32_t>(v->value[0]);
        }
        // Bit k is position k of the 3 × 3 grid, row by row from the top left.
        int position = 1;
        for (int k = 0; k < 9; ++k) {
            // Only a mask with exactly one of the nine bits matches. 0 or a mix such as 6 leaves
            // position 1, a push from the top.
            if (bits == (1u << k)) {
                position = k;
            }
        }
        // Column and row minus one: mask 32 is bit 5, so dx = 5 % 3 - 1 = 1 and dy = 5 / 3 - 1 =
        // 0, from the right. Mask 16 is bit 4 and gives 0, 0.
        out.dx = position % 3 - 1;
        out.dy = position / 3 - 1;
        if (out.dx == 0 && out.dy == 0) {
            out.kind = TransitionKind::Dissolve;  // the centre has no direction to push from
        }
    } else {
        LogUnknownOnce(e.renderId.empty() ? e.name : e.renderId);
        return out;
    }
    out.duration = transition->duration;
    return out;
}

// Unlike Resolve, a matching name is enough even beside another render id. With several blurs, a
// later one replaces just the values it names.
ResolvedEffect ResolveEffects(const std::vector<ssTransition>& effects) {
    ResolvedEffect out;
    for (const ssTransition& t : effects) {
        const ssEffect& e = t.effect;
        if (e.name == kInvertName || e.renderId == kInvertRenderId) {
            out.invert = true;
        } else if (e.name == kBlurName || e.renderId == kBlurRenderId) {
            out.blur = true;
            if (const EffectVariableEntry* v = FindVariable(e, "blurAmount")) {
                out.blurAmount = v->value[0];
            }
            if (const EffectVariableEntry* v = FindVariable(e, "saturation")) {
                out.saturation = v->value[0];
            }
        }
    }
    return out;
}

std::vector<ssTransition> Transitions() {
    return {Entry("Dissolve", kDissolveRenderId, "Transition"), PushEntry()};
}

ssTransition FromLegacyTransition(const LegacyTransitionRecord& record) {
    // Type 100 is a push, 90 and 148 dissolve. Whatever its type, a push gets the default
    // direction of PushEntry, from the top.
    const bool push = record.type == 9 || (record.type >= 91 && record.type <= 147);
    ssTransition out = push ? PushEntry() : Entry("Dissolve", kDissolveRenderId, "Transition");
    // A negative or NaN duration becomes 0, which Resolve treats as a cut.
    out.duration = record.duration > 0.0f ? double(record.duration) : 0.0;
    return out;
}

std::vector<ssTransition> BackgroundEffects() {
    // Listed without variables; the blur reads "saturation" and "blurAmount" when given.
    return {Entry(kInvertName, kInvertRenderId, "Background"),
            Entry(kBlurName, kBlurRenderId, "Background")};
}

}  // namespace reroz::catalogue
