// The web page host: address and cookie rules, and a page served from a loopback HTTP server
// drawn by the installed browser (skipped, with a message, where no browser is installed).
#include "platform/webview/WebPageHost.h"

#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::webview {
namespace {

using test::LoopbackServer;

TEST(WebPageHostRules, OnlyWebAddressesAreOpened) {
    std::string host;
    struct Url {
        const char* url;
        bool ok;
        const char* host;
    } urls[] = {
        {"https://Example.org/path?q=1", true, "example.org"},
        {"http://user:pw@127.0.0.1:8080/x", true, "127.0.0.1"},
        {"HTTP://[::1]:80/", true, "[::1]"},
        {"file:///etc/passwd", false, ""},
        {"javascript:alert(1)", false, ""},
        {"ftp://example.org/", false, ""},
        {"https:///nohost", false, ""},
    };
    for (const Url& u : urls) {
        host.clear();
        EXPECT_EQ(WebPageHost::ParseWebUrl(u.url, &host), u.ok) << u.url;
        if (u.ok)
            EXPECT_EQ(host, u.host) << u.url;
    }
}

uint32_t BigEndian(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(WebPageHostBrowser, LoopbackPageIsCapturedWithEveryCookieOfTheHost) {
    if (!WebPageHost::IsAvailable("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed: the web page layer answers unavailable";
    LoopbackServer server;
    std::filesystem::path profileParent =
        std::filesystem::temp_directory_path() / ("zel-webview-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(profileParent);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::string> logs;
    {
        WebPageHost::Options options;
        options.profileParent = profileParent.string();
        options.captureInterval = std::chrono::milliseconds(100);
        options.logger = [&](int32_t, std::string_view text) {
            std::lock_guard lock(mutex);
            logs.emplace_back(text);
        };
        WebPageHost host(options);
        ASSERT_TRUE(host.Start());
        const uint64_t page = host.CreatePage(64, 48, [&](std::vector<uint8_t> png) {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(png));
            arrived.notify_all();
        });
        ASSERT_NE(page, 0u);
        EXPECT_FALSE(host.Load(page, "file:///etc/hostname", {}));
        const std::string url =
            "http://127.0.0.1:" + std::to_string(server.Port()) + "/secret-token-123";
        // A cookie of another site is set too; the browser keeps it for that site.
        ASSERT_TRUE(host.Load(
            page, url, {{"own", "yes", "127.0.0.1", 0}, {"foreign", "yes", "localhost", 0}}));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] {
                return !frames.empty();
            })) << "no frame from the browser";
            const std::vector<uint8_t>& png = frames.front();
            ASSERT_GT(png.size(), 24u);
            EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
            EXPECT_EQ(BigEndian(png.data() + 16), 64u);
            EXPECT_EQ(BigEndian(png.data() + 20), 48u);
        }
        // The other site, opened later in the same page, gets its cookie.
        ASSERT_TRUE(host.Load(
            page, "http://localhost:" + std::to_string(server.Port()) + "/other-site", {}));
        bool otherSiteCookie = false;
        for (int i = 0; i < 300 && !otherSiteCookie; ++i) {
            for (const auto& line : server.Cookies())
                otherSiteCookie = otherSiteCookie || line.find("foreign=yes") != std::string::npos;
            if (!otherSiteCookie)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(otherSiteCookie) << "the cookie for the other site was not set";
        host.Close(page);
        const size_t afterClose = [&] {
            std::lock_guard lock(mutex);
            return frames.size();
        }();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(frames.size(), afterClose) << "no frame after Close";
        }
        // Messages for a closed page and calls on it are harmless.
        EXPECT_FALSE(host.Load(page, url, {}));
        host.Close(page);
    }
    const auto cookies = server.Cookies();
    ASSERT_FALSE(cookies.empty());
    EXPECT_NE(cookies.front().find("own=yes"), std::string::npos);
    EXPECT_EQ(cookies.front().find("foreign"), std::string::npos);
    for (const auto& line : logs)
        EXPECT_EQ(line.find("secret-token"), std::string::npos) << "the URL is never logged";
    // The profile folder of our own is gone.
    EXPECT_TRUE(std::filesystem::is_empty(profileParent));
    std::filesystem::remove_all(profileParent);
}

TEST(WebPageHostBrowser, MissingBrowserAnswersUnavailable) {
    WebPageHost host(WebPageHost::Options{"/nonexistent/chromium", {}, {}, {}});
    EXPECT_FALSE(host.Start());
    EXPECT_EQ(host.CreatePage(10, 10, nullptr), 0u);
}

}  // namespace
}  // namespace zel::webview
