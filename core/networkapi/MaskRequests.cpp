/*
 * Answers the mask list, single mask lookups and the list of live video inputs from the workspace
 * store. Each handler reads the stored data inside a Read callback and writes identifiers made of
 * UUID, position and name into the reply. A handler returns false, with the reply untouched, for a
 * request it leaves to the host, and true once it has answered, which includes answering with an
 * error.
 */
#include <shared_mutex>

#include "base/runtime/StoreLookups.h"
#include "base/runtime/WorkspaceStore.h"
#include "core/networkapi/AreaHandlers.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/PlaylistLookups.h"
#include "playlist.pb.h"
#include "slide.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Masks.pb.h"
#include "zelApiV1VideoInputs.pb.h"
#include "zelMask.pb.h"

namespace ipc_v1::masks {

bool HandleRequest(kx::data::API_v1_Masks_Request& request, Reply& reply) {
    using Request = kx::data::API_v1_Masks_Request;
    auto& masks = zel_data::GetWorkspaceStore().Masks();
    switch (request.Request_case()) {
        case Request::kMasks: {
            // The list member is created before the read, so a store without masks is answered by
            // an empty list and not by a missing one.
            auto* list = reply.mutable_masks_response()->mutable_masks();
            masks.Read([list](const std::vector<kx::data::ZelMask>& stored) {
                for (std::size_t i = 0; i < stored.size(); ++i) {
                    const auto& mask = stored[i];
                    FillIdentifier(list->add_masks(), zel::MaskUuid(mask).string(),
                                   static_cast<uint32_t>(i), mask.name());
                }
            });
            return true;
        }
        case Request::kGetMask: {
            masks.Read([&](const std::vector<kx::data::ZelMask>& stored) {
                // The index is looked up and used within the same read, so it cannot refer to a
                // list that has changed in between.
                auto index = FindById(
                    request.get_mask().id(), stored.size(),
                    [&](std::size_t i) -> std::string_view {
                        return zel::MaskUuid(stored[i]).string();
                    },
                    [&](std::size_t i) -> std::string_view { return stored[i].name(); });
                if (!index) {
                    SetError(reply, ErrorKind::NotFound);
                    // This leaves only the callback; the handler still returns true, because the
                    // error is the answer.
                    return;
                }
                FillIdentifier(reply.mutable_masks_response()->mutable_get_mask()->mutable_id(),
                               zel::MaskUuid(stored[*index]).string(),
                               static_cast<uint32_t>(*index), stored[*index].name());
            });
            return true;
        }
        default:
            return false;  // thumbnails are the host's
    }
}

}  // namespace ipc_v1::masks

namespace ipc_v1::video_inputs {

bool HandleRequest(kx::data::API_v1_Video_Inputs_Request& request, Reply& reply) {
    if (request.Request_case() != kx::data::API_v1_Video_Inputs_Request::kGetAll) {
        return false;  // triggering an input is the host's
    }
    auto* list = reply.mutable_video_inputs_response()->mutable_get_all();
    zel_data::GetWorkspaceStore().LiveVideoPlaylist().Read(
        [list](const kx::data::Playlist& inputs) {
            // A playlist whose children are not items leaves the list created above empty, and the
            // request still counts as answered.
            if (inputs.ChildrenType_case() != kx::data::Playlist::kItems) {
                return;
            }
            const auto& items = inputs.items().items();
            for (int i = 0; i < items.size(); ++i) {
                // The position sent is the item's place in the playlist, counted from 0.
                FillIdentifier(list->add_inputs(), items[i].uuid().string(),
                               static_cast<uint32_t>(i), items[i].name());
            }
        });
    return true;
}

}  // namespace ipc_v1::video_inputs
