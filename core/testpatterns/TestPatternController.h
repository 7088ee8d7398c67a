#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "Sources/Core/Controller.h"
#include "core/testpatterns/ITestPatternController.h"
#include "core/triggering/IClientChannel.h"

namespace zel {

// Chooses, configures and previews test patterns. This build has no pattern renderers yet.
class TestPatternController final : public Controller, public ITestPatternController {
public:
    static constexpr int32_t kKind = 6;
    static constexpr const char* kName = "Test Pattern Controller";

    // Without a channel the controller makes its own (all-zero context) when it starts.
    explicit TestPatternController(std::unique_ptr<triggering::IClientChannel> channel = nullptr);
    ~TestPatternController() override;

    // -1 for a null target or a size below 1; -3 when the render factory is not registered;
    // -1000000000 when no preview renderer can be made (none exists in this build).
    ZelResult RenderPreview(const kx::data::TestPatternState& state, void* target, int32_t width,
                            int32_t height) override;

    bool HasChannel() const;

protected:
    ZelResult OnStartup(const ZelCoreInstanceCreateInfo* info, const char* options) override;
    ZelResult OnShutdown() override;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<triggering::IClientChannel> channel_;
};

}  // namespace zel
