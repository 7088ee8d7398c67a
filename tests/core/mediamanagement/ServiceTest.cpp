/*
 * Drives the media service from the host's side while a FakeMediaHelper answers at the other end
 * of the connection. Host callbacks land in a Recorder, which turns asynchronous deliveries into
 * bounded waits, and the received bytes are then compared with encoded messages or with literal
 * wire strings. The usual order is helper, start, service lookup, requests or subscriptions,
 * shutdown; the helper has to exist first because the start itself connects and sends a request.
 * Both sides find each other through the running test's name. Time is either real with short
 * intervals, or a manual clock where a limit must be shown to fire or not to exist.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <atomic>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "common/LetGoThreads.h"
#include "core/mediamanagement/MediaService.h"
#include "core/mediamanagement/ProtoWire.h"
#include "core/mediamanagement/Runtime.h"
#include "support/mediahelper/FakeMediaHelper.h"
#include "support/mediahelper/ManualTimers.h"
#include "support/mediahelper/StderrFile.h"

namespace media {
namespace {

using namespace std::chrono_literals;
using testing::FakeMediaHelper;

constexpr auto kServiceWait = 5s;  // upper bound only; every wait ends as soon as its event arrives

// The letters matter: changing their case gives different text for the same id, which the cache
// lookup test relies on.
const char* kUuidA = "00112233-4455-4677-8899-aabbccddeeff";
const char* kUuidB = "ffeeddcc-bbaa-4988-7766-554433221100";

// Records what the host receives through one callback record.
struct Recorder {
    // Guards both vectors, since callbacks may arrive on threads other than the test's.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> items;
    // Grows in step with items, one entry a call. The raw address is kept because a successful
    // start delivers its handle as the data pointer with a length of zero, which leaves nothing in
    // items to recover it from.
    std::vector<const std::uint8_t*> pointers;

    // Static so that it fits a plain function pointer; ctx carries the Recorder instead. The
    // Recorder must therefore outlive the last callback that can reach it.
    static void Receive(void* ctx, const std::uint8_t* data, std::size_t len) {
        auto* self = static_cast<Recorder*>(ctx);
        {
            std::lock_guard lock(self->mu);
            // A null pointer is recorded as an empty string whatever length came with it, so
            // nothing is read through it.
            self->items.emplace_back(reinterpret_cast<const char*>(data), data ? len : 0);
            self->pointers.push_back(data);
            self->cv.notify_all();  // under the lock: the waiter may destroy us next
        }
    }
    HostCallback Callback() { return HostCallback{this, &Recorder::Receive}; }
    // The count is cumulative and nothing is consumed: after WaitFor(1), WaitFor(2) needs one more
    // item, not two. It returns at once if enough items are already there, and false when the
    // limit passes first.
    bool WaitFor(std::size_t n, std::chrono::milliseconds limit = kServiceWait) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return items.size() >= n; });
    }
    // Waits until the last item is `bytes` (a subscription's UnsubscribeComplete, say).
    bool WaitForLast(const std::string& bytes) {
        // The condition looks at the newest item alone, so a match followed quickly by another
        // item can be missed. Use it for messages that end a stream.
        std::unique_lock lock(mu);
        return cv.wait_for(lock, kServiceWait,
                           [&] { return !items.empty() && items.back() == bytes; });
    }
    // Returns a copy made under the lock, as a later callback may reallocate the vector. An index
    // past the end throws std::out_of_range.
    std::string At(std::size_t i) {
        std::lock_guard lock(mu);
        return items.at(i);
    }
    // A snapshot: it shows what has arrived so far, not that nothing more will come. Tests that
    // need the latter first wait for some later event.
    std::size_t Count() {
        std::lock_guard lock(mu);
        return items.size();
    }
};

// Fields absent from the record keep these defaults, so a source of 0 reads the same whether it
// was sent or left out.
struct ErrorRecordView {
    std::int32_t source = 0, code = 0;
    std::string description;
};
ErrorRecordView DecodeErrorRecord(const std::string& bytes) {
    ErrorRecordView v;
    wire::Reader r(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The lambda gets a field number and wire type for a top-level field, and has to consume the
    // value in whichever branch it takes; unknown fields are skipped to keep the reader in step.
    r.Top([&](std::uint32_t f, int wt) {
        if (f == 1)
            v.source = r.Int32(wt);
        else if (f == 2)
            v.code = r.Int32(wt);
        else if (f == 3)
            v.description = r.String(wt);
        else
            r.Skip(f, wt);
    });
    return v;
}

// Retry, reconnect and grace intervals shrink to 10 ms so that connection tests finish quickly,
// while limits that must not fire stay in seconds. The result is a value, so a test can change one
// field, as the slow request test does with guardFirst.
ServiceTimings FastTimings() {
    ServiceTimings t;
    t.guardFirst = 60s;  // no notice in tests that do not wait for one
    t.openRetryInterval = 10ms;
    t.startLimit = 2s;
    t.client.reconnectInterval = 10ms;
    t.runtimeGrace = 10ms;
    // Measured in real time on the runtime's steady timers: a limit that must not fire is far
    // beyond what a loaded machine takes to shake hands.
    t.client.handshakeLimit = 5s;
    return t;
}

// The base becomes the socket option and has to be the string given to the FakeMediaHelper, or the
// start finds nobody listening. Without media the option is left unset and the base is ignored.
std::string StartParams(const std::string& base, bool withMedia = true) {
    ApplicationStartParams p;
    p.application = true;
    if (withMedia) {
        CreationOption c;
        c.show_directory = "/shows";
        c.socket = base;
        p.media = c;
    }
    return EncodeApplicationStartParams(p);
}

class MediaServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // created.
        char tmpl[] = "/tmp/zel-media-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // The same folder serves the whole suite and is exported to the process environment next,
        // before a test starts an application.
        folder_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    // rmdir removes the folder only when it is empty, and its result is not checked.
    static void TearDownTestSuite() { ::rmdir(folder_.c_str()); }

    // Test names are unique within the suite, so helper and start parameters agree on a name
    // without sharing it with another test.
    std::string Base() const {
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // Starts an application; returns its handle or null with the record in `startReply`.
    Application* Start(const std::string& params, Recorder& startReply,
                       const ServiceTimings& timings = FastTimings()) {
        // Both outcomes come through the same callback: success is an empty payload whose pointer
        // is the application handle, failure is a non-empty encoded error record.
        ApplicationStart(reinterpret_cast<const std::uint8_t*>(params.data()), params.size(),
                         startReply.Callback(), timings);
        // EXPECT instead of ASSERT, because an ASSERT can only return from a void function. The
        // emptiness check below then covers the timeout.
        EXPECT_TRUE(startReply.WaitFor(1));
        std::lock_guard lock(startReply.mu);
        if (startReply.items.empty() || !startReply.items[0].empty())
            return nullptr;
        // The callback type carries const bytes, so the handle needs both casts to become an
        // Application pointer again. It is an address to pass back, not data to read.
        return reinterpret_cast<Application*>(const_cast<std::uint8_t*>(startReply.pointers[0]));
    }

    // The Recorder is local, so the wait must succeed before this returns. A failed ASSERT leaves
    // this helper only, not the calling test.
    void Shutdown(Application* app) {
        Recorder done;
        ApplicationShutdown(app, done.Callback());
        ASSERT_TRUE(done.WaitFor(1));
        // 0x0A is 1 * 8 + 2, field 1 with a length, and 0x00 says that length is zero. The
        // explicit size of 2 is needed because a plain C string would end at the zero byte.
        EXPECT_EQ(done.At(0), std::string("\x0A\x00", 2));
    }

    // Blocks until the reply arrives, turning the callback into a return value; a timeout fails
    // the test and gives an empty string. The request is passed on even when the envelope holds
    // none, which is how the empty envelope case reaches the service.
    std::string Invoke(MediaService* service, const RequestEnvelope& env) {
        Recorder reply;
        service->Invoke(env.request, reply.Callback());
        EXPECT_TRUE(reply.WaitFor(1));
        return reply.Count() ? reply.At(0) : std::string();
    }

    static std::string folder_;
};
std::string MediaServiceTest::folder_;

// Expected bytes come from EncodeReply itself, so these comparisons check code and text. The
// literal byte strings elsewhere are what pin the wire layout.
std::string ErrorReply(std::int32_t code, const std::string& description) {
    return EncodeReply(ReplyEnvelope{RequestError{code, description}});
}

// What reaches the host when the boundary's guard catches a failure: any thrown value, not only a
// standard exception, becomes text.
TEST(MediaBoundary, CaughtFailuresOfEveryKindBecomeText) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string text;
    };
    // make_exception_ptr takes its argument by value, so the literal decays to const char*, the
    // same type as the null case, which must give empty text. The int carries no text at all and
    // falls back to a fixed phrase.
    const Case cases[] = {
        {"standard exception", std::make_exception_ptr(std::runtime_error("disk gone")), "disk gone"},
        {"static text", std::make_exception_ptr("static text"), "static text"},
        {"owned text", std::make_exception_ptr(std::string("owned")), "owned"},
        {"number", std::make_exception_ptr(42), "Weird panic: Any { .. }"},
        {"null text", std::make_exception_ptr(static_cast<const char*>(nullptr)), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribePanic(c.failure), c.text) << c.name;
    }
}

TEST_F(MediaServiceTest, StartServesRequestsAndShutsDown) {
    // Made before the start, which fails with an IO error when nobody is listening.
    FakeMediaHelper helper(Base());
    Recorder start;
    Application* app = Start(StartParams(Base()), start);
    ASSERT_NE(app, nullptr);
    MediaService* service = ApplicationGetMediaService(app);
    ASSERT_NE(service, nullptr);

    // Index 0 is the first request the helper received, which is the start sent while the
    // application was being created. It must carry the directory from the creation option.
    const auto startRequest = helper.WaitForRequest(0, kServiceWait);
    ASSERT_TRUE(startRequest && startRequest->request);
    EXPECT_EQ(std::get<StartRequest>(*startRequest->request).show_directory, "/shows");

    // Traced: 0A 04 is field 1 with 4 bytes, 42 02 is field 8 (8 * 8 + 2 = 0x42) with 2 bytes, and
    // 08 07 is field 1 as the number 7, the ping's own id.
    EXPECT_EQ(Invoke(service, {Request{Ping{7}}}), std::string("\x0A\x04\x42\x02\x08\x07", 6));
    // Each request carries its own version-4 id.
    const auto pingRequest = helper.WaitForRequest(1, kServiceWait);
    ASSERT_TRUE(pingRequest && pingRequest->header);
    // 32 hex digits and 4 hyphens make 36 characters.
    EXPECT_EQ(pingRequest->header->id.size(), 36u);
    EXPECT_NE(pingRequest->header->id, startRequest->header->id);
    Shutdown(app);
}

TEST_F(MediaServiceTest, ApplicationStartFailuresReachTheHostOnce) {
    struct Case {
        const char* name;
        std::function<void(FakeMediaHelper&)> arrange;
        std::int32_t source, code;
        std::string descriptionPrefix;
        // Generous unless a case needs the limit to run out: the silence case sets 100 ms, so that
        // it does not wait the full 5 seconds.
        std::chrono::milliseconds handshakeLimit = FastTimings().client.handshakeLimit;
    };
    // The id is valid and the state is missing, so the start must be refused for the state alone.
    MediaReference stateless{kUuidA, std::nullopt};
    const std::vector<Case> cases = {
        {"refused version",
         [](auto& h) {
             h.SetHandshake(FakeMediaHelper::Handshake::Nack, {2, 1, 0});
         },
         1, 302,
         "Version mismatch. Requested: Version { 1.0.0 }; latest available: Version { 2.1.0 }"},
        {"garbage answer", [](auto& h) { h.SetHandshake(FakeMediaHelper::Handshake::Garbage); }, 1,
         301,
         "Error occured during handshake: Version error: Invalid command: [77, 77, 86, 65, 67]"},
        {"silence", [](auto& h) { h.SetHandshake(FakeMediaHelper::Handshake::Silence); }, 1, 301,
         "Error occured during handshake: Version error: IO error: ", 100ms},
        {"start answered with a pong",
         [](auto& h) {
             // The answer carries the request's id, so it is matched to the start and refused for
             // its kind, not dropped as unknown.
             h.SetResponder([](const HelperRequestEnvelope& e) {
                 HelperResponse r;
                 r.response.emplace<8>(Pong{5});
                 return std::optional(FakeMediaHelper::Answer(e.header->id, r));
             });
         },
         1, 300, "Expected response 'Start', but got: Pong(Pong { id: 5 })"},
        {"reference without state", [&](auto& h) { h.SetStartReferences({stateless}); }, 1, 300,
         "Received invalid protobuf from MM: Field state is required, but is empty in "
         "MediaReference"},
        {"start answer over the frame limit",
         [](auto& h) {
             h.SetResponder([&h](const HelperRequestEnvelope&) -> std::optional<ServerMessage> {
                 // 1048577 is 1048576 + 1, a payload one byte above 1 MiB. The responder returns
                 // no answer of its own, so the start must end through this packet, and as a
                 // missing response rather than a decoding error.
                 h.SendRaw(FakeMediaHelper::Packet(std::string(1048577, '\0')));
                 return std::nullopt;
             });
         },
         1, 304, "SERVICE_MISSING_RESPONSE"},
        {"helper error",
         [](auto& h) {
             h.SetResponder([](const HelperRequestEnvelope& e) {
                 return std::optional(FakeMediaHelper::Failure(e.header->id, {201, "no folder"}));
             });
         },
         1, 201, "no folder"},
    };
    for (const auto& c : cases) {
        // Built inside the loop so that the previous case's helper is gone before this one takes
        // the same name. It also starts with default answers, which arrange then changes.
        FakeMediaHelper helper(Base());
        c.arrange(helper);
        Recorder start;
        ServiceTimings timings = FastTimings();
        timings.client.handshakeLimit = c.handshakeLimit;
        EXPECT_EQ(Start(StartParams(Base()), start, timings), nullptr) << c.name;
        // Exactly one callback: a failure reported twice would hand the host a second answer to
        // one start.
        ASSERT_EQ(start.Count(), 1u) << c.name;
        const auto rec = DecodeErrorRecord(start.At(0));
        EXPECT_EQ(rec.source, c.source) << c.name;
        EXPECT_EQ(rec.code, c.code) << c.name;
        // Only the prefix is compared, since some descriptions end in system text that may differ
        // between machines.
        EXPECT_EQ(rec.description.substr(0, c.descriptionPrefix.size()), c.descriptionPrefix)
            << c.name;
    }
}

TEST_F(MediaServiceTest, ApplicationStartWithoutHelperOrParams) {
    struct Case {
        const char* name;
        std::string params;
        bool nullParams;
        std::int32_t source, code;
        std::string prefix;
    };
    // Left at its defaults, so it encodes a message in which the application was not asked for.
    ApplicationStartParams noApp;
    // Null params and empty bytes are told apart: the first is a call error with code 1, the
    // second a missing parameter with code 2. In the undecodable case, 12 03 opens field 2 with 3
    // bytes, and 0A 01 FF is its field 1 holding the single byte FF, which is not valid UTF-8.
    const std::vector<Case> cases = {
        {"no helper listening", StartParams("nobody_listens"), false, 1, 300, "IO error: "},
        {"no application field", EncodeApplicationStartParams(noApp), false, 0, 2,
         "No params were supplied where required"},
        {"empty bytes", "", false, 0, 2, "No params were supplied where required"},
        {"null params", "", true, 0, 1, "KX Call error: Null pointer param"},
        {"undecodable media", std::string("\x12\x03\x0A\x01\xFF", 5), false, 0, 1,
         "KX Call error: Protobuf decode error: failed to decode Protobuf message: "
         "CreationOption.show_directory: ApplicationStartParams.media: invalid string value"},
    };
    for (const auto& c : cases) {
        Recorder start;
        // Called directly because Start takes a string and so cannot pass a null pointer.
        ApplicationStart(
            c.nullParams ? nullptr : reinterpret_cast<const std::uint8_t*>(c.params.data()),
            c.params.size(), start.Callback(), FastTimings());
        ASSERT_TRUE(start.WaitFor(1)) << c.name;
        const auto rec = DecodeErrorRecord(start.At(0));
        EXPECT_EQ(rec.source, c.source) << c.name;
        EXPECT_EQ(rec.code, c.code) << c.name;
        EXPECT_EQ(rec.description.substr(0, c.prefix.size()), c.prefix) << c.name;
    }
    // Without media options the application has no media service.
    Recorder start;
    // No helper exists at this point, so this start also shows that an application without media
    // needs no connection.
    Application* app = Start(StartParams("", false), start);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(ApplicationGetMediaService(app), nullptr);
    Shutdown(app);
    EXPECT_EQ(ApplicationGetMediaService(nullptr), nullptr);
}

TEST_F(MediaServiceTest, RequestsKeepTheCacheAndAnswerOnce) {
    FakeMediaHelper helper(Base());
    // Seeds the cache: references listed in the start's answer can be looked up later without
    // having been added.
    helper.SetStartReferences({MediaReference{kUuidB, State{Deleted{}}}});
    Recorder start;
    Application* app = Start(StartParams(Base()), start);
    ASSERT_NE(app, nullptr);
    MediaService* service = ApplicationGetMediaService(app);

    MediaResponse addOk;
    addOk.response.emplace<3>();
    // A successful add also stores the reference in the Progress state, which the next lookups
    // depend on.
    EXPECT_EQ(Invoke(service, {Request{AddMediaReference{kUuidA, "file:///a.mov"}}}),
              EncodeReply({addOk}));
    // Answered from the cache, upper case finds the lower-case entry, uuid text echoed.
    std::string upper = kUuidA;
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(ch));
    MediaResponse got;
    got.response.emplace<2>().media_reference = MediaReference{upper, State{Progress{}}};
    // The stored key is lower case, yet the expected reply holds the upper-case text: lookup
    // ignores case, and the answer repeats the id as the caller wrote it.
    EXPECT_EQ(Invoke(service, {Request{GetMediaReference{upper}}}), EncodeReply({got}));

    // Duplicate copies the state onto the destination.
    const std::string dest = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
    // The reply is ignored here; the lookup of the destination is what proves the copy.
    Invoke(service, {Request{DuplicateMediaReference{kUuidA, dest}}});
    got.response.emplace<2>().media_reference = MediaReference{dest, State{Progress{}}};
    EXPECT_EQ(Invoke(service, {Request{GetMediaReference{dest}}}), EncodeReply({got}));
    got.response.emplace<2>().media_reference = MediaReference{kUuidB, State{Deleted{}}};
    EXPECT_EQ(Invoke(service, {Request{GetMediaReference{kUuidB}}}), EncodeReply({got}));

    // An unknown but well-formed id is not an error: the reply is the lookup's kind of response
    // with no reference in it. Malformed text gives error 401 instead.
    MediaResponse none;
    none.response.emplace<2>();
    EXPECT_EQ(Invoke(service, {Request{GetMediaReference{"11111111-1111-4111-8111-111111111111"}}}),
              EncodeReply({none}));
    EXPECT_EQ(Invoke(service, {Request{GetMediaReference{"nope"}}}),
              ErrorReply(401, "Invalid UUID: failed to parse a UUID"));
    EXPECT_EQ(Invoke(service, {}), ErrorReply(400, "Empty request envelope"));

    // What the helper answers, passed on or judged.
    struct Case {
        const char* name;
        // Receives the id of the pending request, because an answer has to carry it to be matched
        // with that request.
        std::function<ServerMessage(const std::string& id)> answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"helper error passes unchanged",
         [](const std::string& id) {
             return FakeMediaHelper::Failure(id, {404, "x"});
         },
         ErrorReply(404, "x")},
        {"unnamed code passes unchanged",
         [](const std::string& id) {
             return FakeMediaHelper::Failure(id, {7, "seven"});
         },
         ErrorReply(7, "seven")},
        {"response without member",
         [](const std::string& id) { return FakeMediaHelper::Answer(id, HelperResponse{}); },
         ErrorReply(300,
                    "Received invalid protobuf from MM: Field response is required, but is "
                    "empty in workspace::response_envelope::Response")},
        {"envelope without result",
         [](const std::string& id) {
             ServerMessage m;
             // The id is right but there is no result at all, giving 304. A response that is
             // present without a member is a different failure, 300.
             m.payload = ResponseEnvelope{Header{id}, {}};
             return m;
         },
         ErrorReply(304, "SERVICE_MISSING_RESPONSE")},
        {"start answer to a ping",
         [](const std::string& id) {
             HelperResponse r;
             // A well-formed answer of the wrong kind: a start answer is meant for the service
             // itself and must not be passed to the host as a ping's reply.
             r.response.emplace<1>();
             return FakeMediaHelper::Answer(id, r);
         },
         ErrorReply(300,
                    "This response is not transparent benween media-manager and media-service: "
                    "Start(StartResponse { media_references: [] })")},
    };
    for (const auto& c : cases) {
        // Copied into the responder so that it owns its function, since it stays installed after
        // this iteration ends.
        auto answer = c.answer;
        helper.SetResponder([answer](const HelperRequestEnvelope& e) {
            return std::optional(answer(e.header->id));
        });
        // The request is the same throughout, so the difference in replies comes from the helper's
        // answer alone.
        EXPECT_EQ(Invoke(service, {Request{Ping{1}}}), c.expected) << c.name;
    }
    Shutdown(app);
}

TEST_F(MediaServiceTest, ResponseIdsInOtherFormsStillMatch) {
    FakeMediaHelper helper(Base());
    Recorder start;
    Application* app = Start(StartParams(Base()), start);
    ASSERT_NE(app, nullptr);
    MediaService* service = ApplicationGetMediaService(app);
    // Installed after the start has been answered, so it affects the ping and not the creation.
    helper.SetResponder([](const HelperRequestEnvelope& e) {
        std::string id = e.header->id;
        std::string plain;
        // Dropping the hyphens turns 36 characters into 32, and letters become upper case. The
        // reply can reach the host only if ids are compared by value and not as text.
        for (char c : id)
            if (c != '-')
                plain += static_cast<char>(std::toupper(c));
        HelperResponse r;
        r.response.emplace<8>(Pong{3});
        // An unknown id first (dropped), then the real one without hyphens in upper case.
        return std::optional(FakeMediaHelper::Answer(plain, r));
    });
    EXPECT_EQ(Invoke(service, {Request{Ping{3}}}), std::string("\x0A\x04\x42\x02\x08\x03", 6));
    Shutdown(app);
}

TEST_F(MediaServiceTest, NotificationsFollowTheHelperAndTheConnection) {
    FakeMediaHelper helper(Base());
    helper.SetStartReferences({MediaReference{kUuidB, State{Deleted{}}}});
    Recorder start;
    Application* app = Start(StartParams(Base()), start);
    ASSERT_NE(app, nullptr);
    MediaService* service = ApplicationGetMediaService(app);
    ASSERT_TRUE(helper.WaitForConnections(1, kServiceWait));

    Recorder notes;
    // Subscribed before the helper sends anything, so that the first notification is among those
    // recorded.
    Subscription* sub = service->Subscribe(notes.Callback());
    ASSERT_NE(sub, nullptr);

    ServerMessage progress;
    progress.payload = Notification{MediaReference{kUuidA, State{Progress{}}}};
    // Sent between two valid notifications on purpose: when the second recorded item is the last
    // one sent, the bad one was passed over without ending the subscription.
    ServerMessage bad;
    bad.payload = Notification{MediaReference{"not-a-uuid", State{Progress{}}}};
    ServerMessage done;
    done.payload = Notification{MediaReference{kUuidA, State{MediaReferenceInfo{}}}};
    ASSERT_TRUE(helper.Send(progress));
    ASSERT_TRUE(helper.Send(bad));  // logged, never published
    ASSERT_TRUE(helper.Send(done));
    ASSERT_TRUE(notes.WaitFor(2));
    EXPECT_EQ(notes.At(0), EncodeNotification({MediaReference{kUuidA, State{Progress{}}}}));
    EXPECT_EQ(notes.At(1),
              EncodeNotification({MediaReference{kUuidA, State{MediaReferenceInfo{}}}}));
    // A notification also updates the cache: the state is now the one sent last, although this id
    // was never added by a request.
    MediaResponse got;
    got.response.emplace<2>().media_reference = MediaReference{kUuidA, State{MediaReferenceInfo{}}};
    EXPECT_EQ(Invoke(service, {Request{GetMediaReference{kUuidA}}}), EncodeReply({got}));

    // The helper drops the connection; it comes back and is started again. The Success entry
    // is gone (the helper no longer lists it), the Deleted one is kept.
    helper.SetStartReferences({});
    helper.DropConnection();
    // Two notices plus the two notifications already recorded make four.
    ASSERT_TRUE(notes.WaitFor(4));
    // 22 00 is field 4 (4 * 8 + 2 = 0x22) with no content, the notice of the lost connection.
    EXPECT_EQ(notes.At(2), std::string("\x22\x00", 2));
    // 1A 04 is field 3 with 4 bytes, 0A 02 is field 1 with 2 bytes, and 08 01 is field 1 as the
    // number 1. It follows the repeated start.
    EXPECT_EQ(notes.At(3), std::string("\x1A\x04\x0A\x02\x08\x01", 6));
    MediaResponse none;
    none.response.emplace<2>();
    EXPECT_EQ(Invoke(service, {Request{GetMediaReference{kUuidA}}}), EncodeReply({none}));
    got.response.emplace<2>().media_reference = MediaReference{kUuidB, State{Deleted{}}};
    EXPECT_EQ(Invoke(service, {Request{GetMediaReference{kUuidB}}}), EncodeReply({got}));

    MediaService::Unsubscribe(sub);
    ASSERT_TRUE(notes.WaitFor(5));
    // 12 00 is field 2, empty: UnsubscribeComplete, the last item this subscription delivers.
    EXPECT_EQ(notes.At(4), std::string("\x12\x00", 2));
    ASSERT_TRUE(helper.Send(progress));
    Invoke(service, {Request{Ping{1}}});  // a round trip after the notification
    EXPECT_EQ(notes.Count(), 5u);         // nothing after UnsubscribeComplete
    Shutdown(app);
}

TEST_F(MediaServiceTest, SlowRequestsAreReportedAndAnsweredAcrossAReconnection) {
    FakeMediaHelper helper(Base());
    Recorder start;
    ServiceTimings timings = FastTimings();
    // Brings the first notice down to 30 ms so that the test sees real notices; the third interval
    // ends at 90 ms.
    timings.guardFirst = 30ms;
    Application* app = Start(StartParams(Base()), start, timings);
    ASSERT_NE(app, nullptr);
    MediaService* service = ApplicationGetMediaService(app);
    Recorder notes;
    Subscription* sub = service->Subscribe(notes.Callback());

    // Starts must still be answered, or neither the creation nor the reconnection would complete.
    // It is the ping alone that is left hanging.
    helper.SetResponder([](const HelperRequestEnvelope& e) -> std::optional<ServerMessage> {
        if (std::holds_alternative<StartRequest>(*e.request)) {
            HelperResponse r;
            r.response.emplace<1>();
            return FakeMediaHelper::Answer(e.header->id, r);
        }
        return std::nullopt;  // never answers
    });
    Recorder reply;
    service->Invoke(Request{Ping{5}}, reply.Callback());
    // Notices after 1 and 3 first intervals, counted as 5 and 15 seconds.
    ASSERT_TRUE(notes.WaitFor(2));
    // 2A 08 is field 5 with 8 bytes. Inside, 0A 04 wraps the waiting request, 42 02 08 05 for the
    // ping with id 5, and 10 05 is field 2, the 5 seconds counted. The next notice differs in its
    // last byte, 0F for 15.
    EXPECT_EQ(notes.At(0), std::string("\x2A\x08\x0A\x04\x42\x02\x08\x05\x10\x05", 10));
    EXPECT_EQ(notes.At(1), std::string("\x2A\x08\x0A\x04\x42\x02\x08\x05\x10\x0F", 10));
    EXPECT_EQ(reply.Count(), 0u);

    // The connection breaks and comes back: the request still waits, and the helper's answer on
    // the new connection reaches the host.
    const auto ping = helper.WaitForRequest(1, kServiceWait);
    ASSERT_TRUE(ping);
    helper.DropConnection();
    // Seeing this request means the new connection is up, so the answer sent below does not go to
    // the broken one.
    ASSERT_TRUE(helper.WaitForRequest(2, kServiceWait));  // the reconnection's start
    EXPECT_EQ(reply.Count(), 0u);
    HelperResponse pong;
    pong.response.emplace<8>(Pong{5});
    // The id was issued on the old connection. The answer is accepted because waiting requests are
    // kept by id across the reconnection.
    ASSERT_TRUE(helper.Send(FakeMediaHelper::Answer(ping->header->id, pong)));
    ASSERT_TRUE(reply.WaitFor(1));
    ReplyEnvelope expected;
    expected.result.emplace<MediaResponse>().response.emplace<8>(Pong{5});
    EXPECT_EQ(reply.At(0), EncodeReply(expected));
    MediaService::Unsubscribe(sub);
    ASSERT_TRUE(notes.WaitForLast(std::string("\x12\x00", 2)));  // more notices may come first
    Shutdown(app);
}

TEST_F(MediaServiceTest, ShutdownEndsOpenSubscriptionsAndLaterCallsAreDead) {
    FakeMediaHelper helper(Base());
    Recorder start;
    Application* app = Start(StartParams(Base()), start);
    ASSERT_NE(app, nullptr);
    MediaService* service = ApplicationGetMediaService(app);
    Recorder notes;
    // Value-initialised, so both the context and the function are null.
    HostCallback nullFunction{};
    Subscription* open = service->Subscribe(notes.Callback());
    Subscription* broken = service->Subscribe(nullFunction);  // logs, never crashes
    // Shut down with both subscriptions still open: the shutdown has to end them itself, and the
    // recorder must hear that although Unsubscribe was not called.
    Shutdown(app);
    ASSERT_TRUE(notes.WaitFor(1));
    EXPECT_EQ(notes.At(0), std::string("\x12\x00", 2));
    // Handles stay valid after the service went away.
    MediaService::Unsubscribe(open);
    MediaService::Unsubscribe(broken);
}

TEST_F(MediaServiceTest, HandshakeLimitFollowsTheClockAndRequestsWaitWithoutOne) {
    auto clock = std::make_shared<testing::ManualTimers>();
    ServiceTimings timings = FastTimings();
    timings.timers = clock->timers;
    const std::string params = StartParams(Base());
    {
        // Lives in its own block so that it is gone before the second helper takes the same name.
        FakeMediaHelper silent(Base());
        silent.SetHandshake(FakeMediaHelper::Handshake::Silence);
        Recorder start;
        // Start would block here: the answer comes only once the clock has been moved, and that is
        // done by this same thread.
        ApplicationStart(reinterpret_cast<const std::uint8_t*>(params.data()), params.size(),
                         start.Callback(), timings);
        // The limit's timer must exist before the clock moves, because it counts from the moment
        // it is armed.
        ASSERT_TRUE(clock->WaitArmed(1));
        clock->Advance(timings.client.handshakeLimit);
        ASSERT_TRUE(start.WaitFor(1));
        const auto rec = DecodeErrorRecord(start.At(0));
        EXPECT_EQ(rec.code, 301);
        EXPECT_EQ(rec.description,
                  "Error occured during handshake: Version error: IO error: no answer within the "
                  "handshake time limit");
    }
    FakeMediaHelper helper(Base());
    helper.SetResponder([](const HelperRequestEnvelope& e) -> std::optional<ServerMessage> {
        if (!std::holds_alternative<StartRequest>(*e.request))
            return std::nullopt;
        HelperResponse r;
        r.response.emplace<1>();
        return FakeMediaHelper::Answer(e.header->id, r);
    });
    Recorder start;
    ApplicationStart(reinterpret_cast<const std::uint8_t*>(params.data()), params.size(),
                     start.Callback(), timings);
    ASSERT_TRUE(start.WaitFor(1));
    auto* app = reinterpret_cast<Application*>(const_cast<std::uint8_t*>(start.pointers[0]));
    ASSERT_TRUE(start.At(0).empty());
    Recorder reply;
    // Called directly, since the fixture's Invoke would wait for a reply that this helper holds
    // back.
    ApplicationGetMediaService(app)->Invoke(Request{Ping{8}}, reply.Callback());
    // Only the guard's timer: the request has no limit of its own, however long it waits.
    const auto ping = helper.WaitForRequest(1, kServiceWait);
    ASSERT_TRUE(ping);
    // One timer in total. A limit on the request would show up as a second one.
    ASSERT_TRUE(clock->WaitArmedExactly(1));
    // An hour passes in one step, far beyond the guard's first interval, so the guard fires while
    // the request itself must stay open.
    clock->Advance(std::chrono::hours(1));
    ASSERT_TRUE(clock->WaitArmedExactly(1));  // the guard's next notice is armed
    HelperResponse pong;
    pong.response.emplace<8>(Pong{8});
    ASSERT_TRUE(helper.Send(FakeMediaHelper::Answer(ping->header->id, pong)));
    ASSERT_TRUE(reply.WaitFor(1));
    ReplyEnvelope expected;
    expected.result.emplace<MediaResponse>().response.emplace<8>(Pong{8});
    EXPECT_EQ(reply.At(0), EncodeReply(expected));
    // The request's end ends its guard at once: no timer (and no copy of the request) is left
    // waiting for its next notice.
    EXPECT_TRUE(clock->WaitArmedExactly(0));
    Shutdown(app);
    // Still one reply after the shutdown: the answered request is not ended a second time.
    EXPECT_EQ(reply.Count(), 1u);
    // The guard's later notices hold the service; injected timers belong to the test.
    clock->timers->Stop();
}

// The start after a reconnection has no time limit: the clock moves far past any limit while the
// helper keeps it waiting, and when the helper answers at last, the subscribers hear Connected
// and the cache holds the answer's references.
TEST_F(MediaServiceTest, AReconnectionStartWaitsPastAnyLimitForTheHelper) {
    auto clock = std::make_shared<testing::ManualTimers>();
    ServiceTimings timings = FastTimings();
    timings.timers = clock->timers;
    FakeMediaHelper helper(Base());
    std::atomic<int> starts{0};
    helper.SetResponder([&](const HelperRequestEnvelope& e) -> std::optional<ServerMessage> {
        // The first start compares 0 > 0 and is answered; the reconnection's start compares 1 > 0
        // and is held. Other requests stop at the first test and leave the counter alone.
        if (!std::holds_alternative<StartRequest>(*e.request) || starts++ > 0)
            return std::nullopt;  // only the creation's start is answered at once
        HelperResponse r;
        r.response.emplace<1>();
        return FakeMediaHelper::Answer(e.header->id, r);
    });
    Recorder start;
    Application* app = Start(StartParams(Base()), start, timings);
    ASSERT_NE(app, nullptr);
    MediaService* service = ApplicationGetMediaService(app);
    Recorder notes;
    Subscription* sub = service->Subscribe(notes.Callback());

    helper.DropConnection();
    ASSERT_TRUE(notes.WaitFor(1));
    EXPECT_EQ(notes.At(0), std::string("\x22\x00", 2));  // Disconnected
    // Index 1 is the start sent again after the drop. Its id is needed to answer it by hand later.
    const auto again = helper.WaitForRequest(1, kServiceWait);
    ASSERT_TRUE(again && again->request);
    ASSERT_TRUE(std::holds_alternative<StartRequest>(*again->request));
    // The handshake's limit is cancelled and nothing else is armed; past the creation's 30
    // seconds the start still waits.
    ASSERT_TRUE(clock->WaitArmedExactly(0));
    clock->Advance(35s);
    // Connected must not be published while the start is unanswered, even though the connection
    // itself is already up.
    EXPECT_EQ(notes.Count(), 1u);

    HelperResponse answer;
    answer.response.emplace<1>().media_references = {MediaReference{kUuidA, State{Progress{}}}};
    ASSERT_TRUE(helper.Send(FakeMediaHelper::Answer(again->header->id, answer)));
    ASSERT_TRUE(notes.WaitFor(2));
    EXPECT_EQ(notes.At(1), std::string("\x1A\x04\x0A\x02\x08\x01", 6));  // Connected
    MediaResponse got;
    got.response.emplace<2>().media_reference = MediaReference{kUuidA, State{Progress{}}};
    // The responder never answers this kind of request, so the reply can only come from the cache
    // filled by the late start answer.
    EXPECT_EQ(Invoke(service, {Request{GetMediaReference{kUuidA}}}), EncodeReply({got}));
    MediaService::Unsubscribe(sub);
    ASSERT_TRUE(notes.WaitForLast(std::string("\x12\x00", 2)));
    Shutdown(app);
    clock->timers->Stop();
}

// A thread that cannot be started (a thread or process limit) fails the application start with
// the runtime's error: the start is answered once, and neither hangs nor ends the process.
TEST_F(MediaServiceTest, AThreadThatCannotStartFailsTheApplicationStart) {
    struct Case {
        const char* name;
        bool onCallingThread;  // the runtime's workers start on the caller, the service's later
        int failing;           // which start of those fails, from 1
    };
    const Case cases[] = {
        {"the runtime's second worker", true, 2},
        {"the client's thread", false, 1},
        {"the notifications thread", false, 2},
    };
    for (const auto& c : cases) {
        FakeMediaHelper helper(Base());
        // Tells the two groups of threads apart: a spawn call made on this thread belongs to the
        // runtime's workers.
        const auto caller = std::this_thread::get_id();
        // Shared between the test and the spawn function, so copies of that function all count in
        // one place and the test can read the total afterwards.
        auto counts = std::make_shared<std::atomic<int>>(0);
        ServiceTimings timings = FastTimings();
        timings.spawn = [c, caller, counts](std::function<void()> body) {
            // The thread test comes first, so starts from the other group are not counted. For the
            // second worker with failing at 2, the first start counts 1 and runs, and the second
            // counts 2 and throws.
            if ((std::this_thread::get_id() == caller) == c.onCallingThread &&
                ++*counts == c.failing)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        };
        Recorder start;
        EXPECT_EQ(Start(StartParams(Base()), start, timings), nullptr) << c.name;
        ASSERT_EQ(start.Count(), 1u) << c.name;
        const auto rec = DecodeErrorRecord(start.At(0));
        EXPECT_EQ(rec.source, 0) << c.name;
        EXPECT_EQ(rec.code, 1) << c.name;
        EXPECT_EQ(rec.description, "KX Call error: The asynchronous runtime could not be started")
            << c.name;
        // The count stops at the failing start: no further thread of that group was attempted
        // after it.
        EXPECT_EQ(counts->load(), c.failing) << c.name;
        if (!c.onCallingThread) {  // the connection made before the failure is closed again
            EXPECT_TRUE(helper.WaitForDisconnect(kServiceWait)) << c.name;
        }
    }
}

// A start answer with no function to reach leaves the application started, its handle held by
// nobody, until the process ends: its client keeps the helper's connection, and makes a new one
// when that breaks. (The process's end halts it.)
TEST_F(MediaServiceTest, UndeliveredStartLeavesTheApplicationRunning) {
    FakeMediaHelper helper(Base());
    const std::string params = StartParams(Base());
    // The failure line is written once the application is made.
    zel::testing::StderrFile written;
    // Standard error is captured before the start, or the line could be written before anybody
    // collects it.
    ASSERT_TRUE(written.Open());
    HostCallback nullFunction{};
    ApplicationStart(reinterpret_cast<const std::uint8_t*>(params.data()), params.size(),
                     nullFunction, FastTimings());
    // Compared in full, so any other output on standard error during the start fails the test too.
    const std::string line = "Can't call closure: Null pointer function\n";
    const std::string text = written.WaitForThenRestore(line);
    EXPECT_EQ(text, line);
    ASSERT_TRUE(helper.WaitForRequest(0, kServiceWait));
    // One connection before the drop, so a total of 2 afterwards can only be a new one made by the
    // application that is still running.
    EXPECT_EQ(helper.Connections(), 1u);
    helper.DropConnection();
    EXPECT_TRUE(helper.WaitForConnections(2, kServiceWait));
}

// Released inside its own subscription's callback, the service cannot join that subscription's
// thread: the thread is let go, ends the subscription with UnsubscribeComplete and is joined by
// the teardown that follows.
TEST_F(MediaServiceTest, ReleasedInsideItsSubscriptionTheServiceLeavesTheWorkerForTheTeardown) {
    FakeMediaHelper helper(Base());
    // The service is created without an application here, so that the test holds the shared
    // pointer and decides where it is released.
    auto runtime = Runtime::Create();
    CreationOption option;
    option.show_directory = "/shows";
    option.socket = Base();
    auto created = CreateMediaService(option, runtime, FastTimings());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<MediaService>>(created));
    struct Owner {
        std::shared_ptr<MediaService> service;
        Recorder notes;
        static void Receive(void* ctx, const std::uint8_t* data, std::size_t len) {
            auto* self = static_cast<Owner*>(ctx);
            // Released before the item is recorded, so the service reference is already gone when
            // the waiting test sees the last item. On the second call the pointer is already null
            // and the reset does nothing.
            self->service.reset();
            Recorder::Receive(&self->notes, data, len);
        }
    } owner;
    // Moved out of the variant, because a second reference left there would keep the service alive
    // through the reset in the callback.
    owner.service = std::get<std::shared_ptr<MediaService>>(std::move(created));
    ASSERT_TRUE(helper.WaitForConnections(1, kServiceWait));
    Subscription* sub = owner.service->Subscribe({&owner, &Owner::Receive});
    ServerMessage progress;
    progress.payload = Notification{MediaReference{kUuidA, State{Progress{}}}};
    ASSERT_TRUE(helper.Send(progress));
    ASSERT_TRUE(owner.notes.WaitForLast(std::string("\x12\x00", 2)));
    // Follows the wait for UnsubscribeComplete, so the thread that was let go has already made its
    // last delivery.
    EXPECT_EQ(common::JoinLetGoThreads(), 0u);
    // The notification that triggered the release, then UnsubscribeComplete.
    EXPECT_EQ(owner.notes.Count(), 2u);
    // The subscription handle is still accepted after its service has been destroyed, the same
    // rule as after an application shutdown.
    MediaService::Unsubscribe(sub);
    // The runtime was made by this test, so the test ends it, after the service and its threads
    // are finished.
    runtime->Shutdown();
}

}  // namespace
}  // namespace media
