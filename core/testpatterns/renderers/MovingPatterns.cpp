// The animated patterns (lines, radar, logo bounce) and the text pattern.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/testpatterns/renderers/Patterns.h"
#include "kx2d/IKX2DInternal.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Shader.h"
#include "kxgfx/text/Font.h"
#include "kxgfx/text/FontMgr.h"
#include "kxgfx/text/TextDraw.h"

namespace kx2d::renderer::test_pattern {
namespace {

using kxgfx::Color4f;
using kxgfx::Paint;
using kxgfx::Rect;

// Builds the property definitions of four patterns and draws their frames. MakeDefinition and
// OnSettings are tied by position: a property is read back by the index at which it was added, so
// the two must change together. OnSettings keeps the values in members, marks the renderer dirty
// when one changed, and ends with the base version. Lines and Radar compute each frame from the
// time alone, while LogoBounce carries its position, direction and colour from frame to frame in
// PrepareFrame. DrawPattern only reads members, because the base may run it for several bands of
// one frame at once.
Definition Bare(const char* guid, const char* title) {
    Definition definition;
    definition.mutable_uuid()->set_string(guid);
    definition.set_name_localization_key(title);
    definition.set_show_delay_settings(false);
    definition.set_is_default(false);
    return definition;
}

Color4f ToColor(const Rgba& c) {
    return Color4f{c[0], c[1], c[2], c[3]};
}

}  // namespace

// ---- Lines ----

Definition Lines::MakeDefinition() {
    Definition definition = Bare(kLinesGuid, "LINES_TEST_PATTERN_title");
    AddColorPropertyWithPalette(&definition, "LINES_TEST_PATTERN_COLOR_label",
                                "LINES_TEST_PATTERN_BACKGROUND_COLOR_label");
    AddSpeedPercentProperty(&definition, "LINES_TEST_PATTERN_SPEED_label");
    return definition;
}

// Indices 0 and 1 are the two colours and 2 is the speed, in the order MakeDefinition adds them.
void Lines::OnSettings(const Settings& settings) {
    bool changed = ReadColor(settings, 0, &line_);
    // The readers are joined with |= because || would skip the remaining ones after the first
    // change and leave their members stale.
    changed |= ReadColor(settings, 1, &background_);
    changed |= ReadSpeed(settings, 2, &speed_);
    if (changed) {
        MarkDirty();
    }
    TestPatternRendererBase::OnSettings(settings);
}

void Lines::RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) {
    // At the default speed of 0.5 a sweep lasts 2.5 s, so time 0.5 gives p = 0.2: a vertical line
    // a fifth of the way across.
    RenderThumbnailAt(out, width, height, 0.5, 0);
}

void Lines::DrawPattern(kxgfx::Canvas& target, double t, int32_t) {
    kxgfx::Canvas* canvas = &target;
    canvas->drawColor(ToColor(background_), kxgfx::BlendMode::Src);
    // Seconds per sweep: 4 at speed 0, 2.5 at 0.5 and 1 at full speed. For speeds within 0..1 it
    // never reaches zero, which the divisions below rely on.
    const double g = 4.0 - 3.0 * speed_;
    const int k = int(std::fmod(std::trunc(t / g), 8.0));
    const double p = std::fmod(t, g) / g;
    const double w = Width();
    const double h = Height();
    Paint paint;
    paint.setAntiAlias(true);
    paint.setStyle(Paint::Style::Stroke);
    paint.setStrokeWidth(3);
    paint.setColor(ToColor(line_));
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // A negative time gives k from -7 to 0; adding 8 before the remainder keeps the choice within
    // 0..7.
    switch ((k + 8) % 8) {
        case 0: x0 = p * w; y0 = 0; x1 = p * w; y1 = h; break;
        // The slanted sweeps use 2 * p because the line has to cross twice the width. Here it
        // starts off the left side at p = 0, is the full diagonal from top right to bottom left at
        // p = 0.5, and has left on the right at p = 1.
        case 1: x0 = 2 * p * w; y0 = 0; x1 = 2 * p * w - w; y1 = h; break;
        case 2: x0 = 0; y0 = p * h; x1 = w; y1 = p * h; break;
        case 3: x0 = w - 2 * p * w; y0 = 0; x1 = 2 * w - 2 * p * w; y1 = h; break;
        case 4: x0 = w - p * w; y0 = 0; x1 = w - p * w; y1 = h; break;
        case 5: x0 = w - 2 * p * w; y0 = h; x1 = 2 * w - 2 * p * w; y1 = 0; break;
        case 6: x0 = 0; y0 = h - p * h; x1 = w; y1 = h - p * h; break;
        default: x0 = 2 * p * w; y0 = h; x1 = 2 * p * w - w; y1 = 0; break;
    }
    canvas->drawLine(float(x0), float(y0), float(x1), float(y1), paint);
}

// ---- Radar ----

Definition Radar::MakeDefinition() {
    Definition definition = Bare(kRadarGuid, "RADAR_TEST_PATTERN_title");
    AddColorPropertyWithPalette(&definition, "RADAR_TEST_PATTERN_RADAR_COLOR_label",
                                "RADAR_TEST_PATTERN_BACKGROUND_COLOR_label");
    auto* show = definition.add_properties();
    show->set_name_localization_key("RADAR_TEST_PATTERN_SHOW_GRID_label");
    auto* flag = show->mutable_bool_property();
    flag->set_value(true);
    // The spacing hangs under the flag rather than beside it, so it takes no index of its own and
    // the speed stays at index 3.
    auto* spacing = flag->add_dependent_properties();
    spacing->set_name_localization_key("RADAR_TEST_PATTERN_GRID_SPACING_label");
    spacing->mutable_int_property()->set_value(40);
    spacing->mutable_int_property()->set_min(kMinGridSpacing);
    spacing->mutable_int_property()->set_max(kMaxGridSpacing);
    AddSpeedPercentProperty(&definition, "RADAR_TEST_PATTERN_SPEED_label");
    return definition;
}

void Radar::OnSettings(const Settings& settings) {
    bool changed = ReadColor(settings, 0, &radar_);
    changed |= ReadColor(settings, 1, &background_);
    if (const auto* grid = PropertyAt(settings, 2); grid && grid->has_bool_property()) {
        if (grid->bool_property().value() != drawGrid_) {
            drawGrid_ = grid->bool_property().value();
            changed = true;
        }
        // The spacing is read even when the grid is off, so the last value is ready when the grid
        // is switched on. A missing or differently typed dependent leaves the old spacing in
        // place.
        const auto& dependents = grid->bool_property().dependent_properties();
        if (!dependents.empty() && dependents.Get(0).has_int_property() &&
            dependents.Get(0).int_property().value() != gridSpacing_) {
            gridSpacing_ = dependents.Get(0).int_property().value();
            changed = true;
        }
    }
    changed |= ReadSpeed(settings, 3, &speed_);
    if (changed) {
        MarkDirty();
    }
    TestPatternRendererBase::OnSettings(settings);
}

void Radar::RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) {
    // Scales the spacing in proportion to a height of 320: 40 becomes 20 at height 160. The
    // product is taken in 64 bits so that a large spacing times the height cannot overflow, and a
    // result of 0 draws no grid.
    gridSpacing_ = int32_t(int64_t(gridSpacing_) * height / 320);
    // At the default speed x is 0.46875 / 2.5 = 0.1875, which puts the beam at 0.4375 of a turn.
    RenderThumbnailAt(out, width, height, 0.46875, 0);
}

void Radar::DrawPattern(kxgfx::Canvas& target, double t, int32_t) {
    kxgfx::Canvas* canvas = &target;
    const float w = Width();
    const float h = Height();
    const double g = 4.0 - 3.0 * speed_;
    const float x = float(std::fmod(t, g) / g);
    canvas->drawColor(ToColor(background_), kxgfx::BlendMode::Src);
    // A spacing of zero or less must not get past this test, since the line counts below divide by
    // it.
    if (drawGrid_ && gridSpacing_ > 0) {
        Paint paint;
        paint.setAntiAlias(true);
        paint.setStyle(Paint::Style::Stroke);
        paint.setStrokeWidth(1);
        // The inverse of the background at half opacity, so the grid shows on dark and light
        // backgrounds alike: black gives half-transparent white.
        paint.setColor(
            Color4f{1 - background_[0], 1 - background_[1], 1 - background_[2], 0.5f});
        // The spacing as given: a fine one costs about two frames' worth of line pixels whatever
        // the size (lines scale with the output), and past half the output only the centre
        // lines remain.
        const float s = float(gridSpacing_);
        int n = int(std::trunc((w / 2) / s));
        float d = 0;
        // Works outwards from the centre in pairs. A width of 1920 with spacing 40 gives n = 24,
        // reaching both side edges. At k = 0 both calls draw the same centre line, so it is
        // blended twice and looks stronger than the others.
        for (int k = 0; k <= n; ++k, d += s) {
            canvas->drawLine(w / 2 + d, 0, w / 2 + d, h, paint);
            canvas->drawLine(w / 2 - d, 0, w / 2 - d, h, paint);
        }
        n = int(std::trunc((h / 2) / s));
        d = 0;
        for (int k = 0; k <= n; ++k, d += s) {
            canvas->drawLine(0, h / 2 + d, w, h / 2 + d, paint);
            canvas->drawLine(0, h / 2 - d, w, h / 2 - d, paint);
        }
    }
    const Color4f c = ToColor(radar_);
    const auto stop = [&c](float alpha) { return Color4f{c.r, c.g, c.b, alpha}; };
    kxgfx::ShaderPtr trail;
    if (x <= 0.75f) {
        const Color4f colours[3] = {stop(0), stop(0.8f), stop(0)};
        // The repeated position makes a hard edge: alpha climbs to 0.8 at the beam and drops to 0
        // right behind that stop.
        const float positions[3] = {x, x + 0.25f, x + 0.25f};
        trail = kxgfx::Shader::MakeSweep({w / 2, h / 2}, colours, positions, 3);
    } else {
        // Past 0.75 the trail crosses the sweep's start, so it is split there and both ends need
        // the same alpha. The ramp rises 0.8 over a quarter turn, or 3.2 per turn: at x = 0.9 the
        // seam has 0.32, and 0.8 is reached at position 0.15.
        const float a0 = 3.2f * (1 - x);
        const Color4f colours[5] = {stop(a0), stop(0.8f), stop(0), stop(0), stop(a0)};
        const float positions[5] = {0, x - 0.75f, x - 0.75f, x, 1};
        trail = kxgfx::Shader::MakeSweep({w / 2, h / 2}, colours, positions, 5);
    }
    Paint trailPaint;
    trailPaint.setAntiAlias(true);
    trailPaint.setShader(trail);
    // The trail is transparent outside its quarter turn: only the box of that wedge (widened by
    // a little more than the sweep's angle steps, and by two pixels) is drawn, not the frame.
    const float cx = w / 2, cy = h / 2, reach = std::hypot(w, h);
    float left = cx, top = cy, right = cx, bottom = cy;
    // Grows the box to include the point at that turn on a circle of radius reach. The radius is
    // the full diagonal, twice the distance from the centre to a corner, so the wedge is never cut
    // short inside the frame.
    const auto reachAt = [&](double turn) {
        const double a = turn * 6.283185307179586;
        const float px = cx + reach * float(std::cos(a)), py = cy + reach * float(std::sin(a));
        left = std::min(left, px);
        right = std::max(right, px);
        top = std::min(top, py);
        bottom = std::max(bottom, py);
    };
    const double from = double(x) - 0.005, to = double(x) + 0.255;
    reachAt(from);
    reachAt(to);
    // An arc can stick out beyond its end points only where it crosses an axis, so each quarter
    // turn inside the range is added too. For x = 0.1 the range is 0.095 to 0.355 and only the
    // turn 0.25 is added.
    for (double k = std::ceil(from * 4); k <= std::floor(to * 4); ++k) {
        reachAt(k / 4);
    }
    // Clipped in whole device pixels: the clip stays a plain rectangle for the compositing.
    const kxgfx::Matrix total = canvas->getTotalMatrix();
    const kxgfx::Rect box = total.mapRect(Rect::MakeLTRB(left, top, right, bottom));
    canvas->save();
    // Without a finite box no clip is set and the whole frame is painted, which looks the same but
    // costs more. The matrix has to be put back after clipping, because the rectangle and the
    // shader are in logical coordinates.
    if (box.isFinite()) {
        canvas->resetMatrix();
        canvas->clipRect(Rect::Make(box.makeOutset(2, 2).roundOut()), false);
        canvas->setMatrix(total);
    }
    canvas->drawRect(Rect::MakeWH(w, h), trailPaint);
    canvas->restore();

    canvas->save();
    canvas->translate(w / 2, h / 2);
    canvas->rotate((x + 0.25f) * 360.0f);
    const float r = std::hypot(w, h);
    // Cosine and sine of about 0.4 degrees, which makes the beam a thin wedge some 0.8 degrees
    // wide, centred on the rotated x axis. Its far end lies outside the frame.
    const float ca = 0.9999756f;
    const float sa = 0.00698126f;
    kxgfx::Path beam;
    beam.moveTo(0, 0);
    beam.lineTo(r * ca, r * sa);
    beam.arcTo(r, r, 0, kxgfx::Path::ArcSize::Small, kxgfx::PathDirection::CW, r * ca, -r * sa);
    beam.lineTo(0, 0);
    beam.close();
    Paint beamPaint;
    beamPaint.setAntiAlias(true);
    beamPaint.setColor(c);
    canvas->drawPath(beam, beamPaint);
    canvas->restore();
}

// ---- Logo bounce ----

Definition LogoBounce::MakeDefinition() {
    Definition definition = Bare(kLogoBounceGuid, "LOGO_BOUNCE_TEST_PATTERN_title");
    AddSpeedPercentProperty(&definition, "LOGO_BOUNCE_TEST_PATTERN_SPEED_label");
    return definition;
}

bool LogoBounce::OnInitLayer(int32_t width, int32_t height, uint32_t layerId) {
    if (!TestPatternRendererBase::OnInitLayer(width, height, layerId)) {
        return false;
    }
    x_ = Width() / 2;
    y_ = Height() / 2;
    return true;
}

void LogoBounce::OnSettings(const Settings& settings) {
    // Works on a copy because the caller's settings are const. This pattern itself paints only
    // black, so a logo type of none is replaced, and the base must be given the copy for that to
    // take effect.
    Settings copy(settings);
    if (copy.logo_type() == kx::data::LOGO_TYPE_NONE) {
        copy.set_logo_type(kx::data::LOGO_TYPE_QUORVANE);
    }
    if (const auto* property = PropertyAt(copy, 0); property && property->has_double_property()) {
        const double speed = property->double_property().value() / 100.0;
        if (std::fabs(speed - speed_) > 1e-9) {
            speed_ = speed;
            MarkDirty();
        }
    }
    TestPatternRendererBase::OnSettings(copy);
}

void LogoBounce::DrawPattern(kxgfx::Canvas& canvas, double, int32_t) {
    canvas.drawColor(Color4f{0, 0, 0, 1}, kxgfx::BlendMode::Src);
}

// All movement happens here, once per frame, because DrawPattern may run several times for the
// same frame. x_ and y_ are the centre of the logo's box, and dx_ and dy_ are +1 or -1.
void LogoBounce::PrepareFrame(kxgfx::Canvas&, double t, int32_t) {
    const float w = Width();
    const float h = Height();
    double e = t - lastTime_;
    const float m = std::min(w, h) / 1.4142135f;
    // Speed along each axis. As the logo moves diagonally, its real speed is a tenth of the
    // shorter side per second at setting 0 and half of it at 1. For 1920 x 1080 at 0.5, v is about
    // 229, or 324 along the diagonal.
    const float v = float(m / 10 + speed_ * (m / 2 - m / 10));
    const float lw = Logo().GetWidth();
    const float lh = Logo().GetHeight();
    float left = 0, right = 0, top = 0, bottom = 0;
    const auto box = [&] {
        left = x_ - lw / 2;
        right = left + lw;
        top = y_ - lh / 2;
        bottom = top + lh;
    };
    box();
    // Starts again from the centre when no part of the logo is inside the output, for example
    // after the output shrank. A logo without width or height also ends up here.
    if (!(std::max(0.0f, left) < std::min(w, right) && std::max(0.0f, top) < std::min(h, bottom))) {
        x_ = w / 2;
        y_ = h / 2;
        box();
    }
    // True when an edge is reached within the time left. A negative tau means the logo is moving
    // away from that edge. e is captured by reference, so later tests see only what earlier
    // contacts left over.
    const auto counts = [&e](float tau) { return tau >= 0 && tau <= float(e); };
    const auto move = [&](float tau) {
        x_ += tau * v * dx_;
        y_ += tau * v * dy_;
        box();
    };
    bool contact = false;
    // A zero speed would divide by zero in every contact time below.
    if (v != 0) {
        float tau = (h - bottom) / (v * dy_);
        if (!counts(tau)) {
            tau = (0 - top) / (v * dy_);
        }
        if (counts(tau)) {
            contact = true;
            // The move must come before the flip, as it uses the old direction. With v = 200 and
            // the bottom edge 10 away, tau is 0.05; from a frame of 0.1 s the other 0.05 s then
            // carries the logo 10 back up.
            move(tau);
            dy_ = -dy_;
            e -= tau;
            // Once one axis has made contact, both edges of the other are tried with the remaining
            // time, so a hit near a corner turns both directions in a single frame.
            tau = (w - right) / (v * dx_);
            if (counts(tau)) {
                move(tau);
                e -= tau;
                dx_ = -dx_;
            }
            tau = (0 - left) / (v * dx_);
            if (counts(tau)) {
                move(tau);
                e -= tau;
                dx_ = -dx_;
            }
        } else {
            tau = (w - right) / (v * dx_);
            if (!counts(tau)) {
                tau = (0 - left) / (v * dx_);
            }
            if (counts(tau)) {
                contact = true;
                move(tau);
                dx_ = -dx_;
                e -= tau;
                tau = (h - bottom) / (v * dy_);
                if (counts(tau)) {
                    move(tau);
                    e -= tau;
                    dy_ = -dy_;
                }
                tau = (0 - top) / (v * dy_);
                if (counts(tau)) {
                    move(tau);
                    e -= tau;
                    dy_ = -dy_;
                }
            }
        }
    }
    if (contact) {
        // One step per frame with contact, however many edges were hit. The colour starts at
        // white, the first bounce turns it red, and after grey it returns to white.
        colourIndex_ = (colourIndex_ + 1) % 8;
    }
    // Spends the time left after the contacts, or the whole frame when there were none, in a
    // straight line.
    x_ += float(e) * v * dx_;
    y_ += float(e) * v * dy_;
    lastTime_ = t;
    static constexpr float kColours[8][3] = {{1, 1, 1}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0},
                                             {0, 1, 1}, {1, 1, 0}, {1, 0, 1}, {0.5f, 0.5f, 0.5f}};
    const auto& colour = kColours[colourIndex_];
    Logo().SetColor(colour[0], colour[1], colour[2], 1);
    Logo().SetPosition(x_, y_);
}

// ---- Text ----

Definition Text::MakeDefinition() {
    Definition definition = Bare(kTextGuid, "TEXT_TEST_PATTERN_title");
    auto* text = definition.add_properties();
    text->set_name_localization_key("TEXT_TEST_PATTERN_TEXT_label");
    auto* value = text->mutable_string_property();
    value->set_value("Quorvane text");
    value->set_min_chars(1);
    value->set_max_chars(1000);
    auto* font = definition.add_properties();
    font->set_name_localization_key("TEXT_TEST_PATTERN_FONT_label");
    auto* face = font->mutable_font_property()->mutable_font();
    face->set_family("Arial");
    face->set_italic(false);
    face->set_bold(false);
    return definition;
}

// Tries the named file or the family match first, then the folder's Roboto file. The result is
// null without a library or when nothing loads, and DrawPattern then keeps the font's own default
// typeface.
std::shared_ptr<const kxgfx::Typeface> Text::Resolve(IKX2DInternal* library,
                                                     const kx::data::Font& font) {
    if (library == nullptr) {
        return nullptr;
    }
    const auto manager = library->GetFontManager();
    const std::string folder = library->GetFontsFolder();
    namespace fs = std::filesystem;
    kxgfx::TypefacePtr typeface;
    const std::string& family = font.family();
    // The test is case-sensitive and finds ".ttf" anywhere in the name. Such a name skips family
    // matching, and bold and italic have no effect on it.
    if (family.size() >= 4 && family.find(".ttf") != std::string::npos) {
        // The family names a font file by its path, wherever it lies.
        if (manager) {
            typeface = manager->makeFromFile(family, 0);
        }
    } else if (manager) {
        kxgfx::FontStyle style;
        style.weight = font.bold() ? 700 : 400;
        style.slant = font.italic() ? kxgfx::FontStyle::kItalic : kxgfx::FontStyle::kUpright;
        typeface = manager->matchFamilyStyle(family, style);
        // A match without a family name counts as no match, so that the fallback below gets its
        // turn.
        if (typeface && typeface->familyName().empty()) {
            typeface.reset();
        }
    }
    if (!typeface && manager && !folder.empty()) {
        typeface = manager->makeFromFile((fs::path(folder) / "Roboto-Regular.ttf").string(), 0);
    }
    return typeface;
}

void Text::OnSettings(const Settings& settings) {
    if (const auto* text = PropertyAt(settings, 0); text && text->has_string_property()) {
        if (text->string_property().value() != text_) {
            text_ = text->string_property().value();
            MarkDirty();
        }
    }
    if (const auto* font = PropertyAt(settings, 1); font && font->has_font_property()) {
        auto typeface = Resolve(library(), font->font_property().font());
        // Compares pointers, not fonts: a newly created typeface for the same font counts as a
        // change and costs one redraw.
        if (typeface != typeface_) {
            typeface_ = std::move(typeface);
            MarkDirty();
        }
    }
    TestPatternRendererBase::OnSettings(settings);
}

void Text::RenderThumbnail(std::vector<uint8_t>* out, int32_t, int32_t) {
    // The size asked for is ignored and the image is 1920 x 1080, so a caller must not assume its
    // own width and height for the result.
    TestPatternRendererBase::RenderThumbnail(out, 1920, 1080);
}

void Text::DrawPattern(kxgfx::Canvas& target, double, int32_t) {
    kxgfx::Canvas* canvas = &target;
    const float w = Width();
    const float h = Height();
    canvas->save();
    Paint black;
    black.setAntiAlias(true);
    black.setColor(Color4f{0, 0, 0, 1});
    Paint white;
    white.setAntiAlias(true);
    white.setColor(Color4f{1, 1, 1, 1});
    static constexpr int kLadder[] = {18, 24, 30, 36, 48, 60, 72, 86, 100, 120};
    const auto sizeAt = [](int index) {
        const int count = int(std::size(kLadder));
        // Past the end of the table the sizes go on in steps of 30: index 10 gives 150 and index
        // 11 gives 180. The ladder therefore has no end of its own, and the frame's height stops
        // the loop.
        return index < count ? kLadder[index] : kLadder[count - 1] + 30 * (index - count + 1);
    };
    kxgfx::Font font;
    if (typeface_) {
        font.setTypeface(typeface_);
    }
    // The left half must be drawn first: its long lines run on past the middle, and the right
    // half's rectangle then covers them.
    for (int half = 0; half < 2; ++half) {
        const bool left = half == 0;
        canvas->drawRect(left ? Rect::MakeLTRB(0, 0, w / 2, h) : Rect::MakeLTRB(w / 2, 0, w, h),
                         left ? black : white);
        float y = 20;
        for (int index = 0; h > y; ++index) {
            const int size = sizeAt(index);
            font.setSize(float(size));
            const kxgfx::FontMetrics metrics = font.metrics();
            const float a = std::fabs(metrics.ascent);
            const float d = std::fabs(metrics.descent);
            const std::string line = std::to_string(size) + "pt " + text_;
            // A font without any height would never move y on, and the loop would not end.
            if (a == 0 && d == 0) {
                break;
            }
            if (left) {
                // y is the top of the line before this step and its baseline after it. The line is
                // drawn only if its descent still fits above the bottom edge.
                y += a;
                if (y > h - d) {
                    break;
                }
                kxgfx::DrawSimpleText(*canvas, line.data(), line.size(), 20, y, font, white);
                y += d;
            } else {
                // Here y counts up from the bottom edge, so this half's ladder starts with the
                // smallest size at the bottom. The descent is added before drawing and the ascent
                // after, the reverse of the left half.
                y += d;
                if (y > h - a) {
                    break;
                }
                const float advance = font.measureText(line.data(), line.size());
                kxgfx::DrawSimpleText(*canvas, line.data(), line.size(),
                                      std::max(w - 20 - advance, w / 2), h - y, font, black);
                y += a;
            }
        }
    }
    canvas->restore();
}

}  // namespace kx2d::renderer::test_pattern
