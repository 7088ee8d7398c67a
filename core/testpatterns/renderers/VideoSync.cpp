// The audio and video sync pattern: a flash and a tone burst once a second against a scale
// graduated in frames and milliseconds.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/testpatterns/renderers/Patterns.h"
#include "core/testpatterns/renderers/TestPatterns.h"
#include "kx2d/IKX2DInternal.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Image.h"
#include "kxgfx/Surface.h"
#include "kxgfx/text/Font.h"
#include "kxgfx/text/FontMgr.h"
#include "kxgfx/text/TextDraw.h"

namespace kx2d::renderer::test_pattern {
namespace {

using kxgfx::Paint;
using kxgfx::Rect;

// Keeps picture and sound on one time scale: a flash and a tone burst at the start of each second,
// shown against a scale of frames and milliseconds. OnSettings picks the frame rate and computes
// the burst samples, and OnUpdate hands out the sound for the time since the previous ask. On the
// picture side, PrepareFrame fixes the time of the frame and refreshes the cached scale image; it
// has to run before DrawPattern, which just reads what it left. Both sides use the same rule for
// the accent on every fifth second.
constexpr double kSampleRate = 48000.0;
constexpr int64_t kSecond = 48000;  // samples
constexpr double kMinFrameRate = 1.0;
constexpr double kMaxFrameRate = 1000.0;
constexpr double kPi = 3.14159265358979323846;

Paint Filled(kxgfx::Color colour) {
    Paint paint;
    paint.setAntiAlias(true);
    paint.setColor(colour);
    return paint;
}

void Centred(kxgfx::Canvas& canvas, const std::string& text, float x, float baseline,
             const kxgfx::Font& font, const Paint& paint) {
    // The start is moved left by half the measured width, so x is the middle of the text while
    // baseline stays a true baseline.
    const float width = font.measureText(text.data(), text.size());
    kxgfx::DrawSimpleText(canvas, text.data(), text.size(), x - width / 2, baseline, font, paint);
}

// "+5": built in a buffer, since GCC's -Wrestrict misreads a literal prefixed onto a string.
std::string Positive(int64_t v) {
    // The widest 64-bit value takes 20 characters, so the sign and the terminator fit. The plus is
    // added whatever the value, so callers pass numbers that are not negative.
    char text[24];
    std::snprintf(text, sizeof text, "+%lld", static_cast<long long>(v));
    return text;
}

// Halves go away from zero on both sides, 2.5 to 3 and -2.5 to -3, so frame offsets left and right
// of the scale's zero round alike.
double RoundHalfAway(double v) {
    return std::round(v);
}

}  // namespace

VideoSync::~VideoSync() = default;

Definition VideoSync::MakeDefinition() {
    Definition definition;
    definition.mutable_uuid()->set_string(kVideoSyncGuid);
    definition.set_name_localization_key("AUDIO_VIDEO_SYNC_TEST_PATTERN_title");
    definition.set_show_delay_settings(true);
    definition.set_is_default(false);
    return definition;
}

bool VideoSync::OnInitLayer(int32_t width, int32_t height, uint32_t layerId) {
    IKX2DInternal* lib = library();
    const auto manager = lib ? lib->GetFontManager() : nullptr;
    // The old typeface is dropped first, so a failed start leaves none behind. Without a font the
    // layer is refused before the base class sets anything up, because the scale and the timecode
    // are both text.
    typeface_.reset();
    if (manager) {
        const std::filesystem::path file =
            std::filesystem::path(lib->GetFontsFolder()) / "Roboto-Regular.ttf";
        typeface_ = manager->makeFromFile(file.string(), 0);
    }
    if (!typeface_) {
        return false;
    }
    return TestPatternRendererBase::OnInitLayer(width, height, layerId);
}

void VideoSync::OnRelease(uint32_t) {
    // BuildScale makes the image anew when it finds none, so it can be dropped here without
    // touching settingsChanged_.
    scaleImage_.reset();
}

void VideoSync::OnSettings(const Settings& settings) {
    double rate = 0;
    bool first = true;
    for (const auto& output : settings.outputs()) {
        // The slowest output decides: with 60 and 50 the pattern runs at 50. The first flag lets
        // the first rate through, which could not get below the initial 0 by comparison.
        if (first || output.frame_rate() < rate) {
            rate = output.frame_rate();
            first = false;
        }
    }
    // Not-a-number, negative and unusable rates from a host are treated like a missing rate:
    // below 1 Hz a burst would outlast its second (and a tiny rate asks for gigabytes of
    // samples); above 1000 Hz the scale would draw a tick per frame by the million, and its
    // frame count overflow.
    frameRate_ = (first || !(rate >= kMinFrameRate && rate <= kMaxFrameRate)) ? 60.0 : rate;
    settingsChanged_ = true;
    // A burst lasts one frame, rounded up to whole samples: 800 at 60 Hz and 801 at 59.94 Hz.
    // SampleAt takes this length from silence_, so silence_ is sized even when audio is on.
    const size_t n = size_t(std::ceil(kSampleRate / frameRate_));
    silence_.assign(n, 0.0);
    if (settings.enable_audio()) {
        high_.resize(n);
        low_.resize(n);
        // A fifth of the burst fades in and a fifth fades out, which avoids a click at either end.
        // With 800 samples, k climbs from -160 to 0 over the first 160, stays 0 up to sample 640
        // and then rises to 159.
        const int64_t f = int64_t(n) / 5;
        for (size_t i = 0; i < n; ++i) {
            int64_t k = 0;
            if (int64_t(i) <= f) {
                k = int64_t(i) - f;
            } else {
                k = std::max<int64_t>(int64_t(i) - (int64_t(n) - f), 0);
                if (k < 1) {
                    k = 0;
                }
            }
            // A raised cosine that is 0 at k = -f and peaks at 0.5 for k = 0, so the tone stays at
            // half of full scale.
            const double envelope =
                f > 0 ? (std::cos(kPi * double(k) / double(f)) + 1) * 0.25 : 0.5;
            high_[i] = std::sin(double(i) * 2 * kPi * 880 / kSampleRate) * envelope;
            low_[i] = std::sin(double(i) * 2 * kPi * 440 / kSampleRate) * envelope;
        }
    } else {
        high_ = silence_;
        low_ = silence_;
    }
    TestPatternRendererBase::OnSettings(settings);
}

void VideoSync::OnUpdate(double time, int32_t, const FrameCallback& sink) {
    // The engine may ask before it has somewhere to send the samples; the ask that comes with a
    // new sink, at time 0, is no tick of its clock.
    if (!sink || !(time > 0) || !std::isfinite(time)) {
        return;
    }
    // Time becomes an absolute sample number, so rounding errors do not add up from tick to tick:
    // 1/60 s is sample 800 and 1 s is sample 48000.
    const int64_t now = std::llround(time * kSampleRate);
    int64_t from = 0;
    {
        // Reading the old place and storing the new one happen under a single lock, so two asks
        // cannot claim the same stretch of sound.
        std::lock_guard lock(soundMutex_);
        // The sound of the time since the last ask, however often the engine asks: a 60 Hz
        // engine at a 50 Hz output gets 800 samples a tick, the mixer's rate. The first ask, and
        // one after a jump longer than the mixer mixes at once, only set the place.
        from = nextSample_;
        const bool jumped = !soundStarted_ || now - from > kSecond;
        if (jumped || now <= from) {
            // An ask for a time already served (the one that follows a draw) hands out nothing.
            if (jumped) {
                soundStarted_ = true;
                nextSample_ = now;
            }
            return;
        }
        // The range from here back to the old place is now taken. Asks at 1.00 s and 1.02 s move
        // it from 48000 to 48960, and the second one delivers 960 samples.
        nextSample_ = now;
    }
    // The length lies between 1 and 48000, since the checks above turned away everything else.
    std::vector<float> samples(size_t(now - from));
    for (size_t k = 0; k < samples.size(); ++k) {
        samples[k] = float(SampleAt(from + int64_t(k)));
    }
    // The buffer is freed when this method returns, so the sink has to use or copy the samples
    // during the call.
    sink(samples.data(), int32_t(samples.size()), 1);
}

double VideoSync::SampleAt(int64_t position) const {
    // Floor division: sample 0 of each second starts its burst, before time 0 too.
    int64_t second = position / kSecond;
    // Division in C++ rounds towards zero, so position -1 would land in second 0 with a negative
    // offset. The correction makes it second -1 with offset 47999.
    if (position % kSecond < 0) {
        --second;
    }
    const auto offset = size_t(position - second * kSecond);
    if (offset >= silence_.size()) {
        return 0.0;
    }
    // Every fifth second gets the 880 Hz tone and the others 440 Hz. DrawPattern picks the flash
    // colour by the same test, so the two must change together.
    const std::vector<double>& burst = second % 5 == 0 ? high_ : low_;
    return offset < burst.size() ? burst[offset] : 0.0;
}

// At exactly 1.0 s the fraction of the second is 0, the moment when the flash is at full strength
// and the sweep is a whole disc.
void VideoSync::RenderThumbnail(std::vector<uint8_t>* out, int32_t width, int32_t height) {
    frameRate_ = 60;
    showCounter_ = false;
    RenderThumbnailAt(out, width, height, 1.0, 60);
}

// Formats hours, minutes, seconds and the frame within the second: 3661.5 s at 60 Hz gives
// 01:01:01;30. Hours are not wrapped at 24.
std::string VideoSync::Timecode(double time, double frameRate) {
    double whole = 0;
    const double d = std::modf(time, &whole);
    const int64_t s = int64_t(whole);
    const int64_t ff = int64_t(RoundHalfAway(d * frameRate));
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld;%02lld", (long long)(s / 3600),
                  (long long)((s / 60) % 60), (long long)(s % 60), (long long)ff);
    return text;
}

// Returns the distance between ticks and redraws the cached scale when needed. At 60 Hz the
// distance is 1720 / 60 rounded to 29, with 30 ticks on either side of zero.
float VideoSync::BuildScale(kxgfx::Canvas& canvas) {
    const int32_t frames = int32_t(std::ceil(frameRate_));
    const float p = frames > 0 ? std::round(1720.0f / float(frames)) : 0;
    const bool rebuild = settingsChanged_ || !scaleImage_;
    // The flag can be cleared before the image exists: if no surface can be made, scaleImage_
    // stays empty and the next call tries again.
    settingsChanged_ = false;
    if (rebuild) {
        scaleImage_.reset();
        const int32_t h = frames / 2;
        kxgfx::Surface* target = canvas.surface();
        auto surface = target ? target->makeCompatible(target->width(), target->height()) : nullptr;
        if (surface) {
            kxgfx::Canvas& c = *surface->canvas();
            // The surface has the target's size and takes over its matrix, so the text is drawn at
            // final resolution and the image later fits pixel for pixel.
            c.setMatrix(canvas.getTotalMatrix());
            c.clear(kxgfx::Color4f{0, 0, 0, 1});
            const kxgfx::Font f30(typeface_, 30);
            const kxgfx::Font f41(typeface_, 41);
            const float a30 = std::fabs(f30.metrics().ascent);
            const float a41 = std::fabs(f41.metrics().ascent);
            const float spacing41 = f41.metrics().lineSpacing();
            const Paint light = Filled(0xFFCCCCCC);
            const Paint grey = Filled(0xFF737373);
            const Paint white = Filled(0xFFFFFFFF);
            for (int32_t i = 0; i <= h; ++i) {
                const float xr = 960 + i * p;
                const float xl = 960 - i * p;
                if (i == 0) {
                    c.drawRect(Rect::MakeLTRB(957.5f, 710, 962.5f, 890), white);
                    Centred(c, "0", 960, a41 + 902.5f, f41, white);
                    Centred(c, "0", 960, 692.5f, f41, grey);
                } else if (i % 5 != 0) {
                    c.drawRect(Rect::MakeLTRB(xr - 1.5f, 729, xr + 1.5f, 871), light);
                    c.drawRect(Rect::MakeLTRB(xl - 1.5f, 729, xl + 1.5f, 871), light);
                } else {
                    c.drawRect(Rect::MakeLTRB(xr - 2.5f, 718, xr + 2.5f, 882), white);
                    c.drawRect(Rect::MakeLTRB(xl - 2.5f, 718, xl + 2.5f, 882), white);
                    Centred(c, Positive(i), xr, a30 + 902.5f, f30, white);
                    Centred(c, std::to_string(-i), xl, a30 + 902.5f, f30, white);
                    // Truncation towards zero keeps both sides symmetrical: tick 5 at 60 Hz is
                    // 83.33 ms and reads +83 on the right and -83 on the left.
                    const auto ms = int64_t(std::trunc(i * 1000 / frameRate_));
                    const auto msLeft = int64_t(std::trunc(-i * 1000 / frameRate_));
                    Centred(c, Positive(ms), xr, 692.5f, f30, grey);
                    Centred(c, std::to_string(msLeft), xl, 692.5f, f30, grey);
                }
            }
            Centred(c, "FRAMES (" + FormatFrameRate(frameRate_) + ")", 960,
                    a30 + spacing41 + 902.5f, f30, white);
            Centred(c, "MILLISECONDS", 960, 692.5f - spacing41, f30, grey);
            const std::string video = "VIDEO LATE";
            const std::string audio = "AUDIO LATE";
            kxgfx::DrawSimpleText(c, video.data(), video.size(), 100 + p, 590, f41, light);
            const float audioWidth = f41.measureText(audio.data(), audio.size());
            kxgfx::DrawSimpleText(c, audio.data(), audio.size(), 1820 - p - audioWidth, 590, f41,
                                  light);
            scaleImage_ = surface->snapshot();
        }
    }
    return p;
}

void VideoSync::PrepareFrame(kxgfx::Canvas& canvas, double time, int32_t) {
    double whole = 0;
    double d = std::modf(time, &whole);
    const auto e = int32_t(RoundHalfAway(frameRate_ * d));
    // A frame number below the previous one means that a new second has begun. The time is then
    // pulled back to the whole second, so the flash appears at full strength even if the frame
    // came late: 12.012 s after frame 59 is shown as 12.0.
    if (e < frameInSecond_.load()) {
        frameInSecond_.store(0);
        time -= d;
        d = 0;
    } else {
        frameInSecond_.store(e);
    }
    // Marker, sweep, flash and timecode all draw from these two values, so they agree within a
    // frame. DrawPattern does not change them, and repeating it for the same frame gives the same
    // picture.
    frameTime_ = time;
    frameFraction_ = d;
    canvas.save();
    canvas.scale(Width() / 1920.0f, Height() / 1080.0f);
    tickSpacing_ = BuildScale(canvas);
    canvas.restore();
}

void VideoSync::DrawPattern(kxgfx::Canvas& target, double, int32_t) {
    kxgfx::Canvas* canvas = &target;
    const double time = frameTime_;
    const double d = frameFraction_;
    const float p = tickSpacing_;
    canvas->save();
    canvas->scale(Width() / 1920.0f, Height() / 1080.0f);
    if (scaleImage_) {
        canvas->save();
        // The image already contains the scaling, so it is drawn in plain target pixels; with the
        // current matrix it would be scaled twice.
        canvas->resetMatrix();
        canvas->drawImage(std::const_pointer_cast<kxgfx::Image>(scaleImage_), 0, 0);
        canvas->restore();
    }

    // The second half of a second counts as time before the next flash. At 60 Hz a fraction of
    // 0.75 gives -15, which is 435 units left of zero, and the marker reaches zero together with
    // the flash.
    const double m = RoundHalfAway((d > 0.5 ? d - 1 : d) * frameRate_);
    canvas->drawRect(Rect::MakeLTRB(float(960 + p * m - 3), 707.5f, float(960 + p * m + 3), 892.5f),
                     Filled(0xFFFFFF00));

    const Paint sweep = Filled(0xFF4080CC);
    // At the start of a second the wedge would have no area, so a full disc stands in for it.
    // After that the wedge grows clockwise from the top: a fraction of 0.25 covers 90 degrees.
    if (d < 0.001) {
        canvas->drawCircle(1610, 210, 150, sweep);
    } else {
        kxgfx::Path wedge;
        wedge.moveTo(1610, 210);
        wedge.lineTo(1610, 60);
        wedge.arcTo(Rect::MakeLTRB(1460, 60, 1760, 360), 270, float(d * 360));
        wedge.close();
        canvas->drawPath(wedge, sweep);
    }

    const auto s = int64_t(std::trunc(time));
    // The flash fades in a straight line and is gone after a tenth of a second. At 0.05 s a is 0.5
    // and the alpha is 127.
    const double a = 1 - 10 * d;
    if (a > 0) {
        const unsigned alpha = unsigned(std::trunc(a * 255));
        const kxgfx::Color rgb = (s % 5 == 0) ? 0xFF3A39 : 0x6B9E60;
        canvas->drawCircle(310, 205, 150, Filled((alpha << 24) | rgb));
    }
    if (showCounter_) {
        Paint ring;
        ring.setAntiAlias(true);
        ring.setStyle(Paint::Style::Stroke);
        ring.setStrokeWidth(6);
        ring.setColor(0xFFCCCCCC);
        // Counts the seconds since the last accented flash: second 7 shows two rings, at 720 and
        // 880, and seconds 5 and 10 show none.
        for (int64_t i = 0; i < s % 5; ++i) {
            canvas->drawCircle(float(720 + 160 * i), 235, 60, ring);
        }
    }
    const std::string timecode = Timecode(time, frameRate_);
    const kxgfx::Font f48(typeface_, 48);
    Centred(*canvas, timecode, 960, 95, f48, Filled(0xFF737373));
    canvas->restore();
}

}  // namespace kx2d::renderer::test_pattern
