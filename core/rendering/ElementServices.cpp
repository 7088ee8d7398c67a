/*
 * Answers elements' queries by forwarding them to the engine context, the screen state or an
 * installed video input callback. The finders report failure by returning false. The callback may
 * be replaced while another thread is using it, so it is shared by pointer and guarded by a mutex.
 */
#include "core/rendering/ElementServices.h"

#include "common/Uuid.h"
#include "core/rendering/RenderParts.h"
#include "core/rendering/RenderState.h"

namespace rendering {

int32_t ElementServices::BusCount() {
    return context_.BusCount();
}

bool ElementServices::FindScreenInfo(const ZelUUID& screen, const std::string& name,
                                     reroz::EngineScreenInfo* out) {
    // Filled first and copied out only on success, so a failed search leaves the caller's record
    // untouched.
    ZelScreenInfo info;
    // Read under the render state's lock: the workspace thread replaces it.
    if (out == nullptr || !screens_.FindScreenInfo(screen, name.c_str(), &info, nullptr)) {
        return false;
    }
    out->uuid = zel::UUIDToString(info.uuid);
    out->name = info.name;
    out->width = info.width;
    out->height = info.height;
    return true;
}

bool ElementServices::FindBackgroundEffect(const std::string& name, reroz::ssTransition* out) {
    // The qualifier is needed: unqualified, the name would find this two-argument member instead
    // of the namespace function.
    return rendering::FindBackgroundEffect(context_.Engine(), name, out);
}

bool ElementServices::FindVideoInput(int32_t index, VideoInputEntry* out) {
    std::shared_ptr<const VideoInputLookup> lookup;
    {
        std::lock_guard lock(lookupMutex_);
        // The copied pointer keeps the callback alive through the call even if SetVideoInputLookup
        // swaps it meanwhile.
        lookup = lookup_;
    }
    // Called without the lock: the list's owner may take its own.
    return index >= 0 && out != nullptr && lookup && *lookup && (*lookup)(index, out);
}

void ElementServices::SetVideoInputLookup(VideoInputLookup lookup) {
    auto next = std::make_shared<const VideoInputLookup>(std::move(lookup));
    std::lock_guard lock(lookupMutex_);
    lookup_ = std::move(next);
}

}  // namespace rendering
