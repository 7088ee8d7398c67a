/*
 * Draws a diamond with a name beside it to mark one layer of a stack. OnSettings stores the layer
 * number and name and builds the text, which is laid out there if a texture exists and otherwise
 * in OnInitLayer. Draw then derives height and colours from the layer number and repaints the
 * whole texture. Fonts are read when the text is built, so a font library set later shows only
 * after the next settings.
 */
#include "kx2d/LayerIdentificationOverlay.h"

#include "kx2d.pb.h"
#include "kx2d/OverlayText.h"
#include "kx2d/TextureWrapper.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "shared/core/ZelProto/DeviceValues.h"

namespace kx2d::renderer {

namespace {

// Blends linearly in each channel, alpha included: t = 0 gives bottom, t = 1 gives top. Values
// outside that range are not clamped.
kxgfx::Color4f Mix(kxgfx::Color bottom, kxgfx::Color top, float t) {
    const kxgfx::Color4f b = kxgfx::Color4f::FromColor(bottom);
    const kxgfx::Color4f u = kxgfx::Color4f::FromColor(top);
    return {b.r * (1 - t) + u.r * t, b.g * (1 - t) + u.g * t, b.b * (1 - t) + u.b * t,
            b.a * (1 - t) + u.a * t};
}

constexpr kxgfx::Color kTopFill = 0xDC9D7F1C;
constexpr kxgfx::Color kTopEdge = 0xDCCCA520;
constexpr kxgfx::Color kBottomFill = 0xDC9E4735;
constexpr kxgfx::Color kBottomEdge = 0xDCCC5C46;

}  // namespace

LayerIdentificationOverlay::LayerIdentificationOverlay(IKX2DInternal* library)
    : RendererBase(library) {}

LayerIdentificationOverlay::~LayerIdentificationOverlay() = default;

void LayerIdentificationOverlay::SetFontLibrary(std::shared_ptr<kxtext::FontLibrary> fonts) {
    std::unique_lock lock(lock_);
    fonts_ = std::move(fonts);
}

void LayerIdentificationOverlay::OnSettings(const google::protobuf::Message& message) {
    // A message of another type is ignored and the earlier settings stay.
    const auto* s = dynamic_cast<const kx::data::LayerIdentificationOverlay*>(&message);
    if (!s)
        return;
    if (int32_t(s->layer()) != layer_) {
        layer_ = int32_t(s->layer());
        MarkDirty();
    }
    if (s->layer_name() != name_) {
        name_ = s->layer_name();
        MarkDirty();
    }
    paragraph_ = std::make_unique<OverlayText>(
        std::vector<OverlayText::Line>{
            {name_.empty() ? std::string(zel::LayerIdentificationDefaultLabel(layer_)) : name_, 48,
             true}},
        false, fonts_);
    const float width = GetTextureWidth(0);
    // Without a texture yet, the layer's initialisation lays it out at the texture's width.
    if (width > 0)
        paragraph_->Layout(width);
}

bool LayerIdentificationOverlay::OnInitLayer(int32_t width, int32_t, uint32_t) {
    // The layout width is kept at 1 or more even when the layer reports zero.
    if (paragraph_)
        paragraph_->Layout(std::max(width, 1));
    return true;
}

void LayerIdentificationOverlay::Draw(double, int32_t, uint32_t) {
    TextureWrapper* texture = GetCurrentTexture(0);
    if (!texture || !texture->surface())
        return;
    kxgfx::Canvas& canvas = *texture->surface()->canvas();
    canvas.clear(kxgfx::kColor4fTransparent);
    const float w = float(texture->surface()->width());
    const float h = float(texture->surface()->height());
    kxgfx::Path diamond;
    diamond.moveTo(-w / 6, 0).lineTo(0, -h / 6).lineTo(w / 6, 0).lineTo(0, h / 6).close();
    // Layer 0 sits at three quarters of the height and layer 5 at one quarter. With h = 1080,
    // layer 2 gives t = 0.4 and y = 810 - 216 = 594.
    const float t = float(layer_) / 5.0f;
    const float y = 0.75f * h + t * (0.25f * h - 0.75f * h);
    const int saveCount = canvas.save();
    canvas.translate(w * 0.5f, y);
    // The inner save confines the offset to the shadow, which is drawn first so that the diamond
    // covers it.
    canvas.save();
    canvas.translate(3, 3);
    kxgfx::Paint shadow;
    shadow.setColor(0x7F000000);
    shadow.setAntiAlias(true);
    shadow.setStyle(kxgfx::Paint::Style::StrokeAndFill);
    shadow.setStrokeWidth(4);
    shadow.setMaskFilter(kxgfx::MaskFilter::MakeBlur(kxgfx::BlurStyle::Normal, 3.4f, false));
    canvas.drawPath(diamond, shadow);
    canvas.restore();
    kxgfx::Paint paint(Mix(kBottomFill, kTopFill, t));
    paint.setAntiAlias(true);
    canvas.drawPath(diamond, paint);
    paint.setStyle(kxgfx::Paint::Style::Stroke);
    paint.setColor(Mix(kBottomEdge, kTopEdge, t));
    paint.setStrokeWidth(4);
    canvas.drawPath(diamond, paint);
    if (paragraph_)
        paragraph_->Paint(canvas, w / 6 + 20, -float(paragraph_->Height()) * 0.5f);
    // Undoes the translation, which would otherwise add up from frame to frame on a canvas that is
    // kept.
    canvas.restoreToCount(saveCount);
}

}  // namespace kx2d::renderer
