#pragma once

#include <cstdint>

namespace kx::data {
class API_v1_Message;
class Message;
}  // namespace kx::data

namespace ipc_v1 {

// The layers the network API clears (ZelLayerIndex).
inline constexpr int32_t kPropsLayer = 5;
inline constexpr int32_t kMessageLayer = 6;

// A stored message in its network form: tokens without a value are left out; timer tokens name
// the stored timer (index 4294967295 and no name when it is not stored).
void FillApiMessage(const kx::data::Message& message, uint32_t index, kx::data::API_v1_Message* out);

}  // namespace ipc_v1
