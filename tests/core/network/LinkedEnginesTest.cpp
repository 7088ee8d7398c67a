// Linked machines: two trigger engines in one process, each with its own link controller, joined
// by a wire that carries link messages in order on a delivery thread of its own, as the hub does.
// Engine time and the loops' timers follow manual clocks. Also the controller's forwarding rules
// and its clock values on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "LinkedMachines.h"
#include "base/runtime/WorkspaceStore.h"
#include "macros.pb.h"
#include "messages.pb.h"
#include "playlist.pb.h"
#include "propDocument.pb.h"
#include "timers.pb.h"
#include "zelApi.pb.h"
#include "zelCore.pb.h"

namespace zel::testing {
namespace {

using triggering::NetworkTriggerController;

constexpr int32_t kMessage = 8;

class LinkedEnginesTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel_data::GetWorkspaceStore().ResetForTesting();
        // The member's host resolves [2, 5] to a media cue of its own library.
        b_.hostAnswer->mutable_cue()->CopyFrom(ImageCue());
    }
    void TearDown() override { zel_data::GetWorkspaceStore().ResetForTesting(); }

    // Both engines move on by `seconds` of engine time, tick, and let the wire deliver.
    void Step(double seconds = 0.016) {
        for (int i = 0; i < 3; ++i) {
            wire_.Flush();
            a_.rig.Settle();
            b_.rig.Settle();
        }
        a_.rig.Tick(seconds);
        b_.rig.Tick(seconds);
        wire_.Flush();
        a_.rig.Settle();
        b_.rig.Settle();
        wire_.Flush();
    }

    // The link id of the last two-step message on the wire.
    uint64_t LastTwoStepLinkId() {
        uint64_t linkId = 0;
        for (const auto& message : wire_.Sent()) {
            if (message.action().has_two_step_trigger()) {
                linkId = message.action().two_step_trigger().id();
            }
        }
        return linkId;
    }

    Machine a_;
    Machine b_;
    Wire wire_{{&a_, &b_}};
};

TEST_F(LinkedEnginesTest, CueFiredOnOneMachinePrerollsAndActivatesOnBothAtOneRenderTime) {
    const double start = a_.Now();
    a_.link->SetClockSync(20'000'000, start, 1'000);
    b_.link->SetClockSync(35'000'000, start, 1'000);

    const uint64_t handle = FireCue(a_, ImageCue(), PathOptions({2, 5}));
    Step(0.0);
    // The member asked its host for the media at [2, 5], prerolled it and reported.
    ASSERT_EQ(*b_.hostRequests, std::vector<int32_t>{NetworkTriggerController::kMedia});
    EXPECT_EQ(b_.link->IncomingCount(), 1u);
    // The originator waits for the slower of the two latencies plus the margin.
    auto op = a_.Find(handle);
    ASSERT_TRUE(op);
    EXPECT_NEAR(op->trigger_time, start + 0.035 + 0.010, 1e-9);
    EXPECT_EQ(a_.rig.State(handle), kTriggerReady);

    a_.rig.Activate(handle);
    for (int i = 0; i < 10 && a_.rig.State(handle) == kTriggerReady; ++i) {
        Step();
    }
    Step();
    EXPECT_EQ(a_.rig.State(handle), kTriggerActive);
    // The activation carried the originator's trigger time on the group clock; the member drew
    // at that same engine time.
    kx::data::NetworkAPI activation;
    for (const auto& message : wire_.Sent()) {
        if (message.action().has_two_step_trigger() &&
            message.action().two_step_trigger().operation() == 1) {
            activation = message;
        }
    }
    EXPECT_EQ(activation.action().two_step_trigger().render_time(),
              NetworkTriggerController::SecondsToNs(op->trigger_time) + 1'000);
    const auto times = b_.TimedLocks();
    ASSERT_EQ(times.size(), 1u);
    EXPECT_NEAR(times[0], op->trigger_time, 1e-6);
    EXPECT_EQ(b_.link->IncomingCount(), 0u);
    EXPECT_EQ(a_.link->PendingCount(), 0u);
}

TEST_F(LinkedEnginesTest, SilentOrUnlinkedMembersCostTheOriginatorOneSecond) {
    struct Case {
        const char* name;
        bool cutWire;
        bool memberLinked;
    };
    for (const Case c :
         {Case{"link dropped", true, true}, Case{"member not linked", false, false}}) {
        SCOPED_TRACE(c.name);
        wire_.Cut(c.cutWire);
        b_.link->SetLinkEnabled(c.memberLinked);
        b_.hostRequests->clear();
        const uint64_t handle = FireCue(a_, ImageCue(), PathOptions({2, 5}));
        Step(0.0);
        EXPECT_TRUE(b_.hostRequests->empty());  // the member heard nothing
        EXPECT_EQ(a_.rig.State(handle), kTriggerPrerolling);
        Step(0.5);
        EXPECT_EQ(a_.rig.State(handle), kTriggerPrerolling);
        Step(0.6);  // the one-second time-out set trigger time 0: ready
        EXPECT_EQ(a_.rig.State(handle), kTriggerReady);
        EXPECT_DOUBLE_EQ(a_.Find(handle)->trigger_time, 0.0);
        a_.rig.Activate(handle);
        Step();
        EXPECT_EQ(a_.rig.State(handle), kTriggerActive);
    }
    // Restored: the next cue goes through both machines again.
    wire_.Cut(false);
    b_.link->SetLinkEnabled(true);
    b_.hostRequests->clear();
    const uint64_t handle = FireCue(a_, ImageCue(), PathOptions({2, 5}));
    Step(0.0);
    EXPECT_EQ(b_.hostRequests->size(), 1u);
    EXPECT_EQ(a_.rig.State(handle), kTriggerReady);
}

// Every member's report sets the start again from that member's latency (or "at once" when it
// failed), whatever came before it; only an absurd latency is held to the time-out.
TEST_F(LinkedEnginesTest, EachReportSetsTheStartAgainFromItsOwnLatency) {
    wire_.Cut(true);  // the reports are injected by hand
    const double start = 1000.0;
    a_.link->SetClockSync(20'000'000, start, 0);
    const uint64_t handle = FireCue(a_, ImageCue(), PathOptions({2, 5}));
    Step(0.0);
    const uint64_t linkId = LastTwoStepLinkId();
    ASSERT_NE(linkId, 0u);
    auto report = [&](uint64_t latency, bool failed) {
        kx::data::NetworkAPI_Action action;
        action.mutable_preroll_complete()->set_id(linkId);
        action.mutable_preroll_complete()->set_latency(latency);
        action.mutable_preroll_complete()->set_failed(failed);
        EXPECT_FALSE(a_.link->LinkMessageReceived(action));
        a_.rig.Settle();
        return a_.Find(handle)->trigger_time;
    };
    struct Report {
        uint64_t latency;
        bool failed;
        double triggerTime;
    };
    const Report reports[] = {
        {35'000'000, false, 1000.045},  // the member is slower than this machine
        {5'000'000, false, 1000.030},   // a later, faster member: this machine's own latency
        {50'000'000, false, 1000.060},
        {0, true, 0.0},                 // one member cannot show it: start at once
        {35'000'000, false, 1000.045},  // a success after a failure starts from its latency
        {~uint64_t{0} / 2, false, 1001.010},  // absurd: held to the time-out
    };
    for (const Report& r : reports) {
        SCOPED_TRACE(r.latency);
        EXPECT_NEAR(report(r.latency, r.failed), r.triggerTime, 1e-9);
    }
    EXPECT_EQ(a_.rig.State(handle), kTriggerReady);
}

TEST_F(LinkedEnginesTest, ActivationRemovesTheTimeOutOfOneStepMessages) {
    kx::data::Cue cue;
    cue.set_name("clear all");
    auto* clear = cue.add_actions();
    *clear = MakeAction(kLinkClear, "clear");
    TestHandlerScript stays;
    stays.resources.emplace_back();  // one resource on layer 1: the operation stays on air
    a_.rig.Script(kLinkClear, stays);
    const uint64_t handle = FireCue(a_, cue, PathOptions({}));
    Step(0.0);
    a_.rig.Activate(handle);
    Step();
    ASSERT_EQ(a_.rig.State(handle), kTriggerActive);
    const double executedAt = a_.Find(handle)->trigger_time;
    ASSERT_NE(executedAt, 0.0);
    Step(1.5);  // long past the one-second time-out armed at preroll
    auto op = a_.Find(handle);
    ASSERT_TRUE(op);
    EXPECT_DOUBLE_EQ(op->trigger_time, executedAt);
    // The clear reached the member as layer "unknown": everything.
    bool sentClear = false;
    for (const auto& message : wire_.Sent()) {
        sentClear =
            sentClear || (message.action().has_clear() && message.action().clear().layer() == 0);
    }
    EXPECT_TRUE(sentClear);
}

// A member that shuts down while it holds prerolled operations of a linked request cancels them;
// each cancellation comes back into the link controller (on the same thread, while its shutdown
// runs) and reports the request as failed to the originator exactly once.
TEST_F(LinkedEnginesTest, ShutdownCancelsLinkedOperationsAndReportsThemFailed) {
    const uint64_t handle = FireCue(a_, ImageCue(), PathOptions({2, 5}));
    Step(0.0);
    ASSERT_EQ(b_.link->IncomingCount(), 1u);
    const uint64_t linkId = LastTwoStepLinkId();
    auto failures = [&] {
        int count = 0;
        for (const auto& message : wire_.Sent()) {
            count += message.action().has_preroll_complete() &&
                     message.action().preroll_complete().id() == linkId &&
                     message.action().preroll_complete().failed();
        }
        return count;
    };
    ASSERT_EQ(failures(), 0);

    b_.rig.loop->WaitEvent([&] { b_.link->Shutdown(); });
    wire_.Flush();
    EXPECT_EQ(b_.link->IncomingCount(), 0u);
    EXPECT_EQ(failures(), 1);
    EXPECT_EQ(a_.rig.State(handle), kTriggerReady);  // the originator is not held up by it
}

// A peer's clear names what it cleared the way its trigger named it: a message by its one
// component, a prop in a collection by its collection path (the forwarder sends both the name and
// the path, and the trigger was run by the path). Either way the item on screen goes.
TEST_F(LinkedEnginesTest, ReceivedItemKeepsItsPathSoALaterClearFindsIt) {
    auto& store = zel_data::GetWorkspaceStore();
    kx::data::MessageDocument messages;
    auto* doors = messages.add_messages();
    doors->set_title("Doors");
    doors->mutable_uuid()->set_string(NewUUIDString());
    store.MessagesDocument().Set(messages);
    kx::data::PropDocument props;
    for (const char* name : {"Logo", "Lower third"}) {
        auto* prop = props.add_cues();
        prop->set_name(name);
        prop->mutable_uuid()->set_string(NewUUIDString());
        prop->add_actions()->set_type(kx::data::Action::ACTION_TYPE_PROP);
    }
    props.add_prop_collections()->add_items()->mutable_prop_cue_uuid()->CopyFrom(
        props.cues(1).uuid());
    store.PropsDocument().Set(props);

    struct Case {
        const char* what;
        int32_t actionType;
        int32_t layer;
        kx::data::NetworkAPI_Action show;
        kx::data::NetworkAPI_Action clear;
        int pathLength;
    };
    std::vector<Case> cases;
    {
        Case c{"message by name", kMessage, 6, {}, {}, 1};
        c.show.mutable_message_()->mutable_trigger()->mutable_identifier()->set_name("Doors");
        c.clear.mutable_message_()->mutable_clear()->mutable_identifier()->set_name("Doors");
        cases.push_back(c);
    }
    {
        Case c{"prop in a collection", kx::data::Action::ACTION_TYPE_PROP, 5, {}, {}, 2};
        auto* trigger = c.show.mutable_prop()->mutable_trigger();
        trigger->mutable_identifier()->set_name("Lower third");
        trigger->add_index_path_components()->set_index(0);
        trigger->add_index_path_components()->set_index(0);
        auto* clear = c.clear.mutable_prop()->mutable_clear();
        clear->mutable_identifier()->set_name("Lower third");
        clear->add_index_path_components()->set_index(0);
        clear->add_index_path_components()->set_index(0);
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestHandlerScript onLayer;
        onLayer.resources.emplace_back();
        onLayer.resources.back().layer = c.layer;
        b_.rig.Script(c.actionType, onLayer);
        auto onScreen = [&](int* pathLength) {
            int count = 0;
            b_.rig.Run([&](TriggerEngine& e) {
                e.Slots().ForEachActive(c.layer, [&](const auto&, const auto& resource) {
                    ++count;
                    const auto* options =
                        e.Services().GetOperationOptions(resource->GetInfo().context.triggerHandle);
                    if (pathLength != nullptr) {
                        *pathLength =
                            options ? options->network_identifier().identifiers_size() : -1;
                    }
                    return true;
                });
            });
            return count;
        };

        EXPECT_FALSE(b_.link->LinkMessageReceived(c.show));
        Step();
        Step();
        int pathLength = -1;
        ASSERT_EQ(onScreen(&pathLength), 1);
        EXPECT_EQ(pathLength, c.pathLength);  // replaced, not doubled

        EXPECT_FALSE(b_.link->LinkMessageReceived(c.clear));
        Step();
        EXPECT_EQ(onScreen(nullptr), 0);
    }
}

TEST_F(LinkedEnginesTest, HostAnswerBecomesTheCueItsPlaylistHolds) {
    // The host answers with nothing of its own; the audio playlist of the store names the cue.
    b_.hostAnswer->Clear();
    kx::data::Playlist audio;
    auto* tunes = audio.mutable_items()->add_items();
    tunes->set_name("Organ prelude");
    *tunes->mutable_cue() = ImageCue();
    zel_data::GetWorkspaceStore().AudioPlaylist().Set(audio);
    auto onAir = [&] {
        int count = 0;
        b_.rig.Run([&](TriggerEngine& e) {
            e.Slots().ForEachActive(1, [&](const auto&, const auto&) {
                ++count;
                return true;
            });
        });
        return count;
    };
    struct Case {
        const char* name;
        std::vector<int> components;  // indexes down the playlist
        int added;
    };
    // Components past a playlist of items name nothing more: the item is still the cue.
    for (const Case& c : {Case{"not in the playlist", {4}, 0}, Case{"first item", {0}, 1},
                          Case{"first item with components after it", {0, 3}, 1}}) {
        SCOPED_TRACE(c.name);
        const int before = onAir();
        kx::data::NetworkAPI_Action play;
        for (const int component : c.components) {
            play.mutable_trigger()->mutable_audio()->add_index_path_components()->set_index(
                component);
        }
        EXPECT_FALSE(b_.link->LinkMessageReceived(play));
        Step();
        Step();
        EXPECT_EQ(onAir() - before, c.added);
    }
    EXPECT_EQ(b_.hostRequests->size(), 3u);
}

TEST_F(LinkedEnginesTest, ActivationTimeFromAPeerIsBoundedByOurClock) {
    const uint64_t handle = FireCue(a_, ImageCue(), PathOptions({2, 5}));
    Step(0.0);
    ASSERT_EQ(b_.link->IncomingCount(), 1u);
    const uint64_t linkId = LastTwoStepLinkId();
    kx::data::NetworkAPI_Action far;
    far.mutable_two_step_trigger()->set_id(linkId);
    far.mutable_two_step_trigger()->set_operation(
        kx::data::NetworkAPI_Action_API_TwoStepTrigger::OPERATION_ACTIVATE);
    far.mutable_two_step_trigger()->set_render_time(~uint64_t{0} - 5);  // ages away
    EXPECT_FALSE(b_.link->LinkMessageReceived(far));
    const size_t locks = b_.rig.render->LockTimes().size();
    Step();
    Step();
    // Shown now (a render lock for "now", 0), not held until then.
    EXPECT_GT(b_.rig.render->LockTimes().size(), locks);
    EXPECT_TRUE(b_.TimedLocks().empty());
    EXPECT_EQ(b_.link->IncomingCount(), 0u);
    (void)handle;
}

// Every kind of received action that is carried out here: what reaches this machine's engine
// (the action its handler is built for) or its host (the request type), or the store.
TEST_F(LinkedEnginesTest, ReceivedActionsOfEveryKindReachTheEngineOrTheHost) {
    using Api = kx::data::NetworkAPI_Action;
    using Clear = kx::data::NetworkAPI_Action_API_Clear;
    auto& store = zel_data::GetWorkspaceStore();
    kx::data::TimersDocument timers;
    auto* walkIn = timers.add_timers();
    walkIn->set_name("Walk-in");
    walkIn->mutable_uuid()->set_string(NewUUIDString());
    walkIn->mutable_configuration()->mutable_countdown()->set_duration(300);
    store.TimersDocument().Set(timers);
    kx::data::PropDocument props;
    for (const char* name : {"Logo", "Lower third"}) {
        auto* prop = props.add_cues();
        prop->set_name(name);
        prop->mutable_uuid()->set_string(NewUUIDString());
        prop->add_actions()->set_type(kx::data::Action::ACTION_TYPE_PROP);
    }
    props.add_cues()->set_name("Empty");  // no action: never triggered
    auto* collection = props.add_prop_collections();
    collection->add_items()->mutable_prop_cue_uuid()->CopyFrom(props.cues(1).uuid());
    store.PropsDocument().Set(props);
    kx::data::MacrosDocument macros;
    auto* reset = macros.add_macros();
    reset->set_name("Reset room");
    reset->mutable_uuid()->set_string(NewUUIDString());
    // A collection whose first item names a macro that was deleted: the item still holds its
    // place, so "Reset room" stays item 1.
    auto* room = macros.add_macro_collections();
    room->set_name("Room");
    room->add_items()->mutable_macro_id()->set_string(NewUUIDString());
    *room->add_items()->mutable_macro_id() = reset->uuid();
    store.MacrosDocument().Set(macros);

    // The engine builds each local item with its handler: the created actions are caught here.
    std::vector<kx::data::Action> built;
    std::mutex builtMutex;
    for (const int32_t type : {3, 5, 6, 23}) {
        HandlerHooks hooks;
        hooks.create = [&](ActionCreateContext* c) {
            if (c->action != nullptr) {
                std::lock_guard lock(builtMutex);
                built.push_back(*c->action);
            }
            return true;
        };
        b_.rig.Hooks(type, hooks);
    }

    struct Case {
        const char* what;
        Api action;
        std::function<void(const kx::data::Action&)> check;  // null: no local action
        int hostType = -1;                                   // the request type asked, if any
    };
    std::vector<Case> cases;
    auto clearCase = [&](const char* what, std::optional<Clear::Layer> layer, int target,
                         int destination) {
        Api a;
        auto* clear = a.mutable_clear();
        if (layer) {
            clear->set_layer(*layer);
        }
        cases.push_back({what, a, [target, destination](const kx::data::Action& got) {
                             EXPECT_EQ(got.type(), kx::data::Action::ACTION_TYPE_CLEAR);
                             EXPECT_EQ(static_cast<int>(got.clear().target_layer()), target);
                             EXPECT_EQ(static_cast<int>(got.clear().content_destination()),
                                       destination);
                         }});
    };
    clearCase("clear messages", Clear::LAYER_MESSAGE, 7, 0);
    clearCase("clear media", Clear::LAYER_MEDIA, 2, 0);
    clearCase("clear announcements", Clear::LAYER_ANNOUNCEMENT, 0, 1);
    clearCase("clear without a layer", std::nullopt, 0, 0);
    {
        Api a;
        a.mutable_clear()->mutable_group_identifier()->set_name("Everything");
        cases.push_back({"clear group", a, nullptr, 2});
    }
    {
        Api a;
        a.mutable_timer()->mutable_reset()->mutable_identifier()->set_name("Walk-in");
        cases.push_back(
            {"timer reset", a, [&](const kx::data::Action& got) {
                 EXPECT_EQ(got.type(), kx::data::Action::ACTION_TYPE_TIMER);
                 EXPECT_EQ(got.timer().timer_identification().parameter_name(), "Walk-in");
                 EXPECT_EQ(got.timer().action_type(),
                           kx::data::Action_TimerType::ACTION_STOP_AND_RESET);
                 EXPECT_EQ(got.timer().timer_configuration().countdown().duration(), 300);
             }});
    }
    {
        Api a;
        a.mutable_timer()->mutable_start()->mutable_identifier()->set_index(0);
        cases.push_back({"timer start by position", a, [](const kx::data::Action& got) {
                             EXPECT_EQ(got.timer().action_type(),
                                       kx::data::Action_TimerType::ACTION_START);
                         }});
    }
    {
        Api a;
        a.mutable_prop()->mutable_trigger()->mutable_identifier()->set_name("Logo");
        cases.push_back({"prop by name", a, [](const kx::data::Action& got) {
                             EXPECT_EQ(got.type(), kx::data::Action::ACTION_TYPE_PROP);
                             EXPECT_EQ(got.prop().identification().parameter_name(), "Logo");
                             EXPECT_TRUE(got.prop().trigger().auto_clear_enabled());
                         }});
    }
    {
        Api a;
        auto* trigger = a.mutable_prop()->mutable_trigger();
        trigger->add_index_path_components()->set_index(0);
        trigger->add_index_path_components()->set_index(0);
        cases.push_back({"prop by collection path", a, [](const kx::data::Action& got) {
                             EXPECT_EQ(got.prop().identification().parameter_name(), "Lower third");
                         }});
    }
    {
        Api a;
        a.mutable_prop()->mutable_trigger()->mutable_identifier()->set_name("Empty");
        cases.push_back({"prop without actions", a, nullptr});
    }
    {
        Api a;
        a.mutable_macro()->mutable_identifier()->set_name("Reset room");
        cases.push_back({"macro", a, [](const kx::data::Action& got) {
                             EXPECT_EQ(got.type(), kx::data::Action::ACTION_TYPE_MACRO);
                             EXPECT_EQ(got.macro().identification().parameter_name(), "Reset room");
                         }});
    }
    for (const int item : {1, 0}) {
        Api a;
        a.mutable_macro()->mutable_identifier()->set_name("Room");
        a.mutable_macro()->add_index_path_components()->set_index(0);
        a.mutable_macro()->add_index_path_components()->set_index(item);
        if (item == 1) {
            cases.push_back(
                {"macro by its item after a deleted one", a, [](const kx::data::Action& got) {
                     EXPECT_EQ(got.macro().identification().parameter_name(), "Reset room");
                 }});
        } else {
            cases.push_back({"collection item of a deleted macro", a, nullptr});
        }
    }
    {
        Api a;
        a.mutable_macro()->mutable_identifier()->set_name("Nobody");
        cases.push_back({"unknown macro", a, nullptr});
    }
    {
        Api a;
        a.mutable_look()->mutable_identifier()->set_name("Worship");
        cases.push_back({"look", a, nullptr, 0});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(builtMutex);
            built.clear();
        }
        b_.hostRequests->clear();
        EXPECT_FALSE(b_.link->LinkMessageReceived(c.action));
        Step();
        Step();
        std::lock_guard lock(builtMutex);
        if (c.check) {
            ASSERT_EQ(built.size(), 1u);
            c.check(built[0]);
        } else {
            EXPECT_TRUE(built.empty());
        }
        if (c.hostType >= 0) {
            EXPECT_EQ(*b_.hostRequests, (std::vector<int32_t>{c.hostType}));
        } else {
            EXPECT_TRUE(b_.hostRequests->empty());
        }
    }

    // A timer configuration changes the stored timer and starts nothing.
    Api configure;
    auto* change = configure.mutable_timer()->mutable_configure();
    change->mutable_identifier()->set_name("Walk-in");
    change->mutable_configuration()->mutable_countdown()->set_duration(90);
    {
        std::lock_guard lock(builtMutex);
        built.clear();
    }
    EXPECT_FALSE(b_.link->LinkMessageReceived(configure));
    Step();
    EXPECT_EQ(store.TimersDocument().Snapshot().timers(0).configuration().countdown().duration(),
              90);
    std::lock_guard lock(builtMutex);
    EXPECT_TRUE(built.empty());
}

// Three machines: C's host is slow to resolve the media, so A activates on B's report while C is
// still setting up. C keeps that activation and puts the cue on air at the group's render time
// once its own operation exists, on every one of a hundred cues.
TEST(LinkedThreeMachines, AMemberStillSettingUpKeepsTheActivation) {
    zel_data::GetWorkspaceStore().ResetForTesting();
    Machine a, b, c;
    Wire wire({&a, &b, &c});
    b.hostAnswer->mutable_cue()->CopyFrom(ImageCue());
    c.hostAnswer->mutable_cue()->CopyFrom(ImageCue());
    std::vector<Machine*> all{&a, &b, &c};
    auto step = [&](double seconds) {
        for (int i = 0; i < 3; ++i) {
            wire.Flush();
            for (auto* m : all) {
                m->rig.Settle();
            }
        }
        for (auto* m : all) {
            m->rig.Tick(seconds);
        }
        wire.Flush();
        for (auto* m : all) {
            m->rig.Settle();
        }
        wire.Flush();
    };
    constexpr int kCues = 100;
    for (int cue = 0; cue < kCues; ++cue) {
        SCOPED_TRACE(cue);
        c.held->Hold();
        const double start = a.Now();
        for (auto* m : all) {
            m->link->SetClockSync(20'000'000, start, 1'000);
        }
        const size_t locksBefore = c.TimedLocks().size();
        const uint64_t handle = FireCue(a, ImageCue(), PathOptions({2, 5}));
        step(0.0);
        a.rig.Activate(handle);
        for (int i = 0; i < 10 && a.rig.State(handle) != kTriggerActive; ++i) {
            step(0.016);
        }
        ASSERT_EQ(a.rig.State(handle), kTriggerActive);
        // A activated the group while C still waited for its host: nothing on C yet.
        EXPECT_EQ(c.TimedLocks().size(), locksBefore);
        c.held->Release();
        for (int i = 0; i < 4; ++i) {
            step(0.016);
        }
        // C drew the cue at the originator's trigger time, not "now" and not never.
        const auto times = c.TimedLocks();
        ASSERT_EQ(times.size(), locksBefore + 1);
        auto op = a.Find(handle);
        ASSERT_TRUE(op);
        EXPECT_NEAR(times.back(), op->trigger_time, 1e-6);
        EXPECT_EQ(c.link->IncomingCount(), 0u);
    }
    zel_data::GetWorkspaceStore().ResetForTesting();
}

TEST(LinkController, ClockSyncIsReadAsOneSet) {
    auto link = std::make_shared<NetworkTriggerController>();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000 && !stop.load(); ++i) {
            const uint64_t v = static_cast<uint64_t>(i % 2 + 1);
            link->SetClockSync(v, static_cast<double>(v) * 1e-9, v);
        }
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        const auto c = link->GetClockSync();
        torn += (c.latencyNs != c.syncTimeNs || c.syncTimeNs != c.clockOffsetNs) ? 1 : 0;
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(torn, 0);
    link->SetClockSync(0, 1.5, 7);
    const auto c = link->GetClockSync();
    EXPECT_EQ(c.syncTimeNs, 1'500'000'000u);
    EXPECT_EQ(c.latencyNs, 0u);
    EXPECT_EQ(c.clockOffsetNs, 7u);
    // Values from 2^63 on are converted, not saturated.
    link->SetClockSync(0, 9223372036.854775808 * 1.5, 0);
    EXPECT_GT(link->GetClockSync().syncTimeNs, uint64_t{1} << 63);
}

// The messages built for one forwarded trigger, with the link on.
struct Forwarded {
    bool result = false;
    std::vector<kx::data::NetworkAPI> sent;
    size_t pending = 0;
};

Forwarded Forward(const kx::data::Action& action, const kx::data::TriggerOptions& options,
                  bool linked = true) {
    auto link = std::make_shared<NetworkTriggerController>();
    Forwarded out;
    link->SetLinkSink([&](const kx::data::NetworkAPI& m) { out.sent.push_back(m); });
    link->SetLinkEnabled(linked);
    out.result = link->ForwardTrigger(7, action, options);
    out.pending = link->PendingCount();
    link->ActivatePending(7, 12.5);
    return out;
}

TEST(LinkController, ForwardingBuildsTheGroupMessages) {
    kx::data::TriggerOptions path25;
    path25.mutable_network_identifier()->add_identifiers()->set_index(2);
    path25.mutable_network_identifier()->add_identifiers()->set_index(5);

    auto image = MakeAction(kLinkMedia);
    image.mutable_media()->mutable_element()->mutable_image();
    auto f = Forward(image, path25);
    EXPECT_TRUE(f.result);
    ASSERT_EQ(f.sent.size(), 2u);  // the preroll request now, the activation at execution
    const auto& request = f.sent[0].action().two_step_trigger();
    EXPECT_EQ(request.id(), 1u);
    EXPECT_EQ(request.operation(), 0);
    ASSERT_EQ(request.media().index_path_components_size(), 2);
    EXPECT_EQ(request.media().index_path_components(1).index(), 5);
    EXPECT_EQ(f.sent[1].action().two_step_trigger().operation(), 1);
    EXPECT_EQ(f.sent[1].action().two_step_trigger().render_time(), 12'500'000'000u);

    auto web = MakeAction(kLinkMedia);
    web.mutable_media()->mutable_element()->mutable_web_content();
    f = Forward(web, path25);
    EXPECT_FALSE(f.result);
    EXPECT_TRUE(f.sent.empty());

    auto resetAndStart = MakeAction(3);
    resetAndStart.mutable_timer()->set_action_type(
        kx::data::Action_TimerType::ACTION_RESET_AND_START);
    f = Forward(resetAndStart, path25);
    EXPECT_FALSE(f.result);
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_TRUE(f.sent[0].action().timer().has_reset());
    EXPECT_TRUE(f.sent[1].action().timer().has_start());

    struct ClearCase {
        int target;
        int destination;
        int layer;  // -1: not forwarded
    };
    for (const ClearCase c : {ClearCase{0, 0, 0}, ClearCase{0, 1, 4}, ClearCase{5, 1, -1},
                              ClearCase{6, 0, -1}, ClearCase{7, 0, 6}, ClearCase{8, 0, 7}}) {
        auto clear = MakeAction(kLinkClear);
        clear.mutable_clear()->set_target_layer(
            static_cast<kx::data::Action_ClearType::ClearTargetLayer>(c.target));
        clear.mutable_clear()->set_content_destination(
            static_cast<kx::data::Action_ContentDestination>(c.destination));
        f = Forward(clear, kx::data::TriggerOptions());
        SCOPED_TRACE(c.target);
        EXPECT_FALSE(f.result);
        if (c.layer < 0) {
            EXPECT_TRUE(f.sent.empty());
        } else {
            ASSERT_EQ(f.sent.size(), 1u);
            EXPECT_EQ(f.sent[0].action().clear().layer(), c.layer);
        }
    }

    // A library slide needs library, presentation and cue.
    auto slide = MakeAction(11);
    kx::data::TriggerOptions library;
    library.mutable_trigger_source()->mutable_library_location();
    library.mutable_network_identifier()->add_identifiers()->set_name("Sunday");
    library.mutable_network_identifier()->add_identifiers()->set_name("Welcome");
    EXPECT_TRUE(Forward(slide, library).sent.empty());

    // With the link off nothing is built and no link id is used.
    f = Forward(image, path25, false);
    EXPECT_FALSE(f.result);
    EXPECT_TRUE(f.sent.empty());
    EXPECT_EQ(f.pending, 0u);
}

TEST(LinkController, ClearsGoToTheGroupOnlyWhileLinked) {
    auto link = std::make_shared<NetworkTriggerController>();
    std::vector<kx::data::NetworkAPI> sent;
    link->SetLinkSink([&](const kx::data::NetworkAPI& m) { sent.push_back(m); });
    kx::data::NetworkIdentifier doors;
    doors.add_identifiers()->set_name("Doors");
    link->ForwardClear(6, doors);
    EXPECT_TRUE(sent.empty());
    link->SetLinkEnabled(true);
    link->ForwardClear(6, doors);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action().message_().clear().identifier().name(), "Doors");
    link->ForwardClear(3, doors);  // a layer the link has no clear for
    EXPECT_EQ(sent.size(), 1u);
}

TEST(LinkController, ReceivingWithoutARunningEngineNeverWaits) {
    auto link = std::make_shared<NetworkTriggerController>();
    link->SetLinkEnabled(true);
    kx::data::NetworkAPI_Action action;
    auto* path = action.mutable_trigger()->mutable_presentation()->mutable_playlist_index_path();
    path->add_index_path_components()->set_index(0);
    path->add_index_path_components()->set_index(3);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(link->LinkMessageReceived(action));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // Kinds that are not the link's go on to the other handlers.
    kx::data::NetworkAPI_Action status;
    status.mutable_status();
    EXPECT_TRUE(link->LinkMessageReceived(status));
}

}  // namespace
}  // namespace zel::testing
