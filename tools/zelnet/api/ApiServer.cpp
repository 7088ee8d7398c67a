/*
 * Spreads client sockets over a few I/O threads, the shards, and brings what the hub delivers to
 * the shard concerned. Calls from outside mostly post a handler to a shard's I/O context, so
 * session state is touched on its own thread without locks; what the shards share sits in one
 * object that does its own locking or has a mutex. Replies find their shard through the index
 * inside the request id, while updates and settings go to every shard. Destruction stops and joins
 * all threads before any state is taken apart.
 */
#include "tools/zelnet/api/ApiServer.h"

#include "tools/zelnet/api/ApiServerImpl.h"

namespace zelnet::api {
using namespace server;

namespace {

// The peer's address, within the connection bounds; else the socket is closed.
bool AdmitPeer(Impl& impl, int fd, std::string& address, bool& v6) {
    // On false the descriptor is already closed, so the caller must not touch it again. The counts
    // are only read here; a ConnectionSlot is what raises them.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        close(fd);
        return false;
    }
    v6 = peer.ss_family == AF_INET6;
    if (v6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
    } else {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    }
    address = text;
    bool full = false;
    {
        std::lock_guard lock(impl.shared.mutex);
        auto per = impl.shared.perAddress.find(common::AddressKey(address));
        full = impl.shared.connections >= impl.options.maxConnections ||
               (per != impl.shared.perAddress.end() && per->second >= impl.options.maxPerAddress);
    }
    if (full) {
        close(fd);
        return false;
    }
    return true;
}
}  // namespace

ApiServer::ApiServer(Options options, EngineWrite write) {
    if (!options.clock) {
        options.clock = [] { return std::chrono::steady_clock::now(); };
    }
    size_t threads = options.ioThreads;
    if (threads == 0) {
        // Twelve cores give 6, cut to 4; an unknown core count is reported as 0 and gives 1.
        threads = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    }
    threads = std::min(threads, kMaxIoThreads);
    shared_ = std::make_unique<Shared>(options);
    // All shards use the same nonce; the shard index alone keeps their ids apart.
    const uint16_t nonce = IdSource::NewNonce();
    for (size_t i = 0; i < threads; ++i) {
        shards_.push_back(std::make_unique<Impl>(options, write, *shared_, nonce, i));
    }
    // Threads start only once the shard list is complete. The work guard keeps run() from
    // returning while a shard is idle, and the first sweep is armed before the thread exists, so
    // nothing races for the timer.
    for (auto& shard : shards_) {
        shard->work.emplace(shard->io.get_executor());
        shard->sweep = std::make_unique<net::steady_timer>(shard->io);
        shard->ScheduleSweep();
        shard->thread = std::thread([impl = shard.get()] { impl->io.run(); });
    }
}

ApiServer::~ApiServer() {
    // Every context is told to stop before the first join, so the threads wind down together.
    // After the joins no handler runs, and the state below can be cleared without locks.
    for (auto& shard : shards_) {
        shard->io.stop();
    }
    for (auto& shard : shards_) {
        shard->thread.join();
    }
    for (auto& shard : shards_) {
        // What refers to sessions goes before the context whose sockets the sessions hold.
        shard->pending.clear();
        shard->subscribers.clear();
        shard->relays.clear();
        shard->imageRequests.clear();
        shard->sweep.reset();
    }
    // Shards hold references into the shared state, so they must be gone before it is.
    shards_.clear();
    shared_.reset();
}

ApiServer::Impl& ApiServer::NextShard() {
    // The counter is atomic, so sockets may be handed over from several threads; four shards are
    // used in the order 0, 1, 2, 3, 0.
    return *shards_[shared_->nextShard++ % shards_.size()];
}

ApiServer::Impl* ApiServer::ShardOf(uint64_t id) {
    // For nonce 0x1234, shard 2 and counter 5 the id is 0x1234020000000005; shifted right by 40 it
    // is 0x123402, whose low byte is 2. An index beyond the running shards gives null, and callers
    // drop the data.
    const size_t shard = static_cast<size_t>((id >> kShardShift) & 0xFF);
    return shard < shards_.size() ? shards_[shard].get() : nullptr;
}

void ApiServer::Adopt(int fd) {
    Impl& shard = NextShard();
    net::post(shard.io, [impl = &shard, fd] {
        std::string address;
        bool v6 = false;
        if (!AdmitPeer(*impl, fd, address, v6)) {
            return;
        }
        tcp::socket socket(impl->io);
        beast::error_code ec;
        // Until assign succeeds the descriptor has to be closed by hand; from then on the socket
        // owns it.
        socket.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
        if (ec) {
            close(fd);
            return;
        }
        // A failure here is ignored: the connection then merely keeps the default send delay.
        socket.set_option(tcp::no_delay(true), ec);
        StartHttpSession(*impl, std::move(socket), address);
    });
}

// Admits and wraps the socket just as Adopt does, but starts a line session instead of an HTTP
// one.
void ApiServer::AdoptStream(int fd) {
    Impl& shard = NextShard();
    net::post(shard.io, [impl = &shard, fd] {
        std::string address;
        bool v6 = false;
        if (!AdmitPeer(*impl, fd, address, v6)) {
            return;
        }
        tcp::socket socket(impl->io);
        beast::error_code ec;
        socket.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
        if (ec) {
            close(fd);
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        StartLineSession(*impl, std::move(socket), address);
    });
}

void ApiServer::Configure(const kx::data::ZelApiNetworkConfiguration& configuration) {
    AccessConfig access;
    // Remote access needs the network switch as well as its own.
    access.remoteEnable = configuration.enable_network() && configuration.remote_enable();
    access.controlEnable = configuration.remote_control_enable();
    access.observeEnable = configuration.remote_observe_enable();
    access.controlPassword = configuration.remote_control_password();
    access.observePassword = configuration.remote_observe_password();
    // The access rules change before this call returns, whereas the posted settings reach each
    // shard a little later. Those are captured by value because the handlers may run after the
    // caller's configuration is gone.
    shared_->access.Configure(access);
    for (auto& shard : shards_) {
        net::post(shard->io,
                  [impl = shard.get(), root = configuration.web_resource_root(),
                   name = configuration.network_name(), stage = configuration.stage_enable(),
                   stagePassword = configuration.stage_password()] {
                      impl->stagePassword = stagePassword;
                      impl->webRoot = root;
                      impl->networkName = name;
                      impl->stageEnable = stage;
                  });
    }
}

void ApiServer::OnEngineData(uint64_t peer, const char* data, uint64_t length) {
    // Parsed and turned into JSON here, on the hub's delivery thread: the I/O threads only send.
    if (length > static_cast<uint64_t>(INT_MAX)) {
        // A request whose reply is dropped here stays pending until the sweep answers it with 504.
        return;
    }
    if (peer == ReadCache::kPeer) {
        shared_->reads.Notice(std::string_view(data, static_cast<size_t>(length)));
        return;
    }
    if (peer != 0) {
        Impl* shard = ShardOf(peer);
        if (shard == nullptr) {
            return;
        }
        // The raw flag must be looked up before Complete runs, since that forgets the id. If the
        // request has already timed out, the flag reads false and Complete discards the answer.
        auto answer = shared_->answers.Convert(shard->IsRawRequest(peer),
                                               std::string_view(data, static_cast<size_t>(length)));
        net::post(shard->io, [impl = shard, peer, answer = std::move(answer)] {
            impl->Complete(peer, answer);
        });
        return;
    }
    kx::data::ZelApiOut out;
    if (!out.ParseFromArray(data, static_cast<int>(length)) || !out.has_network_api_v1() ||
        !out.network_api_v1().has_action() ||
        !out.network_api_v1().action().has_update_identifier()) {
        return;
    }
    const auto& action = out.network_api_v1().action();
    // The JSON is built once and shared by all the posted handlers.
    auto body = std::make_shared<const std::string>(ResponseJson(action));
    for (auto& shard : shards_) {
        net::post(shard->io, [impl = shard.get(), path = action.update_identifier(), body] {
            impl->FanOut(path, *body);
        });
    }
}

void ApiServer::OnEngineEndpoint(bool up) {
    shared_->reads.EngineGone();  // a new engine says anew what it watches
    for (auto& shard : shards_) {
        net::post(shard->io, [impl = shard.get(), up] {
            // Cleared before FailAll, so a completion that submits another request gets 503 at
            // once instead of waiting on an absent engine.
            impl->engineUp = up;
            if (!up) {
                impl->FailAll(503);
            }
        });
    }
}

void ApiServer::OnRelayData(int endpoint, uint64_t peer, const char* data, uint64_t length) {
    Impl* shard = ShardOf(peer);
    if (shard == nullptr) {
        return;
    }
    // The bytes are copied because the handler runs after this call has returned.
    net::post(shard->io, [impl = shard, peer, bytes = std::string(data, length)]() mutable {
        auto it = impl->relays.find(peer);
        if (it == impl->relays.end()) {
            return;
        }
        // The table does not keep a relay alive, so one that has closed meanwhile is skipped.
        if (auto relay = it->second.lock()) {
            relay->FromEngine(std::move(bytes));
        }
    });
    (void)endpoint;  // peer ids are unique over both relays
}

void ApiServer::OnImageData(uint64_t request, const char* data, uint64_t length) {
    Impl* shard = ShardOf(request);
    if (shard == nullptr) {
        return;
    }
    net::post(shard->io, [impl = shard, request, bytes = std::string(data, length)]() mutable {
        impl->CompleteImage(request, std::move(bytes));
    });
}

void ApiServer::OnMessageList(std::string json) {
    auto shared = std::make_shared<const std::string>(std::move(json));
    for (auto& shard : shards_) {
        net::post(shard->io, [impl = shard.get(), shared] { impl->messageList = *shared; });
    }
}

// Blocks until each shard in turn has run its sweep. It must not be called from an I/O thread,
// which would wait for a handler only it can run.
void ApiServer::ExpireNow() {
    for (auto& shard : shards_) {
        std::promise<void> done;
        net::post(shard->io, [impl = shard.get(), &done] {
            impl->Expire();
            done.set_value();
        });
        done.get_future().wait();
    }
}

// Visits the shards one after another, so the totals are not a snapshot of a single instant. Like
// ExpireNow, it would deadlock on an I/O thread.
ApiServer::Stats ApiServer::GetStats() {
    Stats total;
    for (auto& shard : shards_) {
        std::promise<Stats> result;
        net::post(shard->io, [impl = shard.get(), &result] {
            Stats s;
            s.pending = impl->pending.size();
            for (const auto& [path, list] : impl->subscribers) {
                for (const auto& w : list) {
                    // Subscribers that are gone stay listed until the path is next pruned, so they
                    // are left out; one following two paths counts twice.
                    s.subscribers += w.expired() ? 0 : 1;
                }
            }
            s.expired = impl->expired;
            result.set_value(s);
        });
        const Stats s = result.get_future().get();
        total.pending += s.pending;
        total.subscribers += s.subscribers;
        total.expired += s.expired;
    }
    // Connections are counted across all shards, so they are read once rather than summed.
    std::lock_guard lock(shared_->mutex);
    total.connections = shared_->connections;
    return total;
}

}  // namespace zelnet::api
