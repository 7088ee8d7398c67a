// The simple resources on the engine: the media resource's single preroll, its end reported once,
// and the sound-effect layer that clears itself.
#include <gtest/gtest.h>

#include <memory>

#include "action.pb.h"
#include "core/triggering/resources/SimpleResources.h"
#include "support/triggering/TriggerHarness.h"
#include "support/triggering/Shorthands.h"

namespace zel {
namespace {

using testing::EngineHarness;
using testing::FakeMedia;
using triggering::resources::MediaResource;
using triggering::resources::ResourceKey;


// Makes one media resource around a FakeMedia on `layer`, prerolls it twice, puts it on air.
class MediaHandler final : public ActionHandler {
public:
    MediaHandler(int32_t layer, FakeMedia** out) : layer_(layer), out_(out) {}

protected:
    // Keeps a raw pointer to the fake before the resource takes ownership, so the test can finish
    // the media later. The pointer is good only while the resource holds the fake.
    void OnPreroll(ActionPrerollContext* context) override {
        auto media = std::make_unique<FakeMedia>(layer_, 5.0, true);
        *out_ = media.get();
        const uint64_t bits = context->NextResourceKeyBits();
        // The 64 key bits are split from the low end: 32 bits, then 16, then 16.
        ResourceKey key{static_cast<uint32_t>(bits), static_cast<uint16_t>(bits >> 32),
                        static_cast<uint16_t>(bits >> 48)};
        resource_ = std::make_shared<MediaResource>(context->step->owner.lock()->identity, key,
                                                    std::move(media), ZelUUID{}, false, false, 0,
                                                    ZelUUID{});
        context->AddResource(resource_);
        // The second call passes other arguments on purpose: the fake must still count one
        // preroll, which the test checks.
        resource_->Preroll(nullptr);
        resource_->Preroll(nullptr, 1.0);
    }
    void OnExecute(ActionExecuteContext* context) override {
        // Runs on activation and relies on OnPreroll having filled `resource_`.
        context->ActivateResource(resource_);
    }

private:
    int32_t layer_;
    FakeMedia** out_;
    std::shared_ptr<MediaResource> resource_;
};

TEST(ResourceTest, MediaEndIsReportedOnceAndSoundEffectsLeaveByThemselves) {
    const struct {
        int32_t layer;
        bool staysActive;
    } cases[] = {{1, true}, {8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        EngineHarness h;
        FakeMedia* media = nullptr;
        const int32_t layer = c.layer;
        h.handlers->Register(kMedia, [layer, &media] {
            return std::make_unique<MediaHandler>(layer, &media);
        });
        const uint64_t handle = h.PrerollAction(kMedia);
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->prerolls.load(), 1);
        h.Activate(handle);
        h.Tick();
        // Counts from the start of the host's event log, so later checks compare against an
        // earlier count and not against zero.
        const auto transports = [&] {
            size_t count = 0;
            for (const auto& e : h.host->Events()) {
                count += e.kind == testing::HostEvent::Transport ? 1 : 0;
            }
            return count;
        };
        const size_t playing = transports();
        EXPECT_GE(playing, 1u);
        media->Finish();
        // On layer 1 three ticks give three reports and the end a fourth. On layer 8 the first
        // tick gives its report and the end one, then the resource is gone and two ticks add
        // nothing: two in all.
        h.Tick();
        h.Tick();
        h.Tick();
        // Every tick reports the transport; the end adds exactly one more report.
        EXPECT_EQ(transports(), playing + (c.staysActive ? 3u + 1u : 1u + 1u));
        // Layer 8 has cleared itself by now, so its trigger is no longer active and the state
        // reads -100.
        EXPECT_EQ(h.State(handle), c.staysActive ? kTriggerActive : -100);
    }
}

}  // namespace
}  // namespace zel
