#pragma once

// How a draw looks: colour, stroke, blend mode and effects. A plain value; the effects it points
// to are immutable and shared.

#include <cstdint>

#include "kxgfx/BlendMode.h"
#include "kxgfx/Effects.h"
#include "kxgfx/Shader.h"
#include "kxgfx/Types.h"

namespace kxgfx {

class Paint {
public:
    enum class Style : uint8_t { Fill, Stroke, StrokeAndFill };
    enum class Cap : uint8_t { Butt, Round, Square };
    enum class Join : uint8_t { Miter, Round, Bevel };

    // Opaque black, not anti-aliased, fill, width 0 (hairline), miter limit 4, butt cap, miter
    // join, SrcOver, no effects.
    Paint() = default;
    explicit Paint(const Color4f& color) : color_(color) {}

    const Color4f& color4f() const { return color_; }
    Color color() const { return color_.toColor(); }
    void setColor(Color c) { color_ = Color4f::FromColor(c); }
    void setColor(const Color4f& c) { color_ = c; }
    void setARGB(unsigned a, unsigned r, unsigned g, unsigned b) {
        setColor(ColorSetARGB(a, r, g, b));
    }
    float alphaf() const { return color_.a; }
    uint8_t alpha() const;
    void setAlphaf(float a) { color_.a = a; }
    void setAlpha(unsigned a) { color_.a = float(a & 0xFF) / 255.0f; }

    bool isAntiAlias() const { return antiAlias_; }
    void setAntiAlias(bool aa) { antiAlias_ = aa; }

    Style style() const { return style_; }
    void setStyle(Style s) { style_ = s; }
    void setStroke(bool stroke) { style_ = stroke ? Style::Stroke : Style::Fill; }
    // 0 draws a hairline: one device pixel wide whatever the transform.
    float strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(float w) { strokeWidth_ = w; }
    float strokeMiter() const { return strokeMiter_; }
    void setStrokeMiter(float m) { strokeMiter_ = m; }
    Cap strokeCap() const { return cap_; }
    void setStrokeCap(Cap c) { cap_ = c; }
    Join strokeJoin() const { return join_; }
    void setStrokeJoin(Join j) { join_ = j; }

    BlendMode blendMode() const { return blendMode_; }
    void setBlendMode(BlendMode m) { blendMode_ = m; }

    // The shader replaces the colour; the paint's alpha still scales it.
    const ShaderPtr& shader() const { return shader_; }
    void setShader(ShaderPtr s) { shader_ = std::move(s); }
    const ColorFilterPtr& colorFilter() const { return colorFilter_; }
    void setColorFilter(ColorFilterPtr f) { colorFilter_ = std::move(f); }
    const MaskFilterPtr& maskFilter() const { return maskFilter_; }
    void setMaskFilter(MaskFilterPtr f) { maskFilter_ = std::move(f); }
    const ImageFilterPtr& imageFilter() const { return imageFilter_; }
    void setImageFilter(ImageFilterPtr f) { imageFilter_ = std::move(f); }
    const PathEffectPtr& pathEffect() const { return pathEffect_; }
    void setPathEffect(PathEffectPtr e) { pathEffect_ = std::move(e); }

private:
    Color4f color_ = kColor4fBlack;
    float strokeWidth_ = 0;
    float strokeMiter_ = 4;
    Style style_ = Style::Fill;
    Cap cap_ = Cap::Butt;
    Join join_ = Join::Miter;
    BlendMode blendMode_ = BlendMode::SrcOver;
    bool antiAlias_ = false;
    ShaderPtr shader_;
    ColorFilterPtr colorFilter_;
    MaskFilterPtr maskFilter_;
    ImageFilterPtr imageFilter_;
    PathEffectPtr pathEffect_;
};

}  // namespace kxgfx
