#pragma once

#include "core/datalinks/IDataLinkResolver.h"

namespace zel {

// The incoming timecode as text (kind 33) and the timecode input's state as a fill (kind 34).
class TimecodeDataLinkResolver final : public IDataLinkResolver {
public:
    bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                     std::shared_ptr<kxtext::TextDocument>& doc) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;
    bool ResolveFill(const kx::data::Slide_Element_DataLink& link, kx::data::Graphics_Fill& fill) override;
    void PlaceholderFill(const kx::data::Slide_Element_DataLink& link, kx::data::Graphics_Fill& fill) override;
};

}  // namespace zel
