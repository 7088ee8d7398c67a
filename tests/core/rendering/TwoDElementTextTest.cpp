// The text query of a 2D-drawn element: it answers for the element it names (by UUID, else by
// name), from the text its live data resolves to now, and counts only visible characters.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ThreadPool.h"
#include "common/Uuid.h"
#include "core/rendering/TwoDElement.h"
#include "kx2d/IRenderer.h"

namespace rendering {
namespace {

using elements::TwoDElement;

constexpr const char* kTextElementUuid = "0A0B0C0D-0000-4000-8000-0000000000AA";

// A renderer with no layers: the text query never draws. `onLayers`, when set, runs once the
// next time the element asks for the render layers (a refresh asks after it stored its record).
class SilentTextRenderer final : public kx2d::ISlideElementRenderer {
public:
    std::function<void()> onLayers;

    bool ExternalInit(int32_t, int32_t, uint32_t) override { return true; }
    const kx2d::Texture* ExternalRender(double, int32_t, uint32_t) override { return nullptr; }
    void ExternalReleaseResources(uint32_t) override {}
    void SetFrameCallback(kx2d::FrameCallback) override {}
    bool CreateLayerTextures(int32_t, void*, void*, int32_t, int32_t, uint32_t) override {
        return false;
    }
    void RenderLayer(double, int32_t, bool, uint32_t) override {}
    void ReleaseLayer(uint32_t) override {}
    void Update(double, int32_t, const kx2d::FrameCallback&) override {}
    void ApplySettings(const google::protobuf::Message&) override {}
    std::shared_ptr<const kxgfx::Image> GetSnapshotImage(uint32_t) override { return nullptr; }
    std::vector<kx::data::RenderLayer> GetRenderLayers() override {
        if (auto run = std::exchange(onLayers, nullptr)) {
            run();
        }
        return {};
    }
    void SetPixelBufferImage(int32_t, int32_t, const uint8_t*, size_t, int32_t) override {}
};

kx::data::Slide_Element TextElement(const std::string& rtf) {
    kx::data::Slide_Element element;
    auto* graphics = element.mutable_element();
    graphics->mutable_uuid()->set_string(kTextElementUuid);
    graphics->set_name("Lyrics");
    graphics->mutable_text()->set_rtf_data(rtf);
    return element;
}

// Each element's live data is the text `live` holds when the query runs.
struct LiveText {
    std::mutex mutex;
    std::string rtf;
};

class TwoDElementTextTest : public ::testing::Test {
protected:
    std::unique_ptr<TwoDElement> Make(const std::string& rtf, bool resolves = true) {
        {
            std::lock_guard lock(live.mutex);
            live.rtf = rtf;
        }
        TwoDElementServices services;
        services.makeRenderer = [this](const kx::data::SlideElement&) {
            renderer = std::make_shared<SilentTextRenderer>();
            return renderer;
        };
        if (resolves) {
            services.resolveLinks = [this](const kx::data::Slide_Element& element,
                                           const kx::data::Slide&, const std::optional<SlideState>&,
                                           bool) {
                kx::data::Slide_Element resolved = element;
                std::lock_guard lock(live.mutex);
                resolved.mutable_element()->mutable_text()->set_rtf_data(live.rtf);
                return resolved;
            };
        }
        services.pool = &pool;
        services.hostAnswerTimeout = std::chrono::milliseconds(5);
        return std::make_unique<TwoDElement>(TextElement(rtf), kx::data::Slide{},
                                             kx::data::Presentation{}, std::nullopt, services);
    }

    static ZelUUID Uuid(const char* text) {
        ZelUUID out{};
        zel::ParseUUIDString(text, &out);
        return out;
    }

    LiveText live;
    std::shared_ptr<SilentTextRenderer> renderer;  // the last one made
    common::ThreadPool pool{1};
};

TEST_F(TwoDElementTextTest, VisibleCharactersOfTheNamedElement) {
    const ZelUUID own = Uuid(kTextElementUuid);
    const ZelUUID other = Uuid("0A0B0C0D-0000-4000-8000-0000000000BB");
    const struct Case {
        const char* what;
        std::string rtf;
        ZelUUID uuid;
        const char* name;
        std::optional<bool> answer;
    } cases[] = {
        {"a word", R"({\rtf1\ansi{\fonttbl\f0 A;}Amazing grace})", own, "", true},
        {"spaces and a zero-width joiner", R"({\rtf1\ansi{\fonttbl\f0 A;}   \u8205?  })", own, "",
         false},
        {"only paragraph breaks", R"({\rtf1\ansi{\fonttbl\f0 A;}\par \par })", own, "", false},
        {"a combining mark alone", R"({\rtf1\ansi{\fonttbl\f0 A;}\u769?})", own, "", false},
        {"found by name", R"({\rtf1\ansi{\fonttbl\f0 A;}Verse})", other, "Lyrics", true},
        {"lower-case UUID text", R"({\rtf1\ansi{\fonttbl\f0 A;}x})",
         Uuid("0a0b0c0d-0000-4000-8000-0000000000aa"), "", true},
        {"another element", R"({\rtf1\ansi{\fonttbl\f0 A;}Verse})", other, "Chorus", std::nullopt},
    };
    for (const Case& c : cases) {
        auto element = Make(c.rtf);
        EXPECT_EQ(element->HasText(c.uuid, c.name), c.answer) << c.what;
    }
}

TEST_F(TwoDElementTextTest, AnswersFromTheLiveDataOfTheMoment) {
    auto element = Make(R"({\rtf1\ansi{\fonttbl\f0 A;}First line})");
    const ZelUUID own = Uuid(kTextElementUuid);
    EXPECT_EQ(element->HasText(own, ""), true);
    {
        std::lock_guard lock(live.mutex);
        // The data link now resolves to nothing visible.
        live.rtf = R"({\rtf1\ansi{\fonttbl\f0 A;}  })";
    }
    EXPECT_EQ(element->HasText(own, ""), false);

    // Without a data-link resolver the refresh leaves an empty record: no element matches.
    auto unresolved = Make(R"({\rtf1\ansi{\fonttbl\f0 A;}Words})", false);
    EXPECT_EQ(unresolved->HasText(own, "Lyrics"), std::nullopt);
}

// Another thread refreshes the element while the query's own refresh is out in the 2D library:
// that refresh is not held up (the query holds no lock while it calls out), and the query still
// answers about the text its own refresh applied, not the blank one applied meanwhile.
TEST_F(TwoDElementTextTest, AnswersFromItsOwnRefreshWhileAnotherRuns) {
    auto element = Make(R"({\rtf1\ansi{\fonttbl\f0 A;}Amazing grace})");
    const ZelUUID own = Uuid(kTextElementUuid);
    bool otherFinished = false;
    std::future<bool> other;
    renderer->onLayers = [&] {
        {
            std::lock_guard lock(live.mutex);
            live.rtf = R"({\rtf1\ansi{\fonttbl\f0 A;}  })";
        }
        other = std::async(std::launch::async, [&] { return element->Refresh(); });
        otherFinished = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    EXPECT_EQ(element->HasText(own, ""), true);
    ASSERT_TRUE(other.valid());
    EXPECT_TRUE(otherFinished) << "the other refresh waited for the query";
    EXPECT_TRUE(other.get());
    EXPECT_EQ(element->HasText(own, ""), false) << "the blank text is the element's now";
}

}  // namespace
}  // namespace rendering
