// The action handlers through the trigger engine on a manual clock: what each puts on its layers,
// what the render side is asked, what the render-state store and the host hear.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "action.pb.h"
#include "analyticsEvent.pb.h"
#include "analyticsTriggerCue.pb.h"
#include "analyticsTriggerMedia.pb.h"
#include "base/logging/Log.h"
#include "base/runtime/MediaStateWrapper.h"
#include "core/triggering/CaptureActionHandler.h"
#include "core/triggering/handlers/AudienceLookActionHandler.h"
#include "core/triggering/handlers/ClearActionHandler.h"
#include "core/triggering/handlers/ClearGroupActionHandler.h"
#include "core/triggering/handlers/CommunicationActionHandler.h"
#include "core/triggering/handlers/MacroActionHandler.h"
#include "core/triggering/handlers/MediaActionHandler.h"
#include "core/triggering/handlers/MessageActionHandler.h"
#include "core/triggering/handlers/PropActionHandler.h"
#include "core/triggering/handlers/SlideActionHandler.h"
#include "core/triggering/handlers/SlideDestinationActionHandler.h"
#include "core/triggering/handlers/StageLayoutActionHandler.h"
#include "core/triggering/handlers/TestPatternActionHandler.h"
#include "core/triggering/handlers/TimerActionHandler.h"
#include "core/triggering/resources/ControllerResources.h"
#include "core/triggering/resources/SimpleResources.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "input.pb.h"
#include "macros.pb.h"
#include "playlist.pb.h"
#include "presentation.pb.h"
#include "presentationSlide.pb.h"
#include "propDocument.pb.h"
#include "support/triggering/ControllerRig.h"
#include "support/triggering/HandlerRig.h"
#include "timers.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelMask.pb.h"
#include "zelworkspace.pb.h"

namespace zel {
namespace {

using kx::data::Action;
using testing::HandlerRig;
using testing::Id;
using testing::ProtoId;
namespace res = triggering::resources;

constexpr int32_t kReady = 1;
constexpr int32_t kReleased = 4;

Action MakeTyped(Action::ActionType type, uint8_t id) {
    Action action;
    action.set_type(type);
    *action.mutable_uuid() = ProtoId(id);
    action.set_name("action " + std::to_string(id));
    return action;
}

Action Audio(uint8_t id, int32_t audioType) {
    Action action = MakeTyped(Action::ACTION_TYPE_MEDIA, id);
    action.mutable_media()->mutable_element()->mutable_audio();
    action.mutable_media()->mutable_audio()->set_audio_type(
        static_cast<Action::MediaType::Audio::MediaActionAudioType>(audioType));
    return action;
}

Action Video(uint8_t id, Action::LayerType layer,
             Action::ActionType type = Action::ACTION_TYPE_MEDIA) {
    Action action = MakeTyped(type, id);
    auto* video = action.mutable_media()->mutable_element()->mutable_video();
    video->mutable_drawing()->add_effects()->set_name("blur");
    action.mutable_media()->set_layer_type(layer);
    return action;
}

Action ClearAction(Action::ClearType::ClearTargetLayer target, int32_t destination = 0) {
    Action action = MakeTyped(Action::ACTION_TYPE_CLEAR, 90);
    action.mutable_clear()->set_target_layer(target);
    action.mutable_clear()->set_content_destination(
        static_cast<Action::ContentDestination>(destination));
    return action;
}

Action SlideAction(uint8_t id) {
    Action action = MakeTyped(Action::ACTION_TYPE_PRESENTATION_SLIDE, id);
    *action.mutable_slide()->mutable_presentation()->mutable_base_slide()->mutable_uuid() =
        ProtoId(static_cast<uint8_t>(id + 100));
    return action;
}

// ---- the table -------------------------------------------------------------------------------

// Every action type a document can hold gets its own handler; the bin playlists make no step and
// types without a handler the unknown one.
TEST(ActionHandlerTableTest, EveryTypeHasItsHandler) {
    auto table = MakeActionHandlerTable();
    struct Case {
        int32_t type;
        const char* name;
        std::function<bool(ActionHandler*)> is;
    };
    auto of = [](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        return [](ActionHandler* h) { return dynamic_cast<T*>(h) != nullptr; };
    };
    const std::vector<Case> cases = {
        {1, "stage", of((StageLayoutActionHandler*)nullptr)},
        {2, "media", of((MediaActionHandler*)nullptr)},
        {3, "timer", of((TimerActionHandler*)nullptr)},
        {4, "communication", of((CommunicationActionHandler*)nullptr)},
        {5, "clear", of((ClearActionHandler*)nullptr)},
        {6, "prop", of((PropActionHandler*)nullptr)},
        {8, "message", of((MessageActionHandler*)nullptr)},
        {11, "slide", of((SlideActionHandler*)nullptr)},
        {12, "foreground media", of((MediaActionHandler*)nullptr)},
        {13, "background media", of((MediaActionHandler*)nullptr)},
        {15, "prop slide", of((PropSlideActionHandler*)nullptr)},
        {18, "look", of((AudienceLookActionHandler*)nullptr)},
        {19, "audio input", of((AudioInputActionHandler*)nullptr)},
        {22, "destination", of((SlideDestinationActionHandler*)nullptr)},
        {23, "macro", of((MacroActionHandler*)nullptr)},
        {24, "clear group", of((ClearGroupActionHandler*)nullptr)},
        {25, "capture", of((CaptureActionHandler*)nullptr)},
        {9, "social media", of((UnknownActionHandler*)nullptr)},
        {63, "type 63", of((UnknownActionHandler*)nullptr)},
        {ActionHandlerTable::kTestPatternHandler, "test pattern key as a type",
         of((UnknownActionHandler*)nullptr)},
        {0, "unknown", of((UnknownActionHandler*)nullptr)},
    };
    for (const auto& c : cases) {
        auto handler = table->Make(c.type);
        ASSERT_TRUE(handler) << c.name;
        EXPECT_TRUE(c.is(handler.get())) << c.name;
    }
    EXPECT_FALSE(table->Make(Action::ACTION_TYPE_AUDIO_BIN_PLAYLIST));
    EXPECT_FALSE(table->Make(Action::ACTION_TYPE_MEDIA_BIN_PLAYLIST));
    // Only the engine's own test-pattern step reaches the test-pattern handler.
    EXPECT_TRUE(dynamic_cast<TestPatternActionHandler*>(
        table->MakeBuiltIn(ActionHandlerTable::kTestPatternHandler).get()));
    EXPECT_TRUE(
        dynamic_cast<ClearActionHandler*>(table->MakeBuiltIn(Action::ACTION_TYPE_CLEAR).get()));
}

// An action whose type no handler serves, 63 included, is refused on its own: the rest of the
// cue runs and no screen gets a test pattern.
TEST(ActionHandlerTableTest, AnUnlistedTypeIsRefusedAndShowsNoPattern) {
    HandlerRig rig;
    rig.render->screens = {{Id(1), "A1", 1920, 1080, 1}, {Id(4), "S1", 1280, 720, 2}};
    kx::data::Cue cue;
    *cue.mutable_uuid() = ProtoId(1);
    Action unlisted = MakeTyped(Action::ACTION_TYPE_COMMUNICATION, 2);
    unlisted.set_type(static_cast<Action::ActionType>(63));
    *cue.add_actions() = unlisted;
    Action communication = MakeTyped(Action::ACTION_TYPE_COMMUNICATION, 3);
    communication.mutable_communication()->set_description("runs");
    *cue.add_actions() = communication;
    const uint64_t handle = rig.PrerollCue(cue);
    rig.Activate(handle);
    EXPECT_EQ(rig.Outcome(handle), kOperationExecuting);
    EXPECT_FALSE(rig.Active(14, Id(1)));
    EXPECT_FALSE(rig.Active(14, Id(4)));
    EXPECT_TRUE(rig.render->patterns.empty());
    const auto calls = rig.render->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "image"), 0);
    std::lock_guard<std::mutex> lock(rig.host->mutex);
    EXPECT_EQ(rig.host->communications.size(), 1u);
}

// More steps of equal order than an unstable sort keeps in place: they still execute in step
// order (the host gets the device commands in the cue's order).
TEST(ActionHandlerTableTest, StepsOfEqualOrderExecuteInStepOrder) {
    HandlerRig rig;
    kx::data::Cue cue;
    *cue.mutable_uuid() = ProtoId(1);
    for (int i = 0; i < 40; ++i) {
        Action action = MakeTyped(Action::ACTION_TYPE_COMMUNICATION, static_cast<uint8_t>(i + 1));
        action.mutable_communication()->set_description(std::to_string(i));
        *cue.add_actions() = action;
        if (i % 3 == 0) {  // clears (order 0) between them move ahead of all of them
            *cue.add_actions() = ClearAction(Action::ClearType::CLEAR_TARGET_LAYER_MESSAGES);
        }
    }
    const uint64_t handle = rig.PrerollCue(cue);
    rig.Activate(handle);
    std::vector<std::string> order;
    {
        std::lock_guard<std::mutex> lock(rig.host->mutex);
        for (const auto& bytes : rig.host->communications) {
            kx::data::Action_CommunicationType sent;
            ASSERT_TRUE(sent.ParseFromString(bytes));
            order.push_back(sent.description());
        }
    }
    ASSERT_EQ(order.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], std::to_string(i));
    }
}

// The engine's own steps carry no action: without a handler, the warning names the step's type
// and the step and operation being created, not an unknown type.
TEST(ActionHandlerTableTest, MissingHandlerNamesTheStepsOwnType) {
    struct Capture {
        std::mutex mutex;
        std::vector<std::string> lines;
        static void Sink(int32_t, const char* text, void* self) {
            auto* capture = static_cast<Capture*>(self);
            std::lock_guard<std::mutex> lock(capture->mutex);
            capture->lines.emplace_back(text);
        }
    } capture;
    testing::EngineHarness harness;  // an empty table
    SetLogSink(&Capture::Sink, &capture);
    const uint64_t handle = harness.engine->AcquireTriggerHandle();
    harness.Run([&](TriggerEngine& e) {
        auto op = e.Builders().CreateNamedOperation(handle, "Update Display Settings", 1, 0, false);
        BuiltInStepData data;
        e.Builders().AddBuiltInStep(op, 0, Action::ACTION_TYPE_AUDIENCE_LOOK,
                                    Action::ACTION_TYPE_AUDIENCE_LOOK, data);
    });
    SetLogSink(nullptr, nullptr);
    bool found = false;
    for (const auto& line : capture.lines) {
        found = found || line == "Tried to preroll an action of type "
                                 "'ACTION_TYPE_AUDIENCE_LOOK', but no handler configured.";
    }
    EXPECT_TRUE(found);
}

// ---- clear and clear groups --------------------------------------------------------------------

// What each clear target takes off: media on 1, a tune on 7, a sound on 8, a presentation slide
// on 2, announcements on 3 and 4 are on air first.
TEST(ClearActionHandlerTest, TargetsTakeOffTheirLayers) {
    using C = Action::ClearType;
    struct Case {
        const char* name;
        C::ClearTargetLayer target;
        int32_t destination;
        std::vector<int32_t> gone;
        int32_t analytics;
    };
    const std::vector<Case> cases = {
        {"background", C::CLEAR_TARGET_LAYER_BACKGROUND, 0, {1}, 6},
        {"audio", C::CLEAR_TARGET_LAYER_AUDIO, 0, {7}, 1},
        {"sounds", C::CLEAR_TARGET_LAYER_AUDIO_EFFECTS, 0, {8}, 1},
        {"slide", C::CLEAR_TARGET_LAYER_SLIDE, 0, {2}, 5},
        // The announcements' slide clear takes the announcements slide, not the presentation's.
        {"announcement slide", C::CLEAR_TARGET_LAYER_SLIDE, 1, {4}, 4},
        {"all announcements", C::CLEAR_TARGET_LAYER_ALL, 1, {3, 4}, 9},
        {"all", C::CLEAR_TARGET_LAYER_ALL, 0, {1, 2, 3, 4, 7, 8}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerRig rig;
        kx::data::TriggerOptions announcements;
        announcements.set_content_destination(Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
        ASSERT_EQ(rig.Fire(Video(1, Action::LAYER_TYPE_BACKGROUND)), kOperationExecuting);
        ASSERT_EQ(rig.Fire(Video(2, Action::LAYER_TYPE_BACKGROUND), &announcements),
                  kOperationExecuting);
        ASSERT_EQ(rig.Fire(Audio(3, 0)), kOperationExecuting);
        ASSERT_EQ(rig.Fire(Audio(4, 1)), kOperationExecuting);
        ASSERT_EQ(rig.Fire(SlideAction(5)), kOperationExecuting);
        ASSERT_EQ(rig.Fire(SlideAction(6), &announcements), kOperationExecuting);
        ASSERT_EQ(rig.Fire(ClearAction(c.target, c.destination)), kOperationExecuting);
        for (int32_t layer : {1, 2, 3, 4, 7}) {
            const bool gone = std::count(c.gone.begin(), c.gone.end(), layer) != 0;
            EXPECT_EQ(rig.Active(layer) == nullptr, gone) << "layer " << layer;
        }
        const bool soundGone = std::count(c.gone.begin(), c.gone.end(), 8) != 0;
        EXPECT_EQ(rig.Active(8, Id(4)) == nullptr, soundGone);
        const auto events = rig.host->Analytics(kx::analytics::Event::kTriggerActionClear);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].trigger_action_clear().type(), c.analytics);
    }
}

// A logo target is refused but its analytics are recorded (also when analytics are to be
// ignored); a background clear resets the live media cue, a clear of all keeps what it keeps.
TEST(ClearActionHandlerTest, RefusalsAndLiveCues) {
    HandlerRig rig;
    kx::data::TriggerOptions quiet;
    quiet.set_ignore_analytics(true);
    const uint64_t logo =
        rig.Preroll(ClearAction(Action::ClearType::CLEAR_TARGET_LAYER_LOGO), &quiet);
    EXPECT_EQ(rig.LastCode(logo), kReleased);
    EXPECT_EQ(rig.host->Analytics(kx::analytics::Event::kTriggerActionClear).size(), 1u);

    kx::data::Cue cue;
    *cue.mutable_uuid() = ProtoId(7);
    *cue.add_actions() = Video(1, Action::LAYER_TYPE_BACKGROUND);
    rig.Activate(rig.PrerollCue(cue));
    {
        auto& property = zel_data::GetRenderStateStore().ActiveMediaPlaylist();
        const auto snapshot = property.Snapshot();
        EXPECT_TRUE(UUIDStringsEqual(snapshot, ProtoId(7)));
    }
    rig.Fire(ClearAction(Action::ClearType::CLEAR_TARGET_LAYER_BACKGROUND));
    auto& property = zel_data::GetRenderStateStore().ActiveMediaPlaylist();
    const auto snapshot2 = property.Snapshot();
    EXPECT_TRUE(snapshot2.string().empty());
}

// The built-in "Logo" clear: everything but the media layer; the render side is asked to keep 1.
TEST(ClearActionHandlerTest, LogoKeepsTheMediaLayer) {
    HandlerRig rig;
    ASSERT_EQ(rig.Fire(Video(1, Action::LAYER_TYPE_BACKGROUND)), kOperationExecuting);
    ASSERT_EQ(rig.Fire(SlideAction(2)), kOperationExecuting);
    const uint64_t handle = rig.engine->AcquireTriggerHandle();
    rig.Run([&](TriggerEngine& e) {
        auto op = e.Builders().CreateNamedOperation(handle, "Logo", 1, 0, false);
        BuiltInStepData data;
        data.layer = 1;
        data.allLayers = true;
        data.keptLayer = 1;
        e.Builders().AddBuiltInStep(op, 0, Action::ACTION_TYPE_CLEAR, Action::ACTION_TYPE_CLEAR,
                                    data);
        e.Lifecycle().Preroll(op);
    });
    rig.Activate(handle);
    EXPECT_TRUE(rig.Active(1));
    EXPECT_FALSE(rig.Active(2));
    const auto calls = rig.render->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "clear-except 1"), calls.end());
}

// Clear groups of a small document: the layers they clear (each once, ascending), the published
// group, which its subscribers hear of before the layers go, and the bounded wait for a
// subscriber that does not answer.
TEST(ClearGroupActionHandlerTest, GroupsClearTheirLayers) {
    using C = Action::ClearType;
    HandlerRig rig;
    auto group = [&](uint8_t id, std::vector<std::pair<C::ClearTargetLayer, int>> targets) {
        kx::data::ClearGroupsDocument_ClearGroup made;
        *made.mutable_uuid() = ProtoId(id);
        made.set_name("group " + std::to_string(id));
        for (const auto& [target, destination] : targets) {
            auto* entry = made.add_layer_targets();
            entry->set_target_layer(target);
            entry->set_content_destination(static_cast<Action::ContentDestination>(destination));
        }
        rig.render->clearGroups.emplace_back(Id(id), made);
    };
    group(1, {{C::CLEAR_TARGET_LAYER_AUDIO_EFFECTS, 0}, {C::CLEAR_TARGET_LAYER_AUDIO, 0}});
    group(2, {{C::CLEAR_TARGET_LAYER_ALL, 0},
              {C::CLEAR_TARGET_LAYER_SLIDE, 1},
              {C::CLEAR_TARGET_LAYER_LOGO, 0}});
    auto action = [](uint8_t id) {
        Action a = MakeTyped(Action::ACTION_TYPE_CLEAR_GROUP, static_cast<uint8_t>(40 + id));
        *a.mutable_clear_group()->mutable_identification()->mutable_parameter_uuid() = ProtoId(id);
        return a;
    };
    struct Case {
        uint8_t group;
        std::vector<int32_t> layers;
    };
    for (const Case& c : {Case{1, {7, 8}}, Case{2, {0, 1, 2, 3, 4, 5, 6, 7, 8}}}) {
        ClearGroupActionHandler handler;
        ActionCreateContext context;
        context.engine = rig.engine.get();
        context.renderFactory = rig.render;
        const Action a = action(c.group);
        context.action = &a;
        kx::data::TriggerOptions options;
        context.options = &options;
        rig.Run([&](TriggerEngine&) { ASSERT_TRUE(handler.Create(&context)); });
        EXPECT_EQ(std::vector<int32_t>(handler.Layers().begin(), handler.Layers().end()), c.layers);
    }

    // The group reaches the store's subscribers before any layer goes.
    auto& published = zel_data::GetRenderStateStore().ActiveClearGroup();
    std::atomic<int> seenLeft{-1};
    auto subscription =
        published.Subscribe([&](const std::optional<kx::data::ClearGroupsDocument_ClearGroup>&) {
            seenLeft.store(
                static_cast<int>(rig.host->LayersWithState(res::kStateDeactivated).size()));
        });
    ASSERT_EQ(rig.Fire(Audio(3, 0)), kOperationExecuting);
    ASSERT_EQ(rig.Fire(Audio(4, 1)), kOperationExecuting);
    EXPECT_EQ(rig.Fire(action(1)), kOperationExecuting);
    EXPECT_EQ(seenLeft.load(), 0);
    EXPECT_FALSE(rig.Active(7));
    EXPECT_FALSE(rig.Active(8, Id(4)));
    // Layer 7 leaves before layer 8.
    const auto left = rig.host->LayersWithState(res::kStateDeactivated);
    EXPECT_EQ(left, (std::vector<int32_t>{7, 8}));
    const auto snapshot3 = published.Snapshot();
    ASSERT_TRUE(snapshot3.has_value());
    EXPECT_EQ(snapshot3->name(), "group 1");
    subscription.Remove();

    // A subscriber that does not answer holds the clears up for the bounded wait only.
    std::atomic<bool> release{false};
    auto stuck =
        published.Subscribe([&](const std::optional<kx::data::ClearGroupsDocument_ClearGroup>&) {
            for (int i = 0; i < 10000 && !release.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    ASSERT_EQ(rig.Fire(Audio(5, 0)), kOperationExecuting);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.Fire(action(2)), kOperationExecuting);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kClearGroupPublishWait);
    EXPECT_LT(took, kClearGroupPublishWait + std::chrono::seconds(4));
    EXPECT_FALSE(rig.Active(7));
    release.store(true);
    zel_data::GetRenderStateStore().WaitForPendingNotifications();
}

// The engine goes away while a group waits for a subscriber that does not answer: the loop stops
// once the bounded wait is over, and nothing runs on the freed engine.
TEST(ClearGroupActionHandlerTest, TeardownWhileTheGroupWaits) {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    auto& published = zel_data::GetRenderStateStore().ActiveClearGroup();
    auto stuck =
        published.Subscribe([&](const std::optional<kx::data::ClearGroupsDocument_ClearGroup>&) {
            entered.store(true);
            for (int i = 0; i < 10000 && !release.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    auto rig = std::make_unique<HandlerRig>();
    kx::data::ClearGroupsDocument_ClearGroup made;
    *made.mutable_uuid() = ProtoId(9);
    made.set_name("everything");
    made.add_layer_targets()->set_target_layer(Action::ClearType::CLEAR_TARGET_LAYER_AUDIO);
    rig->render->clearGroups.emplace_back(Id(9), made);
    ASSERT_EQ(rig->Fire(Audio(3, 0)), kOperationExecuting);
    Action a = MakeTyped(Action::ACTION_TYPE_CLEAR_GROUP, 49);
    *a.mutable_clear_group()->mutable_identification()->mutable_parameter_uuid() = ProtoId(9);
    const uint64_t handle = rig->Preroll(a);
    HandlerRig* raw = rig.get();
    rig->loop->Post([raw, handle] {
        raw->engine->Lifecycle().ActivateWithHandle(handle, 0.0, false);
        raw->clock->AdvanceNs(16'000'000);
        raw->engine->Update();
    });
    for (int i = 0; i < 5000 && !entered.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(entered.load());
    // The engine's own teardown; the rig's store reset after it waits for every subscriber.
    const auto start = std::chrono::steady_clock::now();
    rig->loop->Stop();
    rig->engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              kClearGroupPublishWait + std::chrono::seconds(4));
    release.store(true);
    rig.reset();
    stuck.Remove();
    zel_data::GetRenderStateStore().WaitForPendingNotifications();
}

// ---- slide destination, communication, audio input ------------------------------------------

TEST(SlideDestinationActionHandlerTest, TargetsAndReports) {
    using T = Action::StageLayoutType;
    HandlerRig rig;
    auto action = [](int32_t target) {
        Action a = MakeTyped(Action::ACTION_TYPE_SLIDE_DESTINATION, 60);
        a.mutable_slide_destination()->set_slide_target(static_cast<T::SlideTarget>(target));
        return a;
    };
    auto stageOnly = [&] {
        bool on = false;
        rig.Run([&](TriggerEngine& e) { on = e.Stage().SlidesOnStageOnly(); });
        return on;
    };
    EXPECT_EQ(rig.Fire(action(T::SLIDE_TARGET_NO_CHANGE)), kOperationExecuting);
    EXPECT_FALSE(stageOnly());
    EXPECT_EQ(rig.Fire(action(T::SLIDE_TARGET_STAGE_ONLY)), kOperationExecuting);
    EXPECT_TRUE(stageOnly());
    const size_t reports = rig.host->resources.size();
    EXPECT_EQ(rig.Fire(action(T::SLIDE_TARGET_STAGE_ONLY)), kOperationExecuting);
    EXPECT_EQ(rig.host->resources.size(), reports);  // no second report
    EXPECT_EQ(rig.Fire(action(7)), kOperationExecuting);
    EXPECT_TRUE(rig.host->HasError("Unknown slide target value"));
    EXPECT_EQ(rig.Fire(action(T::SLIDE_TARGET_ALL)), kOperationExecuting);
    EXPECT_FALSE(stageOnly());
    const auto events = rig.host->Analytics(kx::analytics::Event::kTriggerActionSlideDestination);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].trigger_action_slide_destination().change_slide_destination(), 1);
    EXPECT_EQ(events[1].trigger_action_slide_destination().change_slide_destination(), 2);
    EXPECT_EQ(events[4].trigger_action_slide_destination().change_slide_destination(), 3);
}

TEST(CommunicationActionHandlerTest, HostGetsTheActionData) {
    HandlerRig rig;
    Action audio = MakeTyped(Action::ACTION_TYPE_AUDIO_INPUT, 70);
    audio.mutable_audio_input()->set_volume(0.5);
    audio.mutable_audio_input()->set_index(3);
    kx::data::TriggerOptions quiet;
    quiet.set_ignore_analytics(true);
    EXPECT_EQ(rig.Fire(audio, &quiet), kOperationExecuting);
    Action other = MakeTyped(Action::ACTION_TYPE_COMMUNICATION, 71);  // no communication data
    EXPECT_EQ(rig.Fire(other, &quiet), kOperationExecuting);
    EXPECT_EQ(rig.Fire(other), kOperationExecuting);
    std::lock_guard<std::mutex> lock(rig.host->mutex);
    ASSERT_EQ(rig.host->audioInputs.size(), 1u);
    kx::data::Action_AudioInputType sent;
    ASSERT_TRUE(sent.ParseFromString(rig.host->audioInputs[0]));
    EXPECT_EQ(sent.volume(), 0.5);
    EXPECT_EQ(sent.index(), 3);
    ASSERT_EQ(rig.host->communications.size(), 2u);
    EXPECT_TRUE(rig.host->communications[0].empty());  // the empty message
    int recorded = 0;
    for (const auto& event : rig.host->analytics) {
        recorded += event.has_trigger_action_communications() ? 1 : 0;
    }
    EXPECT_EQ(recorded, 1);
}

// ---- media --------------------------------------------------------------------------------------

// The layer each media action takes, and the transition of that layer it falls back to.
TEST(MediaActionHandlerTest, LayerTable) {
    struct Case {
        const char* name;
        Action action;
        bool announcements;
        int32_t layer;  // -1: refused
        ZelUUID slot;
        bool foreground;
    };
    Action input = Video(5, Action::LAYER_TYPE_INPUT);
    Action fill = Video(6, Action::LAYER_TYPE_FILL);
    Action oldAudio = Audio(7, 0);
    oldAudio.set_type(Action::ACTION_TYPE_BACKGROUND_MEDIA);
    const std::vector<Case> cases = {
        {"tune", Audio(1, 0), false, 7, {}, false},
        {"sound", Audio(2, 1), false, 8, Id(2), false},
        // An audio type without a name plays as a tune, never on the visual layer.
        {"unknown audio type", Audio(3, 5), false, 7, {}, false},
        {"background", Video(4, Action::LAYER_TYPE_BACKGROUND), false, 1, {}, false},
        {"background announcements", Video(4, Action::LAYER_TYPE_BACKGROUND), true, 3, {}, false},
        {"foreground", Video(4, Action::LAYER_TYPE_FOREGROUND), false, 1, {}, true},
        {"foreground announcements", Video(4, Action::LAYER_TYPE_FOREGROUND), true, 3, {}, true},
        {"input", input, false, 0, {}, false},
        {"fill", fill, false, -1, {}, false},
        {"deprecated background audio", oldAudio, false, 1, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerRig rig;
        kx::data::TriggerOptions options;
        if (c.announcements) {
            options.set_content_destination(Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
        }
        const int32_t code = rig.Fire(c.action, &options);
        if (c.layer < 0) {
            EXPECT_EQ(code, kReleased);
            continue;
        }
        EXPECT_EQ(code, kOperationExecuting);
        auto media = rig.Active(c.layer, c.slot);
        ASSERT_TRUE(media);
        EXPECT_EQ(media->Type(), res::kResourceMedia);
        EXPECT_EQ(media->IsForeground(), c.foreground);
    }
}

// Two sound effects get two slots; two tunes share layer 7. Without its own transition a media
// takes its layer's global transition (a foreground media its slide layer's); a video whose
// trigger suppresses auto start does not start, an image is not affected.
TEST(MediaActionHandlerTest, SlotsTransitionsAndAutoStart) {
    HandlerRig rig;
    {
        kx::data::Transition background;
        background.set_duration(1.5);
        zel_data::GetWorkspaceStore().BackgroundTransition().Set(background);
        kx::data::Transition foreground;
        foreground.set_duration(2.5);
        zel_data::GetWorkspaceStore().ForegroundTransition().Set(foreground);
    }
    rig.Fire(Audio(1, 1));
    rig.Fire(Audio(2, 1));
    EXPECT_TRUE(rig.Active(8, Id(1)));
    EXPECT_TRUE(rig.Active(8, Id(2)));
    rig.render->ClearCalls();
    kx::data::TriggerOptions suppress;
    suppress.set_suppress_auto_start_video(true);
    rig.Fire(Video(3, Action::LAYER_TYPE_BACKGROUND), &suppress);
    rig.Fire(Video(4, Action::LAYER_TYPE_FOREGROUND));
    Action image = MakeTyped(Action::ACTION_TYPE_MEDIA, 5);
    image.mutable_media()->mutable_element()->mutable_image();
    rig.Fire(image, &suppress);
    const auto calls = rig.render->Calls();
    EXPECT_EQ(calls, (std::vector<std::string>{"media 1 paused t1.5 fx1", "media 1 t2.5 fx1",
                                               "media 1 t1.5 fx0"}));
}

// Media state and live cue of the presentation; a playlist position from the library by index.
TEST(MediaActionHandlerTest, RenderStateOfWhatPlays) {
    HandlerRig rig;
    auto& store = zel_data::GetRenderStateStore();
    store.PresentationMediaState().Set(std::optional<zel_data::MediaState>(zel_data::MediaState()));
    kx::data::Cue cue;
    *cue.mutable_uuid() = ProtoId(9);
    *cue.add_actions() = Audio(1, 0);
    cue.mutable_actions(0)->mutable_media()->mutable_element()->mutable_audio();
    kx::data::TriggerOptions options;
    options.set_from_playlist_library(true);
    options.mutable_network_identifier()->add_identifiers()->set_index(2);
    options.mutable_network_identifier()->add_identifiers()->set_index(5);
    const uint64_t handle = rig.engine->AcquireTriggerHandle();
    rig.Run([&](TriggerEngine& e) {
        for (const auto& op : e.Builders().BuildCueOperations(
                 handle, cue, std::make_unique<kx::data::TriggerOptions>(options), 0,
                 std::make_shared<kx::data::TriggerCue>())) {
            e.Lifecycle().Preroll(op);
        }
    });
    rig.Settle();
    rig.Activate(handle);
    rig.Fire(Video(2, Action::LAYER_TYPE_BACKGROUND));
    {
        const auto snapshot4 = store.PresentationSlideState().Snapshot();
        ASSERT_TRUE(snapshot4.has_value());
        EXPECT_EQ(snapshot4->current_playlist_index(), 5);
        EXPECT_EQ(snapshot4->current_cue_index(), -1);
    }
    {
        const auto snapshot5 = store.PresentationMediaState().Snapshot();
        ASSERT_TRUE(snapshot5.has_value());
        EXPECT_TRUE(snapshot5->current_media().has_video());
    }
    const auto snapshot6 = store.AudioMediaState().Snapshot();
    EXPECT_FALSE(snapshot6.has_value());  // an empty state stays empty
}

// ---- timers -------------------------------------------------------------------------------------

Action TimerAction(int32_t kind, const std::string& name, uint8_t timer) {
    Action action = MakeTyped(Action::ACTION_TYPE_TIMER, static_cast<uint8_t>(120 + kind));
    auto* data = action.mutable_timer();
    data->set_action_type(static_cast<Action::TimerType::TimerAction>(kind));
    *data->mutable_timer_identification()->mutable_parameter_uuid() = ProtoId(timer);
    data->mutable_timer_identification()->set_parameter_name(name);
    data->mutable_timer_configuration()->mutable_countdown()->set_duration(60);
    data->set_increment_amount(5.0);
    return action;
}

void StoreTimers() {
    kx::data::TimersDocument document;
    auto* timer = document.add_timers();
    *timer->mutable_uuid() = ProtoId(30);
    timer->set_name("Countdown");
    timer->mutable_configuration()->mutable_countdown()->set_duration(300);
    zel_data::GetWorkspaceStore().TimersDocument().Set(document);
}

// Each timer action on a timer of the document; the runtime state and the timer on layer 13
// change only when the operation executes, so a canceled one changes no timer.
TEST(TimerActionHandlerTest, ActionsChangeTimersAtExecuteOnly) {
    HandlerRig rig;
    StoreTimers();
    const uint64_t canceled = rig.Preroll(TimerAction(3, "Countdown", 30));
    EXPECT_EQ(rig.LastCode(canceled), kReady);
    rig.Run([&](TriggerEngine& e) { e.Cancellation().CancelOperation(canceled); });
    rig.Settle();
    {
        auto& states = zel_data::GetRenderStateStore().TimerStates();
        const auto snapshot7 = states.Snapshot();
        EXPECT_TRUE(snapshot7.empty());
    }
    EXPECT_FALSE(rig.Active(13, Id(30)));

    struct Step {
        int32_t kind;
        int32_t analytics;
    };
    for (const Step& s : {Step{3, 1}, Step{1, 3}, Step{5, 6}, Step{0, 2}, Step{4, 5}, Step{2, 4}}) {
        EXPECT_EQ(rig.Fire(TimerAction(s.kind, "Countdown", 30)), kOperationExecuting) << s.kind;
        auto timer = rig.Active(13, Id(30));
        ASSERT_TRUE(timer) << s.kind;
        EXPECT_EQ(timer->Type(), res::kResourceTimer);
        const auto events = rig.host->Analytics(kx::analytics::Event::kTriggerActionTimer);
        EXPECT_EQ(events.back().trigger_action_timer().type(), s.analytics);
    }
    auto& states = zel_data::GetRenderStateStore().TimerStates();
    const auto snapshot8 = states.Snapshot();
    EXPECT_EQ(snapshot8.size(), 1u);
}

// A timer the document does not know fails the step and touches nothing; an action value of 6
// or more starts the timer.
TEST(TimerActionHandlerTest, UnknownTimerAndActionValue) {
    HandlerRig rig;
    StoreTimers();
    EXPECT_EQ(rig.Fire(TimerAction(0, "Nope", 31)), kReleased);
    EXPECT_FALSE(rig.Active(13, Id(31)));
    EXPECT_EQ(rig.Fire(TimerAction(9, "Countdown", 30)), kOperationExecuting);
    const auto events = rig.host->Analytics(kx::analytics::Event::kTriggerActionTimer);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].trigger_action_timer().type(), 2);
}

// Reset-and-start of a running timer takes the one on air off layer 13 as it prerolls, before it
// is activated, and puts a fresh resource on when it executes; a start takes the running one over
// instead.
TEST(TimerActionHandlerTest, ResetAndStartReplacesTheRunningTimer) {
    HandlerRig rig;
    StoreTimers();
    ASSERT_EQ(rig.Fire(TimerAction(3, "Countdown", 30)), kOperationExecuting);
    const auto first = rig.Active(13, Id(30));
    ASSERT_TRUE(first);
    const uint64_t again = rig.Preroll(TimerAction(3, "Countdown", 30));
    EXPECT_EQ(rig.LastCode(again), kReady);
    EXPECT_FALSE(rig.Active(13, Id(30)));
    rig.Activate(again);
    const auto second = rig.Active(13, Id(30));
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(static_cast<res::TimerResource&>(*second).IsRunning());
    ASSERT_EQ(rig.Fire(TimerAction(0, "Countdown", 30)), kOperationExecuting);
    EXPECT_EQ(rig.Active(13, Id(30)), second);
    zel_data::GetRenderStateStore().ResetForTesting();
}

// Timers of each kind (countdown, countdown to a time of day, elapsed time) go on layer 13 with
// the configuration the action gives for reset-and-start, each with its own runtime state.
TEST(TimerActionHandlerTest, EachTimerKind) {
    HandlerRig rig;
    kx::data::TimersDocument document;
    for (uint8_t i = 0; i < 3; ++i) {
        auto* timer = document.add_timers();
        *timer->mutable_uuid() = ProtoId(static_cast<uint8_t>(32 + i));
        timer->set_name("timer " + std::to_string(i));
    }
    zel_data::GetWorkspaceStore().TimersDocument().Set(document);
    for (uint8_t i = 0; i < 3; ++i) {
        Action action = TimerAction(3, "timer " + std::to_string(i), static_cast<uint8_t>(32 + i));
        auto* configuration = action.mutable_timer()->mutable_timer_configuration();
        if (i == 1) {
            configuration->mutable_countdown_to_time()->set_time_of_day(3600);
        } else if (i == 2) {
            configuration->mutable_elapsed_time()->set_end_time(90);
            configuration->mutable_elapsed_time()->set_has_end_time(true);
        }
        EXPECT_EQ(rig.Fire(action), kOperationExecuting) << int(i);
        EXPECT_TRUE(rig.Active(13, Id(static_cast<uint8_t>(32 + i)))) << int(i);
    }
    auto& states = zel_data::GetRenderStateStore().TimerStates();
    const auto snapshot9 = states.Snapshot();
    EXPECT_EQ(snapshot9.size(), 3u);
}

// ---- messages -----------------------------------------------------------------------------------

Action MessageAction(uint8_t message) {
    Action action = MakeTyped(Action::ACTION_TYPE_MESSAGE, static_cast<uint8_t>(140 + message));
    *action.mutable_message()->mutable_message_identificaton()->mutable_parameter_uuid() =
        ProtoId(message);
    auto* text = action.mutable_message()->add_content();
    text->mutable_text()->set_value("hello");
    action.mutable_message()->add_content()->mutable_text()->set_value("world");
    action.mutable_message()->add_content()->mutable_clock();
    return action;
}

// The messages document with message 50 ("Welcome"), and the host's message slide of three
// elements (UUIDs 60 to 62); `info` gives each element's info bits.
void ShowMessageSlide(HandlerRig& rig, const std::array<uint32_t, 3>& info) {
    kx::data::MessageDocument document;
    auto* message = document.add_messages();
    *message->mutable_uuid() = ProtoId(50);
    message->set_title("Welcome");
    zel_data::GetWorkspaceStore().MessagesDocument().Set(document);
    std::lock_guard<std::mutex> lock(rig.answers->mutex);
    for (int i = 0; i < 3; ++i) {
        auto* element = rig.answers->messageSlide.add_elements();
        *element->mutable_element()->mutable_uuid() = ProtoId(static_cast<uint8_t>(60 + i));
        element->set_info(info[static_cast<size_t>(i)]);
    }
}

// The message shows as the host's slide on layer 6 under its UUID, with the message itself on
// 13; the text element carries the message. A message the document does not have is only logged:
// its step prerolls and executes with nothing to show, and the host is told nothing.
TEST(MessageActionHandlerTest, ShowsTheDocumentsMessage) {
    HandlerRig rig;
    ShowMessageSlide(rig, {0u, 2u, 0u});
    EXPECT_EQ(rig.Fire(MessageAction(50)), kOperationExecuting);
    auto slide = std::static_pointer_cast<res::SlideResource>(rig.Active(6, Id(50)));
    ASSERT_TRUE(slide);
    EXPECT_EQ(slide->Document().elements(1).data_links_size(), 1);
    EXPECT_EQ(slide->Document().elements(1).data_links(0).message_text().title(), "Welcome");
    EXPECT_EQ(slide->Document().elements(0).data_links_size(), 0);
    EXPECT_TRUE(rig.Active(13, Id(50)));
    const auto events = rig.host->Analytics(kx::analytics::Event::kTriggerActionMessage);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].trigger_action_message().token_count(), 3);
    EXPECT_EQ(events[0].trigger_action_message().text_token_count(), 2);
    EXPECT_EQ(events[0].trigger_action_message().clock_token_count(), 1);
    EXPECT_EQ(events[0].trigger_action_message().showing_count(), 1);

    EXPECT_EQ(rig.Fire(MessageAction(51)), kOperationExecuting);
    EXPECT_FALSE(rig.host->HasError("could not find the proto for the message"));
    EXPECT_FALSE(rig.Active(6, Id(51)));
    EXPECT_FALSE(rig.Active(13, Id(51)));
}

// The host is asked about each element by its own UUID: the element it names carries the
// message even when it is neither first nor marked.
TEST(MessageActionHandlerTest, TheHostNamesTheElementThatShowsTheText) {
    for (uint8_t named = 0; named < 3; ++named) {
        HandlerRig rig;
        ShowMessageSlide(rig, {0u, 0u, 0u});
        {
            std::lock_guard<std::mutex> lock(rig.answers->mutex);
            rig.answers->textElements = {UUIDToString(Id(static_cast<uint8_t>(60 + named)))};
        }
        EXPECT_EQ(rig.Fire(MessageAction(50)), kOperationExecuting);
        auto slide = std::static_pointer_cast<res::SlideResource>(rig.Active(6, Id(50)));
        ASSERT_TRUE(slide);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(slide->Document().elements(i).data_links_size(), i == named ? 1 : 0)
                << "named " << int(named) << ", element " << i;
        }
    }
}

// Clearing the messages layer takes the message off layer 6 and its own resource off layer 13,
// so its operation completes.
TEST(MessageActionHandlerTest, ClearingTheLayerTakesTheMessageOffBothLayers) {
    HandlerRig rig;
    ShowMessageSlide(rig, {0u, 2u, 0u});
    const uint64_t message = rig.Preroll(MessageAction(50));
    rig.Activate(message);
    ASSERT_TRUE(rig.Active(6, Id(50)));
    ASSERT_TRUE(rig.Active(13, Id(50)));
    ASSERT_EQ(rig.Fire(ClearAction(Action::ClearType::CLEAR_TARGET_LAYER_MESSAGES)),
              kOperationExecuting);
    EXPECT_FALSE(rig.Active(6, Id(50)));
    EXPECT_FALSE(rig.Active(13, Id(50)));
    rig.Tick();
    rig.Settle();
    std::lock_guard<std::mutex> lock(rig.host->mutex);
    const auto& codes = rig.host->codes[message];
    EXPECT_NE(std::find(codes.begin(), codes.end(), kOperationCompleted), codes.end());
}

// One cue that resets and starts a timer and shows a message counting that same timer (as the
// sample's "Pre-Service" macro does): both steps file the timer on layer 13, yet the operation
// reports executing, the message shows and the timer runs once, whether the timer was running
// before (the reset-and-start takes it off as it prerolls) or not, and in either order of the
// cue's actions.
TEST(MessageActionHandlerTest, AMessageCountingATimerThatTheCueResetsAndStartsGoesOnAir) {
    struct Case {
        bool running;
        bool messageFirst;
    };
    for (const Case c :
         {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(::testing::Message()
                     << "running " << c.running << ", message first " << c.messageFirst);
        HandlerRig rig;
        StoreTimers();
        ShowMessageSlide(rig, {0u, 2u, 0u});
        kx::data::MessageDocument document;
        auto* message = document.add_messages();
        *message->mutable_uuid() = ProtoId(50);
        message->set_title("Welcome");
        auto* token = message->add_tokens();
        *token->mutable_uuid() = ProtoId(51);
        *token->mutable_timer()->mutable_timer_uuid() = ProtoId(30);
        token->mutable_timer()->set_name("Countdown");
        auto* value = message->add_token_values();
        *value->mutable_token_id() = ProtoId(51);
        value->mutable_timer()->mutable_configuration()->mutable_countdown()->set_duration(60);
        zel_data::GetWorkspaceStore().MessagesDocument().Set(document);
        std::shared_ptr<res::TriggerableResource> before;
        if (c.running) {
            ASSERT_EQ(rig.Fire(TimerAction(0, "Countdown", 30)), kOperationExecuting);
            before = rig.Active(13, Id(30));
            ASSERT_TRUE(before);
        }

        kx::data::Cue cue;
        *cue.mutable_uuid() = ProtoId(52);
        cue.set_name("Pre-Service");
        Action show = MessageAction(50);
        show.mutable_message()->clear_content();
        const Action timer = TimerAction(3, "Countdown", 30);
        *cue.add_actions() = c.messageFirst ? show : timer;
        *cue.add_actions() = c.messageFirst ? timer : show;
        const uint64_t handle = rig.PrerollCue(cue);
        ASSERT_EQ(rig.LastCode(handle), kReady);
        rig.Activate(handle);
        EXPECT_EQ(rig.Outcome(handle), kOperationExecuting);
        EXPECT_TRUE(rig.Active(6, Id(50)));
        EXPECT_TRUE(rig.Active(13, Id(50)));
        const auto counted = rig.Active(13, Id(30));
        ASSERT_TRUE(counted);
        EXPECT_NE(counted, before);
        EXPECT_TRUE(static_cast<res::TimerResource&>(*counted).IsRunning());
        // One timer on the layer: the message's and the action's are one resource.
        int timers = 0;
        rig.Run([&](TriggerEngine& e) {
            e.Slots().ForEachActive(13, [&](const TriggerEngine::SlotEntry&,
                                            const std::shared_ptr<res::TriggerableResource>& r) {
                timers += r->Type() == res::kResourceTimer ? 1 : 0;
                return true;
            });
        });
        EXPECT_EQ(timers, 1);
        std::lock_guard<std::mutex> lock(rig.host->mutex);
        EXPECT_TRUE(rig.host->errors.empty()) << rig.host->errors.front();
    }
}

// ---- props --------------------------------------------------------------------------------------

// A prop of the document goes on layer 5 (its slide, keyed by the prop slide action) and 13; a
// prop whose cue is not found is only logged: its step completes and triggers nothing.
TEST(PropActionHandlerTest, PropsFromTheDocument) {
    HandlerRig rig;
    {
        kx::data::PropDocument document;
        auto* cue = document.add_cues();
        *cue->mutable_uuid() = ProtoId(80);
        cue->set_name("Lower third");
        Action* slide = cue->add_actions();
        slide->set_type(Action::ACTION_TYPE_PROP_SLIDE);
        *slide->mutable_uuid() = ProtoId(81);
        slide->mutable_slide()->mutable_prop()->mutable_base_slide();
        zel_data::GetWorkspaceStore().PropsDocument().Set(document);
    }
    auto prop = [](uint8_t id, const std::string& name) {
        Action action = MakeTyped(Action::ACTION_TYPE_PROP, static_cast<uint8_t>(160 + id));
        *action.mutable_prop()->mutable_identification()->mutable_parameter_uuid() = ProtoId(id);
        action.mutable_prop()->mutable_identification()->set_parameter_name(name);
        return action;
    };
    EXPECT_EQ(rig.Fire(prop(80, "Lower third")), kOperationExecuting);
    EXPECT_TRUE(rig.Active(5, Id(81)));
    EXPECT_TRUE(rig.Active(13, Id(80)));
    EXPECT_EQ(rig.answers->Count("prop"), 1u);

    EXPECT_EQ(rig.Fire(prop(82, "Missing")), kOperationExecuting);
    EXPECT_FALSE(rig.host->HasError("Missing"));
    EXPECT_TRUE(rig.Active(13, Id(80)));
    EXPECT_FALSE(rig.Active(13, Id(82)));
}

// ---- stage layouts ------------------------------------------------------------------------------

// Two stage screens and an audience screen: a layout by name on the second stage screen, one
// without a screen on the first; the same again makes no new slides unless forced; the remote
// stage hears of the assignments. A layout named only by name is not taken for the layout whose
// UUID is all zeros.
TEST(StageLayoutActionHandlerTest, LayoutsOnStageScreens) {
    HandlerRig rig;
    rig.render->screens = {{Id(1), "Audience", 1920, 1080, 1},
                           {Id(2), "Stage A", 1920, 1080, 2},
                           {Id(3), "Stage B", 1280, 720, 2}};
    {
        kx::data::Stage_Document document;
        auto* zero = document.add_layouts();
        zero->mutable_uuid()->set_string("00000000-0000-0000-0000-000000000000");
        zero->set_name("Zero");
        *zero->mutable_slide()->mutable_uuid() = ProtoId(29);
        for (uint8_t i = 0; i < 2; ++i) {
            auto* layout = document.add_layouts();
            *layout->mutable_uuid() = ProtoId(static_cast<uint8_t>(20 + i));
            layout->set_name(i == 0 ? "Lyrics" : "Clock");
            *layout->mutable_slide()->mutable_uuid() = ProtoId(static_cast<uint8_t>(25 + i));
        }
        zel_data::GetWorkspaceStore().StageDocument().Set(document);
    }
    Action action = MakeTyped(Action::ACTION_TYPE_STAGE_LAYOUT, 200);
    auto* named = action.mutable_stage()->add_stage_screen_assignments();
    named->mutable_layout()->set_parameter_name("Clock");
    *named->mutable_screen()->mutable_parameter_uuid() = ProtoId(3);
    auto* defaulted = action.mutable_stage()->add_stage_screen_assignments();
    *defaulted->mutable_layout()->mutable_parameter_uuid() = ProtoId(20);
    defaulted->mutable_layout()->set_parameter_name("Lyrics");
    EXPECT_EQ(rig.Fire(action), kOperationExecuting);
    auto onB = rig.Active(10, Id(3));
    auto onA = rig.Active(10, Id(2));
    ASSERT_TRUE(onB);
    ASSERT_TRUE(onA);
    EXPECT_EQ(onB->GetInfo().resourceUUID, Id(26));
    EXPECT_EQ(onA->GetInfo().resourceUUID, Id(25));
    const auto stats = rig.host->Analytics(kx::analytics::Event::kTriggerActionStage);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].trigger_action_stage().layouts(), 1);
    EXPECT_EQ(stats[0].trigger_action_stage().total_stage_screens(), 2);

    rig.render->ClearCalls();
    EXPECT_EQ(rig.Fire(action), kOperationExecuting);
    EXPECT_EQ(rig.render->Calls().size(), 0u);
    kx::data::TriggerOptions force;
    force.set_force_retrigger(true);
    EXPECT_EQ(rig.Fire(action, &force), kOperationExecuting);
    EXPECT_EQ(rig.render->Calls(), (std::vector<std::string>{"slide 10", "slide 10"}));
}

// ---- macros -------------------------------------------------------------------------------------

// Macro A holds a message, two tunes and macro B; B holds a media and macro A; C is missing.
// A and B are asked for once each, the cycle ends, and the second tune and the cue's own message
// are left out. A cue that also names the missing C gets none of the macros' actions.
TEST(MacroActionHandlerTest, NestedMacrosWithACycle) {
    const struct {
        bool withMissing;
        std::vector<int32_t> types;
    } cases[] = {
        // The cue's macro and message, then the tune of A and the slide destination of B.
        {false, {23, 8, 2, 22}},
        {true, {23, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withMissing ? "with C" : "without C");
        HandlerRig rig;
        auto macroAction = [](uint8_t macro, const std::string& name) {
            Action action = MakeTyped(Action::ACTION_TYPE_MACRO, static_cast<uint8_t>(180 + macro));
            *action.mutable_macro()->mutable_identification()->mutable_parameter_uuid() =
                ProtoId(macro);
            action.mutable_macro()->mutable_identification()->set_parameter_name(name);
            return action;
        };
        {
            kx::data::MacrosDocument document;
            auto* a = document.add_macros();
            *a->mutable_uuid() = ProtoId(1);
            a->set_name("A");
            *a->add_actions() = MessageAction(50);
            *a->add_actions() = Audio(11, 0);
            *a->add_actions() = Audio(12, 0);
            *a->add_actions() = macroAction(2, "B");
            auto* b = document.add_macros();
            *b->mutable_uuid() = ProtoId(2);
            b->set_name("B");
            Action slideDestination = MakeTyped(Action::ACTION_TYPE_SLIDE_DESTINATION, 13);
            slideDestination.mutable_slide_destination()->set_slide_target(
                Action::StageLayoutType::SLIDE_TARGET_STAGE_ONLY);
            *b->add_actions() = slideDestination;
            *b->add_actions() = macroAction(1, "A");
            zel_data::GetWorkspaceStore().MacrosDocument().Set(document);
        }
        kx::data::Cue cue;
        *cue.mutable_uuid() = ProtoId(99);
        *cue.add_actions() = macroAction(1, "A");
        if (c.withMissing) {
            *cue.add_actions() = macroAction(3, "C");
        }
        *cue.add_actions() = MessageAction(50);
        const uint64_t handle = rig.PrerollCue(cue);
        EXPECT_EQ(rig.answers->Count("macro"), c.withMissing ? 3u : 2u);
        EXPECT_EQ(rig.host->HasError("could not find the proto for C"), c.withMissing);
        std::vector<int32_t> types;
        rig.Run([&](TriggerEngine& e) {
            auto op = e.FindOperation(handle);
            ASSERT_TRUE(op);
            for (const auto& step : op->steps) {
                types.push_back(step ? step->action_type : -1);
            }
        });
        EXPECT_EQ(types, c.types);
    }
}

// ---- test patterns ------------------------------------------------------------------------------

// Three audience screens and two stage screens: a pattern on every screen, then on the audience
// screens only (updated in place, stage cleared), then none (layer 14 cleared). Only the first
// new pattern plays audio.
TEST(TestPatternActionHandlerTest, PatternsPerScreen) {
    HandlerRig rig;
    rig.render->screens = {{Id(1), "A1", 1920, 1080, 1},
                           {Id(2), "A2", 1920, 1080, 1},
                           {Id(3), "A3", 1920, 1080, 1},
                           {Id(4), "S1", 1280, 720, 2},
                           {Id(5), "S2", 1280, 720, 2}};
    auto fire = [&](int32_t location, bool show) {
        auto state = std::make_shared<kx::data::TestPatternState>();
        state->set_show_pattern(show);
        state->set_display_location(
            static_cast<kx::data::TestPatternState::DisplayLocation>(location));
        state->mutable_pattern()->set_name_localization_key("COLOR_BARS_TEST_PATTERN_title");
        const uint64_t handle = rig.engine->AcquireTriggerHandle();
        rig.Run([&](TriggerEngine& e) {
            auto op = e.Builders().CreateNamedOperation(handle, "Test Pattern", 1, 0, false);
            BuiltInStepData data;
            data.testPattern = state;
            e.Builders().AddBuiltInStep(op, 0, Action::ACTION_TYPE_UNKNOWN,
                                        ActionHandlerTable::kTestPatternHandler, data);
            e.Lifecycle().Preroll(op);
        });
        rig.Settle();
        rig.Activate(handle);
        return rig.Outcome(handle);
    };
    EXPECT_EQ(fire(0, true), kOperationExecuting);
    for (uint8_t screen = 1; screen <= 5; ++screen) {
        EXPECT_TRUE(rig.Active(14, Id(screen))) << int(screen);
    }
    ASSERT_EQ(rig.render->patterns.size(), 5u);
    int audio = 0;
    for (auto* pattern : rig.render->patterns) {
        audio += pattern->settings.enable_audio() ? 1 : 0;
    }
    EXPECT_EQ(audio, 1);
    const auto events = rig.host->Analytics(kx::analytics::Event::kTriggerTestPattern);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].trigger_test_pattern().pattern(), 2);

    EXPECT_EQ(fire(1, true), kOperationExecuting);
    for (uint8_t screen = 1; screen <= 3; ++screen) {
        EXPECT_TRUE(rig.Active(14, Id(screen)));
    }
    EXPECT_FALSE(rig.Active(14, Id(4)));
    EXPECT_FALSE(rig.Active(14, Id(5)));
    EXPECT_EQ(rig.render->patterns[0]->updates, 1);
    EXPECT_TRUE(rig.render->patterns[0]->settings.enable_audio());
    EXPECT_FALSE(rig.render->patterns[1]->settings.enable_audio());

    EXPECT_EQ(fire(0, false), kOperationExecuting);
    for (uint8_t screen = 1; screen <= 3; ++screen) {
        EXPECT_FALSE(rig.Active(14, Id(screen)));
    }
    rig.render->screens.clear();
    EXPECT_EQ(fire(0, true), kReleased);  // no screen to walk: refused
}

// Without a state (the host's plain test-pattern request) every screen gets a client image on
// layer 14.
TEST(TestPatternActionHandlerTest, StatelessRequestShowsAnImagePerScreen) {
    HandlerRig rig;
    rig.render->screens = {{Id(1), "A1", 1920, 1080, 1}, {Id(4), "S1", 1280, 720, 2}};
    const uint64_t handle = rig.engine->AcquireTriggerHandle();
    rig.Run([&](TriggerEngine& e) {
        auto op = e.Builders().CreateNamedOperation(handle, "Test Pattern", 1, 0, false);
        BuiltInStepData data;
        e.Builders().AddBuiltInStep(op, 0, Action::ACTION_TYPE_UNKNOWN,
                                    ActionHandlerTable::kTestPatternHandler, data);
        e.Lifecycle().Preroll(op);
    });
    rig.Settle();
    rig.Activate(handle);
    EXPECT_EQ(rig.Outcome(handle), kOperationExecuting);
    const auto calls = rig.render->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "image"), 2);
    EXPECT_TRUE(rig.Active(14, Id(1)));
    EXPECT_TRUE(rig.Active(14, Id(4)));
}

// Two operations prerolled under one handle: the second is reported with the handle.
TEST(ActionHandlerTableTest, SecondPrerollOfOneHandleIsReported) {
    HandlerRig rig;
    const Action action = Audio(1, 0);
    const uint64_t handle = rig.engine->AcquireTriggerHandle();
    for (int i = 0; i < 2; ++i) {
        rig.Run([&](TriggerEngine& e) {
            if (auto op = e.Builders().BuildOperation(handle, action, nullptr, 0)) {
                e.Lifecycle().Preroll(op);
            }
        });
    }
    rig.Settle();
    EXPECT_TRUE(rig.host->HasError("[Handle " + std::to_string(handle) + "]"));
}

// ---- slides -------------------------------------------------------------------------------------

// A presentation with an arrangement: the slide goes to layer 2 with the presentation's
// transition and background colour, the next cue follows the arrangement, and the slide state
// is published to its subscribers before the slide goes on air.
TEST(SlideActionHandlerTest, PresentationSlideAndItsState) {
    HandlerRig rig;
    auto trigger = std::make_shared<kx::data::TriggerCue>();
    auto* presentation = trigger->mutable_presentation()->mutable_presentation();
    for (uint8_t g = 0; g < 2; ++g) {
        auto* group = presentation->add_cue_groups();
        *group->mutable_group()->mutable_uuid() = ProtoId(static_cast<uint8_t>(10 + g));
        for (uint8_t c = 0; c < 2; ++c) {
            *group->add_cue_identifiers() = ProtoId(static_cast<uint8_t>(30 + 2 * g + c));
        }
    }
    auto* arrangement = presentation->add_arrangements();
    *arrangement->mutable_uuid() = ProtoId(20);
    *arrangement->add_group_identifiers() = ProtoId(11);
    *arrangement->add_group_identifiers() = ProtoId(10);
    presentation->mutable_transition()->set_duration(0.7);
    presentation->mutable_background()->set_is_enabled(true);
    presentation->mutable_background()->mutable_color()->set_red(1.0f);
    *trigger->mutable_presentation()->mutable_arrangement_id() = ProtoId(20);
    trigger->mutable_presentation()->set_cue_index(1);

    kx::data::Cue cue;
    *cue.mutable_uuid() = ProtoId(33);
    *cue.add_actions() = SlideAction(1);
    kx::data::TriggerOptions options;
    options.mutable_network_identifier()->add_identifiers()->set_index(1);
    const uint64_t handle = rig.engine->AcquireTriggerHandle();
    rig.Run([&](TriggerEngine& e) {
        for (const auto& op : e.Builders().BuildCueOperations(
                 handle, cue, std::make_unique<kx::data::TriggerOptions>(options), 0, trigger)) {
            e.Lifecycle().Preroll(op);
        }
    });
    rig.Settle();
    // Execute publishes the slide state and waits until its subscribers have had it before the
    // slide goes on air: a subscriber sees no slide triggered yet, and has run once execute is over.
    std::mutex seenMutex;
    std::optional<size_t> callsWhenSeen;
    auto subscription = zel_data::GetRenderStateStore().PresentationSlideState().Subscribe(
        [&](const std::optional<kx::data::TriggerTransferRenderState_SlideState>& state) {
            if (state && UUIDStringsEqual(state->current_cue(), ProtoId(33))) {
                const size_t calls = rig.render->Calls().size();
                std::lock_guard lock(seenMutex);
                callsWhenSeen = calls;
            }
        });
    rig.Activate(handle);
    {
        std::lock_guard lock(seenMutex);
        ASSERT_TRUE(callsWhenSeen.has_value());
        EXPECT_EQ(*callsWhenSeen, 0u);
    }
    EXPECT_EQ(rig.Outcome(handle), kOperationExecuting);
    auto slide = rig.Active(2);
    ASSERT_TRUE(slide);
    EXPECT_EQ(rig.render->Calls(), (std::vector<std::string>{"slide 2 t0.7 color"}));
    auto& state = zel_data::GetRenderStateStore().PresentationSlideState();
    const auto snapshot10 = state.Snapshot();
    ASSERT_TRUE(snapshot10.has_value());
    EXPECT_TRUE(UUIDStringsEqual(snapshot10->current_cue(), ProtoId(33)));
    // Flat order of the arrangement: 32 33 30 31; after index 1 comes 30.
    EXPECT_TRUE(UUIDStringsEqual(snapshot10->next_cue(), ProtoId(30)));
    EXPECT_EQ(snapshot10->current_cue_index(), 1);
    EXPECT_EQ(rig.host->Analytics(kx::analytics::Event::kTriggerCueSlide).size(), 1u);
}

// A prop slide in a slide action is not this handler's.
TEST(SlideActionHandlerTest, PropSlideIsRefused) {
    HandlerRig rig;
    Action action = MakeTyped(Action::ACTION_TYPE_PRESENTATION_SLIDE, 3);
    action.mutable_slide()->mutable_prop();
    EXPECT_EQ(rig.Fire(action), kReleased);
}

// ---- audience looks -----------------------------------------------------------------------------

// Three screens with masks: the look's masks go to layer 9 on their screens; a mask the document
// does not have leaves only that screen without a mask; the look becomes live; applying the same
// look again does nothing.
TEST(AudienceLookActionHandlerTest, LooksWithMasks) {
    HandlerRig rig;
    rig.render->screens = {{Id(1), "Left", 1920, 1080, 1},
                           {Id(2), "Centre", 1920, 1080, 1},
                           {Id(3), "Right", 1920, 1080, 1}};
    {
        std::vector<kx::data::ZelMask> masks(2);
        *masks[0].mutable_base_slide()->mutable_uuid() = ProtoId(41);
        *masks[1].mutable_base_slide()->mutable_uuid() = ProtoId(43);
        for (auto& mask : masks) {
            *mask.mutable_base_slide()->add_elements()->mutable_element()->mutable_uuid() =
                ProtoId(50);  // a curtain
        }
        zel_data::GetWorkspaceStore().Masks().Set(masks);
        kx::data::ZelAudienceLook look;
        *look.mutable_uuid() = ProtoId(70);
        look.set_name("Service");
        look.set_transition_duration(0.5);
        for (uint8_t s = 1; s <= 3; ++s) {
            auto* screen = look.add_screen_looks();
            *screen->mutable_zel_screen_uuid() = ProtoId(s);
            *screen->mutable_mask_uuid() = ProtoId(static_cast<uint8_t>(40 + s));  // 42 is missing
            screen->set_props_layer_enabled(s != 3);
            screen->set_presentation_foreground_enabled(true);
        }
        zel_data::GetWorkspaceStore().AudienceLooks().Set(
            std::vector<kx::data::ZelAudienceLook>{look});
    }
    Action action = MakeTyped(Action::ACTION_TYPE_AUDIENCE_LOOK, 210);
    *action.mutable_audience_look()->mutable_identification()->mutable_parameter_uuid() =
        ProtoId(70);
    EXPECT_EQ(rig.Fire(action), kOperationExecuting);
    EXPECT_TRUE(rig.Active(9, Id(1)));
    EXPECT_FALSE(rig.Active(9, Id(2)));
    EXPECT_TRUE(rig.Active(9, Id(3)));  // the screen after the missing mask still gets its own
    EXPECT_TRUE(rig.Active(12));
    const auto events = rig.host->Analytics(kx::analytics::Event::kTriggerActionLook);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].trigger_action_look().total_screen_count(), 3);
    EXPECT_EQ(events[0].trigger_action_look().props(), 1);  // SOME
    EXPECT_EQ(events[0].trigger_action_look().mask(), 2);   // ALL
    EXPECT_EQ(events[0].trigger_action_look().slide(), 2);
    const auto calls = rig.render->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "look"), 1);
    // Each mask slide shown has its elements built (the curtains themselves).
    const auto builds = rig.render->Builds();
    EXPECT_EQ(std::count(builds.begin(), builds.end(), "9 1"), 2);

    rig.render->ClearCalls();
    EXPECT_EQ(rig.Fire(action), kOperationExecuting);
    EXPECT_TRUE(rig.render->Calls().empty());
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The first display settings carry a workspace without a usable live look, so their step is
// refused and the operation never executes: the requests held until then still run, instead of
// being accepted and forgotten.
TEST(HandlerParkingTest, RequestsHeldForAFailedDisplaySettingsGoOn) {
    testing::ControllerRig rig;
    RegisterActionHandlers(*rig.handlers);
    testing::TestHandlerScript media;
    testing::TestHandlerScript::Made made;
    made.type = 1;
    made.layer = 1;
    media.resources.push_back(made);
    rig.handlers->Register(Action::ACTION_TYPE_MEDIA,
                           [media] { return std::make_unique<testing::TestHandler>(media); });
    rig.Configure({}, 16'000'000);
    rig.Start();
    const uint64_t handle = static_cast<uint64_t>(rig.controller->AcquireTriggerHandle());
    const std::string bytes = testing::MakeAction(Action::ACTION_TYPE_MEDIA).SerializeAsString();
    ASSERT_EQ(rig.controller->PrerollAction(static_cast<int64_t>(handle),
                                            reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int32_t>(bytes.size()), nullptr, 0, 0),
              0);
    rig.Flush();
    EXPECT_EQ(rig.controller->ParkedCount(), 1u);
    const uint64_t workspace = static_cast<uint64_t>(rig.controller->AcquireTriggerHandle());
    EXPECT_EQ(rig.controller->TriggerWorkspace(static_cast<int64_t>(workspace),
                                               kx::data::QuorvaneWorkspace{}, 0),
              0);
    rig.Flush();
    EXPECT_EQ(rig.host->Codes(workspace), (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(rig.controller->ParkedCount(), 0u);
    EXPECT_EQ(rig.host->Codes(handle), (std::vector<int32_t>{0, 1}));
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The display settings bring a workspace with a live look: the workspace and the look are applied
// and the look becomes the live one; a workspace whose live look has no UUID refuses the step.
TEST(AudienceLookActionHandlerTest, DisplaySettingsApplyTheWorkspace) {
    HandlerRig rig;
    rig.render->screens = {{Id(1), "Left", 1920, 1080, 1}};
    auto fire = [&](std::shared_ptr<kx::data::QuorvaneWorkspace> workspace) {
        const uint64_t handle = rig.engine->AcquireTriggerHandle();
        rig.Run([&](TriggerEngine& e) {
            auto op =
                e.Builders().CreateNamedOperation(handle, "Update Display Settings", 1, 0, true);
            BuiltInStepData data;
            data.workspace = workspace;
            e.Builders().AddBuiltInStep(op, 0, Action::ACTION_TYPE_AUDIENCE_LOOK,
                                        Action::ACTION_TYPE_AUDIENCE_LOOK, data);
            e.Lifecycle().Preroll(op);
        });
        rig.Settle();
        rig.Activate(handle);
        return rig.Outcome(handle);
    };
    auto workspace = std::make_shared<kx::data::QuorvaneWorkspace>();
    *workspace->mutable_live_audience_look()->mutable_uuid() = ProtoId(71);
    workspace->mutable_live_audience_look()
        ->add_screen_looks()
        ->set_presentation_foreground_enabled(true);
    EXPECT_EQ(fire(workspace), kOperationExecuting);
    const auto calls = rig.render->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "workspace"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "look"), 1);
    auto look = rig.Active(12);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->Type(), res::kResourceAudienceLook);
    EXPECT_EQ(rig.released, 1);  // the held requests go on

    EXPECT_EQ(fire(std::make_shared<kx::data::QuorvaneWorkspace>()), kReleased);
    EXPECT_EQ(rig.released, 2);
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// A cue fired without a trigger cue finds its playlist by the playlist identifier rule: the bin
// holding it as an item (its name goes into the media state), or the playlist whose UUID is the
// cue's. Only the second passes its UUID to the media it makes: a second background of the same
// bin replaces the first, while a cue naming the bin makes no second media while one made for that
// bin plays on layer 1, unless it always retriggers.
TEST(MediaActionHandlerTest, ACuesUUIDFindsItsPlaylistAsAPlaylistIdentifier) {
    HandlerRig rig;
    {
        kx::data::Playlist root;
        auto* group = root.mutable_playlists()->add_playlists();
        *group->mutable_uuid() = ProtoId(1);
        auto* bin = group->mutable_playlists()->add_playlists();
        *bin->mutable_uuid() = ProtoId(2);
        bin->set_name("Backgrounds");
        for (uint8_t cue : {4, 6}) {
            auto* item = bin->mutable_items()->add_items();
            *item->mutable_uuid() = ProtoId(static_cast<uint8_t>(cue - 1));
            *item->mutable_cue()->mutable_uuid() = ProtoId(cue);
        }
        zel_data::GetWorkspaceStore().MediaPlaylist().Set(root);
    }
    auto& state = zel_data::GetRenderStateStore().PresentationMediaState();
    state.Set(std::optional<zel_data::MediaState>(zel_data::MediaState()));
    auto playlistName = [&] {
        return state.Read([](const std::optional<zel_data::MediaState>& s) {
            return s ? s->playlist_name() : std::string();
        });
    };
    auto cueOf = [](uint8_t uuid, uint8_t action) {
        kx::data::Cue cue;
        *cue.mutable_uuid() = ProtoId(uuid);
        *cue.add_actions() = Video(action, Action::LAYER_TYPE_BACKGROUND);
        return cue;
    };
    // Two backgrounds of the same bin, one after the other: both play.
    const uint64_t first = rig.PrerollCue(cueOf(4, 5));
    rig.Activate(first);
    EXPECT_EQ(rig.Outcome(first), kOperationExecuting);
    const uint64_t second = rig.PrerollCue(cueOf(6, 7));
    rig.Activate(second);
    EXPECT_EQ(rig.Outcome(second), kOperationExecuting);
    EXPECT_EQ(playlistName(), "Backgrounds");
    state.Set(std::optional<zel_data::MediaState>(zel_data::MediaState()));

    // A cue that carries the bin's own UUID names the bin.
    const uint64_t named = rig.PrerollCue(cueOf(2, 8));
    rig.Activate(named);
    EXPECT_EQ(rig.Outcome(named), kOperationExecuting);
    EXPECT_EQ(playlistName(), "Backgrounds");
    const uint64_t again = rig.PrerollCue(cueOf(2, 9));
    EXPECT_EQ(rig.LastCode(again), kReleased);
    kx::data::Cue always = cueOf(2, 10);
    always.mutable_actions(0)->mutable_media()->set_always_retrigger(true);
    const uint64_t retriggered = rig.PrerollCue(always);
    EXPECT_EQ(rig.LastCode(retriggered), 1);
}

// The visual media of the analytics event: scale mode (a blurred fit is BLUR), native rotation,
// and without an action transition the name of the global transition of the layer it takes.
TEST(MediaActionHandlerTest, VisualMediaAnalytics) {
    HandlerRig rig;
    {
        kx::data::Transition background;
        background.mutable_effect()->set_name("Dissolve");
        zel_data::GetWorkspaceStore().BackgroundTransition().Set(background);
        kx::data::Transition foreground;
        foreground.mutable_effect()->set_name("Push");
        zel_data::GetWorkspaceStore().ForegroundTransition().Set(foreground);
    }
    using VM = kx::analytics::trigger::media::VisualMedia;
    using D = kx::data::Media;
    const struct {
        const char* name;
        Action::LayerType layer;
        D::ScaleBehavior scale;
        bool blurred;
        D::DrawingProperties::NativeRotationType rotation;
        bool ownTransition;
        VM::ScaleMode mode;
        VM::NativeRotation nativeRotation;
        const char* transition;
    } cases[] = {
        {"stretched background", Action::LAYER_TYPE_BACKGROUND, D::SCALE_BEHAVIOR_STRETCH, false,
         D::DrawingProperties::NATIVE_ROTATION_TYPE_ROTATE_90, false, VM::STRETCH, VM::_90,
         "Dissolve"},
        {"blurred foreground", Action::LAYER_TYPE_FOREGROUND, D::SCALE_BEHAVIOR_FIT, true,
         D::DrawingProperties::NATIVE_ROTATION_TYPE_ROTATE_270, false, VM::BLUR, VM::_270, "Push"},
        {"filled with its own", Action::LAYER_TYPE_BACKGROUND, D::SCALE_BEHAVIOR_FILL, false,
         D::DrawingProperties::NATIVE_ROTATION_TYPE_ROTATE_STANDARD, true, VM::FILL, VM::STANDARD,
         "Wipe"},
    };
    uint8_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Action action = Video(id++, c.layer);
        auto* drawing =
            action.mutable_media()->mutable_element()->mutable_video()->mutable_drawing();
        drawing->set_scale_behavior(c.scale);
        drawing->set_is_blurred(c.blurred);
        drawing->set_native_rotation(c.rotation);
        if (c.ownTransition) {
            action.mutable_media()->mutable_transition()->mutable_effect()->set_name("Wipe");
        }
        ASSERT_EQ(rig.Fire(action), kOperationExecuting);
        const auto events = rig.host->Analytics(kx::analytics::Event::kTriggerMediaVideo);
        ASSERT_FALSE(events.empty());
        const auto& visual = events.back().trigger_media_video().visual_media();
        EXPECT_EQ(visual.scale_mode(), c.mode);
        EXPECT_EQ(visual.native_rotation(), c.nativeRotation);
        EXPECT_EQ(visual.transition().name(), c.transition);
        EXPECT_EQ(visual.transition().is_default(), !c.ownTransition);
    }
}

// A live video from an AirCast device records its AirCast event before the media's own: the
// device's, or that of the workspace's video input the media shows (an alternate AirCast audio
// source gives the audio event); other devices record none.
TEST(MediaActionHandlerTest, AirCastMediaFillEvents) {
    HandlerRig rig;
    {
        std::vector<kx::data::VideoInput> inputs(3);
        inputs[1].mutable_video_input_device()->set_type(
            kx::data::Media::VideoDevice::TYPE_AIRCAST);
        inputs[1].mutable_video_input_device()->mutable_aircast()->set_password_enabled(false);
        inputs[2].mutable_video_device()->set_type(kx::data::Media::VideoDevice::TYPE_AIRCAST);
        inputs[2].mutable_video_device()->mutable_aircast()->set_password_enabled(true);
        zel_data::GetWorkspaceStore().VideoInputs().Set(inputs);
    }
    using E = kx::analytics::Event;
    const struct {
        const char* name;
        bool ownAirCast;
        int32_t index;
        int32_t fillCase;  // 0: none
        bool password;
    } cases[] = {
        {"own device", true, 0, E::kTriggerMediaAircastVideo, true},
        {"input 1 is AirCast", false, 1, E::kTriggerMediaAircastVideo, false},
        {"input 2 has AirCast audio", false, 2, E::kTriggerMediaAircastAudio, true},
        {"input 0 is not AirCast", false, 0, 0, false},
        {"no such input", false, 7, 0, false},
    };
    uint8_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(rig.host->mutex);
            rig.host->analytics.clear();
        }
        Action action = MakeTyped(Action::ACTION_TYPE_MEDIA, id++);
        action.mutable_media()->set_layer_type(Action::LAYER_TYPE_INPUT);
        auto* live = action.mutable_media()->mutable_element()->mutable_live_video();
        live->mutable_live_video()->set_live_video_index(c.index);
        if (c.ownAirCast) {
            auto* device = live->mutable_live_video()->mutable_video_device();
            device->set_type(kx::data::Media::VideoDevice::TYPE_AIRCAST);
            device->mutable_aircast()->set_password_enabled(true);
        }
        ASSERT_EQ(rig.Fire(action), kOperationExecuting);
        std::vector<kx::analytics::Event> events;
        {
            std::lock_guard<std::mutex> lock(rig.host->mutex);
            events = rig.host->analytics;
        }
        std::vector<int32_t> recorded;
        for (const auto& event : events) {
            recorded.push_back(static_cast<int32_t>(event.Interaction_case()));
        }
        if (c.fillCase == 0) {
            EXPECT_EQ(recorded, (std::vector<int32_t>{E::kTriggerMediaVideoInput}));
            continue;
        }
        ASSERT_EQ(recorded, (std::vector<int32_t>{c.fillCase, E::kTriggerMediaVideoInput}));
        const auto& fill = events[0];
        EXPECT_EQ(c.fillCase == E::kTriggerMediaAircastVideo
                      ? fill.trigger_media_aircast_video().password_enabled()
                      : fill.trigger_media_aircast_audio().password_enabled(),
                  c.password);
    }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The per-element events of a slide: a scrolling element at rate 0.2 is SLOW, an element's two
// file feeds and one RSS feed are three events in link order; none when analytics are ignored.
TEST(SlideActionHandlerTest, ElementAnalytics) {
    HandlerRig rig;
    Action action = SlideAction(1);
    auto* base = action.mutable_slide()->mutable_presentation()->mutable_base_slide();
    auto* scrolling = base->add_elements();
    scrolling->mutable_text_scroller()->set_should_scroll(true);
    scrolling->mutable_text_scroller()->set_scroll_rate(0.2);
    auto* feeds = base->add_elements();
    feeds->add_data_links()->mutable_file_feed();
    feeds->add_data_links()->mutable_rss_feed()->set_text_delimiter("|");
    feeds->add_data_links()->mutable_file_feed();
    kx::data::TriggerOptions quiet;
    quiet.set_ignore_analytics(true);
    EXPECT_EQ(rig.Fire(action, &quiet), kOperationExecuting);
    EXPECT_TRUE(rig.host->analytics.empty());
    EXPECT_EQ(rig.Fire(action), kOperationExecuting);
    std::vector<int32_t> cases;
    for (const auto& event : rig.host->analytics) {
        cases.push_back(static_cast<int32_t>(event.Interaction_case()));
    }
    using E = kx::analytics::Event;
    EXPECT_EQ(cases, (std::vector<int32_t>{
                         E::kTriggerCueSlideScrollingTextElement,
                         E::kTriggerCueSlideFileFeedElement, E::kTriggerCueSlideRssFeedElement,
                         E::kTriggerCueSlideFileFeedElement, E::kTriggerCueSlide}));
    EXPECT_EQ(rig.host->analytics[0].trigger_cue_slide_scrolling_text_element().speed(), 2);
    EXPECT_EQ(rig.host->analytics[0].trigger_cue_slide_scrolling_text_element().destination_layer(),
              2);
    EXPECT_TRUE(rig.host->analytics[2].trigger_cue_slide_rss_feed_element().is_delimiter_enabled());
}

// The slide's own event counts background effects and the four text fills; an element filled
// with an AirCast live video records its AirCast event.
TEST(SlideActionHandlerTest, FillAnalytics) {
    HandlerRig rig;
    Action action = SlideAction(1);
    auto* base = action.mutable_slide()->mutable_presentation()->mutable_base_slide();
    base->add_elements()
        ->mutable_element()
        ->mutable_fill()
        ->mutable_backgroundeffect()
        ->mutable_backgroundblur();
    base->add_elements()
        ->mutable_element()
        ->mutable_fill()
        ->mutable_backgroundeffect()
        ->mutable_backgroundinvert();
    base->add_elements()->mutable_element()->mutable_fill()->mutable_backgroundeffect();  // none
    auto text = [&]() {
        return base->add_elements()->mutable_element()->mutable_text()->mutable_attributes();
    };
    text()->mutable_media_fill();
    text()->mutable_cut_out_fill();
    text()->mutable_cut_out_fill();
    text()->mutable_background_effect()->mutable_backgroundinvert();
    auto* live = base->add_elements()
                     ->mutable_element()
                     ->mutable_fill()
                     ->mutable_media()
                     ->mutable_live_video()
                     ->mutable_live_video()
                     ->mutable_video_device();
    live->set_type(kx::data::Media::VideoDevice::TYPE_AIRCAST);
    live->mutable_aircast()->set_password_enabled(true);
    EXPECT_EQ(rig.Fire(action), kOperationExecuting);
    const auto slides = rig.host->Analytics(kx::analytics::Event::kTriggerCueSlide);
    ASSERT_EQ(slides.size(), 1u);
    const auto& slide = slides[0].trigger_cue_slide();
    EXPECT_EQ(slide.object_count(), 8);
    EXPECT_EQ(slide.background_fx_object_count(), 2);
    EXPECT_EQ(slide.media_text_fill_object_count(), 1);
    EXPECT_EQ(slide.cut_out_text_fill_object_count(), 2);
    EXPECT_EQ(slide.background_blur_text_fill_object_count(), 0);
    EXPECT_EQ(slide.background_invert_text_fill_object_count(), 1);
    EXPECT_TRUE(slide.has_text_fx());
    const auto aircast = rig.host->Analytics(kx::analytics::Event::kTriggerMediaAircastVideo);
    ASSERT_EQ(aircast.size(), 1u);
    EXPECT_TRUE(aircast[0].trigger_media_aircast_video().password_enabled());

    // A plain slide has no text effects.
    EXPECT_EQ(rig.Fire(SlideAction(2)), kOperationExecuting);
    const auto plain = rig.host->Analytics(kx::analytics::Event::kTriggerCueSlide);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_FALSE(plain[1].trigger_cue_slide().has_text_fx());
    EXPECT_EQ(plain[1].trigger_cue_slide().background_fx_object_count(), 0);
}

}  // namespace
}  // namespace zel
