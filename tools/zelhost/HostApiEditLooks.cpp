// The looks a network client creates, changes and deletes through zelhost: the looks document
// changes in zelhost's copy and goes to the engine again, and an edit of the look on air (or its
// deletion) puts the changed look (or the first one left) on air.
#include <zelApiV1.pb.h>
#include <zelAudienceLook.pb.h>
#include <zelCore.pb.h>

#include "HostApi.h"
#include "HostApiAnswer.h"
#include "HostApiDocuments.h"

namespace zelhost {

namespace {

// `look` as the live look the engine stores (and its look action then applies), and the cue
// that applies it: an edit of the look on air goes on air.
void PutOnAir(const kd::ZelAudienceLook& look, std::string* live, std::string* cue,
              std::string* what) {
    kd::SendData data;
    *data.mutable_live_audience_look() = look;
    *live = data.SerializeAsString();
    *cue = LookCue(look.uuid().string(), look.name());
    *what = "look \"" + look.name() + "\"";
}

void FillApiLook(kd::API_v1_Look* out, const kd::ZelAudienceLook& look,
                 const std::vector<HostApi::Screen>& screens, int index) {
    SetIdentifier(out->mutable_id(), look.uuid().string(), look.name(),
                  static_cast<uint32_t>(index));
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

}  // namespace

bool HostApi::AnswerLookEdit(const Action& request, Action* reply, Edit* edit) {
    const auto& looks = request.looks_request();
    auto* list = documents_->looks.mutable_collection();
    auto* response = reply->mutable_looks_response();
    if (looks.has_create_look()) {
        const auto& api = looks.create_look().look();
        if (api.id().name().empty()) {
            reply->clear_looks_response();
            SetError(reply, Error::BAD_REQUEST);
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
            SetError(reply, Error::NOT_FOUND);
            return true;
        }
        ApplyApiLook(looks.put_look().look(), screens_, list->Mutable(at));
        FillApiLook(response->mutable_put_look()->mutable_look(), list->Get(at), screens_, at);
        if (SameUUID(list->Get(at).uuid().string(), liveLook_)) {
            PutOnAir(list->Get(at), &edit->extra, &edit->cue, &edit->cueWhat);
            edit->extraWhat = "the live look";
        }
    } else if (looks.has_delete_look()) {
        const int at = FindNamed(*list, looks.delete_look().id());
        if (at < 0) {
            reply->clear_looks_response();
            SetError(reply, Error::NOT_FOUND);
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

}  // namespace zelhost
