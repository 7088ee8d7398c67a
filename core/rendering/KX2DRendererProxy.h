#pragma once

// The engine's external renderer over one layer of a kx2d renderer: what puts a 2D drawing (test
// pattern, identification overlay, look label, slide element) on an engine layer.

#include <cstdint>
#include <memory>

#include "platform/reroz/Reroz.h"

namespace kx2d {
class IRenderer;
}

namespace rendering {

class KX2DRendererProxy final : public reroz::IExternalRenderer {
public:
    KX2DRendererProxy(std::shared_ptr<kx2d::IRenderer> renderer, uint32_t layerId);
    ~KX2DRendererProxy() override;
    bool Init(int32_t width, int32_t height) override;
    const reroz::ExternalFrame* Render(double time, int32_t frame) override;
    void ReleaseResources() override;
    void SetFrameCallback(FrameCallback callback) override;

private:
    std::shared_ptr<kx2d::IRenderer> renderer_;
    uint32_t layerId_;
    reroz::ExternalFrame frame_;
};

}  // namespace rendering
