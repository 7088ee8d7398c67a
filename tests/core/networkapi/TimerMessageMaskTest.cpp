/*
 * Checks the replies to timer, message, mask and video input requests against small documents that
 * each test writes to the workspace and render state stores. Requests go through the fixture's
 * Send, for timers by way of a helper that returns the reply or an empty action, and an empty
 * result from Send means that the request was not answered here. Requests that act on a timer or a
 * message are also checked through the calls recorded by the fake engine side. A test that
 * replaces that fake has to register the new one before it sends, and stored documents have to be
 * set before the request that reads them.
 */
#include <gtest/gtest.h>

#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/engine/InterfaceRegistry.h"
#include "messages.pb.h"
#include "slide.pb.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "timers.pb.h"
#include "zelApiV1Masks.pb.h"
#include "zelApiV1Message.pb.h"
#include "zelApiV1Timer.pb.h"
#include "zelApiV1VideoInputs.pb.h"
#include "zelMask.pb.h"

namespace {

using namespace zel::test;
using Error = kx::data::API_v1_Error_Response;

// The duration is in seconds and may have a fraction, which lets the tests see how a reply turns
// it into a whole number.
kx::data::Timer Countdown(const std::string& name, const std::string& uuid, double seconds) {
    kx::data::Timer timer;
    *timer.mutable_uuid() = MakeUuid(uuid);
    timer.set_name(name);
    timer.mutable_configuration()->mutable_countdown()->set_duration(seconds);
    return timer;
}

const std::string kT0 = "11111111-0000-4000-8000-000000000000";
const std::string kT1 = "11111111-0000-4000-8000-000000000001";

class Areas : public NetworkApiTest {
protected:
    // Replaces the whole timers document, so "first" is at index 0 and "second" at index 1. Tests
    // rely on these positions when they look a timer up by index or check one in a reply.
    void SetTimers() {
        kx::data::TimersDocument document;
        *document.add_timers() = Countdown("first", kT0, 90.9);
        auto* toTime = document.add_timers();
        *toTime = Countdown("second", kT1, 0);
        // The timer starts as a plain countdown and is then given a countdown to a time of day;
        // the listing test expects it to be reported as the latter.
        toTime->mutable_configuration()->mutable_countdown_to_time()->set_time_of_day(3600.5);
        toTime->mutable_configuration()->mutable_countdown_to_time()->set_period(
            static_cast<kx::data::Timer_Configuration_TimerTypeCountdownToTime_TimePeriod>(7));
        zel_data::GetWorkspaceStore().TimersDocument().Set(document);
    }
    // fill gets the timer request inside the action and chooses its kind. A missing reply fails
    // the EXPECT but does not stop the test, so an empty action is returned and the caller's
    // checks fail on it instead of reading an empty optional.
    kx::data::NetworkAPI_v1_Action Timer(
        const std::function<void(kx::data::API_v1_Timer_Request*)>& fill) {
        kx::data::NetworkAPI_v1_Action action;
        fill(action.mutable_timer_request());
        auto reply = Send(action);
        EXPECT_TRUE(reply);
        return reply.value_or(kx::data::NetworkAPI_v1_Action());
    }
};

TEST_F(Areas, TimersAreListedWithTruncatedTimesAndCheckedPeriods) {
    SetTimers();
    auto reply = Timer([](auto* r) { r->mutable_timers(); });
    EXPECT_EQ(reply.update_identifier(), "/v1/timers");
    const auto& timers = reply.timer_response().timers().timers();
    ASSERT_EQ(timers.size(), 2);
    // 90.9 becomes 90, so the fraction is cut off; rounding would give 91.
    EXPECT_EQ(timers[0].countdown().duration(), 90);
    EXPECT_EQ(timers[0].id().uuid(), kT0);
    EXPECT_EQ(timers[1].count_down_to_time().time_of_day(), 3600);
    // The period was stored as the number 7 through a cast, and the reply gives am for it.
    EXPECT_EQ(timers[1].count_down_to_time().period(), kx::data::API_v1_Timer::am);
    EXPECT_EQ(timers[1].id().index(), 1u);

    // The id here is a timer's name, and the reply carries the UUID of the timer that was found.
    auto one = Timer([](auto* r) { r->mutable_get_timer()->set_id("second"); });
    EXPECT_EQ(one.timer_response().get_timer().timer().id().uuid(), kT1);
    auto missing = Timer([](auto* r) { r->mutable_get_timer()->set_id("third"); });
    EXPECT_EQ(missing.error_response().error(), Error::NOT_FOUND);
}

TEST_F(Areas, CurrentTimesReportStatesFromTheRuntime) {
    SetTimers();
    // Only the first timer gets a state. Its UUID literal is written in two pieces that the
    // compiler joins into the text of kT0.
    kx::data::TimerRuntimeState running;
    *running.mutable_timer_uuid() = MakeUuid(
        "11111111-0000-4000-8000-00000000000"
        "0");
    running.set_is_running(true);
    // Both running and overrun are set, and the reply is expected to say overrunning, so overrun
    // goes before running.
    running.set_has_overrun(true);
    running.set_current_time(-5);
    zel_data::GetRenderStateStore().TimerStates().Set({running});
    auto reply = Timer([](auto* r) { r->mutable_current_times(); });
    EXPECT_EQ(reply.update_identifier(), "/v1/timers/current");
    const auto& values = reply.timer_response().current_times().timers();
    // One state is stored but two times are listed: the list follows the stored timers, not the
    // states.
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[0].state(), kx::data::overrunning);
    // Only the sign is checked, not the format: five seconds past the end must stay visible as a
    // negative time.
    EXPECT_NE(values[0].time().find('-'), std::string::npos);
    EXPECT_EQ(values[1].state(), kx::data::complete);  // never ran
}

// The current values are answered once: starting, ticking and stopping a timer afterwards sends
// no update of their path.
TEST_F(Areas, CurrentTimesAreAnsweredOnceAndNotFollowed) {
    SetTimers();
    auto& states = zel_data::GetRenderStateStore().TimerStates();
    kx::data::TimerRuntimeState state;
    *state.mutable_timer_uuid() = MakeUuid(kT0);
    state.set_is_running(true);
    state.set_current_time(90);
    states.Set({state});
    SettleStores();
    auto reply = Timer([](auto* r) { r->mutable_current_times(); });
    EXPECT_EQ(reply.update_identifier(), "/v1/timers/current");
    // Drops what the hub has recorded so far, so that the check at the end is only about the
    // changes made after the answer.
    hub_->Clear();
    for (double seconds : {89.0, 88.0}) {
        state.set_current_time(seconds);
        states.Set({state});
        SettleStores();
        // The clock moves a second after each change, and the stores settle again, so a send that
        // was put off would also be seen.
        AdvanceStreams(1000);
        SettleStores();
    }
    state.set_is_running(false);
    states.Set({state});
    SettleStores();
    AdvanceStreams(1000);
    SettleStores();
    EXPECT_TRUE(hub_->Updates().empty());
    // A second read sees the new value.
    reply = Timer([](auto* r) { r->mutable_current_times(); });
    // 88 seconds is one minute and 28 seconds, so the text must contain "28". The first state, 90
    // seconds, is 1 minute 30 and would not.
    EXPECT_NE(reply.timer_response().current_times().timers(0).time().find("28"),
              std::string::npos)
        << reply.timer_response().current_times().timers(0).time();
}

TEST_F(Areas, TimerOperationsReportWhatTheTriggerSideDid) {
    SetTimers();
    struct Case {
        std::string name;
        std::function<void(kx::data::API_v1_Timer_Request*)> fill;
        bool hasController;
        // What the fake side returns for a preroll; zero is success in these cases.
        ZelResult preroll;
        int error;  // -1: the acknowledgement
        size_t prerolls;
    };
    // Each row gives the expected answer and the number of prerolls. An id may be a name, an index
    // such as "0" or a UUID. A refused preroll, here 2, turns a single operation into
    // INTERNAL_ERROR, although the call itself was made and counts. The operation on all timers
    // makes one call for each of the two stored timers and is acknowledged even if they are
    // refused or there is no controller.
    const std::vector<Case> cases = {
        {"one", [](auto* r) { r->mutable_timer_operation()->set_id("first"); }, true, 0, -1, 1},
        {"bad op before lookup",
         [](auto* r) {
             // No timer has this id either, yet BAD_REQUEST is expected and not NOT_FOUND, which
             // shows that the operation is checked before the timer is looked up.
             r->mutable_timer_operation()->set_id("none");
             r->mutable_timer_operation()->set_operation(
                 static_cast<kx::data::API_v1_TimerOperation>(3));
         },
         true, 0, Error::BAD_REQUEST, 0},
        {"missing", [](auto* r) { r->mutable_timer_operation()->set_id("none"); }, true, 0,
         Error::NOT_FOUND, 0},
        {"refused", [](auto* r) { r->mutable_timer_operation()->set_id("0"); }, true, 2,
         Error::INTERNAL_ERROR, 1},
        {"all", [](auto* r) { r->mutable_all_timers_operation(); }, true, 0, -1, 2},
        // All timers: one answer whatever each timer's operation did.
        {"all refused", [](auto* r) { r->mutable_all_timers_operation(); }, true, 2, -1, 2},
        {"all without controller", [](auto* r) { r->mutable_all_timers_operation(); }, false, 0, -1,
         0},
        {"increment",
         [](auto* r) {
             r->mutable_timer_increment()->set_id(kT1);
             r->mutable_timer_increment()->set_amount(2.5);
         },
         true, 0, -1, 1},
    };
    for (const auto& c : cases) {
        // A new fake for each case starts the call count at zero. It also has to be registered,
        // because a request would otherwise still reach the fake of the case before.
        side_ = std::make_shared<FakeEngineSide>();
        side_->hasController = c.hasController;
        side_->prerollResult = c.preroll;
        zel::InterfaceRegistry::Instance().Set<ipc_v1::IEngineSide>(side_);
        auto reply = Timer(c.fill);
        if (c.error < 0) {
            EXPECT_TRUE(reply.has_timer_response()) << c.name;
        } else {
            EXPECT_EQ(static_cast<int>(reply.error_response().error()), c.error) << c.name;
        }
        EXPECT_EQ(side_->Calls("preroll").size(), c.prerolls) << c.name;
    }
    // After the loop, side_ is the fake of the last row, so these are the calls of the increment
    // case. That row must stay last for the checks below to hold.
    const auto calls = side_->Calls("preroll");
    ASSERT_EQ(calls.size(), 1u);
    const auto& action = static_cast<const kx::data::Action&>(*calls[0].message);
    EXPECT_EQ(action.timer().action_type(), kx::data::Action_TimerType::ACTION_INCREMENT);
    EXPECT_EQ(action.timer().increment_amount(), 2.5);
    // The request gave only the UUID; the action passed on carries the stored name too.
    EXPECT_EQ(action.timer().timer_identification().parameter_name(), "second");
    // The options were recorded as serialized bytes and have to be parsed before they can be read.
    // The index in them is the timer's place in the document, 1 for "second".
    kx::data::TriggerOptions options;
    ASSERT_TRUE(options.ParseFromString(calls[0].optionsBytes));
    EXPECT_EQ(options.network_identifier().identifiers(0).index(), 1);
}

TEST_F(Areas, SystemTimeIsInSecondsAndCountdownFormatsZero) {
    // The wall time of the API's (manual) clock in whole seconds, not the machine's.
    clock_->SetWallNs(int64_t{1'800'000'000} * 1'000'000'000 + 999'000'000);
    auto reply = Timer([](auto* r) { r->mutable_system_time(); });
    EXPECT_EQ(reply.timer_response().system_time().time(), 1'800'000'000u);
    auto countdown = Timer([](auto* r) { r->mutable_video_countdown(); });
    EXPECT_EQ(countdown.update_identifier(), "/v1/timer/video_countdown");
    // Only the presence of a text is checked, not its format, since no video time was set.
    EXPECT_FALSE(countdown.timer_response().video_countdown().time().empty());
    kx::data::NetworkAPI_v1_Action host;
    // Creating a timer is not answered here, so Send returns nothing.
    host.mutable_timer_request()->mutable_create_timer();
    EXPECT_FALSE(Send(host));
}

// Two tokens but only one value, tied to the second token by its id. The first has no value, which
// is what the listing test needs in order to see it left out.
kx::data::Message StoredMessage() {
    kx::data::Message message;
    *message.mutable_uuid() = MakeUuid("22222222-0000-4000-8000-000000000000");
    message.set_title("Welcome");
    message.set_message_text("Hello {name} {timer}");
    message.mutable_template_()->mutable_slide_uuid()->set_string("slide-uuid");
    message.mutable_template_()->set_slide_name("Lower third");
    auto* a = message.add_tokens();
    *a->mutable_uuid() = MakeUuid("token-a");
    a->mutable_text()->set_name("a");
    auto* b = message.add_tokens();
    *b->mutable_uuid() = MakeUuid("token-b");
    // The token's own name is "timer", while its UUID points to the stored timer called "second".
    // A reply can thus show which name was used where.
    b->mutable_timer()->set_name("timer");
    *b->mutable_timer()->mutable_timer_uuid() = MakeUuid(kT1);
    auto* value = message.add_token_values();
    *value->mutable_token_id() = MakeUuid("token-b");
    // The value has its own countdown, unlike the stored timer, which counts down to a time of
    // day. The reply is expected to combine this configuration with the stored timer's id.
    value->mutable_timer()->mutable_configuration()->mutable_countdown()->set_duration(10.7);
    return message;
}

TEST_F(Areas, MessagesCarryTokensWithValuesOnly) {
    // Needed so that the token's timer UUID can be found; the index and the name checked at the
    // end come from this document.
    SetTimers();
    kx::data::MessageDocument document;
    *document.add_messages() = StoredMessage();
    zel_data::GetWorkspaceStore().MessagesDocument().Set(document);
    kx::data::NetworkAPI_v1_Action list;
    list.mutable_message_request()->mutable_messages();
    auto reply = Send(list);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->update_identifier(), "/v1/messages");
    const auto& message = reply->message_response().messages().messages(0);
    EXPECT_EQ(message.id().name(), "Welcome");
    EXPECT_EQ(message.theme().name(), "Lower third");
    EXPECT_EQ(message.theme().uuid(), "slide-uuid");
    // Token "a" has no value and is not listed.
    ASSERT_EQ(message.tokens_size(), 1);
    EXPECT_EQ(message.tokens(0).name(), "timer");
    // The value's 10.7 seconds are cut to 10, as in the timers list.
    EXPECT_EQ(message.tokens(0).timer().countdown().duration(), 10);
    EXPECT_EQ(message.tokens(0).timer().id().index(), 1u);
    EXPECT_EQ(message.tokens(0).timer().id().name(), "second");
}

TEST_F(Areas, ClearMessageIsAcknowledgedAndClearsOnlyAStoredMessage) {
    kx::data::MessageDocument document;
    *document.add_messages() = StoredMessage();
    zel_data::GetWorkspaceStore().MessagesDocument().Set(document);
    // Every clear is expected to be answered, so value() is used; it throws if there is no reply,
    // and the test fails.
    auto clear = [&](const std::string& id) {
        kx::data::NetworkAPI_v1_Action action;
        action.mutable_message_request()->mutable_clear_message()->set_id(id);
        return Send(action).value();
    };
    EXPECT_TRUE(clear("Welcome").message_response().has_clear_message());
    auto clears = side_->Calls("clear");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].layer, 6);
    // The message is off the layer whatever became of the clear: no such message, a clear the
    // trigger side refused, no trigger controller at all.
    struct Case {
        const char* id;
        ZelResult clearResult;
        bool hasController;
        // A running total, because all rows use the same fake side and the clear above has already
        // counted as one.
        size_t clearsAfter;
    };
    // "nobody" matches no message, so the total stays at 1. "0" is the index of the only message:
    // the two refused clears still reach the trigger side and bring it to 2 and 3. Without a
    // controller no call is recorded, and it stays at 3.
    const Case cases[] = {
        {"nobody", 0, true, 1},
        {"0", -1, true, 2},
        {"0", ipc_v1::IEngineSide::kNoTriggerController, true, 3},
        {"0", 0, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        side_->clearResult = c.clearResult;
        side_->hasController = c.hasController;
        const auto reply = clear(c.id);
        EXPECT_TRUE(reply.message_response().has_clear_message());
        EXPECT_FALSE(reply.has_error_response());
        EXPECT_EQ(side_->Calls("clear").size(), c.clearsAfter);
    }
}

TEST_F(Areas, MasksAndVideoInputsAreListedAndNamed) {
    kx::data::ZelMask first;
    first.set_name("wide");
    // The UUID of the base slide serves as the UUID of the mask, so a mask without a base slide is
    // listed with an empty one.
    first.mutable_base_slide()->mutable_uuid()->set_string("33333333-0000-4000-8000-00000000000a");
    kx::data::ZelMask second;  // no base slide
    second.set_name("tall");
    zel_data::GetWorkspaceStore().Masks().Set({first, second});
    kx::data::NetworkAPI_v1_Action action;
    action.mutable_masks_request()->mutable_masks();
    auto list = Send(action).value();
    ASSERT_EQ(list.masks_response().masks().masks_size(), 2);
    EXPECT_EQ(list.masks_response().masks().masks(1).uuid(), "");
    // The masks reply names no update path, unlike the lists of timers and messages.
    EXPECT_TRUE(list.update_identifier().empty());

    // The action is used again, and choosing another kind of masks request takes the place of the
    // one before.
    action.mutable_masks_request()->mutable_get_mask()->set_id("1");
    auto named = Send(action).value();
    EXPECT_EQ(named.masks_response().get_mask().id().name(), "tall");
    EXPECT_EQ(named.masks_response().get_mask().id().index(), 1u);
    // The stored UUID ends in a lower-case "a", so this match shows that letter case does not
    // matter.
    action.mutable_masks_request()->mutable_get_mask()->set_id(
        "33333333-0000-4000-8000-00000000000A");
    EXPECT_EQ(Send(action)->masks_response().get_mask().id().name(), "wide");
    // With two masks the last index is 1, so "2" is just past the end.
    action.mutable_masks_request()->mutable_get_mask()->set_id("2");
    EXPECT_EQ(Send(action)->error_response().error(), Error::NOT_FOUND);
    // A name goes before an index, and an id that is no name, UUID or index finds nothing.
    kx::data::ZelMask third;
    // This mask sits at index 2 but is named "0". Asking for "0" must find it and not "wide",
    // which is at index 0.
    third.set_name("0");
    zel_data::GetWorkspaceStore().Masks().Set({first, second, third});
    // With three masks the last index is 2, so "3" is out of range. The UUID in the last row
    // differs from the stored one only in its final digit.
    const struct {
        const char* id;
        const char* name;  // null: not found
    } cases[] = {
        {"0", "0"},
        {"1", "tall"},
        {"tall", "tall"},
        {"3", nullptr},
        {"-1", nullptr},
        {"", nullptr},
        {"33333333-0000-4000-8000-00000000000b", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        action.mutable_masks_request()->mutable_get_mask()->set_id(c.id);
        const auto answer = Send(action).value();
        if (c.name == nullptr) {
            EXPECT_EQ(answer.error_response().error(), Error::NOT_FOUND);
        } else {
            EXPECT_EQ(answer.masks_response().get_mask().id().name(), c.name);
        }
    }
    // A thumbnail request is not answered here.
    action.mutable_masks_request()->mutable_get_thumbnail();
    EXPECT_FALSE(Send(action));

    kx::data::NetworkAPI_v1_Action inputs;
    inputs.mutable_video_inputs_request()->mutable_get_all();
    // The playlist has not been set yet; the reply must still carry the get_all part, so a client
    // can tell an empty list from no answer.
    EXPECT_TRUE(Send(inputs)->video_inputs_response().has_get_all());
    zel_data::GetWorkspaceStore().LiveVideoPlaylist().Set(
        Leaf("live", "live-uuid", {CueItem("camera", "cam-item", "cam-cue")}));
    auto all = Send(inputs).value();
    ASSERT_EQ(all.video_inputs_response().get_all().inputs_size(), 1);
    // The input's id is that of the playlist item, not of the cue inside it, "cam-cue", nor of the
    // playlist, "live-uuid".
    EXPECT_EQ(all.video_inputs_response().get_all().inputs(0).uuid(), "cam-item");
    // Listing the inputs is answered here, but triggering one is not.
    inputs.mutable_video_inputs_request()->mutable_trigger();
    EXPECT_FALSE(Send(inputs));
}

}  // namespace
