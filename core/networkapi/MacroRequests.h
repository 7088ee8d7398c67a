#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx::data {
class API_v1_Macro;
class API_v1_Macro_Collection;
class API_v1_Macro_Request;
class MacrosDocument;
class MacrosDocument_Macro;
class MacrosDocument_MacroCollection;
class NetworkAPI_v1_Action;
}  // namespace kx::data

// The macro area of the version-1 network API: lists macros and collections, serves icons and
// triggers a macro. Reads the macros document and icons of the workspace store.
namespace ipc_v1::macro {

// True when `reply` holds the answer (an error counts); false when the request goes to the host.
// A trigger of a macro holding an action only the host can carry out returns false with the
// request's id rewritten to the macro's UUID text.
bool HandleRequest(kx::data::API_v1_Macro_Request& request, kx::data::NetworkAPI_v1_Action& reply);

// Position of the macro an id names (UUID, name, position, or "collection/macro").
std::optional<int> LookupMacro(const std::string& id, const kx::data::MacrosDocument& document);
std::optional<int> LookupMacroCollection(const std::string& id,
                                         const kx::data::MacrosDocument& document);

void FillMacro(const kx::data::MacrosDocument_Macro& macro, uint32_t index,
               kx::data::API_v1_Macro* out);
void FillMacroCollection(const kx::data::MacrosDocument& document,
                         const kx::data::MacrosDocument_MacroCollection& collection,
                         uint32_t index, kx::data::API_v1_Macro_Collection* out);

// The image type's name without its "ImageType" prefix; "Default" for a number the enumeration
// does not name.
std::string ImageTypeName(int imageType);

}  // namespace ipc_v1::macro
