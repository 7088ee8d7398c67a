#pragma once

// How a group definition travels between linked members. Whoever changes the group (its host,
// or a join this helper carried out) sends the definition to every linked member, and a member
// sends its own to each member that links with it; of two definitions of the same group the one
// with the newer timestamp wins, so the newest spreads and an older one never undoes it. Only a
// member that proved the group's secret over its link is heard at all.

#include <chrono>
#include <cstddef>
#include <string>

#include "tools/zelnet/link/LinkSession.h"
#include "zelApi.pb.h"

namespace zelnet::link {

// The sealed kind a definition travels as, secret included (links are sealed).
inline constexpr MessageKind kGroupDefinitionKind = static_cast<MessageKind>(16);
// Sent to a member just removed, before its link closes: the group's identifier. The member
// forgets the group and stops dialling; the others get the definition without it, with a new
// secret.
inline constexpr MessageKind kRemovedKind = static_cast<MessageKind>(17);
// A definition of 32 members is a few KiB; anything far beyond is no definition of ours.
inline constexpr size_t kMaxDefinitionBytes = 64 * 1024;
// A group holds at most this many members; a definition with more is refused whole rather than
// cut, so every member keeps the same list.
inline constexpr int kMaxDefinitionMembers = 32;

enum class SpreadVerdict {
    kAdopt,       // same group, newer: it replaces ours
    kNotNewer,    // ours is as new or newer
    kOtherGroup,  // another group's identifier, or no identifier
    kMalformed,   // does not parse, too large, too many members, or without a secret
};

// True when `candidate` was made after `current` (timestamps compared as seconds, then nanos).
bool NewerDefinition(const kx::data::ZelLink_GroupDefinition& candidate,
                     const kx::data::ZelLink_GroupDefinition& current);

// Stamps a changed definition with `now`, or just after its old stamp when that is not older
// (a member's clock ahead of ours), so the change is newer than what every member holds.
void StampNewer(kx::data::ZelLink_GroupDefinition& definition,
                std::chrono::system_clock::time_point now);

// Judges the bytes a linked member sent against our definition; `out` holds the parsed
// definition when the verdict is kAdopt.
SpreadVerdict JudgeSpread(const kx::data::ZelLink_GroupDefinition& current,
                          const std::string& bytes, kx::data::ZelLink_GroupDefinition& out);

}  // namespace zelnet::link
