/*
 * Finds playlist items in a library's tree, by id or through the active cue, hands them to the
 * library's trigger, and fills reply pages from a leaf playlist. FindActiveItem and Resolve search
 * the tree inside its Read callback and return copies, so the triggers that use their results run
 * after the callback has ended. TriggerInActive turns the outcome into an error on the reply,
 * while RelativeTrigger folds most outcomes into Accepted.
 */
#include "core/networkapi/LibraryRequests.h"

#include <cmath>
#include <limits>
#include <shared_mutex>

#include "action.pb.h"
#include "core/networkapi/EngineSide.h"
#include "core/networkapi/NetworkApi.h"
#include "zelApiV1.pb.h"
#include "core/networkapi/PlaylistLookups.h"
#include "base/runtime/DataWrapper.h"
#include "cue.pb.h"
#include "zelApiV1MediaPlaylistItem.pb.h"
#include "zelCore.pb.h"

namespace ipc_v1::library {
namespace {

// The empty list is static so that a reference can be returned when the root holds no playlists.
// Otherwise the result points into `root` and is valid only as long as it is, here for the length
// of a Read callback.
const PlaylistLevel& Children(const kx::data::Playlist& root) {
    static const PlaylistLevel empty;
    return root.ChildrenType_case() == kx::data::Playlist::kPlaylists
               ? root.playlists().playlists()
               : empty;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

// The subtraction comes before the truncation: in 2.5 and out 10.2 give 7.7, answered as 7. A
// length under one second truncates to 0.
uint32_t TransportDuration(const kx::data::Media_TransportProperties& transport) {
    const double d = std::trunc(transport.out_point() - transport.in_point());
    if (!std::isfinite(d) || d <= 0) {
        return 0;
    }
    // Converting a double outside the target's range is undefined in C++, so the upper bound is
    // tested before the cast.
    return d >= static_cast<double>(std::numeric_limits<uint32_t>::max())
               ? std::numeric_limits<uint32_t>::max()
               : static_cast<uint32_t>(d);
}

std::string CopyUuidString(const zel_data::DataWrapper<kx::data::UUID>& value) {
    return value.Read([](const kx::data::UUID& uuid) { return uuid.string(); });
}

// The cue id is copied in one read and searched for in a second, so the reads are not nested. If
// the active cue changes in between, the search still uses the earlier id.
std::optional<ActiveItem> FindActiveItem(const Library& library) {
    const std::string cue = CopyUuidString(library.activeCue);
    if (cue.empty()) {
        return std::nullopt;
    }
    ActiveItem found;
    const bool located = library.tree.Read([&](const kx::data::Playlist& tree) {
        return LocatePlaylistItem(tree, cue, -1, true, &found.playlist, &found.item);
    });
    if (!located) {
        return std::nullopt;
    }
    return found;
}

// The match refers to a playlist inside the tree, so the whole playlist is copied before the
// callback returns.
std::optional<Resolved> Resolve(const Library& library, const std::string& id) {
    return library.tree.Read([&](const kx::data::Playlist& tree) -> std::optional<Resolved> {
        auto match = ResolvePlaylistPath(id, Children(tree));
        if (!match) {
            return std::nullopt;
        }
        return Resolved{*match->playlist, match->index};
    });
}

Outcome TriggerItemIn(const kx::data::Playlist& leaf, const std::string& itemId, int mode,
                      const CueTrigger& trigger) {
    const kx::data::PlaylistItem* item = FindCueItem(leaf, itemId, mode);
    if (item == nullptr) {
        return Outcome::NotFound;
    }
    return trigger(*item) == kAccepted ? Outcome::Accepted : Outcome::NotAccepted;
}

// Only position 0 is tried: when it is not a cue with an action, later items are not searched. A
// playlist without an item list reads as having no items and also gives false.
bool TriggerFirst(const Library& library, const std::string& id) {
    auto found = Resolve(library, id);
    if (!found || found->playlist.items().items_size() == 0) {
        return false;
    }
    const kx::data::PlaylistItem& first = found->playlist.items().items(0);
    if (first.ItemType_case() != kx::data::PlaylistItem::kCue || first.cue().actions_size() == 0) {
        return false;
    }
    return library.trigger(first) == kAccepted;
}

Outcome RelativeTrigger(const Library& library, const kx::data::Playlist& leaf, int mode) {
    auto active = FindActiveItem(library);
    if (active && active->playlist.uuid() == leaf.uuid().string()) {
        const Outcome outcome = TriggerItemIn(leaf, active->item.uuid(), mode, library.trigger);
        // NotFound becomes Accepted here, so a step for which FindCueItem selects nothing is not
        // an error to the caller.
        return outcome == Outcome::NotAccepted ? Outcome::NotAccepted : Outcome::Accepted;
    }
    TriggerFirst(library, leaf.uuid().string());  // its outcome is not reported
    return Outcome::Accepted;
}

std::optional<std::pair<std::string, std::string>> SplitItemPath(const std::string& id) {
    // Separators inside a leading drive name or network root do not split.
    std::size_t rootEnd = 0;
    // std::isalpha is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast.
    if (id.size() >= 2 && std::isalpha(static_cast<unsigned char>(id[0])) && id[1] == ':') {
        rootEnd = 2;
    } else if (id.size() >= 3 && IsSeparator(id[0]) && IsSeparator(id[1]) && !IsSeparator(id[2])) {
        rootEnd = 2;
        while (rootEnd < id.size() && !IsSeparator(id[rootEnd])) {
            ++rootEnd;
        }
    }
    std::size_t last = std::string::npos;
    // The test runs before the decrement, so `rootEnd` itself is still examined. "C:/Music/Song"
    // splits into "C:/Music" and "Song", "//server/share" into "//server" and "share", and
    // "//server" alone does not split.
    for (std::size_t i = id.size(); i-- > rootEnd;) {
        if (IsSeparator(id[i])) {
            last = i;
            break;
        }
    }
    if (last == std::string::npos) {
        return std::nullopt;
    }
    return std::make_pair(id.substr(0, last), id.substr(last + 1));
}

void FillPage(const kx::data::Playlist& leaf, uint32_t start, const KindOf& kindOf,
              const std::function<kx::data::API_v1_MediaPlaylistItem*()>& add) {
    if (leaf.ChildrenType_case() != kx::data::Playlist::kItems) {
        return;
    }
    const auto& items = leaf.items().items();
    // The sum is made in 64 bits because a start near the uint32_t maximum would wrap round. The
    // limit counts positions, not entries: start 200 covers 200 to 299, and skipped items leave
    // the page shorter.
    const uint64_t end = static_cast<uint64_t>(start) + 100;
    for (uint64_t p = start; p < end && p < static_cast<uint64_t>(items.size()); ++p) {
        const kx::data::PlaylistItem& item = items[static_cast<int>(p)];
        if (item.ItemType_case() != kx::data::PlaylistItem::kCue || item.cue().actions_size() == 0) {
            continue;
        }
        kx::data::API_v1_MediaPlaylistItem* entry = add();
        // The index is the item's position in the playlist, so skipped items leave gaps in the
        // numbering.
        FillIdentifier(entry->mutable_id(), item.cue().uuid().string(), static_cast<uint32_t>(p),
                       item.cue().name());
        const kx::data::Action& action = item.cue().actions(0);
        entry->set_artist(action.media().element().metadata().artist());
        kindOf(item, entry);
    }
}

void TriggerInActive(const Library& library, const std::string* itemId, int mode,
                     kx::data::NetworkAPI_v1_Action& reply) {
    auto active = FindActiveItem(library);
    std::optional<Resolved> playlist;
    if (active) {
        playlist = Resolve(library, active->playlist.uuid());
    }
    // A playlist is present only if `active` was, which is what makes reading `active->item` below
    // valid.
    if (!playlist) {
        SetError(reply, ErrorKind::NotFound);
        return;
    }
    const Outcome outcome = TriggerItemIn(
        playlist->playlist, itemId != nullptr ? *itemId : active->item.uuid(), mode, library.trigger);
    if (outcome == Outcome::NotFound) {
        SetError(reply, ErrorKind::NotFound);
    } else if (outcome == Outcome::NotAccepted) {
        SetError(reply, ErrorKind::InternalError);
    }
}

void AskHostToFocus(const kx::data::SendDataResponse& request) {
    GetEngineSide()->SendResponseToHost(request);
}

}  // namespace ipc_v1::library
