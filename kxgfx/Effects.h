#pragma once

// Colour filters, mask filters, image filters and path effects: immutable, shared by counted
// reference, safe to share between threads.

#include <memory>
#include <vector>

#include "kxgfx/BlendMode.h"
#include "kxgfx/Image.h"
#include "kxgfx/Matrix.h"
#include "kxgfx/Sampling.h"
#include "kxgfx/Types.h"

namespace kxgfx {

class ColorFilter;
class MaskFilter;
class ImageFilter;
class PathEffect;
using ColorFilterPtr = std::shared_ptr<const ColorFilter>;
using MaskFilterPtr = std::shared_ptr<const MaskFilter>;
using ImageFilterPtr = std::shared_ptr<const ImageFilter>;
using PathEffectPtr = std::shared_ptr<const PathEffect>;

class ColorFilter {
public:
    // Blends `color` over each pixel with `mode`. Only SrcIn is supported (premul(color) × input
    // alpha); null for other modes.
    static ColorFilterPtr MakeBlend(const Color4f& color, BlendMode mode);

    const Color4f& color() const { return color_; }
    BlendMode mode() const { return mode_; }

private:
    ColorFilter(const Color4f& c, BlendMode m) : color_(c), mode_(m) {}
    Color4f color_;
    BlendMode mode_;
};

enum class BlurStyle : uint8_t { Normal };

class MaskFilter {
public:
    // Gaussian blur of the draw's coverage. `sigma` is in local units and scales with the
    // transform when respectTransform, else it is in device pixels. Null for a negative or
    // non-finite sigma.
    static MaskFilterPtr MakeBlur(BlurStyle style, float sigma, bool respectTransform = true);

    float sigma() const { return sigma_; }
    bool respectTransform() const { return respectTransform_; }

private:
    MaskFilter(float sigma, bool respect) : sigma_(sigma), respectTransform_(respect) {}
    float sigma_;
    bool respectTransform_;
};

// A graph of image operations on premultiplied images. A null input means the draw's own
// source (what the paint draws without its image filter). Sigmas and offsets are in local units
// and scale with the transform at draw time.
class ImageFilter {
public:
    virtual ~ImageFilter();

    // Gaussian blur, transparent outside the input (decal).
    static ImageFilterPtr MakeBlur(float sigmaX, float sigmaY, ImageFilterPtr input = nullptr);
    static ImageFilterPtr MakeColorFilter(ColorFilterPtr filter, ImageFilterPtr input = nullptr);
    // Input transformed by `m` (in local units), sampled with `sampling`.
    static ImageFilterPtr MakeMatrixTransform(const Matrix& m, const SamplingOptions& sampling,
                                              ImageFilterPtr input = nullptr);
    static ImageFilterPtr MakeOffset(float dx, float dy, ImageFilterPtr input = nullptr);
    // The inputs composited in order with SrcOver (null entries are the source).
    static ImageFilterPtr MakeMerge(std::vector<ImageFilterPtr> inputs);
    // foreground blended over background with `mode`.
    static ImageFilterPtr MakeBlend(BlendMode mode, ImageFilterPtr background,
                                    ImageFilterPtr foreground = nullptr);
    // `image` drawn into `dst` (local units) from its `src` rectangle.
    static ImageFilterPtr MakeImage(ImagePtr image, const Rect& src, const Rect& dst,
                                    const SamplingOptions& sampling);
    static ImageFilterPtr MakeImage(ImagePtr image, const SamplingOptions& sampling);
    // Input blurred, tinted with `color` (SrcIn), offset, under the input itself.
    static ImageFilterPtr MakeDropShadow(float dx, float dy, float sigmaX, float sigmaY,
                                         const Color4f& color, ImageFilterPtr input = nullptr);
    // Like MakeDropShadow without the input on top.
    static ImageFilterPtr MakeDropShadowOnly(float dx, float dy, float sigmaX, float sigmaY,
                                             const Color4f& color, ImageFilterPtr input = nullptr);

    struct Node;
    const Node& node() const { return *node_; }
    explicit ImageFilter(std::unique_ptr<Node> node);

private:
    std::unique_ptr<Node> node_;
};

class PathEffect {
public:
    // Dash of on/off intervals (an even count ≥ 2, each ≥ 0, with a positive sum) starting at
    // `phase` along each contour, restarting per contour. Null otherwise.
    static PathEffectPtr MakeDash(const float intervals[], int count, float phase);

    const std::vector<float>& intervals() const { return intervals_; }
    float phase() const { return phase_; }

private:
    PathEffect(std::vector<float> intervals, float phase)
        : intervals_(std::move(intervals)), phase_(phase) {}
    std::vector<float> intervals_;
    float phase_;
};

}  // namespace kxgfx
