#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/migration/EffectCatalog.h"

namespace reroz {
struct ssEffect;
}  // namespace reroz

namespace zel {

// What a converted document records of one of the render engine's effects.
EffectDescription DescribeEngineEffect(const reroz::ssEffect& effect);

// The effect catalogue of the software render engine, as the migration needs it: its transitions
// and effects, and which of them stands for an old transition. Old directional transitions
// (types 9 and 91-147) become the engine's push, every other type its dissolve. Immutable after
// construction, so one instance may serve every migration on any thread.
class SoftwareEffectCatalog : public IEffectCatalog {
public:
    SoftwareEffectCatalog();
    std::optional<EffectDescription> EffectForLegacyTransition(
        const LegacyTransition& transition) const override;
    std::optional<EffectDescription> FindEffectByRenderId(std::string_view renderId) const override;

    // The catalogue every instance hands to the migration.
    static const SoftwareEffectCatalog& Shared();

private:
    std::vector<EffectDescription> transitions_;
    std::vector<EffectDescription> effects_;
};

}  // namespace zel
