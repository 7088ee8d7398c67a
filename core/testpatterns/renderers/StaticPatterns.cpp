// The still patterns: colour bars, greyscale, solid colour, blend grid and focus.

#include <algorithm>
#include <cmath>

#include "core/testpatterns/renderers/Patterns.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Shader.h"

namespace kx2d::renderer::test_pattern {
namespace {

using kxgfx::Color4f;
using kxgfx::Paint;
using kxgfx::Rect;

// Builds the settings definitions of the still patterns and paints the patterns at the renderer's
// current size. MakeDefinition adds properties in a fixed order and OnSettings reads them back by
// index, so the two must change together. OnSettings keeps the values in members, calls MarkDirty
// when one has changed and then passes the settings to the base class. DrawPattern paints from
// those members and ignores its time and frame arguments, so equal settings and size give the same
// picture. Both grid thumbnails rescale the stored spacing before the base class renders them.
Definition BareStatic(const char* guid, const char* title) {
    Definition definition;
    definition.mutable_uuid()->set_string(guid);
    definition.set_name_localization_key(title);
    definition.set_show_delay_settings(false);
    definition.set_is_default(false);
    return definition;
}

// A bool property with one dependent int spacing property (10 .. 10000, default 40).
void AddGridProperty(Definition* definition, const char* showKey, const char* spacingKey) {
    auto* show = definition->add_properties();
    show->set_name_localization_key(showKey);
    auto* flag = show->mutable_bool_property();
    flag->set_value(true);
    // The spacing hangs off the show flag instead of being a property of its own, so it takes up
    // no index: in the blend grid the invert flag stays at 3. ClampedSpacing expects it as the
    // first dependent.
    auto* spacing = flag->add_dependent_properties();
    spacing->set_name_localization_key(spacingKey);
    auto* value = spacing->mutable_int_property();
    value->set_value(40);
    // These limits are plain fields of the definition and do not bind a value that arrives later
    // in the settings, so ClampedSpacing applies the same two constants again on reading.
    value->set_min(kMinGridSpacing);
    value->set_max(kMaxGridSpacing);
}

void AddBool(Definition* definition, const char* key, bool value) {
    auto* property = definition->add_properties();
    property->set_name_localization_key(key);
    property->mutable_bool_property()->set_value(value);
}

// Maps channels of 0 to 255 onto the 0 to 1 floats of an opaque colour: 191 becomes about 0.749.
Color4f Rgb(int r, int g, int b) {
    return Color4f{r / 255.0f, g / 255.0f, b / 255.0f, 1.0f};
}

// The int dependent of a bool property, clamped; nullopt when absent or of another kind.
std::optional<float> ClampedSpacing(const kx::data::TestPatternDefinition_Property& property) {
    const auto& dependents = property.bool_property().dependent_properties();
    // Without the kind test an unset value would read as 0 and be clamped up to the smallest
    // spacing, instead of leaving the caller's current spacing alone.
    if (dependents.empty() || !dependents.Get(0).has_int_property()) {
        return std::nullopt;
    }
    return float(std::clamp(dependents.Get(0).int_property().value(), kMinGridSpacing,
                            kMaxGridSpacing));
}

// Returns true only when the stored value really changes, so callers can feed the result straight
// into their dirty flag. A missing property, or one of another kind, leaves *out as it was.
bool ReadBool(const Settings& settings, int index, bool* out) {
    const auto* property = PropertyAt(settings, index);
    if (property == nullptr || !property->has_bool_property()) {
        return false;
    }
    const bool value = property->bool_property().value();
    if (value == *out) {
        return false;
    }
    *out = value;
    return true;
}

// Shared by the blend grid and focus thumbnails: as many cells as a picture 320 high.
float ThumbnailSpacing(float spacing, int32_t height) {
    // Multiplying before dividing keeps the precision in integer arithmetic: spacing 40 at height
    // 180 gives 7200 / 320 = 22, where dividing first would give 0. A small height can still give
    // 0, so both callers raise the result to at least 1.
    return float(int32_t(spacing) * height / 320);
}

}  // namespace

// ---- Colour bars ----

Definition ColorBars::MakeDefinition() {
    return BareStatic(kColorBarsGuid, "COLOR_BARS_TEST_PATTERN_title");
}

// Paints the bars as a table of rectangles laid out on a 1920 x 1080 grid, which the canvas scale
// stretches to the real size. The entries do not overlap, so their order in the table does not
// matter.
void ColorBars::DrawPattern(kxgfx::Canvas& target, double, int32_t) {
    kxgfx::Canvas* canvas = &target;
    struct Bar {
        float l, t, r, b;
        int c[3];
        int ramp;  // 0: plain; 1: black to white
    };
    // R and B stand for the right and bottom edges, a hundredth of a unit inside the 1920 x 1080
    // layout.
    static constexpr float R = 1919.99f;
    static constexpr float B = 1079.99f;
    // The rows run from 0 to 630, 720, 810 and B, with 9, 4, 4 and 11 entries. Neighbours share an
    // edge value, so moving one edge means changing the entries on both sides of it. The array
    // size is fixed: an extra entry fails to compile, and a missing one leaves an empty rectangle
    // at the end.
    static const Bar kBars[28] = {
        {0, 0, 240, 630, {102, 102, 102}, 0},     {240, 0, 445, 630, {192, 191, 191}, 0},
        {445, 0, 651, 630, {191, 191, 0}, 0},     {651, 0, 857, 630, {0, 191, 191}, 0},
        {857, 0, 1063, 630, {0, 191, 0}, 0},      {1063, 0, 1269, 630, {191, 0, 191}, 0},
        {1269, 0, 1475, 630, {191, 0, 0}, 0},     {1475, 0, 1680, 630, {0, 0, 191}, 0},
        {1680, 0, R, 630, {102, 102, 102}, 0},    {0, 630, 240, 720, {0, 255, 255}, 0},
        {240, 630, 445, 720, {0, 33, 76}, 0},     {445, 630, 1680, 720, {191, 191, 191}, 0},
        {1680, 630, R, 720, {0, 0, 255}, 0},      {0, 720, 240, 810, {255, 255, 0}, 0},
        {240, 720, 445, 810, {50, 0, 106}, 0},    {445, 720, 1680, 810, {0, 0, 0}, 1},
        {1680, 720, R, 810, {255, 0, 0}, 0},      {0, 810, 240, B, {38, 38, 38}, 0},
        {240, 810, 549, B, {0, 0, 0}, 0},         {549, 810, 960, B, {255, 255, 255}, 0},
        {960, 810, 1131, B, {0, 0, 0}, 0},        {1131, 810, 1200, B, {0, 0, 0}, 0},
        {1200, 810, 1268, B, {0, 0, 0}, 0},       {1268, 810, 1337, B, {5, 5, 5}, 0},
        {1337, 810, 1405, B, {0, 0, 0}, 0},       {1405, 810, 1474, B, {10, 10, 10}, 0},
        {1474, 810, 1680, B, {0, 0, 0}, 0},       {1680, 810, R, B, {38, 38, 38}, 0},
    };
    canvas->save();
    // The two axes scale independently, so the bars fill the frame at any aspect ratio. At 3840 x
    // 2160 both factors are 2 and the edge at 240 lands on pixel 480.
    canvas->scale(Width() / 1920.0f, Height() / 1080.0f);
    for (const Bar& bar : kBars) {
        Paint paint;
        paint.setStyle(Paint::Style::Fill);
        // With smoothing on, bars whose scaled edges fall between pixels would blend with the
        // background and show a faint seam.
        paint.setAntiAlias(false);
        const Color4f first = Rgb(bar.c[0], bar.c[1], bar.c[2]);
        if (bar.ramp != 0) {
            // The gradient starts from the entry's own colour and runs over the bar's own width.
            // For the one ramp in the table that is black at 445 to white at 1680.
            const Color4f colours[2] = {first, Rgb(255, 255, 255)};
            paint.setShader(kxgfx::Shader::MakeLinear({bar.l, 0}, {bar.r, 0}, colours, nullptr, 2,
                                                      kxgfx::TileMode::Clamp));
        } else {
            paint.setColor(first);
        }
        canvas->drawRect(Rect::MakeLTRB(bar.l, bar.t, bar.r, bar.b), paint);
    }
    canvas->restore();
}

// ---- Greyscale ----

Definition Grayscale::MakeDefinition() {
    return BareStatic(kGrayscaleGuid, "GRAYSCALE_TEST_PATTERN_title");
}

// Stacks four rows, each a quarter of the height: a smooth ramp, two rows of 24 steps and another
// smooth ramp. The upper two run from light to dark and the lower two from dark to light.
void Grayscale::DrawPattern(kxgfx::Canvas& target, double, int32_t) {
    kxgfx::Canvas* canvas = &target;
    const float w = Width();
    const float h = Height();
    const float q = h / 4;
    const auto grey = [](float level) { return Color4f{level, level, level, 1}; };
    // The gradient is tied to the full width and not to the rectangle passed in, so level and x
    // position correspond in the same way for both ramps.
    const auto ramp = [&](Rect rect, float from, float to) {
        Paint paint;
        paint.setAntiAlias(false);
        const Color4f colours[2] = {grey(from), grey(to)};
        paint.setShader(kxgfx::Shader::MakeLinear({0, 0}, {w, 0}, colours, nullptr, 2,
                                                  kxgfx::TileMode::Clamp));
        canvas->drawRect(rect, paint);
    };
    // The ramps reach one pixel into the step rows so that no gap opens when a quarter of the
    // height is not a whole number. The steps are drawn afterwards and cover the extra pixel, so
    // the ramps must come first.
    ramp(Rect::MakeLTRB(0, 0, w, q + 1), 1, 0);
    ramp(Rect::MakeLTRB(0, 0.75f * h - 1, w, h), 0, 1);
    const float step = w / 24;
    // Steps divide by 24 and not 23, so neither row reaches both ends of the range: the upper one
    // goes from 1 down to 1/24, the lower one from 0 up to 23/24.
    for (int i = 0; i < 24; ++i) {
        Paint paint;
        paint.setAntiAlias(true);
        paint.setColor(grey(1.0f - float(i) / 24.0f));
        // Each step is a pixel wider than its share and the next one paints over the excess. At
        // width 1366 a step is about 56.9 pixels, and smoothed edges that merely met would let the
        // background through.
        canvas->drawRect(Rect::MakeLTRB(i * step, q, i * step + step + 1, 2 * q), paint);
        paint.setColor(grey(float(i) / 24.0f));
        canvas->drawRect(Rect::MakeLTRB(i * step, h / 2, i * step + step + 1, h / 2 + q), paint);
    }
}

// ---- Solid colour ----

Definition Color::MakeDefinition() {
    Definition definition = BareStatic(kColorGuid, "SOLID_COLOR_TEST_PATTERN_title");
    auto* property = definition.add_properties();
    property->set_name_localization_key("SOLID_COLOR_TEST_PATTTERN_COLOR_label");
    auto* colour = property->mutable_color_property();
    // Red and green are left unset and so read as 0, which makes the starting colour an opaque
    // blue.
    colour->mutable_value()->set_blue(1);
    colour->mutable_value()->set_alpha(1);
    colour->set_allow_alpha(false);
    // These are the ready-made choices in the order they are added: black, white, red, blue and
    // green.
    AddDefaultColor(colour, 0, 0, 0, 1);
    AddDefaultColor(colour, 1, 1, 1, 1);
    AddDefaultColor(colour, 1, 0, 0, 1);
    AddDefaultColor(colour, 0, 0, 1, 1);
    AddDefaultColor(colour, 0, 1, 0, 1);
    return definition;
}

// Index 0 is the one property that MakeDefinition adds. The pattern is marked dirty when ReadColor
// reports true for it.
void Color::OnSettings(const Settings& settings) {
    if (ReadColor(settings, 0, &colour_)) {
        MarkDirty();
    }
    TestPatternRendererBase::OnSettings(settings);
}

void Color::DrawPattern(kxgfx::Canvas& canvas, double, int32_t) {
    // Src replaces the old pixels instead of blending over them, so nothing of an earlier frame
    // can remain, even with an alpha below 1.
    canvas.drawColor(Color4f{colour_[0], colour_[1], colour_[2], colour_[3]},
                     kxgfx::BlendMode::Src);
}

// ---- Blend grid ----

Definition BlendGrid::MakeDefinition() {
    // Filled in by hand because BareStatic clears the default flag, and this pattern sets it. The
    // four properties take indices 0 to 3 in the order they are added here, and OnSettings relies
    // on that order.
    Definition definition;
    definition.mutable_uuid()->set_string(kBlendGridGuid);
    definition.set_name_localization_key("BLEND_GRID_TEST_PATTERN_title");
    AddBool(&definition, "BLEND_GRID_TEST_PATTERN_SHOW_CENTER_CIRCLE_label", true);
    AddBool(&definition, "BLEND_GRID_TEST_PATTERN_SHOW_CENTER_LINES_label", true);
    AddGridProperty(&definition, "BLEND_GRID_TEST_PATTERN_SHOW_GRID_label",
                    "BLEND_GRID_TEST_PATTERN_GRID_SPACING_label");
    AddBool(&definition, "BLEND_GRID_TEST_PATTERN_INVERT_COLORS_label", false);
    definition.set_show_delay_settings(false);
    definition.set_is_default(true);
    return definition;
}

// Reads circles from index 0, centre lines from 1, the grid flag from 2 and inversion from 3.
void BlendGrid::OnSettings(const Settings& settings) {
    bool changed = ReadBool(settings, 2, &drawGrid_);
    // The |= operator evaluates its right side even when changed is already true. With || a first
    // change would skip the remaining reads and leave those members stale.
    changed |= ReadBool(settings, 0, &drawCircles_);
    changed |= ReadBool(settings, 1, &drawLines_);
    changed |= ReadBool(settings, 3, &invert_);
    const auto* grid = PropertyAt(settings, 2);
    if (grid != nullptr && grid->has_bool_property()) {
        // The spacing is read even when the grid is switched off, so the grid comes back with the
        // latest value. An absent spacing keeps the old one. Settings deliver whole numbers, so
        // the small tolerance hides no real change.
        if (auto spacing = ClampedSpacing(*grid);
            spacing && std::fabs(*spacing - gridSpacing_) > 1e-6f) {
            gridSpacing_ = *spacing;
            changed = true;
        }
    }
    if (changed) {
        MarkDirty();
    }
    TestPatternRendererBase::OnSettings(settings);
}

// Scales the spacing with the picture so that the thumbnail shows about as many cells as a 320
// high one. The result goes into the member because DrawPattern takes its spacing from there.
void BlendGrid::RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) {
    // Kept at the lower bound so a tiny thumbnail never asks for a line per pixel.
    gridSpacing_ = std::max(ThumbnailSpacing(gridSpacing_, height), 1.0f);
    TestPatternRendererBase::RenderThumbnail(out, width, height);
}

// Paints in layers from back to front: ground, grid, centre lines and diagonals, circles, then the
// border. Later layers cover earlier ones where they cross, so the order is part of the picture.
void BlendGrid::DrawPattern(kxgfx::Canvas& target, double, int32_t) {
    kxgfx::Canvas* canvas = &target;
    const float w = Width();
    const float h = Height();
    const uint32_t mask = invert_ ? 0xFFFFFFu : 0u;
    const auto makePaint = [mask](uint32_t rgb) {
        // XOR with all ones gives the complement of each channel, so the light grey CCCCCC becomes
        // 333333 and cyan becomes red. With a mask of 0 the colour is unchanged.
        rgb ^= mask;
        Paint paint;
        paint.setAntiAlias(true);
        paint.setStyle(Paint::Style::Stroke);
        paint.setStrokeWidth(2);
        paint.setStrokeCap(Paint::Cap::Square);
        paint.setStrokeJoin(Paint::Join::Miter);
        paint.setColor(kxgfx::ColorSetARGB(255, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
        return paint;
    };
    const Paint minor = makePaint(0xCCCCCC);
    const Paint major = makePaint(0x00FFFF);
    const Paint centre = makePaint(0xFF00FF);
    const Paint diagonal = makePaint(0x00FF00);
    const Paint circle = makePaint(0xFFFF00);

    canvas->drawColor(invert_ ? Color4f{1, 1, 1, 1} : Color4f{0, 0, 0, 1}, kxgfx::BlendMode::Src);
    // The spacing never drops below the clamp, so a grid is at most a few thousand lines even
    // when a thumbnail rescaled it.
    const float s = std::max(gridSpacing_, 1.0f);
    if (drawGrid_) {
        // Lines are laid out in pairs from the centre outwards, which keeps the grid symmetrical
        // at any size. At width 1920 and spacing 40, nx is 24 and the last pair lies at 0 and
        // 1920.
        const int nx = int(std::trunc((w / 2) / s));
        float d = 0;
        for (int i = 0; i <= nx; ++i, d += s) {
            // The centre line drawn further down takes this place. When centre lines are off, the
            // grid draws its own line here, as a major one since 0 % 4 is 0.
            if (i == 0 && drawLines_) {
                continue;
            }
            const Paint& paint = i % 4 == 0 ? major : minor;
            canvas->drawLine(w / 2 + d, 0, w / 2 + d, h, paint);
            canvas->drawLine(w / 2 - d, 0, w / 2 - d, h, paint);
        }
        const int ny = int(std::trunc((h / 2) / s));
        d = 0;
        for (int i = 0; i <= ny; ++i, d += s) {
            if (i == 0 && drawLines_) {
                continue;
            }
            const Paint& paint = i % 4 == 0 ? major : minor;
            canvas->drawLine(0, h / 2 + d, w, h / 2 + d, paint);
            canvas->drawLine(0, h / 2 - d, w, h / 2 - d, paint);
        }
    }
    if (drawLines_) {
        canvas->drawLine(w / 2, 0, w / 2, h, centre);
        canvas->drawLine(0, h / 2, w, h / 2, centre);
        canvas->drawLine(0, 0, w, h, diagonal);
        canvas->drawLine(0, h, w, 0, diagonal);
    }
    // The size check also guards the divisions by h and w below.
    if (drawCircles_ && w > 0 && h > 0) {
        if (w > h) {
            const float r = h / 2;
            canvas->drawCircle(w / 2, h / 2, r, circle);
            // Circles are spaced one diameter apart and so touch each other. Circle k begins at k
            // * h - h / 2 from the centre and is needed while that is within w / 2. For 1920 x
            // 1080 this is 1500 / 1080, so n is 1 and three circles are drawn, the outer two cut
            // off by the frame.
            const int n = int(std::trunc((w / 2 + h / 2) / h));
            float offset = 0;
            for (int k = 1; k <= n; ++k) {
                offset += h;
                canvas->drawCircle(w / 2 + offset, h / 2, r, circle);
                canvas->drawCircle(w / 2 - offset, h / 2, r, circle);
            }
        } else {
            // The same layout turned upright for tall frames; a square one also comes here and
            // gets n = 1.
            const float r = w / 2;
            canvas->drawCircle(w / 2, h / 2, r, circle);
            const int n = int(std::trunc((w / 2 + h / 2) / w));
            float offset = 0;
            for (int k = 1; k <= n; ++k) {
                offset += w;
                canvas->drawCircle(w / 2, h / 2 + offset, r, circle);
                canvas->drawCircle(w / 2, h / 2 - offset, r, circle);
            }
        }
    }
    // The border belongs to the centre lines setting and shares their paint. It comes last so that
    // the circles do not cover it.
    if (drawLines_) {
        canvas->drawRect(Rect::MakeWH(w, h), centre);
    }
}

// ---- Focus ----

Definition Focus::MakeDefinition() {
    Definition definition = BareStatic(kFocusGuid, "FOCUS_TEST_PATTERN_title");
    AddGridProperty(&definition, "FOCUS_TEST_PATTERN_SHOW_GRID_label",
                    "FOCUS_TEST_PATTERN_GRID_SPACING_label");
    return definition;
}

// Both values sit under index 0, the flag itself and the spacing as its dependent. When the
// property is missing or of another kind, both members keep their values.
void Focus::OnSettings(const Settings& settings) {
    const auto* grid = PropertyAt(settings, 0);
    if (grid != nullptr && grid->has_bool_property()) {
        bool changed = false;
        if (grid->bool_property().value() != drawGrid_) {
            drawGrid_ = grid->bool_property().value();
            changed = true;
        }
        if (auto spacing = ClampedSpacing(*grid);
            spacing && std::fabs(*spacing - gridSpacing_) > 1e-6f) {
            gridSpacing_ = *spacing;
            changed = true;
        }
        if (changed) {
            MarkDirty();
        }
    }
    TestPatternRendererBase::OnSettings(settings);
}

void Focus::RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) {
    // DrawPattern reads the spacing from this member, so it has to be rescaled before the base
    // class renders.
    gridSpacing_ = std::max(ThumbnailSpacing(gridSpacing_, height), 1.0f);
    TestPatternRendererBase::RenderThumbnail(out, width, height);
}

namespace {

// One quarter turn of a star target from `start` degrees, spokes every 6 degrees.
void DrawStarQuarter(kxgfx::Canvas& canvas, float cx, float cy, float radius, const Paint& paint,
                     float start) {
    // The spokes start at a sixth of the radius, which leaves the middle open where they would
    // otherwise run together.
    const float r = radius / 6;
    // These are the cosine and sine of 0.4 degrees, half the width of a spoke. A full spoke
    // therefore covers 0.8 degrees in every 6.
    const float ca = 0.9999756f;
    const float sa = 0.00698126f;
    kxgfx::Path full;
    full.moveTo(r * ca, r * sa);
    full.lineTo(radius * ca, radius * sa);
    full.arcTo(radius, radius, 0, kxgfx::Path::ArcSize::Small, kxgfx::PathDirection::CW,
               radius * ca, -radius * sa);
    full.lineTo(r * ca, -r * sa);
    full.close();
    // Half a spoke, from the axis to 0.4 degrees. It closes both ends of the quarter, so nothing
    // spills across the quadrant's edge into the neighbouring one.
    kxgfx::Path half;
    half.moveTo(r * ca, r * sa);
    half.lineTo(radius * ca, radius * sa);
    half.arcTo(radius, radius, 0, kxgfx::Path::ArcSize::Small, kxgfx::PathDirection::CW, radius,
               0);
    half.lineTo(r, 0);
    half.close();
    canvas.save();
    canvas.translate(cx, cy);
    canvas.rotate(start);
    canvas.drawPath(half, paint);
    // Fourteen turns of 6 degrees put the full spokes at 6 to 84 degrees. The 5.6 that follows
    // leads to 89.6, where the closing half spoke ends at exactly 90.
    for (int i = 0; i < 14; ++i) {
        canvas.rotate(6);
        canvas.drawPath(full, paint);
    }
    canvas.rotate(5.6f);
    canvas.drawPath(half, paint);
    canvas.restore();
}

}  // namespace

// Describes one quadrant, the top left, and draws it four times through mirroring about the centre
// of the frame. Coordinates below therefore stay within 0 to w / 2 and 0 to h / 2.
void Focus::DrawPattern(kxgfx::Canvas& target, double, int32_t) {
    kxgfx::Canvas* canvas = &target;
    const float w = Width();
    const float h = Height();
    const float m = std::min(w, h);
    struct Pass {
        float sx, sy;
        bool blackGround;
    };
    // A negative factor mirrors that axis. The passes fill top left, bottom left, top right and
    // bottom right, and the ground alternates so that diagonal neighbours match.
    static constexpr Pass kPasses[4] = {{1, 1, true}, {1, -1, false}, {-1, 1, false}, {-1, -1, true}};
    const float s = std::max(gridSpacing_, 1.0f);
    for (const Pass& pass : kPasses) {
        canvas->save();
        // Moving the centre to the origin, scaling and moving back keeps the frame's centre fixed.
        // Scaling alone would mirror about the corner and put the quadrant outside the frame.
        canvas->translate(w / 2, h / 2);
        canvas->scale(pass.sx, pass.sy);
        canvas->translate(-w / 2, -h / 2);
        Paint ground;
        ground.setAntiAlias(true);
        ground.setColor(pass.blackGround ? Color4f{0, 0, 0, 1} : Color4f{1, 1, 1, 1});
        canvas->drawRect(Rect::MakeWH(w / 2, h / 2), ground);
        Paint star;
        star.setAntiAlias(true);
        star.setColor(pass.blackGround ? Color4f{1, 1, 1, 1} : Color4f{0, 0, 0, 1});
        // The start angles turn every quarter star into the quadrant: 180 points up and left from
        // the frame's centre, 0 down and right from the corner. The radii leave the stars apart,
        // since along a shared edge of at least 0.5 m the largest pair takes up 0.45 m.
        DrawStarQuarter(*canvas, w / 2, h / 2, 0.35f * m, star, 180);
        DrawStarQuarter(*canvas, 0, 0, 0.2f * m, star, 0);
        DrawStarQuarter(*canvas, w / 2, 0, 0.1f * m, star, 90);
        DrawStarQuarter(*canvas, 0, h / 2, 0.1f * m, star, 270);
        if (drawGrid_) {
            Paint grid;
            grid.setAntiAlias(true);
            grid.setStyle(Paint::Style::Stroke);
            grid.setStrokeWidth(1);
            grid.setColor(pass.blackGround ? Rgb(204, 204, 204) : Rgb(51, 51, 51));
            // Lines start at the frame's centre and go outwards, so the mirrored passes meet
            // without a jump in spacing. At height 1080 and spacing 40, ny below is 13 and the
            // last line lies at y = 20.
            const int nx = int(std::trunc((w / 2) / s));
            float x = w / 2;
            for (int j = 0; j <= nx; ++j, x -= s) {
                canvas->drawLine(x, 0, x, h / 2, grid);
            }
            const int ny = int(std::trunc((h / 2) / s));
            float y = h / 2;
            for (int j = 0; j <= ny; ++j, y -= s) {
                canvas->drawLine(0, y, w / 2, y, grid);
            }
        }
        canvas->restore();
    }
}

}  // namespace kx2d::renderer::test_pattern
