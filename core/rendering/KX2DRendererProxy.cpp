#include "core/rendering/KX2DRendererProxy.h"

#include <utility>

#include "kx2d/IRenderer.h"
#include "kx2d/TextureWrapper.h"

namespace rendering {

KX2DRendererProxy::KX2DRendererProxy(std::shared_ptr<kx2d::IRenderer> renderer, uint32_t layerId)
    : renderer_(std::move(renderer)), layerId_(layerId) {}

KX2DRendererProxy::~KX2DRendererProxy() = default;

bool KX2DRendererProxy::Init(int32_t width, int32_t height) {
    return renderer_->ExternalInit(width, height, layerId_);
}

const reroz::ExternalFrame* KX2DRendererProxy::Render(double time, int32_t frame) {
    const kx2d::Texture* texture = renderer_->ExternalRender(time, frame, layerId_);
    if (texture == nullptr || texture->pixels == nullptr) {
        return nullptr;
    }
    frame_.width = texture->width;
    frame_.height = texture->height;
    frame_.stride = texture->stride;
    frame_.pixels = texture->pixels;
    return &frame_;
}

void KX2DRendererProxy::ReleaseResources() {
    renderer_->ExternalReleaseResources(layerId_);
}

void KX2DRendererProxy::SetFrameCallback(FrameCallback callback) {
    renderer_->SetFrameCallback(std::move(callback));
}

}  // namespace rendering
