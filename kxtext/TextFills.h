/*
 * Defines the family of fills a text run can be painted with, behind one interface that reports
 * kind, colour, visibility and equality. Solid and gradient fills answer from their stored
 * colours. The advanced fills share fixed answers for colour and visibility and add only their own
 * data, so code that paints with a colour has to ask IsAdvancedFill first. The kind also guards
 * the casts inside Equals, so each concrete class needs a kind of its own.
 */
#pragma once

#include "kxtext/Color.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx::data {
// A forward declaration keeps the generated protobuf header out of every file that includes this
// one.
class Media;
}

namespace kxtext {

enum class TextFillKind : int32_t {
    Solid = 0,
    Gradient = 1,
    CutOut = 2,
    Media = 3,
    BackgroundInvert = 4,
    BackgroundBlur = 5,
};

// How the glyphs of a run are painted. Fills are immutable once built and shared between runs;
// Equals is only called with a fill of the same kind (callers compare GetKind first, see
// SameFill).
class TextFillBase {
public:
    virtual ~TextFillBase() = default;
    virtual TextFillKind GetKind() const = 0;
    virtual Color GetColor() const = 0;
    // True for alpha below 1, so a solid or gradient fill that is fully invisible is translucent
    // as well.
    virtual bool IsTranslucent() const = 0;
    virtual bool IsInvisible() const = 0;
    virtual bool IsAdvancedFill() const = 0;
    virtual bool Equals(const TextFillBase& other) const = 0;
};

// Both absent, or both present with the same kind and Equals.
bool SameFill(const std::shared_ptr<TextFillBase>& a, const std::shared_ptr<TextFillBase>& b);

class SolidTextFill final : public TextFillBase {
public:
    explicit SolidTextFill(const Color& color) : color_(color) {}
    TextFillKind GetKind() const override { return TextFillKind::Solid; }
    Color GetColor() const override { return color_; }
    bool IsTranslucent() const override;
    bool IsInvisible() const override;
    bool IsAdvancedFill() const override { return false; }
    bool Equals(const TextFillBase& other) const override;

private:
    Color color_;
};

class GradientTextFill final : public TextFillBase {
public:
    GradientTextFill(const Color& start, const Color& end, double angle, bool stretch);
    TextFillKind GetKind() const override { return TextFillKind::Gradient; }
    // The first colour stands for the whole gradient where a single one is wanted.
    Color GetColor() const override;
    bool IsTranslucent() const override;
    bool IsInvisible() const override;
    bool IsAdvancedFill() const override { return false; }
    bool Equals(const TextFillBase& other) const override;

    const std::vector<Color>& GetColors() const { return colors_; }
    Color GetEndColor() const;
    double GetAngle() const { return angle_; }
    bool GetStretchToDocumentBounds() const { return stretch_; }

private:
    // The constructor stores exactly two, start then end, and nothing changes them later.
    std::vector<Color> colors_;
    double angle_ = 0.0;
    bool stretch_ = false;
};

// The advanced fills are drawn as layers by the slide renderer, not painted with a colour.
class AdvancedTextFill : public TextFillBase {
public:
    Color GetColor() const override { return Color{}; }
    bool IsTranslucent() const override { return false; }
    // Fixed, whatever the fill holds: a blur amount of 0 or an empty media message still does not
    // count as invisible.
    bool IsInvisible() const override { return false; }
    bool IsAdvancedFill() const override { return true; }
};

class CutOutTextFill final : public AdvancedTextFill {
public:
    TextFillKind GetKind() const override { return TextFillKind::CutOut; }
    // There is no state to compare, so two fills of this kind are equal.
    bool Equals(const TextFillBase&) const override { return true; }
};

class BackgroundInvertTextFill final : public AdvancedTextFill {
public:
    TextFillKind GetKind() const override { return TextFillKind::BackgroundInvert; }
    bool Equals(const TextFillBase&) const override { return true; }
};

class MediaTextFill final : public AdvancedTextFill {
public:
    MediaTextFill();
    ~MediaTextFill() override;
    TextFillKind GetKind() const override { return TextFillKind::Media; }
    bool Equals(const TextFillBase& other) const override;

    // Copies the message in. Call it while the fill is being built, since a change after sharing
    // would show in every run that holds the fill.
    void SetMedia(const kx::data::Media& media);
    const kx::data::Media& GetMedia() const { return *media_; }

private:
    std::unique_ptr<kx::data::Media> media_;
};

class BackgroundBlurTextFill final : public AdvancedTextFill {
public:
    TextFillKind GetKind() const override { return TextFillKind::BackgroundBlur; }
    bool Equals(const TextFillBase& other) const override;

    // Stored as given, without clamping; like SetMedia, meant for the time before the fill is
    // shared.
    void SetBlurAmount(double amount) { blurAmount_ = amount; }
    void SetSaturation(double saturation) { saturation_ = saturation; }
    double GetBlurAmount() const { return blurAmount_; }
    double GetSaturation() const { return saturation_; }

private:
    // A fill whose setters were never called equals one set explicitly to 0.5 and 0.0.
    double blurAmount_ = 0.5;
    double saturation_ = 0.0;
};

}  // namespace kxtext
