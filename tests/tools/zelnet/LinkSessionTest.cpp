// The link handshake and sealing without sockets, and the pure parts beside them: key
// derivation, the clock estimate from four timestamps and the failure limiter.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/zelnet/link/ClockSyncEstimator.h"
#include "tools/zelnet/link/LinkCrypto.h"
#include "tools/zelnet/link/LinkFailureLimiter.h"
#include "tools/zelnet/link/LinkJoinSession.h"
#include "tools/zelnet/link/LinkSession.h"

namespace zelnet::link {
namespace {

// Carries frames between LinkSession objects in plain string vectors, so a test can keep, alter,
// replay or drop one at a chosen point. The dialer's Start gives the first frame; after that
// OnFrame takes one frame, appends replies to one vector and opened messages to another, and
// returns false when the session refuses it. Frames are sealed only after a completed handshake.
// The crypto tests call the primitives directly, the estimator gets invented timestamps and the
// limiter reads a clock the test moves by hand, so nothing here waits for real time.
constexpr char kLinkSessionSecret[] = "group secret 7f3a";

// The loop variable is unsigned because a plain char may be negative from 0x80 up, and the shift
// would then index in front of the digit table. Byte 0x3c gives '3' (0x3c >> 4) and then 'c' (0x3c
// & 15).
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes two digits per byte, so "0b0c" becomes the bytes 0x0b and 0x0c. The bound i + 1 < size
// drops an odd last digit instead of reading past the end.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Every byte of the group id gets the same value, so identities built with the default belong to
// one group and any other value makes a stranger. The port goes into the name, which lets a test
// tell from Peer() whose identity arrived.
LinkIdentity Identity(const std::string& ip, uint16_t port, uint8_t group = 1) {
    LinkIdentity identity;
    identity.ip = ip;
    identity.port = port;
    identity.name = "machine " + std::to_string(port);
    identity.group.fill(group);
    return identity;
}

// Fixed nonces; the two sides of a session get different fill values, and a test that needs a
// second session beside a Pair picks values the Pair does not use.
std::array<uint8_t, LinkSession::kNonceBytes> Nonce(uint8_t fill) {
    std::array<uint8_t, LinkSession::kNonceBytes> nonce{};
    nonce.fill(fill);
    return nonce;
}

// A dialer and an acceptor joined by hand; every frame that passes is kept in `wire`.
struct Pair {
    // The defaults give two members of one group with one secret, so a plain Pair links. A test
    // that wants a refusal changes a single argument, which leaves that argument as the only
    // possible cause.
    Pair(const std::string& dialerSecret = kLinkSessionSecret,
         const std::string& acceptorSecret = kLinkSessionSecret,
         LinkIdentity dialerId = Identity("127.0.0.1", 5000),
         LinkIdentity acceptorId = Identity("127.0.0.1", 6000))
        : dialer(LinkSession::Role::kDialer, dialerId, dialerSecret, Nonce(1)),
          acceptor(LinkSession::Role::kAcceptor, acceptorId, acceptorSecret, Nonce(2)) {}

    // Runs the handshake until no side has anything to say; false when a side failed.
    bool Handshake() {
        // The dialer speaks first. Pass one carries its hello over, the acceptor's hello back, and
        // leaves the dialer's proof waiting; pass two carries that proof over and the acceptor's
        // proof back. The dialer has no answer to it, so toAcceptor stays empty and the loop ends.
        std::vector<std::string> toAcceptor;
        dialer.Start(toAcceptor);
        while (!toAcceptor.empty()) {
            std::vector<std::string> toDialer;
            for (const auto& frame : toAcceptor) {
                wire.push_back(frame);
                if (!acceptor.OnFrame(frame, toDialer, acceptorGot)) {
                    // Whatever the acceptor wrote before it gave up is kept for inspection and not
                    // passed on to the dialer.
                    sentByFailedAcceptor = toDialer;
                    return false;
                }
            }
            // These frames are delivered; left in place they would go to the acceptor a second
            // time and the loop would not run dry.
            toAcceptor.clear();
            for (const auto& frame : toDialer) {
                wire.push_back(frame);
                if (!dialer.OnFrame(frame, toAcceptor, dialerGot)) {
                    return false;
                }
            }
        }
        // Silence alone is not success: a side could stop talking while it still waits, so both
        // states are asked.
        return dialer.Established() && acceptor.Established();
    }

    LinkSession dialer;
    LinkSession acceptor;
    // Both directions share this list in order of travel, including the frame that made a side
    // fail.
    std::vector<std::string> wire;
    // Also empty when the acceptor never failed, so a check for emptiness means something only
    // after a failed Handshake.
    std::vector<std::string> sentByFailedAcceptor;
    std::vector<LinkMessage> dialerGot;
    std::vector<LinkMessage> acceptorGot;
};

TEST(LinkCryptoTest, HkdfMatchesTheStandardsFirstVector) {
    // The 42 bytes asked for exceed one 32-byte SHA-256 block, so the expansion has to chain a
    // second block and cut it to 10 bytes.
    const std::string okm = HkdfSha256(std::string(22, '\x0b'), Unhex("000102030405060708090a0b0c"),
                                       Unhex("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(
        Hex(okm),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(LinkCryptoTest, SealedBytesOpenOnlyUnchangedAndUnderTheirKeyNonceAndData) {
    const std::string key(32, 'k');
    const std::string nonce(12, 'n');
    const std::string sealed = SealAesGcm(key, nonce, "aad", "cue 7 on all machines");
    // Must hold before the refusals below mean anything: if nothing opened at all, each of them
    // would pass for the wrong reason.
    ASSERT_EQ(OpenAesGcm(key, nonce, "aad", sealed).value_or(""), "cue 7 on all machines");
    EXPECT_EQ(sealed.find("cue 7"), std::string::npos);

    // From here each call differs from the good one in a single input: ciphertext, tag, key,
    // nonce, associated data or length.
    std::string flipped = sealed;
    flipped[3] ^= 1;
    std::string tagFlipped = sealed;
    tagFlipped.back() ^= 1;
    EXPECT_FALSE(OpenAesGcm(key, nonce, "aad", flipped));
    EXPECT_FALSE(OpenAesGcm(key, nonce, "aad", tagFlipped));
    EXPECT_FALSE(OpenAesGcm(std::string(32, 'x'), nonce, "aad", sealed));
    EXPECT_FALSE(OpenAesGcm(key, std::string(12, 'm'), "aad", sealed));
    EXPECT_FALSE(OpenAesGcm(key, nonce, "aae", sealed));
    // Ten bytes cannot hold a 16-byte GCM tag, so the length has to be looked at before a tag is
    // split off.
    EXPECT_FALSE(OpenAesGcm(key, nonce, "aad", sealed.substr(0, 10)));
}

// Public keys of small order (and the same with the ignored top bit set): with any private key
// the result is all zero, a "shared" secret an attacker who sent one knows.
const std::vector<std::string>& LowOrderKeys() {
    // Built on the first call and then shared by reference. The tests trace the position in this
    // list, so a failure report's index leads back to the entry.
    static const std::vector<std::string> keys = {
        std::string(32, '\0'),
        Unhex("0100000000000000000000000000000000000000000000000000000000000000"),
        Unhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
        Unhex("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"),
        Unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
        Unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
        Unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
        Unhex("0000000000000000000000000000000000000000000000000000000000000080"),
        Unhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880"),
        Unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
    };
    return keys;
}

TEST(LinkCryptoTest, X25519AgreesOnlyOnASecretNobodyElseKnows) {
    // A and B are the two ends that should agree; C is a third party whose key must lead somewhere
    // else.
    std::string privateA, publicA, privateB, publicB, privateC, publicC;
    ASSERT_TRUE(X25519KeyPair(privateA, publicA));
    ASSERT_TRUE(X25519KeyPair(privateB, publicB));
    ASSERT_TRUE(X25519KeyPair(privateC, publicC));
    ASSERT_EQ(publicA.size(), kX25519Bytes);
    EXPECT_NE(privateA, privateB);
    const auto ab = X25519Shared(privateA, publicB);
    const auto ba = X25519Shared(privateB, publicA);
    const auto ac = X25519Shared(privateA, publicC);
    // Stops the test here if an agreement failed, because the optionals are dereferenced below.
    ASSERT_TRUE(ab && ba && ac);
    EXPECT_EQ(*ab, *ba);
    EXPECT_NE(*ab, *ac);
    EXPECT_EQ(ab->size(), kX25519Bytes);
    // An all-zero result is what the keys of LowOrderKeys lead to, so an honest agreement must not
    // look like one.
    EXPECT_NE(*ab, std::string(kX25519Bytes, '\0'));

    for (size_t i = 0; i < LowOrderKeys().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(X25519Shared(privateA, LowOrderKeys()[i]));
    }
    // Lengths 0, 31 and 33, one to either side of the right size and none at all, tried first as
    // the public and then as the private argument. Slices of a public key will do as private keys
    // since only the length is at issue.
    for (const std::string& wrongSize : {std::string(), publicB.substr(0, 31), publicB + "x"}) {
        EXPECT_FALSE(X25519Shared(privateA, wrongSize));
        EXPECT_FALSE(X25519Shared(wrongSize, publicB));
    }
}

// "abc" and "abcd" agree over the shorter length, so a comparison that stopped there would call
// them equal. Two empty strings do count as equal, which means a caller has to rule out an empty
// secret by itself.
TEST(LinkCryptoTest, ComparisonNeedsEqualLengthAndContent) {
    EXPECT_TRUE(EqualConstantTime("abc", "abc"));
    EXPECT_FALSE(EqualConstantTime("abc", "abd"));
    EXPECT_FALSE(EqualConstantTime("abc", "abcd"));
    EXPECT_TRUE(EqualConstantTime("", ""));
}

TEST(LinkSessionTest, SameSecretLinksAndCarriesMessagesBothWays) {
    Pair pair;
    ASSERT_TRUE(pair.Handshake());
    // Peer() is what the other side announced in the handshake, so each end reports the opposite
    // port.
    EXPECT_EQ(pair.dialer.Peer().port, 6000);
    EXPECT_EQ(pair.acceptor.Peer().port, 5000);
    EXPECT_EQ(pair.acceptor.Peer().name, "machine 5000");

    std::vector<std::string> out;
    // Several frames rather than one, so that the frame counter has to advance in step at both
    // ends; each is opened before the next is sealed.
    for (int i = 0; i < 3; ++i) {
        const std::string frame =
            pair.dialer.Seal({MessageKind::kNetworkApi, "action " + std::to_string(i)});
        ASSERT_TRUE(pair.acceptor.OnFrame(frame, out, pair.acceptorGot));
    }
    // The opposite direction, with an empty body: the kind alone makes a complete message.
    ASSERT_TRUE(
        pair.dialer.OnFrame(pair.acceptor.Seal({MessageKind::kBye, ""}), out, pair.dialerGot));
    ASSERT_EQ(pair.acceptorGot.size(), 3u);
    EXPECT_EQ(pair.acceptorGot[2].body, "action 2");
    ASSERT_EQ(pair.dialerGot.size(), 1u);
    EXPECT_EQ(pair.dialerGot[0].kind, MessageKind::kBye);
    // Opening sealed frames produces no replies; OnFrame writes to this vector only while the
    // handshake runs.
    EXPECT_TRUE(out.empty());
}

TEST(LinkSessionTest, TheSecretNeverCrossesTheWire) {
    Pair pair;
    ASSERT_TRUE(pair.Handshake());
    // Handshake records only its own frames, so one sealed message is added to cover the
    // established link too.
    pair.wire.push_back(pair.dialer.Seal({MessageKind::kNetworkApi, "x"}));
    for (const auto& frame : pair.wire) {
        EXPECT_EQ(frame.find(kLinkSessionSecret), std::string::npos);
    }
}

TEST(LinkSessionTest, AnEphemeralKeyThatGivesNoSecretEndsTheHandshakeUnanswered) {
    // In the dialer's hello (the acceptor answers nothing, not even its hello) and in the
    // acceptor's (the dialer sends no proof); the key is the hello's last 32 bytes.
    for (size_t i = 0; i < LowOrderKeys().size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& key = LowOrderKeys()[i];
        std::vector<LinkMessage> got;
        {
            LinkSession dialer(LinkSession::Role::kDialer, Identity("127.0.0.1", 5000),
                               kLinkSessionSecret, Nonce(1));
            LinkSession acceptor(LinkSession::Role::kAcceptor, Identity("127.0.0.1", 6000),
                                 kLinkSessionSecret, Nonce(2));
            std::vector<std::string> hello;
            dialer.Start(hello);
            ASSERT_EQ(hello.size(), 1u);
            // Overwritten in place, so length, type and identity stay those of a genuine hello and
            // only the key can cause the refusal.
            hello[0].replace(hello[0].size() - kX25519Bytes, kX25519Bytes, key);
            std::vector<std::string> answer;
            EXPECT_FALSE(acceptor.OnFrame(hello[0], answer, got));
            // The reason is kMalformed and not kBadProof: the handshake ends at the key, before
            // any proof has been exchanged.
            EXPECT_EQ(acceptor.GetFailure(), LinkSession::Failure::kMalformed);
            EXPECT_TRUE(answer.empty());
        }
        {
            // New sessions for the second direction, because the acceptor above has failed for
            // good.
            LinkSession dialer(LinkSession::Role::kDialer, Identity("127.0.0.1", 5000),
                               kLinkSessionSecret, Nonce(1));
            LinkSession acceptor(LinkSession::Role::kAcceptor, Identity("127.0.0.1", 6000),
                                 kLinkSessionSecret, Nonce(2));
            std::vector<std::string> toAcceptor;
            std::vector<std::string> toDialer;
            dialer.Start(toAcceptor);
            // The acceptor must see an untouched hello first, otherwise it would have no answer to
            // tamper with.
            ASSERT_TRUE(acceptor.OnFrame(toAcceptor.at(0), toDialer, got));
            ASSERT_EQ(toDialer.size(), 1u);
            toDialer[0].replace(toDialer[0].size() - kX25519Bytes, kX25519Bytes, key);
            std::vector<std::string> proof;
            EXPECT_FALSE(dialer.OnFrame(toDialer[0], proof, got));
            EXPECT_EQ(dialer.GetFailure(), LinkSession::Failure::kMalformed);
            EXPECT_TRUE(proof.empty());
        }
        // The join's key agreement, on both sides: nothing more is said.
        {
            kx::data::ZelLink_GroupDefinition offered;
            offered.set_secret(kLinkSessionSecret);
            offered.mutable_group_identifier()->set_string(std::string(16, 'g'));
            auto inviter = LinkJoinSession::Inviter(offered, "");
            auto invitee = LinkJoinSession::Invitee({}, "balcony");
            std::vector<std::string> hello;
            inviter.Start(hello);
            ASSERT_EQ(hello.size(), 1u);
            // Altered in a copy, since the untouched hello goes to the honest invitee further
            // down.
            std::string bad = hello[0];
            bad.replace(bad.size() - kX25519Bytes, kX25519Bytes, key);
            std::vector<std::string> answer;
            EXPECT_FALSE(invitee.OnFrame(bad, answer));
            EXPECT_EQ(invitee.Result(), LinkJoinSession::Outcome::kMalformed);
            EXPECT_TRUE(answer.empty());

            // The first invitee has ended, but the inviter has not received anything yet and still
            // waits for a status, so it can serve for the second half.
            auto honest = LinkJoinSession::Invitee({}, "balcony");
            std::vector<std::string> status;
            ASSERT_TRUE(honest.OnFrame(hello[0], status));
            ASSERT_EQ(status.size(), 1u);
            // Counted from the front, unlike the hellos: 1 + 32 = 33, so the key takes bytes 33 to
            // 64.
            status[0].replace(1 + 32, kX25519Bytes, key);  // after the type and the nonce
            std::vector<std::string> offer;
            EXPECT_FALSE(inviter.OnFrame(status[0], offer));
            EXPECT_EQ(inviter.Result(), LinkJoinSession::Outcome::kMalformed);
            // Without a usable shared key the inviter must send nothing further, least of all the
            // group definition that holds the secret.
            EXPECT_TRUE(offer.empty());
        }
    }
}

TEST(LinkSessionTest, AWrongSecretIsRefusedBeforeTheAcceptorProvesAnything) {
    // Only the dialer's secret is wrong; group, address and port are in order, so the refusal can
    // come only from the proof.
    Pair pair("a guess", kLinkSessionSecret);
    EXPECT_FALSE(pair.Handshake());
    EXPECT_EQ(pair.acceptor.GetFailure(), LinkSession::Failure::kBadProof);
    EXPECT_FALSE(pair.dialer.Established());
    // The acceptor's own proof would let the dialer try secrets offline.
    EXPECT_TRUE(pair.sentByFailedAcceptor.empty());
    std::vector<std::string> out;
    // A second proof-shaped frame (type byte 2 and 32 bytes) on the failed session: one session
    // allows one try, and another guess needs a new handshake.
    EXPECT_FALSE(pair.acceptor.OnFrame(std::string(1, '\x02') + std::string(32, 'p'), out,
                                       pair.acceptorGot));
    EXPECT_TRUE(pair.acceptorGot.empty());
}

TEST(LinkSessionTest, HellosThatCannotBelongToAGroupMemberAreRefused) {
    struct Case {
        const char* name;
        LinkIdentity dialer;
        LinkSession::Failure failure;
    };
    // The secret is right in each case, so the dialer's announced identity alone decides. Group 9
    // stands against the acceptor's default of 1.
    const Case cases[] = {
        {"another group", Identity("127.0.0.1", 5000, 9), LinkSession::Failure::kOtherGroup},
        {"not an IP literal", Identity("machine.local", 5000), LinkSession::Failure::kMalformed},
        {"no port", Identity("127.0.0.1", 0), LinkSession::Failure::kMalformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(kLinkSessionSecret, kLinkSessionSecret, c.dialer);
        EXPECT_FALSE(pair.Handshake());
        EXPECT_EQ(pair.acceptor.GetFailure(), c.failure);
    }
}

TEST(LinkSessionTest, FramesOutOfTurnEndTheHandshake) {
    // A hello reflected back to its sender, a proof before any hello, a sealed frame before the
    // proof, a truncated hello and an empty frame.
    LinkSession dialer(LinkSession::Role::kDialer, Identity("127.0.0.1", 5000), kLinkSessionSecret,
                       Nonce(1));
    std::vector<std::string> out;
    std::vector<LinkMessage> got;
    dialer.Start(out);
    ASSERT_EQ(out.size(), 1u);
    // A copy and not a reference: OnFrame is given the same vector for its replies, and appending
    // could move the string it is reading.
    const std::string ownHello = out[0];
    // A dialer waits for an acceptor's hello, so a hello of its own role is refused even though it
    // is otherwise intact.
    EXPECT_FALSE(dialer.OnFrame(ownHello, out, got));
    EXPECT_EQ(dialer.GetFailure(), LinkSession::Failure::kMalformed);

    const std::vector<std::string> frames = {std::string(1, '\x02') + std::string(32, 'p'),
                                             ownHello.substr(0, 20), std::string()};
    for (const auto& frame : frames) {
        // A new acceptor for each frame, as kFailed is final and would hide how the next frame is
        // treated.
        LinkSession acceptor(LinkSession::Role::kAcceptor, Identity("127.0.0.1", 6000),
                             kLinkSessionSecret, Nonce(2));
        EXPECT_FALSE(acceptor.OnFrame(frame, out, got));
        EXPECT_EQ(acceptor.GetState(), LinkSession::State::kFailed);
    }

    Pair pair;
    std::vector<std::string> toAcceptor;
    pair.dialer.Start(toAcceptor);
    std::vector<std::string> toDialer;
    ASSERT_TRUE(pair.acceptor.OnFrame(toAcceptor[0], toDialer, got));
    // Type byte 3 marks a sealed frame. The acceptor has answered the hello but seen no proof, so
    // the type is known yet not due, which gives kUnexpected rather than kMalformed.
    std::string sealedLike = std::string(1, '\x03') + std::string(40, 's');
    EXPECT_FALSE(pair.acceptor.OnFrame(sealedLike, toDialer, got));
    EXPECT_EQ(pair.acceptor.GetFailure(), LinkSession::Failure::kUnexpected);
    EXPECT_TRUE(got.empty());
}

TEST(LinkSessionTest, ReplayedAlteredOrReorderedFramesEndTheLink) {
    struct Case {
        const char* name;
        // An index of 0 or more counts from the frame's start; -2 means the last byte, which
        // belongs to the tag whatever the frame's length.
        int corrupt;  // byte to flip in the second frame, or -1
        bool replayFirst;
        bool skipFirst;
    };
    const Case cases[] = {
        {"replayed", -1, true, false},        {"reordered (first lost)", -1, false, true},
        {"counter altered", 2, false, false}, {"ciphertext altered", 10, false, false},
        {"tag altered", -2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        ASSERT_TRUE(pair.Handshake());
        // Both frames are sealed before either is delivered, so they carry consecutive counters
        // and the acceptor expects exactly this order.
        const std::string first = pair.dialer.Seal({MessageKind::kNetworkApi, "clear all"});
        std::string second = pair.dialer.Seal({MessageKind::kNetworkApi, "trigger cue 4"});
        std::vector<std::string> out;
        std::vector<LinkMessage> got;
        // Leaving the first frame out makes the second arrive while the acceptor still expects the
        // first counter: a gap is refused just like a repeat.
        if (!c.skipFirst) {
            ASSERT_TRUE(pair.acceptor.OnFrame(first, out, got));
        }
        // Replaying sends the first frame again byte for byte; its tag is genuine, so only the
        // counter can give it away.
        std::string attack = c.replayFirst ? first : second;
        if (c.corrupt == -2) {
            attack.back() ^= 0x40;
        } else if (c.corrupt >= 0) {
            attack[static_cast<size_t>(c.corrupt)] ^= 0x40;
        }
        EXPECT_FALSE(pair.acceptor.OnFrame(attack, out, got));
        EXPECT_EQ(pair.acceptor.GetFailure(), LinkSession::Failure::kBadFrame);
        // The count covers the first frame where it was delivered; the refused one must add
        // nothing, not even a partly opened message.
        EXPECT_EQ(got.size(), c.skipFirst ? 0u : 1u);
        // Once failed, not even the genuine next frame is taken.
        EXPECT_FALSE(pair.acceptor.OnFrame(second, out, got));
    }
}

TEST(LinkSessionTest, FramesOfAnotherSessionWithTheSameSecretDoNotOpen) {
    Pair earlier;
    ASSERT_TRUE(earlier.Handshake());
    // The first sealed frame of its session, so its place in the order is right for the new
    // acceptor too. With the secret and identities equal as well, only keys bound to the session
    // can keep it out.
    const std::string recorded = earlier.dialer.Seal({MessageKind::kNetworkApi, "trigger"});
    LinkSession dialer(LinkSession::Role::kDialer, Identity("127.0.0.1", 5000), kLinkSessionSecret,
                       Nonce(3));
    LinkSession acceptor(LinkSession::Role::kAcceptor, Identity("127.0.0.1", 6000),
                         kLinkSessionSecret, Nonce(4));
    std::vector<std::string> a, b;
    std::vector<LinkMessage> got;
    dialer.Start(a);
    ASSERT_TRUE(acceptor.OnFrame(a[0], b, got));
    // The hello is still in the vector; cleared, a[0] is the dialer's proof below.
    a.clear();
    for (const auto& f : b) {
        ASSERT_TRUE(dialer.OnFrame(f, a, got));
    }
    b.clear();
    ASSERT_TRUE(acceptor.OnFrame(a[0], b, got));
    // The dialer's proof is enough to establish the acceptor. Its own proof stays undelivered in
    // b, which does not matter as only the acceptor is tested.
    ASSERT_TRUE(acceptor.Established());
    EXPECT_FALSE(acceptor.OnFrame(recorded, b, got));
    EXPECT_TRUE(got.empty());
}

TEST(LinkSessionTest, NoSecretNoSession) {
    // Refused in the constructor, so no session object with an empty secret can exist.
    EXPECT_THROW(LinkSession(LinkSession::Role::kDialer, Identity("127.0.0.1", 1), "", Nonce(1)),
                 std::invalid_argument);
}

TEST(ClockSyncEstimatorTest, OffsetAndLatencyFromTheShortestRound) {
    ClockSyncEstimator estimator;
    EXPECT_FALSE(estimator.Estimate());
    // The peer runs 5 ms ahead; one way takes 100 us, the peer answers after 20 us.
    const uint64_t ahead = 5'000'000;
    // Arguments are asked, received, replied and answered, the middle two on the peer's clock. The
    // offset is the mean of both directions: (5'100'000 + 4'900'000) / 2 = 5'000'000. The round
    // trip leaves out the peer's pause: 220'000 - 20'000 = 200'000, and half of that is the
    // latency.
    ASSERT_TRUE(estimator.AddRound(1'000'000, 1'100'000 + ahead, 1'120'000 + ahead, 1'220'000));
    // A round delayed on the way back says the offset is smaller than it is.
    ASSERT_TRUE(estimator.AddRound(2'000'000, 2'100'000 + ahead, 2'120'000 + ahead, 2'920'000));
    auto estimate = estimator.Estimate();
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->offsetNs, 5'000'000);
    EXPECT_EQ(estimate->latencyNs, 100'000u);
    EXPECT_EQ(estimate->roundTripNs, 200'000u);

    ClockSyncEstimator behind;
    // A peer behind makes both differences negative: (-2'999'900 - 3'000'100) / 2 = -3'000'000.
    // The timestamps are unsigned, so the result depends on the differences being taken as signed.
    ASSERT_TRUE(behind.AddRound(10'000'000, 7'000'100, 7'000'100, 10'000'200));
    EXPECT_EQ(behind.Estimate()->offsetNs, -3'000'000);
}

TEST(ClockSyncEstimatorTest, ImpossibleRoundsAreNotKeptAndOldRoundsLeave) {
    ClockSyncEstimator estimator;
    EXPECT_FALSE(estimator.AddRound(100, 50, 60, 90));         // answered before it was asked
    EXPECT_FALSE(estimator.AddRound(100, 50, 40, 200));        // replied before receipt
    EXPECT_FALSE(estimator.AddRound(100, 0, 500, 200));        // peer took longer than the round
    EXPECT_FALSE(estimator.AddRound(0, 0, 0, 2'000'000'000));  // beyond the round-trip limit
    // A refused round leaves no trace, so there is still nothing to estimate from.
    EXPECT_FALSE(estimator.Estimate());

    ASSERT_TRUE(estimator.AddRound(0, 10, 10, 20));  // the best round, then eight worse ones
    // kSamples later rounds of 100 ns each push out the first one of 20 ns. Were it kept, the
    // estimate would stay at 20 and an old lucky round would hide later clock drift.
    for (uint64_t i = 1; i <= ClockSyncEstimator::kSamples; ++i) {
        ASSERT_TRUE(estimator.AddRound(i * 1000, i * 1000 + 50, i * 1000 + 50, i * 1000 + 100));
    }
    EXPECT_EQ(estimator.Estimate()->roundTripNs, 100u);
}

TEST(LinkFailureLimiterTest, AnAddressIsTurnedAwayUntilItsWindowEnds) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The limiter reads the time through the reference to `now`, so moving the variable moves its
    // clock. Three failures within one minute close an address.
    LinkFailureLimiter limiter(3, std::chrono::minutes(1), [&] { return now; });
    // Asked before each failure, the address is still heard with two on record; the third shuts it
    // out. Asking does not count as failing.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(limiter.Allowed("10.0.0.5"));
        limiter.RecordFailure("10.0.0.5");
    }
    EXPECT_FALSE(limiter.Allowed("10.0.0.5"));
    EXPECT_TRUE(limiter.Allowed("10.0.0.6"));
    // At 59 s the address is still shut out, at exactly 60 s it is heard: the end of the window
    // already counts as outside.
    now += std::chrono::seconds(59);
    EXPECT_FALSE(limiter.Allowed("10.0.0.5"));
    now += std::chrono::seconds(1);
    EXPECT_TRUE(limiter.Allowed("10.0.0.5"));
    // Forgiven, an address that failed is heard again at once; the others keep their count.
    for (int i = 0; i < 3; ++i) {
        limiter.RecordFailure("10.0.0.5");
        limiter.RecordFailure("10.0.0.6");
    }
    limiter.Forgive("10.0.0.5");
    EXPECT_TRUE(limiter.Allowed("10.0.0.5"));
    EXPECT_FALSE(limiter.Allowed("10.0.0.6"));
}

}  // namespace
}  // namespace zelnet::link
