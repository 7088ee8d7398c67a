#pragma once

#include <curl/curl.h>

#include <string>

namespace zel::HTTP {

// One libcurl transfer: the easy handle and the header list it sends, released together. The
// process-wide curl initialisation happens once, here, before the first handle: curl's global
// init is not thread-safe, so no caller makes its own. Options are set on Handle() by the caller,
// which knows what its transfer needs (time-outs, redirects, verification).
class CurlSession {
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // False when curl could not make a handle; nothing else may be called then.
    explicit operator bool() const noexcept { return curl_ != nullptr; }
    CURL* Handle() const noexcept { return curl_; }

    // Adds one "Name: value" line to the headers sent; Perform hands the list to curl.
    void AddHeader(const std::string& line);

    // Runs the transfer. On CURLE_OK Status() is the final response code.
    CURLcode Perform();
    long Status() const noexcept { return status_; }

private:
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    long status_ = 0;
};

}  // namespace zel::HTTP
