#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The timing record of an old transition, as old documents describe one.
struct LegacyTransition {
    int32_t transitionType = 10;
    int32_t motionEnabled = 0;
    float duration = 1.0f;
    float motionDuration = 1.0f;
    float motionSpeed = 0.0f;
};

// Kinds of an effect variable.
enum class EffectVariableKind : int32_t { kInt = 0, kFloat = 1, kColor = 2, kDirection = 3, kUrl = 4 };

struct EffectVariableDescription {
    std::string name;
    std::string secondName;  // an older name the variable was stored under
    std::string description;
    int32_t kind = 0;
    std::array<float, 4> minimum{};
    std::array<float, 4> maximum{};
    std::array<float, 4> defaultValue{};
};

// One effect of the render engine: what the converted document records of it.
struct EffectDescription {
    std::string name;
    std::string renderId;
    std::string behaviorDescription;
    std::string category;
    std::vector<EffectVariableDescription> variables;
};

// What the migration needs of the render engine: its effects. The render engine supplies the
// real catalogue; the migration only reads it, on the calling thread, for the length of one
// conversion.
class IEffectCatalog {
public:
    virtual ~IEffectCatalog() = default;
    // The engine's effect that stands for an old transition; none when it has no such effect.
    virtual std::optional<EffectDescription> EffectForLegacyTransition(
        const LegacyTransition& transition) const = 0;
    // The first effect whose render identifier equals `renderId` exactly.
    virtual std::optional<EffectDescription> FindEffectByRenderId(std::string_view renderId) const = 0;
};

}  // namespace zel
