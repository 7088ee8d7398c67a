/*
 * Finds workspace records by UUID first and by name second. A lookup parses the wanted UUID once,
 * lets SameValue compare it with the candidates, and starts on names only after the UUID search
 * has failed. Results are iterators, pointers or references into the caller's messages, not
 * copies.
 */
#include "WorkspaceLookups.h"

#include <optional>

#include "ProtoUUID.h"

namespace zel {

namespace {

// Parses the wanted UUID once; an entry matches only when its own text parses to the same value.
bool SameValue(const std::optional<ZelUUID>& wanted, const kx::data::UUID& candidate) {
    // A reference without a usable UUID stops here without parsing the candidate's text, which
    // leaves the decision to the name pass.
    if (!wanted)
        return false;
    const std::optional<ZelUUID> value = ParseOptionalUUID(candidate);
    return value && *value == *wanted;
}

}  // namespace

RecordingPresets::const_iterator FindRepeatedPresetByIdOrName(const RecordingPresets& presets,
                                                              const kx::data::UUID& uuid,
                                                              const std::string& name) {
    const std::optional<ZelUUID> wanted = ParseOptionalUUID(uuid);
    // Two full passes let a UUID match late in the list beat a name match before it. If the first
    // preset has the wanted name and the second the wanted UUID, the second is returned.
    for (auto it = presets.begin(); it != presets.end(); ++it) {
        if (SameValue(wanted, it->id()))
            return it;
    }
    for (auto it = presets.begin(); it != presets.end(); ++it) {
        if (it->name() == name)
            return it;
    }
    return presets.end();
}

const kx::data::Stage_Layout* FindStageLayout(const kx::data::Stage_Document& document,
                                              const kx::data::CollectionElementType& layout) {
    const std::optional<ZelUUID> wanted = ParseOptionalUUID(layout.parameter_uuid());
    for (const kx::data::Stage_Layout& candidate : document.layouts()) {
        if (SameValue(wanted, candidate.uuid()))
            return &candidate;
    }
    // An empty `parameter_name` matches the first layout without a name, so an unset reference can
    // still find something.
    for (const kx::data::Stage_Layout& candidate : document.layouts()) {
        if (candidate.name() == layout.parameter_name())
            return &candidate;
    }
    return nullptr;
}

const kx::data::ZelAudienceLook* FindAudienceLookByUuidOrName(const kx::data::ZelAudienceLook& live,
                                                              const AudienceLooks& looks,
                                                              const kx::data::UUID& uuid,
                                                              const std::string& name) {
    const std::optional<ZelUUID> wanted = ParseOptionalUUID(uuid);
    if (SameValue(wanted, live.uuid()))
        return &live;
    for (const kx::data::ZelAudienceLook& look : looks) {
        if (SameValue(wanted, look.uuid()))
            return &look;
    }
    // The live look's name is tried only after the stored UUIDs, so a stored look with the wanted
    // UUID wins over a live look that merely shares the name.
    if (live.name() == name)
        return &live;
    for (const kx::data::ZelAudienceLook& look : looks) {
        if (look.name() == name)
            return &look;
    }
    return nullptr;
}

bool AssignmentsNameSameScreen(const kx::data::Stage_ScreenAssignment& a,
                               const kx::data::Stage_ScreenAssignment& b) {
    // Equal names decide at once, even when the UUIDs differ; the UUID texts are parsed only when
    // the names are different.
    return a.screen().parameter_name() == b.screen().parameter_name() ||
           UUIDStringsEqual(a.screen().parameter_uuid(), b.screen().parameter_uuid());
}

const PhysicalScreens& ArrangedScreens(const kx::data::QuorvaneScreen& screen) {
    using kx::data::QuorvaneScreen;
    switch (screen.Arrangement_case()) {
        case QuorvaneScreen::kArrangementSingle:
            return screen.arrangement_single().screens();
        case QuorvaneScreen::kArrangementCombined:
            return screen.arrangement_combined().screens();
        case QuorvaneScreen::kArrangementEdgeBlend:
            return screen.arrangement_edge_blend().screens();
        case QuorvaneScreen::ARRANGEMENT_NOT_SET:
            break;
    }
    // The function returns a reference, so the empty list has to outlive the call; one static
    // instance serves every screen without an arrangement.
    static const PhysicalScreens kNone;
    return kNone;
}

}  // namespace zel
