#pragma once

// Live web pages for slide elements, rendered off-screen by a headless browser child process
// (Debian's `chromium`) driven over its DevTools pipe: one browser per host, one target per page.
// Pages are created, loaded and closed without waiting; captured PNG frames arrive on a callback
// at the capture cadence. Only http and https URLs are opened, the host's cookies are set
// before each navigation (the browser sends each only to its own domain), the browser profile
// is a folder of our own removed at destruction, and URLs (which may hold tokens) are never
// logged.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel::webview {

struct WebCookie {
    std::string name;
    std::string value;
    std::string domain;
    uint64_t expiry = 0;  // seconds since the epoch; 0: a session cookie
};

class WebPageHost {
public:
    // What the host's own thread is called in the process's thread list.
    static constexpr const char* kThreadName = "web-pages";
    using Logger = std::function<void(int32_t level, std::string_view text)>;
    // A captured frame of a page: PNG bytes of the page's size.
    using FrameCallback = std::function<void(std::vector<uint8_t> png)>;

    // A captured frame is handed over as PNG bytes; an empty one means the page shows no picture
    // of its own any more (its browser ended, it used more memory than allowed, or its address
    // was refused) and its element shows the placeholder until a frame arrives again.
    struct Options {
        std::string browserPath = "/usr/bin/chromium";
        // Where the profile folder of our own is made (created when missing); the system's
        // temporary folder when empty.
        std::string profileParent;
        std::chrono::milliseconds captureInterval{500};
        Logger logger;
        // Pages reach only public addresses: loopback, link-local (cloud metadata services),
        // private, shared, multicast and unspecified addresses are refused both as a page's own
        // address and for everything it fetches, unless this is set.
        bool allowPrivateAddresses = false;
        // Host names reachable even so (exact, lower case): the host's own servers.
        std::vector<std::string> allowedHosts;
        // The browser connects only through a proxy of ours that resolves each name itself,
        // checks every address and connects to a checked one, so the browser's own answer for a
        // name never counts. The proxy's resolver and connect: the system's when empty (tests
        // answer for names without a name server and record where connections go).
        std::function<std::vector<sockaddr_storage>(const std::string& name)> resolve;
        std::function<int(const sockaddr_storage& address)> connect;  // a connected socket or -1
        // The browser's own resolver: it finds nothing (everything goes by name through the
        // proxy). Tests map a name here to show that what the browser would find does not count.
        std::string browserResolverRules = "MAP * ~NOTFOUND , EXCLUDE 127.0.0.1";
        // The memory every process of the browser may use together (resident bytes); a page
        // that takes it past this is stopped and shows the placeholder. 0: unbounded.
        uint64_t memoryLimit = uint64_t(2) << 30;
        std::chrono::milliseconds memoryCheckInterval{100};
    };

    explicit WebPageHost(Options options);
    // Shutdown.
    ~WebPageHost();
    WebPageHost(const WebPageHost&) = delete;
    WebPageHost& operator=(const WebPageHost&) = delete;

    // Whether a browser program exists at the path.
    static bool IsAvailable(const std::string& browserPath);
    // Starts the host's own thread (once): it captures the open pages at the capture cadence and
    // keeps the browser within its memory bound. No browser is started; false when no thread
    // could be had.
    bool StartThread();
    // Starts the browser (once), and the host's thread if StartThread did not. False when it is
    // unavailable or cannot be started: pages then never get frames and their elements show
    // placeholders.
    bool Start();
    // Closes every page, stops the browser, joins the host's threads and removes the profile
    // folder; later calls (and the destructor) do nothing more. Pages made after it get no id.
    void Shutdown();
    bool IsRunning() const;

    // A new page of that size; returns its id at once (0 when the host is not running).
    uint64_t CreatePage(int32_t width, int32_t height, FrameCallback onFrame);
    // Navigates the page (now, or as soon as it exists). URLs other than http and https are
    // refused (false); every cookie is set before the navigation.
    bool Load(uint64_t page, const std::string& url, const std::vector<WebCookie>& cookies);
    // Closes the page; its callback is never called again once this returns.
    void Close(uint64_t page);

    // True for an http or https URL with a host; the host goes to `host` (lower case).
    static bool ParseWebUrl(const std::string& url, std::string* host);
    // Whether a host (a name, an IPv4 or a bracketed IPv6 literal) names an address pages may
    // not reach unless allowed: loopback and localhost names, link-local, private, shared,
    // multicast, reserved and unspecified. Names are not resolved here.
    static bool IsPrivateHost(const std::string& host);
    // The same for a resolved address (sockaddr_in or sockaddr_in6).
    static bool IsPrivateAddress(const void* sockaddr);
    // The browser's process id (0 when not running): for diagnostics and tests.
    int32_t BrowserPid() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace zel::webview
