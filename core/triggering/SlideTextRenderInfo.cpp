/*
 * Gathers the host's text layer answers for a slide, one request per element, and keys them by
 * UUID text for the render side. RequestStepSlideTextRenderInfo checks the channel and the step's
 * operation, then hands over to CollectSlideTextRenderInfo, which does the asking.
 */
#include "core/triggering/SlideTextRenderInfo.h"

#include "common/Uuid.h"
#include "core/triggering/IClientChannel.h"
#include "core/triggering/TriggerEngine.h"
#include "core/triggering/TriggerOperation.h"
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
    // One map takes the answers of all requests, and its ordering has to be passed in; entries
    // left with an empty list are dropped below.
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

// Identity is the address, not the content: two equal UUIDs stored in different places give
// different identifiers.
uint64_t SlideIdentifierOf(const ZelUUID& uuid) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&uuid));
}

rendering::SlideTextElementInfo RequestStepSlideTextRenderInfo(
    TriggerEngine& engine, const std::shared_ptr<TriggerStep>& step, IClientChannel* channel,
    const kx::data::Slide& slide, uint64_t slideIdentifier) {
    if (channel == nullptr) {
        engine.ReportError("Channel cannot be null!");
        return {};
    }
    // The locked pointer keeps the operation alive until the requests have been made.
    auto operation = step ? step->owner.lock() : nullptr;
    if (!operation) {
        engine.ReportError("Op cannot be null!");
        return {};
    }
    return CollectSlideTextRenderInfo(*channel, slide, slideIdentifier, operation->Handle());
}

}  // namespace zel::triggering
