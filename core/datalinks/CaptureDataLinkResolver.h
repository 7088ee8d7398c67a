#pragma once

#include "core/datalinks/IDataLinkResolver.h"

namespace zel {

// The recording or streaming capture: a status word or the elapsed time (kind 20), and a status
// colour (kind 21).
class CaptureDataLinkResolver final : public IDataLinkResolver {
public:
    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;
    bool ResolveFill(const kx::data::Slide_Element_DataLink& link, kx::data::Graphics_Fill& fill) override;
    void PlaceholderFill(const kx::data::Slide_Element_DataLink& link, kx::data::Graphics_Fill& fill) override;
};

}  // namespace zel
