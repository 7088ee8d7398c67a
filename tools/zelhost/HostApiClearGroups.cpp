// The clear groups: the show's (its *.cleargroups files) and those a network client makes
// through zelhost for the run, their list, edits and icons, the engine layers a group's trigger
// clears, and the document the engine is handed of them (zelUpdateClearGroups), whose groups the
// engine's clear-group actions find.
#include <clearGroups.pb.h>
#include <zelApiV1.pb.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <system_error>

#include "HostApi.h"
#include "HostApiAnswer.h"
#include "HostApiDocuments.h"
#include "HostFiles.h"

namespace zelhost {

namespace {

using ShowGroup = kd::ClearGroupsDocument_ClearGroup;
using ApiGroup = kd::API_v1_ClearGroup;
using ClearType = kd::Action_ClearType;

// The API's words for the layers a show's group clears (each once, in the API's order), as the
// engine's clear-group action reads its layer targets.
std::vector<int> ApiLayersOf(const ShowGroup& group) {
    // A set drops repeats and sorts by enum number: targets SLIDE, AUDIO, AUDIO come out as music
    // and presentation once each, in the enum's order and not the document's.
    std::set<int> layers;
    for (const ClearType& target : group.layer_targets()) {
        switch (target.target_layer()) {
            case ClearType::CLEAR_TARGET_LAYER_ALL:
                // An ALL target counts only with one of these two destinations; with another one
                // it adds no layer.
                if (target.content_destination() == kd::Action::CONTENT_DESTINATION_GLOBAL) {
                    // The loop steps through enum numbers, so it relies on the API's layers
                    // running from music to video_input without a gap; a number in between that
                    // names no layer would be handed to clients too.
                    for (int layer = ApiGroup::music; layer <= ApiGroup::video_input; ++layer) {
                        layers.insert(layer);
                    }
                } else if (target.content_destination() ==
                           kd::Action::CONTENT_DESTINATION_ANNOUNCEMENTS) {
                    layers.insert(ApiGroup::announcements);
                }
                break;
            case ClearType::CLEAR_TARGET_LAYER_AUDIO:
                layers.insert(ApiGroup::music);
                break;
            case ClearType::CLEAR_TARGET_LAYER_BACKGROUND:
                layers.insert(ApiGroup::presentation_media);
                break;
            case ClearType::CLEAR_TARGET_LAYER_LIVE_VIDEO:
                layers.insert(ApiGroup::video_input);
                break;
            case ClearType::CLEAR_TARGET_LAYER_PROP:
                layers.insert(ApiGroup::props);
                break;
            case ClearType::CLEAR_TARGET_LAYER_SLIDE:
                layers.insert(ApiGroup::presentation);
                break;
            case ClearType::CLEAR_TARGET_LAYER_MESSAGES:
                layers.insert(ApiGroup::messages);
                break;
            case ClearType::CLEAR_TARGET_LAYER_AUDIO_EFFECTS:
                layers.insert(ApiGroup::audio_effects);
                break;
            // A target with no word in the API is left out of what a client sees. It is not lost
            // to the engine as long as the group stays unedited, since ClearGroupsDocumentLocked
            // then copies the show's own group.
            default:
                break;
        }
    }
    return {layers.begin(), layers.end()};
}

// The layer target that clears one API layer.
ClearType TargetOf(int layer) {
    // The reverse of ApiLayersOf for a single layer: what is built here must read back there as
    // the same layer, or an edited group would change its meaning between client and engine.
    ClearType target;
    switch (layer) {
        case ApiGroup::music:
            target.set_target_layer(ClearType::CLEAR_TARGET_LAYER_AUDIO);
            break;
        case ApiGroup::audio_effects:
            target.set_target_layer(ClearType::CLEAR_TARGET_LAYER_AUDIO_EFFECTS);
            break;
        case ApiGroup::props:
            target.set_target_layer(ClearType::CLEAR_TARGET_LAYER_PROP);
            break;
        case ApiGroup::messages:
            target.set_target_layer(ClearType::CLEAR_TARGET_LAYER_MESSAGES);
            break;
        case ApiGroup::announcements:
            // Announcements have no target layer of their own here: they are ALL narrowed by the
            // destination. ApiLayersOf reads exactly this pair back as announcements, so the two
            // fields have to be set together.
            target.set_target_layer(ClearType::CLEAR_TARGET_LAYER_ALL);
            target.set_content_destination(kd::Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
            break;
        case ApiGroup::presentation:
            target.set_target_layer(ClearType::CLEAR_TARGET_LAYER_SLIDE);
            break;
        case ApiGroup::presentation_media:
            target.set_target_layer(ClearType::CLEAR_TARGET_LAYER_BACKGROUND);
            break;
        // video_input has no case of its own and ends here, so a layer added to the API needs its
        // own case above.
        default:
            target.set_target_layer(ClearType::CLEAR_TARGET_LAYER_LIVE_VIDEO);
            break;
    }
    return target;
}

// A timeline is affected when its destination is present in the group's list; order and repeats in
// that list make no difference.
bool PausesTimeline(const ShowGroup& group, kd::Action::ContentDestination destination) {
    return std::find(group.timeline_targets().begin(), group.timeline_targets().end(),
                     destination) != group.timeline_targets().end();
}

// A show's group as a client reads it.
ApiGroup ApiGroupOf(const ShowGroup& group) {
    ApiGroup out;
    // The index is left unset because a show's group does not know its place in the list; both
    // callers set it afterwards. The UUID is put in upper case, so later comparisons with the
    // show's own spelling must ignore case.
    out.mutable_id()->set_uuid(UpperAscii(group.uuid().string()));
    out.mutable_id()->set_name(group.name());
    for (const int layer : ApiLayersOf(group)) {
        out.add_layers(static_cast<ApiGroup::API_v1_ClearGroupLayerType>(layer));
    }
    out.set_stop_timeline_presentation(
        PausesTimeline(group, kd::Action::CONTENT_DESTINATION_GLOBAL));
    out.set_stop_timeline_announcements(
        PausesTimeline(group, kd::Action::CONTENT_DESTINATION_ANNOUNCEMENTS));
    out.set_clear_next_presentation(group.clear_presentation_next_slide());
    return out;
}

// The type a kept icon is served with goes back verbatim as a Content-Type: only raster
// pictures a browser cannot run (no SVG, no HTML) are kept, and in one spelling. Empty when the
// type is not one of them.
std::string IconType(std::string_view type) {
    // Blanks around the type are cut and case is folded before the comparison, so " Image/PNG " is
    // kept as "image/png". Parameters are not cut: "image/png; q=1" matches nothing and is
    // refused.
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) {
        type.remove_prefix(1);
    }
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
        type.remove_suffix(1);
    }
    std::string lower(type);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 can have.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* kept : {"image/png", "image/jpeg", "image/gif", "image/bmp", "image/webp"}) {
        if (lower == kept) {
            return lower;
        }
    }
    return {};
}

}  // namespace

// Each call parses the kept bytes into `groups`, works on those copies, and writes them back
// through `keep` only when the list itself was altered. `changed` is set by nothing but `keep`,
// and `layers` is filled only by a trigger, so the caller can tell from them what is left to do.
void HostApi::AnswerClearGroup(const Action& request, Action* reply, std::vector<int32_t>* layers,
                               bool* changed) {
    using Group = kd::API_v1_ClearGroup;
    const auto& clearing = request.clearing_request();
    auto* response = reply->mutable_clearing_response();
    std::vector<Group> groups(clearGroups_.size());
    for (size_t i = 0; i < clearGroups_.size(); ++i) {
        // An entry that does not parse becomes an empty group instead of being dropped, so
        // positions in `groups` still match those in clearGroups_.
        if (!groups[i].ParseFromString(clearGroups_[i])) {
            groups[i].Clear();
        }
    }
    // A group by UUID (either case), name or index, as the other items.
    const auto find = [&groups](const std::string& id) -> Group* {
        // The pointer returned points into `groups`, so it must not be used after a push_back or
        // erase on that vector.
        const int at = FindIn(
            groups, id, [](const Group& group) { return group.id().uuid(); },
            [](const Group& group) { return group.id().name(); });
        return at < 0 ? nullptr : &groups[static_cast<size_t>(at)];
    };
    const auto keep = [this, &groups, changed] {
        *changed = true;
        clearGroups_.clear();
        for (size_t i = 0; i < groups.size(); ++i) {
            // Indexes are positions and are dealt out anew on each write: with groups 0, 1 and 2,
            // deleting 1 turns the old 2 into 1.
            groups[i].mutable_id()->set_index(static_cast<uint32_t>(i));
            clearGroups_.push_back(groups[i].SerializeAsString());
        }
    };
    switch (clearing.Request_case()) {
        case kd::API_v1_Clear_Request::kGetGroups:
            for (const Group& group : groups) {
                *response->mutable_get_groups()->add_groups() = group;
            }
            // Creates the answer even when there are no groups, so that the client gets an empty
            // list and not a response without one; after the loop has added groups it changes
            // nothing.
            response->mutable_get_groups();
            return;
        case kd::API_v1_Clear_Request::kCreateGroup: {
            Group group = clearing.create_group().group();
            // A name tells groups apart for the operator; two of one name could not be told
            // apart by a route either.
            if (group.id().name().empty() || find(group.id().name()) != nullptr) {
                SetError(reply, Error::BAD_REQUEST);
                return;
            }
            // A UUID sent by the client is overwritten; the icons and the engine's document tell
            // groups apart by this one.
            group.mutable_id()->set_uuid(NewUUID());
            groups.push_back(group);
            // Runs before the reply is filled because it sets the index: a third group is answered
            // with index 2.
            keep();
            *response->mutable_create_group()->mutable_group() = groups.back();
            return;
        }
        case kd::API_v1_Clear_Request::kPutGroup: {
            Group* group = find(clearing.put_group().id());
            if (group == nullptr) {
                SetError(reply, Error::NOT_FOUND);
                return;
            }
            // This local hides the `changed` flag of the parameters; `keep` captured the pointer
            // earlier and still sets the caller's flag. The group sent replaces the old one whole,
            // so layers the client leaves out are gone.
            Group changed = clearing.put_group().group();
            const std::string name =
                changed.id().name().empty() ? group->id().name() : changed.id().name();
            const Group* other = find(name);
            // Finding the group itself is fine: it lets a client send the name back unchanged.
            if (other != nullptr && other != group) {
                SetError(reply, Error::BAD_REQUEST);
                return;
            }
            // The UUID survives the edit whatever the client sent, since the icon and the show's
            // own group are found by it.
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
                SetError(reply, Error::NOT_FOUND);
            }
            return;
        case kd::API_v1_Clear_Request::kDeleteGroup: {
            const Group* group = find(clearing.delete_group().id());
            if (group == nullptr) {
                SetError(reply, Error::NOT_FOUND);
                return;
            }
            // Must come before the erase from `groups`: afterwards the pointer would refer to the
            // next group or the end. An icon left behind would also go on counting towards the
            // bound for all icons.
            clearGroupIcons_.erase(group->id().uuid());
            groups.erase(groups.begin() + (group - groups.data()));
            keep();
            response->mutable_delete_group();
            return;
        }
        case kd::API_v1_Clear_Request::kTriggerGroup: {
            const Group* group = find(clearing.trigger_group().id());
            if (group == nullptr) {
                SetError(reply, Error::NOT_FOUND);
                return;
            }
            // A group's layers are the API's layers under other names.
            for (const int layer : group->layers()) {
                kd::API_v1_LayerType apiLayer;
                switch (layer) {
                    case Group::music:
                    // Both kinds of sound share one API layer, so a group with both adds the same
                    // engine layers twice; the sort and unique below remove the repeats.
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
                        // Goes on to the next layer of the loop, not just out of the switch, so
                        // apiLayer is never read without a value.
                        continue;
                }
                for (const int32_t engineLayer : EngineLayersOf(apiLayer)) {
                    layers->push_back(engineLayer);
                }
            }
            // std::unique removes only neighbouring repeats, hence the sort first. Nothing is
            // cleared here: the engine layers go back to the caller through `layers`.
            std::sort(layers->begin(), layers->end());
            layers->erase(std::unique(layers->begin(), layers->end()), layers->end());
            response->mutable_trigger_group();
            return;
        }
        case kd::API_v1_Clear_Request::kGetGroupIcon: {
            // The picture a client put for the group; a group without one: none to give.
            const Group* group = find(clearing.get_group_icon().id());
            // An unknown group and a group without a picture both end up as end(), so one check
            // answers NOT_FOUND for either.
            const auto icon = group == nullptr ? clearGroupIcons_.end()
                                               : clearGroupIcons_.find(group->id().uuid());
            if (icon == clearGroupIcons_.end()) {
                SetError(reply, Error::NOT_FOUND);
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
                SetError(reply, Error::NOT_FOUND);
                return;
            }
            // The group's present icon is not counted, as the new one replaces it. With 20 MiB
            // held by other groups and 10 MiB by this one, a new 12 MiB picture makes 32 MiB and
            // just fits; counting the old one would give 42 and refuse it.
            size_t kept = 0;
            for (const auto& [uuid, icon] : clearGroupIcons_) {
                kept += uuid == group->id().uuid() ? 0 : icon.second.size();
            }
            const std::string type = IconType(put.content_type());
            if (type.empty() || put.icon().empty() || kept + put.icon().size() > kIconBytes) {
                SetError(reply, Error::BAD_REQUEST);
                return;
            }
            // `changed` stays untouched: these pictures are not part of the document built for the
            // engine.
            clearGroupIcons_[group->id().uuid()] = {type, put.icon()};
            response->mutable_put_group_icon();
            return;
        }
        default:
            SetError(reply, Error::BAD_REQUEST);
            return;
    }
}

std::string ReadShowClearGroups(const std::filesystem::path& show) {
    // The show's *.cleargroups files (the converter's output), in name order, their groups one
    // document.
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // The error_code forms keep a missing or unreadable directory from throwing: the loop ends and
    // the files found so far are used.
    for (auto it = std::filesystem::directory_iterator(show, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".cleargroups" && it->is_regular_file(ec)) {
            files.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting fixes the order of the groups, and with it the
    // indexes clients see, from one load to the next.
    std::sort(files.begin(), files.end());
    kd::ClearGroupsDocument document;
    for (const auto& file : files) {
        kd::ClearGroupsDocument part;
        // A file that does not parse is passed over and the others still count. Only groups are
        // taken from each file, not its other fields.
        if (part.ParseFromString(ReadFileText(file))) {
            for (const ShowGroup& group : part.groups()) {
                *document.add_groups() = group;
            }
        }
    }
    return files.empty() ? std::string() : document.SerializeAsString();
}

// Starts the list afresh from a show: groups and icons that clients made, and their edits, are
// dropped. The document is also kept as given, because ClearGroupsDocumentLocked needs the fields
// the API groups cannot hold.
void HostApi::SetShowClearGroupsLocked(const std::string& document) {
    showClearGroups_ = document;
    clearGroups_.clear();
    clearGroupIcons_.clear();
    kd::ClearGroupsDocument groups;
    if (!groups.ParseFromString(document)) {
        return;
    }
    for (const ShowGroup& group : groups.groups()) {
        ApiGroup out = ApiGroupOf(group);
        // The size before the push is the new group's position, so the first gets 0.
        out.mutable_id()->set_index(static_cast<uint32_t>(clearGroups_.size()));
        clearGroups_.push_back(out.SerializeAsString());
    }
}

// Builds the engine's document from the current list, in its order, so a show's group that a
// client deleted is absent. It does not take mutex_ itself; ClearGroupsDocument is the form that
// does.
std::string HostApi::ClearGroupsDocumentLocked() const {
    kd::ClearGroupsDocument shown;
    if (!shown.ParseFromString(showClearGroups_)) {
        // A failed parse can leave part of the content behind; clearing it makes every group below
        // count as having no counterpart in the show.
        shown.Clear();
    }
    kd::ClearGroupsDocument document;
    *document.mutable_application_info() = shown.application_info();
    for (const std::string& bytes : clearGroups_) {
        ApiGroup group;
        if (!group.ParseFromString(bytes)) {
            continue;
        }
        // A group of the show keeps what a client cannot see of it (its icon, its own way of
        // naming its layers) as long as the client left what it can see as it was.
        const auto own = std::find_if(
            shown.groups().begin(), shown.groups().end(),
            [&](const ShowGroup& candidate) {
                return SameUUID(candidate.uuid().string(), group.id().uuid());
            });
        ShowGroup* out = document.add_groups();
        if (own != shown.groups().end()) {
            *out = *own;
            ApiGroup before = ApiGroupOf(*own);
            // The index moves when another group is deleted, which is no edit of this one. Taking
            // the current index keeps a group that slid from 2 to 1 equal to its original.
            before.mutable_id()->set_index(group.id().index());
            // The bytes cover all fields, the order of the layers included: the same layers sent
            // in another order count as an edit, and the targets are then rebuilt.
            if (before.SerializeAsString() == group.SerializeAsString()) {
                continue;
            }
        }
        // Reached by groups clients made, which start empty, and by edited show groups, which
        // start as a copy of the original and so keep the fields not set below.
        out->mutable_uuid()->set_string(group.id().uuid());
        out->set_name(group.id().name());
        // Without this, the targets added next would pile up behind those copied from the show's
        // group, and a layer the client removed would still be cleared.
        out->clear_layer_targets();
        for (const int layer : group.layers()) {
            *out->add_layer_targets() = TargetOf(layer);
        }
        // The same holds for the timelines: only the two destinations the API can express are
        // written back.
        out->clear_timeline_targets();
        if (group.stop_timeline_presentation()) {
            out->add_timeline_targets(kd::Action::CONTENT_DESTINATION_GLOBAL);
        }
        if (group.stop_timeline_announcements()) {
            out->add_timeline_targets(kd::Action::CONTENT_DESTINATION_ANNOUNCEMENTS);
        }
        out->set_clear_presentation_next_slide(group.clear_next_presentation());
    }
    return document.SerializeAsString();
}

std::string HostApi::ClearGroupsDocument() const {
    std::lock_guard lock(mutex_);
    return ClearGroupsDocumentLocked();
}

void HostApi::SetClearGroupsUpdate(ClearGroupsUpdateFn update) {
    // The callback is replaced under the same lock that guards the group list.
    std::lock_guard lock(mutex_);
    updateClearGroups_ = std::move(update);
}

}  // namespace zelhost
