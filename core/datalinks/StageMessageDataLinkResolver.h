#pragma once

#include "core/datalinks/IDataLinkResolver.h"

namespace zel {

// The operator's message to the stage screens, from the render-state store. Holds no state.
class StageMessageDataLinkResolver final : public IDataLinkResolver {
public:
    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;
};

}  // namespace zel
