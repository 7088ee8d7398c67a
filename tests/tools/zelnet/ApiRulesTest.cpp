// Routes, access, the web root and the message relay, without sockets.
#include <fcntl.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/AddressKey.h"
#include "shared/core/ZelProto/ErrorRetryAfter.h"
#include "tools/zelnet/api/Access.h"
#include "tools/zelnet/api/AnswerCache.h"
#include "tools/zelnet/api/Messages.h"
#include "tools/zelnet/api/PushPacer.h"
#include "tools/zelnet/api/Router.h"
#include "tools/zelnet/api/WebRoot.h"
#include "zelApi.pb.h"
#include "zelApiV1.pb.h"

using namespace zelnet::api;

namespace {

// Prints the action alone, without the envelope around it, and keeps names as the proto spells
// them (timer_request, not timerRequest). The tables compare this text exactly, so a field that
// the router sets by mistake fails a row just as a missing one does.
std::string RequestJson(const kx::data::NetworkAPI_v1& request) {
    std::string out;
    google::protobuf::util::JsonPrintOptions options;
    options.preserve_proto_field_names = true;
    EXPECT_TRUE(google::protobuf::util::MessageToJsonString(request.action(), &out, options).ok());
    return out;
}

// One row of the two route tables. The access level and the JSON are compared only when status is
// 0; in error rows they are fillers.
struct RouteCase {
    const char* method;
    const char* target;
    const char* body;
    int status;  // 0: built
    Access access;
    const char* request;  // the built action in JSON (when built)
};

TEST(ApiRouterTest, BuildsTheEngineRequestOfEachRoute) {
    // A field can come from the path (T1), from the last word of the path (stop), from the query
    // (start=3) or from the body (amount). An unknown path is 404, and a known path with the wrong
    // method is 405. The method is judged before the values: GET with index -1 gives 405, while
    // POST with the same index gets as far as the index and gives 400. The start value 99999999999
    // does not fit in 32 bits.
    const RouteCase cases[] = {
        {"GET", "/v1/timers", "", 0, Access::kObserve, R"({"timer_request":{"timers":{}}})"},
        {"GET", "/v1/timer/T1", "", 0, Access::kObserve,
         R"({"timer_request":{"get_timer":{"id":"T1"}}})"},
        // literal segments win over ids
        {"GET", "/v1/timer/system_time", "", 0, Access::kObserve,
         R"({"timer_request":{"system_time":{}}})"},
        {"POST", "/v1/timer/T1/increment", R"({"amount":2.5})", 0, Access::kControl,
         R"({"timer_request":{"timer_increment":{"id":"T1","amount":2.5}}})"},
        {"POST", "/v1/timer/T1/stop", "", 0, Access::kControl,
         R"({"timer_request":{"timer_operation":{"id":"T1","operation":"stop"}}})"},
        {"POST", "/v1/timers/reset", "", 0, Access::kControl,
         R"({"timer_request":{"all_timers_operation":{"operation":"reset"}}})"},
        // path values override the body
        {"PUT", "/v1/timer/T1", R"({"id":"other","timer":{"allows_overrun":true}})", 0,
         Access::kControl,
         R"({"timer_request":{"put_timer":{"id":"T1","timer":{"allows_overrun":true}}}})"},
        // "%2F" stays inside one id; a trailing slash names the same resource
        {"GET", "/v1/playlist/Sunday%2FMorning/", "", 0, Access::kObserve,
         R"({"playlist_request":{"get_playlist":{"id":"Sunday/Morning"}}})"},
        {"GET", "/v1/media/playlist/P?start=3", "", 0, Access::kObserve,
         R"({"media_request":{"get_playlist":{"id":"P","start":3}}})"},
        {"POST", "/v1/media/playlist/active/M2/trigger", "", 0, Access::kControl,
         R"({"media_request":{"trigger":{"active":{},"media_id":"M2"}}})"},
        {"POST", "/v1/media/playlist/focused/next/trigger", "", 0, Access::kControl,
         R"({"media_request":{"trigger":{"focused":{},"next":{}}}})"},
        {"POST", "/v1/presentation/active/timeline/pause", "", 0, Access::kControl,
         R"({"presentation_request":{"active_presentation_timeline_operation":{"operation":"pause"}}})"},
        {"GET", "/v1/presentation/ABC/thumbnail/4?quality=200", "", 0, Access::kObserve,
         R"({"presentation_request":{"thumbnail":{"uuid":{"string":"ABC"},"cue_index":4,"quality":200}}})"},
        {"POST", "/v1/playlist/focused/7/trigger", "", 0, Access::kControl,
         R"({"playlist_request":{"focused_index_trigger":{"index":7}}})"},
        {"PUT", "/v1/stage/screen/S/layout/L", "", 0, Access::kControl,
         R"({"stage_request":{"set_screen_layout":{"id":"S","layout":"L"}}})"},
        {"DELETE", "/v1/prop/P", "", 0, Access::kControl,
         R"({"prop_request":{"delete_prop":{"id":"P"}}})"},
        {"POST", "/v1/trigger/cue", R"({"index":3})", 0, Access::kControl,
         R"({"trigger_request":{"cue":{"index":3}}})"},
        // errors
        {"GET", "/v1/nothing", "", 404, Access::kObserve, ""},
        {"PATCH", "/v1/timers", "", 405, Access::kObserve, ""},
        {"POST", "/v1/timers", "{not json", 400, Access::kObserve, ""},
        {"POST", "/v1/timers", R"({"unknown_field":1})", 400, Access::kObserve, ""},
        {"POST", "/v1/timer/T1/explode", "", 400, Access::kObserve, ""},  // bad operation
        {"GET", "/v1/timer/%ZZ", "", 400, Access::kObserve, ""},          // bad escape
        {"GET", "/v1/timer/%00", "", 400, Access::kObserve, ""},          // NUL in an id
        {"GET", "/v1/timer/%C0%AF", "", 400, Access::kObserve, ""},       // overlong UTF-8
        {"GET", "/v1/playlist/focused/-1/trigger", "", 405, Access::kObserve, ""},
        {"POST", "/v1/playlist/focused/-1/trigger", "", 400, Access::kObserve, ""},
        {"GET", "/v1/media/playlist/P?start=99999999999", "", 400, Access::kObserve, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // BuildRequest fills this in place, so each row starts from an empty one; leftovers of the
        // row before could otherwise show up in the compared JSON.
        kx::data::NetworkAPI_v1 request;
        const auto result = BuildRequest(c.method, c.target, c.body, "application/json", request);
        EXPECT_EQ(result.status, c.status) << result.error;
        if (c.status == 0) {
            EXPECT_EQ(result.access, c.access);
            EXPECT_EQ(RequestJson(request), c.request);
        }
    }
}

TEST(ApiRouterTest, TheHostsAreasHaveRoutesOfTheirOwn) {
    // The same table and rules as the engine's areas: reads observe, the rest control.
    const RouteCase cases[] = {
        {"POST", "/v1/clear/layer/props", "", 0, Access::kControl,
         R"({"clearing_request":{"clear_layer":{"layer":"props"}}})"},
        {"GET", "/v1/clear/groups", "", 0, Access::kObserve,
         R"({"clearing_request":{"get_groups":{}}})"},
        {"POST", "/v1/clear/group/G/trigger", "", 0, Access::kControl,
         R"({"clearing_request":{"trigger_group":{"id":"G"}}})"},
        {"GET", "/v1/status/layers", "", 0, Access::kObserve,
         R"({"status_request":{"get_layers":{}}})"},
        {"PUT", "/v1/status/stage_screens", R"({"enabled":true})", 0, Access::kControl,
         R"({"status_request":{"put_stage_screens":{"enabled":true}}})"},
        {"POST", "/v1/transport/media/skip_forward/2.5", "", 0, Access::kControl,
         R"({"transport_request":{"skip_forward":{"layer":"media","seconds":2.5}}})"},
        {"GET", "/v1/transport/slide/time", "", 0, Access::kObserve,
         R"({"transport_request":{"get_time":{"layer":"slide"}}})"},
        {"GET", "/v1/theme/T/slides/S/thumbnail?quality=90", "", 0, Access::kObserve,
         R"({"theme_request":{"get_theme_slide_thumbnail":{"id":"T","theme_slide":"S","quality":90}}})"},
        {"GET", "/v1/libraries", "", 0, Access::kObserve,
         R"({"library_request":{"libraries":{}}})"},
        {"POST", "/v1/library/L/P/3/trigger", "", 0, Access::kControl,
         R"({"library_request":{"trigger":{"library_id":"L","presentation_id":"P","index":3}}})"},
        {"POST", "/v1/announcement/active/next/trigger", "", 0, Access::kControl,
         R"({"announcement_request":{"active_next_trigger":{}}})"},
        {"POST", "/v1/announcement/active/2/trigger", "", 0, Access::kControl,
         R"({"announcement_request":{"active_index_trigger":{"index":2}}})"},
        {"POST", "/v1/capture/stop", "", 0, Access::kControl,
         R"({"capture_request":{"operation":{"operation":"stop"}}})"},
        // capture settings hold the stream key: reading them needs control
        {"GET", "/v1/capture/settings", "", 0, Access::kControl,
         R"({"capture_request":{"get_settings":{}}})"},
        {"GET", "/v1/groups", "", 0, Access::kObserve,
         R"({"groups_request":{"groups_request":{}}})"},
        {"POST", "/v1/group/G/trigger", "", 0, Access::kControl,
         R"({"groups_request":{"trigger_group":{"id":"G"}}})"},
        {"GET", "/v1/link/status", "", 0, Access::kObserve, R"({"link_request":{"status":{}}})"},
        {"POST", "/v1/preroll/7/activate", R"({"time":"100"})", 0, Access::kControl,
         R"({"preroll_request":{"activate_preroll_item":{"id":"7","time":"100"}}})"},
        {"DELETE", "/v1/preroll/7", "", 0, Access::kControl,
         R"({"preroll_request":{"cancel_preroll_item":{"id":"7"}}})"},
        {"POST", "/v1/find_my_mouse", "", 0, Access::kControl,
         R"({"miscellaneous_request":{"find_my_mouse":{}}})"},
        {"POST", "/v1/clear/layer/everything", "", 400, Access::kObserve, ""},
        {"POST", "/v1/capture/explode", "", 400, Access::kObserve, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        kx::data::NetworkAPI_v1 request;
        const auto result = BuildRequest(c.method, c.target, c.body, "application/json", request);
        EXPECT_EQ(result.status, c.status) << result.error;
        if (c.status == 0) {
            EXPECT_EQ(result.access, c.access);
            EXPECT_EQ(RequestJson(request), c.request);
        }
    }
    // Through the whole-envelope route, a read of the host's areas is now a known read, except
    // the capture settings.
    kx::data::NetworkAPI_v1 request;
    // An envelope has no HTTP method to judge by, so the level has to come from the action inside
    // it. Both ways in must agree: if this one gave kObserve for get_settings, the stricter level
    // of the REST route would mean nothing.
    EXPECT_EQ(BuildRawRequest(R"({"action":{"status_request":{"get_layers":{}}}})", request).access,
              Access::kObserve);
    EXPECT_EQ(
        BuildRawRequest(R"({"action":{"capture_request":{"get_settings":{}}}})", request).access,
        Access::kControl);
}

// The segment limit is tried at exactly the limit and at one past it, in paths and in bodies, so
// an error of one in either direction fails. The target and the query value are tried past their
// limits.
TEST(ApiRouterTest, BoundsTargetsSegmentsAndQueryValues) {
    kx::data::NetworkAPI_v1 request;
    EXPECT_EQ(BuildRequest("GET", "/v1/timer/" + std::string(kMaxSegment + 1, 'a'), "", "", request)
                  .status,
              400);
    // This target also has a segment over its own limit, which alone would be 400. The 414 shows
    // that the length of the whole target is judged first.
    EXPECT_EQ(
        BuildRequest("GET", "/v1/timer/" + std::string(kMaxTarget, 'a'), "", "", request).status,
        414);
    EXPECT_EQ(
        BuildRequest("GET", "/v1/media/playlist/P?start=" + std::string(kMaxQueryValue + 1, '1'),
                     "", "", request)
            .status,
        400);
    EXPECT_EQ(
        BuildRequest("GET", "/v1/timer/" + std::string(kMaxSegment, 'a'), "", "", request).status,
        0);

    // Ids in bodies and in whole envelopes obey the same bound as ids in paths.
    const std::string longId = std::string(kMaxSegment + 1, 'a');
    // Exactly at the limit, so the accepted request below proves that the long id is refused for
    // its length and not for the shape of the body.
    const std::string fitting = std::string(kMaxSegment, 'a');
    EXPECT_EQ(BuildRequest("POST", "/v1/trigger/playlist", R"({"id":")" + longId + "\"}",
                           "application/json", request)
                  .status,
              400);
    EXPECT_EQ(BuildRequest("POST", "/v1/trigger/playlist", R"({"id":")" + fitting + "\"}",
                           "application/json", request)
                  .status,
              0);
    EXPECT_EQ(BuildRawRequest(
                  R"({"action":{"timer_request":{"get_timer":{"id":")" + longId + "\"}}}}", request)
                  .status,
              400);
}

// A body gets kObserve only if its action is recognised as a read; whatever else is accepted falls
// to kControl. The status_request with nothing inside shows this: it is accepted, names no known
// read and so needs control. An action without a request and a JSON array are both 400.
TEST(ApiRouterTest, RawEnvelopesNeedControlUnlessTheyAreKnownReads) {
    struct Case {
        const char* body;
        int status;
        Access access;
    } cases[] = {
        {R"({"action":{"timer_request":{"timers":{}}}})", 0, Access::kObserve},
        {R"({"action":{"timer_request":{"timer_operation":{"id":"a","operation":"stop"}}}})", 0,
         Access::kControl},
        // host areas (no REST route) need control
        {R"({"action":{"status_request":{}}})", 0, Access::kControl},
        // a client cannot smuggle an answer or an update path
        {R"({"action":{"timer_request":{"timers":{}},"update_identifier":"/x"}})", 0,
         Access::kObserve},
        {R"({"action":{}})", 400, Access::kControl},
        {"[]", 400, Access::kControl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        kx::data::NetworkAPI_v1 request;
        const auto result = BuildRawRequest(c.body, request);
        EXPECT_EQ(result.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(result.access, c.access);
            // The update path in a body is dropped, not refused: the row that carries "/x" still
            // has status 0, but nothing of it may be left in the request.
            EXPECT_FALSE(request.action().has_update_identifier());
        }
    }
}

TEST(ApiRouterTest, AnswersMapErrorsAndClearSecrets) {
    struct Case {
        int error;  // -1: none
        int status;
    } cases[] = {{0, 404}, {1, 400}, {2, 500}, {3, 403}};
    for (const auto& c : cases) {
        kx::data::NetworkAPI_v1_Action reply;
        // The error is set from its plain number, which ties the table to the values on the wire
        // rather than to the names in the proto.
        reply.mutable_error_response()->set_error(
            static_cast<kx::data::API_v1_Error_Response::API_v1_Error_Type>(c.error));
        const auto answer = AnswerFromReply(reply, false);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find("\"error\""), std::string::npos);
    }
    kx::data::NetworkAPI_v1_Action empty;
    // A reply with no response in it has nothing to show, so over plain HTTP it becomes 204, the
    // status for success without a body.
    EXPECT_EQ(AnswerFromReply(empty, false).status, 204);
    // Pushed to a stream, the same reply is still a JSON line.
    empty.set_update_identifier("/v1/playlists");
    // The update path is not part of the JSON, which is why a reply holding nothing else prints as
    // an empty object.
    EXPECT_EQ(ResponseJson(empty), "{}");

    // A host's "ask again later" is 503 with Retry-After, the body one of the four kinds; the mark
    // survives the bytes the engine passes on.
    for (const uint32_t seconds : {0u, 1u, 7u}) {
        kx::data::NetworkAPI_v1_Action later;
        zel::api_v1::SetRetryLater(later.mutable_error_response(),
                                   kx::data::API_v1_Error_Response::INTERNAL_ERROR, seconds);
        kx::data::NetworkAPI_v1_Action passed;
        ASSERT_TRUE(passed.ParseFromString(later.SerializeAsString()));
        // A wait of 0 seconds is still a request to come back later: it gives 503 and is raised to
        // 1, while 1 and 7 pass through unchanged. The body names the plain error kind, so a
        // client learns of the wait from the status and the header value alone.
        const auto answer = AnswerFromReply(passed, false);
        EXPECT_EQ(answer.status, 503) << seconds;
        EXPECT_EQ(answer.retryAfter, seconds == 0 ? 1 : static_cast<int>(seconds));
        EXPECT_EQ(answer.body, R"({"error":"INTERNAL_ERROR"})");
    }
    // Pins UNAUTHORIZED as the last error kind. A kind added after it in the proto fails here, a
    // reminder that the mapping to HTTP statuses needs a decision for it.
    EXPECT_EQ(kx::data::API_v1_Error_Response::API_v1_Error_Type_MAX,
              kx::data::API_v1_Error_Response::UNAUTHORIZED);

    kx::data::NetworkAPI_v1_Action link;
    // The secret is searched for in the whole body, so it must be gone under whatever key. The
    // name must still be there, which shows that just the secret is cleared and not the whole
    // group. The update path travels beside the body, in its own member of the answer.
    auto* group = link.mutable_link_response()->mutable_status()->mutable_group_definition();
    group->set_secret("group-secret-value");
    group->set_name("Band");
    link.set_update_identifier("/v1/link/status");
    const auto answer = AnswerFromReply(link, false);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.updatePath, "/v1/link/status");
    EXPECT_EQ(answer.body.find("group-secret-value"), std::string::npos);
    EXPECT_NE(answer.body.find("Band"), std::string::npos);

    kx::data::NetworkAPI_v1_Action thumbnail;
    // The length 5 is given because the data ends in a NUL byte; built from the bare literal, the
    // string would stop after "PNG" and the test would not notice a body cut short at a NUL.
    thumbnail.mutable_presentation_response()->mutable_thumbnail()->set_data(
        std::string("\x89PNG\0", 5));
    // With the second argument true, the bytes themselves become the body instead of JSON around
    // them.
    const auto raw = AnswerFromReply(thumbnail, true);
    EXPECT_EQ(raw.body, std::string("\x89PNG\0", 5));
    EXPECT_EQ(raw.contentType, "image/png");
}

TEST(ApiRouterTest, NoAnswerHeaderCarriesALineBreakFromTheEngine) {
    // A stored type or an update path is written back as a header: one with a line break would
    // let whoever put it add headers (a cookie) or a body of their own.
    struct Case {
        // Of the control characters in the rows, the tab is the one accepted; carriage return,
        // line feed and DEL (0x7F) are refused, also at the very end of a value.
        const char* value;
        bool safe;
    } cases[] = {{"image/png", true},
                 {"image/png; q=1\tx", true},
                 {"text/html\r\nSet-Cookie: a=b", false},
                 {"image/png\nX-A: b", false},
                 {"image/png\r", false},
                 {"a\x7F", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(HeaderValueSafe(c.value), c.safe) << c.value;
        kx::data::NetworkAPI_v1_Action reply;
        auto* icon = reply.mutable_clearing_response()->mutable_get_group_icon();
        icon->set_content_type(c.value);
        icon->set_icon("\x89PNG");
        reply.set_update_identifier(c.value);
        // An unsafe value does not fail the answer. The body goes out in either case, a bad type
        // is replaced by application/octet-stream, and a bad update path is left empty, since
        // there is no neutral path to put in its place.
        const auto raw = AnswerFromReply(reply, true);
        EXPECT_EQ(raw.body, "\x89PNG");
        EXPECT_EQ(raw.contentType, c.safe ? std::string(c.value) : "application/octet-stream")
            << c.value;
        EXPECT_EQ(raw.updatePath, c.safe ? std::string(c.value) : "") << c.value;
    }
    // The view is given its length: 9 characters of "image/png", the NUL and the x make 11.
    // Without it the view would end before the NUL and hold a good value.
    EXPECT_FALSE(HeaderValueSafe(std::string_view("image/png\0x", 11)));
}

// Convert turns the serialized reply of the engine into an answer and keeps it under those bytes
// together with the raw flag. It returns a pointer to the result, so the test can tell a reused
// answer from a rebuilt one by comparing pointers, and checks the same through Hits().
TEST(AnswerCacheTest, ReusesTheAnswerOfTheSameReplyBytesOnly) {
    AnswerCache cache;
    kx::data::ZelApiOut out;
    auto* action = out.mutable_network_api_v1()->mutable_action();
    action->mutable_presentation_response()->mutable_thumbnail()->set_data(
        std::string("\x89PNG\0", 5));
    const std::string bytes = out.SerializeAsString();

    const auto json = cache.Convert(false, bytes);
    EXPECT_EQ(json->status, 0);
    EXPECT_EQ(json->answer.contentType, "application/json");
    const auto raw = cache.Convert(true, bytes);  // a raw route gets its own answer
    EXPECT_EQ(raw->answer.contentType, "image/png");
    // The two calls before this one were both misses, as each had its own flag. This third call
    // repeats the first, so it must return the same pointer and bring the count to 1.
    EXPECT_EQ(cache.Convert(false, bytes), json);
    EXPECT_EQ(cache.Hits(), 1u);

    // Changing the message changes its serialized form, so the new image must come out and not the
    // cached one. The string in bytes is a copy made earlier and still holds the first reply,
    // which the check after the loop needs.
    action->mutable_presentation_response()->mutable_thumbnail()->set_data("\xFF\xD8\xFF");
    EXPECT_EQ(cache.Convert(true, out.SerializeAsString())->answer.body, "\xFF\xD8\xFF");
    // 502 says that the engine's reply could not be used. That covers bytes that are no message as
    // well as a readable envelope with no API reply in it.
    EXPECT_EQ(cache.Convert(false, "not a reply")->status, 502);
    EXPECT_EQ(cache.Convert(false, kx::data::ZelApiOut().SerializeAsString())->status, 502);

    // Past the bound the oldest answers go; a reply too large is converted every time.
    for (size_t i = 0; i <= AnswerCache::kMaxEntries; ++i) {
        kx::data::ZelApiOut other;
        other.mutable_network_api_v1()->mutable_action()->set_update_identifier("/v1/" +
                                                                                std::to_string(i));
        cache.Convert(false, other.SerializeAsString());
    }
    const size_t hits = cache.Hits();
    // The first reply was pushed out, so it is converted again into a new object and adds no hit.
    EXPECT_NE(cache.Convert(false, bytes), json);
    kx::data::ZelApiOut large;
    // The path alone is as long as the largest reply that is kept; the tags and lengths around it
    // take the serialized form over the bound.
    large.mutable_network_api_v1()->mutable_action()->set_update_identifier(
        std::string(AnswerCache::kMaxReplyBytes, 'x'));
    cache.Convert(false, large.SerializeAsString());
    cache.Convert(false, large.SerializeAsString());
    // The second of two identical calls would have been a hit if the large reply had been stored.
    // The unchanged count shows that it was not.
    EXPECT_EQ(cache.Hits(), hits);
}

// --- access -------------------------------------------------------------------------------

class ApiAccessTest : public ::testing::Test {
protected:
    // The time the tests move by hand. It is declared before access_ because members are built in
    // that order and the lambda passed to access_ reads it.
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    AccessControl access_{[this] { return now_; }, {"10.9.9.9"}, false};

    // Both levels and remote access are on unless a test says otherwise. An empty password does
    // not switch a level off: it opens the level to loopback and listed peers. Switching it off
    // takes the flag.
    void Configure(std::string control, std::string observe, bool controlOn = true,
                   bool observeOn = true, bool remote = true) {
        AccessConfig c;
        c.remoteEnable = remote;
        c.controlEnable = controlOn;
        c.observeEnable = observeOn;
        c.controlPassword = std::move(control);
        c.observePassword = std::move(observe);
        access_.Configure(c);
    }
};

// Remote access is decided first: when it is off, even loopback with the right password gets
// kClosed. A level that is switched off matches nothing, so its right password is denied and does
// not fall back to the other level.
TEST_F(ApiAccessTest, GrantsTheLevelWhosePasswordMatches) {
    using O = AccessControl::Outcome;
    struct Case {
        const char* control;
        const char* observe;
        bool controlOn, observeOn, remote;
        const char* address;
        // nullopt is a request that brought no password. If both passwords are empty, loopback
        // then gets control, the higher level; if just the observe password is empty, it gets
        // observe.
        std::optional<std::string> given;
        O outcome;
        Level level;
    } cases[] = {
        {"c", "o", true, true, true, "192.168.1.5", "c", O::kGranted, Level::kControl},
        {"c", "o", true, true, true, "192.168.1.5", "o", O::kGranted, Level::kObserve},
        {"c", "o", true, true, true, "192.168.1.5", "x", O::kDenied, Level::kNone},
        {"c", "o", true, true, true, "192.168.1.5", std::nullopt, O::kDenied, Level::kNone},
        {"c", "o", false, true, true, "192.168.1.5", "c", O::kDenied, Level::kNone},
        {"c", "o", true, true, false, "127.0.0.1", "c", O::kClosed, Level::kNone},
        // empty passwords only for trusted peers: loopback and the configured list
        {"", "", true, true, true, "127.0.0.1", std::nullopt, O::kGranted, Level::kControl},
        {"", "", true, true, true, "::1", std::nullopt, O::kGranted, Level::kControl},
        {"", "", true, true, true, "10.9.9.9", std::nullopt, O::kGranted, Level::kControl},
        {"", "", true, true, true, "192.168.1.5", std::nullopt, O::kDenied, Level::kNone},
        {"c", "", true, true, true, "192.168.1.5", std::nullopt, O::kDenied, Level::kNone},
        {"c", "", true, true, true, "127.0.0.1", std::nullopt, O::kGranted, Level::kObserve},
        {"", "o", false, true, true, "127.0.0.1", std::nullopt, O::kDenied, Level::kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + "/" + c.observe + " from " + c.address);
        Configure(c.control, c.observe, c.controlOn, c.observeOn, c.remote);
        const auto d = access_.Authenticate(c.address, c.given);
        EXPECT_EQ(d.outcome, c.outcome);
        EXPECT_EQ(d.level, c.level);
    }
}

TEST_F(ApiAccessTest, LocksAnAddressOutAfterFiveFailuresAndDoublesTheLockout) {
    Configure("right", "");
    const std::string guesser = "192.168.1.7";
    // The fifth failure is itself still answered with kDenied. The lock it sets shows from the
    // next try on.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(access_.Authenticate(guesser, "wrong").outcome, AccessControl::Outcome::kDenied);
    }
    // Even the right password is refused while locked, and other addresses are not affected.
    auto d = access_.Authenticate(guesser, "right");
    EXPECT_EQ(d.outcome, AccessControl::Outcome::kLocked);
    // The clock has not moved since the lock was set, so the full first lockout of 60 seconds is
    // left.
    EXPECT_EQ(d.retryAfter, std::chrono::seconds(60));
    EXPECT_EQ(access_.Authenticate("192.168.1.8", "right").outcome,
              AccessControl::Outcome::kGranted);
    // One second past the lockout the address is judged again. The next five failures lock it a
    // second time, now for 2 x 60 = 120 seconds.
    now_ += std::chrono::seconds(61);
    for (int i = 0; i < 5; ++i) {
        access_.Authenticate(guesser, "wrong");
    }
    EXPECT_EQ(access_.Authenticate(guesser, "right").retryAfter, std::chrono::seconds(120));
    // Failures spread wider than the window never lock.
    for (int i = 0; i < 10; ++i) {
        // At 20 seconds apart, five failures in a row span 80 seconds. So although ten are made in
        // all, five never fall within one window.
        now_ += std::chrono::seconds(20);
        access_.Authenticate("192.168.1.9", "wrong");
    }
    EXPECT_EQ(access_.Authenticate("192.168.1.9", "right").outcome,
              AccessControl::Outcome::kGranted);
}

TEST_F(ApiAccessTest, SessionsEndWhenThePasswordsChangeAndControlIsRateLimited) {
    Configure("c", "o");
    const std::string token = access_.CreateSession(Level::kObserve);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(access_.FromToken("192.168.1.5", token).level, Level::kObserve);
    // Login accepts a session token where a password would go, and grants the level of that
    // session, not a higher one.
    EXPECT_EQ(access_.Login("192.168.1.5", token).level, Level::kObserve);
    Configure("c", "o");  // unchanged: the session lives on
    EXPECT_EQ(access_.FromToken("192.168.1.5", token).outcome, AccessControl::Outcome::kGranted);
    // Just the control password changes here, yet the observe session ends. A token depends on
    // both passwords, not only on the one for its own level.
    Configure("c2", "o");
    EXPECT_EQ(access_.FromToken("192.168.1.5", token).outcome, AccessControl::Outcome::kDenied);

    int granted = 0;
    // The clock stands still, so all 60 calls draw on one allowance of 50 and the last ten are
    // refused. After 100 milliseconds a slot is free again.
    for (int i = 0; i < 60; ++i) {
        granted += access_.TakeControlSlot("k") ? 1 : 0;
    }
    EXPECT_EQ(granted, 50);
    now_ += std::chrono::milliseconds(100);
    EXPECT_TRUE(access_.TakeControlSlot("k"));
    // Slots are counted for each key apart, so a busy client does not use up those of another.
    EXPECT_TRUE(access_.TakeControlSlot("other"));
}

TEST_F(ApiAccessTest, SessionsRunOutAndCanBeEnded) {
    Configure("c", "o");
    // Two sessions of the same level made at the same moment must still be different tokens;
    // otherwise ending one would end the other as well.
    const std::string kept = access_.CreateSession(Level::kControl);
    const std::string ended = access_.CreateSession(Level::kControl);
    EXPECT_TRUE(access_.EndSession("192.168.1.5", ended));
    EXPECT_EQ(access_.FromToken("192.168.1.5", ended).outcome, AccessControl::Outcome::kDenied);
    EXPECT_EQ(access_.Login("192.168.1.5", ended).outcome, AccessControl::Outcome::kDenied);
    EXPECT_FALSE(access_.EndSession("192.168.1.5", ended));  // proves nothing any more
    EXPECT_EQ(access_.FromToken("192.168.1.5", kept).level, Level::kControl);
    // The clock has not moved since the tokens were made, so this is one second before the end of
    // the lifetime. The next step lands exactly on it, and there the token is already refused: the
    // limit itself is outside.
    now_ += AccessControl::kSessionLifetime - std::chrono::seconds(1);
    // Another address than before, and the token still works: a session is not bound to the
    // address that used it first.
    EXPECT_EQ(access_.FromToken("192.168.1.6", kept).level, Level::kControl);
    now_ += std::chrono::seconds(1);
    EXPECT_EQ(access_.FromToken("192.168.1.6", kept).outcome, AccessControl::Outcome::kDenied);
}

TEST_F(ApiAccessTest, AnIpv6PeerCountsByItsSlash64) {
    Configure("right", "");
    // Five guesses, each from another address of one /64: the whole /64 is locked.
    for (int i = 1; i <= 5; ++i) {
        // ::1 to ::5 differ only in the lower 64 bits, so the five failures are added up under one
        // key.
        access_.Authenticate("2001:db8:1:2::" + std::to_string(i), "wrong");
    }
    // This address has made no guess itself and is refused because of its neighbours. The address
    // below lies in the next /64 and is not affected.
    EXPECT_EQ(access_.Authenticate("2001:db8:1:2:ffff::1", "right").outcome,
              AccessControl::Outcome::kLocked);
    EXPECT_EQ(access_.Authenticate("2001:db8:1:3::1", "right").outcome,
              AccessControl::Outcome::kGranted);
    // The key keeps the first four groups of an IPv6 address. An IPv4 address written in IPv6 form
    // becomes the plain IPv4 address, so a peer has one count whichever way it connects, and IPv4
    // addresses are counted singly.
    EXPECT_EQ(common::AddressKey("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), "2001:db8:1:2::/64");
    EXPECT_EQ(common::AddressKey("::ffff:192.168.1.5"), "192.168.1.5");
    EXPECT_EQ(common::AddressKey("192.168.1.5"), "192.168.1.5");
}

TEST_F(ApiAccessTest, AnotherLevelsLoginDoesNotWipeOutGuessesAtControl) {
    // Twenty wrong control passwords in a minute with a right observe login after every four:
    // the fifth wrong one already locks the control level.
    Configure("control-pw", "observe-pw");
    const std::string guesser = "192.168.1.7";
    int locked = 0;
    int firstLock = -1;
    for (int i = 0; i < 20; ++i) {
        // Twenty steps of 2 seconds take 40 seconds, less than the first lockout of 60, so a lock
        // set early in the loop lasts to its end.
        now_ += std::chrono::seconds(2);
        const auto d = access_.Authenticate(guesser, "guess" + std::to_string(i));
        if (d.outcome == AccessControl::Outcome::kLocked) {
            firstLock = firstLock < 0 ? i : firstLock;
            ++locked;
        }
        // The right observe login follows guesses 3, 7, 11 and so on. If it reset the count of
        // failures, no run would ever get past four and the control level would never lock.
        if (i % 4 == 3) {
            access_.Authenticate(guesser, "observe-pw");
        }
    }
    // Guesses 0 to 4 are denied and the fifth of them sets the lock, so index 5 is the first to be
    // answered with kLocked. From 5 to 19 that makes 15 locked answers.
    EXPECT_EQ(firstLock, 5);
    EXPECT_EQ(locked, 15);
    // Control stays locked, even for the right password; observe still works.
    EXPECT_EQ(access_.Authenticate(guesser, "control-pw").outcome, AccessControl::Outcome::kLocked);
    const auto observe = access_.Authenticate(guesser, "observe-pw");
    EXPECT_EQ(observe.outcome, AccessControl::Outcome::kGranted);
    EXPECT_EQ(observe.level, Level::kObserve);
    // Wrong session tokens count as guesses as well.
    for (int i = 0; i < 5; ++i) {
        // The made-up token has the length of a real one, 64 characters. Failed tokens and failed
        // passwords go into the same count, so the first password tried from this address is
        // already refused.
        access_.FromToken("192.168.1.8", std::string(64, 'a'));
    }
    EXPECT_EQ(access_.Authenticate("192.168.1.8", "control-pw").outcome,
              AccessControl::Outcome::kLocked);
}

TEST_F(ApiAccessTest, TokensOutliveTheObjectThatMadeThemUnderTheSameKey) {
    // What a restart of the helper does: a new object under the engine's key and the same
    // settings honours the old tokens; another key or other settings do not.
    const std::string key(AccessControl::kSessionKeyBytes, 'k');
    AccessConfig config;
    config.remoteEnable = config.controlEnable = config.observeEnable = true;
    config.controlPassword = "c";
    config.observePassword = "o";
    auto clock = [this] { return now_; };
    // Declared outside the block so that it outlives the object that makes it. That object is gone
    // before the next one is built, so the token can be recognised only by what it carries, the
    // key and the settings.
    std::string token;
    {
        AccessControl first(clock, {}, false, key);
        first.Configure(config);
        token = first.CreateSession(Level::kControl);
    }
    AccessControl second(clock, {}, false, key);
    // The same settings go in before the token is shown, because a token is checked against them
    // as well as against the key.
    second.Configure(config);
    const auto d = second.FromToken("192.168.1.5", token);
    EXPECT_EQ(d.outcome, AccessControl::Outcome::kGranted);
    EXPECT_EQ(d.level, Level::kControl);
    EXPECT_EQ(second.Login("192.168.1.5", token).level, Level::kControl);

    // Same settings and clock, so the different key is the only reason left for the refusal.
    AccessControl otherKey(clock, {}, false, std::string(AccessControl::kSessionKeyBytes, 'x'));
    otherKey.Configure(config);
    EXPECT_EQ(otherKey.FromToken("192.168.1.5", token).outcome, AccessControl::Outcome::kDenied);
    // A forged level byte breaks the proof.
    std::string forged = token;
    // Swaps between 1 and 2, so the result differs from the real token whatever level stood there.
    // Length and the other 63 characters stay as they were.
    forged[1] = forged[1] == '1' ? '2' : '1';
    EXPECT_EQ(second.FromToken("192.168.1.6", forged).outcome, AccessControl::Outcome::kDenied);
    // The counterpart of the earlier session test: here the observe password changes and a control
    // token ends.
    config.observePassword = "o2";
    second.Configure(config);
    EXPECT_EQ(second.FromToken("192.168.1.5", token).outcome, AccessControl::Outcome::kDenied);
}

// The length counts too: "abc" against "abcd" must fail, which a comparison over the shorter of
// the two would miss. Two empty strings are equal, so a caller has to decide by itself what an
// empty password means.
TEST(ApiConstantTimeTest, ComparesWholeStrings) {
    EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
    EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));
    EXPECT_FALSE(ConstantTimeEquals("", "a"));
    EXPECT_TRUE(ConstantTimeEquals("", ""));
}

// --- push pacing ---------------------------------------------------------------------------

TEST(PushPacerTest, OneUpdatePerPathPerGapAndTheNewestWins) {
    using std::chrono::milliseconds;
    // Offer and TakeDue are given the time as an argument, so the steps below are exact offsets
    // from t0 and nothing has to sleep.
    const PushPacer::TimePoint t0{std::chrono::hours(1)};
    PushPacer pacer(milliseconds(50));
    // The first update of a path goes at once; within the gap the next ones are held, the newest
    // replacing the older, and other paths are paced on their own.
    EXPECT_TRUE(pacer.Offer("/v1/a", "A1", t0));
    // False means that the pacer has kept the update and the caller must not send it now; it comes
    // out later through TakeDue.
    EXPECT_FALSE(pacer.Offer("/v1/a", "A2", t0 + milliseconds(10)));
    EXPECT_FALSE(pacer.Offer("/v1/a", "A3", t0 + milliseconds(20)));
    EXPECT_TRUE(pacer.Offer("/v1/b", "B1", t0 + milliseconds(30)));
    ASSERT_TRUE(pacer.NextDue().has_value());
    // The gap counts from the last update sent, A1 at 0, and not from the offers held at 10 and
    // 20, so the path is due at 0 + 50 = 50. At 49 nothing is handed out, at 50 it is.
    EXPECT_EQ(*pacer.NextDue(), t0 + milliseconds(50));
    EXPECT_TRUE(pacer.TakeDue(t0 + milliseconds(49)).empty());
    const auto due = pacer.TakeDue(t0 + milliseconds(50));
    ASSERT_EQ(due.size(), 1u);
    // A2 is gone for good. That suits updates in which the newest state replaces the one before,
    // but not messages that must all arrive.
    EXPECT_EQ(due[0], std::make_pair(std::string("/v1/a"), std::string("A3")));
    EXPECT_FALSE(pacer.NextDue().has_value());

    // Sent at 50: an update at 60 waits until 100, even though nothing is held any more.
    EXPECT_FALSE(pacer.Offer("/v1/a", "A4", t0 + milliseconds(60)));
    EXPECT_EQ(*pacer.NextDue(), t0 + milliseconds(100));
    // A quiet path sends at once again.
    EXPECT_TRUE(pacer.Offer("/v1/b", "B2", t0 + milliseconds(200)));
    // Held updates of several paths come out oldest first.
    EXPECT_FALSE(pacer.Offer("/v1/b", "B3", t0 + milliseconds(210)));
    // A4 has been due since 100 and B3 since 250, that is 50 after B2 went out at 200. Both are
    // late at 300, so one call returns both.
    const auto both = pacer.TakeDue(t0 + milliseconds(300));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].second, "A4");
    EXPECT_EQ(both[1].second, "B3");

    // Unsubscribing drops what was held for the path.
    EXPECT_FALSE(pacer.Offer("/v1/a", "A5", t0 + milliseconds(310)));
    pacer.Forget("/v1/a");
    EXPECT_FALSE(pacer.NextDue().has_value());
    // Forget also drops the time of the last send: this update goes at once, though just 11
    // milliseconds have passed since A4 was handed out.
    EXPECT_TRUE(pacer.Offer("/v1/a", "A6", t0 + milliseconds(311)));
}

// --- web root -----------------------------------------------------------------------------

class WebRootTest : public ::testing::TestWithParam<bool> {
protected:
    // Builds a new tree for each test. The secret lies beside the root and really exists, so a
    // path that climbs out would find it, and a refusal can't be put down to a missing file. One
    // link points at the secret, one at the folder above the root, and one stays inside.
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this has to be an array that can be
        // changed and not a pointer to a literal.
        char pattern[] = "/tmp/zelnet-webroot-XXXXXX";
        base_ = mkdtemp(pattern);
        root_ = base_ + "/root";
        std::filesystem::create_directories(root_ + "/app");
        std::ofstream(root_ + "/index.html") << "home";
        std::ofstream(root_ + "/app/index.html") << "app";
        std::ofstream(root_ + "/app/main.js") << "js";
        // A file whose name is literally "%2e%2e". It tells one round of decoding from two:
        // "%252e%252e" decoded once finds this file, decoded twice it would be "..".
        std::ofstream(root_ + "/%2e%2e") << "odd but inside";
        std::ofstream(base_ + "/secret.txt") << "outside";
        std::filesystem::create_symlink(base_ + "/secret.txt", root_ + "/escape");
        std::filesystem::create_symlink(base_, root_ + "/up");
        std::filesystem::create_symlink("app/main.js", root_ + "/inside-link.js");
        std::filesystem::create_directories(root_ + "/empty");
        // Nobody ever writes to these: opening one for reading in the ordinary way would wait.
        mkfifo((root_ + "/pipe").c_str(), 0600);
        std::filesystem::create_directories(root_ + "/piped");
        // Here the pipe is the index of a folder, so the check for an ordinary file must also
        // cover the index that a folder request leads to.
        mkfifo((root_ + "/piped/index.html").c_str(), 0600);
        std::filesystem::create_symlink("pipe", root_ + "/pipe-link");
    }
    // remove_all deletes symbolic links without following them, so the link back to base_ causes
    // no loop.
    void TearDown() override { std::filesystem::remove_all(base_); }
    // Returns the content of the file, or a fixed marker if it was not opened, so the table can
    // hold both outcomes as plain text. After a successful open the descriptor belongs to the
    // caller, which is why it is closed here.
    std::string Read(const std::string& path, std::string* type = nullptr) {
        WebFile file;
        // The last argument picks the resolver and is the test parameter negated: the run with
        // false passes true.
        if (!OpenWebFile(root_, path, file, !GetParam())) {
            return "<refused>";
        }
        std::string text(file.size, '\0');
        EXPECT_EQ(pread(file.fd, text.data(), text.size(), 0), static_cast<ssize_t>(file.size));
        close(file.fd);
        if (type != nullptr) {
            *type = file.contentType;
        }
        return text;
    }
    std::string base_;
    std::string root_;
};

TEST_P(WebRootTest, ServesFilesBeneathTheRootOnly) {
    // "/./index.html" would stay inside the root and is refused all the same: dot segments are
    // turned down by their form, not by where they lead. "%5c" is a backslash. "/dev/null" is
    // looked up beneath the root, where there is no such folder, and not on the system.
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/", "home"},
        {"/app", "app"},
        {"/app/", "app"},
        {"/app/main.js", "js"},
        {"/inside-link.js", "js"},
        {"/%2525252e%2525252e", "<refused>"},
        {"/%252e%252e", "odd but inside"},  // decoded once: a plain (odd) name, not a parent
        {"/../secret.txt", "<refused>"},
        {"/app/../../secret.txt", "<refused>"},
        {"/%2e%2e/secret.txt", "<refused>"},
        {"/%2E%2E/secret.txt", "<refused>"},
        {"/./index.html", "<refused>"},
        {"/escape", "<refused>"},
        {"/up/secret.txt", "<refused>"},
        {"/index.html%00.js", "<refused>"},
        {"/app%5c..%5csecret.txt", "<refused>"},
        {"/empty", "<refused>"},  // a folder without index.html: no listing
        {"/missing", "<refused>"},
        {"relative", "<refused>"},
        {"/pipe", "<refused>"},
        {"/piped", "<refused>"},
        {"/pipe-link", "<refused>"},
        {"/dev/null", "<refused>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Read(c.path), c.expected);
    }
    std::string type;
    Read("/app/main.js", &type);
    EXPECT_EQ(type, "text/javascript");
    WebFile file;
    // Without a root nothing is served, even for a path that is fine in itself. It must not be
    // read as the system root or the working directory.
    EXPECT_FALSE(OpenWebFile("", "/index.html", file, !GetParam()));
}

// Runs the web root tests twice, once for each resolver, against the same table, so the two must
// agree on every path in it.
INSTANTIATE_TEST_SUITE_P(Resolvers, WebRootTest, ::testing::Values(false, true));

// --- messages -------------------------------------------------------------------------------

TEST(ShowMessageTest, OnlyKnownFieldsOfKnownMessagesLeaveAsValidJson) {
    // The list of messages that a request is checked against, here M1 with the fields F1 and F2.
    // The two literals join into one JSON text.
    const std::string list =
        R"([{"id":"M1","name":"Welcome","fields":[{"id":"F1","type":"text","name":"Name"},)"
        R"({"id":"F2","type":"timer","name":"T","value":"1:00"}]}])";
    // The quotes and brackets inside the first value must come out escaped again, so text typed by
    // a user can't end the string or the list early. The id in the output is the one passed as an
    // argument, and a body without fields gives an empty list. An unknown message is 404; an
    // unknown field, a value that is no string, or text after the object is 400.
    struct Case {
        const char* id;
        std::string body;
        int status;  // 0: accepted
        const char* out;
    } cases[] = {
        {"M1", R"({"fields":[{"id":"F1","value":"Ann \"quoted\" }]"}]})", 0,
         R"({"id":"M1","fields":[{"id":"F1","value":"Ann \"quoted\" }]"}]})"},
        {"M1", R"({})", 0, R"({"id":"M1","fields":[]})"},
        {"M2", R"({"fields":[]})", 404, ""},
        {"M1", R"({"fields":[{"id":"F9","value":"x"}]})", 400, ""},
        {"M1", R"({"fields":[{"id":"F1","value":5}]})", 400, ""},
        {"M1", R"({"fields":"F1"})", 400, ""},
        {"M1", R"({"fields":[{"id":"F1","value":"x"}]} trailing)", 400, ""},
        {"M1",
         R"({"fields":[{"id":"F1","value":")" + std::string(kMaxFieldValue + 1, 'x') + R"("}]})",
         400, ""},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters because the last row holds a value longer than kMaxFieldValue,
        // which would flood the output.
        SCOPED_TRACE(c.body.substr(0, 60));
        std::string out;
        std::string error;
        int status = 0;
        const bool ok = BuildShowMessage(list, c.id, c.body, out, status, error);
        EXPECT_EQ(ok, c.status == 0);
        // The output is checked just on success and the status just on failure, so callers should
        // look at the return value before either.
        if (ok) {
            EXPECT_EQ(out, c.out);
        } else {
            EXPECT_EQ(status, c.status);
        }
    }
    // The total is bounded as well as each value.
    std::string many = R"({"fields":[)";
    // Each of the 17 values is exactly kMaxFieldValue long, while the table refuses one character
    // more. So none of them breaks the limit for a single value, and it is their sum that goes too
    // far.
    for (int i = 0; i < 17; ++i) {
        // A comma goes before each entry but the first, which keeps the text valid JSON; a syntax
        // error would be refused as well and would hide what is tested here.
        many += std::string(i ? "," : "") + R"({"id":"F1","value":")" +
                std::string(kMaxFieldValue, 'x') + "\"}";
    }
    many += "]}";
    std::string out, error;
    int status = 0;
    EXPECT_FALSE(BuildShowMessage(list, "M1", many, out, status, error));
}

}  // namespace
