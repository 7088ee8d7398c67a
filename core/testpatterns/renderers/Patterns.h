#pragma once
// The pattern renderers, their shared base, the composite in front of them and the logo overlay.
// Included by the renderers' own sources and by their tests; the engine uses TestPatterns.h.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kx2d/RendererBase.h"
#include "kxgfx/Paint.h"
#include "kxgfx/Path.h"
#include "testPattern.pb.h"

namespace kxgfx {
class Canvas;
class Image;
class Typeface;
}  // namespace kxgfx

namespace kx2d {
class Image;
}

namespace kx2d::renderer::test_pattern {

using Settings = kx::data::TestPatternRenderSettings;
using Definition = kx::data::TestPatternDefinition;
using Rgba = std::array<float, 4>;
// Runs work(0 .. bands - 1) across a pool's threads and the caller; true once every band ended.
using BandRunner = std::function<bool(int32_t bands, std::function<void(int32_t band)> work)>;

// Catalogue GUIDs, upper case, in catalogue order.
inline constexpr const char* kVideoSyncGuid = "8C5454BF-F172-442E-9E75-7A4B987B4F56";
inline constexpr const char* kBlendGridGuid = "14101144-6137-4D46-AA9B-60EE5C8C7C44";
inline constexpr const char* kColorBarsGuid = "47B7533A-4561-444C-896A-952BA32F32AC";
inline constexpr const char* kFocusGuid = "89E1B5CB-AA25-44E1-B3CD-F713547AEF1C";
inline constexpr const char* kGrayscaleGuid = "280CB75A-7D02-4D2B-AD54-2696C4B2B391";
inline constexpr const char* kLinesGuid = "FAE0EA45-C99E-4351-BEF6-B6140BC7E6CB";
inline constexpr const char* kLogoBounceGuid = "E823F7A0-FAEA-43AD-9C3B-2B2C8AC7BAF0";
inline constexpr const char* kRadarGuid = "2A012A27-D42E-4A4D-B505-740E88AE40B3";
inline constexpr const char* kColorGuid = "0F80D3DC-3915-4567-8A68-8BF815215C3A";
inline constexpr const char* kTextGuid = "2E877B73-EE0F-4B0D-80E3-23804D14FF26";

// Definition builders' shared helpers.
void AddDefaultColor(kx::data::TestPatternDefinition_ColorProperty* property, float red,
                     float green, float blue, float alpha);
void AddColorPropertyWithPalette(Definition* definition, const char* foregroundKey,
                                 const char* backgroundKey);
void AddSpeedPercentProperty(Definition* definition, const char* key);

// Property readers: null unless the index exists and holds that kind.
const kx::data::TestPatternDefinition_Property* PropertyAt(const Settings& settings, int index);
// Stores the property's colour into `colour` when it is a colour property; true when it changed.
bool ReadColor(const Settings& settings, int index, Rgba* colour);
// Speed percentage into a fraction 0..1 (over 100 counts as 100, below 0 as 0); true on change.
bool ReadSpeed(const Settings& settings, int index, double* speed);

// The logo drawn over every pattern: none, the product mark or a user's picture.
class LogoOverlay {
public:
    explicit LogoOverlay(IKX2DInternal* library);
    ~LogoOverlay();

    void SetOutputSize(float width, float height);
    // True when the logo type or file changed.
    bool ApplySettings(const Settings& settings);
    // Draws on `canvas`; only reads the overlay, so bands of one frame may draw it at once.
    void Draw(kxgfx::Canvas& canvas);
    // Makes what Draw reads (a user's picture is rasterised on first use), once per frame.
    void Prepare(kxgfx::Canvas& canvas);
    void SetColor(float red, float green, float blue, float alpha);
    void SetPosition(float x, float y);
    float GetWidth() const;
    float GetHeight() const;
    float GetScale() const { return scale_; }
    int32_t GetType() const { return type_; }

    // The product mark: two closed contours in a 200 x 200 box, filled even-odd.
    static kxgfx::Path BuildProductLogoPath();

private:
    void UpdateScale();
    void DrawOnce(kxgfx::Canvas& canvas, bool shadow);
    bool BoundsEmpty() const { return !(right_ > left_ && bottom_ > top_); }

    int32_t type_ = 0;
    std::string file_;
    float left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    std::shared_ptr<const kxgfx::Image> raster_;
    std::shared_ptr<kx2d::Image> image_;
    kxgfx::Path outline_;
    kxgfx::Paint paint_;
    float x_ = 0, y_ = 0;
    bool customPosition_ = false;
    float scale_ = 1;
    float width_ = 0, height_ = 0;
    std::atomic<IKX2DInternal*> library_;
};

// The drawing contract of every pattern: logical space from the settings, letterboxed into the
// texture, the logo drawn after the pattern, redrawn only when something changed.
class TestPatternRendererBase : public RendererBase<IRenderer> {
public:
    explicit TestPatternRendererBase(IKX2DInternal* library);
    ~TestPatternRendererBase() override;

    float GetTextureWidth(uint32_t layerId) override;
    float GetTextureHeight(uint32_t layerId) override;
    // PNG bytes of one frame of that size appended to `out`.
    virtual void RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height);

    LogoOverlay& Logo() { return *logo_; }
    bool LogoChanged() const { return logoChanged_; }
    // Frames taller than kBandRows * 2 rows are drawn in bands of about kBandRows rows across
    // the runner's threads (the engine's band pool); none: one pass on the render thread.
    static constexpr int32_t kBandRows = 270;
    void SetBandRunner(BandRunner runner);

protected:
    using RendererBase<IRenderer>::OnSettings;
    bool NeedsRender(double time, int32_t frame) override;
    bool OnInitLayer(int32_t width, int32_t height, uint32_t layerId) override;
    void BeginLayer(uint32_t layerId) override;
    void Draw(double time, int32_t frame, uint32_t layerId) override;
    void OnSettings(const google::protobuf::Message& settings) final;
    // Patterns read their properties and end with this base version.
    virtual void OnSettings(const Settings& settings);
    // Once per frame, before any drawing, on the frame's canvas in the pattern's logical space:
    // whatever moves with time, and what the frame's bands share.
    virtual void PrepareFrame(kxgfx::Canvas& canvas, double time, int32_t frame) {}
    // Draws the frame in the pattern's logical space. With bands, runs once per band at the same
    // time on other threads, each canvas clipped to its rows: it must only read the pattern.
    virtual void DrawPattern(kxgfx::Canvas& canvas, double time, int32_t frame) {}

    // The canvas of layer 0's back texture; null without one.
    kxgfx::Canvas* PatternCanvas() const;
    void RenderThumbnailAt(std::vector<uint8_t>* out, int32_t width, int32_t height, double time,
                           int32_t frame);
    float Width() { return GetTextureWidth(0); }
    float Height() { return GetTextureHeight(0); }

private:
    // The pattern's logical space letterboxed into the texture, clipped to it.
    void ApplyLayout(kxgfx::Canvas& canvas);
    // Clears, lays out and draws the pattern and the logo on `canvas`.
    void DrawFrame(kxgfx::Canvas& canvas, double time, int32_t frame);
    // False when the frame cannot be drawn in bands (no runner, too few rows, no pixels).
    bool DrawInBands(double time, int32_t frame);

    std::unique_ptr<LogoOverlay> logo_;
    std::mutex runnerMutex_;
    BandRunner runner_;
    float renderWidth_ = 0, renderHeight_ = 0;
    float textureWidth_ = 0, textureHeight_ = 0;
    bool logoChanged_ = true;
};

// The renderer the engine holds: forwards to the pattern renderer of the settings' GUID and
// swaps it on the next render when another pattern arrives.
class Composite final : public IRenderer {
public:
    explicit Composite(IKX2DInternal* library);
    ~Composite() override;

    bool ExternalInit(int32_t width, int32_t height, uint32_t layerId) override;
    const Texture* ExternalRender(double time, int32_t frame, uint32_t layerId) override;
    void ExternalReleaseResources(uint32_t layerId) override;
    void SetFrameCallback(FrameCallback callback) override;
    bool CreateLayerTextures(int32_t type, void* hostContext, void* hostTexture, int32_t width,
                             int32_t height, uint32_t layerId) override;
    void RenderLayer(double time, int32_t frame, bool force, uint32_t layerId) override;
    void ReleaseLayer(uint32_t layerId) override;
    void Update(double time, int32_t frame, const FrameCallback& callback) override;
    void ApplySettings(const google::protobuf::Message& settings) override;
    std::shared_ptr<const kxgfx::Image> GetSnapshotImage(uint32_t layerId) override;
    void RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height);
    // Bands for large frames, for this pattern and every pattern it swaps to.
    void SetBandRunner(BandRunner runner);

    // For tests: the current pattern renderer and GUID.
    std::shared_ptr<TestPatternRendererBase> Pattern();
    std::string CurrentGuid();

    // The renderer of a catalogue GUID (any case); null for other text.
    static std::shared_ptr<TestPatternRendererBase> MakePattern(IKX2DInternal* library,
                                                                const std::string& guid);

private:
    std::shared_ptr<TestPatternRendererBase> Current();

    std::mutex swapMutex_;  // render-side swaps and releases, one at a time
    std::mutex mutex_;
    std::string guid_;
    std::shared_ptr<TestPatternRendererBase> pattern_;
    std::optional<Settings> pending_;
    int32_t type_ = 0;
    void* device_ = nullptr;
    void* sharedTexture_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    FrameCallback callback_;
    BandRunner runner_;
    IKX2DInternal* const library_;
};

class VideoSync final : public TestPatternRendererBase {
public:
    using TestPatternRendererBase::TestPatternRendererBase;
    ~VideoSync() override;
    static Definition MakeDefinition();

    void RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) override;

    double FrameRate() const { return frameRate_; }
    const std::vector<double>& Silence() const { return silence_; }
    const std::vector<double>& HighTone() const { return high_; }
    const std::vector<double>& LowTone() const { return low_; }
    int32_t FrameInSecond() const { return frameInSecond_; }
    static std::string Timecode(double time, double frameRate);

protected:
    bool NeedsRender(double, int32_t) override { return true; }
    bool OnInitLayer(int32_t width, int32_t height, uint32_t layerId) override;
    void OnRelease(uint32_t layerId) override;
    void OnUpdate(double time, int32_t frame, const FrameCallback& sink) override;
    void OnSettings(const Settings& settings) override;
    void PrepareFrame(kxgfx::Canvas& canvas, double time, int32_t frame) override;
    void DrawPattern(kxgfx::Canvas& canvas, double time, int32_t frame) override;

private:
    // The frame scale's picture, made again when the settings changed; the spacing of its ticks.
    float BuildScale(kxgfx::Canvas& canvas);
    // The sound at a sample counted at 48 kHz from time 0: the burst in the first frame of each
    // second, silence after it.
    double SampleAt(int64_t position) const;

    std::shared_ptr<const kxgfx::Typeface> typeface_;
    double frameRate_ = 0;
    bool showCounter_ = true;
    std::shared_ptr<const kxgfx::Image> scaleImage_;
    bool settingsChanged_ = false;
    std::atomic<int32_t> frameInSecond_{0};
    // The frame being drawn, set by PrepareFrame: its time (snapped back to the whole second
    // when the frame count wrapped), the fraction of its second and the scale's tick spacing.
    double frameTime_ = 0, frameFraction_ = 0;
    float tickSpacing_ = 0;
    std::vector<double> silence_, high_, low_;
    // Where the sound stands on the clock: the next sample to hand out, counted at 48 kHz from
    // time 0. The engine asks once per tick of its own clock, whatever the output's rate, so the
    // samples follow the time that passed rather than the number of calls.
    std::mutex soundMutex_;
    bool soundStarted_ = false;
    int64_t nextSample_ = 0;
};

class BlendGrid final : public TestPatternRendererBase {
public:
    using TestPatternRendererBase::TestPatternRendererBase;
    static Definition MakeDefinition();
    void RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) override;
    float GridSpacing() const { return gridSpacing_; }

protected:
    void OnSettings(const Settings& settings) override;
    void DrawPattern(kxgfx::Canvas& canvas, double time, int32_t frame) override;

private:
    bool drawGrid_ = true, drawCircles_ = true, drawLines_ = true, invert_ = false;
    float gridSpacing_ = 40.0f;
};

class ColorBars final : public TestPatternRendererBase {
public:
    using TestPatternRendererBase::TestPatternRendererBase;
    static Definition MakeDefinition();

protected:
    void DrawPattern(kxgfx::Canvas& canvas, double time, int32_t frame) override;
};

class Grayscale final : public TestPatternRendererBase {
public:
    using TestPatternRendererBase::TestPatternRendererBase;
    static Definition MakeDefinition();

protected:
    void DrawPattern(kxgfx::Canvas& canvas, double time, int32_t frame) override;
};

class Color final : public TestPatternRendererBase {
public:
    using TestPatternRendererBase::TestPatternRendererBase;
    static Definition MakeDefinition();
    const Rgba& Fill() const { return colour_; }

protected:
    void OnSettings(const Settings& settings) override;
    void DrawPattern(kxgfx::Canvas& canvas, double time, int32_t frame) override;

private:
    Rgba colour_{0, 0, 1, 1};
};

class Focus final : public TestPatternRendererBase {
public:
    using TestPatternRendererBase::TestPatternRendererBase;
    static Definition MakeDefinition();
    void RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) override;
    float GridSpacing() const { return gridSpacing_; }
    bool DrawsGrid() const { return drawGrid_; }

protected:
    void OnSettings(const Settings& settings) override;
    void DrawPattern(kxgfx::Canvas& canvas, double time, int32_t frame) override;

private:
    bool drawGrid_ = false;
    float gridSpacing_ = 40.0f;
};

class Lines final : public TestPatternRendererBase {
public:
    using TestPatternRendererBase::TestPatternRendererBase;
    static Definition MakeDefinition();
    void RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) override;
    double Speed() const { return speed_; }

protected:
    bool NeedsRender(double, int32_t) override { return true; }
    void OnSettings(const Settings& settings) override;
    void DrawPattern(kxgfx::Canvas& canvas, double time, int32_t frame) override;

private:
    double speed_ = 0.5;
    Rgba line_{1, 1, 0, 1};
    Rgba background_{0, 0, 0, 1};
};

class LogoBounce final : public TestPatternRendererBase {
public:
    using TestPatternRendererBase::TestPatternRendererBase;
    static Definition MakeDefinition();
    float X() const { return x_; }
    float Y() const { return y_; }
    int32_t ColorIndex() const { return colourIndex_; }

protected:
    bool NeedsRender(double, int32_t) override { return true; }
    bool OnInitLayer(int32_t width, int32_t height, uint32_t layerId) override;
    void OnSettings(const Settings& settings) override;
    void PrepareFrame(kxgfx::Canvas& canvas, double time, int32_t frame) override;
    void DrawPattern(kxgfx::Canvas& canvas, double time, int32_t frame) override;

private:
    float dx_ = 1, dy_ = 1;
    float x_ = 0, y_ = 0;
    double lastTime_ = 0;
    int32_t colourIndex_ = 0;
    double speed_ = 0.5;
};

class Radar final : public TestPatternRendererBase {
public:
    using TestPatternRendererBase::TestPatternRendererBase;
    static Definition MakeDefinition();
    void RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) override;
    int32_t GridSpacing() const { return gridSpacing_; }

protected:
    bool NeedsRender(double, int32_t) override { return true; }
    void OnSettings(const Settings& settings) override;
    void DrawPattern(kxgfx::Canvas& canvas, double time, int32_t frame) override;

private:
    Rgba radar_{1, 0.88f, 0, 1};
    Rgba background_{0, 0, 0, 1};
    bool drawGrid_ = false;
    int32_t gridSpacing_ = 40;
    double speed_ = 0.5;
};

class Text final : public TestPatternRendererBase {
public:
    using TestPatternRendererBase::TestPatternRendererBase;
    static Definition MakeDefinition();
    void RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) override;
    const std::shared_ptr<const kxgfx::Typeface>& Typeface() const { return typeface_; }

    // Family, bold and italic to a typeface: a ".ttf" family is a font file, but only one inside
    // the library's fonts folder; then a family match; then the folder's "Roboto-Regular.ttf".
    static std::shared_ptr<const kxgfx::Typeface> Resolve(IKX2DInternal* library,
                                                          const kx::data::Font& font);

protected:
    void OnSettings(const Settings& settings) override;
    void DrawPattern(kxgfx::Canvas& canvas, double time, int32_t frame) override;

private:
    std::shared_ptr<const kxgfx::Typeface> typeface_;
    std::string text_;
};

// Grid spacing clamp shared by the blend grid and focus patterns.
inline constexpr int32_t kMinGridSpacing = 10;
inline constexpr int32_t kMaxGridSpacing = 10000;

}  // namespace kx2d::renderer::test_pattern
