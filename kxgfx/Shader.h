#pragma once

// Shaders: immutable colour sources shared by counted reference (safe to share between threads).
// Gradient colours are unpremultiplied and interpolated unpremultiplied.

#include <memory>

#include "kxgfx/Image.h"
#include "kxgfx/Matrix.h"
#include "kxgfx/Sampling.h"
#include "kxgfx/Types.h"

namespace kxgfx {

class Shader;
using ShaderPtr = std::shared_ptr<const Shader>;

class Shader {
public:
    virtual ~Shader();

    // Gradient stop positions (`pos` may be null: evenly spread) are pinned into [previous, 1];
    // the first colour is added at 0 and the last at 1 when missing; equal positions are hard
    // stops. Null for fewer than one colour, a non-finite value or a singular local matrix.
    static ShaderPtr MakeLinear(Point p0, Point p1, const Color4f colors[], const float pos[],
                                int count, TileMode mode = TileMode::Clamp,
                                const Matrix* localMatrix = nullptr);
    static ShaderPtr MakeRadial(Point center, float radius, const Color4f colors[],
                                const float pos[], int count, TileMode mode = TileMode::Clamp,
                                const Matrix* localMatrix = nullptr);
    // Full turn about `center`: t = angle / 360° measured from +x, clockwise on screen (so
    // straight down is 0.25); t outside the stops is clamped.
    static ShaderPtr MakeSweep(Point center, const Color4f colors[], const float pos[], int count,
                               const Matrix* localMatrix = nullptr);
    static ShaderPtr MakeColor(const Color4f& color);
    // Same as image->makeShader(...).
    static ShaderPtr MakeImage(ImagePtr image, TileMode tx, TileMode ty,
                               const SamplingOptions& sampling,
                               const Matrix* localMatrix = nullptr);

    // The same shader with local := m · local (the pattern goes through its own local matrix,
    // then through m). Null when the result is singular.
    ShaderPtr makeWithLocalMatrix(const Matrix& m) const;

    const Matrix& localMatrix() const { return local_; }

    // Internal: clones with another local matrix.
    virtual ShaderPtr cloneWithLocal(const Matrix& local) const = 0;

protected:
    Shader() = default;
    Matrix local_;
};

}  // namespace kxgfx
