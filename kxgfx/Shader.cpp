/*
 * Checks the inputs for each kind of shader, stores them in a ShaderImpl and works out gradient
 * colours from the stored stops. A gradient factory tests its geometry, lets NormaliseStops fill
 * the new object's stop lists and ends in Finish, which refuses a local matrix that cannot be
 * inverted. An object changes only while the function that made it still holds it; after that it
 * is shared as const, so another local matrix means a copy. GradientColorAt relies on the
 * normalised form of the stops.
 */
#include "kxgfx/Shader.h"

#include <algorithm>
#include <cmath>

#include "kxgfx/ShaderPriv.h"

namespace kxgfx {

Shader::~Shader() = default;

// Copies the whole shader, stop lists included, because the original may be shared and must keep
// its own matrix. `local` is taken as given: makeWithLocalMatrix tests it before calling.
ShaderPtr ShaderImpl::cloneWithLocal(const Matrix& local) const {
    auto s = std::make_shared<ShaderImpl>(*this);
    s->setLocal(local);
    return s;
}

bool ShaderImpl::isOpaque() const {
    switch (kind) {
        case ShaderKind::Color:
            return color.a >= 1;
        case ShaderKind::Image:
            return false;
        default:
            // Interpolating between alphas of at least 1 cannot give less than 1, so testing the
            // stops covers the colours between them.
            return std::all_of(colors.begin(), colors.end(), [](auto& c) { return c.a >= 1; });
    }
}

static bool FiniteColor(const Color4f& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

// Two colours c0, c1 at {0.5, 0.25} become positions {0, 0.5, 0.5, 1} with colours {c0, c0, c1,
// c1}: 0.25 is raised to 0.5, and the ends are filled with the nearest colour.
bool NormaliseStops(const Color4f colors[], const float pos[], int count,
                    std::vector<Color4f>* outColors, std::vector<float>* outPos) {
    if (!colors || count < 1)
        return false;
    outColors->clear();
    outPos->clear();
    // Every value is tested before the first is stored, so a non-finite one leaves both lists
    // empty, not half filled.
    for (int i = 0; i < count; ++i) {
        if (!FiniteColor(colors[i]) || (pos && !std::isfinite(pos[i])))
            return false;
    }
    float prev = 0;
    for (int i = 0; i < count; ++i) {
        float p = pos ? pos[i] : (count == 1 ? 0.0f : float(i) / float(count - 1));
        // Pinned into [previous, 1]: out-of-order positions become hard stops in the order given.
        p = std::clamp(p, prev, 1.0f);
        if (i == 0 && p > 0) {
            outColors->push_back(colors[0]);
            outPos->push_back(0);
        }
        outColors->push_back(colors[i]);
        outPos->push_back(p);
        prev = p;
    }
    if (outPos->back() < 1) {
        outColors->push_back(outColors->back());
        outPos->push_back(1);
    }
    if (outPos->size() == 1) {
        outColors->push_back(outColors->back());
        outPos->push_back(1);
    }
    return true;
}

Color4f GradientColorAt(const std::vector<Color4f>& colors, const std::vector<float>& pos,
                        float t) {
    // Negated so that a NaN t also becomes 0; it would pass a plain t < 0 test.
    if (!(t > 0))
        t = 0;
    if (t > 1)
        t = 1;
    size_t n = pos.size();
    // First stop whose position is beyond t: the segment before it holds t. Equal positions
    // make a hard stop: t at the shared position takes the later colour.
    size_t i = size_t(std::upper_bound(pos.begin(), pos.end(), t) - pos.begin());
    if (i == 0)
        return colors.front();
    // t = 1 ends here, as no stop lies beyond the last one at 1.
    if (i >= n)
        return colors.back();
    float p0 = pos[i - 1], p1 = pos[i];
    float f = p1 > p0 ? (t - p0) / (p1 - p0) : 1.0f;
    const Color4f& a = colors[i - 1];
    const Color4f& b = colors[i];
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f,
            a.a + (b.a - a.a) * f};
}

static ShaderPtr Finish(std::shared_ptr<ShaderImpl> s, const Matrix* local) {
    if (local) {
        // The inverse is only tested for, not kept. Without a matrix the shader keeps its default
        // local_.
        if (!local->invert())
            return nullptr;
        s->setLocal(*local);
    }
    return s;
}

ShaderPtr Shader::MakeLinear(Point p0, Point p1, const Color4f colors[], const float pos[],
                             int count, TileMode mode, const Matrix* localMatrix) {
    auto s = std::make_shared<ShaderImpl>();
    if (!p0.isFinite() || !p1.isFinite())
        return nullptr;
    // The stops go straight into the new object; on failure it is dropped along with them.
    if (!NormaliseStops(colors, pos, count, &s->colors, &s->pos))
        return nullptr;
    s->kind = ShaderKind::Linear;
    s->p0 = p0;
    s->p1 = p1;
    s->tileX = s->tileY = mode;
    return Finish(std::move(s), localMatrix);
}

ShaderPtr Shader::MakeRadial(Point center, float radius, const Color4f colors[], const float pos[],
                             int count, TileMode mode, const Matrix* localMatrix) {
    auto s = std::make_shared<ShaderImpl>();
    // NaN is not below 0, so the radius needs the isfinite test too. A radius of 0 is accepted.
    if (!center.isFinite() || !std::isfinite(radius) || radius < 0)
        return nullptr;
    if (!NormaliseStops(colors, pos, count, &s->colors, &s->pos))
        return nullptr;
    s->kind = ShaderKind::Radial;
    s->p0 = center;
    s->radius = radius;
    s->tileX = s->tileY = mode;
    return Finish(std::move(s), localMatrix);
}

ShaderPtr Shader::MakeSweep(Point center, const Color4f colors[], const float pos[], int count,
                            const Matrix* localMatrix) {
    auto s = std::make_shared<ShaderImpl>();
    if (!center.isFinite())
        return nullptr;
    if (!NormaliseStops(colors, pos, count, &s->colors, &s->pos))
        return nullptr;
    // No tile mode is taken, so both stay at their Clamp default.
    s->kind = ShaderKind::Sweep;
    s->p0 = center;
    return Finish(std::move(s), localMatrix);
}

ShaderPtr Shader::MakeColor(const Color4f& color) {
    if (!FiniteColor(color))
        return nullptr;
    auto s = std::make_shared<ShaderImpl>();
    s->kind = ShaderKind::Color;
    s->color = color;
    return s;
}

ShaderPtr Shader::MakeImage(ImagePtr image, TileMode tx, TileMode ty,
                            const SamplingOptions& sampling, const Matrix* localMatrix) {
    if (!image)
        return nullptr;
    auto s = std::make_shared<ShaderImpl>();
    s->kind = ShaderKind::Image;
    s->image = std::move(image);
    s->tileX = tx;
    s->tileY = ty;
    s->sampling = sampling;
    return Finish(std::move(s), localMatrix);
}

ShaderPtr Image::makeShader(TileMode tx, TileMode ty, const SamplingOptions& sampling,
                            const Matrix* localMatrix) const {
    // shared_from_this needs an image already held by a shared_ptr; the shader then shares
    // ownership and keeps the image alive.
    return Shader::MakeImage(shared_from_this(), tx, ty, sampling, localMatrix);
}

ShaderPtr Shader::makeWithLocalMatrix(const Matrix& m) const {
    Matrix total = Matrix::Concat(m, local_);
    // The product is what gets stored, so it is tested, not m alone.
    if (!total.invert())
        return nullptr;
    return cloneWithLocal(total);
}

}  // namespace kxgfx
