/*
 * Fills slide elements from the incoming timecode's state in the render-state store: time and rate
 * become text through FormatTimecodeText, and the status becomes a colour. The resolve methods
 * check the link's property type first and return false for a type that isn't theirs, leaving the
 * output untouched. The placeholders write fixed values and don't read the store.
 */
#include "core/datalinks/TimecodeDataLinkResolver.h"

#include <shared_mutex>

#include "core/datalinks/ResolverText.h"
#include "core/datalinks/Timecode.h"
#include "base/runtime/RenderStateStore.h"
#include "graphicsData.pb.h"
#include "kxtext/TextDocument.h"
#include "slide.pb.h"
#include "zelCore.pb.h"

namespace zel {

namespace {

using Link = kx::data::Slide_Element_DataLink;
using TimecodeState = kx::data::TriggerTransferRenderState_TimecodeState;

void SetColor(kx::data::Graphics_Fill& fill, float r, float g, float b, float a) {
    auto* color = fill.mutable_color();
    color->set_red(r);
    color->set_green(g);
    color->set_blue(b);
    color->set_alpha(a);
}

}  // namespace

bool TimecodeDataLinkResolver::ResolveText(const Link& link, std::shared_ptr<kxtext::TextDocument>& doc) {
    if (link.PropertyType_case() != Link::kTimecodeText || !doc) {
        return false;
    }
    // One snapshot supplies both time and rate, so a frame number never mixes the values of two
    // updates.
    const TimecodeState state = zel_data::GetRenderStateStore().TimecodeState().Snapshot();
    const std::string text = FormatTimecodeText(state.time(), state.fps());
    SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, true);
    return true;
}

void TimecodeDataLinkResolver::PlaceholderText(const Link&, std::shared_ptr<kxtext::TextDocument>& doc) {
    if (doc) {
        SetDocumentText(*doc, icu::UnicodeString(u"hh:mm:ss;ff"), std::nullopt, false);
    }
}

bool TimecodeDataLinkResolver::ResolveFill(const Link& link, kx::data::Graphics_Fill& fill) {
    if (link.PropertyType_case() != Link::kTimecodeStatus) {
        return false;
    }
    // Only the status leaves the callback, as a plain int, so the whole state need not be copied.
    const int status = zel_data::GetRenderStateStore().TimecodeState().Read(
        [](const TimecodeState& state) { return static_cast<int>(state.status()); });
    switch (status) {
        case TimecodeState::Playing:
            SetColor(fill, 0, 0.5f, 0, 1);
            break;
        case TimecodeState::Error:
            SetColor(fill, 1, 0, 0, 1);
            break;
        case TimecodeState::Discontinuity:
            SetColor(fill, 0.5f, 0.5f, 0, 1);
            break;
        // Any other status gives zero alpha, and the result is still true: the link was resolved,
        // to an invisible fill.
        default:
            SetColor(fill, 0, 0, 0, 0);
            break;
    }
    return true;
}

void TimecodeDataLinkResolver::PlaceholderFill(const Link& link, kx::data::Graphics_Fill& fill) {
    if (link.PropertyType_case() == Link::kTimecodeStatus) {
        // Alpha is 1 here, where the default case of ResolveFill uses 0, so the placeholder isn't
        // invisible.
        SetColor(fill, 0, 0, 0, 1);
    }
}

}  // namespace zel
