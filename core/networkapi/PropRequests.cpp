/*
 * Routes prop requests by kind: reads are answered here from the props document, clear, pause and
 * resume go to the engine side, and the kinds left to the host at most have their id rewritten.
 * Every id is resolved through the same two lookup functions, which see the document only through
 * small views of callbacks. The active props are copied before the document is read, and that copy
 * is passed down to the fill functions. Clear and pause copy what they need out of the document
 * inside WithProp, so the engine side is called with no document lock held.
 */
#include "core/networkapi/PropRequests.h"

#include <mutex>
#include <shared_mutex>

#include "ProtoUUID.h"
#include "action.pb.h"
#include "core/networkapi/EngineSide.h"
#include "core/networkapi/MacroRequestsIds.h"
#include "core/networkapi/NetworkApi.h"
#include "core/networkapi/PlaylistLookups.h"
#include "base/runtime/RenderStateStore.h"
#include "base/runtime/WorkspaceStore.h"
#include "cue.pb.h"
#include "propDocument.pb.h"
#include "propSlide.pb.h"
#include "uuid.pb.h"
#include "zelApiV1.pb.h"
#include "zelApiV1Prop.pb.h"
#include "zelCore.pb.h"

namespace ipc_v1::prop {

namespace {

using kx::data::PropDocument;

// The layer of props among the engine's layers.
constexpr int32_t kPropsLayer = 5;


// The callbacks capture the document by reference and return references into it, so the view must
// not outlive the Read call or the document it was built from.
ElementListView PropView(const PropDocument& document) {
    ElementListView view;
    view.count = document.cues_size();
    view.uuid = [&document](int i) -> const kx::data::UUID& { return document.cues(i).uuid(); };
    view.name = [&document](int i) -> const std::string& { return document.cues(i).name(); };
    return view;
}

// Items are addressed by two positions, collection c and item j within it. An item holds only the
// UUID of its prop, so the view offers no item names.
CollectionListView CollectionView(const PropDocument& document) {
    CollectionListView view;
    view.collections.count = document.prop_collections_size();
    view.collections.uuid = [&document](int i) -> const kx::data::UUID& {
        return document.prop_collections(i).uuid();
    };
    view.collections.name = [&document](int i) -> const std::string& {
        return document.prop_collections(i).name();
    };
    view.itemCount = [&document](int c) { return document.prop_collections(c).items_size(); };
    view.itemUuid = [&document](int c, int j) -> const kx::data::UUID& {
        return document.prop_collections(c).items(j).prop_cue_uuid();
    };
    return view;
}

// The list is a snapshot: a prop triggered or cleared after the copy still shows its earlier state
// in the answer being built.
std::vector<kx::data::UUID> CopyActiveProps() {
    return zel_data::GetRenderStateStore().ActiveProps().Snapshot();
}

// A linear scan, run once for each prop that is filled; an empty list makes every prop inactive.
bool IsActive(const kx::data::UUID& prop, const std::vector<kx::data::UUID>& activeProps) {
    for (const auto& entry : activeProps) {
        if (zel::UUIDStringsEqual(entry, prop)) {
            return true;
        }
    }
    return false;
}


// Resolves the id under the document's lock and, when found, hands `use` the prop.
template <typename Use>
bool WithProp(const std::string& id, Use&& use) {
    return zel_data::GetWorkspaceStore().PropsDocument().Read([&](const PropDocument& document) {
        const std::optional<int> found = LookupProp(id, document);
        if (!found) {
            return false;
        }
        // `use` runs while the document is locked and its prop reference ends with the lock, so it
        // should copy out what is needed later and call neither the engine side nor another store.
        use(document.cues(*found), *found);
        return true;
    });
}

// Returns true on every path, because success and both errors are complete answers in `reply`.
bool ClearProp(const std::string& id, kx::data::NetworkAPI_v1_Action& reply) {
    ZelUUID firstAction{};
    bool clearable = false;
    // The result of WithProp is ignored on purpose: `clearable` stays false for an unknown id, a
    // prop without actions and a first action whose UUID does not parse, and all three are
    // answered as NotFound.
    WithProp(id, [&](const kx::data::Cue& prop, int) {
        clearable = prop.actions_size() > 0 && zel::ParseUUID(prop.actions(0).uuid(), &firstAction);
    });
    if (!clearable) {
        SetError(reply, ErrorKind::NotFound);
        return true;
    }
    // Only a missing trigger controller fails the request: the clear is queued for the trigger
    // side, and what that side makes of it is not this answer's.
    const std::shared_ptr<IEngineSide> side = GetEngineSide();
    // The controller can go away between the two calls, so the result of ClearLayer is tested as
    // well as the check before it.
    if (!side->HasTriggerController() ||
        side->ClearLayer(kPropsLayer, firstAction, 0) == IEngineSide::kNoTriggerController) {
        SetError(reply, ErrorKind::InternalError);
        return true;
    }
    // The mutable accessor is called for its effect alone: it marks the empty clear_prop message
    // as present, which is the whole success answer.
    reply.mutable_prop_response()->mutable_clear_prop();
    return true;
}

// The lookup comes before the controller check, so an unknown id is answered NotFound even when
// there is no trigger controller.
bool PauseOrResumeProp(bool pause, const std::string& id, kx::data::NetworkAPI_v1_Action& reply) {
    kx::data::UUID propUuid;
    // The UUID stored in the document is copied out, so the trigger side receives that and not the
    // id text the client sent.
    if (!WithProp(id, [&](const kx::data::Cue& prop, int) { propUuid = prop.uuid(); })) {
        SetError(reply, ErrorKind::NotFound);
        return true;
    }
    const std::shared_ptr<IEngineSide> side = GetEngineSide();
    if (!side->HasTriggerController()) {
        SetError(reply, ErrorKind::InternalError);
        return true;
    }
    kx::data::PropPauseRequest request;
    *request.mutable_prop_id() = propUuid;
    // Pause and resume are empty messages inside one request type; which of them is present
    // carries the choice, and the reply below mirrors it.
    if (pause) {
        request.mutable_pause();
    } else {
        request.mutable_resume();
    }
    // A pause the trigger side refuses (prop updates off) is not the server failing: the request
    // was taken, and a refusal is answered as any pause is. Only a controller gone meanwhile is.
    if (side->RequestPropPause(request, 0) == IEngineSide::kNoTriggerController) {
        SetError(reply, ErrorKind::InternalError);
        return true;
    }
    if (pause) {
        reply.mutable_prop_response()->mutable_pause_prop();
    } else {
        reply.mutable_prop_response()->mutable_resume_prop();
    }
    return true;
}

// The string is both the key and the result. Overwriting it inside the callback works because
// WithProp does not read the id again after the lookup. An id that matches nothing stays as the
// client sent it, and the host receives it so.
void RewritePropId(std::string* id) {
    WithProp(*id, [id](const kx::data::Cue& prop, int) { *id = prop.uuid().string(); });
}

// The lookup finishes before the assignment, so the key is not changed while it is being compared;
// an unmatched id is left alone.
void RewriteCollectionId(std::string* id) {
    zel_data::GetWorkspaceStore().PropsDocument().Read([id](const PropDocument& document) {
        if (const std::optional<int> found = LookupPropCollection(*id, document)) {
            *id = document.prop_collections(*found).uuid().string();
        }
    });
}

}  // namespace

// The result is a position in document.cues() and holds only for this document state, so use it
// within the same Read that produced it.
std::optional<int> LookupProp(const std::string& id, const PropDocument& document) {
    return LookupElement(id, PropView(document), CollectionView(document));
}

// The result is a position in prop_collections(), under the same limit as a prop position.
std::optional<int> LookupPropCollection(const std::string& id, const PropDocument& document) {
    return LookupCollection(id, CollectionView(document));
}

// `index` is whatever position the caller is listing by: the place in the document for a plain
// prop, the place in the collection for a collection's entry.
void FillPropData(const kx::data::Cue& prop, uint32_t index,
                  const std::vector<kx::data::UUID>& activeProps, kx::data::API_v1_PropData* out) {
    FillIdentifier(out->mutable_id(), prop.uuid().string(), index, prop.name());
    // Only the first action is consulted for the auto-clear settings; a prop without actions, or
    // whose first action is not a prop slide, reports false and 0.
    if (prop.actions_size() > 0 && prop.actions(0).has_slide() &&
        prop.actions(0).slide().has_prop()) {
        const auto& slide = prop.actions(0).slide().prop();
        out->set_auto_clear_enabled(slide.auto_clear_enabled());
        out->set_auto_clear_duration(slide.auto_clear_duration());
    } else {
        out->set_auto_clear_enabled(false);
        out->set_auto_clear_duration(0);
    }
    out->set_is_active(IsActive(prop.uuid(), activeProps));
}

void FillPropCollection(const PropDocument& document,
                        const kx::data::PropDocument_PropCollection& collection, uint32_t index,
                        const std::vector<kx::data::UUID>& activeProps,
                        kx::data::API_v1_PropCollection* out) {
    FillIdentifier(out->mutable_id(), collection.uuid().string(), index, collection.name());
    for (int j = 0; j < collection.items_size(); ++j) {
        const kx::data::UUID& wanted = collection.items(j).prop_cue_uuid();
        const kx::data::Cue* found = nullptr;
        // The first cue with the wanted UUID wins. The scan restarts for each item, so the cost
        // grows with items times cues.
        for (const auto& prop : document.cues()) {
            if (zel::UUIDStringsEqual(prop.uuid(), wanted)) {
                found = &prop;
                break;
            }
        }
        // An entry is added whether or not the prop was found, which keeps entry positions equal
        // to item positions.
        auto* entry = out->add_props();
        if (found != nullptr) {
            // The index is the item's place: a prop at position 7 in the document that is the
            // second item of this collection is sent with index 1.
            FillPropData(*found, static_cast<uint32_t>(j), activeProps, entry);
        } else {
            // An item whose prop is no longer in the document keeps its slot with an index only;
            // no UUID, name or active state is set.
            entry->mutable_id()->set_index(static_cast<uint32_t>(j));
        }
    }
    out->set_single_prop_enabled(collection.single_prop_enabled());
}

// The request is not const because the kinds passed to the host get their id replaced in place.
bool HandleRequest(kx::data::API_v1_Prop_Request& request, kx::data::NetworkAPI_v1_Action& reply) {
    using Request = kx::data::API_v1_Prop_Request;
    auto& documentValue = zel_data::GetWorkspaceStore().PropsDocument();
    switch (request.Request_case()) {
        case Request::kProps: {
            // The active props are copied first, so no two store locks are held at once.
            const std::vector<kx::data::UUID> active = CopyActiveProps();
            // Created before the loop, so a document without props is answered with an empty list
            // rather than with no answer.
            auto* props = reply.mutable_prop_response()->mutable_props();
            documentValue.Read([&](const PropDocument& document) {
                for (int i = 0; i < document.cues_size(); ++i) {
                    FillPropData(document.cues(i), static_cast<uint32_t>(i), active,
                                 props->add_props());
                }
            });
            SetUpdateIdentifier(reply, "/v1/props");
            return true;
        }
        case Request::kGetProp: {
            const std::vector<kx::data::UUID> active = CopyActiveProps();
            // The callback creates the get_prop answer only on a match, so a NotFound reply
            // carries no half-filled prop.
            if (!WithProp(request.get_prop().id(), [&](const kx::data::Cue& prop, int position) {
                    FillPropData(prop, static_cast<uint32_t>(position), active,
                                 reply.mutable_prop_response()->mutable_get_prop()->mutable_prop());
                })) {
                SetError(reply, ErrorKind::NotFound);
            }
            return true;
        }
        // From here to kDeletePropCollection the host does the work; false is returned whether or
        // not the id was found.
        case Request::kPutProp:
            RewritePropId(request.mutable_put_prop()->mutable_id());
            return false;
        case Request::kDeleteProp:
            RewritePropId(request.mutable_delete_prop()->mutable_id());
            return false;
        case Request::kTriggerProp:
            RewritePropId(request.mutable_trigger_prop()->mutable_id());
            return false;
        case Request::kGetThumbnail:
            RewritePropId(request.mutable_get_thumbnail()->mutable_id());
            return false;
        case Request::kPutPropCollection:
            RewriteCollectionId(request.mutable_put_prop_collection()->mutable_id());
            return false;
        case Request::kDeletePropCollection:
            RewriteCollectionId(request.mutable_delete_prop_collection()->mutable_id());
            return false;
        case Request::kClearProp:
            return ClearProp(request.clear_prop().id(), reply);
        case Request::kGetPropCollections: {
            const std::vector<kx::data::UUID> active = CopyActiveProps();
            auto* outer = reply.mutable_prop_response()->mutable_get_prop_collections();
            documentValue.Read([&](const PropDocument& document) {
                for (int i = 0; i < document.prop_collections_size(); ++i) {
                    // The inner prop_collections message is created by the first collection, so
                    // with none the answer holds get_prop_collections and nothing inside it.
                    FillPropCollection(document, document.prop_collections(i),
                                       static_cast<uint32_t>(i), active,
                                       outer->mutable_prop_collections()->add_collections());
                }
            });
            SetUpdateIdentifier(reply, "/v1/prop_collections");
            return true;
        }
        case Request::kGetPropCollection: {
            const std::vector<kx::data::UUID> active = CopyActiveProps();
            // Lookup and fill share one Read, so the position found cannot go stale before the
            // collection is copied.
            documentValue.Read([&](const PropDocument& document) {
                const std::optional<int> found =
                    LookupPropCollection(request.get_prop_collection().id(), document);
                if (!found) {
                    SetError(reply, ErrorKind::NotFound);
                    return;
                }
                FillPropCollection(document, document.prop_collections(*found),
                                   static_cast<uint32_t>(*found), active,
                                   reply.mutable_prop_response()
                                       ->mutable_get_prop_collection()
                                       ->mutable_prop_collection());
            });
            return true;
        }
        case Request::kPauseProp:
            return PauseOrResumeProp(true, request.pause_prop().id(), reply);
        case Request::kResumeProp:
            return PauseOrResumeProp(false, request.resume_prop().id(), reply);
        // Kinds not listed above, and a request with no kind set, go to the host unchanged.
        default:
            return false;
    }
}

}  // namespace ipc_v1::prop
