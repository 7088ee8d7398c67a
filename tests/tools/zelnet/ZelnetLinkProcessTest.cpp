// Two zelnet processes on loopback, each on a socket pair to this test, which plays both
// engines' hubs with raw hub frames: the host's group goes to both, they link over their API
// ports, and an action one engine writes for the group reaches the other engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/tools/zelnet/HelperProcess.h"

namespace {

using namespace zelnet_test;

TEST(ZelnetLinkProcessTest, TwoHelpersLinkAndRelayAnActionBetweenTheirEngines) {
    HelperProcess a("stage left");
    HelperProcess b("stage right");
    a.Configure(true);
    b.Configure(true);
    const uint16_t portA = a.WaitForPort();
    const uint16_t portB = b.WaitForPort();
    ASSERT_NE(portA, 0);
    ASSERT_NE(portB, 0);
    // The member that waits for the other's dial first, so the first dial finds it.
    HelperProcess& dialer = portA < portB ? a : b;
    HelperProcess& acceptor = portA < portB ? b : a;
    const uint16_t dialerPort = std::min(portA, portB);
    const uint16_t acceptorPort = std::max(portA, portB);
    acceptor.Write(10, 0, GroupFor(portA, portB, "shared between both hosts"));
    dialer.Write(10, 0, GroupFor(portA, portB, "shared between both hosts"));
    ASSERT_TRUE(dialer.WaitForApiIn(
        [&](uint64_t, const kx::data::ZelApiIn& e) { return Connected(e, acceptorPort); }));
    ASSERT_TRUE(acceptor.WaitForApiIn(
        [&](uint64_t, const kx::data::ZelApiIn& e) { return Connected(e, dialerPort); }));

    kx::data::ZelApiOut action;
    action.mutable_network_api()
        ->mutable_action()
        ->mutable_timer()
        ->mutable_start()
        ->mutable_identifier()
        ->set_name("walk-in");
    dialer.Write(10, 0, action.SerializeAsString());
    ASSERT_TRUE(acceptor.WaitForApiIn([](uint64_t peer, const kx::data::ZelApiIn& e) {
        return peer != 0 && e.has_network_api() &&
               e.network_api().action().timer().start().identifier().name() == "walk-in";
    }));
}

TEST(ZelnetLinkProcessTest, AHelperInvitesAnotherIntoANewGroupAndTheyLink) {
    HelperProcess a("stage left");
    HelperProcess b("stage right");
    a.Configure(true);
    b.Configure(true);
    const uint16_t portA = a.WaitForPort();
    const uint16_t portB = b.WaitForPort();
    ASSERT_NE(portA, 0);
    ASSERT_NE(portB, 0);
    kx::data::ZelApiOut add;
    add.mutable_client_action()->mutable_add_connection()->set_ip("127.0.0.1");
    add.mutable_client_action()->mutable_add_connection()->set_port(portB);
    add.mutable_client_action()->mutable_add_connection()->set_group_name("front of house");
    a.Write(10, 0, add.SerializeAsString());
    Answer(a, true, "walk-in music at seven");  // the group's join password
    Answer(b, false, "");                       // B's operator confirms ...
    Answer(b, true, "walk-in music at seven");  // ... and types it
    std::string secret;
    ASSERT_TRUE(a.WaitForApiIn([&](uint64_t, const kx::data::ZelApiIn& e) {
        if (!e.handler_in().add_connection_result().has_success()) {
            return false;
        }
        secret = e.handler_in().add_connection_result().success().new_group_definition().secret();
        return true;
    }));
    EXPECT_FALSE(secret.empty());
    ASSERT_TRUE(b.WaitForApiIn([&](uint64_t, const kx::data::ZelApiIn& e) {
        return e.handler_in().has_group_update() &&
               e.handler_in().group_update().secret() == secret;
    }));
    ASSERT_TRUE(
        a.WaitForApiIn([&](uint64_t, const kx::data::ZelApiIn& e) { return Connected(e, portB); }));
    ASSERT_TRUE(
        b.WaitForApiIn([&](uint64_t, const kx::data::ZelApiIn& e) { return Connected(e, portA); }));
}

}  // namespace
