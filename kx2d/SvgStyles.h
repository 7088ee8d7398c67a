#pragma once

#include <cstddef>
#include <string>

namespace kxgfx {
class ResourceProvider;
}

namespace kx2d {

// Folds the CSS rules of an SVG document ("style" elements, style-sheet links of the "svg"
// element and the sheets they import) into each element's "style" attribute and writes the
// document back as XML text; empty when the document uses a construct this does not handle.
// Style sheets load only through `provider` (null: none loads).
std::string PreprocessSvgStyles(const void* bytes, size_t size,
                                const kxgfx::ResourceProvider* provider);

}  // namespace kx2d
