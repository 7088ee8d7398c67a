#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kx2d/IMediaPreview.h"
#include "kx2d/RendererBase.h"

namespace kx::data {
class MediaPreview;
class Slide_Element;
}  // namespace kx::data
namespace kxtext {
class FontLibrary;
}
namespace kxgfx {
class Canvas;
}

namespace kx2d::renderer {

class SlideElementRenderer;

// A picture of the slide a cue shows: the cue's media picture, the background colour and every
// element's layers, fitted into layer 0's texture. Element layers are drawn by element renderers
// in preview mode; media pictures come from the host through the library's media-preview
// callback. Settings: kx::data::SlidePreview.
class SlidePreviewRenderer : public RendererBase<IRenderer> {
public:
    explicit SlidePreviewRenderer(IKX2DInternal* library);
    ~SlidePreviewRenderer() override;

    // The fonts of the elements' text; the process-wide library when none is set.
    void SetFontLibrary(std::shared_ptr<kxtext::FontLibrary> fonts);
    // How long a settings pass waits for the host's media pictures (2 s unless changed).
    void SetPreviewWaitTimeout(std::chrono::milliseconds timeout);

    struct Data;
    class MediaPreview;

protected:
    void Draw(double time, int32_t frame, uint32_t layerId) override;
    void OnRelease(uint32_t layerId) override;
    void OnSettings(const google::protobuf::Message& settings) override;

private:
    void UpdateRenderers(kxgfx::Canvas& canvas);
    void AddLayers(const kx::data::Slide_Element& element);
    std::shared_ptr<const kxgfx::Image> RenderLayerImage(size_t index, kxgfx::Canvas& canvas,
                                                         double time, int32_t frame);
    bool AttachLayerTextures(SlideElementRenderer& renderer, int32_t width, int32_t height,
                             uint32_t layerId);
    void Report(const char* text) const;

    std::shared_ptr<Data> data_;
};

}  // namespace kx2d::renderer
