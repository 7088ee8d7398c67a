#pragma once

#include <memory>
#include <string>

#include "kx2d/RendererBase.h"

namespace kxtext {
class FontLibrary;
}

namespace kx2d::renderer {

class OverlayText;

// The marker that identifies one content layer of the outputs: a diamond whose height and
// colour follow the layer's place in the stack, with the layer's name beside it. Draws into
// layer 0. Settings: kx::data::LayerIdentificationOverlay.
class LayerIdentificationOverlay : public RendererBase<IRenderer> {
public:
    explicit LayerIdentificationOverlay(IKX2DInternal* library);
    ~LayerIdentificationOverlay() override;

    // The fonts of the name; the process-wide library when none is set. Call before settings.
    void SetFontLibrary(std::shared_ptr<kxtext::FontLibrary> fonts);

protected:
    bool OnInitLayer(int32_t width, int32_t height, uint32_t layerId) override;
    void Draw(double time, int32_t frame, uint32_t layerId) override;
    void OnSettings(const google::protobuf::Message& settings) override;

private:
    int32_t layer_ = 0;
    std::string name_;
    std::shared_ptr<kxtext::FontLibrary> fonts_;
    std::unique_ptr<OverlayText> paragraph_;
};

}  // namespace kx2d::renderer
