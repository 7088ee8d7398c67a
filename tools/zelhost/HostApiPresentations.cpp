// The presentation and trigger areas of zelhost's API answers: a client's focus, the reads of
// the show's presentations the engine leaves to its host, and the cues a presentation trigger or
// a step of the trigger area names, counted from the cue on air or fired last.
#include <zelApiV1.pb.h>
#include <zelCore.pb.h>

#include <algorithm>

#include "HostApi.h"
#include "HostApiAnswer.h"

namespace zelhost {

void HostApi::AnswerPresentation(const Action& request, Action* reply, Pending* pending) {
    // The engine answers the reads of the presentation on air; the other reads, the
    // triggers and focus are the host's, served over the show's presentations in
    // their arrangement.
    using Presentation = kd::API_v1_Presentation_Request;
    const auto& presentation = request.presentation_request();
    if (AnswerPresentationRead(request, reply)) {
        return;
    }
    if (presentation.has_focus()) {
        const auto& focus = presentation.focus();
        size_t at = SIZE_MAX;
        size_t ignored = 0;
        if (focus.has_next() || focus.has_previous()) {
            const size_t from = focused_ < presentations_.size() ? focused_ : 0;
            if (!presentations_.empty()) {
                at = focus.has_next() ? std::min(from + 1, presentations_.size() - 1)
                                      : (from == 0 ? 0 : from - 1);
            }
        } else if (focus.has_active()) {
            if (!ActivePosition(&at, &ignored)) {
                at = SIZE_MAX;
            }
        } else if (const auto* found = FindItem(presentations_, focus.uuid())) {
            at = static_cast<size_t>(found - presentations_.data());
        }
        if (at >= presentations_.size()) {
            SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
            return;
        }
        focused_ = at;
        // The engine's playlist reads report the same focus: the library's playlist
        // and the presentation, its item.
        for (const bool item : {false, true}) {
            kd::SendData focus;
            (item ? focus.mutable_library_playlist_item_focus_uuid()
                  : focus.mutable_library_playlist_focus_uuid())
                ->set_string(item ? presentations_[at].uuid : playlistUUID_);
            pending->editSends.emplace_back(focus.SerializeAsString(), "the focus");
        }
        pending->send = sendData_;
        reply->mutable_presentation_response()->mutable_focus();
        return;
    }
    if (!presentation.has_trigger()) {
        NotServed(reply);
        return;
    }
    const auto& trigger = presentation.trigger();
    size_t p = SIZE_MAX;
    size_t current = SIZE_MAX;  // the cue on air (or fired last) of presentation p
    size_t activeP = SIZE_MAX;
    size_t activeI = SIZE_MAX;
    const bool active = ActivePosition(&activeP, &activeI);
    if (trigger.Presentation_case() == Presentation::TriggerMessage::kUuid) {
        if (const auto* found = FindItem(presentations_, trigger.uuid().value())) {
            p = static_cast<size_t>(found - presentations_.data());
        }
    } else if (trigger.Presentation_case() == Presentation::TriggerMessage::kFocused &&
               focused_ < presentations_.size()) {
        p = focused_;
    } else if (active) {
        p = activeP;
    }
    if (active && activeP == p) {
        current = activeI;
    }
    // "Next" in the presentation on air plays its slide's next build first.
    size_t onAirP = SIZE_MAX;
    size_t onAirI = 0;
    if (trigger.Cue_case() == Presentation::TriggerMessage::kNext && !FiredAhead() &&
        SlidePosition(&onAirP, &onAirI) && onAirP == p &&
        NextBuildLocked(&pending->build.handle, &pending->build.slide, &pending->build.index)) {
        pending->playBuild = buildTrigger_;
        reply->mutable_presentation_response()->mutable_trigger();
        return;
    }
    if (p >= presentations_.size() ||
        (!StepCue(p, current, trigger, &pending->firePresentation, &pending->fireIndex) &&
         !StepPastItem(p, current, trigger.Cue_case() == Presentation::TriggerMessage::kNext,
                       trigger.Cue_case() == Presentation::TriggerMessage::kPrevious, pending))) {
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        return;
    }
    reply->mutable_presentation_response()->mutable_trigger();
}

bool HostApi::StepPastItem(size_t presentation, size_t current, bool next, bool previous,
                           Pending* pending) const {
    // Only from the cue on air (or fired last) when it came from an item's cue file.
    if ((!next && !previous) || current == SIZE_MAX || firedItem_ >= itemCues_.size() ||
        itemCues_[firedItem_].presentation != presentation) {
        return false;
    }
    const size_t neighbour = NeighbourItemCue(firedItem_, next ? 1 : -1);
    if (neighbour >= itemCues_.size()) {
        return false;
    }
    pending->firePresentation = itemCues_[neighbour].presentation;
    pending->fireItemCue = neighbour;
    return true;
}

bool HostApi::AnswerPresentationRead(const Action& request, Action* reply) const {
    using Presentation = kd::API_v1_Presentation_Request;
    const auto& presentation = request.presentation_request();
    auto* response = reply->mutable_presentation_response();
    size_t active = SIZE_MAX;
    size_t ignored = 0;
    if (!ActivePosition(&active, &ignored)) {
        active = SIZE_MAX;
    }
    const size_t focused = focused_ < presentations_.size() ? focused_ : active;
    const auto notFound = [reply] {
        reply->clear_presentation_response();
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        return true;
    };
    switch (presentation.Request_case()) {
        case Presentation::kFocused:
            if (focused >= presentations_.size()) {
                return notFound();
            }
            SetIdentifier(response->mutable_focused()->mutable_id(), presentations_[focused].uuid,
                          presentations_[focused].name, static_cast<uint32_t>(focused));
            return true;
        case Presentation::kPresentation: {
            const auto* found =
                FindItem(presentations_, presentation.presentation().uuid().string());
            if (found == nullptr) {
                return notFound();
            }
            auto* out = response->mutable_presentation()->mutable_presentation();
            SetIdentifier(out->mutable_id(), found->uuid, found->name,
                          static_cast<uint32_t>(found - presentations_.data()));
            out->set_presentation_path(library_.empty() ? found->name
                                                        : library_ + "/" + found->name);
            // The slides in the order of the arrangement, a group for each run of its cues.
            std::string current;
            kd::API_v1_Presentation::SlideGroup* group = nullptr;
            for (const Cue& cue : found->cues) {
                std::string name;
                for (const std::string& candidate : found->groupNames) {
                    const auto& cues = found->groupCues.at(candidate);
                    if (std::find(cues.begin(), cues.end(), cue.uuid) != cues.end()) {
                        name = candidate;
                        break;
                    }
                }
                if (group == nullptr || name != current) {
                    group = out->add_groups();
                    group->set_name(name);
                    current = name;
                    for (const Group& known : groups_) {
                        if (known.name == name && known.coloured) {
                            group->mutable_color()->set_red(known.red);
                            group->mutable_color()->set_green(known.green);
                            group->mutable_color()->set_blue(known.blue);
                            group->mutable_color()->set_alpha(known.alpha);
                        }
                    }
                }
                auto* slide = group->add_slides();
                slide->set_enabled(cue.enabled);
                slide->set_text(cue.text);
                slide->set_notes(cue.notes);
            }
            return true;
        }
        case Presentation::kFocusedPresentationTimelineStatus:
            // The show's presentations have no timeline: none runs.
            if (focused >= presentations_.size()) {
                return notFound();
            }
            response->mutable_focused_presentation_timeline_status()->set_is_running(false);
            return true;
        case Presentation::kDeletePresentation:
            // The presentations are the show's as loaded.
            reply->clear_presentation_response();
            SetError(reply, FindItem(presentations_,
                                     presentation.delete_presentation().uuid().string()) == nullptr
                                ? kd::API_v1_Error_Response::NOT_FOUND
                                : kd::API_v1_Error_Response::BAD_REQUEST);
            return true;
        case Presentation::kChordChart:
        case Presentation::kChordChartUpdates:
        case Presentation::kTimelineOperation:
        case Presentation::kActivePresentationTimelineOperation:
        case Presentation::kFocusedPresentationTimelineOperation:
            // No chord chart and no timeline to run (the thumbnails are AnswerPicture's).
            return notFound();
        case Presentation::kFocus:
        case Presentation::kTrigger:
            reply->clear_presentation_response();
            return false;
        default:
            reply->clear_presentation_response();
            SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
            return true;
    }
}

void HostApi::AnswerTrigger(const Action& request, Action* reply, Pending* pending) {
    // The presentation steps and the cue by index, in the presentation on air (or
    // fired last); the media and audio steps are the engine's, playlists and the
    // library the host's that has them.
    const auto& trigger = request.trigger_request();
    // "Next" plays the next build of the slide on air before it moves on (unless a
    // cue fired since is on its way: the step counts from that one).
    if (trigger.has_next() && !FiredAhead() &&
        NextBuildLocked(&pending->build.handle, &pending->build.slide, &pending->build.index)) {
        pending->playBuild = buildTrigger_;
        reply->mutable_trigger_response()->mutable_next();
        return;
    }
    size_t p = SIZE_MAX;
    size_t current = SIZE_MAX;
    const bool active = ActivePosition(&p, &current);
    kd::API_v1_Presentation_Request::TriggerMessage step;
    if (trigger.has_cue()) {
        step.mutable_index()->set_value(trigger.cue().index());
    } else if (trigger.has_next()) {
        step.mutable_next();
    } else if (trigger.has_previous()) {
        step.mutable_previous();
    } else if (trigger.has_playlist() || trigger.has_library()) {
        // The show's playlist (its first presentation), or a presentation of its
        // library, from its first cue.
        const std::string& id =
            trigger.has_playlist() ? trigger.playlist().id() : trigger.library().id();
        const Presentation* found = nullptr;
        std::vector<PlaylistEntry> written;
        if (trigger.has_library()) {
            found = FindItem(presentations_, id);
        } else if (IsShowPlaylistLocked(id)) {
            found = presentations_.data();
        } else if (const std::string uuid = ItemPlaylistUUID(id);
                   !uuid.empty() && PlaylistEntries(uuid, &written) && !written.empty()) {
            // A playlist the show writes as cue files: its first item, from its own file.
            found = &presentations_[written.front().presentation];
            pending->fireItemCue = written.front().itemCue;
        } else if (std::vector<size_t> made; KeptPlaylistItems(id, &made) && !made.empty()) {
            found = &presentations_[made.front()];
        }
        if (found == nullptr || found->cues.empty()) {
            SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
            return;
        }
        pending->firePresentation = static_cast<size_t>(found - presentations_.data());
        pending->fireIndex = 0;
        auto* response = reply->mutable_trigger_response();
        if (trigger.has_playlist()) {
            response->mutable_playlist();
        } else {
            response->mutable_library();
        }
        return;
    } else {
        // Media, audio and video input items: the show has none.
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        return;
    }
    if (!active ||
        (!StepCue(p, current, step, &pending->firePresentation, &pending->fireIndex) &&
         !StepPastItem(p, current, trigger.has_next(), trigger.has_previous(), pending))) {
        SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
        return;
    }
    auto* response = reply->mutable_trigger_response();
    if (trigger.has_cue()) {
        response->mutable_cue();
    } else if (trigger.has_next()) {
        response->mutable_next();
    } else {
        response->mutable_previous();
    }
}

}  // namespace zelhost
