// zelhost's side of a link group, in process: the questions its helper puts to the host answered
// from the options (join only the group it was named, with its join password; nothing kept is
// made up), the notices kept and written as the host's records, and the invitation it sends.
// Beside it, the cue a linked machine asks for, found in the host's copy of the show under the
// path its own fired cue carries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zelApi.pb.h>
#include <zelCore.pb.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostApi.h"
#include "HostLink.h"
#include "HostMessages.h"
#include "tools/zelhost/HostApiShow.h"

namespace fs = std::filesystem;

namespace zelhost {
namespace {

namespace kd = kx::data;

constexpr const char* kJoinPassword = "lantern-vestry-organ-44";

class HostLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        NetworkSettings network;
        network.port = 50123;
        network.link = true;
        HostLink::Settings settings;
        settings.enabled = true;
        settings.groupName = "Front of house";
        settings.joinPassword = kJoinPassword;
        settings.configuration = NetworkConfiguration(network);
        link_.Configure(settings);
        link_.SetSay([this](const std::string& line) { said_ += line + "\n"; });
    }
    // The answer to one HandlerIn; an answer that is no handler_out fails the test.
    kd::ZelLink_HandlerOut Ask(const kd::ZelLink_HandlerIn& question) {
        kd::ZelApiIn in;
        *in.mutable_handler_in() = question;
        const std::string bytes = link_.Answer(in.SerializeAsString());
        kd::ZelApiOut out;
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(out.ParseFromString(bytes) && out.has_handler_out());
        return out.handler_out();
    }
    // A notice: it has no answer.
    void Tell(const kd::ZelLink_HandlerIn& notice) {
        kd::ZelApiIn in;
        *in.mutable_handler_in() = notice;
        EXPECT_EQ(link_.Answer(in.SerializeAsString()), "");
    }
    static kd::ZelLink_GroupDefinition Group(const std::string& name) {
        kd::ZelLink_GroupDefinition group;
        group.set_name(name);
        group.set_secret("0123456789abcdef-group-secret");
        group.mutable_timestamp()->set_seconds(1700000000);
        for (uint32_t port : {50123u, 50124u}) {
            auto* member = group.add_members();
            member->set_ip("127.0.0.1");
            member->set_port(port);
        }
        return group;
    }

    HostLink link_;
    std::string said_;
};

TEST_F(HostLinkTest, JoinsOnlyTheGroupItWasNamedWithItsJoinPassword) {
    struct Case {
        const char* group;
        bool enabled;
        bool accept;
    };
    const Case cases[] = {
        {"Front of house", true, true},
        {"front of house", true, false},  // another group, however alike
        {"Lobby", true, false},
        {"", true, false},
        {"Front of house", false, false},  // linking off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + (c.enabled ? "" : " (linking off)"));
        HostLink::Settings settings;
        settings.enabled = c.enabled;
        settings.groupName = "Front of house";
        settings.joinPassword = kJoinPassword;
        link_.Configure(settings);
        kd::ZelLink_HandlerIn question;
        question.mutable_group_join_confirmation()->set_name(c.group);
        const auto answer = Ask(question);
        ASSERT_TRUE(answer.has_group_join_confirmation());
        EXPECT_EQ(answer.group_join_confirmation().accept(), c.accept);
        EXPECT_NE(said_.find(c.accept ? "accepted" : "declined"), std::string::npos) << said_;
        said_.clear();
    }

    kd::ZelLink_HandlerIn question;
    question.mutable_group_join_password()->set_name("Front of house");
    EXPECT_EQ(Ask(question).group_join_password().password(), kJoinPassword);
    // Said that it was given, never what it is.
    EXPECT_NE(said_.find("join password for group \"Front of house\" given"), std::string::npos)
        << said_;
    EXPECT_EQ(said_.find(kJoinPassword), std::string::npos) << said_;
}

TEST_F(HostLinkTest, AnswersFromTheGroupTheHelperReportedAndMakesNoneUp) {
    kd::ZelLink_HandlerIn definition;
    definition.mutable_group_definition_request();
    kd::ZelLink_HandlerIn name;
    name.mutable_group_name();
    // No group yet: no definition (an empty one would make a helper leave its group), and the
    // name it was told to use.
    {
        kd::ZelApiIn in;
        *in.mutable_handler_in() = definition;
        EXPECT_EQ(link_.Answer(in.SerializeAsString()), "");
    }
    EXPECT_EQ(Ask(name).group_name().name(), "Front of house");

    // A join reported, then a later definition: each is what the next answer gives.
    kd::ZelLink_HandlerIn joined;
    *joined.mutable_add_connection_result()->mutable_success()->mutable_new_group_definition() =
        Group("Front of house");
    Tell(joined);
    EXPECT_EQ(Ask(definition).group_definition().SerializeAsString(),
              Group("Front of house").SerializeAsString());
    kd::ZelLink_HandlerIn update;
    *update.mutable_group_update() = Group("Balcony");
    Tell(update);
    EXPECT_EQ(Ask(definition).group_definition().name(), "Balcony");
    EXPECT_EQ(Ask(name).group_name().name(), "Balcony");
    EXPECT_EQ(link_.GroupName(), "Balcony");

    // The configuration it set, and what this machine is.
    kd::ZelLink_HandlerIn configuration;
    configuration.mutable_configuration_request();
    const auto answer = Ask(configuration).configuration();
    EXPECT_TRUE(answer.link_enable());
    EXPECT_TRUE(answer.enable_network());
    EXPECT_EQ(answer.port(), 50123u);
    kd::ZelLink_HandlerIn info;
    info.mutable_quorvane_info();
    EXPECT_EQ(Ask(info).quorvane_info().host_description(), "zelhost");

    // The host's records: joins, groups and members, never the group secret.
    kd::ZelLink_HandlerIn status;
    auto* member = status.mutable_member_status_change()->add_members();
    member->set_ip("::1");
    member->set_port(50124);
    member->set_name("stage right");
    member->set_connection_status(kd::ZelLink_MemberStatus::CONNECTION_STATUS_DISCONNECTED);
    Tell(status);
    kd::ZelLink_HandlerIn failed;
    failed.mutable_add_connection_result()->mutable_failure()->mutable_could_not_join();
    Tell(failed);
    EXPECT_NE(said_.find("the machine joined group \"Front of house\" (2 member(s))"),
              std::string::npos)
        << said_;
    EXPECT_NE(said_.find("link group \"Balcony\": 2 member(s)"), std::string::npos) << said_;
    EXPECT_NE(said_.find("link member [::1]:50124 (stage right) disconnected"), std::string::npos)
        << said_;
    EXPECT_NE(said_.find("the invitation failed: could not join"), std::string::npos) << said_;
    EXPECT_EQ(said_.find("group-secret"), std::string::npos) << said_;

    // Not for the link: the helper's server state and version-1 requests are the API's.
    kd::ZelApiIn other;
    other.mutable_handler_in()->mutable_server_state()->set_success(true);
    EXPECT_EQ(link_.Answer(other.SerializeAsString()), "");
    EXPECT_EQ(link_.Answer("not a message \xff\xff"), "");
}

TEST_F(HostLinkTest, InvitesAMachineByAddress) {
    struct Case {
        const char* text;
        bool ok;
        const char* ip;
        uint32_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:50124", true, "127.0.0.1", 50124},
        {"[::1]:7000", true, "::1", 7000},
        {"::1:7000", false, "", 0},  // IPv6 without brackets is ambiguous
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:80x", false, "", 0},
        {"stage.local:7000", false, "", 0},  // a name could resolve anywhere
        {"127.0.0.1", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string ip;
        uint32_t port = 0;
        EXPECT_EQ(HostLink::ParseMember(c.text, &ip, &port), c.ok);
        if (c.ok) {
            EXPECT_EQ(ip, c.ip);
            EXPECT_EQ(port, c.port);
        }
    }
    kd::ZelApiOut out;
    ASSERT_TRUE(out.ParseFromString(link_.Invitation("127.0.0.1", 50124)));
    const auto& add = out.client_action().add_connection();
    EXPECT_EQ(add.ip(), "127.0.0.1");
    EXPECT_EQ(add.port(), 50124u);
    EXPECT_EQ(add.group_name(), "Front of house");
}

// The cue a host fires carries the path a linked machine asks for, and that machine's host finds
// the same cue (its slide, its presentation) under it; anything else is not found. It comes from
// the show's one playlist (the presentations, in order), which it names and carries.
TEST(HostApiLinkTest, AFiredCueNamesThePathALinkedMachineFindsItBy) {
    std::string pattern = (fs::temp_directory_path() / "zelhost-link-unit-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    testing::WriteHostApiShow(root / "show");
    HostApi api;
    api.LoadShow(root / "show");

    // Lantern Hymn arranged S1, R, S2, R: the third cue file is S2.
    kd::SendData fired;
    ASSERT_TRUE(fired.ParseFromString(api.FiredCue(root / "show/cues/lantern-hymn/3.senddata")));
    const auto& options = fired.trigger_cue().trigger_options();
    const auto& location = options.trigger_source().playlist_location();
    const auto& playlist = fired.trigger_cue().playlist();
    EXPECT_FALSE(location.identifier().string().empty());
    EXPECT_EQ(location.identifier().string(), playlist.uuid().string());
    EXPECT_EQ(location.item_identifier().string(), "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    EXPECT_EQ(playlist.name(), "Evening Library");
    ASSERT_EQ(playlist.items().items_size(), 2);
    EXPECT_EQ(playlist.items().items(0).name(), "Lantern Hymn");
    EXPECT_EQ(playlist.items().items(1).name(), "Evening Psalm");
    ASSERT_EQ(options.network_identifier().identifiers_size(), 3);
    EXPECT_EQ(fired.trigger_cue().cue().uuid().string(), testing::kHymnS2);
    EXPECT_EQ(api.FiredCue(root / "show/cues/lantern-hymn/9.senddata"), "");

    // A linked machine asks for it as a cue of a playlist, or as one of a library (when its host
    // fired it from a library).
    std::string item;
    ASSERT_TRUE(api.TriggerData(HostApi::kLibraryPresentationRequest,
                                options.network_identifier().SerializeAsString(), &item));
    ASSERT_TRUE(api.TriggerData(HostApi::kPlaylistPresentationRequest,
                                options.network_identifier().SerializeAsString(), &item));
    kd::NetworkTriggerDataItem found;
    ASSERT_TRUE(found.ParseFromString(item));
    EXPECT_EQ(found.cue().uuid().string(), testing::kHymnS2);
    EXPECT_EQ(found.trigger_cue().presentation().presentation().name(), "Lantern Hymn");
    EXPECT_EQ(found.trigger_options().network_identifier().SerializeAsString(),
              options.network_identifier().SerializeAsString());

    // By name or index of the presentation too; nothing for another library, a cue past the
    // end, a path of another shape or another request type.
    auto path = [](const std::string& library, const std::string& presentation, int index) {
        kd::NetworkIdentifier id;
        id.add_identifiers()->set_name(library);
        id.add_identifiers()->set_name(presentation);
        id.add_identifiers()->set_index(index);
        return id.SerializeAsString();
    };
    EXPECT_TRUE(api.TriggerData(6, path("Evening Library", "Evening Psalm", 1), &item));
    EXPECT_TRUE(api.TriggerData(
        7, path("Evening Library", "bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee", 1), &item));
    ASSERT_TRUE(found.ParseFromString(item));
    EXPECT_EQ(found.cue().uuid().string(), testing::kPsalmP2);
    EXPECT_FALSE(api.TriggerData(6, path("Morning Library", "Evening Psalm", 1), &item));
    EXPECT_FALSE(api.TriggerData(6, path("Evening Library", "Evening Psalm", 2), &item));
    EXPECT_FALSE(api.TriggerData(6, path("Evening Library", "Evening Psalm", -1), &item));
    EXPECT_FALSE(api.TriggerData(5, path("Evening Library", "Evening Psalm", 1), &item));
    EXPECT_FALSE(api.TriggerData(6, "\xff\xff\xff", &item));
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace zelhost
