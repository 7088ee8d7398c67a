/*
 * Answers the playlist requests of the network API from the library tree and the render state, as
 * long as the feature flag is on. HandleRequest is the way in. For the playlist list, the active
 * playlist and the focus, it fills the reply with a function that a monitor calls again for later
 * updates, so first answer and stream are built alike. Focus changes are acknowledged and passed
 * to the host as requests. Single playlists are watched by one monitor that compares stored copies
 * with the tree. Values are copied out under one store lock before the next is taken, and the host
 * is asked to move the focus after those locks are released.
 */
#include "core/networkapi/PlaylistRequests.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "core/networkapi/EngineSide.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/PlaylistLookups.h"
#include "core/networkapi/UpdateStreams.h"
#include "base/runtime/MessagesEqual.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "cue.pb.h"
#include "graphicsData.pb.h"
#include "playlist.pb.h"
#include "presentation.pb.h"
#include "zelApi.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Playlist.pb.h"
#include "zelCore.pb.h"
#include "zelCoreFeatureFlags.pb.h"

namespace ipc_v1::playlist {

namespace {

using kx::data::API_v1_PlaylistItem;
using kx::data::Playlist;
using SlideState = std::optional<kx::data::TriggerTransferRenderState_SlideState>;

// The source monitors hand this to their base class, and IdUpdatesMonitor uses it as its quiet
// time.
constexpr std::chrono::milliseconds kInterval{100};

// Monitors subscribe only once they are owned by a shared pointer: a change arriving during
// construction would arm a timer that cannot reach its monitor and would block later sends.
template <typename Monitor>
std::shared_ptr<Monitor> Started(std::shared_ptr<Monitor> monitor) {
    monitor->Subscribe();
    return monitor;
}

zel_data::DataWrapper<Playlist>& LibraryTree() {
    return zel_data::GetWorkspaceStore().LibraryPlaylist();
}

// A root that is not a folder gives an empty list, since protobuf returns the default instance for
// an unset member; lookups then simply find nothing.
const PlaylistLevel& ChildrenOf(const Playlist& root) {
    return root.playlists().playlists();
}

kx::data::UUID CopyUuid(const zel_data::DataWrapper<kx::data::UUID>& property) {
    return property.Snapshot();
}

// Read again for each request, so a changed flag takes effect with the next one. The functions
// that fill monitor updates do not ask it.
bool FeatureEnabled() {
    return zel_data::GetWorkspaceStore().FeatureFlags().Read(
        [](const kx::data::ResolvedFeatureFlags& flags) {
            return flags.core_networkapi_playlist();
        });
}

// What the active-playlist answer needs of a slide state, taken under its lock.
struct ActiveSource {
    kx::data::UUID playlist;
    std::optional<std::string> itemUuid;  // none when the index lies outside the playlist
    // Kept as the trigger side gave it, even when out of range. It reaches a client only together
    // with `itemUuid`, so it is then known to lie inside the playlist copy.
    int32_t itemIndex = 0;
};

ActiveSource SourceOf(const kx::data::TriggerTransferRenderState_SlideState& state) {
    ActiveSource source;
    source.playlist = state.playlist().uuid();
    source.itemIndex = state.current_playlist_index();
    const auto& items = state.playlist().items().items();
    // The index comes from the trigger side; one outside this copy of the playlist names no item.
    if (source.itemIndex >= 0 && source.itemIndex < items.size()) {
        source.itemUuid = items[source.itemIndex].uuid().string();
    }
    return source;
}

std::optional<ActiveSource> CopyActiveSource(const zel_data::DataWrapper<SlideState>& property) {
    return property.Read([](const SlideState& stored) -> std::optional<ActiveSource> {
        // An empty slide state means there is no source, and the answer's part for it stays empty.
        if (!stored) {
            return std::nullopt;
        }
        return SourceOf(*stored);
    });
}

// Fills `out` step by step and stops at the first thing missing, so it may end up empty, with a
// playlist alone, or with both. Call it under the tree's lock, as it walks `root` without taking
// one.
void FillPlaylistAndItem(const std::optional<ActiveSource>& source, const Playlist& root,
                         kx::data::API_v1_PlaylistAndItem* out) {
    if (!source) {
        return;
    }
    kx::data::API_v1_Identifier playlistId;
    // A playlist that is no longer in the library is not reported, and neither is its item.
    if (!FindPlaylistIdentifier(root, source->playlist, &playlistId)) {
        return;
    }
    *out->mutable_playlist() = playlistId;
    if (!source->itemUuid) {
        return;
    }
    const std::string& itemUuid = *source->itemUuid;
    // The library's position and name win over those of the slide state, whose playlist copy may
    // be older. If an item was at 2 when triggered and another has since been put before it, the
    // client is told 3.
    if (const auto found = ResolvePlaylistOrRoot(playlistId.uuid(), root)) {
        const auto& items = found->playlist->items().items();
        for (int k = 0; k < items.size(); ++k) {
            if (items[k].uuid().string() == itemUuid) {
                FillIdentifier(out->mutable_item(), itemUuid, static_cast<uint32_t>(k),
                               items[k].name());
                return;
            }
        }
    }
    // The item is gone from the library playlist but still active, so it is reported with the
    // index from the slide state and no name.
    FillIdentifier(out->mutable_item(), itemUuid, static_cast<uint32_t>(source->itemIndex), "");
}

uint32_t WholeSeconds(double seconds) {
    // Written as a negation so that NaN, for which each comparison is false, gives 0 along with
    // zero and negative lengths.
    if (!(seconds > 0)) {
        return 0;
    }
    // Converting a double beyond the target's range is undefined in C++, so large values stop at
    // 4294967295. Below that the fraction is dropped: 62.9 becomes 62.
    if (seconds >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(seconds);
}

void FillMediaItem(const kx::data::Action_MediaType& media, API_v1_PlaylistItem* out) {
    const auto& element = media.element();
    // The media type decides, not the element, so a video type may come without video data; the
    // checks on the element below cover that.
    switch (media.MediaType_case()) {
        case kx::data::Action_MediaType::kImage:
            out->set_type(API_v1_PlaylistItem::media);
            break;
        case kx::data::Action_MediaType::kVideo: {
            out->set_type(API_v1_PlaylistItem::media);
            const auto& transport = element.video().transport();
            // An in point of 10 and an out point of 72.5 give 62 seconds. Without a video element
            // the duration is still set, to 0, so clients find the field on each video.
            out->mutable_duration()->set_value(
                element.has_video() ? WholeSeconds(transport.out_point() - transport.in_point()) : 0);
            break;
        }
        case kx::data::Action_MediaType::kAudio: {
            out->set_type(API_v1_PlaylistItem::audio);
            const auto& transport = element.audio().transport();
            out->mutable_duration()->set_value(
                element.has_audio() ? WholeSeconds(transport.out_point() - transport.in_point()) : 0);
            break;
        }
        case kx::data::Action_MediaType::kLiveVideo:
            out->set_type(API_v1_PlaylistItem::livevideo);
            break;
        // Other media kinds leave the type at its default and set no duration.
        default:
            break;
    }
}

void SendFocus(kx::data::SendDataResponse& response) {
    GetEngineSide()->SendResponseToHost(response);
}

// No wrap-around: the last playlist has no next, the first no previous.
void MoveFocus(int mode) {
    // Copied first, so the lock of the focus value is released before the tree's is taken.
    const std::string focus =
        CopyUuid(zel_data::GetRenderStateStore().LibraryPlaylistFocus()).string();
    const std::optional<std::string> target = LibraryTree().Read(
        [&](const Playlist& root) { return FindNeighbourPlaylist(root, focus, mode); });
    // Nothing is sent at either end of the list, or when the focus is on a group or on a playlist
    // that has left the tree, since neither appears among the leaves.
    if (target) {
        RequestPlaylistFocus(*target);
    }
}

// Unlike going back, going forward has a starting point when nothing is focused: the first leaf
// playlist of the library.
void NextFocus() {
    const std::string focus =
        CopyUuid(zel_data::GetRenderStateStore().LibraryPlaylistFocus()).string();
    // Tests for an empty focus alone. A focus whose playlist was removed takes the MoveFocus way,
    // which finds no neighbour and leaves the focus where it is.
    if (!focus.empty()) {
        MoveFocus(kNext);
        return;
    }
    std::vector<std::string> leaves;
    LibraryTree().Read([&](const Playlist& root) { CollectLeafPlaylistIds(root, leaves); });
    if (!leaves.empty()) {
        RequestPlaylistFocus(leaves.front());
    }
}

// Works for either slide state the caller passes. The UUID is copied out under the state's lock
// and the host is asked afterwards; without a stored state nothing is sent.
void ActiveFocus(zel_data::DataWrapper<SlideState>& property) {
    const std::optional<std::string> presentation =
        property.Read([](const SlideState& stored) -> std::optional<std::string> {
            if (!stored) {
                return std::nullopt;
            }
            return stored->presentation().uuid().string();
        });
    if (presentation) {
        RequestItemFocus(*presentation);
    }
}

// Copy of the leaf playlist an id names, with its index.
std::optional<std::pair<Playlist, uint32_t>> ResolveCopy(const std::string& id) {
    return LibraryTree().Read(
        [&](const Playlist& root) -> std::optional<std::pair<Playlist, uint32_t>> {
            // Searches below the root, so the root itself is not a possible result.
            const auto found = ResolvePlaylistPath(id, ChildrenOf(root));
            if (!found) {
                return std::nullopt;
            }
            // Copies the playlist, because the match points into the tree and is good only while
            // Read holds the lock.
            return std::make_pair(*found->playlist, found->index);
        });
}

// The answer for the leaf playlist an id names, built from the tree under its lock (a copy of a
// large playlist cost more than the answer); false when the id names none.
bool FillGetPlaylist(const std::string& id, kx::data::API_v1_Playlist_Response& response) {
    return LibraryTree().Read([&](const auto& tree) {
        const auto found = ResolvePlaylistPath(id, ChildrenOf(tree));
        if (!found) {
            return false;
        }
        const Playlist& playlist = *found->playlist;
        // Created after the match is certain, so a failed lookup leaves the response as it was for
        // the caller to turn into an error.
        auto* answer = response.mutable_get_playlist();
        FillIdentifier(answer->mutable_id(), playlist.uuid().string(), found->index,
                       playlist.name());
        const auto& items = playlist.items().items();
        // The number of items is known, so the list is sized once instead of growing while the
        // lock is held.
        answer->mutable_items()->Reserve(items.size());
        for (int i = 0; i < items.size(); ++i) {
            FillPlaylistItem(items[i], static_cast<uint32_t>(i), answer->add_items());
        }
        return true;
    });
}

// Rebuilds the whole list after a change anywhere in the library tree, using the same function
// that made the first reply.
class PlaylistsMonitor final : public memory_monitor::SourceMonitor {
public:
    explicit PlaylistsMonitor(const kx::data::NetworkAPI_v1_Action& sent)
        : SourceMonitor(sent, kCoalesce, kInterval) {}
    void Subscribe() {
        subscription_ = LibraryTree().Subscribe([this](const Playlist&) { OnSourceChanged(); });
    }
    // The callback holds a bare `this`, so the subscription has to end before the monitor does.
    // The same goes for the other monitors here.
    ~PlaylistsMonitor() override { subscription_.Remove(); }
    void FillResponse(kx::data::NetworkAPI_v1_Action& reply) override { Playlists_Helper(reply); }

private:
    zel_data::EventId subscription_;
};

// Besides the two slide states it follows the library tree, because the names and indices in the
// answer come from there: renaming the active playlist changes the answer without any new trigger.
class ActivePlaylistMonitor final : public memory_monitor::SourceMonitor {
public:
    explicit ActivePlaylistMonitor(const kx::data::NetworkAPI_v1_Action& sent)
        : SourceMonitor(sent, kCoalesce, kInterval) {}
    void Subscribe() {
        auto& render = zel_data::GetRenderStateStore();
        presentation_ = render.PresentationSlideState().Subscribe(
            [this](const SlideState&) { OnSourceChanged(); });
        announcement_ = render.AnnouncementSlideState().Subscribe(
            [this](const SlideState&) { OnSourceChanged(); });
        tree_ = LibraryTree().Subscribe([this](const Playlist&) { OnSourceChanged(); });
    }
    ~ActivePlaylistMonitor() override {
        presentation_.Remove();
        announcement_.Remove();
        tree_.Remove();
    }
    void FillResponse(kx::data::NetworkAPI_v1_Action& reply) override {
        FillActivePlaylistResponse(reply);
    }

private:
    zel_data::EventId presentation_;
    zel_data::EventId announcement_;
    zel_data::EventId tree_;
};

// Listens to both focus values and to the tree, since moving or renaming the focused playlist
// changes its index or name while the focus UUID stays the same.
class FocusedMonitor final : public memory_monitor::SourceMonitor {
public:
    explicit FocusedMonitor(const kx::data::NetworkAPI_v1_Action& sent)
        : SourceMonitor(sent, kCoalesce, kInterval) {}
    void Subscribe() {
        auto& render = zel_data::GetRenderStateStore();
        tree_ = LibraryTree().Subscribe([this](const Playlist&) { OnSourceChanged(); });
        item_ = render.LibraryPlaylistItemFocus().Subscribe(
            [this](const kx::data::UUID&) { OnSourceChanged(); });
        playlist_ = render.LibraryPlaylistFocus().Subscribe(
            [this](const kx::data::UUID&) { OnSourceChanged(); });
    }
    ~FocusedMonitor() override {
        tree_.Remove();
        item_.Remove();
        playlist_.Remove();
    }
    void FillResponse(kx::data::NetworkAPI_v1_Action& reply) override {
        FillFocusedPlaylistResponse(reply);
    }

private:
    zel_data::EventId tree_;
    zel_data::EventId item_;
    zel_data::EventId playlist_;
};

// Used for the first reply and for the later updates, which must carry the same text. Callers pass
// the stored UUID, so a client that asked by name or index also gets a path with the UUID in it.
std::string UpdatesPath(const std::string& uuid) {
    return "/v1/playlist/" + uuid + "/updates";
}

// Watches single playlists of the library. Each change of the tree starts a 100 ms wait again;
// when a burst of changes has been quiet that long, one check sends one bare update per watched
// playlist whose content changed.
class IdUpdatesMonitor final : public memory_monitor::DelayedSend {
public:
    void Subscribe() {
        subscription_ = LibraryTree().Subscribe([this](const Playlist&) { SetTimer(kInterval); });
    }
    ~IdUpdatesMonitor() override {
        // Unsubscribe first, then cancel. The other way round, a change arriving in between could
        // start a timer after the cancel.
        subscription_.Remove();
        CancelTimer();
    }

    // Stores a full copy of the playlist as the state that Send compares against. Call it without
    // the tree's lock: Send takes `mutex_` first and the tree's lock second, and the opposite
    // order could deadlock.
    void Watch(const Playlist& playlist, uint32_t index) {
        std::lock_guard lock(mutex_);
        for (const auto& entry : watched_) {
            if (zel::UUIDStringsEqual(entry.first.uuid(), playlist.uuid())) {
                // A repeated request keeps the older copy. Replacing it would hide a change that
                // Send has yet to report, and a second entry would send each update twice.
                return;
            }
        }
        watched_.emplace_back(playlist, index);
    }

    // Works in two passes: it collects the changed playlists under the tree's lock, then sends
    // after that lock is released. `mutex_` stays held throughout.
    void Send() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> changed;
        LibraryTree().Read([&](const Playlist& root) {
            for (auto& entry : watched_) {
                const auto found = ResolvePlaylistPath(entry.first.uuid().string(), ChildrenOf(root));
                // A removed playlist causes no update, but its entry stays, so it is compared with
                // the old copy if it comes back.
                if (!found) {
                    continue;
                }
                // The position counts as content: a playlist moved from index 1 to 2 is reported
                // even when its items are the same.
                if (found->index == entry.second &&
                    zel_data::MessagesEqual(*found->playlist, entry.first)) {
                    continue;
                }
                // The new state becomes the one to compare with, so the same change is not
                // reported again by the next check.
                entry.first = *found->playlist;
                entry.second = found->index;
                changed.push_back(entry.first.uuid().string());
            }
        });
        for (const std::string& uuid : changed) {
            kx::data::ZelApiOut update;
            auto* action = update.mutable_network_api_v1()->mutable_action();
            // Sent empty on purpose of its kind: it says that the playlist changed, and a client
            // has to request the playlist to see how.
            action->mutable_playlist_response()->mutable_id_updates();
            SetUpdateIdentifier(*action, UpdatesPath(uuid).c_str());
            memory_monitor::SendResponse(update);
        }
    }

private:
    std::mutex mutex_;
    // The watched playlists with their index, each as it was when Watch added it or when Send last
    // found it changed.
    std::vector<std::pair<Playlist, uint32_t>> watched_;
    zel_data::EventId subscription_;
};

}  // namespace

// The item does not know its position, so the caller passes it. `out` is expected to be a fresh
// entry, as fields that do not apply to the item's kind are not cleared.
void FillPlaylistItem(const kx::data::PlaylistItem& item, uint32_t index, API_v1_PlaylistItem* out) {
    FillIdentifier(out->mutable_id(), item.uuid().string(), index, item.name());
    out->set_is_hidden(item.is_hidden());
    switch (item.ItemType_case()) {
        case kx::data::PlaylistItem::kPlaceholder:
            out->set_type(API_v1_PlaylistItem::placeholder);
            break;
        case kx::data::PlaylistItem::kPresentation:
            out->set_type(API_v1_PlaylistItem::presentation);
            out->mutable_presentation_info()->set_presentation_uuid(item.uuid().string());
            break;
        case kx::data::PlaylistItem::kHeader: {
            out->set_type(API_v1_PlaylistItem::header);
            const auto& color = item.header().color();
            auto* headerColor = out->mutable_header_color();
            headerColor->set_red(color.red());
            headerColor->set_green(color.green());
            headerColor->set_blue(color.blue());
            headerColor->set_alpha(color.alpha());
            break;
        }
        case kx::data::PlaylistItem::kCue: {
            const auto& actions = item.cue().actions();
            // The first action alone decides. A cue with no actions, or whose first action is not
            // media, keeps the default type.
            if (!actions.empty() && actions[0].has_media()) {
                FillMediaItem(actions[0].media(), out);
            }
            break;
        }
        default:
            break;
    }
}

// Asks the host and does not write the stored focus, so a reply built right afterwards may still
// show the old one.
void RequestPlaylistFocus(const std::string& uuid) {
    kx::data::SendDataResponse response;
    response.mutable_library_playlist_focus_uuid()->set_string(uuid);
    SendFocus(response);
}

void RequestItemFocus(const std::string& uuid) {
    kx::data::SendDataResponse response;
    response.mutable_library_playlist_item_focus_uuid()->set_string(uuid);
    SendFocus(response);
}

void Playlists_Helper(kx::data::NetworkAPI_v1_Action& reply) {
    auto* playlists = reply.mutable_playlist_response()->mutable_playlists();
    LibraryTree().Read([playlists](const Playlist& root) {
        // Runs for top-level entries; GetPlaylist adds the nested ones to their parents itself.
        GetPlaylist(root, [playlists] { return playlists->add_playlists(); });
    });
    if (playlists->playlists_size() == 0) {
        // A library whose root holds no playlists is answered by the update path alone.
        reply.clear_playlist_response();
    }
    // Set after the possible clear and on the action itself, so the path is there in both cases.
    // `playlists` must not be used after the clear, which destroys what it points at.
    SetUpdateIdentifier(reply, kPlaylistsPath);
}

void FillActivePlaylistResponse(kx::data::NetworkAPI_v1_Action& reply) {
    SetUpdateIdentifier(reply, kActivePlaylistPath);
    auto* active = reply.mutable_playlist_response()->mutable_get_active_playlist();
    auto& render = zel_data::GetRenderStateStore();
    // Each slide state is copied under its own lock before the tree's lock is taken.
    const auto presentation = CopyActiveSource(render.PresentationSlideState());
    const auto announcement = CopyActiveSource(render.AnnouncementSlideState());
    // Both parts are filled in one Read, so they describe the same state of the library. Each part
    // is created even when nothing is active, and is then empty.
    LibraryTree().Read([&](const Playlist& root) {
        FillPlaylistAndItem(presentation, root, active->mutable_presentation());
        FillPlaylistAndItem(announcement, root, active->mutable_announcements());
    });
}

void FillFocusedPlaylistResponse(kx::data::NetworkAPI_v1_Action& reply) {
    SetUpdateIdentifier(reply, kFocusedPlaylistPath);
    auto* focused = reply.mutable_playlist_response()->mutable_focused();
    auto& render = zel_data::GetRenderStateStore();
    const kx::data::UUID playlistFocus = CopyUuid(render.LibraryPlaylistFocus());
    const kx::data::UUID itemFocus = CopyUuid(render.LibraryPlaylistItemFocus());
    // Results are gathered in locals and copied into the reply only when found, so a missing
    // playlist or item leaves its field unset instead of present and empty.
    kx::data::API_v1_Identifier playlistId;
    kx::data::API_v1_Identifier itemPlaylist;
    kx::data::API_v1_Identifier itemId;
    bool playlistFound = false;
    bool itemFound = false;
    LibraryTree().Read([&](const Playlist& root) {
        // No focus is no focus: an empty text would match the first item stored without a UUID.
        playlistFound = !playlistFocus.string().empty() &&
                        FindPlaylistIdentifier(root, playlistFocus, &playlistId);
        // Compares the item's own UUID, not its cue's. The -1 stands for the root, which has no
        // position in a parent.
        itemFound = !itemFocus.string().empty() &&
                    LocatePlaylistItem(root, itemFocus.string(), -1, false, &itemPlaylist, &itemId);
    });
    if (playlistFound) {
        *focused->mutable_playlist()->mutable_playlist() = playlistId;
    }
    if (itemFound) {
        *focused->mutable_playlist()->mutable_item() = itemId;
    }
}

bool HandleRequest(kx::data::API_v1_Playlist_Request& request,
                   kx::data::NetworkAPI_v1_Action& reply) {
    using Request = kx::data::API_v1_Playlist_Request;
    // Checked before `reply` is touched, so with the flag off the request goes to the host with
    // the reply as it came.
    if (!FeatureEnabled()) {
        return false;
    }
    // Chosen up front for the cases below. SetError replaces it, so a case that reports an error
    // must not use `response` afterwards.
    auto* response = reply.mutable_playlist_response();
    switch (request.Request_case()) {
        case Request::kPlaylists:
            // The reply has to be filled before the monitor is made, because the monitor's
            // constructor receives it as what was sent. The active and focused cases keep the same
            // order.
            Playlists_Helper(reply);
            MonitorRegistry::FindOrCreate<PlaylistsMonitor>(
                [&] { return Started(std::make_shared<PlaylistsMonitor>(reply)); });
            return true;
        case Request::kGetPlaylist:
            if (!FillGetPlaylist(request.get_playlist().id(), *response)) {
                SetError(reply, ErrorKind::NotFound);
            }
            return true;
        case Request::kGetActivePlaylist:
            FillActivePlaylistResponse(reply);
            MonitorRegistry::FindOrCreate<ActivePlaylistMonitor>(
                [&] { return Started(std::make_shared<ActivePlaylistMonitor>(reply)); });
            return true;
        case Request::kFocused:
            FillFocusedPlaylistResponse(reply);
            MonitorRegistry::FindOrCreate<FocusedMonitor>(
                [&] { return Started(std::make_shared<FocusedMonitor>(reply)); });
            return true;
        // The focus kinds are acknowledged whether or not there was a playlist to move to; the
        // client learns the outcome from the focused reply or its stream.
        case Request::kNextFocus:
            response->mutable_next_focus();
            NextFocus();
            return true;
        case Request::kPreviousFocus:
            response->mutable_previous_focus();
            MoveFocus(kPrevious);
            return true;
        case Request::kActivePresentationFocus:
            response->mutable_active_presentation_focus();
            ActiveFocus(zel_data::GetRenderStateStore().PresentationSlideState());
            return true;
        case Request::kActiveAnnouncementFocus:
            response->mutable_active_announcement_focus();
            ActiveFocus(zel_data::GetRenderStateStore().AnnouncementSlideState());
            return true;
        // The client's id may be a name or an index, so it is resolved here and the host is given
        // the stored UUID.
        case Request::kIdFocus: {
            const auto found = ResolveCopy(request.id_focus().id());
            if (!found) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            response->mutable_id_focus();
            RequestPlaylistFocus(found->first.uuid().string());
            return true;
        }
        case Request::kIdUpdates: {
            // Made again after the registry was cleared, so a new helper connection still streams.
            const auto monitor = MonitorRegistry::FindOrCreate<IdUpdatesMonitor>(
                [] { return Started(std::make_shared<IdUpdatesMonitor>()); });
            // Resolved after the monitor has subscribed, so a change made once this copy is taken
            // still starts the timer, and Send compares the tree with the copy.
            const auto found = ResolveCopy(request.id_updates().id());
            if (!found) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            response->mutable_id_updates();
            SetUpdateIdentifier(reply, UpdatesPath(found->first.uuid().string()).c_str());
            // Passes the same copy whose UUID made the path above, so the path in the reply and
            // the one in later updates agree.
            monitor->Watch(found->first, found->second);
            return true;
        }
        default:
            // Kinds left to the host: the reply is ignored, but leave it as it came.
            reply.clear_playlist_response();
            return false;
    }
}

}  // namespace ipc_v1::playlist
