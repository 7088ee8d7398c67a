// What the files of zelhost's API answers share, private to HostApi: the few helpers every area
// answers with, and the work an answer leaves for after the lock (the engine may call back).
#pragma once

#include <action.pb.h>
#include <zelApiV1.pb.h>
#include <zelCore.pb.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostApi.h"
#include "HostFiles.h"

namespace zelhost {

namespace kd = kx::data;
using Action = kd::NetworkAPI_v1_Action;
using Error = kd::API_v1_Error_Response;

inline void SetError(Action* reply, Error::API_v1_Error_Type error) {
    reply->mutable_error_response()->set_error(error);
}

// What the engine refused, or an area this host does not know: a plain error, never silence.
inline void NotServed(Action* reply) {
    SetError(reply, Error::INTERNAL_ERROR);
}

inline void SetIdentifier(kd::API_v1_Identifier* id, const std::string& uuid,
                          const std::string& name, uint32_t index) {
    id->set_uuid(uuid);
    id->set_name(name);
    id->set_index(index);
}

// The cue of one enabled action of `type` that zelhost hands the engine for what an operator's host
// fires as a single action (the action named only when `actionName` is not empty); the caller
// fills the action's own part.
inline kd::Action* OneActionCue(kd::SendData* cue, const std::string& cueUUID,
                                const std::string& name, const std::string& actionUUID,
                                const std::string& actionName, kd::Action::ActionType type) {
    auto* triggered = cue->mutable_trigger_cue()->mutable_cue();
    triggered->mutable_uuid()->set_string(cueUUID);
    triggered->set_name(name);
    auto* action = triggered->add_actions();
    action->mutable_uuid()->set_string(actionUUID);
    if (!actionName.empty()) {
        action->set_name(actionName);
    }
    action->set_isenabled(true);
    action->set_type(type);
    return action;
}

// A cue of one audience-look action, as a script's look cue: the engine applies a look it
// triggers (the live look first when it has the same UUID, then the collection's); a live look
// sent as data is only stored.
inline std::string LookCue(const std::string& uuid, const std::string& name) {
    kd::SendData cue;
    auto* identification =
        OneActionCue(&cue, uuid, name, uuid, name, kd::Action::ACTION_TYPE_AUDIENCE_LOOK)
            ->mutable_audience_look()
            ->mutable_identification();
    identification->mutable_parameter_uuid()->set_string(uuid);
    identification->set_parameter_name(name);
    return cue.SerializeAsString();
}

// An identifier of a request body names an item by its UUID, else its name, else its index.
inline std::string HostApiIdText(const kd::API_v1_Identifier& id) {
    return !id.uuid().empty()   ? id.uuid()
           : !id.name().empty() ? id.name()
                                : std::to_string(id.index());
}

// An id of a path names an item by its UUID (a value: either case), its name or its index.
template <typename Item>
const Item* FindItem(const std::vector<Item>& items, const std::string& id) {
    for (const Item& item : items) {
        if ((!id.empty() && SameUUID(item.uuid, id)) || item.name == id) {
            return &item;
        }
    }
    const std::optional<size_t> index = IdIndex(id);
    return index && *index < items.size() ? &items[*index] : nullptr;
}

// What an edit changed: the document to hand to the engine again (0 for none) and a cue to
// fire (a prop, a timer's operation), empty for none.
struct HostApi::Edit {
    int document = 0;
    std::string cue;
    std::string cueWhat;
    // Handed to the engine between the document and the cue (the live look an edit changed,
    // the workspace with a stage layout assigned); empty for none.
    std::string extra;
    std::string extraWhat;
};

// A picture a client asked for (HostApiPictures.cpp): the slide to draw, its width and
// encoding, and how the drawn picture goes into the answer.
struct HostApi::PictureJob {
    std::string preview;  // a serialized kx.data.SlidePreview
    int32_t width = 0;
    bool jpeg = false;
    bool mediaRequired = false;  // a media item's still: without it there is no picture
    std::string what;
    std::string media;  // the UUID a media thumbnail answers with
    // A media action whose picture the engine takes (MediaPictureFn) instead of the
    // picture maker drawing `preview`, and the height of the box it fits in.
    std::string action;
    int32_t height = 0;
    MediaCut cut;
    void (*fill)(kx::data::NetworkAPI_v1_Action* reply, std::string picture,
                 const PictureJob& job) = nullptr;
};

// What a capture request leaves to do once the lock is let go: start or stop a capture,
// or list the engine's codecs.
struct HostApi::CaptureJob {
    std::function<int32_t(const std::string&)> start;
    std::string record;  // the serialized kx.data.RecordRequest to start
    std::string screen;  // its screen's name
    std::function<int32_t(const std::string&)> stop;
    std::string stream;  // the capture's stream UUID
    std::function<std::vector<int32_t>()> codecs;
    // Settings that name a codec: kept (captureSettings_) only once the engine's codecs
    // hold it; -1 when the codecs are asked for a list instead.
    int32_t settingsCodec = -1;
    std::string settings;
};

// What an answer found under the lock for the engine and the host's calls to do once it is let
// go, each with the call taken under the lock.
struct HostApi::Pending {
    // A clear of these engine layers.
    std::vector<int32_t> clearLayers;
    ZelCoreInstance instance = nullptr;
    ClearLayerFn clear = nullptr;
    // The clear groups after a client's edit, for the engine (zelUpdateClearGroups).
    std::string clearGroups;
    ClearGroupsUpdateFn updateClearGroups;
    // The engine layers whose countdown to the next cue a client stopped.
    std::vector<int32_t> cancelAutoAdvanceLayers;
    CancelAutoAdvanceFn cancelAutoAdvance = nullptr;
    // A cue fired (or prerolled).
    size_t firePresentation = SIZE_MAX;
    size_t fireIndex = 0;
    // An item's cue file to fire rather than the presentation's cue (an index of itemCues_).
    size_t fireItemCue = SIZE_MAX;
    bool fromLibrary = false;  // a library trigger: the cue as the library holds it
    std::filesystem::path fireFile;
    TriggerCueFn trigger;
    // A message the host built for the engine.
    std::string sendBytes;
    std::string sendWhat;
    SendDataFn send;
    std::string appliedLook;  // the look that goes on air with it
    // The outputs shown or hidden (flags 1 audience, 2 stage).
    int32_t switchFlags = 0;
    bool switchOn = true;
    OutputSwitchFn outputSwitch;
    // A build played.
    struct {
        uint64_t handle = 0;
        ZelUUID slide{};
        int32_t index = 0;
    } build;
    BuildTriggerFn playBuild;
    // The documents a client edited, with what an edit fires.
    std::vector<std::pair<std::string, std::string>> editSends;
    // A question about the link group.
    LinkAnswerFn linkAnswer;
    // A cue prerolled (fired kept prepared) under a client's id, or one activated.
    bool preroll = false;
    uint64_t prerollId = 0;
    uint64_t prerollKept = 0;
    PrerollCueFn prerollCue;
    PrerollWaitFn prerollWait;
    Prerolled activated;
    ActivateFn activate;
    // A picture a client asked for, drawn by a process of its own.
    PictureJob picture;
    PictureFn makePicture;
    MediaPictureFn makeMediaPicture;
    // A capture started or stopped.
    CaptureJob captureJob;
};

}  // namespace zelhost
