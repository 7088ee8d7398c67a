// The records of media fills, live-video layers, live media, scrolling text and media metadata,
// and the element services the render engine controller answers with.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/LogHooks.h"
#include "core/rendering/ElementServices.h"
#include "core/rendering/MediaRecords.h"
#include "core/rendering/RenderEngineController.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "mediaMetadata.pb.h"
#include "slide.pb.h"
#include "support/RecordingRenderEngine.h"

namespace rendering {
namespace {

// Shared by the hook function and the FillHostErrors helper. The hook is installed as a plain
// function pointer and cannot carry an object, so the texts live at namespace scope. Every access
// to fillReported takes this lock, so an error reported from another thread cannot race with a
// count.
std::mutex fillReportedMutex;
std::vector<std::string> fillReported;
// Copies the text into a std::string, so the caller's buffer need not outlive the call.
bool FillToHost(const char* text) {
    std::lock_guard lock(fillReportedMutex);
    fillReported.emplace_back(text);
    return true;
}

// Captures host errors for the length of a scope: construction empties the list and installs
// FillToHost, destruction publishes empty hooks. It does not put back the hooks that were there
// before, so two instances must not overlap: the end of the inner one would silence the outer one
// too. Errors reported before construction are not counted.
class FillHostErrors {
public:
    FillHostErrors() {
        std::lock_guard lock(fillReportedMutex);
        fillReported.clear();
        zel::LogHooks hooks;
        hooks.errorToHost = &FillToHost;
        zel::PublishLogHooks(hooks);
    }
    ~FillHostErrors() { zel::PublishLogHooks(zel::LogHooks{}); }
    // Compares whole strings, so a message with any added prefix or changed punctuation counts as
    // zero.
    size_t Count(const std::string& text) {
        std::lock_guard lock(fillReportedMutex);
        return static_cast<size_t>(std::count(fillReported.begin(), fillReported.end(), text));
    }
};

// Rectangles are x, y, width, height. The checks are non-fatal, so one call reports every
// component that is off, and the tolerance absorbs float rounding from the fitting.
void ExpectFillRect(const std::array<float, 4>& got, const std::array<float, 4>& want) {
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-3) << "component " << i;
    }
}

// Sets only size and opacity; the origin stays at its default of zero, which the expected frames
// rely on. An opacity of 0.75 is exact in binary, so it survives a change between double and
// float.
kx::data::Slide_Element Element(float width, float height) {
    kx::data::Slide_Element element;
    auto* graphics = element.mutable_element();
    graphics->mutable_bounds()->mutable_size()->set_width(width);
    graphics->mutable_bounds()->mutable_size()->set_height(height);
    graphics->set_opacity(0.75);
    return element;
}

// Inputs by index from a table, as the input list's owner answers.
class TableServices final : public IElementServices {
public:
    std::map<int32_t, VideoInputEntry> inputs;
    // On a miss, out is left untouched. The interface's other methods are not overridden here, and
    // since this class can be instantiated they must have bodies of their own.
    bool FindVideoInput(int32_t index, VideoInputEntry* out) override {
        auto it = inputs.find(index);
        if (it == inputs.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }
};

// The natural size passed here matters only when the input itself has no format; see the two
// filled cases of the live-video test.
kx::data::Graphics_Fill LiveFill(int32_t index, bool enabled, float naturalW, float naturalH) {
    kx::data::Graphics_Fill fill;
    fill.set_enable(enabled);
    auto* live = fill.mutable_media()->mutable_live_video();
    live->mutable_live_video()->set_live_video_index(index);
    live->mutable_drawing()->set_scale_behavior(kx::data::Media::SCALE_BEHAVIOR_FIT);
    live->mutable_drawing()->mutable_natural_size()->set_width(naturalW);
    live->mutable_drawing()->mutable_natural_size()->set_height(naturalH);
    return fill;
}

TEST(MediaFillRecordsTest, MediaFillOfAPictureKeepsItsSizeEffectsAndStandIn) {
    kx::data::Media media;
    media.mutable_url()->set_absolute_string("file:///pictures/sky.png");
    auto* drawing = media.mutable_image()->mutable_drawing();
    drawing->mutable_natural_size()->set_width(640);
    drawing->mutable_natural_size()->set_height(480);
    // Two of the three effects are enabled, and the record is expected to hold two: disabled ones
    // are dropped rather than carried along with a flag.
    for (const bool enabled : {true, false, true}) {
        auto* effect = drawing->add_effects();
        effect->set_name(enabled ? "on" : "off");
        effect->set_enabled(enabled);
    }
    MediaFillRecord entry;
    // The scale is the smaller of 1280/640 = 2 and 480/480 = 1, so the picture keeps 640 × 480.
    // The spare width of 640 is split evenly, which gives x = 320 and y = 0.
    FillMediaFillPrerollRecord(entry, media, Element(1280, 480), 16);
    EXPECT_EQ(entry.url.absolute_string(), "file:///pictures/sky.png");
    EXPECT_FLOAT_EQ(entry.naturalSize[0], 640.0f);
    EXPECT_FLOAT_EQ(entry.naturalSize[1], 480.0f);
    EXPECT_EQ(entry.effects.size(), 2u);
    EXPECT_FLOAT_EQ(entry.standInProps.opacity, 0.75f);
    EXPECT_EQ(entry.standInProps.scaleMode, 3);
    // Stays empty even though the media has a file URL: this filler keeps the URL as it is and
    // derives no path from it.
    EXPECT_TRUE(entry.localPath.empty());
    // Fitted by its natural size, centred in the element.
    ExpectFillRect(entry.record.mediaRect, {320, 0, 640, 480});

    // A fill that is neither picture nor video is placed as a default picture and fillReported.
    FillHostErrors errors;
    kx::data::Media audio;
    // Touching the audio member is enough to select it; no field needs a value.
    audio.mutable_audio();
    MediaFillRecord other;
    FillMediaFillPrerollRecord(other, audio, Element(100, 100), 16);
    EXPECT_EQ(errors.Count("Must be a media fill type!"), 1u);
    EXPECT_TRUE(other.effects.empty());
    // The default picture has no natural size, so the record shows zero instead of a failure.
    EXPECT_FLOAT_EQ(other.naturalSize[0], 0.0f);
}

TEST(MediaFillRecordsTest, LiveVideoRecordsFromTheInputList) {
    TableServices services;
    VideoInputEntry camera;
    camera.name = "Camera 1";
    camera.mode = 5;
    camera.channels[0].gain = 0.5f;
    camera.channels[0].count = 1;
    camera.channels[0].outputs[0] = 3;
    camera.width = 1280;
    camera.height = 720;
    services.inputs[2] = camera;
    // Copied from the camera so that only the format differs; name, mode and channels must come
    // out the same in both filled cases.
    VideoInputEntry unknownFormat = camera;
    unknownFormat.width = 0;
    unknownFormat.height = 0;
    services.inputs[4] = unknownFormat;

    // In the unfilled cases the rectangle is never read, because the loop moves on before
    // comparing it.
    const struct Case {
        const char* name;
        int32_t index;
        bool enabled;
        bool filled;
        std::array<float, 4> mediaRect;
    } cases[] = {
        // 1280 × 720 fitted into 1000 × 1000.
        {"input with a format", 2, true, true, {0, 218.75f, 1000, 562.5f}},
        // Without a format the drawing's natural size (500 × 1000) places it.
        {"input without a format", 4, true, true, {250, 0, 500, 1000}},
        {"fill switched off", 2, false, false, {}},
        {"index not in the list", 3, true, false, {}},
    };
    for (const Case& c : cases) {
        // A new record for each case, so the empty name checked after a refusal cannot be a
        // leftover from an earlier row.
        reroz::EngineLiveVideoLayerRecord record;
        // For index 2 the scale is min(1000/1280, 1000/720) = 0.78125, so the height is 562.5 and
        // y is (1000 - 562.5) / 2 = 218.75. The drawing's 500 × 1000 would have given {250, 0,
        // 500, 1000}, so this row also shows that the input's format wins over the natural size.
        const bool filled = FillLiveVideoPrerollRecord(
            record, Element(1000, 1000), LiveFill(c.index, c.enabled, 500, 1000), services);
        EXPECT_EQ(filled, c.filled) << c.name;
        if (!c.filled) {
            EXPECT_TRUE(record.inputName.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(record.inputIndex, c.index) << c.name;
        EXPECT_EQ(record.inputName, "Camera 1") << c.name;
        EXPECT_EQ(record.inputMode, 5) << c.name;
        EXPECT_EQ(record.audioChannels[0].outputs[0], 3) << c.name;
        EXPECT_FLOAT_EQ(record.layer.opacity, 0.75f) << c.name;
        EXPECT_EQ(record.layer.scaleMode, 2) << c.name;  // placed explicitly
        // The frame is the whole element; only mediaRect shrinks to the fitted picture.
        ExpectFillRect(record.frame, {0, 0, 1000, 1000});
        ExpectFillRect(record.mediaRect, c.mediaRect);
    }

    // The name field holds at most 1024 characters.
    services.inputs[2].name = std::string(1500, 'n');
    reroz::EngineLiveVideoLayerRecord record;
    kx::data::Slide_Element element = Element(10, 10);
    *element.mutable_element()->mutable_fill() = LiveFill(2, true, 0, 0);
    // This variant takes the fill from the element itself. It is an ASSERT because the name length
    // below means nothing if the record was not filled.
    ASSERT_TRUE(FillLiveVideoPrerollRecordFromElement(record, element, services));
    EXPECT_EQ(record.inputName.size(), 1024u);

    // A fill of another kind is fillReported and read as a default live video (index 0).
    FillHostErrors errors;
    kx::data::Graphics_Fill colour;
    // Enabled on purpose, so the refusal below does not come from a switched-off fill. It comes
    // from the lookup: the table holds inputs 2 and 4 only, and adding an input 0 would change the
    // result.
    colour.set_enable(true);
    colour.mutable_color()->set_red(1);
    EXPECT_FALSE(FillLiveVideoPrerollRecord(record, Element(10, 10), colour, services));
    EXPECT_EQ(errors.Count("Must be a media fill type!"), 1u);
}

TEST(MediaFillRecordsTest, LivePrerollRecordOpensAFoundInputByIndex) {
    kx::data::Media media;
    auto* live = media.mutable_live_video();
    live->mutable_live_video()->set_live_video_index(6);
    live->mutable_drawing()->set_scale_behavior(kx::data::Media::SCALE_BEHAVIOR_FIT);
    live->mutable_drawing()->set_is_blurred(true);
    VideoInputEntry input;
    input.mode = 9;
    input.channels[1].count = 2;
    // Layers 0 and 8 expect a layerFlag of 1, layers 9 and -1 expect 0. The found column changes
    // together with them.
    const struct {
        bool found;
        int32_t layer;
        uint8_t layerFlag;
    } cases[] = {{true, 0, 1}, {true, 8, 1}, {false, 9, 0}, {false, -1, 0}};
    for (const auto& c : cases) {
        reroz::_prerollLiveVideoProps props;
        reroz::_triggerProps trigger;
        // A null input is a valid argument meaning the lookup found nothing. The mode and channel
        // count then stay 0, while the index is still taken from the media.
        FillLivePrerollProps(props, trigger, media, c.layer, c.found ? &input : nullptr);
        EXPECT_EQ(props.inputIndex, 6);
        // A found input is named by this fixed text and not by its own name, leaving inputIndex to
        // select it.
        EXPECT_EQ(props.inputName, c.found ? "useIndex" : "");
        EXPECT_EQ(props.inputMode, c.found ? 9 : 0);
        // The channel routing goes into the trigger record, not into the preroll properties.
        EXPECT_EQ(trigger.audioChannels[1].count, c.found ? 2 : 0);
        EXPECT_EQ(props.enabled, 1);
        EXPECT_EQ(props.liveFlag, 0);
        EXPECT_EQ(props.scaleMode, 4);  // fit over a blurred copy
        EXPECT_EQ(props.layerFlag, c.layerFlag) << c.layer;
    }
}

TEST(MediaFillRecordsTest, ScrollRecordFromTheScrollerAndTheTextShadow) {
    kx::data::Slide_Element element;
    auto* scroller = element.mutable_text_scroller();
    scroller->set_scrolling_direction(kx::data::Slide_Element_TextScroller::DIRECTION_UP);
    scroller->set_scroll_rate(0.4);
    scroller->set_should_repeat(true);
    scroller->set_repeat_distance(120);
    // A fade on one side alone is enough for hasFade.
    scroller->set_fade_right(0.2);
    auto* shadow = element.mutable_element()->mutable_text()->mutable_shadow();
    shadow->set_enable(true);
    shadow->set_angle(315);
    shadow->set_offset(4);
    shadow->set_radius(6);
    shadow->mutable_color()->set_red(0.5f);
    shadow->mutable_color()->set_alpha(0.8f);
    // Multiplied into the colour's alpha: 0.8 × 0.5 = 0.4, the value expected in shadowColor[3].
    shadow->set_opacity(0.5);
    reroz::EngineScrollRecord record;
    FillScrollRecord(record, element);
    EXPECT_EQ(record.direction, 2);
    EXPECT_DOUBLE_EQ(record.rate, 0.4);
    EXPECT_TRUE(record.repeats);
    EXPECT_DOUBLE_EQ(record.repeatDistance, 120);
    EXPECT_TRUE(record.hasFade);
    EXPECT_NEAR(record.fadeRight, 0.2, 1e-6);
    EXPECT_TRUE(record.hasShadow);
    EXPECT_FLOAT_EQ(record.shadowAngle, 315.0f);
    EXPECT_FLOAT_EQ(record.shadowOffset, 4.0f);
    EXPECT_FLOAT_EQ(record.shadowRadius, 6.0f);
    // The shadow's colour, its opacity folded into the alpha.
    EXPECT_FLOAT_EQ(record.shadowColor[0], 0.5f);
    EXPECT_FLOAT_EQ(record.shadowColor[3], 0.4f);

    // An unknown direction leaves the record's; no fade and no shadow leave theirs off.
    kx::data::Slide_Element plain;
    // The cast yields a number outside the directions the filler maps.
    plain.mutable_text_scroller()->set_scrolling_direction(
        static_cast<kx::data::Slide_Element_TextScroller_Direction>(7));
    reroz::EngineScrollRecord kept;
    // Preset to a non-zero value, so a direction left alone can be told from one reset to 0.
    kept.direction = 1;
    FillScrollRecord(kept, plain);
    EXPECT_EQ(kept.direction, 1);
    EXPECT_FALSE(kept.hasFade);
    EXPECT_FALSE(kept.hasShadow);
}

TEST(MediaFillRecordsTest, MetadataFromTheEnginesMediaInformation) {
    reroz::MediaInfo info;
    info.width = 320;
    info.height = 180;
    info.fps = 25.0f;
    info.duration = 2.0f;
    info.audioChannels = 2;
    info.codec = "mpeg4";
    info.artist = "Band";
    info.title = "Song";
    info.rotation = 90;
    info.hasAlpha = true;
    // Content types 1 to 3 pass through unchanged; values on either side of that range, 4 and -1,
    // fall back to 0.
    const struct {
        int32_t contentType;
        int32_t expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}};
    for (const auto& c : cases) {
        info.contentType = c.contentType;
        kx::data::MediaMetadataRequestResponse_Metadata out;
        FillMediaMetadata(info, &out);
        EXPECT_EQ(static_cast<int32_t>(out.content_type()), c.expected) << c.contentType;
        EXPECT_EQ(out.width(), 320u);
        EXPECT_EQ(out.height(), 180u);
        EXPECT_FLOAT_EQ(out.fps(), 25.0f);
        EXPECT_FLOAT_EQ(out.duration(), 2.0f);
        EXPECT_EQ(out.number_audio_channels(), 2u);
        EXPECT_EQ(out.codec(), "mpeg4");
        EXPECT_EQ(out.artist(), "Band");
        EXPECT_EQ(out.title(), "Song");
        EXPECT_FLOAT_EQ(out.rotation(), 90.0f);
        EXPECT_TRUE(out.has_alpha_channel());
    }
}

// The controller's element services: bus count, background effects from the running engine
// (none, and an error to the host, without one), and video inputs once the list's owner
// installed its lookup.
TEST(ElementServicesTest, ControllerAnswersFromItsEngineAndInputList) {
    // Declared before the controller and therefore destroyed after it, so the engine pointer stays
    // valid for the controller's whole life.
    zel::testing::RecordingRenderEngine fake;
    RenderEngineController controller;
    ZelCoreInstanceCreateInfo info{};
    info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
    // The upcast comes before the store, so the field receives the address of the ssKXRender part,
    // which may differ from that of the whole fake.
    info.hostRenderEngine = static_cast<reroz::ssKXRender*>(&fake);
    ASSERT_EQ(controller.Startup(&info, nullptr), 0);
    // The reference is kept for the whole test: the bus count and the lookup set later through the
    // controller must both show up through it.
    IElementServices& services = controller.Slides().GetElementServices();
    controller.Inputs().SetBusCount(8);
    EXPECT_EQ(services.BusCount(), 8);

    reroz::ssTransition blur;
    EXPECT_TRUE(services.FindBackgroundEffect("Background Blur", &blur));
    EXPECT_EQ(blur.effect.name, "Background Blur");
    EXPECT_FALSE(services.FindBackgroundEffect("No Such Effect", &blur));

    VideoInputEntry entry;
    EXPECT_FALSE(services.FindVideoInput(0, &entry));  // no list yet
    controller.Slides().GetElementServices().SetVideoInputLookup(
        [](int32_t index, VideoInputEntry* out) {
            // The lookup knows index 1 only, so -1 and 2 below must both be refused.
            if (index != 1) {
                return false;
            }
            out->name = "Capture";
            return true;
        });
    EXPECT_TRUE(services.FindVideoInput(1, &entry));
    EXPECT_EQ(entry.name, "Capture");
    EXPECT_FALSE(services.FindVideoInput(-1, &entry));
    EXPECT_FALSE(services.FindVideoInput(2, &entry));

    reroz::EngineScreenInfo screen;
    EXPECT_FALSE(services.FindScreenInfo(ZelUUID{}, "Nowhere", &screen));
    controller.Shutdown();

    // Without an engine (a controller never started) the host hears why the effect is missing.
    FillHostErrors errors;
    // The element services exist even though Startup never ran; only the engine behind them is
    // absent.
    RenderEngineController idle;
    EXPECT_FALSE(idle.Slides().GetElementServices().FindBackgroundEffect("Background Blur", &blur));
    EXPECT_EQ(errors.Count("Renderer cannot be null when getting background effects."), 1u);
}

}  // namespace
}  // namespace rendering
