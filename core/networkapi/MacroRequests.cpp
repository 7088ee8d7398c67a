/*
 * Answers the macro requests from the workspace store's macros document and starts macros through
 * the engine side. Ids are resolved by shared lookups over small views of the document, and the
 * Fill functions copy what was found into the reply within the same read. A trigger takes two
 * steps: the macro is found, classified and copied inside the read, then prerolled after it has
 * ended. HandleRequest returns false for a macro the host must run and for request kinds it does
 * not know.
 */
#include "core/networkapi/MacroRequests.h"

#include <mutex>
#include <shared_mutex>

#include "ActionTypes.h"
#include "action.pb.h"
#include "base/runtime/StoreLookups.h"
#include "base/runtime/WorkspaceStore.h"
#include "common/Uuid.h"
#include "core/networkapi/EngineSide.h"
#include "core/networkapi/MacroRequestsIds.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/PlaylistLookups.h"
#include "macros.pb.h"
#include "shared/core/ZelProto/MacroIcons.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Macro.pb.h"
#include "zelCore.pb.h"

namespace ipc_v1::macro {

namespace {

using kx::data::MacrosDocument;

// The view holds callbacks that refer to `document`, so it must not outlive it. The explicit
// reference return types matter: without them each lambda would return a copy instead of the
// element in the document.
ElementListView MacroView(const MacrosDocument& document) {
    ElementListView view;
    view.count = document.macros_size();
    view.uuid = [&document](int i) -> const kx::data::UUID& { return document.macros(i).uuid(); };
    view.name = [&document](int i) -> const std::string& { return document.macros(i).name(); };
    return view;
}

// Bound to `document` in the same way as MacroView. In the item callbacks `c` is the collection's
// position in the document and `j` the item's position within that collection.
CollectionListView CollectionView(const MacrosDocument& document) {
    CollectionListView view;
    view.collections.count = document.macro_collections_size();
    view.collections.uuid = [&document](int i) -> const kx::data::UUID& {
        return document.macro_collections(i).uuid();
    };
    view.collections.name = [&document](int i) -> const std::string& {
        return document.macro_collections(i).name();
    };
    view.itemCount = [&document](int c) { return document.macro_collections(c).items_size(); };
    view.itemUuid = [&document](int c, int j) -> const kx::data::UUID& {
        // An item without a reference reads as the empty UUID (the default instance).
        return document.macro_collections(c).items(j).macro_id();
    };
    return view;
}

// Two tests decide: the role in the action type's description, then a fixed list of types.
// ACTION_TYPE_MACRO is in the list, so a macro that triggers another macro goes to the host as a
// whole.
bool IsHostOnlyAction(int type) {
    // Playlist items are expanded by the trigger engine, never handled here.
    if (zel::DescribeActionType(type).role == zel::ActionTypeRole::kPlaylistExpansion) {
        return true;
    }
    switch (type) {
        case kx::data::Action::ACTION_TYPE_STAGE_LAYOUT:
        case kx::data::Action::ACTION_TYPE_PROP:
        case kx::data::Action::ACTION_TYPE_MESSAGE:
        case kx::data::Action::ACTION_TYPE_AUDIENCE_LOOK:
        case kx::data::Action::ACTION_TYPE_MACRO:
            return true;
        default:
            return false;
    }
}

// Holds copies rather than a pointer to the stored macro, because it is used after the read of the
// document has ended.
struct MacroToTrigger {
    std::string uuid;
    std::string name;
    int position = 0;
};

// Prerolls one macro action built for the macro; true when the trigger side queued it. Called
// with no store lock held: the trigger side may reach the host before it returns.
bool TriggerMacro(const MacroToTrigger& macro) {
    kx::data::Action action;
    // The action gets a UUID of its own for each trigger; the macro's UUID goes into the
    // identification below.
    action.mutable_uuid()->set_string(zel::NewUUIDString());
    action.set_name("Trigger Macro");
    action.set_isenabled(true);
    action.set_type(kx::data::Action::ACTION_TYPE_MACRO);
    auto* identification = action.mutable_macro()->mutable_identification();
    identification->mutable_parameter_uuid()->set_string(macro.uuid);
    identification->set_parameter_name(macro.name);

    kx::data::TriggerOptions options;
    // The index is the macro's position in the document, counted from 0, even when the request
    // named it through a collection.
    options.mutable_network_identifier()->add_identifiers()->set_index(macro.position);
    options.set_request_client_context(true);

    // One side is kept for all the calls below, so the check, the handle and the preroll go to the
    // same object.
    const std::shared_ptr<IEngineSide> side = GetEngineSide();
    if (!side->HasTriggerController()) {
        return false;
    }
    // Queued is answered: what the trigger side later makes of the macro is not this answer's.
    // Only a controller gone meanwhile (no handle, or no one to take the action) fails it.
    const uint64_t handle = side->AcquireTriggerHandle();
    // Any result but kNoTriggerController counts as success, including 2 for a disabled action and
    // -1 for one that does not serialise. The handle is tested first, so nothing is prerolled with
    // handle 0.
    return handle != 0 &&
           side->PrerollAction(handle, action, options, 0) != IEngineSide::kNoTriggerController;
}

}  // namespace

// The collection view is passed along so that an id of the form "collection/macro" can be
// resolved; both views live only for this call.
std::optional<int> LookupMacro(const std::string& id, const MacrosDocument& document) {
    return LookupElement(id, MacroView(document), CollectionView(document));
}

std::optional<int> LookupMacroCollection(const std::string& id, const MacrosDocument& document) {
    return LookupCollection(id, CollectionView(document));
}

std::string ImageTypeName(int imageType) {
    return std::string(zel::MacroImageTypeText(imageType).value_or("Default"));
}

// `index` is chosen by the caller: the position in the document for the macro list and single
// macros, the position in the collection for collection entries.
void FillMacro(const kx::data::MacrosDocument_Macro& macro, uint32_t index,
               kx::data::API_v1_Macro* out) {
    FillIdentifier(out->mutable_id(), macro.uuid().string(), index, macro.name());
    auto* color = out->mutable_color();
    color->set_red(macro.color().red());
    color->set_green(macro.color().green());
    color->set_blue(macro.color().blue());
    color->set_alpha(macro.color().alpha());
    out->set_image_type(ImageTypeName(macro.image_type()));
}

void FillMacroCollection(const MacrosDocument& document,
                         const kx::data::MacrosDocument_MacroCollection& collection, uint32_t index,
                         kx::data::API_v1_Macro_Collection* out) {
    FillIdentifier(out->mutable_id(), collection.uuid().string(), index, collection.name());
    // Each item yields one entry, found or not, so entry positions match item positions. If the
    // second of three items refers to a macro that is gone, entry 1 carries only its index and the
    // third item keeps index 2. The document is scanned again for each item, so the cost grows
    // with items times macros.
    for (int j = 0; j < collection.items_size(); ++j) {
        const std::string& wanted = collection.items(j).macro_id().string();
        const kx::data::MacrosDocument_Macro* found = nullptr;
        for (const auto& macro : document.macros()) {
            if (UuidTextsEqual(macro.uuid().string(), wanted)) {
                found = &macro;
                break;
            }
        }
        auto* entry = out->add_macros();
        if (found != nullptr) {
            FillMacro(*found, static_cast<uint32_t>(j), entry);
        } else {
            entry->mutable_id()->set_index(static_cast<uint32_t>(j));
        }
    }
}

bool HandleRequest(kx::data::API_v1_Macro_Request& request, kx::data::NetworkAPI_v1_Action& reply) {
    using Request = kx::data::API_v1_Macro_Request;
    auto& store = zel_data::GetWorkspaceStore();
    auto& documentValue = store.MacrosDocument();
    switch (request.Request_case()) {
        case Request::kMacros: {
            // Created before the read, so a document without macros still gives a macros answer,
            // with an empty list.
            auto* macros = reply.mutable_macro_response()->mutable_macros();
            documentValue.Read([macros](const MacrosDocument& document) {
                for (int i = 0; i < document.macros_size(); ++i) {
                    FillMacro(document.macros(i), static_cast<uint32_t>(i), macros->add_macros());
                }
            });
            SetUpdateIdentifier(reply, "/v1/macros");
            return true;
        }
        case Request::kGetMacro: {
            documentValue.Read([&](const MacrosDocument& document) {
                const std::optional<int> found = LookupMacro(request.get_macro().id(), document);
                if (!found) {
                    SetError(reply, ErrorKind::NotFound);
                    return;
                }
                FillMacro(document.macros(*found), static_cast<uint32_t>(*found),
                          reply.mutable_macro_response()->mutable_get_macro()->mutable_macro());
            });
            return true;
        }
        case Request::kTriggerMacro: {
            enum class Found { None, HostOnly, Here };
            MacroToTrigger macro;
            // The read only decides and copies. The trigger must wait until it has ended, because
            // the host may call back into the engine and set the value being read.
            const Found found = documentValue.Read([&](const MacrosDocument& document) {
                const std::optional<int> position =
                    LookupMacro(request.trigger_macro().id(), document);
                if (!position) {
                    return Found::None;
                }
                const auto& stored = document.macros(*position);
                // Copied before the actions are examined, because the host-only path needs the
                // UUID as well.
                macro = {stored.uuid().string(), stored.name(), *position};
                for (const auto& action : stored.actions()) {
                    // A single host-only action is enough to pass on the whole macro, so its
                    // actions are not split between the two sides. Whether the action is enabled
                    // is not considered. A macro without actions is triggered here.
                    if (IsHostOnlyAction(action.type())) {
                        return Found::HostOnly;
                    }
                }
                return Found::Here;
            });
            if (found == Found::None) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            if (found == Found::HostOnly) {
                // The id may have been a name or a position; the UUID makes the request name the
                // very macro chosen here. The reply stays untouched, since the answer is the
                // host's to give.
                request.mutable_trigger_macro()->set_id(macro.uuid);
                return false;
            }
            if (!TriggerMacro(macro)) {
                SetError(reply, ErrorKind::InternalError);
                return true;
            }
            // The call is made for its effect: it marks the trigger answer as present, although it
            // has no fields set.
            reply.mutable_macro_response()->mutable_trigger_macro();
            return true;
        }
        case Request::kMacroCollections: {
            // Only the outer message is created up front. The inner list message comes into being
            // with the first collection, so with no collections it stays unset.
            auto* outer = reply.mutable_macro_response()->mutable_macro_collections();
            documentValue.Read([outer](const MacrosDocument& document) {
                for (int i = 0; i < document.macro_collections_size(); ++i) {
                    FillMacroCollection(document, document.macro_collections(i),
                                        static_cast<uint32_t>(i),
                                        outer->mutable_macro_collections()->add_collections());
                }
            });
            SetUpdateIdentifier(reply, "/v1/macro_collections");
            return true;
        }
        case Request::kGetMacroCollection: {
            documentValue.Read([&](const MacrosDocument& document) {
                const std::optional<int> found =
                    LookupMacroCollection(request.get_macro_collection().id(), document);
                if (!found) {
                    SetError(reply, ErrorKind::NotFound);
                    return;
                }
                // The collection gets its position in the document as index, while the macros
                // inside it are numbered from 0 within the collection.
                FillMacroCollection(document, document.macro_collections(*found),
                                    static_cast<uint32_t>(*found),
                                    reply.mutable_macro_response()
                                        ->mutable_get_macro_collection()
                                        ->mutable_macro_collection());
            });
            return true;
        }
        case Request::kMacroIcon: {
            // The macros document first, then the icons: nested reads keep that order.
            std::string bytes = documentValue.Read([&](const MacrosDocument& document) {
                const std::optional<int> found = LookupMacro(request.macro_icon().id(), document);
                if (!found) {
                    return std::string();
                }
                const auto& macro = document.macros(*found);
                // A custom image is stored with the macro itself; any other image type is looked
                // up among the icons. All branches return a string by value, so the bytes outlive
                // the read.
                if (macro.image_type() == kx::data::MacrosDocument_Macro::ImageTypeCustom) {
                    return macro.image_data();
                }
                const auto icon = zel::FindMacroIcon(macro.image_type());
                return icon ? icon->image_data() : std::string();
            });
            // Empty bytes stand for several cases at once: no such macro, a custom type without
            // image data, or no icon for the type. The client gets the same NotFound for each, and
            // the icon message is not created.
            if (bytes.empty()) {
                SetError(reply, ErrorKind::NotFound);
                return true;
            }
            auto* icon = reply.mutable_macro_response()->mutable_macro_icon();
            // Always "image/png", whatever the bytes hold: every macro icon is answered as a PNG.
            icon->set_content_type("image/png");
            icon->set_icon(std::move(bytes));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace ipc_v1::macro
