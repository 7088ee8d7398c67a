#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "zelcore/zel_uuid.h"

namespace kx::data {
class Action_MessageType;
class Action_PropType;
class CollectionElementType;
class Cue;
class MacroIcons_MacroIcon;
class MacrosDocument_Macro;
class Message;
class NetworkIdentifier;
class Playlist;
class PropDocument_PropCollection;
class UUID;
class ZelAudienceLook;
class ZelMask;
}  // namespace kx::data

namespace ipc_v1 {
struct ItemReference;
}  // namespace ipc_v1

// Single items out of the library documents of the workspace store. Each lookup holds the shared
// value lock of the property it searches only while it searches and copies, and answers a copy,
// so callers never keep a lock or a pointer into the store. The first match in list order wins.
//
// UUIDs are equal when both texts parse and give the same 16 bytes; names when they have the
// same bytes. A network identifier (which comes from remote clients) selects by its components:
// an index must lie inside the list, a name selects the first element of that name, and a
// component holding neither counts as the empty name. Callers include the schema headers of the
// results they use.
namespace zel {

// The live look when `reference`'s UUID names it, else the first stored look with that UUID,
// else the live look when the name is its name, else the first stored look of that name.
// `liveLook` (when not null) always receives the live look's UUID, the null UUID when its text
// does not parse.
std::optional<kx::data::ZelAudienceLook> FindAudienceLook(const ipc_v1::ItemReference& reference,
                                                          ZelUUID* liveLook);
std::optional<kx::data::ZelAudienceLook> FindAudienceLookByIdentifier(
    const kx::data::NetworkIdentifier& identifier);

// The first mask whose base slide has this UUID.
std::optional<kx::data::ZelMask> FindMask(const std::string& maskUuid);
// A mask is known by its base slide's UUID (the empty UUID when there is none).
const kx::data::UUID& MaskUuid(const kx::data::ZelMask& mask);

// By the reference's UUID among the cues; else, when it names a parent collection, by its name
// among the cues that collection holds; else by its name among all cues.
std::optional<kx::data::Cue> FindPropCue(const kx::data::CollectionElementType& reference);
// One component selects a cue; two select a collection and an item in it, by index (a name counts
// as index 0). Any other number of components finds nothing.
std::optional<kx::data::Cue> FindPropCueByIdentifier(const kx::data::NetworkIdentifier& identifier);
// The UUID of the first prop cue that holds an action with this UUID.
std::optional<kx::data::UUID> FindPropCueForAction(const kx::data::UUID& actionUuid);
// The first collection that holds the prop cue with this UUID.
std::optional<kx::data::PropDocument_PropCollection> FindPropCollectionOfCue(
    const kx::data::UUID& propCueUuid);
// The action's parent collection when it names one that exists, else the collection that holds
// the action's prop cue.
std::optional<kx::data::PropDocument_PropCollection> FindPropCollection(
    const kx::data::Action_PropType& action);
// A prop cue named by one component, re-addressed as (collection index, item index) of the first
// collection holding it; any other identifier comes back unchanged.
kx::data::NetworkIdentifier PropCueCollectionIdentifier(
    const kx::data::NetworkIdentifier& identifier);

// The reference rule of FindPropCue over macros and macro collections.
std::optional<kx::data::MacrosDocument_Macro> FindMacro(
    const kx::data::CollectionElementType& reference);
// One component selects a macro; more select a collection and then a macro in it (the second
// component by item index, or by name among the collection's macros).
std::optional<kx::data::MacrosDocument_Macro> FindMacroByIdentifier(
    const kx::data::NetworkIdentifier& identifier);
// The macro the first component selects, re-addressed as (collection index, item index) of the
// first collection holding it, else as its own index; unchanged when no macro is selected.
kx::data::NetworkIdentifier MacroCollectionIdentifier(
    const kx::data::NetworkIdentifier& identifier);
std::optional<kx::data::MacroIcons_MacroIcon> FindMacroIcon(std::int32_t imageType);

// The message the action names (by UUID, else by title), with the action's token values in place
// of the document's when the action carries any.
std::optional<kx::data::Message> FindMessageForAction(const kx::data::Action_MessageType& action);
// Names compare with the message's title.
std::optional<kx::data::Message> FindMessageByIdentifier(
    const kx::data::NetworkIdentifier& identifier);

// Walks down a playlist tree: each component selects a child playlist until a playlist of items
// is reached, where it selects the item. Answers the item's cue with the playlist that holds it;
// nothing when the item holds no cue or the identifier runs out before a playlist of items.
std::optional<std::pair<kx::data::Cue, kx::data::Playlist>> FindPlaylistCue(
    const kx::data::Playlist& playlist, const kx::data::NetworkIdentifier& identifier);

}  // namespace zel
