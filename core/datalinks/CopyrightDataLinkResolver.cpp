#include "core/datalinks/CopyrightDataLinkResolver.h"

#include <shared_mutex>
#include <vector>

#include "core/datalinks/ResolverText.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "kxtext/TextDocument.h"
#include "shared/core/ZelProto/CopyrightText.h"
#include "shared/core/ZelProto/PresentationCues.h"
#include "shared/core/ZelProto/ProtoUUID.h"

namespace zel {

namespace {

using SlideState = kx::data::TriggerTransferRenderState_SlideState;

// The auto return type drops any reference, so the caller holds a value of its own that a later
// change of the property does not alter.
template <typename Property>
auto CopyOf(Property& property) {
    return property.Snapshot();
}

// An identifier that matches no cue counts as disabled, so it can become neither the first nor the
// last slide.
bool IsEnabledCue(const kx::data::Presentation& presentation, const kx::data::UUID& id) {
    const kx::data::Cue* cue = FindCueByUuid(presentation, id);
    return cue != nullptr && cue->isenabled();
}

// Without a document the text is dropped silently, and ResolveTextWithState still answers true.
void Write(std::shared_ptr<kxtext::TextDocument>& doc, const std::string& text) {
    if (doc != nullptr) {
        SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, false);
    }
}

}  // namespace

CopyrightDataLinkResolver::CopyrightDataLinkResolver() {
    auto& workspace = zel_data::GetWorkspaceStore();
    // Each notification reads the other property under its read lock and builds under the mutex
    // while still holding it (CCLI document before copyright layout, then the mutex, everywhere):
    // a change of the other property waits until the build is done, and its own notification then
    // builds again with both new values, so the last text built never pairs a new value with a
    // stale one.
    slideStateSubscription_ = zel_data::GetRenderStateStore().PresentationSlideState().Subscribe(
        [this](const std::optional<SlideState>& slideState) {
            auto& store = zel_data::GetWorkspaceStore();
            store.CCLIDocument().Read([&](const kx::data::CCLIDocument& document) {
                store.CopyrightLayout().Read([&](const kx::data::CopyrightLayout& layout) {
                    std::lock_guard lock(mutex_);
                    UpdateCopyrightPosition(state_, slideState, document, layout);
                    return true;
                });
                return true;
            });
        });
    // The position in state_ stays as the last slide state left it, so only the visibility and the
    // texts are rebuilt. Until a slide state with a presentation has arrived, song_info is unset
    // and both texts stay empty.
    documentSubscription_ =
        workspace.CCLIDocument().Subscribe([this](const kx::data::CCLIDocument& document) {
            zel_data::GetWorkspaceStore().CopyrightLayout().Read(
                [&](const kx::data::CopyrightLayout& layout) {
                    std::lock_guard lock(mutex_);
                    BuildCopyrightText(state_, document, layout);
                    return true;
                });
        });
    layoutSubscription_ =
        workspace.CopyrightLayout().Subscribe([this](const kx::data::CopyrightLayout& layout) {
            zel_data::GetWorkspaceStore().CCLIDocument().Read(
                [&](const kx::data::CCLIDocument& document) {
                    std::lock_guard lock(mutex_);
                    BuildCopyrightText(state_, document, layout);
                    return true;
                });
        });
}

// The callbacks capture this and use state_ and mutex_, so the subscriptions are removed here,
// before those members are destroyed.
CopyrightDataLinkResolver::~CopyrightDataLinkResolver() {
    slideStateSubscription_.Remove();
    documentSubscription_.Remove();
    layoutSubscription_.Remove();
}

void CopyrightDataLinkResolver::UpdateCopyrightPosition(CopyrightState& state,
                                                        const std::optional<SlideState>& slideState,
                                                        const kx::data::CCLIDocument& document,
                                                        const kx::data::CopyrightLayout& layout) {
    // Resetting the whole state also drops song_info, so a later change of settings or layout
    // cannot bring back the text of a song that is gone.
    if (!slideState || !slideState->has_presentation()) {
        state = CopyrightState();
        return;
    }
    const kx::data::Presentation& presentation = slideState->presentation();
    const int current = slideState->current_cue_index();
    if (slideState->trigger_source() == SlideState::Timeline) {
        const TimelineCues sorted = CopySortedTimelineCues(presentation);
        std::vector<const kx::data::UUID*> slideCues;
        for (const auto& cue : sorted) {
            // Timeline entries that trigger something other than a cue are left out of the count:
            // for cue, other, cue the slide count is 2 and the last index is 1.
            if (cue.trigger_info_case() == kx::data::Presentation_Timeline_Cue::kCueId) {
                slideCues.push_back(&cue.cue_id());
            }
        }
        state.slide_count = static_cast<int32_t>(slideCues.size());
        // Index and identifier must both match, so index 0 with a different current cue is not the
        // first slide.
        state.is_first_slide = !slideCues.empty() && current == 0 &&
                               UUIDStringsEqual(*slideCues.front(), slideState->current_cue());
        // A timeline of one slide cue has a first slide but no last one.
        state.is_last_slide = slideCues.size() >= 2 && current == state.slide_count - 1 &&
                              UUIDStringsEqual(*slideCues.back(), slideState->current_cue());
    } else {
        const kx::data::UUID& arrangement = ArrangementForSlideState(*slideState);
        state.slide_count = CountArrangedCues(presentation, arrangement);
        // This walk skips group identifiers that name no cue group instead of stopping there.
        const std::vector<const kx::data::UUID*> order =
            CueIdentifiersInPlayingOrder(presentation, arrangement);
        // The first slide is the first enabled cue in playing order, not simply index 0.
        int first = -1;
        for (size_t i = 0; i < order.size(); ++i) {
            if (IsEnabledCue(presentation, *order[i])) {
                first = static_cast<int>(i);
                break;
            }
        }
        // Counts the disabled cues at the end of the order. With five cues of which the first and
        // the last two are disabled, first is 1, fromEnd is 2 and the last slide is index 5 - 1 -
        // 2 = 2. With no enabled cue fromEnd stays -1 and the formula gives 5, one past the
        // highest index.
        int fromEnd = -1;
        for (size_t i = 0; i < order.size(); ++i) {
            if (IsEnabledCue(presentation, *order[order.size() - 1 - i])) {
                fromEnd = static_cast<int>(i);
                break;
            }
        }
        state.is_first_slide = current == first;
        state.is_last_slide = int64_t{current} == int64_t{state.slide_count} - 1 - fromEnd;
    }
    // A presentation without song data still sets song_info, to an empty message, so the line can
    // be built from settings and layout alone.
    state.song_info = presentation.has_ccli() ? presentation.ccli() : kx::data::Presentation_CCLI();
    BuildCopyrightText(state, document, layout);
}

void CopyrightDataLinkResolver::BuildCopyrightText(CopyrightState& state,
                                                   const kx::data::CCLIDocument& document,
                                                   const kx::data::CopyrightLayout& layout) {
    // Uses the position fields as they stand, so they must be set before this call.
    state.show_copyright = CopyrightShowsOnSlide(document, state.slide_count, state.is_first_slide,
                                                 state.is_last_slide);
    // Cleared before the test, so a slide that does not show the line keeps no text from the one
    // before.
    state.text.clear();
    state.placeholder_text.clear();
    if (state.show_copyright && state.song_info) {
        CopyrightTexts texts = BuildCopyrightTexts(layout, document, *state.song_info);
        state.text = std::move(texts.value);
        state.placeholder_text = std::move(texts.label);
    }
}

bool CopyrightDataLinkResolver::ResolveTextWithState(const kx::data::Slide_Element_DataLink&,
                                                     std::shared_ptr<kxtext::TextDocument>& doc,
                                                     const DataLinkState& state) {
    // A link with its own slide state may describe another slide than the one in state_, so the
    // result is built in a local state and the shared one stays untouched.
    if (state.slide_state) {
        auto& store = zel_data::GetWorkspaceStore();
        const kx::data::CCLIDocument document = CopyOf(store.CCLIDocument());
        const kx::data::CopyrightLayout layout = CopyOf(store.CopyrightLayout());
        CopyrightState local;
        UpdateCopyrightPosition(local, state.slide_state, document, layout);
        Write(doc, local.text);
        return true;
    }
    std::string text;
    {
        // The lock covers only the copy of the string; the document is edited after it is
        // released, so notifications need not wait for that.
        std::lock_guard lock(mutex_);
        text = state_.text;
    }
    Write(doc, text);
    return true;
}

void CopyrightDataLinkResolver::PlaceholderText(const kx::data::Slide_Element_DataLink&,
                                                std::shared_ptr<kxtext::TextDocument>& doc) {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        text = state_.placeholder_text;
    }
    Write(doc, text);
}

}  // namespace zel
