/*
 * Checks the conversions that turn host documents (protobuf messages and enum numbers) into the
 * plain numbers and fixed records the rendering engine takes. The table tests feed known values
 * first, confirm that nothing was reported, then feed unknown ones and check the fallback, so the
 * order of those steps matters. The composition tests fill a record, look at it, and in places
 * fill the same record again to show that stale contents do not survive. The last test asks about
 * real paths, so it depends on the root file system of the machine it runs on.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "HostErrorCapture.h"
#include "core/rendering/OutputRecords.h"
#include "graphicsData.pb.h"

namespace rendering {
namespace {

using test::HostErrorCapture;
using Stream = kx::data::Recording_Stream;

TEST(RecordingTablesTest, CodecsBothWays) {
    HostErrorCapture capture;
    // Automatic and H.264 share engine number 4, so the engine number alone cannot tell which of
    // the two a document asked for.
    const std::vector<std::pair<int32_t, int32_t>> toEngine = {
        {Stream::CODEC_AUTOMATIC, 4},
        {Stream::CODEC_H264, 4},
        {Stream::CODEC_H265, 5},
        {Stream::CODEC_PRORES_422_PROXY, 0},
        {Stream::CODEC_PRORES_422_LT, 1},
        {Stream::CODEC_PRORES_422, 2},
        {Stream::CODEC_PRORES_422_HQ, 3},
        {Stream::CODEC_PRORES_4444, 9},
        {Stream::CODEC_PRORES_4444_XQ, 10},
        {Stream::CODEC_HAP, 6},
        {Stream::CODEC_HAP_ALPHA, 7},
        {Stream::CODEC_HAP_Q, 8},
        {Stream::CODEC_HAP_Q_ALPHA, 11},
        {Stream::CODEC_NOTCH, 14},
        {Stream::CODEC_H264_SOFTWARE, 12},
        {Stream::CODEC_H265_SOFTWARE, 13},
    };
    for (const auto& [codec, engine] : toEngine) {
        EXPECT_EQ(ToEngineRecordingCodec(codec), engine) << codec;
    }
    // Asked before the unknown codecs below, because the captured texts pile up over the life of
    // the test.
    EXPECT_TRUE(HostErrorCapture::Texts().empty());
    // An unknown codec still gives a usable number, 4, the one H.264 has, and leaves one report
    // per call, hence the two equal texts expected below.
    EXPECT_EQ(ToEngineRecordingCodec(16), 4);
    EXPECT_EQ(ToEngineRecordingCodec(-1), 4);
    EXPECT_EQ(HostErrorCapture::Texts(),
              (std::vector<std::string>{"Unknown recording codec", "Unknown recording codec"}));

    // Indexed by engine number: engine 0 gives host 4 and engine 4 gives host 0. The numbers 0 to
    // 14 each occur once, so a host number leads back to a single engine codec.
    const std::vector<int32_t> host = {4, 5, 6, 7, 0, 2, 10, 11, 12, 8, 9, 13, 1, 3, 14};
    for (int32_t engine = 0; engine < 15; ++engine) {
        EXPECT_EQ(ToHostCodecNumber(engine), host[static_cast<std::size_t>(engine)]) << engine;
    }
    // Numbers just outside 0 to 14 give -1 here, not a fallback codec as in the other direction.
    EXPECT_EQ(ToHostCodecNumber(15), -1);
    EXPECT_EQ(ToHostCodecNumber(-1), -1);
}

TEST(RecordingTablesTest, FrameRates) {
    HostErrorCapture capture;
    const std::vector<std::pair<int32_t, double>> cases = {
        {Stream::FRAME_RATE_24, 24.0},     {Stream::FRAME_RATE_25, 25.0},
        {Stream::FRAME_RATE_29_97, 29.97}, {Stream::FRAME_RATE_30, 30.0},
        {Stream::FRAME_RATE_50, 50.0},     {Stream::FRAME_RATE_59_94, 59.94},
        {Stream::FRAME_RATE_60, 60.0},
    };
    for (const auto& [rate, fps] : cases) {
        EXPECT_DOUBLE_EQ(ToRecordingFrameRate(rate), fps) << rate;
    }
    EXPECT_TRUE(HostErrorCapture::Texts().empty());
    // The decimal rate, not 30000/1001: two seconds of key frames are 59 frames.
    EXPECT_EQ(static_cast<int>(2 * ToRecordingFrameRate(Stream::FRAME_RATE_29_97)), 59);
    // An unknown rate yields 0.0 rather than a default such as 30, so a caller that divides by the
    // rate has to check for it first.
    for (const int32_t unknown : {int32_t(Stream::FRAME_RATE_UNKNOWN), 8, -1}) {
        EXPECT_EQ(ToRecordingFrameRate(unknown), 0.0);
    }
    // One report for each of the three unknown rates; the check above showed that the seven known
    // ones added none.
    EXPECT_EQ(HostErrorCapture::Texts(),
              std::vector<std::string>(3, "Unknown recording frame rate"));
}

TEST(OutputCompositionTest, ModeTables) {
    HostErrorCapture capture;
    EXPECT_EQ(ToEngineBlendMode(kx::data::EdgeBlend::MODE_QUADRATIC), 2);
    EXPECT_TRUE(HostErrorCapture::Texts().empty());
    EXPECT_EQ(ToEngineBlendMode(7), 0);
    EXPECT_EQ(HostErrorCapture::Texts(), std::vector<std::string>{"unexpected value for mode"});

    EXPECT_EQ(ToEngineAlphaMode(kx::data::Screen_AlphaSettings::MODE_PREMULTIPLIED, false), 1);
    // The flag outranks the mode: straight alpha is 2 without it and 0 with it, the same number a
    // disabled alpha gets.
    EXPECT_EQ(ToEngineAlphaMode(kx::data::Screen_AlphaSettings::MODE_STRAIGHT, false), 2);
    EXPECT_EQ(ToEngineAlphaMode(kx::data::Screen_AlphaSettings::MODE_STRAIGHT, true), 0);
    EXPECT_EQ(ToEngineAlphaMode(kx::data::Screen_AlphaSettings::MODE_DISABLED, false), 0);

    EXPECT_EQ(ToEngineOutputType(kx::data::OutputDisplay::TYPE_SCREEN), 1);
    EXPECT_EQ(ToEngineOutputType(kx::data::OutputDisplay::TYPE_CUSTOM), 5);
    // The unknown type and the out-of-range 6 share the result 0, so the result does not tell them
    // apart.
    EXPECT_EQ(ToEngineOutputType(kx::data::OutputDisplay::TYPE_UNKNOWN), 0);
    EXPECT_EQ(ToEngineOutputType(6), 0);
}

TEST(OutputCompositionTest, CornerPinColourAndAdjustment) {
    kx::data::CornerValues corners;
    corners.mutable_top_left()->set_x(10);
    corners.mutable_top_left()->set_y(20);
    corners.mutable_bottom_right()->set_x(3);
    corners.mutable_bottom_right()->set_y(4);
    CornerPinRecord pin;
    // Corners are stored as x, y pairs in the order top-left, top-right, bottom-left,
    // bottom-right, within a 1920 × 1080 picture. Top-left offsets are subtracted (0 - 10, 0 - 20)
    // and bottom-right ones added (1920 + 3, 1080 + 4), so a positive offset pushes either corner
    // outwards.
    FillCornerPin(&pin, 2, corners, 1920, 1080);
    EXPECT_EQ(pin.mode, 2);
    // Missing top-right and bottom-left read as 0, 0.
    const std::array<float, 8> expected = {-10, -20, 1920, 0, 0, 1080, 1923, 1084};
    EXPECT_EQ(pin.corners, expected);

    kx::data::Color color;
    color.set_red(0.25f);
    color.set_alpha(0.5f);
    // Green and blue were not set and read as 0. The values used have exact binary forms, so
    // comparing the arrays with plain equality works.
    EXPECT_EQ(ColorToFloats(color), (std::array<float, 4>{0.25f, 0, 0, 0.5f}));

    kx::data::Screen_ColorAdjustment adjustment;
    adjustment.set_red_level(0.5);
    adjustment.set_black_level(0.2);
    adjustment.set_gamma(2.2);
    adjustment.set_contrast(1.5);
    ColorAdjustmentRecord record;
    // The switches are off, yet the levels are still copied: the record is disabled but carries
    // the adjustment's values.
    FillColorAdjustment(&record, false, adjustment, false, false);
    EXPECT_EQ(record.enabled, 0);
    EXPECT_FLOAT_EQ(record.redLevel, 0.5f);
    EXPECT_FLOAT_EQ(record.flagC, 0.0f);
    EXPECT_FLOAT_EQ(record.blackLevel, 0.2f);
    EXPECT_FLOAT_EQ(record.gamma, 2.2f);
    EXPECT_FLOAT_EQ(record.contrast, 1.5f);
    // The same adjustment with the last two arguments set: the record is enabled although the
    // second argument stays false, and the black level becomes 1 in place of the adjustment's 0.2.
    FillColorAdjustment(&record, false, adjustment, true, true);
    EXPECT_EQ(record.enabled, 1);
    EXPECT_FLOAT_EQ(record.flagC, 1.0f);
    EXPECT_FLOAT_EQ(record.blackLevel, 1.0f);
}

TEST(OutputCompositionTest, EdgeBlendsFillTheBlockOfTheScreensRole) {
    // Upper case here and lower case in the blend below: the two must match all the same, so UUIDs
    // are compared without regard to case.
    const std::string screenId = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    kx::data::Screen screen;
    screen.mutable_uuid()->set_string(screenId);
    screen.mutable_blend_compensation()->set_black_level(0.1);

    kx::data::QuorvaneScreen owner;
    auto* arrangement = owner.mutable_arrangement_edge_blend();
    // An entry with the fields left out must not match (both read as no UUID).
    arrangement->add_edge_blends()->mutable_right_screen()->set_radius(9);
    kx::data::EdgeBlend* blend = arrangement->add_edge_blends();
    kx::data::EdgeBlend_Screen* left = blend->mutable_left_screen();
    left->mutable_uuid()->set_string("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    left->set_mode(kx::data::EdgeBlend::MODE_CUBIC);
    left->set_radius(0.2);
    left->set_intensity(0.8);
    left->set_gamma(1.8);
    // The right side names another screen, so block 3 has to stay disabled even though it belongs
    // to the same blend as the match.
    blend->mutable_right_screen()->mutable_uuid()->set_string(
        "00000000-0000-4000-8000-000000000001");

    EdgeBlendRecord record;
    FillEdgeBlends(&record, screen, &owner);
    EXPECT_EQ(record.version, 1);
    EXPECT_FLOAT_EQ(record.blackLevel, 0.1f);
    // Blocks are ordered top, bottom, left, right. The screen is the left side, so block 2 alone
    // is enabled.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(record.blocks[i].enabled, i == 2 ? 1 : 0) << i;
    }
    EXPECT_EQ(record.blocks[2].mode, 1);
    EXPECT_FLOAT_EQ(record.blocks[2].radius, 0.2f);
    EXPECT_FLOAT_EQ(record.blocks[2].intensity, 0.8f);
    EXPECT_FLOAT_EQ(record.blocks[2].gamma, 1.8f);

    // Not an edge-blend arrangement: nothing blended, the earlier blocks cleared.
    kx::data::QuorvaneScreen single;
    single.mutable_arrangement_single();
    FillEdgeBlends(&record, screen, &single);
    EXPECT_EQ(record.blocks[2].enabled, 0);
    // The black level comes from the screen's own blend compensation, not from the arrangement, so
    // it survives the change to a single screen.
    EXPECT_FLOAT_EQ(record.blackLevel, 0.1f);
    // A screen without a UUID must not pair with the first entry's right side, which has none
    // either; if it did, block 3 would be enabled.
    FillEdgeBlends(&record, kx::data::Screen{}, &owner);
    EXPECT_EQ(record.blocks[3].enabled, 0);
}

TEST(OutputCompositionTest, EdgeBlendRolesAreLeftRightTopBottomNotTheDeprecatedScreens) {
    const std::string screenId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    kx::data::Screen screen;
    screen.mutable_uuid()->set_string(screenId);
    struct Case {
        const char* name;
        // Sides naming the screen, by field: first, second, left, right, top, bottom.
        std::array<bool, 6> names;
        int block;  // the block filled, -1 for none
    };
    const Case cases[] = {
        {"first and second only", {true, true, false, false, false, false}, -1},
        {"left", {false, false, true, false, false, false}, 2},
        {"right", {false, false, false, true, false, false}, 3},
        {"top", {false, false, false, false, true, false}, 0},
        {"bottom", {false, false, false, false, false, true}, 1},
        // Only the first matching role of a blend counts: left, right, top, bottom.
        {"right before top", {false, false, false, true, true, true}, 3},
        {"top before bottom", {true, false, false, false, true, true}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::data::QuorvaneScreen owner;
        kx::data::EdgeBlend* blend = owner.mutable_arrangement_edge_blend()->add_edge_blends();
        // The deprecated fields are filled on purpose: documents still carry them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        kx::data::EdgeBlend_Screen* sides[] = {
            blend->mutable_first_screen(), blend->mutable_second_screen(),
            blend->mutable_left_screen(),  blend->mutable_right_screen(),
            blend->mutable_top_screen(),   blend->mutable_bottom_screen()};
#pragma GCC diagnostic pop
        // Side i gets radius 10 + i whether or not it names the screen, so the radius found in a
        // block tells which side it was copied from. The unnamed sides are present without a UUID
        // and must not match.
        for (std::size_t i = 0; i < 6; ++i) {
            sides[i]->set_radius(10.0 + double(i));
            if (c.names[i]) {
                sides[i]->mutable_uuid()->set_string(screenId);
            }
        }
        EdgeBlendRecord record;
        FillEdgeBlends(&record, screen, &owner);
        // A case with block -1 never equals i, so it expects the four blocks to be disabled.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(record.blocks[size_t(i)].enabled, i == c.block ? 1 : 0) << i;
        }
        if (c.block >= 0) {
            // The block carries the matched side's own settings.
            const int field = c.block < 2 ? c.block + 4 : c.block;
            // Blocks 0 and 1 come from fields 4 and 5 (top, bottom), while left and right have the
            // same number in both. For top, block 0 is field 4 and the radius is 14; for left,
            // block 2 is field 2 and the radius is 12.
            EXPECT_FLOAT_EQ(record.blocks[size_t(c.block)].radius, 10.0f + float(field));
        }
    }
}

TEST(RecordingDestinationTest, SpaceAndSystemDrive) {
    uint64_t freeBytes = 1;
    uint64_t totalBytes = 1;
    bool system = false;
    QueryRecordingDestination("/", &freeBytes, &totalBytes, &system);
    EXPECT_TRUE(system);
    EXPECT_GT(totalBytes, 0u);
    EXPECT_LE(freeBytes, totalBytes);

    // A folder not made yet lies on its parent's file system; its space query fails.
    QueryRecordingDestination("/no-such-recording-folder/take 1", &freeBytes, &totalBytes, &system);
    // The drive question and the space query are answered separately: for this path one succeeds
    // while the other gives zeros.
    EXPECT_TRUE(system);
    EXPECT_EQ(freeBytes, 0u);
    EXPECT_EQ(totalBytes, 0u);

    // The counts are put back to 1 and the flag is still true from the call above, so the zeros
    // and the false below show that this call writes its results even for a null path.
    freeBytes = totalBytes = 1;
    QueryRecordingDestination(nullptr, &freeBytes, &totalBytes, &system);
    EXPECT_FALSE(system);
    EXPECT_EQ(freeBytes + totalBytes, 0u);
    QueryRecordingDestination("/", nullptr, nullptr, nullptr);  // no out pointers: no crash
}

}  // namespace
}  // namespace rendering
