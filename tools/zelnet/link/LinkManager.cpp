#include "tools/zelnet/link/LinkManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>

#include <array>
#include <cstdio>
#include <tuple>

#include "common/HexDigit.h"
#include "common/Random.h"
#include "common/Uuid.h"
#include "tools/zelnet/link/LinkCrypto.h"
#include "tools/zelnet/link/LinkGroupSpread.h"

namespace zelnet::link {

namespace {

// 32 random bytes as 64 hex digits: a group's secret.
std::string NewGroupSecret() {
    std::array<uint8_t, 32> secret{};
    zel::FillRandomBytes(secret.data(), secret.size());
    std::string text = common::HexLower(secret.data(), secret.size());
    secret.fill(0);
    return text;
}

// The address a socket came from or went to, as the group would list it.
std::string PlainAddress(const std::string& address) {
    const std::string mapped = "::ffff:";
    if (address.rfind(mapped, 0) == 0 && address.find('.') != std::string::npos) {
        return address.substr(mapped.size());
    }
    return address;
}

}  // namespace

namespace {

void Log(const std::string& line) {
    std::fprintf(stderr, "zelnet: %s\n", line.c_str());
}

bool IsManagedIpLiteral(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// The remote address of a socket as text, for the failure limiter; empty when unknown.
std::string PeerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    char text[INET6_ADDRSTRLEN] = {};
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return {};
    }
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

// Bit 47 set: the API server's request ids never have it, so a member's id is never a request's.
constexpr uint64_t kMemberBit = 1ull << 47;
constexpr uint64_t kMaxLinkId = kMemberBit - 1;

}  // namespace

LinkManager::LinkManager(Options options, EngineWrite write)
    : options_(std::move(options)), write_(std::move(write)) {
    if (!options_.clock) {
        options_.clock = [] { return std::chrono::steady_clock::now(); };
    }
    uint16_t nonce = 0;
    while (nonce == 0) {
        zel::FillRandomBytes(&nonce, sizeof nonce);
    }
    peerNonce_ = (static_cast<uint64_t>(nonce) << 48) | kMemberBit;
    LinkJoin::Hooks hooks;
    hooks.tellEngine = [this](const kx::data::ZelApiIn& envelope) {
        write_(0, envelope.SerializeAsString());
    };
    hooks.self = [this] {
        std::lock_guard lock(mutex_);
        LinkJoin::Self self;
        self.enabled = enabled_;
        self.name = name_;
        if (haveGroup_) {
            self.group = group_;
        }
        return self;
    };
    hooks.joined = [this](kx::data::ZelLink_GroupDefinition definition) {
        std::lock_guard lock(mutex_);
        joined_ = std::move(definition);
    };
    join_ = std::make_unique<LinkJoin>(LinkJoin::Options{options_.clock, options_.joinTimeout},
                                       std::move(hooks));
}

LinkManager::~LinkManager() {
    Stop();
}

void LinkManager::Stop() {
    // First: its thread takes our mutex, and a join's end must not be adopted after this.
    join_->Stop();
    std::lock_guard serial(reconcileMutex_);
    std::shared_ptr<LinkTransport> transport;
    std::unique_ptr<LinkDiscovery> discovery;
    {
        std::lock_guard lock(mutex_);
        enabled_ = false;
        ++generation_;
        transport = std::move(transport_);
        transportKey_.clear();
        discovery = std::move(discovery_);
        for (auto& member : members_) {
            member.link = 0;
            member.linked = false;
        }
    }
    if (transport) {
        transport->Stop();
    }
    if (discovery) {
        discovery->Stop();
    }
}

void LinkManager::Configure(bool enabled, uint16_t apiPort, const std::string& name) {
    std::lock_guard serial(reconcileMutex_);
    std::unique_lock lock(mutex_);
    enabled_ = enabled && apiPort != 0;
    apiPort_ = apiPort;
    name_ = name;
    const bool enabledNow = enabled_;
    Reconcile(lock);
    if (!enabledNow) {
        lock.unlock();
        join_->Cancel();  // takes no lock of ours
    }
}

kx::data::ZelLink_ZeroConfig_MulticastPacket LinkManager::SelfPacketLocked() const {
    kx::data::ZelLink_ZeroConfig_MulticastPacket packet;
    auto* device = packet.mutable_device();
    device->set_ip(options_.address);
    device->set_port(apiPort_);
    device->set_name(name_);
    device->set_connection_status(kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED);
    if (haveGroup_) {
        *packet.mutable_group() = group_;
        packet.mutable_group()->clear_secret();
    }
    return packet;
}

void LinkManager::Reconcile(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<LinkTransport> old;
    std::unique_ptr<LinkDiscovery> oldDiscovery;
    std::unique_ptr<LinkDiscovery> newDiscovery;
    const bool run = enabled_ && haveGroup_ && !group_.secret().empty();
    std::string key;
    if (run) {
        key = group_.secret() + '\n' + group_.group_identifier().SerializeAsString() + '\n' +
              options_.address + '\n' + std::to_string(apiPort_) + '\n' + name_;
    }
    // Members linked through the transport that goes: the engine hears they left, as their
    // links end without a callback once it stops.
    std::vector<MemberState> left;
    if (key != transportKey_) {
        old = std::move(transport_);
        transportKey_ = key;
        ++generation_;
        // The new transport counts its link ids from 1 again.
        renamed_.clear();
        localIds_.clear();
        for (auto& member : members_) {
            if (member.linked) {
                left.push_back(member);
            }
            member.link = 0;
            member.linked = false;
            member.backoff = std::chrono::milliseconds(0);
            member.nextDial = {};
        }
        if (run) {
            transport_ = RebuildLocked();
        }
    }
    if (!enabled_ || !options_.discovery) {
        oldDiscovery = std::move(discovery_);
    } else if (!discovery_) {
        EngineWrite write = write_;
        newDiscovery = std::make_unique<LinkDiscovery>(
            options_.discoveryOptions, [write](const LinkDiscovery::Environment& environment) {
                kx::data::ZelApiIn envelope;
                *envelope.mutable_handler_in()->mutable_zeroconfig_network_environment_change() =
                    environment;
                write(0, envelope.SerializeAsString());
            });
    }
    const auto self = SelfPacketLocked();
    LinkDiscovery* discovery = discovery_.get();
    lock.unlock();
    // Stopping joins the old threads, whose callbacks may wait for the mutex.
    if (old) {
        old->Stop();
        old.reset();
    }
    for (const auto& member : left) {
        TellStatus(member.ip, member.port, member.name, false);
    }
    if (oldDiscovery) {
        oldDiscovery->Stop();
        oldDiscovery.reset();
    }
    if (newDiscovery) {
        std::string error;
        if (!newDiscovery->Start(error)) {
            Log("link discovery is off: " + error);
            newDiscovery.reset();
        } else {
            newDiscovery->SetSelf(self);
        }
    } else if (discovery != nullptr) {
        discovery->SetSelf(self);  // the discovery is only replaced under this same path
    }
    lock.lock();
    if (newDiscovery && enabled_ && !discovery_) {
        discovery_ = std::move(newDiscovery);
    }
    lock.unlock();
    if (newDiscovery) {
        newDiscovery->Stop();  // disabled meanwhile
    }
    Dial();
    lock.lock();
}

std::shared_ptr<LinkTransport> LinkManager::RebuildLocked() {
    LinkTransport::Options transportOptions = options_.transport;
    transportOptions.self.ip = options_.address;
    transportOptions.self.port = apiPort_;
    transportOptions.self.name = name_;
    const std::string& id = group_.group_identifier().string();
    transportOptions.self.group.fill(0);
    for (size_t i = 0; i < transportOptions.self.group.size() && i < id.size(); ++i) {
        transportOptions.self.group[i] = static_cast<uint8_t>(id[i]);
    }
    transportOptions.secret = group_.secret();
    transportOptions.knownAddress = [addresses = memberAddresses_](const std::string& address) {
        std::lock_guard lock(addresses->first);
        return std::find(addresses->second.begin(), addresses->second.end(), address) !=
               addresses->second.end();
    };
    const uint64_t generation = generation_;
    LinkTransport::Callbacks callbacks;
    callbacks.up = [this, generation](uint64_t link, const LinkIdentity& peer) {
        OnUp(generation, link, peer);
    };
    callbacks.down = [this, generation](uint64_t link, const std::string& reason) {
        Log("link " + std::to_string(link) + " ended: " + reason);
        if (reason == kProofRefusedReason) {
            // Most likely a removal gave the group a new secret while this machine was away:
            // only an invitation from a member brings it back, and only its operator can ask.
            Log("a member does not take this machine's group secret; if the group changed "
                "while this machine was away, add it again from a member");
        }
        OnDown(generation, link);
    };
    callbacks.message = [this, generation](uint64_t link, const LinkMessage& message) {
        OnMessage(generation, link, message);
    };
    callbacks.clock = [this, generation](uint64_t link, const ClockEstimate& estimate) {
        OnClock(generation, link, estimate);
    };
    return std::make_shared<LinkTransport>(std::move(transportOptions), std::move(callbacks));
}

std::vector<uint64_t> LinkManager::ApplyGroupLocked(
    const kx::data::ZelLink_GroupDefinition& group) {
    group_ = group;
    haveGroup_ = true;
    std::vector<MemberState> next;
    for (const auto& member : group.members()) {
        if (!IsManagedIpLiteral(member.ip()) || member.port() == 0 || member.port() > 65535) {
            Log("group member with an unusable address left out");
            continue;
        }
        if (next.size() == kMaxMembers) {
            Log("group has more members than a group may have; the rest are left out");
            break;
        }
        const auto port = static_cast<uint16_t>(member.port());
        if (member.ip() == options_.address && port == apiPort_) {
            continue;  // ourselves
        }
        MemberState state;
        state.ip = member.ip();
        state.port = port;
        for (const auto& known : members_) {
            if (known.ip == state.ip && known.port == state.port) {
                state = known;
            }
        }
        next.push_back(std::move(state));
    }
    std::vector<uint64_t> dropped;
    for (const auto& known : members_) {
        bool kept = false;
        for (const auto& member : next) {
            kept = kept || (member.ip == known.ip && member.port == known.port);
        }
        if (!kept && known.link != 0) {
            dropped.push_back(known.link);
        }
        if (!kept && known.linked) {
            leftUntold_.push_back(known);
        }
    }
    members_ = std::move(next);
    {
        std::lock_guard addresses(memberAddresses_->first);
        memberAddresses_->second.clear();
        for (const auto& member : members_) {
            memberAddresses_->second.push_back(member.ip);
        }
    }
    return dropped;
}

LinkManager::Vouched LinkManager::VouchedLocked() const {
    Vouched vouched;
    vouched.transport = transport_;
    for (const auto& member : members_) {
        vouched.addresses.push_back(member.ip);
    }
    return vouched;
}

void LinkManager::Forgive(const Vouched& vouched) {
    // The limiter has its own lock and calls nothing: no wait on the transport's thread.
    if (!vouched.transport) {
        return;
    }
    for (const auto& address : vouched.addresses) {
        vouched.transport->Forgive(address);
    }
}

LinkManager::Adopted LinkManager::AdoptLocked(const kx::data::ZelLink_GroupDefinition& definition,
                                              std::unique_lock<std::mutex>& lock) {
    const auto dropped = ApplyGroupLocked(definition);
    const uint64_t before = generation_;
    Reconcile(lock);
    Adopted adopted;
    // A new transport (a new secret or identity) ended every link of the old one, and its ids
    // name links of the new one.
    adopted.sameTransport = before == generation_;
    adopted.generation = generation_;
    adopted.links = LinkedLocked();
    const auto vouched = VouchedLocked();
    lock.unlock();
    if (adopted.sameTransport) {
        CloseLinks(dropped);
        Forgive(vouched);
    }
    return adopted;
}

void LinkManager::CloseLinks(const std::vector<uint64_t>& links) {
    std::shared_ptr<LinkTransport> transport;
    {
        std::lock_guard lock(mutex_);
        transport = transport_;
    }
    // Close waits for the transport's thread, whose callbacks may wait for our mutex: unlocked.
    // Their down callbacks find no member any more.
    for (uint64_t link : links) {
        if (transport) {
            transport->Close(link);
        }
    }
}

bool LinkManager::ShouldDialLocked(const MemberState& member) const {
    return member.link == 0 &&
           std::tie(options_.address, apiPort_) < std::tie(member.ip, member.port) &&
           options_.clock() >= member.nextDial;
}

void LinkManager::Tick() {
    join_->Tick();
    AdoptJoined();
    AdoptSpread();
    AdoptRemoval();
    AdoptRotation();
    TellLeft();
    Dial();
}

void LinkManager::TellLeft() {
    std::vector<MemberState> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(leftUntold_);
    }
    for (const auto& member : left) {
        TellStatus(member.ip, member.port, member.name, false);
    }
}

void LinkManager::AdoptRemoval() {
    std::lock_guard serial(reconcileMutex_);
    std::unique_lock lock(mutex_);
    if (!removedFrom_) {
        return;
    }
    const bool stillThatGroup = haveGroup_ && group_.secret() == *removedFrom_;
    Wipe(*removedFrom_);
    removedFrom_.reset();
    if (!stillThatGroup) {
        // Invited back (or handed a new group) before this loop came round: that stands.
        Log("a removal from a group this machine has since rejoined was not acted on");
        return;
    }
    // A member removed us: the group is forgotten, so nothing redials its members (whose new
    // secret we do not have anyway); the engine hears every member left. A new definition from
    // the host, or a join, makes us a member again.
    Log("this machine was removed from its group");
    ApplyGroupLocked(kx::data::ZelLink_GroupDefinition{});
    haveGroup_ = false;
    rotation_.reset();
    spread_.reset();
    Reconcile(lock);
}

void LinkManager::AdoptRotation() {
    std::vector<uint64_t> links;
    {
        std::lock_guard serial(reconcileMutex_);
        std::unique_lock lock(mutex_);
        if (!rotation_ || options_.clock() < rotationAt_) {
            return;
        }
        auto definition = std::move(*rotation_);
        rotation_.reset();
        if (!enabled_ || !haveGroup_ ||
            definition.group_identifier().string() != group_.group_identifier().string() ||
            NewerDefinition(group_, definition)) {
            return;  // something newer came meanwhile
        }
        // The remaining members had time to get the new secret over the old links; now ours
        // changes too, which ends those links, and everyone links again under the new one.
        ApplyGroupLocked(definition);
        Reconcile(lock);
    }
}

void LinkManager::Dial() {
    std::lock_guard lock(mutex_);
    if (!transport_ || !enabled_) {
        return;
    }
    for (auto& member : members_) {
        if (ShouldDialLocked(member)) {
            // Dial only posts to the transport's thread, so it may run under the mutex; the
            // link is the member's before any callback about it can look.
            member.link = transport_->Dial(member.ip, member.port);
        }
    }
}

void LinkManager::OnUp(uint64_t generation, uint64_t link, const LinkIdentity& peer) {
    std::string name;
    bool keep = false;
    bool rotating = false;
    std::shared_ptr<LinkTransport> transport;
    {
        std::lock_guard lock(mutex_);
        transport = transport_;
    }
    // The identity is what the peer proved, not what its hello claims: an accepted socket must
    // come from the address it claims, a dialed one must be the member we dialed.
    std::string address;
    bool accepted = false;
    const bool bound = transport && transport->LinkAddress(link, address, accepted) &&
                       PlainAddress(address) == PlainAddress(peer.ip);
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || link > kMaxLinkId || transport != transport_) {
            return;
        }
        // Until the switch to a removal's new secret, a link proves only the old one, which the
        // removed machine still holds: the links that carry the new secret to the others are
        // those up before the removal, and nothing that links now is heard, least of all given
        // the new secret. A member whose link comes up only now proved no more than the removed
        // machine could: like one away during the removal, it misses the new secret and needs
        // its host's definition again.
        rotating = RotationPendingLocked();
        for (auto& member : members_) {
            if (rotating) {
                break;
            }
            // A dialed link can only be the member it was dialed for, and the peer must claim
            // exactly that member: another member at the same address (a second helper on
            // the machine) proves nothing about the one we reached.
            if (!accepted && member.link != link) {
                continue;
            }
            if (!bound || member.ip != peer.ip || member.port != peer.port) {
                if (!accepted) {
                    break;
                }
                continue;
            }
            // A dialed link is the member's already; an accepted one is taken unless the
            // member is linked (both dialed at once after a change of addresses).
            if (member.link == link || (member.link == 0 && !member.linked)) {
                member.link = link;
                member.linked = true;
                member.name = peer.name;
                member.backoff = std::chrono::milliseconds(0);
                keep = true;
                name = peer.name;
            }
            break;
        }
    }
    if (!keep) {
        // It knows the secret, but the group does not list it (any more), or it claims to be a
        // member it cannot be: not heard.
        if (rotating) {
            Log("a link from " + peer.ip + " came up before the switch to a new secret; closed");
        }
        if (transport) {
            transport->Close(link);  // on the transport's thread: runs inline
        }
        return;
    }
    Log("linked with " + peer.ip + " port " + std::to_string(peer.port));
    TellStatus(peer.ip, peer.port, name, true);
    // The member keeps ours only when it is newer than its own; so the newest spreads.
    SendDefinition(generation, {link});
}

void LinkManager::OnDown(uint64_t generation, uint64_t link) {
    std::string ip;
    std::string name;
    uint16_t port = 0;
    bool wasLinked = false;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) {
            return;
        }
        for (auto& member : members_) {
            if (member.link != link) {
                continue;
            }
            wasLinked = member.linked;
            member.link = 0;
            member.linked = false;
            member.clock.reset();
            member.backoff = member.backoff.count() == 0
                                 ? options_.redialFirst
                                 : std::min(member.backoff * 2, options_.redialLimit);
            member.nextDial = options_.clock() + member.backoff;
            ip = member.ip;
            port = member.port;
            name = member.name;
        }
    }
    if (wasLinked) {
        TellStatus(ip, port, name, false);
    }
}

void LinkManager::OnMessage(uint64_t generation, uint64_t link, const LinkMessage& message) {
    if (message.kind == kRemovedKind) {
        std::lock_guard lock(mutex_);
        bool known = false;
        for (const auto& member : members_) {
            known = known || (member.link == link && member.linked);
        }
        if (generation == generation_ && known && enabled_ && haveGroup_ &&
            message.body == group_.group_identifier().string()) {
            // Acted on in Tick: the transport must not stop itself.
            if (removedFrom_) {
                Wipe(*removedFrom_);
            }
            removedFrom_ = group_.secret();
        }
        return;
    }
    if (message.kind == kGroupDefinitionKind) {
        std::lock_guard lock(mutex_);
        bool known = false;
        for (const auto& member : members_) {
            known = known || (member.link == link && member.linked);
        }
        if (generation != generation_ || !known || !enabled_) {
            return;  // only a member that proved the secret, and is listed, is heard
        }
        if (RotationPendingLocked()) {
            // Every link runs on the old secret until the switch, and the removed machine holds
            // it: a definition newer than our removal would undo it (and could list the removed
            // machine again). What the members send after the switch is heard again.
            return;
        }
        kx::data::ZelLink_GroupDefinition received;
        const auto verdict = JudgeSpread(spread_ ? *spread_ : group_, message.body, received);
        if (verdict == SpreadVerdict::kAdopt) {
            spread_ = std::move(received);
        } else if (verdict != SpreadVerdict::kNotNewer) {
            Log("a member sent a group definition that is not ours; ignored");
        }
        return;
    }
    if (message.kind != MessageKind::kNetworkApi) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        bool known = false;
        for (const auto& member : members_) {
            known = known || (member.link == link && member.linked);
        }
        if (generation != generation_ || !known || !enabled_) {
            return;
        }
    }
    kx::data::ZelApiIn envelope;
    if (!envelope.mutable_network_api()->ParseFromString(message.body)) {
        Log("a member sent an action that does not parse; dropped");
        return;
    }
    if (envelope.network_api().action().has_two_step_trigger()) {
        std::lock_guard lock(mutex_);
        RenameIncomingLocked(link, *envelope.mutable_network_api());
    }
    write_(PeerIdOf(link), envelope.SerializeAsString());
}

void LinkManager::RenameIncomingLocked(uint64_t link, kx::data::NetworkAPI& action) {
    auto* trigger = action.mutable_action()->mutable_two_step_trigger();
    const auto key = std::make_pair(link, trigger->id());
    auto known = localIds_.find(key);
    uint64_t local = 0;
    if (known != localIds_.end()) {
        local = known->second;
        if (trigger->operation() ==
            kx::data::NetworkAPI_Action_API_TwoStepTrigger::OPERATION_PREROLL) {
            // The member reused an id: its earlier operation is over.
            renamed_.erase(local);
            localIds_.erase(known);
            local = 0;
        }
    }
    if (local == 0) {
        ForgetRenamedLocked();
        // An activation without its preroll gets an id that names nothing, so it cannot
        // activate another member's operation.
        local = nextLocalId_++;
        if (trigger->operation() ==
            kx::data::NetworkAPI_Action_API_TwoStepTrigger::OPERATION_PREROLL) {
            renamed_[local] = Renamed{link, trigger->id(), options_.clock()};
            localIds_[key] = local;
        }
    }
    trigger->set_id(local);
}

std::vector<uint64_t> LinkManager::LinkedLocked() const {
    std::vector<uint64_t> links;
    for (const auto& member : members_) {
        if (member.linked) {
            links.push_back(member.link);
        }
    }
    return links;
}

void LinkManager::SendDefinition(uint64_t generation, const std::vector<uint64_t>& links) {
    std::shared_ptr<LinkTransport> transport;
    std::string bytes;
    std::vector<uint64_t> members;
    {
        std::lock_guard lock(mutex_);
        if (!transport_ || !haveGroup_ || generation != generation_) {
            return;
        }
        // Only to links that are still a member's: the group may have changed since the caller
        // let go of the lock. A link up just before a removal would otherwise hand the removed
        // machine the definition it was removed by, and the new secret with it.
        for (uint64_t link : links) {
            for (const auto& member : members_) {
                if (member.linked && member.link == link) {
                    members.push_back(link);
                    break;
                }
            }
        }
        if (members.empty()) {
            return;
        }
        transport = transport_;
        bytes = SharedDefinitionLocked().SerializeAsString();
    }
    for (uint64_t link : members) {
        transport->Send(link, {kGroupDefinitionKind, bytes});
    }
    Wipe(bytes);
}

bool LinkManager::RotationPendingLocked() const {
    // Only while ours is still that removal's interim: a newer definition (a join, the host's)
    // has replaced both, and the rotation will find it so.
    return rotation_ &&
           rotation_->group_identifier().string() == group_.group_identifier().string() &&
           !NewerDefinition(group_, *rotation_);
}

const kx::data::ZelLink_GroupDefinition& LinkManager::SharedDefinitionLocked() const {
    return RotationPendingLocked() ? *rotation_ : group_;
}

void LinkManager::AdoptSpread() {
    Adopted adopted;
    kx::data::ZelApiIn update;
    {
        std::lock_guard serial(reconcileMutex_);
        std::unique_lock lock(mutex_);
        if (!spread_) {
            return;
        }
        auto definition = std::move(*spread_);
        spread_.reset();
        // Ours may have changed since it arrived (the host sent a newer one).
        if (!enabled_ || !haveGroup_ ||
            definition.group_identifier().string() != group_.group_identifier().string() ||
            !NewerDefinition(definition, group_)) {
            return;
        }
        Log("adopted a newer group definition from a member");
        *update.mutable_handler_in()->mutable_group_update() = definition;
        adopted = AdoptLocked(definition, lock);
    }
    // The engine hands the members to its clock sync and the host keeps the definition.
    write_(0, update.SerializeAsString());
    // Members that link anew get it when they link; those linked now get it here.
    SendDefinition(adopted.generation, adopted.links);
}

void LinkManager::AdoptJoined() {
    Adopted adopted;
    kx::data::ZelApiIn update;
    {
        std::lock_guard serial(reconcileMutex_);
        std::unique_lock lock(mutex_);
        if (!joined_) {
            return;
        }
        auto definition = std::move(*joined_);
        joined_.reset();
        if (!enabled_) {
            return;
        }
        if (haveGroup_ &&
            definition.group_identifier().string() == group_.group_identifier().string() &&
            !NewerDefinition(definition, group_)) {
            return;  // a member already spread a newer one
        }
        *update.mutable_handler_in()->mutable_group_update() = definition;
        adopted = AdoptLocked(definition, lock);
    }
    write_(0, update.SerializeAsString());
    SendDefinition(adopted.generation, adopted.links);
}

void LinkManager::Invite(const kx::data::ZelLink_ClientAction_AddConnection& add) {
    kx::data::ZelLink_GroupDefinition offered;
    kx::data::ZelLink_GroupDefinition current;  // its timestamp only
    {
        std::lock_guard lock(mutex_);
        if (haveGroup_ && !group_.secret().empty()) {
            offered = SharedDefinitionLocked();
            *current.mutable_timestamp() = group_.timestamp();
        } else {
            // The first invitation makes the group: a fresh secret of our own and identifier.
            std::string text = NewGroupSecret();
            offered.set_secret(text);
            Wipe(text);
            offered.set_name(add.group_name().empty() ? name_ : add.group_name());
            offered.mutable_group_identifier()->set_string(zel::NewUUIDString());
        }
        auto listed = [&offered](const std::string& ip, uint32_t port) {
            for (const auto& member : offered.members()) {
                if (member.ip() == ip && member.port() == port) {
                    return true;
                }
            }
            return false;
        };
        if (!listed(options_.address, apiPort_)) {
            auto* self = offered.add_members();
            self->set_ip(options_.address);
            self->set_port(apiPort_);
        }
        if (!listed(add.ip(), add.port())) {
            auto* member = offered.add_members();
            member->set_ip(add.ip());
            member->set_port(add.port());
        }
        // Newer than ours, so every member takes it once it spreads.
        StampNewer(offered, std::chrono::system_clock::now());
    }
    if (offered.members_size() > static_cast<int>(kMaxMembers)) {
        kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure failure;
        failure.mutable_could_not_add()->set_member_name(add.ip() + ":" +
                                                         std::to_string(add.port()));
        ReportAddFailure(std::move(failure));
        return;
    }
    if (!join_->Invite(add.ip(), static_cast<uint16_t>(add.port()), std::move(offered), current)) {
        kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure failure;
        failure.mutable_unexpected();  // another join is under way
        ReportAddFailure(std::move(failure));
    }
}

void LinkManager::ForgetRenamedLocked() {
    const auto now = options_.clock();
    while (!renamed_.empty() && (renamed_.size() >= kMaxRenamed ||
                                 now - renamed_.begin()->second.since > kRenamedLifetime)) {
        const auto& oldest = renamed_.begin()->second;
        localIds_.erase(std::make_pair(oldest.link, oldest.id));
        renamed_.erase(renamed_.begin());
    }
}

void LinkManager::OnClock(uint64_t generation, uint64_t link, const ClockEstimate& estimate) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) {
        return;
    }
    for (auto& member : members_) {
        if (member.link == link) {
            member.clock = estimate;
        }
    }
}

void LinkManager::TellStatus(const std::string& ip, uint16_t port, const std::string& name,
                             bool connected) {
    kx::data::ZelApiIn envelope;
    auto* status = envelope.mutable_handler_in()->mutable_member_status_change()->add_members();
    status->set_ip(ip);
    status->set_port(port);
    status->set_name(name);
    status->set_connection_status(
        connected ? kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_CONNECTED
                  : kx::data::ZelLink_MemberStatus::CONNECTION_STATUS_DISCONNECTED);
    write_(0, envelope.SerializeAsString());
}

void LinkManager::ReportAddFailure(
    kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure failure) {
    kx::data::ZelApiIn envelope;
    *envelope.mutable_handler_in()->mutable_add_connection_result()->mutable_failure() =
        std::move(failure);
    write_(0, envelope.SerializeAsString());
}

bool LinkManager::OnEngineMessage(uint64_t peer, const kx::data::ZelApiOut& envelope) {
    if (envelope.has_handler_out()) {
        if (envelope.handler_out().has_group_join_confirmation()) {
            join_->OnConfirmation(envelope.handler_out().group_join_confirmation().accept());
        } else if (envelope.handler_out().has_group_join_password()) {
            join_->OnPassword(envelope.handler_out().group_join_password().password());
        }
        if (envelope.handler_out().has_group_definition()) {
            std::lock_guard serial(reconcileMutex_);
            std::unique_lock lock(mutex_);
            const Adopted adopted = AdoptLocked(envelope.handler_out().group_definition(), lock);
            // A new transport greets each member as its link comes up.
            if (adopted.sameTransport) {
                SendDefinition(adopted.generation, adopted.links);
            }
        }
        TellLeft();
        return true;
    }
    if (envelope.has_client_action()) {
        const auto& action = envelope.client_action();
        if (action.has_add_connection()) {
            kx::data::ZelLink_HandlerIn_AddConnectionResult_Failure failure;
            bool enabled = false;
            {
                std::lock_guard lock(mutex_);
                enabled = enabled_;
            }
            if (!enabled) {
                failure.mutable_link_disabled();
            } else if (!IsManagedIpLiteral(action.add_connection().ip()) ||
                       action.add_connection().port() == 0 ||
                       action.add_connection().port() > 65535) {
                failure.mutable_invalid_ip_address();
            } else {
                Invite(action.add_connection());
                return true;
            }
            ReportAddFailure(std::move(failure));
        } else if (action.has_remove_connection()) {
            std::lock_guard serial(reconcileMutex_);
            std::unique_lock lock(mutex_);
            auto group = group_;
            auto* members = group.mutable_members();
            const int before = members->size();
            for (int i = members->size() - 1; i >= 0; --i) {
                if (members->Get(i).ip() == action.remove_connection().ip() &&
                    members->Get(i).port() == action.remove_connection().port()) {
                    members->DeleteSubrange(i, 1);
                }
            }
            if (haveGroup_ && members->size() != before) {
                // Newer, so the other members take the removal too when it spreads, and with a
                // new secret, so the removed machine can no longer link or read the group.
                StampNewer(group, std::chrono::system_clock::now());
                std::string secret = NewGroupSecret();
                group.set_secret(secret);
                Wipe(secret);
                kx::data::ZelApiIn update;
                *update.mutable_handler_in()->mutable_group_update() = group;
                // Until the rotation, the links run on under the old secret without the removed
                // member: that is how the new one reaches the others.
                auto interim = group;
                interim.set_secret(group_.secret());
                const auto dropped = ApplyGroupLocked(interim);
                const auto links = LinkedLocked();
                const auto transport = transport_;
                const std::string identifier = group_.group_identifier().string();
                rotation_ = group;
                rotationAt_ = options_.clock() + kRotationDelay;
                // One that arrived before the removal came over a link of the old secret too.
                spread_.reset();
                lock.unlock();
                if (transport) {
                    const std::string bytes = group.SerializeAsString();
                    for (uint64_t link : links) {
                        transport->Send(link, {kGroupDefinitionKind, bytes});
                    }
                    // The removed member is told, then its link closes once that went out.
                    for (uint64_t link : dropped) {
                        transport->Send(link, {kRemovedKind, identifier});
                        transport->CloseAfterSend(link);
                    }
                }
                write_(0, update.SerializeAsString());
                Wipe(*update.mutable_handler_in()->mutable_group_update()->mutable_secret());
                TellLeft();
            }
        }
        if (action.has_cancel_action()) {
            join_->Cancel();
        }
        return true;  // render_time is not used here
    }
    if (!envelope.has_network_api()) {
        return false;
    }
    std::vector<uint64_t> links;
    std::shared_ptr<LinkTransport> transport;
    kx::data::NetworkAPI outgoing = envelope.network_api();
    {
        std::lock_guard lock(mutex_);
        if (!enabled_ || !transport_) {
            return true;  // nothing goes out while links are off
        }
        transport = transport_;
        uint64_t onlyLink = 0;
        if (outgoing.action().has_preroll_complete()) {
            // The engine reports on a member's operation: it goes back to that member alone,
            // under the member's own id.
            auto renamed = renamed_.find(outgoing.action().preroll_complete().id());
            if (renamed != renamed_.end()) {
                onlyLink = renamed->second.link;
                outgoing.mutable_action()->mutable_preroll_complete()->set_id(renamed->second.id);
            }
        }
        for (const auto& member : members_) {
            if (member.linked && (onlyLink == 0 || member.link == onlyLink) &&
                (peer == 0 || PeerIdOf(member.link) == peer)) {
                links.push_back(member.link);
            }
        }
    }
    const std::string bytes = outgoing.SerializeAsString();
    for (uint64_t link : links) {
        transport->Send(link, {MessageKind::kNetworkApi, bytes});
    }
    return true;
}

void LinkManager::Offer(int fd, std::function<void(int fd)> notLink) {
    std::shared_ptr<LinkTransport> transport;
    {
        std::lock_guard lock(mutex_);
        transport = transport_;
    }
    bool enabled = false;
    {
        std::lock_guard lock(mutex_);
        enabled = enabled_;
    }
    if (!transport) {
        // No group yet: only an invitation can come in.
        if (enabled) {
            join_->Sniff(fd, std::move(notLink));
        } else {
            notLink(fd);
        }
        return;
    }
    // What is no link may be an invitation to another group; what is neither goes on unread.
    // A socket the transport had not looked at when a change of the group replaced it is
    // offered again, to what took over: an invitation or a client that came as a member was
    // removed must not be cut off.
    LinkJoin* join = join_.get();
    transport->Sniff(
        fd, PeerAddress(fd), [join, notLink](int other) { join->Sniff(other, notLink); },
        [this, notLink](int again) { Offer(again, notLink); });
}

std::vector<LinkManager::Member> LinkManager::Members() const {
    std::lock_guard lock(mutex_);
    std::vector<Member> out;
    for (const auto& member : members_) {
        out.push_back(Member{member.ip, member.port, member.linked,
                             member.linked ? PeerIdOf(member.link) : 0, member.clock});
    }
    return out;
}

uint16_t LinkManager::DiscoveryPort() const {
    // Under the reconcile mutex, so the discovery is not replaced while it answers; its own
    // callback never takes that mutex.
    std::lock_guard serial(const_cast<std::mutex&>(reconcileMutex_));
    LinkDiscovery* discovery = nullptr;
    {
        std::lock_guard lock(mutex_);
        discovery = discovery_.get();
    }
    return discovery ? discovery->Port() : 0;
}

LinkTransport::Stats LinkManager::TransportStats() const {
    std::shared_ptr<LinkTransport> transport;
    {
        std::lock_guard lock(mutex_);
        transport = transport_;
    }
    return transport ? transport->GetStats() : LinkTransport::Stats{};
}

}  // namespace zelnet::link
