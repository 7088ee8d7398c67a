#pragma once

// The render bridge's answers to what render elements ask while they are made: the
// bus count, another screen's record, the engine's background effects and the video input list.

#include <functional>
#include <mutex>

#include "core/rendering/IElementServices.h"

namespace rendering {

class IScreenSlots;
struct RenderEngineContext;

class ElementServices final : public IElementServices {
public:
    ElementServices(RenderEngineContext& context, IScreenSlots& screens)
        : context_(context), screens_(screens) {}

    int32_t BusCount() override;
    bool FindScreenInfo(const ZelUUID& screen, const std::string& name,
                        reroz::EngineScreenInfo* out) override;
    bool FindBackgroundEffect(const std::string& name, reroz::ssTransition* out) override;
    bool FindVideoInput(int32_t index, VideoInputEntry* out) override;

    // The owner of the video input list installs how an entry is found; until then no input is.
    using VideoInputLookup = std::function<bool(int32_t index, VideoInputEntry* out)>;
    void SetVideoInputLookup(VideoInputLookup lookup);

private:
    RenderEngineContext& context_;
    IScreenSlots& screens_;
    std::mutex lookupMutex_;
    std::shared_ptr<const VideoInputLookup> lookup_;
};

}  // namespace rendering
