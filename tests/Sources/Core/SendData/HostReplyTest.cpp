/*
 * Follows a request from the engine to the host and back: RequestFromHost gives a future, the host
 * callback sees the request with its message id, and a SendData with that id completes the future.
 * When Send returns, the future is already ready, so a wait of zero is enough. Replies whose id
 * belongs to no request end as errors at the host instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "SendDataFixture.h"
#include "core/engine/PendingHostRequests.h"

namespace zel::testing {
namespace {

using ::testing::ElementsAre;

// A request of the engine and the host's answer to it travel by message id; the answer is taken
// by the waiter before its member is looked at.
class HostReplyTest : public SendDataTest {
protected:
    // Sets no message id; the tests read it from the request as the host receives it.
    std::future<kx::data::SendData> AskForThumbnail() {
        kx::data::SendDataResponse request;
        request.mutable_get_media_thumbnail()->set_width_hint(64);
        return RequestFromHost(request);
    }

    static kx::data::SendData Answer(int32_t id) {
        kx::data::SendData answer;
        answer.set_message_id(id);
        answer.mutable_media_thumbnail()->set_width(64);
        return answer;
    }
};

TEST_F(HostReplyTest, AnswerFromInsideTheCallbackReachesTheWaiter) {
    // The reply is sent while the request call is still running, so the waiter has to be
    // registered before the host is called, or the reply would count as unsolicited.
    host.OnResponse([this](const kx::data::SendDataResponse& request) {
        if (request.has_get_media_thumbnail()) {
            EXPECT_EQ(Send(Answer(request.message_id())), 0);
        }
    });
    auto answer = AskForThumbnail();
    ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    EXPECT_EQ(answer.get().media_thumbnail().width(), 64);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(HostReplyTest, AnswerFromAnotherThreadReachesTheWaiter) {
    int32_t id = 0;
    host.OnResponse([&](const kx::data::SendDataResponse& request) { id = request.message_id(); });
    auto answer = AskForThumbnail();
    // The callback has run by the time AskForThumbnail returns; 0 would mean that no request with
    // an id came through.
    ASSERT_NE(id, 0);

    ZelResult result = -100;
    std::thread hostThread([&] { result = Send(Answer(id)); });
    // Joining first makes it valid to read result here, and the start value -100 cannot pass for
    // success.
    hostThread.join();
    EXPECT_EQ(result, 0);
    ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    EXPECT_EQ(answer.get().message_id(), id);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(HostReplyTest, AnswerWithoutMemberStillGoesToItsWaiter) {
    int32_t id = 0;
    host.OnResponse([&](const kx::data::SendDataResponse& request) { id = request.message_id(); });
    auto answer = AskForThumbnail();
    kx::data::SendData bare;
    bare.set_message_id(id);
    EXPECT_EQ(Send(bare), 0);
    // The future completes on the id alone; were the bare message not matched to its waiter, get()
    // would block.
    EXPECT_FALSE(answer.get().has_media_thumbnail());
}

TEST_F(HostReplyTest, UnsolicitedRepliesAreReportedAndAccepted) {
    EXPECT_EQ(Send(Answer(9999)), 0);
    kx::data::SendData token;
    token.set_message_id(9998);
    token.mutable_webfill_token_and_cookies();
    EXPECT_EQ(Send(token), 0);
    // An unknown id is no failure for the sender, so both calls return 0 and the errors, in order
    // of sending, are the trace they leave.
    EXPECT_THAT(host.Errors(),
                ElementsAre("Received a media thumbnail that was not a response to a known request",
                            "Received a web token that was not a response to a known request"));
}

}  // namespace
}  // namespace zel::testing
