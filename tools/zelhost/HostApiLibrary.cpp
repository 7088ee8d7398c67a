// The library and groups areas of zelhost's API answers: the show's one library and its
// presentations, the groups of their cues, and the cue a client fires by either.
#include <zelApiV1.pb.h>

#include "HostApi.h"
#include "HostApiAnswer.h"

namespace zelhost {

// Answers a client's library and groups requests from the show held in memory. Listings are
// written straight into the reply, each entry with its position as index. A trigger fires nothing
// here: it is resolved to a presentation position and a cue index, both left in `pending` for the
// caller, and the reply gets an empty response. An id that matches nothing is answered NOT_FOUND,
// and a request of another kind BAD_REQUEST.
void HostApi::AnswerLibrary(const Action& request, Action* reply, Pending* pending) {
    const auto& library = request.library_request();
    if (library.has_libraries()) {
        // Made before the check, so a show without a library still answers with an empty list.
        auto* libraries = reply->mutable_library_response()->mutable_libraries();
        if (!library_.empty()) {
            SetIdentifier(libraries->add_libraries(), "", library_, 0);
        }
    } else if (library.has_library()) {
        const std::string& id = library.library().id();
        // "0" is the index the listing above gives the one library.
        if (library_.empty() || (id != library_ && id != "0")) {
            SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
            return;
        }
        auto* items = reply->mutable_library_response()->mutable_library();
        for (size_t i = 0; i < presentations_.size(); ++i) {
            SetIdentifier(items->add_items(), presentations_[i].uuid, presentations_[i].name,
                          static_cast<uint32_t>(i));
        }
    } else if (library.has_trigger()) {
        // A cue of a presentation of the library: the presentation by UUID, name or
        // index, the cue by its place in the arrangement (from 0).
        const auto& trigger = library.trigger();
        const Presentation* presentation =
            library_.empty() || (trigger.library_id() != library_ && trigger.library_id() != "0")
                ? nullptr
                : FindItem(presentations_, trigger.presentation_id());
        if (presentation == nullptr || trigger.index() >= presentation->cues.size()) {
            SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
            return;
        }
        // The subtraction holds only because FindItem points into `presentations_` itself: the
        // third element gives 2.
        pending->firePresentation = static_cast<size_t>(presentation - presentations_.data());
        pending->fireIndex = trigger.index();
        pending->fromLibrary = true;
        reply->mutable_library_response()->mutable_triggger();
    } else {
        SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
    }
}

void HostApi::AnswerGroups(const Action& request, Action* reply, Pending* pending) {
    const auto& groups = request.groups_request();
    if (groups.has_groups_request()) {
        auto* list = reply->mutable_groups_response()->mutable_groups();
        for (size_t i = 0; i < groups_.size(); ++i) {
            auto* group = list->add_groups();
            SetIdentifier(group->mutable_id(), groups_[i].uuid, groups_[i].name,
                          static_cast<uint32_t>(i));
            // mutable_color() would create the colour, so a group without one leaves the field
            // unset.
            if (groups_[i].coloured) {
                group->mutable_color()->set_red(groups_[i].red);
                group->mutable_color()->set_green(groups_[i].green);
                group->mutable_color()->set_blue(groups_[i].blue);
                group->mutable_color()->set_alpha(groups_[i].alpha);
            }
        }
    } else if (groups.has_trigger_group()) {
        const Group* group = FindItem(groups_, groups.trigger_group().id());
        // FindGroupCue tries the presentation fired last or on air first, then the others in show
        // order: with the group in presentations 1 and 3 and 3 on air, 3 wins. It writes to
        // `pending` only when it finds a cue.
        if (group == nullptr ||
            !FindGroupCue(*group, &pending->firePresentation, &pending->fireIndex)) {
            SetError(reply, kd::API_v1_Error_Response::NOT_FOUND);
            return;
        }
        reply->mutable_groups_response()->mutable_trigger_group();
    } else {
        SetError(reply, kd::API_v1_Error_Response::BAD_REQUEST);
    }
}

}  // namespace zelhost
