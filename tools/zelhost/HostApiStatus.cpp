// The status, clearing and transport areas of zelhost's API answers: the screens and their
// switches, the layers and the slide on air, the clears of a layer or a clear group, and the
// transport state a remote may set for each layer.
#include <zelApiV1.pb.h>

#include <algorithm>

#include "HostApi.h"
#include "HostApiAnswer.h"

namespace zelhost {

// The engine's layers a clear of the API's layer empties: slide 2, messages 6, props 5,
// background media 1, audio 7, announcements both of theirs (media 3 and slide 4), video input 0.
std::vector<int32_t> EngineLayersOf(int apiLayer) {
    switch (static_cast<kd::API_v1_LayerType>(apiLayer)) {
        case kd::slide:
            return {2};
        case kd::messages:
            return {6};
        case kd::props:
            return {5};
        case kd::media:
            return {1};
        case kd::audio:
            return {7};
        case kd::announcements:
            return {3, 4};
        case kd::video_input:
            return {0};
        default:
            return {};
    }
}

void HostApi::AnswerStatus(const Action& request, Action* reply, Pending* pending) {
    const auto& status = request.status_request();
    auto* response = reply->mutable_status_response();
    if (status.has_get_screens()) {
        auto* screens = response->mutable_get_screens();
        for (size_t i = 0; i < screens_.size(); ++i) {
            auto* screen = screens->add_screens();
            SetIdentifier(screen->mutable_id(), screens_[i].uuid, screens_[i].name,
                          static_cast<uint32_t>(i));
            screen->mutable_size()->set_width(static_cast<uint32_t>(screens_[i].width));
            screen->mutable_size()->set_height(static_cast<uint32_t>(screens_[i].height));
            screen->set_screen_type(screens_[i].stage ? kd::stage : kd::audience);
        }
    } else if (status.has_get_audience_screens()) {
        response->mutable_get_audience_screens()->set_enabled(audienceScreens_);
    } else if (status.has_put_audience_screens()) {
        pending->switchFlags = 1;
        pending->switchOn = status.put_audience_screens().enabled();
        pending->outputSwitch = outputSwitch_;
        response->mutable_put_audience_screens();
    } else if (status.has_get_stage_screens()) {
        response->mutable_get_stage_screens()->set_enabled(stageScreens_);
    } else if (status.has_put_stage_screens()) {
        pending->switchFlags = 2;
        pending->switchOn = status.put_stage_screens().enabled();
        pending->outputSwitch = outputSwitch_;
        response->mutable_put_stage_screens();
    } else if (status.has_get_layers()) {
        // The engine's layers: video input 0, media 1, slide 2, announcements 3
        // (media) and 4 (slide), props 5, messages 6, audio 7.
        auto on = [this](int32_t layer) {
            const auto it = onAir_.find(layer);
            return it != onAir_.end() && !it->second.empty();
        };
        auto* layers = response->mutable_get_layers();
        layers->set_video_input(on(0));
        layers->set_media(on(1));
        layers->set_slide(on(2));
        layers->set_announcements(on(3) || on(4));
        layers->set_props(on(5));
        layers->set_messages(on(6));
        layers->set_audio(on(7));
    } else if (status.has_get_slide()) {
        auto* slide = response->mutable_get_slide();
        size_t p = 0;
        size_t i = 0;
        auto fill = [](kd::API_v1_SlideDisplayDetails* details, const Cue& cue) {
            details->set_text(cue.text);
            details->set_notes(cue.notes);
            details->set_uuid(cue.uuid);
        };
        if (SlidePosition(&p, &i)) {
            const auto& cues = presentations_[p].cues;
            fill(slide->mutable_current(), cues[i]);
            if (i + 1 < cues.size()) {
                fill(slide->mutable_next(), cues[i + 1]);
            }
        } else if (const Cue* single = SingleCue(slideCue_)) {
            // A cue of no presentation: nothing comes after it.
            fill(slide->mutable_current(), *single);
        } else if (!slideCue_.empty()) {
            // A slide of no cue of the show: only its cue is known.
            slide->mutable_current()->set_uuid(slideCue_);
        }
    } else {
        SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
    }
}

void HostApi::AnswerClearing(const Action& request, Action* reply, Pending* pending) {
    const auto& clearing = request.clearing_request();
    if (clearing.has_clear_layer()) {
        pending->clearLayers = EngineLayersOf(clearing.clear_layer().layer());
        pending->instance = instance_;
        pending->clear = clearLayer_;
        if (pending->clearLayers.empty() || pending->clear == nullptr) {
            NotServed(reply);
        }
    } else {
        // The show's clear groups and those a client makes for the run; an edit goes to the
        // engine once the lock is let go, so that its clear-group actions find the groups.
        bool changed = false;
        AnswerClearGroup(request, reply, &pending->clearLayers, &changed);
        if (changed && updateClearGroups_) {
            pending->clearGroups = ClearGroupsDocumentLocked();
            pending->updateClearGroups = updateClearGroups_;
        }
        if (!pending->clearLayers.empty()) {
            pending->instance = instance_;
            pending->clear = clearLayer_;
            if (pending->clear == nullptr) {
                reply->clear_clearing_response();
                NotServed(reply);
            }
        }
    }
}

void HostApi::AnswerTransport(const Action& request, Action* reply, Pending* pending) {
    const auto& transport = request.transport_request();
    auto* response = reply->mutable_transport_response();
    switch (transport.Request_case()) {
        case kd::API_v1_Transport_Request::kPlay:
            transport_[transport.play().layer()].playing = true;
            response->mutable_play();
            break;
        case kd::API_v1_Transport_Request::kPause:
            transport_[transport.pause().layer()].playing = false;
            response->mutable_pause();
            break;
        case kd::API_v1_Transport_Request::kSkipBackward: {
            auto& state = transport_[transport.skip_backward().layer()];
            state.seconds = std::max(0.0, state.seconds - transport.skip_backward().seconds());
            response->mutable_skip_backward();
            break;
        }
        case kd::API_v1_Transport_Request::kSkipForward:
            transport_[transport.skip_forward().layer()].seconds +=
                std::max(0.0, transport.skip_forward().seconds());
            response->mutable_skip_forward();
            break;
        case kd::API_v1_Transport_Request::kGoToEnd:
            response->mutable_go_to_end();
            break;
        case kd::API_v1_Transport_Request::kGetTime:
            response->mutable_get_time()->set_seconds(
                transport_[transport.get_time().layer()].seconds);
            break;
        case kd::API_v1_Transport_Request::kPutTime:
            if (!(transport.put_time().seconds() >= 0.0)) {
                SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
                break;
            }
            transport_[transport.put_time().layer()].seconds = transport.put_time().seconds();
            response->mutable_put_time();
            break;
        case kd::API_v1_Transport_Request::kGetAutoAdvance:
            response->mutable_get_auto_advance()->set_auto_advance(
                transport_[transport.get_auto_advance().layer()].autoAdvance);
            break;
        case kd::API_v1_Transport_Request::kDeleteAutoAdvance:
            transport_[transport.delete_auto_advance().layer()].autoAdvance = false;
            // The engine stops the countdown of what is on the layer (and of what waits there),
            // once the lock is let go.
            pending->cancelAutoAdvanceLayers =
                EngineLayersOf(transport.delete_auto_advance().layer());
            pending->cancelAutoAdvance = cancelAutoAdvance_;
            pending->instance = instance_;
            response->mutable_delete_auto_advance();
            break;
        case kd::API_v1_Transport_Request::kGetCurrentMedia:
            response->mutable_get_current_media()->set_is_playing(
                transport_[transport.get_current_media().layer()].playing);
            break;
        default:
            SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
            break;
    }
}

}  // namespace zelhost
