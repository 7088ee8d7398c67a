/*
 * Orders definitions of a group by timestamp and decides from that whether a received one is
 * adopted. Equal stamps are not newer, so a definition that comes back to its sender changes
 * nothing, and a changed one has to be stamped strictly later.
 */
#include "tools/zelnet/link/LinkGroupSpread.h"

#include <tuple>

namespace zelnet::link {

bool NewerDefinition(const kx::data::ZelLink_GroupDefinition& candidate,
                     const kx::data::ZelLink_GroupDefinition& current) {
    return std::make_tuple(candidate.timestamp().seconds(), candidate.timestamp().nanos()) >
           std::make_tuple(current.timestamp().seconds(), current.timestamp().nanos());
}

void StampNewer(kx::data::ZelLink_GroupDefinition& definition,
                std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    auto nanos = static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000);
    const auto& was = definition.timestamp();
    // The clock is not past the old stamp, so go one nanosecond beyond that: with the clock at 99
    // s, an old stamp of 100 s and 999,999,999 ns becomes 101 s and 0 ns.
    if (std::make_tuple(seconds, nanos) <= std::make_tuple(was.seconds(), was.nanos())) {
        seconds = was.seconds();
        nanos = was.nanos() + 1;
        if (nanos >= 1'000'000'000) {
            ++seconds;
            nanos = 0;
        }
    }
    definition.mutable_timestamp()->set_seconds(seconds);
    definition.mutable_timestamp()->set_nanos(nanos);
}

SpreadVerdict JudgeSpread(const kx::data::ZelLink_GroupDefinition& current,
                          const std::string& bytes, kx::data::ZelLink_GroupDefinition& out) {
    // The size comes first, so oversized bytes are never parsed. Each refusal clears `out`, so the
    // caller is not left with a refused secret.
    if (bytes.size() > kMaxDefinitionBytes || !out.ParseFromString(bytes) || out.secret().empty() ||
        out.members_size() > kMaxDefinitionMembers) {
        out.Clear();
        return SpreadVerdict::kMalformed;
    }
    // Without the test for empty, two definitions that both lack an identifier would pass as the
    // same group.
    if (out.group_identifier().string().empty() ||
        out.group_identifier().string() != current.group_identifier().string()) {
        out.Clear();
        return SpreadVerdict::kOtherGroup;
    }
    if (!NewerDefinition(out, current)) {
        out.Clear();
        return SpreadVerdict::kNotNewer;
    }
    return SpreadVerdict::kAdopt;
}

}  // namespace zelnet::link
