/*
 * Answers links to the name or notes of the presentation on a layer. Store callbacks pass each
 * layer's record to UpdatePresentationTexts, and ResolveTextWithState reads those records, or a
 * local one when it is given a slide state. The shared records are guarded by mutex_, which the
 * helpers do not take themselves but expect their caller to hold.
 */
#include "core/datalinks/PresentationDataLinkResolver.h"

#include "core/datalinks/ResolverText.h"
#include "base/runtime/MessagesEqual.h"
#include "base/runtime/RenderStateStore.h"
#include "kxtext/TextDocument.h"

namespace zel {

namespace {

using SlideState = kx::data::TriggerTransferRenderState_SlideState;
using PresentationLink = kx::data::Slide_Element_DataLink_Presentation;

void WritePresentationText(std::shared_ptr<kxtext::TextDocument>& doc, const std::string& text) {
    if (doc != nullptr) {
        SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, false);
    }
}

}  // namespace

PresentationDataLinkResolver::PresentationDataLinkResolver() {
    auto& store = zel_data::GetRenderStateStore();
    presentationSubscription_ =
        store.PresentationSlideState().Subscribe([this](const std::optional<SlideState>& state) {
            std::lock_guard lock(mutex_);
            UpdatePresentationTexts(presentation_, state);
        });
    announcementSubscription_ =
        store.AnnouncementSlideState().Subscribe([this](const std::optional<SlideState>& state) {
            std::lock_guard lock(mutex_);
            UpdatePresentationTexts(announcement_, state);
        });
}

PresentationDataLinkResolver::~PresentationDataLinkResolver() {
    // Ends the callbacks first, since they use mutex_ and the records through a plain pointer to
    // this object.
    presentationSubscription_.Remove();
    announcementSubscription_.Remove();
}

void PresentationDataLinkResolver::UpdatePresentationTexts(
    PresentationTexts& record, const std::optional<SlideState>& slideState) {
    if (!slideState || !slideState->has_presentation()) {
        return;
    }
    const kx::data::Presentation& presentation = slideState->presentation();
    // Assigned, not appended, so the arrangement added for an earlier state does not pile up.
    record.name_text = presentation.name();
    const kx::data::UUID& arrangement = ArrangementForSlideState(*slideState);
    // The first arrangement with the matching UUID is added, giving for example "Song - [ Short
    // ]". Without a match the plain name stands.
    for (const auto& candidate : presentation.arrangements()) {
        if (zel_data::MessagesEqual(candidate.uuid(), arrangement)) {
            record.name_text += " - [ " + candidate.name() + " ]";
            break;
        }
    }
    record.notes_text = presentation.notes();
}

// The caller must already hold mutex_. That mutex is not recursive, so it must not be locked again
// in here.
std::string PresentationDataLinkResolver::PresentationNameForSource(int source) const {
    switch (source) {
        case PresentationLink::PRESENTATION_SOURCE_PRESENTATION:
            return presentation_.name_text;
        case PresentationLink::PRESENTATION_SOURCE_ANNOUNCEMENT:
            return announcement_.name_text;
        default:
            return {};
    }
}

bool PresentationDataLinkResolver::ResolveTextWithState(
    const kx::data::Slide_Element_DataLink& link, std::shared_ptr<kxtext::TextDocument>& doc,
    const DataLinkState& state) {
    const auto kind = link.PropertyType_case();
    if (kind != kx::data::Slide_Element_DataLink::kPresentationNotes &&
        kind != kx::data::Slide_Element_DataLink::kPresentation) {
        return false;
    }
    const bool notes = kind == kx::data::Slide_Element_DataLink::kPresentationNotes;
    if (state.slide_state) {
        // Starts empty, so a slide state without a presentation gives empty text here instead of
        // the last known name.
        PresentationTexts local;
        UpdatePresentationTexts(local, state.slide_state);
        // The link's presentation_source is not consulted: the given state decides which
        // presentation is meant.
        WritePresentationText(doc, notes ? local.notes_text : local.name_text);
        return true;
    }
    std::lock_guard lock(mutex_);
    // Notes come from the presentation layer whatever the announcement layer shows; only names
    // have a choice of layer.
    WritePresentationText(
        doc, notes ? presentation_.notes_text
                   : PresentationNameForSource(link.presentation().presentation_source()));
    return true;
}

void PresentationDataLinkResolver::PlaceholderText(const kx::data::Slide_Element_DataLink& link,
                                                   std::shared_ptr<kxtext::TextDocument>& doc) {
    if (doc == nullptr) {
        return;
    }
    switch (link.PropertyType_case()) {
        case kx::data::Slide_Element_DataLink::kPresentationNotes:
            SetLocalizedDocumentText(*doc, "TEXT_LINK_PRESENTATION_NOTES_title");
            break;
        case kx::data::Slide_Element_DataLink::kPresentation:
            SetLocalizedDocumentText(*doc, "TEXT_LINK_CURRENT_PRESENTATION_PLACEHOLDER_title");
            break;
        default:
            // Other kinds leave the document as it is.
            break;
    }
}

}  // namespace zel
