#pragma once

#include <cstdint>

namespace kx::data {
class API_v1_Look;
class API_v1_Looks_Request;
class NetworkAPI_v1_Action;
class ZelAudienceLook;
}  // namespace kx::data

// The looks area of the version-1 network API: the stored audience looks, one look, and the look
// live on the audience screens. Read only; everything that changes looks is the host's.
namespace ipc_v1::looks {

// True for the three kinds answered here (errors included); false, `reply` untouched, otherwise.
bool HandleRequest(kx::data::API_v1_Looks_Request& request,
                   kx::data::NetworkAPI_v1_Action& reply);

void FillApiLook(const kx::data::ZelAudienceLook& look, uint32_t index, kx::data::API_v1_Look* out);

}  // namespace ipc_v1::looks
