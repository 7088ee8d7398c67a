/*
 * Implements the comparisons and alpha tests by which text fills are told apart. SameFill is the
 * entry for two possibly absent fills: it settles null and identical pointers first, then the
 * kind, and only then calls the virtual Equals, which casts to the concrete class. Numbers are
 * compared with tolerances, and media messages through a differencer kept per thread.
 */
#include "kxtext/TextFills.h"

#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include <cmath>

#include "graphicsData.pb.h"

namespace kxtext {
namespace {

bool Invisible(float alpha) {
    return std::fabs(alpha) < Color::kTolerance;
}

// Building a differencer per comparison is costly; one per thread needs no lock.
struct MediaComparison {
    // Declared before the differencer, which keeps a plain pointer to it, so it is destroyed after
    // it.
    google::protobuf::util::DefaultFieldComparator comparator;
    google::protobuf::util::MessageDifferencer differencer;

    MediaComparison() {
        // Float fields that differ only by rounding count as equal, in line with the tolerances of
        // the other fills.
        comparator.set_float_comparison(
            google::protobuf::util::DefaultFieldComparator::APPROXIMATE);
        differencer.set_field_comparator(&comparator);
    }
};

}  // namespace

bool SameFill(const std::shared_ptr<TextFillBase>& a, const std::shared_ptr<TextFillBase>& b) {
    if (!a || !b)
        return !a && !b;
    // Runs often share one fill, and this spares them the field-by-field comparison, which is
    // costly for media.
    if (a.get() == b.get())
        return true;
    return a->GetKind() == b->GetKind() && a->Equals(*b);
}

bool SolidTextFill::IsTranslucent() const {
    return color_.alpha < 1.0f;
}

bool SolidTextFill::IsInvisible() const {
    return Invisible(color_.alpha);
}

bool SolidTextFill::Equals(const TextFillBase& other) const {
    if (other.GetKind() != GetKind())
        return false;
    return color_.NearlyEquals(static_cast<const SolidTextFill&>(other).color_);
}

GradientTextFill::GradientTextFill(const Color& start, const Color& end, double angle, bool stretch)
    : colors_{start, end}, angle_(angle), stretch_(stretch) {}

Color GradientTextFill::GetColor() const {
    return colors_.empty() ? Color{} : colors_.front();
}

Color GradientTextFill::GetEndColor() const {
    return colors_.empty() ? Color{} : colors_.back();
}

// One colour below full alpha is enough here, while IsInvisible needs all of them near zero.
// Alphas 0 and 1 give a fill that is translucent but not invisible.
bool GradientTextFill::IsTranslucent() const {
    for (const auto& color : colors_) {
        if (color.alpha < 1.0f)
            return true;
    }
    return false;
}

bool GradientTextFill::IsInvisible() const {
    for (const auto& color : colors_) {
        if (!Invisible(color.alpha))
            return false;
    }
    return true;
}

bool GradientTextFill::Equals(const TextFillBase& other) const {
    if (other.GetKind() != GetKind())
        return false;
    const auto& gradient = static_cast<const GradientTextFill&>(other);
    if (colors_.size() != gradient.colors_.size())
        return false;
    // Order counts: the same two colours swapped make a different gradient. Angles are compared as
    // plain numbers, so 0 and 360 differ.
    for (size_t i = 0; i < colors_.size(); ++i) {
        if (!colors_[i].NearlyEquals(gradient.colors_[i]))
            return false;
    }
    return std::fabs(angle_ - gradient.angle_) < 1e-6 && stretch_ == gradient.stretch_;
}

// The message exists from the start, so GetMedia can be called before SetMedia.
MediaTextFill::MediaTextFill() : media_(std::make_unique<kx::data::Media>()) {}

// Defined here because destroying the message needs its complete type, which the header only
// forward declares.
MediaTextFill::~MediaTextFill() = default;

void MediaTextFill::SetMedia(const kx::data::Media& media) {
    media_->CopyFrom(media);
}

bool MediaTextFill::Equals(const TextFillBase& other) const {
    if (other.GetKind() != GetKind())
        return false;
    // Reused by later calls on the same thread, so its setup is paid once per thread.
    thread_local MediaComparison comparison;
    return comparison.differencer.Compare(*media_,
                                          *static_cast<const MediaTextFill&>(other).media_);
}

bool BackgroundBlurTextFill::Equals(const TextFillBase& other) const {
    if (other.GetKind() != GetKind())
        return false;
    const auto& blur = static_cast<const BackgroundBlurTextFill&>(other);
    return std::fabs(blurAmount_ - blur.blurAmount_) < 1e-10 &&
           std::fabs(saturation_ - blur.saturation_) < 1e-10;
}

}  // namespace kxtext
