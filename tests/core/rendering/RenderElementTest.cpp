// Render elements and the element factory against the recording engine: the class chosen per
// slide element, builds, the layers of each kind, invisible stand-ins and resets.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/IURLResolver.h"
#include "base/logging/LogHooks.h"
#include "core/rendering/ElementFactory.h"
#include "base/runtime/WorkspaceStore.h"
#include "graphicsData.pb.h"
#include "slide.pb.h"
#include "support/RecordingRenderEngine.h"
#include "zelCore.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace {

using namespace rendering;
using namespace rendering::elements;

// Element() puts this uuid on the slide element, and the tests key their SlideTextElementInfo
// entries by the same string. That shared key is how Make() pairs text layers with an element.
constexpr const char* kElementId = "11111111-2222-3333-4444-555555555555";

// Guards `reported`. ToHost, SetUp and Reported() each take it, so a report that arrives from
// another thread cannot tear the list.
std::mutex reportedMutex;
std::vector<std::string> reported;

// Installed by SetUp as the error hook. The text is copied into the list, so the caller's buffer
// need not outlive the call.
bool ToHost(const char* text) {
    std::lock_guard lock(reportedMutex);
    reported.emplace_back(text);
    return true;
}

class Services final : public IElementServices {
public:
    bool FindScreenInfo(const ZelUUID&, const std::string& name,
                        reroz::EngineScreenInfo* out) override {
        // The match is exact. "Stage" yields the uuid "STAGE", which later shows up in the
        // recorded call "CreateOutputScreenLayer 9 STAGE"; a name such as "Gone" takes the false
        // path.
        if (name != "Stage") {
            return false;
        }
        out->uuid = "STAGE";
        return true;
    }
    bool FindBackgroundEffect(const std::string& name, reroz::ssTransition* out) override {
        if (name != "Background Blur" && name != "Background Invert") {
            return false;
        }
        out->effect.name = name;
        return true;
    }
    // The input list holds inputs 0 to 3.
    bool FindVideoInput(int32_t index, VideoInputEntry* out) override {
        // 3 is the last valid index and the one Media() uses for live video; -4 and 4 fall outside
        // on either side.
        if (index < 0 || index > 3) {
            return false;
        }
        out->name = "Input " + std::to_string(index);
        return true;
    }
};

// Looks URLs up in a map that the test fills. An empty map makes every resolve fail, and a test
// can add a path between two calls to turn a failure into a success.
class Resolver final : public IURLResolver {
public:
    std::map<std::string, std::string> paths;
    bool Resolve(const kx::data::URL& url, std::string* out) override {
        // The whole URL string is the key, with no normalising, so a test must register exactly
        // the string it gave to Media().
        const auto found = paths.find(url.absolute_string());
        if (found == paths.end()) {
            return false;
        }
        *out = found->second;
        return true;
    }
};

// The base element that the tests edit: origin (10, 20), size 400 by 100, opaque, with no fill,
// links or builds. The expected rectangles follow from these numbers; a layer offset of (5, 5),
// for example, lands at (15, 25).
kx::data::Slide_Element Element() {
    kx::data::Slide_Element e;
    auto* g = e.mutable_element();
    g->mutable_uuid()->set_string(kElementId);
    g->mutable_bounds()->mutable_origin()->set_x(10);
    g->mutable_bounds()->mutable_origin()->set_y(20);
    g->mutable_bounds()->mutable_size()->set_width(400);
    g->mutable_bounds()->mutable_size()->set_height(100);
    g->set_opacity(1.0);
    return e;
}

// Builds media whose type is picked by `kind`, 4 to 8. Any other value, such as 0, leaves the type
// unset, which the "untyped media" case relies on.
kx::data::Media Media(const std::string& url, int kind) {
    kx::data::Media media;
    media.mutable_url()->set_absolute_string(url);
    switch (kind) {
        case 4:
            media.mutable_audio();
            break;
        case 5:
            media.mutable_image();
            break;
        case 6:
            media.mutable_video();
            break;
        case 7:
            // Index 3 is the highest that Services accepts, so it finds an input and appears as
            // the 3 in "CreateLiveVideoLayer 9 3 0 first".
            media.mutable_live_video()->mutable_live_video()->set_live_video_index(3);
            break;
        case 8:
            media.mutable_web_content();
            break;
        default:
            break;
    }
    return media;
}

// Switches the fill on as well as setting its media. The fill holds one type at a time, so a fill
// of another type set earlier would be replaced.
void SetMediaFill(kx::data::Slide_Element& e, const kx::data::Media& media) {
    auto* fill = e.mutable_element()->mutable_fill();
    fill->set_enable(true);
    *fill->mutable_media() = media;
}

// Names the first class in the chain that matches. The order matters wherever one class derives
// from another: the derived class must be tested before its base, or it would be reported under
// the base's name. A new class needs its place chosen with that in mind.
std::string ClassOf(const ElementBase* element) {
    if (element == nullptr)
        return "none";
    if (dynamic_cast<const CompositeElement*>(element))
        return "Composite";
    if (dynamic_cast<const OutputScreenElement*>(element))
        return "OutputScreen";
    if (dynamic_cast<const BackgroundEffectElement*>(element))
        return "BackgroundEffect";
    if (dynamic_cast<const MediaElement*>(element))
        return "Media";
    if (dynamic_cast<const LiveVideoElement*>(element))
        return "LiveVideo";
    if (dynamic_cast<const LayeredElement*>(element))
        return "Layered";
    return "other";
}

// Each test gets fresh services and a fresh recording engine. The layer handle 100 and the parent
// handle 9 set here are the numbers found in the expected call strings, so changing either breaks
// those strings.
class RenderElementTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Feature flags sit in a store shared by the whole process, and one test below turns on
        // core slide rendering. Without the reset, that flag would reach whichever test runs next.
        zel_data::GetWorkspaceStore().ResetForTesting();
        {
            // The inner scope releases the lock before the hooks are published. ToHost takes the
            // same non-recursive mutex, so a report made while this thread still held it would
            // deadlock.
            std::lock_guard lock(reportedMutex);
            reported.clear();
        }
        zel::LogHooks hooks;
        hooks.errorToHost = &ToHost;
        zel::PublishLogHooks(hooks);
        fake.elementLayerHandle = 100;
    }
    void TearDown() override {
        // Pending notifications finish while the error hook is still installed and before the
        // fixture's members are destroyed.
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
        zel::PublishLogHooks(zel::LogHooks{});
    }
    static std::vector<std::string> Reported() {
        std::lock_guard lock(reportedMutex);
        return reported;
    }
    // Builds an element through the factory and connects it to the recording engine. The result is
    // null when the factory refuses the slide element. The element gets a plain pointer to `fake`,
    // so it must not outlive the fixture.
    std::shared_ptr<ElementBase> Make(const kx::data::Slide_Element& e,
                                      const SlideTextElementInfo& text = {},
                                      const AlternateFillLookup& alternate = {}) {
        auto element = MakeSlideElement(services, e, alternate, text, {});
        // Some factory cases expect no element at all, so the engine and parent are set only on a
        // real one.
        if (element) {
            element->SetEngine(&fake);
            element->SetParentHandle(9);
        }
        return element;
    }
    // Counts recorded calls that start with `prefix`, so "CreateLayer" does not also count
    // "CreateLiveVideoLayer". Counts run from the start of the test, not from the previous check.
    int Count(const std::string& prefix) {
        int n = 0;
        for (const std::string& call : fake.Calls()) {
            // rfind with position 0 can match only at the very start, which makes it a starts-with
            // test; the bool then adds 0 or 1.
            n += call.rfind(prefix, 0) == 0;
        }
        return n;
    }

    Services services;
    zel::testing::RecordingRenderEngine fake;
};

// Each case edits a fresh base element and names the class expected for it. The combined cases fix
// which feature wins when several are present.
TEST_F(RenderElementTest, FactoryChoosesTheClassPerSlideElement) {
    struct Case {
        const char* name;
        std::function<void(kx::data::Slide_Element&)> edit;
        std::string expected;
    };
    // Appends a new data link and returns it for the case to fill in. The cases capture this
    // lambda by reference, so it has to stay in scope while the table is run.
    const auto link = [](kx::data::Slide_Element& e) { return e.add_data_links(); };
    const Case cases[] = {
        {"plain", [](auto&) {}, "Composite"},
        {"bad uuid", [](auto& e) { e.mutable_element()->mutable_uuid()->set_string("x"); }, "none"},
        {"bullet reveal",
         [](auto& e) { e.set_reveal_type(kx::data::Slide_Element::TEXT_REVEAL_TYPE_BULLET); },
         "Layered"},
        {"child build", [](auto& e) { e.add_childbuilds(); }, "Layered"},
        {"scrolling", [](auto& e) { e.mutable_text_scroller()->set_should_scroll(true); },
         "Layered"},
        {"flashing message",
         [&](auto& e) { link(e)->mutable_stage_message()->set_should_flash(true); }, "Layered"},
        {"audio fill", [](auto& e) { SetMediaFill(e, Media("a", 4)); }, "none"},
        {"untyped media", [](auto& e) { SetMediaFill(e, Media("a", 0)); }, "none"},
        {"image", [](auto& e) { SetMediaFill(e, Media("a", 5)); }, "Media"},
        {"video", [](auto& e) { SetMediaFill(e, Media("a", 6)); }, "Media"},
        {"live video", [](auto& e) { SetMediaFill(e, Media("a", 7)); }, "LiveVideo"},
        {"web content", [](auto& e) { SetMediaFill(e, Media("a", 8)); }, "Composite"},
        {"scrolling web content",
         [](auto& e) {
             // Web content alone gives a Composite element, as the case above shows; it is the
             // scroller that turns this one into a Layered element.
             SetMediaFill(e, Media("a", 8));
             e.mutable_text_scroller()->set_should_scroll(true);
         },
         "Layered"},
        {"output screen over media",
         [&](auto& e) {
             // A video fill alone would give a Media element, so this shows that the output screen
             // link takes precedence over the fill.
             SetMediaFill(e, Media("a", 6));
             link(e)->mutable_output_screen()->set_screen_name("Stage");
         },
         "OutputScreen"},
        {"background effect with flash",
         [&](auto& e) {
             e.mutable_element()
                 ->mutable_fill()
                 ->mutable_backgroundeffect()
                 ->mutable_backgroundinvert();
             // A flashing message alone gives a Layered element; here the effect decides the
             // class, and the loop checks that no flash layer comes with it.
             link(e)->mutable_stage_message()->set_should_flash(true);
         },
         "BackgroundEffect"},
    };
    for (const Case& c : cases) {
        // A new element per case keeps one case's edits from leaking into the next.
        kx::data::Slide_Element e = Element();
        c.edit(e);
        const auto element = Make(e);
        EXPECT_EQ(ClassOf(element.get()), c.expected) << c.name;
        // dynamic_cast of a null pointer gives null, so the "none" cases pass through here without
        // a separate check.
        if (auto* effect = dynamic_cast<BackgroundEffectElement*>(element.get())) {
            EXPECT_EQ(effect->GetLayerCount(kFlashLayer), 0) << "the flash is not passed on";
        }
    }
    // Refusing an element is a quiet outcome: even the bad uuid and the audio fill leave no error
    // report.
    EXPECT_TRUE(Reported().empty());
}

// The element has no fill of its own, so the LiveVideo class can come only from the alternate
// fill. The lookup records every fill type it is asked for but answers just the media one.
TEST_F(RenderElementTest, AlternateFillsAreAskedForEffectAndMedia) {
    kx::data::Slide_Element e = Element();
    e.add_data_links()->mutable_alternate_fill()->set_other_element_name("Other");
    std::vector<int> asked;
    const AlternateFillLookup media = [&](const auto&, kx::data::Graphics_Fill::FillTypeCase c) {
        asked.push_back(int(c));
        std::optional<kx::data::Graphics_Fill> fill;
        if (c == kx::data::Graphics_Fill::kMedia) {
            fill.emplace();
            *fill->mutable_media() = Media("b", 7);
        }
        return fill;
    };
    EXPECT_EQ(ClassOf(Make(e, {}, media).get()), "LiveVideo");
    // Exactly two questions in a fixed order: the first gets an empty answer, and the factory goes
    // on to the next.
    EXPECT_EQ(asked, (std::vector<int>{5, 3}));
}

// Index 0 is the build in and index 1 the build out. A uuid alone does not make a build; a
// transition is needed too.
TEST_F(RenderElementTest, BuildsNeedATransitionAndRefuseOtherIndexes) {
    kx::data::Slide_Element e = Element();
    e.mutable_build_in()->mutable_uuid()->set_string("AAAAAAAA-0000-0000-0000-000000000001");
    e.mutable_build_out()->mutable_uuid()->set_string("AAAAAAAA-0000-0000-0000-000000000002");
    e.mutable_build_out()->mutable_transition()->set_duration(0.1);
    const auto element = Make(e);
    ASSERT_TRUE(element);
    EXPECT_FALSE(element->HasBuild(0));
    // The build in had a uuid but no transition, so its uuid was not kept and still equals a
    // default one.
    EXPECT_TRUE(element->BuildUuidEquals(0, ZelUUID{}));
    EXPECT_TRUE(element->HasBuild(1));
    // The duration passes through a float on its way, so the expected value is 0.1f widened to
    // double, which is not the same number as the double 0.1.
    EXPECT_DOUBLE_EQ(element->GetBuildTransitionDuration(1), double(0.1f));
    EXPECT_FALSE(element->HasBuild(2));
    EXPECT_EQ(element->GetBuildTransitionDuration(5), 0.0);
    EXPECT_FALSE(element->BuildUuidEquals(-1, ZelUUID{}));
    // Setting an unknown index is ignored rather than stored, so reading it back still gives
    // false.
    element->SetHasBuild(7, true);
    EXPECT_FALSE(element->HasBuild(7));
}

// A composite element has a single layer kind and refuses the others. Repeated prerolls reuse the
// existing layer until ResetLayers forgets it.
TEST_F(RenderElementTest, CompositeElementPrerollsItsOneLayerAndResetsIt) {
    const auto element = Make(Element());
    EXPECT_FALSE(element->IsLayered());
    EXPECT_FALSE(element->PrerollLayer(kBackgroundLayer, 0, {}, {400, 100}, {}));
    ASSERT_TRUE(element->PrerollLayer(kCompositeLayer, 0, {5, 5}, {390, 90}, {}));
    const reroz::LayerProps props = fake.LastLayerProps();
    // The layer's offset is added to the element's origin: 10 + 5 = 15 and 20 + 5 = 25. The size
    // is taken as given.
    EXPECT_EQ(props.rect, (std::array<float, 4>{15, 25, 390, 90}));
    EXPECT_EQ(props.anchorOffset, (std::array<float, 2>{0, 0}));
    EXPECT_TRUE(element->PrerollLayer(kCompositeLayer, 0, {5, 5}, {390, 90}, {}));
    // Still one after two successful prerolls, which also shows that the refused background layer
    // created nothing.
    EXPECT_EQ(Count("CreateLayer"), 1);
    element->ResetLayers();
    EXPECT_TRUE(element->PrerollLayer(kCompositeLayer, 0, {5, 5}, {390, 90}, {}));
    EXPECT_EQ(Count("CreateLayer"), 2);
}

// Without text render info the element scrolls through one scroll layer; with it, build layers
// take that layer's place. Several build layers may share one key, and they keep the order of the
// entries.
TEST_F(RenderElementTest, TextRenderLayersShareKeysInOrderAndReplaceTheScrollLayer) {
    kx::data::Slide_Element e = Element();
    e.mutable_text_scroller()->set_should_scroll(true);
    e.add_childbuilds();
    const auto scrolling = std::dynamic_pointer_cast<LayeredElement>(Make(e));
    ASSERT_TRUE(scrolling);
    EXPECT_EQ(scrolling->GetLayerCount(kScrollLayer), 1);
    EXPECT_EQ(scrolling->GetBuildLayerFlag(0), 1);

    SlideTextElementInfo text;
    auto& entries = text[kElementId];
    // Layers 0 and 1 get key 2 and layer 2 gets key 5, so a key and a layer index cannot be
    // mistaken for each other in the checks below.
    for (const int key : {2, 2, 5}) {
        SlideTextElementLayerInfo info;
        info.set_layer_type(kx::data::SlideElementTextRenderInfo::LAYER_TYPE_OVER);
        info.set_text_build_index(key);
        entries.push_back(info);
    }
    // A mask entry without a media fill produces no layer: four entries go in and three build
    // layers come out.
    SlideTextElementLayerInfo maskWithoutFill;
    maskWithoutFill.set_layer_type(kx::data::SlideElementTextRenderInfo::LAYER_TYPE_MASK);
    entries.push_back(maskWithoutFill);
    const auto layered = std::dynamic_pointer_cast<LayeredElement>(Make(e, text));
    ASSERT_TRUE(layered);
    EXPECT_EQ(layered->GetLayerCount(kScrollLayer), 0);
    EXPECT_EQ(layered->GetLayerCount(kBuildLayer), 3);
    const auto two = layered->GetBuildLayersForKey(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], layered->GetLayer(kBuildLayer, 0));
    EXPECT_EQ(two[1], layered->GetLayer(kBuildLayer, 1));
    EXPECT_TRUE(layered->GetBuildLayersForKey(9).empty());
    // The setter takes a key while the getter takes a layer index. Setting key 2 marks layers 0
    // and 1; layer 2 has key 5 and stays 0, and index 3, past the end, reads as 0.
    layered->SetBuildLayerFlag(2, 1);
    EXPECT_EQ(layered->GetBuildLayerFlag(1), 1);
    EXPECT_EQ(layered->GetBuildLayerFlag(2), 0);
    EXPECT_EQ(layered->GetBuildLayerFlag(3), 0);

    EXPECT_FALSE(layered->PrerollLayer(kBuildLayer, -1, {}, {4, 4}, {}));
    EXPECT_FALSE(layered->PrerollLayer(kBuildLayer, 3, {}, {4, 4}, {}));
    EXPECT_TRUE(layered->PrerollLayer(kBuildLayer, 1, {}, {4, 4}, {}));
    // Layer 1 was marked through key 2 above, and the flag reaches the engine as part of the
    // layer's properties.
    EXPECT_EQ(fake.LastLayerProps().hiddenUntilBuild, 1);
}

TEST_F(RenderElementTest, FlashLayerStartsInvisible) {
    kx::data::Slide_Element e = Element();
    e.add_data_links()->mutable_stage_message()->set_should_flash(true);
    const auto element = Make(e);
    ASSERT_TRUE(element->PrerollLayer(kFlashLayer, 0, {}, {400, 100}, {}));
    // 100 is the handle that SetUp gave the recording engine for new layers; the opacity of zero
    // is set by a separate call on that layer.
    EXPECT_TRUE(fake.Called("SetLayerOpacity 100 0.000000"));
}

// Follows the blur settings from the slide's fill to the effect on the engine layer. Order and
// names are both checked: saturation first, then blurAmount.
TEST_F(RenderElementTest, BlurHandsTheEngineItsTwoVariables) {
    kx::data::Slide_Element e = Element();
    auto* blur =
        e.mutable_element()->mutable_fill()->mutable_backgroundeffect()->mutable_backgroundblur();
    blur->set_saturation(0.25);
    blur->set_blur_amount(0.75);
    const auto element = std::dynamic_pointer_cast<BackgroundEffectElement>(Make(e));
    ASSERT_TRUE(element);
    ASSERT_TRUE(element->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
    const reroz::LayerProps props = fake.LastLayerProps();
    EXPECT_EQ(props.scaleMode, 0);
    ASSERT_EQ(props.effects.size(), 1u);
    EXPECT_EQ(props.effects[0].name, "Background Blur");
    ASSERT_EQ(props.effects[0].variables.size(), 2u);
    const auto& saturation = props.effects[0].variables[0];
    EXPECT_EQ(saturation.name, "saturation");
    EXPECT_FLOAT_EQ(saturation.value[0], 0.25f);
    EXPECT_FLOAT_EQ(saturation.min[0], 0.0f);
    EXPECT_FLOAT_EQ(saturation.max[0], 1.0f);
    // The default is 0.5 while the slide set 0.25, so a mix-up between the default and the current
    // value would show.
    EXPECT_FLOAT_EQ(saturation.defaultValue[0], 0.5f);
    EXPECT_EQ(props.effects[0].variables[1].name, "blurAmount");
}

// Both elements register into the same set. The first to insert input 3 creates its layer as the
// first user, and the second finds it taken and creates a shared one. Registration has to come
// before preroll, since the choice shows in the create call.
TEST_F(RenderElementTest, LiveInputsRegisterTheirFirstUserOnce) {
    kx::data::Slide_Element e = Element();
    SetMediaFill(e, Media("cam", 7));
    const auto first = Make(e);
    const auto second = Make(e);
    std::set<int32_t> inputs;
    first->RegisterVideoInput(inputs);
    second->RegisterVideoInput(inputs);
    EXPECT_EQ(inputs, (std::set<int32_t>{3}));
    ASSERT_TRUE(first->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
    ASSERT_TRUE(second->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
    EXPECT_TRUE(fake.Called("CreateLiveVideoLayer 9 3 0 first"));
    EXPECT_TRUE(fake.Called("CreateLiveVideoLayer 9 3 0 shared"));
}

// A slide trigger's claim spans its slides: the element of the slide that claimed an input
// first is its first user, the same input on the next slide's element is shared, and each
// element says it was claimed, so that its own slide's preroll leaves the choice alone.
TEST_F(RenderElementTest, ClaimedLiveInputsHaveOneFirstUserAcrossSlides) {
    kx::data::Slide_Element e = Element();
    SetMediaFill(e, Media("cam", 7));
    const auto onPrimary = Make(e);
    const auto onAlternate = Make(e);
    EXPECT_FALSE(onPrimary->VideoInputsClaimed());
    std::set<int32_t> claimed;
    // The order of these two calls decides the first user, because both elements claim against one
    // set. RegisterVideoInput is not called here; the claim alone settles the choice.
    onPrimary->ClaimVideoInputs(claimed);
    onAlternate->ClaimVideoInputs(claimed);
    EXPECT_EQ(claimed, (std::set<int32_t>{3}));
    EXPECT_TRUE(onPrimary->VideoInputsClaimed());
    EXPECT_TRUE(onAlternate->VideoInputsClaimed());
    ASSERT_TRUE(onPrimary->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
    ASSERT_TRUE(onAlternate->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
    EXPECT_EQ(Count("CreateLiveVideoLayer 9 3 0 first"), 1);
    EXPECT_EQ(Count("CreateLiveVideoLayer 9 3 0 shared"), 1);
}

// A document's negative input index, or one the input list does not have, names no input: the
// element shows an invisible layer.
TEST_F(RenderElementTest, NegativeLiveInputGetsAnInvisibleLayer) {
    // 4 is one past the last input and -4 is below the first, so both ends of the range are
    // covered.
    for (const int32_t index : {-4, 4}) {
        kx::data::Slide_Element e = Element();
        kx::data::Media media = Media("cam", 7);
        media.mutable_live_video()->mutable_live_video()->set_live_video_index(index);
        SetMediaFill(e, media);
        const auto element = Make(e);
        ASSERT_TRUE(element->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
        // The engine record spans both rounds of the loop, so zero here also covers the rounds
        // before.
        EXPECT_EQ(Count("CreateLiveVideoLayer"), 0) << index;
        EXPECT_FLOAT_EQ(fake.LastLayerProps().opacity, 0.0f) << index;
    }
}

TEST_F(RenderElementTest, MediaThatDoesNotResolveGetsAnInvisibleLayer) {
    kx::data::Slide_Element e = Element();
    SetMediaFill(e, Media("file:///m.mov", 6));
    const auto element = Make(e);
    Resolver resolver;
    // Resolving reports the failure, yet the preroll after it still succeeds with a plain layer of
    // opacity 0. Callers of PrerollLayer therefore cannot read true as "the media is showing".
    EXPECT_FALSE(element->ResolveMedia(resolver));
    ASSERT_TRUE(element->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
    EXPECT_EQ(Count("CreateMediaLayer"), 0);
    EXPECT_FLOAT_EQ(fake.LastLayerProps().opacity, 0.0f);

    // A path longer than the engine's field is refused, never cut.
    const auto longPath = Make(e);
    // The path is 2001 characters long. The resolver finds it, so ResolveMedia returns true; the
    // refusal happens only at preroll, where no media layer is created.
    resolver.paths["file:///m.mov"] = "/" + std::string(2000, 'a');
    EXPECT_TRUE(longPath->ResolveMedia(resolver));
    ASSERT_TRUE(longPath->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
    EXPECT_EQ(Count("CreateMediaLayer"), 0);
}

// The media rectangle has to be worked out afresh from the same input each time. If a preroll
// altered the values that the next one starts from, the second rectangle would drift.
TEST_F(RenderElementTest, MediaPrerolledAgainAfterResetKeepsItsRectangle) {
    kx::data::Slide_Element e = Element();
    SetMediaFill(e, Media("file:///m.mov", 6));
    const auto element = Make(e);
    Resolver resolver;
    resolver.paths["file:///m.mov"] = "/media/m.mov";
    ASSERT_TRUE(element->ResolveMedia(resolver));
    // An inset of 8 at the sides and 4 at top and bottom: 400 - 16 = 384 and 100 - 8 = 92.
    ASSERT_TRUE(element->PrerollLayer(kContentLayer, 0, {8, 4}, {384, 92}, {}));
    // `auto` takes a copy, so the second preroll cannot overwrite the record that it is compared
    // with.
    const auto first = fake.LastMediaLayerRecord();
    EXPECT_EQ(first.path, "/media/m.mov");
    element->ResetLayers();
    ASSERT_TRUE(element->PrerollLayer(kContentLayer, 0, {8, 4}, {384, 92}, {}));
    const auto second = fake.LastMediaLayerRecord();
    EXPECT_EQ(Count("CreateMediaLayer"), 2);
    EXPECT_EQ(first.mediaRect, second.mediaRect);
    EXPECT_EQ(first.frame, second.frame);
}

// Media in the build layers is resolved before the element's own, and a failure there ends the
// work. The element's own URL stays unresolved even though the resolver knows it.
TEST_F(RenderElementTest, MediaBuildLayerFailureSkipsTheElementsOwnMedia) {
    kx::data::Slide_Element e = Element();
    SetMediaFill(e, Media("file:///own.mov", 6));
    SlideTextElementInfo text;
    SlideTextElementLayerInfo info;
    // Unlike the mask without a fill in the text layer test, this mask carries media and so
    // becomes build layer 0.
    info.set_layer_type(kx::data::SlideElementTextRenderInfo::LAYER_TYPE_MASK);
    *info.mutable_media_fill()->mutable_media() = Media("file:///inner.mov", 6);
    text[kElementId].push_back(info);
    const auto element = Make(e, text);
    Resolver resolver;
    resolver.paths["file:///own.mov"] = "/media/own.mov";
    EXPECT_FALSE(element->ResolveMedia(resolver));
    ASSERT_TRUE(element->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
    EXPECT_EQ(Count("CreateMediaLayer"), 0) << "the own URL was not resolved";
    // The inner media stand-in is an invisible plain layer.
    ASSERT_TRUE(element->PrerollLayer(kBuildLayer, 0, {}, {400, 100}, {}));
    EXPECT_FLOAT_EQ(fake.LastLayerProps().opacity, 0.0f);

    resolver.paths["file:///inner.mov"] = "/media/inner.mov";
    // Now that both URLs resolve, a new element from the same slide data shows the normal path.
    const auto resolved = Make(e, text);
    EXPECT_TRUE(resolved->ResolveMedia(resolver));
    ASSERT_TRUE(resolved->PrerollLayer(kBuildLayer, 0, {}, {400, 100}, {}));
    EXPECT_TRUE(fake.Called("CreateMediaLayer 9 /media/inner.mov"));
    // Media inside a build layer plays silently: every audio channel has a count and a gain of
    // zero.
    for (const auto& channel : fake.LastMediaLayerRecord().audioChannels) {
        EXPECT_EQ(channel.count, 0);
        EXPECT_EQ(channel.gain, 0.0f);
    }
}

// A screen that Services knows gives an output screen layer; an unknown name still prerolls but
// gives an invisible one.
TEST_F(RenderElementTest, OutputScreenShowsTheFoundScreenOrNothing) {
    kx::data::Slide_Element e = Element();
    e.mutable_element()->set_flipmode(kx::data::Graphics_Element::FLIP_MODE_BOTH);
    e.add_data_links()->mutable_output_screen()->set_screen_name("Stage");
    const auto found = Make(e);
    ASSERT_TRUE(found->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
    EXPECT_TRUE(fake.Called("CreateOutputScreenLayer 9 STAGE"));
    EXPECT_EQ(fake.LastLayerProps().flipMode, 3);

    // Edits the existing link instead of adding a second, so the element still has just one output
    // screen link.
    e.mutable_data_links(0)->mutable_output_screen()->set_screen_name("Gone");
    const auto missing = Make(e);
    ASSERT_TRUE(missing->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
    EXPECT_FLOAT_EQ(fake.LastLayerProps().opacity, 0.0f);
    EXPECT_FALSE(missing->PrerollLayer(kContentLayer, 1, {}, {400, 100}, {}));
}

TEST_F(RenderElementTest, ResizeOfContentReportsAndStillDraws) {
    kx::data::Slide_Element e = Element();
    e.mutable_element()->mutable_fill()->mutable_backgroundeffect()->mutable_backgroundinvert();
    const auto element = Make(e);
    ASSERT_TRUE(element->PrerollLayer(kContentLayer, 0, {}, {400, 100}, {}));
    int draws = 0;
    // The error report does not stop the resize: the surface is still locked and the draw callback
    // runs once.
    element->Resize(kContentLayer, 0, {1, 2}, {200, 50}, 0, false,
                    [&](int, int, void*) { ++draws; });
    EXPECT_EQ(draws, 1);
    // The position is the element's origin plus the given offset: 10 + 1 = 11 and 20 + 2 = 22,
    // followed by the new size.
    EXPECT_TRUE(fake.Called("LockSurface 100 11 22 200 50"));
    EXPECT_EQ(Reported(), std::vector<std::string>{"Can't resize media layers."});
    // 200 pixels wide at 4 bytes each gives 800, so the stride follows the resized width, not the
    // original 400.
    EXPECT_EQ(element->GetLayerStride(kContentLayer, 0), 800);
    EXPECT_TRUE(element->SetLayerPosition(kContentLayer, 0, {1, 2}, {200, 50}));
    // The engine gets values worked out from the offset and sizes, not the plain origin of 11 and
    // 22 that locking the surface used.
    EXPECT_TRUE(fake.Called("SetLayerPosition 100 198.000000 46.000000"));
    EXPECT_FALSE(element->SetLayerPosition(kFlashLayer, 0, {}, {4, 4}));
}

TEST_F(RenderElementTest, CoreSlideRenderingLeavesEngineLayersAlone) {
    const auto element = Make(Element());
    // The layer is created before the flag goes on, so the zero answers below come from the flag
    // and not from a layer that was never made.
    ASSERT_TRUE(element->PrerollLayer(kCompositeLayer, 0, {}, {400, 100}, {}));
    kx::data::ResolvedFeatureFlags flags;
    flags.set_core_slide_rendering(true);
    zel_data::GetWorkspaceStore().FeatureFlags().Set(flags);
    // With the flag on, positioning reports success without an engine call, while stride and size
    // read as empty and Resize skips the drawing.
    EXPECT_TRUE(element->SetLayerPosition(kCompositeLayer, 0, {}, {4, 4}));
    EXPECT_EQ(element->GetLayerStride(kCompositeLayer, 0), 0);
    EXPECT_EQ(element->GetLayerSize(kCompositeLayer, 0), (ZelIntSize{}));
    int draws = 0;
    element->Resize(kCompositeLayer, 0, {}, {4, 4}, 0, false, [&](int, int, void*) { ++draws; });
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(Count("LockSurface"), 0);
    EXPECT_EQ(Count("SetLayerPosition"), 0);
}

// A class that gives no layers of its own answers null through the base, with a clear report.
TEST_F(RenderElementTest, BaseLayerLookupReportsAMissingOverride) {
    // Overrides PrerollLayer and nothing else, so the GetLayer call below runs the base class's
    // own version.
    class Bare final : public ElementBase {
    public:
        bool PrerollLayer(ElementLayerKind, int, const ZelPoint&, const ZelIntSize&,
                          const std::vector<int32_t>&) override {
            return false;
        }
    } bare;
    EXPECT_EQ(bare.GetLayer(42, 0), nullptr);
    EXPECT_EQ(Reported(), std::vector<std::string>{"Calling virtual function without override"});
}

// A scroll can follow another when it repeats, has the same bounds and agrees on starting off
// screen. `e` is edited step by step, and each Make() takes its current state, so each refusal
// below comes from one difference.
TEST_F(RenderElementTest, RepeatingScrollsLinkToAnElementWithTheSameBounds) {
    kx::data::Slide_Element e = Element();
    e.mutable_text_scroller()->set_should_scroll(true);
    e.mutable_text_scroller()->set_should_repeat(true);
    const auto first = std::dynamic_pointer_cast<LayeredElement>(Make(e));
    const auto second = std::dynamic_pointer_cast<LayeredElement>(Make(e));
    ASSERT_TRUE(second->PrerollLayer(kScrollLayer, 0, {}, {400, 100}, {50}));
    EXPECT_TRUE(first->LinkScroll(second));
    EXPECT_TRUE(first->HasSameBounds({10, 20, 400, 100}));
    // NaN compares unequal to everything, so bounds with a NaN height never count as the same.
    EXPECT_FALSE(first->HasSameBounds({10, 20, 400, std::nanf("")}));

    e.mutable_text_scroller()->set_starts_off_screen(true);
    const auto offScreen = std::dynamic_pointer_cast<LayeredElement>(Make(e));
    EXPECT_FALSE(offScreen->LinkScroll(second));
    e.mutable_element()->mutable_bounds()->mutable_origin()->set_x(11);
    // The off-screen setting goes back to false, leaving the moved origin, 11 instead of 10, as
    // the only difference from `second`.
    e.mutable_text_scroller()->set_starts_off_screen(false);
    const auto moved = std::dynamic_pointer_cast<LayeredElement>(Make(e));
    EXPECT_FALSE(moved->LinkScroll(second));
    // A scroll that runs once never follows another, even over the same bounds.
    e.mutable_element()->mutable_bounds()->mutable_origin()->set_x(10);
    e.mutable_text_scroller()->set_should_repeat(false);
    const auto once = std::dynamic_pointer_cast<LayeredElement>(Make(e));
    ASSERT_TRUE(once->HasSameBounds({10, 20, 400, 100}));
    EXPECT_FALSE(once->LinkScroll(second));
}

}  // namespace
