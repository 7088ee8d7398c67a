#pragma once

// The helper's side of a link group. The host defines the group (its members and its secret)
// through the engine; the manager links this helper to every other member over LinkTransport:
// of two members the one with the smaller (address, port) dials, and redials a lost link with a
// back-off from one to ten seconds. A link is kept only when the peer proved the group's secret
// and is one of the group's members. Actions the engine writes for the group (network_api to
// peer 0) go to every linked member, or to one member when written to its peer id; actions a
// member sends reach the engine on endpoint 11 under that member's peer id. Members coming and
// going are told as member_status_change, the discovery's findings as
// zeroconfig_network_environment_change. Links share the API port: a link announces itself with
// the preamble, and every other socket goes to the API server unread. The newest group
// definition spreads between linked members (LinkGroupSpread); add_connection invites a machine
// into the group (LinkJoin), whose invitations arrive on the same port.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/zelnet/link/ClockSyncEstimator.h"
#include "tools/zelnet/link/LinkDiscovery.h"
#include "tools/zelnet/link/LinkJoin.h"
#include "tools/zelnet/link/LinkTransport.h"
#include "zelApi.pb.h"

namespace zelnet::link {

class LinkManager {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // A ZelApiIn for the engine's endpoint 11, under a peer id (0: the helper itself).
    using EngineWrite = std::function<void(uint64_t peer, const std::string& bytes)>;

    struct Options {
        // This helper's address in the group (the first address the API listens on).
        std::string address = "127.0.0.1";
        // Time-outs and limits of the links; self and secret are filled in here.
        LinkTransport::Options transport;
        bool discovery = true;
        LinkDiscovery::Options discoveryOptions;
        Clock clock;  // steady_clock by default
        std::chrono::milliseconds redialFirst{1'000};
        std::chrono::milliseconds redialLimit{10'000};
        // A join by invitation, the host's questions included, must end within this.
        std::chrono::milliseconds joinTimeout{10'000};
    };

    struct Member {
        std::string ip;
        uint16_t port = 0;
        bool linked = false;
        uint64_t peer = 0;  // its peer id towards the engine while linked
        std::optional<ClockEstimate> clock;
    };

    static constexpr size_t kMaxMembers = 32;
    // Two-step operation ids of members are renamed into this range before the engine sees
    // them: each engine counts its own from 1, so two members' ids would meet at a third.
    static constexpr uint64_t kFirstLocalId = 1ull << 40;
    static constexpr size_t kMaxRenamed = 4096;
    static constexpr std::chrono::seconds kRenamedLifetime{120};

    LinkManager(Options options, EngineWrite write);
    ~LinkManager();  // never from inside a transport or discovery callback
    LinkManager(const LinkManager&) = delete;
    LinkManager& operator=(const LinkManager&) = delete;

    // The configuration's switches: links run only with both `enable_network` and `link_enable`,
    // and only while the API listens on `apiPort`.
    void Configure(bool enabled, uint16_t apiPort, const std::string& name);
    // What the engine wrote on endpoint 10 for the links (handler_out, client_action,
    // network_api). False when the envelope is none of them.
    bool OnEngineMessage(uint64_t peer, const kx::data::ZelApiOut& envelope);
    // A socket accepted on the API port: a link is taken, anything else goes to `notLink`
    // (immediately while links are off).
    void Offer(int fd, std::function<void(int fd)> notLink);
    // Adopts a newer group definition a member sent, then redials members whose back-off
    // ended; the helper's main loop calls it.
    void Tick();
    // Ends links, discovery and any join for good (joins do not start again afterwards).
    void Stop();

    std::vector<Member> Members() const;
    // The discovery's UDP port (0 while it does not run).
    uint16_t DiscoveryPort() const;
    LinkTransport::Stats TransportStats() const;

private:
    struct MemberState {
        std::string ip;
        uint16_t port = 0;
        uint64_t link = 0;  // the transport's id of its link, up or under way
        bool linked = false;
        std::string name;
        std::optional<ClockEstimate> clock;
        std::chrono::milliseconds backoff{0};
        std::chrono::steady_clock::time_point nextDial{};
    };

    bool ShouldDialLocked(const MemberState& member) const;
    void Dial();
    // Takes the newest definition a member sent, off the transport's thread: adopting it may
    // replace the transport, which its own callbacks must never stop.
    void AdoptSpread();
    // Our definition, secret included, sealed to those of these links of transport generation
    // `generation` that are still a member's.
    void SendDefinition(uint64_t generation, const std::vector<uint64_t>& links);
    // What members and invited machines are given as the group: while a removal's new secret
    // waits for its rotation, ours keeps the old secret only so that our links run on until
    // then; handing that on would give the removed machine's secret back to the group.
    const kx::data::ZelLink_GroupDefinition& SharedDefinitionLocked() const;
    // Whether our definition is still a removal's interim, waiting for the switch to its new
    // secret: every link then runs on the old secret, which the removed machine holds too.
    bool RotationPendingLocked() const;
    std::vector<uint64_t> LinkedLocked() const;
    // add_connection: invites the machine into our group, made here when there is none yet.
    void Invite(const kx::data::ZelLink_ClientAction_AddConnection& add);
    // Adopts the definition a join ended with (on the main loop, as AdoptSpread).
    void AdoptJoined();
    // A member told us we were removed: forget the group (on the main loop).
    void AdoptRemoval();
    // After a removal, our own switch to the group's new secret, once the others had time to
    // get it over the old links.
    void AdoptRotation();
    // Makes the transport anew when its identity or secret changed; returns the one to stop.
    std::shared_ptr<LinkTransport> RebuildLocked();
    // The links of members the group no longer lists, for the caller to close unlocked.
    std::vector<uint64_t> ApplyGroupLocked(const kx::data::ZelLink_GroupDefinition& group);
    void CloseLinks(const std::vector<uint64_t>& links);
    // A change of the group an operator made (a join, a newer definition, the host's) vouches
    // for the machines it lists: proofs they failed before it (a member back with the old
    // secret, dialing until it was invited again) no longer keep them out for the minute.
    struct Vouched {
        std::shared_ptr<LinkTransport> transport;
        std::vector<std::string> addresses;
    };
    Vouched VouchedLocked() const;
    static void Forgive(const Vouched& vouched);
    // Makes `definition` ours and has the transport follow it; then, with `lock` let go, closes
    // the links of machines it no longer lists and forgives those it lists (unless a new
    // transport ended every link). The links up after it, for SendDefinition.
    struct Adopted {
        bool sameTransport = false;
        uint64_t generation = 0;
        std::vector<uint64_t> links;
    };
    Adopted AdoptLocked(const kx::data::ZelLink_GroupDefinition& definition,
                        std::unique_lock<std::mutex>& lock);
    // Tells the engine of linked members a new definition left out (their links' down
    // callbacks find no member any more); outside the mutex.
    void TellLeft();
    // Replaces the transport and the discovery to fit the state; stops the old ones unlocked.
    void Reconcile(std::unique_lock<std::mutex>& lock);
    void OnUp(uint64_t generation, uint64_t link, const LinkIdentity& peer);
    void OnDown(uint64_t generation, uint64_t link);
    void OnMessage(uint64_t generation, uint64_t link, const LinkMessage& message);
    void OnClock(uint64_t generation, uint64_t link, const ClockEstimate& estimate);
    void TellStatus(const std::string& ip, uint16_t port, const std::string& name, bool connected);
    void ReportAddFailure(kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure failure);
    uint64_t PeerIdOf(uint64_t link) const { return peerNonce_ | link; }
    kx::data::ZelLink_ZeroConfig_MulticastPacket SelfPacketLocked() const;

    // A member's two-step operation as the engine knows it.
    struct Renamed {
        uint64_t link = 0;
        uint64_t id = 0;  // the member's own id
        std::chrono::steady_clock::time_point since;
    };
    // Renames the id of a member's two-step trigger to one of ours.
    void RenameIncomingLocked(uint64_t link, kx::data::NetworkAPI& action);
    void ForgetRenamedLocked();

    Options options_;
    EngineWrite write_;
    uint64_t peerNonce_;
    // Held across a whole change of the transport or the discovery (taken before mutex_), so
    // two changes never interleave; the callbacks never take it.
    std::mutex reconcileMutex_;
    mutable std::mutex mutex_;
    bool enabled_ = false;
    uint16_t apiPort_ = 0;
    std::string name_;
    kx::data::ZelLink_GroupDefinition group_;
    bool haveGroup_ = false;
    std::vector<MemberState> members_;
    // The members' addresses for the transport's I/O thread, under a lock of their own that is
    // never held while anything else is called.
    std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> memberAddresses_ =
        std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    // Built and replaced under the mutex; stopped and destroyed outside it.
    std::shared_ptr<LinkTransport> transport_;
    std::string transportKey_;  // what the transport was built for
    // Callbacks of a replaced transport still under way carry an older generation and are
    // ignored: its link ids would name links of the new one.
    uint64_t generation_ = 0;
    std::unique_ptr<LinkDiscovery> discovery_;
    // The newest definition a member sent that is newer than ours, until Tick adopts it: one
    // slot, so members cannot queue up work.
    std::optional<kx::data::ZelLink_GroupDefinition> spread_;
    // The definition of a join that ended, to adopt whatever group it is (we joined it).
    std::optional<kx::data::ZelLink_GroupDefinition> joined_;
    // The secret of the group a member removed us from, until Tick acts on it: a join that
    // ended meanwhile gave us the group under another secret, which the removal does not end.
    std::optional<std::string> removedFrom_;
    std::optional<kx::data::ZelLink_GroupDefinition> rotation_;
    std::vector<MemberState> leftUntold_;  // linked members a definition dropped
    std::chrono::steady_clock::time_point rotationAt_{};
    static constexpr std::chrono::milliseconds kRotationDelay{300};
    std::map<uint64_t, Renamed> renamed_;                         // local id -> member's operation
    std::map<std::pair<uint64_t, uint64_t>, uint64_t> localIds_;  // (link, id) -> local id
    uint64_t nextLocalId_ = kFirstLocalId;
    // Last, so it goes first: its thread calls into the members above until it stops.
    std::unique_ptr<LinkJoin> join_;
};

}  // namespace zelnet::link
