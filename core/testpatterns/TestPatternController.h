#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/engine/Controller.h"
#include "core/engine/ITestPatternController.h"
#include "core/triggering/IClientChannel.h"
#include "testPattern.pb.h"

namespace kx2d {
class IRenderer;
}
namespace rendering {
struct ZelScreenInfo;
}

namespace zel {

// Previews test patterns for the host and tells the trigger side which screens a state selects.
class TestPatternController final : public Controller, public ITestPatternController {
public:
    static constexpr int32_t kKind = 6;
    static constexpr const char* kName = "Test Pattern Controller";

    // Without a channel the controller makes its own (all-zero context) when it starts.
    explicit TestPatternController(std::unique_ptr<triggering::IClientChannel> channel = nullptr);
    ~TestPatternController() override;

    // 0 drawn; -1 null target or a size below 1; -3 no render factory, or shut down; -4 no
    // screen to take the settings from; -1000000000 no slide renderer library or no textures.
    // Previews are serialised with each other and with shutdown; the composite is rebuilt only
    // when the state, the target or the size changed.
    ZelResult RenderPreview(const kx::data::TestPatternState& state, void* target, int32_t width,
                            int32_t height) override;
    bool ForEachTargetScreen(const kx::data::TestPatternState& state,
                             const ScreenCallback& callback) override;

    // Which screens a state selects; an empty function when the chosen screen does not parse.
    static std::function<bool(const rendering::ZelScreenInfo&)> ScreenFilter(
        const kx::data::TestPatternState& state);

    bool HasChannel() const;
    // For tests: how many composites the previews made so far.
    int32_t PreviewBuilds() const;

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    mutable std::mutex mutex_;  // the channel
    std::unique_ptr<triggering::IClientChannel> channel_;

    mutable std::mutex previewMutex_;  // everything below
    kx::data::TestPatternState stored_;
    struct PreviewTarget {
        int32_t width = 0;
        int32_t height = 0;
        void* texture = nullptr;
    } target_;
    std::unique_ptr<kx2d::IRenderer> renderer_;
    bool stopped_ = false;
    int32_t builds_ = 0;
};

}  // namespace zel
