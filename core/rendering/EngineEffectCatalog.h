#pragma once

// The render engine's transitions and effects as the document migration reads them.

#include <optional>
#include <string_view>

#include "core/migration/EffectCatalog.h"

namespace rendering {

class RenderEngineController;

// Reads the controller's engine on each call; without an engine it finds nothing. The
// controller must outlive the catalogue.
class EngineEffectCatalog final : public zel::IEffectCatalog {
public:
    explicit EngineEffectCatalog(RenderEngineController& controller) : controller_(controller) {}

    std::optional<zel::EffectDescription> EffectForLegacyTransition(
        const zel::LegacyTransition& transition) const override;
    std::optional<zel::EffectDescription> FindEffectByRenderId(
        std::string_view renderId) const override;

private:
    RenderEngineController& controller_;
};

}  // namespace rendering
