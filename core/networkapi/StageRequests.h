#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx::data {
class API_v1_Stage_Request;
class NetworkAPI_v1_Action;
class QuorvaneScreen;
class Stage_Document;
class Stage_ScreenAssignment;
class UUID;
}  // namespace kx::data

// The stage area of the version-1 network API: the layout map, the stage screens, one screen's
// layout, the stage layouts and the stage message (read, show, hide).
namespace ipc_v1::stage {

bool HandleRequest(kx::data::API_v1_Stage_Request& request,
                   kx::data::NetworkAPI_v1_Action& reply);

// A name and a position; the position is -1 (sent as 4294967295) when nothing matched.
struct NameAndIndex {
    std::string name;
    int32_t index = -1;
};

// Name of the first screen of any type with that UUID value; index among the stage screens.
NameAndIndex LookupStageScreen(const kx::data::UUID& uuid);
// Name and position of the first stage layout with that UUID value.
NameAndIndex LookupStageLayout(const kx::data::UUID& uuid);

// The answers of the streamed reads with their update paths, built from copies of the state.
// The layout map takes the screens and the stage document under their own locks, one at a time.
void FillLayoutMap(const std::vector<kx::data::Stage_ScreenAssignment>& assignments,
                   kx::data::NetworkAPI_v1_Action& reply);
void FillMessage(const std::string& text, kx::data::NetworkAPI_v1_Action& reply);
void FillScreens(const std::vector<kx::data::QuorvaneScreen>& stageScreens,
                 kx::data::NetworkAPI_v1_Action& reply);
void FillLayouts(const kx::data::Stage_Document& document, kx::data::NetworkAPI_v1_Action& reply);

// The stage screens of a screen list, in order.
std::vector<kx::data::QuorvaneScreen> StageScreensOf(
    const std::vector<kx::data::QuorvaneScreen>& screens);

inline constexpr const char* kLayoutMapPath = "/v1/stage/layout_map";
inline constexpr const char* kMessagePath = "/v1/stage/message";
inline constexpr const char* kScreensPath = "/v1/stage/screens";
inline constexpr const char* kLayoutsPath = "/v1/stage/layouts";

}  // namespace ipc_v1::stage
