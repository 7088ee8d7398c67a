#pragma once

// The REST routes of the helper: turns a method, a target and a JSON body into one version-1
// request for the engine, and the engine's reply back into a status and a JSON body. No sockets
// here, so the rules can be tested and fuzzed on their own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::data {
class NetworkAPI_v1;
class NetworkAPI_v1_Action;
}  // namespace kx::data

namespace zelnet::api {

enum class Access { kObserve, kControl };

// Size rules for what clients send.
inline constexpr size_t kMaxTarget = 2048;
inline constexpr size_t kMaxSegment = 512;
inline constexpr size_t kMaxQueryValue = 512;
inline constexpr size_t kMaxBody = 1 << 20;      // a JSON request body
inline constexpr size_t kMaxIconBody = 4 << 20;  // an image upload

// Splits a path on raw "/" and percent-decodes each segment once, so "%2F" may sit inside an id.
// False when a segment holds a bad escape, NUL or text that is not UTF-8, or breaks a bound.
bool SplitPath(std::string_view path, std::vector<std::string>& segments);
// Decodes "%XX" escapes (and nothing else); false on a malformed escape.
bool PercentDecode(std::string_view in, std::string& out);
bool IsUtf8(std::string_view text);
// Splits "a=1&b=2" into decoded pairs; false on a bad escape or an oversized value.
bool SplitQuery(std::string_view query, std::vector<std::pair<std::string, std::string>>& out);

struct RouteResult {
    int status = 0;     // 0: a request was built; otherwise the HTTP status to answer
    std::string error;  // short error name for the body when status != 0
    Access access = Access::kObserve;
    bool raw = false;      // the answer is bytes (an icon or a thumbnail), not JSON
    bool rawBody = false;  // the request body is bytes (an icon upload)
};

// Builds `request` from a REST call. `body` is the request member in JSON (empty for none).
// Path values override the body. Unknown routes give 404, bad JSON or values 400, a wrong method
// on a known path 405.
RouteResult BuildRequest(std::string_view method, std::string_view target, std::string_view body,
                         std::string_view contentType, kx::data::NetworkAPI_v1& request);

// `POST /v1/api`: a whole request envelope in JSON. Kinds the helper has no REST route for need
// control, as does anything that is not a plain read.
RouteResult BuildRawRequest(std::string_view body, kx::data::NetworkAPI_v1& request);

// The largest request body the route of `method` and `target` takes, whether it comes with a
// Content-Length or chunked: the image uploads take kMaxIconBody, everything else (unknown
// routes too) kMaxBody.
size_t BodyLimit(std::string_view method, std::string_view target);

// Whether the route of `target` (GET) may be streamed; used for subscriptions.
bool IsReadRoute(std::string_view target);

struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string updatePath;  // the reply's update identifier, when it has one
    int retryAfter = 0;      // seconds for a Retry-After header; 0 for none
};

// The engine's reply as the client sees it: the area's response in JSON (secrets cleared), 204
// without one, an error kind as its status. `raw` picks the bytes field of a thumbnail or icon.
Answer AnswerFromReply(const kx::data::NetworkAPI_v1_Action& reply, bool raw);

// JSON of a reply's response member only (used for stream updates).
std::string ResponseJson(const kx::data::NetworkAPI_v1_Action& reply);

// `{"error":"name"}`.
std::string ErrorBody(std::string_view name);

// Whether `value` may be written as an answer header's value as it is: no CR, LF or other
// control byte (a tab aside).
bool HeaderValueSafe(std::string_view value);

}  // namespace zelnet::api
