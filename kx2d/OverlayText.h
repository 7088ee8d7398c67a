#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kx2d/TextRenderer.h"

namespace kxtext {
class FontLibrary;
}
namespace kxgfx {
class Canvas;
}

namespace kx2d::renderer {

// The labels of the identification overlays: lines of Roboto in light grey with a thin black
// outline and a soft black drop shadow, legible on any picture. Laid out and drawn by the slide
// text path (document, arrangement, text renderer), like every other text of the library.
class OverlayText {
public:
    struct Line {
        std::string text;  // UTF-8
        double size = 0;
        bool bold = false;
    };

    // `fonts` may be null: the process-wide font library is used then.
    OverlayText(const std::vector<Line>& lines, bool centred,
                std::shared_ptr<kxtext::FontLibrary> fonts);
    ~OverlayText();

    void Layout(double width);
    double Width() const { return width_; }
    double Height() const { return height_; }
    // Draws the text with its layout box's top-left corner at (x, y).
    void Paint(kxgfx::Canvas& canvas, float x, float y) const;

private:
    std::shared_ptr<kxtext::ArrangedText> text_;
    TextRenderer renderer_;
    double width_ = 0;
    double height_ = 0;
};

// "1920 x 1080".
std::string FormatResolution(int64_t width, int64_t height);
// "60fps", "59.94fps": no decimals when the fraction is below 0.01, else two (also the sync test
// pattern's label).
std::string FormatFrameRate(double rate);

}  // namespace kx2d::renderer
