#include "core/triggering/SlideTextRenderInfo.h"

#include "common/Uuid.h"
#include "core/triggering/IClientChannel.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {

rendering::SlideTextElementInfo CollectSlideTextRenderInfo(IClientChannel& channel,
                                                           const kx::data::Slide& slide,
                                                           uint64_t slideHandle,
                                                           uint64_t operationHandle) {
    rendering::SlideTextElementInfo info;
    ZelUUID slideUUID{};
    if (!ParseUUID(slide.uuid(), &slideUUID)) {
        return info;
    }
    IClientChannel::TextRenderInfoMap layers(&UUIDLess);
    for (const auto& element : slide.elements()) {
        ZelUUID uuid{};
        if (!ParseUUID(element.element().uuid(), &uuid)) {
            continue;
        }
        channel.RequestTextRenderInfo(slideHandle, uuid, operationHandle, layers);
    }
    for (auto& [uuid, list] : layers) {
        if (!list.empty()) {
            info[UUIDToString(uuid)] = std::move(list);
        }
    }
    return info;
}

}  // namespace zel::triggering
