/*
 * Runs the join sockets on one I/O thread, which owns the connection and sniffing maps; calls from
 * other threads post their work to it. A connection begins in one of two ways: a dial connects and
 * queues the preamble, while an accepted socket is watched for its first bytes and then adopted or
 * handed on. From there both take the same path: reads gather in a buffer that is cut into
 * length-prefixed frames for the callback, and sends pass through a queue written one item at a
 * time. Impl::Close ends a connection and reports `down` until Stop has been called.
 */
#include "tools/zelnet/link/LinkJoinChannel.h"
#include "tools/zelnet/link/FirstBytes.h"
#include "tools/zelnet/link/LinkFrames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

namespace zelnet::link {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Closes the descriptor unless it was handed on.
std::shared_ptr<int> Own(int fd) {
    // Shared, so copies of a posted handler hold one mark: -1 means someone else owns the
    // descriptor now. A handler destroyed without having run closes it through this deleter.
    return std::shared_ptr<int>(new int(fd), [](int* held) {
        if (*held >= 0) {
            ::close(*held);
        }
        delete held;
    });
}

}  // namespace

struct LinkJoinChannel::Impl {
    struct Connection {
        Connection(asio::io_context& io, uint64_t connectionId)
            : id(connectionId), socket(io), timer(io) {}
        uint64_t id;
        tcp::socket socket;
        asio::steady_timer timer;
        // Set for accepted sockets only; a dialer sends the preamble and expects frames straight
        // away.
        bool awaitingPreamble = false;
        // Handlers still pending hold the connection after it was closed, so each one checks this
        // before it touches the socket.
        bool closed = false;
        std::array<char, 16 * 1024> buffer{};
        std::string input;
        // The write under way points into the front string; a deque leaves that string in place
        // when more are pushed behind it.
        std::deque<std::string> output;
        // One async_write at a time: overlapping ones could mix their bytes on the socket.
        bool writing = false;
        bool closeWhenWritten = false;
    };

    Impl(Callbacks cbs, std::chrono::milliseconds idleLimit)
        : callbacks(std::move(cbs)), idle(idleLimit), work(asio::make_work_guard(io)) {
        // Started in the body, once the members its handlers use have been constructed.
        thread = std::thread([this] { io.run(); });
    }

    bool Live() const { return !stopping.load(); }

    // Starts the idle limit, or starts it over: setting a new expiry makes the wait before it end
    // with an error, which closes nothing.
    void Arm(const std::shared_ptr<Connection>& connection) {
        connection->timer.expires_after(idle);
        connection->timer.async_wait([this, connection](const boost::system::error_code& error) {
            if (!error && !connection->closed) {
                Close(connection);
            }
        });
    }

    void Read(const std::shared_ptr<Connection>& connection) {
        connection->socket.async_read_some(
            asio::buffer(connection->buffer),
            [this, connection](const boost::system::error_code& error, size_t length) {
                if (connection->closed) {
                    return;
                }
                if (error) {
                    Close(connection);
                    return;
                }
                connection->input.append(connection->buffer.data(), length);
                if (Consume(connection)) {
                    Read(connection);
                }
            });
    }

    // Takes what is complete out of `input` and leaves the rest for the next read. False means the
    // connection was closed and Read must not go on.
    bool Consume(const std::shared_ptr<Connection>& connection) {
        auto& input = connection->input;
        if (connection->awaitingPreamble) {
            if (input.size() < kPreambleBytes) {
                return true;
            }
            if (std::memcmp(input.data(), kJoinPreamble, kPreambleBytes) != 0) {
                Close(connection);
                return false;
            }
            input.erase(0, kPreambleBytes);
            connection->awaitingPreamble = false;
        }
        while (input.size() >= 4) {
            const auto* head = reinterpret_cast<const uint8_t*>(input.data());
            // Little-endian: the bytes 05 01 00 00 give 5 + 256 = 261, so the frame is complete
            // once 265 bytes are there, length included.
            const uint32_t length =
                head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
            // Checked before the body is waited for, so a peer cannot make `input` grow past one
            // frame of the largest size plus one read.
            if (length == 0 || length > kMaxFrameBytes) {
                Close(connection);
                return false;
            }
            if (input.size() - 4 < length) {
                break;
            }
            std::string frame = input.substr(4, length);
            input.erase(0, 4 + length);
            if (callbacks.frame && Live()) {
                callbacks.frame(connection->id, frame);
            }
            if (connection->closed) {
                return false;
            }
        }
        return true;
    }

    void Queue(const std::shared_ptr<Connection>& connection, std::string bytes) {
        if (connection->closed) {
            return;
        }
        connection->output.push_back(std::move(bytes));
        if (!connection->writing) {
            WriteNext(connection);
        }
    }

    // Calls itself through the completion handler until the queue is empty. Only then does a
    // requested close happen, so frames already queued get out first.
    void WriteNext(const std::shared_ptr<Connection>& connection) {
        if (connection->output.empty() || connection->closed) {
            connection->writing = false;
            if (connection->closeWhenWritten) {
                Close(connection);
            }
            return;
        }
        connection->writing = true;
        asio::async_write(connection->socket, asio::buffer(connection->output.front()),
                          [this, connection](const boost::system::error_code& error, size_t) {
                              if (connection->closed) {
                                  return;
                              }
                              if (error) {
                                  Close(connection);
                                  return;
                              }
                              // Not before the write has completed: the socket reads from this
                              // string until then.
                              connection->output.pop_front();
                              WriteNext(connection);
                          });
    }

    // Taken by value: erasing the map entry may drop another reference, and the id is still needed
    // for `down`. The `closed` flag keeps `down` to one call per connection.
    void Close(std::shared_ptr<Connection> connection) {
        if (connection->closed) {
            return;
        }
        connection->closed = true;
        connection->timer.cancel();
        boost::system::error_code ignored;
        connection->socket.close(ignored);
        connections.erase(connection->id);
        if (callbacks.down && Live()) {
            callbacks.down(connection->id);
        }
    }

    void Stop() {
        if (stopping.exchange(true)) {
            return;
        }
        // The maps belong to the I/O thread, so the sockets are closed there. With `stopping`
        // already set, Close reports no `down` for them.
        asio::post(io, [this] {
            // Moved out first, as Close erases from `connections` and would disturb a loop over
            // it.
            auto all = std::move(connections);
            connections.clear();
            for (auto& [id, connection] : all) {
                Close(connection);
            }
            for (auto& [raw, weak] : sniffing) {
                if (auto socket = weak.lock()) {
                    boost::system::error_code ignored;
                    socket->close(ignored);
                }
            }
            sniffing.clear();
        });
        // Without the guard run() returns once the handlers of the closed sockets have finished,
        // which lets the join below end.
        work.reset();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
            thread.join();
        }
    }

    Callbacks callbacks;
    std::chrono::milliseconds idle;
    asio::io_context io;
    // Keeps run() from returning while no socket has anything pending, as before the first dial.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::map<uint64_t, std::shared_ptr<Connection>> connections;  // I/O thread only
    // Weak, so that the map does not keep a socket open; the handlers waiting on it do that. Stop
    // uses the entries to close what is still being sniffed.
    std::map<tcp::socket*, std::weak_ptr<tcp::socket>> sniffing;  // I/O thread only
    std::atomic<uint64_t> nextId{1};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

LinkJoinChannel::LinkJoinChannel(Callbacks callbacks, std::chrono::milliseconds idle)
    : impl_(std::make_unique<Impl>(std::move(callbacks), idle)) {}

LinkJoinChannel::~LinkJoinChannel() {
    Stop();
}

// Returns before the connect is tried; the outcome comes as `connected` or `down` with the same
// id. The I/O thread may make that call before the caller has stored the id.
uint64_t LinkJoinChannel::Dial(const std::string& ip, uint16_t port) {
    boost::system::error_code code;
    const auto address = asio::ip::make_address(ip, code);
    if (code || port == 0 || !impl_->Live()) {
        return 0;
    }
    const uint64_t id = impl_->nextId.fetch_add(1);
    asio::post(impl_->io, [impl = impl_.get(), id, endpoint = tcp::endpoint(address, port)] {
        if (!impl->Live()) {
            return;
        }
        auto connection = std::make_shared<Impl::Connection>(impl->io, id);
        // The caller already holds this id, so it is told `down` directly, though the connection
        // never entered the map.
        if (impl->connections.size() >= kMaxConnections) {
            if (impl->callbacks.down) {
                impl->callbacks.down(id);
            }
            return;
        }
        impl->connections[id] = connection;
        impl->Arm(connection);
        connection->socket.async_connect(
            endpoint, [impl, connection](const boost::system::error_code& error) {
                if (connection->closed) {
                    return;
                }
                if (error) {
                    impl->Close(connection);
                    return;
                }
                SendAtOnce(connection->socket);
                // Queued before `connected` is called, so the preamble goes out ahead of any frame
                // sent in answer to it.
                impl->Queue(connection, std::string(kJoinPreamble, kPreambleBytes));
                if (impl->callbacks.connected && impl->Live()) {
                    impl->callbacks.connected(connection->id);
                }
                if (!connection->closed) {
                    impl->Read(connection);
                }
            });
    });
    return id;
}

void LinkJoinChannel::Sniff(int fd, std::function<void(int fd)> notJoin) {
    auto owned = Own(fd);
    if (!impl_->Live()) {
        return;
    }
    asio::post(impl_->io, [impl = impl_.get(), owned, notJoin = std::move(notJoin)]() mutable {
        // The mark is cleared before `notJoin` gets the number; otherwise the deleter would close
        // a descriptor that has a new owner.
        auto handOn = [&] {
            const int raw = *owned;
            *owned = -1;
            if (notJoin) {
                notJoin(raw);
            } else {
                ::close(raw);
            }
        };
        if (!impl->Live()) {
            return;
        }
        if (impl->sniffing.size() >= kMaxSniffing) {
            handOn();  // the API server has limits of its own
            return;
        }
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        // assign() needs the protocol the socket was opened with, and the local address tells IPv6
        // from IPv4.
        const bool v6 = getsockname(*owned, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
                        local.ss_family == AF_INET6;
        auto socket = std::make_shared<tcp::socket>(impl->io);
        boost::system::error_code code;
        socket->assign(v6 ? tcp::v6() : tcp::v4(), *owned, code);
        // `owned` still holds the descriptor here, so returning closes it. After a successful
        // assign the socket owns it instead.
        if (code) {
            return;
        }
        *owned = -1;
        impl->sniffing[socket.get()] = socket;
        // A socket that sends nothing within the idle limit is closed here and is not handed to
        // `notJoin`.
        auto timer = std::make_shared<asio::steady_timer>(impl->io, impl->idle);
        timer->async_wait([socket](const boost::system::error_code& error) {
            if (!error) {
                boost::system::error_code ignored;
                socket->close(ignored);
            }
        });
        AwaitFirstBytes(
            *socket, [impl, socket, timer, notJoin = std::move(notJoin)](
                         const boost::system::error_code& error, const char* head, ssize_t n) {
                impl->sniffing.erase(socket.get());
                timer->cancel();
                if (error || !impl->Live() || !socket->is_open()) {
                    return;
                }
                // A short first segment that agrees so far is taken for a join: the connection
                // checks the whole preamble itself before it reads a frame.
                const bool join =
                    n > 0 && std::memcmp(head, kJoinPreamble, static_cast<size_t>(n)) == 0;
                if (!join) {
                    boost::system::error_code ignored;
                    // Gives up the descriptor without closing it, so that `notJoin` can take over
                    // the open socket.
                    const int raw = socket->release(ignored);
                    if (raw < 0) {
                        return;
                    }
                    if (notJoin) {
                        notJoin(raw);
                    } else {
                        ::close(raw);
                    }
                    return;
                }
                // No id was given out yet, so a join over the limit is closed without `accepted`
                // or `down`.
                if (impl->connections.size() >= kMaxConnections) {
                    boost::system::error_code ignored;
                    socket->close(ignored);
                    return;
                }
                const uint64_t id = impl->nextId.fetch_add(1);
                boost::system::error_code unknown;
                // Asked before the socket is moved into the connection. A peer that has already
                // gone leaves the address empty.
                const auto remote = socket->remote_endpoint(unknown);
                const std::string address = unknown ? std::string() : remote.address().to_string();
                auto connection = std::make_shared<Impl::Connection>(impl->io, id);
                connection->socket = std::move(*socket);
                SendAtOnce(connection->socket);
                // The bytes seen while sniffing are still unread, so the connection meets the
                // preamble again and removes it before the first frame.
                connection->awaitingPreamble = true;
                impl->connections[id] = connection;
                impl->Arm(connection);
                if (impl->callbacks.accepted) {
                    impl->callbacks.accepted(id, address);
                }
                if (!connection->closed) {
                    impl->Read(connection);
                }
            });
    });
}

// A frame the other side's Consume would close the connection for, empty or over the limit, is
// dropped here. So is one for a connection that has ended meanwhile.
void LinkJoinChannel::Send(uint64_t connection, std::string frame) {
    if (frame.empty() || frame.size() > kMaxFrameBytes) {
        return;
    }
    asio::post(impl_->io, [impl = impl_.get(), connection, frame = std::move(frame)]() mutable {
        auto it = impl->connections.find(connection);
        if (it != impl->connections.end() && impl->Live()) {
            impl->Arm(it->second);  // a frame sent is progress: the idle limit starts again
            impl->Queue(it->second, LengthPrefixed(frame));
        }
    });
}

void LinkJoinChannel::Close(uint64_t connection) {
    asio::post(impl_->io, [impl = impl_.get(), connection] {
        auto it = impl->connections.find(connection);
        if (it != impl->connections.end()) {
            // What was queued still goes (the last answer of a join), then the socket closes.
            auto held = it->second;
            held->closeWhenWritten = true;
            // With a write under way, WriteNext sees closeWhenWritten and closes once the queue is
            // empty.
            if (!held->writing) {
                impl->Close(held);
            }
        }
    });
}

void LinkJoinChannel::Stop() {
    impl_->Stop();
}

}  // namespace zelnet::link
