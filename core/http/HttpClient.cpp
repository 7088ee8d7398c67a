/*
 * Writes an HTTP/1.1 request as text, sends it over a TCP endpoint and builds the response from
 * the bytes that come back. Open starts the exchange; OnReceive feeds each piece to http_parser,
 * whose callbacks fill the Response until it is complete; Finish then calls the matching handler
 * and deletes the Connection. A Connection must therefore live on the heap and not be touched
 * after Finish. The parser holds a raw pointer to its Response, so moving a Response has to
 * redirect it.
 */
#include "core/http/HttpClient.h"

#include <http_parser.h>

#include <cstring>
#include <stdexcept>

#include "platform/ipc/ZelIpc.h"

namespace zel::HTTP {
namespace {

const char* MethodText(uint32_t method) {
    switch (method) {
    case kDelete: return "DELETE";
    case kGet: return "GET";
    case kPost: return "POST";
    case kPut: return "PUT";
    default: return nullptr;
    }
}

const char* ContentTypeText(uint32_t type) {
    // Indexed by the content type's number, so the order must match it: 6 gives application/json,
    // while 0 and anything from 10 up give nullptr.
    static const char* const kTexts[] = {
        nullptr,         "application/octet-stream", "text/css",  "text/html", "image/jpeg",
        "text/javascript", "application/json",       "image/png", "text/plain", "text/xml"};
    return type < std::size(kTexts) ? kTexts[type] : nullptr;
}

void Append(std::vector<char>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

struct Response::Parser {
    http_parser state{};
    http_parser_settings settings{};
    bool lastWasValue = true;  // a header line starts with a field
};

namespace {

Response* Owner(http_parser* p) {
    return static_cast<Response*>(p->data);
}

// A name or value split across two reads arrives in pieces; they are joined into one header.
int OnResponseStatus(http_parser* p, const char* at, size_t length) {
    // statusCode comes from the reason phrase, statusNumber later from the number itself: 404 with
    // the phrase Missing gives statusCode 0 and statusNumber 404.
    Owner(p)->statusCode = StatusCodeForReason(std::string(at, length));
    return 0;
}

int OnHeaderField(http_parser* p, const char* at, size_t length) {
    auto* r = Owner(p);
    // A field right after a value starts a new header; a field after a field continues the name,
    // so the pieces Content- and Type become one Content-Type.
    if (r->parser->lastWasValue || r->headers.empty()) {
        r->headers.push_back(Header{std::string(at, length), std::string()});
    } else {
        r->headers.back().name.append(at, length);
    }
    r->parser->lastWasValue = false;
    return 0;
}

int OnHeaderValue(http_parser* p, const char* at, size_t length) {
    auto* r = Owner(p);
    if (r->headers.empty()) {
        r->headers.push_back(Header{});
    }
    r->headers.back().value.append(at, length);
    r->parser->lastWasValue = true;
    return 0;
}

int OnBody(http_parser* p, const char* at, size_t length) {
    auto& body = Owner(p)->body;
    body.insert(body.end(), at, at + length);
    return 0;
}

int OnMessageComplete(http_parser* p) {
    Owner(p)->statusNumber = static_cast<int32_t>(p->status_code);
    Owner(p)->complete = true;
    return 0;
}

void InitParser(Response& response) {
    response.parser = std::make_unique<Response::Parser>();
    http_parser_init(&response.parser->state, HTTP_RESPONSE);
    response.parser->state.data = &response;
    // This clears all callbacks, so it must come before they are set.
    http_parser_settings_init(&response.parser->settings);
    response.parser->settings.on_status = OnResponseStatus;
    response.parser->settings.on_header_field = OnHeaderField;
    response.parser->settings.on_header_value = OnHeaderValue;
    response.parser->settings.on_body = OnBody;
    response.parser->settings.on_message_complete = OnMessageComplete;
}

}  // namespace

Request::Request(uint32_t method, std::string host, std::string path, uint32_t contentType,
                 std::vector<char> body, bool keepAlive)
    : method(method), host(std::move(host)), path(std::move(path)), contentType(contentType),
      body(std::move(body)), keepAlive(keepAlive) {}

std::vector<char> Request::Serialize() const {
    const char* methodText = MethodText(method);
    if (methodText == nullptr) {
        throw std::invalid_argument("No supported type");
    }
    std::vector<char> out;
    Append(out, std::string(methodText) + " " + path + " HTTP/1.1\r\n");
    Append(out, "User-Agent: KXZel\r\n");
    Append(out, "Host: " + host + "\r\n");
    // A body without a content type is left out, and the length is then sent as 0.
    const bool sendBody = contentType != kNone && !body.empty();
    if (sendBody) {
        const char* typeText = ContentTypeText(contentType);
        if (typeText == nullptr) {
            throw std::invalid_argument("No supported type");
        }
        Append(out, std::string("Content-Type: ") + typeText + "\r\n");
        Append(out, "Content-Length: " + std::to_string(body.size()) + "\r\n");
    } else {
        Append(out, "Content-Length: 0\r\n");
    }
    Append(out, "Accept-Charset: utf-8\r\n");
    // OnBody stores bytes as they arrive and nothing here decompresses them, so compression is
    // declined.
    Append(out, "Accept-Encoding: identity\r\n");
    Append(out, keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
    for (const auto& h : headers) {
        Append(out, h.name + ": " + h.value + "\r\n");
    }
    Append(out, "\r\n");
    if (sendBody) {
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// Code 0 makes a response still to be parsed, which is how a Connection starts; any other code
// makes it complete at once.
Response::Response(int32_t code) : statusCode(code), statusNumber(code), complete(code != 0) {
    InitParser(*this);
}

Response::Response(int32_t code, uint32_t type, std::vector<char> bytes)
    : statusCode(code), statusNumber(code), contentType(type), body(std::move(bytes)),
      complete(code != 0) {
    InitParser(*this);
}

Response::~Response() = default;

Response::Response(Response&& other) noexcept
    : statusCode(other.statusCode), statusNumber(other.statusNumber),
      contentType(other.contentType),
      headers(std::move(other.headers)), body(std::move(other.body)), complete(other.complete),
      parser(std::move(other.parser)) {
    // The parser still points at the moved-from Response, and its callbacks would write there.
    // That object has no parser left, so its Parse returns false.
    if (parser) {
        parser->state.data = this;
    }
}

Response& Response::operator=(Response&& other) noexcept {
    statusCode = other.statusCode;
    statusNumber = other.statusNumber;
    contentType = other.contentType;
    headers = std::move(other.headers);
    body = std::move(other.body);
    complete = other.complete;
    parser = std::move(other.parser);
    if (parser) {
        parser->state.data = this;
    }
    return *this;
}

// The parser keeps its state between calls, so a message may be fed in pieces split anywhere.
// False means a parse error, or that the parser stopped before the end of the data.
bool Response::Parse(const char* data, size_t length) {
    if (!parser) {
        return false;
    }
    const size_t used = http_parser_execute(&parser->state, &parser->settings, data, length);
    return used == length && HTTP_PARSER_ERRNO(&parser->state) == HPE_OK;
}

std::unique_ptr<Response> MakeNotFoundResponse() {
    return std::make_unique<Response>(404);
}

// Recursion reaches the end first, so the last character is mixed in first. For "A": 5381 * 33 =
// 177573, xor 65 = 177636. The signed char cast gives bytes above 127 the same result whether
// plain char is signed or not.
uint32_t HashStringTimes33Xor(const char* text) {
    if (text == nullptr || *text == '\0') {
        return 5381;
    }
    const uint32_t rest = HashStringTimes33Xor(text + 1);
    return (rest * 33u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*text)));
}

int32_t StatusCodeForReason(const std::string& reason) {
    struct Entry {
        const char* phrase;
        int32_t code;
    };
    static const Entry kTable[] = {
        {"OK", 200},          {"Created", 201},          {"Accepted", 202},
        {"No Content", 204},  {"Moved Permanently", 301}, {"Not Modified", 304},
        {"Bad Request", 400}, {"Unauthorized", 401},      {"Forbidden", 403},
        {"Not Found", 404},   {"Conflict", 409},          {"Internal Server Error", 500},
        {"Not Implemented", 501}, {"Service Unavailable", 503},
    };
    const uint32_t hash = HashStringTimes33Xor(reason.c_str());
    for (const auto& e : kTable) {
        // The full comparison decides, so phrases with equal hashes cannot be confused. It is
        // case-sensitive: "not found" ends up as 0.
        if (HashStringTimes33Xor(e.phrase) == hash && reason == e.phrase) {
            return e.code;
        }
    }
    return 0;
}

Connection::Connection(Request request, Completion completion, Failure failure)
    : request_(std::move(request)), response_(0), completion_(std::move(completion)),
      failure_(std::move(failure)) {}

Connection::~Connection() = default;

// When this returns false or Serialize throws, no handler is called and the object is not deleted,
// so it is still the caller's; after true it deletes itself in Finish.
bool Connection::Open(const char* host, int32_t port) {
    // The request is written before anything is opened, so a request that cannot be written
    // leaves no endpoint behind.
    const std::vector<char> text = request_.Serialize();
    // Data may arrive on another thread before endpoint_ and holder_ are set. Holding the lock
    // until the request is written makes OnReceive wait; otherwise Finish could delete this object
    // while Open still uses it.
    std::lock_guard lock(openMutex_);
    zel_tcp_endpoint* endpoint = tcp_connect_endpoint(host, port, &Connection::OnReceive, this);
    holder_.reset();
    if (endpoint == nullptr) {
        endpoint_ = nullptr;
        return false;
    }
    endpoint_ = endpoint;
    holder_ = std::shared_ptr<zel_tcp_endpoint>(endpoint, [](zel_tcp_endpoint* e) {
        tcp_close_endpoint(e);
    });
    tcp_set_endpoint_timeout(endpoint, timeoutMs_);
    tcp_write_data(endpoint, text.data(), static_cast<int>(text.size()), 0);
    return true;
}

uint64_t Connection::OnReceive(void* user, const char* data, uint64_t length, int) {
    auto* self = static_cast<Connection*>(user);
    { std::lock_guard wait(self->openMutex_); }
    // A call with length 0 goes straight to Finish, where a response that is still incomplete
    // leads to the failure handler.
    if (length > 0) {
        self->response_.Parse(data, static_cast<size_t>(length));
        if (!self->response_.IsComplete()) {
            return length;
        }
    }
    self->Finish();
    // self is deleted by now, so only the local length may be used.
    return length;
}

// Handlers get references to members that die with this object, so they must copy or move out what
// they want to keep.
void Connection::Finish() {
    if (response_.IsComplete()) {
        if (completion_) {
            completion_(request_, response_);
        }
    } else if (failure_) {
        failure_(request_);
    }
    // Closing from inside the endpoint's own callback: no callback follows.
    holder_.reset();
    delete this;
}

}  // namespace zel::HTTP
