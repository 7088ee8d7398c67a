#pragma once

// A small HTTP/1.1 client: one request per TCP connection over the IPC library's TCP endpoints.
// The streaming controller talks to its encoder's local API with it; the response record also
// holds the remote stage service's image replies.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct zel_tcp_endpoint;

namespace zel::HTTP {

enum Method : uint32_t { kDelete = 0, kGet = 1, kPost = 3, kPut = 4 };

enum ContentType : uint32_t {
    kNone = 0,
    kOctetStream = 1,
    kCss = 2,
    kHtml = 3,
    kJpeg = 4,
    kJavascript = 5,
    kJson = 6,
    kPng = 7,
    kText = 8,
    kXml = 9,
};

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    uint32_t method = kGet;
    std::string host;
    std::string path;
    std::vector<Header> headers;
    uint32_t contentType = kNone;
    std::vector<char> body;
    bool keepAlive = true;

    Request() = default;
    Request(uint32_t method, std::string host, std::string path, uint32_t contentType,
            std::vector<char> body, bool keepAlive);

    // The request text. Throws std::invalid_argument("No supported type") for a method that is
    // not in the table, or for a content type outside it when a body is sent.
    std::vector<char> Serialize() const;
};

struct Response {
    // From the reason phrase (see StatusCodeForReason), as the stage service expects it.
    int32_t statusCode = 0;
    // The number of the status line itself ("200 Success" is 200); the constructors' code for a
    // response made here.
    int32_t statusNumber = 0;
    uint32_t contentType = kNone;
    std::vector<Header> headers;
    std::vector<char> body;
    bool complete = false;

    explicit Response(int32_t statusCode = 0);
    Response(int32_t statusCode, uint32_t contentType, std::vector<char> body);
    ~Response();
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;

    // True when the parser took every byte; malformed input stops it for good.
    bool Parse(const char* data, size_t length);
    bool IsComplete() const { return complete; }

    struct Parser;
    std::unique_ptr<Parser> parser;
};

std::unique_ptr<Response> MakeNotFoundResponse();

// 5381 for the empty text, then (h * 33) ^ c per byte from the last to the first, bytes taken
// as signed.
uint32_t HashStringTimes33Xor(const char* text);
// The status code of a reason phrase (exact, case-sensitive), 0 for any other phrase.
int32_t StatusCodeForReason(const std::string& reason);

// One exchange. Created on the heap; after Open returned true it finishes on the IPC library's
// thread, calls exactly one of its callbacks and deletes itself. When Open returns false (or
// throws) its owner deletes it.
class Connection {
public:
    using Completion = std::function<void(const Request&, const Response&)>;
    using Failure = std::function<void(const Request&)>;

    // Connect, send and receive each end the exchange (as a failure) after this long without
    // progress.
    static constexpr int kDefaultTimeoutMs = 5000;

    Connection(Request request, Completion completion, Failure failure);
    ~Connection();

    // Serialises first (throws like Request::Serialize, before anything is opened), connects and
    // sends. False when no endpoint could be opened.
    bool Open(const char* host, int32_t port);
    void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds; }

    // The receive callback handed to the IPC library.
    static uint64_t OnReceive(void* user, const char* data, uint64_t length, int unread);

private:
    void Finish();

    Request request_;
    Response response_;
    Completion completion_;
    Failure failure_;
    zel_tcp_endpoint* endpoint_ = nullptr;
    std::shared_ptr<zel_tcp_endpoint> holder_;
    int timeoutMs_ = kDefaultTimeoutMs;
    std::mutex openMutex_;  // lets a reply that arrives early wait until Open has returned
};

}  // namespace zel::HTTP
