/*
 * Checks how a workspace document becomes the flat tables that rendering works from, and how
 * screens are given layer slots. Small builders make screens in memory, BuildRenderState turns the
 * workspace into screens, outputs and devices, and EngineOutputs turns that state into engine
 * records, whose positions, names, limits and alpha settings are compared. ScreenInfoFromScreen is
 * tried by itself on single screens. The LayerTable tests depend on call order, because a second
 * Rebuild must keep the slots handed out by the first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/Uuid.h"
#include "core/rendering/LayerTable.h"
#include "core/rendering/RenderState.h"
#include "screens.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

// Builds an output that shows its whole picture: the unit rectangle gets size 1 by 1 and its
// origin stays unset, which reads as 0, 0. The mode takes its size from the bounds, so one bounds
// unit is one pixel. Repeating renderId in a second call is how a test puts two outputs on one
// display.
kx::data::Screen Output(
    const std::string& renderId, double x, double y, double w, double h,
    kx::data::OutputDisplay_Type type = kx::data::OutputDisplay_Type_TYPE_SCREEN) {
    kx::data::Screen s;
    s.set_name(renderId);
    s.mutable_bounds()->mutable_origin()->set_x(x);
    s.mutable_bounds()->mutable_origin()->set_y(y);
    s.mutable_bounds()->mutable_size()->set_width(w);
    s.mutable_bounds()->mutable_size()->set_height(h);
    s.mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    s.mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* d = s.mutable_output_display();
    d->set_name(renderId);
    d->set_render_id(renderId);
    d->set_type(type);
    // The cast drops a fraction and needs a size of zero or more, since converting a negative
    // double to uint32_t is undefined.
    d->mutable_mode()->set_width(uint32_t(w));
    d->mutable_mode()->set_height(uint32_t(h));
    d->mutable_mode()->set_refresh_rate(60);
    return s;
}

kx::data::QuorvaneScreen Single(const std::string& name, const std::string& uuid,
                                std::vector<kx::data::Screen> outputs, bool stage = false) {
    kx::data::QuorvaneScreen q;
    q.set_name(name);
    q.mutable_uuid()->set_string(uuid);
    q.set_screen_type(stage ? kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_STAGE
                            : kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    // The arrangement is first touched inside the loop, so an empty outputs list leaves the screen
    // with no arrangement set.
    for (auto& o : outputs) {
        *q.mutable_arrangement_single()->add_screens() = o;
    }
    return q;
}

// Pads n to twelve digits, so 17 ends in 000000000017. The prefix has 24 characters, which makes
// 36 plus the terminator and fits the 40 bytes. Decimal digits are valid hexadecimal ones, but a
// minus sign is not, so n must be zero or more.
std::string Uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

TEST(RenderStateTest, SingleScreensLieSideBySideAndNameTheirOutputsByTablePlace) {
    kx::data::QuorvaneWorkspace w;
    *w.add_zel_screens() =
        Single("Main", Uuid(1), {Output("A", 0, 0, 1920, 1080), Output("B", 0, 0, 1920, 1080)});
    *w.add_zel_screens() = Single("Side", Uuid(2), {Output("C", 0, 0, 1920, 1080)});
    const RenderState state = BuildRenderState(w);
    ASSERT_EQ(state.outputs.size(), 3u);
    EXPECT_EQ(state.outputs[0].name, "Main");
    // The suffix is the output's place in the whole table, not within its screen: Side has a
    // single output, but it stands third and gets 2. Place 0 keeps the bare screen name.
    EXPECT_EQ(state.outputs[1].name, "Main - 1");
    EXPECT_EQ(state.outputs[2].name, "Side - 2");
    ASSERT_EQ(state.screens.size(), 2u);
    // The second screen starts at 1.1 times the width of the first: 1920 × 1.1 = 2112, a gap of
    // 192. Both outputs of Main start at x 0, so they overlap and Main counts as 1920 wide, not
    // 3840.
    EXPECT_EQ(state.screens[1].offset, 2112.0f);
    EXPECT_EQ(state.outputs[2].canvas[0], 2112.0f);
    const auto engine = EngineOutputs(state);
    ASSERT_EQ(engine.size(), 3u);
    EXPECT_EQ(engine[2].sourceRect, (std::array<float, 4>{2112, 0, 1920, 1080}));
}

TEST(RenderStateTest, SourceRectangleOfAUnitRectangle) {
    // The unit rectangle is measured from the top, the source rectangle from the bottom, so bottom
    // = height × (1 − y − h). For the last case that is 1080 × (1 − 0 − 0.25) = 810.
    struct Case {
        std::array<double, 4> unit;
        std::array<float, 4> source;  // left, bottom, width, height
    };
    const Case cases[] = {
        {{0, 0, 0.5, 1}, {0, 0, 960, 1080}},
        {{0.5, 0, 0.5, 1}, {960, 0, 960, 1080}},
        {{0, 0, 1, 0.25}, {0, 810, 1920, 270}},  // the top quarter, counted from the bottom
    };
    for (const Case& c : cases) {
        kx::data::Screen out = Output("A", 0, 0, 1920, 1080);
        auto* u = out.mutable_subscreen_unit_rect();
        u->mutable_origin()->set_x(c.unit[0]);
        u->mutable_origin()->set_y(c.unit[1]);
        u->mutable_size()->set_width(c.unit[2]);
        u->mutable_size()->set_height(c.unit[3]);
        kx::data::QuorvaneWorkspace w;
        *w.add_zel_screens() = Single("Main", Uuid(1), {out});
        const RenderState state = BuildRenderState(w);
        ASSERT_EQ(state.outputs.size(), 1u);
        // Exact comparison of floats works here because 0.5 and 0.25 have exact binary forms. The
        // unit x and height printed on failure tell the cases apart.
        EXPECT_EQ(state.outputs[0].sourceRect, c.source) << c.unit[0] << " " << c.unit[3];
    }
}

TEST(RenderStateTest, CombinedAndEdgeBlendScreensPlaceEachOutput) {
    kx::data::QuorvaneScreen combined;
    combined.set_name("Wall");
    combined.mutable_uuid()->set_string(Uuid(1));
    combined.set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    auto* c = combined.mutable_arrangement_combined();
    // The grid sizes a combined screen: 2 columns of 1920 by 1 row of 1080 give the 3840 by 1080
    // expected below.
    c->set_rows(1);
    c->set_columns(2);
    *c->add_screens() = Output("L", 0, 0, 1920, 1080);
    *c->add_screens() = Output("R", 1920, 0, 1920, 1080);
    kx::data::QuorvaneScreen blend;
    blend.set_name("Blend");
    blend.mutable_uuid()->set_string(Uuid(2));
    blend.set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    // An edge blend is given no grid. Its projectors overlap, here by 1920 − 1700 = 220, so the
    // width is 1700 + 1920 = 3620 instead of 3840.
    auto* b = blend.mutable_arrangement_edge_blend();
    *b->add_screens() = Output("P1", 0, 0, 1920, 1080);
    *b->add_screens() = Output("P2", 1700, 0, 1920, 1080);

    ZelScreenInfo info;
    ASSERT_TRUE(ScreenInfoFromScreen(combined, &info));
    EXPECT_EQ(info.width, 3840);
    EXPECT_EQ(info.height, 1080);
    ASSERT_TRUE(ScreenInfoFromScreen(blend, &info));
    EXPECT_EQ(info.width, 3620);  // the right edge of the last projector
    EXPECT_EQ(info.height, 1080);

    // Both use the audience mask, also when they are stage screens: stage layouts are drawn
    // for single pictures only.
    for (const auto type : {kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE,
                            kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_STAGE}) {
        combined.set_screen_type(type);
        blend.set_screen_type(type);
        kx::data::QuorvaneWorkspace w;
        *w.add_zel_screens() = combined;
        *w.add_zel_screens() = blend;
        const RenderState state = BuildRenderState(w);
        ASSERT_EQ(state.outputs.size(), 4u);
        EXPECT_EQ(state.outputs[1].canvas[0], 1920.0f);  // X + bounds origin x
        EXPECT_EQ(state.outputs[1].canvas[1], 0.0f);     // H × rows − height − origin y
        // The blend starts after the full width of the combined screen: 3840 × 1.1 = 4224. P2 then
        // lies at 4224 + 1700 = 5924.
        const float blendOffset = std::floor(2 * 1920 * 1.1f);
        EXPECT_EQ(state.screens[1].offset, blendOffset);
        EXPECT_EQ(state.outputs[3].canvas[0], blendOffset + 1700.0f);
        // Four different render ids take devices 0 to 3, one bit each, which makes binary 1111.
        // The same masks are expected in both rounds of the loop.
        EXPECT_EQ(state.audienceDevices, 0xFu);
        EXPECT_EQ(state.stageDevices, 0u);
        EXPECT_FALSE(state.screens[0].stage);
        EXPECT_FALSE(state.outputs[3].stage);
    }
}

// Area labels hold at most 63 bytes and are never cut inside a character.
TEST(RenderStateTest, AreaLabelsAreCutToSixtyThreeBytesOnACharacterBoundary) {
    const std::string ascii(70, 'n');
    const std::string accented = std::string(62, 'n') + "\xC3\xA9";  // "é" on bytes 62 and 63
    kx::data::QuorvaneWorkspace w;
    *w.add_zel_screens() = Single(ascii, Uuid(1), {Output("A", 0, 0, 64, 36)});
    *w.add_zel_screens() = Single(accented, Uuid(2), {Output("B", 0, 0, 64, 36)});
    *w.add_zel_screens() = Single("Side", Uuid(3), {Output("C", 0, 0, 64, 36)});
    const RenderState state = BuildRenderState(w);
    ASSERT_EQ(state.outputs.size(), 3u);
    EXPECT_EQ(state.outputs[0].name, std::string(63, 'n'));
    // The accented name alone takes 64 bytes. A plain cut at 63 would keep only the first byte of
    // the two-byte character, so both bytes go and 62 remain, with no room left for the place
    // suffix.
    EXPECT_EQ(state.outputs[1].name, std::string(62, 'n'));
    EXPECT_EQ(state.outputs[2].name, "Side - 2");
}

TEST(RenderStateTest, TablesKeepTheirLimitsAndSkipUnrenderedDisplays) {
    kx::data::QuorvaneWorkspace w;
    // One screen of 70 outputs on 33 displays, one of them of unknown type.
    std::vector<kx::data::Screen> outputs;
    // The unknown display comes first, so a table that wrongly entered it would do so while there
    // was still room and the check below would see it.
    outputs.push_back(Output("unknown", 0, 0, 100, 100, kx::data::OutputDisplay_Type_TYPE_UNKNOWN));
    for (int i = 0; i < 70; ++i) {
        // The remainder runs from D0 to D32, one id more than the device table holds. From i = 33
        // on the ids repeat, and a repeated id must not take a second entry.
        outputs.push_back(Output("D" + std::to_string(i % 33), 0, 0, 100, 100));
    }
    *w.add_zel_screens() = Single("Many", Uuid(1), outputs);
    const RenderState state = BuildRenderState(w);
    EXPECT_EQ(state.devices.size(), 32u);  // the 33rd render id is not entered
    for (const auto& d : state.devices) {
        EXPECT_NE(d.renderId, "unknown");
        EXPECT_NE(d.renderId, "D32");
    }
    // D32 occurs at i = 32 and i = 65, so 68 of these outputs still have a display in the table.
    // The 64 is therefore the output table's own limit and not an effect of the display left out.
    EXPECT_EQ(state.outputs.size(), 64u);
    // Two screens sharing a display: one device, referenced by both.
    kx::data::QuorvaneWorkspace shared;
    *shared.add_zel_screens() = Single("One", Uuid(1), {Output("X", 0, 0, 100, 100)});
    *shared.add_zel_screens() = Single("Two", Uuid(2), {Output("X", 0, 0, 100, 100)});
    const RenderState both = BuildRenderState(shared);
    EXPECT_EQ(both.devices.size(), 1u);
    // The braces make a vector with one element, the device index 0, not an empty one.
    EXPECT_EQ(both.screens[0].devices, std::vector<int32_t>{0});
    EXPECT_EQ(both.screens[1].devices, std::vector<int32_t>{0});
}

// What the engine is told of a screen's alpha: its mode on a lone output; with a key device two
// outputs without alpha, the key's colour stage on with black level 1 and the straight fill's
// with the straight flag, whatever the screen's own colour switch says.
TEST(RenderStateTest, AlphaSettingsReachTheOutputRecords) {
    using Mode = kx::data::Screen_AlphaSettings;
    // The two fill values are what the first record must show, and key tells whether a second
    // record must follow. With a key the fill's alpha mode is always 0, and only a straight fill
    // raises the flag.
    struct Case {
        const char* name;
        Mode::Mode mode;
        bool keyDevice;
        int32_t fillAlpha;
        float fillStraightFlag;
        bool key;
    };
    const Case cases[] = {
        {"premultiplied", Mode::MODE_PREMULTIPLIED, false, 1, 0.0f, false},
        {"straight", Mode::MODE_STRAIGHT, false, 2, 0.0f, false},
        {"disabled", Mode::MODE_DISABLED, false, 0, 0.0f, false},
        {"undeclared number", Mode::Mode(7), false, 0, 0.0f, false},
        {"premultiplied with key", Mode::MODE_PREMULTIPLIED, true, 0, 0.0f, true},
        {"straight with key", Mode::MODE_STRAIGHT, true, 0, 1.0f, true},
        {"disabled with key device", Mode::MODE_DISABLED, true, 0, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::data::Screen fill = Output("FILL", 0, 0, 100, 100);
        // Mode 7 has no enumerator. It must come out like the disabled mode: alpha 0 and no key
        // output.
        fill.mutable_alpha_settings()->set_mode(c.mode);
        // The level is given without its switch, so 0.25 must not reach the records. That holds
        // for the straight fill with a key too, whose colour stage is on for the flag alone.
        fill.mutable_color_adjustment()->set_black_level(0.25);  // colour switched off
        if (c.keyDevice) {
            // Only the display of this output is copied into the alpha settings; its bounds are
            // not used.
            kx::data::Screen key = Output("KEY", 0, 0, 100, 100);
            *fill.mutable_alpha_settings()->mutable_alpha_device()->mutable_display() =
                key.output_display();
        }
        kx::data::QuorvaneWorkspace w;
        *w.add_zel_screens() = Single("Main", Uuid(1), {fill});
        const std::vector<reroz::OutputRecord> records = EngineOutputs(BuildRenderState(w));
        // A key device alone adds nothing: with the mode disabled there is still a single record.
        ASSERT_EQ(records.size(), c.key ? 2u : 1u);
        EXPECT_EQ(records[0].alphaMode, c.fillAlpha);
        EXPECT_EQ(records[0].colorAdjustment.flagC, c.fillStraightFlag);
        EXPECT_EQ(records[0].colorAdjustment.enabled, c.fillStraightFlag != 0.0f ? 1 : 0);
        EXPECT_EQ(records[0].colorAdjustment.blackLevel, 0.0f);
        // An output with alpha has nothing behind its picture; an opaque one black.
        EXPECT_EQ(records[0].backgroundColour[3],
                  c.fillAlpha != 0 || c.fillStraightFlag != 0.0f ? 0.0f : 1.0f);
        if (c.key) {
            EXPECT_EQ(records[1].renderId, "KEY");
            EXPECT_EQ(records[1].alphaMode, 0);
            EXPECT_EQ(records[1].colorAdjustment.enabled, 1);
            EXPECT_EQ(records[1].colorAdjustment.blackLevel, 1.0f);
            EXPECT_EQ(records[1].colorAdjustment.flagC, 0.0f);
            // The key's background is clear although its alpha mode is 0, so the opaque black
            // expected of a fill without alpha does not apply to it.
            EXPECT_EQ(records[1].backgroundColour[3], 0.0f);
        }
    }
}

TEST(RenderStateTest, ScreenInfoRefusesBadDocuments) {
    // Each bad document below is a copy of this good one with one field changed, so a refusal has
    // a single cause.
    kx::data::QuorvaneScreen q = Single("Main", Uuid(1), {Output("A", 0, 0, 1920, 1080)});
    ZelScreenInfo info;
    EXPECT_TRUE(ScreenInfoFromScreen(q, &info));
    EXPECT_EQ(info.kind, 1);
    EXPECT_FALSE(ScreenInfoFromScreen(q, nullptr));
    kx::data::QuorvaneScreen badUuid = q;
    badUuid.mutable_uuid()->set_string("not a uuid");
    EXPECT_FALSE(ScreenInfoFromScreen(badUuid, &info));
    kx::data::QuorvaneScreen badType = q;
    badType.set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_UNKNOWN);
    EXPECT_FALSE(ScreenInfoFromScreen(badType, &info));
}

// The parse result is dropped, so n must be a number that Uuid writes as valid text.
ZelUUID U(int n) {
    ZelUUID u{};
    zel::ParseUUIDString(Uuid(n), &u);
    return u;
}

TEST(LayerTableTest, ScreensKeepTheirSlotsAndNewScreensTakeFreedOnes) {
    LayerTable table;
    EXPECT_TRUE(table.Rebuild({U(1), U(2)}).empty());
    // Starts at −1, which is none of the expected slots, so a Find that forgets to write its
    // answer is noticed.
    int32_t a = -1;
    int32_t b = -1;
    ASSERT_NE(table.Find(2, U(1), 1000, &a), nullptr);
    ASSERT_NE(table.Find(2, U(2), 1000, &b), nullptr);
    // Slots follow the order given to Rebuild, from 3 on. Sixteen places from there end at 18,
    // which agrees with the 19 expected of Map(3) below.
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 4);
    table.Rebuild({U(1), U(3)});  // B leaves, C comes
    int32_t c = -1;
    ASSERT_NE(table.Find(2, U(3), 1000, &c), nullptr);
    // b still holds 4 from before the rebuild. The new screen must get exactly that slot, while
    // U(1) stays at 3 although the list around it changed.
    EXPECT_EQ(c, b);
    ASSERT_NE(table.Find(2, U(1), 1000, &a), nullptr);
    EXPECT_EQ(a, 3);
    // A screen that left is no longer found, and the slot argument may be null when only presence
    // matters.
    EXPECT_EQ(table.Find(2, U(2), 1000, nullptr), nullptr);
    // The fixed layout of the table.
    EXPECT_EQ(table.Map(3, 1000), 19);
    EXPECT_EQ(table.Map(8, 1000), 40);
    // For 11 the second argument itself comes back; 12 is beyond the mapped range and gives −1.
    EXPECT_EQ(table.Map(11, 1000), 1000);
    EXPECT_EQ(table.Map(12, 1000), -1);
    EXPECT_EQ(table.Slots().size(), 106u);
}

TEST(LayerTableTest, SeventeenthScreenIsReportedUnplaced) {
    std::vector<ZelUUID> screens;
    // One screen more than the sixteen places. The list order decides who gets one, so the last
    // screen is left out.
    for (int i = 1; i <= 17; ++i) {
        screens.push_back(U(i));
    }
    LayerTable table;
    const auto unplaced = table.Rebuild(screens);
    ASSERT_EQ(unplaced.size(), 1u);
    EXPECT_TRUE(unplaced[0] == U(17));
    EXPECT_EQ(table.Find(14, U(17), 1000, nullptr), nullptr);
    // The sixteenth screen is looked up as well, to show that the limit is not one too low.
    EXPECT_NE(table.Find(14, U(16), 1000, nullptr), nullptr);
}

}  // namespace
}  // namespace rendering
