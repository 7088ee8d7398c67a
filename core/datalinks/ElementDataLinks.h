#pragma once

#include <optional>
#include <variant>

#include "graphicsData.pb.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace zel {

class IDataLinkResolver;

// The element with its text and fill resolved from its data links, in link order: each of text
// and fill comes from the first link that produces it. `slide` holds the element (alternate
// links look for their targets there). With `placeholder`, sample text and fill instead of live
// data. The element itself is not changed. A null resolver leaves text and fill as they are.
kx::data::Slide_Element ResolveElementDataLinks(
    IDataLinkResolver* resolver, const kx::data::Slide_Element& element,
    const kx::data::Slide& slide,
    const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slide_state,
    bool placeholder);

// One link's fill into `copy`; true when it produced the fill.
bool ResolveElementFill(
    const kx::data::Slide_Element_DataLink& link, const kx::data::Slide& slide,
    IDataLinkResolver* resolver, kx::data::Slide_Element& copy,
    const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slide_state,
    bool placeholder);

// One link's text into `copy`; true when it produced the text.
bool ResolveElementText(
    const kx::data::Slide_Element_DataLink& link, const kx::data::Slide& slide,
    IDataLinkResolver* resolver, kx::data::Slide_Element& copy,
    const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slide_state,
    bool placeholder);

// What an alternate link leads to: the target's own text or fill (index 0), or the target's first
// link of the wanted family (index 1). Nothing unless `link` is an alternate link of that family,
// its target exists and the chain does not loop. Pointers point into `slide`.
using AlternateText = std::variant<const kx::data::Graphics_Text*,
                                   const kx::data::Slide_Element_DataLink*>;
using AlternateFill = std::variant<const kx::data::Graphics_Fill*,
                                   const kx::data::Slide_Element_DataLink*>;

std::optional<AlternateText> FindAlternateText(const kx::data::Slide& slide,
                                               const kx::data::Slide_Element_DataLink& link);
std::optional<AlternateFill> FindAlternateFill(const kx::data::Slide& slide,
                                               const kx::data::Slide_Element_DataLink& link);

// Whether a link kind (the PropertyType case number) sets text; every other number is a fill
// kind for the alternate search.
bool IsTextDataLinkKind(uint32_t kind);

}  // namespace zel
