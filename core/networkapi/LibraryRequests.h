#pragma once

// What the audio and media areas share: one library is a playlist tree with a focus and an
// active cue in the render state store. Internal to the network API.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "playlist.pb.h"
#include "zelApiV1Identifier.pb.h"

namespace zel_data {
template <typename T>
class DataWrapper;
}

namespace kx::data {
class Media_TransportProperties;
class NetworkAPI_v1_Action;
class API_v1_MediaPlaylistItem;
class SendDataResponse;
}  // namespace kx::data

namespace ipc_v1::library {

using CueTrigger = std::function<int(const kx::data::PlaylistItem&)>;

struct Library {
    zel_data::DataWrapper<kx::data::Playlist>& tree;
    zel_data::DataWrapper<kx::data::UUID>& focus;
    zel_data::DataWrapper<kx::data::UUID>& activeCue;
    CueTrigger trigger;
};

struct ActiveItem {
    kx::data::API_v1_Identifier playlist;
    kx::data::API_v1_Identifier item;
};

struct Resolved {
    kx::data::Playlist playlist;
    uint32_t index = 0;
};

enum class Outcome { NotFound, NotAccepted, Accepted };

// Whole seconds between the in and out points, 0 for none and clamped to the field's range.
uint32_t TransportDuration(const kx::data::Media_TransportProperties& transport);

std::string CopyUuidString(const zel_data::DataWrapper<kx::data::UUID>& value);
// The leaf playlist holding the active cue, with the cue's item.
std::optional<ActiveItem> FindActiveItem(const Library& library);
// A copy of the leaf playlist `id` resolves to among the tree's children.
std::optional<Resolved> Resolve(const Library& library, const std::string& id);
// In a leaf playlist, the item FindCueItem selects, handed to the cue trigger.
Outcome TriggerItemIn(const kx::data::Playlist& leaf, const std::string& itemId, int mode,
                      const CueTrigger& trigger);
// The first item of the playlist `id` resolves to, when it is a cue item with an action.
bool TriggerFirst(const Library& library, const std::string& id);
// Next or previous of the active item when it lies in `leaf`, else the first item of `leaf`;
// NotAccepted only when a found neighbour was refused.
Outcome RelativeTrigger(const Library& library, const kx::data::Playlist& leaf, int mode);
// "playlist/item": the item id after the last separator and the playlist id before it.
std::optional<std::pair<std::string, std::string>> SplitItemPath(const std::string& id);
// Up to 100 positions from `start`; `kindOf` names each cue's kind from its first action.
using KindOf = std::function<void(const kx::data::PlaylistItem&, kx::data::API_v1_MediaPlaylistItem*)>;
void FillPage(const kx::data::Playlist& leaf, uint32_t start, const KindOf& kindOf,
              const std::function<kx::data::API_v1_MediaPlaylistItem*()>& add);
// An item of the active playlist, relative to the active item (itemId null) or by id; NOT_FOUND
// or INTERNAL_ERROR into `reply` when nothing was triggered.
void TriggerInActive(const Library& library, const std::string* itemId, int mode,
                     kx::data::NetworkAPI_v1_Action& reply);
// Asks the host to move a focus; never called with a store lock held.
void AskHostToFocus(const kx::data::SendDataResponse& request);

}  // namespace ipc_v1::library

namespace kx::data {
class NetworkAPI_v1_Action;
}

// The relative steps the trigger area takes through the two libraries: the item after (2) or
// before (0) the active item; the reply gets NOT_FOUND or INTERNAL_ERROR when nothing was
// triggered and is left as it was otherwise.
namespace ipc_v1::audio {
void TriggerActiveNeighbour(int mode, kx::data::NetworkAPI_v1_Action& reply);
}
namespace ipc_v1::media {
void TriggerActiveNeighbour(int mode, kx::data::NetworkAPI_v1_Action& reply);
// The first item of the media playlist `id` resolves to; true when the trigger side took it.
bool TriggerFirstMediaItem(const std::string& id);
// The media cue trigger: kAccepted or kNotAccepted.
int TriggerMediaItem(const kx::data::PlaylistItem& item);
}  // namespace ipc_v1::media
