/*
 * Maps resource type and state numbers to printable names and fills the info record that each
 * triggerable resource carries.
 */
#include "core/triggering/resources/TriggerableResource.h"

namespace zel::triggering::resources {

const char* ResourceTypeName(int32_t type) {
    static const char* const kNames[] = {"TestPattern",          "Media",        "Slide",
                                         "Transition",           "EffectList",   "RemoteStageSlideData",
                                         "AudienceLook",         "Timer",        "Message"};
    // Numbers outside the table give the empty string; kResourceProp (9) is one of them.
    return (type >= 0 && type <= 8) ? kNames[type] : "";
}

const char* ResourceStateName(int32_t state) {
    static const char* const kNames[] = {"Prerolling", "Activated", "", "Deactivated", "Released"};
    // The table is indexed by the state number, so the empty entry keeps the place of
    // kStateUpdated (2).
    return (state >= 0 && state <= 4) ? kNames[state] : "";
}

TriggerableResource::TriggerableResource(const ZelClientContext& operation, ResourceKey key,
                                         int32_t type, const ZelUUID& uuid, int32_t classCode,
                                         int32_t layer, const ZelUUID& slotUUID)
    : ActionResource(key, type) {
    info_.resourceUUID = uuid;
    info_.contentKind = classCode;
    info_.layer = layer;
    info_.itemUUID = slotUUID;
    info_.context = operation;
}

}  // namespace zel::triggering::resources
