#include "core/networkapi/AreaHandlers.h"

namespace ipc_v1::audio {

bool HandleRequest(kx::data::API_v1_Audio_Request&, Reply&) {
    return false;
}

}  // namespace ipc_v1::audio
