#include "core/networkapi/AreaHandlers.h"

namespace ipc_v1::trigger {

bool HandleRequest(kx::data::API_v1_Trigger_Request&, Reply&) {
    return false;
}

}  // namespace ipc_v1::trigger
