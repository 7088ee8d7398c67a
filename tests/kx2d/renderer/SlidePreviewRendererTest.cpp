// Slide previews: the slide's elements fitted into a thumbnail, and the host's media pictures
// (answered at once, late, never, malformed, after the preview is gone).
#include "kx2d/SlidePreviewRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include "../../kxgfx/GfxTestUtil.h"
#include "../../kxtext/layout/LayoutTestSupport.h"
#include "../Kx2dTestUtil.h"
#include "action.pb.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "kx2d.pb.h"
#include "kx2d/TextureWrapper.h"
#include "kxgfx/Canvas.h"
#include "kxgfx/Surface.h"
#include "kxtext/FontDescriptor.h"
#include "kxtext/TextFills.h"
#include "kxtext/slidetext/DocumentToProto.h"
#include "presentationSlide.pb.h"
#include "propSlide.pb.h"
#include "slide.pb.h"

namespace kx2d::renderer {

// Declared outside the unnamed namespace on purpose: inside it the name would mean a separate
// internal function with no definition, and the test would not build. The signature has to match
// the definition exactly.
void ExpectGoldenImage(kxgfx::Surface& surface, const std::string& name);  // TextRendererTest

namespace {

using kxgfx::test::Px;

// Builds an element from its bounds and a closed rectangular path. No fill is enabled here, so a
// test that wants to see the shape itself must enable one and give it a colour or media.
kx::data::Slide_Element Rectangle(double x, double y, double w, double h,
                                  std::vector<std::u16string> lines = {}) {
    kx::data::Slide_Element element;
    auto& g = *element.mutable_element();
    g.mutable_bounds()->mutable_origin()->set_x(x);
    g.mutable_bounds()->mutable_origin()->set_y(y);
    g.mutable_bounds()->mutable_size()->set_width(w);
    g.mutable_bounds()->mutable_size()->set_height(h);
    g.mutable_path()->set_closed(true);
    g.mutable_path()->mutable_shape()->set_type(kx::data::Graphics_Path_Shape::TYPE_RECTANGLE);
    // Each string becomes a paragraph of its own, centred and white at size 110, in slide units.
    // An element without lines gets no text message at all, not an empty one.
    if (!lines.empty()) {
        kxtext::TextDocument document(false);
        kxtext::RunSettings run;
        run.SetFont(kxtext::FontDescriptor(u"Liberation Sans", u"Regular", u""));
        run.SetFontSize(110);
        run.SetFill(std::make_shared<kxtext::SolidTextFill>(kxtext::kOpaqueWhite));
        kxtext::ParagraphSettings centred;
        centred.SetAlignment(kxtext::ParagraphAlignment::Center);
        for (const auto& line : lines)
            kxtext::layouttest::AddParagraph(document, {{line, run}}, centred);
        document.GetShadow().SetEnabled(true).SetRadius(8).SetOffset(8).SetOpacity(1);
        *g.mutable_text() = kxtext::DocumentToProto(&document);
    }
    return element;
}

// Makes a 600 by 400 element whose fill is a video known to the host by its uuid. At x = 660 it is
// centred on the 1920 wide slide, since (1920 - 600) / 2 = 660. Calling mutable_video() without
// setting anything is enough to mark the media as a video.
kx::data::Slide_Element VideoElement(const std::string& uuid, double x) {
    auto element = Rectangle(x, 200, 600, 400);
    auto* fill = element.mutable_element()->mutable_fill();
    fill->set_enable(true);
    fill->mutable_media()->mutable_uuid()->set_string(uuid);
    fill->mutable_media()->mutable_video();
    return element;
}

// Wraps the elements in a cue with exactly one presentation slide action, at index 0; several
// tests reach back into that action to change the slide. The background is a dark blue that is
// switched on, so red, green or yellow pixels must come from something a test added.
kx::data::SlidePreview Preview(std::vector<kx::data::Slide_Element> elements) {
    kx::data::SlidePreview preview;
    auto* action = preview.mutable_cue()->add_actions();
    action->set_type(kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE);
    auto* slide = action->mutable_slide()->mutable_presentation()->mutable_base_slide();
    slide->mutable_size()->set_width(1920);
    slide->mutable_size()->set_height(1080);
    slide->set_draws_background_color(true);
    auto* background = slide->mutable_background_color();
    background->set_red(0.05);
    background->set_green(0.1);
    background->set_blue(0.2);
    background->set_alpha(1);
    for (auto& e : elements)
        *slide->add_elements() = std::move(e);
    return preview;
}

// The host side of media previews: answers at once with a solid picture, or keeps the request.
struct FakeHost {
    // Held by Call while it counts a request, reads the mode or stores the request, but not while
    // it answers: DeliverImage runs with the mutex free, so code reached from it could lock the
    // mutex again without a deadlock.
    std::mutex mutex;
    bool answerAtOnce = true;
    int requests = 0;
    // Unanswered requests in the order they came. The host owns them, so they outlive the pass
    // that sent them and even the preview, which is what lets a test answer late.
    std::vector<std::unique_ptr<IMediaPreview>> held;

    // Delivers an 8 by 8 picture of one colour: 64 pixels of 4 bytes, 256 bytes in rows of 32. The
    // pixels exist only until this function returns. That the picture is square matters to the
    // scaling test, whose element is not.
    static void Answer(IMediaPreview& preview, uint32_t bgra) {
        const int w = 8, h = 8;
        std::vector<uint32_t> pixels(size_t(w * h), bgra);
        preview.DeliverImage(w, h, reinterpret_cast<const uint8_t*>(pixels.data()),
                             pixels.size() * 4, w * 4);
    }
    // Takes ownership of the raw pointer first, so the request is freed on every path: at the end
    // of this call when it was answered at once, or with the host's list when it is held. Returns
    // true in both modes.
    bool Call(const kx::data::MediaPreview&, IMediaPreview* preview) {
        std::unique_ptr<IMediaPreview> owned(preview);
        bool now;
        {
            std::lock_guard lock(mutex);
            ++requests;
            now = answerAtOnce;
        }
        if (now) {
            Answer(*owned, 0xFF20C040);  // green
        } else {
            std::lock_guard lock(mutex);
            held.push_back(std::move(owned));
        }
        return true;
    }
};

class SlidePreviewRendererTest : public ::testing::Test {
protected:
    // The logs are emptied before the library is made, so the reports a test reads do not include
    // those of earlier tests. The callback captures the fixture and forwards each request to its
    // host.
    void SetUp() override {
        ZEL_REQUIRE_LAYOUT_FONTS();
        test::ClearLogs();
        LibraryConfig config;
        config.mediaPreviewCallback = [this](const kx::data::MediaPreview& m, IMediaPreview* p) {
            return host.Call(m, p);
        };
        library = test::MakeLibrary(0, config);
    }
    // The renderer keeps working with a library it does not own, so what this returns must be
    // destroyed before the fixture; as a local of the test body it is. The fixture fonts keep text
    // independent of the fonts installed on the machine.
    std::unique_ptr<SlidePreviewRenderer> Make() {
        auto preview = std::make_unique<SlidePreviewRenderer>(library.get());
        preview->SetFontLibrary(kxtext::layouttest::FixtureLibrary());
        return preview;
    }
    // Declared before the library because members are destroyed in reverse order: the library,
    // whose callback refers to this host, goes first.
    FakeHost host;
    std::unique_ptr<IKX2DInternal> library;
};

// Runs one whole cycle of the preview: initialise at the thumbnail's size, render one frame,
// release. The frame is copied into a separate surface before the release, so the returned pixels
// do not depend on the preview any more. Settings must have been applied before. If no frame comes
// back the surface stays as it was made, and the caller's pixel checks decide.
kxgfx::SurfacePtr Thumbnail(SlidePreviewRenderer& preview, int w, int h) {
    EXPECT_TRUE(preview.ExternalInit(w, h, 0));
    const Texture* frame = preview.ExternalRender(0, 0, 0);
    auto surface = kxgfx::Surface::MakeRasterN32Premul(w, h);
    if (frame) {
        surface->canvas()->drawImage(test::ImageOfFrame(*frame), 0, 0);
    }
    preview.ExternalReleaseResources(0);
    return surface;
}

TEST_F(SlidePreviewRendererTest, GoldenThumbnailOfALyricSlide) {
    auto preview = Make();
    // The thumbnail is a fifth of the slide's size, so this bar from y 760 to 1080 covers rows 152
    // to 216, and the text box, which ends at y 740, stays clear of it.
    auto bar = Rectangle(0, 760, 1920, 320);
    bar.mutable_element()->mutable_fill()->set_enable(true);
    auto* c = bar.mutable_element()->mutable_fill()->mutable_color();
    c->set_red(0.6);
    c->set_green(0.2);
    c->set_blue(0.1);
    c->set_alpha(1);
    preview->ApplySettings(Preview(
        {Rectangle(160, 140, 1600, 600, {u"Be thou my vision", u"O Lord of my heart"}), bar}));
    auto thumbnail = Thumbnail(*preview, 384, 216);
    ExpectGoldenImage(*thumbnail, "preview-lyric-thumbnail");
}

TEST_F(SlidePreviewRendererTest, FitsTheSlideAndCentresItInASquare) {
    auto preview = Make();
    // A red element over the whole slide, so the red channel tells where the slide was placed.
    auto full = Rectangle(0, 0, 1920, 1080);
    full.mutable_element()->mutable_fill()->set_enable(true);
    auto* c = full.mutable_element()->mutable_fill()->mutable_color();
    c->set_red(1);
    c->set_alpha(1);
    preview->ApplySettings(Preview({full}));
    auto square = Thumbnail(*preview, 120, 120);
    // Scale 120 / 1920: the slide is 67.5 high, centred (offset 26.25); above and below it the
    // slide's background colour painted in texture pixels.
    const uint32_t above = Px(*square, 60, 20), inside = Px(*square, 60, 30),
                   below = Px(*square, 60, 100);
    // The slide covers rows 26.25 to 93.75, so rows 20 and 100 lie outside it and row 30 inside.
    // The background's red of 0.05 is about 13 of 255, well under the limit of 40, while the
    // element's red is full.
    EXPECT_LT(kxgfx::test::R(above), 40u);
    EXPECT_GT(kxgfx::test::R(inside), 240u);
    EXPECT_LT(kxgfx::test::R(below), 40u);
}

TEST_F(SlidePreviewRendererTest, MediaPictureAnsweredAtOnceFillsTheMediaLayer) {
    auto preview = Make();
    preview->ApplySettings(Preview({VideoElement("video-1", 660)}));
    EXPECT_EQ(host.requests, 1);
    // The same media with the same drawing properties is not asked for again.
    preview->ApplySettings(Preview({VideoElement("video-1", 660)}));
    EXPECT_EQ(host.requests, 1);
    auto thumbnail = Thumbnail(*preview, 192, 108);
    // At a tenth of the slide's size the video element spans x 66 to 126 and y 20 to 60, which
    // puts this pixel at its centre. The tolerance of 8 leaves room for scaling and rounding.
    const uint32_t centre = Px(*thumbnail, 96, 40);
    EXPECT_LE(kxgfx::test::MaxDiff(centre, 0xFF20C040), 8) << kxgfx::test::Hex(centre);
}

TEST_F(SlidePreviewRendererTest, UnansweredRequestsAreGivenUpAndSentAgain) {
    auto preview = Make();
    // Has to be set before the settings are applied, since it bounds how long that call waits for
    // pictures the host is holding back.
    preview->SetPreviewWaitTimeout(std::chrono::milliseconds(5));
    host.answerAtOnce = false;
    preview->ApplySettings(Preview({VideoElement("video-1", 660)}));
    preview->ApplySettings(Preview({VideoElement("video-1", 660)}));
    EXPECT_EQ(host.requests, 2) << "an unanswered request is sent again by the next pass";
    // An assertion rather than an expectation, because the next steps index both held requests.
    ASSERT_EQ(host.held.size(), 2u);

    // The late answers must not count against a later pass: with a long wait, a pass whose
    // request is answered at once returns at once.
    FakeHost::Answer(*host.held[0], 0xFF0000FF);
    FakeHost::Answer(*host.held[1], 0xFF0000FF);
    preview->SetPreviewWaitTimeout(std::chrono::milliseconds(5000));
    host.answerAtOnce = true;
    const auto start = std::chrono::steady_clock::now();
    // A uuid not used before forces a new request. If the pass sat out its wait it would take 5
    // seconds, so the limit of 2 seconds tells the two outcomes apart and still leaves a slow
    // machine some room.
    preview->ApplySettings(Preview({VideoElement("video-2", 100)}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

// A picture that comes after its pass stopped waiting is still placed the way its media
// scales: a stretched square picture covers the whole 3:2 element, where fitting it would leave
// the element's sides empty.
TEST_F(SlidePreviewRendererTest, ALatePictureKeepsTheMediasOwnScaling) {
    for (const auto scale :
         {kx::data::Media::SCALE_BEHAVIOR_STRETCH, kx::data::Media::SCALE_BEHAVIOR_FIT}) {
        // Each scaling gets a host, library and preview of its own. The callback holds this host
        // by reference, so it is declared ahead of the library and the preview and is destroyed
        // after them.
        FakeHost late;
        late.answerAtOnce = false;
        LibraryConfig config;
        config.mediaPreviewCallback = [&late](const kx::data::MediaPreview& m, IMediaPreview* p) {
            return late.Call(m, p);
        };
        auto lateLibrary = test::MakeLibrary(0, config);
        auto preview = std::make_unique<SlidePreviewRenderer>(lateLibrary.get());
        preview->SetFontLibrary(kxtext::layouttest::FixtureLibrary());
        preview->SetPreviewWaitTimeout(std::chrono::milliseconds(5));
        auto element = VideoElement("video-1", 660);
        element.mutable_element()
            ->mutable_fill()
            ->mutable_media()
            ->mutable_video()
            ->mutable_drawing()
            ->set_scale_behavior(scale);
        preview->ApplySettings(Preview({element}));
        ASSERT_EQ(late.held.size(), 1u);
        FakeHost::Answer(*late.held[0], 0xFF20C040);  // after the pass gave it up
        auto thumbnail = Thumbnail(*preview, 192, 108);
        // The element spans x 66..126 and y 20..60 of the thumbnail; fitted, the square picture
        // spans x 76..116 only.
        const uint32_t side = Px(*thumbnail, 70, 40), centre = Px(*thumbnail, 96, 40);
        EXPECT_LE(kxgfx::test::MaxDiff(centre, 0xFF20C040), 8) << kxgfx::test::Hex(centre);
        // Column 70 lies inside the element but left of 76, where the fitted picture begins, so it
        // alone separates the two scalings. When fitted it shows the slide's dark background,
        // whose green is about 26 against the picture's 192, far beyond the limit of 60.
        if (scale == kx::data::Media::SCALE_BEHAVIOR_STRETCH) {
            EXPECT_LE(kxgfx::test::MaxDiff(side, 0xFF20C040), 8) << kxgfx::test::Hex(side);
        } else {
            EXPECT_GT(kxgfx::test::MaxDiff(side, 0xFF20C040), 60) << kxgfx::test::Hex(side);
        }
        if (const char* folder = std::getenv("ZEL_TEST_PNG_DIR")) {  // to look at the frame
            if (auto png = thumbnail->snapshot()->encodePng()) {
                std::ofstream(
                    std::string(folder) + "/preview-late-" + std::to_string(scale) + ".png",
                    std::ios::binary)
                    .write(reinterpret_cast<const char*>(png->data()),
                           std::streamsize(png->size()));
            }
        }
    }
}

// Alpha is set explicitly because an unset number in a message reads as 0, which would make the
// colour transparent.
kx::data::Color Rgb(double r, double g, double b) {
    kx::data::Color c;
    c.set_red(r);
    c.set_green(g);
    c.set_blue(b);
    c.set_alpha(1);
    return c;
}

// What fills the preview behind the slide's layers: the slide's own colour only when the slide
// draws it, else the preview's; none behind a foreground media action, whose picture shows
// instead; and of several slide actions the last one's slide.
TEST_F(SlidePreviewRendererTest, BackgroundComesFromTheLastSlideAndOnlyWhenItIsDrawn) {
    enum class MediaAction { kNone, kBackground, kForeground };
    struct Case {
        const char* name;
        bool slideHasColour;
        bool slideDrawsColour;
        MediaAction media;
        bool earlierSlideAction;  // a red slide action before the one with the slide's colour
        uint32_t expected;        // premultiplied BGRA word
    };
    // Each possible source has its own colour: blue for the slide, yellow for the preview, green
    // for the host's picture and, in the last case, red for the earlier slide. A wrong choice thus
    // shows as a wrong colour.
    constexpr uint32_t kSlideBlue = 0xFF0000FF, kPreviewYellow = 0xFFFFFF00,
                       kHostGreen = 0xFF20C040;
    const Case cases[] = {
        {"slide colour drawn", true, true, MediaAction::kNone, false, kSlideBlue},
        {"slide colour not drawn", true, false, MediaAction::kNone, false, kPreviewYellow},
        {"slide without colour", false, true, MediaAction::kNone, false, kPreviewYellow},
        {"background media", true, true, MediaAction::kBackground, false, kSlideBlue},
        {"foreground media", true, true, MediaAction::kForeground, false, kHostGreen},
        {"last slide action", true, true, MediaAction::kNone, true, kSlideBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without elements nothing covers the background, so the one pixel read at the end is the
        // background itself or the media picture.
        kx::data::SlidePreview message = Preview({});
        *message.mutable_background() = Rgb(1, 1, 0);
        auto* slide =
            message.mutable_cue()->mutable_actions(0)->mutable_slide()->mutable_presentation()->mutable_base_slide();
        slide->set_draws_background_color(c.slideDrawsColour);
        if (c.slideHasColour) {
            *slide->mutable_background_color() = Rgb(0, 0, 1);
        } else {
            // Removes the dark blue that Preview() put there, so the colour is absent and not
            // merely black.
            slide->clear_background_color();
        }
        // Steps that paint in texture pixels assume the texture has the slide's size.
        slide->mutable_size()->set_width(192);
        slide->mutable_size()->set_height(108);
        if (c.earlierSlideAction) {
            // A copy of the slide in a red prop slide action. It has to be filled before the
            // actions are reordered, while the slide pointer still belongs to action 0.
            kx::data::Action red;
            red.set_type(kx::data::Action::ACTION_TYPE_PROP_SLIDE);
            auto* base = red.mutable_slide()->mutable_prop()->mutable_base_slide();
            *base = *slide;
            base->set_draws_background_color(true);
            *base->mutable_background_color() = Rgb(1, 0, 0);
            auto* actions = message.mutable_cue()->mutable_actions();
            *actions->Add() = std::move(red);
            // The red action was appended and now trades places with the first one: the order
            // blue, red becomes red, blue. The slide whose colour is expected is then the last
            // slide action.
            actions->SwapElements(0, actions->size() - 1);
        }
        if (c.media != MediaAction::kNone) {
            // The media action follows the slide action, and the two media cases differ in nothing
            // but its layer type: as foreground it must show the host's green, as background the
            // slide's blue must remain.
            auto* action = message.mutable_cue()->add_actions();
            action->set_type(kx::data::Action::ACTION_TYPE_MEDIA);
            action->mutable_uuid()->set_string("media-action");
            action->mutable_media()->mutable_element()->mutable_image();
            action->mutable_media()->set_layer_type(c.media == MediaAction::kBackground
                                                        ? kx::data::Action::LAYER_TYPE_BACKGROUND
                                                        : kx::data::Action::LAYER_TYPE_FOREGROUND);
        }
        auto preview = Make();
        preview->ApplySettings(message);
        auto thumbnail = Thumbnail(*preview, 192, 108);
        const uint32_t pixel = Px(*thumbnail, 96, 54);
        EXPECT_LE(kxgfx::test::MaxDiff(pixel, c.expected), 8) << kxgfx::test::Hex(pixel);
    }
}

// A preview shown in an element keeps only what lies under the element's shape: outside an
// ellipse the texture stays transparent, inside it shows the slide's background.
TEST_F(SlidePreviewRendererTest, ElementShapeMasksThePreview) {
    kx::data::SlidePreview message = Preview({});
    auto* slide =
        message.mutable_cue()->mutable_actions(0)->mutable_slide()->mutable_presentation()->mutable_base_slide();
    slide->mutable_size()->set_width(100);
    slide->mutable_size()->set_height(100);
    *slide->mutable_background_color() = Rgb(0, 0, 1);
    // Only the shape type differs from the plain rectangle, and the fill stays off, so the blue in
    // the middle can only come from the preview's slide.
    auto ellipse = Rectangle(0, 0, 100, 100);
    ellipse.mutable_element()->mutable_path()->mutable_shape()->set_type(
        kx::data::Graphics_Path_Shape::TYPE_ELLIPSE);
    *message.mutable_element() = ellipse;
    auto preview = Make();
    preview->ApplySettings(message);
    auto thumbnail = Thumbnail(*preview, 100, 100);
    // Slide and thumbnail are both 100 by 100, so coordinates match one to one. From the centre at
    // (50, 50), the point (3, 3) is about 66 away and (96, 96) about 65, both beyond the radius of
    // 50. They must be exactly zero, alpha included.
    EXPECT_EQ(Px(*thumbnail, 3, 3), 0u) << kxgfx::test::Hex(Px(*thumbnail, 3, 3));
    EXPECT_EQ(Px(*thumbnail, 96, 96), 0u) << kxgfx::test::Hex(Px(*thumbnail, 96, 96));
    EXPECT_LE(kxgfx::test::MaxDiff(Px(*thumbnail, 50, 50), 0xFF0000FF), 8)
        << kxgfx::test::Hex(Px(*thumbnail, 50, 50));
}

// A layer no texture can be made for (no width, or one past 32 bits) is reported and drawn
// black; the other layers are drawn as ever.
TEST_F(SlidePreviewRendererTest, ALayerWithoutATextureIsReportedAndTheRestIsDrawn) {
    for (const double width : {0.0, -5.0, 3.0e9}) {
        SCOPED_TRACE(width);
        // Cleared for every width, so the count of exactly one report below belongs to this width
        // alone.
        test::ClearLogs();
        auto full = Rectangle(0, 0, 1920, 1080);
        full.mutable_element()->mutable_fill()->set_enable(true);
        *full.mutable_element()->mutable_fill()->mutable_color() = Rgb(1, 0, 0);
        auto broken = Rectangle(100, 100, width, 100);
        broken.mutable_element()->mutable_fill()->set_enable(true);
        *broken.mutable_element()->mutable_fill()->mutable_color() = Rgb(0, 1, 0);
        auto preview = Make();
        preview->ApplySettings(Preview({full, broken}));
        auto thumbnail = Thumbnail(*preview, 192, 108);
        const auto reports = test::Reports();
        EXPECT_EQ(std::count(reports.begin(), reports.end(),
                             "SlidePreviewRenderer::UpdateRenderers - Failed on Clone()"),
                  1);
        // This pixel is slide position (1500, 800). The broken layer begins at y 100 and is 100
        // high, so even the widest one stays off this row and the red layer below must show.
        EXPECT_GT(kxgfx::test::R(Px(*thumbnail, 150, 80)), 240u);
    }
}

TEST_F(SlidePreviewRendererTest, MalformedAnswersAreRefusedAndLateOnesAfterTheEndAreDropped) {
    auto preview = Make();
    preview->SetPreviewWaitTimeout(std::chrono::milliseconds(5));
    host.answerAtOnce = false;
    // Two different uuids give two requests: one for the malformed answers, the other kept until
    // the preview has been destroyed.
    preview->ApplySettings(Preview({VideoElement("a", 100), VideoElement("b", 900)}));
    ASSERT_EQ(host.held.size(), 2u);
    // A picture of 64 rows at 256 bytes each would need 16384 bytes; only 10 are passed.
    std::vector<uint8_t> few(10, 0xFF);
    host.held[0]->DeliverImage(64, 64, few.data(), few.size(), 256);  // far too few bytes
    const auto reports = test::Reports();
    EXPECT_NE(std::find(reports.begin(), reports.end(), "Invalid image passed"), reports.end());
    host.held[0]->DeliverImage(0, 0, nullptr, 0, 0);  // nothing: no picture, no report
    EXPECT_EQ(test::Reports().size(), reports.size());
    // Destroys the preview while the host still owns both requests, so the object answered next is
    // itself alive and only its receiver is gone.
    preview.reset();
    FakeHost::Answer(*host.held[1], 0xFF0000FF);  // the preview is gone: ignored
}

}  // namespace
}  // namespace kx2d::renderer
