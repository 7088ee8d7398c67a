// The preroll requests (jobs of the step, what the host is asked, what a failed or missing
// resource does to the step) and the execute operations that put resources on air: props unique
// per identity, messages replacing messages, the foreground-media rules and slides while slides
// go to the stage only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "action.pb.h"
#include "common/Uuid.h"
#include "core/triggering/ResourceFactory.h"
#include "core/triggering/resources/ControllerResources.h"
#include "core/triggering/resources/SimpleResources.h"
#include "messages.pb.h"
#include "propSlide.pb.h"
#include "slide.pb.h"
#include "support/triggering/TriggerHarness.h"
#include "support/triggering/Shorthands.h"

namespace zel {
namespace {

using testing::EngineHarness;
using testing::HandlerHooks;
using testing::HostEvent;
namespace res = triggering::resources;


// Resource reports of one state, as "<layer>" strings in order.
std::vector<std::string> LayersIn(EngineHarness& h, int32_t state) {
    // Events are read in the order the host holds them, and a layer reported twice is listed
    // twice, so comparing the result checks order and count as well as which layers took part.
    std::vector<std::string> out;
    for (const auto& e : h.host->Events()) {
        if (e.kind == HostEvent::Resource && e.code == state) {
            out.push_back(std::to_string(e.layer));
        }
    }
    return out;
}

// The whole call text must match, so "build 1" would not count a "build 10". The calls come from
// the renderer, not the host: h.host->Clear() leaves them alone, and a count therefore covers
// everything since the harness was made.
size_t CountCalls(EngineHarness& h, const std::string& call) {
    const auto calls = h.render->Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// ---- preroll requests ---------------------------------------------------------------------------

TEST(PrerollRequestTest, MediaAndTestPatternPrerollInJobsAndMissingHandlesQueueNothing) {
    // In the second case the media handle stays as default-constructed and is still passed to
    // PrerollMedia, so the step must cope with a handle that finds no resource.
    const struct {
        const char* name;
        bool valid;
    } cases[] = {{"resolves", true}, {"no resource", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        MediaHandle media;
        size_t queued = 0;
        HandlerHooks hooks;
        hooks.preroll = [&](ActionPrerollContext* p) {
            if (c.valid) {
                media = p->Factory().CreateMedia(kx::data::Action_MediaType(), 1, ZelUUID{},
                                                 ZelUUID{}, false, false);
            }
            // The test pattern handle is empty in both cases and must add no job. The expected
            // count thus comes from the media alone: 1 when its handle resolves, 0 when it does
            // not.
            p->PrerollMedia(media, 2.5);
            p->PrerollTestPattern(TestPatternHandle{});
            // Counted inside the hook, straight after the requests, because the jobs are expected
            // to be done by the time the step is ready.
            queued = p->step->outstanding_jobs.size();
        };
        h.Hooks(kMedia, hooks);
        const uint64_t op = h.PrerollAction(kMedia);
        h.Settle();
        EXPECT_EQ(queued, c.valid ? 1u : 0u);
        // A request that queued nothing must not hold the step back, so the operation becomes
        // ready in both cases.
        EXPECT_EQ(h.State(op), kTriggerReady);
        if (c.valid) {
            h.Run([&](TriggerEngine& e) {
                auto resource = FindResourceByHandle(&e, media);
                // An ASSERT in a lambda returns from the lambda and not from the test. That is
                // enough here, as it guards the dereference on the next line.
                ASSERT_NE(resource, nullptr);
                auto* fake = static_cast<testing::FakeMedia*>(resource->GetRenderMedia());
                EXPECT_EQ(fake->prerolls.load(), 1);
            });
        }
    }
}

// The step waits for the host's answer to transfer kind 4; a cancel while it waits ends the
// operation once, and the late answer changes nothing.
TEST(PrerollRequestTest, EffectiveTransitionKeepsTheStepPrerollingUntilTheHostAnswers) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        EngineHarness h;
        HandlerHooks hooks;
        hooks.preroll = [](ActionPrerollContext* p) { p->RequestEffectiveTransition(2); };
        h.Hooks(kMedia, hooks);
        // Held before the preroll starts. Otherwise the host could answer before the state is
        // read, and the prerolling check below would depend on timing.
        h.holdTransitions->store(true);
        const uint64_t op = h.PrerollAction(kMedia);
        h.Tick();
        EXPECT_EQ(h.State(op), kTriggerPrerolling);
        // The cancel comes while the answer is still held, so the release below delivers it to an
        // operation that has already ended.
        if (cancel) {
            h.Run([&](TriggerEngine& e) { e.Cancellation().CancelOperation(op); });
        }
        h.holdTransitions->store(false);
        h.Settle();
        // The extra ticks give a late answer the chance to cause a second report, which the code
        // counts below would catch.
        h.Tick();
        h.Tick();
        // One transfer is expected either way: cancelling neither takes the request back nor sends
        // it again.
        EXPECT_EQ(h.host->TransferCount(4), 1u);
        const auto codes = h.host->Codes(op);
        if (cancel) {
            // The 4 here is a code reported for the operation, not the transfer kind 4 counted
            // above. Seeing it once means the end was reported once; a code 1 would mean that the
            // late answer still moved the cancelled operation on.
            EXPECT_EQ(std::count(codes.begin(), codes.end(), 4), 1);
            EXPECT_EQ(std::count(codes.begin(), codes.end(), 1), 0);
        } else {
            EXPECT_EQ(h.State(op), kTriggerReady);
        }
    }
}

TEST(PrerollRequestTest, RemoteStageDataOnlyForPresentationSlides) {
    const struct {
        int32_t destination;  // 0: layer 2, 1: layer 4
        bool made;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        EngineHarness h;
        RemoteStageDataHandle data;
        size_t resources = 0;
        HandlerHooks hooks;
        hooks.preroll = [&](ActionPrerollContext* p) {
            const SlideHandle slide =
                p->Factory().CreateDestinationSlide(kx::data::Slide(), c.destination, NewId());
            data = p->RequestRemoteStageSlideData(slide);
            // The slide is made in both cases, so the step holds 1 resource from it alone and 2
            // when the stage data is added. For destination 1 the request must return an empty
            // handle, add no resource and ask the host nothing.
            resources = p->step->resources.size();
        };
        h.Hooks(kSlide, hooks);
        const uint64_t op = h.PrerollAction(kSlide);
        h.Settle();
        EXPECT_EQ(h.State(op), kTriggerReady);
        EXPECT_EQ(!data.IsNone(), c.made);
        EXPECT_EQ(resources, c.made ? 2u : 1u);
        EXPECT_EQ(h.host->TransferCount(9), c.made ? 1u : 0u);
        if (c.made) {
            h.Run([&](TriggerEngine& e) {
                auto resource = FindResourceByHandle(&e, data);
                ASSERT_NE(resource, nullptr);
                EXPECT_TRUE(resource->answered);
                // The texts are the ones the harness host answers with. Checking entry 0 of one
                // list and entry 2 of the other shows that each text lands in the right list at
                // its own position.
                EXPECT_EQ(resource->texts.slide[0], "text 0");
                EXPECT_EQ(resource->texts.next[2], "next 2");
                auto operation = e.FindOperation(op);
                // Entry 1 is the stage data's state, because the slide was created first and took
                // entry 0.
                EXPECT_EQ(operation->steps[0]->resource_states[1], INT32_MAX);
            });
        }
    }
}

TEST(PrerollRequestTest, SlideAndSecondarySlideCallBackOnTheLoop) {
    // With an unresolved primary the secondary gets an empty handle: its callback must not run,
    // yet the step must still become ready and the primary's own callback must still run once.
    for (const bool primaryResolves : {true, false}) {
        SCOPED_TRACE(primaryResolves);
        EngineHarness h;
        int prerolled = 0;
        int created = 0;
        SlideHandle secondary;
        HandlerHooks hooks;
        hooks.preroll = [&](ActionPrerollContext* p) {
            SlideHandle slide = p->Factory().CreateDestinationSlide(kx::data::Slide(), 0, NewId());
            // The transition is put on the primary before the secondary is requested. The test
            // writes 1.5 nowhere else, so finding it on the secondary below shows that it was
            // taken over from the primary.
            if (auto resource = FindResourceByHandle(p->engine, slide)) {
                rendering::RenderTransition fade;
                fade.duration = 1.5;
                resource->transition = fade;
            }
            // The callback is given a context of its own and uses that one. The hook's p is not
            // captured, since the callback may run after the hook has returned.
            p->PrerollSlide(slide, [&](ActionPrerollContext* again) {
                EXPECT_TRUE(again->engine->IsLoopThread());
                EXPECT_NE(again->step, nullptr);
                ++prerolled;
            });
            // Destination 1 puts the secondary on layer 4, while the primary, made for destination
            // 0, is on layer 2.
            p->PrerollSecondarySlide(primaryResolves ? slide : SlideHandle{}, 1, NewId(),
                                     [&](ActionPrerollContext*, SlideHandle made) {
                                         ++created;
                                         secondary = made;
                                     });
        };
        h.Hooks(kSlide, hooks);
        const uint64_t op = h.PrerollAction(kSlide);
        h.Settle();
        EXPECT_EQ(h.State(op), kTriggerReady);
        EXPECT_EQ(prerolled, 1);
        EXPECT_EQ(created, primaryResolves ? 1 : 0);
        if (primaryResolves) {
            h.Run([&](TriggerEngine& e) {
                auto resource = FindResourceByHandle(&e, secondary);
                ASSERT_NE(resource, nullptr);
                EXPECT_TRUE(resource->IsSecondary());
                EXPECT_EQ(resource->GetInfo().layer, 4);
                ASSERT_TRUE(resource->transition.has_value());
                EXPECT_DOUBLE_EQ(resource->transition->duration, 1.5);
            });
        }
    }
}

// ---- execute operations -------------------------------------------------------------------------

struct PropScript {
    // Both props of a script share this group, also in the case that replaces nothing, so what
    // differs there is singleProp and not the grouping.
    ZelUUID group = NewId();
    std::vector<ZelUUID> identities;
    // Moves on by one with each preroll and is not checked against the list, so identities needs
    // an entry for every preroll the test asks for.
    size_t next = 0;
    bool singleProp = true;
};

// Both hooks share one handle, kept alive by the shared pointer, and each preroll overwrites it. A
// prop must therefore be activated before the next is prerolled, or execute would trigger the
// later one. The script is captured by reference and has to outlive every use of the hooks.
void PropHooks(EngineHarness& h, PropScript& script) {
    HandlerHooks hooks;
    auto handle = std::make_shared<PropHandle>();
    hooks.preroll = [&script, handle](ActionPrerollContext* p) {
        kx::data::Action_SlideType action;
        // Called for its side effect: it marks the prop field as present while leaving its
        // contents at their defaults.
        action.mutable_prop();
        const ZelUUID identity = script.identities[script.next++];
        SlideHandle slide;
        // The prop's slide is keyed by its identity too, so each prop has an entry of its own.
        *handle = p->Factory().CreateProp(action, identity, identity, script.group,
                                          kx::data::PropSlide(), nullptr, &slide);
    };
    hooks.execute = [&script, handle](ActionExecuteContext* x) {
        x->TriggerProp(*handle, nullptr, script.singleProp);
    };
    h.Hooks(kProp, hooks);
}

TEST(ExecuteContextTest, PropsOfOneGroupReplaceEachOtherAndTheSamePropIsNotShownTwice) {
    const struct {
        const char* name;
        bool sameIdentity;
        bool singleProp;
        std::vector<std::string> deactivated;
        size_t slidesShown;
    } cases[] = {
        // The prop's slide leaves layer 5 and takes its prop off layer 13 with it.
        {"another prop, single", false, true, {"5", "13"}, 2},
        {"another prop, not single", false, false, {}, 2},
        {"the same prop again", true, true, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        PropScript script;
        const ZelUUID first = NewId();
        // The list is filled before the first preroll, which takes entry 0; the second takes entry
        // 1. Repeating the first identity there is what makes it the same prop again.
        script.identities = {first, c.sameIdentity ? first : NewId()};
        script.singleProp = c.singleProp;
        PropHooks(h, script);
        const uint64_t a = h.PrerollAction(kProp);
        h.Settle();
        h.Activate(a);
        h.Tick();
        // Drops the first prop's reports, so the deactivated layers below belong to the second
        // trigger alone.
        h.host->Clear();
        const uint64_t b = h.PrerollAction(kProp);
        h.Settle();
        h.Activate(b);
        h.Tick();
        EXPECT_EQ(LayersIn(h, res::kStateDeactivated), c.deactivated);
        // This count spans both triggers: 2 means that each prop's slide was shown, 1 that the
        // second trigger of the same prop showed nothing new.
        EXPECT_EQ(CountCalls(h, "trigger-slide"), c.slidesShown);
    }
}

TEST(ExecuteContextTest, AMessageReplacesTheSameMessageShown) {
    EngineHarness h;
    const ZelUUID uuid = NewId();
    HandlerHooks hooks;
    auto handle = std::make_shared<MessageHandle>();
    // The uuid is the same on each run of this hook, so the second preroll makes the same message
    // again. It also overwrites the handle, which is why the first message's clear time is read
    // before that.
    hooks.preroll = [&, handle](ActionPrerollContext* p) {
        kx::data::Message message;
        message.set_clear_type(kx::data::Message::CLEAR_TYPE_AFTER_TIME);
        message.set_time_to_remove(30.0);
        SlideHandle slide;
        *handle = p->Factory().CreateMessage(kx::data::Slide(), uuid, message, &slide);
    };
    hooks.execute = [handle](ActionExecuteContext* x) { x->TriggerMessage(*handle, nullptr); };
    h.Hooks(kMessage, hooks);
    const uint64_t first = h.PrerollAction(kMessage);
    h.Settle();
    h.Activate(first);
    h.Tick();
    double clearAt = 0.0;
    double now = 0.0;
    // Both values are read in one call so that they belong to the same moment. The tolerance of
    // 0.1 covers the time since the trigger: at a current time of 12.0 the clear time has to lie
    // between 41.9 and 42.1.
    h.Run([&](TriggerEngine& e) {
        clearAt = FindResourceByHandle(&e, *handle)->clear_time;
        now = e.GetCurrentTime();
    });
    // The removal time counts from the trigger.
    EXPECT_NEAR(clearAt, now + 30.0, 0.1);
    // Without this the first message's own activation would be listed among the reports compared
    // below.
    h.host->Clear();
    const uint64_t second = h.PrerollAction(kMessage);
    h.Settle();
    h.Activate(second);
    h.Tick();
    // The old message's slide leaves its layer (6) for the new one; both messages share layer 13's
    // entry, so the old one is deactivated there too.
    EXPECT_EQ(LayersIn(h, res::kStateDeactivated), (std::vector<std::string>{"6", "13"}));
    EXPECT_EQ(LayersIn(h, res::kStateActivated), (std::vector<std::string>{"6", "13"}));
}

// The foreground media's effect on what plays on the audio layer (7), per audio behaviour.
TEST(ExecuteContextTest, ForegroundMediaClearsOrPausesTheAudioLayer) {
    const struct {
        int32_t behavior;
        std::vector<std::string> deactivated;
        size_t pauses;
    } cases[] = {
        {0, {}, 0},
        {1, {"7"}, 0},
        {2, {}, 0},  // the fake media has no audio track
        {3, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behavior);
        EngineHarness h;
        // The behaviour is set before anything is triggered, so it is already in force when the
        // clip goes on air.
        h.engine->Services().SetForegroundMediaAudioBehavior(0, c.behavior);
        // The tune and the clip each have a handle of their own, as the tune must stay on its
        // layer while the clip is prerolled and triggered.
        auto audioHandle = std::make_shared<MediaHandle>();
        HandlerHooks audio;
        audio.preroll = [audioHandle](ActionPrerollContext* p) {
            *audioHandle = p->Factory().CreateMedia(kx::data::Action_MediaType(), 7, ZelUUID{},
                                                    ZelUUID{}, false, false);
        };
        audio.execute = [audioHandle](ActionExecuteContext* x) {
            x->TriggerMedia(*audioHandle, nullptr, true);
        };
        h.Hooks(kAudio, audio);
        auto videoHandle = std::make_shared<MediaHandle>();
        HandlerHooks video;
        video.preroll = [videoHandle](ActionPrerollContext* p) {
            kx::data::Action_MediaType action;
            action.set_layer_type(kx::data::Action::LAYER_TYPE_FOREGROUND);
            *videoHandle = p->Factory().CreateMedia(action, 1, ZelUUID{}, ZelUUID{}, true, false);
        };
        video.execute = [videoHandle](ActionExecuteContext* x) {
            x->TriggerMedia(*videoHandle, nullptr, true);
        };
        h.Hooks(kMedia, video);
        // The tune has to be on air first, or there would be nothing on layer 7 to clear or pause.
        // Clearing the host's reports afterwards leaves those that the clip causes.
        const uint64_t tune = h.PrerollAction(kAudio);
        h.Settle();
        h.Activate(tune);
        h.Tick();
        h.host->Clear();
        const uint64_t clip = h.PrerollAction(kMedia);
        h.Settle();
        h.Activate(clip);
        h.Tick();
        EXPECT_EQ(LayersIn(h, res::kStateDeactivated), c.deactivated);
        EXPECT_EQ(CountCalls(h, "pause 7"), c.pauses);
        EXPECT_EQ(h.State(clip), kTriggerActive);
        // Clearing the layer of a media that paused the audio layer resumes it.
        h.Run([&](TriggerEngine& e) {
            // The context is built by hand because this clear belongs to no action; the engine and
            // the renderer are all that is filled in.
            ActionExecuteContext context;
            context.engine = &e;
            context.renderer = e.Renderer();
            context.ClearLayer(1);
        });
        // Expecting the number of pauses also shows that nothing else logs this call: where the
        // audio layer was not paused there must be no resume, and the tune's own trigger must not
        // count as one.
        EXPECT_EQ(CountCalls(h, "play 7"), c.pauses);
    }
}

// A slide triggered at a build goes there one build at a time and keeps that build as its index;
// a secondary slide, which mirrors its primary, moves nothing itself.
TEST(ExecuteContextTest, ASlideTriggeredAtABuildKeepsItsIndex) {
    for (const bool secondary : {false, true}) {
        SCOPED_TRACE(secondary ? "secondary" : "primary");
        EngineHarness h;
        // Installed before the preroll creates the slide. Four builds leave build 2 well within
        // range.
        h.render->setupSlide = [](zel::testing::FakeSlide& slide, const kx::data::Slide&) {
            slide.SetBuildCount(4);
        };
        auto handle = std::make_shared<SlideHandle>();
        // Starts at -1, which neither case expects, so an execute hook that never ran cannot pass
        // for the secondary's index of 0.
        auto index = std::make_shared<int32_t>(-1);
        HandlerHooks hooks;
        hooks.preroll = [handle, secondary](ActionPrerollContext* p) {
            *handle = p->Factory().CreateSlide(kx::data::Slide(), 2, ZelUUID{}, ZelUUID{});
            if (secondary) {
                auto made = p->Factory().CreateSecondarySlide(*handle, 1, NewId());
                ASSERT_TRUE(made);
                // The handle value is rebuilt from the key: handle in the low 32 bits, step from
                // bit 32, index from bit 48. Handle 5, step 1 and index 2 give 0x0002000100000005.
                // Each part is widened to 64 bits first, because shifting a 32-bit value that far
                // is undefined.
                const auto key = made->Key();
                *handle = SlideHandle{static_cast<uint64_t>(key.handle) |
                                      (static_cast<uint64_t>(key.step) << 32) |
                                      (static_cast<uint64_t>(key.index) << 48)};
            }
        };
        hooks.execute = [handle, index](ActionExecuteContext* x) {
            // The 2 is the build to go to. The index is read back in the same hook, right after
            // the trigger.
            x->TriggerSlide(*handle, nullptr, nullptr, false, 2, true);
            *index = x->GetSlideBuildIndex(*handle);
        };
        h.Hooks(kSlide, hooks);
        const uint64_t op = h.PrerollAction(kSlide);
        h.Settle();
        h.host->Clear();
        h.Activate(op);
        h.Tick();
        // Going to build 2 must pass through build 1, each logged once, rather than jump there.
        EXPECT_EQ(CountCalls(h, "build 1"), secondary ? 0u : 1u);
        EXPECT_EQ(CountCalls(h, "build 2"), secondary ? 0u : 1u);
        EXPECT_EQ(*index, secondary ? 0 : 2);
    }
}

TEST(ExecuteContextTest, SlidesOnStageOnlyActivateTheGlobalSlideWithoutShowingIt) {
    const struct {
        bool globalSlot;
        std::vector<std::string> activated;
    } cases[] = {{true, {"2"}}, {false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.globalSlot);
        EngineHarness h;
        // Switched on before the slide is prerolled, so the whole run happens in this mode.
        h.Run([](TriggerEngine& e) { e.SetSlidesOnStageOnly(true); });
        auto handle = std::make_shared<SlideHandle>();
        HandlerHooks hooks;
        const bool global = c.globalSlot;
        hooks.preroll = [handle, global](ActionPrerollContext* p) {
            *handle = p->Factory().CreateSlide(kx::data::Slide(), 2, ZelUUID{},
                                               global ? ZelUUID{} : NewId());
        };
        hooks.execute = [handle](ActionExecuteContext* x) {
            x->TriggerSlide(*handle, nullptr, nullptr, false, 0, true);
        };
        h.Hooks(kSlide, hooks);
        const uint64_t op = h.PrerollAction(kSlide);
        h.Settle();
        h.host->Clear();
        h.Activate(op);
        h.Tick();
        // No slide may reach the renderer in either case. What differs is the report to the host:
        // the slide in the global slot is still activated on layer 2, while the other one is not
        // reported at all.
        EXPECT_EQ(CountCalls(h, "trigger-slide"), 0u);
        EXPECT_EQ(LayersIn(h, res::kStateActivated), c.activated);
    }
}

}  // namespace
}  // namespace zel
