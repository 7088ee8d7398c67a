/*
 * Runs a blocking curl transfer with its own header list; the status is zeroed first, so a failed
 * transfer leaves 0 rather than an earlier response code.
 */
#include "core/http/CurlSession.h"

#include <mutex>

namespace zel::HTTP {
namespace {

void InitialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlSession::CurlSession() {
    InitialiseCurlOnce();
    curl_ = curl_easy_init();
}

CurlSession::~CurlSession() {
    curl_slist_free_all(headers_);
    if (curl_ != nullptr) {
        curl_easy_cleanup(curl_);
    }
}

void CurlSession::AddHeader(const std::string& line) {
    // curl_slist_append returns null on failure and leaves the old list intact, so headers_ is
    // replaced only on success.
    if (curl_slist* list = curl_slist_append(headers_, line.c_str())) {
        headers_ = list;
    }
}

CURLcode CurlSession::Perform() {
    status_ = 0;
    if (headers_ != nullptr) {
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    }
    const CURLcode result = curl_easy_perform(curl_);
    if (result == CURLE_OK) {
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status_);
    }
    return result;
}

}  // namespace zel::HTTP
