#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx2d/RendererBase.h"
#include "kxgfx/Types.h"

namespace kx::data {
class IdentificationOverlay_Output;
}
namespace kxtext {
class FontLibrary;
}

namespace kx2d::renderer {

class OverlayText;

// The overlay that identifies a screen: a coloured frame around every output's area with the
// output's name, resolution and frame rate, and the screen's name. Draws into layer 0, the size
// of the screen. Settings: kx::data::IdentificationOverlay.
class IdentificationOverlay : public RendererBase<IRenderer> {
public:
    explicit IdentificationOverlay(IKX2DInternal* library);
    ~IdentificationOverlay() override;

    // The fonts of the labels; the process-wide library when none is set.
    void SetFontLibrary(std::shared_ptr<kxtext::FontLibrary> fonts);

    std::unique_ptr<OverlayText> BuildLabelParagraph(
        int32_t screenWidth, int32_t screenHeight, bool withScreenName,
        const kx::data::IdentificationOverlay_Output* output) const;

protected:
    bool NeedsRender(double, int32_t) override { return true; }
    void Draw(double time, int32_t frame, uint32_t layerId) override;
    void OnSettings(const google::protobuf::Message& settings) override;

private:
    struct Label {
        std::unique_ptr<OverlayText> paragraph;
        bool isOutput = false;
        kxgfx::Rect rect{};
    };
    struct Data;
    std::unique_ptr<Data> data_;
};

}  // namespace kx2d::renderer
