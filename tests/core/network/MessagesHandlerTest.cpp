/*
 * Checks how message data becomes a JSON list and how requests and lists travel between a helper
 * and the host. The MessageList tests build a document and hand its serialized bytes straight to
 * MessageListJson. The fixture tests start a hub, give a director the fake host's callbacks and
 * connect a FakeHelper: what the helper writes comes back as calls recorded in host_, and what is
 * set on the director is read from the helper. That traffic arrives asynchronously, so the tests
 * poll with Eventually before they look at recorded results.
 */
#include <gtest/gtest.h>

#include "NetworkTestSupport.h"
#include "core/network/ZelCommandDirector.h"
#include "core/network/ZelMessagesNetworkHandler.h"
#include "messages.pb.h"

using zel::ClientDataBuffer;
using zel::ZelMessagesNetworkHandler;
using zel::ipc::test::Eventually;
using zel::test::FakeHelper;
using zel::test::FakeNetworkHost;

namespace {

// The buffer handed over is only a pointer and a length into `bytes`, so `bytes` has to stay alive
// until the conversion returns. A failed conversion is recorded but does not stop the calling
// test, which then goes on with whatever is in `json`.
std::string ListOf(const kx::data::MessageDocument& doc) {
    const std::string bytes = doc.SerializeAsString();
    std::string json;
    EXPECT_TRUE(ZelMessagesNetworkHandler::MessageListJson(
        ClientDataBuffer{bytes.data(), bytes.size()}, json));
    return json;
}

// The document owns the message returned. The pointer stays usable while more messages are added,
// because protobuf allocates the elements of a repeated message field separately.
kx::data::Message* AddMessage(kx::data::MessageDocument& doc, const std::string& id,
                              const std::string& title, bool visible = true) {
    auto* m = doc.add_messages();
    m->mutable_uuid()->set_string(id);
    m->set_title(title);
    m->set_visible_on_network(visible);
    return m;
}

// The hidden message comes first in the document, so a list that starts with m1 shows it was
// skipped and not merely moved. A token with no value gets no "value" key at all, and a message
// without tokens still gets an empty "fields" array.
TEST(MessageList, TokensKeepTheirOrderAndClocksAreLeftOut) {
    kx::data::MessageDocument doc;
    EXPECT_EQ(ListOf(doc), "[]");
    AddMessage(doc, "hidden", "x", false);
    auto* m = AddMessage(doc, "m1", "Say \"hi\"\n");
    auto* text = m->add_tokens();
    text->mutable_uuid()->set_string("t1");
    text->mutable_text()->set_name("Name");
    auto* clock = m->add_tokens();
    clock->mutable_uuid()->set_string("c1");
    clock->mutable_clock();
    auto* timer = m->add_tokens();
    timer->mutable_uuid()->set_string("k1");
    timer->mutable_timer()->set_name("Count");
    // A token with an id but no kind set has to drop out just as the clock does.
    m->add_tokens()->mutable_uuid()->set_string("untyped");
    auto* v1 = m->add_token_values();
    v1->mutable_token_id()->set_string("k1");
    // 3725 seconds is 1 * 3600 + 2 * 60 + 5, hence the expected "1:02:05".
    v1->mutable_timer()->mutable_configuration()->mutable_countdown()->set_duration(3725);
    auto* v2 = m->add_token_values();  // a second value for the same token: the first decides
    v2->mutable_token_id()->set_string("k1");
    v2->mutable_timer()->mutable_configuration()->mutable_countdown()->set_duration(1);
    AddMessage(doc, "m2", "Empty");
    EXPECT_EQ(ListOf(doc),
              "[{\"id\":\"m1\",\"name\":\"Say \\\"hi\\\"\\n\",\"fields\":["
              "{\"id\":\"t1\",\"type\":\"text\",\"name\":\"Name\"},"
              "{\"id\":\"k1\",\"type\":\"timer\",\"name\":\"Count\",\"value\":\"1:02:05\"}]},"
              "{\"id\":\"m2\",\"name\":\"Empty\",\"fields\":[]}]");
}

TEST(MessageList, TimerValueTexts) {
    struct Case {
        const char* name;
        std::function<void(kx::data::Message_TokenValue&)> fill;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"countdown 59.9",
         [](auto& v) {
             // Fractions are cut, not rounded: 59.9 gives 0:00:59, where rounding would give
             // 0:01:00.
             v.mutable_timer()->mutable_configuration()->mutable_countdown()->set_duration(59.9);
         },
         "0:00:59"},
        {"to time of day",
         [](auto& v) {
             v.mutable_timer()
                 ->mutable_configuration()
                 ->mutable_countdown_to_time()
                 ->set_time_of_day(36000);
         },
         "10:00:00"},
        {"elapsed",
         [](auto& v) { v.mutable_timer()->mutable_configuration()->mutable_elapsed_time(); },
         "0:00:00"},
        {"text value", [](auto& v) { v.mutable_text()->set_value("x"); }, ""},
        {"100 hours",
         [](auto& v) {
             // 360000 / 3600 is 100, so the hours neither wrap at 24 nor stop at two digits.
             v.mutable_timer()->mutable_configuration()->mutable_countdown()->set_duration(360000);
         },
         "100:00:00"},
    };
    for (const auto& c : cases) {
        kx::data::MessageDocument doc;
        auto* m = AddMessage(doc, "m", "n");
        auto* t = m->add_tokens();
        t->mutable_uuid()->set_string("k");
        t->mutable_timer()->set_name("T");
        auto* v = m->add_token_values();
        v->mutable_token_id()->set_string("k");
        c.fill(*v);
        const std::string json = ListOf(doc);
        // Both quotes are part of the search, so the whole value has to match: "110:00:00" would
        // not pass for "10:00:00". For the text value on a timer token this demands a "value" key
        // that is present but empty.
        EXPECT_NE(json.find(std::string("\"value\":\"") + c.value + "\""), std::string::npos)
            << c.name << ": " << json;
    }
}

class MessagesHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub_ = zel_ipc_hub_start(nullptr, nullptr, nullptr, nullptr, nullptr);
        director_ = std::make_unique<zel::ZelCommandDirector>([](bool) {});
        // The callbacks are set before CreateHandlers so that the handlers have a host to report
        // to. The director keeps working with the address of host_, which therefore has to outlive
        // it.
        director_->SetWebSocketCallbacks(&host_, &FakeNetworkHost::Open, &FakeNetworkHost::Close,
                                         &FakeNetworkHost::Message);
        director_->CreateHandlers();
    }
    void TearDown() override {
        // The director goes before the hub, the reverse of the order in SetUp.
        director_.reset();
        zel_ipc_hub_stop(hub_);
    }
    zel_ipc_hub* hub_ = nullptr;
    FakeNetworkHost host_;
    std::unique_ptr<zel::ZelCommandDirector> director_;
};

TEST_F(MessagesHandlerTest, ShowRequestsReachTheHostAsOneValidObject) {
    struct Case {
        std::string payload;
        std::string expected;  // empty: the host hears nothing
    };
    // The last payload is balanced, so it is refused for its depth alone: 64 arrays inside one
    // object. Spaces around an accepted payload do not reach the host.
    const std::vector<Case> cases = {
        {R"({"id":"m1","fields":[]})", R"({"action":"show","message":{"id":"m1","fields":[]}})"},
        {R"(  "plain"  )", R"({"action":"show","message":"plain"})"},
        {R"(1},"action":"clear","x":{"y":2)", ""},  // would rewrite the request if pasted
        {R"({"id":"m1"} {"id":"m2"})", ""},
        {"", ""},
        {std::string(1'000'000, '['), ""},  // nested past the bound: refused, not parsed
        {"{\"id\":" + std::string(64, '[') + std::string(64, ']') + "}", ""},
    };
    FakeHelper helper({});
    size_t expectedCalls = 0;
    for (const auto& c : cases) {
        helper.Write(7, 99, c.payload);
        if (!c.expected.empty()) {
            ++expectedCalls;
        }
    }
    // Refused payloads leave no trace to wait for, so one more valid request marks the end. With
    // two accepted cases the wait is for three calls.
    helper.Write(7, 99, R"("end")");
    ASSERT_TRUE(Eventually([&] { return host_.Calls("message").size() == expectedCalls + 1; }));
    const auto calls = host_.Calls("message");
    size_t i = 0;
    for (const auto& c : cases) {
        // `i` advances only for accepted payloads, which keeps calls[i] paired with the right
        // case.
        if (c.expected.empty()) {
            continue;
        }
        EXPECT_EQ(calls[i].bytes, c.expected);
        EXPECT_EQ(calls[i].id, 4u);
        EXPECT_EQ(calls[i].kind, 2);
        ++i;
    }
}

TEST_F(MessagesHandlerTest, NewMessageDataIsSentAndBadDataKeepsTheLastList) {
    FakeHelper helper({6});
    kx::data::MessageDocument doc;
    AddMessage(doc, "m1", "One");
    const std::string bytes = doc.SerializeAsString();
    director_->SetNetworkMessageData(ClientDataBuffer{bytes.data(), bytes.size()});
    // Waiting here fixes the first list at index 0 before anything else is set.
    ASSERT_TRUE(Eventually([&] { return helper.On(6).size() == 1; }));
    EXPECT_EQ(std::get<2>(helper.On(6)[0]), R"([{"id":"m1","name":"One","fields":[]}])");
    director_->SetNetworkMessageData(ClientDataBuffer{"\x0a\xff", 2});  // does not parse
    director_->OnEndpointStatus(6);
    // Data that does not parse sends nothing; the list already sent stays the helper's.
    director_->SetNetworkMessageData(ClientDataBuffer{bytes.data(), bytes.size()});
    ASSERT_TRUE(Eventually([&] { return helper.On(6).size() >= 2; }));
    // Exactly two lists with the same text: the unreadable data in between neither sent a list of
    // its own nor left an empty or partial one behind.
    EXPECT_EQ(helper.On(6).size(), 2u);
    EXPECT_EQ(std::get<2>(helper.On(6)[1]), std::get<2>(helper.On(6)[0]));
}

}  // namespace
