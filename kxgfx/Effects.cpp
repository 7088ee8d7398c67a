/*
 * Factories that check their arguments and record them in immutable effect objects; no pixels are
 * processed here. Image filters form a graph: each factory fills one node and stores its input
 * filters, where a null input stands for the draw's own source. Offsets and drop shadows have no
 * node kind of their own but are composed from the simpler factories. Because null is also the
 * result for rejected arguments, composed filters must check intermediate results before passing
 * them on as inputs.
 */
#include "kxgfx/Effects.h"

#include <cmath>

#include "kxgfx/EffectsPriv.h"

namespace kxgfx {

static bool Finite(const Color4f& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

ColorFilterPtr ColorFilter::MakeBlend(const Color4f& color, BlendMode mode) {
    if (mode != BlendMode::SrcIn || !Finite(color))
        return nullptr;
    return ColorFilterPtr(new ColorFilter(color, mode));
}

MaskFilterPtr MaskFilter::MakeBlur(BlurStyle, float sigma, bool respectTransform) {
    // Zero is accepted. The style is not stored, as Normal is its only value.
    if (!std::isfinite(sigma) || sigma < 0)
        return nullptr;
    return MaskFilterPtr(new MaskFilter(sigma, respectTransform));
}

PathEffectPtr PathEffect::MakeDash(const float intervals[], int count, float phase) {
    if (!intervals || count < 2 || count % 2 != 0 || !std::isfinite(phase))
        return nullptr;
    std::vector<float> v(intervals, intervals + count);
    // Summed in double, so that several large finite floats cannot overflow to infinity. The sum
    // must be positive because all-zero intervals would never advance along the contour: {4, 0}
    // passes, {0, 0} gives null.
    double sum = 0;
    for (float f : v) {
        if (!std::isfinite(f) || f < 0)
            return nullptr;
        sum += f;
    }
    if (!(sum > 0))
        return nullptr;
    return PathEffectPtr(new PathEffect(std::move(v), phase));
}

// The constructor and destructor are defined here, where Node is a complete type, because
// unique_ptr needs that to delete it; the public header only declares Node.
ImageFilter::ImageFilter(std::unique_ptr<Node> node) : node_(std::move(node)) {}
ImageFilter::~ImageFilter() = default;

static ImageFilterPtr Make(std::unique_ptr<ImageFilter::Node> n) {
    return std::make_shared<const ImageFilter>(std::move(n));
}

ImageFilterPtr ImageFilter::MakeBlur(float sigmaX, float sigmaY, ImageFilterPtr input) {
    if (!std::isfinite(sigmaX) || !std::isfinite(sigmaY) || sigmaX < 0 || sigmaY < 0) {
        return nullptr;
    }
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::Blur;
    n->sigmaX = sigmaX;
    n->sigmaY = sigmaY;
    n->inputs = {std::move(input)};
    return Make(std::move(n));
}

ImageFilterPtr ImageFilter::MakeColorFilter(ColorFilterPtr filter, ImageFilterPtr input) {
    // No filter means no change, so the input itself comes back. If that is null too, the null
    // result still reads as the plain source when used as an input, not as a failure.
    if (!filter)
        return input;
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::ColorFilter;
    n->colorFilter = std::move(filter);
    n->inputs = {std::move(input)};
    return Make(std::move(n));
}

ImageFilterPtr ImageFilter::MakeMatrixTransform(const Matrix& m, const SamplingOptions& sampling,
                                                ImageFilterPtr input) {
    // A matrix without an inverse is rejected, for example one that scales an axis by 0.
    if (!m.invert())
        return nullptr;
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::Transform;
    n->matrix = m;
    n->sampling = sampling;
    n->inputs = {std::move(input)};
    return Make(std::move(n));
}

ImageFilterPtr ImageFilter::MakeOffset(float dx, float dy, ImageFilterPtr input) {
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return nullptr;
    // An offset is a translation node. Linear sampling lets fractional device offsets blend
    // neighbouring pixels instead of snapping to whole ones.
    return MakeMatrixTransform(Matrix::Translate(dx, dy), SamplingOptions(FilterMode::Linear),
                               std::move(input));
}

ImageFilterPtr ImageFilter::MakeMerge(std::vector<ImageFilterPtr> inputs) {
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::Merge;
    // Null entries are kept, since each stands for the source; their order is the stacking order,
    // first at the bottom.
    n->inputs = std::move(inputs);
    return Make(std::move(n));
}

ImageFilterPtr ImageFilter::MakeBlend(BlendMode mode, ImageFilterPtr background,
                                      ImageFilterPtr foreground) {
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::Blend;
    n->mode = mode;
    // The order matters: the background is input 0 and the foreground input 1.
    n->inputs = {std::move(background), std::move(foreground)};
    return Make(std::move(n));
}

ImageFilterPtr ImageFilter::MakeImage(ImagePtr image, const Rect& src, const Rect& dst,
                                      const SamplingOptions& sampling) {
    if (!image || !src.isFinite() || !dst.isFinite())
        return nullptr;
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::Image;
    n->image = std::move(image);
    n->src = src;
    n->dst = dst;
    n->sampling = sampling;
    return Make(std::move(n));
}

ImageFilterPtr ImageFilter::MakeImage(ImagePtr image, const SamplingOptions& sampling) {
    if (!image)
        return nullptr;
    // The bounds are read before image is moved from. Using them as both src and dst draws the
    // image unscaled, one local unit per pixel.
    Rect r = Rect::Make(image->bounds());
    return MakeImage(std::move(image), r, r, sampling);
}

// Builds the shadow from the inside out: blur the input, tint the result, then offset it. The
// input is taken by reference so that the caller can still use it afterwards.
static ImageFilterPtr Shadow(float dx, float dy, float sx, float sy, const Color4f& color,
                             const ImageFilterPtr& input) {
    auto blur = ImageFilter::MakeBlur(sx, sy, input);
    auto cf = ColorFilter::MakeBlend(color, BlendMode::SrcIn);
    // Both nulls must stop here, because the next factory would accept them: a null blur would be
    // taken as the unblurred source, and a null colour filter would return the blur untinted. A
    // non-finite offset is left to MakeOffset, which returns null.
    if (!blur || !cf)
        return nullptr;
    auto tint = ImageFilter::MakeColorFilter(std::move(cf), std::move(blur));
    return ImageFilter::MakeOffset(dx, dy, std::move(tint));
}

ImageFilterPtr ImageFilter::MakeDropShadow(float dx, float dy, float sigmaX, float sigmaY,
                                           const Color4f& color, ImageFilterPtr input) {
    auto shadow = Shadow(dx, dy, sigmaX, sigmaY, color, input);
    // Passed on to the merge, a null shadow would count as the source and draw it a second time.
    if (!shadow)
        return nullptr;
    // The shadow goes first and so lies underneath. The same input filter is shared by both
    // branches of the graph.
    return MakeMerge({std::move(shadow), std::move(input)});
}

ImageFilterPtr ImageFilter::MakeDropShadowOnly(float dx, float dy, float sigmaX, float sigmaY,
                                               const Color4f& color, ImageFilterPtr input) {
    return Shadow(dx, dy, sigmaX, sigmaY, color, input);
}

}  // namespace kxgfx
