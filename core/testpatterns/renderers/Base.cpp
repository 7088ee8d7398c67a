// The catalogue, the renderer base, the composite and the logo overlay.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "core/testpatterns/renderers/Patterns.h"
#include "core/testpatterns/renderers/TestPatterns.h"
#include "kx2d/IKX2DInternal.h"
#include "kx2d/Image.h"
#include "kx2d/TextureWrapper.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Data.h"
#include "kxgfx/Effects.h"
#include "kxgfx/Image.h"
#include "kxgfx/Surface.h"

namespace kx2d::renderer::test_pattern {
namespace {

void SetColour(kx::data::Color* out, float r, float g, float b, float a) {
    out->set_red(r);
    out->set_green(g);
    out->set_blue(b);
    out->set_alpha(a);
}

// Changes only the letters a to z, whatever the locale; other bytes pass through. Pattern ids are
// compared in this form, so the id constants in MakePattern have to be upper case to match.
std::string UpperCase(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return out;
}

// Gives null for a message of any other type, and the callers then leave their state as it was.
const Settings* AsSettings(const google::protobuf::Message& message) {
    return dynamic_cast<const Settings*>(&message);
}

}  // namespace

// ---- Catalogue ----

void AddDefaultColor(kx::data::TestPatternDefinition_ColorProperty* property, float red,
                     float green, float blue, float alpha) {
    SetColour(property->add_default_colors(), red, green, blue, alpha);
}

// Appends two properties, foreground first and then background. The order matters because
// PropertyAt finds properties by position, not by key. The foreground starts as yellow, which is
// also the last of its five palette entries; the background starts as black, with white as the
// alternative.
void AddColorPropertyWithPalette(Definition* definition, const char* foregroundKey,
                                 const char* backgroundKey) {
    auto* fg = definition->add_properties();
    fg->set_name_localization_key(foregroundKey);
    auto* fgColour = fg->mutable_color_property();
    SetColour(fgColour->mutable_value(), 1, 1, 0, 1);
    fgColour->set_allow_alpha(false);
    AddDefaultColor(fgColour, 1, 0, 0, 1);
    AddDefaultColor(fgColour, 0, 1, 0, 1);
    AddDefaultColor(fgColour, 0, 0, 1, 1);
    AddDefaultColor(fgColour, 1, 0, 1, 1);
    AddDefaultColor(fgColour, 1, 1, 0, 1);
    auto* bg = definition->add_properties();
    bg->set_name_localization_key(backgroundKey);
    auto* bgColour = bg->mutable_color_property();
    SetColour(bgColour->mutable_value(), 0, 0, 0, 1);
    bgColour->set_allow_alpha(false);
    AddDefaultColor(bgColour, 0, 0, 0, 1);
    AddDefaultColor(bgColour, 1, 1, 1, 1);
}

// The value is stored as a percentage, and ReadSpeed turns it into a fraction: the default of 50
// is read back as 0.5. Steps of 10 from 0 to 100 give eleven slider positions.
void AddSpeedPercentProperty(Definition* definition, const char* key) {
    auto* property = definition->add_properties();
    property->set_name_localization_key(key);
    auto* speed = property->mutable_double_property();
    speed->set_value(50);
    speed->set_min(0);
    speed->set_max(100);
    speed->set_step(10);
    speed->set_units("%");
    speed->set_viewtype(kx::data::TestPatternDefinition_DoubleProperty::VIEW_TYPE_SPEED_SLIDER);
}

// Lists the same ten patterns that Composite::MakePattern can build. A new pattern has to be added
// in both places, or it would be offered without a renderer or built without being offered.
std::vector<Definition> GetTestPatternDefinitions() {
    return {VideoSync::MakeDefinition(), BlendGrid::MakeDefinition(), ColorBars::MakeDefinition(),
            Focus::MakeDefinition(),     Grayscale::MakeDefinition(), Lines::MakeDefinition(),
            LogoBounce::MakeDefinition(), Radar::MakeDefinition(),    Color::MakeDefinition(),
            Text::MakeDefinition()};
}

// Returns a pointer into the settings, valid only while they live unchanged, or null when the
// index is out of range, as happens when a state carries fewer properties than the pattern
// expects.
const kx::data::TestPatternDefinition_Property* PropertyAt(const Settings& settings, int index) {
    const auto& properties = settings.pattern().properties();
    return index >= 0 && index < properties.size() ? &properties.Get(index) : nullptr;
}

// Returns true only when the colour changed. A missing property, one of another kind and an equal
// value all give false and leave *colour alone, so the caller's default survives incomplete
// settings.
bool ReadColor(const Settings& settings, int index, Rgba* colour) {
    const auto* property = PropertyAt(settings, index);
    if (property == nullptr || !property->has_color_property()) {
        return false;
    }
    const kx::data::Color& value = property->color_property().value();
    const Rgba read{value.red(), value.green(), value.blue(), value.alpha()};
    if (read == *colour) {
        return false;
    }
    *colour = read;
    return true;
}

bool ReadSpeed(const Settings& settings, int index, double* speed) {
    const auto* property = PropertyAt(settings, index);
    if (property == nullptr || !property->has_double_property()) {
        return false;
    }
    const double v = property->double_property().value();
    // Clamps to the range 0 to 1: 130 becomes 1.0, 50 becomes 0.5 and -5 becomes 0. As in
    // ReadColor, the result reports a change, here with a small tolerance for rounding.
    const double read = v > 100 ? 1.0 : std::max(v, 0.0) / 100.0;
    if (std::fabs(read - *speed) <= 1e-9) {
        return false;
    }
    *speed = read;
    return true;
}

// ---- Logo overlay ----

LogoOverlay::LogoOverlay(IKX2DInternal* library) : library_(library) {}
LogoOverlay::~LogoOverlay() = default;

kxgfx::Path LogoOverlay::BuildProductLogoPath() {
    // A rounded square ring holding a four-pointed star: two contours, the inner one a hole.
    kxgfx::Path path;
    path.setFillType(kxgfx::PathFillType::EvenOdd);
    // The control-point distance that makes a cubic curve follow a quarter circle closely; for the
    // corner radius of 40 it is about 22.1.
    const float k = 0.5523f * 40.0f;
    path.moveTo(40, 0);
    path.lineTo(160, 0);
    path.cubicTo(160 + k, 0, 200, 40 - k, 200, 40);
    path.lineTo(200, 160);
    path.cubicTo(200, 160 + k, 160 + k, 200, 160, 200);
    path.lineTo(40, 200);
    path.cubicTo(40 - k, 200, 0, 160 + k, 0, 160);
    path.lineTo(0, 40);
    path.cubicTo(0, 40 - k, 40 - k, 0, 40, 0);
    path.close();
    path.moveTo(100, 30);
    path.cubicTo(108, 80, 120, 92, 170, 100);
    path.cubicTo(120, 108, 108, 120, 100, 170);
    path.cubicTo(92, 120, 80, 108, 30, 100);
    path.cubicTo(80, 92, 92, 80, 100, 30);
    path.close();
    return path;
}

void LogoOverlay::SetOutputSize(float width, float height) {
    width_ = width;
    height_ = height;
    UpdateScale();
}

// Fits the logo into a quarter of the output's width and height, keeping its shape. The built-in
// logo is 200 by 200, so at 1920 by 1080 the choice is between 480 / 200 = 2.4 and 270 / 200 =
// 1.35, and 1.35 wins. Empty bounds would divide by zero, hence the early return with scale 1.
void LogoOverlay::UpdateScale() {
    if (BoundsEmpty()) {
        scale_ = 1;
        return;
    }
    scale_ = std::min(0.25f * width_ / (right_ - left_), 0.25f * height_ / (bottom_ - top_));
    // An image made of pixels is never enlarged: at 1920 by 1080 a 100 by 50 bitmap would get 4.8
    // and is held at 1. Vector images and the built-in path, which has no image_, may grow.
    if (image_ && !image_->IsVector()) {
        scale_ = std::min(scale_, 1.0f);
    }
}

bool LogoOverlay::ApplySettings(const Settings& settings) {
    bool changed = false;
    if (settings.logo_type() != type_) {
        type_ = settings.logo_type();
        changed = true;
    }
    if (settings.logo_file() != file_) {
        file_ = settings.logo_file();
        changed = true;
    }
    if (changed) {
        // Clears what belonged to the former logo first, so that a type without a branch below
        // ends with empty bounds and Draw skips it.
        raster_.reset();
        image_.reset();
        left_ = top_ = right_ = bottom_ = 0;
    }
    if (type_ == kx::data::LOGO_TYPE_USER) {
        // Loaded afresh each time; a raster made earlier is dropped so bounds and scale agree.
        image_ = file_.empty() ? nullptr : kx2d::Image::Create(file_, library_.load());
        raster_.reset();
        if (image_) {
            const kxgfx::Rect bounds = image_->GetBounds();
            left_ = bounds.left;
            top_ = bounds.top;
            right_ = bounds.right;
            bottom_ = bounds.bottom;
        } else {
            left_ = top_ = right_ = bottom_ = 0;
        }
    } else if (type_ == kx::data::LOGO_TYPE_QUORVANE) {
        file_.clear();
        outline_ = BuildProductLogoPath();
        const kxgfx::Rect bounds = outline_.computeTightBounds();
        left_ = bounds.left;
        top_ = bounds.top;
        right_ = bounds.right;
        bottom_ = bounds.bottom;
        paint_ = kxgfx::Paint();
        paint_.setAntiAlias(true);
        paint_.setARGB(230, 222, 220, 220);
    }
    UpdateScale();
    return changed;
}

void LogoOverlay::SetColor(float red, float green, float blue, float alpha) {
    paint_.setColor(kxgfx::Color4f{red, green, blue, alpha});
}

void LogoOverlay::SetPosition(float x, float y) {
    customPosition_ = true;
    x_ = x;
    y_ = y;
}

// The size as drawn, in output units: the built-in logo at scale 1.35 is 270 wide.
float LogoOverlay::GetWidth() const {
    return (right_ - left_) * scale_;
}
float LogoOverlay::GetHeight() const {
    return (bottom_ - top_) * scale_;
}

// Makes the raster of a user's image before anything is drawn. It changes bounds and scale, which
// the bands later read from several threads at once, so it must run before them and not from Draw.
void LogoOverlay::Prepare(kxgfx::Canvas& canvas) {
    if (type_ == kx::data::LOGO_TYPE_NONE) {
        return;
    }
    if (!raster_ && image_) {
        raster_ = image_->MakeImage(&canvas, scale_, nullptr);
        if (raster_) {
            left_ = top_ = 0;
            right_ = float(raster_->width());
            bottom_ = float(raster_->height());
            // The bounds now describe the raster. For a vector image the scale already went into
            // making it, so applying it again when drawing would scale the logo twice.
            if (image_->IsVector()) {
                scale_ = 1;
            }
        }
    }
}

void LogoOverlay::Draw(kxgfx::Canvas& canvas) {
    if (type_ == kx::data::LOGO_TYPE_NONE) {
        return;
    }
    if (BoundsEmpty()) {
        return;
    }
    canvas.save();
    // Either way this is the logo's centre, not its corner: the transforms below move the middle
    // of the bounds to the origin, scale there and then shift to this point.
    const float cx = customPosition_ ? x_ : width_ / 2;
    const float cy = customPosition_ ? y_ : height_ / 2;
    canvas.translate(cx, cy);
    canvas.scale(scale_, scale_);
    canvas.translate(-(left_ + right_) / 2, -(top_ + bottom_) / 2);
    if (!customPosition_) {
        canvas.save();
        // The canvas is already scaled, so the offset is divided by the scale to stay 3 output
        // units: at 1.35 it is about 2.22 logo units. Only a centred logo gets the shadow.
        canvas.translate(3 / scale_, 3 / scale_);
        DrawOnce(canvas, true);
        canvas.restore();
    }
    DrawOnce(canvas, false);
    canvas.restore();
}

// Works on a copy of paint_, since bands call this at the same time and a shadow must not leave
// its colour or filters behind for the logo itself.
void LogoOverlay::DrawOnce(kxgfx::Canvas& canvas, bool shadow) {
    kxgfx::Paint paint = paint_;
    if (shadow) {
        paint.setColor(kxgfx::Color4f{0, 0, 0, 1});
        paint.setAlphaf(0.49803925f);
        // SrcIn keeps the coverage of what is drawn and replaces its colour with black, so an
        // image of many colours still casts a plain dark shadow. The alpha is set after the colour
        // because setColor would reset it to 1.
        paint.setColorFilter(
            kxgfx::ColorFilter::MakeBlend(kxgfx::Color4f{0, 0, 0, 1}, kxgfx::BlendMode::SrcIn));
        if (raster_) {
            paint.setImageFilter(kxgfx::ImageFilter::MakeBlur(3.4f, 3.4f));
        } else {
            paint.setMaskFilter(kxgfx::MaskFilter::MakeBlur(kxgfx::BlurStyle::Normal, 3.4f, false));
        }
    }
    if (raster_) {
        auto image = std::const_pointer_cast<kxgfx::Image>(raster_);
        // The image itself is drawn without a paint, so SetColor affects the built-in path but not
        // a user's picture.
        canvas.drawImage(image, 0, 0, kxgfx::SamplingOptions(), shadow ? &paint : nullptr);
    } else {
        canvas.drawPath(BuildProductLogoPath(), paint);
    }
}

// ---- Renderer base ----

TestPatternRendererBase::TestPatternRendererBase(IKX2DInternal* library)
    : RendererBase<IRenderer>(library), logo_(std::make_unique<LogoOverlay>(library)) {
    MarkDirty();
}

TestPatternRendererBase::~TestPatternRendererBase() = default;

float TestPatternRendererBase::GetTextureWidth(uint32_t) {
    // The render size counts only when both sides are set; one side alone falls back to the
    // texture size for both, so width and height come from the same source.
    return renderWidth_ != 0 && renderHeight_ != 0 ? renderWidth_ : textureWidth_;
}

float TestPatternRendererBase::GetTextureHeight(uint32_t) {
    return renderWidth_ != 0 && renderHeight_ != 0 ? renderHeight_ : textureHeight_;
}

// OnSettings records a new logo in logoChanged_ without calling MarkDirty, so the flag is tested
// here too; Draw clears it once the logo is on the frame.
bool TestPatternRendererBase::NeedsRender(double time, int32_t frame) {
    return RendererBase<IRenderer>::NeedsRender(time, frame) || logoChanged_;
}

bool TestPatternRendererBase::OnInitLayer(int32_t width, int32_t height, uint32_t) {
    textureWidth_ = float(width);
    textureHeight_ = float(height);
    logoChanged_ = false;
    logo_->SetOutputSize(Width(), Height());
    return true;
}

kxgfx::Canvas* TestPatternRendererBase::PatternCanvas() const {
    TextureWrapper* texture = GetCurrentTexture(0);
    return texture && texture->surface() ? texture->surface()->canvas() : nullptr;
}

void TestPatternRendererBase::BeginLayer(uint32_t) {
    // Clearing and layout happen in Draw, on the frame's canvas or on each band's.
}

// Centres the pattern in the texture at one scale for both axes. A 1920 by 1080 pattern in a 960
// by 720 texture gets min(720 / 1080, 960 / 1920) = 0.5, so it covers 960 by 540 with 90 free rows
// above and below. The clip keeps drawing out of those rows.
void TestPatternRendererBase::ApplyLayout(kxgfx::Canvas& canvas) {
    const float w = Width();
    const float h = Height();
    if (w <= 0 || h <= 0) {
        return;
    }
    canvas.translate(textureWidth_ / 2, textureHeight_ / 2);
    const float s = std::min(textureHeight_ / h, textureWidth_ / w);
    canvas.scale(s, s);
    canvas.translate(-w / 2, -h / 2);
    canvas.clipRect(kxgfx::Rect::MakeWH(w, h));
}

void TestPatternRendererBase::DrawFrame(kxgfx::Canvas& canvas, double time, int32_t frame) {
    // Clears before the layout's clip is set, so the free rows around the pattern become
    // transparent as well. A band's own row clip is already in place and limits the clearing to
    // that band.
    canvas.clear(kxgfx::Color4f{0, 0, 0, 0});
    canvas.save();
    ApplyLayout(canvas);
    DrawPattern(canvas, time, frame);
    logo_->Draw(canvas);
    canvas.restore();
}

void TestPatternRendererBase::SetBandRunner(BandRunner runner) {
    std::lock_guard lock(runnerMutex_);
    runner_ = std::move(runner);
}

// Returns false without drawing when there is no runner, the frame has too few rows to be worth
// splitting or its pixels can't be reached in memory; Draw then paints the frame in one piece.
bool TestPatternRendererBase::DrawInBands(double time, int32_t frame) {
    BandRunner runner;
    {
        std::lock_guard lock(runnerMutex_);
        // Copied so that the runner is called without the lock; SetBandRunner can replace it
        // meanwhile, and this frame finishes with the old one.
        runner = runner_;
    }
    TextureWrapper* texture = GetCurrentTexture(0);
    const int32_t rows = int32_t(textureHeight_);
    kxgfx::Pixmap pixels;
    if (!runner || rows < 2 * kBandRows || texture == nullptr || !texture->surface() ||
        !texture->surface()->peekPixels(&pixels)) {
        return false;
    }
    // Both divisions round up, so the bands cover every row. Were kBandRows 64, 1080 rows would
    // give 17 bands of 64 rows, the last one running from 1024 to 1080.
    const int32_t bands = (rows + kBandRows - 1) / kBandRows;
    const int32_t perBand = (rows + bands - 1) / bands;
    // Every band draws the whole pattern through a canvas of its own over the frame's pixels,
    // clipped to its rows: the bands write disjoint rows and read only the pattern. This call
    // returns only once every band ended (a band a worker took is work in flight: it is waited
    // for, never abandoned), so nothing here outlives the frame.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        int32_t left = 0;
    };
    // Held by shared pointer because each copy of the work function keeps it alive, even one a
    // worker still owns after this call returned.
    auto shared = std::make_shared<Shared>();
    shared->left = bands;
    const kxgfx::ImageInfo info = pixels.info();
    void* base = pixels.writableAddr();
    const size_t rowBytes = pixels.rowBytes();
    auto work = [this, shared, info, base, rowBytes, perBand, rows, time, frame](int32_t band) {
        // Counts the band as done on every way out, the early returns included. It is declared
        // first and so destroyed last: the band's surface is gone before the waiting thread can go
        // on.
        struct Count {
            Shared& shared;
            ~Count() {
                std::lock_guard lock(shared.mutex);
                if (--shared.left == 0) {
                    shared.done.notify_all();
                }
            }
        } count{*shared};
        // Band 2 of 64 rows covers rows 128 to 191; min cuts the last band at the frame's end.
        const int32_t top = band * perBand;
        const int32_t bottom = std::min(rows, top + perBand);
        if (top >= bottom) {
            return;
        }
        kxgfx::SurfacePtr surface = kxgfx::Surface::WrapPixels(info, base, rowBytes);
        if (!surface) {
            return;
        }
        kxgfx::Canvas& canvas = *surface->canvas();
        canvas.clipRect(kxgfx::Rect::MakeLTRB(0, float(top), float(info.width()), float(bottom)),
                        false);
        DrawFrame(canvas, time, frame);
    };
    const bool ended = runner(bands, work);
    // A runner may answer false while workers are still drawing, but it must see to it that each
    // band is run, because this wait ends only when the count reaches 0.
    if (!ended) {
        std::unique_lock lock(shared->mutex);
        shared->done.wait(lock, [&] { return shared->left == 0; });
    }
    return true;
}

// Runs in two phases. PrepareFrame and the logo's Prepare may change state and run once on this
// thread; after that DrawFrame runs for the whole frame or at the same time in several bands, so
// DrawPattern must not modify the renderer.
void TestPatternRendererBase::Draw(double time, int32_t frame, uint32_t) {
    kxgfx::Canvas* canvas = PatternCanvas();
    if (canvas == nullptr) {
        return;
    }
    canvas->save();
    ApplyLayout(*canvas);
    PrepareFrame(*canvas, time, frame);
    logo_->Prepare(*canvas);
    // Undoes the layout, since DrawFrame applies it again on the same canvas when bands are not
    // used; otherwise the pattern would be scaled twice.
    canvas->restore();
    if (!DrawInBands(time, frame)) {
        DrawFrame(*canvas, time, frame);
    }
    logoChanged_ = false;
}

void TestPatternRendererBase::OnSettings(const google::protobuf::Message& settings) {
    if (const Settings* typed = AsSettings(settings)) {
        OnSettings(*typed);
    }
}

void TestPatternRendererBase::OnSettings(const Settings& settings) {
    if (logo_->ApplySettings(settings)) {
        logoChanged_ = true;
    }
    if (std::fabs(float(settings.render_width()) - renderWidth_) > 1e-6f) {
        renderWidth_ = float(settings.render_width());
        MarkDirty();
    }
    if (std::fabs(float(settings.render_height()) - renderHeight_) > 1e-6f) {
        renderHeight_ = float(settings.render_height());
        MarkDirty();
    }
    // Comes last because the logo's scale depends on both its new bounds and the render size just
    // stored.
    logo_->SetOutputSize(Width(), Height());
}

// Appends PNG bytes to *out without clearing it; when the textures or the image can't be made,
// nothing is added. It sets up and releases layer 0 itself, so it should not run on a renderer
// whose layer 0 is still wanted.
void TestPatternRendererBase::RenderThumbnailAt(std::vector<uint8_t>* out, int32_t width,
                                                int32_t height, double time, int32_t frame) {
    if (!CreateLayerTextures(0, nullptr, nullptr, width, height, 0)) {
        return;
    }
    RenderLayer(time, frame, true, 0);
    if (auto image = GetSnapshotImage(0)) {
        if (auto png = image->encodePng()) {
            const auto* bytes = static_cast<const uint8_t*>(png->data());
            out->insert(out->end(), bytes, bytes + png->size());
        }
    }
    ReleaseLayer(0);
}

void TestPatternRendererBase::RenderThumbnail(std::vector<uint8_t>* out, int32_t width,
                                              int32_t height) {
    RenderThumbnailAt(out, width, height, 0.0, 0);
}

// ---- Composite ----

Composite::Composite(IKX2DInternal* library) : library_(library) {}

Composite::~Composite() {
    if (pattern_) {
        pattern_->ReleaseLayer(0);
    }
}

// Matches the id without regard to letter case and returns null for one it doesn't know, which
// leaves the composite without a pattern.
std::shared_ptr<TestPatternRendererBase> Composite::MakePattern(IKX2DInternal* library,
                                                                const std::string& guid) {
    const std::string upper = UpperCase(guid);
    if (upper == kVideoSyncGuid) return std::make_shared<VideoSync>(library);
    if (upper == kBlendGridGuid) return std::make_shared<BlendGrid>(library);
    if (upper == kColorBarsGuid) return std::make_shared<ColorBars>(library);
    if (upper == kFocusGuid) return std::make_shared<Focus>(library);
    if (upper == kGrayscaleGuid) return std::make_shared<Grayscale>(library);
    if (upper == kLinesGuid) return std::make_shared<Lines>(library);
    if (upper == kLogoBounceGuid) return std::make_shared<LogoBounce>(library);
    if (upper == kRadarGuid) return std::make_shared<Radar>(library);
    if (upper == kColorGuid) return std::make_shared<Color>(library);
    if (upper == kTextGuid) return std::make_shared<Text>(library);
    return nullptr;
}

// Hands out a shared pointer, so a renderer stays alive for the caller even if a swap replaces it
// in the meantime. The lock covers only the copy, not the call that follows.
std::shared_ptr<TestPatternRendererBase> Composite::Current() {
    std::lock_guard lock(mutex_);
    return pattern_;
}

std::shared_ptr<TestPatternRendererBase> Composite::Pattern() {
    return Current();
}

std::string Composite::CurrentGuid() {
    std::lock_guard lock(mutex_);
    return guid_;
}

// Takes one of three ways: settings for the current pattern go straight to it, those for another
// pattern wait for the next render, and without a pattern a renderer is made at once.
void Composite::ApplySettings(const google::protobuf::Message& message) {
    const Settings* settings = AsSettings(message);
    if (settings == nullptr) {
        return;
    }
    const std::string guid = UpperCase(settings->pattern().uuid().string());
    std::shared_ptr<TestPatternRendererBase> target;
    {
        std::lock_guard lock(mutex_);
        // The id alone is not enough, because guid_ keeps its value after a release has taken the
        // pattern away.
        if (pattern_ && guid == guid_) {
            target = pattern_;
            pending_.reset();  // a later change back to this pattern cancels the waiting one
        } else if (pattern_) {
            // Only the latest request is kept: going from A to B and then to C before a render
            // swaps straight to C, and B is never built.
            pending_ = *settings;
            return;
        } else {
            guid_ = guid;
            pattern_ = MakePattern(library_, guid);
            if (pattern_) {
                pattern_->SetBandRunner(runner_);
            }
            target = pattern_;
        }
    }
    // Applied after the lock is let go, so that the mutex is not held while the renderer works.
    if (target) {
        target->ApplySettings(*settings);
    }
}

bool Composite::ExternalInit(int32_t width, int32_t height, uint32_t layerId) {
    std::shared_ptr<TestPatternRendererBase> pattern;
    {
        std::lock_guard lock(mutex_);
        // The size is kept even without a pattern, because a later swap in ExternalRender
        // initialises the new renderer with it.
        width_ = width;
        height_ = height;
        pattern = pattern_;
    }
    return pattern ? pattern->ExternalInit(width, height, layerId) : false;
}

const Texture* Composite::ExternalRender(double time, int32_t frame, uint32_t layerId) {
    // Declared before the lock: when the host replaced its callback or band runner meanwhile,
    // these copies are the last, and their captures go after the lock is let go.
    FrameCallback callback;
    BandRunner runner;
    // Swaps run on the render side only; the mutex is never held while a renderer waits for its
    // render thread, and ApplySettings meanwhile only queues settings for the next render.
    std::lock_guard swap(swapMutex_);
    std::shared_ptr<TestPatternRendererBase> pattern;
    std::optional<Settings> settings;
    int32_t width = 0, height = 0;
    {
        std::lock_guard lock(mutex_);
        if (!pattern_) {
            return nullptr;
        }
        pattern = pattern_;
        // Takes the waiting settings and empties the slot in one step under the lock, so each
        // request is carried out once and one arriving during the swap waits for the next frame.
        settings = std::exchange(pending_, std::nullopt);
        width = width_;
        height = height_;
        callback = callback_;
        runner = runner_;
    }
    if (settings) {
        // The old renderer gives up its resources before the new one is initialised for the same
        // layer id.
        pattern->ExternalReleaseResources(layerId);
        const std::string guid = UpperCase(settings->pattern().uuid().string());
        auto made = MakePattern(library_, guid);
        if (made) {
            made->SetBandRunner(std::move(runner));
            made->ApplySettings(*settings);
            if (made->ExternalInit(width, height, layerId)) {
                // Set only once initialisation succeeded, so a renderer that is about to be
                // dropped never receives the host's callback.
                made->SetFrameCallback(callback);
            } else {
                made->ExternalReleaseResources(layerId);
                made.reset();
            }
        }
        {
            // The result is published even when it is null: an unknown id or a failed
            // initialisation leaves no pattern, and renders return null until ApplySettings builds
            // another.
            std::lock_guard lock(mutex_);
            guid_ = guid;
            pattern_ = made;
        }
        pattern = std::move(made);
        if (!pattern) {
            return nullptr;
        }
    }
    // The sound is asked for here, on the engine's thread, so that it reaches the mixer before
    // the engine mixes this frame: the ask that follows the queued draw comes later, or never
    // when the render thread is still busy with the frame before.
    if (callback) {
        pattern->Update(time, frame, callback);
    }
    return pattern->ExternalRender(time, frame, layerId);
}

// Also takes the pattern away from the composite, so later renders return null until new settings
// create one. swapMutex_ makes this wait for a render in progress.
void Composite::ExternalReleaseResources(uint32_t layerId) {
    std::lock_guard swap(swapMutex_);
    std::shared_ptr<TestPatternRendererBase> pattern;
    {
        std::lock_guard lock(mutex_);
        pattern = std::move(pattern_);
    }
    if (pattern) {
        pattern->ExternalReleaseResources(layerId);
    }
}

// Stored for renderers made later and also passed to the current one, so a change of pattern does
// not lose the runner.
void Composite::SetBandRunner(BandRunner runner) {
    std::shared_ptr<TestPatternRendererBase> pattern;
    {
        std::lock_guard lock(mutex_);
        runner_ = runner;
        pattern = pattern_;
    }
    if (pattern) {
        pattern->SetBandRunner(std::move(runner));
    }
}

void Composite::SetFrameCallback(FrameCallback callback) {
    std::shared_ptr<TestPatternRendererBase> pattern;
    FrameCallback previous;
    {
        std::lock_guard lock(mutex_);
        // The former callback is moved to a variable outside the locked block, so whatever it
        // captured is destroyed after mutex_ is released and may itself call into the composite.
        previous = std::exchange(callback_, callback);
        pattern = pattern_;
    }
    if (pattern) {
        pattern->SetFrameCallback(std::move(callback));
    }
}

bool Composite::CreateLayerTextures(int32_t type, void* hostContext, void* hostTexture,
                                    int32_t width, int32_t height, uint32_t layerId) {
    std::shared_ptr<TestPatternRendererBase> pattern;
    {
        std::lock_guard lock(mutex_);
        // Remembers how the host set up the layer, because RenderLayer must create the same
        // textures for a new pattern when it swaps. The values are kept even when there is no
        // pattern and the answer is false.
        type_ = type;
        device_ = hostContext;
        sharedTexture_ = hostTexture;
        width_ = width;
        height_ = height;
        pattern = pattern_;
    }
    return pattern ? pattern->CreateLayerTextures(type, hostContext, hostTexture, width, height,
                                                  layerId)
                   : false;
}

// Swaps as ExternalRender does, but with layer textures in place of external resources. swapMutex_
// is held through the render, so a release can't take the layer away in the middle of a frame.
void Composite::RenderLayer(double time, int32_t frame, bool force, uint32_t layerId) {
    std::lock_guard swap(swapMutex_);
    std::shared_ptr<TestPatternRendererBase> pattern;
    std::optional<Settings> settings;
    int32_t type = 0, width = 0, height = 0;
    void* device = nullptr;
    void* shared = nullptr;
    BandRunner runner;
    {
        std::lock_guard lock(mutex_);
        if (!pattern_) {
            return;
        }
        pattern = pattern_;
        settings = std::exchange(pending_, std::nullopt);
        type = type_;
        device = device_;
        shared = sharedTexture_;
        width = width_;
        height = height_;
        runner = runner_;
    }
    if (settings) {
        pattern->ReleaseLayer(layerId);
        const std::string guid = UpperCase(settings->pattern().uuid().string());
        auto made = MakePattern(library_, guid);
        if (made) {
            made->SetBandRunner(std::move(runner));
            made->ApplySettings(*settings);
            // A renderer without textures is released and dropped, and the null stored below makes
            // this and later calls return without drawing.
            if (!made->CreateLayerTextures(type, device, shared, width, height, layerId)) {
                made->ReleaseLayer(layerId);
                made.reset();
            }
        }
        {
            std::lock_guard lock(mutex_);
            guid_ = guid;
            pattern_ = made;
        }
        pattern = std::move(made);
        if (!pattern) {
            return;
        }
    }
    pattern->RenderLayer(time, frame, force, layerId);
}

// Leaves the composite without a pattern, after which RenderLayer does nothing and
// GetSnapshotImage returns null. A new start needs ApplySettings first and then
// CreateLayerTextures.
void Composite::ReleaseLayer(uint32_t layerId) {
    std::lock_guard swap(swapMutex_);
    std::shared_ptr<TestPatternRendererBase> pattern;
    {
        std::lock_guard lock(mutex_);
        pattern = std::move(pattern_);
    }
    if (pattern) {
        pattern->ReleaseLayer(layerId);
    }
}

void Composite::Update(double time, int32_t frame, const FrameCallback& callback) {
    if (auto pattern = Current()) {
        pattern->Update(time, frame, callback);
    }
}

std::shared_ptr<const kxgfx::Image> Composite::GetSnapshotImage(uint32_t layerId) {
    auto pattern = Current();
    return pattern ? pattern->GetSnapshotImage(layerId) : nullptr;
}

// Calls the current pattern directly and not through RenderLayer, so settings waiting for a swap
// don't show in the thumbnail yet.
void Composite::RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) {
    if (auto pattern = Current()) {
        pattern->RenderThumbnail(out, width, height);
    }
}

// ---- Engine entry points ----

void SetTestPatternBandRunner(IRenderer* composite,
                              std::function<bool(int32_t, std::function<void(int32_t)>)> runner) {
    // A null pointer or a renderer of another kind fails the cast, and the runner is then ignored.
    if (auto* typed = dynamic_cast<Composite*>(composite)) {
        typed->SetBandRunner(std::move(runner));
    }
}

// Fills the table through which the engine reaches the patterns: the catalogue, a factory for
// empty composites and a PNG encoder. A new composite has no pattern, so ApplySettings has to come
// before any drawing.
kx2d::TestPatternFunctions LibraryFunctions() {
    kx2d::TestPatternFunctions functions;
    functions.catalogue = &GetTestPatternDefinitions;
    functions.makeComposite = [](IKX2DInternal* library) -> std::unique_ptr<IRenderer> {
        return std::make_unique<Composite>(library);
    };
    functions.encode = [](IRenderer& composite, int32_t width, int32_t height) {
        std::vector<uint8_t> png;
        auto* typed = dynamic_cast<Composite*>(&composite);
        // On a wrong type, a size below 1 or a composite without a pattern the vector stays empty,
        // which is how a caller recognises failure.
        if (typed != nullptr && width > 0 && height > 0) {
            typed->RenderThumbnail(&png, width, height);
        }
        return png;
    };
    return functions;
}

}  // namespace kx2d::renderer::test_pattern
