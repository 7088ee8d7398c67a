#pragma once

// Alternate fills: an element may show the fill of another element of the same slide, named by
// UUID or, failing that, by name; that element may in turn point further.

#include <functional>
#include <string>

#include "zelcore/zel_uuid.h"

namespace kx::data {
class Graphics_Fill;
class Slide;
}  // namespace kx::data

namespace rendering {

// The first fill along the chain of alternate fills starting at the element `uuid` (else
// `name`) that `accept` takes; null when the chain ends, names no element or runs in a circle.
const kx::data::Graphics_Fill* FindAlternateFill(
    const kx::data::Slide& slide, const ZelUUID& uuid, const std::string& name,
    const std::function<bool(const kx::data::Graphics_Fill&)>& accept);

}  // namespace rendering
