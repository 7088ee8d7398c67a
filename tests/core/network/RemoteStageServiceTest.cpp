// The remote stage service against a recording stage handler: sign-in, requests, pushes, images.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Uuid.h"
#include "core/network/RemoteStageService.h"
#include "core/network/StageEndpoints.h"
#include "stage.pb.h"

namespace zel {
namespace {

// Mixed case lets the sign-in test show that the same letters in lower case are refused.
constexpr char kPassword[] = "Choir-Loft-22";

// Stands in for the stage network handler: keeps the callables and records what is sent.
class RecordingStageHandler final : public IRemoteInterface {
public:
    void RegisterCallbacks(ClientEvent connected, ClientEvent disconnected,
                           Request request) override {
        // OnClientConnected, OnClientDisconnected and Ask invoke these callables, so registration
        // has to come before any of them is used.
        connected_ = std::move(connected);
        disconnected_ = std::move(disconnected);
        request_ = std::move(request);
    }
    void SendToClient(uint64_t client, const ClientDataBuffer& bytes) override {
        std::lock_guard lock(mutex_);
        // Copies the bytes, so the record stays valid after the sender's buffer is gone.
        sent_[client].emplace_back(bytes.data, bytes.length);
    }
    // Does nothing, because the tests send requests through Ask, which hands the reply straight
    // back.
    void OnClientRequest(uint64_t, const ClientDataBuffer&) override {}
    void OnClientConnected(uint64_t client) override { connected_(client); }
    void OnClientDisconnected(uint64_t client) override { disconnected_(client); }

    // Runs the service's request callable on the calling thread and returns its reply as text. An
    // empty string means the service gave no answer.
    std::string Ask(uint64_t client, const std::string& text) {
        const auto reply = request_(client, ClientDataBuffer{text.data(), text.size()});
        return std::string(reply.begin(), reply.end());
    }
    std::vector<std::string> Sent(uint64_t client) {
        std::lock_guard lock(mutex_);
        // A client that was sent nothing gets an empty list, since the map creates the entry on
        // lookup. The caller receives a copy and can index it without the lock.
        return sent_[client];
    }
    void ClearSent() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

private:
    ClientEvent connected_;
    ClientEvent disconnected_;
    Request request_;
    std::mutex mutex_;
    std::map<uint64_t, std::vector<std::string>> sent_;
};

// Builds the sign-in request with the protocol as a JSON number. The password is inserted without
// escaping, so one holding a quote or a backslash would give broken JSON.
std::string Auth(int protocol, const std::string& password) {
    return R"({"acn":"ath","ptl":)" + std::to_string(protocol) + R"(,"pwd":")" + password + "\"}";
}

// Copies the raw 16 bytes of the id, in memory order, into the array form that the service's
// update calls take.
std::array<uint8_t, 16> Bytes(const ZelUUID& uuid) {
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &uuid, 16);
    return bytes;
}

class RemoteStageServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        service_->Attach(handler_);
        // The 3 comes back as minorVersion in the reply that SignedIn expects; change both
        // together.
        service_->SetServiceConfig({3, 0, 0, 0});
        service_->SetPassword(kPassword);
        // The service reads now_ through this callable, so a test moves time by changing the
        // member instead of sleeping.
        service_->SetClock([this] { return now_; });
        service_->Start();
    }
    // A connected, signed-in client.
    uint64_t SignedIn(uint64_t client) {
        // The connection has to be announced first, because sign-in from an unknown client is
        // refused. The check is an EXPECT since gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        handler_->OnClientConnected(client);
        EXPECT_EQ(handler_->Ask(client, Auth(610, kPassword)),
                  R"({"acn":"ath","ath":true,"majorVersion":7,"minorVersion":3,"err":""})");
        return client;
    }

    std::shared_ptr<RecordingStageHandler> handler_ = std::make_shared<RecordingStageHandler>();
    std::shared_ptr<RemoteStageService> service_ = std::make_shared<RemoteStageService>();
    // Starts an hour past the clock's epoch, so a default-constructed time point lies well in the
    // past.
    std::chrono::steady_clock::time_point now_ =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};

TEST_F(RemoteStageServiceTest, SignInAnswers) {
    struct Case {
        const char* request;
        const char* err;
    };
    // Rows differ from a good request in one respect: protocol 609 instead of 610, the protocol as
    // a string, no password, a numeric password, wrong case, and the last character missing. All
    // six go over one connection that signs in afterwards, so refusals for malformed or outdated
    // requests must not use up its five guesses.
    const Case cases[] = {
        {R"({"acn":"ath","ptl":609,"pwd":"Choir-Loft-22"})",
         "Your Stage Display application is out of date"},
        {R"({"acn":"ath","ptl":"610","pwd":"Choir-Loft-22"})", "Invalid Request Received"},
        {R"({"acn":"ath","ptl":610})", "Invalid Request Received"},
        {R"({"acn":"ath","ptl":610,"pwd":5})", "Invalid Request Received"},
        {R"({"acn":"ath","ptl":610,"pwd":"choir-loft-22"})", "Your Password is incorrect"},
        {R"({"acn":"ath","ptl":610,"pwd":"Choir-Loft-2"})", "Your Password is incorrect"},
    };
    handler_->OnClientConnected(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string reply = handler_->Ask(1, c.request);
        EXPECT_NE(reply.find(std::string("\"err\":\"") + c.err + "\""), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"ath\":false"), std::string::npos);
        // This request is the probe for being signed in: silence here, but an empty list once
        // sign-in has succeeded, even with no layouts set.
        EXPECT_EQ(handler_->Ask(1, R"({"acn":"asl"})"), "");  // still not signed in
    }
    // A byte-order mark and white space are fine.
    EXPECT_NE(handler_->Ask(1, "\xEF\xBB\xBF  " + Auth(610, kPassword) + " ").find("\"ath\":true"),
              std::string::npos);
    EXPECT_EQ(handler_->Ask(1, R"({"acn":"asl"})"), R"({"acn":"asl","ary":[]})");
    // Junk gets no answer at all.
    for (const char* junk : {"", "[1]", "{\"acn\":5}", "{\"acn\":\"xyz\"}", "{not json"}) {
        // The client is signed in by now, so the silence is due to the content of the request and
        // not to a missing sign-in.
        EXPECT_EQ(handler_->Ask(1, junk), "") << junk;
    }
    // Nesting past the bound is refused before it is parsed: no answer, and nothing overflows.
    EXPECT_EQ(handler_->Ask(1, "{\"acn\":\"img\",\"x\":" + std::string(1'000'000, '[')), "");
    // Image requests enter through a function of their own, without a client id, so the nesting
    // bound has to hold on that path too.
    EXPECT_EQ(service_->HandleImageRequest("{\"id\":" + std::string(1'000'000, '{')), "");
}

TEST_F(RemoteStageServiceTest, NoPasswordNoStrangersNoEndlessGuessing) {
    // Without a password a display the helper let through (it admits only this machine's then)
    // signs in; once a password is set, only with it.
    service_->SetPassword("");
    handler_->OnClientConnected(1);
    EXPECT_NE(handler_->Ask(1, Auth(610, "")).find("\"ath\":true"), std::string::npos);
    service_->SetPassword(kPassword);
    // A fresh connection is used because client 1 has already signed in without a password.
    handler_->OnClientConnected(4);
    EXPECT_NE(handler_->Ask(4, Auth(610, "")).find("\"ath\":false"), std::string::npos);
    // A client the handler never announced cannot sign in.
    EXPECT_NE(handler_->Ask(99, Auth(610, kPassword)).find("\"ath\":false"), std::string::npos);
    EXPECT_EQ(handler_->Ask(99, R"({"acn":"saa"})"), "");
    // Five wrong guesses lock that connection, even against the right password.
    handler_->OnClientConnected(2);
    // Uses up exactly the number of failures one connection may have, so the next attempt is the
    // first one made under the lock.
    for (int i = 0; i < RemoteStageService::kMaxClientFailures; ++i) {
        handler_->Ask(2, Auth(610, "guess" + std::to_string(i)));
    }
    // The locked connection gets the same text as a wrong guess, so the reply does not reveal that
    // the password was right this time.
    EXPECT_NE(handler_->Ask(2, Auth(610, kPassword)).find("Your Password is incorrect"),
              std::string::npos);
    // Many connections guessing lock the service for a while, then it recovers.
    for (uint64_t client = 10; client < 10 + RemoteStageService::kMaxFailuresPerWindow; ++client) {
        handler_->OnClientConnected(client);
        handler_->Ask(client, Auth(610, "guess"));
    }
    // Client 3 has made no wrong guess, so a refusal of the right password can come only from the
    // service-wide lock.
    handler_->OnClientConnected(3);
    EXPECT_NE(handler_->Ask(3, Auth(610, kPassword)).find("\"ath\":false"), std::string::npos);
    // Moving the clock by exactly one window is enough. The same connection then signs in, which
    // shows that being refused during the lock did not shut it out for good.
    now_ += RemoteStageService::kFailureWindow;
    EXPECT_NE(handler_->Ask(3, Auth(610, kPassword)).find("\"ath\":true"), std::string::npos);
}

TEST_F(RemoteStageServiceTest, StopForgetsClientsAndOnlySignedInClientsGetPushes) {
    SignedIn(1);
    handler_->OnClientConnected(2);  // connected, never signed in
    // Goes to client 1 and not to client 2: being connected is not enough to receive pushes.
    service_->SetMessage("Doors open at 7");
    EXPECT_EQ(handler_->Sent(1).size(), 1u);
    EXPECT_TRUE(handler_->Sent(2).empty());
    service_->SetMessage("Doors open at 7");  // unchanged: no push
    EXPECT_EQ(handler_->Sent(1).size(), 1u);

    // The handler reports no disconnection here, so it is the service itself that drops its
    // clients on Stop.
    service_->Stop();
    EXPECT_FALSE(service_->HasClients());
    service_->Start();
    handler_->ClearSent();
    // This does change the message, from the text set above to an empty one, so a client that was
    // still signed in would get a push.
    service_->SetMessage("");
    EXPECT_TRUE(handler_->Sent(1).empty());
    EXPECT_EQ(handler_->Ask(1, R"({"acn":"asl"})"), "");
    // Signed in again, the client reads the state recorded meanwhile.
    SignedIn(1);
    // The id with all bits set means every client at once, so client 1 is gone without being
    // named.
    handler_->OnClientDisconnected(~uint64_t{0});
    EXPECT_FALSE(service_->HasClients());
}

TEST_F(RemoteStageServiceTest, LayoutsFramesAndFieldValues) {
    const uint64_t client = SignedIn(1);
    kx::data::Stage_Document document;
    // Has an id but no slide, and must therefore be left out of what clients receive.
    auto* noSlide = document.add_layouts();
    noSlide->mutable_uuid()->set_string(NewUUIDString());
    auto* layout = document.add_layouts();
    const std::string layoutId = "6f1d2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b";
    layout->mutable_uuid()->set_string(layoutId);
    layout->set_name("Band");
    layout->mutable_slide()->mutable_size()->set_width(1920);
    layout->mutable_slide()->mutable_size()->set_height(1080);
    // Gives every element the same bounds on the 1920 by 1080 slide, so the elements differ only
    // in name and data links.
    auto addElement = [&](const char* name) {
        auto* element = layout->mutable_slide()->add_elements();
        element->mutable_element()->set_name(name);
        auto* bounds = element->mutable_element()->mutable_bounds();
        bounds->mutable_origin()->set_x(192);
        bounds->mutable_origin()->set_y(108);
        bounds->mutable_size()->set_width(960);
        bounds->mutable_size()->set_height(540);
        return element;
    };
    auto* clock = addElement("Clock");
    // The visibility link comes first and is passed over; the clock link after it decides what the
    // element shows.
    clock->add_data_links()->mutable_visibility_link();
    clock->add_data_links()->mutable_clock_text()->mutable_format()->set_date_type(
        kx::data::Clock_Format::DATE_FORMATTER_STYLE_SHORT);
    auto* matching = addElement("Matching");
    // This source option ends the search through the element's links. The clock link added next is
    // not used as a fallback, and the element is missing from the reply.
    matching->add_data_links()->mutable_slide_text()->set_source_option(
        kx::data::Slide_Element_DataLink_SlideText::TEXT_SOURCE_OPTION_ELEMENT_MATCHING_NAME);
    matching->add_data_links()->mutable_clock_text();
    // A slide source this engine does not know (a newer document) ends the element as well.
    auto* unknownSource = addElement("Unknown source");
    unknownSource->add_data_links()->mutable_slide_text()->set_source_slide(
        static_cast<kx::data::Slide_Element_DataLink_SlideSourceType>(7));
    unknownSource->add_data_links()->mutable_clock_text();
    auto* message = addElement("Message");
    // The timer id is not a valid UUID, so this link is skipped and the stage message link behind
    // it is taken. Its flash flag shows up below as fCh true.
    message->add_data_links()->mutable_timer_text()->mutable_timer_uuid()->set_string("nope");
    message->add_data_links()->mutable_stage_message()->set_should_flash(true);
    addElement("Current")->add_data_links()->mutable_slide_text();

    service_->UpdateStageLayouts(document);
    // Pushed as asked for: the layout with a slide only, frames last element first.
    const auto pushed = handler_->Sent(client);
    ASSERT_EQ(pushed.size(), 1u);
    // Asking for the layouts must give the same text, byte for byte, as the push that followed the
    // update.
    const std::string asl = handler_->Ask(client, R"({"acn":"asl"})");
    EXPECT_EQ(pushed[0], asl);
    EXPECT_EQ(asl.find(noSlide->uuid().string()), std::string::npos);
    // Frames are fractions of the slide with y measured from the bottom. Here x is 192/1920 = 0.1,
    // width 960/1920 = 0.5 and height 540/1080 = 0.5, while y is 1 - 108/1080 - 0.5 = 0.4.
    EXPECT_NE(asl.find("\"ufr\":\"{{0.100000, 0.400000}, {0.500000, 0.500000}}\""),
              std::string::npos);
    const size_t current = asl.find("\"nme\":\"Current\"");
    const size_t msg = asl.find("\"nme\":\"Message\"");
    const size_t clk = asl.find("\"nme\":\"Clock\"");
    EXPECT_LT(current, msg);
    EXPECT_LT(msg, clk);
    EXPECT_EQ(asl.find("Matching"), std::string::npos);
    EXPECT_EQ(asl.find("Unknown source"), std::string::npos);
    EXPECT_NE(asl.find("\"typ\":6,\"fCh\":false"), std::string::npos);
    EXPECT_NE(asl.find("\"cfD\":1,\"cfT\":0,\"cf24\":false"), std::string::npos);
    EXPECT_NE(asl.find("\"typ\":5,\"fCh\":true"), std::string::npos);

    service_->UpdateSlides({"Amazing grace", "Slow intro", ""}, {}, {"How sweet", "", ""});
    service_->SetMessage("Doors");
    // The reply holds the kinds of field this layout uses: system time for the clock, the message,
    // and the current slide's text. The next slide's text was set as well but no element shows it,
    // so it is absent. The time is empty because SetSystemTime has not been called.
    const std::string fv = handler_->Ask(client, R"({"acn":"fv","uid":")" + layoutId + "\"}");
    EXPECT_EQ(
        fv, R"({"acn":"fv","ary":[{"acn":"sys","uid":"00000000-0000-0000-0000-000000000000",)"
            R"("txt":""},{"acn":"msg","uid":"00000000-0000-0000-0000-000000000000","txt":"Doors"},)"
            R"({"acn":"cs","uid":"00000000-0000-0000-0000-000000000000","txt":"Amazing grace"}]})");
    // A request without a layout id is answered with the JSON word null, whereas a valid but
    // unknown id gets an empty list.
    EXPECT_EQ(handler_->Ask(client, R"({"acn":"fv"})"), "null");
    EXPECT_EQ(handler_->Ask(client, R"({"acn":"fv","uid":")" + NewUUIDString() + "\"}"),
              R"({"acn":"fv","ary":[]})");

    // A layout slide without a size gives zero bounds instead of dividing by zero.
    layout->mutable_slide()->clear_size();
    service_->UpdateStageLayouts(document);
    EXPECT_NE(handler_->Ask(client, R"({"acn":"asl"})")
                  .find("\"ufr\":\"{{0.000000, 0.000000}, {0.000000, 0.000000}}\""),
              std::string::npos);

    ZelUUID screen{};
    CreateUUID(&screen);
    // The assignment names the layout but carries no id for it. The reply repeats both as given,
    // with a zero id, although a layout called Band is loaded; nothing is looked up by name.
    service_->UpdateScreenAssignments({{"Confidence", Bytes(screen), "Band", {}}});
    EXPECT_EQ(handler_->Ask(client, R"({"acn":"saa"})"),
              R"({"acn":"saa","asgns":[{"scnnme":"Confidence","scnuid":")" + UUIDToString(screen) +
                  R"(","lytnme":"Band","lytuid":"00000000-0000-0000-0000-000000000000"}]})");
}

TEST_F(RemoteStageServiceTest, LiveFieldsPushOnlyWhatChanged) {
    const uint64_t client = SignedIn(1);
    // Fractions are cut off, not rounded: 3725.9 becomes 3725 seconds, which is 1 hour, 2 minutes
    // and 5 seconds.
    EXPECT_EQ(RemoteStageService::FormatCountdown(3725.9), "01:02:05");
    EXPECT_EQ(RemoteStageService::FormatCountdown(-5), "-00:00:05");
    EXPECT_EQ(RemoteStageService::FormatCountdown(0), "00:00:00");
    // 360000 seconds are 100 hours; the hours field grows beyond two digits instead of wrapping.
    EXPECT_EQ(RemoteStageService::FormatCountdown(360000), "100:00:00");

    service_->ClearVideoCountdown();  // already cleared: nothing
    // 10.2 and 10.7 both read 00:00:10, so the two calls cause one push. What counts is the
    // formatted text, not the number.
    service_->SetVideoCountdown(10.2);
    service_->SetVideoCountdown(10.7);
    // Unlike the countdown, the system time is pushed on every call, even with the same value, so
    // these two calls give two equal messages.
    service_->SetSystemTime(1700000000);
    service_->SetSystemTime(1700000000);
    std::array<uint8_t, 16> timer{};
    timer[0] = 1;
    // 59.9 reads 00:00:59 and is pushed, 59.1 gives the same text and is not, and 58.9 reads
    // 00:00:58 and is pushed. With one video and two time messages that makes five.
    service_->SetTimer(timer, 59.9, 0);
    service_->SetTimer(timer, 59.1, 2);  // same second: only the mode changed
    service_->SetTimer(timer, 58.9, 0);
    const auto sent = handler_->Sent(client);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0],
              R"({"acn":"vid","uid":"00000000-0000-0000-0000-000000000000","txt":"00:00:10"})");
    // The first 13 characters are just the message kind; the formatted time is left out of the
    // comparison.
    EXPECT_EQ(sent[1].substr(0, 13), R"({"acn":"sys",)");
    EXPECT_EQ(sent[2], sent[1]);
    EXPECT_NE(sent[3].find(R"("txt":"00:00:59","timerMode":0})"), std::string::npos);
    EXPECT_NE(sent[4].find(R"("txt":"00:00:58","timerMode":0})"), std::string::npos);

    handler_->ClearSent();
    service_->UpdateSlides({"a", "", ""}, {}, {"b", "", ""});
    // Clears the current slide and leaves the next one at "b", so the second push must not contain
    // an ns entry.
    service_->ClearCurrentSlide();
    const auto slides = handler_->Sent(client);
    ASSERT_EQ(slides.size(), 2u);
    // A field with empty text is still sent, so a client can blank what it showed before.
    EXPECT_NE(
        slides[0].find(R"({"acn":"csn","uid":"00000000-0000-0000-0000-000000000000","txt":""})"),
        std::string::npos);
    EXPECT_EQ(slides[1].find("\"acn\":\"ns\""), std::string::npos);
}

TEST_F(RemoteStageServiceTest, ImagesComeFromTheHostOnceAndWithoutTheLock) {
    int asked = 0;
    // The callable refers to a local counter, while the service is a fixture member that outlives
    // the test body. No image may be requested once the body has returned.
    service_->SetImageSource([&](ZelImageRequest* request) {
        ++asked;
        // The service must not hold its lock while the host draws: a client request gets in.
        EXPECT_TRUE(service_->HasClients());
        // Putting the image kind into the bytes lets the checks tell which slide was drawn: 0 for
        // the current one, 1 for the next.
        const std::string png = "PNG-" + std::to_string(request->imageKind);
        request->data = static_cast<uint8_t*>(std::malloc(png.size()));
        std::memcpy(request->data, png.data(), png.size());
        request->length = static_cast<int32_t>(png.size());
    });
    // Without a signed-in client, the HasClients check inside the image callable would fail.
    SignedIn(1);
    ZelUUID current{};
    ZelUUID next{};
    CreateUUID(&current);
    CreateUUID(&next);
    service_->UpdateSlides(Bytes(current), {"a", "", ""}, Bytes(next), {"b", "", ""});
    const std::string ask = R"({"id":")" + UUIDToString(current) + "\"}";
    EXPECT_EQ(service_->HandleImageRequest(ask), "PNG-0");
    // The second request is answered from the kept image, so the host has been asked once.
    EXPECT_EQ(service_->HandleImageRequest(ask), "PNG-0");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(service_->HandleImageRequest(R"({"id":")" + UUIDToString(next) + "\"}"), "PNG-1");
    // Updating the slides discards the kept images even when ids and texts are the same. The host
    // is asked again, its third call after one for each slide.
    service_->UpdateSlides(Bytes(current), {"a", "", ""}, Bytes(next), {"b", "", ""});
    EXPECT_EQ(service_->HandleImageRequest(ask), "PNG-0");
    EXPECT_EQ(asked, 3);
    // An id that does not parse, an id that belongs to neither slide, and broken JSON all give an
    // empty result.
    EXPECT_EQ(service_->HandleImageRequest(R"({"id":"not-a-uuid"})"), "");
    EXPECT_EQ(service_->HandleImageRequest(R"({"id":")" + NewUUIDString() + "\"}"), "");
    EXPECT_EQ(service_->HandleImageRequest("{"), "");
}

}  // namespace
}  // namespace zel
