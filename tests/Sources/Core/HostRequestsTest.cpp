/*
 * Exercises the messages the engine sends to its host and the answers that come back. Sending a
 * request gives it a message id and keeps its completion or promise pending under that id;
 * CompletePendingHostRequest with the same id ends it, and so does running out of time. The id
 * counter and the pending requests are process-wide, and the fixture resets them around each test,
 * which is why the tests can expect ids to start at 1. The media preview tests send their request
 * along the same path.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "HostFixture.h"
#include "Sources/Core/MediaPreviewRequest.h"
#include "base/logging/SendErrorToHost.h"
#include "base/runtime/Clock.h"
#include "kx2d.pb.h"
#include "kx2d/IMediaPreview.h"
#include "zelCore.pb.h"

namespace zel::testing {
namespace {

class HostRequestsTest : public HostFixture {};

// The width repeats the id, so a test can tell which answer arrived: Answer(2) carries width 2.
kx::data::SendData Answer(int32_t id) {
    kx::data::SendData answer;
    answer.set_message_id(id);
    answer.mutable_media_thumbnail()->set_width(id);
    return answer;
}

TEST_F(HostRequestsTest, ErrorsReachTheHostWithMessageIdZeroOnly) {
    Connect();
    SendErrorToHost("disk full");
    auto responses = host_.Responses();
    ASSERT_EQ(responses.size(), 1u);
    // Id 0 marks a message that expects no answer; ids given to requests start at 1.
    EXPECT_EQ(responses[0].message_id(), 0);
    EXPECT_EQ(responses[0].handled_exception().description(), "disk full");
    EXPECT_EQ(responses[0].MessageType_case(), kx::data::SendDataResponse::kHandledException);
}

TEST_F(HostRequestsTest, MissingCallbacksAreReportedByName) {
    Connect({FakeHost::Callback::Resi, FakeHost::Callback::TriggerTransfer});
    ZelResiEventStatus status{2, 1};
    InvokeResiCallback(&status);
    ZelTriggerTransferRequest request{};
    request.kind = ZEL_TRANSFER_KIND_3;
    InvokeTriggerTransferCallback(nullptr, &request);
    InvokeCloseDisplayButtonCallback(0);  // never reported
    // The missing callbacks are reported in different ways: Resi as an error sent to the host,
    // TriggerTransfer only as a log line at level 1. Comparing both lists whole also shows that
    // the close button call added to neither.
    EXPECT_EQ(host_.Errors(), (std::vector<std::string>{"Resi callback not set"}));
    EXPECT_EQ(host_.LogTexts(1), (std::vector<std::string>{"TriggerTransfer callback not set"}));
    EXPECT_EQ(host_.Calls(FakeHost::Callback::CloseDisplayButton), 0u);
}

// A request that never reached the host ends at once: nothing would ever answer it.
TEST_F(HostRequestsTest, WithoutSendDataResponseNothingLeavesAndRequestsEndAtOnce) {
    Connect({FakeHost::Callback::SendDataResponse});
    EXPECT_FALSE(SendErrorTextToHost("lost"));
    kx::data::SendDataResponse request;
    auto future = RequestFromHost(request);
    EXPECT_EQ(request.message_id(), 1);
    // Waiting zero seconds only polls. The future is ready but has no value, because its promise
    // was dropped unanswered, and get() therefore throws future_error.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(future.get(), std::future_error);

    // The completion holds a copy of this pointer, so once the test's own copy is reset, watch
    // expires only if the completion has been destroyed too.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    kx::data::SendDataResponse second;
    EXPECT_FALSE(SendRequestToHost(second, [held](const kx::data::SendData&) {}));
    held.reset();
    EXPECT_TRUE(watch.expired());  // what the completion held is released
    EXPECT_FALSE(CompletePendingHostRequest(Answer(1)));
    EXPECT_FALSE(CompletePendingHostRequest(Answer(2)));
}

TEST_F(HostRequestsTest, UnansweredRequestsEndWhenTheirTimeRunsOut) {
    Connect();
    // This clock moves only when the test advances it, so the full timeout passes without any real
    // waiting.
    auto clock = std::make_shared<ManualClock>(1000);
    SetHostRequestClockForTesting(clock);
    const int64_t timeout =
        std::chrono::duration_cast<std::chrono::nanoseconds>(kHostRequestTimeout).count();

    kx::data::SendDataResponse first;
    auto future = RequestFromHost(first);
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    kx::data::SendDataResponse second;
    EXPECT_TRUE(SendRequestToHost(second, [held](const kx::data::SendData&) {}));
    held.reset();

    // Both requests were sent at the same clock reading. One nanosecond before the timeout neither
    // may end; at exactly the timeout both do.
    clock->AdvanceNs(timeout - 1);
    EXPECT_EQ(ExpireHostRequests(), 0);
    EXPECT_FALSE(watch.expired());
    clock->AdvanceNs(1);
    // Collected by the next request as well as by an explicit sweep.
    kx::data::SendDataResponse third;
    // Sending first ends the two overdue requests, then the new one starts its own full timeout
    // from the current reading, so the sweep further down finds nothing to end.
    auto thirdFuture = RequestFromHost(third);
    EXPECT_TRUE(watch.expired());
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(future.get(), std::future_error);
    EXPECT_EQ(host_.LogTexts(1),
              (std::vector<std::string>{"The host did not answer request 1 in time.",
                                        "The host did not answer request 2 in time."}));
    // A late answer finds nothing; the request sent since is still waiting.
    EXPECT_FALSE(CompletePendingHostRequest(Answer(first.message_id())));
    EXPECT_EQ(ExpireHostRequests(), 0);
    EXPECT_TRUE(CompletePendingHostRequest(Answer(third.message_id())));
    EXPECT_EQ(thirdFuture.get().media_thumbnail().width(), third.message_id());
    // The clock is set outside the fixture, so the test takes its own one out again.
    SetHostRequestClockForTesting(nullptr);
}

TEST_F(HostRequestsTest, MessageIdsFollowTheHostAndNeverOverflow) {
    Connect();
    struct Case {
        const char* name;
        int32_t start;     // next id before the host's message
        int32_t hostId;    // id of an unsolicited host message
        int32_t expected;  // next id afterwards
    };
    const int32_t max = std::numeric_limits<int32_t>::max();
    // A positive host id moves the counter to one past it, but never back: with 5 next, id 41
    // gives 42, while id 3 leaves 5. One past the largest int32_t would overflow, so the count
    // restarts at 1 and not at 0, the id of messages without an answer.
    const Case cases[] = {
        {"ahead of the counter moves it past", 5, 41, 42},
        {"behind the counter leaves it", 5, 3, 5},
        {"zero is no answer", 5, 0, 5},
        {"negative is no answer", 5, -7, 5},
        {"the largest id wraps to 1", 5, max, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetPendingHostRequestsForTesting(c.start);
        // No request is pending after the reset, so the answer is refused in each case, even where
        // its id moves the counter.
        EXPECT_FALSE(CompletePendingHostRequest(Answer(c.hostId)));
        EXPECT_EQ(NextHostMessageId(), c.expected);
    }

    // Wrapping skips ids that are still waiting.
    ResetPendingHostRequestsForTesting(max);
    // Takes the largest id and stays pending, so the second request has to wrap to 1.
    kx::data::SendDataResponse first;
    SendRequestToHost(first, [](const kx::data::SendData&) {});
    EXPECT_EQ(first.message_id(), max);
    kx::data::SendDataResponse second;
    SendRequestToHost(second, [](const kx::data::SendData&) {});
    EXPECT_EQ(second.message_id(), 1);
}

TEST_F(HostRequestsTest, AnswersFromInsideTheCallbackAndFromAnotherThread) {
    Connect();
    // Inside: the host answers while SendDataResponse runs, before SendRequestToHost returns.
    host_.OnResponse([](const kx::data::SendDataResponse& request) {
        // Messages with id 0 are not requests. For the others this handler goes back into the
        // request code while the send is still under way, so the completion must already be stored
        // before the callback runs.
        if (request.message_id() != 0) {
            CompletePendingHostRequest(Answer(request.message_id()));
        }
    });
    int answered = 0;
    kx::data::SendDataResponse request;
    SendRequestToHost(request, [&answered](const kx::data::SendData& answer) {
        answered = answer.media_thumbnail().width();
    });
    EXPECT_EQ(request.message_id(), 1);
    EXPECT_EQ(answered, 1);

    // Another thread: the waiter gets the answer through its future; a second answer with the
    // same id finds nothing.
    host_.OnResponse(nullptr);
    // With the handler removed nothing answers during the send, so this request, the second one
    // and therefore id 2, stays pending until the thread completes it.
    kx::data::SendDataResponse later;
    auto future = RequestFromHost(later);
    std::thread host([id = later.message_id()] { CompletePendingHostRequest(Answer(id)); });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get().media_thumbnail().width(), 2);
    host.join();
    EXPECT_FALSE(CompletePendingHostRequest(Answer(2)));
}

}  // namespace
}  // namespace zel::testing

namespace zel::testing {
namespace {

// The code under test deletes this object, so it cannot be asked anything afterwards. It writes to
// the test's own variables instead, and those must outlive it.
class PreviewTarget final : public kx2d::IMediaPreview {
public:
    PreviewTarget(int* deliveredWidth, bool* deleted)
        : deliveredWidth_(deliveredWidth), deleted_(deleted) {}
    ~PreviewTarget() override { *deleted_ = true; }
    int32_t WidthHint() const override { return 320; }
    int32_t HeightHint() const override { return 180; }
    void DeliverImage(int32_t width, int32_t, const uint8_t*, size_t, uint64_t) override {
        *deliveredWidth_ = width;
    }

private:
    int* deliveredWidth_;
    bool* deleted_;
};

TEST_F(HostRequestsTest, MediaPreviewAsksWithTheTargetsSizeAndHandsOverTheAnswer) {
    Connect();
    int delivered = 0;
    bool deleted = false;
    kx::data::MediaPreview preview;
    preview.mutable_action()->set_name("Logo");
    // Ownership passes with the call; the test never deletes the target itself.
    EXPECT_TRUE(MediaPreviewCallback(preview, new PreviewTarget(&delivered, &deleted)));

    auto responses = host_.Responses();
    ASSERT_EQ(responses.size(), 1u);
    const auto& ask = responses[0].get_media_thumbnail();
    EXPECT_EQ(ask.width_hint(), 320);
    EXPECT_EQ(ask.height_hint(), 180);
    EXPECT_EQ(ask.action().name(), "Logo");
    EXPECT_FALSE(deleted);  // kept until the host answers

    kx::data::SendData answer;
    answer.set_message_id(responses[0].message_id());
    answer.mutable_media_thumbnail()->set_width(64);
    EXPECT_TRUE(CompletePendingHostRequest(answer));
    // The image is delivered and the target deleted before CompletePendingHostRequest returns. The
    // 64 is the width from the answer, not the hint of 320.
    EXPECT_EQ(delivered, 64);
    EXPECT_TRUE(deleted);
}

TEST_F(HostRequestsTest, MediaPreviewThatCannotBeSentReleasesItsTarget) {
    Connect({FakeHost::Callback::SendDataResponse});
    int delivered = 0;
    bool deleted = false;
    kx::data::MediaPreview preview;
    // The result is true although nothing could be sent, so it does not tell whether the host was
    // asked. The deleted target, with no image delivered, shows that the request ended.
    EXPECT_TRUE(MediaPreviewCallback(preview, new PreviewTarget(&delivered, &deleted)));
    EXPECT_TRUE(deleted);
    EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace zel::testing
