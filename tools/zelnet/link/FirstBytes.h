#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <utility>

#include "tools/zelnet/link/LinkFrames.h"

namespace zelnet::link {

// For every link and join socket, dialed or accepted. Frames are small and each goes out in a
// write of its own: with Nagle's algorithm a frame written while the previous one is still
// unacknowledged waits for the peer's delayed acknowledgement (tens of milliseconds), which a
// two-frame action such as a timer's reset and start paid on every member of the group.
inline void SendAtOnce(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

// Waits until an accepted socket's first bytes can be read, then calls
// `handler(error, head, n)` with up to kPreambleBytes of them peeked (left in the socket): n > 0
// bytes, 0 at end of stream, -1 when reading failed; `error` set (head null) when the wait
// failed or the socket was closed meanwhile. A wake-up with nothing to read (the reactor may
// report one, and did on a loaded machine) waits again rather than taking the socket for one
// that sent nothing of the kind expected. `handler` keeps the socket alive.
template <typename Handler>
void AwaitFirstBytes(boost::asio::ip::tcp::socket& socket, Handler handler) {
    socket.async_wait(
        boost::asio::ip::tcp::socket::wait_read,
        [&socket, handler = std::move(handler)](const boost::system::error_code& error) mutable {
            if (error || !socket.is_open()) {
                handler(error ? error
                              : boost::asio::error::make_error_code(
                                    boost::asio::error::operation_aborted),
                        nullptr, -1);
                return;
            }
            char head[kPreambleBytes] = {};
            const ssize_t n =
                ::recv(socket.native_handle(), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                AwaitFirstBytes(socket, std::move(handler));
                return;
            }
            handler(error, head, n);
        });
}

}  // namespace zelnet::link
