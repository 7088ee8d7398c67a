/*
 * Searches playlist trees by id, UUID text or position, turns what it finds into client
 * identifiers, and starts cues of the audio library. The searches walk the tree recursively and
 * branch on whether a node holds playlists or items; a node with neither set has nothing below it
 * to find. Several results point into the tree that was passed in, so the two audio functions copy
 * what they need inside the library's Read. Triggering goes from an item to a filled TriggerCue,
 * which is announced to the host and then handed to the trigger controller, in that order.
 */
#include "core/networkapi/PlaylistLookups.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>

#include "core/networkapi/EngineSide.h"
#include "core/networkapi/NetworkApi.h"
#include "base/runtime/WorkspaceStore.h"
#include "cue.pb.h"
#include "playlist.pb.h"
#include "shared/core/ZelProto/ProtoUUID.h"
#include "zelApiV1Identifier.pb.h"
#include "zelApiV1Playlist.pb.h"
#include "zelCore.pb.h"

namespace ipc_v1 {
namespace {

using kx::data::Playlist;
using kx::data::PlaylistItem;

// Static, so the reference ChildrenOf passes on stays valid after the call.
const PlaylistLevel& EmptyLevel() {
    static const PlaylistLevel empty;
    return empty;
}

// The oneof case decides, not the number of children: a folder with an empty list is still a
// folder, and a playlist with neither member set is neither folder nor leaf.
bool IsFolder(const Playlist& p) {
    return p.ChildrenType_case() == Playlist::kPlaylists;
}
bool IsLeaf(const Playlist& p) {
    return p.ChildrenType_case() == Playlist::kItems;
}
const PlaylistLevel& ChildrenOf(const Playlist& p) {
    return IsFolder(p) ? p.playlists().playlists() : EmptyLevel();
}

// Each entry gets its position among its siblings, so numbering restarts in every group. A folder
// with playlist A and group G holding B gives A index 0, G index 1 and B index 0.
void ConvertChildren(const Playlist& folder,
                     const std::function<kx::data::API_v1_Playlist*()>& add) {
    const PlaylistLevel& children = folder.playlists().playlists();
    for (int i = 0; i < children.size(); ++i) {
        const Playlist& child = children[i];
        kx::data::API_v1_Playlist* entry = add();
        // Without an entry the child is left out together with its subtree; later siblings keep
        // their tree positions because the index comes from the loop, not from the entries made.
        if (entry == nullptr) {
            continue;
        }
        FillIdentifier(entry->mutable_id(), child.uuid().string(), static_cast<uint32_t>(i),
                       child.name());
        if (IsLeaf(child)) {
            entry->set_type(kx::data::API_v1_Playlist::playlist);
            continue;
        }
        // A child with neither member set also ends up here, as a group without children.
        entry->set_type(kx::data::API_v1_Playlist::group);
        if (IsFolder(child)) {
            ConvertChildren(child, [entry] { return entry->add_children(); });
        }
    }
}

}  // namespace

void FillIdentifier(kx::data::API_v1_Identifier* identifier, const std::string& uuid,
                    uint32_t index, const std::string& name) {
    if (identifier == nullptr) {
        return;
    }
    identifier->set_uuid(uuid);
    identifier->set_name(name);
    identifier->set_index(index);
}

std::optional<PlaylistMatch> ResolvePlaylistOrRoot(const std::string& id, const Playlist& root) {
    // Tested before the children, so "0" names the root here and cannot reach a child, not even
    // one called "0". An empty id gives the root when its name or UUID text is empty.
    if (id == root.name() || id == root.uuid().string() || id == "0") {
        return PlaylistMatch{&root, 0};
    }
    return zel::FindPlaylistByIdentifier(id, ChildrenOf(root));
}

void GetPlaylist(const Playlist& root, const std::function<kx::data::API_v1_Playlist*()>& add) {
    if (IsFolder(root)) {
        ConvertChildren(root, add);
    }
}

bool FindPlaylistIdentifier(const Playlist& root, const kx::data::UUID& uuid,
                            kx::data::API_v1_Identifier* out) {
    if (zel::UUIDStringsEqual(root.uuid(), uuid)) {
        FillIdentifier(out, root.uuid().string(), 0, root.name());
        return true;
    }
    // An empty UUID may still equal the root's above, but it must not start a text search among
    // the children.
    if (uuid.string().empty()) {
        return false;
    }
    auto found = zel::DeepPlaylistUuidSearch(ChildrenOf(root), uuid.string());
    if (!found) {
        return false;
    }
    FillIdentifier(out, found->playlist->uuid().string(), found->index, found->playlist->name());
    return true;
}

// Crosses folder borders: a root holding A, a group of B and C, and then D gives A, B, C, D, which
// makes B the one after A and C the one before D. Empty folders add nothing.
void CollectLeafPlaylistIds(const Playlist& root, std::vector<std::string>& out) {
    if (IsLeaf(root)) {
        out.push_back(root.uuid().string());
        return;
    }
    for (const Playlist& child : ChildrenOf(root)) {
        CollectLeafPlaylistIds(child, out);
    }
}

std::optional<std::string> FindNeighbourPlaylist(const Playlist& root, const std::string& uuid,
                                                 int mode) {
    std::vector<std::string> ids;
    CollectLeafPlaylistIds(root, ids);
    // Compares texts exactly, and the first match decides. With A, B, C the one after B is C (1 +
    // 1 < 3), while C has none after it.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] != uuid) {
            continue;
        }
        switch (mode) {
            case kNext:
                return i + 1 < ids.size() ? std::optional(ids[i + 1]) : std::nullopt;
            case kSame:
                return ids[i];
            case kPrevious:
                return i > 0 ? std::optional(ids[i - 1]) : std::nullopt;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

const PlaylistItem* FindCueItem(const Playlist& playlist, const std::string& id, int mode) {
    if (!IsLeaf(playlist)) {
        return nullptr;
    }
    const auto& items = playlist.items().items();
    for (int i = 0; i < items.size(); ++i) {
        const PlaylistItem& item = items[i];
        // Items of other kinds are passed over as matches but still count in the position, so "2"
        // means the third item of the playlist, not its third cue.
        if (item.ItemType_case() != PlaylistItem::kCue) {
            continue;
        }
        // The three tests run together for each item, so an earlier cue named "2" wins over the
        // cue at position 2.
        if (id != item.cue().name() && id != item.cue().uuid().string() &&
            id != std::to_string(i)) {
            continue;
        }
        switch (mode) {
            case kNext:
                // With three items and a match at 2, (2 + 1) % 3 gives 0. The neighbour may be
                // something other than a cue, so callers must check its type before reading its
                // cue.
                return &items[(i + 1) % items.size()];
            case kSame:
                return &item;
            case kPrevious:
                return &items[i > 0 ? i - 1 : 0];
            default:
                return nullptr;
        }
    }
    return nullptr;
}

bool LocatePlaylistItem(const Playlist& playlist, const std::string& target, int32_t index,
                        bool byCue, kx::data::API_v1_Identifier* playlistOut,
                        kx::data::API_v1_Identifier* itemOut) {
    if (IsFolder(playlist)) {
        const PlaylistLevel& children = playlist.playlists().playlists();
        for (int j = 0; j < children.size(); ++j) {
            // Each child is handed its own position, so the playlist index reported is the one
            // within its direct parent. The outputs are written on a match alone, which leaves
            // them untouched by branches that fail.
            if (LocatePlaylistItem(children[j], target, j, byCue, playlistOut, itemOut)) {
                return true;
            }
        }
        return false;
    }
    if (!IsLeaf(playlist)) {
        return false;
    }
    const auto& items = playlist.items().items();
    for (int i = 0; i < items.size(); ++i) {
        const PlaylistItem& item = items[i];
        if (byCue) {
            if (item.ItemType_case() != PlaylistItem::kCue ||
                item.cue().uuid().string() != target) {
                continue;
            }
            FillIdentifier(itemOut, item.cue().uuid().string(), static_cast<uint32_t>(i),
                           item.cue().name());
        } else {
            if (item.uuid().string() != target) {
                continue;
            }
            FillIdentifier(itemOut, item.uuid().string(), static_cast<uint32_t>(i), item.name());
        }
        // The -1 passed for a root becomes 4294967295 in this cast.
        FillIdentifier(playlistOut, playlist.uuid().string(), static_cast<uint32_t>(index),
                       playlist.name());
        return true;
    }
    return false;
}

bool BuildItemNetworkIdentifier(const Playlist& playlist, const std::string& target,
                                const kx::data::NetworkIdentifier& prefix,
                                kx::data::NetworkIdentifier* out) {
    if (IsLeaf(playlist)) {
        const auto& items = playlist.items().items();
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].uuid().string() == target) {
                // A null `out` turns the search into a plain test for existence.
                if (out != nullptr) {
                    out->CopyFrom(prefix);
                    out->add_identifiers()->set_index(i);
                }
                return true;
            }
        }
        return false;
    }
    if (!IsFolder(playlist)) {
        return false;
    }
    const PlaylistLevel& children = playlist.playlists().playlists();
    for (int i = 0; i < children.size(); ++i) {
        // A fresh copy of the prefix per child keeps the indices of failed branches out of the
        // result. An item at position 1 of the first playlist inside the root's second child gives
        // 1, 0, 1.
        kx::data::NetworkIdentifier extended(prefix);
        extended.add_identifiers()->set_index(i);
        if (BuildItemNetworkIdentifier(children[i], target, extended, out)) {
            return true;
        }
    }
    return false;
}

int SendTriggerCue(const PlaylistItem& item, std::shared_ptr<kx::data::TriggerCue> cue) {
    auto side = GetEngineSide();
    if (!cue || !side->HasTriggerController()) {
        return kNotAccepted;
    }
    const kx::data::Cue& source = item.cue();
    if (source.actions_size() == 0) {
        return kNotAccepted;  // nothing to fire; the host must not be told of a trigger either
    }
    // Taken after the checks above, so a cue turned away there uses up no handle.
    const uint64_t handle = side->AcquireTriggerHandle();
    if (handle == 0) {
        return kNotAccepted;
    }
    // The cue and the context carry the same handle, so the host and the controller speak of the
    // same trigger.
    cue->set_trigger_handle(handle);
    ZelClientContext context{};
    zel::ParseUUID(source.uuid(), &context.cueUUID);
    zel::ParseUUID(source.actions(0).uuid(), &context.actionUUID);
    context.clientData = 0;
    context.triggerHandle = handle;
    uint64_t clientData = 0;
    side->NotifyTrigger(context, handle, source.actions(0), cue->trigger_options().trigger_source(),
                        &clientData);
    // Must follow NotifyTrigger, which is given the variable to fill, and precede TriggerCue,
    // which takes the cue away.
    cue->set_client_data(clientData);
    return side->TriggerCue(std::move(cue)) == 0 ? kAccepted : kNotAccepted;
}

}  // namespace ipc_v1

namespace ipc_v1::audio {

int TriggerItem(const PlaylistItem& item) {
    if (item.ItemType_case() != PlaylistItem::kCue || item.cue().actions_size() == 0) {
        return kNotAccepted;
    }
    auto triggerCue = std::make_shared<kx::data::TriggerCue>();
    triggerCue->mutable_cue()->CopyFrom(item.cue());
    auto& library = zel_data::GetWorkspaceStore().AudioPlaylist();
    library.Read([&](const Playlist& tree) {
        if (auto found = ResolvePlaylistPath(item.cue().uuid().string(), ChildrenOf(tree))) {
            triggerCue->mutable_playlist()->CopyFrom(*found->playlist);
        }
    });
    library.Read([&](const Playlist& tree) {
        kx::data::NetworkIdentifier identifier;
        // When the item is not in the audio library, the network identifier stays unset and the
        // trigger goes on without it.
        if (BuildItemNetworkIdentifier(tree, item.uuid().string(), {}, &identifier)) {
            triggerCue->mutable_trigger_options()->mutable_network_identifier()->CopyFrom(
                identifier);
        }
    });
    auto* location =
        triggerCue->mutable_trigger_options()->mutable_trigger_source()->mutable_audio_playlist_location();
    location->mutable_identifier()->CopyFrom(triggerCue->playlist().uuid());
    location->mutable_item_identifier()->CopyFrom(item.cue().uuid());
    // Both Read calls have returned, so the library's lock is not held while the host is notified.
    return SendTriggerCue(item, std::move(triggerCue));
}

bool TriggerFirstItem(const std::string& id) {
    // Returns the item by value: a pointer into the tree would be good only until Read returns,
    // and TriggerItem reads the library itself.
    const std::optional<PlaylistItem> first = zel_data::GetWorkspaceStore().AudioPlaylist().Read(
        [&](const Playlist& tree) -> std::optional<PlaylistItem> {
            auto found = ResolvePlaylistPath(id, ChildrenOf(tree));
            // A folder counts as having no items here, because reading an unset oneof member gives
            // its empty default.
            if (found && found->playlist->items().items_size() > 0) {
                return found->playlist->items().items(0);
            }
            return std::nullopt;
        });
    // There is no search for a later cue: a playlist that starts with a header triggers nothing.
    if (!first || first->ItemType_case() != PlaylistItem::kCue ||
        first->cue().actions_size() == 0) {
        return false;
    }
    return TriggerItem(*first) == kAccepted;
}

}  // namespace ipc_v1::audio
