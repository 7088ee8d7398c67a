/*
 * Performs one blocking HTTP exchange with libcurl and percent-encodes text for use in URLs.
 * WebRequest checks the header values, sets up a new session, and lets two callbacks collect the
 * body and the status line's reason phrase. A 2xx status hands the body to the caller; other
 * outcomes are logged with a reason and return false, leaving the caller's reply as it was. No
 * state is shared between calls.
 */
#include "core/http/CurlSession.h"
#include "base/logging/Log.h"
#include "core/pco/PCOTransport.h"

namespace pco {

namespace {

// libcurl takes a return value other than the number of bytes offered as an error and aborts the
// transfer, so the full count is returned.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Keeps the reason phrase of the last status line; a redirect or an interim reply is replaced by
// the final one.
size_t KeepStatusLine(char* data, size_t size, size_t count, void* user) {
    // libcurl passes header lines without a terminating zero, so the length has to come from the
    // arguments.
    const std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        std::string& reason = *static_cast<std::string*>(user);
        reason.clear();
        // The phrase follows the second space: in "HTTP/1.1 404 Not Found" the spaces are at 8 and
        // 12, which leaves "Not Found". A line without a second space leaves the reason empty.
        const size_t code = line.find(' ');
        const size_t phrase = code == std::string_view::npos ? code : line.find(' ', code + 1);
        if (phrase != std::string_view::npos) {
            std::string_view text = line.substr(phrase + 1);
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
                text.remove_suffix(1);
            }
            reason.assign(text);
        }
    }
    return size * count;
}

// Refuses control characters, tab included, and DEL. The cast matters where char is signed:
// without it, bytes from 0x80 up would be negative and be refused as well.
bool IsHeaderSafe(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// Joins the cookies as "a=1; b=2". An empty list gives an empty string, and WebRequest then sets
// no cookie option.
std::string CookieHeader(CURL* curl, const CookieList& list) {
    std::string header;
    for (const Cookie& cookie : list.cookies) {
        if (!header.empty()) {
            header += "; ";
        }
        if (list.encode) {
            char* name = curl_easy_escape(curl, cookie.name.c_str(), int(cookie.name.size()));
            char* value = curl_easy_escape(curl, cookie.value.c_str(), int(cookie.value.size()));
            // curl_easy_escape returns null on failure, and appending null to a string is
            // undefined, so an empty text takes its place.
            header += name != nullptr ? name : "";
            header += '=';
            header += value != nullptr ? value : "";
            curl_free(name);
            curl_free(value);
        } else {
            // Names and values go in as they are, so the caller's check of the finished header is
            // what catches line breaks here.
            header += cookie.name + "=" + cookie.value;
        }
    }
    return header;
}

}  // namespace

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. "a/b" gives
// "a%2Fb": the slash is 0x2F, whose halves 2 and 15 pick '2' and 'F'.
std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

bool WebRequest(const RestRequest& request, std::string& reply) {
    zel::HTTP::CurlSession session;
    std::string reason;
    if (!session) {
        zel::LogWarning("[PCO] Web request to \"%s\" failed: \"%s\"", request.url.c_str(), "");
        return false;
    }
    // A token or cookie with a line break would let the host's data add headers of its own.
    const bool headersSafe = IsHeaderSafe(request.accessToken) && IsHeaderSafe(request.webOrigin);
    if (!headersSafe) {
        zel::LogWarning("[PCO] Web request to \"%s\" failed: \"%s\"", request.url.c_str(),
                        "invalid header value");
        return false;
    }
    CURL* curl = session.Handle();
    session.AddHeader("Origin: " + request.webOrigin);
    session.AddHeader("Authorization: Bearer " + request.accessToken);
    session.AddHeader("Accept: application/json");
    // A header name with nothing after the colon tells libcurl to leave that header out, so a
    // larger POST does not wait for a "100 Continue" reply.
    session.AddHeader("Expect:");
    std::string cookies;
    if (request.cookies != nullptr) {
        cookies = CookieHeader(curl, *request.cookies);
        if (!IsHeaderSafe(cookies)) {
            zel::LogWarning("[PCO] Web request to \"%s\" failed: \"%s\"", request.url.c_str(),
                            "invalid cookie");
            return false;
        }
    }

    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    if (!cookies.empty()) {
        curl_easy_setopt(curl, CURLOPT_COOKIE, cookies.c_str());
    }
    if (!request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy this buffer; the request must stay alive until Perform returns.
        // The explicit size lets the body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    // Limits the whole exchange, connecting included, so the connect limit below cannot extend it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(request.timeout.count()));
    // Keeps libcurl from using signals for timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
    }
    // A redirect is not followed: its 3xx status falls outside the accepted range and ends as a
    // failure, so the headers are not repeated to another address.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &KeepStatusLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reason);

    const CURLcode result = session.Perform();
    const long status = session.Status();
    if (result != CURLE_OK) {
        // A transport error has no useful status line, so libcurl's own text replaces whatever
        // phrase was collected.
        reason = curl_easy_strerror(result);
    }
    if (status >= 200 && status <= 299) {
        reply = std::move(body);
        return true;
    }
    zel::LogWarning("[PCO] Web request to \"%s\" failed: \"%s\"", request.url.c_str(),
                    reason.c_str());
    return false;
}

}  // namespace pco
