/*
 * Answers reads of the stored audience looks, of one look by id and of the look now live, copying
 * each into its API message. HandleRequest fills the reply inside the store's Read callbacks,
 * where the references to the looks are valid. The live look is matched to the stored list by its
 * screens alone to find the index it is reported with.
 */
#include "core/networkapi/LookRequests.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/PlaylistLookups.h"
#include "base/runtime/MessagesEqual.h"
#include "base/runtime/WorkspaceStore.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Looks.pb.h"
#include "zelAudienceLook.pb.h"

namespace ipc_v1::looks {

namespace {

using kx::data::ZelAudienceLook;

// Screens are compared position by position, so the same screens in another order do not match.
// Names and UUIDs of the looks themselves are ignored. The size check comes first because the loop
// indexes both lists by the size of `a`.
bool SameScreens(const ZelAudienceLook& a, const ZelAudienceLook& b) {
    if (a.screen_looks_size() != b.screen_looks_size()) {
        return false;
    }
    for (int i = 0; i < a.screen_looks_size(); ++i) {
        if (!zel_data::MessagesEqual(a.screen_looks(i), b.screen_looks(i))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Screens are appended in stored order, so `out` should be a fresh message; filling the same one
// twice would double its screens.
void FillApiLook(const ZelAudienceLook& look, uint32_t index, kx::data::API_v1_Look* out) {
    FillIdentifier(out->mutable_id(), look.uuid().string(), index, look.name());
    for (const auto& screenLook : look.screen_looks()) {
        auto* screen = out->add_screens();
        screen->set_video_input(screenLook.live_video_enabled());
        screen->set_media(screenLook.presentation_background_enabled());
        screen->set_slide(screenLook.presentation_foreground_enabled());
        screen->set_announcements(screenLook.announcements_enabled());
        screen->set_props(screenLook.props_layer_enabled());
        screen->set_messages(screenLook.messages_layer_enabled());
        screen->set_presentation(screenLook.template_slide_uuid().string());
        screen->set_mask(screenLook.mask_uuid().string());
    }
}

bool HandleRequest(kx::data::API_v1_Looks_Request& request,
                   kx::data::NetworkAPI_v1_Action& reply) {
    using Request = kx::data::API_v1_Looks_Request;
    auto& store = zel_data::GetWorkspaceStore();
    auto& stored = store.AudienceLooks();
    switch (request.Request_case()) {
        case Request::kLooks: {
            // The list message is created before the read, so an empty store still gives a looks
            // answer, with no entries.
            auto* looks = reply.mutable_looks_response()->mutable_looks();
            stored.Read([looks](const std::vector<ZelAudienceLook>& list) {
                for (std::size_t i = 0; i < list.size(); ++i) {
                    FillApiLook(list[i], static_cast<uint32_t>(i), looks->add_looks());
                }
            });
            SetUpdateIdentifier(reply, "/v1/looks");
            return true;
        }
        case Request::kGetLook: {
            stored.Read([&](const std::vector<ZelAudienceLook>& list) {
                const std::optional<std::size_t> found = FindById(request.get_look().id(), list);
                if (!found) {
                    SetError(reply, ErrorKind::NotFound);
                    return;
                }
                FillApiLook(list[*found], static_cast<uint32_t>(*found),
                            reply.mutable_looks_response()->mutable_get_look()->mutable_look());
            });
            return true;
        }
        case Request::kGetCurrentLook: {
            // The live look first, then the list: the order every lookup keeps.
            store.LiveAudienceLook().Read([&](const ZelAudienceLook& live) {
                // The first stored look with equal screens gives the index. With no match it is
                // the list's size: three stored looks give 3, one past the last position.
                const uint32_t index = stored.Read([&](const std::vector<ZelAudienceLook>& list) {
                    for (std::size_t i = 0; i < list.size(); ++i) {
                        if (SameScreens(list[i], live)) {
                            return static_cast<uint32_t>(i);
                        }
                    }
                    return static_cast<uint32_t>(list.size());
                });
                // The UUID and name come from the live look, not from the stored look that
                // supplied the index.
                FillApiLook(
                    live, index,
                    reply.mutable_looks_response()->mutable_get_current_look()->mutable_look());
            });
            SetUpdateIdentifier(reply, "/v1/look/current");
            return true;
        }
        default:
            return false;
    }
}

}  // namespace ipc_v1::looks
