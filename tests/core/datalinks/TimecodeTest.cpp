/*
 * Checks the conversion of seconds and a frame rate into hh:mm:ss;ff text, first by calling the
 * formatter directly, then through a resolver that reads its time, rate and status from the
 * render-state store. The resolver test puts a state in the store before it hands over a link and
 * a target. Text links write the document and status links write the fill colour; the crossed
 * pairings return false.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/datalinks/Timecode.h"

namespace {

TEST(TimecodeText, SecondsAndFramesComeFromOneRounding) {
    // Frames are cut off, not rounded: 3725.5 s at 25 fps leaves 0.5 * 25 = 12.5, shown as 12. For
    // 10.9996 s, 0.9996 * 30 = 29.988 gives frame 29, and the seconds must stay at 10 to match it.
    const struct {
        float seconds;
        float fps;
        const char* expected;
    } cases[] = {
        {3725.5f, 25, "01:02:05;12"},
        {10.999f, 30, "00:00:10;29"},
        // A hair below the next second is still the last frame of this one.
        {10.9996f, 30, "00:00:10;29"},
        {11.0f, 30, "00:00:11;00"},
        {0.1f, 25, "00:00:00;02"},
        {0.5f, 29.97f, "00:00:00;14"},
        // Rates that cannot count frames show frame 0.
        {1.5f, 0, "00:00:01;00"},
        {1.5f, -30, "00:00:01;00"},
        {1.5f, std::numeric_limits<float>::quiet_NaN(), "00:00:01;00"},
        {1.5f, std::numeric_limits<float>::infinity(), "00:00:01;00"},
        {std::numeric_limits<float>::quiet_NaN(), 30, "00:00:00;00"},
        {-2.5f, 30, "-00:00:02;15"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::FormatTimecodeText(c.seconds, c.fps), c.expected) << c.seconds << " @ " << c.fps;
    }
    // Huge values never overflow a conversion.
    EXPECT_FALSE(zel::FormatTimecodeText(3e38f, 1e30f).empty());
}

}  // namespace

#include "KindTestSupport.h"
#include "core/datalinks/TimecodeDataLinkResolver.h"

namespace {

using zel::kindtest::NewDoc;
using zel::kindtest::Text;
using TimecodeState = kx::data::TriggerTransferRenderState_TimecodeState;

class TimecodeResolver : public zel::kindtest::StoreTest {};

TEST_F(TimecodeResolver, WritesTheStoreTimecodeAndColoursByStatus) {
    TimecodeState state;
    state.set_time(3725.5f);
    state.set_fps(25);
    state.set_status(TimecodeState::Playing);
    zel_data::GetRenderStateStore().TimecodeState().Set(state);

    zel::TimecodeDataLinkResolver resolver;
    kx::data::Slide_Element_DataLink text;
    text.mutable_timecode_text();
    kx::data::Slide_Element_DataLink status;
    status.mutable_timecode_status();

    auto doc = NewDoc();
    ASSERT_TRUE(resolver.ResolveText(text, doc));
    EXPECT_EQ(Text(*doc), "01:02:05;12");
    EXPECT_TRUE(zel::kindtest::FirstRun(*doc).GetMonospacedDigits());
    auto untouched = NewDoc();
    EXPECT_FALSE(resolver.ResolveText(status, untouched));
    EXPECT_EQ(Text(*untouched), "old text");

    // Status 9 lies outside the range 0 to 3 and must give the same transparent colour as 0.
    const struct {
        int status;
        float r, g, b, a;
    } colours[] = {{0, 0, 0, 0, 0}, {1, 0, 0.5f, 0, 1}, {2, 1, 0, 0, 1}, {3, 0.5f, 0.5f, 0, 1}, {9, 0, 0, 0, 0}};
    for (const auto& c : colours) {
        state.set_status(static_cast<TimecodeState::Status>(c.status));
        // The resolver gets no state as an argument, so each status has to pass through the store
        // before the call.
        zel_data::GetRenderStateStore().TimecodeState().Set(state);
        kx::data::Graphics_Fill fill;
        // Starting from a gradient shows that the resolver puts a colour on a fill that already
        // held something else, even when that colour is transparent.
        fill.mutable_gradient();
        ASSERT_TRUE(resolver.ResolveFill(status, fill));
        ASSERT_TRUE(fill.has_color()) << c.status;
        EXPECT_FLOAT_EQ(fill.color().red(), c.r) << c.status;
        EXPECT_FLOAT_EQ(fill.color().green(), c.g) << c.status;
        EXPECT_FLOAT_EQ(fill.color().alpha(), c.a) << c.status;
    }
    kx::data::Graphics_Fill fill;
    EXPECT_FALSE(resolver.ResolveFill(text, fill));
    EXPECT_FALSE(fill.has_color());

    for (const auto* link : {&text, &status}) {
        auto placeholder = NewDoc();
        resolver.PlaceholderText(*link, placeholder);
        EXPECT_EQ(Text(*placeholder), "hh:mm:ss;ff");
    }
}

}  // namespace
