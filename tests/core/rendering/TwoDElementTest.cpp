// Slide elements drawn by the 2D library: layers keyed by render layer, the renderer attached to
// the software engine's element layers (read back as pixels), refresh and re-keying, the swap of
// the renderer while attachments run, teardown with attachments in flight, the bounded wait for
// the host's web page cookies and the slide preview's choice of cue.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/ThreadPool.h"
#include "core/datalinks/PreviewCue.h"
#include "base/logging/Log.h"
#include "core/rendering/IElementServices.h"
#include "core/rendering/TwoDElement.h"
#include "kx2d/IRenderer.h"
#include "kx2d/TextureWrapper.h"
#include "platform/reroz/SoftwareEngine.h"

namespace rendering {
namespace {

namespace fs = std::filesystem;
using elements::TwoDElement;

constexpr const char* kMain = "VIRTUAL-1";
constexpr int32_t kSlideLayer = 2;

kx::data::RenderLayer Composite(float x, float y, float w, float h) {
    kx::data::RenderLayer layer;
    layer.mutable_composite();
    layer.mutable_bounds()->mutable_origin()->set_x(x);
    layer.mutable_bounds()->mutable_origin()->set_y(y);
    layer.mutable_bounds()->mutable_size()->set_width(w);
    layer.mutable_bounds()->mutable_size()->set_height(h);
    return layer;
}
kx::data::RenderLayer Scrolling(int32_t segment, float x, float y, float w, float h) {
    kx::data::RenderLayer layer = Composite(x, y, w, h);
    layer.mutable_scrolling()->set_segment_size(segment);
    return layer;
}
kx::data::RenderLayer Media() {
    kx::data::RenderLayer layer = Composite(0, 0, 10, 10);
    layer.mutable_media()->mutable_image();
    return layer;
}

// Shared by every renderer a test's factory makes: the render layers the next renderer reports,
// and what the renderers were asked.
struct RendererLog {
    std::mutex mutex;
    std::vector<kx::data::RenderLayer> layers;
    std::vector<std::tuple<int, int, int32_t, uint32_t>> inits;  // renderer, width, height, id
    int made = 0;
    int applied = 0;
    // When set, ExternalInit waits until it is opened.
    bool gated = false;
    bool open = false;
    int waiting = 0;
    std::condition_variable changed;
};

// A renderer that paints layer id k in a colour of its own.
class FakeElementRenderer final : public kx2d::ISlideElementRenderer {
public:
    FakeElementRenderer(RendererLog* log, int number) : log_(log), number_(number) {}

    bool ExternalInit(int32_t width, int32_t height, uint32_t id) override {
        std::unique_lock lock(log_->mutex);
        log_->inits.emplace_back(number_, width, height, id);
        if (log_->gated) {
            ++log_->waiting;
            log_->changed.notify_all();
            log_->changed.wait(lock, [&] { return log_->open; });
            --log_->waiting;
        }
        auto& picture = pictures_[id];
        picture.assign(size_t(std::max(width, 1)) * size_t(std::max(height, 1)) * 4, 0);
        const uint8_t colours[3][3] = {{0, 255, 0}, {255, 255, 255}, {255, 0, 255}};  // BGR
        const auto* c = colours[id % 3];
        for (size_t i = 0; i < picture.size(); i += 4) {
            picture[i] = c[0];
            picture[i + 1] = c[1];
            picture[i + 2] = c[2];
            picture[i + 3] = 255;
        }
        textures_[id] = {std::max(width, 1), std::max(height, 1), std::max(width, 1) * 4,
                         picture.data()};
        return true;
    }
    const kx2d::Texture* ExternalRender(double, int32_t, uint32_t id) override {
        std::lock_guard lock(log_->mutex);
        auto it = textures_.find(id);
        return it != textures_.end() ? &it->second : nullptr;
    }
    void ExternalReleaseResources(uint32_t) override {}
    void SetFrameCallback(kx2d::FrameCallback) override {}
    bool CreateLayerTextures(int32_t, void*, void*, int32_t, int32_t, uint32_t) override {
        return false;
    }
    void RenderLayer(double, int32_t, bool, uint32_t) override {}
    void ReleaseLayer(uint32_t) override {}
    void Update(double, int32_t, const kx2d::FrameCallback&) override {}
    void ApplySettings(const google::protobuf::Message&) override {
        std::lock_guard lock(log_->mutex);
        ++log_->applied;
    }
    std::shared_ptr<const kxgfx::Image> GetSnapshotImage(uint32_t) override { return nullptr; }
    std::vector<kx::data::RenderLayer> GetRenderLayers() override {
        std::lock_guard lock(log_->mutex);
        return log_->layers;
    }
    void SetPixelBufferImage(int32_t, int32_t, const uint8_t*, size_t, int32_t) override {}

private:
    RendererLog* log_;
    int number_;
    std::map<uint32_t, std::vector<uint8_t>> pictures_;
    std::map<uint32_t, kx2d::Texture> textures_;
};

kx::data::Slide_Element TickerElement() {
    kx::data::Slide_Element element;
    auto* graphics = element.mutable_element();
    graphics->mutable_uuid()->set_string("0A0B0C0D-0000-0000-0000-000000000001");
    graphics->mutable_bounds()->mutable_size()->set_width(192);
    graphics->mutable_bounds()->mutable_size()->set_height(108);
    graphics->set_opacity(1.0);
    return element;
}

class TwoDElementTest : public ::testing::Test {
protected:
    TwoDElementServices Services() {
        TwoDElementServices services;
        services.makeRenderer = [this](const kx::data::SlideElement&) {
            int number = 0;
            {
                std::lock_guard lock(log.mutex);
                number = ++log.made;
            }
            return std::make_shared<FakeElementRenderer>(&log, number);
        };
        services.pool = &pool;
        services.hostAnswerTimeout = std::chrono::milliseconds(5);
        return services;
    }

    std::unique_ptr<TwoDElement> Make(std::vector<kx::data::RenderLayer> layers,
                                      const kx::data::Slide_Element& element = TickerElement()) {
        {
            std::lock_guard lock(log.mutex);
            log.layers = std::move(layers);
        }
        return std::make_unique<TwoDElement>(element, kx::data::Slide{}, kx::data::Presentation{},
                                             std::nullopt, Services());
    }

    void SetRenderLayers(std::vector<kx::data::RenderLayer> layers) {
        std::lock_guard lock(log.mutex);
        log.layers = std::move(layers);
    }

    void StartEngine() {
        engine = reroz::SoftwareEngine::CreateManual(50.0);
        ASSERT_EQ(engine->Initialize(), 0);
        reroz::OutputRecord main;
        main.renderId = kMain;
        main.mode.width = 192;
        main.mode.height = 108;
        engine->ConfigureOutputs({main});
        engine->SetLayerComposition(kSlideLayer, {reroz::CompositionRecord{}}, 0.0);
        engine->RenderFrames(1);
        slide = engine->CreateSlideObject(192, 108, 0);
        ASSERT_NE(slide, 0u);
    }

    static void WaitAll(std::vector<std::future<void>>& futures) {
        for (auto& f : futures) {
            f.get();
        }
    }

    RendererLog log;
    common::ThreadPool pool{4};
    std::unique_ptr<reroz::SoftwareEngine> engine;
    reroz::Handle slide = 0;
};

TEST_F(TwoDElementTest, LayersAreKeyedByRenderLayer) {
    auto element = Make({Composite(0, 0, 10, 10), Scrolling(100, 0, 0, 50, 10),
                         Scrolling(200, 0, 0, 50, 10), Media()});
    EXPECT_EQ(element->Keys(), (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_NE(dynamic_cast<layers::TwoDCompositeLayer*>(element->LayerAt(0)), nullptr);
    auto* scroll = dynamic_cast<layers::TwoDMultiSegmentLayer*>(element->LayerAt(1));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->ScrollRecord().segmentSizes, (std::vector<int32_t>{100, 200}));
    EXPECT_NE(dynamic_cast<layers::TwoDMediaLayer*>(element->LayerAt(3)), nullptr);
    EXPECT_EQ(element->GetLayerCount(kCompositeLayer), 3);
    EXPECT_EQ(element->GetLayer(kCompositeLayer, 5), nullptr);

    // Without the library: no renderer, no layers, nothing to preroll or refresh.
    TwoDElementServices none = Services();
    none.makeRenderer = nullptr;
    TwoDElement bare(TickerElement(), {}, {}, std::nullopt, none);
    EXPECT_EQ(bare.GetLayerCount(kCompositeLayer), 0);
    EXPECT_TRUE(bare.Preroll().empty());
    EXPECT_FALSE(bare.Refresh());
}

// The index asked for counts keys, whatever the kind. With keys 0, 1 and 3 (a ticker of two
// segments at 1), index 3 is past the count and answers none although key 3 holds the media
// layer; asking for 2, a key the run skips, adds it empty, after which 3 answers. A refresh
// that shrinks the run then drops that empty key instead of moving it onto the ticker's.
TEST_F(TwoDElementTest, LayerIndexesBelowTheKeyCount) {
    auto element = Make({Composite(0, 0, 10, 10), Scrolling(100, 0, 0, 50, 10),
                         Scrolling(200, 0, 0, 50, 10), Media()});
    layers::Layer* composite = element->LayerAt(0);
    layers::Layer* ticker = element->LayerAt(1);
    layers::Layer* media = element->LayerAt(3);
    ASSERT_NE(media, nullptr);
    const struct {
        ElementLayerKind kind;
        int index;
        layers::Layer* layer;
        int count;  // after asking
    } steps[] = {
        {kCompositeLayer, -1, nullptr, 3}, {kCompositeLayer, 0, composite, 3},
        {kContentLayer, 1, ticker, 3},     {kCompositeLayer, 3, nullptr, 3},
        {kCompositeLayer, 5, nullptr, 3},  {kCompositeLayer, 2, nullptr, 4},
        {kContentLayer, 3, media, 4},      {kCompositeLayer, 4, nullptr, 4},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(element->GetLayer(step.kind, step.index), step.layer) << step.index;
        EXPECT_EQ(element->GetLayerCount(step.kind), step.count) << step.index;
    }

    SetRenderLayers({Composite(0, 0, 10, 10), Scrolling(100, 0, 0, 50, 10), Media()});
    ASSERT_TRUE(element->Refresh());
    EXPECT_EQ(element->Keys(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(element->LayerAt(1), ticker);
    EXPECT_EQ(element->LayerAt(2), media);
}

TEST_F(TwoDElementTest, BoundsCompareWithinATolerance) {
    auto element = Make({});
    const struct {
        std::array<float, 4> rect;
        bool same;
    } cases[] = {{{0, 0, 192, 108}, true},
                 {{0.0005f, 0, 192, 108.0005f}, true},
                 {{0, 0, 192.01f, 108}, false},
                 {{0, std::nanf(""), 192, 108}, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(element->HasSameBounds(c.rect), c.same) << c.rect[0] << " " << c.rect[3];
    }
}

// A composite layer on the top half and a ticker of two segments on the bottom half, drawn by
// the renderer and pulled by the software engine.
TEST_F(TwoDElementTest, PrerolledLayersShowTheRenderersPictures) {
    StartEngine();
    auto element = Make(
        {Composite(0, 0, 192, 54), Scrolling(48, 0, 54, 192, 54), Scrolling(48, 0, 54, 192, 54)});
    element->SetEngine(engine.get());
    element->SetParentHandle(slide);
    auto futures = element->Preroll();
    ASSERT_EQ(futures.size(), 2u);
    WaitAll(futures);
    {
        std::lock_guard lock(log.mutex);
        // Layer 0 at its bounds; the segments as ids 1 and 2, each its segment wide.
        EXPECT_EQ(log.inits.size(), 3u);
        EXPECT_NE(std::find(log.inits.begin(), log.inits.end(), std::make_tuple(1, 192, 54, 0u)),
                  log.inits.end());
        EXPECT_NE(std::find(log.inits.begin(), log.inits.end(), std::make_tuple(1, 48, 54, 1u)),
                  log.inits.end());
        EXPECT_NE(std::find(log.inits.begin(), log.inits.end(), std::make_tuple(1, 48, 54, 2u)),
                  log.inits.end());
    }
    EXPECT_EQ(engine->AttachedExternalRenderers(), 3);
    ASSERT_EQ(engine->TriggerSlide(slide, kSlideLayer, 0, {1, 0, 0, 1}, nullptr, 0.0), 0);
    engine->RenderFrames(3);
    const fs::path png = fs::temp_directory_path() / "zel-twod-element.png";
    EXPECT_TRUE(engine->SnapshotPng(kMain, png.string()));
    auto at = [&](int32_t x, int32_t y) { return engine->SamplePixel(kMain, x, y); };
    // Top: id 0 is green. Bottom: the still strip starts centred (96 of 192 wide): white
    // (id 1) at 48-96, magenta (id 2) at 96-144, the slide's red outside.
    EXPECT_EQ(at(96, 27), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(at(70, 81), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at(120, 81), (std::array<uint8_t, 4>{255, 0, 255, 255}));
    EXPECT_EQ(at(20, 81), (std::array<uint8_t, 4>{255, 0, 0, 255}));

    // Prerolling again starts nothing: every layer has its engine layer.
    EXPECT_TRUE(element->Preroll().empty());
}

// The run grows from two segments to three: the layer after it moves from key 3 to 4 and gets
// the new renderer there; shrinking moves it back.
TEST_F(TwoDElementTest, RefreshRekeysTheLayersAfterTheRun) {
    StartEngine();
    const auto before =
        std::vector<kx::data::RenderLayer>{Composite(0, 0, 192, 54), Scrolling(40, 0, 54, 192, 54),
                                           Scrolling(40, 0, 54, 192, 54), Composite(0, 0, 20, 20)};
    auto element = Make(before);
    element->SetEngine(engine.get());
    element->SetParentHandle(slide);
    auto futures = element->Preroll();
    WaitAll(futures);
    layers::TwoDLayerBase* last = element->LayerAt(3);
    ASSERT_NE(last, nullptr);

    SetRenderLayers({Composite(0, 0, 192, 54), Scrolling(40, 0, 54, 192, 54),
                     Scrolling(40, 0, 54, 192, 54), Scrolling(40, 0, 54, 192, 54),
                     Composite(0, 0, 20, 20)});
    ASSERT_TRUE(element->Refresh());
    EXPECT_EQ(element->Keys(), (std::vector<uint32_t>{0, 1, 4}));
    EXPECT_EQ(element->LayerAt(4), last);
    {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.made, 2) << "a new renderer for the new segments";
        const auto& tail = log.inits.back();
        EXPECT_EQ(std::get<0>(tail), 2);
        EXPECT_EQ(std::get<3>(tail), 4u);
    }
    auto* scroll = dynamic_cast<layers::TwoDMultiSegmentLayer*>(element->LayerAt(1));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->SegmentCount(), 3u);

    SetRenderLayers(before);
    ASSERT_TRUE(element->Refresh());
    EXPECT_EQ(element->Keys(), (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_EQ(element->LayerAt(3), last);

    // Unchanged segments: no new renderer, no re-keying.
    ASSERT_TRUE(element->Refresh());
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.made, 3);
}

// Attachments read the renderer while refreshes replace it: each takes one renderer whole
// (ASan reports a torn read as a use after free), and every attachment ends.
TEST_F(TwoDElementTest, AttachmentsRaceARefreshThatReplacesTheRenderer) {
    StartEngine();
    std::vector<kx::data::RenderLayer> list;
    for (int i = 0; i < 12; ++i) {
        list.push_back(Composite(float(i * 16), 0, 16, 16));
    }
    list.push_back(Scrolling(40, 0, 54, 192, 54));
    auto element = Make(list);
    element->SetEngine(engine.get());
    element->SetParentHandle(slide);
    auto futures = element->Preroll();
    std::thread refresher([&] {
        for (int i = 0; i < 20; ++i) {
            list.back().mutable_scrolling()->set_segment_size(41 + i);
            SetRenderLayers(list);
            element->Refresh();
        }
    });
    WaitAll(futures);
    refresher.join();
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.made, 21);
    EXPECT_GE(log.inits.size(), 13u);
}

// The element goes while attachments wait inside the library: its destructor waits for them.
TEST_F(TwoDElementTest, TeardownWaitsForAttachmentsInFlight) {
    StartEngine();
    auto element = Make({Composite(0, 0, 10, 10), Composite(10, 0, 10, 10)});
    element->SetEngine(engine.get());
    element->SetParentHandle(slide);
    {
        std::lock_guard lock(log.mutex);
        log.gated = true;
    }
    auto futures = element->Preroll();
    {
        std::unique_lock lock(log.mutex);
        log.changed.wait(lock, [&] { return log.waiting == 2; });
    }
    futures.clear();  // the slide let go of them; the element still has work in flight
    std::atomic<bool> gone{false};
    std::promise<void> waiting;
    TwoDElement::SetTeardownWaitHookForTesting([&] { waiting.set_value(); });
    std::thread teardown([&] {
        element.reset();
        gone = true;
    });
    EXPECT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    TwoDElement::SetTeardownWaitHookForTesting(nullptr);
    EXPECT_FALSE(gone.load());
    {
        std::lock_guard lock(log.mutex);
        log.open = true;
    }
    log.changed.notify_all();
    teardown.join();
    EXPECT_TRUE(gone.load());
    EXPECT_EQ(engine->AttachedExternalRenderers(), 2);
}

// Web page fills: the host's answer adds its cookies; no answer ends the wait in time. Neither
// the page's address nor the cookies or token ever reach the log.
TEST_F(TwoDElementTest, WebFillCookiesAreAskedForWithABoundAndNeverLogged) {
    static std::mutex logMutex;
    static std::vector<std::string> lines;
    zel::SetLogSink(
        [](int32_t, const char* text, void*) {
            std::lock_guard lock(logMutex);
            lines.emplace_back(text);
        },
        nullptr);
    kx::data::Slide_Element element = TickerElement();
    auto* fill = element.mutable_element()->mutable_fill();
    fill->set_enable(true);
    fill->mutable_media()->mutable_web_content()->mutable_url()->set_absolute_string(
        "https://example.test/board?session=URLSECRET");

    const struct Case {
        const char* name;
        bool answers;
        int cookies;
    } cases[] = {{"answered", true, 2}, {"never answered", false, 0}};
    for (const Case& c : cases) {
        std::promise<kx::data::SendData> pending;
        std::string asked;
        TwoDElementServices services = Services();
        services.requestFromHost = [&](kx::data::SendDataResponse& request) {
            asked = request.request_webfill_token_and_cookies().link();
            if (c.answers) {
                kx::data::SendData answer;
                auto* got = answer.mutable_webfill_token_and_cookies();
                got->set_token("TOKENSECRET");
                for (int i = 0; i < 2; ++i) {
                    auto* cookie = got->add_cookies();
                    cookie->set_name("sid");
                    cookie->set_value("COOKIESECRET");
                }
                pending.set_value(answer);
            }
            return pending.get_future();
        };
        SetRenderLayers({Composite(0, 0, 10, 10)});
        TwoDElement made(element, {}, {}, std::nullopt, services);
        EXPECT_EQ(asked, "https://example.test/board?session=URLSECRET") << c.name;
        EXPECT_EQ(made.Record().cookies_size(), c.cookies) << c.name;
    }
    zel::SetLogSink(nullptr, nullptr);
    std::lock_guard lock(logMutex);
    EXPECT_FALSE(lines.empty()) << "the missing answer is reported";
    for (const std::string& line : lines) {
        for (const char* secret : {"TOKENSECRET", "COOKIESECRET", "URLSECRET"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

// The next-slide preview picks the cue after the current one: in the arrangement's order for a
// normal source, on the timeline for a timeline source.
TEST_F(TwoDElementTest, SlidePreviewShowsTheCurrentOrNextCue) {
    SlideState state;
    auto* presentation = state.mutable_presentation();
    auto* group = presentation->add_cue_groups();
    for (const char* id :
         {"00000000-0000-0000-0000-00000000000A", "00000000-0000-0000-0000-00000000000B",
          "00000000-0000-0000-0000-00000000000C"}) {
        group->add_cue_identifiers()->set_string(id);
        auto* cue = presentation->add_cues();
        cue->mutable_uuid()->set_string(id);
        cue->set_name(std::string("cue ") + id[35]);
        cue->set_isenabled(true);
        cue->add_actions()->mutable_slide();
    }
    state.set_current_cue_index(1);
    const struct Case {
        const char* name;
        kx::data::Slide_Element_DataLink_SlideSourceType source;
        std::string cue;
    } cases[] = {
        {"current", kx::data::Slide_Element_DataLink::SLIDE_SOURCE_TYPE_CURRENT_SLIDE, "cue B"},
        {"next", kx::data::Slide_Element_DataLink::SLIDE_SOURCE_TYPE_NEXT_SLIDE, "cue C"},
    };
    for (const Case& c : cases) {
        kx::data::RenderLayer layer = Composite(0, 0, 64, 36);
        layer.mutable_slide_image()->set_source_slide(c.source);
        int previews = 0;
        layers::TwoDSlideImageLayer image(
            TickerElement(), layer,
            [&](const kx::data::SlidePreview&) -> std::shared_ptr<kx2d::IRenderer> {
                ++previews;
                return std::make_shared<FakeElementRenderer>(&log, 0);
            },
            [&] { return std::optional<SlideState>(state); }, zel::FindPreviewCue, nullptr);
        EXPECT_EQ(previews, 1) << c.name;
        EXPECT_EQ(image.Preview().cue().name(), c.cue) << c.name;
        EXPECT_TRUE(image.Preview().cue().actions(0).has_slide()) << c.name;
    }
    // Without a live slide state the preview shows no cue.
    kx::data::RenderLayer layer = Composite(0, 0, 64, 36);
    layer.mutable_slide_image();
    layers::TwoDSlideImageLayer empty(
        TickerElement(), layer, nullptr, [] { return std::optional<SlideState>(); },
        zel::FindPreviewCue, nullptr);
    empty.RebuildPreview();
    EXPECT_FALSE(empty.Preview().has_cue());
}

// The preview resolves the data links of the cue's slide action wherever it stands: a media
// action first stays the media action (its picture is still asked for), and the slide after it
// is the one resolved, as when the slide action comes first.
TEST_F(TwoDElementTest, SlidePreviewResolvesTheSlideActionWhereverItStands) {
    for (const bool mediaFirst : {false, true}) {
        SlideState state;
        auto* presentation = state.mutable_presentation();
        presentation->add_cue_groups()->add_cue_identifiers()->set_string(
            "00000000-0000-0000-0000-00000000000A");
        auto* cue = presentation->add_cues();
        cue->mutable_uuid()->set_string("00000000-0000-0000-0000-00000000000A");
        cue->set_isenabled(true);
        kx::data::Action media;
        media.set_type(kx::data::Action::ACTION_TYPE_MEDIA);
        media.mutable_media()->mutable_element()->mutable_image();
        kx::data::Action slide;
        slide.set_type(kx::data::Action::ACTION_TYPE_PRESENTATION_SLIDE);
        slide.mutable_slide()
            ->mutable_presentation()
            ->mutable_base_slide()
            ->add_elements()
            ->mutable_element()
            ->set_name("7777");
        *cue->add_actions() = mediaFirst ? media : slide;
        *cue->add_actions() = mediaFirst ? slide : media;
        state.set_current_cue_index(0);

        kx::data::RenderLayer layer = Composite(0, 0, 64, 36);
        layer.mutable_slide_image();
        int resolved = 0;
        layers::TwoDSlideImageLayer image(
            TickerElement(), layer, nullptr, [&] { return std::optional<SlideState>(state); },
            zel::FindPreviewCue,
            [&](kx::data::Slide_Element& element, const kx::data::Slide& of) {
                ++resolved;
                EXPECT_EQ(of.elements_size(), 1) << mediaFirst;
                element.mutable_element()->set_name("0:00:29.9");
            });
        image.RebuildPreview();
        const kx::data::SlidePreview preview = image.Preview();
        const kx::data::Cue& shown = preview.cue();
        ASSERT_EQ(shown.actions_size(), 2) << mediaFirst;
        const kx::data::Action& shownMedia = shown.actions(mediaFirst ? 0 : 1);
        const kx::data::Action& shownSlide = shown.actions(mediaFirst ? 1 : 0);
        EXPECT_TRUE(shownMedia.has_media()) << mediaFirst;
        EXPECT_TRUE(shownMedia.media().element().has_image()) << mediaFirst;
        EXPECT_EQ(resolved, 1) << mediaFirst;
        EXPECT_EQ(shownSlide.slide().presentation().base_slide().elements(0).element().name(),
                  "0:00:29.9")
            << mediaFirst;
    }
}

// A background blur the engine lists with no variables gains exactly two, filled from the
// element; one with three keeps three and gets its first two values.
TEST_F(TwoDElementTest, BackgroundBlurVariables) {
    struct Services final : IElementServices {
        size_t variables = 0;
        bool FindBackgroundEffect(const std::string& name, reroz::ssTransition* out) override {
            if (name != "Background Blur") {
                return false;
            }
            out->effect.variables.resize(variables);
            return true;
        }
    };
    for (const size_t given : {size_t(0), size_t(3)}) {
        Services services;
        services.variables = given;
        kx::data::RenderLayer layer = Composite(0, 0, 10, 10);
        auto* blur = layer.mutable_background_effect()->mutable_backgroundblur();
        blur->set_saturation(0.25);
        blur->set_blur_amount(0.75);
        layers::TwoDBackgroundEffectLayer made(TickerElement(), layer, &services);
        const auto& effects = made.GetLayerProps().effects;
        ASSERT_EQ(effects.size(), 1u);
        const auto& variables = effects[0].variables;
        ASSERT_EQ(variables.size(), given == 0 ? 2u : 3u);
        EXPECT_FLOAT_EQ(variables[0].value[0], 0.25f);
        EXPECT_FLOAT_EQ(variables[1].value[0], 0.75f);
        if (given == 0) {
            EXPECT_EQ(variables[0].name, "saturation");
            EXPECT_EQ(variables[1].name, "blurAmount");
            EXPECT_EQ(variables[1].label, "Intensity");
        }
    }
}

}  // namespace
}  // namespace rendering
