// The analytics recorder's three exported functions as a host calls them: what they leave in the
// folder and what reaches the collector.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/StubCollector.h"
#include "zelcore/zel_analytics.h"

namespace zel::testing {
namespace {

namespace fs = std::filesystem;

std::atomic<int> g_resets{0};
void CountReset() {
    ++g_resets;
}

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

}  // namespace
}  // namespace zel::testing
