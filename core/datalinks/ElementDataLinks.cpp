/*
 * Applies the data links of a slide element to a copy of it and returns the copy.
 * ResolveElementDataLinks offers each link to the fill step and then the text step until both have
 * succeeded. Each step first follows alternate links, which point to another element of the slide,
 * and ends either with that element's own text or fill or with a link to hand to the resolver. The
 * slide is only read, so an alternate sees the target's stored content and not a result resolved
 * for it elsewhere.
 */
#include "core/datalinks/ElementDataLinks.h"

#include <memory>
#include <string>
#include <unordered_set>

#include "core/datalinks/IDataLinkResolver.h"
#include "kxtext/TextDocument.h"
#include "kxtext/slidetext/DocumentToProto.h"
#include "kxtext/slidetext/ProtoReader.h"
#include "shared/core/ZelProto/DataLinkKinds.h"

namespace zel {

namespace {

using Link = kx::data::Slide_Element_DataLink;

constexpr uint32_t kAlternateTextKind = Link::kAlternateText;
constexpr uint32_t kAlternateFillKind = Link::kAlternateFill;

uint32_t KindOf(const Link& link) {
    return static_cast<uint32_t>(link.PropertyType_case());
}

// The alternate search shared by text and fill: follows alternate links of `alternateKind` from
// element to element, by UUID text then by name, and stops at the first link of the wanted
// family or at the target's own text or fill. One visited set per search stops loops.
template <typename Result, typename OwnValue, typename Family>
std::optional<Result> FindAlternate(const kx::data::Slide& slide, const Link& first,
                                    uint32_t alternateKind, Family inFamily, OwnValue ownValue) {
    // For a link of another kind there is nothing to follow, and the caller goes on with the link
    // itself.
    if (KindOf(first) != alternateKind) {
        return std::nullopt;
    }
    // Holds the UUID texts already looked up. With A linking to B and B back to A, a search from A
    // looks up B, then A, then B again and stops there without a result.
    std::unordered_set<std::string> visited;
    const Link* link = &first;
    while (true) {
        // Binding to a const reference keeps the temporary pair alive for this pass. Its pointers
        // lead into the current link, which is either the caller's or one inside the slide.
        const auto& target = alternateKind == kAlternateTextKind
                                 ? std::pair(&link->alternate_text().other_element_uuid(),
                                             &link->alternate_text().other_element_name())
                                 : std::pair(&link->alternate_fill().other_element_uuid(),
                                             &link->alternate_fill().other_element_name());
        const std::string& key = target.first->string();
        if (!visited.insert(key).second) {
            return std::nullopt;
        }
        const kx::data::Slide_Element* found = nullptr;
        for (const auto& candidate : slide.elements()) {
            if (candidate.element().uuid().string() == key) {
                found = &candidate;
                break;
            }
        }
        // The name counts only when no element has the UUID, so a renamed element is still found
        // by its UUID. Among elements of the same name the first in slide order wins.
        if (found == nullptr) {
            for (const auto& candidate : slide.elements()) {
                if (candidate.element().name() == *target.second) {
                    found = &candidate;
                    break;
                }
            }
        }
        if (found == nullptr) {
            return std::nullopt;
        }
        const Link* next = nullptr;
        const Link* familyLink = nullptr;
        // A further alternate link takes precedence over an ordinary link of the family, even if
        // it comes later in the target's list. The family is searched only when there is none.
        for (const auto& candidate : found->data_links()) {
            if (KindOf(candidate) == alternateKind) {
                next = &candidate;
                break;
            }
        }
        if (next == nullptr) {
            for (const auto& candidate : found->data_links()) {
                if (inFamily(KindOf(candidate))) {
                    familyLink = &candidate;
                    break;
                }
            }
        }
        if (next != nullptr) {
            link = next;
            continue;
        }
        // A link of the target outranks its stored text or fill, since the stored value is what
        // that link would replace.
        if (familyLink != nullptr) {
            return Result(std::in_place_index<1>, familyLink);
        }
        if (const auto* value = ownValue(*found)) {
            return Result(std::in_place_index<0>, value);
        }
        // The target exists but has neither a fitting link nor a value of its own, so the search
        // gives nothing.
        return std::nullopt;
    }
}

// The size is taken from the copy's bounds, and the slide state is passed on as given, so a
// resolver can tell when there is none.
DataLinkState MakeState(
    const kx::data::Slide_Element& copy,
    const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slideState) {
    DataLinkState state;
    state.element_size = copy.element().bounds().size();
    state.slide_state = slideState;
    return state;
}

}  // namespace

// Divides the kinds in two for the alternate searches: text takes those answering true and fill
// takes all others, so no kind belongs to both families.
bool IsTextDataLinkKind(uint32_t kind) {
    // The alternate search's classes follow what each kind sets, but for two kinds: the
    // deprecated chord chart text counts as a fill link and the timecode status, which paints a
    // fill, as a text link.
    if (kind == Link::kChordZudChart) {
        return false;
    }
    if (kind == Link::kTimecodeStatus) {
        return true;
    }
    return DataLinkTargetOfKind(static_cast<std::int32_t>(kind)) == DataLinkTarget::kText;
}

// Alternative 0 of the result points to the target's stored text and alternative 1 to a link. Both
// point into the slide or its elements, so the result must not outlive the slide or be used after
// it is changed.
std::optional<AlternateText> FindAlternateText(const kx::data::Slide& slide, const Link& link) {
    return FindAlternate<AlternateText>(
        slide, link, kAlternateTextKind, [](uint32_t kind) { return IsTextDataLinkKind(kind); },
        [](const kx::data::Slide_Element& target) -> const kx::data::Graphics_Text* {
            return target.has_element() && target.element().has_text() ? &target.element().text()
                                                                       : nullptr;
        });
}

std::optional<AlternateFill> FindAlternateFill(const kx::data::Slide& slide, const Link& link) {
    return FindAlternate<AlternateFill>(
        slide, link, kAlternateFillKind, [](uint32_t kind) { return !IsTextDataLinkKind(kind); },
        [](const kx::data::Slide_Element& target) -> const kx::data::Graphics_Fill* {
            return target.has_element() && target.element().has_fill() ? &target.element().fill()
                                                                       : nullptr;
        });
}

bool ResolveElementFill(
    const Link& link, const kx::data::Slide& slide, IDataLinkResolver* resolver,
    kx::data::Slide_Element& copy,
    const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slide_state,
    bool placeholder) {
    // mutable_fill creates the fill if the copy has none, so there is always a message to write
    // into.
    kx::data::Graphics_Fill& fill = *copy.mutable_element()->mutable_fill();
    const Link* effective = &link;
    // No result means either that the link is not an alternate or that its search failed; in both
    // cases the link itself goes to the resolver.
    if (const auto alternate = FindAlternateFill(slide, link)) {
        if (alternate->index() == 0) {
            // A stored fill is copied directly, so this path works without a resolver.
            fill = *std::get<0>(*alternate);
            return true;
        }
        effective = std::get<1>(*alternate);
    }
    if (resolver == nullptr) {
        return false;
    }
    // The placeholder call reports nothing, so the link counts as successful and later links are
    // not asked for a fill.
    if (placeholder) {
        resolver->PlaceholderFill(*effective, fill);
        return true;
    }
    return resolver->ResolveFillWithState(*effective, fill, MakeState(copy, slide_state));
}

bool ResolveElementText(
    const Link& link, const kx::data::Slide& slide, IDataLinkResolver* resolver,
    kx::data::Slide_Element& copy,
    const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slide_state,
    bool placeholder) {
    const Link* effective = &link;
    if (const auto alternate = FindAlternateText(slide, link)) {
        if (alternate->index() == 0) {
            std::unique_ptr<kxtext::TextDocument> own =
                kxtext::ProtoReader().Read(copy.element().text());
            std::unique_ptr<kxtext::TextDocument> other =
                kxtext::ProtoReader().Read(*std::get<0>(*alternate));
            // If either text cannot be read, the copy keeps its own text and the next link may
            // still supply one.
            if (own == nullptr || other == nullptr) {
                return false;
            }
            own->ClearText();
            // Only the characters come from the other element. They are inserted with this
            // element's run settings, so the copy keeps its own look.
            const kxtext::RunSettings settings = own->GetAttributes().run;
            own->InsertMultilineText(0, other->GetAllText(), settings);
            *copy.mutable_element()->mutable_text() = kxtext::DocumentToProto(own.get());
            return true;
        }
        effective = std::get<1>(*alternate);
    }
    if (resolver == nullptr) {
        return false;
    }
    // The document is read from the copy for every attempt. It is held in a shared_ptr because
    // resolvers take it by reference and may replace or reset it.
    std::shared_ptr<kxtext::TextDocument> doc = kxtext::ProtoReader().Read(copy.element().text());
    if (doc == nullptr) {
        return false;
    }
    if (placeholder) {
        resolver->PlaceholderText(*effective, doc);
        if (doc != nullptr) {
            *copy.mutable_element()->mutable_text() = kxtext::DocumentToProto(doc.get());
        }
        return true;
    }
    // The document is written back whatever the answer, so changes made by a resolver that returns
    // false remain in the copy and are the starting point for the next link.
    const bool resolved =
        resolver->ResolveTextWithState(*effective, doc, MakeState(copy, slide_state));
    // A resolver may drop the document; the element then keeps the text it had.
    if (doc != nullptr) {
        *copy.mutable_element()->mutable_text() = kxtext::DocumentToProto(doc.get());
    }
    return resolved;
}

kx::data::Slide_Element ResolveElementDataLinks(
    IDataLinkResolver* resolver, const kx::data::Slide_Element& element,
    const kx::data::Slide& slide,
    const std::optional<kx::data::TriggerTransferRenderState_SlideState>& slide_state,
    bool placeholder) {
    kx::data::Slide_Element copy = element;
    bool haveFill = false;
    bool haveText = false;
    // Fill and text are tracked separately, so they may come from different links. If the first
    // link yields only text and the second a fill, both are used, and a third link is not tried.
    // For each of the two, the first success in list order wins.
    for (const Link& link : element.data_links()) {
        if (haveFill && haveText) {
            break;
        }
        if (!haveFill) {
            haveFill = ResolveElementFill(link, slide, resolver, copy, slide_state, placeholder);
        }
        if (!haveText) {
            haveText = ResolveElementText(link, slide, resolver, copy, slide_state, placeholder);
        }
    }
    return copy;
}

}  // namespace zel
