/*
 * Keeps an estimate of how far the group's clock is from ours by exchanging small authenticated
 * UDP packets with the other members. One thread runs everything in Run: it answers requests,
 * matches replies to the requests it sent, starts a new round at intervals and reports the latency
 * to the receiver. Members, secret and open requests live in State under its mutex, while the
 * offset, the round count and the stop flag are atomics that can be read without it. Start opens
 * the socket and hands it to the thread; Stop joins that thread. SetMembers may come before or
 * after Start, since both rebuild the member list.
 */
#include "platform/reroz/ClockSyncListener.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/ClockSyncEstimator.h"
#include "common/Random.h"

namespace reroz {
namespace {

constexpr std::array<uint8_t, 4> kClockMagic{'Z', 'C', 'S', '1'};
constexpr uint8_t kClockRequest = 1;
constexpr uint8_t kClockReply = 2;
constexpr size_t kClockBodySize = 40;  // magic, kind, padding, nonce, t1, t2, t3
constexpr size_t kClockMacSize = 32;
constexpr size_t kClockPacketSize = kClockBodySize + kClockMacSize;
constexpr size_t kMaxOutstanding = 4096;

using ClockPacket = std::array<uint8_t, kClockPacketSize>;

// t1 is when the asker sent, t2 when the other side received and t3 when it answered, each by the
// clock of the side that took it. The fourth time, the reply's arrival, is not carried: the asker
// takes it itself. In a request t2 and t3 are 0.
struct ClockFields {
    uint8_t kind = 0;
    uint64_t nonce = 0;
    uint64_t t1 = 0;
    uint64_t t2 = 0;
    uint64_t t3 = 0;
};

// Lowest byte first, whatever the byte order of the machine, so members on different hosts agree:
// 0x0102 is stored as 02 01 and six zero bytes.
void PutU64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint64_t GetU64(const uint8_t* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// Covers the 40 bytes of the body and writes 32 bytes to `out`, which must have room for them.
void ClockMac(const std::string& secret, const uint8_t* body, uint8_t* out) {
    unsigned int length = kClockMacSize;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), body, kClockBodySize, out,
         &length);
}

ClockPacket EncodeClock(const ClockFields& fields, const std::string& secret) {
    // The braces zero the padding in bytes 5 to 7, which the MAC covers too.
    ClockPacket packet{};
    std::copy(kClockMagic.begin(), kClockMagic.end(), packet.begin());
    packet[4] = fields.kind;
    PutU64(&packet[8], fields.nonce);
    PutU64(&packet[16], fields.t1);
    PutU64(&packet[24], fields.t2);
    PutU64(&packet[32], fields.t3);
    // Must come last: a field changed after this would make the receiver reject the packet.
    ClockMac(secret, packet.data(), &packet[kClockBodySize]);
    return packet;
}

std::optional<ClockFields> DecodeClock(const uint8_t* data, size_t size,
                                       const std::string& secret) {
    // The size is tested first, so a short datagram is never read past its end by the comparisons
    // below.
    if (size != kClockPacketSize || !std::equal(kClockMagic.begin(), kClockMagic.end(), data)) {
        return std::nullopt;
    }
    std::array<uint8_t, kClockMacSize> mac{};
    ClockMac(secret, data, mac.data());
    // Takes the same time wherever the first difference is, so timing does not tell how much of a
    // forged MAC was right. The fields are read only after this passes.
    if (CRYPTO_memcmp(mac.data(), data + kClockBodySize, kClockMacSize) != 0) {
        return std::nullopt;
    }
    ClockFields fields;
    fields.kind = data[4];
    fields.nonce = GetU64(data + 8);
    fields.t1 = GetU64(data + 16);
    fields.t2 = GetU64(data + 24);
    fields.t3 = GetU64(data + 32);
    return fields;
}

// IPv4 addresses become IPv4-mapped IPv6 ones, so one dual-stack socket serves both.
std::optional<in6_addr> ParseClockAddress(const std::string& text) {
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) == 1) {
        return address;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) != 1) {
        return std::nullopt;
    }
    address.s6_addr[10] = 0xff;
    address.s6_addr[11] = 0xff;
    // in_addr already holds network byte order, so the four bytes are copied as they are. With
    // 0xff in bytes 10 and 11 they form the mapped address.
    std::memcpy(&address.s6_addr[12], &v4, 4);
    return address;
}

bool SameClockAddress(const in6_addr& a, const in6_addr& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

bool IsLocalClockAddress(const in6_addr& address) {
    if (IN6_IS_ADDR_LOOPBACK(&address) ||
        (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127)) {
        return true;
    }
    // When the interfaces cannot be listed, the address counts as another machine's.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
        // getifaddrs may list an interface that has no address.
        if (it->ifa_addr == nullptr) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (it->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text,
                      sizeof(text));
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, text,
                      sizeof(text));
        } else {
            continue;
        }
        // Going through text gives an interface's IPv4 address the same mapped form as `address`,
        // so one comparison covers both families.
        const auto parsed = ParseClockAddress(text);
        found = parsed && SameClockAddress(*parsed, address);
    }
    freeifaddrs(list);
    return found;
}

// `self` marks our own entry, which is neither asked nor heard and does not count in the latency.
// `lastReplyNs` means something only once `answered` is true.
struct ClockMember {
    in6_addr address{};
    uint16_t port = 0;
    bool self = false;
    zel::ClockSyncEstimator estimator;
    int64_t lastReplyNs = 0;
    bool answered = false;
};

// `member` is an index into State::members, so it is valid only until the list is rebuilt.
struct Outstanding {
    size_t member = 0;
    int64_t sentNs = 0;
};

}  // namespace

struct ClockSyncListener::State {
    std::mutex mutex;
    std::vector<ClockMember> members;  // in the group's order; the first is the clock's source
    std::string secret;
    std::vector<ClockSyncPeer> given;  // as last set, to mark ourselves once the port is known
    uint16_t port = 0;
    std::map<uint64_t, Outstanding> outstanding;  // nonce → request

    // Makes `members` anew from `given`, the known port and what was measured before. The caller
    // holds the mutex.
    void Rebuild() {
        std::vector<ClockMember> next;
        for (const auto& peer : given) {
            const auto address = ParseClockAddress(peer.address);
            if (!address || peer.port == 0) {
                continue;  // an address we could never reach or recognise
            }
            ClockMember member;
            member.address = *address;
            member.port = peer.port;
            // Before Start the port is 0 and no entry is marked as ours, which is why Start
            // rebuilds the list. Port and address must both match, so two engines on one machine
            // with different ports stay distinct.
            member.self = port != 0 && peer.port == port && IsLocalClockAddress(*address);
            // A member that stays keeps what was measured of it.
            for (auto& old : members) {
                if (SameClockAddress(old.address, member.address) && old.port == member.port) {
                    member.estimator = old.estimator;
                    member.lastReplyNs = old.lastReplyNs;
                    member.answered = old.answered;
                }
            }
            next.push_back(std::move(member));
        }
        members = std::move(next);
        // Open requests point into the old list by index. A reply that arrives for one of them is
        // dropped as unknown, and the next round asks again.
        outstanding.clear();
    }
};

ClockSyncListener::ClockSyncListener(NowNs now, uint64_t outputLatencyNs)
    : now_(std::move(now)), outputLatencyNs_(outputLatencyNs), state_(std::make_unique<State>()) {}

ClockSyncListener::~ClockSyncListener() {
    Stop();
}

void ClockSyncListener::SetMembers(const std::vector<ClockSyncPeer>& members,
                                   const std::string& secret) {
    std::lock_guard lock(state_->mutex);
    // Another clock to follow (or none): what was measured against the old one means nothing.
    if (members.empty() || state_->given.empty() || !(members.front() == state_->given.front()) ||
        secret != state_->secret) {
        offset_.store(0);
    }
    state_->given = members;
    state_->secret = secret;
    state_->Rebuild();
}

// The slowest member decides: with 20 ms of output latency and trips of 3 and 5 ms the result is
// 25 ms. Members without an estimate add nothing. Takes the state mutex, so it must not be called
// with that held.
uint64_t ClockSyncListener::Latency() const {
    std::lock_guard lock(state_->mutex);
    uint64_t worst = 0;
    for (const auto& member : state_->members) {
        if (const auto estimate = member.estimator.Estimate(); estimate && !member.self) {
            worst = std::max(worst, estimate->latencyNs);
        }
    }
    return outputLatencyNs_ + worst;
}

int32_t ClockSyncListener::Start(uint16_t port, Receiver receiver) {
    Stop();
    // Non-blocking, so that Run can read until the queue is empty without getting stuck in
    // recvfrom.
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    // With this off the socket receives IPv4 as well, and senders appear as mapped addresses, the
    // form ParseClockAddress produces.
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    sockaddr_in6 bound{};
    bound.sin6_family = AF_INET6;
    bound.sin6_addr = in6addr_any;
    bound.sin6_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0) {
        close(fd);
        return -1;
    }
    {
        std::lock_guard lock(state_->mutex);
        // Rebuild needs the port to find our own entry. It also carries over old measurements, so
        // they are reset after it.
        state_->port = port;
        state_->Rebuild();
        for (auto& member : state_->members) {
            member.estimator.Reset();
            member.answered = false;
        }
    }
    offset_.store(0);
    rounds_.store(0);
    // Stop leaves the flag set; it has to be cleared before the new thread first looks at it.
    stop_.store(false);
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) {
        close(fd);  // another start won the race: one listener at a time
        return -1;
    }
    // From here the thread owns the socket and closes it after Run returns. It uses `this`, which
    // stays valid because the destructor joins it through Stop.
    thread_ = std::thread([this, fd, port, receiver = std::move(receiver)] {
        Run(fd, port, receiver);
        close(fd);
    });
    return 0;
}

void ClockSyncListener::Stop() {
    std::thread running;
    {
        std::lock_guard lock(threadMutex_);
        // Taking the thread out under the lock lets one caller join it, while a second Stop finds
        // nothing to do. The join happens without either mutex, since Run needs the state mutex to
        // finish its pass. Must not be called from the receiver: a thread cannot join itself.
        running = std::move(thread_);
    }
    if (!running.joinable()) {
        return;
    }
    stop_.store(true);
    running.join();
    std::lock_guard lock(state_->mutex);
    // Our own port is unknown again until the next Start. The offset and the members' measurements
    // stay readable.
    state_->port = 0;
    state_->outstanding.clear();
}

// Each pass waits briefly for packets, handles all that are queued, then sends a round and a
// report if they are due.
void ClockSyncListener::Run(int fd, uint16_t /*port*/, const Receiver& receiver) {
    int64_t nextRound = now_();
    int64_t nextReport = nextRound;
    std::array<uint8_t, 512> buffer{};
    while (!stop_.load()) {
        pollfd waiting{fd, POLLIN, 0};
        // The 5 ms limit bounds how long a stop or a due round waits when no packet comes, and is
        // short enough for the 10 ms reports.
        poll(&waiting, 1, 5);
        for (;;) {
            sockaddr_in6 from{};
            socklen_t fromSize = sizeof(from);
            const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromSize);
            // An empty queue ends the loop this way, as does a receive error.
            if (got < 0) {
                break;
            }
            // Taken before the mutex, so that waiting for the lock does not look like travel time.
            const int64_t receivedNs = now_();
            if (from.sin6_family != AF_INET6) {
                continue;
            }
            std::optional<ClockPacket> answer;
            {
                std::lock_guard lock(state_->mutex);
                auto& state = *state_;
                const auto fields =
                    DecodeClock(buffer.data(), static_cast<size_t>(got), state.secret);
                if (!fields) {
                    continue;
                }
                const uint16_t fromPort = ntohs(from.sin6_port);
                // Members send from the socket they listen on, so the source port has to be the
                // member's listed port as well as its address.
                auto member = std::find_if(state.members.begin(), state.members.end(),
                                           [&](const ClockMember& m) {
                                               return !m.self && m.port == fromPort &&
                                                      SameClockAddress(m.address, from.sin6_addr);
                                           });
                if (member == state.members.end()) {
                    continue;  // only the group's members are answered or heard
                }
                if (fields->kind == kClockRequest) {
                    // The copy returns the nonce and t1 unchanged, which the asker needs to
                    // recognise its request. t3 is read just before encoding, so that t3 - t2
                    // covers the time spent here.
                    ClockFields reply = *fields;
                    reply.kind = kClockReply;
                    reply.t2 = static_cast<uint64_t>(receivedNs);
                    reply.t3 = static_cast<uint64_t>(now_());
                    answer = EncodeClock(reply, state.secret);
                } else if (fields->kind == kClockReply) {
                    auto sent = state.outstanding.find(fields->nonce);
                    const auto index = static_cast<size_t>(member - state.members.begin());
                    // The nonce must be open, come from the very member it was sent to and bring
                    // back the same t1.
                    if (sent == state.outstanding.end() || sent->second.member != index ||
                        static_cast<uint64_t>(sent->second.sentNs) != fields->t1) {
                        continue;  // not an answer to anything we asked
                    }
                    // Erased at once, so a duplicate of the reply finds nothing and is not
                    // measured twice.
                    state.outstanding.erase(sent);
                    // With a limit of one second, a last reply at 5.0 s and the next at 6.2 s
                    // drops the old rounds, while one at 5.9 s keeps them.
                    if (member->answered && receivedNs - member->lastReplyNs > kSilenceNs) {
                        member->estimator.Reset();  // back after a silence: measure afresh
                    }
                    member->answered = true;
                    member->lastReplyNs = receivedNs;
                    if (member->estimator.AddRound(fields->t1, fields->t2, fields->t3,
                                                   static_cast<uint64_t>(receivedNs))) {
                        rounds_.fetch_add(1);
                    }
                    // The group follows its first member's clock.
                    if (index == 0) {
                        if (const auto estimate = member->estimator.Estimate()) {
                            // A negative offset wraps: -5 is stored as 2^64 - 5, and adding that
                            // to our time in 64 bits still subtracts 5.
                            offset_.store(static_cast<uint64_t>(estimate->offsetNs));
                        }
                    }
                }
            }
            if (answer) {
                // Sent with the mutex released. A failed send is treated like a lost packet: the
                // asker simply tries again in its next round.
                sendto(fd, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from),
                       fromSize);
            }
        }

        const int64_t now = now_();
        if (now >= nextRound) {
            // Counted from now rather than from the missed time, so a delayed thread sends one
            // round and not a burst to catch up. The first round goes out at once.
            nextRound = now + kRoundIntervalNs;
            std::vector<std::pair<sockaddr_in6, ClockPacket>> requests;
            {
                std::lock_guard lock(state_->mutex);
                auto& state = *state_;
                // Requests unanswered for a second are gone for good.
                for (auto it = state.outstanding.begin(); it != state.outstanding.end();) {
                    // erase returns the entry after the removed one, which keeps the walk valid.
                    it = now - it->second.sentNs > kSilenceNs ? state.outstanding.erase(it)
                                                              : std::next(it);
                }
                if (!state.members.empty() && state.members.front().self) {
                    offset_.store(0);  // we are the clock the group follows
                }
                for (size_t i = 0; i < state.members.size(); ++i) {
                    const auto& member = state.members[i];
                    // The cap bounds the memory held for members that never answer; past it they
                    // are skipped until replies or expiry make room.
                    if (member.self || state.outstanding.size() >= kMaxOutstanding) {
                        continue;
                    }
                    ClockFields request;
                    request.kind = kClockRequest;
                    zel::FillRandomBytes(&request.nonce, sizeof(request.nonce));
                    request.t1 = static_cast<uint64_t>(now_());
                    // Recorded before the packet leaves, so even the fastest reply finds its
                    // request. The stored time is t1 itself, since the reply is checked against
                    // it.
                    state.outstanding[request.nonce] =
                        Outstanding{i, static_cast<int64_t>(request.t1)};
                    sockaddr_in6 to{};
                    to.sin6_family = AF_INET6;
                    to.sin6_addr = member.address;
                    to.sin6_port = htons(member.port);
                    requests.emplace_back(to, EncodeClock(request, state.secret));
                }
            }
            // The packets were prepared under the mutex and go out without it, so SetMembers and
            // Latency need not wait for the network calls.
            for (auto& [to, packet] : requests) {
                sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof(to));
            }
        }
        if (now >= nextReport) {
            nextReport = now + kReportIntervalNs;
            if (receiver) {
                // Called on this thread with no lock held. A slow receiver delays the answers and
                // rounds of this loop.
                receiver(Latency());
            }
        }
    }
}

}  // namespace reroz
