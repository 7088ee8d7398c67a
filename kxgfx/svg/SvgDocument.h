#pragma once
// SVG documents drawn with librsvg. The text is first read by our own XML model (no DTD, no
// external entity) and written back with every referenced file inlined as a data URI through the
// resource provider, so librsvg itself never opens a file or the network. A handle serves one
// thread at a time: each document locks around librsvg.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kxgfx/svg/ResourceProvider.h"

namespace kxgfx {

class Canvas;
class Stream;

class SvgDocument {
public:
    // Null unless the text is well-formed XML with an "svg" root that librsvg accepts. provider
    // may be null: then only data URIs load.
    static std::shared_ptr<SvgDocument> Make(const void* bytes, size_t size,
                                             ResourceProviderPtr provider);
    static std::shared_ptr<SvgDocument> Make(Stream& stream, ResourceProviderPtr provider);
    ~SvgDocument();

    // The viewport the root is laid out in when rendered.
    void setContainerSize(float width, float height);
    void containerSize(float* width, float* height) const;

    // The root's width and height resolved against a viewport at a resolution: absolute units
    // convert ("1in" = dpi px), percentages take the viewport's share. Missing sizes are 100 %.
    void intrinsicSize(float viewportWidth, float viewportHeight, float dpi, float* width,
                       float* height) const;
    // The root's view box (x, y, width, height); false when it has none.
    bool viewBox(float out[4]) const;

    // Renders the document laid out in (0, 0, container size) onto the canvas, under its
    // current transform and clip.
    void render(Canvas& canvas) const;

    // Renders the document laid out in (0, 0, container size) into premultiplied BGRA pixels
    // (rows rowBytes apart), through the affine matrix {sx, ky, kx, sy, tx, ty} (x' = sx·x +
    // kx·y + tx, y' = ky·x + sy·y + ty), clipped to the device rectangle clip {l, t, r, b} (or
    // the whole buffer when null). Draws over what is there (source-over).
    bool renderToPixels(uint8_t* bgraPremul, int width, int height, size_t rowBytes,
                        const float matrix[6], const float* clip) const;

    // The text handed to librsvg (for tests and diagnostics).
    const std::string& inlinedText() const;

    struct Impl;

private:
    SvgDocument() = default;
    std::unique_ptr<Impl> impl_;
};

// Writes the tree of an XML model back as text with hrefs inlined through the provider; empty
// when the text is not well-formed.
std::string InlineSvgResources(const void* bytes, size_t size, const ResourceProvider* provider);

}  // namespace kxgfx
