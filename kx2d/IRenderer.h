#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace google::protobuf {
class Message;
}
namespace kx::data {
class RenderLayer;
}
namespace kxgfx {
class Image;
}

namespace kx2d {

struct Texture;

// What the render engine's external-renderer interface passes on to a renderer each frame; the
// renderer only stores it and hands it to its update hook.
using FrameCallback = std::function<void(const float* samples, int32_t count, int32_t channels)>;

// A renderer of the library as the render engine drives it, one or more layers at a time.
class IRenderer {
public:
    virtual ~IRenderer() = default;

    // Prepares a layer at a size: textures on the layer's render thread, first frame drawn.
    virtual bool ExternalInit(int32_t width, int32_t height, uint32_t layerId) = 0;
    // The newest finished frame of the layer, or null (keep the previous one); never waits.
    virtual const Texture* ExternalRender(double time, int32_t frame, uint32_t layerId) = 0;
    virtual void ExternalReleaseResources(uint32_t layerId) = 0;
    virtual void SetFrameCallback(FrameCallback callback) = 0;

    virtual bool CreateLayerTextures(int32_t type, void* hostContext, void* hostTexture,
                                     int32_t width, int32_t height, uint32_t layerId) = 0;
    virtual void RenderLayer(double time, int32_t frame, bool force, uint32_t layerId) = 0;
    virtual void ReleaseLayer(uint32_t layerId) = 0;
    virtual void Update(double time, int32_t frame, const FrameCallback& callback) = 0;
    // The concrete renderer's settings message.
    virtual void ApplySettings(const google::protobuf::Message& settings) = 0;
    virtual std::shared_ptr<const kxgfx::Image> GetSnapshotImage(uint32_t layerId) = 0;
};

// The renderer of one slide element: also says which render layers the element becomes.
class ISlideElementRenderer : public IRenderer {
public:
    virtual std::vector<kx::data::RenderLayer> GetRenderLayers() = 0;
    // Raw pixels for the element's pixel-buffer fill: RGBA rows, alphaKind 0/1/2.
    virtual void SetPixelBufferImage(int32_t width, int32_t height, const uint8_t* rgba,
                                     size_t length, int32_t alphaKind) = 0;
};

}  // namespace kx2d
