#pragma once

#include <cstdint>

namespace kx::data {
class Presentation;
class UUID;
}  // namespace kx::data

namespace zel {

// The cue at `position` of the presentation's play order: the arrangement with that UUID (its
// groups in order, repeats counting again, up to the first group the presentation lacks), else
// the cue groups in document order. Empty past the end.
kx::data::UUID CueIdentifierAtIndex(const kx::data::Presentation& presentation,
                                    const kx::data::UUID& arrangement, int32_t position);

}  // namespace zel
