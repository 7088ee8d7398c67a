// The clear groups a network client makes through zelhost for the run: their list, edits and
// icons, and the engine layers a group's trigger clears.
#include <zelApiV1.pb.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "HostApi.h"
#include "HostApiAnswer.h"
#include "HostApiDocuments.h"

namespace zelhost {

namespace {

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

}  // namespace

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
                SetError(reply, Error::BAD_REQUEST);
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
                SetError(reply, Error::NOT_FOUND);
                return;
            }
            Group changed = clearing.put_group().group();
            const std::string name =
                changed.id().name().empty() ? group->id().name() : changed.id().name();
            const Group* other = find(name);
            if (other != nullptr && other != group) {
                SetError(reply, Error::BAD_REQUEST);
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
                SetError(reply, Error::NOT_FOUND);
            }
            return;
        case kd::API_v1_Clear_Request::kDeleteGroup: {
            const Group* group = find(clearing.delete_group().id());
            if (group == nullptr) {
                SetError(reply, Error::NOT_FOUND);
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
                SetError(reply, Error::NOT_FOUND);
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
            size_t kept = 0;
            for (const auto& [uuid, icon] : clearGroupIcons_) {
                kept += uuid == group->id().uuid() ? 0 : icon.second.size();
            }
            const std::string type = IconType(put.content_type());
            if (type.empty() || put.icon().empty() || kept + put.icon().size() > kIconBytes) {
                SetError(reply, Error::BAD_REQUEST);
                return;
            }
            clearGroupIcons_[group->id().uuid()] = {type, put.icon()};
            response->mutable_put_group_icon();
            return;
        }
        default:
            SetError(reply, Error::BAD_REQUEST);
            return;
    }
}

}  // namespace zelhost
