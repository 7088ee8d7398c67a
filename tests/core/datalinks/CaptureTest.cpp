/*
 * Checks how capture links turn the stored capture state into slide text and a fill colour.
 * SetCapture writes a status and a time to the render state store, and the resolver is then asked
 * with a link from Elapsed or Status, or with a colour link. The resolver gets no state as an
 * argument, so the store has to be set before each resolve. Placeholders are requested without
 * setting a state, and a link of the wrong kind must return false and leave its target alone.
 */
#include <gtest/gtest.h>

#include "KindTestSupport.h"
#include "core/datalinks/CaptureDataLinkResolver.h"
#include "timers.pb.h"

namespace {

using zel::kindtest::FirstRun;
using zel::kindtest::NewDoc;
using zel::kindtest::Text;
using CaptureState = kx::data::TriggerTransferRenderState_CaptureState;
using Link = kx::data::Slide_Element_DataLink;

class CaptureResolver : public zel::kindtest::StoreTest {
protected:
    // Takes the status as a plain number, so the tables can run over values such as 7 without
    // naming constants.
    static void SetCapture(int status, float time) {
        CaptureState state;
        state.set_status(static_cast<CaptureState::Status>(status));
        state.set_time(time);
        zel_data::GetRenderStateStore().CaptureState().Set(state);
    }
    // Hour, minute and second all use the long style, which gives two digits for each part.
    static Link Elapsed() {
        Link link;
        auto* format = link.mutable_capture_status_text()->mutable_elapsed_time()->mutable_timer_format();
        format->set_hour(kx::data::Timer_Format::STYLE_LONG);
        format->set_minute(kx::data::Timer_Format::STYLE_LONG);
        format->set_second(kx::data::Timer_Format::STYLE_LONG);
        return link;
    }
    static Link Status() {
        Link link;
        link.mutable_capture_status_text()->mutable_status_text();
        return link;
    }
    zel::CaptureDataLinkResolver resolver_;
};

TEST_F(CaptureResolver, ElapsedTimeShowsDashesUntilCapturingStarts) {
    // 3725.4 s is 3600 + 120 + 5, so 01:02:05 with the 0.4 dropped. 59.9996 s reads as a full
    // minute, so a fraction this close to the next second carries over instead of being cut.
    // Status 0 shows dashes although a time of 12 is stored, and its run does not ask for
    // monospaced digits.
    const struct {
        int status;
        float time;
        const char* text;
        bool tabular;
    } cases[] = {
        {0, 12.0f, "\u2013\u2013:\u2013\u2013:\u2013\u2013", false},
        {1, 3725.4f, "01:02:05", true},
        {3, 59.9996f, "00:01:00", true},
    };
    for (const auto& c : cases) {
        SetCapture(c.status, c.time);
        auto doc = NewDoc();
        ASSERT_TRUE(resolver_.ResolveText(Elapsed(), doc));
        EXPECT_EQ(Text(*doc), c.text) << c.status;
        EXPECT_EQ(FirstRun(*doc).GetMonospacedDigits(), c.tabular) << c.status;
    }
}

TEST_F(CaptureResolver, StatusWordsAndColoursFollowTheStatus) {
    // Status 0 and status 7 both give a fully transparent colour, yet the resolver still answers
    // true, so they count as resolved.
    const struct {
        int status;
        const char* word;
        float red, alpha;
    } cases[] = {
        {0, "TEXT_LINK_CAPTURE_STATUS_INACTIVE_title", 0, 0},
        {1, "TEXT_LINK_CAPTURE_STATUS_ACTIVE_title", 0.149f, 1},
        {2, "TEXT_LINK_CAPTURE_STATUS_CAUTION_title", 0.647f, 1},
        {3, "TEXT_LINK_CAPTURE_STATUS_ERROR_title", 0.816f, 1},
        {7, "", 0, 0},
    };
    Link colour;
    colour.mutable_capture_status_color();
    for (const auto& c : cases) {
        SetCapture(c.status, 1);
        auto doc = NewDoc();
        ASSERT_TRUE(resolver_.ResolveText(Status(), doc));
        EXPECT_EQ(Text(*doc), c.word);
        kx::data::Graphics_Fill fill;
        // The fill starts as an enabled gradient, so the checks show that a colour is written over
        // it and that the enable flag is kept.
        fill.mutable_gradient();
        fill.set_enable(true);
        ASSERT_TRUE(resolver_.ResolveFill(colour, fill));
        EXPECT_TRUE(fill.has_color());
        EXPECT_TRUE(fill.enable());
        EXPECT_FLOAT_EQ(fill.color().red(), c.red) << c.status;
        EXPECT_FLOAT_EQ(fill.color().alpha(), c.alpha) << c.status;
    }
    // A colour link asked for text, and a text link asked for a fill, leave both alone.
    auto doc = NewDoc();
    EXPECT_FALSE(resolver_.ResolveText(colour, doc));
    EXPECT_EQ(Text(*doc), "old text");
    // The text link is present but selects neither the status nor the elapsed time, so there is
    // nothing to resolve.
    Link unset;
    unset.mutable_capture_status_text();
    EXPECT_FALSE(resolver_.ResolveText(unset, doc));
    kx::data::Graphics_Fill fill;
    EXPECT_FALSE(resolver_.ResolveFill(Status(), fill));
    EXPECT_FALSE(fill.has_color());
}

TEST_F(CaptureResolver, PlaceholdersShowASampleOrTheTitle) {
    auto doc = NewDoc();
    resolver_.PlaceholderText(Status(), doc);
    EXPECT_EQ(Text(*doc), "TEXT_LINK_CAPTURE_STATUS_PLACEHOLDER_title");
    // The same document is used again, so the sample time has to replace the title and not add to
    // it.
    resolver_.PlaceholderText(Elapsed(), doc);
    EXPECT_EQ(Text(*doc), "12:34:56");
    Link colour;
    colour.mutable_capture_status_color();
    kx::data::Graphics_Fill fill;
    // Unlike the colour for status 0, the placeholder colour is opaque.
    resolver_.PlaceholderFill(colour, fill);
    EXPECT_FLOAT_EQ(fill.color().alpha(), 1);
    EXPECT_FLOAT_EQ(fill.color().red(), 0);
}

}  // namespace
