// Timed playback sessions and their items against a recording stand-in for the trigger engine:
// when items preroll, trigger, seek and reset, how sessions react to the host's updates, and how
// the sequence engine keeps its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "action.pb.h"
#include "core/rendering/IRenderTimecode.h"
#include "core/rendering/IRenderTransport.h"
#include "base/runtime/Clock.h"
#include "base/runtime/RenderStateStore.h"
#include "core/triggering/TriggerOperation.h"
#include "core/triggering/timedplayback/TimedSequenceHandler.h"
#include "core/triggering/timedplayback/TriggerSequenceEngine.h"
#include "cue.pb.h"
#include "support/triggering/Shorthands.h"
#include "timedPlayback.pb.h"
#include "zelCore.pb.h"

namespace zel::triggering {
namespace {

using Item = kx::data::TimedPlayback_Sequence_SequenceItem;
using Update = kx::data::TimedPlayback_Update;

// Turns each control into one line of text, the kind of control followed by the layer, so a test
// can compare a whole run of calls as a list of strings. A control of another kind than the three
// tested here shows up as plain "control".
class RecordingTransport final : public rendering::IRenderTransport {
public:
    void ControlAction(int32_t layer, const kx::data::ControlTransport& control) override {
        std::string what = "control";
        if (control.has_jump_to_time()) {
            // Two decimals keep the text stable for comparison: a jump to 2.0 on layer 1 is
            // recorded as "jump 2.00 1".
            char text[64];
            std::snprintf(text, sizeof text, "jump %.2f", control.jump_to_time().time());
            what = text;
        } else if (control.has_play()) {
            what = "play";
        } else if (control.has_pause()) {
            what = "pause";
        }
        calls.push_back(what + " " + std::to_string(layer));
    }
    std::vector<std::string> calls;
};

// A timecode device whose position stands still at 3 seconds. A test that sees 3.0 in the render
// state therefore knows the value was read from here and not left at its zero default.
class NullTimecode final : public rendering::IRenderTimecode {
public:
    int32_t StartTimecodeInput(const char*, int32_t, float, double) override {
        ++started;
        return 0;
    }
    int32_t StopTimecodeInput() override { return 0; }
    int32_t ReadTimecode(double* seconds, int32_t* flags) override {
        *seconds = 3.0;
        *flags = 0;
        return 0;
    }
    int32_t SetTimecodeMonitoring(bool) override { return 0; }
    // Counts the inputs opened. Sessions that share a clock open one input between them, so this
    // number shows how many separate clocks were made.
    int started = 0;
};

// Builds operations named after what they fire; reports Ready at preroll and executing at
// activation, as an engine with instant handlers would.
class FakeEngine final : public ISequenceTriggering {
public:
    // The source, the start time and the options' ownership play no part here. The options are
    // copied because the unique_ptr parameter is destroyed with the call, while tests look at them
    // later.
    OperationList CreateOperationForAction(const kx::data::Action& action,
                                           const kx::data::TriggerSource&, double,
                                           std::unique_ptr<kx::data::TriggerOptions> options,
                                           StateCallback callback) override {
        lastOptions = *options;
        return Make(action.name(), std::move(callback));
    }
    OperationList CreateOperationForActions(const std::vector<kx::data::Action>& actions,
                                            const kx::data::TriggerSource&, double,
                                            std::unique_ptr<kx::data::TriggerOptions> options,
                                            StateCallback callback) override {
        lastOptions = *options;
        // Names are joined with "+", so a marker holding m2 and m3 appears in the log as the
        // single operation "m2+m3", which is how a test tells a merged marker from two separate
        // ones.
        std::string name;
        for (const auto& action : actions) {
            name += (name.empty() ? "" : "+") + action.name();
        }
        return Make(name, std::move(callback));
    }
    OperationList CreateOperationsForCue(
        const kx::data::Cue& cue, const kx::data::TriggerSource&, double,
        std::unique_ptr<kx::data::TriggerOptions> options, StateCallback callback,
        std::shared_ptr<kx::data::TriggerCue> triggerCue) override {
        lastOptions = *options;
        lastCue = *triggerCue;
        // The number of actions is part of the name: cue "c" with its one slide action is logged
        // as "c/1".
        return Make(cue.name() + "/" + std::to_string(cue.actions_size()), std::move(callback));
    }
    void Preroll(const std::shared_ptr<TriggerOperation>& operation) override {
        // The handle is copied first because the hook below may remove the session that asked for
        // this preroll, and nothing after the hook should depend on the operation reference.
        const uint64_t handle = operation->Handle();
        Note("preroll", handle);
        if (onPreroll) {
            onPreroll(handle);
        }
        // Looks the handle up again after the hook. If the hook led to a cancel, the operation has
        // left the map and no state is reported.
        Report(handle, 1);
    }
    void ActivateWithHandle(uint64_t handle) override {
        // Logged before the report, so anything the callback triggers in turn appears after this
        // entry in the log.
        Note("activate", handle);
        Report(handle, 2);
    }
    void CancelOperation(uint64_t handle) override {
        // Has to come before the erase: the name is taken from the map, and the other order would
        // log "cancel ?".
        Note("cancel", handle);
        operations.erase(handle);
    }
    void ReportPlaybackMarkersUpdate(uint64_t handle, int32_t layer) override {
        // Goes into the same log as the operation entries, so Take() shows marker notices and
        // operations in the order they happened.
        log.push_back("markers " + std::to_string(handle) + " " + std::to_string(layer));
    }
    void SendError(const std::string& text) override { errors.push_back(text); }
    std::shared_ptr<rendering::IRenderTransport> Transport() override { return transport; }
    std::shared_ptr<rendering::IRenderTimecode> Timecode() override { return timecode; }

    // What happened since the last call.
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        // Swapping hands over the entries and leaves the log empty, so each expectation covers
        // just what came after the previous Take().
        taken.swap(log);
        return taken;
    }
    void Report(uint64_t handle, int32_t state) {
        auto found = operations.find(handle);
        if (found != operations.end() && found->second->state_callback) {
            // Works on a copy because the callback may cancel its own operation. That erases the
            // map entry, and could destroy the std::function while it is still running.
            auto callback = found->second->state_callback;
            callback(handle, state);
        }
    }
    uint64_t HandleOf(const std::string& name) const {
        for (const auto& [handle, operation] : operations) {
            if (operation->name == name) {
                return handle;
            }
        }
        return 0;
    }

    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    // Null unless a test sets it, which has to happen before it creates a session that runs on
    // timecode.
    std::shared_ptr<NullTimecode> timecode;
    std::function<void(uint64_t)> onPreroll;
    std::vector<std::string> errors;
    kx::data::TriggerOptions lastOptions;
    kx::data::TriggerCue lastCue;

private:
    // Shared end of the three Create calls: gives the operation a fresh handle, keeps it in the
    // map until it is cancelled, and returns a list of exactly one. Activated operations stay in
    // the map, so a later cancel can still log their name.
    OperationList Make(const std::string& name, StateCallback callback) {
        auto operation = std::make_shared<TriggerOperation>();
        operation->identity.triggerHandle = nextHandle_++;
        operation->name = name;
        operation->state_callback = std::move(callback);
        operations[operation->Handle()] = operation;
        return {operation};
    }
    void Note(const char* what, uint64_t handle) {
        auto found = operations.find(handle);
        log.push_back(std::string(what) + " " +
                      (found != operations.end() ? found->second->name : "?"));
    }

    std::map<uint64_t, std::shared_ptr<TriggerOperation>> operations;
    std::vector<std::string> log;
    uint64_t nextHandle_ = 100;
};

// Builds a well-formed UUID from a small number, padded to twelve digits: Id(7) ends in
// 000000000007. The text is 36 characters plus the terminator, which fits the buffer. Equal
// numbers give equal ids, which is how an update refers to an item already sent.
kx::data::UUID Id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    kx::data::UUID uuid;
    uuid.set_string(text);
    return uuid;
}

kx::data::Action NamedAction(const std::string& name,
                             int32_t type = kx::data::Action::ACTION_TYPE_TIMER) {
    kx::data::Action action;
    action.set_type(static_cast<kx::data::Action::ActionType>(type));
    action.set_name(name);
    action.set_isenabled(true);
    return action;
}

Item ActionItem(int id, double time, const std::string& name) {
    Item item;
    *item.mutable_identifier() = Id(id);
    item.set_time(time);
    *item.mutable_action() = NamedAction(name);
    return item;
}

// The cue gets its own id, offset by 1000 from the item's, so the two don't collide for the small
// numbers used here. An endTime of 0 is the value the field has when nothing is set.
Item CueItem(int id, double time, const std::string& name, double endTime = 0) {
    Item item;
    *item.mutable_identifier() = Id(id);
    item.set_time(time);
    item.set_end_time(endTime);
    item.mutable_cue()->set_name(name);
    *item.mutable_cue()->mutable_uuid() = Id(1000 + id);
    *item.mutable_cue()->add_actions() = NamedAction(name + "-slide");
    return item;
}

// The length is stored as the out point while the in point keeps its default of 0, so the two
// agree. In the seek test a retrigger value of 0 is the automatic setting and 1 is always.
kx::data::Action MediaAction(const std::string& name, double length, int32_t retrigger = 0,
                             bool foreground = false) {
    kx::data::Action action = NamedAction(name, kx::data::Action::ACTION_TYPE_MEDIA);
    auto* media = action.mutable_media();
    auto* transport = media->mutable_element()->mutable_video()->mutable_transport();
    transport->set_out_point(length);
    transport->set_retrigger(
        static_cast<kx::data::Media_TransportProperties::RetriggerSetting>(retrigger));
    // The layer type is written for foreground media alone; otherwise the field stays unset and
    // the default applies.
    if (foreground) {
        media->set_layer_type(kx::data::Action::LAYER_TYPE_FOREGROUND);
    }
    return action;
}

Item MediaItem(int id, double time, const kx::data::Action& action) {
    Item item;
    *item.mutable_identifier() = Id(id);
    item.set_time(time);
    *item.mutable_action() = action;
    return item;
}

// Builds a document that runs on the internal clock. With an empty list no sequence message is
// created at all, so tests that need a destination add it afterwards through mutable_sequence().
kx::data::TimedPlayback Document(std::vector<Item> items, double duration = 0, bool loop = false) {
    kx::data::TimedPlayback document;
    for (auto& item : items) {
        *document.mutable_sequence()->add_sequence() = std::move(item);
    }
    document.mutable_timing()->mutable_internal()->set_duration(duration);
    document.mutable_timing()->mutable_internal()->set_should_loop(loop);
    return document;
}

// Engine, fake host and manual clock for one test. The render state store is global, so it is
// reset on the way in and on the way out; otherwise slide or timecode state from one test would be
// seen by the next.
struct Sessions {
    std::shared_ptr<ManualClock> now = std::make_shared<ManualClock>(kSecond);
    std::shared_ptr<FakeEngine> fake = std::make_shared<FakeEngine>();
    std::unique_ptr<TriggerSequenceEngine> engine;

    Sessions() {
        zel_data::GetRenderStateStore().ResetForTesting();
        engine = std::make_unique<TriggerSequenceEngine>(fake, now);
        engine->Startup(nullptr, 0);
    }
    ~Sessions() {
        // The engine goes first, so anything its teardown writes to the store is wiped by the
        // reset that follows.
        engine.reset();
        zel_data::GetRenderStateStore().ResetForTesting();
    }
    void Create(uint64_t id, const kx::data::TimedPlayback& document) {
        // The engine takes ownership of a copy, so a test may go on using or changing its own
        // document.
        engine->AddSequenceHandler(id, std::make_unique<kx::data::TimedPlayback>(document));
    }
    // Hands the update over without ticking. Whatever a test sees between a Send and the next Tick
    // or Run was done by the update itself.
    void Send(uint64_t id, const std::function<void(Update&)>& fill) {
        auto update = std::make_unique<Update>();
        fill(*update);
        engine->UpdateSequenceHandler(id, std::move(update));
    }
    void Play(uint64_t id) {
        // Play carries no values: touching the field is enough to make it present in the message.
        Send(id, [](Update& u) { u.mutable_play(); });
    }
    void Jump(uint64_t id, double time) {
        Send(id, [time](Update& u) { u.mutable_jump_to_time()->set_time(time); });
    }
    // Moves the clock by `seconds` in ticks of 16 ms, running the sessions after each.
    void Run(double seconds) {
        // Rounds to whole ticks, so the time covered can differ slightly from the time asked for.
        // Run(3.0) is 187.5 ticks, rounded to 188, and moves the clock by 3.008 s; Run(0.5) is 31
        // ticks, or 0.496 s.
        const auto steps = static_cast<int>(seconds / 0.016 + 0.5);
        for (int i = 0; i < steps; ++i) {
            now->AdvanceNs(16'000'000);
            engine->UpdateAllHandlers();
        }
    }
    // Runs the sessions with the clock standing still, which is how the tests see what is due at
    // the current position.
    void Tick() { engine->UpdateAllHandlers(); }
    // The session has to exist, as the result is dereferenced unchecked. The second part of the
    // key is 2 for sessions made from documents and 1 for those made from playback markers.
    TimedSequenceHandler& Session(uint64_t id) { return *engine->FindSession(id, 2); }
};

TEST(TimedPlaybackSessionTest, ActionItemsFireAtTheirTimes) {
    Sessions s;
    s.Create(1, Document({ActionItem(1, 1.0, "a"), ActionItem(2, 5.0, "b"),
                          ActionItem(3, -1.0, "before")}));
    EXPECT_EQ(s.Session(1).Items(kItemAction).size(), 2u) << "an item before 0 is never made";
    s.Tick();
    EXPECT_EQ(s.fake->Take(), (std::vector<std::string>{"preroll a"}))
        << "a is within its two-second lead";
    s.Play(1);
    // 62 ticks end at 0.992, 8 ms short of a. The next one reaches 1.008, the first tick at or
    // after its time, so an item can fire up to one tick late.
    s.Run(0.992);
    EXPECT_TRUE(s.fake->Take().empty());
    s.Run(0.016);
    EXPECT_EQ(s.fake->Take(), (std::vector<std::string>{"activate a"}));
    EXPECT_EQ(s.fake->lastOptions.from_timeline(), true);
    // 124 ticks from 1.008 end at 2.992, just before b's preroll time of 5 - 2 = 3; one more tick
    // gives 3.008.
    s.Run(1.984);
    EXPECT_TRUE(s.fake->Take().empty()) << "b's lead starts at 3";
    s.Run(0.016);
    EXPECT_EQ(s.fake->Take(), (std::vector<std::string>{"preroll b"}));
    s.Run(2.0);
    EXPECT_EQ(s.fake->Take(), (std::vector<std::string>{"activate b"}));
    // 313 ticks have run since play, and 313 times 16 ms is 5.008 s.
    const TimeKeeperState status = s.engine->GetSequenceStatus(1);
    EXPECT_NEAR(status.time, 5.008, 1e-6);
    EXPECT_EQ(status.state, 1);
    EXPECT_EQ(status.frame_rate, 60.0);
}

TEST(TimedPlaybackSessionTest, DueWindowsOfItems) {
    FakeEngine fake;
    // A cue ending at 10 with its time at 9.6 prerolls in [7.6, 9.5): nothing starts in the last
    // half second, but the window is never shorter than 20 ms.
    auto cue = CreateSequenceItem(CueItem(1, 9.6, "c", 10.0), &fake);
    cue->SetNextItem(nullptr);
    struct Case {
        double x;
        bool due;
    };
    // The start of the window is included and its end is not: 9.6 - 2 = 7.6 is due, while 10.0 -
    // 0.5 = 9.5 no longer is.
    for (const Case c : {Case{7.59, false}, Case{7.6, true}, Case{9.49, true}, Case{9.5, false}}) {
        EXPECT_EQ(cue->ShouldPreroll(c.x), c.due) << c.x;
    }
    // 1.5 - 2 would be negative, so the preroll time is held at 0; an item at 10 gets the plain 8.
    EXPECT_EQ(CreateSequenceItem(ActionItem(2, 1.5, "a"), &fake)->PrerollTime(), 0.0);
    EXPECT_EQ(CreateSequenceItem(ActionItem(3, 10, "a"), &fake)->PrerollTime(), 8.0);

    // A media item ends with its media unless it loops.
    auto media = CreateSequenceItem(MediaItem(4, 2.0, MediaAction("m", 3.0)), &fake);
    media->SetNextItem(nullptr);
    // Starts at 2.0 and runs for 3.0 seconds.
    EXPECT_EQ(media->EndTime(), 5.0);
    auto looping = MediaAction("loop", 3.0);
    looping.mutable_media()
        ->mutable_element()
        ->mutable_video()
        ->mutable_transport()
        ->set_playback_behavior(kx::data::Media_TransportProperties::PLAYBACK_BEHAVIOR_LOOP);
    auto loops = CreateSequenceItem(MediaItem(5, 2.0, looping), &fake);
    auto next = CreateSequenceItem(ActionItem(6, 40, "n"), &fake);
    // The same media without looping would end at 5.0. Looping media has no end of its own, so the
    // successor's time decides, and the item needs to be told its neighbour first.
    loops->SetNextItem(next.get());
    EXPECT_EQ(loops->EndTime(), 40.0) << "a loop ends at its successor";

    Item empty;
    *empty.mutable_identifier() = Id(7);
    // The two bad items are treated differently: one with nothing to fire is refused, while one
    // with an unreadable id is still made. Both report an error, in the order of the calls.
    EXPECT_EQ(CreateSequenceItem(empty, &fake), nullptr);
    Item unnamed = ActionItem(8, 1, "x");
    unnamed.mutable_identifier()->set_string("not a uuid");
    EXPECT_NE(CreateSequenceItem(unnamed, &fake), nullptr);
    EXPECT_EQ(fake.errors,
              (std::vector<std::string>{"Neither action nor cue specified for a sequence item",
                                        "SequenceItem should have a valid UUID"}));
}

TEST(TimedPlaybackSessionTest, JumpsBackRefireAndJumpsForwardSkip) {
    Sessions s;
    s.Create(1, Document({ActionItem(1, 1.0, "a"), ActionItem(2, 5.0, "b")}));
    s.Tick();
    s.Play(1);
    s.Run(1.008);
    EXPECT_EQ(s.fake->Take(), (std::vector<std::string>{"preroll a", "activate a"}));

    // The clock stands at 1.008, past a. After the jump, 32 ticks bring it from 0.5 to 1.012, so
    // it crosses 1.0 a second time.
    s.Jump(1, 0.5);
    s.Run(0.016);
    s.Run(0.5);
    EXPECT_EQ(s.fake->Take(), (std::vector<std::string>{"preroll a", "activate a"}))
        << "a fired again after the clock went back over it";

    // Lands well past b at 5.0, whose preroll at 3.0 was never reached, so there is no prepared
    // operation to fire either.
    s.Jump(1, 20);
    s.Run(1.0);
    EXPECT_TRUE(s.fake->Take().empty()) << "b was skipped, not fired late";
    EXPECT_EQ(s.Session(1).Items(kItemAction)[1]->State(), kItemFinished);
}

TEST(TimedPlaybackSessionTest, ResetThenPlayCancelsCuesAndActionsButNotMedia) {
    Sessions s;
    s.Create(1, Document({CueItem(1, 0.5, "c", 10), MediaItem(2, 0.5, MediaAction("m", 100)),
                          ActionItem(3, 0.5, "x")}));
    s.Tick();
    s.Play(1);
    s.Run(0.512);
    auto log = s.fake->Take();
    // Counted one by one because the three items share the time 0.5 and their order is not part of
    // the test.
    EXPECT_EQ(std::count(log.begin(), log.end(), "activate c/1"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "activate m"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "activate x"), 1);

    s.Send(1, [](Update& u) { u.mutable_reset(); });
    EXPECT_TRUE(s.fake->Take().empty()) << "Reset alone cancels nothing";
    s.Play(1);
    // Taken straight after Play with no tick between, so the cancels come from handling the play
    // update. The media operation is missing from the list and keeps running.
    log = s.fake->Take();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"cancel c/1", "cancel x"}));
}

TEST(TimedPlaybackSessionTest, RecordingKeepsNewItemsOut) {
    Sessions s;
    s.Create(1, Document({ActionItem(1, 1.0, "a")}));
    // Has to precede the sequence update, since the session decides what to do with new items by
    // whether it is recording.
    s.Send(1, [](Update& u) { u.mutable_record()->set_is_recording(true); });
    s.Send(1, [](Update& u) {
        auto* sequence = u.mutable_update_sequence();
        *sequence->add_sequence() = ActionItem(1, 1.0, "a");
        *sequence->add_sequence() = ActionItem(2, 2.0, "n");
    });
    s.Tick();
    s.Play(1);
    // Passes n's time of 2.0 while recording. Item a came with the id it already had, so it still
    // fires once and is not duplicated.
    s.Run(3.0);
    EXPECT_EQ(s.fake->Take(), (std::vector<std::string>{"preroll a", "activate a"}));
    EXPECT_NEAR(s.engine->GetSequenceStatus(1).time, 3.008, 1e-6);

    s.Send(1, [](Update& u) { u.mutable_record()->set_is_recording(false); });
    // From 1.5, 32 ticks lead to 2.012, over n at 2.0. The sequence is not sent again: the item
    // received during recording comes into play once recording ends.
    s.Jump(1, 1.5);
    s.Run(0.512);
    const auto log = s.fake->Take();
    EXPECT_NE(std::find(log.begin(), log.end(), "activate n"), log.end());
}

TEST(TimedPlaybackSessionTest, MarkerSessionsMergeCloseMarkersAndWaitToBeEnabled) {
    Sessions s;
    kx::data::Action_MediaType media;
    auto* transport = media.mutable_element()->mutable_video()->mutable_transport();
    transport->set_in_point(0.5);
    transport->set_out_point(10);
    // With the in point at 0.5 these become -0.3, 1.0, 1.01, 2.5 and 2.52. The first falls outside
    // the media and is dropped, the 10 ms pair is merged, and the 20 ms pair stays apart.
    const double times[] = {0.2, 1.5, 1.51, 3.0, 3.02};
    int n = 1;
    for (double time : times) {
        auto* marker = media.add_markers();
        *marker->mutable_uuid() = Id(n);
        marker->set_time(time);
        *marker->add_actions() = NamedAction("m" + std::to_string(n++));
    }
    s.engine->AddPlaybackMarkerSequence(77, 1, media);
    TimedSequenceHandler* session = s.engine->FindSession(77, 1);
    ASSERT_NE(session, nullptr);
    const auto& items = session->Items(kItemMarker);
    ASSERT_EQ(items.size(), 3u) << "outside the window: left out; 10 ms apart: one marker";
    EXPECT_NEAR(items[0]->Time(), 1.0, 1e-9) << "rebased on the in point";
    EXPECT_EQ(items[0]->ActionCount(), 2u);
    EXPECT_EQ(items[1]->ActionCount(), 1u);
    EXPECT_EQ(items[2]->ActionCount(), 1u);

    // Position 1.2 is already past the merged marker at 1.0, so the silence that follows comes
    // from the session not being enabled and not from the marker being early.
    s.engine->UpdateMediaTransport(1, {1, 0, 30.0, 1.2, 0});
    s.Tick();
    EXPECT_TRUE(s.fake->Take().empty()) << "silent until enabled";
    s.engine->EnableSequenceHandler(77, 1);
    // Position 1.25 is past the merged marker, which prerolls and fires in one tick. The markers
    // at 2.5 and 2.52 lie within the two-second lead and only preroll.
    s.engine->UpdateMediaTransport(1, {1, 0, 30.0, 1.25, 0});
    s.Tick();
    EXPECT_EQ(s.fake->Take(), (std::vector<std::string>{"preroll m2+m3", "activate m2+m3",
                                                        "preroll m4", "preroll m5"}))
        << "every due marker prerolls in the same tick";

    // New markers rebuild the items and tell the host.
    auto* extra = media.add_markers();
    *extra->mutable_uuid() = Id(9);
    // Becomes 5.5 after rebasing, inside the media. It has no actions, yet counts as a fourth item
    // below.
    extra->set_time(6);
    s.engine->UpdatePlaybackMarkers(77, 1, media);
    EXPECT_EQ(s.fake->Take(), (std::vector<std::string>{"markers 77 1"}));
    EXPECT_EQ(session->Items(kItemMarker).size(), 4u);

    s.engine->RemoveSequenceHandler(77, 1);
    EXPECT_EQ(s.engine->FindSession(77, 1), nullptr);
    EXPECT_TRUE(s.fake->Take().empty()) << "marker operations run to their end";
}

TEST(TimedPlaybackSessionTest, SeeksMoveMediaByItsRetriggerSetting) {
    struct Case {
        const char* name;
        kx::data::Action action;
        bool movedOnLoop;
    };
    const Case cases[] = {
        {"automatic", MediaAction("m", 30), false},
        {"always", MediaAction("m", 30, 1), true},
        {"foreground", MediaAction("m", 30, 0, true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sessions s;
        s.Create(1, Document({MediaItem(1, 0.0, c.action)}, 5.0, true));
        // The item sits at 0, where the clock already stands, so it is prerolled and activated in
        // one tick before anything plays.
        s.Tick();
        EXPECT_EQ(s.fake->Take(), (std::vector<std::string>{"preroll m", "activate m"}));
        s.Play(1);
        s.Jump(1, 2.0);
        // The list has not been cleared since the start and begins with the jump, so the Play
        // before it sent nothing to the layer.
        EXPECT_EQ(s.fake->transport->calls, (std::vector<std::string>{"jump 2.00 1", "play 1"}));
        s.Run(0.016);  // the clock reports the jump too, and the tick seeks again
        s.fake->transport->calls.clear();
        // Starts from about 2.0 and crosses the end at 5.0 once, so the clock comes round to about
        // 0.5. Calls recorded here are caused by the loop, as the earlier ones were cleared.
        s.Run(3.504);  // past the end of the loop
        EXPECT_NEAR(s.engine->GetSequenceStatus(1).time, 0.5, 0.02);
        EXPECT_EQ(!s.fake->transport->calls.empty(), c.movedOnLoop)
            << ::testing::PrintToString(s.fake->transport->calls);
        s.fake->transport->calls.clear();
        s.Send(1, [](Update& u) { u.mutable_pause(); });
        EXPECT_EQ(s.fake->transport->calls, (std::vector<std::string>{"pause 1"}));
    }
}

TEST(TimedPlaybackSessionTest, TimelineStateFollowsOnlyItsOwnPresentation) {
    using SlideState = kx::data::TriggerTransferRenderState_SlideState;
    struct Case {
        const char* name;
        const char* shown;
        bool written;
    };
    for (const Case c : {Case{"same presentation", "P1", true}, Case{"another", "P2", false}}) {
        SCOPED_TRACE(c.name);
        Sessions s;
        // The item is at 30, far beyond the second that is played, so nothing fires and the slot
        // changes through the timeline alone.
        auto document = Document({ActionItem(1, 30, "a")});
        document.mutable_sequence()->set_content_destination(
            kx::data::Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
        document.mutable_sequence()->mutable_presentation()->mutable_uuid()->set_string("P1");
        SlideState shown;
        shown.mutable_presentation()->mutable_uuid()->set_string(c.shown);
        shown.mutable_current_cue()->set_string("cue");
        auto& slot = zel_data::GetRenderStateStore().AnnouncementSlideState();
        // Filled before the session exists, as if the slide were already on air when the timeline
        // starts.
        slot.Set(std::optional<SlideState>(shown));
        s.Create(1, document);
        s.Play(1);
        s.Run(1.008);
        // Stops the test here if the slot is empty, since the lines below dereference the
        // optional.
        ASSERT_TRUE(slot.Snapshot().has_value());
        EXPECT_TRUE(slot.Snapshot()->timeline_state().active()) << "play marks the timeline active";
        // The active flag is set in both cases, but the time is written just when the shown
        // presentation is the session's own: P1 gets 1.008, while P2 keeps the default 0.
        EXPECT_NEAR(slot.Snapshot()->timeline_state().current_time(), c.written ? 1.008 : 0.0,
                    1e-3);
        // The session writes to the slot of its destination, so the presentation slot stays as
        // empty as the reset left it.
        EXPECT_FALSE(
            zel_data::GetRenderStateStore().PresentationSlideState().Snapshot().has_value());
        s.Send(1, [](Update& u) { u.mutable_pause(); });
        ASSERT_TRUE(slot.Snapshot().has_value()) << "a slide on air keeps its state";
        EXPECT_FALSE(slot.Snapshot()->timeline_state().active());
    }
}

TEST(TimedPlaybackSessionTest, PlayPausesTheOtherSessionsOfItsDestination) {
    Sessions s;
    auto announcements = Document({});
    announcements.mutable_sequence()->set_content_destination(
        kx::data::Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
    s.Create(1, Document({}));
    s.Create(2, Document({}));
    s.Create(3, announcements);
    s.Play(1);
    s.Play(3);
    // Checked before session 2 plays, so the pause seen next can be put down to session 2 and not
    // to session 3.
    EXPECT_EQ(s.engine->GetSequenceStatus(1).state, 1);
    s.Play(2);
    EXPECT_EQ(s.engine->GetSequenceStatus(1).state, 0) << "same destination: paused";
    EXPECT_EQ(s.engine->GetSequenceStatus(2).state, 1);
    EXPECT_EQ(s.engine->GetSequenceStatus(3).state, 1) << "other destination: plays on";
}

TEST(TimedPlaybackSessionTest, EngineKeepsOneSessionPerKeyAndChoosesClocks) {
    Sessions s;
    s.fake->timecode = std::make_shared<NullTimecode>();
    ::testing::internal::CaptureStdout();
    // The same key is added twice. The message is printed both times although the second document
    // is dropped, so the output doesn't show whether a session was really made.
    s.Create(1, Document({ActionItem(1, 1, "first")}));
    s.Create(1, Document({ActionItem(1, 1, "second"), ActionItem(2, 2, "second")}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Added Sequence Handler: 1\nAdded Sequence Handler: 1\n");
    EXPECT_EQ(s.Session(1).Items(kItemAction).size(), 1u) << "the first session stays";

    auto onLayer5 = Document({});
    onLayer5.mutable_timing()->mutable_layer_transport()->set_layer(5);
    // Layer 5 is not accepted as a timing source. The session is still created, but reports the
    // error and falls back to the internal clock.
    s.Create(2, onLayer5);
    EXPECT_EQ(s.fake->errors,
              (std::vector<std::string>{"Invalid/Unknown timing source specified"}));
    EXPECT_EQ(s.Session(2).Clock().GetSourceKind(), kTimeSourceInternal);
    auto onLayer3 = Document({});
    onLayer3.mutable_timing()->mutable_layer_transport()->set_layer(3);
    s.Create(3, onLayer3);
    // Compares pointers: a session timed by a layer runs on the engine's own clock for that layer,
    // not on a copy.
    EXPECT_EQ(s.Session(3).SharedClock(), s.engine->MediaClock(3));

    auto smpte = [](double offset, int32_t channel) {
        auto document = Document({});
        auto* timecode = document.mutable_timing()->mutable_smpte_timecode();
        timecode->set_device_identifier("deck");
        timecode->set_channel(channel);
        timecode->set_offset(offset);
        return document;
    };
    // Offsets half a millisecond apart count as equal, so sessions 4 and 5 share a clock. Session
    // 6 has the same offset on another channel and needs its own, which makes two inputs opened
    // for three sessions.
    s.Create(4, smpte(1.0, 1));
    s.Create(5, smpte(1.0005, 1));
    s.Create(6, smpte(1.0, 2));
    EXPECT_EQ(s.Session(4).SharedClock(), s.Session(5).SharedClock());
    EXPECT_NE(s.Session(4).SharedClock(), s.Session(6).SharedClock());
    EXPECT_EQ(s.fake->timecode->started, 2);

    s.Play(4);
    s.Tick();
    // Takes a new snapshot at each call, so the checks below see the store as it is at that
    // moment.
    const auto timecodeState = [] {
        return zel_data::GetRenderStateStore().TimecodeState().Snapshot();
    };
    EXPECT_EQ(timecodeState().status(),
              kx::data::TriggerTransferRenderState_TimecodeState::Playing);
    ::testing::internal::CaptureStdout();
    s.engine->RemoveSequenceHandler(6, 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Removed Sequence Handler: 6\n");
    EXPECT_EQ(timecodeState().status(),
              kx::data::TriggerTransferRenderState_TimecodeState::Stopped);
    EXPECT_EQ(timecodeState().time(), 0.0f) << "cleared although session 4 still runs";
    s.Tick();
    EXPECT_EQ(timecodeState().time(), 3.0f) << "published again by the next tick";

    // A frame rate of 0 marks the empty status returned for a key without a session; a running
    // internal session reported 60 in the first test.
    EXPECT_EQ(s.engine->GetSequenceStatus(6).frame_rate, 0.0);
    EXPECT_EQ(s.engine->GetSequenceStatus(99).state, 0);
    s.engine->RemoveSequenceHandler(99, 2);  // unknown keys are ignored
}

// Operations an item builds may end media whose marker sessions then go, or build media whose
// marker sessions are added, while the sessions are being ticked.
TEST(TimedPlaybackSessionTest, SessionsAddedAndRemovedDuringTheTick) {
    Sessions s;
    kx::data::Action_MediaType media;
    media.mutable_element()->mutable_video()->mutable_transport()->set_out_point(100);
    auto* marker = media.add_markers();
    *marker->mutable_uuid() = Id(50);
    marker->set_time(50);
    // Each item at 0.5 is already within its lead at time 0, so any of the four sessions would
    // preroll on the first tick.
    for (uint64_t id = 1; id <= 4; ++id) {
        s.Create(id, Document({ActionItem(static_cast<int>(id), 0.5, "a" + std::to_string(id))}));
    }
    int prerolls = 0;
    s.fake->onPreroll = [&](uint64_t) {
        ++prerolls;
        // The session being removed may be the one whose tick is running right now, so the engine
        // has to let it finish and must skip the other three.
        for (uint64_t id = 1; id <= 4; ++id) {
            s.engine->RemoveSequenceHandler(id, 2);
        }
        // Thirty additions in the middle of the loop make it likely that the table has to grow,
        // which would upset a loop holding on to positions inside it.
        for (uint64_t handle = 10; handle < 40; ++handle) {
            s.engine->AddPlaybackMarkerSequence(handle, 1, media);
        }
    };
    ::testing::internal::CaptureStdout();
    s.Tick();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(prerolls, 1) << "the removed sessions did not run";
    // The four original sessions are gone, and handles 10 to 39 make thirty. The new ones were not
    // enabled, so they preroll nothing.
    EXPECT_EQ(s.engine->SessionCount(), 30u);
    EXPECT_EQ(s.engine->GetSequenceStatus(1).frame_rate, 0.0);
}

}  // namespace
}  // namespace zel::triggering
