/*
 * Keeps a view of the slide on air and the one after it, and answers data links to their texts,
 * notes, labels, groups and counts from that view. Slide states arrive through a store
 * subscription; UpdateState builds the next view on a copy and swaps it in under `stateMutex_`, so
 * other threads read the old view meanwhile. WithState picks what a link reads: a view built from
 * the state given with the call, the one this thread is building, or the shared one.
 * `updateMutex_` covers a whole rebuild and is taken before `stateMutex_`.
 */
#include "core/datalinks/SlideDataLinkResolver.h"

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/localization/LocalizedStringsImpl.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "clearGroups.pb.h"
#include "core/datalinks/ElementDataLinks.h"
#include "core/datalinks/ResolverText.h"
#include "core/engine/InterfaceRegistry.h"
#include "groups.pb.h"
#include "kxtext/TextDocument.h"
#include "kxtext/slidetext/ProtoReader.h"
#include "labels.pb.h"
#include "preferences.pb.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "zelCoreFeatureFlags.pb.h"

namespace zel {

namespace {

using Link = kx::data::Slide_Element_DataLink;
using SlideState = kx::data::TriggerTransferRenderState_SlideState;
using SlideInfo = SlideDataLinkResolver::SlideInfo;
using State = SlideDataLinkResolver::State;
using SlideTextLink = kx::data::Slide_Element_DataLink_SlideText;

// The view a rebuild is filling, seen by the links of the slide's own elements that it resolves
// on this thread (a group name on the slide shows the new slide's group).
thread_local const SlideDataLinkResolver* tlBuilder = nullptr;
// Points at a local variable of UpdateStateLocked, so it may be set only while that variable
// lives. Being per thread, it does not affect other threads, which keep reading the shared view.
thread_local const State* tlBuilding = nullptr;

// Sets both thread-local pointers for its lifetime and then puts the former values back, so nested
// rebuilds on one thread return to the outer view and an exception leaves no dangling pointer
// behind.
class BuildingScope {
public:
    BuildingScope(const SlideDataLinkResolver* owner, const State* state)
        : owner_(tlBuilder), state_(tlBuilding) {
        tlBuilder = owner;
        tlBuilding = state;
    }
    ~BuildingScope() {
        tlBuilder = owner_;
        tlBuilding = state_;
    }
    BuildingScope(const BuildingScope&) = delete;
    BuildingScope& operator=(const BuildingScope&) = delete;

private:
    const SlideDataLinkResolver* owner_;
    const State* state_;
};

kx::data::Action_Label MakeLabel(const std::string& text, const kx::data::Color& color) {
    kx::data::Action_Label label;
    label.set_text(text);
    *label.mutable_color() = color;
    return label;
}

kx::data::Action_Label EmptyLabel() {
    return MakeLabel(std::string(), kx::data::Color());
}

void ClearSlideInfo(SlideInfo& info) {
    info = SlideInfo();
}

// Makes name matching ignore case. LoadSlideTexts stores its keys through this and SlideText looks
// them up through it; both sides have to fold alike.
icu::UnicodeString FoldedName(const std::string& name) {
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(name);
    folded.foldCase();
    return folded;
}

const kx::data::Cue* FindCue(const kx::data::Presentation& presentation, const kx::data::UUID& id) {
    for (const auto& cue : presentation.cues()) {
        if (UUIDStringsEqual(cue.uuid(), id)) {
            return &cue;
        }
    }
    return nullptr;
}

// Tells which elements stay out of a slide's collected text. Source 0 is the current slide and
// other values the next one; option 0 is the slide text and 1 the notes, as in PreviewText. An
// element that shows the current slide's text would feed that text back into itself. Links to
// notes and alternate text are left out as well, while a link by element name (option 2) does not
// exclude its element. One matching link is enough.
bool SkipsElement(const kx::data::Slide_Element& element, bool skipNextSlideText) {
    for (const Link& link : element.data_links()) {
        if (link.PropertyType_case() == Link::kAlternateText) {
            return true;
        }
        if (link.PropertyType_case() != Link::kSlideText) {
            continue;
        }
        const int source = link.slide_text().source_slide();
        const int option = link.slide_text().source_option();
        if (source == 0 && (option == 0 || option == 1)) {
            return true;
        }
        // Text of the next slide is the one case that depends on the pass: BuildState first loads
        // the current slide with `skipNextSlideText` set, before the next slide is known, and may
        // load it again with the flag off.
        if (source == 1 && (option == 1 || (option == 0 && skipNextSlideText))) {
            return true;
        }
        if (source != 0 && source != 1 && option == 1) {
            return true;
        }
    }
    return false;
}

// Fills `info.text` with the texts of the slide's elements in order, and `element_texts` with the
// same texts by folded name. Elements without text appear in neither.
void LoadSlideTexts(SlideInfo& info, const kx::data::Slide& slide, bool skipNextSlideText) {
    info.element_texts.clear();
    info.text = nullptr;
    // The shared pointer keeps the controller alive for the whole loop. Resolving through it can
    // lead back into this resolver on the same thread, where WithState answers from the view being
    // built.
    const std::shared_ptr<IDataLinkResolver> controller =
        InterfaceRegistry::Instance().Get<IDataLinkResolver>();
    for (const auto& element : slide.elements()) {
        if (SkipsElement(element, skipNextSlideText)) {
            continue;
        }
        const kx::data::Slide_Element resolved =
            ResolveElementDataLinks(controller.get(), element, slide, std::nullopt, false);
        std::shared_ptr<kxtext::TextDocument> doc =
            kxtext::ProtoReader().Read(resolved.element().text());
        if (doc == nullptr || !doc->HasText()) {
            continue;
        }
        // The paragraph break goes before each text but the first, so the collected text neither
        // starts nor ends with an extra paragraph.
        if (info.text != nullptr) {
            // Appends the new paragraph itself.
            const kxtext::TextDocumentAttributes defaults;
            info.text->CreateParagraph(defaults.paragraph, defaults.run, true);
        } else {
            info.text = std::make_shared<kxtext::TextDocument>();
        }
        info.text->InsertDocument(info.text->GetLength(), *doc);
        // Moved only after InsertDocument has read it. When two names fold to the same key, the
        // later element's text stays in the map, while `info.text` holds both.
        info.element_texts[FoldedName(element.element().name())] = std::move(doc);
    }
}

// Label, group, notes and texts of a cue. `group` may be null (timeline cues in no group).
void FillSlideInfo(SlideInfo& info, const kx::data::Cue& cue,
                   const kx::data::Presentation_CueGroup* group, bool skipNextSlideText) {
    info.label = cue.actions_size() > 0 ? cue.actions(0).label() : EmptyLabel();
    if (group != nullptr) {
        info.group = MakeLabel(group->group().name(), group->group().color());
    }
    const bool hasSlide = cue.actions_size() > 0 && cue.actions(0).has_slide() &&
                          cue.actions(0).slide().has_presentation();
    // Without a slide in the first action the default instance stands in, so notes and texts are
    // read from an empty slide and those of the previous slide do not linger.
    const kx::data::PresentationSlide& slide =
        hasSlide ? cue.actions(0).slide().presentation()
                 : kx::data::PresentationSlide::default_instance();
    if (cue.actions_size() > 0) {
        info.notes = kxtext::ProtoReader().Read(slide.notes());
    } else {
        info.notes = nullptr;
    }
    LoadSlideTexts(info, slide.base_slide(), skipNextSlideText);
}

bool LoadSlideInfo(SlideInfo& info, const SlideState& slideState, int32_t position,
                   const kx::data::UUID& cueId, bool skipNextSlideText) {
    const kx::data::Presentation& presentation = slideState.presentation();
    // The cue is found by `cueId` alone; `position` is merely recorded, so -1 is accepted. A cue
    // that no group lists counts as absent here, whereas LoadTimelineSlideInfo takes it without a
    // group.
    const kx::data::Presentation_CueGroup* group = FindCueGroupOfCue(presentation, cueId);
    if (group == nullptr) {
        ClearSlideInfo(info);
        return false;
    }
    const kx::data::Cue* cue = FindCue(presentation, cueId);
    if (cue == nullptr) {
        return false;
    }
    info.cue_position = position;
    FillSlideInfo(info, *cue, group, skipNextSlideText);
    return true;
}

bool LoadTimelineSlideInfo(SlideInfo& info, const kx::data::Presentation& presentation,
                           const TimelineCues& sorted, int32_t n) {
    const kx::data::Cue* cue = FindTimelineSlideCue(presentation, sorted, n);
    if (cue == nullptr) {
        ClearSlideInfo(info);
        return false;
    }
    // On a timeline the position is the index among the entries that trigger a cue, the same count
    // that CountSlideTimelineCues gives as the total.
    info.cue_position = n;
    FillSlideInfo(info, *cue, FindCueGroupOfCue(presentation, cue->uuid()), false);
    return true;
}

bool IsEnabledCueId(const kx::data::Presentation& presentation, const kx::data::UUID& id) {
    const kx::data::Cue* cue = FindCue(presentation, id);
    return cue != nullptr && cue->isenabled();
}

bool HasEnabledCue(const kx::data::Presentation& presentation,
                   const kx::data::Presentation_CueGroup& group) {
    for (const auto& id : group.cue_identifiers()) {
        if (IsEnabledCueId(presentation, id)) {
            return true;
        }
    }
    return false;
}

// The group after position k in the cue order that has an enabled cue and is not the group at
// index g; stops at a group identifier of the arrangement that names no cue group.
std::optional<kx::data::Action_Label> NextGroupInOrder(const kx::data::Presentation& presentation,
                                                       const kx::data::UUID& arrangement, int32_t k,
                                                       int32_t g) {
    const kx::data::Presentation_Arrangement* arranged = nullptr;
    for (const auto& candidate : presentation.arrangements()) {
        if (UUIDStringsEqual(candidate.uuid(), arrangement)) {
            arranged = &candidate;
            break;
        }
    }
    int64_t end = 0;
    auto consider = [&](const kx::data::Presentation_CueGroup& group,
                        int index) -> std::optional<kx::data::Action_Label> {
        // `end` is the position after the group's last cue, so the test asks whether the group
        // reaches beyond position k. With k = 1, g = 0 and groups of 3 and 2 cues, the first group
        // reaches far enough (2 < 3) but is the current one, and the second (2 < 5) is taken if it
        // has an enabled cue. The sum is 64-bit so that k + 1 cannot overflow.
        end += group.cue_identifiers_size();
        if (int64_t{k} + 1 < end && index != g && HasEnabledCue(presentation, group)) {
            return MakeLabel(group.group().name(), group.group().color());
        }
        return std::nullopt;
    };
    if (arranged != nullptr) {
        int index = 0;
        // The index counts appearances, not groups: when the arrangement repeats the current group
        // later on, that repeat has another index and can be the next group.
        for (const auto& groupId : arranged->group_identifiers()) {
            const kx::data::Presentation_CueGroup* group = nullptr;
            for (const auto& candidate : presentation.cue_groups()) {
                if (UUIDStringsEqual(candidate.group().uuid(), groupId)) {
                    group = &candidate;
                    break;
                }
            }
            if (group == nullptr) {
                return std::nullopt;
            }
            if (auto label = consider(*group, index++)) {
                return label;
            }
        }
        return std::nullopt;
    }
    int index = 0;
    for (const auto& group : presentation.cue_groups()) {
        if (auto label = consider(group, index++)) {
            return label;
        }
    }
    return std::nullopt;
}

// Finds links on the slide that show the next slide's group or text. BuildState knows those only
// after it has loaded the next slide, so a true result makes it load the current slide a second
// time. The next slide's notes and label do not ask for that.
bool ShowsNextSlideText(const kx::data::Slide& slide) {
    for (const auto& element : slide.elements()) {
        for (const Link& link : element.data_links()) {
            if (link.PropertyType_case() == Link::kGroupName &&
                link.group_name().groupsource() == 1) {
                return true;
            }
            if (link.PropertyType_case() == Link::kSlideText &&
                link.slide_text().source_slide() == 1 && link.slide_text().source_option() == 0) {
                return true;
            }
        }
    }
    return false;
}

// The whole text of `source` in the target's own character style, with the source's list
// membership and chords.
void SetTextAndChords(const kxtext::TextDocument* source, kxtext::TextDocument* target) {
    if (target == nullptr) {
        return;
    }
    target->ClearText();
    if (source == nullptr) {
        return;
    }
    // Taken from the target, so the source's fonts and colours are not carried over; list
    // membership and chords are added to the inserted text afterwards.
    const kxtext::RunSettings settings = target->GetAttributes().run;
    target->InsertMultilineText(0, source->GetAllText(), settings);
    // The list indices given to the paragraphs below come from the source, so its lists have to
    // come along.
    target->GetLists() = source->GetLists();
    // Every target paragraph takes the list membership of the last source paragraph that
    // overlaps it. Both are walked once, side by side: a range walk of the target for each
    // source paragraph located each one from the first, quadratic in a long feed's lines.
    struct Membership {
        kxtext::Range range;
        int32_t listIndex;
        int32_t listLevel;
    };
    std::vector<Membership> memberships;
    memberships.reserve(static_cast<size_t>(source->GetParagraphCount()));
    source->ForEachParagraph(
        [&](const kxtext::Range& range, const std::shared_ptr<kxtext::Paragraph>& paragraph) {
            memberships.push_back({range, paragraph->GetSettings().GetListIndex(),
                                   paragraph->GetSettings().GetListLevel()});
        });
    size_t after = 0;  // the first source paragraph that starts after the target paragraph
    target->ForEachParagraph(
        [&](const kxtext::Range& range, const std::shared_ptr<kxtext::Paragraph>& paragraph) {
            // Both sides are in text order, so `after` never moves back. For a target paragraph
            // from 10 to 14 and source paragraphs starting at 0, 8, 12 and 20, it stops at 3, and
            // the paragraph that starts at 12 is the one used.
            while (after < memberships.size() && memberships[after].range.start <= range.end) {
                ++after;
            }
            // Either no source paragraph starts early enough or the last one ended before this
            // paragraph; it then keeps its own list settings.
            if (after == 0 || memberships[after - 1].range.end < range.start) {
                return;
            }
            const Membership& last = memberships[after - 1];
            paragraph->GetSettings().SetListIndex(last.listIndex).SetListLevel(last.listLevel);
        });
    // The chords go on in one walk over the target (a range walk of its own for each chord run
    // started from the first paragraph and normalised every paragraph: quadratic in the lines).
    std::vector<kxtext::Range> ranges;
    // Runs parallel to `ranges`: the index handed to the callback below selects a range and, with
    // it, the run whose chord applies. Entries must be added to both together.
    std::vector<std::shared_ptr<kxtext::RunBase>> chorded;
    source->ForEachRun(
        [&](const kxtext::Range& range, const std::shared_ptr<kxtext::RunBase>& run) {
            if (!run->GetSettings().GetChord().isEmpty()) {
                ranges.push_back(range);
                chorded.push_back(run);
            }
        });
    target->ForEachRunInRanges(
        ranges, true, [&](size_t i, const std::shared_ptr<kxtext::RunBase>& targetRun) {
            const kxtext::RunSettings& runSettings = chorded[i]->GetSettings();
            targetRun->GetSettings()
                .SetChord(runSettings.GetChord())
                .SetChordRanges(runSettings.GetChordRanges());
        });
}

// Writes one source of the chosen slide into `doc`. The pointer is taken by reference because
// formatted notes replace the document instead of filling it. A missing source clears the text,
// and an unknown option leaves the document alone.
void SlideText(const State& state, const SlideTextLink& link,
               std::shared_ptr<kxtext::TextDocument>& doc) {
    const SlideInfo& info = link.source_slide() != 0 ? state.next_slide : state.current_slide;
    switch (link.source_option()) {
        case SlideTextLink::TEXT_SOURCE_OPTION_TEXT:
            SetTextAndChords(info.text.get(), doc.get());
            break;
        case SlideTextLink::TEXT_SOURCE_OPTION_NOTES:
            if (info.notes == nullptr) {
                if (doc != nullptr) {
                    doc->ClearText();
                }
            } else if (doc != nullptr) {
                // Without the format, the notes' plain text takes the target's own character
                // style.
                if (!link.preserve_notes_format()) {
                    SetDocumentText(*doc, info.notes->GetAllText(), std::nullopt, false);
                    break;
                }
                // Works on a clone because `info.notes` belongs to the view and other links read
                // it too. The clone keeps the notes' character formatting but takes alignment,
                // margins, scaling, transform and shadow from the target, so it sits in the
                // element as the old text did.
                std::shared_ptr<kxtext::TextDocument> copy = info.notes->Clone();
                // The target's first paragraph sets the alignment for every paragraph of the
                // notes.
                if (const auto first = doc->GetParagraph(0)) {
                    const kxtext::ParagraphAlignment alignment =
                        first->GetSettings().GetAlignment();
                    for (const auto& paragraph : copy->GetParagraphs()) {
                        paragraph->GetSettings().SetAlignment(alignment);
                    }
                }
                copy->SetMargins(doc->GetMargins());
                copy->SetVerticalAlignment(doc->GetVerticalAlignment());
                copy->SetScaleBehavior(doc->GetScaleBehavior());
                copy->SetTransform(doc->GetTransform());
                copy->GetShadow() = doc->GetShadow();
                // The caller's pointer now refers to another document; pointers to the old one do
                // not see the notes.
                doc = std::move(copy);
            }
            break;
        case SlideTextLink::TEXT_SOURCE_OPTION_ELEMENT_MATCHING_NAME: {
            const auto found = info.element_texts.find(FoldedName(link.name_to_match()));
            if (found == info.element_texts.end()) {
                if (doc != nullptr) {
                    doc->ClearText();
                }
            } else {
                SetTextAndChords(found->second.get(), doc.get());
            }
            break;
        }
        default:
            break;
    }
}

void PreviewText(const SlideTextLink& link, kxtext::TextDocument& doc) {
    auto& strings = GetLocalizedStrings();
    std::string text = strings.GetString(
        link.source_slide() != 0 ? "TEXT_LINK_NEXT_SLIDE_title" : "TEXT_LINK_CURRENT_SLIDE_title");
    switch (link.source_option()) {
        case 0:
            text += " " + strings.GetString("EDITOR_MENU_INSERT_SLIDE_PREVIEW_TEXT_title");
            break;
        case 1:
            text += " " + strings.GetString("EDITOR_MENU_INSERT_SLIDE_NOTES_title");
            break;
        case 2:
            text += " " + strings.GetString("EDITOR_MENU_INSERT_SLIDE_ELEMENT_MATCHING_NAME_title");
            break;
        default:
            break;
    }
    SetDocumentText(doc, icu::UnicodeString::fromUTF8(text), std::nullopt, false);
    static const icu::UnicodeString kChords[] = {u"C", u"G", u"Am"};
    // Puts a sample chord at the start of each third of the text. At length 24 the chords go to 0,
    // 8 and 16, each over as many characters as its own name has.
    const int32_t third = doc.GetLength() / 3;
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t start = i * third;
        const icu::UnicodeString& chord = kChords[i];
        doc.ForEachRunInRange(kxtext::Range(start, start + chord.length()), true,
                              [&](const std::shared_ptr<kxtext::RunBase>& run) {
                                  run->GetSettings().SetChord(chord);
                              });
    }
}

void WriteText(std::shared_ptr<kxtext::TextDocument>& doc, const std::string& text) {
    if (doc != nullptr) {
        SetDocumentText(*doc, icu::UnicodeString::fromUTF8(text), std::nullopt, false);
    }
}

// Writes the slide count; false when the source gives no number (nothing written).
void SlideCountText(const State& state, int source, std::shared_ptr<kxtext::TextDocument>& doc) {
    using Count = kx::data::Slide_Element_DataLink_SlideCount;
    // At position 2 of 10 slides, current is 3, remaining is 10 - 2 - 1 = 7 and total is 10. Wider
    // than the stored values, so that adding one cannot overflow.
    const int64_t position = state.current_slide.cue_position;
    const int64_t count = state.slide_count;
    int64_t value = -1;
    switch (source) {
        case Count::SLIDE_COUNT_SOURCE_TYPE_CURRENT:
            value = position + 1;
            break;
        case Count::SLIDE_COUNT_SOURCE_TYPE_REMAINING:
            value = count - position - 1;
            break;
        case Count::SLIDE_COUNT_SOURCE_TYPE_TOTAL:
            value = count;
            break;
        default:
            break;
    }
    // Covers an unknown source, which leaves -1, and a remaining count below zero; the document
    // then keeps its text.
    if (value >= 0) {
        WriteText(doc, std::to_string(value));
    }
}

// Returns a pointer into `state`, so it must be used inside the WithState callback that supplied
// the view. Null means the source value is unknown.
const kx::data::Action_Label* GroupLabel(const State& state, int source) {
    switch (source) {
        case 0:
            return &state.current_slide.group;
        case 1:
            return &state.next_slide.group;
        case 2:
            return &state.next_group;
        default:
            return nullptr;
    }
}

const kx::data::Action_Label* SlideLabel(const State& state, int source) {
    switch (source) {
        case 0:
            return &state.current_slide.label;
        case 1:
            return &state.next_slide.label;
        default:
            return nullptr;
    }
}

void SetOpaqueBlack(kx::data::Graphics_Fill& fill) {
    kx::data::Color* color = fill.mutable_color();
    color->set_red(0.0f);
    color->set_green(0.0f);
    color->set_blue(0.0f);
    color->set_alpha(1.0f);
}

}  // namespace

SlideDataLinkResolver::SlideDataLinkResolver() {
    auto& store = zel_data::GetRenderStateStore();
    slideStateSubscription_ =
        store.PresentationSlideState().Subscribe([this](const std::optional<SlideState>& state) {
            // Read again on each change. While the flag is off the view is not updated and stays
            // as it was last built.
            const bool enabled = zel_data::GetWorkspaceStore().FeatureFlags().Read(
                [](const kx::data::ResolvedFeatureFlags& flags) {
                    return flags.core_slide_rendering();
                });
            if (enabled) {
                // A rebuild resolves the slide's elements through the controller, which may hold
                // the last other reference to this resolver and drop it meanwhile (a stop): ours
                // keeps the object whole until the rebuild is over.
                const std::shared_ptr<SlideDataLinkResolver> keep = weak_from_this().lock();
                UpdateState(state);
            }
        });
    clearGroupSubscription_ = store.ActiveClearGroup().Subscribe(
        [this](const std::optional<kx::data::ClearGroupsDocument_ClearGroup>& group) {
            // With no active clear group the flag keeps its last value.
            if (group) {
                bool changed = false;
                {
                    std::lock_guard lock(stateMutex_);
                    changed = presentationState_.clear_presentation_next_slide !=
                              group->clear_presentation_next_slide();
                    presentationState_.clear_presentation_next_slide =
                        group->clear_presentation_next_slide();
                }
                // Announced after the lock is released, and only for a real change of the flag, so
                // repeated clear groups with the same setting cause no redraw.
                if (changed) {
                    NoteSlideViewChanged();
                }
            }
        });
}

SlideDataLinkResolver::~SlideDataLinkResolver() {
    // Both callbacks hold a plain `this`, so they are removed before the members they use are
    // destroyed.
    slideStateSubscription_.Remove();
    clearGroupSubscription_.Remove();
}

SlideDataLinkResolver::State SlideDataLinkResolver::CopyState() const {
    std::lock_guard lock(stateMutex_);
    return presentationState_;
}

void SlideDataLinkResolver::UpdateState(const std::optional<SlideState>& slideState) {
    // Lets one update run at a time, so `shownSlides_` and the view always come from the same
    // slide state. Renders do not take this mutex and are not held up by a rebuild.
    std::lock_guard updating(updateMutex_);
    // Which slides the view shows: the progress of an auto-advance changes the slide state every
    // tick and must not redraw every element that follows the slide on air.
    std::string shown;
    // No state gives an empty key. A state gives at least the separators, so going on or off air
    // always counts as a move, even when the identifiers are empty.
    if (slideState) {
        shown = slideState->presentation().uuid().string() + '/' +
                slideState->current_cue().string() + '/' +
                std::to_string(slideState->current_cue_index()) + '/' +
                slideState->next_cue().string() + '/' +
                std::to_string(static_cast<int>(slideState->trigger_source())) + '/' +
                std::to_string(slideState->presentation().cues_size());
    }
    // Compared before the rebuild but announced after it, so that a redraw set off by the notice
    // reads the new view.
    const bool moved = shown != shownSlides_;
    shownSlides_ = std::move(shown);
    UpdateStateLocked(slideState);
    if (moved) {
        NoteSlideViewChanged();
    }
}

void SlideDataLinkResolver::UpdateStateLocked(const std::optional<SlideState>& slideState) {
    bool built = false;
    State next;
    if (slideState && slideState->has_presentation()) {
        // Built on a copy, without the state lock: resolving the slide's elements may be slow,
        // and renders keep reading the previous view meanwhile.
        next = CopyState();
        // Ends with this block, before `next` is moved from below; the thread-local pointer to
        // `next` must not outlast the build.
        BuildingScope scope(this, &next);
        built = BuildState(next, *slideState, true);
    }
    std::lock_guard lock(stateMutex_);
    if (built) {
        // A clear group may have become active since the copy was made, so the flag comes from the
        // live view and not from the copy.
        next.clear_presentation_next_slide = presentationState_.clear_presentation_next_slide;
        presentationState_ = std::move(next);
    } else if (presentationState_.clear_presentation_next_slide) {
        // With nothing built and the flag set, the whole view is blanked, next slide included, and
        // the flag itself is carried over.
        presentationState_ = State();
        presentationState_.clear_presentation_next_slide = true;
    } else {
        // Without the flag only the current slide is cleared; the next slide, next group and slide
        // count stay readable.
        ClearSlideInfo(presentationState_.current_slide);
    }
}

// Fills `state` from a slide state; false when the current slide cannot be loaded, in which case
// UpdateStateLocked discards the result. `rebuild` allows the second load of the current slide at
// the end, and WithState passes false for its temporary views.
bool SlideDataLinkResolver::BuildState(State& state, const SlideState& slideState, bool rebuild) {
    const kx::data::Presentation& presentation = slideState.presentation();
    const int32_t k = slideState.current_cue_index();
    if (slideState.trigger_source() == SlideState::Timeline) {
        const TimelineCues sorted = CopySortedTimelineCues(presentation);
        if (!LoadTimelineSlideInfo(state.current_slide, presentation, sorted, k)) {
            return false;
        }
        state.slide_count = CountSlideTimelineCues(sorted);
        // On the last slide this finds nothing and clears `next_slide`, which is not a failure of
        // the build.
        LoadTimelineSlideInfo(state.next_slide, presentation, sorted, k + 1);
        state.next_group = EmptyLabel();
        const kx::data::Presentation_CueGroup* current =
            FindCueGroupOfCue(presentation, slideState.current_cue());
        if (current != nullptr) {
            int32_t i = 0;
            for (const auto& entry : sorted) {
                if (entry.trigger_info_case() != kx::data::Presentation_Timeline_Cue::kCueId) {
                    continue;
                }
                // Counts like FindTimelineSlideCue, over entries that trigger a cue. With k = 1,
                // entries 0 and 1 are passed over and entry 2 is the first one considered.
                if (i++ <= k) {
                    continue;
                }
                const auto* group = FindCueGroupOfCue(presentation, entry.cue_id());
                // Comparing addresses is enough, because both pointers come from the cue groups of
                // the same presentation.
                if (group != nullptr && group != current) {
                    state.next_group = MakeLabel(group->group().name(), group->group().color());
                    break;
                }
            }
        }
        return true;
    }

    // Elements showing the next slide's text are left out at first, because `next_slide` may still
    // describe an earlier slide.
    if (!LoadSlideInfo(state.current_slide, slideState, k, slideState.current_cue(), true)) {
        return false;
    }
    const bool normal = slideState.trigger_source() == SlideState::Normal;
    // For other sources the default UUID matches no arrangement, so the position searches below
    // run through the groups in stored order and the total is the presentation's number of cues.
    const kx::data::UUID& arrangement =
        normal ? ArrangementForSlideState(slideState) : kx::data::UUID::default_instance();
    state.slide_count =
        normal ? CountArrangedCues(presentation, arrangement) : presentation.cues_size();
    const kx::data::Cue* currentCue = FindCue(presentation, slideState.current_cue());
    int32_t next = -1;
    // A cue that completes to the first one puts the next position at 0, whatever k is and without
    // asking whether that cue is enabled.
    if (currentCue != nullptr &&
        currentCue->completion_target_type() == kx::data::Cue::COMPLETION_TARGET_TYPE_FIRST) {
        next = 0;
    } else if (k < INT32_MAX) {
        // Reached only with k below INT32_MAX, so k + 1 cannot overflow; otherwise `next` stays
        // -1.
        next = FindEnabledCuePosition(presentation, arrangement, k + 1);
    }
    // The slide state's own next cue decides which slide this is; `next` supplies just the
    // position recorded with it.
    LoadSlideInfo(state.next_slide, slideState, next, slideState.next_cue(), true);

    state.next_group = EmptyLabel();
    const ArrangedCueLocation location = LocateArrangedCue(presentation, k, arrangement);
    if (location.found) {
        if (auto label = NextGroupInOrder(presentation, arrangement, k, location.group_index)) {
            state.next_group = std::move(*label);
        }
    }

    // `next_slide` is loaded by now, so elements of the current slide that show its text or group
    // can be resolved against the view being built. This must come after the load of the next
    // slide. One repeat is enough, as it does not alter `next_slide`.
    if (rebuild && currentCue != nullptr && currentCue->actions_size() > 0) {
        const auto& action = currentCue->actions(0);
        const kx::data::Slide& slide = action.has_slide() && action.slide().has_presentation()
                                           ? action.slide().presentation().base_slide()
                                           : kx::data::Slide::default_instance();
        if (ShowsNextSlideText(slide)) {
            LoadSlideInfo(state.current_slide, slideState, k, slideState.current_cue(), false);
        }
    }
    return true;
}

// Calls `use` once with the view that applies. The reference is valid only during the call, so
// whatever is needed later has to be copied out or written to the document inside it.
template <typename Use>
void SlideDataLinkResolver::WithState(const DataLinkState& state, Use&& use) {
    if (state.slide_state) {
        // A state given with the call takes precedence. Its view is built afresh for each link and
        // touches neither the shared view nor `stateMutex_`.
        State local;
        BuildState(local, *state.slide_state, false);
        use(static_cast<const State&>(local));
        return;
    }
    // Links of a slide being rebuilt read the new view; the shared one still shows the previous
    // slide. The owner check keeps another resolver on this thread from reading a view that is not
    // its own.
    if (tlBuilder == this && tlBuilding != nullptr) {
        use(*tlBuilding);
        return;
    }
    // The lock is held while `use` runs, so `use` must not call anything that takes `stateMutex_`
    // again.
    std::lock_guard lock(stateMutex_);
    use(static_cast<const State&>(presentationState_));
}

bool SlideDataLinkResolver::ResolveTextWithState(const Link& link,
                                                 std::shared_ptr<kxtext::TextDocument>& doc,
                                                 const DataLinkState& state) {
    // Each kind claims the link even when its source value is unknown and nothing is written.
    switch (link.PropertyType_case()) {
        case Link::kSlideText:
            WithState(state, [&](const State& s) { SlideText(s, link.slide_text(), doc); });
            return true;
        case Link::kGroupName:
            WithState(state, [&](const State& s) {
                if (const auto* label = GroupLabel(s, link.group_name().groupsource())) {
                    WriteText(doc, label->text());
                }
            });
            return true;
        case Link::kSlideLabelText:
            WithState(state, [&](const State& s) {
                if (const auto* label =
                        SlideLabel(s, link.slide_label_text().slide_label_source())) {
                    WriteText(doc, label->text());
                }
            });
            return true;
        case Link::kSlideCount:
            WithState(state, [&](const State& s) {
                SlideCountText(s, link.slide_count().slidecountsourcetype(), doc);
            });
            return true;
        default:
            // The fill kinds (group and label colours, slide image) write no text but still claim
            // the element's text: an element coloured by the slide takes no text from a later
            // link.
            return true;
    }
}

void SlideDataLinkResolver::PlaceholderText(const Link& link,
                                            std::shared_ptr<kxtext::TextDocument>& doc) {
    if (doc == nullptr) {
        return;
    }
    switch (link.PropertyType_case()) {
        case Link::kSlideText:
            PreviewText(link.slide_text(), *doc);
            break;
        case Link::kGroupName:
            SetLocalizedDocumentText(*doc, "TEXT_LINK_GROUP_NAME_title");
            break;
        case Link::kSlideCount:
            SetLocalizedDocumentText(*doc, "TEXT_LINK_SLIDE_COUNT_title");
            break;
        case Link::kSlideLabelText:
            SetLocalizedDocumentText(*doc, "TEXT_LINK_SLIDE_LABEL_title");
            break;
        default:
            break;
    }
}

bool SlideDataLinkResolver::ResolveFill(const Link& link, kx::data::Graphics_Fill& fill) {
    const bool group = link.PropertyType_case() == Link::kGroupColor;
    if (!group && link.PropertyType_case() != Link::kSlideLabelColor) {
        return false;
    }
    bool wrote = false;
    // The empty DataLinkState means colours come from the view being built or the shared one, not
    // from a slide state given by a caller.
    WithState(DataLinkState(), [&](const State& s) {
        const kx::data::Action_Label* label =
            group ? GroupLabel(s, link.group_color().groupsource())
                  : SlideLabel(s, link.slide_label_color().slide_label_source());
        // An unknown source leaves the fill untouched and makes the result false.
        if (label == nullptr) {
            return;
        }
        // The workspace's colour for that name goes first, so a colour changed there shows without
        // touching the presentation; the colour stored with the label is the fallback. For the
        // shared view this lookup runs with `stateMutex_` held.
        const std::optional<kx::data::Color> library =
            group ? FindLibraryGroupColor(label->text()) : FindLibraryLabelColor(label->text());
        *fill.mutable_color() = library ? *library : label->color();
        wrote = true;
    });
    return wrote;
}

// Other kinds of link leave the fill as it was.
void SlideDataLinkResolver::PlaceholderFill(const Link& link, kx::data::Graphics_Fill& fill) {
    switch (link.PropertyType_case()) {
        case Link::kSlideImage:
        case Link::kGroupColor:
        case Link::kSlideLabelColor:
            SetOpaqueBlack(fill);
            break;
        default:
            break;
    }
}

// The name must match exactly, case included, unlike the element names that go through FoldedName.
// The first of several equal names wins. The colour is returned as a copy, so nothing refers to
// the preferences once Read has ended.
std::optional<kx::data::Color> SlideDataLinkResolver::FindLibraryGroupColor(
    const std::string& name) {
    return zel_data::GetWorkspaceStore().Preferences().Read(
        [&](const kx::data::Preferences& preferences) -> std::optional<kx::data::Color> {
            for (const auto& group : preferences.groups().groups().groups()) {
                if (group.name() == name) {
                    return group.color();
                }
            }
            return std::nullopt;
        });
}

// Follows the same rules as FindLibraryGroupColor, with a label's text as the key. Nullopt sends
// ResolveFill back to the colour stored with the label.
std::optional<kx::data::Color> SlideDataLinkResolver::FindLibraryLabelColor(
    const std::string& text) {
    return zel_data::GetWorkspaceStore().Preferences().Read(
        [&](const kx::data::Preferences& preferences) -> std::optional<kx::data::Color> {
            for (const auto& label : preferences.groups().labels().labels()) {
                if (label.text() == text) {
                    return label.color();
                }
            }
            return std::nullopt;
        });
}

}  // namespace zel
