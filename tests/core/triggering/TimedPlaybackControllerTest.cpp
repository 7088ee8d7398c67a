// Timed playback through the trigger controller and the real engine: sessions made, played,
// read and destroyed by the host's calls, bad payloads, jumps folded in the queue, shutdown with
// sessions live, and the marker sessions of media resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "action.pb.h"
#include "base/runtime/RenderStateStore.h"
#include "core/triggering/ActionHandler.h"
#include "core/triggering/ResourceFactory.h"
#include "core/triggering/TriggerController.h"
#include "core/triggering/resources/SimpleResources.h"
#include "core/triggering/timedplayback/EngineSequenceTriggering.h"
#include "core/triggering/timedplayback/TimedSequenceHandler.h"
#include "core/triggering/timedplayback/TriggerSequenceEngine.h"
#include "support/triggering/ControllerRig.h"
#include "support/triggering/Shorthands.h"
#include "support/triggering/TriggerHarness.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"
#include "zelworkspace.pb.h"

namespace zel {
namespace {

using testing::MakeAction;
using testing::TestHandlerScript;


// Adds timed playback helpers to the controller rig. The handlers are registered and the
// controller configured here, but starting it is left to the test, because some tests check what
// happens before startup.
struct TimedFixture : testing::ControllerRig {
    TimedFixture() {
        zel_data::GetRenderStateStore().ResetForTesting();
        TestHandlerScript look;
        handlers->Register(kLook, [look] { return std::make_unique<testing::TestHandler>(look); });
        TestHandlerScript timer;
        // Gives a timer operation one resource on layer 13, so that it has something to put on air
        // when a timeline fires it.
        TestHandlerScript::Made made;
        made.layer = 13;
        made.uniqueSlot = true;
        timer.resources.push_back(made);
        handlers->Register(kTimer,
                           [timer] { return std::make_unique<testing::TestHandler>(timer); });
        Configure(TriggerControllerConfig{}, kTickNs);
    }
    ~TimedFixture() {
        // The controller is stopped before the store is emptied, so what it wrote while running
        // does not stay for the next test.
        Stop();
        zel_data::GetRenderStateStore().ResetForTesting();
    }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            // Advances by one tick and flushes before the next, so the controller handles each
            // tick by itself instead of one large step in time.
            clock->AdvanceNs(static_cast<int64_t>(kTickNs));
            Flush();
        }
    }
    // Everything but activations waits for the first display settings.
    void ReleaseWorkspaceHold() {
        // An empty workspace serves as the first display settings. The flush lets the trigger be
        // handled before its handle is activated, and the two ticks carry the activation through.
        // A test that skips this call finds its requests parked.
        const int64_t handle = controller->AcquireTriggerHandle();
        controller->TriggerWorkspace(handle, kx::data::QuorvaneWorkspace{}, 0);
        Flush();
        controller->ActivateWithHandle(handle, 0.0);
        Ticks(2);
    }
    int64_t Create(const kx::data::TimedPlayback& document) {
        // The bytes must stay alive for the call, since the controller gets a bare pointer and a
        // size. The result is the new session's id, or -1 for a payload it refuses.
        const std::string bytes = document.SerializeAsString();
        return controller->CreateTimedPlaybackSession(
            reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    }
    ZelResult Send(int64_t id, const kx::data::TimedPlayback_Update& update) {
        const std::string bytes = update.SerializeAsString();
        return controller->UpdateTimedPlaybackSession(
            id, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    }
    ZelResult Play(int64_t id) {
        kx::data::TimedPlayback_Update update;
        // Merely touching the message field marks it as set; an empty play message is the whole
        // command.
        update.mutable_play();
        return Send(id, update);
    }
    ZelResult Jump(int64_t id, double time) {
        kx::data::TimedPlayback_Update update;
        update.mutable_jump_to_time()->set_time(time);
        return Send(id, update);
    }
};

// A timeline with a single timer action at the given time, run by the internal clock. The item's
// identifier is the same in each document, which is no conflict within a document because there is
// just one item.
kx::data::TimedPlayback TimerAt(double time, const std::string& name) {
    kx::data::TimedPlayback document;
    auto* item = document.mutable_sequence()->add_sequence();
    item->mutable_identifier()->set_string("6a1f9c38-5d2e-4b7a-9c1d-2e3f4a5b6c7d");
    item->set_time(time);
    *item->mutable_action() = MakeAction(kTimer, name);
    document.mutable_timing()->mutable_internal();
    return document;
}

// Chooses by handle, not by name: the codes of all operation events whose handle is not in
// `known`, in the order the host received them. With more than one new operation their codes would
// be mixed, so the caller creates one.
std::vector<int32_t> CodesOfOperationNamed(testing::RecordingTriggerHost& host,
                                           const std::vector<uint64_t>& known) {
    std::vector<int32_t> codes;
    for (const auto& event : host.Events()) {
        if (event.kind == testing::HostEvent::Operation &&
            std::find(known.begin(), known.end(), event.handle) == known.end()) {
            codes.push_back(event.code);
        }
    }
    return codes;
}

TEST(TimedPlaybackControllerTest, SessionsRunThroughTheControllersCalls) {
    TimedFixture f;
    f.Start();
    f.ReleaseWorkspaceHold();
    // The handles seen so far belong to the workspace release. Leaving them out later keeps only
    // what the session itself brought about.
    std::vector<uint64_t> before;
    for (const auto& event : f.host->Events()) {
        before.push_back(event.handle);
    }

    // The item is due at 0.5 s. The 40 ticks must carry the session beyond that, which the check
    // on the status time confirms.
    const int64_t id = f.Create(TimerAt(0.5, "timed timer"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(f.Play(id), 0);
    f.Ticks(40);
    const TimedPlaybackStatus status = f.controller->GetTimedPlaybackSessionStatus(id);
    EXPECT_EQ(status.state, 1);
    EXPECT_GT(status.time, 0.5);
    EXPECT_EQ(status.frameRate, 60.0);
    const auto codes = CodesOfOperationNamed(*f.host, before);
    EXPECT_GE(codes.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 3),
              (std::vector<int32_t>{0, 1, 2}))
        << "the item's operation was built, became ready and executed";

    EXPECT_EQ(f.controller->DestroyTimedPlaybackSession(id), 0);
    // The destroy call only reports that the request was accepted; after the flush it has been
    // carried out. A session that is gone reads as all zeros, the same as one that never existed.
    f.Flush();
    const TimedPlaybackStatus gone = f.controller->GetTimedPlaybackSessionStatus(id);
    EXPECT_EQ(gone.time, 0.0);
    EXPECT_EQ(gone.state, 0);
    EXPECT_EQ(gone.frameRate, 0.0);
    EXPECT_EQ(f.controller->SequenceEngine()->SessionCount(), 0u);
}

// Stopping the timed playback of a destination from an execute context pauses the playing
// timelines of that destination only; a destination that names none leaves both playing.
TEST(TimedPlaybackControllerTest, ExecuteContextStopsTheTimelinesOfItsDestination) {
    struct Case {
        int32_t destination;
        int32_t presentationState;
        int32_t announcementsState;
    };
    // State 1 is playing and 0 is paused. Destination 0 pauses the presentation timeline alone, 1
    // the announcements timeline alone, and 7 matches neither, so both keep state 1.
    const Case cases[] = {{0, 0, 1}, {1, 1, 0}, {7, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        TimedFixture f;
        f.Start();
        f.ReleaseWorkspaceHold();
        // No destination is set in this document, and the cases above treat it as presentation.
        // The item lies at 30 s, far beyond the few ticks run here, so no item fires and disturbs
        // the states.
        const int64_t presentation = f.Create(TimerAt(30, "presentation"));
        auto announcementsDocument = TimerAt(30, "announcements");
        announcementsDocument.mutable_sequence()->set_content_destination(
            kx::data::Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
        const int64_t announcements = f.Create(announcementsDocument);
        ASSERT_GT(presentation, 0);
        ASSERT_GT(announcements, 0);
        EXPECT_EQ(f.Play(presentation), 0);
        EXPECT_EQ(f.Play(announcements), 0);
        f.Ticks(3);
        // Both must be playing first, or a state of 0 at the end would prove nothing about the
        // stop.
        ASSERT_EQ(f.controller->GetTimedPlaybackSessionStatus(presentation).state, 1);
        ASSERT_EQ(f.controller->GetTimedPlaybackSessionStatus(announcements).state, 1);

        // The context is built and used on the controller's loop, and WaitEvent returns only when
        // that is done. The engine is all that this stop needs from the context.
        f.controller->Loop()->WaitEvent([&] {
            ActionExecuteContext context;
            context.engine = f.controller->Engine();
            context.StopTimedPlayback(c.destination);
        });
        f.Ticks(3);
        EXPECT_EQ(f.controller->GetTimedPlaybackSessionStatus(presentation).state,
                  c.presentationState);
        EXPECT_EQ(f.controller->GetTimedPlaybackSessionStatus(announcements).state,
                  c.announcementsState);
    }
}

TEST(TimedPlaybackControllerTest, BadPayloadsAreRefusedAtEntry) {
    TimedFixture f;
    // Reading a status is allowed before startup and gives zeros instead of failing.
    EXPECT_EQ(f.controller->GetTimedPlaybackSessionStatus(1).state, 0) << "no sequence engine yet";
    f.Start();
    const uint8_t garbage[] = {0xff, 0xff, 0xff};
    const int64_t first = f.Create(TimerAt(1, "a"));
    EXPECT_EQ(f.controller->CreateTimedPlaybackSession(garbage, 3), -1);
    EXPECT_EQ(f.controller->CreateTimedPlaybackSession(nullptr, 4), -1);
    // The two refused creations took first + 1 and first + 2, so the next accepted one gets first
    // + 3. Ids are therefore not a count of the sessions.
    EXPECT_EQ(f.Create(TimerAt(1, "b")), first + 3) << "refused payloads use their ids up";
    EXPECT_EQ(f.controller->UpdateTimedPlaybackSession(first, garbage, 3), -1);
    EXPECT_EQ(f.controller->UpdateTimedPlaybackSession(first, nullptr, 2), -1);
    EXPECT_EQ(f.controller->UpdateMediaPlaybackMarkers(5, 1, garbage, 3), ZEL_RESULT_BAD_REQUEST);
    // An action without media still parses, so it is accepted here. The entry check looks at
    // whether the bytes can be read, not at what they contain.
    kx::data::Action noMedia;
    const std::string bytes = noMedia.SerializeAsString();
    EXPECT_EQ(f.controller->UpdateMediaPlaybackMarkers(
                  5, 1, reinterpret_cast<const uint8_t*>(bytes.data()),
                  static_cast<int32_t>(bytes.size())),
              0);
    f.Flush();
    // The workspace hold was not released, so accepted requests wait. The refused payloads are
    // missing from the count, because they never entered the queue.
    EXPECT_EQ(f.controller->ParkedCount(), 3u) << "two creations and the markers wait parked";
}

TEST(TimedPlaybackControllerTest, QueuedJumpsOfASessionFold) {
    TimedFixture f;
    // Before startup nothing drains, so the queue shows what folded.
    EXPECT_EQ(f.Jump(5, 1.0), 0);
    EXPECT_EQ(f.Jump(5, 2.0), 0);
    kx::data::TimedPlayback_Update pause;
    pause.mutable_pause();
    EXPECT_EQ(f.Send(5, pause), 0);
    EXPECT_EQ(f.Jump(6, 4.0), 0);
    EXPECT_EQ(f.Jump(5, 3.0), 0);
    f.Start();
    // Each drain parks one request; activations (never parked) bring five more drains.
    for (int i = 0; i < 5; ++i) {
        // The handles belong to no operation; the activations serve only to make the controller
        // drain its queue.
        f.controller->ActivateWithHandle(9000 + i, 0.0);
    }
    f.Flush();
    EXPECT_EQ(f.controller->ParkedCount(), 3u) << "jumps of session 5 are one; 6 and pause stay";
}

// Shutdown with sessions playing and their operations on air neither hangs nor leaves anything
// behind; the sessions end with the sequence engine, before the engine.
TEST(TimedPlaybackControllerTest, ShutdownWithSessionsLive) {
    TimedFixture f;
    f.Start();
    f.ReleaseWorkspaceHold();
    for (int i = 0; i < 3; ++i) {
        // The items are due at 0, 0.1 and 0.2 s, so the three timelines fire at different moments
        // and their operations are live when shutdown comes.
        const int64_t id = f.Create(TimerAt(0.1 * i, "live " + std::to_string(i)));
        f.Play(id);
    }
    f.Ticks(20);
    EXPECT_EQ(f.controller->SequenceEngine()->SessionCount(), 3u);
    // Created but never played, so shutdown also meets a session that is idle.
    const int64_t unplayed = f.Create(TimerAt(30, "later"));
    EXPECT_GT(unplayed, 0);
    f.controller->Shutdown();
    // Shutdown was called directly on the controller, so the rig is told that there is nothing
    // left to stop when the fixture is destroyed.
    f.started = false;
    // The sequence engine is gone, and a status request must cope with that as it does before
    // startup.
    EXPECT_EQ(f.controller->SequenceEngine(), nullptr);
    EXPECT_EQ(f.controller->GetTimedPlaybackSessionStatus(unplayed).state, 0);
}

// A media resource built for an action with markers keeps a marker session keyed by its
// operation and layer: enabled on air, ended off air, and ended also when it never aired.
struct MarkerFixture {
    testing::EngineHarness harness;
    // Declared after the harness and so destroyed before it, which matters because the sequence
    // engine works on the harness's engine.
    std::shared_ptr<triggering::TriggerSequenceEngine> sessions;
    // Shared with the hooks, which hold their own pointers to the list. An entry also keeps its
    // media resource alive, so tests clear the list when the media should be free to go.
    std::shared_ptr<std::vector<std::shared_ptr<triggering::resources::MediaResource>>> made =
        std::make_shared<std::vector<std::shared_ptr<triggering::resources::MediaResource>>>();

    MarkerFixture() {
        // The sequence engine is made first, then handed to the engine's services so that media
        // resources can find it, and last started on the loop. All of this comes before the first
        // media is built.
        sessions = std::make_shared<triggering::TriggerSequenceEngine>(
            std::make_shared<triggering::EngineSequenceTriggering>(*harness.engine), harness.clock);
        harness.engine->Services().SetSequenceEngine(sessions);
        harness.loop->WaitEvent([this] { sessions->Startup(harness.loop, 0); });
        // Carries the media action from the create hook to the preroll hook. There is one copy,
        // which each new operation overwrites, so operations are prerolled one after another.
        auto action = std::make_shared<kx::data::Action_MediaType>();
        auto list = made;
        testing::HandlerHooks hooks;
        hooks.create = [action](ActionCreateContext* context) {
            *action = context->action->media();
            return true;
        };
        hooks.preroll = [action, list](ActionPrerollContext* context) {
            // The 1 is the layer, and Session looks for the same number. The resource is kept only
            // if the engine still finds it by its handle.
            auto handle =
                context->Factory().CreateMedia(*action, 1, ZelUUID{}, ZelUUID{}, false, false);
            if (auto media = FindResourceByHandle(context->engine, handle)) {
                list->push_back(media);
            }
        };
        hooks.execute = [list](ActionExecuteContext* context) {
            for (const auto& media : *list) {
                context->ActivateResource(media);
            }
        };
        harness.Hooks(kMedia, hooks);
    }
    ~MarkerFixture() {
        // The media references go first, then the sequence engine is released on the loop it was
        // started on, while the harness still exists.
        made->clear();
        harness.loop->WaitEvent([this] { sessions.reset(); });
    }
    // Builds a media action with one marker at 1.0 s, inside the out point of 10, and takes it as
    // far as preroll. It returns after the engine has settled but does not activate, so the caller
    // chooses whether the media ever airs.
    uint64_t Preroll() {
        kx::data::Action action = MakeAction(kMedia, "marked media");
        auto* marker = action.mutable_media()->add_markers();
        marker->mutable_uuid()->set_string("0d4c7e2a-1b3f-4a5c-8d6e-7f8091a2b3c4");
        marker->set_time(1.0);
        *marker->add_actions() = MakeAction(kTimer, "at the marker");
        action.mutable_media()
            ->mutable_element()
            ->mutable_video()
            ->mutable_transport()
            ->set_out_point(10);
        const uint64_t handle = harness.engine->AcquireTriggerHandle();
        harness.Run([&](TriggerEngine& engine) {
            engine.Lifecycle().Preroll(
                engine.Builders().BuildOperation(handle, action, nullptr, 0));
        });
        harness.Settle();
        return handle;
    }
    // Looks the session up on the loop and returns null if there is none. The pointer is not
    // owned: it is good only as long as the session exists, so ask again after anything that may
    // end it.
    triggering::TimedSequenceHandler* Session(uint64_t handle) {
        triggering::TimedSequenceHandler* found = nullptr;
        harness.loop->WaitEvent([&] { found = sessions->FindSession(handle, 1); });
        return found;
    }
};

TEST(TimedPlaybackControllerTest, MediaMarkerSessionsFollowTheirMedia) {
    MarkerFixture f;
    const uint64_t aired = f.Preroll();
    auto* session = f.Session(aired);
    ASSERT_NE(session, nullptr);
    // The session exists from the preroll on but stays disabled until its media is on air.
    EXPECT_FALSE(session->IsEnabled());
    f.harness.Activate(aired);
    f.harness.Tick();
    EXPECT_TRUE(session->IsEnabled()) << "on air";
    f.harness.Run([&](TriggerEngine& engine) { engine.Cancellation().CancelOperation(aired); });
    f.harness.Tick();
    // Looked up anew instead of using `session`, which no longer points to anything once the media
    // is off air.
    EXPECT_EQ(f.Session(aired), nullptr) << "off air";

    // Drops the media of the first run, which the execute hook would otherwise still hold and
    // activate again.
    f.made->clear();
    const uint64_t never = f.Preroll();
    ASSERT_NE(f.Session(never), nullptr);
    // The fixture's reference goes before the cancel, so that the list does not keep the media
    // alive. With no activation there is no off-air moment, and the session has to end in the
    // ticks that follow the cancel.
    f.made->clear();
    f.harness.Run([&](TriggerEngine& engine) { engine.Cancellation().CancelOperation(never); });
    for (int i = 0; i < 3; ++i) {
        f.harness.Tick();
    }
    EXPECT_EQ(f.Session(never), nullptr) << "a media that never aired ends its session too";
}

}  // namespace
}  // namespace zel
