/*
 * Picks the class for a slide element by a fixed order of precedence and gives the result the
 * state it needs before preroll. The data links are read first, because they can override the
 * element's own fill. An output screen link wins, then a background effect, then media, and what
 * remains becomes a layered or a plain composite element. MakeSlideElement adds builds, UUID,
 * bounds and owner, so an element taken straight from CreateElement has none of these yet.
 */
#include "core/rendering/ElementFactory.h"

#include "common/Uuid.h"
#include "base/logging/SendErrorToHost.h"
#include "slide.pb.h"

namespace rendering {

using kx::data::Graphics_Fill;
using kx::data::Slide_Element;
using kx::data::Slide_Element_DataLink;

std::unique_ptr<elements::ElementBase> CreateElement(IElementServices& services,
                                                     const Slide_Element& e,
                                                     const AlternateFillLookup& alternateFill,
                                                     const SlideTextElementInfo& textInfo) {
    ZelUUID uuid{};
    if (!zel::ParseUUIDString(e.element().uuid().string(), &uuid)) {
        return nullptr;
    }
    // Child builds and text layers need separate engine layers, which CompositeElement cannot
    // give. An entry in `textInfo` counts even if its layer list is empty.
    const bool needsLayers =
        e.childbuilds_size() > 0 || textInfo.count(zel::UUIDToString(uuid)) != 0;
    const Graphics_Fill& fill = e.element().fill();
    const bool fillIsMedia = e.element().has_fill() && fill.has_media();

    const Slide_Element_DataLink::OutputScreen* outputScreen = nullptr;
    std::optional<Graphics_Fill> alternateEffect;
    std::optional<Graphics_Fill> alternateMedia;
    bool flash = false;
    // A later link of the same kind replaces an earlier one. With two alternate-fill links the
    // second decides, even when its lookup finds nothing.
    for (const Slide_Element_DataLink& link : e.data_links()) {
        if (link.has_output_screen()) {
            outputScreen = &link.output_screen();
        } else if (link.has_alternate_fill()) {
            // The lookup may be an empty std::function, and calling that would throw.
            if (alternateFill) {
                alternateEffect =
                    alternateFill(link.alternate_fill(), Graphics_Fill::kBackgroundEffect);
                alternateMedia = alternateFill(link.alternate_fill(), Graphics_Fill::kMedia);
            }
        } else if (link.has_stage_message()) {
            flash = link.stage_message().should_flash();
        }
    }
    const bool scrolls = e.text_scroller().should_scroll();

    if (outputScreen != nullptr) {
        return std::make_unique<elements::OutputScreenElement>(*outputScreen, e, services,
                                                               textInfo);
    }
    if (e.element().has_fill() && fill.has_backgroundeffect()) {
        return std::make_unique<elements::BackgroundEffectElement>(fill.backgroundeffect(), e,
                                                                   services, textInfo);
    }
    // Tested before the media branch, so an element with its own image whose alternate fill is a
    // blur becomes a background effect.
    if (alternateEffect && alternateEffect->has_backgroundeffect()) {
        return std::make_unique<elements::BackgroundEffectElement>(
            alternateEffect->backgroundeffect(), e, services, textInfo);
    }
    if (fillIsMedia || (alternateMedia && alternateMedia->has_media())) {
        // The element's own media comes before the alternate one. The optional is dereferenced
        // only when the own fill is not media, and then the condition above has shown that it
        // holds a value.
        const Graphics_Fill& mediaFill = fillIsMedia ? fill : *alternateMedia;
        const kx::data::Media& media = mediaFill.media();
        switch (media.TypeProperties_case()) {
            case kx::data::Media::TYPEPROPERTIES_NOT_SET:
            case kx::data::Media::kAudio:
                return nullptr;
            case kx::data::Media::kImage:
            case kx::data::Media::kVideo:
                return std::make_unique<elements::MediaElement>(media, flash, e, services,
                                                                textInfo);
            case kx::data::Media::kLiveVideo:
                return std::make_unique<elements::LiveVideoElement>(mediaFill, flash, e, services,
                                                                    textInfo);
            // Web content gets no content layer of its own; the layered form forces a background
            // layer instead.
            case kx::data::Media::kWebContent:
                if (needsLayers || scrolls) {
                    return std::make_unique<elements::LayeredElement>(flash, e, services, textInfo,
                                                                      true);
                }
                return std::make_unique<elements::CompositeElement>(e);
            default:
                zel::SendErrorToHost("We should never have a null element at this point.");
                return nullptr;
        }
    }
    // Any of these needs more than the single layer of a composite element: builds or text layers,
    // a flash layer, scrolling or a text reveal.
    if (needsLayers || flash || scrolls ||
        e.reveal_type() != Slide_Element::TEXT_REVEAL_TYPE_NONE) {
        return std::make_unique<elements::LayeredElement>(flash, e, services, textInfo, false);
    }
    return std::make_unique<elements::CompositeElement>(e);
}

std::shared_ptr<elements::ElementBase> MakeSlideElement(IElementServices& services,
                                                        const Slide_Element& element,
                                                        const AlternateFillLookup& alternateFill,
                                                        const SlideTextElementInfo& textInfo,
                                                        std::weak_ptr<ISlide> owner) {
    std::unique_ptr<elements::ElementBase> made =
        CreateElement(services, element, alternateFill, textInfo);
    if (made == nullptr) {
        return nullptr;
    }
    made->SetBuilds(element);
    ZelUUID uuid{};
    // The result needs no check, because CreateElement returns null when this same string does not
    // parse.
    zel::ParseUUIDString(element.element().uuid().string(), &uuid);
    made->SetUUID(uuid);
    made->SetBounds(element.element().bounds());
    std::shared_ptr<elements::ElementBase> shared = std::move(made);
    // The owner is held weakly, so an element does not keep its slide alive; LiveVideoElement has
    // to lock it when it prerolls.
    shared->SetOwner(std::move(owner));
    return shared;
}

}  // namespace rendering
