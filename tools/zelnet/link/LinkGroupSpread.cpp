#include "tools/zelnet/link/LinkGroupSpread.h"

#include <tuple>

namespace zelnet::link {

bool NewerDefinition(const kx::data::ZelLink_GroupDefinition& candidate,
                     const kx::data::ZelLink_GroupDefinition& current) {
    return std::make_tuple(candidate.timestamp().seconds(), candidate.timestamp().nanos()) >
           std::make_tuple(current.timestamp().seconds(), current.timestamp().nanos());
}

SpreadVerdict JudgeSpread(const kx::data::ZelLink_GroupDefinition& current,
                          const std::string& bytes, kx::data::ZelLink_GroupDefinition& out) {
    if (bytes.size() > kMaxDefinitionBytes || !out.ParseFromString(bytes) || out.secret().empty()) {
        out.Clear();
        return SpreadVerdict::kMalformed;
    }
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
