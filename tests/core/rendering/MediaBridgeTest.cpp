// The bridge's media half against the recording engine: the record conversions' case tables,
// the media state machine with callbacks from another thread, and transport.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/IURLResolver.h"
#include "base/logging/LogHooks.h"
#include "core/rendering/EffectRecords.h"
#include "core/rendering/MediaRecords.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/RenderMedia.h"
#include "core/rendering/RenderSlide.h"
#include "base/runtime/MediaStateWrapper.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "digitalAudio.pb.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "slide.pb.h"
#include "support/RecordingRenderEngine.h"
#include "zelCore.pb.h"

namespace rendering {
namespace {

using zel::testing::RecordingRenderEngine;
constexpr int32_t kMediaKind = 1;
// The fake hands this out as the preroll handle, which is why the recorded calls checked below
// carry a 7, as in "WithdrawMediaCallbacks 7".
constexpr reroz::Handle kHandle = 7;

// The host hook is a plain function without context, so its lines collect in a global. SetUp
// empties it, otherwise one test could pass on a message reported by the one before.
std::mutex reportedMutex;
std::vector<std::string> reported;
bool ToHost(const char* text) {
    std::lock_guard lock(reportedMutex);
    reported.emplace_back(text);
    return true;
}
// Matches a whole line exactly; a message with any prefix or suffix does not count.
bool Reported(const std::string& text) {
    std::lock_guard lock(reportedMutex);
    for (const auto& line : reported) {
        if (line == text) {
            return true;
        }
    }
    return false;
}

// Builds channels with indexes 0 to count - 1, unmuted and at the default volume of 0 dB, which is
// a gain of 1.
kx::data::Media_AudioProperties Channels(int32_t count) {
    kx::data::Media_AudioProperties audio;
    for (int32_t i = 0; i < count; ++i) {
        audio.add_audio_channels()->set_index(i);
    }
    return audio;
}

// ---- Value maps and records ----------------------------------------------------------------

TEST(MediaRecordsTest, ValueMaps) {
    // The flag asks for the blurred variant and matters for FIT, which becomes 4 instead of 0;
    // FILL stays 1 even with it set. An unknown behaviour such as 99 falls back to 3, the value
    // for stretch.
    EXPECT_EQ(ToEngineScaleMode(kx::data::Media::SCALE_BEHAVIOR_FIT, true), 4);
    EXPECT_EQ(ToEngineScaleMode(kx::data::Media::SCALE_BEHAVIOR_FIT, false), 0);
    EXPECT_EQ(ToEngineScaleMode(kx::data::Media::SCALE_BEHAVIOR_FILL, true), 1);
    EXPECT_EQ(ToEngineScaleMode(kx::data::Media::SCALE_BEHAVIOR_STRETCH, false), 3);
    EXPECT_EQ(ToEngineScaleMode(kx::data::Media::SCALE_BEHAVIOR_CUSTOM, false), 2);
    EXPECT_EQ(ToEngineScaleMode(99, false), 3);
    // Engine alignments number a 3 x 3 grid row by row, while the document's values start at the
    // centre and then run clockwise from the top left. So 0 becomes 4 (centre), 1 becomes 0 (top
    // left) and 5 becomes 8 (bottom right).
    const int32_t grid[] = {4, 0, 1, 2, 5, 8, 7, 6, 3};
    for (int32_t a = 0; a < 9; ++a) {
        EXPECT_EQ(ToEngineAlignment(a), grid[a]) << a;
    }
    // Values on either side of the range fall back to the centre cell.
    EXPECT_EQ(ToEngineAlignment(9), 4);
    EXPECT_EQ(ToEngineAlignment(-1), 4);
    EXPECT_EQ(ToEngineFlipBits(true, false), 2);
    EXPECT_EQ(ToEngineFlipBits(true, true), 3);
    // An out-of-range mode becomes 0, no flip, and is not cut down to the nearest valid value 3.
    EXPECT_EQ(ClampFlipMode(4), 0);
    EXPECT_EQ(ClampFlipMode(3), 3);
    // Gain is 10 to the power of dB / 20, so -6 dB gives 10^-0.3 = 0.501187.
    EXPECT_NEAR(DecibelsToGain(-6.0), 0.501187f, 1e-5);
    EXPECT_FLOAT_EQ(DecibelsToGain(0.0), 1.0f);
    EXPECT_NEAR(DecibelsToGain(6.0), 1.995262f, 1e-5);
    EXPECT_TRUE(IsAudioFileName("/music/song.mp3"));
    // The extension is compared with its case, so an upper-case name is not taken for audio.
    EXPECT_FALSE(IsAudioFileName("/music/song.MP3"));
    EXPECT_TRUE(IsAudioFileName("a.aif"));
    EXPECT_FALSE(IsAudioFileName("a.mov"));
    EXPECT_TRUE(IsAudioFileName("/music/song.wav"));
    EXPECT_FALSE(IsAudioFileName("/music/song.WAV"));
    EXPECT_FALSE(IsAudioFileName("/video/clip.mp4"));
}

TEST(MediaRecordsTest, EndBehaviours) {
    // Mode 0 is the plain stop. The others share mode 1 and differ in two values: the duration,
    // 0.1 for the stops and 0.5 for the fades, and the colour's alpha, 1 for black and 0 for
    // clear.
    const struct {
        kx::data::Media_VideoProperties::EndBehavior end;
        int32_t mode;
        float duration;
        float alpha;
    } cases[] = {
        {kx::data::Media_VideoProperties::END_BEHAVIOR_STOP, 0, 0.0f, 1.0f},
        {kx::data::Media_VideoProperties::END_BEHAVIOR_STOP_ON_BLACK, 1, 0.1f, 1.0f},
        {kx::data::Media_VideoProperties::END_BEHAVIOR_STOP_ON_CLEAR, 1, 0.1f, 0.0f},
        {kx::data::Media_VideoProperties::END_BEHAVIOR_FADE_TO_BLACK, 1, 0.5f, 1.0f},
        {kx::data::Media_VideoProperties::END_BEHAVIOR_FADE_TO_CLEAR, 1, 0.5f, 0.0f},
    };
    for (const auto& c : cases) {
        kx::data::Media media;
        media.mutable_video()->mutable_video()->set_end_behavior(c.end);
        const reroz::_endBehaviorProps props = MakeEndBehaviorProps(media);
        EXPECT_EQ(props.mode, c.mode) << c.end;
        EXPECT_FLOAT_EQ(props.duration, c.duration) << c.end;
        EXPECT_FLOAT_EQ(props.colour[3], c.alpha) << c.end;
    }
}

TEST(MediaRecordsTest, AudioChannelFills) {
    reroz::AudioChannels channels{};
    FillAudioChannels(channels, Channels(1), 8, 0);
    EXPECT_EQ(channels[0].count, 2);  // a mono source plays on the first pair
    EXPECT_EQ(channels[0].outputs[0], 0);
    EXPECT_EQ(channels[0].outputs[1], 1);

    channels = {};
    FillAudioChannels(channels, Channels(6), 4, 0);
    EXPECT_EQ(channels[5].count, 1);
    // Channels are routed by position modulo the number of buses: channel 5 on 4 buses lands on 5
    // % 4 = 1.
    EXPECT_EQ(channels[5].outputs[0], 1);

    // No buses: nothing routed by position, and no division by zero.
    channels = {};
    FillAudioChannels(channels, Channels(6), 0, 0);
    EXPECT_EQ(channels[3].count, 0);
    FillAudioChannels(channels, Channels(1), 0, 0);
    EXPECT_EQ(channels[0].count, 0);

    auto audio = Channels(3);
    audio.mutable_audio_channels(0)->set_muted(true);
    audio.mutable_audio_channels(2)->set_volume(-6.0);
    channels = {};
    // Bit n of the mask solos channel n. Channel 0 loses its gain because it is muted and its
    // routing because it is not in the mask; channel 2 keeps its routing and its own -6 dB.
    FillAudioChannels(channels, audio, 16, 0b110);  // solo on channels 1 and 2
    EXPECT_EQ(channels[0].gain, 0.0f);
    EXPECT_EQ(channels[0].count, 0);
    EXPECT_EQ(channels[1].count, 1);
    EXPECT_NEAR(channels[2].gain, 0.501187f, 1e-5);
    channels = {};
    // With channel 1 alone in the mask, channel 2 loses its outputs although it is not muted.
    FillAudioChannels(channels, audio, 16, 0b010);
    EXPECT_EQ(channels[2].count, 0);

    audio = Channels(2);
    // A custom mapping replaces routing by position: channel 1 goes to the outputs listed for it,
    // in list order and unsorted, so 9 comes before 4.
    audio.set_is_custom_mapping(true);
    audio.mutable_audio_channels(1)->add_outputs()->set_channel_index(9);
    audio.mutable_audio_channels(1)->add_outputs()->set_channel_index(4);
    channels = {};
    FillAudioChannels(channels, audio, 16, 0);
    EXPECT_EQ(channels[1].count, 2);
    EXPECT_EQ(channels[1].outputs[0], 9);
    EXPECT_EQ(channels[1].outputs[1], 4);
}

// Levels and mutes are taken by position in the channel list, while outputs go by the index each
// map names. The two kinds of entry therefore have to be bounded separately.
TEST(MediaRecordsTest, InputChannelIndexesOutsideTheRecordsAreSkipped) {
    kx::data::DigitalAudio_Device_Routing routing;
    routing.add_channels()->set_level(-6.0);
    routing.add_channels()->set_mute_enable(true);
    auto* map = routing.add_map();
    map->set_channel_index(1);
    map->add_mapped_indices(3);
    map->add_mapped_indices(5);
    auto* outside = routing.add_map();
    // The records hold 64 channels, so 64 is the first index past the end.
    outside->set_channel_index(64);
    outside->add_mapped_indices(0);
    auto* far = routing.add_map();
    // This index does not fit a signed 32-bit integer: narrowed, it would turn into -294967296 and
    // slip under an upper-bound check.
    far->set_channel_index(4000000000u);
    far->add_mapped_indices(0);
    reroz::AudioChannels channels{};
    FillInputAudioChannels(channels, routing);
    EXPECT_NEAR(channels[0].gain, 0.501187f, 1e-5);
    EXPECT_EQ(channels[1].gain, 0.0f);
    EXPECT_EQ(channels[1].count, 2);
    EXPECT_EQ(channels[1].outputs[1], 5);
    // Nothing from the two out-of-range maps may land in another entry, for example through
    // wrapping, so the rest of the array must stay unrouted.
    for (size_t i = 2; i < channels.size(); ++i) {
        EXPECT_EQ(channels[i].count, 0) << i;
    }
}

// The result holds left, top, right and bottom edges, not a size: with a right inset of 20 the
// third value is 1920 - 20 = 1900, and with a bottom inset of 40 the fourth is 1080 - 40 = 1040.
TEST(MediaRecordsTest, CropRectangles) {
    kx::data::Media_DrawingProperties drawing;
    drawing.mutable_natural_size()->set_width(1920);
    drawing.mutable_natural_size()->set_height(1080);
    auto* insets = drawing.mutable_crop_insets();
    insets->set_left(10);
    insets->set_right(20);
    insets->set_top(30);
    insets->set_bottom(40);
    // Insets alone do nothing; until cropping is enabled the rectangle is all zeros.
    EXPECT_EQ(ComputeCropRect(drawing), (std::array<float, 4>{0, 0, 0, 0}));
    drawing.set_crop_enable(true);
    EXPECT_EQ(ComputeCropRect(drawing), (std::array<float, 4>{10, 30, 1900, 1040}));
    drawing.set_flipped_horizontally(true);
    // A horizontal flip swaps the left and right insets, giving 20 and 1920 - 10 = 1910.
    EXPECT_EQ(ComputeCropRect(drawing), (std::array<float, 4>{20, 30, 1910, 1040}));
    drawing.set_flipped_horizontally(false);
    drawing.set_native_rotation(kx::data::Media_DrawingProperties::NATIVE_ROTATION_TYPE_ROTATE_90);
    // A quarter turn swaps the picture's sides to 1080 x 1920 and also exchanges the left and
    // right insets: the edges become 20 and 1080 - 10 = 1070, with the bottom at 1920 - 40 = 1880.
    EXPECT_EQ(ComputeCropRect(drawing), (std::array<float, 4>{20, 30, 1070, 1880}));
    drawing.set_native_rotation(kx::data::Media_DrawingProperties::NATIVE_ROTATION_TYPE_ROTATE_180);
    // A half turn keeps the size and swaps both pairs of insets, so the top is 40 and the bottom
    // 1080 - 30 = 1050.
    EXPECT_EQ(ComputeCropRect(drawing), (std::array<float, 4>{20, 40, 1910, 1050}));
}

TEST(MediaRecordsTest, MediaRectangles) {
    // The target is 1000 x 1000. Fit scales 1920 x 1080 to a height of 562.5 and centres it at
    // (1000 - 562.5) / 2 = 218.75; fill scales it to a width of 1777.78, starting at -388.89. A 90
    // degree turn swaps the media's sides first, a crop stands in for the media size, and flips
    // mirror the alignment, so top left ends up at the bottom.
    const struct {
        const char* name;
        int32_t mode;
        int32_t alignment;
        int32_t flips;
        float nativeRotation;
        std::array<float, 4> crop;
        std::array<float, 2> media;
        std::array<float, 4> rect;
    } cases[] = {
        {"fit centre", 0, 4, 0, 0, {}, {1920, 1080}, {0, 218.75f, 1000, 562.5f}},
        {"fit top left", 0, 0, 0, 0, {}, {1920, 1080}, {0, 0, 1000, 562.5f}},
        {"fit bottom right", 4, 8, 0, 0, {}, {1920, 1080}, {0, 437.5f, 1000, 562.5f}},
        {"fill centre", 1, 4, 0, 0, {}, {1920, 1080}, {-388.888885f, 0, 1777.77771f, 1000}},
        {"fit turned", 0, 4, 0, 90, {}, {1920, 1080}, {218.75f, 0, 562.5f, 1000}},
        {"fit cropped", 0, 4, 0, 0, {0, 0, 500, 1000}, {1920, 1080}, {250, 0, 500, 1000}},
        {"fit top left flipped", 0, 0, 3, 0, {}, {1920, 1080}, {0, 437.5f, 1000, 562.5f}},
        {"stretch", 3, 4, 0, 0, {}, {1920, 1080}, {0, 0, 1000, 1000}},
    };
    for (const auto& c : cases) {
        // The outputs start with values that no case expects, so a result that was not written
        // cannot pass by accident.
        std::array<float, 4> rect{-1, -1, -1, -1};
        float rotation = 5;
        int32_t mode = c.mode;
        ComputeMediaRect(rect, &rotation, &mode, c.alignment, c.flips, c.nativeRotation, c.crop,
                         {1000, 1000}, c.media);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(rect[i], c.rect[i], 1e-3) << c.name << " " << i;
        }
        // Whatever mode goes in, 2 comes out: the placement is now an explicit rectangle, and the
        // engine must not scale it a second time.
        EXPECT_EQ(mode, 2) << c.name;
        EXPECT_EQ(rotation, 0.0f) << c.name;
    }
    // No media size: nothing changes, not even the mode.
    std::array<float, 4> rect{1, 2, 3, 4};
    float rotation = 5;
    int32_t mode = 0;
    // A width of 0 leaves no ratio to scale by. The rectangle and the mode keep what the caller
    // put in, so the engine's own scale mode still applies.
    ComputeMediaRect(rect, &rotation, &mode, 4, 0, 0, {}, {1000, 1000}, {0, 1080});
    EXPECT_EQ(rect, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(mode, 0);
}

void ExpectRect(const std::array<float, 4>& got, const std::array<float, 4>& want) {
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-3) << "component " << i;
    }
}

// The flip comes as a plain integer so that a test can pass a value outside the enum. The rotation
// is fixed at 12 and looked for in the record.
kx::data::Slide_Element Element(float width, float height, int32_t flip, double opacity) {
    kx::data::Slide_Element element;
    auto* graphics = element.mutable_element();
    graphics->mutable_bounds()->mutable_size()->set_width(width);
    graphics->mutable_bounds()->mutable_size()->set_height(height);
    graphics->set_flipmode(static_cast<kx::data::Graphics_Element_FlipMode>(flip));
    graphics->set_opacity(opacity);
    graphics->set_rotation(12.0);
    return element;
}

TEST(MediaRecordsTest, MediaFillGeometry) {
    kx::data::Media_DrawingProperties fit;
    fit.mutable_natural_size()->set_width(1920);
    fit.mutable_natural_size()->set_height(1080);
    fit.set_scale_alignment(kx::data::Media::SCALE_ALIGNMENT_TOP_LEFT);

    reroz::EngineMediaLayerRecord record;
    // A media size of 0 x 0 falls back to the natural size, 1920 x 1080, hence the height of
    // 562.5. The opacity of 1.5 is clamped to 1.
    ApplyMediaFillGeometry(record, Element(1000, 1000, 0, 1.5), fit, {0, 0});
    ExpectRect(record.mediaRect, {0, 0, 1000, 562.5f});
    EXPECT_EQ(record.frame, (std::array<float, 4>{0, 0, 1000, 1000}));
    EXPECT_EQ(record.layer.scaleMode, 2);  // an explicit rectangle from here on
    EXPECT_EQ(record.layer.alignment, 0);
    EXPECT_FLOAT_EQ(record.layer.opacity, 1.0f);
    EXPECT_FLOAT_EQ(record.layer.rotation, 12.0f);
    EXPECT_EQ(record.blurredFit, 0);

    // The element's vertical flip mirrors the placement; the media size beats the natural one.
    record = {};
    ApplyMediaFillGeometry(record, Element(1000, 1000, 1, 0.5), fit, {1000, 500});
    EXPECT_EQ(record.elementFlip, 1);
    // Fitting 1000 x 500 at the top left gives y = 0, which mirrors to 1000 - 500 = 500. The
    // natural size would have given a height of 562.5 instead.
    ExpectRect(record.mediaRect, {0, 500, 1000, 500});

    kx::data::Media_DrawingProperties custom;
    custom.set_scale_behavior(kx::data::Media::SCALE_BEHAVIOR_CUSTOM);
    auto* bounds = custom.mutable_custom_image_bounds();
    bounds->mutable_origin()->set_x(10);
    bounds->mutable_origin()->set_y(20);
    bounds->mutable_size()->set_width(300);
    bounds->mutable_size()->set_height(400);
    custom.set_custom_image_rotation(15);
    record = {};
    ApplyMediaFillGeometry(record, Element(1000, 800, 2, 1.0), custom, {0, 0});
    // Flip 2 mirrors horizontally: x becomes 1000 - 10 - 300 = 690 while y stays 20. One mirrored
    // axis also reverses the sense of the custom rotation, so 15 becomes -15.
    ExpectRect(record.mediaRect, {690, 20, 300, 400});
    EXPECT_FLOAT_EQ(record.mediaRotation, -15.0f);
    record = {};
    ApplyMediaFillGeometry(record, Element(1000, 800, 3, 1.0), custom, {0, 0});
    // Both axes are mirrored, so y becomes 800 - 20 - 400 = 380 as well, and the two sign changes
    // of the rotation cancel out.
    ExpectRect(record.mediaRect, {690, 380, 300, 400});
    EXPECT_FLOAT_EQ(record.mediaRotation, 15.0f);
    EXPECT_EQ(record.elementFlip, 3);
    record = {};
    ApplyMediaFillGeometry(record, Element(1000, 800, 7, 1.0), custom, {0, 0});
    EXPECT_EQ(record.elementFlip, 0);  // out of range: no flip
}

TEST(MediaRecordsTest, MediaFillRecordOfAVideo) {
    kx::data::Media media;
    auto* video = media.mutable_video();
    video->mutable_drawing()->mutable_natural_size()->set_width(1920);
    video->mutable_drawing()->mutable_natural_size()->set_height(1080);
    auto* transport = video->mutable_transport();
    transport->set_playback_behavior(
        kx::data::Media::TransportProperties::PLAYBACK_BEHAVIOR_LOOP_FOR_COUNT);
    transport->set_times_to_loop(3);
    transport->set_in_point(1);
    transport->set_out_point(5);
    transport->set_play_rate(0.5);
    transport->set_fade_in_duration(2);  // not asked for: stays 0
    transport->set_should_fade_out(true);
    transport->set_fade_out_duration(1.5);
    video->mutable_video()->set_soft_loop(true);
    video->mutable_video()->set_soft_loop_duration(0.25);
    video->mutable_video()->set_end_behavior(
        kx::data::Media_VideoProperties::END_BEHAVIOR_FADE_TO_BLACK);
    *video->mutable_audio() = Channels(2);
    // The settings 0, 2 and 3 pass through unchanged, while a value outside the known ones, such
    // as 5, becomes 0.
    const struct {
        int32_t retrigger;
        int32_t expected;
    } retriggers[] = {{0, 0}, {2, 2}, {3, 3}, {5, 0}};
    for (const auto& r : retriggers) {
        transport->set_retrigger(
            static_cast<kx::data::Media_TransportProperties_RetriggerSetting>(r.retrigger));
        // A new record for each case, so no value can be left over from the one before.
        reroz::EngineMediaLayerRecord record;
        FillMediaPrerollRecord(record, Element(1920, 1080, 0, 1.0), media, 16);
        EXPECT_EQ(record.retrigger, r.expected) << r.retrigger;
        EXPECT_EQ(record.playback.playbackBehavior, 2);
        EXPECT_EQ(record.playback.loopCount, 3);
        EXPECT_EQ(record.playback.softLoop, 1);
        EXPECT_FLOAT_EQ(record.playback.softLoopDuration, 0.25f);
        EXPECT_FLOAT_EQ(record.playRate, 0.5f);
        EXPECT_DOUBLE_EQ(record.inPoint, 1.0);
        EXPECT_DOUBLE_EQ(record.fadeIn, 0.0);
        EXPECT_DOUBLE_EQ(record.fadeOut, 1.5);
        EXPECT_EQ(record.endBehavior.mode, 1);
        EXPECT_EQ(record.audioChannels[1].outputs[0], 1);
        ExpectRect(record.mediaRect, {0, 0, 1920, 1080});
    }
}

TEST(MediaRecordsTest, OverlongPathsAreRefusedNotCut) {
    // The output starts with old text to show that a refusal empties it. The longest path accepted
    // is 1023 characters; one more is refused outright, so no shortened path can name a different
    // file.
    std::string out = "stale";
    EXPECT_FALSE(CopyEnginePath(std::string(1024, 'a'), &out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(CopyEnginePath(std::string(1023, 'a'), &out));
    EXPECT_EQ(out.size(), 1023u);
}

// ---- Effects and transitions ---------------------------------------------------------------

TEST(EffectRecordsTest, OnlyEnabledEffectsConvertInOrder) {
    google::protobuf::RepeatedPtrField<kx::data::Effect> effects;
    for (const char* name : {"A", "B", "C"}) {
        auto* e = effects.Add();
        e->set_name(name);
        e->set_enabled(std::string(name) != "B");
    }
    const auto out = EffectsToSsEffects(effects);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].name, "A");
    EXPECT_EQ(out[1].name, "C");

    // A transition without an effect still converts: the effect's name stays empty and the
    // duration is carried over.
    kx::data::Transition bare;
    bare.set_duration(0.75);
    const reroz::ssTransition t = TransitionToSsTransition(bare);
    EXPECT_TRUE(t.effect.name.empty());
    EXPECT_DOUBLE_EQ(t.duration, 0.75);
}

TEST(EffectRecordsTest, ACatalogueRecordRoundTripsByRenderIdAndName) {
    reroz::ssEffect record;
    record.name = "Blur";
    record.renderId = "render-blur";
    record.uuid = "11111111-2222-4333-8444-555555555555";
    record.category = "Filters";
    reroz::EffectVariableEntry amount;
    amount.name = "blurAmount";
    amount.label = "Amount";
    amount.kind = 1;
    amount.value[0] = 0.25f;
    record.variables.push_back(amount);

    kx::data::Effect first;
    SsEffectToEffect(first, record);
    kx::data::Effect second;
    SsEffectToEffect(second, record);
    // Each listing is a document of its own: a UUID of its own, everything else alike.
    EXPECT_NE(first.uuid().string(), second.uuid().string());
    EXPECT_NE(first.uuid().string(), record.uuid);
    // With the one intended difference evened out, comparing the serialised bytes covers every
    // other field at once, including fields added later.
    second.mutable_uuid()->set_string(first.uuid().string());
    EXPECT_EQ(first.SerializeAsString(), second.SerializeAsString());
    // The variable goes by its display name.
    ASSERT_EQ(first.variables_size(), 1);
    EXPECT_EQ(first.variables(0).name(), "Amount");
    // Coming back, the variable is called "Amount": the document holds the label, so the internal
    // name "blurAmount" does not survive the round trip. Kind and value do.
    const reroz::ssEffect back = EffectToSsEffect(first);
    EXPECT_EQ(back.name, record.name);
    EXPECT_EQ(back.renderId, record.renderId);
    ASSERT_EQ(back.variables.size(), 1u);
    EXPECT_EQ(back.variables[0].name, "Amount");
    EXPECT_EQ(back.variables[0].kind, 1);
    EXPECT_FLOAT_EQ(back.variables[0].value[0], 0.25f);

    // A double variable becomes a float one; a record without a UUID gets a fresh one.
    kx::data::Effect doc;
    auto* v = doc.add_variables();
    v->set_name("x");
    v->mutable_double_()->set_value(0.25);
    // Kind 1 is what the float variable above had, so the double has been converted and not given
    // a kind of its own.
    EXPECT_EQ(EffectToSsEffect(doc).variables[0].kind, 1);
    reroz::ssEffect anonymous;
    kx::data::Effect a, b;
    SsEffectToEffect(a, anonymous);
    SsEffectToEffect(b, anonymous);
    EXPECT_NE(a.uuid().string(), b.uuid().string());
}

// ---- Media objects through the controller --------------------------------------------------

class FixedResolver : public IURLResolver {
public:
    // Ignores the URL it is asked about and succeeds with the given path, so a test decides
    // exactly what reaches the engine.
    explicit FixedResolver(std::string path) : path_(std::move(path)) {}
    bool Resolve(const kx::data::URL&, std::string* out) override {
        *out = path_;
        return true;
    }

private:
    std::string path_;
};

// The number completes the last group of the UUID, 11 zeros plus one digit, so n must stay between
// 0 and 9. The out point of 10 is what later tests expect as the initial time remaining.
kx::data::Media Video(int32_t n) {
    kx::data::Media media;
    media.mutable_uuid()->set_string("00000000-0000-4000-8000-00000000000" + std::to_string(n));
    media.mutable_url()->set_absolute_string("file:///clip.mp4");
    auto* video = media.mutable_video();
    video->mutable_transport()->set_play_rate(1.0);
    video->mutable_transport()->set_out_point(10.0);
    *video->mutable_audio() = Channels(2);
    return media;
}

class MediaBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        {
            std::lock_guard lock(reportedMutex);
            reported.clear();
        }
        zel::LogHooks hooks;
        hooks.errorToHost = &ToHost;
        // Published before Startup, so errors reported during startup are collected too.
        zel::PublishLogHooks(hooks);
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        // The controller is given the recording engine as its host engine, so each engine call it
        // makes can be looked up in the fake afterwards.
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(&fake);
        fake.prerollHandle = kHandle;
        ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    }
    void TearDown() override {
        // Shutdown comes first, then the wait for store notifications still under way. The hooks
        // are withdrawn last, so anything reported until then still reaches ToHost.
        controller.Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
        zel::PublishLogHooks(zel::LogHooks{});
    }

    // A failed preroll is recorded as a test failure but does not stop the test, and the media is
    // returned either way.
    std::shared_ptr<IMedia> Prerolled(const kx::data::Media& document) {
        std::shared_ptr<IMedia> media = controller.CreateMedia(document, kMediaKind, false);
        EXPECT_TRUE(media && media->Preroll(&resolver, 0.0));
        return media;
    }
    bool Trigger(const std::shared_ptr<IMedia>& media, IMedia* previous = nullptr) {
        // Triggering happens under the render lock, as do the clears and releases further down.
        // The result is kept in a local so that the lock is released before returning.
        controller.RenderLock().LockRender(0.0);
        const bool ok = controller.TriggerMedia(media, nullptr, {}, previous, true, 0.0);
        controller.RenderLock().UnlockRender();
        return ok;
    }
    // Gives access to the state and object index of the concrete class. The cast is unchecked, so
    // pass just media made by this fixture's controller.
    static Media& Own(const std::shared_ptr<IMedia>& media) {
        return *static_cast<Media*>(media.get());
    }

    // Declared before the controller, which works on it through a pointer, and therefore destroyed
    // after it.
    RecordingRenderEngine fake;
    ZelCoreInstanceCreateInfo info{};
    RenderEngineController controller;
    FixedResolver resolver{"/media/clip.mp4"};
};

TEST_F(MediaBridgeTest, ARefusedTriggerLeavesTheMediaUnplayed) {
    auto media = Prerolled(Video(1));
    // A negative result makes the fake refuse. Everything the trigger set up has to be undone: the
    // state is Prerolled again, the object index is back at -1, the media is not counted as active
    // and its callbacks are withdrawn.
    fake.triggerObjectResult = -1;
    EXPECT_FALSE(Trigger(media));
    EXPECT_TRUE(
        Reported("Assuming that if we've done everything right, a trigger will never fail here."));
    EXPECT_EQ(Own(media).GetState(), Media::State::Prerolled);
    EXPECT_FALSE(media->IsTriggered());
    EXPECT_FALSE(media->HasFinished());
    EXPECT_EQ(Own(media).ObjectIndex(), -1);
    EXPECT_EQ(controller.Media().ActiveMediaCount(), 0u);
    EXPECT_FALSE(fake.HasMediaCallbacks(kHandle));
    media->Detach();
}

TEST_F(MediaBridgeTest, ProgressAndCompletionFromTheEngineThreadUntilDetached) {
    auto media = Prerolled(Video(1));
    EXPECT_EQ(fake.LastPrerollVideo().path, "/media/clip.mp4");
    EXPECT_DOUBLE_EQ(fake.LastPrerollVideo().outPoint, 10.0);
    fake.triggerObjectResult = 0;
    ASSERT_TRUE(Trigger(media));
    EXPECT_TRUE(fake.Called("SetInitialMix 7 1.000000"));
    EXPECT_EQ(fake.LastTriggerProps().audioChannels[1].outputs[0], 1);
    ASSERT_TRUE(fake.HasMediaCallbacks(kHandle));

    reroz::EngineMediaStatus status;
    status.playing = 1;
    status.status = 1;
    status.currentTime = 2.5;
    status.timeRemaining = 7.5;
    status.loopCounter = 0;
    // Firing answers true while callbacks are registered for the handle. The report travels
    // through the registered callback into the media, which is then asked for what it has stored.
    ASSERT_TRUE(fake.FireMediaProgress(kHandle, status));
    MediaPlaybackStatus seen = media->GetPlaybackStatus();
    EXPECT_TRUE(seen.playing);
    EXPECT_DOUBLE_EQ(seen.currentTime, 2.5);
    EXPECT_DOUBLE_EQ(seen.timeRemaining, 7.5);
    EXPECT_FALSE(media->HasFinished());
    ASSERT_TRUE(fake.FireMediaCompletion(kHandle));
    EXPECT_TRUE(media->HasFinished());

    // Detached: the engine's registration is withdrawn before it lets go, so a late report
    // reaches nothing.
    media->Detach();
    EXPECT_TRUE(fake.Called("WithdrawMediaCallbacks 7"));
    // The false comes from the fake finding no callbacks for the handle, so the report was not
    // delivered anywhere.
    EXPECT_FALSE(fake.FireMediaCompletion(kHandle));
    EXPECT_EQ(controller.Media().ActiveMediaCount(), 0u);
}

// Takes a snapshot of the published state; the result is empty when nothing has been published.
std::optional<zel_data::MediaState> PresentationState() {
    auto& property = zel_data::GetRenderStateStore().PresentationMediaState();
    return property.Snapshot();
}

// A presentation media publishes its playing state, its progress moves the times, and a clear
// leaves an empty state behind.
TEST_F(MediaBridgeTest, PlayingStateFollowsTriggerProgressAndClear) {
    auto media = Prerolled(Video(1));
    fake.triggerObjectResult = 0;
    ASSERT_TRUE(Trigger(media));
    auto state = PresentationState();
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->is_playing());
    // No progress has arrived yet, so this time comes from the document: an out point of 10 with
    // no in point at a play rate of 1.
    EXPECT_FLOAT_EQ(state->time_remaining(), 10.0f);

    reroz::EngineMediaStatus status;
    status.playing = 1;
    status.currentTime = 4.0;
    status.timeRemaining = 6.0;
    ASSERT_TRUE(fake.FireMediaProgress(kHandle, status));
    state = PresentationState();
    EXPECT_FLOAT_EQ(state->current_time(), 4.0f);
    EXPECT_FLOAT_EQ(state->time_remaining(), 6.0f);
    status.playing = 0;
    ASSERT_TRUE(fake.FireMediaProgress(kHandle, status));
    EXPECT_FALSE(PresentationState()->is_playing());

    controller.RenderLock().LockRender(0.0);
    controller.ClearMedia(media.get());
    controller.RenderLock().UnlockRender();
    state = PresentationState();
    // A clear publishes a state with no playback and zero time; it does not remove the value, so
    // observers still have something to read.
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->is_playing());
    EXPECT_FLOAT_EQ(state->time_remaining(), 0.0f);
    media->Detach();
}

// A foreground video with sound on the presentation layer switches the engine's foreground audio
// on and tells its media; clearing that layer switches it off.
TEST_F(MediaBridgeTest, ForegroundVideoWithSoundTakesTheForegroundAudio) {
    // Set before the preroll, because that is when the media learns whether its file has sound.
    fake.prerollHasAudio = true;
    fake.triggerObjectResult = 0;
    std::shared_ptr<IMedia> media = controller.CreateMedia(Video(1), kMediaKind, true);
    ASSERT_TRUE(media->Preroll(&resolver, 0.0));
    EXPECT_TRUE(media->HasAudioTrack());
    ASSERT_TRUE(Trigger(media));
    EXPECT_TRUE(fake.Called("SetForegroundAudio on"));
    EXPECT_TRUE(fake.Called("SetMediaAudioMode 7 1"));
    controller.RenderLock().LockRender(0.0);
    controller.ClearLayer(kMediaKind);
    controller.RenderLock().UnlockRender();
    EXPECT_TRUE(fake.Called("SetForegroundAudio off"));
    media->Detach();

    // Without the creation flag the same video leaves the foreground audio alone.
    std::shared_ptr<IMedia> background = controller.CreateMedia(Video(2), kMediaKind, false);
    ASSERT_TRUE(background->Preroll(&resolver, 0.0));
    // The first half has already recorded a "SetForegroundAudio on", so the search below starts at
    // the calls made from here on.
    const size_t before = fake.Calls().size();
    ASSERT_TRUE(Trigger(background));
    const auto calls = fake.Calls();
    EXPECT_EQ(std::count(calls.begin() + before, calls.end(), "SetForegroundAudio on"), 0);
    background->Detach();
}

// Reports keep arriving from the engine's thread while the loop detaches the media: the
// withdrawal waits for the report in progress, and none reaches the media afterwards.
TEST_F(MediaBridgeTest, DetachWhileReportsArrive) {
    fake.triggerObjectResult = 0;
    for (int round = 0; round < 20; ++round) {
        auto media = Prerolled(Video(1));
        ASSERT_TRUE(Trigger(media));
        std::atomic<bool> stop{false};
        // The reporter ignores whether a report was delivered, since delivery is expected to stop
        // midway. It borrows the round's locals by reference, so it must be joined before they go
        // out of scope.
        std::thread reporter([&] {
            reroz::EngineMediaStatus status;
            status.playing = 1;
            while (!stop.load()) {
                status.currentTime += 0.01;
                fake.FireMediaProgress(kHandle, status);
            }
        });
        // The delay steps through 0, 200, 400, 600 and 800 microseconds, so that Detach meets the
        // stream of reports at different moments.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        media->Detach();
        media.reset();  // the last share: the media is gone
        // Reports go on for a while after the media is destroyed. If Detach had left a
        // registration behind, a callback would now run into freed memory.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        stop = true;
        reporter.join();
        EXPECT_FALSE(fake.HasMediaCallbacks(kHandle));
    }
}

// Release is meant for media that were not triggered. On a triggered one it reports an error and
// leaves the state, the engine object and the callbacks as they are; Detach is the way out.
TEST_F(MediaBridgeTest, ReleaseOfATriggeredMediaIsReportedAndChangesNothing) {
    auto media = Prerolled(Video(1));
    fake.triggerObjectResult = 0;
    ASSERT_TRUE(Trigger(media));
    controller.RenderLock().LockRender(0.0);
    controller.ReleaseMedia(media.get());
    controller.RenderLock().UnlockRender();
    EXPECT_EQ(Own(media).GetState(), Media::State::Triggered);
    EXPECT_FALSE(fake.Called("ReleaseObject 7"));
    EXPECT_TRUE(fake.HasMediaCallbacks(kHandle));
    EXPECT_TRUE(Reported("attempted to release an untriggered resource that has been triggered"));
    media->Detach();
}

TEST_F(MediaBridgeTest, ObjectIndexesCountUpAndRestartAfterAClear) {
    fake.triggerObjectResult = 0;
    auto a = Prerolled(Video(1));
    auto b = Prerolled(Video(2));
    ASSERT_TRUE(Trigger(a));
    ASSERT_TRUE(Trigger(b));
    // Compared relative to the first media, so the test does not depend on where the count starts.
    // Only after the clear is the index required to be 0.
    EXPECT_EQ(Own(b).ObjectIndex(), Own(a).ObjectIndex() + 1);
    controller.RenderLock().LockRender(0.0);
    controller.ClearLayer(kMediaKind);
    controller.RenderLock().UnlockRender();
    EXPECT_TRUE(fake.Called("SetForegroundAudio off"));
    auto c = Prerolled(Video(3));
    ASSERT_TRUE(Trigger(c));
    EXPECT_EQ(Own(c).ObjectIndex(), 0);
    for (auto* m : {&a, &b, &c}) {
        (*m)->Detach();
    }
}

TEST_F(MediaBridgeTest, ContinuationComparesTheNamedTriggerFields) {
    auto a = controller.CreateMedia(Video(1), kMediaKind, false);
    auto b = controller.CreateMedia(Video(2), kMediaKind, false);
    // The two documents differ in their UUIDs alone, which do not count as trigger properties.
    EXPECT_TRUE(a->HasSameTriggerProperties(*b, false));
    kx::data::Media louder = Video(3);
    louder.mutable_video()->mutable_audio()->mutable_audio_channels(1)->set_volume(-3.0);
    auto c = controller.CreateMedia(louder, kMediaKind, false);
    // A single channel at -3 dB is enough to make the properties differ.
    EXPECT_FALSE(a->HasSameTriggerProperties(*c, false));
    kx::data::Media fading = Video(4);
    fading.mutable_video()->mutable_video()->set_end_behavior(
        kx::data::Media_VideoProperties::END_BEHAVIOR_FADE_TO_BLACK);
    auto d = controller.CreateMedia(fading, kMediaKind, false);
    EXPECT_FALSE(a->HasSameTriggerProperties(*d, false));
    // The flag leaves the end behaviour out of the comparison, so the same pair now matches.
    EXPECT_TRUE(a->HasSameTriggerProperties(*d, true));
    EXPECT_TRUE(a->IsMediaVideo());
}

TEST_F(MediaBridgeTest, OverlongResolvedPathsAreNotPrerolled) {
    // 1101 characters, beyond the 1023 that CopyEnginePath accepts. The preroll must fail before
    // any call reaches the engine.
    FixedResolver longer("/" + std::string(1100, 'x'));
    auto media = controller.CreateMedia(Video(1), kMediaKind, false);
    EXPECT_FALSE(media->Preroll(&longer, 0.0));
    EXPECT_FALSE(fake.Called("PrerollVideo /" + std::string(1100, 'x')));
    EXPECT_TRUE(Reported("media path is too long for the render engine"));
}

TEST_F(MediaBridgeTest, TransportCasesReachTheEngine) {
    // Recorded calls name the engine's layer index, not the kind, so the mapping is looked up here
    // for the strings below.
    const int32_t layer = controller.Screens().MapLayerIndex(kMediaKind);
    kx::data::ControlTransport skip;
    skip.mutable_skip_back()->set_offset(5);
    kx::data::ControlTransport jump;
    jump.mutable_jump_to_percent()->set_percent(40);
    kx::data::ControlTransport scrub;
    scrub.mutable_scrub_to_percent()->set_percent(40);
    kx::data::ControlTransport rotate;
    rotate.mutable_set_rotation()->set_rotation(
        kx::data::Media_DrawingProperties::NATIVE_ROTATION_TYPE_ROTATE_90);
    kx::data::ControlTransport fade;
    fade.mutable_set_audio_fade()->set_fade_in_duration(2);
    fade.mutable_set_audio_fade()->set_should_fade_out(true);
    fade.mutable_set_audio_fade()->set_fade_out_duration(3);
    kx::data::ControlTransport scale;
    scale.mutable_set_scale_mode()->set_mode(kx::data::Media::SCALE_BEHAVIOR_FIT);
    scale.mutable_set_scale_mode()->set_is_blurred(true);
    scale.mutable_set_scale_mode()->set_alignment(kx::data::Media::SCALE_ALIGNMENT_BOTTOM_LEFT);
    // Skipping back by 5 becomes a negative offset, and scrubbing uses the same operation as
    // jumping. The fade-in was not enabled, so it goes out as 0 beside the fade-out of 3. Blurred
    // fit is scale mode 4, and bottom left is cell 6 of the alignment grid.
    const struct {
        const kx::data::ControlTransport* control;
        reroz::TransportOp op;
        double value;
        double second;
    } cases[] = {
        {&skip, reroz::TransportOp::Skip, -5, 0},
        {&jump, reroz::TransportOp::JumpToPercent, 40, 0},
        {&scrub, reroz::TransportOp::JumpToPercent, 40, 0},
        {&rotate, reroz::TransportOp::Rotation, 90, 0},
        {&fade, reroz::TransportOp::AudioFade, 0, 3},
        {&scale, reroz::TransportOp::Scale, 4, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(controller.Media().ApplyControlAction(kMediaKind, *c.control), 0);
        const auto commands = fake.TransportCommands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back().op, c.op);
        EXPECT_DOUBLE_EQ(commands.back().value, c.value);
        EXPECT_DOUBLE_EQ(commands.back().second, c.second);
    }
    EXPECT_TRUE(fake.Called("Transport " + std::to_string(layer) + " -1"));
    // The rotation is reported as an error and still sent: the loop above found its command in the
    // engine and a result of 0.
    EXPECT_TRUE(Reported("rotation is only valid for the inspector"));

    kx::data::ControlTransport audio;
    *audio.mutable_set_audio_properties()->mutable_audio_properties() = Channels(3);
    // The flags set up a solo of channel 1, so channel 0 is handed over without outputs. The list
    // may be shorter than the channels it belongs to, here two flags for three.
    audio.mutable_set_audio_properties()->add_solo(false);
    audio.mutable_set_audio_properties()->add_solo(true);
    EXPECT_EQ(controller.Media().ApplyControlAction(kMediaKind, audio), 0);
    EXPECT_TRUE(fake.Called("SetAudioChannels 3 " + std::to_string(layer) + " 0"));
    EXPECT_EQ(fake.LastAudioChannels()[0].count, 0);  // not soloed
    EXPECT_EQ(fake.LastAudioChannels()[1].count, 1);
    // A source of more channels than the record holds hands over the entries built.
    *audio.mutable_set_audio_properties()->mutable_audio_properties() = Channels(70);
    EXPECT_EQ(controller.Media().ApplyControlAction(kMediaKind, audio), 0);
    // The count is capped at the 64 entries the record holds, although the document lists 70
    // channels.
    EXPECT_TRUE(fake.Called("SetAudioChannels 64 " + std::to_string(layer) + " 0"));

    // A control message with no action set is the unhandled case: it returns this error value and
    // is reported.
    EXPECT_EQ(controller.Media().ApplyControlAction(kMediaKind, kx::data::ControlTransport{}),
              -1000000000);
    EXPECT_TRUE(Reported("unhandled control action!"));
}

// A client image: prerolled once, locked only once prerolled, triggered stretched onto its
// layer, and given back to the engine when destroyed (on a layer or off it).
TEST_F(MediaBridgeTest, ClientImageLockTriggerAndRelease) {
    const ZelUUID none{};
    {
        auto image = controller.CreateClientImage(1920, 1080, 2, none);
        ASSERT_TRUE(image);
        bool drawn = false;
        // Before the preroll there is no engine object to draw into, so the callback must not run
        // and the attempt is reported.
        image->Lock([&](int32_t, int32_t, uint8_t*) { drawn = true; });
        EXPECT_FALSE(drawn);
        EXPECT_TRUE(Reported("Can't lock before prerolling."));
        // The stride follows from the width alone: 1920 pixels of 4 bytes make 7680.
        EXPECT_EQ(static_cast<ClientImage*>(image.get())->GetStride(), 7680);
    }
    EXPECT_FALSE(fake.Called("ReleaseObject 0"));  // never prerolled: no engine call
    EXPECT_FALSE(fake.Called("LockSurface 0 0 0 1920 1080"));

    fake.imageHandle = 21;
    {
        auto image = controller.CreateClientImage(64, 32, 2, none);
        ASSERT_TRUE(image->Preroll());
        // A second preroll is refused; otherwise a new handle would replace 21 and the first
        // object could no longer be released.
        EXPECT_FALSE(image->Preroll());  // no second engine object
        int32_t width = 0;
        image->Lock([&](int32_t w, int32_t, uint8_t*) { width = w; });
        EXPECT_EQ(width, 64);
    }
    EXPECT_TRUE(fake.Called("ReleaseObject 21"));  // off a layer: released at once

    fake.imageHandle = 22;
    fake.triggerObjectResult = 0;
    auto image = controller.CreateClientImage(64, 32, 2, none);
    ASSERT_TRUE(image->Preroll());
    controller.RenderLock().LockRender(0.0);
    const bool shown = controller.TriggerClientImage(*image, nullptr);
    controller.RenderLock().UnlockRender();
    // Whether the trigger succeeds depends on there being a layer for kind 2, so both outcomes are
    // accepted and each has its own checks.
    if (shown) {
        EXPECT_EQ(fake.LastTriggerProps().scaleMode, 3);
        EXPECT_EQ(fake.LastTriggerProps().flipBits, 1);
        EXPECT_GE(static_cast<ClientImage*>(image.get())->GetObjectIndex(), 0);
    } else {
        EXPECT_FALSE(fake.Called("TriggerObject 22 0 0"));  // no layer of that kind here
    }
    // Dropping the last share destroys the image, which must hand its object back whether or not
    // it was shown above.
    image.reset();
    EXPECT_TRUE(fake.Called("ReleaseObject 22"));  // the engine lets go once its layer does
}

}  // namespace
}  // namespace rendering
