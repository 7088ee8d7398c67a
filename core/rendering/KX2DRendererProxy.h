#pragma once

// The render engine's external renderer for one layer that the slide renderer draws: it hands
// the engine's calls to one renderer of the library with the layer id the renderer knows the
// layer by. The layer makes one when it attaches its renderer; the engine owns it from then on.

#include <cstdint>
#include <memory>

#include "kx2d/IRenderer.h"
#include "platform/reroz/Reroz.h"

namespace rendering {

class KX2DRendererProxy final : public reroz::IExternalRenderer {
public:
    // Holds one share of `renderer` until it is destroyed; an empty renderer makes every call do
    // nothing (Render answers null).
    KX2DRendererProxy(std::shared_ptr<kx2d::IRenderer> renderer, uint32_t layerId);
    ~KX2DRendererProxy() override = default;

    // The renderer's answer; false without a renderer.
    bool Init(int32_t width, int32_t height) override;
    // The renderer's newest finished frame of this layer, or null (the engine keeps the last).
    // Valid until the next non-null Render of this proxy.
    const reroz::ExternalFrame* Render(double time, int32_t frame) override;
    void ReleaseResources() override;
    void SetFrameCallback(FrameCallback callback) override;

    uint32_t LayerId() const { return layerId_; }

private:
    std::shared_ptr<kx2d::IRenderer> renderer_;
    const uint32_t layerId_;
    reroz::ExternalFrame frame_;
};

}  // namespace rendering
