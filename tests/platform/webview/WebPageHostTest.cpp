// The web page host: address and cookie rules, and a page served from a loopback HTTP server
// drawn by the installed browser (skipped, with a message, where no browser is installed).
#include "platform/webview/WebPageHost.h"

#include "platform/webview/AddressProxy.h"

#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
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

// The expected hosts show the form ParseWebUrl hands back: lower case, without user info or port,
// and with the brackets of an IPv6 address kept. For a refused address only the answer is checked,
// not what is left in host.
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
        if (u.ok) {
            EXPECT_EQ(host, u.host) << u.url;
        }
    }
}

// Each byte is widened before its shift, since a byte of 128 or more moved up by 24 would not fit
// a signed int. The bytes 00 00 00 40 give 64.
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
    // The mutex, the frames and the logs are declared outside the block that holds the host,
    // because its callbacks refer to them and the host has to be destroyed first.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::string> logs;
    {
        WebPageHost::Options options;
        options.profileParent = profileParent.string();
        options.captureInterval = std::chrono::milliseconds(100);
        // Both names lead to the one loopback server, yet a browser keeps their cookies apart,
        // which is what the two-site check needs. Loopback hosts are refused unless they are
        // listed here.
        options.allowedHosts = {"127.0.0.1", "localhost"};  // the test's own server, two sites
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
        // The refused address leaves the page usable: the next Load goes to the same page and must
        // succeed.
        EXPECT_FALSE(host.Load(page, "file:///etc/hostname", {}));
        const std::string url =
            "http://127.0.0.1:" + std::to_string(server.Port()) + "/secret-token-123";
        // A cookie of another site is set too; the browser keeps it for that site.
        ASSERT_TRUE(host.Load(
            page, url, {{"own", "yes", "127.0.0.1", 0}, {"foreign", "yes", "localhost", 0}}));
        {
            // The lock is kept while the frame is examined, so that a frame arriving meanwhile
            // cannot move the vector's storage under the reference.
            std::unique_lock lock(mutex);
            ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] {
                return !frames.empty();
            })) << "no frame from the browser";
            const std::vector<uint8_t>& png = frames.front();
            // A PNG starts with an 8-byte signature, then the 4-byte length and 4-byte type of its
            // header chunk. The width is therefore at byte 16 and the height at byte 20, and the
            // last byte read is 23.
            ASSERT_GT(png.size(), 24u);
            EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
            EXPECT_EQ(BigEndian(png.data() + 16), 64u);
            EXPECT_EQ(BigEndian(png.data() + 20), 48u);
        }
        // The other site, opened later in the same page, gets its cookie.
        ASSERT_TRUE(host.Load(
            page, "http://localhost:" + std::to_string(server.Port()) + "/other-site", {}));
        bool otherSiteCookie = false;
        // The server signals nothing, so its cookies are polled: 300 rounds of 100 ms give the
        // browser about 30 seconds, and the loop ends as soon as the cookie is seen.
        for (int i = 0; i < 300 && !otherSiteCookie; ++i) {
            for (const auto& line : server.Cookies())
                otherSiteCookie = otherSiteCookie || line.find("foreign=yes") != std::string::npos;
            if (!otherSiteCookie)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(otherSiteCookie) << "the cookie for the other site was not set";
        host.Close(page);
        // The count is taken in a lambda so that the lock is released before the sleep; holding it
        // would block the callback and hide a late frame.
        const size_t afterClose = [&] {
            std::lock_guard lock(mutex);
            return frames.size();
        }();
        // Three capture intervals of 100 ms, time enough for a capture that was still running to
        // show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(frames.size(), afterClose) << "no frame after Close";
        }
        // Messages for a closed page and calls on it are harmless.
        EXPECT_FALSE(host.Load(page, url, {}));
        host.Close(page);
    }
    // From here on the host is gone, so the logs can be read without the lock and the profile
    // folder has had its chance to be removed.
    const auto cookies = server.Cookies();
    ASSERT_FALSE(cookies.empty());
    // The first request that carried a Cookie header is the one to 127.0.0.1. It must hold that
    // site's cookie and not the one set for localhost in the same Load call.
    EXPECT_NE(cookies.front().find("own=yes"), std::string::npos);
    EXPECT_EQ(cookies.front().find("foreign"), std::string::npos);
    for (const auto& line : logs)
        EXPECT_EQ(line.find("secret-token"), std::string::npos) << "the URL is never logged";
    // The profile folder of our own is gone.
    EXPECT_TRUE(std::filesystem::is_empty(profileParent));
    std::filesystem::remove_all(profileParent);
}

TEST(WebPageHostBrowser, MissingBrowserAnswersUnavailable) {
    // Needs no installed browser: the path does not exist, so Start must return false, and
    // CreatePage must then give 0, the id that stands for no page.
    WebPageHost::Options options;
    options.browserPath = "/nonexistent/chromium";
    WebPageHost host(options);
    EXPECT_FALSE(host.Start());
    EXPECT_EQ(host.CreatePage(10, 10, nullptr), 0u);
}

TEST(WebPageHostRules, OnlyPublicAddressesAreReachable) {
    struct Host {
        const char* host;
        bool refused;
    } hosts[] = {
        {"169.254.169.254", true},  // cloud metadata service
        {"127.0.0.1", true},
        {"127.1", true},
        {"0x7f000001", true},
        {"2130706433", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.32.0.1", false},
        {"192.168.1.1", true},
        {"100.64.0.1", true},
        {"0.0.0.0", true},
        {"224.0.0.1", true},
        {"255.255.255.255", true},
        {"[::1]", true},
        {"[::]", true},
        {"[fe80::1]", true},
        {"[fd00::1]", true},
        {"[::ffff:169.254.169.254]", true},
        {"[::ffff:8.8.8.8]", false},
        {"[2001:4860:4860::8888]", false},
        {"8.8.8.8", false},
        {"localhost", true},
        {"LOCALHOST.", true},
        {"printer.localhost", true},
        {"example.org", false},
        {"192.168.1.1.example.org", false},
    };
    for (const Host& h : hosts)
        EXPECT_EQ(WebPageHost::IsPrivateHost(h.host), h.refused) << h.host;
}

// What a page's callback and the host's log saw.
struct PageRecord {
    // Guards the frames, the placeholder count and the logs, which the host's callbacks fill while
    // the test thread waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> frames;
    // Counts the callbacks that brought an empty image, which is how the host reports that a page
    // shows its placeholder.
    int placeholders = 0;
    std::vector<std::string> logs;

    // The lambda holds a plain pointer to this record, so the record has to exist for as long as
    // the callback can still be called.
    WebPageHost::FrameCallback Callback() {
        return [this](std::vector<uint8_t> png) {
            std::lock_guard lock(mutex);
            if (png.empty())
                ++placeholders;
            else
                frames.push_back(std::move(png));
            changed.notify_all();
        };
    }
    WebPageHost::Logger Logger() {
        return [this](int32_t, std::string_view text) {
            std::lock_guard lock(mutex);
            logs.emplace_back(text);
            // Waking the waiters for log lines too lets WaitFor serve conditions on the log as
            // well as on frames.
            changed.notify_all();
        };
    }
    // Waits (generously: a loaded machine starts a browser slowly) for the condition.
    template <typename F>
    bool WaitFor(F&& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
        // The condition runs with the mutex held. It may read the record's fields directly, but
        // must not lock the mutex again, which would deadlock.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return condition(); });
    }
    // Takes no lock of its own, so that it can be used inside a WaitFor condition, where the mutex
    // is already held.
    bool Logged(const std::string& part) {
        for (const auto& line : logs) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
};

class WebPageBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WebPageHost::IsAvailable("/usr/bin/chromium"))
            GTEST_SKIP() << "chromium is not installed: the web page layer answers unavailable";
        // The process id keeps test runs that overlap on one machine out of each other's folders.
        root = std::filesystem::temp_directory_path() /
               ("zel-webview-faults-" + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left. The folder is not made
        // again here, so the host starts without its cache folder.
        std::filesystem::remove_all(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    WebPageHost::Options Options(PageRecord& record) {
        WebPageHost::Options options;
        options.profileParent = (root / "cache").string();
        options.captureInterval = std::chrono::milliseconds(100);
        options.allowedHosts = {"127.0.0.1"};
        options.logger = record.Logger();
        return options;
    }
    std::filesystem::path root;
};

// A fresh machine has no cache folder: the host makes it rather than giving up on web pages.
TEST_F(WebPageBrowserTest, MissingCacheFolderIsCreated) {
    PageRecord record;
    WebPageHost::Options options = Options(record);
    options.profileParent = (root / "no" / "such" / "cache").string();
    {
        // The block ends the host before the log is read, so lines written while it shuts down are
        // covered as well.
        WebPageHost host(options);
        ASSERT_TRUE(host.Start()) << "no browser on a machine without the cache folder";
        EXPECT_TRUE(std::filesystem::is_directory(options.profileParent));
    }
    EXPECT_FALSE(record.Logged("no profile folder"));
}

// The browser child killed between two pages: the next page's commands must not kill the host
// with SIGPIPE; the end is logged, the pages show the placeholder and a new browser draws them.
TEST_F(WebPageBrowserTest, KilledBrowserIsSeenLoggedAndStartedAgain) {
    LoopbackServer server;
    PageRecord record;
    WebPageHost host(Options(record));
    ASSERT_TRUE(host.Start());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const uint64_t first = host.CreatePage(64, 48, record.Callback());
    ASSERT_TRUE(host.Load(first, url, {}));
    ASSERT_TRUE(record.WaitFor([&] { return !record.frames.empty(); })) << "no first frame";
    // Kept to tell the new browser from the killed one at the end of the test.
    const int32_t pid = host.BrowserPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Commands written straight after the kill find the browser's end closed.
    for (int i = 0; i < 20; ++i) {
        // The pages have no callback and the result of Load is ignored: the loop only has to push
        // commands at a browser that is gone, whether or not they are accepted.
        const uint64_t page = host.CreatePage(32, 32, nullptr);
        host.Load(page, url, {});
        host.Close(page);
    }
    ASSERT_TRUE(record.WaitFor([&] { return record.placeholders > 0; }))
        << "the page did not show the placeholder";
    EXPECT_TRUE(record.Logged("browser ended"));
    // Frames drawn before the kill must not count, so the test notes how many there are and waits
    // for one more. It does not call Load again: bringing the first page back is left to the host.
    const size_t framesBefore = [&] {
        std::lock_guard lock(record.mutex);
        return record.frames.size();
    }();
    ASSERT_TRUE(record.WaitFor([&] { return record.frames.size() > framesBefore; }))
        << "the page was not drawn again by a new browser";
    EXPECT_TRUE(host.IsRunning());
    EXPECT_NE(host.BrowserPid(), pid);
    EXPECT_GT(host.BrowserPid(), 0);
}

// A page on an allowed server that reaches for another loopback address (as it would for a
// metadata service): neither the page's own address nor its fetches get there.
TEST_F(WebPageBrowserTest, PrivateAddressesAreRefusedAsPageAndFetch) {
    LoopbackServer hidden("<html></html>", "127.0.0.2");
    const std::string hiddenUrl = "http://127.0.0.2:" + std::to_string(hidden.Port());
    LoopbackServer server(
        "<html><body style='margin:0;background:rgb(0,0,255)'>"
        "<img src='" +
        hiddenUrl + "/picture'><script>fetch('" + hiddenUrl +
        "/fetch').catch(() => {});</script></body></html>");
    PageRecord record;
    WebPageHost host(Options(record));
    ASSERT_TRUE(host.Start());
    // Load refuses both addresses at once with false, before the browser is involved; the second
    // is the link-local address of a metadata service.
    const uint64_t refused = host.CreatePage(32, 32, record.Callback());
    EXPECT_FALSE(host.Load(refused, hiddenUrl + "/page", {}));
    EXPECT_FALSE(host.Load(refused, "http://169.254.169.254/latest/meta-data/", {}));
    EXPECT_TRUE(record.Logged("not public"));
    const uint64_t page = host.CreatePage(64, 48, record.Callback());
    ASSERT_TRUE(host.Load(page, "http://127.0.0.1:" + std::to_string(server.Port()) + "/", {}));
    // Three frames show that the page was drawn and went on running, so its image and its fetch
    // have had time to start.
    ASSERT_TRUE(record.WaitFor([&] { return record.frames.size() >= 3; }))
        << "the allowed page was not drawn";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(hidden.Paths().empty()) << "a page reached " << hidden.Paths().front();
    // Without this the test could pass with a page that was never loaded and so never tried the
    // hidden server.
    EXPECT_FALSE(server.Paths().empty());
}

// A page that keeps taking memory is stopped at the bound: its element shows the placeholder
// and the browser goes on for other pages.
TEST_F(WebPageBrowserTest, PageAllocatingPastTheBoundShowsThePlaceholder) {
    // The script keeps up to 24 blocks of 128 MiB, 3 GiB in all, so it passes the 1 GiB bound at
    // about the eighth block and still comes to an end if nothing stops it. Filling each block
    // makes the memory really used, not just reserved.
    LoopbackServer server(
        "<html><body style='margin:0;background:rgb(0,255,0)'><script>"
        "const kept = []; function more() { if (kept.length < 24) {"
        " const block = new Uint8Array(128 << 20); block.fill(1); kept.push(block);"
        " setTimeout(more, 20); } } setTimeout(more, 300);</script></body></html>");
    PageRecord record;
    WebPageHost::Options options = Options(record);
    options.memoryLimit = uint64_t(1) << 30;
    WebPageHost host(options);
    ASSERT_TRUE(host.Start());
    const uint64_t page = host.CreatePage(64, 48, record.Callback());
    ASSERT_TRUE(host.Load(page, "http://127.0.0.1:" + std::to_string(server.Port()) + "/", {}));
    ASSERT_TRUE(record.WaitFor([&] { return record.placeholders > 0; }))
        << "the page was not stopped at the memory bound";
    EXPECT_TRUE(record.Logged("more memory than allowed"));
    // Only the page is given up; the browser process stays for the others.
    EXPECT_TRUE(host.IsRunning());
}

// Waits (generously, polling) until the condition holds.
template <typename F>
bool WebTestEventually(F&& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // For state that no condition variable announces; unlike PageRecord::WaitFor it holds no lock,
    // so the condition may take its own. The deadline is looked at only after the condition has
    // failed, so the condition is tried at least once, and the steady clock keeps changes of the
    // system time out.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string WebTestAddressText(const sockaddr_storage& address) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

// WebSockets are never paused for the host: the proxy is what stops one that reaches for a
// loopback server, and the host's opt-in lets it through.
TEST_F(WebPageBrowserTest, WebSocketToLoopbackIsRefusedUnlessAllowed) {
    // Each round has its own servers, record and host, so a connection from one cannot be counted
    // in the other.
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "private addresses allowed" : "private addresses refused");
        LoopbackServer hidden("<html></html>", "127.0.0.2");
        LoopbackServer server(
            "<html><body style='margin:0;background:rgb(0,0,255)'><script>"
            "const socket = new WebSocket('ws://127.0.0.2:" +
            std::to_string(hidden.Port()) +
            "/socket'); socket.onerror = () => {};"
            "</script></body></html>");
        PageRecord record;
        WebPageHost::Options options = Options(record);
        options.allowPrivateAddresses = allowed;
        WebPageHost host(options);
        ASSERT_TRUE(host.Start());
        const uint64_t page = host.CreatePage(64, 48, record.Callback());
        ASSERT_TRUE(host.Load(page, "http://127.0.0.1:" + std::to_string(server.Port()) + "/", {}));
        ASSERT_TRUE(record.WaitFor([&] { return record.frames.size() >= 3; }))
            << "the page was not drawn";
        if (allowed) {
            // The hidden server answers with a plain page, so the WebSocket never opens. Reaching
            // the server is the proof here, and a connection counts as soon as it is accepted.
            EXPECT_TRUE(WebTestEventually([&] { return hidden.Connections() > 0; }))
                << "the allowed WebSocket never reached its server";
            continue;
        }
        EXPECT_TRUE(record.WaitFor([&] { return record.Logged("request refused"); }))
            << "the WebSocket was not refused";
        // The refusal has been logged by now; the pause leaves time for a connection that might be
        // made in spite of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(hidden.Connections(), 0) << "the WebSocket reached the loopback server";
    }
}

// A name the check finds public while the browser's own resolver says loopback (a rebinding
// name server): the connection goes to the address that was checked, or nowhere, never where
// the browser would have gone. A name with one private address among public ones is refused.
TEST_F(WebPageBrowserTest, NameGoesOnlyToTheAddressThatWasChecked) {
    // The dialed field says whether the proxy may try the checked address at all. One loopback
    // address in the answer is enough to refuse the name, so the second case expects no attempt,
    // not even at the public address.
    struct Case {
        const char* what;
        std::vector<const char*> checkedAddresses;
        bool dialed;
    };
    const Case cases[] = {
        {"public to the check", {"198.51.100.7"}, true},
        {"public and loopback to the check", {"198.51.100.7", "127.0.0.2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer hidden("<html></html>", "127.0.0.2");
        const std::string target = "rebind.test:" + std::to_string(hidden.Port());
        LoopbackServer server(
            "<html><body style='margin:0;background:rgb(0,0,255)'>"
            "<img src='http://" +
            target + "/picture'><script>fetch('http://" + target +
            "/fetch').catch(() => {}); const socket = new WebSocket('ws://" + target +
            "/socket'); socket.onerror = () => {};</script></body></html>");
        PageRecord record;
        WebPageHost::Options options = Options(record);
        // This is the browser's own view of the name, kept different from what the resolve
        // function below tells the host.
        options.browserResolverRules = "MAP rebind.test 127.0.0.2";
        options.resolve = [&c](const std::string& name) {
            std::vector<sockaddr_storage> out;
            // Any other name gets an empty list, that is, no address.
            if (name != "rebind.test")
                return out;
            for (const char* text : c.checkedAddresses) {
                sockaddr_storage address{};
                auto& v4 = reinterpret_cast<sockaddr_in&>(address);
                v4.sin_family = AF_INET;
                ::inet_pton(AF_INET, text, &v4.sin_addr);
                out.push_back(address);
            }
            return out;
        };
        // Only loopback is ever reached; where else the proxy went is recorded instead.
        std::mutex dialedMutex;
        std::vector<std::string> dialed;
        options.connect = [&](const sockaddr_storage& address) {
            const std::string text = WebTestAddressText(address);
            if (text.rfind("127.", 0) == 0)
                return AddressProxy::ConnectWithin(address, std::chrono::seconds(5));
            std::lock_guard lock(dialedMutex);
            dialed.push_back(text);
            return -1;
        };
        {
            WebPageHost host(options);
            ASSERT_TRUE(host.Start());
            const uint64_t page = host.CreatePage(64, 48, record.Callback());
            ASSERT_TRUE(
                host.Load(page, "http://127.0.0.1:" + std::to_string(server.Port()) + "/", {}));
            ASSERT_TRUE(record.WaitFor([&] { return record.frames.size() >= 3; }))
                << "the page was not drawn";
            if (c.dialed) {
                // The page's requests run on their own time, so the list is polled, each time
                // under its mutex.
                EXPECT_TRUE(WebTestEventually([&] {
                    std::lock_guard lock(dialedMutex);
                    return !dialed.empty();
                })) << "the proxy never tried the checked address";
            } else {
                EXPECT_TRUE(record.WaitFor([&] { return record.Logged("request refused"); }));
            }
            // The name as a page's own address: the navigation fails, nothing is drawn.
            PageRecord named;
            const uint64_t second = host.CreatePage(64, 48, named.Callback());
            // Load accepts the name in both cases, since its text is not private. The failure
            // comes later, from the browser, and is seen in the log.
            ASSERT_TRUE(host.Load(second, "http://" + target + "/page", {}));
            EXPECT_TRUE(record.WaitFor([&] { return record.Logged("Failed to navigate"); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::lock_guard lock(named.mutex);
            EXPECT_TRUE(named.frames.empty());
        }
        EXPECT_EQ(hidden.Connections(), 0) << "the browser reached the loopback server";
        // The host is gone, so the list is read without its mutex. The port must be the one the
        // page asked for: only the name is replaced, by the address that was checked.
        for (const std::string& text : dialed)
            EXPECT_EQ(text, "198.51.100.7:" + std::to_string(hidden.Port()));
        EXPECT_EQ(!dialed.empty(), c.dialed);
    }
}

}  // namespace
}  // namespace zel::webview
