#pragma once

#include <optional>

#include "zelCore.pb.h"

namespace zel {

// The cue a slide preview shows for the live slide state: the current one, or with `next` the
// one after it (the next enabled position in arrangement order; the next timeline cue for a
// timeline source). Nothing when there is no such cue.
std::optional<kx::data::Cue> FindPreviewCue(
    const kx::data::TriggerTransferRenderState_SlideState& state, bool next);

}  // namespace zel
