/*
 * Fills an element with the chord chart that belongs to the current cue. The slide state passed in
 * by the caller is searched first, and the presentation state in the render-state store is
 * consulted when that search finds no chart. The outcome is either an image fill pointing at the
 * chart's URL or a disabled fill, and both count as resolved.
 */
#include "core/datalinks/ChordChartDataLinkResolver.h"

#include <shared_mutex>

#include "base/runtime/MessagesEqual.h"
#include "base/runtime/RenderStateStore.h"

namespace zel {

// A chart on the cue's slide wins over the presentation's own. Without a matching cue there is no
// result, even if the presentation has a chart. The URL is returned as a copy and so outlives the
// state.
std::optional<kx::data::URL> ChordChartDataLinkResolver::ChordChartUrlForSlideState(
    const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slideState) {
    if (!slideState || !slideState->has_presentation()) {
        return std::nullopt;
    }
    const kx::data::Presentation& presentation = slideState->presentation();
    // Compared as messages: the identifiers must match character for character.
    const kx::data::Cue* cue = nullptr;
    for (const auto& candidate : presentation.cues()) {
        if (zel_data::MessagesEqual(candidate.uuid(), slideState->current_cue())) {
            cue = &candidate;
            break;
        }
    }
    if (cue == nullptr) {
        return std::nullopt;
    }
    // Only the first action is examined; a slide in a later action does not count. The size check
    // must come before actions(0).
    if (cue->actions_size() > 0 && cue->actions(0).has_slide() &&
        cue->actions(0).slide().has_presentation() &&
        cue->actions(0).slide().presentation().has_chord_chart()) {
        return cue->actions(0).slide().presentation().chord_chart();
    }
    if (presentation.has_chord_chart()) {
        return presentation.chord_chart();
    }
    return std::nullopt;
}

bool ChordChartDataLinkResolver::ResolveFillWithState(const kx::data::Slide_Element_DataLink&,
                                                      kx::data::Graphics_Fill& fill,
                                                      const DataLinkState& state) {
    std::optional<kx::data::URL> chart = ChordChartUrlForSlideState(state.slide_state);
    // The fallback also applies when a state was passed but holds no chart, not just when it is
    // absent.
    if (!chart) {
        chart = ChordChartUrlForSlideState(
            zel_data::GetRenderStateStore().PresentationSlideState().Snapshot());
    }
    // A URL message with neither a local nor an external part names no file and is treated like a
    // missing chart.
    if (chart && (chart->has_local() || chart->has_external())) {
        *fill.mutable_media()->mutable_image()->mutable_file()->mutable_local_url() = *chart;
    } else {
        fill.set_enable(false);
    }
    return true;
}

void ChordChartDataLinkResolver::PlaceholderFill(const kx::data::Slide_Element_DataLink&,
                                                 kx::data::Graphics_Fill& fill) {
    kx::data::Color* color = fill.mutable_color();
    color->set_red(0.0f);
    color->set_green(0.0f);
    color->set_blue(0.0f);
    color->set_alpha(1.0f);
}

}  // namespace zel
