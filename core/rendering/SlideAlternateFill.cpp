/*
 * Walks from element to element of one slide along their alternate-fill links until the caller's
 * test takes a fill. Each round looks the element up, offers its fill, then moves to the UUID and
 * name in its link. The result points into the slide message, so it is valid only while that slide
 * lives unchanged.
 */
#include "core/rendering/SlideAlternateFill.h"

#include <algorithm>
#include <vector>

#include "common/Uuid.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "slide.pb.h"

namespace rendering {
namespace {

// Text that does not parse counts as the zero UUID, whatever the parser left behind.
ZelUUID ParsedOrNull(const kx::data::UUID& text) {
    ZelUUID uuid{};
    return zel::ParseUUID(text, &uuid) ? uuid : ZelUUID{};
}

// A UUID match beats a name match. Neither loop stops early, so the last duplicate wins: a name on
// elements 0 and 3 finds 3.
const kx::data::Slide_Element* FindTarget(const kx::data::Slide& slide, const ZelUUID& uuid,
                                          const std::string& name) {
    const kx::data::Slide_Element* found = nullptr;
    for (const auto& element : slide.elements()) {
        if (ParsedOrNull(element.element().uuid()) == uuid) {
            found = &element;
        }
    }
    if (found != nullptr) {
        return found;
    }
    for (const auto& element : slide.elements()) {
        if (element.element().name() == name) {
            found = &element;
        }
    }
    return found;
}

}  // namespace

const kx::data::Graphics_Fill* FindAlternateFill(
    const kx::data::Slide& slide, const ZelUUID& start, const std::string& startName,
    const std::function<bool(const kx::data::Graphics_Fill&)>& accept) {
    // Walked as a loop with the visited UUIDs: a chain through every element of a large slide
    // must not grow the stack, and a cycle ends at the first repeat.
    std::vector<ZelUUID> visited;
    ZelUUID uuid = start;
    std::string name = startName;
    while (std::find(visited.begin(), visited.end(), uuid) == visited.end()) {
        const kx::data::Slide_Element* target = FindTarget(slide, uuid, name);
        if (target == nullptr) {
            return nullptr;
        }
        // With an empty accept no fill is taken and the result is null; calling it would throw.
        if (target->element().has_fill() && accept && accept(target->element().fill())) {
            return &target->element().fill();
        }
        visited.push_back(uuid);
        const kx::data::Slide_Element_DataLink_AlternateElementFill* next = nullptr;
        for (const auto& link : target->data_links()) {
            if (link.has_alternate_fill()) {
                // The first alternate-fill link decides; later ones on the element are ignored.
                next = &link.alternate_fill();
                break;
            }
        }
        if (next == nullptr) {
            return nullptr;
        }
        uuid = ParsedOrNull(next->other_element_uuid());
        name = next->other_element_name();
    }
    return nullptr;
}

}  // namespace rendering
