// Canvas state, blend modes, conventions and the shapes cairo draws for the layer.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "GfxTestUtil.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/CanvasPriv.h"
#include "kxgfx/Shader.h"
#include "kxgfx/Surface.h"

namespace kxgfx {
namespace {

using test::MaxDiff;
using test::Px;

SurfacePtr Fill(int w, int h, uint32_t premul) {
    auto s = Surface::MakeRasterN32Premul(w, h);
    std::vector<uint32_t> px(size_t(w) * size_t(h), premul);
    s->writePixels(Pixmap(ImageInfo::MakeN32Premul(w, h), px.data(), size_t(w) * 4), 0, 0);
    return s;
}

// Porter-Duff reference on premultiplied values in [0, 1].
double BlendRef(BlendMode m, double s, double d, double sa, double da) {
    switch (m) {
        case BlendMode::Clear:
            return 0;
        case BlendMode::Src:
            return s;
        case BlendMode::Dst:
            return d;
        case BlendMode::SrcOver:
            return s + d * (1 - sa);
        case BlendMode::DstOver:
            return d + s * (1 - da);
        case BlendMode::SrcIn:
            return s * da;
        case BlendMode::DstIn:
            return d * sa;
        case BlendMode::SrcOut:
            return s * (1 - da);
        case BlendMode::DstOut:
            return d * (1 - sa);
        case BlendMode::SrcATop:
            return s * da + d * (1 - sa);
        case BlendMode::DstATop:
            return d * sa + s * (1 - da);
        case BlendMode::Xor:
            return s * (1 - da) + d * (1 - sa);
        case BlendMode::Plus:
            return std::min(1.0, s + d);
    }
    return d;
}

uint32_t BlendRefPixel(BlendMode m, uint32_t s, uint32_t d) {
    double sa = (s >> 24) / 255.0, da = (d >> 24) / 255.0;
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        double v = BlendRef(m, ((s >> sh) & 0xFF) / 255.0, ((d >> sh) & 0xFF) / 255.0, sa, da);
        out |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)) << sh;
    }
    return out;
}

TEST(CanvasBlend, EveryModeIsBoundedAndMatchesPorterDuff) {
    const BlendMode modes[] = {BlendMode::Clear,   BlendMode::Src,    BlendMode::SrcOver,
                               BlendMode::DstOver, BlendMode::SrcIn,  BlendMode::DstIn,
                               BlendMode::SrcOut,  BlendMode::DstOut, BlendMode::SrcATop,
                               BlendMode::DstATop, BlendMode::Xor,    BlendMode::Plus};
    struct Pair {
        Color src;     // unpremultiplied paint colour
        uint32_t dst;  // premultiplied destination
    };
    const Pair pairs[] = {
        {0xFFFF0000, 0xFF0000FF}, {0x80FF0000, 0xFF0000FF}, {0x80FF0000, 0x80000080},
        {0x4000FF00, 0x00000000}, {0xFF00FF00, 0xC0604020},
    };
    for (BlendMode mode : modes) {
        for (const Pair& pr : pairs) {
            // Through cairo (plain fill) and through the layer's own compositing (a mask
            // filter of no visible blur forces the mask path): both must agree with the table.
            for (bool viaMask : {false, true}) {
                auto s = Fill(8, 8, pr.dst);
                Paint p;
                p.setColor(pr.src);
                p.setBlendMode(mode);
                if (viaMask)
                    p.setMaskFilter(MaskFilter::MakeBlur(BlurStyle::Normal, 0.1f));
                s->canvas()->drawRect(Rect::MakeLTRB(2, 2, 6, 6), p);
                uint32_t srcPremul = PremulBGRA(Color4f::FromColor(pr.src));
                uint32_t want = BlendRefPixel(mode, srcPremul, pr.dst);
                SCOPED_TRACE(testing::Message()
                             << "mode " << int(mode) << " src " << test::Hex(pr.src) << " dst "
                             << test::Hex(pr.dst) << " mask " << viaMask);
                EXPECT_LE(MaxDiff(Px(*s, 4, 4), want), 1)
                    << test::Hex(Px(*s, 4, 4)) << " want " << test::Hex(want);
                EXPECT_EQ(Px(*s, 0, 0), pr.dst);  // outside the geometry: untouched
                EXPECT_EQ(Px(*s, 7, 3), pr.dst);
            }
        }
    }
}

TEST(CanvasBlend, UnboundedModesStayInsideStrokesAndImages) {
    // DstIn through a stroke: only the stroked band changes.
    auto s = Fill(20, 20, 0xFF0000FF);
    Paint p;
    p.setColor(0x80000000);
    p.setBlendMode(BlendMode::DstIn);
    p.setStyle(Paint::Style::Stroke);
    p.setStrokeWidth(2);
    s->canvas()->drawLine(0, 10, 20, 10, p);
    EXPECT_EQ(Px(*s, 5, 5), 0xFF0000FFu);
    EXPECT_LE(MaxDiff(Px(*s, 5, 10), 0x80000080u), 1);
    // Src image draws replace only the image's rectangle.
    std::vector<uint32_t> px(4, 0x80800000);
    auto img = Image::MakeRasterCopy(Pixmap(ImageInfo::MakeN32Premul(2, 2), px.data(), 8));
    Paint src;
    src.setBlendMode(BlendMode::Src);
    s->canvas()->drawImage(img, 3, 3, SamplingOptions(), &src);
    EXPECT_EQ(Px(*s, 3, 3), 0x80800000u);
    EXPECT_EQ(Px(*s, 2, 2), 0xFF0000FFu);
    EXPECT_EQ(Px(*s, 5, 5), 0xFF0000FFu);
}

// Premultiplied word scaled by a in every channel.
uint32_t Scaled(uint32_t p, double a) {
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        out |= uint32_t(std::lround(((p >> sh) & 0xFF) * a)) << sh;
    }
    return out;
}

// A paint alpha scales an image source; in Src and Clear it must not turn into a lerp towards
// the destination (0.5 alpha Src over opaque red used to leave half the red).
TEST(CanvasBlend, ImagePaintAlphaScalesTheSourceInSrcAndClear) {
    const uint32_t dst = 0xFFFF0000;  // opaque red
    const struct {
        BlendMode mode;
        float alpha;
        uint32_t image;  // premultiplied
        bool stroke;     // the same image as a shader on a thick stroke
    } cases[] = {
        {BlendMode::Src, 0.5f, 0xFF00FF00, false},   {BlendMode::Src, 1.0f, 0xFF00FF00, false},
        {BlendMode::Src, 0.5f, 0x80008000, false},   {BlendMode::Clear, 0.5f, 0xFF00FF00, false},
        {BlendMode::Clear, 1.0f, 0xFF00FF00, false}, {BlendMode::Src, 0.5f, 0xFF00FF00, true},
        {BlendMode::Clear, 0.5f, 0xFF00FF00, true},  {BlendMode::SrcOver, 0.5f, 0xFF00FF00, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int(c.mode) << " alpha " << c.alpha << " image "
                     << test::Hex(c.image) << " stroke " << c.stroke);
        auto s = Fill(20, 20, dst);
        std::vector<uint32_t> px(16 * 16, c.image);
        auto img = Image::MakeRasterCopy(Pixmap(ImageInfo::MakeN32Premul(16, 16), px.data(), 64));
        Paint p;
        p.setBlendMode(c.mode);
        p.setAlphaf(c.alpha);
        if (c.stroke) {
            p.setShader(img->makeShader(TileMode::Clamp, TileMode::Clamp, SamplingOptions()));
            p.setStyle(Paint::Style::Stroke);
            p.setStrokeWidth(4);
            s->canvas()->drawLine(2, 10, 18, 10, p);
        } else {
            s->canvas()->drawImage(img, 2, 2, SamplingOptions(), &p);
        }
        const uint32_t want = BlendRefPixel(c.mode, Scaled(c.image, c.alpha), dst);
        EXPECT_LE(MaxDiff(Px(*s, 10, 10), want), 1)
            << test::Hex(Px(*s, 10, 10)) << " want " << test::Hex(want);
        EXPECT_EQ(Px(*s, 0, 0), dst);  // outside the geometry: untouched
        EXPECT_EQ(Px(*s, 19, 19), dst);
    }
}

// Anti-aliased fills in the modes cairo treats as unbounded follow the coverage rule that strokes
// follow: c·mode(s, d) + (1 − c)·d, with c the coverage the same shape has in SrcOver.
TEST(CanvasBlend, UnboundedModeFillsLerpByCoverageAtAntiAliasedEdges) {
    const int size = 64;
    const struct {
        const char* name;
        void (*draw)(Canvas*, const Paint&);
        bool clipped = false;
    } shapes[] = {
        {"circle", [](Canvas* c, const Paint& p) { c->drawCircle(31.3f, 30.6f, 26.4f, p); }},
        {"small circle", [](Canvas* c, const Paint& p) { c->drawCircle(11.3f, 12.6f, 8.4f, p); }},
        {"rotated, scaled",
         [](Canvas* c, const Paint& p) {
             c->translate(30.2f, 31.7f);
             c->rotate(17);
             c->scale(3.3f, 2.1f);
             c->drawCircle(0, 0, 8.2f, p);
         }},
        {"circle", [](Canvas* c, const Paint& p) { c->drawCircle(31.3f, 30.6f, 26.4f, p); }, true},
    };
    // An anti-aliased clip multiplies into the coverage.
    const Rect clip = Rect::MakeLTRB(10.4f, 8.7f, 50.3f, 47.2f);
    // Colours far from the full-coverage result, so a coverage error shows at full scale.
    const struct {
        BlendMode mode;
        Color src;  // unpremultiplied paint colour
        uint32_t dst;
    } modes[] = {
        {BlendMode::SrcIn, 0xFF000000, 0xFFFFFFFF},  {BlendMode::DstIn, 0x00000000, 0xFFFFFFFF},
        {BlendMode::SrcOut, 0xFF0000FF, 0x80FF8000}, {BlendMode::DstATop, 0x00000000, 0xFFFFFFFF},
        {BlendMode::SrcIn, 0xB0FF8040, 0xC0604020},  {BlendMode::DstATop, 0xB0FF8040, 0xC0604020},
    };
    for (const auto& shape : shapes) {
        auto cover = Surface::MakeRasterN32Premul(size, size);
        Paint solid;
        solid.setAntiAlias(true);
        solid.setColor(0xFF000000);
        shape.draw(cover->canvas(), solid);
        auto clipCover = Surface::MakeRasterN32Premul(size, size);
        clipCover->canvas()->drawRect(shape.clipped ? clip : Rect::MakeWH(size, size), solid);
        for (const auto& m : modes) {
            const BlendMode mode = m.mode;
            const uint32_t dst = m.dst, src = PremulBGRA(Color4f::FromColor(m.src));
            SCOPED_TRACE(testing::Message() << shape.name << (shape.clipped ? " clipped" : "")
                                            << ", mode " << int(mode) << ", src "
                                            << test::Hex(m.src) << ", dst " << test::Hex(dst));
            auto s = Fill(size, size, dst);
            Paint p;
            p.setAntiAlias(true);
            p.setColor(m.src);
            p.setBlendMode(mode);
            if (shape.clipped)
                s->canvas()->clipRect(clip, true);
            shape.draw(s->canvas(), p);
            const uint32_t full = BlendRefPixel(mode, src, dst);
            int worst = 0, edges = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const double c =
                        test::A(Px(*cover, x, y)) / 255.0 * (test::A(Px(*clipCover, x, y)) / 255.0);
                    edges += c > 0 && c < 1;
                    uint32_t want = 0;
                    for (int sh = 0; sh < 32; sh += 8) {
                        const double v = c * ((full >> sh) & 0xFF) + (1 - c) * ((dst >> sh) & 0xFF);
                        want |= uint32_t(std::lround(v)) << sh;
                    }
                    worst = std::max(worst, MaxDiff(Px(*s, x, y), want));
                }
            }
            EXPECT_GT(edges, 20);  // the rim is anti-aliased
            EXPECT_LE(worst, 2);
        }
    }
}

// An image source in SrcIn, DstIn, SrcOut and DstATop takes cairo's unbounded rule: the
// source is transparent outside the image's rectangle, so the clip outside it is cleared, and
// edges blend as (c·s) OP d; an anti-aliased clip is a lerp by its coverage k on top,
// k·((c·s) OP d) + (1 − k)·d, so its rim keeps (1 − k) of the destination outside the image.
// Each scene is drawn again with plain cairo calls.
TEST(CanvasBlend, ImageSourcesInUnboundedModesGiveCairosPixels) {
    const int size = 40;
    const uint32_t background = 0xC0604020;  // premultiplied, translucent so SrcOut shows
    // A 6 × 5 image of varied translucent colours (premultiplied).
    const int iw = 6, ih = 5;
    std::vector<uint32_t> pixels(iw * ih);
    for (int i = 0; i < iw * ih; ++i) {
        const uint32_t a = 0x60 + uint32_t(i * 5);
        pixels[size_t(i)] = (a << 24) | ((a * 3 / 4) << 16) | (uint32_t(i * 7 % a) << 8) | a / 3;
    }
    auto image = Image::MakeRasterCopy(
        Pixmap(ImageInfo::MakeN32Premul(iw, ih), pixels.data(), size_t(iw) * 4));
    cairo_surface_t* imageSurface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32, iw, ih, iw * 4);
    const struct Scene {
        const char* name;
        Rect dst;
        FilterMode filter;
        float alpha;
        enum { None, Box, Oval } clip;  // an anti-aliased clip that cuts the image
        bool antiAlias;                 // the paint's: partial coverage at fractional edges
    } scenes[] = {
        {"whole pixels", Rect::MakeXYWH(8, 9, iw, ih), FilterMode::Nearest, 1, Scene::None, false},
        {"scaled, fractional edges", Rect::MakeLTRB(7.3f, 6.6f, 29.8f, 31.4f), FilterMode::Linear,
         1, Scene::None, true},
        {"aliased fractional edges", Rect::MakeLTRB(5.5f, 4.25f, 20.5f, 30.75f), FilterMode::Linear,
         1, Scene::None, false},
        {"paint alpha", Rect::MakeLTRB(5.5f, 4.25f, 20.5f, 30.75f), FilterMode::Linear, 0.5f,
         Scene::None, true},
        {"clipped, whole pixels", Rect::MakeXYWH(8, 9, iw, ih), FilterMode::Nearest, 1, Scene::Box,
         false},
        {"clipped, scaled, fractional edges", Rect::MakeLTRB(7.3f, 6.6f, 29.8f, 31.4f),
         FilterMode::Linear, 1, Scene::Box, true},
        {"clipped, aliased fractional edges", Rect::MakeLTRB(5.5f, 4.25f, 20.5f, 30.75f),
         FilterMode::Linear, 1, Scene::Box, false},
        {"clipped, paint alpha", Rect::MakeLTRB(5.5f, 4.25f, 20.5f, 30.75f), FilterMode::Linear,
         0.5f, Scene::Box, true},
        {"clipped, paint alpha, aliased", Rect::MakeLTRB(7.3f, 6.6f, 29.8f, 31.4f),
         FilterMode::Linear, 0.5f, Scene::Box, false},
        {"oval clip, scaled, fractional edges", Rect::MakeLTRB(7.3f, 6.6f, 29.8f, 31.4f),
         FilterMode::Linear, 1, Scene::Oval, true},
        {"oval clip, paint alpha", Rect::MakeLTRB(5.5f, 4.25f, 20.5f, 30.75f), FilterMode::Linear,
         0.5f, Scene::Oval, true},
    };
    Path boxClip, ovalClip;
    boxClip.addRect(Rect::MakeLTRB(3.5f, 12.25f, 36.5f, 27.75f));
    ovalClip.addOval(Rect::MakeLTRB(4.5f, 6.25f, 37.5f, 33.75f));
    const struct {
        BlendMode mode;
        cairo_operator_t op;
        bool unbounded;
    } modes[] = {{BlendMode::SrcIn, CAIRO_OPERATOR_IN, true},
                 {BlendMode::DstIn, CAIRO_OPERATOR_DEST_IN, true},
                 {BlendMode::SrcOut, CAIRO_OPERATOR_OUT, true},
                 {BlendMode::DstATop, CAIRO_OPERATOR_DEST_ATOP, true},
                 // Bounded by the image in cairo as in the layer, under the same clips.
                 {BlendMode::Src, CAIRO_OPERATOR_SOURCE, false},
                 {BlendMode::Clear, CAIRO_OPERATOR_CLEAR, false},
                 {BlendMode::DstOut, CAIRO_OPERATOR_DEST_OUT, false}};
    for (const Scene& scene : scenes) {
        const Path* clip = scene.clip == Scene::Box    ? &boxClip
                           : scene.clip == Scene::Oval ? &ovalClip
                                                       : nullptr;
        for (const auto& [mode, op, unbounded] : modes) {
            // The layer scales the source by a paint alpha in Src and ignores it in Clear,
            // where cairo would lerp (ImagePaintAlphaScalesTheSourceInSrcAndClear).
            if (scene.alpha < 1 && (mode == BlendMode::Src || mode == BlendMode::Clear))
                continue;
            // In the bounded modes the image's rectangle is intersected with the clip as areas,
            // as cairo's fills do: the product of the two coverages for a rectangular clip, not
            // where a curved clip crosses the image's edge inside one pixel.
            if (!unbounded && scene.clip == Scene::Oval)
                continue;
            SCOPED_TRACE(testing::Message() << scene.name << ", mode " << int(mode));
            auto s = Fill(size, size, background);
            Paint p;
            p.setBlendMode(mode);
            p.setAlphaf(scene.alpha);
            p.setAntiAlias(scene.antiAlias);
            if (clip)
                s->canvas()->clipPath(*clip, true);
            s->canvas()->drawImageRect(image, scene.dst, SamplingOptions(scene.filter), &p);

            // The draw without the clip, then the clip applied as cairo applies one to an
            // unbounded operator: a lerp between the drawn and the old pixels by the clip's
            // coverage. (cairo 1.16 fills these operators under an anti-aliased clip wrongly:
            // an opaque image drawn in IN over opaque white comes out black.)
            auto paintBackground = [](cairo_t* cr) {
                cairo_set_source_rgba(cr, 0x60 / 192.0, 0x40 / 192.0, 0x20 / 192.0, 192 / 255.0);
                cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                cairo_paint(cr);
            };
            test::CairoOracle drawn(size, size);
            cairo_t* cr = drawn.cr;
            paintBackground(cr);
            cairo_pattern_t* pattern = cairo_pattern_create_for_surface(imageSurface);
            cairo_matrix_t m;
            cairo_matrix_init_translate(&m, scene.dst.left, scene.dst.top);
            cairo_matrix_scale(&m, scene.dst.width() / iw, scene.dst.height() / ih);
            cairo_matrix_invert(&m);
            cairo_pattern_set_matrix(pattern, &m);
            cairo_pattern_set_filter(pattern, scene.filter == FilterMode::Linear
                                                  ? CAIRO_FILTER_BILINEAR
                                                  : CAIRO_FILTER_NEAREST);
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
            cairo_set_operator(cr, op);
            cairo_set_antialias(cr, scene.antiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
            cairo_set_source(cr, pattern);
            if (scene.alpha < 1) {
                cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
                cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
                cairo_set_source_rgba(cr, 0, 0, 0, scene.alpha);
                cairo_rectangle(cr, scene.dst.left, scene.dst.top, scene.dst.width(),
                                scene.dst.height());
                cairo_fill(cr);
                cairo_pattern_t* coverage = cairo_pop_group(cr);
                cairo_set_source(cr, pattern);
                cairo_mask(cr, coverage);
                cairo_pattern_destroy(coverage);
            } else {
                cairo_rectangle(cr, scene.dst.left, scene.dst.top, scene.dst.width(),
                                scene.dst.height());
                cairo_fill(cr);
            }
            cairo_pattern_destroy(pattern);
            cairo_surface_flush(drawn.surface);
            test::CairoOracle oracle(size, size);
            paintBackground(oracle.cr);
            if (clip) {
                cairo_set_tolerance(oracle.cr, 0.01);  // the layer's curve flattening
                AppendPath(oracle.cr, *clip, Matrix());
                cairo_clip(oracle.cr);
            }
            cairo_set_source_surface(oracle.cr, drawn.surface, 0, 0);
            cairo_paint(oracle.cr);
            cairo_surface_flush(oracle.surface);
            EXPECT_LE(test::MaxDiff(*s, oracle.surface), 2);
            // Outside the image and inside the clip the destination is gone in the unbounded
            // modes and stays in the others; outside the clip it stays.
            EXPECT_EQ(Px(*s, 30, 20), unbounded ? 0u : background);
            if (clip) {
                EXPECT_EQ(Px(*s, 1, 1), background);
            }
        }
    }
    cairo_surface_destroy(imageSurface);
}

TEST(CanvasState, SaveCountsAndRestoreToCount) {
    auto s = Surface::MakeRasterN32Premul(4, 4);
    Canvas* c = s->canvas();
    EXPECT_EQ(c->getSaveCount(), 1);
    EXPECT_EQ(c->save(), 1);
    c->translate(5, 5);
    EXPECT_EQ(c->save(), 2);
    c->scale(2, 2);
    EXPECT_EQ(c->getSaveCount(), 3);
    c->restoreToCount(2);
    EXPECT_EQ(c->getTotalMatrix(), Matrix::Translate(5, 5));
    c->restoreToCount(0);  // never below the bottom
    EXPECT_EQ(c->getSaveCount(), 1);
    EXPECT_TRUE(c->getTotalMatrix().isIdentity());
    c->restore();  // at the bottom: nothing
    EXPECT_EQ(c->getSaveCount(), 1);
}

TEST(CanvasState, LocalClipBoundsGrowByOnePixelThroughTheInverse) {
    struct Case {
        const char* name;
        Matrix m;
        Rect clip;
        Rect want;
    };
    const Case cases[] = {
        {"identity", Matrix(), Rect::MakeLTRB(10, 10, 20, 20), Rect::MakeLTRB(9, 9, 21, 21)},
        {"scale 2", Matrix::Scale(2, 2), Rect::MakeLTRB(5, 5, 10, 10),
         Rect::MakeLTRB(4.5f, 4.5f, 10.5f, 10.5f)},
        {"fractional clip rounds out", Matrix(), Rect::MakeLTRB(10.2f, 10.7f, 19.5f, 20),
         Rect::MakeLTRB(9, 9, 21, 21)},
        {"clip beyond the surface", Matrix(), Rect::MakeLTRB(-1e30f, -5, 3.4e38f, 1e9f),
         Rect::MakeLTRB(-1, -1, 101, 101)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Surface::MakeRasterN32Premul(100, 100);
        s->canvas()->setMatrix(c.m);
        s->canvas()->clipRect(c.clip, true);
        Rect got = s->canvas()->getLocalClipBounds();
        EXPECT_NEAR(got.left, c.want.left, 1e-4);
        EXPECT_NEAR(got.top, c.want.top, 1e-4);
        EXPECT_NEAR(got.right, c.want.right, 1e-4);
        EXPECT_NEAR(got.bottom, c.want.bottom, 1e-4);
    }
    auto s = Surface::MakeRasterN32Premul(10, 10);
    s->canvas()->clipRect(Rect::MakeLTRB(20, 20, 30, 30));
    EXPECT_TRUE(s->canvas()->isClipEmpty());
    EXPECT_TRUE(s->canvas()->getLocalClipBounds().isEmpty());
    s->canvas()->clipRect(Rect::MakeLTRB(NAN, 0, 5, 5));
    EXPECT_TRUE(s->canvas()->isClipEmpty());
}

TEST(CanvasDraw, ClearAndDrawColorStayInsideTheClip) {
    auto s = Fill(10, 10, 0xFF00FF00);
    Canvas* c = s->canvas();
    c->save();
    c->clipRect(Rect::MakeLTRB(2, 2, 5, 5));
    c->clear(Color4f{1, 0, 0, 0.5f});
    c->restore();
    EXPECT_EQ(Px(*s, 3, 3), 0x80800000u);
    EXPECT_EQ(Px(*s, 6, 6), 0xFF00FF00u);
    c->drawColor(kColorBlue, BlendMode::DstIn);  // whole clip
    EXPECT_EQ(Px(*s, 6, 6), 0xFF00FF00u);
}

TEST(CanvasDraw, RectAndPathAndImageCopiesAgree) {
    // The same rotated rectangle drawn as a rect and as a path.
    auto a = Surface::MakeRasterN32Premul(40, 40);
    auto b = Surface::MakeRasterN32Premul(40, 40);
    Paint p;
    p.setAntiAlias(true);
    p.setColor(0xFF336699);
    for (auto* s : {a.get(), b.get()})
        s->canvas()->rotate(20, 20, 20);
    a->canvas()->drawRect(Rect::MakeLTRB(8, 12, 30, 26), p);
    Path path;
    path.addRect(Rect::MakeLTRB(8, 12, 30, 26));
    b->canvas()->drawPath(path, p);
    EXPECT_EQ(MaxDiff(*a, *b), 0);

    // An integer-offset image draw is a pixel copy, for any sampling.
    std::mt19937 rng(7);
    std::vector<uint32_t> px(5 * 4);
    for (auto& v : px) {
        uint32_t al = rng() & 0xFF;
        v = (al << 24) | (PremulByte(rng() & 0xFF, al) << 16) |
            (PremulByte(rng() & 0xFF, al) << 8) | PremulByte(rng() & 0xFF, al);
    }
    auto img = Image::MakeRasterCopy(Pixmap(ImageInfo::MakeN32Premul(5, 4), px.data(), 20));
    // (Cubic is left out: Mitchell does not interpolate, it softens even at whole pixels.)
    for (auto sampling : {SamplingOptions(), SamplingOptions(FilterMode::Linear)}) {
        auto s = Surface::MakeRasterN32Premul(12, 12);
        Paint src;
        src.setBlendMode(BlendMode::Src);
        s->canvas()->drawImage(img, 3, 2, sampling, &src);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(Px(*s, x + 3, y + 2), px[size_t(y * 5 + x)]) << x << "," << y;
        EXPECT_EQ(Px(*s, 2, 2), 0u);
        EXPECT_EQ(Px(*s, 8, 6), 0u);
    }
}

TEST(CanvasDraw, FourQuarterTurnsWithNearestSamplingGiveTheImageBack) {
    std::vector<uint32_t> px(6 * 6);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = 0xFF000000u | uint32_t(i * 7919);
    ImagePtr img = Image::MakeRasterCopy(Pixmap(ImageInfo::MakeN32Premul(6, 6), px.data(), 24));
    ImagePtr cur = img;
    for (int turn = 0; turn < 4; ++turn) {
        auto s = Surface::MakeRasterN32Premul(6, 6);
        s->canvas()->rotate(90, 3, 3);
        s->canvas()->drawImage(cur, 0, 0);
        cur = s->snapshot();
        if (turn == 0) {
            // A quarter turn clockwise moves the top-left pixel to the top-right.
            uint32_t tr = 0;
            cur->readPixels(ImageInfo::MakeN32Premul(1, 1), &tr, 4, 5, 0);
            EXPECT_EQ(tr, px[0]);
        }
    }
    std::vector<uint32_t> back(px.size());
    ASSERT_TRUE(cur->readPixels(ImageInfo::MakeN32Premul(6, 6), back.data(), 24, 0, 0));
    EXPECT_EQ(back, px);
}

TEST(CanvasDraw, HairlineStaysOnePixelWideUnderScale) {
    auto s = Surface::MakeRasterN32Premul(40, 40);
    s->canvas()->scale(4, 4);
    Paint p;
    p.setStyle(Paint::Style::Stroke);                // width 0: hairline
    s->canvas()->drawLine(1, 2.625f, 9, 2.625f, p);  // device y = 10.5
    int rows = 0;
    for (int y = 0; y < 40; ++y)
        rows += test::A(Px(*s, 20, y)) > 0;
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(test::A(Px(*s, 20, 10)), 255u);
}

TEST(CanvasDraw, DashesAlternateAndRestartPerContour) {
    auto s = Surface::MakeRasterN32Premul(40, 20);
    Paint p;
    p.setStyle(Paint::Style::Stroke);
    p.setStrokeWidth(2);
    const float iv[] = {4, 4};
    p.setPathEffect(PathEffect::MakeDash(iv, 2, 0));
    Path path;
    path.moveTo(0, 5).lineTo(40, 5);
    path.moveTo(2, 15).lineTo(40, 15);  // second contour: the dash starts again at x = 2
    s->canvas()->drawPath(path, p);
    struct Case {
        int x, y;
        bool on;
    };
    const Case cases[] = {{1, 5, true},   {3, 5, true},   {5, 5, false}, {7, 5, false},
                          {9, 5, true},   {13, 5, false}, {3, 15, true}, {5, 15, true},
                          {7, 15, false}, {11, 15, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(test::A(Px(*s, c.x, c.y)) == 255, c.on) << c.x << "," << c.y;
    }
    EXPECT_FALSE(PathEffect::MakeDash(iv, 1, 0));
    const float zero[] = {0, 0};
    EXPECT_FALSE(PathEffect::MakeDash(zero, 2, 0));
}

TEST(CanvasDraw, HugeAndNonFiniteGeometry) {
    auto s = Surface::MakeRasterN32Premul(20, 20);
    Paint p;
    p.setColor(kColorRed);
    s->canvas()->drawRect(Rect::MakeLTRB(NAN, 0, 10, 10), p);
    EXPECT_EQ(Px(*s, 5, 5), 0u);
    Path inf;
    inf.moveTo(0, 0).lineTo(INFINITY, 0).lineTo(0, 10).close();
    s->canvas()->drawPath(inf, p);
    EXPECT_EQ(Px(*s, 1, 1), 0u);
    // Far-away corners are clamped: the visible part is still exact.
    s->canvas()->drawRect(Rect::MakeLTRB(-1e30f, -1e30f, 10, 3.4e38f), p);
    EXPECT_EQ(Px(*s, 9, 19), 0xFFFF0000u);
    EXPECT_EQ(Px(*s, 10, 0), 0u);
    Path tri;
    tri.moveTo(-1e12f, 12).lineTo(1e12f, 12).lineTo(0, 1e12f).close();
    s->canvas()->drawPath(tri, p);
    EXPECT_EQ(Px(*s, 15, 13), 0xFFFF0000u);
    EXPECT_EQ(Px(*s, 15, 11), 0u);
    // A singular matrix draws nothing.
    s->canvas()->scale(0, 1);
    Paint g;
    g.setColor(kColorGreen);
    s->canvas()->drawRect(Rect::MakeWH(20, 20), g);
    EXPECT_EQ(Px(*s, 15, 5), 0u);
}

TEST(CanvasSurface, UnpremultipliedSurfaceAndSnapshots) {
    auto s = Surface::MakeRaster(ImageInfo::Make(4, 4, ColorType::BGRA8888, AlphaType::Unpremul));
    ASSERT_TRUE(s);
    Paint p;
    p.setColor(0x80FF0000);
    s->canvas()->drawRect(Rect::MakeWH(2, 2), p);
    auto snap = s->snapshot();
    EXPECT_EQ(snap->alphaType(), AlphaType::Unpremul);
    s->canvas()->clear(kColorBlue);  // later draws never reach the snapshot
    uint8_t px[4];
    ASSERT_TRUE(snap->readPixels(snap->info().makeWH(1, 1), px, 4, 1, 1));
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[3], 128);
    ASSERT_TRUE(s->readPixels(ImageInfo::Make(1, 1, ColorType::RGBA8888, AlphaType::Unpremul), px,
                              4, 0, 0));
    EXPECT_EQ(px[2], 255);
    auto compat = s->makeCompatible(3, 5);
    ASSERT_TRUE(compat);
    EXPECT_EQ(compat->info().alphaType(), AlphaType::Unpremul);
    EXPECT_EQ(compat->height(), 5);
    EXPECT_FALSE(s->makeCompatible(0, 5));
    EXPECT_FALSE(Surface::MakeRasterN32Premul(40000, 10));
    EXPECT_FALSE(Surface::MakeRaster(ImageInfo::MakeA8(4, 4)));
    auto sub = s->snapshot(IRect::MakeLTRB(-5, 2, 3, 50));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->dimensions(), (ISize{3, 2}));
}

TEST(CanvasSurface, WrappedPixelsAreDrawnInPlace) {
    std::vector<uint32_t> mem(4 * 3, 0);
    int released = 0;
    {
        auto s = Surface::WrapPixels(ImageInfo::MakeN32Premul(4, 3), mem.data(), 16,
                                     [&released] { ++released; });
        ASSERT_TRUE(s);
        s->canvas()->clear(kColorGreen);
        EXPECT_EQ(mem[5], 0xFF00FF00u);
    }
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(Surface::WrapPixels(ImageInfo::MakeN32Premul(4, 3), mem.data(), 15));
    EXPECT_FALSE(Surface::WrapPixels(
        ImageInfo::Make(4, 3, ColorType::BGRA8888, AlphaType::Unpremul), mem.data(), 16));
}

// cairo draws these for the layer; plain cairo calls with the same meaning must agree.
TEST(CanvasOracle, ShapesDelegatedToCairoMatchPlainCairo) {
    struct Case {
        const char* name;
        std::function<void(Canvas*)> layer;
        std::function<void(cairo_t*)> oracle;
        // Straight edges agree to 1 LSB; curves are split into different cubics (45° pieces
        // against cairo's own arcs) and flattened at 0.01 px, which moves edges by up to ~4.
        int tolerance = 1;
    };
    const Case cases[] = {
        {"round caps and joins",
         [](Canvas* c) {
             Paint p;
             p.setAntiAlias(true);
             p.setStyle(Paint::Style::Stroke);
             p.setStrokeWidth(6);
             p.setStrokeCap(Paint::Cap::Round);
             p.setStrokeJoin(Paint::Join::Round);
             Path path;
             path.moveTo(10, 10).lineTo(50, 20).lineTo(20, 50);
             c->drawPath(path, p);
         },
         [](cairo_t* cr) {
             cairo_set_line_width(cr, 6);
             cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
             cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
             cairo_move_to(cr, 10, 10);
             cairo_line_to(cr, 50, 20);
             cairo_line_to(cr, 20, 50);
             cairo_stroke(cr);
         }},
        {"square caps, miter joins, rotated and scaled",
         [](Canvas* c) {
             c->rotate(30, 32, 32);
             c->scale(1.5f, 1);
             Paint p;
             p.setAntiAlias(true);
             p.setStyle(Paint::Style::Stroke);
             p.setStrokeWidth(4);
             p.setStrokeCap(Paint::Cap::Square);
             p.setStrokeMiter(5);
             Path path;
             path.moveTo(10, 40).lineTo(25, 12).lineTo(35, 40);
             c->drawPath(path, p);
         },
         [](cairo_t* cr) {
             cairo_translate(cr, 32, 32);
             cairo_rotate(cr, 30 * M_PI / 180);
             cairo_translate(cr, -32, -32);
             cairo_scale(cr, 1.5, 1);
             cairo_set_line_width(cr, 4);
             cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
             cairo_set_miter_limit(cr, 5);
             cairo_move_to(cr, 10, 40);
             cairo_line_to(cr, 25, 12);
             cairo_line_to(cr, 35, 40);
             cairo_stroke(cr);
         }},
        {"ellipse",
         [](Canvas* c) {
             Paint p;
             p.setAntiAlias(true);
             p.setColor(0xFF2080C0);
             c->drawOval(Rect::MakeLTRB(5, 10, 60, 40), p);
         },
         [](cairo_t* cr) {
             cairo_save(cr);
             cairo_translate(cr, 32.5, 25);
             cairo_scale(cr, 27.5, 15);
             cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
             cairo_restore(cr);
             cairo_set_source_rgb(cr, 0x20 / 255.0, 0x80 / 255.0, 0xC0 / 255.0);
             cairo_fill(cr);
         },
         4},
        {"even-odd star",
         [](Canvas* c) {
             Path path;
             for (int i = 0; i < 5; ++i) {
                 double a = -M_PI / 2 + i * 4 * M_PI / 5;
                 float x = float(32 + 28 * std::cos(a)), y = float(32 + 28 * std::sin(a));
                 if (i == 0)
                     path.moveTo(x, y);
                 else
                     path.lineTo(x, y);
             }
             path.close();
             path.setFillType(PathFillType::EvenOdd);
             Paint p;
             p.setAntiAlias(true);
             c->drawPath(path, p);
         },
         [](cairo_t* cr) {
             for (int i = 0; i < 5; ++i) {
                 double a = -M_PI / 2 + i * 4 * M_PI / 5;
                 double x = float(32 + 28 * std::cos(a)), y = float(32 + 28 * std::sin(a));
                 if (i == 0)
                     cairo_move_to(cr, x, y);
                 else
                     cairo_line_to(cr, x, y);
             }
             cairo_close_path(cr);
             cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
             cairo_fill(cr);
         }},
        {"dashed round rect",
         [](Canvas* c) {
             Paint p;
             p.setAntiAlias(true);
             p.setStyle(Paint::Style::Stroke);
             p.setStrokeWidth(3);
             const float iv[] = {6, 3};
             p.setPathEffect(PathEffect::MakeDash(iv, 2, 0));
             Path path;
             path.addRect(Rect::MakeLTRB(8, 8, 56, 40));
             c->drawPath(path, p);
         },
         [](cairo_t* cr) {
             const double iv[] = {6, 3};
             cairo_set_dash(cr, iv, 2, 0);
             cairo_set_line_width(cr, 3);
             cairo_rectangle(cr, 8, 8, 48, 32);
             cairo_stroke(cr);
         }},
        {"anti-aliased clip",
         [](Canvas* c) {
             Path circle;
             circle.addCircle(32, 32, 20);
             c->clipPath(circle, true);
             Paint p;
             p.setColor(0xFFFF8000);
             c->drawRect(Rect::MakeWH(64, 64), p);
         },
         [](cairo_t* cr) {
             cairo_arc(cr, 32, 32, 20, 0, 2 * M_PI);
             cairo_clip(cr);
             cairo_set_source_rgb(cr, 1, 0x80 / 255.0, 0);
             cairo_paint(cr);
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Surface::MakeRasterN32Premul(64, 64);
        c.layer(s->canvas());
        test::CairoOracle o(64, 64);
        cairo_set_tolerance(o.cr, 0.001);
        cairo_set_source_rgb(o.cr, 0, 0, 0);
        c.oracle(o.cr);
        EXPECT_LE(MaxDiff(*s, o.surface), c.tolerance);
        // And something was drawn at all.
        int painted = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                painted += Px(*s, x, y) != 0;
        EXPECT_GT(painted, 50);
    }
}

// A lone straight segment is stroked straight onto the canvas (it cannot overlap itself); any
// longer path goes through one coverage group. Both must give the same pixels, for hairlines,
// wide lines with every cap, translucent colours, a scaled canvas and a line leaving the canvas.
TEST(CanvasTest, LoneSegmentStrokeMatchesTheGroupedStroke) {
    struct Case {
        const char* name;
        Point a, b;
        float width;
        Paint::Cap cap;
        Color4f colour;
        float scale;
    } cases[] = {
        {"hairline", {3.3f, 4.1f}, {90.7f, 60.2f}, 0, Paint::Cap::Butt, {1, 1, 1, 1}, 1},
        {"one pixel", {10, 10.5f}, {110, 10.5f}, 1, Paint::Cap::Butt, {0.2f, 0.8f, 0.4f, 0.5f}, 1},
        {"wide round", {5, 70}, {100, 20}, 9, Paint::Cap::Round, {0.9f, 0.1f, 0.1f, 0.8f}, 1},
        {"wide square scaled", {5, 5}, {40, 30}, 3, Paint::Cap::Square, {0, 0, 1, 1}, 2.5f},
        {"leaving the canvas", {-50, 40}, {400, 45}, 4, Paint::Cap::Butt, {1, 1, 0, 0.7f}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfacePtr surfaces[2];
        for (int way = 0; way < 2; ++way) {
            surfaces[way] = Surface::MakeRasterN32Premul(120, 80);
            Canvas& canvas = *surfaces[way]->canvas();
            canvas.clear({0.1f, 0.1f, 0.3f, 1});
            canvas.scale(c.scale, c.scale);
            Paint paint(c.colour);
            paint.setAntiAlias(true);
            paint.setStyle(Paint::Style::Stroke);
            paint.setStrokeWidth(c.width);
            paint.setStrokeCap(c.cap);
            Path path;
            path.moveTo(c.a.x, c.a.y);
            path.lineTo(c.b.x, c.b.y);
            if (way == 1)
                path.moveTo(c.b.x, c.b.y);  // a third verb: the grouped stroke
            canvas.drawPath(path, paint);
        }
        EXPECT_LE(MaxDiff(*surfaces[0], *surfaces[1]), 1);
        auto blank = Surface::MakeRasterN32Premul(120, 80);
        blank->canvas()->clear({0.1f, 0.1f, 0.3f, 1});
        EXPECT_GT(MaxDiff(*surfaces[0], *blank), 30);  // the line is there
    }
}

// A filled rectangle that covers the whole output skips the coverage mask on the layer's own
// drawing path (a sweep over the frame); the pixels are those of the masked draw, whole and
// clipped, aligned or not.
TEST(CanvasTest, CoveringRectangleDrawsAsTheMaskedRectangle) {
    const Color4f colours[3] = {{1, 0, 0, 0}, {1, 1, 0, 0.8f}, {0, 0, 1, 0.4f}};
    const float positions[3] = {0, 0.6f, 1};
    struct Case {
        const char* name;
        Rect rect;
        Rect clip;
    } cases[] = {
        {"whole canvas", Rect::MakeWH(100, 60), Rect::MakeWH(100, 60)},
        {"beyond the canvas", Rect::MakeLTRB(-20, -20, 140, 90), Rect::MakeWH(100, 60)},
        {"clipped inside", Rect::MakeWH(100, 60), Rect::MakeLTRB(10, 12, 70, 50)},
        {"fractional edges", Rect::MakeLTRB(10.3f, 5.6f, 80.2f, 50.7f), Rect::MakeWH(100, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfacePtr surfaces[2];
        for (int way = 0; way < 2; ++way) {
            surfaces[way] = Surface::MakeRasterN32Premul(100, 60);
            Canvas& canvas = *surfaces[way]->canvas();
            canvas.clear({0.2f, 0.2f, 0.2f, 1});
            canvas.clipRect(c.clip, false);
            Paint paint;
            paint.setAntiAlias(true);
            paint.setShader(Shader::MakeSweep({50, 30}, colours, positions, 3));
            Path path;
            path.addRect(c.rect);
            if (way == 1)
                path.moveTo(0, 0);  // no longer a lone rectangle: the masked draw
            canvas.drawPath(path, paint);
        }
        EXPECT_EQ(MaxDiff(*surfaces[0], *surfaces[1]), 0);
    }
}

}  // namespace
}  // namespace kxgfx
