#pragma once

// A TLS connection over TCP that speaks HTTP/1.1 and may become a websocket, as a client or as a
// server. The stream templates behind it are instantiated once, in SecureStream.cpp, with
// completion handlers erased to std::function: each user of Beast's TLS websocket would
// otherwise compile its own copy of every operation for every handler it passes.
//
// Operations run on the loop the stream was made on; each takes its completion handler, which
// runs on that loop, and the caller keeps the stream alive until the handler has run (holding
// it in the handler is the usual way). One read and one write may be pending at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zel::netio {

class IoLoop;
class TlsContext;

struct HttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
    bool webSocketUpgrade = false;

    // The first header of that name (any case); empty when there is none.
    std::string Header(std::string_view name) const;
};

class SecureStream {
public:
    using Done = std::function<void(const std::error_code& ec)>;
    using MessageDone =
        std::function<void(const std::error_code& ec, std::string message, bool text)>;

    // A client's stream; the listener makes the servers'.
    SecureStream(IoLoop& loop, TlsContext& tls);
    ~SecureStream();
    SecureStream(const SecureStream&) = delete;
    SecureStream& operator=(const SecureStream&) = delete;

    // Client: resolves the peer's address, then connects to what was found; the connection and
    // the TLS handshake must be done within `timeout` unless ClearTimeout is called.
    void Resolve(const std::string& host, const std::string& port, Done done);
    void Connect(std::chrono::milliseconds timeout, Done done);
    // Client: the name sent to the server and checked against its certificate; false when the
    // TLS library refuses it.
    bool SetPeerName(const std::string& host);
    // Either side, as the TLS context's side.
    void HandshakeTls(Done done);
    void ClearTimeout();

    struct Upgrade {
        std::string host;  // the Host header
        std::string path;
        std::string origin;
        std::chrono::milliseconds timeout{10000};
        size_t maxMessageBytes = 16u << 20;
    };
    // Client: the websocket upgrade; afterwards messages go out as text. When it fails, the
    // server's reply (if one came) is in UpgradeStatus and UpgradeReason.
    void UpgradeAsClient(const Upgrade& upgrade, Done done);
    int UpgradeStatus() const;
    std::string UpgradeReason() const;

    // Server: one request, whole (headers up to 8 KiB, a body up to 1 MiB).
    void ReadRequest(Done done);
    const HttpRequest& Request() const;
    // Server: an HTTP/1.1 answer that closes the connection; no Content-Type when empty.
    void WriteResponse(int status, const std::string& contentType, std::string body, Done done);
    // Server: ends TLS, waiting for the peer; errors are ignored.
    void ShutdownTls();
    // Server: accepts the websocket upgrade the last request asked for.
    void AcceptUpgrade(size_t maxMessageBytes, Done done);

    // Websocket, either side: one whole message in, one text message out.
    void ReadMessage(MessageDone done);
    void WriteMessage(std::string message, Done done);

    // Closes the connection without any closing handshake and cancels a pending resolve; what
    // is pending completes with an error.
    void Close();

    struct Impl;

private:
    friend class SecureListener;
    explicit SecureStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Accepts TLS connections on a loop for a server's side.
class SecureListener {
public:
    SecureListener(IoLoop& loop, TlsContext& tls);
    ~SecureListener();
    SecureListener(const SecureListener&) = delete;
    SecureListener& operator=(const SecureListener&) = delete;

    std::error_code Listen(const std::string& address, uint16_t port);
    uint16_t Port() const;
    // Hands over each connection accepted, before its TLS handshake, until accepting fails.
    void AcceptEach(std::function<void(std::unique_ptr<SecureStream>)> accepted);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zel::netio
