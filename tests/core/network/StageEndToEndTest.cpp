// A stage display as it really connects: the engine's hub starts the network helper on a free
// loopback port, and a websocket client on /stage signs in, reads its layout, follows the show
// and fetches a slide image, while the test plays the trigger side and the host's image callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "NetworkTestSupport.h"
#include "WsTestClient.h"
#include "common/Uuid.h"
#include "core/engine/InterfaceRegistry.h"
#include "core/network/RemoteStageService.h"
#include "core/network/ZelIPCHub.h"
#include "stage.pb.h"
#include "zelApi.pb.h"

namespace {

using zel::ipc::test::Eventually;
using zel::test::FakeNetworkHost;
using zel::test::WsClient;

constexpr char kStagePassword[] = "Balcony-Left-9";

std::string Auth(const std::string& password) {
    return R"({"acn":"ath","ptl":610,"pwd":")" + password + "\"}";
}

class StageEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZEL_NETWORK_HELPER", ZELNET_PATH, 1);
        setenv("ZELNET_BIND", "127.0.0.1", 1);
        hub_ = std::make_shared<zel::ZelIPCHub>();
        stage_ = hub_->RemoteStage();
        stage_->SetPassword(kStagePassword);
        stage_->SetServiceConfig({4, 0, 0, 0});
        stage_->SetImageSource([](ZelImageRequest* request) {
            const std::string png = "\x89PNG slide " + std::to_string(request->imageKind);
            request->data = static_cast<uint8_t*>(std::malloc(png.size()));
            std::memcpy(request->data, png.data(), png.size());
            request->length = static_cast<int32_t>(png.size());
        });
        hub_->SetWebSocketCallbacks(&host_, &FakeNetworkHost::Open, &FakeNetworkHost::Close,
                                    &FakeNetworkHost::Message);
        ASSERT_EQ(hub_->StartIPCHub(), 0);
        ASSERT_TRUE(Eventually([&] { return hub_->HubState() == 0; }));
        kx::data::ZelApiNetworkConfiguration c;
        c.set_enable_network(true);
        c.set_port(0);
        c.set_stage_enable(true);
        c.set_stage_password(kStagePassword);
        const std::string bytes = c.SerializeAsString();
        hub_->SetConfigurationData(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<int32_t>(bytes.size()));
        ASSERT_TRUE(
            Eventually([&] { return (port_ = ReportedPort()) != 0; }, std::chrono::seconds(10)));
    }
    void TearDown() override {
        if (hub_) {
            hub_->StopIPCHub();
        }
        zel::InterfaceRegistry::Instance().ClearForTesting();
        hub_.reset();
        unsetenv("ZEL_NETWORK_HELPER");
        unsetenv("ZELNET_BIND");
    }
    uint16_t ReportedPort() {
        for (const auto& call : host_.Calls("message")) {
            kx::data::ZelApiIn in;
            if (call.kind == 3 && in.ParseFromString(call.bytes) &&
                in.handler_in().has_server_state() && in.handler_in().server_state().success()) {
                return static_cast<uint16_t>(in.handler_in().server_state().port());
            }
        }
        return 0;
    }
    // The next message whose "acn" is `acn` (pushes of other kinds are passed over).
    static std::string Next(WsClient& client, const std::string& acn, bool* binary = nullptr) {
        for (int i = 0; i < 20; ++i) {
            const std::string message = client.Receive(binary);
            if (message == "<closed>" || (binary && *binary) ||
                message.find("\"acn\":\"" + acn + "\"") != std::string::npos) {
                return message;
            }
        }
        return "<none>";
    }

    FakeNetworkHost host_;
    std::shared_ptr<zel::ZelIPCHub> hub_;
    std::shared_ptr<zel::RemoteStageService> stage_;
    uint16_t port_ = 0;
};

TEST_F(StageEndToEndTest, ClientSignsInFollowsTheShowAndFetchesImages) {
    WsClient client(port_, "/stage");
    ASSERT_TRUE(client.Upgraded());
    client.Send(Auth("balcony-left-9"));
    EXPECT_NE(Next(client, "ath").find("Your Password is incorrect"), std::string::npos);
    client.Send(R"({"acn":"asl"})");  // not signed in: no answer, and no harm
    client.Send(Auth(kStagePassword));
    EXPECT_EQ(Next(client, "ath"),
              R"({"acn":"ath","ath":true,"majorVersion":7,"minorVersion":4,"err":""})");

    kx::data::Stage_Document document;
    auto* layout = document.add_layouts();
    const std::string layoutId = zel::NewUUIDString();
    layout->mutable_uuid()->set_string(layoutId);
    layout->set_name("Band");
    layout->mutable_slide()->mutable_size()->set_width(1920);
    layout->mutable_slide()->mutable_size()->set_height(1080);
    auto* element = layout->mutable_slide()->add_elements();
    element->mutable_element()->set_name("Now");
    element->add_data_links()->mutable_slide_text();
    auto* image = layout->mutable_slide()->add_elements();
    image->mutable_element()->set_name("Picture");
    image->add_data_links()->mutable_slide_image();
    // Signed in before its reply was written, the client gets every push from here on.
    stage_->UpdateStageLayouts(document);
    EXPECT_NE(Next(client, "asl").find("\"nme\":\"Band\""), std::string::npos);
    client.Send(R"({"acn":"asl"})");
    EXPECT_NE(Next(client, "asl").find(layoutId), std::string::npos);

    ZelUUID current{};
    zel::CreateUUID(&current);
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &current, 16);
    stage_->UpdateSlides(bytes, {"Amazing grace", "", ""}, {}, {"", "", ""});
    EXPECT_NE(Next(client, "fv").find("Amazing grace"), std::string::npos);
    stage_->SetMessage("Doors open at 7");
    EXPECT_NE(Next(client, "msg").find("Doors open at 7"), std::string::npos);
    client.Send(R"({"acn":"fv","uid":")" + layoutId + "\"}");
    const std::string fields = Next(client, "fv");
    EXPECT_NE(fields.find(R"({"acn":"cs","uid":")" + zel::UUIDToString(current) +
                          R"(","txt":"Amazing grace"})"),
              std::string::npos)
        << fields;

    client.Send(R"({"acn":"img","id":")" + zel::UUIDToString(current) + "\"}");
    bool binary = false;
    const std::string picture = Next(client, "img", &binary);
    EXPECT_TRUE(binary);
    EXPECT_EQ(picture, zel::UUIDToString(current) + "\x89PNG slide 0");
}

TEST_F(StageEndToEndTest, RepeatedWrongPasswordsLockTheAddressOut) {
    {
        WsClient guesser(port_, "/stage");
        ASSERT_TRUE(guesser.Upgraded());
        for (int i = 0; i < 5; ++i) {
            guesser.Send(Auth("guess-" + std::to_string(i)));
            EXPECT_NE(Next(guesser, "ath").find("\"ath\":false"), std::string::npos);
        }
        EXPECT_EQ(guesser.Receive(), "<closed>");  // the fifth failure ends the connection
    }
    // The address stays locked out, the right password notwithstanding.
    WsClient again(port_, "/stage");
    EXPECT_FALSE(again.Upgraded());
    // The guesser's departure reaches the service from the helper on its own time; once it has,
    // no client is left: the refused one was never taken on.
    EXPECT_TRUE(Eventually([&] { return !stage_->HasClients(); }));
}

}  // namespace
