// What the engine asks zelhost of the show outside the network API's requests: the stage texts
// of the slide on air and the next (kind 9), the cue a completion target goes to (kind 8), the
// item a linked machine named (kind 20), a focus, and each cue as this host fires it.
#include <presentation.pb.h>
#include <zelApiV1.pb.h>
#include <zelCore.pb.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "HostAnswers.h"
#include "HostApi.h"
#include "HostApiAnswer.h"

namespace zelhost {

bool HostApi::RemoteStageSlideData(ZelTransferRemoteStageSlideData* request,
                                   void* (*allocate)(uint32_t)) const {
    if (request == nullptr || request->slide == nullptr || allocate == nullptr) {
        return false;
    }
    const std::string cueUUID = UUIDText(request->slide->context.cueUUID);
    std::lock_guard lock(mutex_);
    size_t p = SIZE_MAX;
    size_t i = 0;
    FiredOrFirstPlace(cueUUID, &p, &i);
    const Cue* single = p == SIZE_MAX ? SingleCue(cueUUID) : nullptr;
    if (p == SIZE_MAX && single == nullptr) {
        return false;
    }
    const auto copy = [allocate](const std::string& text) {
        char* out = text.size() < UINT32_MAX
                        ? static_cast<char*>(allocate(static_cast<uint32_t>(text.size() + 1)))
                        : nullptr;
        if (out != nullptr) {
            std::memcpy(out, text.c_str(), text.size() + 1);
        }
        return out;
    };
    if (single != nullptr) {
        // A cue of no presentation: nothing comes after it.
        request->text1 = copy(single->text);
        request->text2 = copy(single->notes);
        request->text3 = copy(single->notesRtf);
        request->text4 = copy("");
        request->text5 = copy("");
        request->text6 = copy("");
        return true;
    }
    const auto& cues = presentations_[p].cues;
    request->text1 = copy(cues[i].text);
    request->text2 = copy(cues[i].notes);
    request->text3 = copy(cues[i].notesRtf);
    if (i + 1 < cues.size()) {
        const Cue& next = cues[i + 1];
        request->text4 = copy(next.text);
        request->text5 = copy(next.notes);
        request->text6 = copy(next.notesRtf);
        const ZelUUID uuid = UUIDOfText(next.slideUuid);
        static_assert(sizeof uuid == sizeof request->data, "a UUID is 16 bytes");
        std::memcpy(request->data, &uuid, sizeof uuid);
    } else {
        // After the last slide of its presentation nothing comes next.
        request->text4 = copy("");
        request->text5 = copy("");
        request->text6 = copy("");
    }
    return true;
}

bool HostApi::FocusRequested(std::string_view bytes) {
    kd::SendDataResponse response;
    if (bytes.size() > static_cast<size_t>(INT32_MAX) ||
        !response.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return false;
    }
    kd::SendData focus;
    if (response.has_media_playlist_focus_uuid() || response.has_audio_playlist_focus_uuid()) {
        // A media (audio) playlist's focus: the host takes it as its media (audio) bin would and
        // hands it back, so that the engine's media (audio) playlist reads and focused
        // triggers go by it. zelhost's own routes do not use it.
        if (response.has_media_playlist_focus_uuid()) {
            *focus.mutable_media_playlist_focus_uuid() = response.media_playlist_focus_uuid();
        } else {
            *focus.mutable_audio_playlist_focus_uuid() = response.audio_playlist_focus_uuid();
        }
        SendDataFn send;
        {
            std::lock_guard lock(mutex_);
            send = sendData_;
        }
        return send && send(focus.SerializeAsString(), "the focus the engine asked for");
    }
    if (response.has_library_playlist_focus_uuid()) {
        *focus.mutable_library_playlist_focus_uuid() = response.library_playlist_focus_uuid();
    } else if (response.has_library_playlist_item_focus_uuid()) {
        *focus.mutable_library_playlist_item_focus_uuid() =
            response.library_playlist_item_focus_uuid();
    } else {
        return false;
    }
    SendDataFn send;
    {
        std::lock_guard lock(mutex_);
        std::vector<PlaylistEntry> items;
        if (focus.has_library_playlist_focus_uuid()) {
            // Another playlist than the library's: the focused triggers go through its items,
            // from its first.
            const std::string wanted = UpperAscii(focus.library_playlist_focus_uuid().string());
            focusedPlaylist_ = PlaylistEntries(wanted, &items) ? wanted : std::string();
            focusedAt_ = SIZE_MAX;
        } else if (focus.has_library_playlist_item_focus_uuid()) {
            const std::string wanted =
                UpperAscii(focus.library_playlist_item_focus_uuid().string());
            const auto inFocused = [&] {
                if (focusedPlaylist_.empty() || !PlaylistEntries(focusedPlaylist_, &items)) {
                    return false;
                }
                for (size_t k = 0; k < items.size(); ++k) {
                    if (items[k].item == wanted) {
                        focusedAt_ = k;
                        return true;
                    }
                }
                return false;
            };
            if (wanted.empty() || inFocused()) {
                // An item of the playlist focused, found there.
            } else if (const auto* found = FindItem(presentations_, wanted)) {
                focused_ = static_cast<size_t>(found - presentations_.data());
                focusedPlaylist_.clear();
                focusedAt_ = SIZE_MAX;
            }
        }
        send = sendData_;
    }
    return send && send(focus.SerializeAsString(), "the focus the engine asked for");
}

bool HostApi::CompletionTarget(const ZelClientContext& operation,
                               ZelTransferCompletionTargetCue* request,
                               void* (*allocate)(uint32_t)) {
    if (request == nullptr || allocate == nullptr) {
        return false;
    }
    const std::string cueUUID = UUIDText(operation.cueUUID);
    std::lock_guard lock(mutex_);
    size_t p = SIZE_MAX;
    size_t i = 0;
    FiredOrFirstPlace(cueUUID, &p, &i);
    // A cue of no presentation (a cue file of its own) goes on only to a cue its target names.
    const Cue* completed =
        p < presentations_.size() ? &presentations_[p].cues[i] : SingleCue(UpperAscii(cueUUID));
    if (completed == nullptr) {
        return false;
    }
    static const std::vector<Cue> kNone;
    const auto& cues = p < presentations_.size() ? presentations_[p].cues : kNone;
    size_t targetP = p;
    size_t targetI = SIZE_MAX;
    const Cue* targetSingle = nullptr;
    switch (completed->completionTarget) {
        case kd::Cue::COMPLETION_TARGET_TYPE_NEXT:
            targetI = i + 1 < cues.size() ? i + 1 : SIZE_MAX;
            break;
        case kd::Cue::COMPLETION_TARGET_TYPE_RANDOM:
            // Another cue of the arrangement, when it has another.
            if (cues.size() > 1) {
                std::uniform_int_distribution<size_t> pick(0, cues.size() - 2);
                targetI = pick(random_);
                targetI += targetI >= i ? 1 : 0;
            }
            break;
        case kd::Cue::COMPLETION_TARGET_TYPE_CUE: {
            // Its own presentation first, then the others in the show's order, then the cue
            // files of their own: anywhere in the show.
            std::vector<size_t> order;
            if (p < presentations_.size()) {
                order.push_back(p);
            }
            for (size_t q = 0; q < presentations_.size(); ++q) {
                if (q != p) {
                    order.push_back(q);
                }
            }
            const std::string& wanted = completed->completionTargetUuid;
            for (size_t q : order) {
                const auto& candidates = presentations_[q].cues;
                for (size_t c = 0; c < candidates.size() && targetI == SIZE_MAX; ++c) {
                    if (!wanted.empty() && candidates[c].uuid == wanted) {
                        targetP = q;
                        targetI = c;
                    }
                }
            }
            if (targetI == SIZE_MAX) {
                targetSingle = SingleCue(wanted);
            }
            break;
        }
        case kd::Cue::COMPLETION_TARGET_TYPE_FIRST:
            targetI = cues.empty() ? SIZE_MAX : 0;
            break;
        default:
            break;
    }
    kd::SendData fired;
    if (targetSingle != nullptr) {
        // Fired as a script step or a client fires that cue file.
        const std::string bytes = FiredCueLocked(targetSingle->file);
        if (bytes.empty() || !fired.ParseFromString(bytes) || !fired.has_trigger_cue()) {
            return false;
        }
    } else if (targetI == SIZE_MAX) {
        return false;
    } else if (const std::filesystem::path file = FireFileLocked(targetP, targetI, true);
               file != presentations_[targetP].cues[targetI].file) {
        // The song fired from a playlist item goes on in the item (and its key).
        const std::string bytes = FiredCueLocked(file);
        if (bytes.empty() || !fired.ParseFromString(bytes) || !fired.has_trigger_cue()) {
            return false;
        }
    } else if (!CueWithSource(targetP, targetI, &fired)) {
        return false;
    }
    const std::string cue = fired.trigger_cue().SerializeAsString();
    const std::string options = fired.trigger_cue().trigger_options().SerializeAsString();
    const auto handOver = [allocate](const std::string& bytes, int32_t* length) -> uint8_t* {
        auto* out = bytes.size() <= static_cast<size_t>(INT32_MAX)
                        ? static_cast<uint8_t*>(allocate(static_cast<uint32_t>(bytes.size())))
                        : nullptr;
        if (out != nullptr) {
            std::memcpy(out, bytes.data(), bytes.size());
            *length = static_cast<int32_t>(bytes.size());
        }
        return out;
    };
    request->cue = handOver(cue, &request->cueLength);
    if (request->cue == nullptr) {
        request->cueLength = 0;
        return false;
    }
    request->options = handOver(options, &request->optionsLength);
    // The host's word for the follower is the one it gave the cue that completed.
    request->clientData = operation.clientData;
    // Its place stands for the cue once its slide is on air (a cue repeated in the arrangement
    // has several). It is fetched ahead of its time and may be withdrawn before it shows, so
    // until it shows the steps still count from the slide on air (or from a cue a client fired
    // that is still on its way, which keeps its place).
    if (!firedAhead_ && targetSingle == nullptr) {
        firedPresentation_ = targetP;
        firedIndex_ = targetI;
    }
    return true;
}

bool HostApi::CueWithSource(size_t presentation, size_t index, kd::SendData* cue) const {
    if (presentation >= presentations_.size() ||
        index >= presentations_[presentation].cues.size()) {
        return false;
    }
    const Presentation& owner = presentations_[presentation];
    const Cue& wanted = owner.cues[index];
    const std::string bytes = ReadFileText(wanted.source);
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX) ||
        !cue->ParseFromString(bytes) || !cue->has_trigger_cue()) {
        return false;
    }
    if (wanted.viaItem) {
        // Read from a playlist item's file: the cue of the song's arrangement, without the item
        // (nor its key); the library's playlist is put in below.
        auto* trigger = cue->mutable_trigger_cue();
        const auto& song = trigger->presentation().presentation();
        const auto found = std::find_if(
            song.cues().begin(), song.cues().end(),
            [&](const kd::Cue& c) { return UpperAscii(c.uuid().string()) == wanted.uuid; });
        if (found == song.cues().end()) {
            return false;
        }
        *trigger->mutable_cue() = *found;
        trigger->mutable_presentation()->set_cue_index(static_cast<int32_t>(index));
        trigger->clear_playlist();
        trigger->mutable_trigger_options()->mutable_trigger_source()->clear_playlist_location();
    }
    // The library, the presentation and the cue's place in the arrangement: the path a member
    // of a link group finds the same cue by in its own copy of the show.
    auto* options = cue->mutable_trigger_cue()->mutable_trigger_options();
    auto* path = options->mutable_network_identifier();
    path->Clear();
    path->add_identifiers()->set_name(library_);
    path->add_identifiers()->set_name(owner.uuid.empty() ? owner.name : owner.uuid);
    path->add_identifiers()->set_index(static_cast<int32_t>(index));
    // A cue file that names the playlist item it plays from, with its copy of the playlist,
    // goes from there (a song of a playlist of the show's own, fired from its item).
    if (cue->trigger_cue().has_playlist() && options->trigger_source().has_playlist_location()) {
        return true;
    }
    // The presentation is an item of the library's one playlist: the cue names the playlist and
    // the item and carries a copy of the playlist, as a host fires a cue of a playlist, so that
    // the engine reports them as the active playlist, item and presentation.
    auto* location = options->mutable_trigger_source()->mutable_playlist_location();
    location->mutable_identifier()->set_string(playlistUUID_);
    location->mutable_item_identifier()->set_string(owner.uuid);
    auto* playlist = cue->mutable_trigger_cue()->mutable_playlist();
    playlist->mutable_uuid()->set_string(playlistUUID_);
    playlist->set_name(library_.empty() ? std::string("Show") : library_);
    playlist->set_type(kd::Playlist::TYPE_PLAYLIST);
    for (const Presentation& member : presentations_) {
        auto* item = playlist->mutable_items()->add_items();
        item->mutable_uuid()->set_string(member.uuid);
        item->set_name(member.name);
        item->mutable_presentation();
    }
    return true;
}

std::string HostApi::FiredCue(const std::filesystem::path& file) const {
    std::lock_guard lock(mutex_);
    return FiredCueLocked(file);
}

std::filesystem::path HostApi::FireFileLocked(size_t presentation, size_t index,
                                              bool inItem) const {
    const Cue& cue = presentations_[presentation].cues[index];
    if (inItem && firedItem_ < itemCues_.size() &&
        itemCues_[firedItem_].presentation == presentation) {
        const ItemCueFile& fired = itemCues_[firedItem_];
        for (const ItemCueFile& other : itemCues_) {
            if (other.playlist == fired.playlist && other.item == fired.item &&
                other.presentation == presentation && other.index == index) {
                return other.file;
            }
        }
    }
    return cue.file;
}

std::filesystem::path HostApi::StepFile(const std::filesystem::path& file, int delta) const {
    std::lock_guard lock(mutex_);
    for (size_t k = 0; k < itemCues_.size(); ++k) {
        const ItemCueFile& item = itemCues_[k];
        if (item.file != file || item.index == SIZE_MAX) {
            continue;
        }
        const size_t index = item.index + static_cast<size_t>(static_cast<ptrdiff_t>(delta));
        for (const ItemCueFile& other : itemCues_) {
            if (other.playlist == item.playlist && other.item == item.item &&
                other.presentation == item.presentation && other.index == index) {
                return other.file;
            }
        }
        // Past the end (before the start) of its item: on to the next item of the playlist (the
        // one before), as an operator steps through a playlist.
        const size_t neighbour = NeighbourItemCue(k, delta);
        return neighbour < itemCues_.size() ? itemCues_[neighbour].file : std::filesystem::path();
    }
    for (const Presentation& presentation : presentations_) {
        for (size_t i = 0; i < presentation.cues.size(); ++i) {
            if (presentation.cues[i].file == file) {
                const size_t index = i + static_cast<size_t>(static_cast<ptrdiff_t>(delta));
                return index < presentation.cues.size() ? presentation.cues[index].file
                                                        : std::filesystem::path();
            }
        }
    }
    return {};
}

std::string HostApi::FiredCueLocked(const std::filesystem::path& file) const {
    // A playlist item's cue file goes as it stands, with its playlist, item and the key the item
    // asks, and the path by which a linked machine finds the song's cue; the steps after it go
    // on in the item.
    for (size_t k = 0; k < itemCues_.size(); ++k) {
        const ItemCueFile& item = itemCues_[k];
        if (item.file != file) {
            continue;
        }
        const std::string bytes = ReadFileText(file);
        kd::SendData data;
        if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX) ||
            !data.ParseFromString(bytes) || !data.has_trigger_cue() ||
            item.presentation >= presentations_.size()) {
            return {};
        }
        const Presentation& owner = presentations_[item.presentation];
        auto* path =
            data.mutable_trigger_cue()->mutable_trigger_options()->mutable_network_identifier();
        if (item.index != SIZE_MAX) {
            path->Clear();
            path->add_identifiers()->set_name(library_);
            path->add_identifiers()->set_name(owner.uuid.empty() ? owner.name : owner.uuid);
            path->add_identifiers()->set_index(static_cast<int32_t>(item.index));
        }
        firedItem_ = k;
        return data.SerializeAsString();
    }
    for (size_t p = 0; p < presentations_.size(); ++p) {
        for (size_t i = 0; i < presentations_[p].cues.size(); ++i) {
            if (presentations_[p].cues[i].file == file) {
                firedItem_ = SIZE_MAX;
                kd::SendData cue;
                return CueWithSource(p, i, &cue) ? cue.SerializeAsString() : std::string();
            }
        }
    }
    const auto single = std::find_if(singleCues_.begin(), singleCues_.end(),
                                     [&](const Cue& cue) { return cue.file == file; });
    if (single == singleCues_.end()) {
        return {};
    }
    if (single->slideUuid.empty()) {
        // A cue of its own without a slide (a media cue, a look, a timer) goes as it stands, as
        // a script's trigger step sends it: no slide of it goes on air for the engine to follow.
        return ReadFileText(file);
    }
    // A slide of no presentation goes to the engine as the one cue of a presentation of its
    // own (the cue's name and UUID): the engine follows the slide on air, and the stage's
    // current and next slide show its texts, only through the presentation a slide comes with.
    const std::string bytes = ReadFileText(file);
    kd::SendData data;
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX) ||
        !data.ParseFromString(bytes) || !data.has_trigger_cue() || !data.trigger_cue().has_cue() ||
        data.trigger_cue().has_presentation()) {
        return {};
    }
    auto* trigger = data.mutable_trigger_cue();
    auto* own = trigger->mutable_presentation()->mutable_presentation();
    *own->mutable_uuid() = trigger->cue().uuid();
    own->set_name(trigger->cue().name());
    kd::Cue* listed = own->add_cues();
    *listed = trigger->cue();
    *own->add_cue_groups()->add_cue_identifiers() = trigger->cue().uuid();
    // The stage reads a slide's texts from its presentation once, as the slide goes up: a live
    // text there (the announcement's countdown) would stand still on the stage while it runs on
    // the audience. Each element with a live text keeps its place and its links in the
    // presentation's copy, so the stage's picture of the slide (which draws the copy, its links
    // in their placeholder form) shows it; one more link after its own names the element itself
    // as its alternate text, and the engine's stage texts leave out an element whose text is
    // another's. The stage shows the slide's own texts, as remotes read them; the picture only
    // ever asks the first link, and the slide on air is drawn from the cue, as it stands.
    for (auto& action : *listed->mutable_actions()) {
        if (!action.has_slide() || !action.slide().has_presentation()) {
            continue;
        }
        auto* elements = action.mutable_slide()
                             ->mutable_presentation()
                             ->mutable_base_slide()
                             ->mutable_elements();
        for (auto& element : *elements) {
            if (element.data_links_size() == 0) {
                continue;
            }
            auto* own = element.add_data_links()->mutable_alternate_text();
            *own->mutable_other_element_uuid() = element.element().uuid();
            own->set_other_element_name(element.element().name());
        }
    }
    return data.SerializeAsString();
}

bool HostApi::TriggerData(int32_t requestType, std::string_view identifier,
                          std::string* item) const {
    kd::NetworkIdentifier path;
    if ((requestType != kLibraryPresentationRequest &&
         requestType != kPlaylistPresentationRequest) ||
        identifier.size() > static_cast<size_t>(INT32_MAX) ||
        !path.ParseFromArray(identifier.data(), static_cast<int>(identifier.size())) ||
        path.identifiers_size() != 3) {
        return false;
    }
    const auto& library = path.identifiers(0);
    const auto& named = path.identifiers(1);
    const auto& place = path.identifiers(2);
    std::lock_guard lock(mutex_);
    const bool ourLibrary = library.has_name() ? library.name() == library_ : library.index() == 0;
    if (!ourLibrary || !place.has_index() || place.index() < 0) {
        return false;
    }
    size_t presentation = SIZE_MAX;
    for (size_t p = 0; p < presentations_.size() && presentation == SIZE_MAX; ++p) {
        const bool match = named.has_name()
                               ? (UpperAscii(presentations_[p].uuid) == UpperAscii(named.name()) ||
                                  presentations_[p].name == named.name())
                               : named.index() >= 0 && static_cast<size_t>(named.index()) == p;
        if (match) {
            presentation = p;
        }
    }
    kd::SendData cue;
    if (!CueWithSource(presentation, static_cast<size_t>(place.index()), &cue)) {
        return false;
    }
    kd::NetworkTriggerDataItem answer;
    *answer.mutable_cue() = cue.trigger_cue().cue();
    *answer.mutable_trigger_options() = cue.trigger_cue().trigger_options();
    *answer.mutable_trigger_cue() = cue.trigger_cue();
    *item = answer.SerializeAsString();
    return true;
}

}  // namespace zelhost
