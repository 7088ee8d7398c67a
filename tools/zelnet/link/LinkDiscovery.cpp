/*
 * Announces this helper in UDP beacons and keeps a table of the others heard, reporting it as an
 * Environment. One I/O thread owns the socket, the timers and the table; public calls reach it by
 * posting, and those that need an answer wait in RunOnIo. A datagram passes from Receive to
 * OnPacket, which updates an entry and calls NoteChange, and that leads to Report and the
 * `changed` callback. Once Start has bound the socket, a timer drops old entries and sends the
 * next beacon. Stop closes everything on the I/O thread and then joins it.
 */
#include "tools/zelnet/link/LinkDiscovery.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "common/AddressKey.h"

namespace zelnet::link {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// Numeric addresses only: inet_pton does no name lookup, so a beacon that carries a host name is
// dropped without a DNS query on the I/O thread.
bool IsIpLiteral(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

}  // namespace

struct LinkDiscovery::Impl {
    struct Entry {
        kx::data::ZelLink_MemberStatus device;
        kx::data::ZelLink_GroupDefinition group;
        bool hasGroup = false;
        std::chrono::steady_clock::time_point firstSeen;
        std::chrono::steady_clock::time_point lastSeen;
        std::string source;  // the sender's address (an IPv6 one by its /64)
        // Heard again a beacon interval or more after it was first heard: a helper that keeps
        // announcing itself, not a one-off made-up beacon. Kept over those that never did.
        bool answered = false;
    };

    Impl(Options opts, LinkDiscovery::Changed cb)
        : options(std::move(opts)),
          changed(std::move(cb)),
          work(asio::make_work_guard(io)),
          socket(io),
          beaconTimer(io),
          debounceTimer(io) {
        // This clock drives the source gap, the quiet time and the expiry. The two timers run on
        // the real steady clock whatever is supplied here.
        if (!options.clock) {
            options.clock = [] { return std::chrono::steady_clock::now(); };
        }
        // Started last, when all the members its handlers use have been built.
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() { Stop(); }

    void Stop() {
        {
            // Taking the mutex here orders this flag against RunOnIo: a job is either posted
            // before the flag is set, and so ahead of the shutdown below, or refused.
            std::lock_guard lock(postMutex);
            if (stopped.exchange(true)) {
                return;
            }
        }
        // Asio sockets and timers must not be used from two threads at once, so they are closed
        // where their handlers run. Pending operations then finish with operation_aborted.
        asio::post(io, [this] {
            boost::system::error_code ignored;
            socket.close(ignored);
            beaconTimer.cancel();
            debounceTimer.cancel();
        });
        // Without the guard, io.run() returns once the remaining handlers are done. They hold a
        // bare `this`, so the join has to come before the members are destroyed.
        work.reset();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
            thread.join();
        }
    }

    // Runs `job` on the I/O thread and waits; `stoppedResult` once Stop began. The check and
    // the post are one step under the mutex, so a job is never posted after the thread's work
    // guard went (it would never run, and its caller would wait forever).
    template <typename Job, typename Result = decltype(std::declval<Job>()())>
    Result RunOnIo(Job job, Result stoppedResult) {
        // On the I/O thread itself the job runs in place; waiting for a posted one would block the
        // only thread able to run it.
        if (std::this_thread::get_id() == thread.get_id()) {
            return stopped.load() ? stoppedResult : job();
        }
        std::packaged_task<Result()> task(std::move(job));
        auto result = task.get_future();
        {
            std::lock_guard lock(postMutex);
            if (stopped.load()) {
                return stoppedResult;
            }
            // The handler refers to the task on this stack, so the function may not return before
            // the result is there. An exception thrown by the job is rethrown by get().
            asio::post(io, [&task] { task(); });
        }
        return result.get();
    }

    void Receive() {
        socket.async_receive_from(
            asio::buffer(buffer), source, [this](const boost::system::error_code& error, size_t n) {
                if (error == asio::error::operation_aborted || !socket.is_open()) {
                    return;
                }
                if (!error) {
                    OnPacket(n);
                }
                // Any other error costs just that one datagram. The next receive starts only after
                // OnPacket is done, since both use the same `buffer` and `source`.
                Receive();
            });
    }

    void OnPacket(size_t length) {
        if (length > kMaxPacketBytes) {
            return;  // the buffer holds one byte more than a beacon may have
        }
        const auto now = options.clock();
        const std::string from = source.address().to_string() + ":" + std::to_string(source.port());
        auto last = lastFromSource.find(from);
        if (last != lastFromSource.end() && now - last->second < options.minSourceGap) {
            return;
        }
        // Noted before parsing, so malformed packets count against the gap too, while dropped ones
        // do not extend it. With a gap of 100 ms and packets at 0, 60 and 110 ms, the second is
        // dropped and the third is taken.
        lastFromSource[from] = now;
        Packet packet;
        if (!packet.ParseFromArray(buffer.data(), static_cast<int>(length))) {
            return;
        }
        const auto& device = packet.device();
        if (!IsIpLiteral(device.ip()) || device.port() == 0 || device.port() > 65535) {
            return;
        }
        if (device.ip() == self.device().ip() && device.port() == self.device().port()) {
            return;  // our own beacon, back through the loop
        }
        // The secret is removed on arrival as well as in Encode, so it never gets into the table
        // or a report, whatever the sender put in.
        if (packet.has_group()) {
            packet.mutable_group()->clear_secret();
        }
        // The key is the address the device announces; `sender` is where the packet came from.
        // They can differ, and the limit per source counts the latter.
        const auto key = std::make_pair(device.ip(), device.port());
        const std::string sender = common::AddressKey(source.address().to_string());
        auto it = entries.find(key);
        if (it == entries.end()) {
            if (!MakeRoomFor(sender)) {
                return;
            }
            it = entries.emplace(key, Entry{}).first;
            it->second.device = device;
            it->second.group = packet.group();
            it->second.hasGroup = packet.has_group();
            it->second.firstSeen = now;
            it->second.lastSeen = now;
            it->second.source = sender;
            NoteChange();
            return;
        }
        Entry& entry = it->second;
        entry.lastSeen = now;
        // Needs the same sender as the first beacon. With a source gap of 1 s and a beacon
        // interval of 5 s, a repeat after 3 s does not count, and one after 5 s does.
        if (!entry.answered && entry.source == sender &&
            now - entry.firstSeen >= std::max(options.minSourceGap, options.beaconInterval)) {
            entry.answered = true;
        }
        // Compared in serialized form. A beacon that repeats what is known refreshes `lastSeen`
        // above and causes no report.
        const bool same = entry.device.SerializeAsString() == device.SerializeAsString() &&
                          entry.hasGroup == packet.has_group() &&
                          entry.group.SerializeAsString() == packet.group().SerializeAsString();
        if (!same) {
            entry.device = device;
            entry.group = packet.group();
            entry.hasGroup = packet.has_group();
            NoteChange();
        }
    }

    // Whether a new entry from `sender` may be kept: each source has a few places, and a full
    // table gives up its stalest quiet entry that never answered, never one that did.
    bool MakeRoomFor(const std::string& sender) {
        size_t fromSender = 0;
        for (const auto& [key, entry] : entries) {
            fromSender += entry.source == sender ? 1 : 0;
        }
        // Applies even when the table has room: with a limit of 4, a fifth device from one source
        // is refused.
        if (fromSender >= options.maxPerSource) {
            return false;
        }
        if (entries.size() < options.maxDevices) {
            return true;
        }
        // Only an entry gone quiet for a beacon interval (a second at least) gives way.
        const auto now = options.clock();
        // The floor matters when the beacon interval is 0: without it, an entry heard a moment ago
        // would already count as quiet.
        const auto quiet = std::max<std::chrono::steady_clock::duration>(options.beaconInterval,
                                                                         std::chrono::seconds(1));
        auto stalest = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (!it->second.answered && now - it->second.lastSeen >= quiet &&
                (stalest == entries.end() || it->second.lastSeen < stalest->second.lastSeen)) {
                stalest = it;
            }
        }
        // All entries have answered or were heard recently, so the newcomer is turned away.
        if (stalest == entries.end()) {
            return false;
        }
        // No change is noted here, because OnPacket adds the new entry and reports both at once.
        entries.erase(stalest);
        return true;
    }

    Environment BuildEnvironment() const {
        Environment environment;
        std::vector<std::string> groupIds;
        for (const auto& [key, entry] : entries) {
            *environment.add_available_devices() = entry.device;
            if (!entry.hasGroup) {
                continue;
            }
            // Several devices may announce one group, which is listed once, with the definition
            // from the first entry in key order. The same identifier under another name counts as
            // a separate group.
            const std::string id =
                entry.group.group_identifier().SerializeAsString() + entry.group.name();
            if (std::find(groupIds.begin(), groupIds.end(), id) == groupIds.end()) {
                groupIds.push_back(id);
                *environment.add_available_groups() = entry.group;
            }
        }
        return environment;
    }

    void NoteChange() {
        // Without a debounce the callback runs inside this call, so callers must have finished
        // their update of the table first.
        if (options.debounce.count() <= 0) {
            Report();
            return;
        }
        // The first change opens the window and later ones do not extend it. With 200 ms, changes
        // at 0, 50 and 150 ms give one report at 200 ms that shows all three, as the Environment
        // is built only then.
        if (reportPending) {
            return;
        }
        reportPending = true;
        debounceTimer.expires_after(options.debounce);
        debounceTimer.async_wait([this](const boost::system::error_code& error) {
            if (error || stopped.load()) {
                return;
            }
            reportPending = false;
            Report();
        });
    }

    void Report() {
        if (changed && !stopped.load()) {
            // Runs on the I/O thread, so a slow callback holds up receiving and beacons. It may
            // call Current, which RunOnIo then runs in place.
            changed(BuildEnvironment());
        }
    }

    void ExpireOnIo() {
        const auto now = options.clock();
        bool removed = false;
        for (auto it = entries.begin(); it != entries.end();) {
            if (now - it->second.lastSeen >= options.expiry) {
                it = entries.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
        for (auto it = lastFromSource.begin(); it != lastFromSource.end();) {
            // Senders are forgotten too, or this map would gain a record for each address and port
            // ever heard. That is invisible to clients and so does not count as a removal.
            it = now - it->second >= options.expiry ? lastFromSource.erase(it) : std::next(it);
        }
        if (removed) {
            NoteChange();
        }
    }

    void BeaconOnIo() {
        // Before Start has opened the socket or SetSelf has supplied a device there is nothing to
        // send.
        if (!socket.is_open() || !self.has_device()) {
            return;
        }
        // The sends finish after this function returns. Each completion handler holds a share of
        // the bytes, so they live until the last send is done.
        auto bytes = std::make_shared<std::string>(Encode(self));
        // The limit is the one OnPacket applies, so a larger beacon would be ignored by its
        // receivers anyway.
        if (bytes->size() > kMaxPacketBytes) {
            return;
        }
        boost::system::error_code code;
        if (!options.multicastGroup.empty()) {
            const auto group = asio::ip::make_address(options.multicastGroup, code);
            if (!code) {
                socket.async_send_to(asio::buffer(*bytes),
                                     udp::endpoint(group, options.port ? options.port : Port()),
                                     [bytes](const boost::system::error_code&, size_t) {});
            }
        }
        // A peer with an unparsable address or port 0 is skipped, and the rest still get the
        // beacon.
        for (const auto& peer : options.peers) {
            const auto address = asio::ip::make_address(peer.ip, code);
            if (code || peer.port == 0) {
                continue;
            }
            socket.async_send_to(asio::buffer(*bytes), udp::endpoint(address, peer.port),
                                 [bytes](const boost::system::error_code&, size_t) {});
        }
    }

    void ArmBeacon() {
        // An interval of 0 turns off periodic expiry along with the beacons; Expire and Beacon
        // then have to be called for either to happen.
        if (options.beaconInterval.count() <= 0) {
            return;
        }
        beaconTimer.expires_after(options.beaconInterval);
        beaconTimer.async_wait([this](const boost::system::error_code& error) {
            if (error || stopped.load()) {
                return;
            }
            ExpireOnIo();
            BeaconOnIo();
            ArmBeacon();
        });
    }

    uint16_t Port() const {
        boost::system::error_code code;
        const auto local = socket.local_endpoint(code);
        return code ? 0 : local.port();
    }

    Options options;
    LinkDiscovery::Changed changed;
    // Declared ahead of the guard, socket and timers: members are built in this order and
    // destroyed in reverse, and those objects must not outlive their context.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    udp::socket socket;
    asio::steady_timer beaconTimer;
    asio::steady_timer debounceTimer;
    std::array<char, kMaxPacketBytes + 1> buffer{};
    udp::endpoint source;
    Packet self;
    std::map<std::pair<std::string, uint32_t>, Entry> entries;  // I/O thread only
    std::map<std::string, std::chrono::steady_clock::time_point> lastFromSource;
    bool reportPending = false;
    std::mutex postMutex;
    std::atomic<bool> stopped{false};
    std::thread thread;
};

LinkDiscovery::LinkDiscovery(Options options, Changed changed)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(changed))) {}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it. Deleting it runs
// Stop.
LinkDiscovery::~LinkDiscovery() = default;

// The packet is taken by value, so clearing the secret leaves the caller's group as it was.
std::string LinkDiscovery::Encode(Packet packet) {
    if (packet.has_group()) {
        packet.mutable_group()->clear_secret();
    }
    return packet.SerializeAsString();
}

bool LinkDiscovery::Start(std::string& error) {
    // Set in advance, because after Stop the job below never runs and only RunOnIo's false comes
    // back.
    error = "stopped";
    return impl_->RunOnIo(
        [this, &error] {
            auto& options = impl_->options;
            auto& socket = impl_->socket;
            boost::system::error_code code;
            const auto address = asio::ip::make_address(options.bindAddress, code);
            if (code) {
                error = "not an IP address: " + options.bindAddress;
                return false;
            }
            const udp::endpoint endpoint(address, options.port);
            socket.open(endpoint.protocol(), code);
            if (!code) {
                // Has to come before bind to take effect; it lets several helpers on one machine
                // share the discovery port.
                socket.set_option(udp::socket::reuse_address(true), code);
            }
            if (!code) {
                socket.bind(endpoint, code);
            }
            if (code) {
                boost::system::error_code ignored;
                socket.close(ignored);
                error = "cannot bind the discovery socket: " + code.message();
                return false;
            }
            if (!options.multicastGroup.empty()) {
                const auto group = asio::ip::make_address(options.multicastGroup, code);
                if (code || !group.is_multicast()) {
                    error = "not a multicast group: " + options.multicastGroup;
                    boost::system::error_code ignored;
                    socket.close(ignored);
                    return false;
                }
                // Without a multicast route the join fails; unicast peers still work, so that is
                // not the end of discovery.
                socket.set_option(asio::ip::multicast::join_group(group), code);
                // One hop keeps beacons on the local network. Loopback delivers them to helpers on
                // the same machine and also back to this socket, hence the check for our own
                // beacon in OnPacket.
                socket.set_option(asio::ip::multicast::hops(1), code);
                socket.set_option(asio::ip::multicast::enable_loopback(true), code);
            }
            impl_->Receive();
            impl_->ArmBeacon();
            error.clear();
            return true;
        },
        false);
}

// Gives the port actually bound, which matters when the configured one is 0, and 0 when there is
// no bound socket or Stop has begun.
uint16_t LinkDiscovery::Port() const {
    return impl_->RunOnIo([this] { return impl_->Port(); }, uint16_t{0});
}

void LinkDiscovery::SetSelf(const Packet& self) {
    Packet copy = self;
    if (copy.has_group()) {
        copy.mutable_group()->clear_secret();
    }
    asio::post(impl_->io, [impl = impl_.get(), copy = std::move(copy)] {
        // A changed description goes out at once instead of waiting for the timer; setting the
        // same one again sends nothing.
        const bool changed = impl->self.SerializeAsString() != copy.SerializeAsString();
        impl->self = copy;
        if (changed) {
            impl->BeaconOnIo();
        }
    });
}

void LinkDiscovery::SetPeers(std::vector<Peer> peers) {
    asio::post(impl_->io, [impl = impl_.get(), peers = std::move(peers)]() mutable {
        // Sends nothing by itself: the new peers are used from the next beacon on.
        impl->options.peers = std::move(peers);
    });
}

void LinkDiscovery::Beacon() {
    asio::post(impl_->io, [impl = impl_.get()] { impl->BeaconOnIo(); });
}

void LinkDiscovery::Expire() {
    asio::post(impl_->io, [impl = impl_.get()] { impl->ExpireOnIo(); });
}

LinkDiscovery::Environment LinkDiscovery::Current() const {
    // Returns a copy built on the I/O thread, so the caller waits for handlers ahead of it. After
    // Stop it is empty.
    return impl_->RunOnIo([this] { return impl_->BuildEnvironment(); }, Environment{});
}

void LinkDiscovery::Stop() {
    impl_->Stop();
}

}  // namespace zelnet::link
