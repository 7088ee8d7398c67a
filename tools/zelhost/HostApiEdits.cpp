// The edits of the show's documents a network client may make through zelhost: timers, messages,
// looks, macros, props, stage layouts and playlists of the show's presentations. zelhost keeps
// each document as the show gave it, makes the change in its copy for the rest of the run and
// hands the whole document to the engine again, as a host with an operator does after every
// change in its editors; the engine then answers the reads (the lists, one item) from what it was
// given.
#include <macros.pb.h>
#include <messages.pb.h>
#include <playlist.pb.h>
#include <presentation.pb.h>
#include <propDocument.pb.h>
#include <quorvane.pb.h>
#include <stage.pb.h>
#include <timers.pb.h>
#include <zelApi.pb.h>
#include <zelApiV1.pb.h>
#include <zelAudienceLook.pb.h>
#include <zelCore.pb.h>
#include <zelworkspace.pb.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <random>
#include <string_view>

#include "HostApi.h"
#include "HostApiDocuments.h"

namespace zelhost {

std::string NewUUID() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    uint64_t high = 0;
    uint64_t low = 0;
    {
        std::lock_guard lock(mutex);
        high = generator();
        low = generator();
    }
    high = (high & ~0xF000ull) | 0x4000ull;
    low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                  static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 48),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

namespace {

namespace kd = kx::data;
using Action = kd::NetworkAPI_v1_Action;
using Error = kd::API_v1_Error_Response;

void EditError(Action* reply, Error::API_v1_Error_Type error) {
    reply->mutable_error_response()->set_error(error);
}

// The type a kept icon is served with goes back verbatim as a Content-Type: only raster
// pictures a browser cannot run (no SVG, no HTML) are kept, and in one spelling. Empty when the
// type is not one of them.
std::string IconType(std::string_view type) {
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) {
        type.remove_prefix(1);
    }
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
        type.remove_suffix(1);
    }
    std::string lower(type);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* kept : {"image/png", "image/jpeg", "image/gif", "image/bmp", "image/webp"}) {
        if (lower == kept) {
            return lower;
        }
    }
    return {};
}

// By the item's `uuid` field.
using zelhost::FindIn;
template <typename List, typename Name>
int FindIn(const List& items, const std::string& id, Name name) {
    return FindIn(
        items, id, [](const auto& item) { return item.uuid().string(); }, name);
}

template <typename List>
int FindNamed(const List& items, const std::string& id) {
    return FindIn(items, id, [](const auto& item) { return item.name(); });
}

template <typename List>
void EraseAt(List* items, int index) {
    items->erase(items->begin() + index);
}

void FillIdentifier(kd::API_v1_Identifier* id, const std::string& uuid, const std::string& name,
                    int index) {
    id->set_uuid(uuid);
    id->set_name(name);
    id->set_index(static_cast<uint32_t>(index));
}

// A timer as the API writes it into the show's form; false when it names no kind of timer.
bool TimerConfiguration(bool allowsOverrun,
                        const kd::API_v1_Timer::API_v1_Timer_Countdown* countdown,
                        const kd::API_v1_Timer::API_v1_Timer_CountdownToTime* toTime,
                        const kd::API_v1_Timer::API_v1_Timer_Elapsed* elapsed,
                        kd::Timer::Configuration* out) {
    out->set_allows_overrun(allowsOverrun);
    if (countdown != nullptr) {
        out->mutable_countdown()->set_duration(countdown->duration());
    } else if (toTime != nullptr) {
        auto* target = out->mutable_countdown_to_time();
        target->set_time_of_day(toTime->time_of_day());
        target->set_period(
            static_cast<kd::Timer::Configuration::TimerTypeCountdownToTime::TimePeriod>(
                toTime->period()));
    } else if (elapsed != nullptr) {
        auto* target = out->mutable_elapsed_time();
        target->set_start_time(elapsed->start_time());
        target->set_end_time(elapsed->end_time());
        target->set_has_end_time(elapsed->has_end_time());
    } else {
        return false;
    }
    return true;
}

void FillApiTimer(kd::API_v1_Timer* out, const kd::Timer& timer, int index) {
    FillIdentifier(out->mutable_id(), timer.uuid().string(), timer.name(), index);
    const auto& configuration = timer.configuration();
    out->set_allows_overrun(configuration.allows_overrun());
    if (configuration.has_countdown()) {
        out->mutable_countdown()->set_duration(
            static_cast<int32_t>(configuration.countdown().duration()));
    } else if (configuration.has_countdown_to_time()) {
        out->mutable_count_down_to_time()->set_time_of_day(
            static_cast<int32_t>(configuration.countdown_to_time().time_of_day()));
        out->mutable_count_down_to_time()->set_period(
            static_cast<kd::API_v1_Timer::API_v1_TimePeriod>(
                configuration.countdown_to_time().period()));
    } else if (configuration.has_elapsed_time()) {
        const auto& elapsed = configuration.elapsed_time();
        out->mutable_elapsed()->set_start_time(static_cast<int32_t>(elapsed.start_time()));
        out->mutable_elapsed()->set_end_time(static_cast<int32_t>(elapsed.end_time()));
        out->mutable_elapsed()->set_has_end_time(elapsed.has_end_time());
    }
}

// The API's timer written over `timer`: its name when one is given, its kind when one is given.
void ApplyApiTimer(const kd::API_v1_Timer& api, kd::Timer* timer) {
    if (!api.id().name().empty()) {
        timer->set_name(api.id().name());
    }
    TimerConfiguration(api.allows_overrun(), api.has_countdown() ? &api.countdown() : nullptr,
                       api.has_count_down_to_time() ? &api.count_down_to_time() : nullptr,
                       api.has_elapsed() ? &api.elapsed() : nullptr,
                       timer->mutable_configuration());
}

// A cue of one audience-look action for `look`, as a script's look cue: the engine applies the
// look (the live look first when it has the same UUID, then the collection's).
std::string LookCue(const kd::ZelAudienceLook& look) {
    kd::SendData cue;
    auto* triggered = cue.mutable_trigger_cue()->mutable_cue();
    *triggered->mutable_uuid() = look.uuid();
    triggered->set_name(look.name());
    auto* action = triggered->add_actions();
    *action->mutable_uuid() = look.uuid();
    action->set_name(look.name());
    action->set_isenabled(true);
    action->set_type(kd::Action::ACTION_TYPE_AUDIENCE_LOOK);
    auto* identification = action->mutable_audience_look()->mutable_identification();
    *identification->mutable_parameter_uuid() = look.uuid();
    identification->set_parameter_name(look.name());
    return cue.SerializeAsString();
}

// `look` as the live look the engine stores (and its look action then applies), and the cue
// that applies it: an edit of the look on air goes on air.
void PutOnAir(const kd::ZelAudienceLook& look, std::string* live, std::string* cue,
              std::string* what) {
    kd::SendData data;
    *data.mutable_live_audience_look() = look;
    *live = data.SerializeAsString();
    *cue = LookCue(look);
    *what = "look \"" + look.name() + "\"";
}

// An identifier of a request body names an item by its UUID, else its name, else its index.
std::string IdText(const kd::API_v1_Identifier& id) {
    return !id.uuid().empty()   ? id.uuid()
           : !id.name().empty() ? id.name()
                                : std::to_string(id.index());
}

void FillApiMessage(kd::API_v1_Message* out, const kd::Message& message, int index) {
    FillIdentifier(out->mutable_id(), message.uuid().string(), message.title(), index);
    out->set_message(message.message_text());
    out->set_visible_on_network(message.visible_on_network());
    for (const auto& token : message.tokens()) {
        auto* api = out->add_tokens();
        if (token.has_text()) {
            api->set_name(token.text().name());
            // The text a client reads back is the value kept for the token, not its name alone.
            auto* text = api->mutable_text();
            for (const auto& value : message.token_values()) {
                if (value.has_text() &&
                    SameUUID(value.token_id().string(), token.uuid().string())) {
                    text->set_text(value.text().value());
                    break;
                }
            }
        } else if (token.has_timer()) {
            api->set_name(token.timer().name());
            api->mutable_timer()->mutable_id()->set_uuid(token.timer().timer_uuid().string());
        } else if (token.has_clock()) {
            api->mutable_clock();
        }
    }
}

// The API's message written over `message`: its title, text and network flag, and its text
// tokens (a token of the text is written as ${<token UUID>}, as the show writes them).
void ApplyApiMessage(const kd::API_v1_Message& api, kd::Message* message) {
    if (!api.id().name().empty()) {
        message->set_title(api.id().name());
    }
    message->set_message_text(api.message());
    message->set_visible_on_network(api.visible_on_network());
    for (const auto& token : api.tokens()) {
        if (!token.has_text() || token.name().empty()) {
            continue;
        }
        auto known = std::find_if(message->tokens().begin(), message->tokens().end(),
                                  [&](const auto& t) { return t.text().name() == token.name(); });
        std::string uuid;
        if (known == message->tokens().end()) {
            auto* added = message->add_tokens();
            uuid = NewUUID();
            added->mutable_uuid()->set_string(uuid);
            added->mutable_text()->set_name(token.name());
        } else {
            uuid = known->uuid().string();
        }
        auto value = std::find_if(message->mutable_token_values()->begin(),
                                  message->mutable_token_values()->end(),
                                  [&](const auto& v) { return v.token_id().string() == uuid; });
        kd::Message::TokenValue* target =
            value != message->mutable_token_values()->end() ? &*value : message->add_token_values();
        target->mutable_token_id()->set_string(uuid);
        target->set_token_name(token.name());
        target->mutable_text()->set_value(token.text().text());
    }
}

void FillApiLook(kd::API_v1_Look* out, const kd::ZelAudienceLook& look,
                 const std::vector<HostApi::Screen>& screens, int index) {
    FillIdentifier(out->mutable_id(), look.uuid().string(), look.name(), index);
    for (const auto& screen : screens) {
        if (screen.stage) {
            continue;
        }
        auto* api = out->add_screens();
        for (const auto& screenLook : look.screen_looks()) {
            if (!SameUUID(screenLook.zel_screen_uuid().string(), screen.uuid)) {
                continue;
            }
            api->set_video_input(screenLook.live_video_enabled());
            api->set_media(screenLook.presentation_background_enabled());
            api->set_slide(screenLook.presentation_foreground_enabled());
            api->set_announcements(screenLook.announcements_enabled());
            api->set_props(screenLook.props_layer_enabled());
            api->set_messages(screenLook.messages_layer_enabled());
            api->set_mask(screenLook.mask_uuid().string());
        }
    }
}

void ApplyApiLook(const kd::API_v1_Look& api, const std::vector<HostApi::Screen>& screens,
                  kd::ZelAudienceLook* look) {
    if (!api.id().name().empty()) {
        look->set_name(api.id().name());
    }
    if (api.screens_size() == 0) {
        return;
    }
    // The screens of the API's look in the order of the show's audience screens.
    look->clear_screen_looks();
    int at = 0;
    for (const auto& screen : screens) {
        if (screen.stage || at >= api.screens_size()) {
            continue;
        }
        const auto& wanted = api.screens(at++);
        auto* out = look->add_screen_looks();
        out->mutable_zel_screen_uuid()->set_string(screen.uuid);
        out->set_live_video_enabled(wanted.video_input());
        out->set_presentation_background_enabled(wanted.media());
        out->set_presentation_foreground_enabled(wanted.slide());
        out->set_announcements_enabled(wanted.announcements());
        out->set_props_layer_enabled(wanted.props());
        out->set_messages_layer_enabled(wanted.messages());
        if (!wanted.mask().empty()) {
            out->mutable_mask_uuid()->set_string(wanted.mask());
        }
    }
}

// A collection of macros or props created (`name`), renamed (`put`: its changes' name) or
// deleted (`deleted`: its id); `answer` gives the identifier to fill (0 created, 1 renamed) or
// marks the deletion. False, with the error in `reply`, when the id names no collection or a new
// one has no name.
template <typename Collections, typename Put, typename Answer>
bool EditCollection(Collections* collections, const std::string* name, const Put* put,
                    const std::string& deleted, Action* reply, Answer answer) {
    if (name != nullptr) {
        if (name->empty()) {
            EditError(reply, Error::BAD_REQUEST);
            return false;
        }
        auto* added = collections->Add();
        added->mutable_uuid()->set_string(NewUUID());
        added->set_name(*name);
        FillIdentifier(answer(0), added->uuid().string(), added->name(), collections->size() - 1);
        return true;
    }
    const int at = FindNamed(*collections, put != nullptr ? put->id() : deleted);
    if (at < 0) {
        EditError(reply, Error::NOT_FOUND);
        return false;
    }
    if (put == nullptr) {
        EraseAt(collections, at);
        answer(2);
        return true;
    }
    auto* collection = collections->Mutable(at);
    if (!put->changes().id().name().empty()) {
        collection->set_name(put->changes().id().name());
    }
    FillIdentifier(answer(1), collection->uuid().string(), collection->name(), at);
    return true;
}

}  // namespace

HostApi::HostApi() : documents_(std::make_unique<Documents>()) {}

HostApi::~HostApi() {
    // A preroll still waiting for the engine uses this object until it is answered.
    StopPrerolls({});
}

void HostApi::LoadDocuments(const std::vector<kd::SendData>& show) {
    *documents_ = Documents();
    playlistUUID_ = presentations_.empty() ? std::string() : NewUUID();
    documents_->rootUUID = NewUUID();
    for (const kd::SendData& document : show) {
        LoadDocument(document);
    }
}

void HostApi::LoadDocument(const kd::SendData& document) {
    if (document.has_timers_document()) {
        documents_->timers.CopyFrom(document.timers_document());
        documents_->has |= kTimers;
    }
    if (document.has_message_document()) {
        documents_->messages.CopyFrom(document.message_document());
        documents_->has |= kMessages;
    }
    if (document.has_audience_looks()) {
        documents_->looks.CopyFrom(document.audience_looks());
        documents_->has |= kLooks;
    }
    if (document.has_macros_document()) {
        documents_->macros.CopyFrom(document.macros_document());
        documents_->has |= kMacros;
    }
    if (document.has_prop_document()) {
        documents_->props.CopyFrom(document.prop_document());
        documents_->has |= kProps;
    }
    if (document.has_stage_document()) {
        documents_->stage.CopyFrom(document.stage_document());
        documents_->has |= kStage;
    }
    if (document.has_visual_playlist_doc()) {
        documents_->media.CopyFrom(document.visual_playlist_doc());
        documents_->hasMedia = true;
    }
    if (document.has_workspace()) {
        documents_->workspace.CopyFrom(document.workspace());
        documents_->hasWorkspace = true;
    }
    if (document.has_masks() || document.has_digital_audio_setup() ||
        document.has_recording_settings_document()) {
        documents_->workspaceParts.push_back(document);
    }
}

void HostApi::RefreshNamed() {
    looks_.clear();
    for (const auto& look : documents_->looks.collection()) {
        looks_.push_back({look.uuid().string(), look.name(), look.SerializeAsString()});
    }
    messages_.clear();
    for (const auto& item : documents_->messages.messages()) {
        messages_.push_back({item.uuid().string(), item.title(), item.SerializeAsString()});
    }
    macros_.clear();
    for (const auto& macro : documents_->macros.macros()) {
        macros_.push_back({macro.uuid().string(), macro.name(), macro.SerializeAsString()});
    }
}

std::string HostApi::LibraryPlaylistMessage() const {
    std::lock_guard lock(mutex_);
    return PlaylistMessageLocked();
}

std::string HostApi::PlaylistMessageLocked() const {
    if (playlistUUID_.empty() && documents_->playlists.empty()) {
        return {};
    }
    kd::SendData data;
    auto* document = data.mutable_library_playlist_doc();
    document->set_type(kd::PlaylistDocument::TYPE_PRESENTATION);
    auto* root = document->mutable_root_node();
    root->set_type(kd::Playlist::TYPE_ROOT);
    root->mutable_uuid()->set_string(documents_->rootUUID);
    root->mutable_playlists();
    if (!playlistUUID_.empty()) {
        auto* playlist = root->mutable_playlists()->add_playlists();
        playlist->mutable_uuid()->set_string(playlistUUID_);
        playlist->set_name(library_.empty() ? std::string("Show") : library_);
        playlist->set_type(kd::Playlist::TYPE_PLAYLIST);
        for (const Presentation& presentation : presentations_) {
            auto* item = playlist->mutable_items()->add_items();
            item->mutable_uuid()->set_string(presentation.uuid);
            item->set_name(presentation.name);
            item->mutable_presentation();
        }
    }
    for (const Documents::Playlist& kept : documents_->playlists) {
        auto* made = root->mutable_playlists()->add_playlists();
        made->mutable_uuid()->set_string(kept.uuid);
        made->set_name(kept.name);
        if (kept.group) {
            made->set_type(kd::Playlist::TYPE_GROUP);
            made->mutable_playlists();
            continue;
        }
        made->set_type(kd::Playlist::TYPE_PLAYLIST);
        auto* items = made->mutable_items();
        for (const auto& [uuid, presentation] : kept.items) {
            auto* item = items->add_items();
            item->mutable_uuid()->set_string(uuid);
            item->set_name(presentations_[presentation].name);
            item->mutable_presentation();
        }
    }
    return data.SerializeAsString();
}

namespace {

constexpr int kLibraryPlaylist = -1;
constexpr int kNoPlaylist = -2;

// Which playlist of the document an id names: the library's (kLibraryPlaylist), none
// (kNoPlaylist) or the position among those a client made. By UUID (any case), by exact name,
// by index among the playlists (the library's is 0), as the engine's reads find them.
template <typename Made>
int FindPlaylist(const Made& made, const std::string& libraryUUID, const std::string& libraryName,
                 const std::string& id) {
    if (id.empty()) {
        return kNoPlaylist;
    }
    const bool library = !libraryUUID.empty();
    if (library && SameUUID(libraryUUID, id)) {
        return kLibraryPlaylist;
    }
    for (size_t i = 0; i < made.size(); ++i) {
        if (SameUUID(made[i].uuid, id)) {
            return static_cast<int>(i);
        }
    }
    if (library && libraryName == id) {
        return kLibraryPlaylist;
    }
    for (size_t i = 0; i < made.size(); ++i) {
        if (made[i].name == id) {
            return static_cast<int>(i);
        }
    }
    if (const std::optional<size_t> index = IdIndex(id)) {
        if (library && *index == 0) {
            return kLibraryPlaylist;
        }
        const size_t at = *index - (library ? 1 : 0);
        if (at < made.size()) {
            return static_cast<int>(at);
        }
    }
    return kNoPlaylist;
}

}  // namespace

bool HostApi::KeptPlaylistItems(const std::string& id, std::vector<size_t>* presentations) const {
    const int at = FindPlaylist(documents_->playlists, playlistUUID_,
                                library_.empty() ? std::string("Show") : library_, id);
    if (at < 0 || documents_->playlists[static_cast<size_t>(at)].group) {
        return false;
    }
    presentations->clear();
    for (const auto& item : documents_->playlists[static_cast<size_t>(at)].items) {
        presentations->push_back(item.second);
    }
    return true;
}

std::string HostApi::DocumentMessage(int which, std::string* what) const {
    kd::SendData data;
    switch (which) {
        case kTimers:
            *data.mutable_timers_document() = documents_->timers;
            *what = "the timers";
            break;
        case kMessages:
            *data.mutable_message_document() = documents_->messages;
            *what = "the messages";
            break;
        case kLooks:
            *data.mutable_audience_looks() = documents_->looks;
            *what = "the looks";
            break;
        case kMacros:
            *data.mutable_macros_document() = documents_->macros;
            *what = "the macros";
            break;
        case kProps:
            *data.mutable_prop_document() = documents_->props;
            *what = "the props";
            break;
        case kStage:
            *data.mutable_stage_document() = documents_->stage;
            *what = "the stage layouts";
            break;
        case kPlaylists:
            *what = "the playlists";
            return PlaylistMessageLocked();
        default:
            return {};
    }
    return data.SerializeAsString();
}

bool HostApi::AnswerEdit(const Action& request, Action* reply, Edit* edit) {
    switch (request.Request_case()) {
        case Action::kTimerRequest: {
            const auto& timers = request.timer_request();
            auto* list = documents_->timers.mutable_timers();
            auto* response = reply->mutable_timer_response();
            if (timers.has_create_timer()) {
                const auto& create = timers.create_timer();
                kd::Timer timer;
                timer.mutable_uuid()->set_string(NewUUID());
                timer.set_name(create.name());
                if (create.name().empty() ||
                    !TimerConfiguration(
                        create.allows_overrun(),
                        create.has_countdown() ? &create.countdown() : nullptr,
                        create.has_count_down_to_time() ? &create.count_down_to_time() : nullptr,
                        create.has_elapsed() ? &create.elapsed() : nullptr,
                        timer.mutable_configuration())) {
                    reply->clear_timer_response();
                    EditError(reply, Error::BAD_REQUEST);
                    return true;
                }
                *list->Add() = timer;
                FillApiTimer(response->mutable_create_timer()->mutable_timer(), timer,
                             list->size() - 1);
            } else if (timers.has_put_timer() || timers.has_put_timer_operation()) {
                const bool operation = timers.has_put_timer_operation();
                const std::string& id =
                    operation ? timers.put_timer_operation().id() : timers.put_timer().id();
                const int at = FindNamed(*list, id);
                if (at < 0) {
                    reply->clear_timer_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                kd::Timer* timer = list->Mutable(at);
                // An operation changes the settings only when its body carries a timer.
                if (!operation || timers.put_timer_operation().has_timer()) {
                    ApplyApiTimer(operation ? timers.put_timer_operation().timer()
                                            : timers.put_timer().timer(),
                                  timer);
                }
                if (operation) {
                    // Then the operation, as a cue of one timer action.
                    using TimerAction = kd::Action::TimerType;
                    kd::SendData cue;
                    auto* triggered = cue.mutable_trigger_cue()->mutable_cue();
                    triggered->mutable_uuid()->set_string(NewUUID());
                    triggered->set_name(timer->name());
                    auto* action = triggered->add_actions();
                    action->mutable_uuid()->set_string(NewUUID());
                    action->set_isenabled(true);
                    action->set_type(kd::Action::ACTION_TYPE_TIMER);
                    auto* type = action->mutable_timer();
                    switch (timers.put_timer_operation().operation()) {
                        case kd::start:
                            type->set_action_type(TimerAction::ACTION_START);
                            break;
                        case kd::stop:
                            type->set_action_type(TimerAction::ACTION_STOP);
                            break;
                        default:
                            type->set_action_type(TimerAction::ACTION_RESET);
                            break;
                    }
                    auto* identification = type->mutable_timer_identification();
                    *identification->mutable_parameter_uuid() = timer->uuid();
                    identification->set_parameter_name(timer->name());
                    *type->mutable_timer_configuration() = timer->configuration();
                    edit->cue = cue.SerializeAsString();
                    edit->cueWhat = "timer \"" + timer->name() + "\"";
                    FillApiTimer(response->mutable_put_timer_operation()->mutable_timer(), *timer,
                                 at);
                } else {
                    FillApiTimer(response->mutable_put_timer()->mutable_timer(), *timer, at);
                }
            } else if (timers.has_delete_timer()) {
                const int at = FindNamed(*list, timers.delete_timer().id());
                if (at < 0) {
                    reply->clear_timer_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                EraseAt(list, at);
                response->mutable_delete_timer();
            } else {
                reply->clear_timer_response();
                return false;
            }
            edit->document = kTimers;
            return true;
        }
        case Action::kMessageRequest: {
            const auto& messages = request.message_request();
            auto* list = documents_->messages.mutable_messages();
            auto* response = reply->mutable_message_response();
            const auto title = [](const kd::Message& m) { return m.title(); };
            if (messages.has_create_message()) {
                const auto& api = messages.create_message().message();
                if (api.id().name().empty()) {
                    reply->clear_message_response();
                    EditError(reply, Error::BAD_REQUEST);
                    return true;
                }
                kd::Message* message = list->Add();
                message->mutable_uuid()->set_string(NewUUID());
                ApplyApiMessage(api, message);
                FillApiMessage(response->mutable_create_message()->mutable_message(), *message,
                               list->size() - 1);
            } else if (messages.has_put_message()) {
                const int at = FindIn(*list, messages.put_message().id(), title);
                if (at < 0) {
                    reply->clear_message_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                ApplyApiMessage(messages.put_message().message(), list->Mutable(at));
                FillApiMessage(response->mutable_put_message()->mutable_message(), list->Get(at),
                               at);
            } else if (messages.has_delete_message()) {
                const int at = FindIn(*list, messages.delete_message().id(), title);
                if (at < 0) {
                    reply->clear_message_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                EraseAt(list, at);
                response->mutable_delete_message();
            } else {
                reply->clear_message_response();
                return false;
            }
            edit->document = kMessages;
            return true;
        }
        case Action::kLooksRequest: {
            const auto& looks = request.looks_request();
            auto* list = documents_->looks.mutable_collection();
            auto* response = reply->mutable_looks_response();
            if (looks.has_create_look()) {
                const auto& api = looks.create_look().look();
                if (api.id().name().empty()) {
                    reply->clear_looks_response();
                    EditError(reply, Error::BAD_REQUEST);
                    return true;
                }
                kd::ZelAudienceLook* look = list->Add();
                look->mutable_uuid()->set_string(NewUUID());
                ApplyApiLook(api, screens_, look);
                FillApiLook(response->mutable_create_look()->mutable_look(), *look, screens_,
                            list->size() - 1);
            } else if (looks.has_put_look()) {
                const int at = FindNamed(*list, looks.put_look().id());
                if (at < 0) {
                    reply->clear_looks_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                ApplyApiLook(looks.put_look().look(), screens_, list->Mutable(at));
                FillApiLook(response->mutable_put_look()->mutable_look(), list->Get(at), screens_,
                            at);
                if (SameUUID(list->Get(at).uuid().string(), liveLook_)) {
                    PutOnAir(list->Get(at), &edit->extra, &edit->cue, &edit->cueWhat);
                    edit->extraWhat = "the live look";
                }
            } else if (looks.has_delete_look()) {
                const int at = FindNamed(*list, looks.delete_look().id());
                if (at < 0) {
                    reply->clear_looks_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                const bool live = SameUUID(list->Get(at).uuid().string(), liveLook_);
                EraseAt(list, at);
                response->mutable_delete_look();
                // The look on air is gone from the collection: the first look left takes its
                // place, so that the look on air is always one a client can name.
                if (live && !list->empty()) {
                    PutOnAir(list->Get(0), &edit->extra, &edit->cue, &edit->cueWhat);
                    edit->extraWhat = "the live look";
                    liveLook_ = list->Get(0).uuid().string();
                }
            } else {
                reply->clear_looks_response();
                return false;
            }
            edit->document = kLooks;
            return true;
        }
        case Action::kMacroRequest: {
            const auto& macros = request.macro_request();
            auto* list = documents_->macros.mutable_macros();
            auto* response = reply->mutable_macro_response();
            if (macros.has_put_macro()) {
                const auto& put = macros.put_macro();
                const int at = FindNamed(*list, put.id());
                if (at < 0) {
                    reply->clear_macro_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                auto* macro = list->Mutable(at);
                if (!put.name_change().empty()) {
                    macro->set_name(put.name_change());
                }
                if (put.has_color_change()) {
                    macro->mutable_color()->set_red(put.color_change().red());
                    macro->mutable_color()->set_green(put.color_change().green());
                    macro->mutable_color()->set_blue(put.color_change().blue());
                    macro->mutable_color()->set_alpha(put.color_change().alpha());
                }
                response->mutable_put_macro();
            } else if (macros.has_delete_macro()) {
                const int at = FindNamed(*list, macros.delete_macro().id());
                if (at < 0) {
                    reply->clear_macro_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                EraseAt(list, at);
                response->mutable_delete_macro();
            } else if (macros.has_post_macro_collections() || macros.has_put_macro_collection() ||
                       macros.has_delete_macro_collection()) {
                if (!EditCollection(
                        documents_->macros.mutable_macro_collections(),
                        macros.has_post_macro_collections()
                            ? &macros.post_macro_collections().name()
                            : nullptr,
                        macros.has_put_macro_collection() ? &macros.put_macro_collection()
                                                          : nullptr,
                        macros.has_delete_macro_collection() ? macros.delete_macro_collection().id()
                                                             : std::string(),
                        reply, [response](int kind) -> kd::API_v1_Identifier* {
                            switch (kind) {
                                case 0:
                                    return response->mutable_post_macro_collections()
                                        ->mutable_macro_collection()
                                        ->mutable_id();
                                case 1:
                                    return response->mutable_put_macro_collection()
                                        ->mutable_macro_collection()
                                        ->mutable_id();
                                default:
                                    response->mutable_delete_macro_collection();
                                    return nullptr;
                            }
                        })) {
                    reply->clear_macro_response();
                    return true;
                }
            } else if (macros.has_put_macro_icon()) {
                // Icons are the host's pictures; this one keeps none.
                reply->clear_macro_response();
                EditError(reply, FindNamed(*list, macros.put_macro_icon().id()) < 0
                                     ? Error::NOT_FOUND
                                     : Error::BAD_REQUEST);
                return true;
            } else {
                reply->clear_macro_response();
                return false;
            }
            edit->document = kMacros;
            return true;
        }
        case Action::kPropRequest: {
            const auto& props = request.prop_request();
            auto* list = documents_->props.mutable_cues();
            auto* response = reply->mutable_prop_response();
            if (props.has_put_prop()) {
                const int at = FindNamed(*list, props.put_prop().id());
                if (at < 0) {
                    reply->clear_prop_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                if (!props.put_prop().name_change().empty()) {
                    list->Mutable(at)->set_name(props.put_prop().name_change());
                }
                response->mutable_put_prop();
            } else if (props.has_delete_prop()) {
                const int at = FindNamed(*list, props.delete_prop().id());
                if (at < 0) {
                    reply->clear_prop_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                EraseAt(list, at);
                response->mutable_delete_prop();
            } else if (props.has_trigger_prop()) {
                const int at = FindNamed(*list, props.trigger_prop().id());
                if (at < 0) {
                    reply->clear_prop_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                // A prop is a cue of the props document: it is fired as one.
                kd::SendData cue;
                *cue.mutable_trigger_cue()->mutable_cue() = list->Get(at);
                edit->cue = cue.SerializeAsString();
                edit->cueWhat = "prop \"" + list->Get(at).name() + "\"";
                response->mutable_trigger_prop();
                return true;
            } else if (props.has_post_prop_collections() || props.has_put_prop_collection() ||
                       props.has_delete_prop_collection()) {
                if (!EditCollection(
                        documents_->props.mutable_prop_collections(),
                        props.has_post_prop_collections() ? &props.post_prop_collections().name()
                                                          : nullptr,
                        props.has_put_prop_collection() ? &props.put_prop_collection() : nullptr,
                        props.has_delete_prop_collection() ? props.delete_prop_collection().id()
                                                           : std::string(),
                        reply, [response](int kind) -> kd::API_v1_Identifier* {
                            switch (kind) {
                                case 0:
                                    return response->mutable_post_prop_collections()
                                        ->mutable_prop_collection()
                                        ->mutable_id();
                                case 1:
                                    return response->mutable_put_prop_collection()
                                        ->mutable_prop_collection()
                                        ->mutable_id();
                                default:
                                    response->mutable_delete_prop_collection();
                                    return nullptr;
                            }
                        })) {
                    reply->clear_prop_response();
                    return true;
                }
            } else {
                reply->clear_prop_response();
                return false;
            }
            edit->document = kProps;
            return true;
        }
        case Action::kStageRequest: {
            const auto& stage = request.stage_request();
            auto* list = documents_->stage.mutable_layouts();
            auto* response = reply->mutable_stage_response();
            if (stage.has_delete_layout()) {
                const int at = FindNamed(*list, stage.delete_layout().id());
                if (at < 0) {
                    reply->clear_stage_response();
                    EditError(reply, Error::NOT_FOUND);
                    return true;
                }
                EraseAt(list, at);
                response->mutable_delete_layout();
                edit->document = kStage;
                return true;
            }
            if (stage.has_set_screen_layout() || stage.has_set_layout_map()) {
                // The assignment goes to the engine as a stage-layout action, as a script's cue
                // puts a layout on a screen.
                std::vector<std::pair<std::string, std::string>> wanted;
                if (stage.has_set_screen_layout()) {
                    wanted.emplace_back(stage.set_screen_layout().id(),
                                        stage.set_screen_layout().layout());
                } else {
                    for (const auto& entry : stage.set_layout_map().map().entries()) {
                        wanted.emplace_back(IdText(entry.screen()), IdText(entry.layout()));
                    }
                }
                kd::SendData cue;
                auto* triggered = cue.mutable_trigger_cue()->mutable_cue();
                triggered->mutable_uuid()->set_string(NewUUID());
                triggered->set_name("Stage layout");
                auto* action = triggered->add_actions();
                action->mutable_uuid()->set_string(NewUUID());
                action->set_isenabled(true);
                action->set_type(kd::Action::ACTION_TYPE_STAGE_LAYOUT);
                auto* type = action->mutable_stage();
                type->set_slide_target(kd::Action::StageLayoutType::SLIDE_TARGET_NO_CHANGE);
                std::vector<Screen> stageScreens;
                for (const Screen& screen : screens_) {
                    if (screen.stage) {
                        stageScreens.push_back(screen);
                    }
                }
                for (const auto& [screenId, layoutId] : wanted) {
                    const Screen* screen = nullptr;
                    for (size_t i = 0; i < stageScreens.size() && screen == nullptr; ++i) {
                        if (SameUUID(stageScreens[i].uuid, screenId) ||
                            stageScreens[i].name == screenId || std::to_string(i) == screenId) {
                            screen = &stageScreens[i];
                        }
                    }
                    const int layout = FindNamed(*list, layoutId);
                    if (screen == nullptr || layout < 0) {
                        reply->clear_stage_response();
                        EditError(reply, Error::NOT_FOUND);
                        return true;
                    }
                    auto* assignment = type->add_stage_screen_assignments();
                    assignment->mutable_screen()->mutable_parameter_uuid()->set_string(
                        screen->uuid);
                    assignment->mutable_screen()->set_parameter_name(screen->name);
                    *assignment->mutable_layout()->mutable_parameter_uuid() =
                        list->Get(layout).uuid();
                    assignment->mutable_layout()->set_parameter_name(list->Get(layout).name());
                }
                // The engine reads the assignments (the layout map, a screen's layout) from the
                // workspace: it goes to the engine again with them, as a host's does.
                if (documents_->hasWorkspace) {
                    auto* mappings = documents_->workspace.mutable_stage_layout_mappings();
                    for (const auto& assignment : type->stage_screen_assignments()) {
                        auto same = std::find_if(
                            mappings->begin(), mappings->end(), [&](const auto& mapping) {
                                return SameUUID(mapping.screen().parameter_uuid().string(),
                                                assignment.screen().parameter_uuid().string());
                            });
                        kd::Stage_ScreenAssignment* target =
                            same != mappings->end() ? &*same : mappings->Add();
                        *target->mutable_screen() = assignment.screen();
                        *target->mutable_layout() = assignment.layout();
                    }
                    kd::SendData data;
                    kd::QuorvaneWorkspace* workspace = data.mutable_workspace();
                    *workspace = documents_->workspace;
                    for (const kd::SendData& part : documents_->workspaceParts) {
                        if (part.has_masks()) {
                            *workspace->mutable_masks() = part.masks().collection();
                        } else if (part.has_digital_audio_setup()) {
                            *workspace->mutable_digital_audio_setup() = part.digital_audio_setup();
                        } else if (part.has_recording_settings_document()) {
                            *workspace->mutable_record_settings() =
                                part.recording_settings_document();
                        }
                    }
                    if ((documents_->has & kLooks) != 0) {
                        *workspace->mutable_audience_looks() = documents_->looks.collection();
                        for (const auto& look : documents_->looks.collection()) {
                            if (SameUUID(look.uuid().string(), liveLook_)) {
                                *workspace->mutable_live_audience_look() = look;
                            }
                        }
                    }
                    edit->extra = data.SerializeAsString();
                    edit->extraWhat = "the workspace";
                }
                edit->cue = cue.SerializeAsString();
                edit->cueWhat = "a stage layout";
                if (stage.has_set_screen_layout()) {
                    response->mutable_set_screen_layout();
                } else {
                    response->mutable_set_layout_map();
                }
                return true;
            }
            reply->clear_stage_response();
            return false;
        }
        case Action::kPlaylistRequest: {
            // Playlists and groups a client makes are kept after the library's own, which is the
            // show's presentations as loaded and stays so.
            using Made = Documents::Playlist;
            using ApiPlaylist = kd::API_v1_Playlist;
            const auto& playlists = request.playlist_request();
            auto& made = documents_->playlists;
            const std::string libraryName = library_.empty() ? std::string("Show") : library_;
            const size_t first = playlistUUID_.empty() ? 0 : 1;  // index of the first one made
            const auto describe = [&](ApiPlaylist* out, size_t at) {
                FillIdentifier(out->mutable_id(), made[at].uuid, made[at].name,
                               static_cast<int>(first + at));
                out->set_type(made[at].group ? ApiPlaylist::group : ApiPlaylist::playlist);
            };
            const auto refuse = [&](Error::API_v1_Error_Type error) {
                reply->clear_playlist_response();
                EditError(reply, error);
                return true;
            };
            if (playlists.has_create_playlist()) {
                const auto& create = playlists.create_playlist();
                if (create.name().empty()) {
                    return refuse(Error::BAD_REQUEST);
                }
                made.push_back(
                    Made{NewUUID(), create.name(), create.type() == ApiPlaylist::group, {}});
                describe(reply->mutable_playlist_response()
                             ->mutable_create_playlist()
                             ->mutable_playlist(),
                         made.size() - 1);
            } else if (playlists.has_put_playlist() || playlists.has_post_playlist()) {
                const std::string& id = playlists.has_put_playlist()
                                            ? playlists.put_playlist().id()
                                            : playlists.post_playlist().id();
                const int at = FindPlaylist(made, playlistUUID_, libraryName, id);
                if (at == kNoPlaylist) {
                    return refuse(Error::NOT_FOUND);
                }
                if (at == kLibraryPlaylist) {
                    return refuse(Error::BAD_REQUEST);
                }
                Made& playlist = made[static_cast<size_t>(at)];
                if (playlists.has_post_playlist()) {
                    // A new name; a playlist stays a playlist and a group a group.
                    const auto& post = playlists.post_playlist();
                    if (post.name().empty() ||
                        (post.type() == ApiPlaylist::group) != playlist.group) {
                        return refuse(Error::BAD_REQUEST);
                    }
                    playlist.name = post.name();
                    describe(reply->mutable_playlist_response()
                                 ->mutable_post_playlist()
                                 ->mutable_playlist(),
                             static_cast<size_t>(at));
                } else {
                    // The items, each a presentation of the show by UUID or name; a group holds
                    // none.
                    std::vector<std::pair<std::string, size_t>> items;
                    for (const auto& item : playlists.put_playlist().items()) {
                        size_t found = presentations_.size();
                        for (size_t p = 0;
                             p < presentations_.size() && found == presentations_.size(); ++p) {
                            if ((!item.id().uuid().empty() &&
                                 SameUUID(presentations_[p].uuid, item.id().uuid())) ||
                                (item.id().uuid().empty() && !item.id().name().empty() &&
                                 presentations_[p].name == item.id().name())) {
                                found = p;
                            }
                        }
                        if (playlist.group ||
                            item.type() != kd::API_v1_PlaylistItem::presentation ||
                            found == presentations_.size()) {
                            return refuse(Error::BAD_REQUEST);
                        }
                        items.emplace_back(NewUUID(), found);
                    }
                    playlist.items = std::move(items);
                    reply->mutable_playlist_response()->mutable_put_playlist();
                }
            } else {
                return false;
            }
            edit->document = kPlaylists;
            return true;
        }
        default:
            return false;
    }
}

void HostApi::AnswerClearGroup(const Action& request, Action* reply, std::vector<int32_t>* layers) {
    using Group = kd::API_v1_ClearGroup;
    const auto& clearing = request.clearing_request();
    auto* response = reply->mutable_clearing_response();
    std::vector<Group> groups(clearGroups_.size());
    for (size_t i = 0; i < clearGroups_.size(); ++i) {
        if (!groups[i].ParseFromString(clearGroups_[i])) {
            groups[i].Clear();
        }
    }
    // A group by UUID (either case), name or index, as the other items.
    const auto find = [&groups](const std::string& id) -> Group* {
        const int at = FindIn(
            groups, id, [](const Group& group) { return group.id().uuid(); },
            [](const Group& group) { return group.id().name(); });
        return at < 0 ? nullptr : &groups[static_cast<size_t>(at)];
    };
    const auto keep = [this, &groups] {
        clearGroups_.clear();
        for (size_t i = 0; i < groups.size(); ++i) {
            groups[i].mutable_id()->set_index(static_cast<uint32_t>(i));
            clearGroups_.push_back(groups[i].SerializeAsString());
        }
    };
    switch (clearing.Request_case()) {
        case kd::API_v1_Clear_Request::kGetGroups:
            for (const Group& group : groups) {
                *response->mutable_get_groups()->add_groups() = group;
            }
            response->mutable_get_groups();
            return;
        case kd::API_v1_Clear_Request::kCreateGroup: {
            Group group = clearing.create_group().group();
            // A name tells groups apart for the operator; two of one name could not be told
            // apart by a route either.
            if (group.id().name().empty() || find(group.id().name()) != nullptr) {
                EditError(reply, Error::BAD_REQUEST);
                return;
            }
            group.mutable_id()->set_uuid(NewUUID());
            groups.push_back(group);
            keep();
            *response->mutable_create_group()->mutable_group() = groups.back();
            return;
        }
        case kd::API_v1_Clear_Request::kPutGroup: {
            Group* group = find(clearing.put_group().id());
            if (group == nullptr) {
                EditError(reply, Error::NOT_FOUND);
                return;
            }
            Group changed = clearing.put_group().group();
            const std::string name =
                changed.id().name().empty() ? group->id().name() : changed.id().name();
            const Group* other = find(name);
            if (other != nullptr && other != group) {
                EditError(reply, Error::BAD_REQUEST);
                return;
            }
            changed.mutable_id()->set_uuid(group->id().uuid());
            changed.mutable_id()->set_name(name);
            *group = changed;
            keep();
            *response->mutable_put_group()->mutable_group() = *group;
            return;
        }
        case kd::API_v1_Clear_Request::kGetGroup:
            if (const Group* group = find(clearing.get_group().id())) {
                *response->mutable_get_group()->mutable_group() = *group;
            } else {
                EditError(reply, Error::NOT_FOUND);
            }
            return;
        case kd::API_v1_Clear_Request::kDeleteGroup: {
            const Group* group = find(clearing.delete_group().id());
            if (group == nullptr) {
                EditError(reply, Error::NOT_FOUND);
                return;
            }
            clearGroupIcons_.erase(group->id().uuid());
            groups.erase(groups.begin() + (group - groups.data()));
            keep();
            response->mutable_delete_group();
            return;
        }
        case kd::API_v1_Clear_Request::kTriggerGroup: {
            const Group* group = find(clearing.trigger_group().id());
            if (group == nullptr) {
                EditError(reply, Error::NOT_FOUND);
                return;
            }
            // A group's layers are the API's layers under other names.
            for (const int layer : group->layers()) {
                kd::API_v1_LayerType apiLayer;
                switch (layer) {
                    case Group::music:
                    case Group::audio_effects:
                        apiLayer = kd::audio;
                        break;
                    case Group::props:
                        apiLayer = kd::props;
                        break;
                    case Group::messages:
                        apiLayer = kd::messages;
                        break;
                    case Group::announcements:
                        apiLayer = kd::announcements;
                        break;
                    case Group::presentation:
                        apiLayer = kd::slide;
                        break;
                    case Group::presentation_media:
                        apiLayer = kd::media;
                        break;
                    case Group::video_input:
                        apiLayer = kd::video_input;
                        break;
                    default:
                        continue;
                }
                for (const int32_t engineLayer : EngineLayersOf(apiLayer)) {
                    layers->push_back(engineLayer);
                }
            }
            std::sort(layers->begin(), layers->end());
            layers->erase(std::unique(layers->begin(), layers->end()), layers->end());
            response->mutable_trigger_group();
            return;
        }
        case kd::API_v1_Clear_Request::kGetGroupIcon: {
            // The picture a client put for the group; a group without one: none to give.
            const Group* group = find(clearing.get_group_icon().id());
            const auto icon = group == nullptr ? clearGroupIcons_.end()
                                               : clearGroupIcons_.find(group->id().uuid());
            if (icon == clearGroupIcons_.end()) {
                EditError(reply, Error::NOT_FOUND);
                return;
            }
            auto* answer = response->mutable_get_group_icon();
            answer->set_content_type(icon->second.first);
            answer->set_icon(icon->second.second);
            return;
        }
        case kd::API_v1_Clear_Request::kPutGroupIcon: {
            // Kept with the group for the run (in memory, as the groups are), up to a bound
            // over all groups: each picture may be as large as the helper lets an upload be.
            constexpr size_t kIconBytes = 32u << 20;
            const auto& put = clearing.put_group_icon();
            const Group* group = find(put.id());
            if (group == nullptr) {
                EditError(reply, Error::NOT_FOUND);
                return;
            }
            size_t kept = 0;
            for (const auto& [uuid, icon] : clearGroupIcons_) {
                kept += uuid == group->id().uuid() ? 0 : icon.second.size();
            }
            const std::string type = IconType(put.content_type());
            if (type.empty() || put.icon().empty() || kept + put.icon().size() > kIconBytes) {
                EditError(reply, Error::BAD_REQUEST);
                return;
            }
            clearGroupIcons_[group->id().uuid()] = {type, put.icon()};
            response->mutable_put_group_icon();
            return;
        }
        default:
            EditError(reply, Error::BAD_REQUEST);
            return;
    }
}

}  // namespace zelhost
