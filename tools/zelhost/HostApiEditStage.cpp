// The stage layouts a network client deletes or assigns to the stage screens through zelhost:
// an assignment goes to the engine as a stage-layout action, with the workspace that holds the
// assignments handed to it again.
#include <stage.pb.h>
#include <zelApiV1.pb.h>
#include <zelCore.pb.h>
#include <zelworkspace.pb.h>

#include <algorithm>

#include "HostApi.h"
#include "HostApiAnswer.h"
#include "HostApiDocuments.h"

namespace zelhost {

// A deletion edits the stage document and marks it for sending. An assignment leaves that document
// alone and fills the cue, plus the workspace when the show gave one. Any other stage request
// returns false without a response.
bool HostApi::AnswerStageEdit(const Action& request, Action* reply, Edit* edit) {
    const auto& stage = request.stage_request();
    auto* list = documents_->stage.mutable_layouts();
    auto* response = reply->mutable_stage_response();
    if (stage.has_delete_layout()) {
        const int at = FindNamed(*list, stage.delete_layout().id());
        if (at < 0) {
            reply->clear_stage_response();
            SetError(reply, Error::NOT_FOUND);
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
            // A single assignment becomes a list of one pair, so both requests share the checks
            // and the building of the cue below.
            wanted.emplace_back(stage.set_screen_layout().id(), stage.set_screen_layout().layout());
        } else {
            for (const auto& entry : stage.set_layout_map().map().entries()) {
                wanted.emplace_back(HostApiIdText(entry.screen()), HostApiIdText(entry.layout()));
            }
        }
        kd::SendData cue;
        auto* type = OneActionCue(&cue, NewUUID(), "Stage layout", NewUUID(), "",
                                  kd::Action::ACTION_TYPE_STAGE_LAYOUT)
                         ->mutable_stage();
        type->set_slide_target(kd::Action::StageLayoutType::SLIDE_TARGET_NO_CHANGE);
        // Positions count stage screens only. With an audience screen followed by stage screens A
        // and B, the id "1" means B, although B is third in `screens_`.
        std::vector<Screen> stageScreens;
        for (const Screen& screen : screens_) {
            if (screen.stage) {
                stageScreens.push_back(screen);
            }
        }
        for (const auto& [screenId, layoutId] : wanted) {
            const Screen* screen = nullptr;
            for (size_t i = 0; i < stageScreens.size() && screen == nullptr; ++i) {
                // A screen may be given by UUID, name or position, and the first one that fits in
                // any of these ways wins: if the screen at position 0 is named "1", the id "1"
                // finds it before the screen at position 1.
                if (SameUUID(stageScreens[i].uuid, screenId) || stageScreens[i].name == screenId ||
                    std::to_string(i) == screenId) {
                    screen = &stageScreens[i];
                }
            }
            const int layout = FindNamed(*list, layoutId);
            // One pair that cannot be resolved refuses the whole request. The cue is still local
            // and the workspace is written only after this loop, so no part of a layout map is
            // applied.
            if (screen == nullptr || layout < 0) {
                reply->clear_stage_response();
                SetError(reply, Error::NOT_FOUND);
                return true;
            }
            auto* assignment = type->add_stage_screen_assignments();
            assignment->mutable_screen()->mutable_parameter_uuid()->set_string(screen->uuid);
            assignment->mutable_screen()->set_parameter_name(screen->name);
            *assignment->mutable_layout()->mutable_parameter_uuid() = list->Get(layout).uuid();
            assignment->mutable_layout()->set_parameter_name(list->Get(layout).name());
        }
        // The engine reads the assignments (the layout map, a screen's layout) from the
        // workspace: it goes to the engine again with them, as a host's does.
        if (documents_->hasWorkspace) {
            // The mappings change in zelhost's own workspace, so the next assignment starts from
            // them. A screen that already has a mapping gets it overwritten, one without gets a
            // new entry, and the mappings of other screens stay.
            auto* mappings = documents_->workspace.mutable_stage_layout_mappings();
            for (const auto& assignment : type->stage_screen_assignments()) {
                auto same =
                    std::find_if(mappings->begin(), mappings->end(), [&](const auto& mapping) {
                        return SameUUID(mapping.screen().parameter_uuid().string(),
                                        assignment.screen().parameter_uuid().string());
                    });
                kd::Stage_ScreenAssignment* target =
                    same != mappings->end() ? &*same : mappings->Add();
                *target->mutable_screen() = assignment.screen();
                *target->mutable_layout() = assignment.layout();
            }
            // The message is put together on a copy of the workspace; the parts and looks merged
            // in below are not written back to `documents_`.
            kd::SendData data;
            kd::QuorvaneWorkspace* workspace = data.mutable_workspace();
            *workspace = documents_->workspace;
            // These parts came as messages of their own and LoadDocument kept them aside. Without
            // this merge the workspace would go out without them; a later part of a kind replaces
            // an earlier one.
            for (const kd::SendData& part : documents_->workspaceParts) {
                if (part.has_masks()) {
                    *workspace->mutable_masks() = part.masks().collection();
                } else if (part.has_digital_audio_setup()) {
                    *workspace->mutable_digital_audio_setup() = part.digital_audio_setup();
                } else if (part.has_recording_settings_document()) {
                    *workspace->mutable_record_settings() = part.recording_settings_document();
                }
            }
            // The looks are taken from their own document, which may be newer than the workspace's
            // list. Without a looks document the workspace keeps what it had.
            if ((documents_->has & kLooks) != 0) {
                *workspace->mutable_audience_looks() = documents_->looks.collection();
                for (const auto& look : documents_->looks.collection()) {
                    // When no look has the id in `liveLook_`, the live look that came with the
                    // workspace stays.
                    if (SameUUID(look.uuid().string(), liveLook_)) {
                        *workspace->mutable_live_audience_look() = look;
                    }
                }
            }
            edit->extra = data.SerializeAsString();
            edit->extraWhat = "the workspace";
        }
        // The cue is set even when there is no workspace to send. An empty layout map also gets
        // here, with a cue that holds no assignments.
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

}  // namespace zelhost
