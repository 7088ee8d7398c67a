#pragma once

#include <optional>

namespace kxtext {

// A colour of the text engine: four components, nominally 0..1. Components compare within a
// single-precision tolerance because they round-trip through 8-bit RTF colour tables and floats.
struct Color {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 0.0f;

    static constexpr float kTolerance = 1e-6f;

    // Every component within kTolerance (larger minus smaller, in float).
    bool NearlyEquals(const Color& other) const;
};

inline constexpr Color kOpaqueBlack{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Color kOpaqueWhite{1.0f, 1.0f, 1.0f, 1.0f};

// Both absent, or both present and nearly equal.
bool NearlyEquals(const std::optional<Color>& a, const std::optional<Color>& b);

}  // namespace kxtext
