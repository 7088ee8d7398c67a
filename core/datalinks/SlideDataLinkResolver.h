#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/datalinks/IDataLinkResolver.h"
#include "base/runtime/Event.h"

namespace zel {

// What the presentation layer shows: the current or next slide's text, notes or named element,
// group names and colours, slide labels, the slide count and the slide-image placeholder. It
// answers from a view of the layer (State) prepared when the layer's slide state changes, so
// drawing a linked element only copies prepared text.
class SlideDataLinkResolver final : public IDataLinkResolver,
                                    public std::enable_shared_from_this<SlideDataLinkResolver> {
public:
    struct SlideInfo {
        kx::data::Action_Label label;  // the cue's first action's label
        kx::data::Action_Label group;  // the cue group's name (text) and colour
        int32_t cue_position = -1;     // -1 when there is no slide
        std::shared_ptr<kxtext::TextDocument> notes;
        // The texts of the slide's elements, one after another; null when none has text.
        std::shared_ptr<kxtext::TextDocument> text;
        // By case-folded element name.
        std::map<icu::UnicodeString, std::shared_ptr<kxtext::TextDocument>> element_texts;
    };

    struct State {
        SlideInfo current_slide;
        SlideInfo next_slide;
        int32_t slide_count = 0;
        kx::data::Action_Label next_group;
        bool clear_presentation_next_slide = false;
    };

    // Follows the render-state store's presentation slide state and active clear group.
    SlideDataLinkResolver();
    ~SlideDataLinkResolver() override;

    bool ResolveTextWithState(const kx::data::Slide_Element_DataLink& link,
                              std::shared_ptr<kxtext::TextDocument>& doc,
                              const DataLinkState& state) override;
    void PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                         std::shared_ptr<kxtext::TextDocument>& doc) override;
    bool ResolveFill(const kx::data::Slide_Element_DataLink& link,
                     kx::data::Graphics_Fill& fill) override;
    void PlaceholderFill(const kx::data::Slide_Element_DataLink& link,
                         kx::data::Graphics_Fill& fill) override;

    // Brings the layer's view up to date with a new slide state (also what the store
    // subscription runs while the slide-rendering feature is on).
    void UpdateState(
        const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slideState);
    // A copy of the layer's view, for tests and diagnostics.
    State CopyState() const;

    // Builds a view from a slide state; false when its current slide cannot be found.
    static bool BuildState(State& state,
                           const kx::data::TriggerTransferRenderState_SlideState& slideState,
                           bool rebuild);

    // The colour of the first library group (label) with exactly this name (text).
    static std::optional<kx::data::Color> FindLibraryGroupColor(const std::string& name);
    static std::optional<kx::data::Color> FindLibraryLabelColor(const std::string& text);

private:
    template <typename Use>
    void WithState(const DataLinkState& state, Use&& use);
    // UpdateState's rebuild, with updateMutex_ held.
    void UpdateStateLocked(
        const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slideState);

    zel_data::EventId slideStateSubscription_;
    zel_data::EventId clearGroupSubscription_;
    // Serialises rebuilds; never taken by the link operations.
    std::mutex updateMutex_;
    // Which slides the view was last built for (under updateMutex_).
    std::string shownSlides_;
    State presentationState_;
    // Guards presentationState_ only while it is read or replaced: a rebuild resolves the
    // slide's elements without it, so a slow resolver cannot stall every render.
    mutable std::recursive_mutex stateMutex_;
};

}  // namespace zel
