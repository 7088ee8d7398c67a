#pragma once

#include "core/datalinks/IDataLinkResolver.h"

namespace zel {

// The current contents of a text or RTF file as plain text (kind 28). Reads the file again on
// every resolve; keeps nothing.
class FileFeedDataLinkResolver final : public IDataLinkResolver {
public:
    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;
};

}  // namespace zel
