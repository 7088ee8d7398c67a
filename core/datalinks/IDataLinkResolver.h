#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "graphicsData.pb.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace kxtext {
class TextDocument;
}

namespace zel {

// What the operations with state learn about the element and the show. Built by the caller for
// each call.
struct DataLinkState {
    // The element's bounds size; zero where the element has none.
    kx::data::Graphics_Size element_size;
    // The slide state the caller was given; empty when it has none.
    std::optional<kx::data::TriggerTransferRenderState_SlideState> slide_state;
};

// One resolver per kind of data link, and the controller that dispatches to them. `link` is the
// whole data link; a resolver reads the member of the link's kind and sees that member's default
// when the link holds another kind. A true result means this link produced the element's text
// (or fill), so the element's later links are not asked; a false result may still have written
// (an empty text, for instance). The order of the virtual operations is part of the contract:
// resolvers may only add operations after the last one.
class IDataLinkResolver {
public:
    virtual ~IDataLinkResolver() = default;

    virtual bool ResolveText(const kx::data::Slide_Element_DataLink& link,
                             std::shared_ptr<kxtext::TextDocument>& doc);
    virtual bool ResolveTextWithState(const kx::data::Slide_Element_DataLink& link,
                                      std::shared_ptr<kxtext::TextDocument>& doc,
                                      const DataLinkState& state);
    // Sample or localized text for places where live data is not wanted.
    virtual void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                                 std::shared_ptr<kxtext::TextDocument>& doc);
    virtual bool ResolveFill(const kx::data::Slide_Element_DataLink& link,
                             kx::data::Graphics_Fill& fill);
    virtual bool ResolveFillWithState(const kx::data::Slide_Element_DataLink& link,
                                      kx::data::Graphics_Fill& fill, const DataLinkState& state);
    virtual void PlaceholderFill(const kx::data::Slide_Element_DataLink& link,
                                 kx::data::Graphics_Fill& fill);
};

// How often the view of the slide on air that the resolvers answer from has moved on to another
// slide (or to none). Resolvers follow the slide state through the store's notifications, which
// run on the pool some time after the slide went up, so an element that follows the slide on air
// also draws again whenever this count moves: a view that changes after the element was drawn
// still reaches it.
uint64_t SlideViewVersion();
// Called by a resolver once its view shows another slide.
void NoteSlideViewChanged();

// How often a feed fetched in the background (RSS) has landed with other items than before. The
// first resolve of a feed's URL shows an empty text while the fetch runs, so elements with such
// links draw again whenever this count moves: the items show once they are there, not only the
// next time the slide is shown.
uint64_t FeedContentVersion();
// Called by a resolver once a feed it fetched changed what its elements show.
void NoteFeedContentChanged();

}  // namespace zel
