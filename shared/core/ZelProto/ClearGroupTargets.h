#pragma once

#include <cstdint>

namespace kx::data {
class ClearGroupsDocument_ClearGroup;
}  // namespace kx::data

// The fixed reading of a clear group's targets: which output layers it clears and which
// presentation timelines it pauses.
namespace zel {

// Layers as the engine indexes them (ZelLayerIndex): video input 0, media 1, slide 2, the two
// announcement layers 3 and 4, props 5, messages 6, audio 7, audio effects 8.
enum ClearLayerBit : std::uint32_t {
    kClearVideoInput = 1u << 0,
    kClearMedia = 1u << 1,
    kClearSlide = 1u << 2,
    kClearAnnouncements = (1u << 3) | (1u << 4),
    kClearProps = 1u << 5,
    kClearMessages = 1u << 6,
    kClearAudio = 1u << 7,
    kClearAudioEffects = 1u << 8,
    kClearAllLayers = (1u << 9) - 1,
};

// The set of layers the group clears, one bit per layer index; a layer named twice is cleared
// once. The content destination of an entry matters only for the "all" target; logo targets and
// undeclared values clear nothing.
std::uint32_t ClearGroupLayers(const kx::data::ClearGroupsDocument_ClearGroup& group);

struct TimelinePauses {
    bool global = false;
    bool announcements = false;
};

// The content destinations whose timelines the group pauses. A group fired from a timeline does
// not pause that same timeline: the entry equal to the trigger's destination is then skipped.
TimelinePauses ClearGroupTimelinePauses(const kx::data::ClearGroupsDocument_ClearGroup& group,
                                        bool fromTimeline, int triggerDestination);

}  // namespace zel
