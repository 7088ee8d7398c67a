#pragma once

// Inside of shaders, shared by the files of this folder only.

#include <vector>

#include "kxgfx/Shader.h"

namespace kxgfx {

enum class ShaderKind : uint8_t { Color, Linear, Radial, Sweep, Image };

class ShaderImpl final : public Shader {
public:
    ShaderKind kind = ShaderKind::Color;
    Color4f color;  // Color
    // Gradients: normalised stops (positions non-decreasing, first 0, last 1).
    std::vector<Color4f> colors;
    std::vector<float> pos;
    Point p0, p1;  // Linear ends; Radial and Sweep centre in p0
    float radius = 0;
    TileMode tileX = TileMode::Clamp, tileY = TileMode::Clamp;
    ImagePtr image;
    SamplingOptions sampling;

    ShaderPtr cloneWithLocal(const Matrix& local) const override;
    void setLocal(const Matrix& m) { local_ = m; }
    // The shader's total matrix for a draw under `ctm`: pattern → device.
    Matrix patternToDevice(const Matrix& ctm) const { return Matrix::Concat(ctm, local_); }
    // Only an image's alpha matters (for colour filters that keep the colour only).
    bool isOpaque() const;
};

inline const ShaderImpl& AsImpl(const Shader& s) {
    return static_cast<const ShaderImpl&>(s);
}

// Normalised stops: pinned positions, first colour added at 0 and the last at 1 when missing.
bool NormaliseStops(const Color4f colors[], const float pos[], int count,
                    std::vector<Color4f>* outColors, std::vector<float>* outPos);

// Colour of a gradient at t (clamped to [0, 1]) from normalised stops, unpremultiplied.
Color4f GradientColorAt(const std::vector<Color4f>& colors, const std::vector<float>& pos, float t);

}  // namespace kxgfx
