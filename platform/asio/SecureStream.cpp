/*
 * Runs TLS over TCP and carries HTTP requests or WebSocket messages on it, for either side. A
 * client goes through Resolve, Connect, SetPeerName, HandshakeTls, ClearTimeout and
 * UpgradeAsClient; a server gets its stream from the listener, then calls HandshakeTls and
 * ReadRequest and answers with WriteResponse or AcceptUpgrade. After an upgrade both sides use
 * ReadMessage and WriteMessage. The asynchronous steps work on objects held in Impl, so the stream
 * has to outlive its pending handlers.
 */
#include "platform/asio/SecureStream.h"

#include <openssl/ssl.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <optional>

#include "platform/asio/IoLoop.h"
#include "platform/asio/TlsContext.h"

namespace zel::netio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string HttpRequest::Header(std::string_view name) const {
    // Names match without regard to case and the first match wins; a missing header and an empty
    // one both give an empty string.
    for (const auto& [key, value] : headers) {
        if (beast::iequals(key, beast::string_view(name.data(), name.size()))) {
            return value;
        }
    }
    return {};
}

struct SecureStream::Impl {
    Impl(asio::io_context& io, TlsContext& tls)
        : side(tls.GetSide()), ws(io, tls.Context()), resolver(io) {}
    // For an accepted socket. The resolver takes its executor from ws, which works because ws is
    // declared, and so built, first.
    Impl(tcp::socket socket, TlsContext& tls)
        : side(tls.GetSide()), ws(std::move(socket), tls.Context()), resolver(ws.get_executor()) {}

    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(ws); }

    TlsContext::Side side;
    // Without the compression extension's code: neither side ever offered or accepted it, and
    // leaving it out of every operation saves a quarter of this file's compile.
    websocket::stream<beast::ssl_stream<beast::tcp_stream>, false> ws;
    tcp::resolver resolver;
    tcp::resolver::results_type resolved;
    websocket::response_type upgradeReply;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    HttpRequest requestCopy;
    std::string writing;  // the message or answer being written
    http::response<http::string_body> response;
};

SecureStream::SecureStream(IoLoop& loop, TlsContext& tls)
    : impl_(std::make_unique<Impl>(loop.Context(), tls)) {}

SecureStream::SecureStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SecureStream::~SecureStream() = default;

void SecureStream::Resolve(const std::string& host, const std::string& port, Done done) {
    impl_->resolver.async_resolve(
        host, port,
        [impl = impl_.get(), done = std::move(done)](const beast::error_code& ec,
                                                     tcp::resolver::results_type results) {
            if (!ec) {
                impl->resolved = std::move(results);
            }
            done(ec);
        });
}

void SecureStream::Connect(std::chrono::milliseconds timeout, Done done) {
    // The deadline belongs to the TCP stream and isn't lifted when the connect ends, so it also
    // bounds the TLS handshake until ClearTimeout or a new deadline.
    impl_->Lowest().expires_after(timeout);
    impl_->Lowest().async_connect(
        impl_->resolved,
        [done = std::move(done)](const beast::error_code& ec, const tcp::endpoint&) { done(ec); });
}

bool SecureStream::SetPeerName(const std::string& host) {
    auto& tls = impl_->ws.next_layer();
    // Needed before HandshakeTls: the name goes out in the client's first message so the server
    // can pick a certificate, and the callback compares that certificate with host during the
    // handshake.
    if (!SSL_set_tlsext_host_name(tls.native_handle(), host.c_str())) {
        return false;
    }
    tls.set_verify_callback(asio::ssl::host_name_verification(host));
    return true;
}

void SecureStream::HandshakeTls(Done done) {
    impl_->ws.next_layer().async_handshake(
        impl_->side == TlsContext::Side::kClient ? asio::ssl::stream_base::client
                                                 : asio::ssl::stream_base::server,
        [done = std::move(done)](const beast::error_code& ec) { done(ec); });
}

void SecureStream::ClearTimeout() {
    // The WebSocket layer has timeouts of its own, and the deadline left from Connect would
    // otherwise cut off a healthy connection.
    impl_->Lowest().expires_never();
}

void SecureStream::UpgradeAsClient(const Upgrade& upgrade, Done done) {
    auto& ws = impl_->ws;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = upgrade.timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.read_message_max(upgrade.maxMessageBytes);
    ws.set_option(websocket::stream_base::decorator(
        [origin = upgrade.origin](websocket::request_type& request) {
            request.set(http::field::origin, origin);
        }));
    impl_->upgradeReply = {};
    ws.async_handshake(impl_->upgradeReply, upgrade.host, upgrade.path,
                       [impl = impl_.get(), done = std::move(done)](const beast::error_code& ec) {
                           if (!ec) {
                               impl->ws.text(true);
                           }
                           done(ec);
                       });
}

// Meaningful once the handshake handler has run, also when the server refused: a 403 reply fails
// the upgrade but its status is kept.
int SecureStream::UpgradeStatus() const {
    return int(impl_->upgradeReply.result_int());
}

std::string SecureStream::UpgradeReason() const {
    return std::string(impl_->upgradeReply.reason());
}

void SecureStream::ReadRequest(Done done) {
    impl_->request = {};
    http::async_read(
        impl_->ws.next_layer(), impl_->buffer, impl_->request,
        [impl = impl_.get(), done = std::move(done)](const beast::error_code& ec, size_t) {
            // The copy gives callers plain strings, while the original stays in place because
            // AcceptUpgrade answers from it. A failed read leaves the former copy.
            if (!ec) {
                const auto& request = impl->request;
                HttpRequest& copy = impl->requestCopy;
                copy.method = std::string(request.method_string());
                copy.target = std::string(request.target());
                copy.headers.clear();
                for (const auto& field : request) {
                    copy.headers.emplace_back(std::string(field.name_string()),
                                              std::string(field.value()));
                }
                copy.body = request.body();
                copy.webSocketUpgrade = websocket::is_upgrade(request);
            }
            done(ec);
        });
}

const HttpRequest& SecureStream::Request() const {
    return impl_->requestCopy;
}

void SecureStream::WriteResponse(int status, const std::string& contentType, std::string body,
                                 Done done) {
    // The response lives in Impl since async_write only refers to it until the write has finished.
    auto& response = impl_->response;
    response = {};
    response.version(11);
    response.result(unsigned(status));
    response.keep_alive(false);
    if (!contentType.empty()) {
        response.set(http::field::content_type, contentType);
    }
    response.body() = std::move(body);
    // Derives Content-Length from the body, so it has to come after the body is set; a 5-byte body
    // gives 5.
    response.prepare_payload();
    http::async_write(impl_->ws.next_layer(), response,
                      [done = std::move(done)](const beast::error_code& ec, size_t) { done(ec); });
}

// Blocks the calling thread while it waits for the peer's part of the TLS closing, unlike the
// asynchronous steps around it.
void SecureStream::ShutdownTls() {
    beast::error_code ignored;
    impl_->ws.next_layer().shutdown(ignored);
}

void SecureStream::AcceptUpgrade(size_t maxMessageBytes, Done done) {
    // Messages start on a buffer of their own, as on a client's stream.
    impl_->buffer.consume(impl_->buffer.size());
    impl_->ws.read_message_max(maxMessageBytes);
    // Needs a successful ReadRequest, whose stored request is the handshake being answered here.
    impl_->ws.async_accept(impl_->request,
                           [done = std::move(done)](const beast::error_code& ec) { done(ec); });
}

void SecureStream::ReadMessage(MessageDone done) {
    impl_->ws.async_read(impl_->buffer, [impl = impl_.get(), done = std::move(done)](
                                            const beast::error_code& ec, size_t) {
        if (ec) {
            return done(ec, {}, false);
        }
        std::string message = beast::buffers_to_string(impl->buffer.data());
        // Without this the next message would be appended to this one in the buffer.
        impl->buffer.consume(impl->buffer.size());
        done(ec, std::move(message), impl->ws.got_text());
    });
}

void SecureStream::WriteMessage(std::string message, Done done) {
    // asio::buffer only points at the text, so it is kept here until the write ends; a second
    // write before then would replace bytes still being sent.
    impl_->writing = std::move(message);
    impl_->ws.async_write(
        asio::buffer(impl_->writing),
        [done = std::move(done)](const beast::error_code& ec, size_t) { done(ec); });
}

// Drops the TCP connection without a WebSocket or TLS farewell; operations still pending finish
// with an error.
void SecureStream::Close() {
    beast::error_code ignored;
    impl_->resolver.cancel();
    impl_->Lowest().socket().close(ignored);
}

struct SecureListener::Impl {
    Impl(asio::io_context& io, TlsContext& tls) : tls(tls), acceptor(io) {}

    void AcceptNext() {
        acceptor.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
            // Destroying the acceptor also arrives here as an error, and returning at once keeps
            // the handler off members that are gone.
            if (ec) {
                return;
            }
            // The new stream has only its TCP connection; the receiver still has to call
            // HandshakeTls.
            accepted(std::unique_ptr<SecureStream>(
                new SecureStream(std::make_unique<SecureStream::Impl>(std::move(socket), tls))));
            AcceptNext();
        });
    }

    TlsContext& tls;
    tcp::acceptor acceptor;
    std::function<void(std::unique_ptr<SecureStream>)> accepted;
};

SecureListener::SecureListener(IoLoop& loop, TlsContext& tls)
    : impl_(std::make_unique<Impl>(loop.Context(), tls)) {}

SecureListener::~SecureListener() = default;

std::error_code SecureListener::Listen(const std::string& address, uint16_t port) {
    beast::error_code ec;
    // The address must be a numeric IP address, as no name lookup is done. Port 0 lets the system
    // choose one, which Port then reports.
    const tcp::endpoint endpoint(asio::ip::make_address(address, ec), port);
    if (ec) {
        return ec;
    }
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    return ec;
}

uint16_t SecureListener::Port() const {
    beast::error_code ignored;
    return impl_->acceptor.local_endpoint(ignored).port();
}

void SecureListener::AcceptEach(std::function<void(std::unique_ptr<SecureStream>)> accepted) {
    // Stored before the first accept because the accept handler calls it.
    impl_->accepted = std::move(accepted);
    impl_->AcceptNext();
}

}  // namespace zel::netio
