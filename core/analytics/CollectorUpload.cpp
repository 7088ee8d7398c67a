/*
 * Posts one body to the collector through libcurl and tells the caller whether it was accepted.
 * The calling thread blocks until the answer arrives, the time-out passes or the cancel flag is
 * seen. Two callbacks run during the transfer: one swallows the response body, the other polls the
 * flag.
 */
#include "core/analytics/AnalyticsRecorder.h"
#include "core/http/CurlSession.h"

namespace zel::analytics {

namespace {

// Claims every byte as handled, since a smaller count makes libcurl abort the transfer. With no
// write callback, libcurl would print the answer to standard output.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// curl asks at least once a second, also while it waits for an answer.
int CheckCancel(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return aborts the transfer, so the result is not CURLE_OK and the upload counts as
    // failed.
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

}  // namespace

bool PostToCollector(const std::string& url, const std::string& authorization,
                     const std::string& body, std::chrono::milliseconds timeout,
                     const std::atomic<bool>* cancel) {
    if (!IsSafeHeaderValue(authorization)) {
        return false;
    }
    HTTP::CurlSession session;
    if (!session) {
        return false;
    }
    CURL* curl = session.Handle();
    session.AddHeader("Content-Type: application/json");
    session.AddHeader("Authorization: " + authorization);
    // No "Expect: 100-continue" round trip for large flushes.
    session.AddHeader("Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the body must stay alive until Perform
    // returns. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A redirect is not followed, so a 302 falls outside 200 to 299 and counts as a failure.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    if (cancel != nullptr) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckCancel);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
        // Progress callbacks are off by default; without this line CheckCancel would not be
        // called.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode result = session.Perform();
    const long status = session.Status();
    // Only an accepted body may leave the cache: a 401 or 503 would otherwise lose the events.
    return result == CURLE_OK && status >= 200 && status < 300;
}

}  // namespace zel::analytics
