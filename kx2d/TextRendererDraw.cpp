/*
 * Paints one layer of laid-out text onto a canvas. Draw checks the layer index, sets the clip and
 * hands over to DrawLayer, which paints in fixed steps from line boxes up to strike-throughs, so
 * that later steps cover earlier ones. The options can switch steps off or replace the paints
 * stored with the content; without a replacement, fill paints are built on demand from the fill's
 * kind. Text shadows and knockout strokes are first composed in an offscreen surface in device
 * pixels and then drawn back with the matrix reset. The drawing methods are const and read the
 * renderer's prepared contents, so these must be filled before Draw is called.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "kx2d.pb.h"
#include "kx2d/Image.h"
#include "kx2d/Shapes.h"
#include "kx2d/TextRenderer.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "kxtext/TextFills.h"

namespace kx2d::renderer {

namespace {

using kxtext::TextFillKind;

// The smallest normal positive float. As the default left and top of the clip in Draw it is
// practically zero, and it also raises negative clip rectangle edges to that level.
constexpr float kMinPositive = 1.17549435e-38f;
constexpr float kMaxFloat = 3.4028235e38f;
// Pi at single precision held in a double, so it differs from the double value from the eighth
// digit on. DrawTextShadow must use the same constant as OffsetOf, or its pixel margins would be
// derived from a slightly different angle than the filter's offset.
constexpr double kShadowPi = 3.1415927410125732;

kxgfx::Color4f DrawColor4f(const kxtext::Color& c) {
    return {c.red, c.green, c.blue, c.alpha};
}

kxgfx::Paint AntiAliasedFill(const kxgfx::Color4f& color) {
    kxgfx::Paint paint(color);
    paint.setAntiAlias(true);
    return paint;
}

kxgfx::Rect ToRect(const kxtext::TextRect& r) {
    return kxgfx::Rect::MakeLTRB(static_cast<float>(r.left), static_cast<float>(r.top),
                                 static_cast<float>(r.right), static_cast<float>(r.bottom));
}

struct TextShadowOffset {
    float dx = 0;
    float dy = 0;
};

// Turns the shadow's polar angle and distance into x and y. The angle is negated, so positive
// angles turn towards smaller y, which is up on the canvas: angle 90 with offset 10 gives dx of
// about 0 and dy of -10.
TextShadowOffset OffsetOf(const kxtext::TextShadow& shadow) {
    const double angle = shadow.GetAngle() * (-kShadowPi) / 180.0;
    return {static_cast<float>(shadow.GetOffset() * std::cos(angle)),
            static_cast<float>(shadow.GetOffset() * std::sin(angle))};
}

// Glyph runs gathered across shapes, runs of one font and size merged: many small shapes drawn
// as one glyph drawing per font.
class GlyphBatch {
public:
    void Add(const TextRenderer::GlyphShapes::Run& run) {
        // A run is compared with the last one only, so the order of drawing is kept and a font
        // that returns after another starts a new run. Typeface and size decide the match; a
        // merged run is drawn with the font object of its first member.
        if (runs_.empty() || runs_.back().font.typeface() != run.font.typeface() ||
            runs_.back().font.size() != run.font.size()) {
            runs_.push_back(TextRenderer::GlyphShapes::Run{run.font, {}, {}});
        }
        auto& last = runs_.back();
        // Glyphs and positions grow in step, because Flush passes a single count for both arrays.
        last.glyphs.insert(last.glyphs.end(), run.glyphs.begin(), run.glyphs.end());
        last.positions.insert(last.positions.end(), run.positions.begin(), run.positions.end());
    }
    // Draws the gathered runs in order and empties the batch, so it can be filled again
    // afterwards. Flushing an empty batch draws nothing.
    void Flush(kxgfx::Canvas& canvas, const kxgfx::Paint& paint) {
        for (const auto& run : runs_) {
            canvas.drawGlyphs(run.glyphs.data(), run.positions.data(), run.glyphs.size(), {0, 0},
                              run.font, paint);
        }
        runs_.clear();
    }

private:
    std::vector<TextRenderer::GlyphShapes::Run> runs_;
};

}  // namespace

void TextRenderer::GlyphShapes::Draw(kxgfx::Canvas& canvas, const kxgfx::Paint& paint) const {
    for (const Run& run : runs) {
        canvas.drawGlyphs(run.glyphs.data(), run.positions.data(), run.glyphs.size(), {0, 0},
                          run.font, paint);
    }
    if (!path.isEmpty())
        canvas.drawPath(path, paint);
}

// The first rectangle is copied instead of joined, so the initial value of bounds never enters the
// result. Readers must test hasBounds before they use bounds, as DrawTextShadow does.
void TextRenderer::GlyphShapes::AddBounds(const kxgfx::Rect& rect) {
    if (hasBounds) {
        bounds.join(rect);
    } else {
        bounds = rect;
        hasBounds = true;
    }
}

// Returns null when there is no shadow or it is disabled; callers take that as the sign to draw no
// shadow at all.
kxgfx::ImageFilterPtr TextRenderer::MakeShadowFilter() const {
    if (!shadow_ || !shadow_->IsEnabled())
        return nullptr;
    const double radius = shadow_->GetRadius();
    // A radius of 10 gives a sigma of 10 * 0.577 + 0.5, about 6.27. A radius of 0 must skip the
    // formula, since the added 0.5 would blur a shadow meant to be sharp. DrawTextShadow repeats
    // the formula for its margin, so both have to change together.
    const float sigma = radius > 0 ? static_cast<float>(radius * 0.5773502691896257 + 0.5) : 0.0f;
    kxgfx::Color4f color = DrawColor4f(shadow_->GetColor());
    // Opacity scales the colour's own alpha: alpha 0.5 at opacity 0.5 leaves 0.25.
    color.a = static_cast<float>(color.a * shadow_->GetOpacity());
    const TextShadowOffset o = OffsetOf(*shadow_);
    return MakeDropShadowFilter(o.dx, o.dy, sigma, sigma, color, true);
}

// A mask paint from the options wins over both built-in results, even for a cut-out. Without one,
// a cut-out gets an erasing paint and other masks plain white.
kxgfx::Paint TextRenderer::MakeMaskPaint(bool cutOut, const kxtext::TextRect& runBox,
                                         const TextDrawOptions& options) const {
    if (options.maskPaint) {
        kxgfx::Paint paint = *options.maskPaint;
        // Moves the shader's origin to the top left corner of the run box, so the pattern starts
        // with the run and not at the canvas origin. If no moved shader can be made, the paint
        // keeps the one it has.
        if (options.anchorMaskShader && paint.shader()) {
            if (auto moved = paint.shader()->makeWithLocalMatrix(kxgfx::Matrix::Translate(
                    static_cast<float>(runBox.left), static_cast<float>(runBox.top))))
                paint.setShader(std::move(moved));
        }
        return paint;
    }
    if (cutOut) {
        // Src replaces the destination instead of blending over it, so transparent pixels punch a
        // hole. With ordinary blending a transparent colour would change nothing.
        kxgfx::Paint paint = AntiAliasedFill(kxgfx::kColor4fTransparent);
        paint.setBlendMode(kxgfx::BlendMode::Src);
        return paint;
    }
    return AntiAliasedFill(kxgfx::kColor4fWhite);
}

// Chooses the paint by the fill's kind. Cases that cannot be resolved still return a usable paint:
// transparent for a null fill or a gradient without colours, white for a picture that cannot be
// made.
kxgfx::Paint TextRenderer::MakeFillPaint(const FillPtr& fill, const kxtext::TextRect& runBox,
                                         bool forDecoration, const TextDrawOptions& options) const {
    if (!fill)
        return AntiAliasedFill(kxgfx::kColor4fTransparent);
    // Tested before the switch, so a fill that counts as advanced becomes an opaque white mask
    // whatever its kind, and no shader or picture is built for it.
    if (fill->IsAdvancedFill() && options.maskAdvancedFills)
        return AntiAliasedFill(kxgfx::kColor4fWhite);
    const auto [layoutWidth, layoutHeight] = GetLayoutSize();
    // A layout size may be infinite along an axis. Gradient and media fills then fall back to the
    // run box, since a shader cannot be stretched over an endless area.
    const bool finiteLayout = std::isfinite(layoutWidth) && std::isfinite(layoutHeight);
    switch (fill->GetKind()) {
        case TextFillKind::Solid:
            return AntiAliasedFill(DrawColor4f(fill->GetColor()));
        case TextFillKind::Gradient: {
            const auto& gradient = static_cast<const kxtext::GradientTextFill&>(*fill);
            const auto& colors = gradient.GetColors();
            if (colors.empty())
                return AntiAliasedFill(kxgfx::kColor4fTransparent);
            // Decorations get a flat colour, the gradient's first one, so no shader is built for
            // them.
            if (forDecoration)
                return AntiAliasedFill(DrawColor4f(colors.front()));
            const kxgfx::Rect bounds = finiteLayout && gradient.GetStretchToDocumentBounds()
                                           ? kxgfx::Rect::MakeWH(static_cast<float>(layoutWidth),
                                                                 static_cast<float>(layoutHeight))
                                           : ToRect(runBox);
            const float angle = static_cast<float>(gradient.GetAngle());
            const kxgfx::Rect rotated = RotatedBounds(bounds, angle);
            const kxgfx::Point centre{rotated.centerX(), rotated.centerY()};
            // The gradient line joins the middles of the left and right edges of the rotated box,
            // turned about the box's centre by the negative angle. With a rotated box of 0, 0,
            // 100, 50 and angle 0 it runs from (0, 25) to (100, 25).
            const kxgfx::Point p0 = RotatePoint({rotated.left, centre.y}, centre, -angle);
            const kxgfx::Point p1 = RotatePoint({rotated.right, centre.y}, centre, -angle);
            // The first and last colours form the two stops; colours between them take no part. A
            // list with one colour yields two equal stops and therefore a flat fill.
            const kxgfx::Color4f stops[2] = {DrawColor4f(colors.front()),
                                             DrawColor4f(colors.back())};
            const float positions[2] = {0, 1};
            kxgfx::Paint paint = AntiAliasedFill(kxgfx::kColor4fWhite);
            paint.setShader(
                kxgfx::Shader::MakeLinear(p0, p1, stops, positions, 2, kxgfx::TileMode::Clamp));
            return paint;
        }
        case TextFillKind::CutOut:
            return MakeMaskPaint(true, runBox, options);
        case TextFillKind::Media: {
            const kxgfx::Rect bounds = finiteLayout
                                           ? kxgfx::Rect::MakeWH(static_cast<float>(layoutWidth),
                                                                 static_cast<float>(layoutHeight))
                                           : ToRect(runBox);
            const auto& media = static_cast<const kxtext::MediaTextFill&>(*fill).GetMedia();
            // Without an image context no loading is attempted, and the null image leads to the
            // white fallback below, which keeps the text visible.
            auto image =
                imageContext_ ? Image::CreateFromMedia(media, imageContext_).first : nullptr;
            if (!image)
                return AntiAliasedFill(kxgfx::kColor4fWhite);
            const kx::data::Media_DrawingProperties properties =
                media.has_image() ? media.image().drawing() : kx::data::Media_DrawingProperties();
            Image::Placement placement = image->ComputePlacement(bounds, properties);
            // A copy of the placement's transform, whose address is handed to MakeImage. The
            // shader reads the same variable afterwards, so the picture must be made before the
            // shader.
            kxgfx::Matrix transform = placement.transform;
            auto picture = image->MakeImage(nullptr, &transform, &placement.sourceRect);
            if (!picture)
                return AntiAliasedFill(kxgfx::kColor4fWhite);
            kxgfx::Paint paint = AntiAliasedFill(kxgfx::kColor4fWhite);
            // Decal tiling leaves glyph parts outside the picture transparent instead of repeating
            // the picture or smearing its edge.
            paint.setShader(picture->makeShader(
                kxgfx::TileMode::Decal, kxgfx::TileMode::Decal,
                kxgfx::SamplingOptions(kxgfx::CubicResampler::Mitchell()), &transform));
            return paint;
        }
        // These fills depend on what lies behind the text, so here they supply just the mask: the
        // caller's mask paint, or white.
        case TextFillKind::BackgroundInvert:
        case TextFillKind::BackgroundBlur:
            return MakeMaskPaint(false, runBox, options);
    }
    return AntiAliasedFill(kxgfx::kColor4fTransparent);
}

void TextRenderer::Draw(kxgfx::Canvas& canvas, const TextDrawOptions& options) const {
    // The count is taken before the save, so restoring to it also drops the clip set below and any
    // save left open while the layer is drawn.
    const int saveCount = canvas.getSaveCount();
    canvas.save();
    const int32_t index = options.layerIndex;
    // DrawLayer indexes contents_ and layers_ without a check of its own, so this guard must come
    // first and both vectors must have the same length.
    if (!text_ || index < 0 || static_cast<size_t>(index) >= contents_.size()) {
        canvas.restoreToCount(saveCount);
        return;
    }
    float left = kMinPositive, top = kMinPositive, right = kMaxFloat, bottom = kMaxFloat;
    const auto [width, height] = GetLayoutSize();
    const bool layoutClip = clipToLayoutBox_ && (std::isfinite(width) || std::isfinite(height));
    const bool rectClip = clipRectAllowed_ && clipRectEnabled_;
    if (layoutClip || rectClip) {
        if (layoutClip) {
            // The axes are handled separately: with an infinite width and a height of 80, the
            // right edge stays at kMaxFloat while the bottom becomes 80.
            if (std::isfinite(width))
                right = std::min(static_cast<float>(width), kMaxFloat);
            if (std::isfinite(height))
                bottom = std::min(static_cast<float>(height), kMaxFloat);
        }
        if (rectClip) {
            // The clip rectangle sets left and top and can only tighten right and bottom. A layout
            // width of 200 with a clip rectangle from 10 to 300 gives 10 to 200.
            left = std::max(clipRect_.left, kMinPositive);
            top = std::max(clipRect_.top, kMinPositive);
            right = std::min(clipRect_.right, right);
            bottom = std::min(clipRect_.bottom, bottom);
        }
        if (!contents_[size_t(index)].shadowShapes.empty() && shadow_) {
            const float r = static_cast<float>(shadow_->GetRadius());
            const TextShadowOffset o = OffsetOf(*shadow_);
            if (scrolling_) {
                // Scrolling text keeps its shadow in the layer of its glyphs: the box takes in
                // the shadow's reach as well. Its segments are widened across the scroll to
                // hold it; along the scroll each keeps to its stretch by a clip of its own.
                left = std::min(left, left + o.dx - r);
                top = std::min(top, top + o.dy - r);
                right = std::max(right, right + o.dx + r);
                bottom = std::max(bottom, bottom + o.dy + r);
            } else {
                // Here the box is shifted by the offset and grown by the radius, not united with
                // its old extent. With left near 0, right 200, dx 5 and radius 3 it becomes 2 to
                // 208, while the scrolling branch gives 0 to 208. An unbounded edge stays put,
                // because such small values vanish when added to kMaxFloat.
                left += o.dx - r;
                top += o.dy - r;
                right += o.dx + r;
                bottom += o.dy + r;
            }
        }
        canvas.clipRect(kxgfx::Rect::MakeLTRB(left, top, right, bottom), false);
    }
    DrawLayer(canvas, options);
    canvas.restoreToCount(saveCount);
}

// An override replaces the paint of every rectangle; without one, each keeps the paint stored with
// it.
void TextRenderer::DrawRects(kxgfx::Canvas& canvas, const std::vector<RectItem>& items,
                             const std::optional<kxgfx::Paint>& override) const {
    for (const RectItem& item : items)
        canvas.drawRect(item.rect, override ? *override : item.paint);
}

void TextRenderer::DrawFills(kxgfx::Canvas& canvas, const TextLayerContent& content,
                             const TextDrawOptions& options) const {
    for (const FillItem& item : content.fills) {
        // An override paint brings its own colour, so items with a missing or invisible fill are
        // drawn too when one is given.
        if (!options.fillPaint && (!item.fill || item.fill->IsInvisible()))
            continue;
        if (item.fill) {
            // The skip flags hold even with an override paint. Splitting by advanced and plain
            // lets a caller paint the two groups in separate passes; an item without a fill
            // belongs to neither and is not filtered.
            const bool advanced = item.fill->IsAdvancedFill();
            if (advanced && (options.skipFlags & TextDrawOptions::kSkipAdvanced))
                continue;
            if (!advanced && (options.skipFlags & TextDrawOptions::kSkipPlain))
                continue;
        }
        if (item.shapes.isEmpty())
            continue;
        item.shapes.Draw(canvas, options.fillPaint
                                     ? *options.fillPaint
                                     : MakeFillPaint(item.fill, item.runBox, false, options));
    }
}

void TextRenderer::DrawLayer(kxgfx::Canvas& canvas, const TextDrawOptions& options) const {
    const int32_t flags = options.skipFlags;
    const size_t index = static_cast<size_t>(options.layerIndex);
    const TextLayerContent& c = contents_[index];
    const kx::data::RenderLayer& layer = layers_[index];
    const bool body = !(flags & TextDrawOptions::kSkipBody);
    // Gates steps 1 and 4 as a whole. Step 5 tests just the body flag, because DrawFills applies
    // the plain and advanced flags to each item.
    const bool plain = !(flags & TextDrawOptions::kSkipPlain);
    // Independent of the body flag, so a pass that skips the body can still paint underlines and
    // their shadows.
    const bool underlines = !(flags & TextDrawOptions::kSkipUnderlines);
    const kxgfx::SamplingOptions linear(kxgfx::FilterMode::Linear);

    // 1. Line boxes, backgrounds, and the cut-out text of the same step cleared out of them.
    if (body && plain && options.drawText) {
        for (const auto& box : lineBoxes_) {
            canvas.drawRect(ToRect({box.left, box.top, box.right, box.bottom}),
                            AntiAliasedFill(DrawColor4f(box.backgroundColor)));
        }
        if (!c.backgrounds.empty()) {
            DrawRects(canvas, c.backgrounds, std::nullopt);
            // Looks ahead at the layers that share this layer's build index and stops at the first
            // that differs, so layers of one step must be adjacent. The cut-outs have to follow
            // the backgrounds, which they erase, and precede this layer's own text, which they
            // would otherwise erase as well.
            for (size_t i = index + 1; i < layers_.size(); ++i) {
                if (layers_[i].build_index() != layer.build_index())
                    break;
                if (!layers_[i].has_cut_out())
                    continue;
                const TextLayerContent& cut = contents_[i];
                for (const FillItem& item : cut.fills) {
                    if (item.shapes.isEmpty())
                        continue;
                    item.shapes.Draw(canvas,
                                     options.fillPaint
                                         ? *options.fillPaint
                                         : MakeFillPaint(item.fill, item.runBox, false, options));
                }
                // Decorations of the cut-out layer are drawn into the backgrounds as well, so
                // lines under or through the text are treated like its glyphs.
                DrawRects(canvas, cut.underlines, options.underlinePaint);
                DrawRects(canvas, cut.strikes, options.strikePaint);
            }
        }
    }
    // 2. Text shadow, bitmap-glyph shadows.
    if (options.drawShadows && body && options.drawText) {
        if (layer.has_composite())
            DrawTextShadow(canvas, c);
        // Bitmap glyphs carry an image instead of an outline, so each casts its shadow through a
        // filtered draw of that image, apart from the shared picture DrawTextShadow makes.
        if (!c.bitmapGlyphs.empty()) {
            if (auto filter = MakeShadowFilter()) {
                kxgfx::Paint paint = AntiAliasedFill(kxgfx::kColor4fWhite);
                paint.setImageFilter(filter);
                for (const auto& glyph : c.bitmapGlyphs) {
                    if (glyph.image)
                        canvas.drawImageRect(glyph.image, glyph.rect, linear, &paint);
                }
            }
        }
    }
    // Shared by underlines and strike-throughs. The empty check comes first so that no filter is
    // built for nothing, and a null filter means the shadow is off.
    const auto drawShadowRects = [&](const std::vector<kxgfx::Rect>& rects) {
        if (rects.empty())
            return;
        auto filter = MakeShadowFilter();
        if (!filter)
            return;
        kxgfx::Paint paint = AntiAliasedFill(kxgfx::kColor4fWhite);
        paint.setImageFilter(filter);
        for (const auto& rect : rects)
            canvas.drawRect(rect, paint);
    };
    // 3. Underline shadows.
    if (options.drawShadows && underlines && options.drawDecorations)
        drawShadowRects(c.underlineShadows);
    // 4. Strokes and line-box borders.
    if (body && plain && options.drawStrokes) {
        DrawStrokes(canvas, c, options);
        for (const auto& box : lineBoxes_) {
            // Written as a negated comparison so that a NaN width is skipped along with missing,
            // zero and negative ones.
            if (!box.borderWidth || !(*box.borderWidth > 0))
                continue;
            const float w = static_cast<float>(*box.borderWidth);
            kxgfx::Paint paint(box.borderColor ? DrawColor4f(*box.borderColor)
                                               : kxgfx::kColor4fBlack);
            paint.setAntiAlias(true);
            paint.setStyle(kxgfx::Paint::Style::Stroke);
            paint.setStrokeWidth(w);
            // A stroke is centred on its edge, so half its width would fall outside a box that
            // touches the clip. A width of 4 gives an inset of 2.5: with clip and box both
            // starting at 0, the edge moves to 2.5 and the line covers 0.5 to 4.5. A box further
            // inside than the inset is not moved.
            const float inset = w * 0.5f + 0.5f;
            const kxgfx::Rect local = canvas.getLocalClipBounds();
            canvas.drawRect(
                kxgfx::Rect::MakeLTRB(std::max(local.left + inset, float(box.left)),
                                      std::max(local.top + inset, float(box.top)),
                                      std::min(local.right - inset, float(box.right)),
                                      std::min(local.bottom - inset, float(box.bottom))),
                paint);
        }
    }
    // 5. Fills, bitmap glyphs.
    if (body && options.drawText) {
        DrawFills(canvas, c, options);
        for (const auto& glyph : c.bitmapGlyphs) {
            if (glyph.image)
                canvas.drawImageRect(glyph.image, glyph.rect, linear, nullptr);
        }
    }
    // 6. Underlines.
    if (underlines && options.drawDecorations)
        DrawRects(canvas, c.underlines, options.underlinePaint);
    // 7. Strike-through shadows and strike-throughs.
    if (body && options.drawDecorations) {
        // The shadows come right before the strike-throughs and after the glyphs, so a
        // strike-through's shadow falls on the text it crosses.
        if (options.drawShadows)
            drawShadowRects(c.strikeShadows);
        DrawRects(canvas, c.strikes, options.strikePaint);
    }
}

// Composes all shadow shapes in one offscreen picture and filters that picture once, so
// overlapping fills and outlines cast a single shadow instead of darkening where they meet.
// Without a filter, or a surface to match, nothing is drawn.
void TextRenderer::DrawTextShadow(kxgfx::Canvas& canvas, const TextLayerContent& content) const {
    if (content.shadowShapes.empty())
        return;
    auto filter = MakeShadowFilter();
    kxgfx::Surface* target = canvas.surface();
    if (!filter || !target)
        return;
    const double r = shadow_->GetRadius();
    const double o = shadow_->GetOffset();
    const double a = shadow_->GetAngle() * (-kShadowPi) / 180.0;
    // How far the shadow extends in x and y, rounded up to whole units. A radius of 3 with offset
    // 10 at angle 0 gives f = 13 and g = 3.
    const int32_t f = static_cast<int32_t>(std::ceil(r + std::fabs(o * std::cos(a))));
    const int32_t g = static_cast<int32_t>(std::ceil(r + std::fabs(o * std::sin(a))));
    // Only the shapes' own device bounds (grown by the shadow's reach) within the margin-grown
    // clip need pixels: never a surface of the whole canvas for a few lines of text.
    kxgfx::IRect area = canvas.getDeviceClipBounds();
    if (area.isEmpty())
        return;
    // Shapes just outside the clip can still throw a shadow into it, so the clip is grown before
    // it limits the picture.
    area = area.makeOutset(f, g);
    kxgfx::Rect shapes;
    bool any = false;
    for (const ShadowShape& shape : content.shadowShapes) {
        kxgfx::Rect b;
        if (const auto* filled = std::get_if<FilledShadow>(&shape)) {
            if (!filled->shapes.hasBounds)
                continue;
            b = filled->shapes.bounds;
        } else {
            const auto& outline = std::get<OutlineShadow>(shape);
            b = outline.path.bounds();
            // A sharp mitred corner can stick out by half the stroke width times the miter limit.
            // Growing by the full width is a generous bound: width 2 and miter 4 give 8, where 4
            // would be reached. The floor of 1 keeps a small miter from shrinking the margin.
            const float grow =
                outline.paint.strokeWidth() * std::max(outline.paint.strokeMiter(), 1.0f);
            b.outset(grow, grow);
        }
        if (b.isEmpty())
            continue;
        if (any)
            shapes.join(b);
        else
            shapes = b;
        any = true;
    }
    if (!any)
        return;
    // The blur reaches about three sigmas; the offset is applied when the snapshot is drawn.
    const int32_t reach = int32_t(std::ceil(3 * (r * 0.5773502691896257 + 0.5))) + 2;
    // The bounds are mapped to device pixels before the margin is added. With a radius of 10,
    // three sigmas come to 18.8, so reach is 19 + 2 = 21, and the offset margins are added on top.
    // The intersection then drops whatever cannot affect the clip.
    kxgfx::IRect needed =
        canvas.getTotalMatrix().mapRect(shapes).roundOut().makeOutset(reach + f, reach + g);
    if (!needed.intersect(area))
        return;
    area = needed;
    auto surface = target->makeCompatible(area.width(), area.height());
    if (!surface)
        return;
    kxgfx::Canvas* off = surface->canvas();
    // The shift must come before the canvas matrix so that it acts in device pixels. With
    // area.left at 40, a point at device x 50 lands on column 10 of the picture.
    off->translate(static_cast<float>(-area.left), static_cast<float>(-area.top));
    off->concat(canvas.getTotalMatrix());
    const kxgfx::Paint white = AntiAliasedFill(kxgfx::kColor4fWhite);
    // Every fill is the same white: their glyphs are drawn together, before any outline that
    // may knock out what lies under it.
    GlyphBatch fills;
    for (const ShadowShape& shape : content.shadowShapes) {
        if (const auto* filled = std::get_if<FilledShadow>(&shape)) {
            // A cut-out is a hole, so it adds nothing to the shadow, although its bounds were
            // counted in the area.
            if (filled->fill && filled->fill->GetKind() == TextFillKind::CutOut)
                continue;
            for (const auto& run : filled->shapes.runs)
                fills.Add(run);
            // Paths are drawn at once while glyph runs wait in the batch. The order between them
            // does not matter because both are the same white.
            if (!filled->shapes.path.isEmpty())
                off->drawPath(filled->shapes.path, white);
        } else if (const auto* outline = std::get_if<OutlineShadow>(&shape)) {
            if (outline->path.isEmpty())
                continue;
            fills.Flush(*off, white);
            off->drawPath(outline->path, outline->paint);
            if (outline->knockout) {
                // Filling the same outline with DstOut removes the inside, including the inner
                // half of the stroke, and leaves the outer half to cast the shadow.
                kxgfx::Paint knock = outline->paint;
                knock.setStyle(kxgfx::Paint::Style::Fill);
                knock.setBlendMode(kxgfx::BlendMode::DstOut);
                off->drawPath(outline->path, knock);
            }
        }
    }
    // Draws the glyphs gathered since the last outline; without this call they would be missing
    // from the shadow.
    fills.Flush(*off, white);
    // The surface is given up here, so off must not be used past this line.
    auto snapshot = kxgfx::Surface::MakeImage(std::move(surface));
    kxgfx::Paint paint;
    paint.setImageFilter(filter);
    canvas.save();
    // The picture is already in device pixels, so the canvas matrix must not be applied to it a
    // second time.
    canvas.resetMatrix();
    canvas.drawImage(snapshot, static_cast<float>(area.left), static_cast<float>(area.top),
                     kxgfx::SamplingOptions(), &paint);
    canvas.restore();
}

void TextRenderer::DrawStrokes(kxgfx::Canvas& canvas, const TextLayerContent& content,
                               const TextDrawOptions& options) const {
    // A stroke without knockout goes straight onto the canvas. A knockout stroke removes its
    // inner half by drawing the glyphs again with DstOut, which must not erase what lies below
    // it on the canvas, so it is drawn in a scratch picture first: one picture, reused for every
    // such stroke and only as large as the strokes' device bounds within the clip.
    const kxgfx::IRect clip = canvas.getDeviceClipBounds();
    if (clip.isEmpty())
        return;
    const kxgfx::Matrix& matrix = canvas.getTotalMatrix();
    kxgfx::SurfacePtr scratch;
    kxgfx::IRect scratchArea;
    for (const StrokeItem& item : content.strokes) {
        if (item.path.isEmpty())
            continue;
        // The override replaces the paint alone; whether the stroke is knocked out still depends
        // on the item.
        const kxgfx::Paint& paint = options.strokePaint ? *options.strokePaint : item.paint;
        if (!item.knockout) {
            canvas.drawPath(item.path, paint);
            continue;
        }
        // Created at the first knockout stroke, so content without one never pays for a surface.
        // The area spans all knockout strokes of the layer, because the later ones reuse this
        // picture.
        if (!scratch) {
            kxgfx::Rect bounds;
            bool any = false;
            for (const StrokeItem& other : content.strokes) {
                if (!other.knockout || other.path.isEmpty())
                    continue;
                const kxgfx::Paint& p = options.strokePaint ? *options.strokePaint : other.paint;
                kxgfx::Rect b = other.path.bounds();
                const float grow = p.strokeWidth() * std::max(p.strokeMiter(), 1.0f) + 2;
                b.outset(grow, grow);
                if (any)
                    bounds.join(b);
                else
                    bounds = b;
                any = true;
            }
            scratchArea = matrix.mapRect(bounds).roundOut().makeOutset(1, 1);
            if (!scratchArea.intersect(clip))
                return;
            kxgfx::Surface* target = canvas.surface();
            scratch = target ? target->makeCompatible(scratchArea.width(), scratchArea.height())
                             : nullptr;
            if (!scratch)
                return;
            scratch->canvas()->translate(static_cast<float>(-scratchArea.left),
                                         static_cast<float>(-scratchArea.top));
            scratch->canvas()->concat(matrix);
        } else {
            // Removes the previous stroke, which would otherwise be drawn onto the canvas again.
            // The matrix set at creation stays in force for the next stroke.
            scratch->canvas()->clear(kxgfx::kColor4fTransparent);
        }
        kxgfx::Canvas* off = scratch->canvas();
        off->drawPath(item.path, paint);
        kxgfx::Paint knock = paint;
        knock.setStyle(kxgfx::Paint::Style::Fill);
        knock.setBlendMode(kxgfx::BlendMode::DstOut);
        off->drawPath(item.path, knock);
        // Takes an image while the surface stays usable, unlike the shadow's one-off picture,
        // since the next knockout stroke draws into it again. Each stroke reaches the canvas
        // before the next item is handled, which keeps the items' stacking order.
        auto snapshot = scratch->snapshot();
        canvas.save();
        canvas.resetMatrix();
        canvas.drawImage(snapshot, static_cast<float>(scratchArea.left),
                         static_cast<float>(scratchArea.top));
        canvas.restore();
    }
}

}  // namespace kx2d::renderer
