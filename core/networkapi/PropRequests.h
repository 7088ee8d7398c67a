#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx::data {
class API_v1_PropCollection;
class API_v1_PropData;
class API_v1_Prop_Request;
class Cue;
class NetworkAPI_v1_Action;
class PropDocument;
class PropDocument_PropCollection;
class UUID;
}  // namespace kx::data

// The prop area of the version-1 network API: lists props and collections, clears, pauses and
// resumes a prop. Reads the props document (workspace store) and the active props (render-state
// store); the trigger controller is called only after every store lock is released.
namespace ipc_v1::prop {

// True when `reply` holds the answer (an error counts); false when the request goes to the host,
// with the ids of the kinds that name a prop or collection rewritten to its UUID text.
bool HandleRequest(kx::data::API_v1_Prop_Request& request, kx::data::NetworkAPI_v1_Action& reply);

std::optional<int> LookupProp(const std::string& id, const kx::data::PropDocument& document);
std::optional<int> LookupPropCollection(const std::string& id,
                                        const kx::data::PropDocument& document);

// `activeProps` is a copy of the active props list.
void FillPropData(const kx::data::Cue& prop, uint32_t index,
                  const std::vector<kx::data::UUID>& activeProps, kx::data::API_v1_PropData* out);
void FillPropCollection(const kx::data::PropDocument& document,
                        const kx::data::PropDocument_PropCollection& collection, uint32_t index,
                        const std::vector<kx::data::UUID>& activeProps,
                        kx::data::API_v1_PropCollection* out);

}  // namespace ipc_v1::prop
