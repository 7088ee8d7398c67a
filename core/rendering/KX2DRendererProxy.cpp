/*
 * Forwards the engine's external-renderer calls to one shared library renderer, adding the fixed
 * layer id to the init, render and release calls. A finished texture is described in the single
 * record the proxy owns, and the engine receives a pointer to that record, so the pixels
 * themselves are not copied here.
 */
#include "core/rendering/KX2DRendererProxy.h"

#include "kx2d/TextureWrapper.h"

namespace rendering {

KX2DRendererProxy::KX2DRendererProxy(std::shared_ptr<kx2d::IRenderer> renderer, uint32_t layerId)
    : renderer_(std::move(renderer)), layerId_(layerId) {}

bool KX2DRendererProxy::Init(int32_t width, int32_t height) {
    return renderer_ != nullptr && renderer_->ExternalInit(width, height, layerId_);
}

const reroz::ExternalFrame* KX2DRendererProxy::Render(double time, int32_t frame) {
    if (renderer_ == nullptr) {
        return nullptr;
    }
    const kx2d::Texture* texture = renderer_->ExternalRender(time, frame, layerId_);
    // Leaving before `frame_` is written keeps the record handed out earlier intact for an engine
    // that is still reading it.
    if (texture == nullptr || texture->pixels == nullptr) {
        return nullptr;
    }
    // The library's frame stays untouched until it hands out the next one: the engine reads
    // the same pixels through this record.
    frame_.width = texture->width;
    frame_.height = texture->height;
    frame_.stride = texture->stride;
    frame_.pixels = texture->pixels;
    frame_.premultiplied = texture->premultiplied;
    frame_.generation = texture->generation;
    return &frame_;
}

void KX2DRendererProxy::ReleaseResources() {
    if (renderer_ != nullptr) {
        renderer_->ExternalReleaseResources(layerId_);
    }
}

void KX2DRendererProxy::SetFrameCallback(FrameCallback callback) {
    if (renderer_ != nullptr) {
        renderer_->SetFrameCallback(callback);
    }
}

}  // namespace rendering
