#pragma once

#include "core/datalinks/IDataLinkResolver.h"

namespace zel {

// The time left before the presentation or announcement layer advances by itself, from the slide
// states of the render-state store. Holds no state.
class AutoAdvanceTimeDataLinkResolver final : public IDataLinkResolver {
public:
    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;
};

}  // namespace zel
