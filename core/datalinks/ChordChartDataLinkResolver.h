#pragma once

#include <optional>

#include "core/datalinks/IDataLinkResolver.h"

namespace zel {

// The chord chart of the current slide (or else of its presentation) as the element's image
// fill. Holds no state.
class ChordChartDataLinkResolver final : public IDataLinkResolver {
public:
    bool ResolveFillWithState(const kx::data::Slide_Element_DataLink& link,
                              kx::data::Graphics_Fill& fill, const DataLinkState& state) override;
    void PlaceholderFill(const kx::data::Slide_Element_DataLink& link,
                         kx::data::Graphics_Fill& fill) override;

    static std::optional<kx::data::URL> ChordChartUrlForSlideState(
        const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slideState);
};

}  // namespace zel
