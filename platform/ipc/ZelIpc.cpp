/*
 * Implements a process-wide message hub behind a C interface: data written to an endpoint goes to
 * the connection that registered it. A local owner gets a callback on its strand for that
 * endpoint, while an owner behind a Link gets a frame, which the client half of this code turns
 * into a callback on its own side. Hub::mutex guards the routing tables, and Conn::mutex may be
 * taken inside it but not the other way round. Teardown closes the InFlight counters first, then
 * unhooks routes and links, drops queued tasks and finally waits for running callbacks.
 */
#include "platform/ipc/ZelIpc.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/HexDigit.h"
#include "platform/ipc/IpcLink.h"
#include "platform/ipc/IpcRuntime.h"
#include "platform/ipc/LinkListener.h"

using namespace zel::ipc;

namespace {

// Bounds the memory that announcements can take up; Announce ignores a new peer beyond it.
constexpr size_t kMaxPeersPerEndpoint = 4096;

// Constant time: how much of a guess was right must not show in how long the answer takes.
bool SameToken(const std::string& expected, const std::string& given) {
    if (expected.size() != given.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Differing bits are gathered without leaving the loop, so it runs over the full length
        // wherever the first mismatch is.
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

// The token's bytes, or empty when `hex` is not exactly a token's 64 hex digits.
std::string FromHex(std::string_view hex) {
    const auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    if (hex.size() != 2 * kLinkTokenLength) {
        return {};
    }
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return {};
        }
        // Two digits make one byte: "a7" gives 10 * 16 + 7 = 167.
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

struct Hub;

// kLocal calls the hub directly in this process. kHubLink is the hub's end of a link and
// kClientLink the helper's end, which has no Hub and keeps its callbacks in clientRoutes.
enum class ConnKind { kLocal, kHubLink, kClientLink };

// The callbacks of one endpoint on the helper's side. Data and registration callbacks are set by
// separate calls, so either may still be null when a frame comes in.
struct ClientRoute {
    zel_ipc_data_callback cb = nullptr;
    void* user = nullptr;
    zel_ipc_registration_callback regCb = nullptr;
};

// One party of the hub, shared by its handle, its routes or the hub's link list, and the tasks
// queued for it. Queued tasks hold a strong reference, so the object outlives a callback even when
// the handle is deleted meanwhile.
struct Conn : std::enable_shared_from_this<Conn> {
    ConnKind kind = ConnKind::kLocal;
    void* context = nullptr;
    int clientId = 0;
    zel_ipc_connection_callback notice = nullptr;
    std::shared_ptr<Runtime> runtime;
    std::weak_ptr<Hub> hub;
    std::shared_ptr<Link> link;
    // A link accepted on the hub's socket: the token its HELLO must carry.
    std::string token;
    // Doubles as the connection's state: once it is closed, the C calls that register, write or
    // announce return -1 and queued callbacks are skipped.
    InFlight flight;

    std::mutex mutex;
    // One strand for each endpoint keeps that endpoint's callbacks in order while a slow one does
    // not hold up other endpoints.
    std::map<int, std::shared_ptr<Strand>> strands;
    std::shared_ptr<Strand> noticeStrand;
    std::map<int, ClientRoute> clientRoutes;                         // kClientLink
    // Registration callbacks set before the endpoint was registered; Hub::Register moves them into
    // the route.
    std::map<int, zel_ipc_registration_callback> earlyRegCallbacks;  // kLocal

    std::shared_ptr<Strand> StrandFor(int endpoint) {
        std::lock_guard lock(mutex);
        // operator[] inserts an empty entry on first use, which the next lines fill. Later calls
        // must get the same strand, or order within the endpoint would be lost.
        auto& strand = strands[endpoint];
        if (!strand) {
            strand = runtime->MakeStrand();
        }
        return strand;
    }

    void ClearStrands() {
        // The strands are copied out so that Clear runs with the mutex free.
        std::vector<std::shared_ptr<Strand>> all;
        {
            std::lock_guard lock(mutex);
            for (auto& [ep, s] : strands) {
                all.push_back(s);
            }
            if (noticeStrand) {
                all.push_back(noticeStrand);
            }
        }
        for (auto& s : all) {
            s->Clear();
        }
    }

    // Runs `call` on the endpoint's strand unless the connection is gone by then.
    template <typename F>
    void PostCallback(int endpoint, F call) {
        // The strong reference keeps the Conn valid until the task has run or been dropped, since
        // the handle may be gone by then.
        auto self = shared_from_this();
        StrandFor(endpoint)->Post([self, call = std::move(call)] {
            // Enter and Leave must pair up: CloseAndWait relies on the count to know when the last
            // callback has ended.
            if (!self->flight.Enter()) {
                return;
            }
            try {
                call(*self);
            } catch (...) {
                // A callback that throws must not take a delivery thread with it.
            }
            self->flight.Leave();
        });
    }

    // Queues a notice that an endpoint went up or down. They share one strand, so they arrive in
    // the order posted even across endpoints; endpoint -1 with up 0 reports that the link itself
    // has closed.
    void PostNotice(int endpoint, int up) {
        if (notice == nullptr) {
            return;
        }
        std::shared_ptr<Strand> strand;
        {
            std::lock_guard lock(mutex);
            if (!noticeStrand) {
                noticeStrand = runtime->MakeStrand();
            }
            strand = noticeStrand;
        }
        auto self = shared_from_this();
        strand->Post([self, endpoint, up] {
            if (!self->flight.Enter()) {
                return;
            }
            self->notice(self->context, endpoint, up);
            self->flight.Leave();
        });
    }
};

// Who receives an endpoint's traffic. The owner is a strong reference, so a connection stays alive
// until its route is removed. For a kHubLink owner the callbacks stay null, because traffic leaves
// as frames.
struct Route {
    std::shared_ptr<Conn> owner;
    zel_ipc_data_callback cb = nullptr;
    void* user = nullptr;
    zel_ipc_registration_callback regCb = nullptr;
};

// The routing state behind the hub handle. Local connections are held weakly because their handles
// own them; links are held strongly because nothing else owns the hub's end of one.
struct Hub : std::enable_shared_from_this<Hub> {
    std::shared_ptr<Runtime> runtime;
    void* user = nullptr;
    zel_ipc_status_callback status = nullptr;
    zel_ipc_log_function info = nullptr;
    zel_ipc_log_function warning = nullptr;
    zel_ipc_log_function error = nullptr;

    std::mutex mutex;
    bool stopped = false;
    std::map<int, Route> routes;
    // Peers are remembered even while nobody has registered the endpoint, so that a later
    // registrant can be told of them. The Conn pointer is compared but not dereferenced;
    // RemoveConn erases a connection's entries.
    std::map<int, std::map<uint64_t, const Conn*>> peers;  // endpoint -> open peer -> announcer
    std::vector<std::weak_ptr<Conn>> conns;
    std::vector<std::shared_ptr<Conn>> links;
    std::shared_ptr<Strand> statusStrand;
    InFlight statusFlight;
    std::unique_ptr<LinkListener> listener;  // under `mutex`; taken out to be closed

    std::atomic<uint64_t> dropped{0}, delivered{0}, linksOpened{0}, linksClosed{0}, badFrames{0};

    void Log(zel_ipc_log_function sink, const std::string& text) {
        if (sink != nullptr) {
            // The text goes in as an argument, not as the format, so a percent sign in it is
            // printed as it stands.
            sink("%s", text.c_str());
        }
    }

    void PostStatus(int code, int value) {
        if (status == nullptr) {
            return;
        }
        auto self = shared_from_this();
        statusStrand->Post([self, code, value] {
            if (!self->statusFlight.Enter()) {
                return;
            }
            // The callback receives a pointer to this local copy, which is valid only until it
            // returns.
            int v = value;
            self->status(self->user, code, &v);
            self->statusFlight.Leave();
        });
    }

    // Under `mutex`.
    void NotifyLinksLocked(int endpoint, bool up) {
        for (auto& l : links) {
            if (l->link) {
                l->link->SendControl(Frame{
                    .type = FrameType::kEndpoint, .endpoint = endpoint, .flag = up, .payload = {}});
            }
        }
    }

    // Under `mutex`: tells the registrant of `endpoint` about one peer.
    void NotifyPeerLocked(const Route& route, int endpoint, uint64_t peer, bool registered) {
        if (route.owner->kind == ConnKind::kHubLink) {
            route.owner->link->SendControl(Frame{.type = FrameType::kPeer,
                                                 .endpoint = endpoint,
                                                 .peer = peer,
                                                 .flag = registered,
                                                 .payload = {}});
            return;
        }
        // Nothing is lost without a callback: the peer stays in the table, and
        // SetRegistrationCallback replays it once one is set.
        if (route.regCb == nullptr) {
            return;
        }
        // The callback and its user pointer are copied, because the route may be replaced or
        // erased before the strand gets to this task.
        route.owner->PostCallback(endpoint,
                                  [cb = route.regCb, user = route.user, peer, registered](Conn& c) {
                                      cb(c.context, registered ? 1 : 0, peer, user);
                                  });
    }

    // Tells a new registrant about peers that were announced before it came. If peers 9 and 7 are
    // already open on endpoint 5, its registrant hears of 7 and then 9, in map order.
    void ReplayPeersLocked(const Route& route, int endpoint) {
        auto it = peers.find(endpoint);
        if (it == peers.end()) {
            return;
        }
        for (auto& [peer, from] : it->second) {
            NotifyPeerLocked(route, endpoint, peer, true);
        }
    }

    // Makes `conn` the owner of the endpoint. A later registrant takes an endpoint over from an
    // earlier one, whose own Unregister then does nothing because it is no longer the owner.
    void Register(const std::shared_ptr<Conn>& conn, int endpoint, zel_ipc_data_callback cb,
                  void* user) {
        {
            std::lock_guard lock(mutex);
            if (stopped) {
                return;
            }
            Route route{conn, cb, user, nullptr};
            // Registering again from the same connection replaces the data callback but keeps the
            // registration callback set before.
            auto old = routes.find(endpoint);
            if (old != routes.end() && old->second.owner == conn) {
                route.regCb = old->second.regCb;
            }
            {
                // The parked callback overrides a kept one and is erased, so it is used for one
                // registration. The connection's mutex is taken inside the hub's, the order that
                // holds throughout.
                std::lock_guard connLock(conn->mutex);
                auto early = conn->earlyRegCallbacks.find(endpoint);
                if (early != conn->earlyRegCallbacks.end()) {
                    route.regCb = early->second;
                    conn->earlyRegCallbacks.erase(early);
                }
            }
            routes[endpoint] = route;
            NotifyLinksLocked(endpoint, true);
            ReplayPeersLocked(route, endpoint);
        }
        // The log sink is the caller's code, so it runs after the mutex is released and may call
        // back into the hub.
        Log(info, "IPC endpoint " + std::to_string(endpoint) + " registered by client " +
                      std::to_string(conn->clientId));
        PostStatus(ZEL_IPC_STATUS_ENDPOINT_REGISTERED, endpoint);
    }

    void Unregister(const Conn* conn, int endpoint) {
        {
            std::lock_guard lock(mutex);
            auto it = routes.find(endpoint);
            // Ownership is checked so that a connection cannot remove a route that another has
            // taken over.
            if (it == routes.end() || it->second.owner.get() != conn) {
                return;
            }
            routes.erase(it);
            NotifyLinksLocked(endpoint, false);
        }
        PostStatus(ZEL_IPC_STATUS_ENDPOINT_LOST, endpoint);
    }

    // Sets the callback on the connection's own route, or parks it until the connection registers
    // the endpoint. On an existing route the open peers are replayed at once, so replacing a
    // callback reports them again to the new one.
    void SetRegistrationCallback(const std::shared_ptr<Conn>& conn, int endpoint,
                                 zel_ipc_registration_callback cb) {
        std::lock_guard lock(mutex);
        auto it = routes.find(endpoint);
        if (it == routes.end() || it->second.owner != conn) {
            std::lock_guard connLock(conn->mutex);
            conn->earlyRegCallbacks[endpoint] = cb;
            return;
        }
        it->second.regCb = cb;
        ReplayPeersLocked(it->second, endpoint);
    }

    // Hands one message to the endpoint's owner. The bytes are shared with the queued task, which
    // keeps them alive until the callback returns without another copy. A message without a
    // receiver raises `dropped`, and the caller is not told.
    void Deliver(int endpoint, uint64_t peer, std::shared_ptr<std::string> bytes) {
        std::lock_guard lock(mutex);
        auto it = routes.find(endpoint);
        if (stopped || it == routes.end()) {
            ++dropped;
            return;
        }
        const Route& route = it->second;
        if (route.owner->kind == ConnKind::kHubLink) {
            if (!route.owner->link->SendData(endpoint, peer, bytes->data(), bytes->size())) {
                ++dropped;
            }
            return;
        }
        if (route.cb == nullptr) {
            ++dropped;
            return;
        }
        // Counts messages queued for a local callback, before it runs; those forwarded over a link
        // are not included.
        ++delivered;
        route.owner->PostCallback(
            endpoint, [cb = route.cb, user = route.user, endpoint, peer, bytes](Conn& c) {
                cb(c.context, endpoint, peer, bytes->data(), bytes->size(), user);
            });
    }

    // Records a peer as open or gone and tells the endpoint's owner, if there is one. Announcing
    // an open peer again makes the new announcer responsible for it and repeats the notice; taking
    // back an unknown peer does nothing.
    void Announce(const Conn* from, int endpoint, uint64_t peer, bool registered) {
        std::lock_guard lock(mutex);
        if (stopped) {
            return;
        }
        auto& open = peers[endpoint];
        if (registered) {
            // At 4096 open peers a new one is ignored, while one already in the table may still be
            // announced again.
            if (open.size() >= kMaxPeersPerEndpoint && !open.contains(peer)) {
                return;
            }
            open[peer] = from;
        } else if (open.erase(peer) == 0) {
            return;
        }
        auto it = routes.find(endpoint);
        if (it != routes.end()) {
            NotifyPeerLocked(it->second, endpoint, peer, registered);
        }
    }

    // Drops what `conn` still owns: its registrations and the peers it announced.
    void RemoveConn(const Conn* conn) {
        std::vector<int> lost;
        {
            std::lock_guard lock(mutex);
            // Routes go before peers, so the departing connection is not notified about peers on
            // endpoints it owned itself.
            for (auto it = routes.begin(); it != routes.end();) {
                if (it->second.owner.get() == conn) {
                    lost.push_back(it->first);
                    NotifyLinksLocked(it->first, false);
                    it = routes.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto& [endpoint, open] : peers) {
                auto route = routes.find(endpoint);
                for (auto p = open.begin(); p != open.end();) {
                    if (p->second == conn) {
                        // Peers that the connection announced are reported as gone, since it can
                        // no longer do that itself.
                        if (route != routes.end()) {
                            NotifyPeerLocked(route->second, endpoint, p->first, false);
                        }
                        p = open.erase(p);
                    } else {
                        ++p;
                    }
                }
            }
            // Also sweeps out entries whose connection has already been destroyed.
            std::erase_if(conns, [&](const auto& w) {
                auto c = w.lock();
                return !c || c.get() == conn;
            });
            std::erase_if(links, [&](const auto& l) { return l.get() == conn; });
        }
        for (int endpoint : lost) {
            PostStatus(ZEL_IPC_STATUS_ENDPOINT_LOST, endpoint);
        }
    }

    // Applies one frame from a helper's link. False marks a frame after which the link must not go
    // on; a `break` in the switch leads to the shared violation path at the end.
    bool OnLinkFrame(const std::shared_ptr<Conn>& conn, Frame& frame) {
        switch (frame.type) {
            case FrameType::kHello: {
                // The token is compared only when the link has one: a link accepted on the
                // listening socket does, the one made by zel_ipc_hub_create_child_link does not.
                if (frame.version != kLinkVersion ||
                    (!conn->token.empty() && !SameToken(conn->token, frame.payload))) {
                    ++badFrames;
                    Log(warning, "IPC link refused: wrong version or token");
                    return false;
                }
                conn->clientId = frame.clientId;
                ++linksOpened;
                // The new link learns which endpoints are up. Holding the mutex keeps a
                // registration from slipping between this list and later notices. The link is in
                // `links` before its HELLO, so it may hear of an endpoint twice.
                std::lock_guard lock(mutex);
                for (auto& [endpoint, route] : routes) {
                    conn->link->SendControl(Frame{.type = FrameType::kEndpoint,
                                                  .endpoint = endpoint,
                                                  .flag = true,
                                                  .payload = {}});
                }
                return true;
            }
            // A link carries the helper: it owns the engine's out-endpoints (even numbers) and
            // writes and announces peers on the in-endpoints (odd numbers) only.
            case FrameType::kRegister:
                // Endpoint 6 passes; 0, -2 and 5 are violations.
                if (frame.endpoint <= 0 || frame.endpoint % 2 != 0) {
                    break;
                }
                Register(conn, frame.endpoint, nullptr, nullptr);
                return true;
            case FrameType::kUnregister:
                // Unregistering an endpoint that the link does not own is ignored, not treated as
                // a violation.
                Unregister(conn.get(), frame.endpoint);
                return true;
            case FrameType::kData:
                if (frame.endpoint <= 0 || frame.endpoint % 2 != 1) {
                    break;
                }
                Deliver(frame.endpoint, frame.peer,
                        std::make_shared<std::string>(std::move(frame.payload)));
                return true;
            case FrameType::kPeer:
                if (frame.endpoint <= 0 || frame.endpoint % 2 != 1) {
                    break;
                }
                Announce(conn.get(), frame.endpoint, frame.peer, frame.flag);
                return true;
            default:
                break;
        }
        ++badFrames;
        Log(warning, "IPC link violation from client " + std::to_string(conn->clientId) +
                         ", closing the link");
        return false;
    }
};

// Guards gHub, the one running hub that connect_to_hub attaches to.
std::mutex gHubMutex;
std::shared_ptr<Hub> gHub;

}  // namespace

// The handle given to the caller. Its mutex guards only the pointer, which zel_ipc_hub_stop
// empties; later calls then find no hub.
struct zel_ipc_hub {
    std::mutex mutex;
    std::shared_ptr<Hub> hub;
};

struct zel_ipc_connection {
    std::shared_ptr<Conn> conn;
};

namespace {
std::mutex gHandlesMutex;
// Hub handles stay valid for the process (stop is idempotent and may be called twice); they
// are a few bytes each and a hub starts once per instance.
std::vector<std::unique_ptr<zel_ipc_hub>> gHubHandles;

// The returned reference keeps the Hub alive for the rest of a call even when another thread stops
// it meanwhile.
std::shared_ptr<Hub> HubOf(zel_ipc_hub* handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(handle->mutex);
    return handle->hub;
}
}  // namespace

// Starts the process's hub, or returns null while another one runs. The status callback may run on
// a delivery thread before this function has returned the handle.
zel_ipc_hub* zel_ipc_hub_start(void* user, zel_ipc_status_callback status,
                               zel_ipc_log_function info, zel_ipc_log_function warning,
                               zel_ipc_log_function error) {
    auto hub = std::make_shared<Hub>();
    hub->runtime = AcquireRuntime();
    hub->user = user;
    hub->status = status;
    hub->info = info;
    hub->warning = warning;
    hub->error = error;
    hub->statusStrand = hub->runtime->MakeStrand();
    {
        std::lock_guard lock(gHubMutex);
        // Checked and set under one lock, so of two simultaneous starts just one wins; the loser's
        // Hub is discarded before it has posted a status.
        if (gHub) {
            return nullptr;
        }
        gHub = hub;
    }
    hub->PostStatus(ZEL_IPC_STATUS_STARTING, 0);
    hub->PostStatus(ZEL_IPC_STATUS_UP, 0);
    auto handle = std::make_unique<zel_ipc_hub>();
    handle->hub = hub;
    std::lock_guard lock(gHandlesMutex);
    gHubHandles.push_back(std::move(handle));
    return gHubHandles.back().get();
}

void zel_ipc_hub_stop(zel_ipc_hub* handle) {
    std::shared_ptr<Hub> hub;
    if (handle != nullptr) {
        std::lock_guard lock(handle->mutex);
        // Moving the pointer out under the lock lets one caller do the teardown; a second stop
        // finds null and returns.
        hub = std::move(handle->hub);
    }
    if (!hub) {
        return;
    }
    {
        std::lock_guard lock(gHubMutex);
        if (gHub == hub) {
            gHub.reset();
        }
    }
    std::vector<std::shared_ptr<Conn>> conns;
    std::vector<std::shared_ptr<Conn>> links;
    std::unique_ptr<LinkListener> listener;
    {
        std::lock_guard lock(hub->mutex);
        // Set under the same lock that empties the tables, so a register, connect or adopted link
        // that gets the mutex afterwards sees it and adds nothing.
        hub->stopped = true;
        listener = std::move(hub->listener);
        // Strong references keep these connections alive through the teardown below, even if their
        // handles are deleted meanwhile.
        for (auto& w : hub->conns) {
            if (auto c = w.lock()) {
                conns.push_back(std::move(c));
            }
        }
        links.swap(hub->links);
        hub->routes.clear();
        hub->peers.clear();
        hub->conns.clear();
    }
    if (listener) {
        listener->Close();  // waits for the I/O thread: no lock of ours is held
    }
    // Closed before anything is taken apart, so nothing queued starts from here on.
    for (auto& c : conns) {
        c->flight.Close();
    }
    for (auto& l : links) {
        l->flight.Close();
    }
    for (auto& l : links) {
        l->link->Close();
        l->flight.CloseAndWait();
    }
    // Dropping queued tasks before the waits leaves just the callbacks already running to wait
    // for.
    hub->statusStrand->Clear();
    for (auto& c : conns) {
        c->ClearStrands();
    }
    // Waiting happens with no lock held; a callback that stops the hub is not waited for.
    hub->statusFlight.CloseAndWait();
    for (auto& c : conns) {
        c->flight.CloseAndWait();
    }
    hub->Log(hub->info, "IPC hub stopped");
}

// Creates a local connection. The result is non-null even without a running hub; such a handle
// must still be released with disconnect_from_hub.
zel_ipc_connection* connect_to_hub(void* context, int clientId, zel_ipc_connection_callback cb) {
    auto conn = std::make_shared<Conn>();
    conn->kind = ConnKind::kLocal;
    conn->context = context;
    conn->clientId = clientId;
    conn->notice = cb;
    conn->runtime = AcquireRuntime();
    std::shared_ptr<Hub> hub;
    {
        std::lock_guard lock(gHubMutex);
        hub = gHub;
    }
    bool live = false;
    if (hub) {
        std::lock_guard lock(hub->mutex);
        // The hub may have been stopped after gHub was read, so `stopped` is checked again under
        // its own mutex before the connection is added.
        if (!hub->stopped) {
            hub->conns.push_back(conn);
            conn->hub = hub;
            live = true;
        }
    }
    if (!live) {
        conn->flight.CloseAndWait();  // a dead handle: every call on it does nothing
    }
    return new zel_ipc_connection{std::move(conn)};
}

namespace {
void CloseConnection(const std::shared_ptr<Conn>& conn) {
    // Closed first, so that nothing queued behind a running callback starts while the
    // connection is being taken apart.
    conn->flight.Close();
    if (auto hub = conn->hub.lock()) {
        // With its routes removed, the hub finds no way to post to this connection any more, so
        // the strands cleared below are not refilled from there.
        hub->RemoveConn(conn.get());
    }
    if (conn->link) {
        conn->link->Close();
    }
    conn->ClearStrands();
    // Called from one of the connection's own callbacks, this does not wait for that callback, so
    // closing from inside one cannot deadlock on itself.
    conn->flight.CloseAndWait();
}
}  // namespace

// Ends the connection but keeps the handle, on which later calls return -1; the memory goes with
// disconnect_from_hub.
void zel_ipc_close_connection(zel_ipc_connection* handle) {
    if (handle != nullptr) {
        CloseConnection(handle->conn);
    }
}

void disconnect_from_hub(zel_ipc_connection* handle) {
    if (handle == nullptr) {
        return;
    }
    // The connection is moved out before the handle is deleted, and this local reference carries
    // it through the close. The caller must not use the handle again.
    auto conn = std::move(handle->conn);
    delete handle;
    CloseConnection(conn);
}

int register_endpoint(zel_ipc_connection* handle, int endpoint, zel_ipc_data_callback cb,
                      void* user) {
    if (handle == nullptr || handle->conn->flight.Closed()) {
        return -1;
    }
    auto& conn = handle->conn;
    if (conn->kind == ConnKind::kClientLink) {
        {
            // The callback is stored before the kRegister frame is sent, so data that the hub
            // sends in answer already finds it. Setting the two fields singly keeps a registration
            // callback set earlier.
            std::lock_guard lock(conn->mutex);
            auto& route = conn->clientRoutes[endpoint];
            route.cb = cb;
            route.user = user;
        }
        conn->link->SendControl(
            Frame{.type = FrameType::kRegister, .endpoint = endpoint, .payload = {}});
        return conn->link->Open() ? 0 : -1;
    }
    auto hub = conn->hub.lock();
    if (!hub) {
        return -1;
    }
    hub->Register(conn, endpoint, cb, user);
    return 0;
}

// Sets the callback that hears of peers coming and going on an endpoint. On a link it should be
// set before register_endpoint: the hub replays open peers on registration, and a kPeer frame that
// finds no callback is dropped.
int set_client_registration_callback(zel_ipc_connection* handle, int endpoint,
                                     zel_ipc_registration_callback cb) {
    if (handle == nullptr || handle->conn->flight.Closed()) {
        return -1;
    }
    auto& conn = handle->conn;
    if (conn->kind == ConnKind::kClientLink) {
        std::lock_guard lock(conn->mutex);
        conn->clientRoutes[endpoint].regCb = cb;
        return 0;
    }
    auto hub = conn->hub.lock();
    if (!hub) {
        return -1;
    }
    hub->SetRegistrationCallback(conn, endpoint, cb);
    return 0;
}

// Returns 0 for a local connection once the message has reached the hub, even if no endpoint took
// it; the `dropped` counter shows that. On a link the result is that of SendData.
int write_data(zel_ipc_connection* handle, int endpoint, uint64_t peer, const char* data,
               int length) {
    // A null pointer is accepted with length 0, which sends an empty message; a negative length is
    // refused before the cast to size_t would make it huge.
    if (handle == nullptr || handle->conn->flight.Closed() || length < 0 ||
        (data == nullptr && length > 0)) {
        return -1;
    }
    auto& conn = handle->conn;
    const size_t size = static_cast<size_t>(length);
    if (conn->kind == ConnKind::kClientLink) {
        return conn->link->SendData(endpoint, peer, data, size) ? 0 : -1;
    }
    auto hub = conn->hub.lock();
    if (!hub) {
        return -1;
    }
    hub->Deliver(endpoint, peer,
                 std::make_shared<std::string>(data == nullptr ? "" : std::string(data, size)));
    return 0;
}

int zel_ipc_announce_client(zel_ipc_connection* handle, int endpoint, uint64_t peer,
                            int registered) {
    if (handle == nullptr || handle->conn->flight.Closed()) {
        return -1;
    }
    auto& conn = handle->conn;
    if (conn->kind == ConnKind::kClientLink) {
        conn->link->SendControl(Frame{.type = FrameType::kPeer,
                                      .endpoint = endpoint,
                                      .peer = peer,
                                      .flag = registered != 0,
                                      .payload = {}});
        return 0;
    }
    auto hub = conn->hub.lock();
    if (!hub) {
        return -1;
    }
    hub->Announce(conn.get(), endpoint, peer, registered != 0);
    return 0;
}

int zel_ipc_link_is_open(zel_ipc_connection* handle) {
    // A local connection has no link and so yields 0, even while its hub runs.
    return handle != nullptr && handle->conn->link && handle->conn->link->Open() ? 1 : 0;
}

namespace {
// Builds the helper's end of a link around `fd`. Handlers are installed before Start, so a frame
// or a close that comes in at once finds them.
zel_ipc_connection* ConnectLink(int fd, std::string token, void* context, int clientId,
                                zel_ipc_connection_callback cb) {
    if (fd < 0) {
        return nullptr;
    }
    // A descriptor inherited from a parent process does not carry this flag, and without it
    // programs started from here would inherit the link too.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto conn = std::make_shared<Conn>();
    conn->kind = ConnKind::kClientLink;
    conn->context = context;
    conn->clientId = clientId;
    conn->notice = cb;
    conn->runtime = AcquireRuntime();
    conn->link = Link::Make(fd, conn->runtime, false);
    // The Conn owns the Link and the Link holds these handlers, so a strong reference in them
    // would form a cycle and neither would be freed.
    std::weak_ptr<Conn> weak = conn;
    conn->link->onFrame = [weak](Frame& frame) {
        auto c = weak.lock();
        if (!c) {
            return false;
        }
        switch (frame.type) {
            case FrameType::kData: {
                ClientRoute route;
                {
                    std::lock_guard lock(c->mutex);
                    auto it = c->clientRoutes.find(frame.endpoint);
                    if (it == c->clientRoutes.end() || it->second.cb == nullptr) {
                        // A frame for an endpoint without a callback is skipped and the link stays
                        // up.
                        return true;
                    }
                    // Copied under the lock, so a later change of the route does not affect a
                    // message that is already queued.
                    route = it->second;
                }
                auto bytes = std::make_shared<std::string>(std::move(frame.payload));
                c->PostCallback(frame.endpoint, [route, endpoint = frame.endpoint,
                                                 peer = frame.peer, bytes](Conn& self) {
                    route.cb(self.context, endpoint, peer, bytes->data(), bytes->size(),
                             route.user);
                });
                return true;
            }
            case FrameType::kPeer: {
                ClientRoute route;
                {
                    std::lock_guard lock(c->mutex);
                    auto it = c->clientRoutes.find(frame.endpoint);
                    if (it == c->clientRoutes.end() || it->second.regCb == nullptr) {
                        return true;
                    }
                    route = it->second;
                }
                c->PostCallback(frame.endpoint,
                                [route, peer = frame.peer, reg = frame.flag](Conn& self) {
                                    route.regCb(self.context, reg ? 1 : 0, peer, route.user);
                                });
                return true;
            }
            case FrameType::kEndpoint:
                c->PostNotice(frame.endpoint, frame.flag ? 1 : 0);
                return true;
            // The hub's own code sends data, peer and endpoint frames; another type here ends the
            // link.
            default:
                return false;
        }
    };
    conn->link->onClosed = [weak] {
        if (auto c = weak.lock()) {
            c->PostNotice(-1, 0);
        }
    };
    // Handed to the link before Start and before the caller has the handle, so HELLO precedes
    // whatever the caller sends.
    conn->link->SendControl(Frame{.type = FrameType::kHello,
                                  .version = kLinkVersion,
                                  .clientId = clientId,
                                  .payload = std::move(token)});
    conn->link->Start();
    return new zel_ipc_connection{std::move(conn)};
}
}  // namespace

zel_ipc_connection* zel_ipc_link_connect_fd(int fd, void* context, int clientId,
                                            zel_ipc_connection_callback cb) {
    return ConnectLink(fd, {}, context, clientId, cb);
}

zel_ipc_connection* zel_ipc_link_connect_socket(const char* path, const char* token, void* context,
                                                int clientId, zel_ipc_connection_callback cb) {
    if (path == nullptr || token == nullptr) {
        return nullptr;
    }
    std::string bytes = FromHex(token);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // FromHex returns an empty string for a malformed token. The path must fit with its
    // terminator: 107 characters in Linux's 108-byte sun_path.
    if (bytes.empty() || std::strlen(path) + 1 > sizeof address.sun_path) {
        return nullptr;
    }
    std::memcpy(address.sun_path, path, std::strlen(path) + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return nullptr;
    }
    return ConnectLink(fd, std::move(bytes), context, clientId, cb);
}

namespace {
// The hub's end of a link: a pending link that must say HELLO (with `token`, when given) in time.
// Takes `fd` over; false when the hub has stopped.
bool AdoptLink(const std::shared_ptr<Hub>& hub, int fd, std::string token) {
    auto conn = std::make_shared<Conn>();
    conn->kind = ConnKind::kHubLink;
    conn->clientId = -1;
    conn->runtime = hub->runtime;
    conn->hub = hub;
    conn->token = std::move(token);
    conn->link = Link::Make(fd, hub->runtime, true);
    // Weak for both: the hub's link list owns the Conn, which owns the Link that stores these
    // handlers.
    std::weak_ptr<Conn> weakConn = conn;
    std::weak_ptr<Hub> weakHub = hub;
    conn->link->onFrame = [weakConn, weakHub](Frame& frame) {
        auto c = weakConn.lock();
        auto h = weakHub.lock();
        return c && h && h->OnLinkFrame(c, frame);
    };
    conn->link->onClosed = [weakConn, weakHub] {
        auto c = weakConn.lock();
        auto h = weakHub.lock();
        if (c && h) {
            ++h->linksClosed;
            h->Log(h->info, "IPC link of client " + std::to_string(c->clientId) + " closed");
            // Also takes the Conn out of hub->links, which held it; it is freed once the remaining
            // references are gone.
            h->RemoveConn(c.get());
        }
    };
    {
        // The link is listed before Start, so a close that follows at once finds the entry to
        // remove, and a stopping hub either sees the link or refuses it here.
        std::lock_guard lock(hub->mutex);
        if (hub->stopped) {
            return false;  // conn and its socket end die with this scope
        }
        hub->links.push_back(conn);
    }
    conn->link->Start();
    return true;
}
}  // namespace

// Makes a connected pair of sockets, keeps one end for the hub and returns the other, which the
// caller then owns. That end is close-on-exec, so it must be duplicated or have the flag cleared
// to survive an exec in the child.
int zel_ipc_hub_create_child_link(zel_ipc_hub* handle) {
    auto hub = HubOf(handle);
    if (!hub) {
        return -1;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return -1;
    }
    if (!AdoptLink(hub, pair[0], {})) {
        // AdoptLink has already taken over pair[0], so closing that one here as well would close
        // it twice.
        close(pair[1]);
        return -1;
    }
    return pair[1];
}

// Opens the hub's listening socket and writes its path to `path`. A hub keeps one listener, so a
// second call fails; on failure `path` is left untouched.
int zel_ipc_hub_listen(zel_ipc_hub* handle, char* path, int pathSize) {
    auto hub = HubOf(handle);
    if (!hub || path == nullptr || pathSize <= 0) {
        return -1;
    }
    std::string token(kLinkTokenLength, '\0');
    // A short read counts as failure, so the token is not used with part of its bytes still zero.
    if (getrandom(token.data(), token.size(), 0) != static_cast<ssize_t>(token.size())) {
        return -1;
    }
    std::string base = "/tmp";
    // A relative value is ignored and /tmp used, since the socket's path must not depend on the
    // working directory.
    if (const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
        runtimeDir != nullptr && runtimeDir[0] == '/') {
        base = runtimeDir;
    }
    std::weak_ptr<Hub> weakHub = hub;
    // The hub owns the listener and the listener owns this callback, so a strong reference would
    // keep the hub alive for good. The token is kept as raw bytes, the form a HELLO carries; the
    // file has it in hex.
    auto listener = LinkListener::Open(hub->runtime, base, common::HexLower(token), [weakHub, token](int fd) {
        if (auto h = weakHub.lock()) {
            AdoptLink(h, fd, token);
        } else {
            close(fd);
        }
    });
    // The terminator needs room too: a path of 40 characters takes a buffer of 41 bytes. Returning
    // destroys the listener, which removes its socket, token file and folder.
    if (!listener || listener->SocketPath().size() + 1 > static_cast<size_t>(pathSize)) {
        return -1;
    }
    const std::string socketPath = listener->SocketPath();
    bool kept = false;
    {
        std::lock_guard lock(hub->mutex);
        // A refused listener is destroyed after this scope. Its Close waits for the I/O thread,
        // which may itself want hub->mutex in AdoptLink, so closing it under the lock could
        // deadlock.
        if (!hub->stopped && !hub->listener) {
            hub->listener = std::move(listener);
            kept = true;
        }
    }
    if (!kept) {
        return -1;  // an unused listener closes as it goes, with no lock held
    }
    std::memcpy(path, socketPath.c_str(), socketPath.size() + 1);
    hub->Log(hub->info, "IPC hub listening for a helper on " + socketPath);
    return 0;
}

// Fills in the counters, or zeros when the hub has stopped. They are read one by one without the
// mutex, so values from a busy hub may belong to slightly different moments.
void zel_ipc_hub_get_stats(zel_ipc_hub* handle, zel_ipc_stats* stats) {
    if (stats == nullptr) {
        return;
    }
    *stats = {};
    auto hub = HubOf(handle);
    if (!hub) {
        return;
    }
    stats->dropped_writes = hub->dropped;
    stats->delivered = hub->delivered;
    stats->links_opened = hub->linksOpened;
    stats->links_closed = hub->linksClosed;
    stats->bad_frames = hub->badFrames;
}
