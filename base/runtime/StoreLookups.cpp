/*
 * Looks up looks, masks, prop cues, macros, messages and playlist cues, either from a reference
 * (UUID, then name) or from the components of a network identifier. Most public functions run
 * their search inside the Read callback of one store property, while the helpers in the unnamed
 * namespace work on the document that callback receives. Those helpers answer positions or
 * pointers into the document, which hold only until the callback returns, so a result has to be
 * copied or turned into an index identifier before then. References go through FirstWithUuid and
 * FirstWithName, identifiers through ComponentPosition and IndexPosition. FindPlaylistCue and
 * MaskUuid differ: they work on an object the caller passes in and touch no store.
 */
#include "base/runtime/StoreLookups.h"

#include <iterator>
#include <string_view>
#include <vector>

#include "DocumentLookup.h"
#include "ProtoUUID.h"
#include "action.pb.h"
#include "base/runtime/ItemReference.h"
#include "base/runtime/WorkspaceStore.h"
#include "collectionElementType.pb.h"
#include "cue.pb.h"
#include "macros.pb.h"
#include "messages.pb.h"
#include "playlist.pb.h"
#include "propDocument.pb.h"
#include "uuid.pb.h"
#include "zelAudienceLook.pb.h"
#include "zelCore.pb.h"
#include "zelMask.pb.h"

namespace zel {

using namespace kx::data;

namespace {

using Component = NetworkIdentifier_IndexOrName;

// Compares the parsed values, so a UUID that does not parse equals nothing, not even another with
// the same text.
bool SameUuid(const UUID& a, const UUID& b) {
    return UUIDStringsEqual(a, b);
}

// The component rule: the position in `list` that `component` selects, or -1. Remote peers send
// these, so an index is only ever used after the bound check here.
template <typename List, typename NameOf>
int ComponentPosition(const List& list, const Component& component, NameOf nameOf) {
    // Index and size are compared as one wide signed type, and the result is narrowed only after
    // the check. With 3 elements, indices 0 to 2 pass, while 3 and -1 both give -1.
    const auto size = static_cast<long long>(std::size(list));
    if (component.Component_case() == Component::kIndex) {
        const long long index = component.index();
        return index >= 0 && index < size ? static_cast<int>(index) : -1;
    }
    // A component with neither index nor name searches for the empty name, so it can select an
    // unnamed element and does not simply fail.
    const std::string_view name =
        component.Component_case() == Component::kName ? component.name() : std::string_view();
    int position = 0;
    for (const auto& element : list) {
        if (nameOf(element) == name) {
            return position;
        }
        ++position;
    }
    return -1;
}

// A component taken as a plain index, where a name counts as index 0.
template <typename List>
int IndexPosition(const List& list, const Component& component) {
    // A component holding neither also counts as 0. The bound check still applies, so on an empty
    // list even a name gives -1.
    const long long index = component.Component_case() == Component::kIndex ? component.index() : 0;
    return index >= 0 && index < static_cast<long long>(std::size(list)) ? static_cast<int>(index)
                                                                         : -1;
}

// The component rule on an identifier's first component; -1 when it has none.
template <typename List, typename NameOf>
int FirstComponentPosition(const List& list, const NetworkIdentifier& identifier, NameOf nameOf) {
    // Components after the first play no part: an identifier of three selects the same element as
    // its first component alone.
    if (identifier.identifiers_size() == 0) {
        return -1;
    }
    return ComponentPosition(list, identifier.identifiers(0), nameOf);
}

// The stated return type matters: with plain deduction each call would copy the string. The view
// is valid as long as the element it came from.
const auto kNameOf = [](const auto& element) -> std::string_view { return element.name(); };
const auto kTitleOf = [](const Message& message) -> std::string_view { return message.title(); };

// Answers a pointer into `elements`, or null. With duplicate UUIDs the earliest element wins.
template <typename Element>
const Element* FirstWithUuid(const google::protobuf::RepeatedPtrField<Element>& elements,
                             const UUID& uuid) {
    // An unparsable UUID can match no element, so the scan is skipped and callers move straight on
    // to their name rule.
    if (!ParseOptionalUUID(uuid)) {
        return nullptr;
    }
    for (const Element& element : elements) {
        if (SameUuid(element.uuid(), uuid)) {
            return &element;
        }
    }
    return nullptr;
}

// Also a pointer into `elements`. An empty name is not special here: it matches the first element
// whose name is empty.
template <typename Element>
const Element* FirstWithName(const google::protobuf::RepeatedPtrField<Element>& elements,
                             std::string_view name) {
    for (const Element& element : elements) {
        if (element.name() == name) {
            return &element;
        }
    }
    return nullptr;
}

// The reference rule over a document's elements and the collections that group them: by UUID;
// else, with a parent collection, that collection (by its own UUID, else its own name; a parent
// the parent names in turn plays no part) and then by name among the elements its items name;
// else by name.
template <typename Element, typename Collection, typename ItemUuid>
const Element* FindByCollectionElementReference(
    const google::protobuf::RepeatedPtrField<Element>& elements,
    const google::protobuf::RepeatedPtrField<Collection>& collections,
    const CollectionElementType& reference, ItemUuid itemUuid) {
    // A UUID match settles it at once: neither the name nor the parent collection in the reference
    // is checked against the element found.
    if (const Element* byUuid = FirstWithUuid(elements, reference.parameter_uuid())) {
        return byUuid;
    }
    if (!reference.has_parent_collection()) {
        return FirstWithName(elements, reference.parameter_name());
    }
    const CollectionElementType& parentReference = reference.parent_collection();
    const Collection* parent = FirstWithUuid(collections, parentReference.parameter_uuid());
    if (parent == nullptr) {
        parent = FirstWithName(collections, parentReference.parameter_name());
    }
    // A parent that is named but cannot be found ends the search. Falling back to all elements
    // could pick one of the same name from a different collection.
    if (parent == nullptr) {
        return nullptr;
    }
    // The collection's item order decides between equal names, not the document's order. If the
    // document lists A then B, both named "Logo", and the items name B then A, the answer is B.
    // Items whose UUID names no element are passed over.
    for (const auto& item : parent->items()) {
        const Element* named = FirstWithUuid(elements, itemUuid(item));
        if (named != nullptr && named->name() == reference.parameter_name()) {
            return named;
        }
    }
    return nullptr;
}

// The two item types keep the element's UUID in differently named fields; these accessors let one
// search serve both. They return references into the item, so no UUID is copied per step.
const auto kPropItemUuid = [](const auto& item) -> const UUID& { return item.prop_cue_uuid(); };
const auto kMacroItemUuid = [](const auto& item) -> const UUID& { return item.macro_id(); };

// The position of the first collection holding the prop cue, and the item's position in it.
struct CollectionPosition {
    // Both fields are -1 or both are valid positions, so callers need to test only `collection`.
    int collection = -1;
    int item = -1;
};

// Searches collections in order and the items of each in order, so a cue held by several
// collections, or twice by one, is reported at its earliest place.
CollectionPosition CollectionHoldingCue(const PropDocument& document, const UUID& cueUuid) {
    if (!ParseOptionalUUID(cueUuid)) {
        return {};
    }
    for (int c = 0; c < document.prop_collections_size(); ++c) {
        const PropDocument_PropCollection& collection = document.prop_collections(c);
        for (int i = 0; i < collection.items_size(); ++i) {
            const auto& item = collection.items(i);
            if (item.has_prop_cue_uuid() && SameUuid(item.prop_cue_uuid(), cueUuid)) {
                return {c, i};
            }
        }
    }
    return {};
}

// Copies the whole collection, so the result stays usable after the document's lock is released.
std::optional<PropDocument_PropCollection> CollectionOfCue(const PropDocument& document,
                                                           const UUID& cueUuid) {
    const CollectionPosition found = CollectionHoldingCue(document, cueUuid);
    return found.collection < 0 ? std::nullopt
                                : std::optional<PropDocument_PropCollection>(
                                      document.prop_collections(found.collection));
}

// Builds one index component per position, in the order given: {2, 0} becomes collection 2, item
// 0. Callers pass only positions they have just found, so none is negative.
NetworkIdentifier IndexIdentifier(std::initializer_list<int> positions) {
    NetworkIdentifier identifier;
    for (const int position : positions) {
        identifier.add_identifiers()->set_index(position);
    }
    return identifier;
}

// The macro that the second component of a macro identifier selects inside a collection.
const MacrosDocument_Macro* FindCollectionMacro(const MacrosDocument& document,
                                                const MacrosDocument_MacroCollection& collection,
                                                const Component& component) {
    // The index counts the collection's items, not the document's macros. If the item at that
    // position names a macro the document does not hold, the answer is null and no neighbouring
    // item is tried.
    if (component.Component_case() == Component::kIndex) {
        const long long index = component.index();
        if (index < 0 || index >= collection.items_size()) {
            return nullptr;
        }
        return FirstWithUuid(document.macros(),
                             collection.items(static_cast<int>(index)).macro_id());
    }
    const std::string_view name =
        component.Component_case() == Component::kName ? component.name() : std::string_view();
    for (const auto& item : collection.items()) {
        // Such an item can match no macro, so the pass over all macros is saved.
        if (!ParseOptionalUUID(item.macro_id())) {
            continue;
        }
        // Name and UUID are tested together on each macro. Should two macros share a UUID, the one
        // with the wanted name is found even when it comes second, which taking the first UUID
        // match and then checking its name would miss.
        for (const MacrosDocument_Macro& macro : document.macros()) {
            if (macro.name() == name && SameUuid(macro.uuid(), item.macro_id())) {
                return &macro;
            }
        }
    }
    return nullptr;
}

// Bridges the pointer helpers and the public results. It must run inside the Read callback, while
// the pointer is still good.
template <typename T>
std::optional<T> CopyOf(const T* found) {
    return found != nullptr ? std::optional<T>(*found) : std::nullopt;
}

}  // namespace

// The list is read inside the live look's callback, so both locks are held for all four passes and
// neither value can change between them. Code that takes both locks should take them in this same
// order, or it could deadlock with writers.
std::optional<ZelAudienceLook> FindAudienceLook(const ipc_v1::ItemReference& reference,
                                                ZelUUID* liveLook) {
    zel_data::WorkspaceStore& store = zel_data::GetWorkspaceStore();
    // Always the live look first, then the list: the one order every lookup keeps.
    return store.LiveAudienceLook().Read([&](const ZelAudienceLook& live) {
        return store.AudienceLooks().Read(
            [&](const std::vector<ZelAudienceLook>& looks) -> std::optional<ZelAudienceLook> {
                // Filled in before any matching, so that every return below leaves it set, the one
                // that finds nothing included.
                if (liveLook != nullptr) {
                    ParseUUID(live.uuid(), liveLook);
                }
                // All UUID checks come before any name check. If the live look is named "Main" but
                // the reference's UUID belongs to a stored look, the stored look is returned, even
                // if the reference also says "Main".
                if (SameUuid(reference.uuid, live.uuid())) {
                    return live;
                }
                for (const ZelAudienceLook& look : looks) {
                    if (SameUuid(reference.uuid, look.uuid())) {
                        return look;
                    }
                }
                // Reached also when the reference carries a valid UUID that no look has; the name
                // then decides alone.
                if (reference.name == live.name()) {
                    return live;
                }
                for (const ZelAudienceLook& look : looks) {
                    if (reference.name == look.name()) {
                        return look;
                    }
                }
                return std::nullopt;
            });
    });
}

// Searches the stored looks only, so index 0 is the first stored look and the live look cannot be
// selected this way.
std::optional<ZelAudienceLook> FindAudienceLookByIdentifier(const NetworkIdentifier& identifier) {
    return zel_data::GetWorkspaceStore().AudienceLooks().Read(
        [&](const std::vector<ZelAudienceLook>& looks) {
            const int position = FirstComponentPosition(looks, identifier, kNameOf);
            return position < 0 ? std::nullopt : std::optional<ZelAudienceLook>(looks[position]);
        });
}

// The text is wrapped in a UUID message so that it is compared by value like the others. Text that
// does not parse returns before the store is touched.
std::optional<ZelMask> FindMask(const std::string& maskUuid) {
    UUID wanted;
    wanted.set_string(maskUuid);
    if (!ParseOptionalUUID(wanted)) {
        return std::nullopt;
    }
    return zel_data::GetWorkspaceStore().Masks().Read(
        [&](const std::vector<ZelMask>& masks) -> std::optional<ZelMask> {
            for (const ZelMask& mask : masks) {
                if (SameUuid(MaskUuid(mask), wanted)) {
                    return mask;
                }
            }
            return std::nullopt;
        });
}

// The reference points into `mask`, so it must not outlive it.
const UUID& MaskUuid(const ZelMask& mask) {
    return mask.base_slide().uuid();
}

std::optional<Cue> FindPropCue(const CollectionElementType& reference) {
    return zel_data::GetWorkspaceStore().PropsDocument().Read([&](const PropDocument& document) {
        // The copy is made within the callback because the pointer found leads into the locked
        // document.
        return CopyOf(FindByCollectionElementReference(document.cues(), document.prop_collections(),
                                                       reference, kPropItemUuid));
    });
}

std::optional<Cue> FindPropCueByIdentifier(const NetworkIdentifier& identifier) {
    return zel_data::GetWorkspaceStore().PropsDocument().Read(
        [&](const PropDocument& document) -> std::optional<Cue> {
            // A single component follows the full component rule over all cues, so here a name
            // really selects by name, unlike in the two-component form below.
            if (identifier.identifiers_size() == 1) {
                const int position =
                    ComponentPosition(document.cues(), identifier.identifiers(0), kNameOf);
                return position < 0 ? std::nullopt : std::optional<Cue>(document.cues(position));
            }
            if (identifier.identifiers_size() != 2) {
                return std::nullopt;
            }
            // Names are not looked up in this form: a name followed by index 2 means item 2 of the
            // first collection, whatever the name says.
            const int collection =
                IndexPosition(document.prop_collections(), identifier.identifiers(0));
            if (collection < 0) {
                return std::nullopt;
            }
            const PropDocument_PropCollection& selected = document.prop_collections(collection);
            const int item = IndexPosition(selected.items(), identifier.identifiers(1));
            if (item < 0 || !selected.items(item).has_prop_cue_uuid()) {
                return std::nullopt;
            }
            // The item holds only the cue's UUID, so a second search is needed. It finds nothing
            // if the document has no cue with that UUID.
            return CopyOf(FirstWithUuid(document.cues(), selected.items(item).prop_cue_uuid()));
        });
}

std::optional<UUID> FindPropCueForAction(const UUID& actionUuid) {
    if (!ParseOptionalUUID(actionUuid)) {
        return std::nullopt;
    }
    return zel_data::GetWorkspaceStore().PropsDocument().Read(
        [&](const PropDocument& document) -> std::optional<UUID> {
            // Scans every cue's actions in document order until one matches, so the cost grows
            // with the total number of actions.
            for (const Cue& cue : document.cues()) {
                for (const Action& action : cue.actions()) {
                    if (SameUuid(action.uuid(), actionUuid)) {
                        return cue.uuid();
                    }
                }
            }
            return std::nullopt;
        });
}

std::optional<PropDocument_PropCollection> FindPropCollectionOfCue(const UUID& propCueUuid) {
    return zel_data::GetWorkspaceStore().PropsDocument().Read(
        [&](const PropDocument& document) { return CollectionOfCue(document, propCueUuid); });
}

// A parent collection that is found wins without a check that it holds the cue. Unlike in
// FindPropCue, a parent that is not found does not end the search: the cue's own collection is
// tried next. That step uses the cue's UUID alone, so an action naming its cue only by name gets
// nothing there.
std::optional<PropDocument_PropCollection> FindPropCollection(const Action_PropType& action) {
    return zel_data::GetWorkspaceStore().PropsDocument().Read(
        [&](const PropDocument& document) -> std::optional<PropDocument_PropCollection> {
            const CollectionElementType& identification = action.identification();
            if (identification.has_parent_collection()) {
                const CollectionElementType& parent = identification.parent_collection();
                const ipc_v1::ItemReference reference(parent.parameter_uuid(),
                                                      parent.parameter_name());
                if (const auto* found = ipc_v1::FindCollectionByUuidOrName(
                        document.prop_collections(), reference)) {
                    return *found;
                }
            }
            return CollectionOfCue(document, identification.parameter_uuid());
        });
}

// Cue and collection are looked up under one lock, so both positions come from the same state of
// the document. If cue 4 is item 1 of collection 2, the identifier for 4, or for that cue's name,
// becomes (2, 1), a form FindPropCueByIdentifier accepts. The positions are only good until the
// document is reordered.
NetworkIdentifier PropCueCollectionIdentifier(const NetworkIdentifier& identifier) {
    if (identifier.identifiers_size() != 1) {
        return identifier;
    }
    return zel_data::GetWorkspaceStore().PropsDocument().Read(
        [&](const PropDocument& document) -> NetworkIdentifier {
            const int cue = ComponentPosition(document.cues(), identifier.identifiers(0), kNameOf);
            if (cue < 0) {
                return identifier;
            }
            const CollectionPosition found =
                CollectionHoldingCue(document, document.cues(cue).uuid());
            if (found.collection < 0) {
                return identifier;
            }
            return IndexIdentifier({found.collection, found.item});
        });
}

std::optional<MacrosDocument_Macro> FindMacro(const CollectionElementType& reference) {
    return zel_data::GetWorkspaceStore().MacrosDocument().Read([&](const MacrosDocument& document) {
        return CopyOf(FindByCollectionElementReference(
            document.macros(), document.macro_collections(), reference, kMacroItemUuid));
    });
}

std::optional<MacrosDocument_Macro> FindMacroByIdentifier(const NetworkIdentifier& identifier) {
    return zel_data::GetWorkspaceStore().MacrosDocument().Read(
        [&](const MacrosDocument& document) -> std::optional<MacrosDocument_Macro> {
            if (identifier.identifiers_size() == 1) {
                const int position =
                    ComponentPosition(document.macros(), identifier.identifiers(0), kNameOf);
                return position < 0
                           ? std::nullopt
                           : std::optional<MacrosDocument_Macro>(document.macros(position));
            }
            if (identifier.identifiers_size() < 2) {
                return std::nullopt;
            }
            // Here a name does select the collection, unlike the two-component form for prop cues.
            // Components after the second are ignored.
            const int collection =
                ComponentPosition(document.macro_collections(), identifier.identifiers(0), kNameOf);
            if (collection < 0) {
                return std::nullopt;
            }
            return CopyOf(FindCollectionMacro(document, document.macro_collections(collection),
                                              identifier.identifiers(1)));
        });
}

NetworkIdentifier MacroCollectionIdentifier(const NetworkIdentifier& identifier) {
    return zel_data::GetWorkspaceStore().MacrosDocument().Read(
        [&](const MacrosDocument& document) -> NetworkIdentifier {
            const int macro = FirstComponentPosition(document.macros(), identifier, kNameOf);
            if (macro < 0) {
                return identifier;
            }
            const UUID& macroUuid = document.macros(macro).uuid();
            // A macro whose UUID does not parse cannot be matched to a collection item, so it goes
            // straight to the plain index below.
            if (ParseOptionalUUID(macroUuid)) {
                for (int c = 0; c < document.macro_collections_size(); ++c) {
                    const MacrosDocument_MacroCollection& collection =
                        document.macro_collections(c);
                    for (int i = 0; i < collection.items_size(); ++i) {
                        if (SameUuid(collection.items(i).macro_id(), macroUuid)) {
                            return IndexIdentifier({c, i});
                        }
                    }
                }
            }
            // A macro in no collection is still normalised: one selected by name comes back as its
            // index, for example (5).
            return IndexIdentifier({macro});
        });
}

std::optional<MacroIcons_MacroIcon> FindMacroIcon(std::int32_t imageType) {
    return zel_data::GetWorkspaceStore().MacroIcons().Read(
        [&](const MacroIcons& icons) -> std::optional<MacroIcons_MacroIcon> {
            for (const MacroIcons_MacroIcon& icon : icons.icons()) {
                if (icon.image_type() == imageType) {
                    return icon;
                }
            }
            return std::nullopt;
        });
}

std::optional<Message> FindMessageForAction(const Action_MessageType& action) {
    std::optional<Message> message =
        zel_data::GetWorkspaceStore().MessagesDocument().Read([&](const MessageDocument& document) {
            return CopyOf(FindMessageByReference(document, action.message_identificaton()));
        });
    // The replacement is made on the copy, after the lock is released, so the stored message keeps
    // its own values. It is wholesale, not a merge: if the document's message has three token
    // values and the action carries one, the result has one.
    if (message && action.content_size() > 0) {
        *message->mutable_token_values() = action.content();
    }
    return message;
}

std::optional<Message> FindMessageByIdentifier(const NetworkIdentifier& identifier) {
    return zel_data::GetWorkspaceStore().MessagesDocument().Read(
        [&](const MessageDocument& document) {
            const int position = FirstComponentPosition(document.messages(), identifier, kTitleOf);
            return position < 0 ? std::nullopt
                                : std::optional<Message>(document.messages(position));
        });
}

// `node` only ever points into `playlist`, which must therefore stay alive and unchanged during
// the call. For components (1, "Intro"), the first step moves to child playlist 1 and the second
// picks its first item named "Intro".
std::optional<std::pair<Cue, Playlist>> FindPlaylistCue(const Playlist& playlist,
                                                        const NetworkIdentifier& identifier) {
    // A loop, not recursion: the identifier comes from a remote peer and may be long.
    const Playlist* node = &playlist;
    for (int k = 0; k < identifier.identifiers_size(); ++k) {
        const Component& component = identifier.identifiers(k);
        if (node->ChildrenType_case() == Playlist::kPlaylists) {
            const auto& children = node->playlists().playlists();
            const int position = ComponentPosition(children, component, kNameOf);
            // Selecting a child playlist with the last component leaves nothing to pick an item
            // with, so the walk stops here. This also means `node` moves down only when another
            // component follows.
            if (position < 0 || k + 1 >= identifier.identifiers_size()) {
                return std::nullopt;
            }
            node = &children.Get(position);
            continue;
        }
        if (node->ChildrenType_case() == Playlist::kItems) {
            const auto& items = node->items().items();
            const int position = ComponentPosition(items, component, kNameOf);
            if (position < 0 || !items.Get(position).has_cue()) {
                return std::nullopt;
            }
            // Both parts are copies, and the playlist is the one directly holding the item, not
            // the root passed in. Components left over after the item are ignored.
            return std::make_pair(items.Get(position).cue(), *node);
        }
        // A playlist with neither child playlists nor items offers nothing to select.
        return std::nullopt;
    }
    // Reached only for an identifier without components, since the step for the last component
    // always returns inside the loop.
    return std::nullopt;
}

}  // namespace zel
