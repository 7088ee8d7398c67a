/*
 * Checks when two text fills count as the same and what each kind of fill says about its own
 * visibility and colour. Small helpers build fills behind the shared base pointer, so a single
 * table can pair different kinds, or a fill with no fill at all. The media test builds protobuf
 * messages that differ by one tiny step in a double and needs reflection to reach such a field
 * without naming it. The last test asks fills directly for translucency, invisibility and colours.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "graphicsData.pb.h"
#include "kxtext/TextFills.h"

namespace kxtext {
namespace {

std::shared_ptr<TextFillBase> Solid(float r, float g, float b, float a) {
    return std::make_shared<SolidTextFill>(Color{r, g, b, a});
}

std::shared_ptr<TextFillBase> Blur(double amount) {
    auto fill = std::make_shared<BackgroundBlurTextFill>();
    fill->SetBlurAmount(amount);
    return fill;
}

std::shared_ptr<TextFillBase> MediaWithUrl(const char* url) {
    kx::data::Media media;
    media.mutable_url()->set_absolute_string(url);
    auto fill = std::make_shared<MediaTextFill>();
    fill->SetMedia(media);
    return fill;
}

// The tolerances depend on the kind of fill: colour channels and gradient angles may differ by up
// to about 1e-6, while a blur amount of 0.5 already differs from 0.5 + 1e-9. Fills without
// settings of their own are equal whenever their kinds match, yet a fully transparent solid is
// still not a cut-out, so the kind is compared as well as the look.
TEST(TextFillsTest, SameFillTable) {
    const Color opaque{1, 0, 0, 1};
    struct Case {
        const char* name;
        std::shared_ptr<TextFillBase> a;
        std::shared_ptr<TextFillBase> b;
        bool same;
    } cases[] = {
        {"both absent", nullptr, nullptr, true},
        {"one absent", Solid(1, 0, 0, 1), nullptr, false},
        {"solid within 1e-6", Solid(1, 0, 0, 1), Solid(1, 0.0000009f, 0, 1), true},
        {"solid beyond 1e-6", Solid(1, 0, 0, 1), Solid(1, 0.000002f, 0, 1), false},
        {"gradient stretch differs",
         std::make_shared<GradientTextFill>(opaque, opaque, 45.0, false),
         std::make_shared<GradientTextFill>(opaque, opaque, 45.0, true), false},
        {"gradient angle within 1e-6",
         std::make_shared<GradientTextFill>(opaque, opaque, 45.0, false),
         std::make_shared<GradientTextFill>(opaque, opaque, 45.0 + 1e-7, false), true},
        {"cut-out pair", std::make_shared<CutOutTextFill>(), std::make_shared<CutOutTextFill>(),
         true},
        {"invert pair", std::make_shared<BackgroundInvertTextFill>(),
         std::make_shared<BackgroundInvertTextFill>(), true},
        {"cut-out vs invert", std::make_shared<CutOutTextFill>(),
         std::make_shared<BackgroundInvertTextFill>(), false},
        {"solid vs cut-out", Solid(0, 0, 0, 0), std::make_shared<CutOutTextFill>(), false},
        {"blur within 1e-10", Blur(0.5), Blur(0.5 + 1e-11), true},
        {"blur beyond 1e-10", Blur(0.5), Blur(0.5 + 1e-9), false},
        {"media same url", MediaWithUrl("file:///a.mov"), MediaWithUrl("file:///a.mov"), true},
        {"media different url", MediaWithUrl("file:///a.mov"), MediaWithUrl("file:///b.mov"),
         false},
    };
    // Each pair is compared in both orders, because the answer must not depend on which side is
    // null or which side's kind is looked at first. "one absent" therefore also covers a null on
    // the left.
    for (const auto& c : cases) {
        EXPECT_EQ(c.same, SameFill(c.a, c.b)) << c.name;
        EXPECT_EQ(c.same, SameFill(c.b, c.a)) << c.name;
    }
}

// Walks singular sub-messages of `message` (made mutable) for a double field.
bool NudgeFirstDouble(google::protobuf::Message* message, int depth, double value) {
    const auto* descriptor = message->GetDescriptor();
    const auto* reflection = message->GetReflection();
    // The message's own fields are tried before any nested message, so a shallow double wins over
    // a deeper one. Members of a oneof are passed over here, since setting one clears whichever
    // other member was set.
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const auto* field = descriptor->field(i);
        if (field->is_repeated() || field->containing_oneof())
            continue;
        if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_DOUBLE) {
            reflection->SetDouble(message, field, value);
            return true;
        }
    }
    // A message type can contain itself, and the walk creates children as it goes, so the depth
    // limit is what guarantees an end.
    if (depth == 0)
        return false;
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const auto* field = descriptor->field(i);
        if (field->is_repeated() ||
            field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE)
            continue;
        // MutableMessage creates an absent child and marks it present, even on a branch that turns
        // out to hold no double. Two messages of the same type walked with the same depth gain the
        // same children, so they still differ only in the value written.
        if (NudgeFirstDouble(reflection->MutableMessage(message, field), depth - 1, value))
            return true;
    }
    return false;
}

TEST(TextFillsTest, MediaComparisonIsApproximateForFloats) {
    kx::data::Media a;
    kx::data::Media b;
    a.mutable_metadata()->set_information("x");
    b.mutable_metadata()->set_information("x");
    // The second value is the next double above 0.25, about 5.6e-17 away. The serialised bytes
    // must differ, which is asserted first; otherwise the later equality would prove nothing about
    // tolerance.
    ASSERT_TRUE(NudgeFirstDouble(&a, 3, 0.25));
    ASSERT_TRUE(NudgeFirstDouble(&b, 3, std::nextafter(0.25, 1.0)));
    ASSERT_NE(a.SerializeAsString(), b.SerializeAsString());
    auto fa = std::make_shared<MediaTextFill>();
    auto fb = std::make_shared<MediaTextFill>();
    fa->SetMedia(a);
    fb->SetMedia(b);
    EXPECT_TRUE(SameFill(fa, fb));
    // The copy keeps the nudged double and changes only a string, so the mismatch can come from
    // nothing but the string: tolerance applies to numbers, not to text.
    kx::data::Media c(b);
    c.mutable_metadata()->set_information("y");
    auto fc = std::make_shared<MediaTextFill>();
    fc->SetMedia(c);
    EXPECT_FALSE(SameFill(fb, fc));
}

TEST(TextFillsTest, TranslucencyVisibilityAndColours) {
    // Translucency has no tolerance near 1, so an alpha just below it already counts. Invisibility
    // does have one near 0: 0.0000005 is invisible and translucent at once. NaN answers false to
    // both questions, as ordered comparisons with NaN are false.
    EXPECT_TRUE(SolidTextFill({0, 0, 0, 0.9999999f}).IsTranslucent());
    const SolidTextFill faint({0, 0, 0, 0.0000005f});
    EXPECT_TRUE(faint.IsInvisible());
    EXPECT_TRUE(faint.IsTranslucent());
    EXPECT_FALSE(SolidTextFill({0, 0, 0, NAN}).IsTranslucent());
    EXPECT_FALSE(SolidTextFill({0, 0, 0, NAN}).IsInvisible());

    // One translucent end is enough to make the whole gradient translucent, but a single visible
    // end keeps it from being invisible.
    const GradientTextFill gradient({1, 0, 0, 1}, {0, 0, 1, 0.5f}, 90.0, false);
    EXPECT_TRUE(gradient.IsTranslucent());
    EXPECT_FALSE(gradient.IsInvisible());
    EXPECT_TRUE(gradient.GetColor().NearlyEquals({1, 0, 0, 1}));
    EXPECT_TRUE(gradient.GetEndColor().NearlyEquals({0, 0, 1, 0.5f}));

    // These kinds report a colour with zero alpha while denying that they are invisible or
    // translucent, so callers must ask the fill itself and not work the answer out from GetColor.
    const std::shared_ptr<TextFillBase> advanced[] = {
        std::make_shared<CutOutTextFill>(), std::make_shared<MediaTextFill>(),
        std::make_shared<BackgroundInvertTextFill>(), std::make_shared<BackgroundBlurTextFill>()};
    for (const auto& fill : advanced) {
        EXPECT_TRUE(fill->IsAdvancedFill());
        EXPECT_FALSE(fill->IsTranslucent());
        EXPECT_FALSE(fill->IsInvisible());
        EXPECT_TRUE(fill->GetColor().NearlyEquals(Color{0, 0, 0, 0}));
    }
    EXPECT_FALSE(SolidTextFill({0, 0, 0, 1}).IsAdvancedFill());
    EXPECT_FALSE(gradient.IsAdvancedFill());
}

}  // namespace
}  // namespace kxtext
