// The show's documents a client may edit through zelhost, kept as the show gave them and handed
// whole to the engine again after each edit (it answers the reads from them): their loading, and
// which kind's file answers an edit.
#include <macros.pb.h>
#include <messages.pb.h>
#include <playlist.pb.h>
#include <propDocument.pb.h>
#include <stage.pb.h>
#include <timers.pb.h>
#include <zelApiV1.pb.h>
#include <zelAudienceLook.pb.h>
#include <zelCore.pb.h>
#include <zelworkspace.pb.h>

#include "HostApi.h"
#include "HostApiAnswer.h"
#include "HostApiDocuments.h"

namespace zelhost {

// Everything kept from the previous show is dropped first, the parts collected in `workspaceParts`
// included, so a document the new show lacks is empty instead of left over.
void HostApi::LoadDocuments(const std::vector<kd::SendData>& show) {
    *documents_ = Documents();
    // `presentations_` has to be filled before this call: with no presentations the playlist gets
    // no UUID. Both UUIDs are new on each load, so ids a client kept from an earlier load no
    // longer fit.
    playlistUUID_ = presentations_.empty() ? std::string() : NewUUID();
    documents_->rootUUID = NewUUID();
    for (const kd::SendData& document : show) {
        LoadDocument(document);
    }
}

// The kinds are tested one by one and what is found is copied in, so the message may be discarded
// afterwards. A document of a kind seen before replaces the earlier one whole, since CopyFrom does
// not merge.
void HostApi::LoadDocument(const kd::SendData& document) {
    if (document.has_timers_document()) {
        documents_->timers.CopyFrom(document.timers_document());
        // Each kind sets its own bit, which tells a document the show gave from one that is merely
        // empty; AnswerStageEdit tests the bit of the looks this way.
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
    // Kept as whole messages, in order of arrival, and not written into the workspace here, so
    // they need not come after it. AnswerStageEdit merges them when it sends the workspace.
    if (document.has_masks() || document.has_digital_audio_setup() ||
        document.has_recording_settings_document()) {
        documents_->workspaceParts.push_back(document);
    }
}

// Rebuilds the lists of looks, messages and macros from the documents. The entries are copies with
// the serialized item in them, so after an edit they hold the old state until this runs again.
void HostApi::RefreshNamed() {
    looks_.clear();
    for (const auto& look : documents_->looks.collection()) {
        looks_.push_back({look.uuid().string(), look.name(), look.SerializeAsString()});
    }
    messages_.clear();
    for (const auto& item : documents_->messages.messages()) {
        // A message is listed under its title, where looks and macros use their name.
        messages_.push_back({item.uuid().string(), item.title(), item.SerializeAsString()});
    }
    macros_.clear();
    for (const auto& macro : documents_->macros.macros()) {
        macros_.push_back({macro.uuid().string(), macro.name(), macro.SerializeAsString()});
    }
}

// Packs one whole document for the engine and puts a short text for it in `what`. `which` has to
// be a single constant, as the edits set it in `edit->document`: the switch compares whole values,
// so a combination of bits matches no case.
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
            // The playlists are not copied from a document here: their message comes ready from
            // this call and is returned directly, past the serialization below.
            return PlaylistMessageLocked();
        default:
            // An unknown kind gives an empty string and leaves `what` untouched.
            return {};
    }
    return data.SerializeAsString();
}

// The request's kind alone picks the method; whether it is an edit or a read is decided there. For
// a kind without edits the result is false and the reply is not touched.
bool HostApi::AnswerEdit(const Action& request, Action* reply, Edit* edit) {
    switch (request.Request_case()) {
        case Action::kTimerRequest:
            return AnswerTimerEdit(request, reply, edit);
        case Action::kMessageRequest:
            return AnswerMessageEdit(request, reply, edit);
        case Action::kLooksRequest:
            return AnswerLookEdit(request, reply, edit);
        case Action::kMacroRequest:
            return AnswerMacroEdit(request, reply, edit);
        case Action::kPropRequest:
            return AnswerPropEdit(request, reply, edit);
        case Action::kStageRequest:
            return AnswerStageEdit(request, reply, edit);
        case Action::kPlaylistRequest:
            return AnswerPlaylistEdit(request, reply, edit);
        default:
            return false;
    }
}

}  // namespace zelhost
