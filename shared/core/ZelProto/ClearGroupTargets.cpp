/*
 * Reduces the two target lists of a clear group to plain values: a bit set of output layers and a
 * pair of timeline flags. Both functions fold over their list, so order and repeats do not change
 * the result, and an empty list gives 0 or two false flags.
 */
#include "ClearGroupTargets.h"

#include "clearGroups.pb.h"

namespace zel {

using namespace kx::data;

namespace {

std::uint32_t LayersOf(const Action_ClearType& target) {
    switch (target.target_layer()) {
        // Only here does the destination decide: global gives all nine bits, announcements gives
        // bits 3 and 4, and other destinations give 0 rather than falling back to everything.
        case Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_ALL:
            switch (target.content_destination()) {
                case Action_ContentDestination_CONTENT_DESTINATION_GLOBAL:
                    return kClearAllLayers;
                case Action_ContentDestination_CONTENT_DESTINATION_ANNOUNCEMENTS:
                    return kClearAnnouncements;
                default:
                    return 0;
            }
        case Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_AUDIO:
            return kClearAudio;
        case Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_BACKGROUND:
            return kClearMedia;
        case Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_LIVE_VIDEO:
            return kClearVideoInput;
        case Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_PROP:
            return kClearProps;
        case Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_SLIDE:
            return kClearSlide;
        case Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_MESSAGES:
            return kClearMessages;
        case Action_ClearType_ClearTargetLayer_CLEAR_TARGET_LAYER_AUDIO_EFFECTS:
            return kClearAudioEffects;
        default:  // the logo is not a layer the engine clears
            return 0;
    }
}

}  // namespace

// A group that targets slide and audio gives 4 | 128 = 132, and a second slide entry leaves it at
// 132.
std::uint32_t ClearGroupLayers(const ClearGroupsDocument_ClearGroup& group) {
    std::uint32_t layers = 0;
    for (const Action_ClearType& target : group.layer_targets()) {
        layers |= LayersOf(target);
    }
    return layers;
}

TimelinePauses ClearGroupTimelinePauses(const ClearGroupsDocument_ClearGroup& group,
                                        bool fromTimeline, int triggerDestination) {
    TimelinePauses pauses;
    for (const int destination : group.timeline_targets()) {
        // When the group is not fired from a timeline, triggerDestination is ignored. Fired from
        // the global timeline with both destinations listed, it pauses only announcements.
        if (fromTimeline && destination == triggerDestination) {
            continue;
        }
        if (destination == Action_ContentDestination_CONTENT_DESTINATION_GLOBAL) {
            pauses.global = true;
        } else if (destination == Action_ContentDestination_CONTENT_DESTINATION_ANNOUNCEMENTS) {
            pauses.announcements = true;
        }
    }
    return pauses;
}

}  // namespace zel
