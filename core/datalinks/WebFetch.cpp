/*
 * Performs one blocking HTTP GET through libcurl and prepares URLs and bodies for logging. Get
 * gives libcurl a Transfer on its own stack, in which OnData gathers the body and OnProgress finds
 * the cancel flag. Either callback can stop the transfer, and Get then returns the default
 * response.
 */
#include "core/datalinks/WebFetch.h"

#include <atomic>

#include "core/http/CurlSession.h"

namespace zel {

namespace {

struct Transfer {
    std::string body;
    bool tooLarge = false;
    const std::atomic<bool>* cancel = nullptr;
};

size_t OnData(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t bytes = size * count;
    // This check also covers a body whose length the server did not announce in advance.
    if (transfer->body.size() + bytes > WebFetch::kMaxBodyBytes) {
        transfer->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// A non-zero return makes libcurl abort the transfer. With a null flag the request can't be
// cancelled.
int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const Transfer*>(context);
    return transfer->cancel != nullptr && transfer->cancel->load() ? 1 : 0;
}

}  // namespace

WebResponse WebFetch::Get(const WebRequest& request) {
    WebResponse response;
    HTTP::CurlSession session;
    if (!session) {
        return response;
    }
    CURL* curl = session.Handle();
    Transfer transfer;
    transfer.cancel = request.cancel;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // Keeps libcurl from using signals for its timeouts, which don't go well with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls the progress function only when NOPROGRESS is off; without this line
    // cancelling would have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // Both fields are set only after a complete transfer, so a partial body is never handed out.
    if (session.Perform() == CURLE_OK) {
        response.status = session.Status();
        response.body = std::move(transfer.body);
    }
    return response;
}

std::string UrlForLog(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    // Takes the last @ before the path, query or fragment: u:p@host/a@b becomes host/a@b, and the
    // @ in the path stays.
    const std::size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < start) {
        return url;
    }
    return url.substr(0, start) + url.substr(at + 1);
}

std::string BodyForLog(const std::string& body, std::size_t limit) {
    std::string text = body.substr(0, limit);
    for (char& c : text) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
        // negative and be blanked as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    if (body.size() > limit) {
        text += "...";
    }
    return text;
}

}  // namespace zel
