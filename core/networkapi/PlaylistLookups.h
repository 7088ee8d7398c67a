#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/triggering/PlaylistIdentifier.h"

namespace kx::data {
class API_v1_Identifier;
class API_v1_Playlist;
class NetworkIdentifier;
class Playlist;
class PlaylistItem;
class TriggerCue;
class UUID;
}  // namespace kx::data

// How the playlist-holding areas (audio, media, library playlists, presentations, triggers) name
// playlists and items and describe them to clients. Lookups take no lock: callers run them under
// the shared lock of the tree value (or on a copy) and must copy what a result points at before
// they let go. A *folder* holds child playlists, a *leaf* playlist holds items.
namespace ipc_v1 {

using zel::PlaylistLevel;
using zel::PlaylistMatch;

// Sets `uuid`, `name` and `index`; a null identifier is left alone.
void FillIdentifier(kx::data::API_v1_Identifier* identifier, const std::string& uuid,
                    uint32_t index, const std::string& name);

using zel::SplitPlaylistId;

// The playlist id rule (zel::FindPlaylistByIdentifier) over the children of a tree.
inline std::optional<PlaylistMatch> ResolvePlaylistPath(const std::string& id,
                                                        const PlaylistLevel& level) {
    return zel::FindPlaylistByIdentifier(id, level);
}

// The root itself for its name, its UUID text or "0"; otherwise ResolvePlaylistPath over its
// children.
std::optional<PlaylistMatch> ResolvePlaylistOrRoot(const std::string& id,
                                                   const kx::data::Playlist& root);

// One entry per child of a folder root (none for any other root), leaves as `playlist`, the rest
// as `group` with their children converted alike. `add` makes each top-level entry.
void GetPlaylist(const kx::data::Playlist& root,
                 const std::function<kx::data::API_v1_Playlist*()>& add);

// The identifier of the root (UUIDs equal by value, index 0) or of the playlist the deep UUID
// search finds among its children. False and `out` untouched when none.
bool FindPlaylistIdentifier(const kx::data::Playlist& root, const kx::data::UUID& uuid,
                            kx::data::API_v1_Identifier* out);

// The UUID texts of the leaf playlists, depth first (the root when it is a leaf).
void CollectLeafPlaylistIds(const kx::data::Playlist& root, std::vector<std::string>& out);

enum NeighbourMode : int { kPrevious = 0, kSame = 1, kNext = 2 };

// In the list of leaf playlists: the one before (0), the same (1) or after (2) the playlist with
// that UUID text; no wrap-around.
std::optional<std::string> FindNeighbourPlaylist(const kx::data::Playlist& root,
                                                 const std::string& uuid, int mode);

// In a leaf playlist, the cue item whose cue name, cue UUID text or decimal position is `id`,
// then by mode: the item before it (the first stays the first), itself, or after it (wrapping to
// the first). Points into `playlist`.
const kx::data::PlaylistItem* FindCueItem(const kx::data::Playlist& playlist, const std::string& id,
                                          int mode);

// Depth-first search of the item whose UUID text (its cue's, when `byCue`) is `target`; fills the
// identifiers of its leaf playlist (with the index passed down; -1 for the root) and of the item.
bool LocatePlaylistItem(const kx::data::Playlist& playlist, const std::string& target,
                        int32_t index, bool byCue, kx::data::API_v1_Identifier* playlistOut,
                        kx::data::API_v1_Identifier* itemOut);

// The indices leading from `playlist` to the item with UUID text `target`, after `prefix`.
bool BuildItemNetworkIdentifier(const kx::data::Playlist& playlist, const std::string& target,
                                const kx::data::NetworkIdentifier& prefix,
                                kx::data::NetworkIdentifier* out);

// Trigger results.
enum TriggerResult : int { kNotAccepted = 1, kAccepted = 2 };

// Hands a filled TriggerCue for `item`'s cue to the trigger controller, after telling the host;
// kNotAccepted without a trigger controller, for an item without a cue action, or when the
// controller refused it.
int SendTriggerCue(const kx::data::PlaylistItem& item, std::shared_ptr<kx::data::TriggerCue> cue);

}  // namespace ipc_v1

namespace ipc_v1::audio {

// Triggers a cue item of the audio library. Takes the audio library's lock itself: call it with
// no lock held.
int TriggerItem(const kx::data::PlaylistItem& item);

// Triggers the first item of the audio playlist `id` when it is a cue item with an action.
bool TriggerFirstItem(const std::string& id);

}  // namespace ipc_v1::audio
