/*
 * Answers the stage reads from store values and turns showing or hiding the stage message into
 * engine-side calls. A streamed read fills its reply first, with the update path, and then makes
 * sure a monitor exists that sends later changes. The monitors build their updates with the same
 * fill functions, so a first answer and its updates have the same shape. The layout of a single
 * screen is a one-time answer without an update path, and kinds not handled here return false.
 */
#include "core/networkapi/StageRequests.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "ProtoUUID.h"
#include "collectionElementType.pb.h"
#include "core/networkapi/EngineSide.h"
#include "core/networkapi/MacroRequestsIds.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/PlaylistLookups.h"
#include "core/networkapi/StageStreams.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "stage.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Stage.pb.h"
#include "zelCore.pb.h"
#include "zelscreen.pb.h"

namespace ipc_v1::stage {

namespace {

using kx::data::QuorvaneScreen;

// An index of -1 travels as 4294967295.
void FillId(kx::data::API_v1_Identifier* id, const std::string& uuid, int32_t index,
            const std::string& name) {
    FillIdentifier(id, uuid, static_cast<uint32_t>(index), name);
}

// Working on a copy releases the value's lock before the reply is built; FillLayoutMap, for one,
// goes on to read two other store values.
template <typename T>
T CopyOf(const zel_data::DataWrapper<T>& property) {
    return property.Snapshot();
}

bool IsStageScreen(const QuorvaneScreen& screen) {
    return screen.screen_type() == QuorvaneScreen::SCREEN_TYPE_STAGE;
}

// The assignment an id names: the screen UUID as a value, the screen name, or the exact decimal
// text of the assignment's position.
std::optional<kx::data::Stage_ScreenAssignment> FindAssignment(const std::string& id) {
    // The match is returned as a copy because the list may change once Read returns.
    return zel_data::GetWorkspaceStore().StageLayoutMappings().Read(
        [&](const std::vector<kx::data::Stage_ScreenAssignment>& list)
            -> std::optional<kx::data::Stage_ScreenAssignment> {
            // All three forms are tried on one entry before the next, so order decides: with id
            // "1" and a first screen named "1", entry 0 is returned and not entry 1. This position
            // is the place in the assignment list, not the stage index that LookupStageScreen
            // reports.
            for (std::size_t i = 0; i < list.size(); ++i) {
                const auto& screen = list[i].screen();
                if (UuidTextsEqual(id, screen.parameter_uuid().string()) ||
                    id == screen.parameter_name() || id == std::to_string(i)) {
                    return list[i];
                }
            }
            return std::nullopt;
        });
}

// Shows or hides the stage message through the trigger controller, then tells
// the host what was done. No store lock is held here.
bool ChangeStageMessage(bool show, const std::string& text) {
    // The shared pointer keeps the engine side alive across the calls below. False means that no
    // trigger controller took the change, which the callers answer as InternalError.
    const std::shared_ptr<IEngineSide> side = GetEngineSide();
    if (!side->HasTriggerController()) {
        return false;
    }
    // Only a controller gone meanwhile fails the request; the change is queued for the trigger
    // side, and the host hears of it as the client does.
    const ZelResult result = show ? side->SendStageMessage(text) : side->HideStageMessage();
    // Leaving here keeps the host from hearing of a change that was never queued.
    if (result == IEngineSide::kNoTriggerController) {
        return false;
    }
    kx::data::SendDataResponse response;
    // The host hears what the client asked for: a put with an empty text is still a show of
    // that text for the host, although the trigger side hides the message for it.
    if (show) {
        response.mutable_show_message()->set_message(text);
    } else {
        response.mutable_hide_message();
    }
    side->SendResponseToHost(response);
    return true;
}

}  // namespace

// Name and index are found separately. With screens A (not a stage screen), B and C (both stage
// screens), looking up C gives its name and index 1, while looking up A gives its name and index
// -1. The loop has no early exit, since a later stage screen with the same UUID can still supply
// the index.
NameAndIndex LookupStageScreen(const kx::data::UUID& uuid) {
    return zel_data::GetWorkspaceStore().Screens().Read(
        [&](const std::vector<QuorvaneScreen>& screens) {
            NameAndIndex result;
            bool named = false;
            int32_t stageIndex = 0;
            for (const auto& screen : screens) {
                const bool same = zel::UUIDStringsEqual(screen.uuid(), uuid);
                // A flag records the match, because testing for an empty name would let a later
                // duplicate replace a first screen that has no name.
                if (same && !named) {
                    result.name = screen.name();
                    named = true;
                }
                if (IsStageScreen(screen)) {
                    if (same && result.index < 0) {
                        result.index = stageIndex;
                    }
                    // Counted after the comparison and for every stage screen, matched or not, so
                    // the index is zero-based and agrees with the order of StageScreensOf.
                    ++stageIndex;
                }
            }
            return result;
        });
}

// An unknown UUID leaves the defaults, an empty name and index -1.
NameAndIndex LookupStageLayout(const kx::data::UUID& uuid) {
    return zel_data::GetWorkspaceStore().StageDocument().Read(
        [&](const kx::data::Stage_Document& document) {
            NameAndIndex result;
            const auto& layouts = document.layouts();
            for (int i = 0; i < layouts.size(); ++i) {
                if (zel::UUIDStringsEqual(layouts[i].uuid(), uuid)) {
                    result.name = layouts[i].name();
                    result.index = i;
                    break;
                }
            }
            return result;
        });
}

// Each lookup opens its own Read, so the parts of one map may come from slightly different
// moments. LayoutMapMonitor subscribes to the assignments, the screens and the stage document, and
// rebuilds the map when one of them changes.
void FillLayoutMap(const std::vector<kx::data::Stage_ScreenAssignment>& assignments,
                   kx::data::NetworkAPI_v1_Action& reply) {
    auto* response = reply.mutable_stage_response()->mutable_get_layout_map();
    for (const auto& assignment : assignments) {
        auto* entry = response->mutable_map()->add_entries();
        const NameAndIndex screen = LookupStageScreen(assignment.screen().parameter_uuid());
        // The UUID comes from the assignment and not from the screen found, so an assignment to a
        // removed screen is still listed, with an empty name and index 4294967295. The layout
        // below is treated the same way.
        FillId(entry->mutable_screen(), assignment.screen().parameter_uuid().string(),
               screen.index, screen.name);
        const NameAndIndex layout = LookupStageLayout(assignment.layout().parameter_uuid());
        FillId(entry->mutable_layout(), assignment.layout().parameter_uuid().string(),
               layout.index, layout.name);
    }
    SetUpdateIdentifier(reply, kLayoutMapPath);
}

// An empty text is a normal answer: get_message is present with an empty message, not an error.
void FillMessage(const std::string& text, kx::data::NetworkAPI_v1_Action& reply) {
    reply.mutable_stage_response()->mutable_get_message()->set_message(text);
    SetUpdateIdentifier(reply, kMessagePath);
}

// The filter keeps list order and uses the same test as LookupStageScreen, so a screen has the
// same index in the screen list and in the layout map. ScreensMonitor also compares these results
// to drop changes that touch no stage screen.
std::vector<QuorvaneScreen> StageScreensOf(const std::vector<QuorvaneScreen>& screens) {
    std::vector<QuorvaneScreen> stage;
    for (const auto& screen : screens) {
        if (IsStageScreen(screen)) {
            stage.push_back(screen);
        }
    }
    return stage;
}

// Expects a list already reduced to stage screens, since the position in it is sent as the index;
// an unfiltered list would shift the numbers.
void FillScreens(const std::vector<QuorvaneScreen>& stageScreens,
                 kx::data::NetworkAPI_v1_Action& reply) {
    auto* response = reply.mutable_stage_response()->mutable_get_screens();
    for (std::size_t i = 0; i < stageScreens.size(); ++i) {
        FillId(response->add_screens(), stageScreens[i].uuid().string(),
               static_cast<int32_t>(i), stageScreens[i].name());
    }
    SetUpdateIdentifier(reply, kScreensPath);
}

// Positions are places in the document, the same numbering LookupStageLayout gives.
void FillLayouts(const kx::data::Stage_Document& document, kx::data::NetworkAPI_v1_Action& reply) {
    auto* response = reply.mutable_stage_response()->mutable_get_layouts();
    for (int i = 0; i < document.layouts_size(); ++i) {
        FillId(response->add_layouts()->mutable_id(), document.layouts(i).uuid().string(), i,
               document.layouts(i).name());
    }
    SetUpdateIdentifier(reply, kLayoutsPath);
}

bool HandleRequest(kx::data::API_v1_Stage_Request& request,
                   kx::data::NetworkAPI_v1_Action& reply) {
    using Request = kx::data::API_v1_Stage_Request;
    auto& workspace = zel_data::GetWorkspaceStore();
    switch (request.Request_case()) {
        case Request::kGetLayoutMap:
            FillLayoutMap(CopyOf(workspace.StageLayoutMappings()), reply);
            // The filled reply becomes the monitor's starting point for comparison, so this call
            // must follow the fill; otherwise the first rebuild would differ from it and be sent
            // without a real change.
            EnsureLayoutMapMonitor(reply);
            return true;
        case Request::kGetMessage:
            FillMessage(CopyOf(zel_data::GetRenderStateStore().StageMessage()), reply);
            EnsureMessageMonitor();
            return true;
        case Request::kPutMessage:
            if (!ChangeStageMessage(true, request.put_message().message())) {
                SetError(reply, ErrorKind::InternalError);
                return true;
            }
            reply.mutable_stage_response()->mutable_put_message();
            return true;
        case Request::kDeleteMessage:
            // The text is not used when hiding, so an empty one is passed.
            if (!ChangeStageMessage(false, {})) {
                SetError(reply, ErrorKind::InternalError);
                return true;
            }
            reply.mutable_stage_response()->mutable_delete_message();
            return true;
        case Request::kGetScreens:
            FillScreens(StageScreensOf(CopyOf(workspace.Screens())), reply);
            EnsureScreensMonitor();
            return true;
        case Request::kGetScreenLayout: {
            // Two steps: the id selects an assignment, then the assigned layout is looked up in
            // the stage document. Only a failure of the first step is the client's and is answered
            // NotFound.
            const auto assignment = FindAssignment(request.get_screen_layout().id());
            if (!assignment) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            // The assigned layout is matched by its exact text, as the stage document stores it.
            const std::string& wanted = assignment->layout().parameter_uuid().string();
            // The reply is touched only on a match, so on failure no empty get_screen_layout is
            // left beside the error.
            const bool filled =
                workspace.StageDocument().Read([&](const kx::data::Stage_Document& document) {
                    const auto& layouts = document.layouts();
                    for (int i = 0; i < layouts.size(); ++i) {
                        if (layouts[i].uuid().string() == wanted) {
                            FillId(reply.mutable_stage_response()
                                       ->mutable_get_screen_layout()
                                       ->mutable_id(),
                                   layouts[i].uuid().string(), i, layouts[i].name());
                            return true;
                        }
                    }
                    return false;
                });
            // The screen is known but its assigned layout is not in the document, which is a
            // mismatch in stored state and not a wrong id, hence InternalError.
            if (!filled) {
                SetError(reply, ErrorKind::InternalError);
            }
            return true;
        }
        case Request::kGetLayouts:
            FillLayouts(CopyOf(workspace.StageDocument()), reply);
            EnsureLayoutsMonitor();
            return true;
        // No stage kind has its id rewritten, so the request passes on exactly as received.
        default:
            return false;
    }
}

}  // namespace ipc_v1::stage
