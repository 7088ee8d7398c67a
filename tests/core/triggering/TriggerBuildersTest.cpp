// Building operations for clients, bin playlists and their paired operations, forwarding to linked
// machines, actions added while resolving, and the media that keeps playing when retriggered.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "action.pb.h"
#include "common/Uuid.h"
#include "core/triggering/ResourceFactory.h"
#include "core/triggering/resources/SimpleResources.h"
#include "cue.pb.h"
#include "effects.pb.h"
#include "graphicsData.pb.h"
#include "support/triggering/Shorthands.h"
#include "support/triggering/TriggerHarness.h"
#include "zelCore.pb.h"

namespace zel {
namespace {

using testing::EngineHarness;
using testing::FakeNetworkTrigger;
using testing::HandlerHooks;
using testing::MakeAction;
using testing::TestHandlerScript;
using Action = kx::data::Action;
using ClearType = kx::data::Action::ClearType;
using OperationPtr = std::shared_ptr<TriggerOperation>;

constexpr int32_t kAudioBin = Action::ACTION_TYPE_AUDIO_BIN_PLAYLIST;
constexpr int32_t kMediaBin = Action::ACTION_TYPE_MEDIA_BIN_PLAYLIST;
constexpr int32_t kUnhandled = Action::ACTION_TYPE_SOCIAL_MEDIA;
constexpr int32_t kRetriggerAlways = kx::data::Media::TransportProperties::RETRIGGER_SETTING_ALWAYS;
constexpr int32_t kRetriggerAutomatic =
    kx::data::Media::TransportProperties::RETRIGGER_SETTING_AUTOMATIC;

// Matches whole strings, not prefixes. The callers look for entries such as "cancel 1", which must
// not also count "cancel 12".
size_t CountOf(const std::vector<std::string>& list, const std::string& item) {
    return static_cast<size_t>(std::count(list.begin(), list.end(), item));
}

// The playlist text goes into the UUID field unchecked, so a case can pass "x" to get a playlist
// UUID that does not parse. The playlist name is the same in every action built here, so tests
// tell playlists apart by UUID alone.
Action BinPlaylist(int32_t type, const std::string& playlist) {
    Action action = MakeAction(type, "bin");
    action.mutable_playlist_item()->mutable_playlist_uuid()->set_string(playlist);
    action.mutable_playlist_item()->set_playlist_name("Walk-in");
    return action;
}

Action ClearOf(ClearType::ClearTargetLayer layer) {
    Action action = MakeAction(kClear, "clear");
    action.mutable_clear()->set_target_layer(layer);
    return action;
}

// What the host supplies for a bin playlist: a cue whose first action plays audio or video.
kx::data::Cue PlaylistCue(bool audio) {
    kx::data::Cue cue;
    cue.mutable_uuid()->set_string(NewUUIDString());
    auto* action = cue.add_actions();
    *action = MakeAction(kMedia, "item");
    // Calling mutable_audio() or mutable_video() is enough to mark that kind of element as
    // present, even though the result is dropped and no field is set. RecordPairedCues relies on
    // this presence to decide which transport to read. The retrigger setting is left untouched
    // here, so a value of "always" seen later was put in while the paired operation was built.
    if (audio) {
        action->mutable_media()->mutable_element()->mutable_audio();
    } else {
        action->mutable_media()->mutable_element()->mutable_video();
    }
    return cue;
}

// What the media handler of a paired operation saw of its cue.
struct SeenCue {
    // All three start at -1, which none of the expected settings use. The retrigger setting comes
    // from the cue's first action and the other two from its last, because a clear that travels
    // with the playlist is appended behind the media action.
    int32_t retrigger = -1;
    int32_t lastType = -1;
    int32_t lastClearTarget = -1;
};

// Installs a create hook for media actions that adds one entry to the list for each media step
// built from a cue. The hook holds its own reference to the list, so the list lives as long as the
// handler does. Returning true in both branches lets the step be created normally, so recording
// does not change the outcome.
void RecordPairedCues(EngineHarness& h, std::shared_ptr<std::vector<SeenCue>> seen) {
    HandlerHooks hooks;
    hooks.create = [seen](ActionCreateContext* context) {
        // A media action built on its own has no cue to look at; it passes through without leaving
        // an entry.
        if (!context->cue) {
            return true;
        }
        SeenCue entry;
        const auto& element = context->cue->actions(0).media().element();
        entry.retrigger = element.has_audio() ? element.audio().transport().retrigger()
                                              : element.video().transport().retrigger();
        // In a cue with a single action the last action is the media action itself, which has no
        // clear, so lastClearTarget stays -1. Reading the last index needs at least one action,
        // which holds because this hook only runs for a media action of that cue.
        const auto& last = context->cue->actions(context->cue->actions_size() - 1);
        entry.lastType = last.type();
        entry.lastClearTarget = last.has_clear() ? last.clear().target_layer() : -1;
        seen->push_back(entry);
        return true;
    };
    h.Hooks(kMedia, hooks);
}

// A cue with bin playlists becomes its own operation (without the clears that travel with the
// playlist) and one paired operation per playlist, built from the cue the host supplies.
TEST(PairedOperationTest, BinPlaylistsBecomePairedOperations) {
    const std::string playlist = NewUUIDString();
    // mainSteps is the number of actions left once the bin playlists and the clears that go with
    // them are taken out. In the first case four actions lose the playlist and the background
    // clear, which leaves 2: the timer and the action for which this test sets up no handler. A
    // slide clear is not taken out, so it counts as 1 and the paired media keeps the automatic
    // retrigger setting. asksHost is separate from hostAnswers because an unparsable UUID must
    // stop the request before it is made, while a host without a cue is still asked.
    const struct {
        const char* name;
        std::vector<Action> actions;
        bool hostAnswers;
        bool asksHost;
        bool audioCue;
        int32_t mainSteps;  // -1: no main operation
        bool paired;
        int32_t retrigger;
        int32_t lastClearTarget;  // -1: no clear appended
    } cases[] = {
        {"media playlist with a background clear",
         {MakeAction(kTimer), BinPlaylist(kMediaBin, playlist),
          ClearOf(ClearType::CLEAR_TARGET_LAYER_BACKGROUND), MakeAction(kUnhandled)},
         true,
         true,
         false,
         2,
         true,
         kRetriggerAlways,
         ClearType::CLEAR_TARGET_LAYER_BACKGROUND},
        {"audio playlist alone",
         {BinPlaylist(kAudioBin, playlist)},
         true,
         true,
         true,
         -1,
         true,
         kRetriggerAutomatic,
         -1},
        {"audio playlist with an audio clear",
         {ClearOf(ClearType::CLEAR_TARGET_LAYER_AUDIO), BinPlaylist(kAudioBin, playlist)},
         true,
         true,
         true,
         -1,
         true,
         kRetriggerAlways,
         ClearType::CLEAR_TARGET_LAYER_AUDIO},
        {"a slide clear stays with the cue",
         {ClearOf(ClearType::CLEAR_TARGET_LAYER_SLIDE), BinPlaylist(kMediaBin, playlist)},
         true,
         true,
         false,
         1,
         true,
         kRetriggerAutomatic,
         -1},
        {"playlist UUID that does not parse",
         {MakeAction(kTimer), BinPlaylist(kMediaBin, "x")},
         true,
         false,
         false,
         1,
         false,
         -1,
         -1},
        {"host supplies no cue",
         {BinPlaylist(kMediaBin, playlist)},
         false,
         true,
         false,
         -1,
         false,
         -1,
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case starts the host's transfer counts and recorded lines from
        // nothing, so the totals checked below belong to this case alone.
        EngineHarness h;
        h.Script(kTimer, TestHandlerScript());
        h.Script(kClear, TestHandlerScript());
        auto seen = std::make_shared<std::vector<SeenCue>>();
        RecordPairedCues(h, seen);
        if (c.hostAnswers) {
            // The 42 is client data that travels with the answer; it must come back as the client
            // data of the paired operation, not of the main one.
            h.host->AnswerNextPlaylistCue(PlaylistCue(c.audioCue), 42);
        }
        kx::data::Cue cue;
        cue.mutable_uuid()->set_string(NewUUIDString());
        for (const auto& action : c.actions) {
            *cue.add_actions() = action;
        }
        std::vector<OperationPtr> ops;
        const uint64_t handle = h.engine->AcquireTriggerHandle();
        // Building and prerolling happen in one run on the engine. The returned list has the main
        // operation first, if there is one, and the paired operation last, which is why front()
        // and back() are used below. Holding the list also keeps the operations alive, so the weak
        // pointers between them can still be locked.
        h.Run([&](TriggerEngine& e) {
            ops = e.Builders().BuildCueOperations(handle, cue, nullptr, 0, nullptr);
            for (const auto& op : ops) {
                e.Lifecycle().Preroll(op);
            }
        });
        h.Settle();
        // With a main operation and a playlist this is 1 + 1 = 2. A playlist alone gives 0 + 1 =
        // 1, and a playlist the host has no cue for gives 0.
        const size_t expected = (c.mainSteps >= 0 ? 1u : 0u) + (c.paired ? 1u : 0u);
        ASSERT_EQ(ops.size(), expected);
        // Without this test on mainSteps, front() would return the paired operation when a
        // playlist stands alone, or read an empty list when nothing was built.
        OperationPtr main = c.mainSteps >= 0 ? ops.front() : nullptr;
        if (main) {
            EXPECT_EQ(main->Handle(), handle);
            // Both counters must agree, including for the action without a handler. If such an
            // action were counted as a step but never as created, the operation would wait for it
            // and not reach Ready.
            EXPECT_EQ(main->step_count, c.mainSteps);
            EXPECT_EQ(main->created_step_count, c.mainSteps);
            // The counters add up, so the phases end and the operation becomes Ready.
            EXPECT_EQ(h.State(handle), kTriggerReady);
        }
        if (c.paired) {
            const auto& paired = ops.back();
            // The caller's handle belongs to the main operation. The paired one gets a handle of
            // its own even when no main operation is left to use the caller's.
            EXPECT_NE(paired->Handle(), handle);
            EXPECT_EQ(paired->identity.clientData, 42u);
            // The link is weak in both directions, so neither operation keeps the other alive.
            // When a playlist stands alone there is no surviving parent, and lock() has to give
            // null.
            EXPECT_EQ(paired->paired_parent.lock() != nullptr, main != nullptr);
            if (main) {
                EXPECT_EQ(paired->creation_time, main->creation_time);
                ASSERT_EQ(main->paired_operations.size(), 1u);
                EXPECT_EQ(main->paired_operations[0].lock(), paired);
            }
            ASSERT_EQ(seen->size(), 1u);
            EXPECT_EQ(seen->front().retrigger, c.retrigger);
            EXPECT_EQ(seen->front().lastClearTarget, c.lastClearTarget);
        }
        EXPECT_EQ(h.host->TransferCount(ZEL_TRANSFER_PLAYLIST_CUE), c.asksHost ? 1u : 0u);
        // Every operation the host heard of is either live or was reported gone.
        for (const auto& line : h.host->Lines()) {
            if (line.rfind("op ", 0) == 0 && line.size() > 2 && line.back() == '0') {
                // The handle follows the three characters of "op ", and stoull stops at the first
                // character that is not a digit, so the rest of the line does no harm. A line
                // ending in 0 is taken as the announcement of an operation; its latest code then
                // shows whether it is still around.
                const uint64_t id = std::stoull(line.substr(3));
                const auto codes = h.host->Codes(id);
                const bool live = std::any_of(ops.begin(), ops.end(), [id](const OperationPtr& op) {
                    return op->Handle() == id;
                });
                EXPECT_TRUE(live || codes.back() == kOperationReleased) << line;
            }
        }
    }
}

// A playlist whose cue plays a bin playlist again, as far as the host keeps answering: the
// nesting ends at its bound, and every operation built on the way is reported gone.
TEST(PairedOperationTest, NestedPlaylistsEnd) {
    EngineHarness h;
    const std::string playlist = NewUUIDString();
    // The cue holds nothing but a playlist that the host answers with this same cue, so each level
    // leads to one more level and none has a step of its own.
    kx::data::Cue nested;
    nested.mutable_uuid()->set_string(NewUUIDString());
    *nested.add_actions() = BinPlaylist(kMediaBin, playlist);
    // There must be at least kMaxPairedDepth answers queued. With fewer, the host would run out
    // first and the nesting would end for that reason, without the error expected below. Raising
    // the bound above 40 means raising this number too.
    for (int i = 0; i < 40; ++i) {
        h.host->AnswerNextPlaylistCue(nested);
    }
    std::vector<OperationPtr> ops;
    h.Run([&](TriggerEngine& e) {
        ops =
            e.Builders().BuildCueOperations(e.AcquireTriggerHandle(), nested, nullptr, 0, nullptr);
    });
    // The innermost playlist is left out, so its operation has no steps and is dropped. That
    // leaves the level above it empty as well, and so on outwards until nothing is returned to the
    // caller.
    EXPECT_TRUE(ops.empty());
    EXPECT_TRUE(HasError(h, "Bin playlists nested too deeply; the paired operation is left out."));
    EXPECT_EQ(h.host->TransferCount(ZEL_TRANSFER_PLAYLIST_CUE),
              static_cast<size_t>(triggering::TriggerBuilders::kMaxPairedDepth));
    const auto lines = h.host->Lines();
    size_t created = 0;
    size_t released = 0;
    for (const auto& line : lines) {
        // Only lines about operations count, and their last character is the code: 0 when the
        // operation is announced, 4 when it is released.
        created += line.back() == '0' && line.rfind("op ", 0) == 0 ? 1 : 0;
        released += line.back() == '4' && line.rfind("op ", 0) == 0 ? 1 : 0;
    }
    // The outer cue has one operation and each answered request adds one more. A bound of 3, for
    // example, would mean 3 requests and 4 operations, all of them released again.
    EXPECT_EQ(created, static_cast<size_t>(triggering::TriggerBuilders::kMaxPairedDepth) + 1);
    EXPECT_EQ(released, created);
}

// A clear group that clears the audio layer leaves it to the audio playlist's paired operation.
class ClearGroupHandler final : public ActionHandler {
public:
    explicit ClearGroupHandler(std::shared_ptr<std::vector<int32_t>> left)
        : left_(std::move(left)) {}
    // Returning true hands the layer over to the paired operation and false keeps it with the
    // group. Only layer 7 is given up, and each time it is given up is recorded, so the test can
    // see that it happened exactly once.
    bool LeaveLayerToPairedOperation(int32_t layer) override {
        if (layer != 7) {
            return false;
        }
        left_->push_back(layer);
        return true;
    }

private:
    std::shared_ptr<std::vector<int32_t>> left_;
};

TEST(PairedOperationTest, ClearGroupLeavesTheAudioLayerToThePlaylist) {
    EngineHarness h;
    auto left = std::make_shared<std::vector<int32_t>>();
    // The factory makes a new handler whenever one is needed, so what a handler saw cannot be read
    // from the handler itself. All of them write to the one list the test holds.
    h.handlers->Register(Action::ACTION_TYPE_CLEAR_GROUP,
                         [left] { return std::make_unique<ClearGroupHandler>(left); });
    auto seen = std::make_shared<std::vector<SeenCue>>();
    RecordPairedCues(h, seen);
    h.host->AnswerNextPlaylistCue(PlaylistCue(true));
    const auto group = MakeAction(Action::ACTION_TYPE_CLEAR_GROUP, "group");
    const auto bin = BinPlaylist(kAudioBin, NewUUIDString());
    std::vector<OperationPtr> ops;
    h.Run([&](TriggerEngine& e) {
        ops = e.Builders().CreateOperationForActions({&group, &bin}, kx::data::TriggerSource(), 0.0,
                                                     nullptr, nullptr, 0, 0);
    });
    ASSERT_EQ(ops.size(), 2u);
    // The group keeps its step in the main operation although its audio layer was handed over.
    // Only the playlist moves out, so two actions give one step here and one paired operation.
    EXPECT_EQ(ops[0]->step_count, 1);
    EXPECT_TRUE(ops[1]->built_for_client);
    EXPECT_EQ(*left, std::vector<int32_t>{7});
    ASSERT_EQ(seen->size(), 1u);
    // The group contains no plain clear action that could be moved, so the clear at the end of the
    // paired cue was made for the layer the group gave up. As with a separate audio clear, the
    // media is then set to retrigger always.
    EXPECT_EQ(seen->front().lastClearTarget, ClearType::CLEAR_TARGET_LAYER_AUDIO);
    EXPECT_EQ(seen->front().retrigger, kRetriggerAlways);
    h.Run([&](TriggerEngine& e) {
        for (const auto& op : ops) {
            e.Lifecycle().Preroll(op);
            e.Cancellation().CancelOperation(op->Handle());
        }
    });
}

// The client interface: the host hears of each trigger and answers its client context, a handle
// of 0 is replaced, the actions after the first are sent on, and a missing or empty cue builds
// nothing without reading an action that is not there.
TEST(ClientBuilderTest, ClientCalls) {
    EngineHarness h;
    h.Script(kTimer, TestHandlerScript());
    h.host->clientContextAnswer = 77;
    const auto a = MakeAction(kTimer, "a");
    const auto b = MakeAction(kTimer, "b");
    const auto c = MakeAction(kTimer, "c");
    auto states = std::make_shared<std::vector<int32_t>>();
    // The callback drops the handle and keeps only the code, which is enough because it is given
    // to a single operation.
    const triggering::TriggerBuilders::OperationStateCallback callback =
        [states](uint64_t, int32_t code) { states->push_back(code); };

    std::vector<OperationPtr> single;
    std::vector<OperationPtr> list;
    std::vector<OperationPtr> empty;
    h.Run([&](TriggerEngine& e) {
        single = e.Builders().CreateOperationForAction(a, kx::data::TriggerSource(), 1.5, nullptr,
                                                       callback, 0, 0);
        list = e.Builders().CreateOperationForActions({&a, &b, &c}, kx::data::TriggerSource(), 0.0,
                                                      nullptr, nullptr, 0, 0);
        empty = e.Builders().CreateOperationForActions({}, kx::data::TriggerSource(), 0.0, nullptr,
                                                       nullptr, 0, 0);
    });
    ASSERT_EQ(single.size(), 1u);
    EXPECT_NE(single[0]->Handle(), 0u);
    EXPECT_EQ(single[0]->identity.clientData, 77u);
    EXPECT_TRUE(single[0]->built_for_client);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0]->Handle(), single[0]->Handle());
    EXPECT_EQ(list[0]->step_count, 3);
    // A list of actions becomes one operation named after its first action. All three are steps,
    // but only the second and third are sent on to the host.
    EXPECT_EQ(list[0]->name, "a");
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(h.host->SentActions(), (std::vector<std::string>{"b", "c"}));
    // One request for the single action and one for the list. The empty list returns before asking
    // the host for anything.
    EXPECT_EQ(h.host->TransferCount(ZEL_TRANSFER_CLIENT_CONTEXT), 2u);

    // The client's own callback follows the operation; the host does not activate it.
    h.Run([&](TriggerEngine& e) { e.Lifecycle().Preroll(single[0]); });
    h.Settle();
    h.Activate(single[0]->Handle());
    h.Tick();
    // Although it was activated and a tick has passed, the operation is still Ready. The callback
    // has heard exactly one code, so building the operation reported nothing to it and the
    // activation added nothing.
    EXPECT_EQ(h.State(single[0]->Handle()), kTriggerReady);
    EXPECT_EQ(*states, std::vector<int32_t>{kOperationReady});

    // The second cue is copied from this one before its actions are added, so both have the same
    // UUID and differ only in having actions.
    kx::data::Cue emptyCue;
    emptyCue.mutable_uuid()->set_string(NewUUIDString());
    kx::data::Cue cue = emptyCue;
    *cue.add_actions() = a;
    *cue.add_actions() = b;
    auto triggerCue = std::make_shared<kx::data::TriggerCue>();
    std::vector<OperationPtr> none;
    std::vector<OperationPtr> nothing;
    std::vector<OperationPtr> fromCue;
    // Clearing the host's record does not empty its list of sent actions: the "b" and "c" of the
    // earlier list call are still in it further down.
    h.host->Clear();
    h.Run([&](TriggerEngine& e) {
        none = e.Builders().CreateOperationsForCue(nullptr, kx::data::TriggerSource(), 0.0, nullptr,
                                                   nullptr, triggerCue, 0, 0);
        nothing = e.Builders().CreateOperationsForCue(&emptyCue, kx::data::TriggerSource(), 0.0,
                                                      nullptr, nullptr, triggerCue, 0, 0);
        fromCue = e.Builders().CreateOperationsForCue(&cue, kx::data::TriggerSource(), 0.0, nullptr,
                                                      nullptr, triggerCue, 0, 0);
    });
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(HasError(h, "No cue to trigger"));
    EXPECT_TRUE(nothing.empty());
    ASSERT_EQ(fromCue.size(), 1u);
    EXPECT_EQ(fromCue[0]->step_count, 2);
    EXPECT_TRUE(fromCue[0]->built_for_client);
    // The empty cue's operation was announced and is reported gone; the cue asked for its
    // transition.
    EXPECT_EQ(h.host->TransferCount(ZEL_TRANSFER_CLIENT_CONTEXT), 2u);
    EXPECT_EQ(h.host->TransferCount(ZEL_TRANSFER_TRANSITION), 1u);
    // The first two entries are from the list call; only the last "b" is new. As with a list, the
    // first action of the cue is not sent on.
    EXPECT_EQ(h.host->SentActions(), (std::vector<std::string>{"b", "c", "b"}));
    size_t released = 0;
    for (const auto& line : h.host->Lines()) {
        released += line.rfind("op ", 0) == 0 && line.back() == '4' ? 1 : 0;
    }
    EXPECT_EQ(released, 1u);
    h.Run([&](TriggerEngine& e) {
        e.Lifecycle().Preroll(fromCue[0]);
        e.Cancellation().CancelOperation(fromCue[0]->Handle());
        e.Cancellation().CancelOperation(single[0]->Handle());
    });
}

// Linked machines: a forwarded two-step trigger waits for its shared trigger time; the network
// controller hears of the preroll's end once, of a cancel, and of a clear of what it triggered.
TEST(ForwardingTest, LinkedMachinesFollowTriggersAndClears) {
    auto network = std::make_shared<FakeNetworkTrigger>();
    EngineHarness h(true, network);
    TestHandlerScript media;
    TestHandlerScript::Made made;
    made.layer = 1;
    media.resources.push_back(made);
    h.Script(kMedia, media);
    HandlerHooks clear;
    clear.execute = [](ActionExecuteContext* context) {
        context->ClearSlot(1, ZelUUID{}, true, true);
    };
    h.Hooks(kClear, clear);

    // Two-step triggering is on while the cue is built and prerolled, and is switched off before
    // the single action below, so the two parts of the test take different paths through the same
    // network object.
    network->twoStep = true;
    kx::data::Cue cue;
    cue.mutable_uuid()->set_string(NewUUIDString());
    *cue.add_actions() = MakeAction(kMedia);
    const uint64_t linked = h.engine->AcquireTriggerHandle();
    h.Run([&](TriggerEngine& e) {
        auto options = std::make_unique<kx::data::TriggerOptions>();
        options->mutable_network_identifier()->add_identifiers()->set_name("group");
        for (const auto& op :
             e.Builders().BuildCueOperations(linked, cue, std::move(options), 0, nullptr, true)) {
            e.Lifecycle().Preroll(op);
        }
    });
    h.Settle();
    h.Tick();
    // The preroll work has settled and a tick has passed, yet the operation must not report Ready
    // while it has no trigger time. Setting the time is the only thing done between this check and
    // the next, so it alone releases the operation.
    EXPECT_EQ(h.State(linked), kTriggerPrerolling);
    h.Run([&](TriggerEngine& e) {
        e.Lifecycle().SetOperationTriggerTime(linked, e.GetCurrentTime());
    });
    EXPECT_EQ(h.State(linked), kTriggerReady);
    h.Activate(linked);
    h.Tick();
    EXPECT_EQ(h.State(linked), kTriggerActive);

    // A single action is offered too; canceling it drops what was forwarded.
    network->twoStep = false;
    const uint64_t local = h.PrerollAction(kMedia);
    // The operation is canceled before it is activated, so what was forwarded is dropped without
    // ever having run here.
    h.Run([&](TriggerEngine& e) { e.Cancellation().CancelOperation(local); });

    const uint64_t clearing = h.PrerollAction(kClear);
    h.Activate(clearing);
    h.Tick();
    h.Tick();

    // The calls are read once, after everything has happened, so a count of 1 also shows that no
    // later step repeated a message.
    const auto calls = network->Calls();
    EXPECT_EQ(CountOf(calls, "forward " + std::to_string(linked)), 1u);
    EXPECT_EQ(CountOf(calls, "preroll-complete " + std::to_string(linked)), 1u);
    EXPECT_EQ(CountOf(calls, "forward " + std::to_string(local)), 1u);
    EXPECT_EQ(CountOf(calls, "cancel " + std::to_string(local)), 1u);
    EXPECT_EQ(CountOf(calls, "clear 1"), 1u);
}

// Actions a handler adds while resolving follow the cue rules: later slides fold into the first,
// and the host hears of each one.
TEST(AddActionsTest, MergedSlidesAndSentActions) {
    EngineHarness h;
    // One number per slide step created: how many further actions were folded into it, or 0 when
    // the step has no list of merged actions.
    auto merged = std::make_shared<std::vector<size_t>>();
    HandlerHooks slide;
    slide.create = [merged](ActionCreateContext* context) {
        merged->push_back(context->mergedActions ? context->mergedActions->size() : 0);
        return true;
    };
    h.Hooks(kSlide, slide);
    const auto first = MakeAction(kSlide, "s1");
    const auto second = MakeAction(kSlide, "s2");
    auto unparsed = MakeAction(kSlide, "s3");
    unparsed.mutable_uuid()->set_string("not a uuid");
    TestHandlerScript expanding;
    // The script holds pointers to these actions and uses them only when the timer step resolves,
    // so they must stay alive until the harness has settled.
    expanding.addAtResolve = {&first, &second, &unparsed};
    h.Script(kTimer, expanding);
    const uint64_t handle = h.PrerollAction(kTimer);
    h.Settle();
    int32_t steps = 0;
    h.Run([&](TriggerEngine& e) {
        if (auto op = e.FindOperation(handle)) {
            steps = op->step_count;
        }
    });
    // The three steps are the timer itself, s1 with s2 folded into it, and s3, whose UUID does not
    // parse and which gets a step of its own. The merged counts are therefore 1 and 0. Folding s2
    // away does not hide it from the host, which is still sent all three slides.
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(*merged, (std::vector<size_t>{1, 0}));
    EXPECT_EQ(h.host->SentActions(), (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_EQ(h.State(handle), kTriggerReady);
}

// A handler resolves the handles of the resources it made while the engine still builds its
// operation: in a cue (whose step count is known only once every step is made), in a single
// action, and in an action added while the operation resolves. A slide handler builds its
// elements into the slide it just made this way; before, a cue's steps found nothing.
TEST(CreateStepTest, OnCreateResolvesTheHandlesOfItsOwnStep) {
    EngineHarness h;
    auto resolved = std::make_shared<std::vector<std::string>>();
    HandlerHooks timer;
    // The lookup happens inside the create hook, while the step is still being made. Moving it to
    // a later phase would make the test pass even if handles could not be resolved during
    // creation.
    timer.create = [resolved](ActionCreateContext* context) {
        const std::string name = context->action ? context->action->name() : std::string();
        ZelUUID uuid{};
        ParseUUID(context->action->uuid(), &uuid);
        bool created = false;
        const TimerHandle handle =
            ResourceFactory(context->engine, context->step, context->renderFactory)
                .FindOrCreateTimer(uuid, &created, name);
        resolved->push_back(name +
                            (FindResourceByHandle(context->engine, handle) ? " found" : " lost"));
        return true;
    };
    h.Hooks(kTimer, timer);

    kx::data::Cue cue;
    cue.mutable_uuid()->set_string(NewUUIDString());
    *cue.add_actions() = MakeAction(kTimer, "first");
    *cue.add_actions() = MakeAction(kTimer, "second");
    // Both timers must end up in one operation, otherwise neither would be created while the step
    // count of its operation is still open.
    ASSERT_EQ(h.PrerollCue(cue).size(), 1u);
    h.PrerollAction(kTimer, "alone");
    const auto added = MakeAction(kTimer, "added");
    TestHandlerScript expanding;
    expanding.addAtResolve = {&added};
    h.Script(kMacro, expanding);
    h.PrerollAction(kMacro);
    h.Settle();
    // The added timer comes last because its action is created only when the macro, prerolled
    // after the others, resolves.
    EXPECT_EQ(*resolved, (std::vector<std::string>{"first found", "second found", "alone found",
                                                   "added found"}));
}

// A looping background video triggered again keeps playing when it accepts the new trigger as
// itself: the new media is released, the effects are updated (applied only when they differ),
// and the resource on air now belongs to the second operation.
TEST(MediaContinuationTest, RetriggeredVideoContinues) {
    kx::data::Effect blur;
    blur.set_name("blur");
    blur.add_variables()->mutable_float_()->set_value(0.5f);
    // An equal copy at a different address, so effects can only count as the same if their
    // contents are compared. The strong version differs in its one value, 0.9 instead of 0.5.
    kx::data::Effect sameBlur = blur;
    kx::data::Effect strongBlur = blur;
    strongBlur.mutable_variables(0)->mutable_float_()->set_value(0.9f);
    // The video continues only if it loops, the playing media accepts the trigger and the
    // retrigger is not forced. Each of the last three cases breaks exactly one of these
    // conditions. The effects do not decide whether it continues, only whether they are applied.
    const struct {
        const char* name;
        bool looping;
        bool accepts;
        bool force;
        const kx::data::Effect* effect;
        bool continues;
        bool applied;
    } cases[] = {
        {"same effects", true, true, false, &sameBlur, true, false},
        {"changed effects", true, true, false, &strongBlur, true, true},
        {"forced retrigger", true, true, true, &sameBlur, false, false},
        {"not looping", false, true, false, &sameBlur, false, false},
        {"refused by the playing media", true, false, false, &sameBlur, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.render->setupMedia = [&c](testing::FakeMedia& media) {
            media.video = true;
            media.looping = c.looping;
            media.playbackBehavior = 1;
            media.props = "walk-in.mp4";
            media.acceptsRetrigger = c.accepts;
        };
        // The execute hook reads the effect through this shared pointer each time it runs, so the
        // test can switch effects between the first and second trigger without installing new
        // hooks.
        auto effect = std::make_shared<const kx::data::Effect*>(&blur);
        HandlerHooks hooks;
        hooks.preroll = [](ActionPrerollContext* context) {
            kx::data::Action_MediaType media;
            media.mutable_element()->mutable_video()->mutable_transport()->set_retrigger(
                kx::data::Media::TransportProperties::RETRIGGER_SETTING_AUTOMATIC);
            // Each preroll uses a new source UUID, so the two triggers never share one. Continuing
            // therefore cannot depend on the source UUIDs being equal.
            ZelUUID source{};
            ParseUUIDString(NewUUIDString(), &source);
            context->Factory().CreateMedia(media, 1, ZelUUID{}, source, false, false);
        };
        hooks.execute = [effect, force = c.force](ActionExecuteContext* context) {
            const auto key = context->step->resources.front()->Key();
            MediaHandle handle;
            // Packs the key into 64 bits: the handle in the low 32, the step from bit 32 and the
            // index from bit 48. Handle 5, step 1 and index 2 give 0x0002000100000005. The step
            // has to stay below 65536 or it would run into the index. front() relies on the
            // preroll hook having made the media.
            handle.key = key.handle | (uint64_t{key.step} << 32) | (uint64_t{key.index} << 48);
            context->TriggerMedia(handle, nullptr, {*effect}, true, force);
        };
        h.Hooks(kMedia, hooks);
        const uint64_t first = h.PrerollAction(kMedia);
        h.Settle();
        h.Activate(first);
        h.Tick();
        ASSERT_EQ(h.render->madeMedia.size(), 1u);
        // The playing fake is given the first effect as its current one. The second trigger then
        // brings either the equal copy, which must not be applied again, or the stronger blur,
        // which must.
        h.render->madeMedia[0]->effects = {&blur};
        *effect = c.effect;
        const uint64_t second = h.PrerollAction(kMedia);
        h.Settle();
        h.Activate(second);
        h.Tick();
        h.Tick();
        const auto calls = h.render->Calls();
        // When the video continues, the second media is made but never triggered, and it is the
        // one released: one trigger and one release. Otherwise both media are triggered and
        // neither has been released by this point.
        EXPECT_EQ(CountOf(calls, "trigger-media"), c.continues ? 1u : 2u);
        EXPECT_EQ(CountOf(calls, "release-media"), c.continues ? 1u : 0u);
        uint64_t owner = 0;
        h.Run([&](TriggerEngine& e) {
            if (auto onAir = e.FindResource(1, ZelUUID{}, nullptr)) {
                owner = onAir->GetInfo().context.triggerHandle;
                // Ownership and media part ways here. The second operation owns the slot in every
                // case, but when the video continues, the media on air is still the first one
                // made.
                EXPECT_EQ(onAir->GetRenderMedia(), h.render->madeMedia[c.continues ? 0 : 1]);
            }
        });
        EXPECT_EQ(owner, second);
        if (c.continues) {
            // There is exactly one update in both continuing cases; the flag tells whether it had
            // to apply the effects.
            EXPECT_EQ(h.render->madeMedia[0]->effectUpdates, std::vector<bool>{c.applied});
            EXPECT_TRUE(h.render->madeMedia[0]->lastIgnoreEnd);
            EXPECT_EQ(h.State(second), kTriggerActive);
        }
        // Checked in every case, since the second operation lets go of its own media when the
        // video continues and its step counts still have to add up.
        EXPECT_FALSE(HasError(h, "Bad step count"));
        h.Run([&](TriggerEngine& e) {
            e.Cancellation().CancelOperation(first);
            e.Cancellation().CancelOperation(second);
        });
        h.Tick();
    }
}

// Handlers that change the per-layer flags for a while put them back as they were; only the
// layers that carry a flag take one.
TEST(EngineServicesTest, LayerFlagsCaptureAndVideoInputs) {
    EngineHarness h;
    ActionExecuteContext::LayerFlags before{};
    ActionExecuteContext::LayerFlags after{};
    ActionExecuteContext::LayerFlags restored{};
    HandlerHooks hooks;
    hooks.execute = [&](ActionExecuteContext* context) {
        auto flags = context->SnapshotLayerFlags();
        flags[2] = true;
        flags[5] = true;
        context->RestoreLayerFlags(flags);
        // Read back from the engine instead of reusing the local flags, because layer 5 does not
        // keep the value it was given. Comparing the restored flags with the local copy would fail
        // on that entry.
        before = context->SnapshotLayerFlags();
        ActionExecuteContext::LayerFlags off{};
        context->RestoreLayerFlags(off);
        after = context->SnapshotLayerFlags();
        context->RestoreLayerFlags(before);
        restored = context->SnapshotLayerFlags();
    };
    h.Hooks(kTimer, hooks);
    const uint64_t handle = h.PrerollAction(kTimer);
    h.Settle();
    h.Activate(handle);
    h.Tick();
    EXPECT_TRUE(before[2]);
    EXPECT_FALSE(before[5]);
    EXPECT_FALSE(after[2]);
    EXPECT_EQ(restored, before);

    // Starts as true so that the check below cannot pass unless the engine was really asked.
    bool inUse = true;
    h.Run([&](TriggerEngine& e) { inUse = e.IsVideoInputInUse(-1) || e.IsVideoInputInUse(0); });
    EXPECT_FALSE(inUse);

    // Without a render factory capture cannot start.
    h.render.reset();
    int32_t result = 0;
    // The result starts at 0, so the negative value expected below can only come from the failed
    // start. StopCapture is then called with no capture running, which has to be harmless.
    h.Run([&](TriggerEngine& e) {
        result = e.Services().StartCapture(kx::data::RecordRequest());
        e.Services().StopCapture();
    });
    EXPECT_EQ(result, -1000000000);
}

// Of the playlist-library operations, only the one that last put something on a layer's default
// entry keeps `from_playlist_library`; its resource is the record the host sees until that cue's
// resource leaves its layer.
TEST(EngineServicesTest, LastLibraryResource) {
    EngineHarness h;
    TestHandlerScript onMedia;
    TestHandlerScript::Made media;
    media.layer = 1;
    onMedia.resources.push_back(media);
    h.Script(kMedia, onMedia);
    TestHandlerScript onTimer = onMedia;
    onTimer.resources[0].layer = 13;
    h.Script(kTimer, onTimer);
    // Plays a one-action cue marked as coming from the playlist library, through build, preroll,
    // activation and one tick, and returns its handle. A single action that is not a bin playlist
    // gives one operation, so the loop sets the handle once.
    const auto libraryCue = [&h](int32_t type) {
        kx::data::Cue cue;
        cue.mutable_uuid()->set_string(NewUUIDString());
        *cue.add_actions() = MakeAction(type);
        uint64_t handle = 0;
        h.Run([&](TriggerEngine& e) {
            auto options = std::make_unique<kx::data::TriggerOptions>();
            options->set_from_playlist_library(true);
            for (const auto& op :
                 e.Builders().BuildCueOperations(e.AcquireTriggerHandle(), cue, std::move(options),
                                                 0, std::make_shared<kx::data::TriggerCue>())) {
                handle = op->Handle();
                e.Lifecycle().Preroll(op);
            }
        });
        h.Settle();
        h.Activate(handle);
        h.Tick();
        return handle;
    };
    const auto lastHandle = [&h] {
        uint64_t handle = 0;
        h.Run([&](TriggerEngine& e) {
            // Only the handle is copied out, inside the run, so the engine's record is not used
            // outside it. A result of 0 means there is no record.
            if (const ZelResourceInfo* last = e.GetHostResourceInfo()) {
                handle = last->context.triggerHandle;
            }
        });
        return handle;
    };
    const auto fromLibrary = [&h](uint64_t handle) {
        bool flag = false;
        h.Run([&](TriggerEngine& e) {
            const auto* options = e.Services().GetOperationOptions(handle);
            // Gives false both when the operation has no options and when its flag was taken away,
            // so a true result needs both the options and the flag.
            flag = options && options->from_playlist_library();
        });
        return flag;
    };
    EXPECT_EQ(lastHandle(), 0u);
    const uint64_t first = libraryCue(kMedia);
    EXPECT_EQ(lastHandle(), first);
    EXPECT_TRUE(fromLibrary(first));
    // The timer goes to layer 13 while the media stays on layer 1. The first operation loses its
    // flag because something newer came from the library, not because its media was replaced.
    const uint64_t second = libraryCue(kTimer);
    EXPECT_EQ(lastHandle(), second);
    EXPECT_FALSE(fromLibrary(first));
    EXPECT_TRUE(fromLibrary(second));
    h.Run([](TriggerEngine& e) { e.Slots().ClearLayer(13); });
    // The record is emptied and does not fall back to the first cue, even though nothing has
    // cleared layer 1.
    EXPECT_EQ(lastHandle(), 0u);
}

}  // namespace
}  // namespace zel
