#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "core/triggering/ActionHandler.h"

namespace kx::data {
class ClearGroupsDocument_ClearGroup;
}

namespace zel {

// How long executing a group waits for the subscribers of the published group before it clears.
inline constexpr std::chrono::milliseconds kClearGroupPublishWait{1000};

// Publishes itself as the triggered clear group, then clears the layers a clear group of the clear
// groups document names, stops the timed playback of its destinations and optionally clears the
// stage's next slide.
class ClearGroupActionHandler final : public ActionHandler {
public:
    ClearGroupActionHandler();
    ~ClearGroupActionHandler() override;

    int32_t GetExecutionOrder() const override { return 0; }
    bool ClearsSlideLayer() const { return layers_.count(2) != 0; }
    // Takes the layer out of the set; true when it was there.
    bool RemoveLayer(int32_t layer) { return layers_.erase(layer) != 0; }
    bool LeaveLayerToPairedOperation(int32_t layer) override { return RemoveLayer(layer); }
    const std::set<int32_t>& Layers() const { return layers_; }

protected:
    bool OnCreate(ActionCreateContext* context) override;
    void OnExecute(ActionExecuteContext* context) override;

private:
    ZelUUID groupUUID_{};
    std::string groupName_;
    std::set<int32_t> layers_;
    std::set<int32_t> timelineDestinations_;
    bool clearNextSlide_ = false;
    std::unique_ptr<kx::data::ClearGroupsDocument_ClearGroup> group_;
};

}  // namespace zel
