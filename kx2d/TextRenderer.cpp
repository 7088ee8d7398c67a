/*
 * Builds the render layers of an arranged text and, at the same index in a second list, what each
 * layer paints. SetArrangedText arranges the text, then walks its lines and characters; the
 * builder finds or adds a layer by fill kind and build index and appends glyphs, strokes and
 * shadows to it. Underlines and strikes gather in collectors whose callbacks read the builder's
 * current build index and shadow flag, so open runs must be ended before either changes. A last
 * step drops empty layers, sorts the rest within each build and may merge them into one.
 */
#include "kx2d/TextRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "kx2d.pb.h"
#include "kx2d/Image.h"
#include "kx2d/TextRendererGlyphs.h"
#include "kxgfx/Canvas.h"
#include "kxtext/Font.h"
#include "kxtext/Glyph.h"
#include "kxtext/Paragraph.h"
#include "kxtext/TextDocument.h"
#include "kxtext/TextFills.h"
#include "kxtext/TextRuns.h"

namespace kx2d::renderer {

namespace {

using kxtext::TextFillKind;

constexpr double kUnboundedTextSize = std::numeric_limits<double>::infinity();

bool IsKind(const TextRenderer::FillPtr& fill, TextFillKind kind) {
    return fill && fill->GetKind() == kind;
}

kxgfx::Color4f ToColor4f(const kxtext::Color& c) {
    return {c.red, c.green, c.blue, c.alpha};
}

kxgfx::Paint FillPaintOf(const kxgfx::Color4f& color) {
    kxgfx::Paint paint(color);
    paint.setAntiAlias(true);
    return paint;
}

// Same identity: the kind, the effect kind for background effects, and the build fields.
bool SameIdentity(const kx::data::RenderLayer& a, const kx::data::RenderLayer& b) {
    if (a.LayerType_case() != b.LayerType_case())
        return false;
    if (a.LayerType_case() == kx::data::RenderLayer::kBackgroundEffect &&
        a.background_effect().EffectType_case() != b.background_effect().EffectType_case())
        return false;
    return a.build_index() == b.build_index() && a.build_out() == b.build_out() &&
           a.build_out_index() == b.build_out_index();
}

// The glyph outline (font units, y down from the ascender line) scaled and placed.
void AppendGlyphPath(const kxtext::Character& c, kxgfx::Path& path) {
    // Named, not a structured binding: clang 14 refuses a lambda capturing a binding.
    const double sx = c.shaped.GetCombinedScale().first;
    const double sy = c.shaped.GetCombinedScale().second;
    const double ox = c.position.first;
    const double oy = c.position.second;
    // Font units become canvas units by scale, then offset: with the position at 10 and a scale of
    // 0.02, a point at 500 lands at 10 + 500 * 0.02 = 20.
    const auto x = [&](double v) { return static_cast<float>(ox + v * sx); };
    const auto y = [&](double v) { return static_cast<float>(oy + v * sy); };
    for (const kxtext::GlyphContour& contour : c.glyph->GetContours()) {
        path.moveTo(x(contour.start.x), y(contour.start.y));
        for (const kxtext::GlyphSegment& s : contour.segments) {
            path.cubicTo(x(s.control1.x), y(s.control1.y), x(s.control2.x), y(s.control2.y),
                         x(s.end.x), y(s.end.y));
        }
        path.close();
    }
}

kxgfx::Paint MakeTextStrokePaint(const kxtext::TextStroke& stroke) {
    kxgfx::Paint paint(ToColor4f(stroke.color));
    paint.setAntiAlias(true);
    paint.setStyle(kxgfx::Paint::Style::Stroke);
    // A stroke is centred on its path, so the doubled width leaves the full stroke width on each
    // side of the outline: 3 becomes 6, with 3 outside the glyph.
    paint.setStrokeWidth(static_cast<float>(stroke.width * 2));
    paint.setStrokeMiter(5);
    return paint;
}

// Decides whether two strokes can share one path. Paints from MakeTextStrokePaint differ only in
// colour and width; the other fields guard against paints set up in another way.
bool SamePaint(const kxgfx::Paint& a, const kxgfx::Paint& b) {
    return a.color4f() == b.color4f() && a.strokeWidth() == b.strokeWidth() &&
           a.style() == b.style() && a.strokeMiter() == b.strokeMiter() &&
           a.isAntiAlias() == b.isAntiAlias() && a.blendMode() == b.blendMode() &&
           a.shader() == b.shader() && a.strokeCap() == b.strokeCap() &&
           a.strokeJoin() == b.strokeJoin();
}

}  // namespace

// Finish drops a layer when this is true, so a new list in the struct must be tested here too, or
// a layer holding only that kind of item would vanish.
bool TextRenderer::TextLayerContent::Empty() const {
    return strokes.empty() && shadowShapes.empty() && underlineShadows.empty() &&
           strikeShadows.empty() && fills.empty() && bitmapGlyphs.empty() && underlines.empty() &&
           strikes.empty() && backgrounds.empty();
}

// Adds the other content's items behind the ones already here, list by list, so the order within
// each kind follows the order of the merged layers.
void TextRenderer::TextLayerContent::Append(TextLayerContent&& other) {
    const auto move = [](auto& to, auto& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()),
                  std::make_move_iterator(from.end()));
    };
    move(strokes, other.strokes);
    move(shadowShapes, other.shadowShapes);
    move(underlineShadows, other.underlineShadows);
    move(strikeShadows, other.strikeShadows);
    move(fills, other.fills);
    move(bitmapGlyphs, other.bitmapGlyphs);
    move(underlines, other.underlines);
    move(strikes, other.strikes);
    move(backgrounds, other.backgrounds);
}

// The working state of one SetArrangedText: the running build index and shadow flag the
// decoration callbacks read, and the layer look-up.
struct TextRenderer::Builder {
    TextRenderer& r;
    BuildType buildType;
    // Read by the decoration callbacks when a run ends, not when its characters were added, so it
    // must still hold the run's own build at that moment.
    int32_t buildIndex = 0;
    bool shadowFlag = true;
    // The options of a plain draw: decoration paints are those a draw without overrides makes.
    TextDrawOptions plain;

    // Bits naming what a reused layer may already hold. A plain request refuses layers with
    // backgrounds or shadow shapes, and a shadow request refuses only those with backgrounds.
    enum Request { kPlain = 0, kBackgrounds = 1, kShadows = 2, kAll = 3 };

    // Picks the layer type from the fill. A missing or ordinary fill, and an advanced kind without
    // a case of its own, gives a composite layer; identity fields such as the build index are set
    // by GetOrAddLayer.
    kx::data::RenderLayer MakeLayerForFill(const FillPtr& fill) const {
        kx::data::RenderLayer layer;
        if (!fill || !fill->IsAdvancedFill()) {
            layer.mutable_composite();
            return layer;
        }
        switch (fill->GetKind()) {
            case TextFillKind::CutOut:
                layer.mutable_cut_out();
                break;
            case TextFillKind::Media: {
                const auto& media = static_cast<const kxtext::MediaTextFill&>(*fill).GetMedia();
                std::shared_ptr<Image> image;
                // Stays true without an image context, so the media fill then gets a media layer.
                // Only a picture that loaded and needs no layer of its own is painted in a
                // composite one.
                bool needsLayer = true;
                if (r.imageContext_)
                    std::tie(image, needsLayer) = Image::CreateFromMedia(media, r.imageContext_);
                if (image && !needsLayer)
                    layer.mutable_composite();
                else
                    *layer.mutable_media() = media;
                break;
            }
            case TextFillKind::BackgroundInvert:
                layer.mutable_background_effect()->mutable_backgroundinvert();
                break;
            case TextFillKind::BackgroundBlur: {
                const auto& blur = static_cast<const kxtext::BackgroundBlurTextFill&>(*fill);
                auto* effect = layer.mutable_background_effect()->mutable_backgroundblur();
                effect->set_blur_amount(blur.GetBlurAmount());
                effect->set_saturation(blur.GetSaturation());
                break;
            }
            default:
                layer.mutable_composite();
                break;
        }
        return layer;
    }

    // The returned reference points into the contents vector, and adding a layer may move that
    // vector's elements. Use the reference before the next call and do not keep it.
    TextLayerContent& GetOrAddLayer(int32_t build, const FillPtr& fill, int request,
                                    bool buildOut = false, int32_t buildOutIndex = 0) {
        kx::data::RenderLayer candidate = MakeLayerForFill(fill);
        candidate.set_build_index(build);
        candidate.set_build_out(buildOut);
        candidate.set_build_out_index(buildOutIndex);
        // The first match wins. For filled glyphs with a visible shadow, the shadow shape makes
        // layer 0; the plain fill request refuses that layer and makes layer 1, and the next such
        // character finds the same two again.
        for (size_t i = 0; i < r.layers_.size(); ++i) {
            const TextLayerContent& c = r.contents_[i];
            if (!SameIdentity(r.layers_[i], candidate))
                continue;
            if (!(request & kBackgrounds) && !c.backgrounds.empty())
                continue;
            if (!(request & kShadows) && !c.shadowShapes.empty())
                continue;
            return r.contents_[i];
        }
        // Both lists grow together, since an index in one must name the same layer in the other.
        r.layers_.push_back(std::move(candidate));
        r.contents_.emplace_back();
        return r.contents_.back();
    }

    int32_t MaxBuildIndex() const {
        if (r.layers_.empty())
            return 0;
        int32_t best = std::numeric_limits<int32_t>::min();
        for (const auto& layer : r.layers_)
            best = std::max(best, layer.build_index());
        return best;
    }

    // Where and how one character's glyph is filled: a mask run entry when it scales the same
    // on both axes, its outline otherwise.
    struct Placement {
        kxgfx::TypefacePtr typeface;  // null: fill the outline
        float size = 0;               // pixels per em
        kxgfx::Point origin;          // baseline origin
        kxgfx::Rect bounds;
        bool hasBounds = false;
    };

    // The last font looked up: characters come in runs of one font.
    const kxtext::Font* lastFont = nullptr;
    kxgfx::TypefacePtr lastTypeface{};

    // Chooses between the glyph mask and the outline. A mask run has one size for both axes and
    // 16-bit glyph ids, so unequal scales, larger ids, a missing typeface or a size out of range
    // leave the typeface null and the outline is filled instead.
    Placement Place(const kxtext::Character& c) {
        Placement p;
        const auto [sx, sy] = c.shaped.GetCombinedScale();
        const std::shared_ptr<kxtext::Font>& font = c.shaped.GetFont();
        if (font.get() != lastFont) {
            lastFont = font.get();
            lastTypeface = GlyphTypefaceFor(font);
        }
        // The scale turns font units into pixels, so multiplying by the units per em gives the
        // pixel size: 0.016 * 1000 = 16.
        const double size = sx * (font ? font->GetUnitsPerEm() : 0);
        if (lastTypeface && sx == sy && sx > 0 && c.shaped.GetGlyphId() <= 0xFFFF &&
            std::isfinite(size) && size > 0 && size < 1e6) {
            p.typeface = lastTypeface;
            p.size = static_cast<float>(size);
            // The character's position is on the ascender line while glyph runs are placed by
            // baseline, so the scaled ascender is added: y 20 with ascender 800 and scale 0.016
            // gives 20 + 12.8 = 32.8.
            p.origin = {static_cast<float>(c.position.first),
                        static_cast<float>(c.position.second + c.glyph->GetAscender() * sy)};
        }
        const kxtext::GlyphBounds& b = c.glyph->GetBounds();
        // A glyph without contours, such as a space, adds no bounds. The sum tests two products at
        // once, because an infinity or NaN in either makes it non-finite.
        if (!c.glyph->GetContours().empty() && std::isfinite(b.minX * sx + b.maxY * sy)) {
            p.bounds = kxgfx::Rect::MakeLTRB(static_cast<float>(c.position.first + b.minX * sx),
                                             static_cast<float>(c.position.second + b.minY * sy),
                                             static_cast<float>(c.position.first + b.maxX * sx),
                                             static_cast<float>(c.position.second + b.maxY * sy));
            p.hasBounds = true;
        }
        return p;
    }

    // Adds the character to `shapes`: to the last run when it has the same typeface and size.
    static void AddGlyph(GlyphShapes& shapes, const kxtext::Character& c, const Placement& p,
                         const kxgfx::Path& path) {
        if (p.typeface) {
            if (shapes.runs.empty() || shapes.runs.back().font.typeface() != p.typeface ||
                shapes.runs.back().font.size() != p.size)
                shapes.runs.push_back(GlyphShapes::Run{kxgfx::Font(p.typeface, p.size), {}, {}});
            // Place sets a typeface only for ids up to 0xFFFF, so the cast loses nothing. Glyphs
            // and positions are pushed in pairs and must stay equally long.
            shapes.runs.back().glyphs.push_back(static_cast<uint16_t>(c.shaped.GetGlyphId()));
            shapes.runs.back().positions.push_back(p.origin);
        } else {
            shapes.path.addPath(path);
        }
        if (p.hasBounds)
            shapes.AddBounds(p.bounds);
    }

    // Adds up to two shapes, the stroke's before the fill's. An invisible or cut-out fill casts no
    // filled shadow, so such a character has a shadow only through its stroke.
    void AddShadowShape(TextLayerContent& content, const kxtext::Character& c,
                        const Placement& place, const kxgfx::Path& path) {
        if (c.stroke.width > 0) {
            content.shadowShapes.emplace_back(OutlineShadow{MakeTextStrokePaint(c.stroke), path,
                                                            c.fill && c.fill->IsAdvancedFill()});
        }
        if (c.fill && !c.fill->IsInvisible() && !IsKind(c.fill, TextFillKind::CutOut)) {
            // One shape per character (layers are ordered by their shape counts); the draw
            // batches their glyphs.
            FilledShadow shadow{c.fill, c.fillBounds, {}};
            AddGlyph(shadow.shapes, c, place, path);
            content.shadowShapes.emplace_back(std::move(shadow));
        }
    }

    // Starts a new item when the fill pointer differs from the last item's, so equal fills held by
    // different objects stay apart. An item keeps the run box of its first character.
    static void AddFill(TextLayerContent& content, const kxtext::Character& c,
                        const Placement& place, const kxgfx::Path& path) {
        if (content.fills.empty() || content.fills.back().fill != c.fill)
            content.fills.push_back(FillItem{c.fill, c.fillBounds, {}});
        AddGlyph(content.fills.back().shapes, c, place, path);
    }

    // Unlike fills, a stroke may join any earlier item with the same paint and knockout flag:
    // strokes of red, blue, red give two items, the third path joining the first. A fully
    // transparent stroke adds nothing here.
    static void AddStroke(TextLayerContent& content, const kxtext::Character& c,
                          const kxgfx::Path& path) {
        if (c.stroke.color.alpha == 0.0f)
            return;
        const kxgfx::Paint paint = MakeTextStrokePaint(c.stroke);
        // An advanced or translucent fill would let the inner half of the doubled stroke show
        // through, so the item is marked for knockout.
        const bool knockout = c.fill && (c.fill->IsAdvancedFill() || c.fill->IsTranslucent());
        for (StrokeItem& item : content.strokes) {
            if (item.knockout == knockout && SamePaint(item.paint, paint)) {
                item.path.addPath(path);
                return;
            }
        }
        content.strokes.push_back(StrokeItem{paint, path, knockout});
    }

    // Places the bitmap with its top left corner at the character's position: 64 by 64 pixels at a
    // bitmap scale of 0.25 cover 16 by 16.
    void AddBitmapGlyph(TextLayerContent& content, const kxtext::Character& c) {
        const BitmapGlyph& bitmap = c.glyph->GetBitmap();
        BitmapGlyphItem item;
        const double scale = c.shaped.GetBitmapScale();
        item.rect = kxgfx::Rect::MakeXYWH(
            static_cast<float>(c.position.first), static_cast<float>(c.position.second),
            static_cast<float>(bitmap.width * scale), static_cast<float>(bitmap.rows * scale));
        const auto info = kxgfx::ImageInfo::Make(
            static_cast<int32_t>(bitmap.width), static_cast<int32_t>(bitmap.rows),
            kxgfx::ColorType::BGRA8888, kxgfx::AlphaType::Unpremul);
        // The row length and the byte count are checked against the size before wrapping: a
        // malformed strike must not make the draw read past the glyph's pixels.
        if (bitmap.pitch > 0 && info.validRowBytes(static_cast<size_t>(bitmap.pitch)) &&
            info.computeByteSize(static_cast<size_t>(bitmap.pitch)) <= bitmap.pixels.size()) {
            item.image = kxgfx::Image::MakeRasterWrap(
                kxgfx::Pixmap(info, bitmap.pixels.data(), static_cast<size_t>(bitmap.pitch)));
        }
        // The item is kept even when its image is null; it still makes the layer count as
        // non-empty in Finish.
        content.bitmapGlyphs.push_back(std::move(item));
    }

    // Needs a non-null glyph, which SetArrangedText checks. Bitmap glyphs go to a composite layer
    // and take no shadow, fill or stroke. For outline glyphs, shadow, fill and stroke ask for
    // layers in that order, and Finish keeps this creation order on ties.
    void AddCharacter(const kxtext::Character& c, int32_t build, bool shadowVisible) {
        if (c.glyph->IsBitmap()) {
            AddBitmapGlyph(GetOrAddLayer(build, nullptr, kPlain), c);
            return;
        }
        const Placement place = Place(c);
        // The outline is made only where something strokes or fills it.
        kxgfx::Path path;
        if (!place.typeface || c.stroke.width != 0)
            AppendGlyphPath(c, path);
        if (shadowVisible)
            AddShadowShape(GetOrAddLayer(build, nullptr, kShadows), c, place, path);
        AddFill(GetOrAddLayer(build, c.fill, kPlain), c, place, path);
        if (c.stroke.width != 0)
            AddStroke(GetOrAddLayer(build, nullptr, kPlain), c, path);
    }

    // Decorations.
    void AddStrike(const kxgfx::Rect& rect, const kxgfx::Paint& paint, const FillPtr& fill) {
        if (fill && fill->IsInvisible())
            return;
        GetOrAddLayer(buildIndex, fill, kPlain).strikes.push_back(RectItem{paint, rect});
        // The shadow rectangle is left out only when the flag is off and the fill is advanced; a
        // plain fill records it either way.
        if (!shadowFlag && fill && fill->IsAdvancedFill())
            return;
        GetOrAddLayer(buildIndex, nullptr, kPlain).strikeShadows.push_back(rect);
    }

    void AddUnderline(const kxgfx::Rect& rect, const kxgfx::Paint& paint, const FillPtr& fill,
                      int32_t build, bool buildOut, int32_t buildOutIndex) {
        if (fill && fill->IsInvisible())
            return;
        GetOrAddLayer(build, fill, kPlain, buildOut, buildOutIndex)
            .underlines.push_back(RectItem{paint, rect});
        if (!shadowFlag && fill && fill->IsAdvancedFill())
            return;
        GetOrAddLayer(build, nullptr, kShadows, buildOut, buildOutIndex)
            .underlineShadows.push_back(rect);
    }

    // Under reveal by underline, a full rectangle goes to a build-out layer and the others to the
    // current build. In build 2 that means build 0 with build-out index 2 for the full one, and
    // build 2 without build-out for the rest.
    void OnUnderline(const kxgfx::Rect& rect, const kxgfx::Paint& paint, const FillPtr& fill,
                     bool full) {
        if (full && buildType != kRevealByUnderline)
            return;
        if (full)
            AddUnderline(rect, paint, fill, 0, true, buildIndex);
        else
            AddUnderline(rect, paint, fill, buildIndex, false, 0);
    }

    void OnBackground(const kxgfx::Rect& rect, const kxtext::Color& color) {
        // Written as a negated test so that a NaN alpha is rejected along with zero.
        if (!(color.alpha > 0))
            return;
        GetOrAddLayer(buildIndex, nullptr, kAll)
            .backgrounds.push_back(RectItem{FillPaintOf(ToColor4f(color)), rect});
    }

    // Gives a text that produced no layers the ones its first run would need, from that run's
    // fill, stroke and decorations. The blank items keep those layers from being dropped by Finish
    // and give them the counts it sorts by.
    void AddEmptyTextLayers(const kxtext::TextDocument* document, bool shadowEnabled) {
        if (!document || document->GetParagraphs().empty())
            return;
        const auto& runs = document->GetParagraphs().front()->GetRuns();
        if (runs.empty() || !runs.front())
            return;
        const kxtext::RunSettings& run = runs.front()->GetSettings();
        const FillPtr& fill = run.GetFill();
        const bool stroked = run.GetStroke().width != 0;
        // Matches the rule for real characters: a cut-out fill has a shadow only when it is
        // stroked.
        const bool shadow = shadowEnabled && (!IsKind(fill, TextFillKind::CutOut) || stroked);
        if (shadow)
            GetOrAddLayer(0, nullptr, kShadows).shadowShapes.emplace_back(OutlineShadow{});
        GetOrAddLayer(0, fill, kPlain).fills.push_back(FillItem{});
        if (stroked)
            GetOrAddLayer(0, nullptr, kPlain).strokes.push_back(StrokeItem{});
        if (run.GetStrikethrough()) {
            if (shadow)
                GetOrAddLayer(0, nullptr, kPlain).strikeShadows.emplace_back();
            GetOrAddLayer(0, fill, kPlain).strikes.emplace_back();
        }
        if (run.GetUnderline()) {
            if (shadow)
                GetOrAddLayer(0, nullptr, kShadows).underlineShadows.emplace_back();
            GetOrAddLayer(0, fill, kPlain).underlines.emplace_back();
        }
        if (run.GetBackgroundColor())
            GetOrAddLayer(0, nullptr, kAll).backgrounds.emplace_back();
    }

    void Finish(bool shadowEnabled) {
        using Key = std::tuple<size_t, size_t, size_t, size_t, size_t>;
        // The map is ordered by key, so builds come out in ascending order whatever order they
        // were created in.
        std::map<int32_t, std::vector<std::pair<kx::data::RenderLayer, TextLayerContent>>> groups;
        for (size_t i = 0; i < r.layers_.size(); ++i) {
            if (r.contents_[i].Empty())
                continue;
            groups[r.layers_[i].build_index()].emplace_back(std::move(r.layers_[i]),
                                                            std::move(r.contents_[i]));
        }
        r.layers_.clear();
        r.contents_.clear();
        for (auto& [build, pairs] : groups) {
            // Larger counts come first, compared from left to right. A layer with 5 shadow shapes
            // has the key (0,5,0,0,0) and one with a single fill (0,0,1,0,0); the second field
            // decides, so the shadows precede the fill.
            const auto key = [](const TextLayerContent& c) {
                return Key{c.backgrounds.size(), c.shadowShapes.size(), c.fills.size(),
                           c.strokes.size(), c.strikes.size()};
            };
            std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
                return key(a.second) > key(b.second);
            });
            for (auto& [layer, content] : pairs) {
                r.layers_.push_back(std::move(layer));
                r.contents_.push_back(std::move(content));
            }
        }
        // With the shadow enabled and scrolling on, all layers are merged whatever their type.
        // Otherwise a merge needs the shadow disabled and every layer to be composite in build 0;
        // an enabled shadow without scrolling keeps its layers apart.
        bool merge = shadowEnabled && r.scrolling_;
        if (!merge && r.layers_.size() >= 2 && (!shadowEnabled || r.scrolling_)) {
            merge = std::all_of(r.layers_.begin(), r.layers_.end(), [](const auto& layer) {
                return layer.has_composite() && layer.build_index() == 0;
            });
        }
        if (merge && r.layers_.size() > 1) {
            // The first layer's description stands for the merged result. Both lists are then cut
            // to one entry to stay in step.
            for (size_t i = 1; i < r.contents_.size(); ++i)
                r.contents_.front().Append(std::move(r.contents_[i]));
            r.contents_.resize(1);
            r.layers_.resize(1);
        }
    }
};

TextRenderer::TextRenderer(IKX2DInternal* imageContext) : imageContext_(imageContext) {}

TextRenderer::~TextRenderer() = default;

// Lets the setters work before any text has been supplied.
kxtext::ArrangedText& TextRenderer::EnsureText() {
    if (!text_)
        text_ = std::make_shared<kxtext::ArrangedText>();
    return *text_;
}

std::shared_ptr<kxtext::TextDocument> TextRenderer::GetDocument() const {
    return text_ ? text_->GetDocument() : nullptr;
}

void TextRenderer::SetDocument(std::shared_ptr<kxtext::TextDocument> document) {
    EnsureText().SetDocument(std::move(document));
}

std::pair<double, double> TextRenderer::GetLayoutSize() const {
    // Without a text the size is reported as infinite on both axes, and none is created just to
    // answer.
    if (!text_)
        return {kUnboundedTextSize, kUnboundedTextSize};
    const auto size = text_->GetSize();
    return {size.width, size.height};
}

void TextRenderer::SetLayoutSize(double width, double height) {
    EnsureText().SetSize(width, height);
}

void TextRenderer::SetShowAnnotations(bool show) {
    EnsureText().SetShowAnnotations(show);
}

void TextRenderer::Reset() {
    text_.reset();
    layers_.clear();
    contents_.clear();
    shadow_.reset();
    lineBoxes_.clear();
}

void TextRenderer::SetArrangedText(std::shared_ptr<kxtext::ArrangedText> text, BuildType buildType,
                                   bool scrolling) {
    text_ = std::move(text);
    scrolling_ = scrolling;
    // The builder looks for reusable layers in these lists, so leftovers from the previous text
    // would be matched and added to.
    layers_.clear();
    contents_.clear();
    shadow_.reset();
    lineBoxes_.clear();
    if (!text_)
        return;
    text_->EnsureArranged();
    shadow_ = text_->GetShadow();
    lineBoxes_ = text_->GetTableCells();
    const bool shadowEnabled = shadow_ && shadow_->IsEnabled();
    // A shadow can be enabled yet invisible, with zero alpha or opacity. It then adds no shadow
    // shapes, but Finish and the layers of an empty text still treat it as enabled.
    const bool shadowVisible =
        shadowEnabled && std::fabs(shadow_->GetColor().alpha) >= 1e-6 && shadow_->GetOpacity() > 0;

    Builder b{*this, buildType, 0, true, TextDrawOptions{}};
    b.plain.maskAdvancedFills = false;
    using Paint = kxtext::DecorationCollector::Paint;
    const auto paintOf = [&](const FillPtr& fill, const kxtext::Character* c) -> Paint {
        return std::make_shared<kxgfx::Paint>(
            MakeFillPaint(fill, c ? c->fillBounds : kxtext::TextRect{}, true, b.plain));
    };
    const auto rectOf = [](const kxtext::FloatRect& f) {
        return kxgfx::Rect::MakeLTRB(f.left, f.top, f.right, f.bottom);
    };
    // The cast relies on every paint handed to the callbacks having been made by paintOf above; a
    // null one becomes a default paint.
    const auto paintFrom = [](const Paint& p) {
        return p ? *static_cast<const kxgfx::Paint*>(p.get()) : kxgfx::Paint();
    };
    // The callbacks capture the builder and the local helpers by reference, so the collectors must
    // not outlive this call.
    kxtext::DecorationCollector strikes(
        kxtext::DecorationCollector::Strikethrough,
        [&](const kxtext::FloatRect& rect, const Paint& paint, const FillPtr& fill, bool) {
            b.AddStrike(rectOf(rect), paintFrom(paint), fill);
        },
        paintOf);
    kxtext::DecorationCollector underlines(
        kxtext::DecorationCollector::Underline,
        [&](const kxtext::FloatRect& rect, const Paint& paint, const FillPtr& fill, bool full) {
            b.OnUnderline(rectOf(rect), paintFrom(paint), fill, full);
        },
        paintOf);
    kxtext::BackgroundCollector backgrounds(
        [&](const kxtext::FloatRect& rect, const kxtext::Color& color) {
            b.OnBackground(rectOf(rect), color);
        });

    // Declared outside the line loop so that an underlined phrase that wraps keeps its build on
    // the next line.
    bool previousUnderlined = false;
    for (const kxtext::ArrangedLine& line : text_->GetLines()) {
        for (const auto& character : line.GetCharacters()) {
            const kxtext::Character& c = *character;
            if (!c.glyph)
                continue;
            int32_t build = 0;
            if (buildType == kRevealByParagraph) {
                build = line.GetParagraphIndex();
            } else if (buildType == kRevealByUnderline) {
                // Each change to underlined opens a new build and each change back returns to 0.
                // For plain, underlined, plain, underlined the builds are 0, 1, 0, 2.
                if (c.underline == previousUnderlined) {
                    build = b.buildIndex;
                } else {
                    previousUnderlined = c.underline;
                    build = c.underline ? (layers_.empty() ? 1 : b.MaxBuildIndex() + 1) : 0;
                }
            }
            // Open strikes and underlines belong to the old build, so they are ended before the
            // index the callbacks read is changed.
            if (build != b.buildIndex) {
                strikes.EndLine(line);
                underlines.EndLine(line);
                b.buildIndex = build;
            }
            b.AddCharacter(c, build, shadowVisible);
            bool shadowFlag = shadowVisible;
            // A cut-out fill casts no filled shadow, so its decorations count as shadowed only
            // when the character has a stroke.
            if (shadowVisible && IsKind(c.fill, TextFillKind::CutOut))
                shadowFlag = c.stroke.width != 0;
            if (shadowFlag != b.shadowFlag) {
                strikes.EndLine(line);
                underlines.EndLine(line);
            }
            // Set only after the runs above have ended, as their callbacks must still see the
            // previous flag.
            b.shadowFlag = shadowFlag;
            strikes.Add(line, character);
            underlines.Add(line, character);
            backgrounds.Add(line, c);
        }
        // Ends every run with its line, so no decoration or background rectangle spans two lines.
        strikes.EndLine(line);
        underlines.EndLine(line);
        backgrounds.Flush();
    }
    // Also reached when the text has characters but none with a glyph. It has to run before
    // Finish, which sorts and merges these layers too.
    if (layers_.empty())
        b.AddEmptyTextLayers(text_->GetDocument().get(), shadowEnabled);
    b.Finish(shadowEnabled);
}

}  // namespace kx2d::renderer
