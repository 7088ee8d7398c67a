/*
 * Checks two things: what DispatchAction returns and writes for an envelope, and which list
 * position FindById derives from an id text. In the dispatch tests, false with an untouched output
 * means there was no action to handle, while false with an empty reply action leaves the request
 * to the host. The id tests build short lists with Items and compare positions, so the order of
 * the entries matters. Each test makes its own data and shares no state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/networkapi/NetworkApi.h"
#include "support/networkapi/NetworkApiFixture.h"
#include "zelApi.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Masks.pb.h"

namespace {

struct Item {
    kx::data::UUID uuid_;
    std::string name_;
    const kx::data::UUID& uuid() const { return uuid_; }
    const std::string& name() const { return name_; }
};

// Keeps the order of the entries, so an entry's place here is the index that FindById should
// return.
std::vector<Item> Items(std::vector<std::pair<std::string, std::string>> entries) {
    std::vector<Item> out;
    for (auto& [uuid, name] : entries) {
        out.push_back(Item{zel::test::MakeUuid(uuid), name});
    }
    return out;
}

TEST(NetworkApiDispatch, EnvelopesWithoutAnActionAreLeftAlone) {
    kx::data::ZelApiIn in;
    kx::data::ZelApiOut out;
    EXPECT_FALSE(ipc_v1::DispatchAction(in, out));
    EXPECT_FALSE(out.has_network_api_v1());

    in.mutable_network_api_v1();  // no action
    EXPECT_FALSE(ipc_v1::DispatchAction(in, out));
    EXPECT_FALSE(out.has_network_api_v1());
}

TEST(NetworkApiDispatch, HostKindsAndEmptyActionsGoToTheHost) {
    kx::data::ZelApiIn in;
    in.mutable_network_api_v1()->mutable_action()->mutable_capture_request();
    kx::data::ZelApiOut out;
    EXPECT_FALSE(ipc_v1::DispatchAction(in, out));
    // The reply action exists even though no response kind is set in it.
    ASSERT_TRUE(out.network_api_v1().has_action());
    EXPECT_EQ(out.network_api_v1().action().Response_case(),
              kx::data::NetworkAPI_v1_Action::RESPONSE_NOT_SET);

    in.mutable_network_api_v1()->mutable_action()->Clear();
    EXPECT_FALSE(ipc_v1::DispatchAction(in, out));
}

TEST(NetworkApiDispatch, ErrorsReplaceResponsesAndKeepTheUpdatePath) {
    kx::data::NetworkAPI_v1_Action reply;
    // Gives the reply a response first, so that SetError has something to displace.
    reply.mutable_masks_response()->mutable_masks();
    ipc_v1::SetUpdateIdentifier(reply, "/v1/timers");
    ipc_v1::SetError(reply, ipc_v1::ErrorKind::InternalError);
    EXPECT_FALSE(reply.has_masks_response());
    EXPECT_EQ(reply.error_response().error(), kx::data::API_v1_Error_Response::INTERNAL_ERROR);
    EXPECT_EQ(reply.update_identifier(), "/v1/timers");
}

TEST(NetworkApiIdRule, SelectsByUuidThenNameThenIndex) {
    const std::string lower = "6f1c2a3b-0000-4000-8000-00000000000a";
    const std::string upper = "6F1C2A3B-0000-4000-8000-00000000000A";
    const auto items = Items({{lower, "zero"}, {"x", "one"}, {"y", "two"}});
    struct Case {
        std::string id;
        std::optional<std::size_t> expected;
    };
    // Text after a number is dropped, so "1abc" gives 1, but a slash is not: "2/" selects nothing.
    // The capitals in upper still match the lower-case UUID of item 0.
    const std::vector<Case> cases = {
        {"2", 2},       {"2/", std::nullopt}, {"-1", std::nullopt}, {" 1", 1},
        {"1abc", 1},    {"01", 1},            {"3", std::nullopt},  {"99999999999", std::nullopt},
        {"", std::nullopt}, {upper, 0},       {"two", 2},           {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipc_v1::FindById(c.id, items), c.expected) << "id '" << c.id << "'";
    }
}

TEST(NetworkApiIdRule, UuidBeatsNameAndNameBeatsIndex) {
    const std::string uuid = "6f1c2a3b-0000-4000-8000-00000000000a";
    // The id is the UUID of item 2 and the name of item 0.
    auto items = Items({{"a", uuid}, {"b", "1"}, {uuid, "c"}});
    EXPECT_EQ(ipc_v1::FindById(uuid, items), 2u);
    // "1" is the name of item 1 and a valid index of item 1: both agree; "0" is only an index.
    items = Items({{"a", "x"}, {"b", "0"}});
    EXPECT_EQ(ipc_v1::FindById("0", items), 1u);
    // The empty id selects the first item with an empty name.
    items = Items({{"a", "x"}, {"b", ""}});
    EXPECT_EQ(ipc_v1::FindById("", items), 1u);
}

}  // namespace
