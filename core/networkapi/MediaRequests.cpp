#include "core/networkapi/AreaHandlers.h"

namespace ipc_v1::media {

bool HandleRequest(kx::data::API_v1_Media_Request&, Reply&) {
    return false;
}

}  // namespace ipc_v1::media
