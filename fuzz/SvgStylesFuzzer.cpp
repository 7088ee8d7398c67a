// SVG documents whose style sheets are folded into each element (the CSS scanner, selector
// matching against the document's elements, the XML writer), and selector lists on their own.
#include <string>

#include "FuzzTarget.h"
#include "kx2d/Css.h"
#include "kx2d/SvgStyles.h"

ZEL_FUZZ_TARGET(SvgStyles) {
    if (size == 0) {
        return 0;
    }
    if (data[0] % 2 == 0) {
        kx2d::PreprocessSvgStyles(data + 1, size - 1, nullptr);
    } else {
        const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
        kx2d::CssCursor cursor = text.data();
        kx2d::ParseSelectorList(cursor, text.data() + text.size());
    }
    return 0;
}
