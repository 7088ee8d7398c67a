// Usage analytics through the exports as a host calls them: its own events handed to a live engine
// instance, and the analytics recorder's three functions; what reaches the collector and what is
// left in the folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analyticsEvent.pb.h"
#include "base/runtime/WorkspaceStore.h"
#include "common/Uuid.h"
#include "graphicsData.pb.h"
#include "input.pb.h"
#include "platform/reroz/SoftwareEngine.h"
#include "screens.pb.h"
#include "support/Eventually.h"
#include "support/FakeHost.h"
#include "support/StubCollector.h"
#include "support/WorkspaceOperation.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"
#include "zelcore/zel_analytics.h"
#include "zelcore/zelcore.h"
#include "zelscreen.pb.h"
#include "zelworkspace.pb.h"

namespace zel::testing {
namespace {

namespace fs = std::filesystem;

std::atomic<int> g_resets{0};
void CountReset() {
    ++g_resets;
}

// Polls `done` for up to `timeout`: what the collector receives wakes no host callback.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AnalyticsRecorderExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("zel-analytics-export-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        ::setenv("ZEL_ANALYTICS_COLLECTOR_URL", collector_.Origin().c_str(), 1);
        g_resets = 0;
    }
    void TearDown() override {
        ::unsetenv("ZEL_ANALYTICS_COLLECTOR_URL");
        fs::remove_all(folder_);
    }

    fs::path folder_;
    std::atomic<int> status_{200};
    StubCollector collector_{[this](const std::string&) { return status_.load(); }};
};

TEST_F(AnalyticsRecorderExportTest, NullArgumentsMakeNothingAndTouchNothing) {
    EXPECT_EQ(create_analytics_recorder(nullptr, 100, "Token t", &CountReset), nullptr);
    EXPECT_EQ(create_analytics_recorder(folder_.c_str(), 100, nullptr, &CountReset), nullptr);
    analytics_record_event(nullptr, "{\"event\":{}}");
    destroy_analytics_recorder(nullptr);
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_TRUE(collector_.Requests().empty());
}

// Creation reads an invalid byte of the folder's name as U+FFFD, makes missing folders, delivers
// what an earlier run cached, one record a line, and replays the counted resets; then each event is
// delivered alone, or cached when the collector does not take it.
TEST_F(AnalyticsRecorderExportTest, CreationDeliversTheCacheThenEventsGoOneByOne) {
    const fs::path folder = folder_ / "nested" / "an\xef\xbf\xbd";
    fs::create_directories(folder);
    std::ofstream(folder / "cached_events.txt") << "{\"a\":1}\n{\"b\":2}\r\n";
    std::ofstream(folder / "cache_resets.txt") << " 2\n";

    AnalyticsRecorder* recorder = create_analytics_recorder(
        (folder_.string() + "/nested/an\xff").c_str(), 5000000, "Token t", &CountReset);
    ASSERT_NE(recorder, nullptr);
    auto requests = collector_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "{\"a\":1}\n{\"b\":2}");
    EXPECT_NE(requests[0].head.find("\r\nAuthorization: Token t\r\n"), std::string::npos)
        << requests[0].head;
    EXPECT_EQ(g_resets.load(), 2);
    EXPECT_FALSE(fs::exists(folder / "cached_events.txt"));
    EXPECT_FALSE(fs::exists(folder / "cache_resets.txt"));

    status_ = 503;
    analytics_record_event(recorder, "{\"c\":3}");
    status_ = 200;
    analytics_record_event(recorder, "{\"d\":4}");
    analytics_record_event(recorder, nullptr);
    requests = collector_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].body, "{\"c\":3}");
    EXPECT_EQ(requests[2].body, "{\"d\":4}");
    EXPECT_EQ(ReadText(folder / "cached_events.txt"), "{\"c\":3}\n");
    destroy_analytics_recorder(recorder);
    EXPECT_EQ(ReadText(folder / "cached_events.txt"), "{\"c\":3}\n");

    // Without a cache nothing is sent.
    recorder =
        create_analytics_recorder((folder_ / "x" / "y").c_str(), 5000000, "Token t", &CountReset);
    ASSERT_NE(recorder, nullptr);
    EXPECT_TRUE(fs::is_directory(folder_ / "x" / "y"));
    EXPECT_EQ(collector_.Requests().size(), 3u);
    destroy_analytics_recorder(recorder);
}

// A host that gives no reset callback loses the count, not its process.
TEST_F(AnalyticsRecorderExportTest, NoResetCallbackDropsTheCount) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "cached_events.txt") << "{\"a\":1}\n";
    std::ofstream(folder_ / "cache_resets.txt") << "3";
    AnalyticsRecorder* recorder =
        create_analytics_recorder(folder_.c_str(), 5000000, "Token t", nullptr);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(collector_.Requests().size(), 1u);
    EXPECT_FALSE(fs::exists(folder_ / "cache_resets.txt"));
    destroy_analytics_recorder(recorder);
}

// A live instance as the host makes it: its analytics folder and collector are the test's.
class AnalyticsRecordExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() / ("zel-analytics-record-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        ::setenv("ZEL_ANALYTICS_COLLECTOR_URL", collector_.Origin().c_str(), 1);
        engine_ = reroz::SoftwareEngine::CreateManual(60.0);
        engine_->AddVirtualDisplay("VIRTUAL-2", 1920, 1080, 60.0);
        ZelCoreInstanceCreateInfo info = host_.CreateInfo();
        info.instanceKind = ZEL_INSTANCE_KIND_HOST_RENDER_ENGINE;
        info.hostRenderEngine = static_cast<reroz::ssKXRender*>(engine_.get());
        ASSERT_EQ(zelCreateInstance(&info, nullptr, &instance_), 0);
    }
    void TearDown() override {
        zelDestroyInstance(instance_);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("ZEL_ANALYTICS_COLLECTOR_URL");
        fs::remove_all(folder_);
    }
    static void Record(const kx::analytics::Event& event) {
        const std::string bytes = event.SerializeAsString();
        zelAnalyticRecord(reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<int32_t>(bytes.size()));
    }
    void SendAnalyticsOn(bool on = true) {
        kx::data::SendData message;
        auto* general = message.mutable_preferences()->mutable_general();
        general->set_analytics(on);
        // A language of its own, so that the store sees a change whatever ran before.
        static int sent = 0;
        general->set_language("analytics-test-" + std::to_string(++sent));
        const std::string bytes = message.SerializeAsString();
        ASSERT_GE(zelSendData(instance_, reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<int32_t>(bytes.size())),
                  0);
        lastLanguage_ = general->language();
    }
    // Until the preferences last sent are in the store and every subscriber has seen them.
    void WaitForPreferences() {
        auto& preferences = zel_data::GetWorkspaceStore().Preferences();
        ASSERT_TRUE(zel::testing::Eventually(
            [&] { return preferences.Snapshot().general().language() == lastLanguage_; }));
        preferences.WaitForPendingNotifications();
    }
    std::string lastLanguage_;
    std::vector<std::string> Bodies() {
        std::vector<std::string> bodies;
        for (const auto& request : collector_.Requests()) {
            bodies.push_back(request.body);
        }
        return bodies;
    }

    fs::path folder_;
    StubCollector collector_{[](const std::string&) { return 200; }};
    FakeHost host_;
    std::unique_ptr<reroz::SoftwareEngine> engine_;
    ZelCoreInstance instance_ = nullptr;
};

// The host's events wait for the user's answer and then go out in order, each as its flat record;
// only the process's first network API message counts, across instances; what cannot be an event
// is refused, and only an event of no kind is reported. The one test of this program that records
// a network API message: one recorded by another test of the same process (the program's test
// shards run several tests in one process) would leave this test nothing to deliver.
TEST_F(AnalyticsRecordExportTest, HostEventsGoOutOnceTheUserAgrees) {
    // A repeat in the same process (--gtest_repeat) finds the process's first already taken.
    static bool firstRun = true;
    const bool apiKept = std::exchange(firstRun, false);
    kx::analytics::Event looks;
    looks.mutable_startup_looks()->set_number_presets(3);
    kx::analytics::Event api;
    api.mutable_api_message_received();
    Record(looks);
    Record(api);
    Record(api);
    zelAnalyticRecord(nullptr, 0);
    const uint8_t notAnEvent[] = {0xff};
    zelAnalyticRecord(notAnEvent, 1);
    zelAnalyticRecord(notAnEvent, -1);
    EXPECT_TRUE(host_.WaitFor([&] {
        const auto errors = host_.Errors();
        return std::count(errors.begin(), errors.end(), "Unknown Case") == 1;
    }));
    EXPECT_TRUE(collector_.Requests().empty());

    SendAnalyticsOn();
    const size_t expected = apiKept ? 2 : 1;
    ASSERT_TRUE(zel::testing::Eventually([&] { return collector_.Requests().size() >= expected; }));
    const std::vector<std::string> bodies = Bodies();
    ASSERT_EQ(bodies.size(), expected);
    const std::string head = "{\"event\":{\"session\":\"";
    ASSERT_EQ(bodies[0].rfind(head, 0), 0u) << bodies[0];
    const std::string session = bodies[0].substr(head.size(), 36);
    EXPECT_EQ(
        bodies[0],
        head + session + "\",\"name\":\"startup_looks\",\"propertyList\":{\"number_presets\":3}}}");
    if (apiKept) {
        EXPECT_EQ(bodies[1], head + session + "\",\"name\":\"api_message_received\"}}");
    }
}

// Every event the host records is logged as it is submitted, also one the user declined: the log
// line names it while nothing of it goes to the collector, then or after the user agrees.
TEST_F(AnalyticsRecordExportTest, EveryEventIsLoggedAlsoOneTheUserDeclined) {
    SendAnalyticsOn(false);
    WaitForPreferences();
    kx::analytics::Event looks;
    looks.mutable_startup_looks()->set_number_presets(7);
    Record(looks);
    const auto logged = [&](const char* name) {
        const auto infos = host_.LogTexts(0);
        return std::any_of(infos.begin(), infos.end(), [&](const std::string& text) {
            return text.rfind("Analytic Event: {", 0) == 0 && text.find(name) != std::string::npos;
        });
    };
    EXPECT_TRUE(host_.WaitFor([&] { return logged("\"number_presets\":7"); }));

    // An event of a kind the process may record any number of times: an api_message_received
    // is dropped unlogged once an earlier test of this process has recorded one.
    SendAnalyticsOn(true);
    WaitForPreferences();
    looks.mutable_startup_looks()->set_number_presets(8);
    Record(looks);
    const auto delivered = [&](const char* text) {
        const auto bodies = Bodies();
        return std::any_of(bodies.begin(), bodies.end(), [&](const std::string& body) {
            return body.find(text) != std::string::npos;
        });
    };
    ASSERT_TRUE(zel::testing::Eventually([&] { return delivered("\"number_presets\":8"); }));
    EXPECT_TRUE(logged("\"number_presets\":8"));
    // Uploads leave in the order the events were accepted: had the declined one been kept, it
    // would have reached the collector before this one.
    EXPECT_FALSE(delivered("\"number_presets\":7"));
}

kx::data::QuorvaneScreen Screen(const char* uuid, bool stage, const char* output) {
    kx::data::QuorvaneScreen screen;
    screen.set_name(stage ? "Stage" : "Main");
    screen.mutable_uuid()->set_string(uuid);
    screen.set_screen_type(stage ? kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_STAGE
                                 : kx::data::QuorvaneScreen_ScreenType_SCREEN_TYPE_AUDIENCE);
    auto* single = screen.mutable_arrangement_single()->add_screens();
    single->mutable_bounds()->mutable_size()->set_width(1920);
    single->mutable_bounds()->mutable_size()->set_height(1080);
    single->mutable_subscreen_unit_rect()->mutable_size()->set_width(1);
    single->mutable_subscreen_unit_rect()->mutable_size()->set_height(1);
    auto* display = single->mutable_output_display();
    display->set_name(output);
    display->set_render_id(output);
    display->set_type(kx::data::OutputDisplay_Type_TYPE_SCREEN);
    display->mutable_mode()->set_width(192);
    display->mutable_mode()->set_height(108);
    display->mutable_mode()->set_refresh_rate(60);
    return screen;
}

// The engine's own record of each output window it opens: the screen's kind and how many windows
// are open with it; a screen it does not know opens nothing and records nothing.
TEST_F(AnalyticsRecordExportTest, OutputWindowsAreRecordedWithTheirScreenAndCount) {
    SendAnalyticsOn();
    constexpr const char* kMain = "00000000-0000-4000-8000-000000000001";
    constexpr const char* kStage = "00000000-0000-4000-8000-000000000002";
    kx::data::QuorvaneWorkspace workspace;
    *workspace.add_zel_screens() = Screen(kMain, false, "VIRTUAL-1");
    *workspace.add_zel_screens() = Screen(kStage, true, "VIRTUAL-2");
    kx::data::ZelAudienceLook* look = workspace.mutable_live_audience_look();
    look->mutable_uuid()->set_string("00000000-0000-4000-8000-000000000003");
    look->set_name("Live");
    look->add_screen_looks()->mutable_zel_screen_uuid()->set_string(kMain);
    ASSERT_NE(SendWorkspaceAndActivate(instance_, host_, workspace), 0u);
    ZelUUID main{};
    ZelUUID stage{};
    ZelUUID unknown{};
    ASSERT_TRUE(ParseUUIDString(kMain, &main));
    ASSERT_TRUE(ParseUUIDString(kStage, &stage));
    ASSERT_TRUE(ParseUUIDString("00000000-0000-4000-8000-0000000000ff", &unknown));
    // The workspace's operation reaches the render side on the engine's loop: the first window
    // opens then.
    ASSERT_TRUE(
        zel::testing::Eventually([&] { return zelCreateOutputWindow(instance_, &stage) == 0; }));
    EXPECT_EQ(zelCreateOutputWindow(instance_, &unknown), ZEL_RESULT_NOT_FOUND);
    ASSERT_EQ(zelCreateOutputWindow(instance_, &stage), 0);
    ASSERT_EQ(zelCreateOutputWindow(instance_, &main), 0);

    const std::string name = "\",\"name\":\"ui_windowed_output_created\",\"propertyList\":";
    auto windows = [&] {
        std::vector<std::string> found;
        for (const std::string& body : Bodies()) {
            if (const size_t at = body.find(name); at != std::string::npos) {
                found.push_back(body.substr(at + name.size()));
            }
        }
        return found;
    };
    ASSERT_TRUE(zel::testing::Eventually([&] { return windows().size() >= 3; }));
    EXPECT_EQ(windows(), (std::vector<std::string>{
                             "{\"screen_type\":\"STAGE\",\"num_active_windowed_outputs\":1}}}",
                             "{\"screen_type\":\"STAGE\",\"num_active_windowed_outputs\":2}}}",
                             "{\"screen_type\":\"AUDIENCE\",\"num_active_windowed_outputs\":3}}}",
                         }));
}

// The store's workspace handler records the usage of the workspace's wireless devices as the
// workspace arrives, before (and whether or not) the host activates its display settings
// operation: a workspace whose audio input is a wireless video device, never activated here.
// The one test of this program that hands the engine a wireless input: the event is recorded
// once per process.
TEST_F(AnalyticsRecordExportTest, AWorkspacesWirelessInputIsRecordedAsTheWorkspaceArrives) {
    SendAnalyticsOn(false);
    WaitForPreferences();
    kx::data::QuorvaneWorkspace workspace;
    *workspace.add_zel_screens() =
        Screen("00000000-0000-4000-8000-000000000011", false, "VIRTUAL-1");
    kx::data::Media_VideoDevice* device = workspace.add_audio_inputs()->mutable_video_device();
    device->set_type(kx::data::Media_VideoDevice_Type_TYPE_AIRCAST);
    device->set_name("Phone");
    device->set_unique_id("aircast-1");
    device->mutable_aircast()->set_password_enabled(true);
    kx::data::SendData message;
    *message.mutable_workspace() = workspace;
    const std::string bytes = message.SerializeAsString();
    ASSERT_EQ(zelSendData(instance_, reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<int32_t>(bytes.size())),
              0);
    const auto recorded = [&] {
        for (const std::string& text : host_.LogTexts(0)) {
            if (text.rfind("Analytic Event: {", 0) == 0 &&
                text.find("aircast_video_input_configured") != std::string::npos) {
                return text.find("\"password_enabled\":true") != std::string::npos;
            }
        }
        return false;
    };
    EXPECT_TRUE(host_.WaitFor(recorded));
    // Nothing of the workspace reached the outputs: its operation was not activated.
    EXPECT_TRUE(engine_->OutputIds(true).empty());
}

}  // namespace
}  // namespace zel::testing
