// Feeds arbitrary bytes to the XML model and to SVG loading (inlining through a provider that
// serves only data URIs) and renders whatever loads into a small buffer.
#include "FuzzTarget.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxgfx/svg/SvgDocument.h"
#include "kxgfx/xml/XmlDom.h"

ZEL_FUZZ_TARGET(XmlSvg) {
    using namespace kxgfx;
    auto dom = XmlDom::Build(data, size);
    if (dom) {
        size_t nodes = 0;
        for (const XmlNode* n = dom->root()->firstChild(); n; n = n->nextSibling()) {
            nodes += n->attributes().size() + 1;
        }
        (void)nodes;
    }
    static const ResourceProviderPtr provider = DataUriResourceProxy::Make(nullptr);
    if (auto svg = SvgDocument::Make(data, size, provider)) {
        float w = 0, h = 0, vb[4];
        svg->intrinsicSize(0, 0, 90, &w, &h);
        svg->viewBox(vb);
        svg->setContainerSize(32, 32);
        std::vector<uint8_t> px(32 * 32 * 4);
        const float m[6] = {1, 0, 0, 1, 0, 0};
        svg->renderToPixels(px.data(), 32, 32, 32 * 4, m, nullptr);
    }
    return 0;
}
