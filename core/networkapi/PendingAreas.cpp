// Areas whose requests still go to the host. Each stub leaves this file when its area file
// (PlaylistRequests.cpp and the like) defines the real handler.
#include "core/networkapi/AreaHandlers.h"

namespace ipc_v1::looks {
bool HandleRequest(kx::data::API_v1_Looks_Request&, Reply&) {
    return false;
}
}  // namespace ipc_v1::looks

namespace ipc_v1::macro {
bool HandleRequest(kx::data::API_v1_Macro_Request&, Reply&) {
    return false;
}
}  // namespace ipc_v1::macro

namespace ipc_v1::playlist {
bool HandleRequest(kx::data::API_v1_Playlist_Request&, Reply&) {
    return false;
}
}  // namespace ipc_v1::playlist

namespace ipc_v1::presentation {
bool HandleRequest(kx::data::API_v1_Presentation_Request&, Reply&) {
    return false;
}
}  // namespace ipc_v1::presentation

namespace ipc_v1::prop {
bool HandleRequest(kx::data::API_v1_Prop_Request&, Reply&) {
    return false;
}
}  // namespace ipc_v1::prop

namespace ipc_v1::stage {
bool HandleRequest(kx::data::API_v1_Stage_Request&, Reply&) {
    return false;
}
}  // namespace ipc_v1::stage
