#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace zel {

struct WebRequest {
    std::string url;
    // For the whole transfer, connection included.
    std::chrono::milliseconds timeout{5000};
    // When set, the transfer ends early once it turns true (the owner is going away).
    const std::atomic<bool>* cancel = nullptr;
};

struct WebResponse {
    // 0 when no response arrived (refused, timed out, cancelled, too large, not http or https).
    long status = 0;
    std::string body;
};

// HTTP GET for the feeds; a stand-in replaces it in tests.
class IWebFetch {
public:
    virtual ~IWebFetch() = default;
    virtual WebResponse Get(const WebRequest& request) = 0;
};

// GET over libcurl: http and https only (redirects too), at most kMaxRedirects redirects, bodies
// up to kMaxBodyBytes (a larger one fails), no proxy or netrc beyond libcurl's defaults.
class WebFetch final : public IWebFetch {
public:
    static constexpr long kMaxRedirects = 5;
    static constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

    WebResponse Get(const WebRequest& request) override;
};

// The URL without user name and password, for logs.
std::string UrlForLog(const std::string& url);
// At most `limit` bytes of a body, control characters as spaces, for logs.
std::string BodyForLog(const std::string& body, std::size_t limit = 200);

}  // namespace zel
