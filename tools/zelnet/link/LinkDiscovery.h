#pragma once

// Finds other helpers on the network: each sends a small UDP beacon (its device status and its
// group, the group's secret always cleared) to a multicast group and to any unicast peers it was
// given, every two seconds and whenever it changes; what others send is kept until it has not
// been heard for seven seconds. A beacon proves nothing: it only lists candidates, and a link to
// one of them still needs the group's secret. So beacons are bounded in size, rate and number
// (also per sender), their addresses must be IP literals, and a full table keeps the entries
// that went on announcing themselves over made-up ones heard once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelApi.pb.h"

namespace zelnet::link {

class LinkDiscovery {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Environment = kx::data::ZelLink_ZeroConfig_NetworkEnvironment;
    using Packet = kx::data::ZelLink_ZeroConfig_MulticastPacket;

    struct Peer {
        std::string ip;
        uint16_t port = 0;
    };

    struct Options {
        std::string bindAddress = "0.0.0.0";
        uint16_t port = 45454;  // 0: any free port (tests)
        // Empty: unicast only (tests, routed networks).
        std::string multicastGroup = "239.255.42.99";
        std::vector<Peer> peers;
        std::chrono::milliseconds beaconInterval{2'000};  // 0: only on change and Beacon()
        std::chrono::milliseconds expiry{7'000};
        std::chrono::milliseconds debounce{500};      // 0: every change is reported at once
        std::chrono::milliseconds minSourceGap{200};  // beacons closer than this are dropped
        size_t maxDevices = 64;
        // Entries one sender address (an IPv6 one by its /64) may have in the table.
        size_t maxPerSource = 4;
        Clock clock;  // steady_clock by default
    };

    static constexpr size_t kMaxPacketBytes = 1400;

    // Called on the discovery's own thread with no lock of ours held.
    using Changed = std::function<void(const Environment&)>;

    LinkDiscovery(Options options, Changed changed);
    ~LinkDiscovery();  // never from inside the callback
    LinkDiscovery(const LinkDiscovery&) = delete;
    LinkDiscovery& operator=(const LinkDiscovery&) = delete;

    bool Start(std::string& error);
    uint16_t Port() const;
    // What this helper announces; the group's secret is cleared before it is kept.
    void SetSelf(const Packet& self);
    // Where beacons go besides the multicast group (known only once their sockets are bound).
    void SetPeers(std::vector<Peer> peers);
    void Beacon();
    // Drops what has not been heard within the expiry (run by the beacon timer too).
    void Expire();
    Environment Current() const;
    void Stop();

    // A beacon's bytes as they would be sent (tests check the secret is gone).
    static std::string Encode(Packet packet);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelnet::link
