// The factory's render objects and the trigger and clear operations, against the software engine
// handed in by the host: what the trigger side makes and triggers must show on the output.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/Uuid.h"
#include "core/engine/IURLResolver.h"
#include "base/logging/LogHooks.h"
#include "core/rendering/RenderEngineController.h"
#include "core/rendering/RenderMedia.h"
#include "core/rendering/RenderSlide.h"
#include "core/rendering/RenderTransition.h"
#include "base/runtime/WorkspaceStore.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "screens.pb.h"
#include "slide.pb.h"
#include "support/media/MediaFixtures.h"
#include "url.pb.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace rendering {
namespace {

using Pixel = std::array<uint8_t, 4>;

// Serves as both name and render id of the display, and is the key under which the tests read
// pixels back from the engine.
constexpr const char* kOutput = "VIRTUAL-1";
// Goes into the workspace's screen and is also parsed into the fixture's screen id. The two must
// agree, or slides would be created for a screen the workspace does not have.
constexpr const char* kScreenUuid = "00000000-0000-4000-8000-000000000001";
// The kinds are the controller's numbering, not engine layer indexes: the tests put them through
// MapLayerIndex or FindLayerIndex before they ask the engine about a layer.
constexpr int kMediaKind = 1;  // presentation media
constexpr int kSlideKind = 2;
constexpr int kScreenKind = 14;

// Built on first use and handed out by reference; hold HostErrorsMutex for as long as the list is
// used.
std::vector<std::string>& HostErrors() {
    static std::vector<std::string> errors;
    return errors;
}
std::mutex& HostErrorsMutex() {
    static std::mutex mutex;
    return mutex;
}
bool ToHost(const char* text) {
    std::lock_guard lock(HostErrorsMutex());
    HostErrors().emplace_back(text);
    return true;
}
// Compares whole lines. Entries stay until the next SetUp, so a check that a text is absent has to
// come before the step that reports it.
bool Reported(const std::string& text) {
    std::lock_guard lock(HostErrorsMutex());
    for (const auto& line : HostErrors()) {
        if (line == text) {
            return true;
        }
    }
    return false;
}

// Every URL names the one file the test made; unset URLs resolve to nothing.
class FileResolver : public IURLResolver {
public:
    explicit FileResolver(std::string path) : path_(std::move(path)) {}
    bool Resolve(const kx::data::URL& url, std::string* out) override {
        // A URL with no field set serializes to zero bytes. It is refused and the output string is
        // left untouched.
        if (url.ByteSizeLong() == 0) {
            return false;
        }
        *out = path_;
        return true;
    }

private:
    std::string path_;
};

kx::data::QuorvaneScreen Screen() {
    kx::data::QuorvaneScreen q;
    q.set_name("Main");
    q.mutable_uuid()->set_string(kScreenUuid);
    q.set_screen_type(kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    // The background is enabled and half green so that a cleared screen can be told apart from
    // black, that is, from an output on which nothing was drawn.
    q.set_background_color_enabled(true);
    q.mutable_background_color()->set_green(0.5f);
    q.mutable_background_color()->set_alpha(1.0f);
    auto* s = q.mutable_arrangement_single()->add_screens();
    // The screen is 1920 x 1080 but the display mode below is 192 x 108, so whatever is laid out
    // on the screen reaches the output at a tenth of its size.
    s->mutable_bounds()->mutable_size()->set_width(1920);
    s->mutable_bounds()->mutable_size()->set_height(1080);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    s->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* d = s->mutable_output_display();
    d->set_name(kOutput);
    d->set_render_id(kOutput);
    d->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
    d->mutable_mode()->set_width(192);
    d->mutable_mode()->set_height(108);
    d->mutable_mode()->set_refresh_rate(60);
    return q;
}

// A PNG of one colour, written by a second engine's snapshot: no binary fixture is stored.
std::string WritePicture(const std::filesystem::path& path, std::array<float, 4> colour) {
    auto maker = reroz::SoftwareEngine::CreateManual();
    // This engine is not started by a controller, so it has to be initialized here, before outputs
    // and layers are configured.
    maker->Initialize();
    reroz::OutputRecord output;
    output.renderId = "PIC";
    output.mode.width = 64;
    output.mode.height = 36;
    maker->ConfigureOutputs({output});
    maker->SetLayerComposition(0, {reroz::CompositionRecord{}}, 0.0);
    // The picture is a slide object filled with the colour, at the size of the output. One frame
    // has to be rendered before the snapshot has anything to write.
    maker->TriggerSlide(maker->CreateSlideObject(64, 36, 0), 0, 0, colour, nullptr, 0.0);
    maker->RenderFrames(1);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a string.
    EXPECT_TRUE(maker->SnapshotPng("PIC", path.string()));
    return path.string();
}

kx::data::Media ImageMedia(int n) {
    kx::data::Media media;
    // Adding 10 keeps the last group at twelve digits: n = 0 ends in 110, n = 4 in 114. This holds
    // for n from 0 to 89.
    media.mutable_uuid()->set_string("00000000-0000-4000-8000-0000000001" + std::to_string(10 + n));
    media.mutable_url()->set_absolute_string("file:///picture.png");
    media.mutable_image()->mutable_drawing()->set_scale_behavior(
        kx::data::Media::SCALE_BEHAVIOR_STRETCH);
    return media;
}

kx::data::Slide ColourSlide(bool ownBackground) {
    kx::data::Slide slide;
    slide.mutable_uuid()->set_string("00000000-0000-4000-8000-000000000777");
    // A fraction on purpose: rounding to the nearest pixel would give 1919, while the slide test
    // expects 1920.
    slide.mutable_size()->set_width(1919.2);
    slide.mutable_size()->set_height(1080);
    if (ownBackground) {
        slide.set_draws_background_color(true);
        slide.mutable_background_color()->set_blue(1.0f);
        slide.mutable_background_color()->set_alpha(1.0f);
    }
    return slide;
}

// Builds a real controller on a manually driven engine: time moves only when a test renders frames
// or advances the clock, so results do not depend on the speed of the machine. Tests act through
// the controller and judge by the pixel in the middle of the output and by the objects the engine
// lists on a layer.
class RenderObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        {
            std::lock_guard lock(HostErrorsMutex());
            HostErrors().clear();
        }
        zel::LogHooks hooks;
        hooks.errorToHost = &ToHost;
        // Published before the controller starts, so that errors during startup are captured too.
        zel::PublishLogHooks(hooks);
        // The process id keeps test processes that run side by side out of each other's folders.
        // Tests within one process share the name one after the other, since TearDown removes the
        // folder.
        dir = std::filesystem::temp_directory_path() /
              ("zel-render-objects-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        engine = reroz::SoftwareEngine::CreateManual();
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine.get());
        controller = std::make_shared<RenderEngineController>();
        // A failed assertion here skips the test body, but TearDown still runs. It calls the
        // controller, which is why the controller is created before the first assertion.
        ASSERT_EQ(controller->Startup(&info, nullptr), 0);
        kx::data::QuorvaneWorkspace workspace;
        *workspace.add_zel_screens() = Screen();
        ASSERT_TRUE(controller->ApplyWorkspace(workspace));
        zel::ParseUUIDString(kScreenUuid, &screen);
        // Puts the screen's background on the output once, so a test can sample it before it
        // triggers anything.
        engine->RenderFrames(1);
    }
    void TearDown() override {
        // Shut down while the engine, which belongs to the fixture, still exists.
        controller->Shutdown();
        zel_data::GetWorkspaceStore().WaitForPendingNotifications();
        zel::PublishLogHooks(zel::LogHooks{});
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::filesystem::remove_all(dir, ignored);
    }

    Pixel Centre() { return engine->SamplePixel(kOutput, 96, 54); }
    // Trigger operations run inside the render lock, as the trigger engine calls them.
    template <typename F>
    void Locked(F&& f) {
        // What is triggered under the lock is stamped for a time slightly ahead, not for now.
        // Advancing 0.05 s after the unlock carries the engine past that stamp, so the output can
        // be sampled as soon as Locked returns. A cut is then complete, while a transition longer
        // than that is still running.
        controller->RenderLock().LockRender(0.0);
        f();
        controller->RenderLock().UnlockRender();
        engine->Advance(0.05);
    }

    std::filesystem::path dir;
    // Declared before the controller and therefore destroyed after it: the controller works on
    // this engine without owning it.
    std::unique_ptr<reroz::SoftwareEngine> engine;
    ZelCoreInstanceCreateInfo info{};
    std::shared_ptr<RenderEngineController> controller;
    ZelUUID screen{};
};

// The screen's green of 0.5 is 127.5 in eight bits and comes out as 128.
const Pixel kBackground{0, 128, 0, 255};
const Pixel kRed{255, 0, 0, 255};
const Pixel kBlue{0, 0, 255, 255};

TEST_F(RenderObjectsTest, CreateMediaPicksTheClassByTheDocumentsKind) {
    kx::data::Media audio;
    audio.mutable_audio()->mutable_transport()->set_out_point(4.0);
    kx::data::Media video;
    auto* transport = video.mutable_video()->mutable_transport();
    // The duration counts the loops: (12 - 2) seconds played 3 times makes the 30 expected below.
    // A fixed number of loops counts as repeating, but not as looping, which is kept for playback
    // without an end.
    transport->set_in_point(2.0);
    transport->set_out_point(12.0);
    transport->set_times_to_loop(3);
    transport->set_playback_behavior(
        kx::data::Media::TransportProperties::PLAYBACK_BEHAVIOR_LOOP_FOR_COUNT);
    kx::data::Media live;
    live.mutable_live_video()->mutable_live_video()->set_live_video_index(5);
    kx::data::Media web;
    web.mutable_web_content();

    auto a = controller->CreateMedia(audio, kMediaKind, false);
    ASSERT_NE(dynamic_cast<MediaAudio*>(a.get()), nullptr);
    EXPECT_TRUE(a->IsTransportable());
    EXPECT_DOUBLE_EQ(a->GetDuration(), 4.0);

    // A picture has no class of its own: it is a MediaVideo that knows it is a still and offers no
    // transport.
    auto image = controller->CreateMedia(ImageMedia(1), kMediaKind, true);
    auto* still = dynamic_cast<MediaVideo*>(image.get());
    ASSERT_NE(still, nullptr);
    EXPECT_TRUE(still->IsStillImage());
    EXPECT_FALSE(still->IsTransportable());

    auto v = controller->CreateMedia(video, kMediaKind, false);
    ASSERT_NE(dynamic_cast<MediaVideo*>(v.get()), nullptr);
    EXPECT_DOUBLE_EQ(v->GetDuration(), 30.0);
    EXPECT_TRUE(v->RepeatsPlayback());
    EXPECT_FALSE(v->IsLooping());

    auto l = controller->CreateMedia(live, 0, false);
    ASSERT_NE(dynamic_cast<MediaVideoInput*>(l.get()), nullptr);
    EXPECT_EQ(l->GetVideoInputIndex(), 5);

    // Checked before and after, so the report is tied to creating the web media. That media is
    // still returned as an object and not as null.
    EXPECT_FALSE(Reported("not implemented!"));
    EXPECT_NE(dynamic_cast<MediaWeb*>(controller->CreateMedia(web, kMediaKind, false).get()),
              nullptr);
    EXPECT_TRUE(Reported("not implemented!"));

    // A document with none of the kinds set gives null and a report, so callers have to check the
    // result.
    EXPECT_EQ(controller->CreateMedia(kx::data::Media{}, kMediaKind, false), nullptr);
    EXPECT_TRUE(Reported("CreateMedia -- unknown type"));
}

// A picture media on the audience media layer: prerolled through the resolver, triggered inside
// the render lock, read back from the output, then cleared to the screen's background.
TEST_F(RenderObjectsTest, ImageMediaShowsItsPictureOnTheAudienceLayerAndClears) {
    FileResolver resolver(WritePicture(dir / "red.png", {1, 0, 0, 1}));
    std::shared_ptr<IMedia> media = controller->CreateMedia(ImageMedia(1), kMediaKind, false);
    ASSERT_TRUE(media);
    // A picture has no running time, so being finished depends on having been shown: false before
    // the trigger, true after it.
    EXPECT_FALSE(media->HasFinished());
    ASSERT_TRUE(media->Preroll(&resolver, 0.0));
    EXPECT_EQ(Centre(), kBackground);  // prerolled is not shown

    Locked([&] { EXPECT_TRUE(controller->TriggerMedia(media, nullptr, {}, nullptr, true, 0.0)); });
    EXPECT_EQ(Centre(), kRed);
    EXPECT_TRUE(media->IsTriggered());
    EXPECT_TRUE(media->HasFinished());  // a picture is complete once shown
    const int32_t layer = controller->Screens().MapLayerIndex(kMediaKind);
    const auto objects = engine->DescribeLayer(layer);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].kind, "image");
    // The engine object keeps the 64 pixels of the file; the stretch to the full screen happens
    // when it is drawn.
    EXPECT_EQ(objects[0].width, 64);

    Locked([&] { controller->ClearMedia(media.get()); });
    EXPECT_EQ(Centre(), kBackground);
    // Clearing takes the picture off the output; detaching is the separate step that ends the
    // controller's hold on the media. The count of 0 is checked after both.
    media->Detach();
    EXPECT_EQ(controller->Media().ActiveMediaCount(), 0u);
}

// Releasing a media on air is an error of the caller: it is reported and the media stays on its
// layer until it is cleared.
TEST_F(RenderObjectsTest, ReleasingATriggeredMediaLeavesItOnItsLayer) {
    FileResolver resolver(WritePicture(dir / "red.png", {1, 0, 0, 1}));
    std::shared_ptr<IMedia> media = controller->CreateMedia(ImageMedia(1), kMediaKind, false);
    ASSERT_TRUE(media && media->Preroll(&resolver, 0.0));
    Locked([&] { EXPECT_TRUE(controller->TriggerMedia(media, nullptr, {}, nullptr, true, 0.0)); });
    EXPECT_EQ(Centre(), kRed);

    // Release is meant for media that was not triggered. The call changes neither state nor
    // output, and the way off the layer is the clear further down.
    Locked([&] { controller->ReleaseMedia(media.get()); });
    EXPECT_TRUE(Reported("attempted to release an untriggered resource that has been triggered"));
    EXPECT_EQ(static_cast<Media*>(media.get())->GetState(), Media::State::Triggered);
    engine->RenderFrames(1);
    EXPECT_EQ(Centre(), kRed);

    Locked([&] { controller->ClearMedia(media.get()); });
    engine->RenderFrames(1);
    EXPECT_EQ(Centre(), kBackground);
    media->Detach();
    EXPECT_EQ(controller->Media().ActiveMediaCount(), 0u);
}

TEST_F(RenderObjectsTest, MediaObjectIndexesCountUpAndRestartAfterAClear) {
    FileResolver resolver(WritePicture(dir / "blue.png", {0, 0, 1, 1}));
    std::vector<std::shared_ptr<IMedia>> media;
    for (int i = 0; i < 3; ++i) {
        media.push_back(controller->CreateMedia(ImageMedia(i), kMediaKind, false));
        ASSERT_TRUE(media.back()->Preroll(&resolver, 0.0));
    }
    // Both are triggered under one lock and neither names a media to replace, so the second joins
    // the first on the layer and takes the next index, 1.
    Locked([&] {
        controller->TriggerMedia(media[0], nullptr, {}, nullptr, true, 0.0);
        controller->TriggerMedia(media[1], nullptr, {}, nullptr, true, 0.0);
    });
    auto index = [](const std::shared_ptr<IMedia>& m) {
        return static_cast<Media*>(m.get())->ObjectIndex();
    };
    EXPECT_EQ(index(media[0]), 0);
    EXPECT_EQ(index(media[1]), 1);
    EXPECT_EQ(engine->DescribeLayer(controller->Screens().MapLayerIndex(kMediaKind)).size(), 2u);
    Locked([&] { controller->ClearLayer(kMediaKind); });
    EXPECT_TRUE(engine->DescribeLayer(controller->Screens().MapLayerIndex(kMediaKind)).empty());
    Locked([&] { controller->TriggerMedia(media[2], nullptr, {}, nullptr, true, 0.0); });
    // The clear emptied the layer, so counting starts at 0 again; without the restart this would
    // be 2.
    EXPECT_EQ(index(media[2]), 0);
    EXPECT_EQ(Centre(), kBlue);
    // Replacing reuses the replaced media's index.
    auto next = controller->CreateMedia(ImageMedia(4), kMediaKind, false);
    std::shared_ptr<IMedia> shared(std::move(next));
    ASSERT_TRUE(shared->Preroll(&resolver, 0.0));
    // Naming media[2] as the one replaced hands its index 0 on to the new media, where a plain
    // trigger would have counted on to 1.
    Locked([&] { controller->TriggerMedia(shared, nullptr, {}, media[2].get(), true, 0.0); });
    EXPECT_EQ(index(shared), 0);
    // The controller holds a share of each triggered media, so letting go of the pointers here is
    // not enough; each one is detached, including those already cleared or replaced.
    for (auto& m : media) {
        m->Detach();
    }
    shared->Detach();
}

TEST_F(RenderObjectsTest, PrerollFailuresLeaveTheMediaUnprerolled) {
    FileResolver resolver(WritePicture(dir / "red.png", {1, 0, 0, 1}));
    auto media = controller->CreateMedia(ImageMedia(1), kMediaKind, false);
    ASSERT_TRUE(media->Preroll(&resolver, 0.0));
    // A second preroll is refused and reported, even though the first one succeeded with the same
    // file.
    EXPECT_FALSE(media->Preroll(&resolver, 0.0));
    EXPECT_TRUE(Reported("attempted to preroll an object multiple times"));

    struct Case {
        const char* name;
        std::string path;
    };
    std::filesystem::create_directories(dir / "folder");
    {
        // The name ends in .png but the content is text, so this case passes the checks on the
        // path and has to fail when the file is read as a picture.
        std::FILE* f = std::fopen((dir / "text.png").c_str(), "wb");
        std::fputs("not a picture", f);
        std::fclose(f);
    }
    // The last path is a slash and 1023 letters, 1024 bytes in all. Each case uses a new media, so
    // a failure cannot come from an earlier preroll.
    const Case cases[] = {
        {"missing file", (dir / "missing.png").string()},
        {"a folder", (dir / "folder").string()},
        {"not a picture", (dir / "text.png").string()},
        {"path of 1024 bytes", "/" + std::string(1023, 'a')},
    };
    for (const Case& c : cases) {
        FileResolver bad(c.path);
        auto other = controller->CreateMedia(ImageMedia(2), kMediaKind, false);
        EXPECT_FALSE(other->Preroll(&bad, 0.0)) << c.name;
        EXPECT_FALSE(other->IsTriggered()) << c.name;
        // A failed preroll leaves the media in the state it was created in, not halfway.
        EXPECT_EQ(static_cast<Media*>(other.get())->GetState(), Media::State::New) << c.name;
    }
    // No URL at all: nothing to resolve.
    kx::data::Media bare = ImageMedia(3);
    // Without a URL the resolver returns false, and the preroll fails although the resolver's own
    // file is fine.
    bare.clear_url();
    EXPECT_FALSE(controller->CreateMedia(bare, kMediaKind, false)->Preroll(&resolver, 0.0));
}

// The last share of a triggered media may be the controller's: detaching it destroys the media
// after the controller's lock is let go, and the destructor's own detach does not come back in.
TEST_F(RenderObjectsTest, DetachDroppingTheLastShareDoesNotReenterTheController) {
    FileResolver resolver(WritePicture(dir / "red.png", {1, 0, 0, 1}));
    std::shared_ptr<IMedia> media = controller->CreateMedia(ImageMedia(1), kMediaKind, false);
    ASSERT_TRUE(media->Preroll(&resolver, 0.0));
    Locked([&] { controller->TriggerMedia(media, nullptr, {}, nullptr, true, 0.0); });
    // The plain pointer stays valid after the reset because the controller still holds its share,
    // as the count of 1 shows. Detach drops that share and destroys the media, so the pointer must
    // not be used after that call.
    IMedia* raw = media.get();
    media.reset();
    EXPECT_EQ(controller->Media().ActiveMediaCount(), 1u);
    raw->Detach();
    EXPECT_EQ(controller->Media().ActiveMediaCount(), 0u);
    // The engine object leaves when its layer lets it go.
    EXPECT_EQ(Centre(), kRed);
    Locked([&] { controller->ClearLayer(kMediaKind); });
    EXPECT_EQ(Centre(), kBackground);
}

TEST_F(RenderObjectsTest, SlideShowsItsColourOnItsScreenAndClears) {
    // An empty document is refused at creation, so null has to be handled before any preroll.
    EXPECT_EQ(controller->CreateSlide(kx::data::Slide{}, kSlideKind, screen, "Main"), nullptr);

    auto slide = controller->CreateSlide(ColourSlide(false), kSlideKind, screen, "Main");
    ASSERT_TRUE(slide);
    ASSERT_TRUE(slide->Preroll(nullptr));
    EXPECT_FALSE(slide->Preroll(nullptr));
    auto* own = static_cast<Slide*>(slide.get());
    const float red[4] = {1, 0, 0, 1};
    Locked([&] { EXPECT_TRUE(controller->TriggerSlide(slide, nullptr, nullptr, red, false)); });
    EXPECT_EQ(Centre(), kRed);
    // A slide's layer depends on both its kind and its screen, which is why the lookup takes the
    // screen id as well.
    EXPECT_EQ(own->GetEngineLayerIndex(), controller->Screens().FindLayerIndex(kSlideKind, screen));
    const auto objects = engine->DescribeLayer(own->GetEngineLayerIndex());
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].width, 1920);  // 1919.2 rounds up

    Locked([&] { controller->ClearSlide(slide.get(), nullptr); });
    EXPECT_EQ(Centre(), kBackground);
}

TEST_F(RenderObjectsTest, SlideBackgroundColourRules) {
    const float red[4] = {1, 0, 0, 1};
    struct Case {
        const char* name;
        bool ownBackground;
        const float* colour;
        bool clear;
        Pixel shown;
    };
    // The order of precedence: the clear flag beats everything, then the slide's own colour, then
    // the colour passed with the trigger. With none of them the slide is transparent and the
    // screen's green shows through.
    const Case cases[] = {
        {"colour given", false, red, false, kRed},
        {"own colour kept", true, red, false, kBlue},
        {"clear wins over own colour", true, red, true, kBackground},
        {"no colour", false, nullptr, false, kBackground},
    };
    // Each slide replaces the one before, with no clear in between. A case that expects the
    // background therefore also shows that the previous slide has gone. Keeping the share here
    // holds that slide alive until the next trigger has taken it as the one to replace.
    std::shared_ptr<ISlide> previous;
    for (const Case& c : cases) {
        auto slide = controller->CreateSlide(ColourSlide(c.ownBackground), kSlideKind, screen, "");
        ASSERT_TRUE(slide->Preroll(nullptr)) << c.name;
        Locked(
            [&] { controller->TriggerSlide(slide, nullptr, previous.get(), c.colour, c.clear); });
        EXPECT_EQ(Centre(), c.shown) << c.name;
        previous = slide;
    }
}

// The secondary holds its primary: a primary dropped by its owner still feeds the secondary.
TEST_F(RenderObjectsTest, SecondarySlideShowsItsPrimaryEvenAfterThePrimaryOwnerLetGo) {
    EXPECT_EQ(controller->CreateSecondarySlide(nullptr, kScreenKind, screen, "Main"), nullptr);
    EXPECT_TRUE(Reported("primary must not be null"));

    auto primary = controller->CreateSlide(ColourSlide(true), kSlideKind, screen, "Main");
    ASSERT_TRUE(primary->Preroll(nullptr));
    auto secondary = controller->CreateSecondarySlide(primary, kScreenKind, screen, "Main");
    ASSERT_TRUE(secondary);
    ASSERT_TRUE(secondary->Preroll(nullptr));
    const float red[4] = {1, 0, 0, 1};
    Locked([&] { controller->TriggerSlide(primary, nullptr, nullptr, red, false); });
    // Empties the primary's own layer, so the blue seen at the end can come only through the
    // secondary.
    Locked([&] { controller->ClearLayer(kSlideKind); });
    primary.reset();
    Locked([&] { EXPECT_TRUE(controller->TriggerSlideToScreen(secondary, nullptr)); });
    // Blue is the primary's own background colour, which won over the red passed with its trigger.
    EXPECT_EQ(Centre(), kBlue);
}

TEST_F(RenderObjectsTest, ClientImageIsFilledByItsUserAndShownOnItsScreenLayer) {
    // A width that is too large and one of zero are both refused with null, before any image
    // exists.
    EXPECT_EQ(controller->CreateClientImage(70000, 10, kScreenKind, screen), nullptr);
    EXPECT_EQ(controller->CreateClientImage(0, 10, kScreenKind, screen), nullptr);

    auto image = controller->CreateClientImage(4, 4, kScreenKind, screen);
    ASSERT_TRUE(image);
    bool drawn = false;
    // Before the preroll there are no pixels to hand out, so the draw function is not called and
    // the error is reported instead.
    image->Lock([&](int32_t, int32_t, uint8_t*) { drawn = true; });
    EXPECT_FALSE(drawn);
    EXPECT_TRUE(Reported("Can't lock before prerolling."));

    ASSERT_TRUE(image->Preroll());
    EXPECT_FALSE(image->Preroll());
    // 4 pixels of 4 bytes make 16 with no padding between rows. The fill below relies on this when
    // it runs through all w * h pixels as one block.
    EXPECT_EQ(static_cast<ClientImage*>(image.get())->GetStride(), 16);
    image->Lock([&](int32_t w, int32_t h, uint8_t* pixels) {
        for (int32_t i = 0; i < w * h; ++i) {
            // Green and red are not written, yet the output has to equal pure blue, so the image
            // must start out zeroed.
            pixels[i * 4 + 0] = 255;  // BGRA blue
            pixels[i * 4 + 3] = 255;
        }
    });
    Locked([&] { EXPECT_TRUE(controller->TriggerClientImage(*image, nullptr)); });
    EXPECT_EQ(Centre(), kBlue);
    Locked([&] { controller->ClearClientImage(image.get()); });
    EXPECT_EQ(Centre(), kBackground);
}

TEST_F(RenderObjectsTest, WithoutAnEngineNothingIsMade) {
    // This controller was not started, so it has no engine and its create calls return null. The
    // error hook belongs to the process, not to a controller, so the fixture's list still receives
    // the report checked at the end.
    RenderEngineController idle;
    EXPECT_EQ(idle.CreateMedia(ImageMedia(1), kMediaKind, false), nullptr);
    EXPECT_EQ(idle.CreateSlide(ColourSlide(false), kSlideKind, screen, ""), nullptr);
    EXPECT_EQ(idle.CreateClientImage(4, 4, kScreenKind, screen), nullptr);
    EXPECT_FALSE(idle.GoToSlideBuild(nullptr, 0, nullptr));
    EXPECT_TRUE(Reported("slideInterface must not be null"));
}

// The host lists the engine's transitions more than once: each listing makes fresh documents
// (a new UUID each time), and apart from that UUID the same transition comes back the same.
TEST_F(RenderObjectsTest, ListedTransitionsAreTheSameEachTimeButTheirUUID) {
    // The callback has no captures, so it can be passed as a plain function pointer; the list to
    // fill travels through the user argument. Each document is copied with its length, as
    // serialized bytes may contain zeros.
    auto collect = [&] {
        std::vector<std::string> out;
        controller->Catalogue().EnumerateAvailableTransitions(
            [](const uint8_t* bytes, uint32_t length, void* user) {
                static_cast<std::vector<std::string>*>(user)->emplace_back(
                    reinterpret_cast<const char*>(bytes), length);
            },
            &out);
        std::vector<kx::data::Transition> parsed(out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_TRUE(parsed[i].ParseFromString(out[i]));
        }
        return parsed;
    };
    const auto first = collect();
    const auto second = collect();
    ASSERT_FALSE(first.empty());
    // Has to be fatal: the loop indexes both lists with the size of the first.
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_FALSE(first[i].effect().render_id().empty());
        EXPECT_FALSE(first[i].effect().uuid().string().empty());
        EXPECT_NE(second[i].effect().uuid().string(), first[i].effect().uuid().string());
        // Works on copies, because the UUID has to be removed before the rest is compared as
        // bytes.
        kx::data::Transition a = first[i];
        kx::data::Transition b = second[i];
        a.mutable_effect()->clear_uuid();
        b.mutable_effect()->clear_uuid();
        EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
    }
}

// A video document through the whole bridge: prerolled from its file, triggered on the audience
// media layer, its pictures on the output at the media's own rate, its progress in the media's
// status, its end reported once, and cleared off again.
TEST_F(RenderObjectsTest, VideoPlaysOnTheAudienceLayerReportsProgressAndEnds) {
    zel::testing::ClipFormat clip;
    clip.width = 160;
    clip.height = 90;
    // One second at 25 pictures a second gives pictures 0 to 24. Each carries its number in its
    // brightness, and CounterIndex reads that back from a pixel.
    clip.seconds = 1.0;
    std::string error;
    const std::string path = (dir / "clip.mkv").string();
    ASSERT_TRUE(zel::testing::MakeVideo(path, clip, &error)) << error;
    FileResolver resolver(path);
    kx::data::Media document;
    document.mutable_uuid()->set_string("00000000-0000-4000-8000-000000000042");
    document.mutable_url()->set_absolute_string("file:///clip.mkv");
    auto* video = document.mutable_video();
    video->mutable_transport()->set_play_rate(1.0);
    video->mutable_transport()->set_out_point(1.0);
    video->mutable_drawing()->set_scale_behavior(kx::data::Media::SCALE_BEHAVIOR_STRETCH);
    std::shared_ptr<IMedia> media = controller->CreateMedia(document, kMediaKind, false);
    ASSERT_TRUE(media->Preroll(&resolver, 0.0));
    EXPECT_FALSE(media->HasAudioTrack());
    EXPECT_DOUBLE_EQ(media->GetDuration(), 1.0);

    Locked([&] { EXPECT_TRUE(controller->TriggerMedia(media, nullptr, {}, nullptr, true, 0.0)); });
    const int32_t layer = controller->Screens().MapLayerIndex(kMediaKind);
    const auto objects = engine->DescribeLayer(layer);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].kind, "media");
    // Locked has already moved the clock by 0.05 s, and the start was stamped a little after the
    // lock, so the position is near but not exactly 0.4; hence the bounds of 0.3 and 0.5.
    engine->Advance(0.4);
    // Progress and end reach the media through the engine's callbacks, so these have to be
    // delivered before the status is read.
    engine->DrainCallbacks();
    const MediaPlaybackStatus status = media->GetPlaybackStatus();
    EXPECT_TRUE(status.playing);
    EXPECT_GT(status.currentTime, 0.3);
    EXPECT_LT(status.currentTime, 0.5);
    EXPECT_NEAR(status.timeRemaining, 1.0 - status.currentTime, 1e-6);
    // The picture due is the whole part of time times rate: 0.42 s gives 10.5 and so picture 10.
    // The small addition keeps a time such as 0.4 from landing on 9 when the product comes out
    // just below 10.
    const int32_t picture = static_cast<int32_t>(status.currentTime * 25.0 + 1e-6);
    EXPECT_EQ(zel::testing::CounterIndex(Centre()[0]), picture);
    EXPECT_FALSE(media->HasFinished());

    // Together 0.05 + 0.4 + 0.7 = 1.15 s have passed, which is beyond the end of the one-second
    // clip even after the delayed start.
    engine->Advance(0.7);
    engine->DrainCallbacks();
    EXPECT_TRUE(media->HasFinished());
    EXPECT_FALSE(media->GetPlaybackStatus().playing);
    EXPECT_DOUBLE_EQ(media->GetPlaybackStatus().timeRemaining, 0.0);
    EXPECT_EQ(zel::testing::CounterIndex(Centre()[0]), 24);  // the last picture holds

    Locked([&] { controller->ClearMedia(media.get()); });
    EXPECT_EQ(Centre(), kBackground);
    media->Detach();
    EXPECT_EQ(controller->Media().ActiveMediaCount(), 0u);
}

// Cues fired for hours: every trigger and clear lets go of what it showed, so the engine holds a
// bounded number of objects however many cues ran (a host under an API load grew by gigabytes).
TEST_F(RenderObjectsTest, ManyTriggersAndClearsKeepTheEngineBounded) {
    RenderTransition dissolve;
    // Longer than the 0.05 s that Locked advances, so the next trigger or clear arrives while the
    // dissolve is still running. Objects left behind by an interrupted transition would show up
    // here.
    dissolve.duration = 0.1;
    struct Case {
        const char* name;
        const RenderTransition* transition;
        bool clearLayer;  // else the slide itself is cleared
        // With 7, up to seven slides are triggered over each other before a clear. In 120 rounds
        // that makes 17 clears and leaves the last slide on the layer for the clear after the
        // loop.
        int clearEvery;   // 1: a clear after every trigger
    };
    const Case cases[] = {
        {"cut, slide clears", nullptr, false, 1},
        {"cut, layer clears", nullptr, true, 1},
        {"dissolve, slide clears", &dissolve, false, 1},
        {"dissolve, layer clears", &dissolve, true, 1},
        {"cut, triggers over each other", nullptr, true, 7},
        {"dissolve, triggers over each other", &dissolve, true, 7},
    };
    const float red[4] = {1, 0, 0, 1};
    for (const Case& c : cases) {
        std::shared_ptr<ISlide> previous;
        for (int i = 0; i < 120; ++i) {
            auto slide = controller->CreateSlide(ColourSlide(false), kSlideKind, screen, "Main");
            ASSERT_TRUE(slide && slide->Preroll(nullptr)) << c.name;
            Locked(
                [&] { controller->TriggerSlide(slide, c.transition, previous.get(), red, false); });
            previous = slide;
            if ((i + 1) % c.clearEvery == 0) {
                Locked([&] {
                    if (c.clearLayer) {
                        controller->ClearLayer(kSlideKind);
                    } else {
                        controller->ClearSlide(previous.get(), c.transition);
                    }
                });
                // The slide has been cleared, so the next trigger must not name it as the one to
                // replace. This also drops the test's share, which would otherwise keep the slide
                // alive.
                previous.reset();
            }
        }
        previous.reset();
        Locked([&] { controller->ClearLayer(kSlideKind); });
        // Gives a dissolve of 0.1 s ample time to end, so that what is counted next is what the
        // engine keeps for good.
        engine->Advance(1.0);
        EXPECT_EQ(Centre(), kBackground) << c.name;
        // The engine is shared by all the cases, so anything kept per cue would add up over 120
        // slides a case and soon pass this limit. The few objects allowed do not depend on the
        // number of cues.
        EXPECT_LE(engine->ObjectCount(), 4) << c.name << ": objects kept after the cues";
        // The record of commands has to be bounded as well: it would otherwise grow with each
        // trigger, even if all objects were let go.
        EXPECT_LE(engine->CommandLog().size(), 4096u) << c.name << ": command records kept";
    }
}

}  // namespace
}  // namespace rendering
